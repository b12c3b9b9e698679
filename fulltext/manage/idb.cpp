// The full-text index object and the functions on an index's file set.
#include "fulltext/manage/idb.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "fulltext/dict/termdict.h"
#include "fulltext/dict/wordlistfile.h"
#include "fulltext/index/fielddicts.h"
#include "fulltext/index/indexhead.h"
#include "fulltext/search/textresult.h"
#include "fulltext/text/lebytes.h"
#include "fulltext/text/textfile.h"
#include "fulltext/text/textstring.h"

using namespace ftle;

namespace {

// Both slash kinds count as separators on every platform, so a path written with backslashes
// splits the same way as one with forward slashes.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Gives npos for a bare name. In a mixed path the later separator wins: "a/b\c" gives 3.
size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// The field table items that stand in for a lost one: 0 to 254, each with
// its own ".f" file.
std::vector<TEXT_FIELD_ITEM> FallbackItems() {
  // 255 rows match the cap in ReadFieldItems. recIndex is set because DeleteFiles skips rows where
  // it is zero.
  std::vector<TEXT_FIELD_ITEM> items(255);
  for (DWORD i = 0; i < 255; i++) {
    items[i].fieldNo = i;
    items[i].recIndex = 1;
  }
  return items;
}

// A missing file or a non-regular one gives -1, which keeps it apart from an empty file, whose
// size is 0.
LONGLONG SizeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return (LONGLONG)st.st_size;
}

bool HasWordTable(const TEXT_INDEX_INFO& info) { return info.dictWords || info.ideographBigrams; }

// The term tables of an index: only an index with a positional part has
// them (an index of record-indexed fields only has ".inx" and ".in2").
bool HasTermTables(const TEXT_INDEX_INFO& info) { return info.positional != 0; }

// Reads the record of the index at folder + name.
int ReadInfoAt(const std::string& stem, TEXT_INDEX_INFO& info) {
  // Returns 1 when the file does not open and 2 when it is shorter than a record. info is filled
  // only after a full read, so a failure leaves the caller's copy alone.
  int fd = OpenFile((stem + TEXTINDEX_EXT_INX).c_str(), "rb");
  if (!fd) return 1;
  BYTE raw[TEXT_INDEX_INFO_SIZE];
  int n = ReadItems(raw, 1, TEXT_INDEX_INFO_SIZE, fd);
  CloseFile(fd);
  if (n != TEXT_INDEX_INFO_SIZE) return 2;
  info.Load(raw);
  return 0;
}

// The member files of the index at `stem` in copy order, with the minimum
// size of each; per-field files after the others when `withFields`.
struct MEMBER {
  std::string ext;
  LONGLONG minSize;
};

// Splits a path at its last separator; the folder keeps the separator.
void SplitAtSeparator(const std::string& path, std::string& folder, std::string& name) {
  // "/data/a.b/idx" gives "/data/a.b/" and "idx". A path that ends in a separator gives an empty
  // name.
  size_t at = LastSeparator(path);
  if (at == std::string::npos) {
    folder.clear();
    name = path;
  } else {
    folder = path.substr(0, at + 1);
    name = path.substr(at + 1);
  }
}

}  // namespace

// ---- construction ------------------------------------------------------------

std::string IDB::AbsoluteFolder(const std::string& given) {
  std::string folder = given;
  // A leading separator or a colon in second place counts as absolute. Such a path is not
  // normalized: it keeps any "..", and a missing final separator is added in the style of the last
  // one found.
  bool absolute = (!folder.empty() && IsSeparator(folder[0])) || (folder.size() > 1 && folder[1] == ':');
  char sep = '/';
  size_t last = LastSeparator(folder);
  if (last != std::string::npos) sep = folder[last];
  if (!absolute) {
    char cwd[4096];
    std::string base = getcwd(cwd, sizeof cwd) ? cwd : "";
    // The working folder's parts, then the given ones applied to them.
    std::vector<std::string> parts;
    // With the working folder "/srv/app" and "../idx" given, the parts become srv, app, then srv,
    // then srv, idx, and the result is "/srv/idx/". Empty parts and "." are dropped, so an empty
    // folder means the working folder itself.
    auto split = [&](const std::string& text, bool resolve) {
      size_t start = 0;
      // The test is <= so that the last part is handled too; start then becomes size + 1 and ends
      // the loop.
      while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (resolve && part == "..") {
          // A ".." above the root is swallowed, not kept as a part.
          if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
          parts.push_back(part);
        }
        start = end + 1;
      }
    };
    split(base, false);
    split(folder, true);
    folder = "/";
    for (const std::string& part : parts) folder += part + "/";
    sep = '/';
  }
  // Callers join folder and name directly, so the folder must end in a separator.
  if (folder.empty() || !IsSeparator(folder.back())) folder += sep;
  return folder;
}

