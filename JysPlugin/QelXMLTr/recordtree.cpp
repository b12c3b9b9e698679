// Reading trees of records: lookups by keyid, chains to the root, children
// counts, and the search into a new base of hits and ancestors.
#include "JysPlugin/QelXMLTr/recordtree.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "dbcore/record/recbase.h"
#include "dbman/manager/dbmanage.h"
#include "tools/misc/inifile.h"

namespace {

// Turns a base whose records name their parent into chain texts, child counts and result bases.
// The extern "C" functions and GetSubXMLImp open a CRecordTree for one call, have the field names
// checked, and then follow "keyid" and "parent" values by searching the base again for each step.
// SetOutputFields has to run before ChainTo and ChainText, which share its lists of orders and
// names. BuildSearchResult first gathers a set of keyids and then copies the records that carry
// them. The temporary folder, set up once per process, is the one piece of state that outlives a
// call.
constexpr DWORD TREE_OPEN_MODE = 0x401;
constexpr DWORD RESULT_CREATE_MODE = 0x1480;
// Holds for the tree's path and again for the path of the result base: 259 characters pass, 260
// are refused.
constexpr size_t PATH_MAX_CHARS = 259;
constexpr size_t TEMP_MAX_CHARS = 1023;
const char* const TREE_FIELDS[] = {"keyid", "parent", "brother", "flag", "label"};
constexpr int LABEL_ORDER = 5;

std::string KeyExpression(const char* field, long keyid) { return std::string(field) + "=" + std::to_string(keyid); }

// Searches `client`'s base with `expression` into `hits`.
bool SearchInto(CClientDB& client, const std::string& expression, CClientDB& hits) {
  return dbManage.Search(&client, "", expression.c_str(), TREE_OPEN_MODE, &hits, 1) == DBERROR_NULL;
}

}  // namespace

