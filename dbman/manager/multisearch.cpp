// Searches over several tables (see multisearch.h): table groups, the walk
// of a table list, the search in the caller's thread and in the background,
// the search again within a combined result, saved result files and the
// moves between the tables of a combined result.
#include "dbman/manager/multisearch.h"

#include <cstring>
#include <dirent.h>
#include <glob.h>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "dbcore/record/recnoset.h"
#include "dbcore/util/tempfile.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/usermanage.h"
#include "fulltext/search/ftrexpfuncs.h"
#include "query/dbexpression.h"
#include "query/queryfile.h"
#include "query/result/query.h"

IMPLEMENT_DYNAMIC(CTableGroup, CObject)

// ---- table groups ---------------------------------------------------------------------

void CTableGroup::AddTable(const CString& path, const CString& alias, bool sorted) {
  CString known;
  if (m_mapAlias.Lookup(path, known)) return;
  m_mapAlias.SetAt(path, alias);
  if (sorted) {
    for (POSITION pos = m_listTable.GetHeadPosition(); pos;) {
      POSITION at = pos;
      const CString& other = m_listTable.GetNext(pos);
      if (strcasecmp(other, path) > 0) {
        m_listTable.InsertBefore(at, path);
        return;
      }
    }
  }
  m_listTable.AddTail(path);
}

// The name set on the group goes before the record's. With neither at hand the result is an empty
// string and not null, which is what FindGroup compares with for tables without a resource.
CString CTableGroup::ResName() {
  if (!m_strName.IsEmpty()) return m_strName;
  const char* name = m_resource.GetFieldCount() ? m_resource.Name() : nullptr;
  return name ? CString(name) : CString();
}

// Makes a deep copy that keeps the order of the list. The own lists are emptied before the other's
// are read, so `other` must be a different group.
void CTableGroup::CopyFrom(CTableGroup& other) {
  m_resource.CopyFrom(&other.m_resource);
  m_strName = other.m_strName;
  m_listTable.RemoveAll();
  m_mapAlias.RemoveAll();
  for (POSITION pos = other.m_listTable.GetHeadPosition(); pos;) {
    const CString& path = other.m_listTable.GetNext(pos);
    CString alias;
    other.m_mapAlias.Lookup(path, alias);
    m_listTable.AddTail(path);
    m_mapAlias.SetAt(path, alias);
  }
}

namespace {

// Returns the first group of that name, a null name counting as empty. Without user control
// ExpandItem leaves all its groups nameless, so a nameless table head leads to the first of them;
// the resource records of the others are just as empty.
CTableGroup* FindGroup(CObList& groups, const char* resName) {
  for (POSITION pos = groups.GetHeadPosition(); pos;) {
    CTableGroup* group = static_cast<CTableGroup*>(groups.GetNext(pos));
    if (group->ResName() == (resName ? resName : "")) return group;
  }
  return nullptr;
}

// Appends to what `to` already holds, so a caller that wants a replacement frees the old groups
// first. A thread given such copies does not depend on the handle's groups staying alive.
void CopyGroups(CObList& from, CObList& to) {
  for (POSITION pos = from.GetHeadPosition(); pos;) {
    CTableGroup* group = static_cast<CTableGroup*>(from.GetNext(pos));
    CTableGroup* copy = new CTableGroup;
    copy->CopyFrom(*group);
    to.AddTail(copy);
  }
}

void DeleteGroups(CObList& groups) {
  while (!groups.IsEmpty()) delete static_cast<CTableGroup*>(groups.RemoveHead());
}

// ---- the walk of a table list -------------------------------------------------------------

bool IsTableName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: in "/a.dbf/list" the dot is at 2 and the
  // slash at 6, so the path has no extension and is no table.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string ext = path.substr(dot);
  return strcasecmp(ext.c_str(), ".QEF") == 0 || strcasecmp(ext.c_str(), ".DBF") == 0 ||
         strcasecmp(ext.c_str(), ".ODI") == 0;
}

CString StemOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return CString(name.c_str());
}

// What one expansion has seen: the folders walked (a folder reached twice,
// by a link or a repeated item, is walked once) and the tables added (one
// table, one entry, however it was named).
struct CWalk {
  std::set<std::pair<dev_t, ino_t>> folders;
  // Canonical paths, shared by all items of one list: the first item that names a table gets it,
  // and later items do not.
  std::set<std::string> tables;
  int added = 0;
};

void AddTableFile(const std::string& path, const CString* alias, CTableGroup& group, CWalk& walk) {
  char resolved[4096];
  // Links and ".." are resolved first, so that "./d/../d/a.QEF" and "d/a.QEF" become the same key.
  // A path that cannot be resolved is passed over without an error.
  if (!realpath(path.c_str(), resolved)) return;
  const std::string canonical = resolved;
  if (!walk.tables.insert(canonical).second) return;
  group.AddTable(CString(canonical.c_str()), alias ? *alias : StemOf(canonical), true);
  ++walk.added;
}