void IDB::SplitPath(const char* path, std::string& folder, std::string& name) {
  SplitAtSeparator(path ? path : "", folder, name);
  // The dot is looked for after the folder is split off, so dots in folder names do no harm. Only
  // the last extension goes: "idx.v2.inx" becomes "idx.v2".
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  folder = AbsoluteFolder(folder);
}

// Unlike the one-path constructor, this keeps dots in the name: "idx.v2" stays whole. A folder
// part inside name is dropped.
IDB::IDB(const char* folder, const char* name) {
  std::string ignored;
  SplitAtSeparator(name ? name : "", ignored, m_name);
  m_folder = AbsoluteFolder(folder ? folder : "");
}

IDB::IDB(const char* path) { SplitPath(path, m_folder, m_name); }

IDB::~IDB() {
  // Finishing after flushes that all failed would save tables that never
  // met a segment, and under a full disk cut the files they were read from.
  if (m_addsFailed && !m_addsDone) Abandon();
  // Must run before FreeCore destroys the core. After Abandon the core is null, so this does
  // nothing. A single successful add is enough to get here, whatever failed around it.
  if (m_core && (m_coreMode == TEXTCORE_CREATE || m_coreMode == TEXTCORE_ADD)) m_core->Finish();
  FreeCore();
}

// The add counters belong to one core, so they go back to zero with it. Finish is not called here,
// and m_coreMode keeps its value.
void IDB::FreeCore() {
  m_core.reset();
  m_lastResult.reset();
  m_addsDone = m_addsFailed = 0;
}

void IDB::Abandon() {
  if (m_core) m_core->Abandon();
  FreeCore();
  // A negative mode makes IsWide read the record from disk again.
  m_coreMode = -1;
}

// ---- opening -----------------------------------------------------------------

int IDB::Create(const char* sysWords, const char* userWords, const char* stopWords, const TEXT_INDEX_INFO& info,
                int fieldCount, const TEXT_FIELD_ITEM* items) {
  // Has to come before m_info is set: DeleteFiles reads the old index's record into m_info to
  // learn which files to remove.
  DeleteFiles();
  m_info = info;
  m_core.reset(new (std::nothrow) CTextIndexCore);
  if (!m_core) return TEXTERR_MEMORY;
  m_coreMode = TEXTCORE_CREATE;
  int rc = m_core->Open(m_folder.c_str(), m_name.c_str(), sysWords, userWords, stopWords, m_info, TEXTCORE_CREATE,
                        fieldCount, items);
  // On success m_info takes over the record as the core holds it, not as the caller passed it.
  if (!rc) m_info = m_core->GetInfo();
  return rc;
}

int IDB::OpenCore(DWORD coreMode) {
  ReadInfoCode();
  // Tested before FreeCore, so a version mismatch leaves a core that is already open in place.
  if (m_info.version != TEXT_INDEX_VERSION) return TEXTERR_VERSION;
  FreeCore();
  m_core.reset(new (std::nothrow) CTextIndexCore);
  if (!m_core) return TEXTERR_MEMORY;
  m_coreMode = (int)coreMode;
  return m_core->Open(m_folder.c_str(), m_name.c_str(), "", "", "", m_info, coreMode, 0, nullptr);
}