// A null pointer and a null value both give the empty text, so callers can pass GetFirstValue() on
// unchecked. Each CR or LF becomes one blank, so a CR LF pair leaves two blanks and the length
// stays the same.
std::string TreeValueText(CRDFieldContent* value, CBase* base) {
  if (value == nullptr || value->IsNull()) return std::string();
  CString shown;
  value->GetDisplayStr(shown, base);
  std::string text(shown, shown.GetLength());
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

// A missing field, an empty value and a text without leading digits all read as 0. For field 2
// that is the mark of a root, so a record with an unreadable parent ends a chain just as a root
// does.
long TreeFieldNumber(CRecBase& record, WORD order, CBase* base) {
  CRDField* holder = record.FieldValueByOrder(order);
  if (holder == nullptr) return 0;
  return std::atol(TreeValueText(holder->GetFirstValue(), base).c_str());
}

// Close runs even when Open failed or was never called.
CRecordTree::~CRecordTree() { dbManage.Close(&m_client, 0); }

bool CRecordTree::Open(const char* path) {
  if (path == nullptr || std::strlen(path) > PATH_MAX_CHARS) return false;
  return dbManage.Open(&m_client, path, TREE_OPEN_MODE, nullptr, nullptr) == DBERROR_NULL;
}

// The count is tested first so that orders 1 to 5 exist before they are read. Fields after the
// fifth are allowed and their names are not looked at. The other methods address these fields by
// order number and rely on this check.
bool CRecordTree::CheckSchema() {
  if (m_client.GetFieldCount() <= 4) return false;
  for (WORD order = 1; order <= 5; ++order) {
    CFieldBase* field = m_client.GetFieldByOrder(order);
    if (field == nullptr || std::strcmp(field->GetName(), TREE_FIELDS[order - 1]) != 0) return false;
  }
  return true;
}

// Both lists grow together, one entry per piece, so an index into one fits the other. "5,1,9"
// gives the orders 5, 1, 9 and the names "5", "1", "9"; " 4" gives order 4 but keeps the blank in
// its name. A piece without a number gives order 0, which NodeOf skips. A null or empty list still
// adds one empty piece, so m_names is not empty afterwards.
void CRecordTree::SetOutputFields(const char* list) {
  m_orders.clear();
  m_names.clear();
  std::string text = list ? list : "";
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    m_orders.push_back(std::atoi(piece.c_str()));
    m_names.push_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// Needs an earlier SetOutputFields: with no names at all, back() would be undefined.
const std::string& CRecordTree::NameOf(size_t index) const {
  return index < m_names.size() ? m_names[index] : m_names.back();
}

// Two records with the same keyid count as a failure, since neither can be preferred. Order 1 is
// then the sole hit.
bool CRecordTree::LoadRecord(long keyid, CRecBase& record) {
  CClientDB hits(nullptr, 0);
  if (!SearchInto(m_client, KeyExpression("keyid", keyid), hits) || hits.GetRecCount() != 1) return false;
  return dbManage.LoadRecByOrderTo(&hits, 1, &record, 0) == DBERROR_NULL;
}

// The label serves as a test that the record is readable; its value is put out only if the list
// asks for it. The pair keeps the position in the list, not in the node, so names stay right when
// an order is skipped: with "9,5" on seven fields the node holds just index 1, which NameOf turns
// into "5".
bool CRecordTree::NodeOf(CRecBase& record, TreeNode& node) {
  node.clear();
  CRDField* label = record.FieldValueByOrder(LABEL_ORDER);
  if (label == nullptr) return false;
  WORD fields = m_client.GetFieldCount();
  for (size_t i = 0; i < m_orders.size(); ++i) {
    int order = m_orders[i];
    if (order < 1 || order > fields) continue;
    CRDField* holder = record.FieldValueByOrder(WORD(order));
    if (holder == nullptr) continue;
    node.emplace_back(i, TreeValueText(holder->GetFirstValue(), m_client.GetBase()));
  }
  return true;
}

// Climbs from the record to the root and reverses at the end. Record 5 with keyid 4, parent 2 and
// grandparent 1 collects 4, 2, 1 and returns 1, 2, 4. If a parent is missing or not unique, the
// chain starts at the last node that could be read.
std::vector<TreeNode> CRecordTree::ChainTo(DWORD recordNo) {
  std::vector<TreeNode> chain;
  CRecBase record;
  if (dbManage.LoadRecByNoTo(&m_client, recordNo, &record, 0) != DBERROR_NULL) return chain;
  long keyid = TreeFieldNumber(record, 1, m_client.GetBase());
  // The node is read by its keyid, as every other level is.
  CRecBase own;
  TreeNode node;
  // A record that loads by number still gives an empty chain when another record shares its keyid.
  if (!LoadRecord(keyid, own) || !NodeOf(own, node)) return chain;
  chain.push_back(node);
  std::set<long> seen = {keyid};
  long parent = TreeFieldNumber(own, 2, m_client.GetBase());
  // The insert fails for a keyid already visited. With 3 below 2, and 1 and 2 each other's parent,
  // the walk takes 3, 2, 1 and stops when 2 comes up again.
  while (parent != 0 && seen.insert(parent).second) {
    CRecBase above;
    if (!LoadRecord(parent, above) || !NodeOf(above, node)) break;
    chain.push_back(node);
    parent = TreeFieldNumber(above, 2, m_client.GetBase());
  }
  return std::vector<TreeNode>(chain.rbegin(), chain.rend());
}

std::string CRecordTree::ChainText(const std::vector<TreeNode>& chain) {
  std::string text = "[Info]\r\nLevel=" + std::to_string(chain.size()) + "\r\n\r\n";
  for (size_t level = 0; level < chain.size(); ++level) {
    text += "[Level" + std::to_string(level + 1) + "]\r\n";
    for (const auto& [index, value] : chain[level]) text += NameOf(index) + "=" + value + "\r\n";
    text += "\r\n";
  }
  return text;
}

// The first child with an "F" anywhere in its flag decides the result: the full count if its keyid
// is not 0 and finds exactly one record, otherwise 0. Three children, one of them flagged, give 3;
// children without a flag give 0, as does a child that fails to load before a flagged one is met.
DWORD CRecordTree::ChildCount(long keyid) {
  CClientDB hits(nullptr, 0);
  if (!SearchInto(m_client, KeyExpression("parent", keyid), hits)) return 0;
  DWORD count = hits.GetRecCount();
  for (DWORD order = 1; order <= count; ++order) {
    CRecBase record;
    if (dbManage.LoadRecByOrderTo(&hits, order, &record, 0) != DBERROR_NULL) return 0;
    CRDField* flag = record.FieldValueByOrder(4);
    if (flag == nullptr || TreeValueText(flag->GetFirstValue(), m_client.GetBase()).find('F') == std::string::npos)
      continue;
    long first = TreeFieldNumber(record, 1, m_client.GetBase());
    CRecBase check;
    return first != 0 && LoadRecord(first, check) ? count : 0;
  }
  return 0;
}

bool GetSubXMLImp(const std::string& path, long keyid, std::string& text) {
  text.clear();
  CRecordTree tree;
  if (!tree.Open(path.c_str()) || !tree.CheckSchema()) return false;
  // ChildCount runs once, in the loop's initialiser; n then counts down to 0.
  for (DWORD n = tree.ChildCount(keyid); n > 0; --n) text += "\r\n<p>";
  return true;
}

// ---- the search into a new base ---------------------------------------------

namespace {

// Adds `keyid` and its ancestors to `wanted`, up to one already there or a
// root (whose parent 0 is added too).
void CollectAncestors(CRecordTree& tree, long keyid, std::set<long>& wanted) {
  while (!wanted.count(keyid)) {
    CRecBase record;
    if (!tree.LoadRecord(keyid, record)) return;
    wanted.insert(keyid);
    keyid = TreeFieldNumber(record, 2, tree.Client().GetBase());
    if (keyid == 0) {
      wanted.insert(0);
      return;
    }
  }
}

// The result base: the tree's fields, no field indexes from field 4 on.
bool CreateResultBase(CClientDB& tree, CClientDB& result, const char* resultPath) {
  if (dbManage.Create(&result, resultPath, RESULT_CREATE_MODE, nullptr) != DBERROR_NULL) return false;
  WORD fields = tree.GetFieldCount();
  for (WORD order = 1; order <= fields; ++order) {
    CFieldBase* field = tree.GetFieldByOrder(order);
    if (field == nullptr || dbManage.AddFieldByOrder(&result, field, order, 0) != DBERROR_NULL) return false;
  }
  if (dbManage.Save(&result, 0, nullptr) != DBERROR_NULL) return false;
  dbManage.DeleteTextIndex(&result);
  std::vector<WORD> numbers;
  // The index calls take field numbers, not orders, hence the translation through GetNo().
  for (WORD order = 4; order <= fields; ++order)
    if (CFieldBase* field = result.GetFieldByOrder(order)) numbers.push_back(field->GetNo());
  if (!numbers.empty()) dbManage.DeleteFieldIndexByNo(&result, numbers.data(), WORD(numbers.size()));
  return dbManage.Save(&result, 0, nullptr) == DBERROR_NULL;
}

}  // namespace

// The search comes before the result base is created, so a bad expression creates no base. No hits
// is a success and gives an empty base. The expression must not be null, as it is turned into a
// std::string.
bool BuildSearchResult(const char* path, const char* resultPath, const char* expression) {
  CRecordTree tree;
  if (!tree.Open(path) || !tree.CheckSchema()) return false;
  CClientDB& source = tree.Client();
  auto hits = std::make_unique<CClientDB>(nullptr, 0);
  if (!SearchInto(source, expression, *hits)) return false;
  CClientDB result(nullptr, 0);
  if (!CreateResultBase(source, result, resultPath)) return false;
  std::set<long> wanted;
  DWORD total = hits->GetTotalRec();
  for (DWORD order = 1; order <= total; ++order) {
    CRecBase record;
    if (dbManage.LoadFullRecByOrderTo(hits.get(), order, &record, 0) != DBERROR_NULL) continue;
    wanted.insert(TreeFieldNumber(record, 1, source.GetBase()));
    CollectAncestors(tree, TreeFieldNumber(record, 2, source.GetBase()), wanted);
  }
  hits.reset();
  total = source.GetTotalRec();
  // Walking the source instead of the hits keeps the tree's record order and copies a shared
  // ancestor once. Records are matched by keyid, so twins with a wanted keyid are all copied.
  for (DWORD order = 1; order <= total; ++order) {
    CRecBase record;
    if (dbManage.LoadFullRecByOrderTo(&source, order, &record, 0) != DBERROR_NULL) continue;
    if (!wanted.count(TreeFieldNumber(record, 1, source.GetBase()))) continue;
    CRecBase copy;
    result->InitRecord(copy);
    for (WORD i = 1; i <= copy.GetFieldCount() && i <= record.GetFieldCount(); ++i)
      copy.FieldValueByOrder(i)->Convert(record.FieldValueByOrder(i));
    dbManage.AddRecordByOrder(&result, DWORD(-1), &copy, 0);
  }
  std::vector<WORD> numbers;
  WORD fields = result.GetFieldCount();
  for (WORD order = 4; order <= fields; ++order) {
    CFieldBase* field = result.GetFieldByOrder(order);
    if (field && field->GetType() != 'A') numbers.push_back(field->GetNo());
  }
  if (!numbers.empty()) dbManage.CreateFullTextIndexByNo(&result, numbers.data(), short(numbers.size()), 0, nullptr);
  dbManage.Save(&result, 0, nullptr);
  dbManage.Close(&result, 0);
  return true;
}

// ---- result folders ------------------------------------------------------------

namespace {

// Exists for its address: dladdr reports the file it was loaded from, which is this library and
// not the host program.
void Anchor() {}

// The folder of this library, with "/" at its end; empty when unknown.
std::string LibraryFolder() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&Anchor), &info) == 0 || info.dli_fname == nullptr) return std::string();
  std::string path = info.dli_fname;
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// TMPDIR "/x" gives "/x/qel"; unset or empty it gives "/tmp/qel".
std::string DefaultTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp && *tmp ? tmp : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder + "qel";
}

}  // namespace