void WalkFolder(const std::string& folder, CTableGroup& group, CWalk& walk) {
  struct stat info;
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  // Entered before the contents are read, so a path leading back to a folder still being walked
  // ends here instead of recursing without end.
  if (!walk.folders.insert({info.st_dev, info.st_ino}).second) return;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
    struct stat link;
    // lstat tells a real folder from a link to one. Below the starting folder only real folders
    // are entered; a link to a table file passes the stat test further down and counts as a table.
    if (lstat(path.c_str(), &link) != 0) continue;
    if (S_ISDIR(link.st_mode)) {
      WalkFolder(path, group, walk);
      continue;
    }
    struct stat target;
    if (stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) continue;  // directory links too
    if (IsTableName(path)) AddTableFile(path, nullptr, group, walk);
  }
}

// Strips one trailing separator, splits off the alias and makes the rest a local path. That path
// is tried as an existing file or folder first and as a pattern afterwards, so an existing table
// whose name holds pattern characters is taken literally.
void CollectToken(std::string token, CTableGroup& group, CWalk& walk) {
  if (!token.empty() && (token.back() == '\\' || token.back() == '/')) token.pop_back();
  CString alias;
  bool hasAlias = false;
  // The first '@' divides: "First@d/b.QEF" gives the alias First and the path d/b.QEF. The alias
  // is used only when the path is a single table file; tables from folders and patterns get their
  // stems.
  if (const size_t at = token.find('@'); at != std::string::npos) {
    alias = token.substr(0, at).c_str();
    token.erase(0, at + 1);
    hasAlias = true;
  }
  if (token.empty()) return;
  CString local;
  if (!MakeLocalPath(token.c_str(), local)) return;
  const std::string path((const char*)local);
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISREG(info.st_mode) && IsTableName(path)) {
      AddTableFile(path, hasAlias ? &alias : nullptr, group, walk);
      return;
    }
    if (S_ISDIR(info.st_mode)) {
      WalkFolder(path, group, walk);
      return;
    }
  }
  glob_t found;
  if (glob(path.c_str(), GLOB_NOSORT, nullptr, &found) != 0) return;
  for (size_t i = 0; i < found.gl_pathc; ++i) {
    const std::string match = found.gl_pathv[i];
    struct stat link;
    if (lstat(match.c_str(), &link) != 0) continue;
    if (S_ISDIR(link.st_mode)) {
      WalkFolder(match, group, walk);
    } else {
      struct stat target;
      if (stat(match.c_str(), &target) == 0 && S_ISREG(target.st_mode) && IsTableName(match))
        AddTableFile(match, nullptr, group, walk);
    }
  }
  globfree(&found);
}

// The end of the string counts as one more separator, so the last token is delivered as well.
// Empty tokens are skipped: "d/a.QEF,,e/c.QEF" gives two. All tokens of an item land in the same
// group.
void CollectItem(const CString& item, CTableGroup& group, CWalk& walk) {
  std::string token;
  for (const char* p = item; ; ++p) {
    if (*p == ',' || *p == ';' || *p == '\0') {
      if (!token.empty()) CollectToken(token, group, walk);
      token.clear();
      if (*p == '\0') break;
    } else {
      token += *p;
    }
  }
}

// Bounds the recursion when resource groups contain one another: list items have depth 0, groups
// at depths 0 to 15 are opened, and one at depth 16 gives no tables.
constexpr int MAX_GROUP_DEPTH = 16;

// Adds the tables of one list item to the handle's groups: their number.
int ExpandItem(CDBConnect* login, CObList& groups, CString item, CWalk& walk, int depth) {
  CResource resource;
  if (!login->NoUserControl()) {
    CString alias, path = item;
    // The right is checked on the path alone, so the alias is set aside here and put back in front
    // of the real path for CollectToken to split again.
    const int at = item.Find('@');
    if (at >= 0) {
      alias = item.Left(at);
      path = item.Mid(at + 1);
    }
    CString real;
    if (!g_pUserMan ||
        !g_pUserMan->HasRight(login->User(), path, "N", &resource, &real, nullptr, login->IsConfined()))
      return 0;
    const bool named = resource.GetFieldCount() && resource.Name() && *resource.Name();
    if (!resource.Path() && named) {
      // A resource group: each member resource is an item of its own.
      if (depth >= MAX_GROUP_DEPTH) return 0;
      CMoreResource members(g_pUserMan->ResourceTable().GetBase());
      const int n = g_pUserMan->ResourceTable().SearchResource(&members, resource.Name());
      // Members go through the whole expansion again, so each has its right checked and gets a
      // group of its own. An alias given with the resource group is not passed on to them.
      int sum = 0;
      for (int i = 0; i < n; ++i) {
        CResource member;
        member = *members.GetAt(i);
        CString memberPath;
        member.MakePath(memberPath);
        if (!memberPath.IsEmpty()) sum += ExpandItem(login, groups, memberPath, walk, depth + 1);
      }
      return sum;
    }
    // A plain path under user control gives no table.
    if (!resource.Path() || real.IsEmpty()) return 0;
    item = at >= 0 ? alias + "@" + real : real;
  }
  CTableGroup* group = new CTableGroup;
  if (!login->NoUserControl()) {
    group->m_resource.CopyFrom(&resource);
    group->m_strName = resource.Name() ? resource.Name() : "";
  }
  // An item whose tables were all named by earlier items adds none, and its group is dropped. Each
  // group appended here therefore has at least one table.
  const int before = walk.added;
  CollectItem(item, *group, walk);
  const int added = walk.added - before;
  if (added == 0) {
    delete group;
    return 0;
  }
  groups.AddTail(group);
  return added;
}