int IDB::OpenForAdd() { return OpenCore(TEXTCORE_ADD); }
int IDB::OpenForRewrite() { return OpenCore(TEXTCORE_REWRITE); }
int IDB::OpenForSearch() { return OpenCore(TEXTCORE_SEARCH); }
int IDB::OpenForLists() { return OpenCore(TEXTCORE_LISTS); }
int IDB::OpenForMerge() { return OpenCore(TEXTCORE_MERGEBASE); }

// Returns TEXTERR_NULL every time and leaves no core, so AddDocuments then answers TEXTERR_OPEN
// and GetEntryCount 0. The mode is not negative, so IsWide answers from m_info without reading the
// file.
int IDB::OpenNoEngine() {
  FreeCore();
  m_coreMode = TEXTCORE_REWRITE;
  return TEXTERR_NULL;
}

// Merging has no case here and is reached through OpenForMerge. An unknown mode returns
// TEXTERR_OPEN and leaves the present core alone.
int IDB::Open(int mode) {
  switch (mode) {
    case IDB_ADD:
      return OpenForAdd();
    case IDB_REWRITE:
      return OpenForRewrite();
    case IDB_SEARCH:
      return OpenForSearch();
    case IDB_NOENGINE:
      return OpenNoEngine();
    case IDB_LISTS:
      return OpenForLists();
    default:
      return TEXTERR_OPEN;
  }
}

// ---- information record ------------------------------------------------------

int IDB::ReadInfoCode() {
  // Read into a local first, so a failed read leaves m_info as it was.
  TEXT_INDEX_INFO info;
  int rc = ReadInfoAt(m_folder + m_name, info);
  if (!rc) m_info = info;
  return rc;
}

bool IDB::WriteInfo() {
  // "rb+" overwrites the record in place: the file must exist already, and what follows the record
  // is kept.
  int fd = OpenFile(FilePath(TEXTINDEX_EXT_INX).c_str(), "rb+");
  if (!fd) return false;
  BYTE raw[TEXT_INDEX_INFO_SIZE];
  m_info.Store(raw);
  bool ok = Seek64(fd, 0, 0) == 0 && WriteItems(raw, 1, TEXT_INDEX_INFO_SIZE, fd) == TEXT_INDEX_INFO_SIZE;
  // CloseFile stands first in the condition so that the file is closed even after a failed write;
  // an error on closing also counts as failure.
  ok = CloseFile(fd) == 0 && ok;
  return ok;
}

bool IDB::SetInfo(const TEXT_INDEX_INFO& info) {
  // m_info keeps the new record even when writing it fails.
  m_info = info;
  return WriteInfo();
}

// These three read the file on each call, so they show what is on disk, and replace m_info as they
// do so. -1 means the record could not be read.
LONGLONG IDB::GetFirstDocNo() { return ReadInfoCode() ? -1 : (LONGLONG)m_info.firstDoc; }
LONGLONG IDB::GetLastDocNo() { return ReadInfoCode() ? -1 : (LONGLONG)m_info.lastDoc; }
LONGLONG IDB::GetSegmentCount() { return ReadInfoCode() ? -1 : (LONGLONG)m_info.segmentCount; }

int IDB::SetFirstDocNo(DWORD no) {
  // The record is read again first, so that the write changes this one number against what is on
  // disk. Success is 1 here, not 0.
  if (ReadInfoCode()) return -1;
  m_info.firstDoc = no;
  return WriteInfo() ? 1 : -1;
}

int IDB::SetLastDocNo(DWORD no) {
  if (ReadInfoCode()) return -1;
  m_info.lastDoc = no;
  return WriteInfo() ? 1 : -1;
}

int IDB::IsWide() {
  if (m_coreMode < 0) ReadInfoCode();
  return m_info.wideText;
}

// ---- work of the engine core ---------------------------------------------------

int IDB::AddDocuments(CTextIndexBuffer* buffer) {
  if (!m_core) return TEXTERR_OPEN;
  // The destructor decides by these counts: three failed calls and no good one lead to Abandon,
  // while two failed and one good lead to Finish.
  const int rc = m_core->AddDocuments(buffer);
  (rc ? m_addsFailed : m_addsDone)++;
  return rc;
}