// Later changes to TMPDIR or the ini file have no effect, since call_once fixes the folder at the
// first call.
const std::string& TreeTempFolder() {
  static std::once_flag once;
  static std::string folder;
  std::call_once(once, [] {
    std::string library = LibraryFolder();
    folder = DefaultTempFolder();
    if (!library.empty()) {
      std::string setting = GetIniString(library + "JYScript.ini", "Temp", "Path", "");
      // A setting too long for the folder buffer is not used.
      if (!setting.empty() && setting.size() <= TEMP_MAX_CHARS) folder = setting;
    }
    // The result is not checked: the folder may exist already, and if it could not be made,
    // MakeResultFolder fails in it and returns an empty path.
    mkdir(folder.c_str(), 0700);
    if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  });
  return folder;
}

// mkdir both tests and claims the name in one step, so searches in the same second, even from
// other processes, get different folders. Only a taken name leads to the next suffix, up to
// "_9999"; other errors end the loop at once. `parent` must end with a separator, as the name is
// appended directly.
std::string MakeResultFolder(const std::string& parent) {
  std::time_t now = std::time(nullptr);
  std::tm local;
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%m_%d_%y%H_%M_%S", &local);
  for (int n = 0; n < 10000; ++n) {
    std::string folder = parent + stamp + (n ? "_" + std::to_string(n) : std::string());
    if (mkdir(folder.c_str(), 0700) == 0) return folder + "/";
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

extern "C" {

// An unreadable record is not reported as an error: the chain is empty and the text says
// "Level=0".
std::string GetXMLTreeImp(std::string path, int recordNo, std::string list) {
  CRecordTree tree;
  tree.SetOutputFields(list.c_str());
  if (!tree.Open(path.c_str())) return "不能打开数据库";
  if (!tree.CheckSchema()) return "无效的数据库";
  return tree.ChainText(tree.ChainTo(DWORD(recordNo)));
}

// The result base keeps the file name of the tree, taken after the last "/" or "\", inside a new
// folder.
std::string GetTreeSearchResultImp(std::string path, std::string expression) {
  if (path.size() > PATH_MAX_CHARS || expression.empty()) return std::string();
  size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  std::string folder = MakeResultFolder(TreeTempFolder());
  if (folder.empty()) return std::string();
  std::string resultPath = folder + name;
  // The length is tested again because the temporary folder may be longer than the tree's own.
  if (resultPath.size() > PATH_MAX_CHARS || !BuildSearchResult(path.c_str(), resultPath.c_str(), expression.c_str())) {
    // The folder was made for this search alone.
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error, so a failed removal
    // still ends in the empty answer.
    std::filesystem::remove_all(folder, ignored);
    return std::string();
  }
  return resultPath;
}

}  // extern "C"