// ---- searching one table into a combined result --------------------------------------------------

// Opens `path` for searching on a temporary handle of `login` (no state,
// no gate) and appends its table to `result`; within `set` when given. A
// table that cannot be opened takes no slot.
DBERROR SearchTable(CQuery& result, CDBConnect* login, CTableGroup& group, const CString& path,
                    const CString& alias, DWORD flags, const char* fields, const char* expression,
                    CRecNoSet* set) {
  // Set ahead of the search so that the table's head carries the group's name, by which OpenQuery
  // later finds the group and its resource.
  result.m_strResName = group.ResName();
  CClientDB temp(login, 0);
  temp.Resource().CopyFrom(&group.m_resource);
  DBERROR r = temp.Open(path, flags | CLIENT_OPEN_NOSTATE, nullptr, nullptr);
  if (r != DBERROR_NULL) return r;
  result.SetDB(temp.GetBase(), 0);
  result.m_strSrcAlias = alias;
  if (set)
    r = result.Open(path, flags, fields, expression, set);
  else
    r = temp->Search(fields && *fields ? fields : nullptr, expression && *expression ? expression : nullptr, flags,
                     &result, 1);
  // `temp` closes the table when this function returns, so the result has to let go of it first.
  result.CloseCurrent();
  return r;
}

// The live entries (mark 0) of table t of an open result file.
void LiveEntries(CQueryFile& file, WORD t, DWORD block, CRecNoSet& set) {
  // Positions count from 1: 2500 entries with a block of 1024 are read from 1, 1025 and 2049, and
  // the last read, giving 452, ends the loop. A failed read ends it too, with the entries gathered
  // so far kept in the set.
  std::vector<RECNO> entries(block);
  CRecNoNode* last = nullptr;
  for (DWORD first = 1;; first += block) {
    DWORD read = 0;
    if (file.ReadEntries(t, first, block, entries.data(), &read) != 0 || read == 0) return;
    for (DWORD i = 0; i < read; ++i)
      if (entries[i].m_cFlag == 0) set.AddNo(entries[i]);
    (void)last;
    if (read < block) return;
  }
}

// A new empty result file for `slots` tables, attached to a new result.
DBERROR NewCombinedResult(WORD slots, const CString& expression, const CString& fields, const CString& terms,
                          const CString& source, std::unique_ptr<CQuery>& result) {
  // One object creates the file and another opens it, the inner scope ending the first before the
  // second starts. A failure from the creation onwards removes the file, so the caller gets either
  // a result with its file or neither.
  CString path;
  if (!GetTempFilePath(path)) return DBERROR_FILE;
  {
    CQueryFile file;
    if (file.Create(path, slots, expression, fields, terms, source) != 0) {
      std::remove(path);
      return DBERROR_FILE;
    }
  }
  result.reset(new (std::nothrow) CQuery(0, nullptr, 1024));
  if (!result) {
    std::remove(path);
    return DBERROR_MEMORY;
  }
  if (result->InitResultFile(path) != DBERROR_NULL) {
    result.reset();
    std::remove(path);
    return DBERROR_FILE;
  }
  return DBERROR_NULL;
}

// A login of the background part's own: a copy of the caller's user.
CDBConnect* OwnLogin(CDBConnect* from) {
  CDBConnect* login = new (std::nothrow) CDBConnect(0);
  if (!login) return nullptr;
  if (from) {
    login->User()->CopyFrom(from->User());
    login->SetConfined(from->IsConfined());
  }
  return login;
}

// ---- the background parts ---------------------------------------------------------------------

// The running background parts. Never freed: the manager, a static object
// of another file, stops them while the process ends.
struct CRunning {
  std::mutex lock;
  std::set<CBackgroundSearch*> searches;
};
CRunning& Running() {
  static CRunning* running = new CRunning;
  return *running;
}