CTextResult* IDB::Search(const void* expression, CTextString* terms, const CTextResult* restriction, int exactCount,
                         int phraseCheck) {
  CTextResult* result = nullptr;
  if (m_core) {
    // Both checks and the operator are set before each search, so nothing carries over from an
    // earlier one.
    m_core->SetExactCount(exactCount);
    m_core->SetPhraseCheck(phraseCheck);
    char op[] = "AND";
    m_core->SetDefaultOperator(op);
    result = m_core->Search(expression, terms, restriction);
  }
  // Having no core and getting null from the core look alike to the caller: both give this
  // substitute. Null comes back only when its allocation fails.
  if (!result) result = new (std::nothrow) CTextResult(1, 0);
  return result;
}

int IDB::RewriteTo(const char* path, DWORD bufferSize, TEXTINDEX_PROGRESS progress, CLongAction* action) {
  if (!m_core) return TEXTERR_OPEN;
  std::string folder, name;
  // The target loses its extension and becomes absolute: "out/new.inx" names the index "new" in
  // the folder out.
  SplitPath(path, folder, name);
  return m_core->Optimize(folder.c_str(), name.c_str(), bufferSize, progress, action);
}

int IDB::GetEntryInfo(int kind, LONG n, int countHits, ENTRYINFO& info, DWORD fieldNo) {
  if (!m_core) return TEXTERR_NOLIST;
  return m_core->GetEntryInfo(kind, n, countHits, info, fieldNo);
}

LONG IDB::GetEntryCount(int kind, DWORD fieldNo) { return m_core ? m_core->GetEntryCount(kind, fieldNo) : 0; }

CWordListFile* IDB::ListWords(const void* text, int kind, int withCounts, const char* path, DWORD fieldNo) {
  return m_core ? m_core->ListWords(text, kind, withCounts, path, fieldNo) : nullptr;
}

int IDB::ReadFieldItems(int& count, TEXT_FIELD_ITEM*& items) {
  // Cleared first and set only after every row has been read, so the caller never sees a partial
  // table. On success the caller owns the array and frees it with delete[].
  count = 0;
  items = nullptr;
  int fd = OpenFile(FilePath(TEXTINDEX_EXT_IN2).c_str(), "rb");
  if (!fd) return 1;
  BYTE raw[TEXT_FILE_HEAD_SIZE];
  TEXT_FILE_HEAD head;
  BYTE countRaw[4];
  // Stands for a short head, a bad table position or a missing count, unless a later step replaces
  // it.
  int rc = 2;
  if (ReadItems(raw, 1, TEXT_FILE_HEAD_SIZE, fd) == TEXT_FILE_HEAD_SIZE) {
    head.Load(raw);
    // A position above INT64_MAX would turn negative in the cast, so it is ruled out before the
    // seek.
    if (head.fieldTablePos <= (ULONGLONG)INT64_MAX &&
        Seek64(fd, (int64_t)head.fieldTablePos, 0) == (int64_t)head.fieldTablePos &&
        ReadItems(countRaw, 1, 4, fd) == 4) {
      DWORD n = GetU32(countRaw);
      // Bounds the allocation whatever the file says: a stored count of 70000 reads 255 rows.
      if (n > 255) n = 255;
      // A table of no rows still gets an array of one, with count 0, so success always yields
      // something to delete.
      TEXT_FIELD_ITEM* table = new (std::nothrow) TEXT_FIELD_ITEM[n ? n : 1];
      if (!table) {
        rc = TEXTERR_MEMORY;
      } else {
        rc = 0;
        for (DWORD i = 0; i < n && !rc; i++) {
          BYTE row[TEXT_FIELD_ITEM_SIZE];
          if (ReadItems(row, 1, TEXT_FIELD_ITEM_SIZE, fd) != TEXT_FIELD_ITEM_SIZE)
            rc = 2;
          else
            table[i].Load(row);
        }
        if (rc) {
          delete[] table;
        } else {
          count = (int)n;
          items = table;
        }
      }
    }
  }
  CloseFile(fd);
  return rc;
}

// ---- the file set ------------------------------------------------------------------

LONGLONG IDB::GetIndexSize() {
  if (ReadInfoCode()) return -1;
  LONGLONG total = 0;
  // One required file that is missing makes the whole size -1, not a smaller total.
  auto add = [&](const std::string& path) {
    LONGLONG size = SizeOf(path);
    if (size < 0) return false;
    total += size;
    return true;
  };
  if (!add(FilePath(TEXTINDEX_EXT_INX)) || !add(FilePath(TEXTINDEX_EXT_IN2))) return -1;
  // The same record flags pick the files in TextIndexExists and CopyTextIndexFiles. A new member
  // file has to be added to all three and to DeleteFiles.
  if (HasTermTables(m_info)) {
    if (m_info.singleIdeographs && !add(FilePath(TEXTINDEX_EXT_DIC))) return -1;
    if (HasWordTable(m_info) && !add(FilePath(TEXTINDEX_EXT_CDC))) return -1;
    if (!add(FilePath(TEXTINDEX_EXT_EDC))) return -1;
  }
  if (m_info.perFieldFiles) {
    if (!add(FilePath(TEXTINDEX_EXT_FDX))) return -1;
    int count;
    TEXT_FIELD_ITEM* items;
    if (ReadFieldItems(count, items)) return -1;
    // Frees the table on the early return inside the loop as well.
    std::unique_ptr<TEXT_FIELD_ITEM[]> owner(items);
    for (int i = 0; i < count; i++)
      if (items[i].recIndex && !add(CFieldDictSet::FieldDictPath(FilePath(".f"), items[i].fieldNo))) return -1;
  }
  return total;
}

void IDB::DeleteFiles() {
  // Without a readable record no file is removed; only the core is freed.
  if (ReadInfoCode() == 0) {
    if (m_info.perFieldFiles) {
      std::remove(FilePath(TEXTINDEX_EXT_FDX).c_str());
      int count;
      TEXT_FIELD_ITEM* items;
      std::vector<TEXT_FIELD_ITEM> table;
      // The field table lies in the TEXTINDEX_EXT_IN2 file, so it must be read before that file is
      // removed below.
      if (ReadFieldItems(count, items) == 0) {
        table.assign(items, items + count);
        delete[] items;
      } else {
        // With the table lost, each possible field file is tried; removing one that does not exist
        // just fails, and the result is ignored.
        table = FallbackItems();
      }
      for (const TEXT_FIELD_ITEM& item : table)
        if (item.recIndex) std::remove(CFieldDictSet::FieldDictPath(FilePath(".f"), item.fieldNo).c_str());
    }
    std::remove(FilePath(TEXTINDEX_EXT_INX).c_str());
    std::remove(FilePath(TEXTINDEX_EXT_IN2).c_str());
    // Removed without asking the flags, since a file that is not there does no harm.
    std::remove(FilePath(TEXTINDEX_EXT_DIC).c_str());
    std::remove(FilePath(TEXTINDEX_EXT_EDC).c_str());
    if (HasWordTable(m_info)) std::remove(FilePath(TEXTINDEX_EXT_CDC).c_str());
  }
  FreeCore();
}

// ---- functions on an index path ---------------------------------------------------

namespace {

// The field table of the index at `stem` (no extension is taken off).
int ReadItemsAt(const std::string& stem, std::vector<TEXT_FIELD_ITEM>& table) {
  std::string folder, name;
  SplitAtSeparator(stem, folder, name);
  // The two-argument constructor is used because it keeps dots in the name. No core is opened, so
  // the destructor has nothing to finish.
  IDB index(folder.c_str(), name.c_str());
  int count;
  TEXT_FIELD_ITEM* items;
  int rc = index.ReadFieldItems(count, items);
  if (rc) return rc;
  table.assign(items, items + count);
  delete[] items;
  return 0;
}

}  // namespace