// The rest of a search over several tables.
class CMultiBackground : public CBackgroundSearch {
 public:
  CMultiBackground(CBase* owner) : CBackgroundSearch(owner) {}
  // The thread has to end here and not in the base destructor: Run uses the members of this class,
  // which are gone by the time the base destructor runs. Groups and login are freed only after
  // that.
  ~CMultiBackground() override {
    Stop();
    DeleteGroups(m_groups);
    delete m_pLogin;
  }
  CString m_strFile, m_strFields, m_strExpression;
  DWORD m_dwFlags = 0;
  CObList m_groups;  // what is left to search, first group from its first path left
  CDBConnect* m_pLogin = nullptr;

 protected:
  // Appends through a result object of its own, in list order, so table numbers continue where the
  // caller's thread stopped. Cancelling is looked at between tables; a Stop waits for the table in
  // hand.
  void Run() override {
    CQuery result(0, nullptr, 1024);
    if (result.InitResultFile(m_strFile) != DBERROR_NULL) return;
    for (POSITION g = m_groups.GetHeadPosition(); g && !IsCancelled();) {
      CTableGroup* group = static_cast<CTableGroup*>(m_groups.GetNext(g));
      for (POSITION p = group->m_listTable.GetHeadPosition(); p && !IsCancelled();) {
        const CString& path = group->m_listTable.GetNext(p);
        CString alias;
        group->m_mapAlias.Lookup(path, alias);
        SearchTable(result, m_pLogin, *group, path, alias, m_dwFlags, m_strFields, m_strExpression, nullptr);
      }
    }
    // Reached after a cancel as well, so that readers of the file find an ended search rather than
    // slots that stay pending.
    result.FinishSearch();
  }
};

// The rest of a search again.
class CAgainBackground : public CBackgroundSearch {
 public:
  CAgainBackground(CBase* owner) : CBackgroundSearch(owner) {}
  ~CAgainBackground() override {
    Stop();
    DeleteGroups(m_groups);
    delete m_pLogin;
  }
  CString m_strOldFile, m_strNewFile, m_strFields, m_strExpression;
  WORD m_nFirst = 0;
  bool m_bRemoveOld = false;
  DWORD m_dwFlags = 0;
  CObList m_groups;
  CDBConnect* m_pLogin = nullptr;

 protected:
  void Run() override {
    CQuery result(0, nullptr, 1024);
    CQueryFile old;
    if (old.Open(m_strOldFile, TRUE) != 0 || result.InitResultFile(m_strNewFile) != DBERROR_NULL) return;
    for (WORD t = m_nFirst; t < old.GetTableCount() && !IsCancelled(); ++t) {
      // A table the old search still fills is waited for.
      DWORD slot = old.GetHead().m_aTablePos[t];
      // Another object fills the old file, so its head is read again every 5 ms until the slot is
      // set. A cancel or a failed reload leaves the slot pending, and the test below then ends the
      // table loop.
      while (slot == QUERY_SLOT_PENDING && !IsCancelled()) {
        usleep(5000);
        if (old.ReLoadHead() != 0) break;
        slot = old.GetHead().m_aTablePos[t];
      }
      // 0 means the old search is over and did not fill this slot. Slots are filled in order, so
      // no later one has a table either.
      if (slot == 0 || slot == QUERY_SLOT_PENDING) break;
      QUERY_TABLEHEAD head;
      if (old.ReadTableHead(t, head) != 0) continue;
      CTableGroup* group = FindGroup(m_groups, head.m_szResName);
      if (!group) continue;
      CRecNoSet set;
      if (!(m_dwFlags & QUERY_MODE_ALL)) LiveEntries(old, t, 102400, set);
      CString alias;
      group->m_mapAlias.Lookup(CString(head.m_szFullName), alias);
      if (alias.IsEmpty()) alias = StemOf(head.m_szFullName);
      SearchTable(result, m_pLogin, *group, CString(head.m_szFullName), alias, m_dwFlags, m_strFields,
                  m_strExpression, (m_dwFlags & QUERY_MODE_ALL) ? nullptr : &set);
    }
    result.FinishSearch();
    old.Close();
    if (m_bRemoveOld) std::remove(m_strOldFile);
  }
};

}  // namespace

CBackgroundSearch::CBackgroundSearch(CBase* owner) : m_pOwner(owner) {}

// Taking the registry's lock makes this wait while StopAll goes through the set, so a part does
// not vanish under it. For the classes above the thread has already ended, and Stop finds nothing
// to join.
CBackgroundSearch::~CBackgroundSearch() {
  Stop();
  std::lock_guard<std::mutex> guard(Running().lock);
  Running().searches.erase(this);
}