// path is the stem without extension: the extensions are appended as they are, and nothing is cut
// off first.
bool TextIndexExists(const char* path) {
  if (!path) return false;
  std::string stem = path;
  TEXT_INDEX_INFO info;
  if (ReadInfoAt(stem, info)) return false;
  // SizeOf gives -1 for a missing file, so one comparison covers both missing and too short.
  auto atLeast = [&](const std::string& file, LONGLONG size) { return SizeOf(file) >= size; };
  bool tables = HasTermTables(info);
  if (tables && info.singleIdeographs && !atLeast(stem + TEXTINDEX_EXT_DIC, TEXTINDEX_MINSIZE_DIC)) return false;
  if (tables && !atLeast(stem + TEXTINDEX_EXT_EDC, TEXTINDEX_MINSIZE_EDC)) return false;
  if (!atLeast(stem + TEXTINDEX_EXT_INX, TEXTINDEX_MINSIZE_INX)) return false;
  if (!atLeast(stem + TEXTINDEX_EXT_IN2, TEXTINDEX_MINSIZE_IN2)) return false;
  if (tables && HasWordTable(info) && !atLeast(stem + TEXTINDEX_EXT_CDC, TEXTINDEX_MINSIZE_CDC)) return false;
  if (!info.perFieldFiles) return true;
  std::vector<TEXT_FIELD_ITEM> items;
  if (ReadItemsAt(stem, items)) return false;
  if (!atLeast(stem + TEXTINDEX_EXT_FDX, TEXTINDEX_MINSIZE_FDX)) return false;
  // A row whose recIndex is zero has no file of its own and is not asked for.
  for (const TEXT_FIELD_ITEM& item : items)
    if (item.recIndex && !atLeast(CFieldDictSet::FieldDictPath(stem + ".f", item.fieldNo), TEXTINDEX_MINSIZE_FIELDDICT))
      return false;
  return true;
}

int DeleteTextIndexFiles(const char* path) {
  std::string folder, name;
  SplitAtSeparator(path ? path : "", folder, name);
  IDB index(folder.c_str(), name.c_str());
  // Checked here because DeleteFiles returns nothing. 1 therefore means that an index was found,
  // not that each removal worked.
  if (index.ReadInfoCode()) return 0;
  index.DeleteFiles();
  return 1;
}

int CopyTextIndexFiles(const char* from, const char* to) {
  if (!from || !to) return 0;
  std::string source = from, target = to;
  TEXT_INDEX_INFO info;
  if (ReadInfoAt(source, info)) return 0;
  // The whole list is built before the first copy, so an unreadable field table ends the call with
  // the target untouched.
  std::vector<std::string> exts;
  if (HasTermTables(info)) {
    if (info.singleIdeographs) exts.push_back(TEXTINDEX_EXT_DIC);
    if (HasWordTable(info)) exts.push_back(TEXTINDEX_EXT_CDC);
    exts.push_back(TEXTINDEX_EXT_EDC);
  }
  exts.push_back(TEXTINDEX_EXT_INX);
  exts.push_back(TEXTINDEX_EXT_IN2);
  if (info.perFieldFiles) {
    std::vector<TEXT_FIELD_ITEM> items;
    if (ReadItemsAt(source, items)) return 0;
    exts.push_back(TEXTINDEX_EXT_FDX);
    for (const TEXT_FIELD_ITEM& item : items)
      if (item.recIndex) exts.push_back(CFieldDictSet::FieldDictPath(".f", item.fieldNo));
  }
  // A partial copy is no index: what was copied goes again.
  for (size_t i = 0; i < exts.size(); i++) {
    if (CTextIndexCore::CopyIndexFile((source + exts[i]).c_str(), (target + exts[i]).c_str(), IDB_COPY_BUFFER)) {
      // k runs up to and including i because the failed copy may have left a part of its file. A
      // failure at the third file removes three targets.
      for (size_t k = 0; k <= i; k++) std::remove((target + exts[k]).c_str());
      return 0;
    }
  }
  return 1;
}

LONG ProcessTextDict(const char* wordsPath, const char* tablePath) {
  if (!wordsPath || !tablePath) return -1;
  CDict_HashTable table;
  // Create runs only when Open fails, so words go into an existing table if there is one. -1 means
  // that neither worked; otherwise the result is that of LoadWordList.
  if (!table.Open(tablePath, false, true) && !table.Create(tablePath, false)) return -1;
  return table.LoadWordList(wordsPath, false);
}