// The lock covers both the start of the thread and its entry in the registry, so StopAll cannot
// come between the two and miss a running thread. A std::thread that cannot start throws; the part
// then stays unregistered.
DBERROR CBackgroundSearch::Start() {
  std::lock_guard<std::mutex> guard(Running().lock);
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (...) {
    return DBERROR_MEMORY;
  }
  Running().searches.insert(this);
  return DBERROR_NULL;
}

// Callers take turns: a second one waits for the first to finish joining and then finds the thread
// no longer joinable. Run must not call this, since a thread cannot join itself.
void CBackgroundSearch::Stop() {
  std::lock_guard<std::mutex> guard(m_stopLock);
  m_bCancel = true;
  if (m_thread.joinable()) m_thread.join();
}

// Waits for the parts while holding the registry's lock, so Run must not start or delete a
// background part. The parts stay registered until they are deleted.
void CBackgroundSearch::StopAll() {
  std::lock_guard<std::mutex> guard(Running().lock);
  for (CBackgroundSearch* search : Running().searches) search->Stop();
}

void DeleteBackgroundSearch(CBackgroundSearch* search) { delete search; }

// ---- the handle's members --------------------------------------------------------------------

void CClientDB::FreeTableGroups() { DeleteGroups(m_listGroup); }

void CClientDB::StopBackgroundSearch() {
  if (!m_pBackground) return;
  m_pBackground->Stop();
  // The result sees the head the part wrote last: a result freed with
  // 0x400 then knows its search is over and removes its file.
  if (m_pBackground->Owner() == m_pBase)
    if (CQuery* result = dynamic_cast<CQuery*>(m_pBase)) result->ReLoadHead();
  delete m_pBackground;
  m_pBackground = nullptr;
}

DBERROR CClientDB::Open(CStringList& tables, DWORD flags, const char* fields, const char* expression, DWORD n) {
  if (!CreateDBConnect()) return DBERROR_CONNECT;
  if (m_pConnect->IsRemote()) return SearchRemote(tables, fields, expression, flags, n);
  return SearchMulti(tables, fields, expression, flags, n);
}

DBERROR CClientDB::Open(const char** tables, DWORD count, DWORD flags, const char* fields, const char* expression,
                        DWORD n) {
  CStringList list;
  for (DWORD i = 0; tables && i < count; ++i) list.AddTail(tables[i] ? tables[i] : "");
  return Open(list, flags, fields, expression, n);
}

DBERROR CClientDB::AttachFile(const char* path, DWORD mode) {
  if (!CreateDBConnect()) return DBERROR_CONNECT;
  if (m_pConnect->IsRemote()) return ReadRemoteFile(path, mode);
  return ReadFromFile(path, mode);
}

DBERROR CClientDB::SearchMulti(CStringList& tables, const char* fields, const char* expression, DWORD flags,
                               DWORD n) {
  // The steps are: expand the list, create a file with a slot per table found, search here as far
  // as the flags say, hand the rest to a thread, and open the first table.
  if (!m_pConnect) return DBERROR_CONNECT;
  // A base held before goes; the login stays.
  if (m_pBase) dbManage.Close(this, 2);
  FreeTableGroups();
  CWalk walk;
  int found = 0;
  for (POSITION pos = tables.GetHeadPosition(); pos;) found += ExpandItem(m_pConnect, m_listGroup, tables.GetNext(pos), walk, 0);
  if (found == 0) return DBERROR_NORESULT;
  // The number of slots is passed as a WORD: 65535 tables fit, while 65536 would wrap to 0.
  if (found > 0xFFFF) return DBERROR_MEMORY;

  const CString exp = expression ? expression : "", list = fields ? fields : "";
  CString terms;
  {
    CDBExpression analysed(nullptr);
    if (analysed.Analyse(exp, nullptr)) ::GetSearchTerm(exp, terms);
  }
  std::unique_ptr<CQuery> result;
  if (DBERROR r = NewCombinedResult(WORD(found), exp, list, terms, "", result); r != DBERROR_NULL) return r;

  // With 0x4000 the search stops here after n tables or after the first group, whichever comes
  // first. stopGroup and stopPath mark where the background part goes on; a null stopPath means
  // from the head of that group.
  const bool some = (flags & 0x4000) != 0;
  POSITION stopGroup = nullptr, stopPath = nullptr;
  bool stopped = false;
  for (POSITION g = m_listGroup.GetHeadPosition(); g && !stopped;) {
    POSITION at = g;
    CTableGroup* group = static_cast<CTableGroup*>(m_listGroup.GetNext(g));
    for (POSITION p = group->m_listTable.GetHeadPosition(); p;) {
      // Counted in the result, so a table that could not be opened does not use up n. With five
      // tables and n = 2 the loop stops at the third; with n = 0 it leaves all of them to the
      // thread.
      if (some && result->GetTableCount() >= n) {
        stopGroup = at;
        stopPath = p;
        stopped = true;
        break;
      }
      const CString& path = group->m_listTable.GetNext(p);
      CString alias;
      GetDBAlias(path, alias);
      SearchTable(*result, m_pConnect, *group, path, alias, flags, list, exp, nullptr);
    }
    if (some && !stopped) {
      // Only the first group is searched here.
      stopGroup = g;
      stopped = g != nullptr;
    }
  }

  CQuery* combined = result.release();
  m_pBase = combined;
  if (stopped) {
    auto* rest = new (std::nothrow) CMultiBackground(combined);
    if (!rest) return DBERROR_MEMORY;
    rest->m_strFile = combined->ResultFileName();
    rest->m_strFields = list;
    rest->m_strExpression = exp;
    rest->m_dwFlags = flags;
    rest->m_pLogin = OwnLogin(m_pConnect);
    for (POSITION g = stopGroup; g;) {
      CTableGroup* group = static_cast<CTableGroup*>(m_listGroup.GetNext(g));
      auto* copy = new CTableGroup;
      copy->m_resource.CopyFrom(&group->m_resource);
      copy->m_strName = group->m_strName;
      POSITION p = (group == static_cast<CTableGroup*>(m_listGroup.GetAt(stopGroup)) && stopPath)
                       ? stopPath
                       : group->m_listTable.GetHeadPosition();
      while (p) {
        const CString& path = group->m_listTable.GetNext(p);
        CString alias;
        group->m_mapAlias.Lookup(path, alias);
        copy->AddTable(path, alias, false);
      }
      rest->m_groups.AddTail(copy);
    }
    if (!rest->m_pLogin || rest->Start() != DBERROR_NULL) {
      // The tables left stay marked as still to come.
      delete rest;
      return DBERROR_MEMORY;
    }
    m_pBackground = rest;
  } else {
    // No thread will end this search, so it is ended here; slots planned for tables that did not
    // open would otherwise still count as to come.
    combined->FinishSearch();
  }
  return OpenQuery(0);
}

// Searches the live entries of the present result with another expression. Without a target the
// new result replaces the old one in this handle; with a target each handle has its own. The old
// file is the source either way, even when the old result object is closed before it is read.
DBERROR CClientDB::SearchAgain(const char* fields, const char* expression, DWORD flags, CClientDB* target,
                               DWORD n) {
  CQuery* old = dynamic_cast<CQuery*>(m_pBase);
  if (!old || m_pBase->IsRemote()) return DBERROR_UNKNOWN;
  if (!m_pConnect) return DBERROR_CONNECT;
  const CString exp = expression ? expression : "", list = fields ? fields : "";
  CString terms;
  {
    // The fields are those of the tables: the current one stands for them.
    CDBExpression analysed(old->GetSource());
    // Checked before anything is closed or created, so a wrong expression leaves the old result in
    // place.
    if (!analysed.Analyse(exp, nullptr)) return DBERROR_EXPRESSION;
    ::GetSearchTerm(exp, terms);
  }
  const CString oldTerms = old->GetSearchTerm() ? old->GetSearchTerm() : "";
  if (terms.IsEmpty())
    terms = oldTerms;
  else if (!oldTerms.IsEmpty())
    terms += " " + oldTerms;
  const CString oldFile = old->ResultFileName();
  const WORD oldCount = old->GetTableCount();
  std::unique_ptr<CQuery> result;
  if (DBERROR r = NewCombinedResult(oldCount ? oldCount : 1, exp, list, terms, oldFile, result); r != DBERROR_NULL)
    return r;

  bool removeOld = false;
  CClientDB* owner = target ? target : this;
  if (!target) {
    // With the bit still set, closing the old result would delete the file that is yet to be read.
    // The duty to remove it passes to removeOld.
    removeOld = (old->GetOpenFlags() & QUERY_MODE_REMOVE) != 0;
    old->SetOpenFlags(old->GetOpenFlags() & ~QUERY_MODE_REMOVE);
    // The old result and its own background part end here.
    dbManage.Close(this, 2);
  } else {
    target->FreeTableGroups();
    CopyGroups(m_listGroup, target->m_listGroup);
  }
  CQueryFile oldResult;
  if (oldResult.Open(oldFile, TRUE) != 0) return DBERROR_FILE;
  CObList& groups = owner->m_listGroup;
  WORD t = 0;
  bool left = false;
  for (; t < oldResult.GetTableCount(); ++t) {
    if ((flags & 0x4000) && result->GetTableCount() >= n) {
      left = true;
      break;
    }
    DWORD slot = oldResult.GetHead().m_aTablePos[t];
    // The head held here may be older than the file, so a pending slot is looked at once more
    // before the table is left to the thread.
    if (slot == QUERY_SLOT_PENDING && oldResult.ReLoadHead() == 0) slot = oldResult.GetHead().m_aTablePos[t];
    // A table the old search still fills is left to the background part.
    left = slot == QUERY_SLOT_PENDING;
    if (slot == 0 || slot == QUERY_SLOT_PENDING) break;
    QUERY_TABLEHEAD head;
    if (oldResult.ReadTableHead(t, head) != 0) continue;
    CTableGroup* group = FindGroup(groups, head.m_szResName);
    if (!group) continue;
    CRecNoSet set;
    LiveEntries(oldResult, t, 1024, set);
    CString alias;
    owner->GetDBAlias(head.m_szFullName, alias);
    SearchTable(*result, m_pConnect, *group, CString(head.m_szFullName), alias, flags, list, exp, &set);
  }
  oldResult.Close();
  CQuery* combined = result.release();
  if (owner->m_pBase) dbManage.Close(owner, 2);
  owner->m_pBase = combined;
  if (left) {
    auto* rest = new (std::nothrow) CAgainBackground(combined);
    if (!rest) return DBERROR_MEMORY;
    rest->m_strOldFile = oldFile;
    rest->m_strNewFile = combined->ResultFileName();
    rest->m_strFields = list;
    rest->m_strExpression = exp;
    rest->m_nFirst = t;
    rest->m_bRemoveOld = removeOld;
    rest->m_dwFlags = flags;
    rest->m_pLogin = OwnLogin(m_pConnect);
    CopyGroups(groups, rest->m_groups);
    if (!rest->m_pLogin || rest->Start() != DBERROR_NULL) {
      delete rest;
      return DBERROR_MEMORY;
    }
    owner->m_pBackground = rest;
  } else {
    // With a background part the removal is its last step, since it still reads the old file; here
    // the reading is done.
    if (removeOld) std::remove(oldFile);
    combined->FinishSearch();
  }
  return owner->OpenQuery(0);
}

DBERROR CClientDB::ReadFromFile(const char* path, DWORD mode) {
  if (!m_pConnect) return DBERROR_CONNECT;
  CQueryFile file;
  // Opened and counted before the handle's base is closed, so a missing file or one without a
  // searched table leaves the handle as it was.
  if (!path || file.Open(path, TRUE) != 0) return DBERROR_FILE;
  const WORD count = file.GetTableCount();
  if (count == 0) return DBERROR_FILE;
  if (m_pBase) dbManage.Close(this, 2);
  FreeTableGroups();
  // One count per slot: with three slots and two searched tables, the third entry keeps
  // QUERY_COUNT_UNKNOWN.
  std::vector<DWORD> counts(file.GetSlotCount(), QUERY_COUNT_UNKNOWN);
  for (WORD t = 0; t < count; ++t) {
    QUERY_TABLEHEAD head;
    if (file.ReadTableHead(t, head) != 0) return DBERROR_FILE;
    counts[t] = head.m_nRecCount;
    // One group per resource the file names.
    CTableGroup* group = FindGroup(m_listGroup, head.m_szResName);
    if (!group) {
      group = new CTableGroup;
      if (head.m_szResName[0] && g_pUserMan)
        g_pUserMan->LoadUserResource(m_pConnect->User(), head.m_szResName, &group->m_resource);
      group->m_strName = head.m_szResName;
      m_listGroup.AddTail(group);
    }
    group->AddTable(CString(head.m_szFullName), CString(head.m_szAlias), false);
  }
  file.Close();
  CQuery* result = new (std::nothrow) CQuery(0, nullptr, 1024);
  if (!result) return DBERROR_MEMORY;
  if (result->InitResultFile(path) != DBERROR_NULL) {
    delete result;
    return DBERROR_FILE;
  }
  result->SetOpenFlags(mode);
  result->SetTableCounts(counts);
  m_pBase = result;
  return OpenQuery(0);
}

DBERROR CClientDB::GetQuery(DWORD n) {
  if (!m_pConnect) return DBERROR_CONNECT;
  // While the search still runs the number of tables grows, so n is then judged by its slot in
  // OpenQuery instead.
  if (m_pBase && m_pBase->IsSearchEnd(0)) {
    if (n >= GetTableCount()) {
      SetError("结果集不存在");
      return DBERROR_NORESULT;
    }
    if (n == GetTableIndex() && m_pBase->RealBase() && !m_pBase->RealBase()->IsClosed()) return DBERROR_NULL;
  }
  if (m_pConnect->IsRemote()) return OpenRemoteQuery(n);
  return OpenQuery(n);
}

DBERROR CClientDB::OpenQuery(DWORD n) {
  if (!m_pConnect) return DBERROR_CONNECT;
  if (!m_pBase) return DBERROR_OPENFILE;
  CQuery* result = dynamic_cast<CQuery*>(m_pBase);
  if (!result) return DBERROR_NORESULT;
  if (!result->IsSearchEnd(0)) result->ReLoadHead();
  const QUERY_FILEHEAD& head = result->GetFileHead();
  // Past the slots, or with 0 in its slot, there is no such table; pending means ask again later.
  // In these cases the current table stays open.
  if (n >= head.m_aTablePos.size()) return DBERROR_NORESULT;
  if (head.m_aTablePos[n] == QUERY_SLOT_PENDING) return DBERROR_NOTREADY;
  if (head.m_aTablePos[n] == 0) return DBERROR_NORESULT;

  // The current table closes through the manager, which takes this handle
  // out of that file's state.
  if (CBase* source = result->GetSource()) {
    result->CloseCurrent();
    // The manager closes what m_pBase points to, so the table stands in for the result during that
    // call.
    m_pBase = source;
    dbManage.Close(this, 2);
    m_pBase = result;
  }
  DBERROR r = result->ReadFromFile(WORD(n));
  if (r != DBERROR_NULL) return r;
  CTableGroup* group = FindGroup(m_listGroup, result->GetTableHead().m_szResName);
  if (!group) return DBERROR_UNKNOWN;
  m_resource.CopyFrom(&group->m_resource);
  // A failed open would empty the handle: its login, resource and groups
  // are held aside meanwhile.
  CDBConnect* login = m_pConnect;
  const int owns = m_bOwnsConnect;
  m_bOwnsConnect = 0;
  CObList groups;
  groups.AddTail(&m_listGroup);
  // The lists hold pointers, so emptying this one after the append moves the groups and deletes
  // none.
  m_listGroup.RemoveAll();
  CResource resource;
  resource.CopyFrom(&m_resource);
  m_pBase = nullptr;
  r = dbManage.Open(this, result->GetTableHead().m_szFullName, result->GetOpenFlags() & ~CLIENT_OPEN_NOSTATE,
                    nullptr, nullptr);
  CBase* table = m_pBase;
  m_pBase = result;
  m_pConnect = login;
  m_bOwnsConnect = owns;
  m_listGroup.AddTail(&groups);
  if (r != DBERROR_NULL) {
    m_resource.CopyFrom(&resource);
    result->SetError(m_strError);
    return r;
  }
  result->SetDB(table, 1);
  return result->GetFields();
}

void CClientDB::GetDBAlias(const char* path, CString& alias) {
  alias.Empty();
  if (!path || !*path) return;
  CString local;
  const bool canonical = MakeLocalPath(path, local) != 0;
  for (POSITION g = m_listGroup.GetHeadPosition(); g;) {
    CTableGroup* group = static_cast<CTableGroup*>(m_listGroup.GetNext(g));
    if (group->m_mapAlias.Lookup(path, alias)) return;
    if (canonical && group->m_mapAlias.Lookup(local, alias)) return;
  }
  alias = StemOf(path);
}

DBERROR CClientDB::GetDBAlias(int n, CString& alias) {
  return IsRemote() ? GetDBAliasRemote(n, alias) : GetDBAliasLocal(n, alias);
}

DBERROR CClientDB::GetDBAliasLocal(int, CString& alias) {
  CString path;
  if (m_pBase) m_pBase->GetFullPath(path);
  if (path.IsEmpty()) {
    alias.Empty();
    return DBERROR_FILENOTEXIST;  // 1: no table is current
  }
  GetDBAlias(path, alias);
  return DBERROR_NULL;
}

int CClientDB::GetDBIndex(const char* path) {
  if (!path) return -1;
  // Both sides are brought to backslashes and trailing blanks of the wanted path are cut, so
  // either kind of separator matches. Letter case has to agree.
  CString wanted(path);
  wanted.TrimRight();
  wanted.Replace('/', '\\');
  auto same = [&](const char* other) {
    CString form(other);
    form.Replace('/', '\\');
    return form == wanted;
  };
  // A local combined result counts its searched tables.
  if (CQuery* result = dynamic_cast<CQuery*>(m_pBase); result && !m_pBase->IsRemote()) {
    // The file is asked and not the groups because a table that could not be opened has no slot:
    // if the second of three failed, the third has index 1.
    CQueryFile file;
    if (file.Open(result->ResultFileName(), TRUE) != 0) return -1;
    for (WORD t = 0; t < file.GetTableCount(); ++t) {
      QUERY_TABLEHEAD head;
      if (file.ReadTableHead(t, head) == 0 && same(head.m_szFullName)) return t;
    }
    return -1;
  }
  int index = 0;
  for (POSITION g = m_listGroup.GetHeadPosition(); g;) {
    CTableGroup* group = static_cast<CTableGroup*>(m_listGroup.GetNext(g));
    for (POSITION p = group->m_listTable.GetHeadPosition(); p; ++index)
      if (same(group->m_listTable.GetNext(p))) return index;
  }
  return -1;
}
