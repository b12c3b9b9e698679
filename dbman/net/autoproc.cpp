// The scheduled-action thread and its executors (see autoproc.h).
#include "dbman/net/autoproc.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "commlib/src/os/win32/FileFinder.h"
#include "commlib/src/os/win32/oslayer.h"
#include "dbcore/base/basedefs.h"
#include "dbcore/record/recno.h"
#include "dbcore/util/baselog.h"
#include "dbcore/util/pathfunc.h"
#include "dbcore/util/profile.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/server.h"

namespace {

// Null stands for the system clock. It is atomic because the clock may be replaced while the
// action thread reads it.
std::atomic<AUTOCLOCK> g_clock{nullptr};

// Platform path length of target names, and of the current export path.
const size_t MAX_TARGET = 259;
// Applies to the folder part alone; the complete name is measured against MAX_TARGET separately.
const size_t MAX_EXPORT_PATH = 255;
// Keys and values of a section are cut here.
const int MAX_KEY = 255;

CString Trim(const char* text) {
  CString s(text != nullptr ? text : "");
  s.TrimLeft();
  s.TrimRight();
  return s;
}

CString WithSlash(const CString& folder) {
  // An empty folder stays empty rather than turning into "/", the root, so callers can go on using
  // IsEmpty as the sign of failure.
  if (folder.IsEmpty() || folder[folder.GetLength() - 1] == '/') return folder;
  return folder + "/";
}

// The absolute local form of a folder with a final "/"; empty when it has none.
CString AbsoluteFolder(const CString& folder) {
  CString full;
  // An empty folder means the current directory, so an item given as just "*.log" works there.
  if (!MakeLocalPath(folder.IsEmpty() ? "." : (const char*)folder, full)) return CString();
  return WithSlash(full);
}

// The comma-separated parts of `value`.
std::vector<CString> SplitCommas(const char* value) {
  // The result has at least one part, even for null, and empty parts keep their place: "a,,b"
  // gives "a", "" and "b". CAutoImport relies on this to tell which folder was left out.
  std::vector<CString> parts;
  std::string text(value != nullptr ? value : "");
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    parts.push_back(CString(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from).c_str()));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return parts;
}

// Name without extension and the extension with its dot.
void SplitExtension(const char* name, std::string& stem, std::string& extension) {
  const std::string text(name);
  const size_t dot = text.rfind('.');
  // Only the last dot counts, so "a.b.dbf" splits into "a.b" and ".dbf". A leading dot does not
  // start an extension: ".profile" is all stem.
  if (dot == std::string::npos || dot == 0) {
    stem = text;
    extension.clear();
  } else {
    stem = text.substr(0, dot);
    extension = text.substr(dot);
  }
}

// Copies `source` over `target`; 1 when the copy is complete.
int CopyOver(const char* source, const char* target) { return OsCopyFile(source, target, false) ? 1 : 0; }

std::string Upper(const char* text) {
  std::string s(text != nullptr ? text : "");
  for (char& c : s) c = (char)toupper((unsigned char)c);
  return s;
}

// Decimal number at the start of `text` (blanks skipped); 0 when none.
long Decimal(const char* text) { return text != nullptr ? strtol(text, nullptr, 10) : 0; }

// Days since 1970-01-01 of a civil date.
long DaysFromCivil(long y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, which puts the leap day at the
  // year's end. For 1970-01-01 the year becomes 1969, era 4, year of era 369, day of year 306 and
  // day of era 135080; 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = (unsigned)(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (long)doe - 719468;
}

long LocalDay(time_t when) {
  // The day is taken from local time, so day numbers change at local midnight.
  struct tm t {};
  localtime_r(&when, &t);
  return DaysFromCivil(t.tm_year + 1900L, (unsigned)t.tm_mon + 1, (unsigned)t.tm_mday);
}

}  // namespace

void SetAutoClock(AUTOCLOCK clock) { g_clock = clock; }

time_t AutoNow() {
  const AUTOCLOCK clock = g_clock.load();
  return clock != nullptr ? clock() : time(nullptr);
}

// Counts calendar days, not spans of 24 hours: a file written at 23:50 is one day old at 00:10.
// With `days` at 0 or below, any file qualifies.
int OldEnough(time_t written, time_t now, int days) {
  if (days <= 0) return 1;
  return LocalDay(now) - LocalDay(written) >= days ? 1 : 0;
}

// Appends start/end pairs in seconds of the day to `windows` and keeps what is already there, so
// several PERIOD keys add up. Without a dash it adds nothing and returns 0.
int ParsePeriod(const char* value, CDWordArray& windows) {
  const char* dash = value != nullptr ? strchr(value, '-') : nullptr;
  if (dash == nullptr) return 0;
  // Reads up to hours:minutes:seconds; missing parts are 0 and characters other than digits and
  // colons are skipped, so "6:30" gives 23400.
  auto seconds = [](const char* from, const char* to) {
    DWORD parts[3] = {0, 0, 0};
    int at = 0;
    for (const char* p = from; p < to; ++p) {
      if (*p == ':') {
        if (++at > 2) break;
      } else if (*p >= '0' && *p <= '9') {
        // The cap keeps the arithmetic within a DWORD: even 1000000 in all three parts gives
        // 3661000000, below 4294967296.
        parts[at] = std::min<DWORD>(parts[at] * 10 + (DWORD)(*p - '0'), 1000000);
      }
    }
    return parts[0] * 3600 + parts[1] * 60 + parts[2];
  };
  const DWORD start = seconds(value, dash);
  const DWORD end = seconds(dash + 1, dash + strlen(dash));
  // A period over midnight is split in two, because InWindows expects each start to lie below its
  // end: "22:00-6:30" becomes 79200 to 86400 and 0 to 23400.
  if (end < start) {
    windows.Add(start);
    windows.Add(86400);
    windows.Add(0);
    windows.Add(end);
  } else {
    windows.Add(start);
    windows.Add(end);
  }
  return 1;
}

// No windows means no restriction. Both ends are exclusive: for 28800 to 32400 the first second
// that matches is 28801.
int InWindows(const CDWordArray& windows, DWORD secondOfDay) {
  if (windows.GetSize() == 0) return 1;
  for (INT_PTR i = 0; i + 1 < windows.GetSize(); i += 2)
    if (secondOfDay > windows[i] && secondOfDay < windows[i + 1]) return 1;
  return 0;
}

// ---- items ----------------------------------------------------------------------

int CAutoItem::Served(const CString& path) {
  // Without a user manager there is no list of served folders, so every path is refused. The flag
  // set below lets AutoItemServed tell this refusal from a value that merely cannot be parsed.
  if (g_pUserMan != nullptr && g_pUserMan->IsServedFolder(path)) return 1;
  LogMessage("scheduled action refused: %s lies outside the served folders\n", (const char*)path);
  m_bOutside = 1;
  return 0;
}

int CAutoFileWalker::SetParam(const char* value) {
  std::string text(value != nullptr ? value : "");
  const size_t bracket = text.find('(');
  m_bRecursive = 0;
  if (bracket != std::string::npos) {
    m_bRecursive = bracket + 1 < text.size() && (text[bracket + 1] == 'S' || text[bracket + 1] == 's');
    text.resize(bracket);
  }
  const size_t slash = text.find_last_of("\\/");
  CString folder, pattern;
  if (slash == std::string::npos) {
    pattern = Trim(text.c_str());
  } else {
    folder = Trim(text.substr(0, slash + 1).c_str());
    pattern = Trim(text.substr(slash + 1).c_str());
  }
  // A value that ends in a slash has no pattern and takes every file in the folder.
  m_strPattern = pattern.IsEmpty() ? CString("*") : pattern;
  m_strItem = AbsoluteFolder(folder);
  if (m_strItem.IsEmpty()) return 0;
  return Served(m_strItem);
}

void CAutoFileWalker::Run(int priorDays) {
  // The context starts out as the walker itself; Begin may replace it with its own object, which
  // then reaches every hook. End runs only after a successful Begin, so a Begin that fails must
  // release what it made.
  void* context = this;
  m_nHandled = 0;
  if (!Begin(&context)) {
    LogMessage("%s %s%s: not run\n", KindName(), (const char*)m_strItem, (const char*)m_strPattern);
    return;
  }
  Walk(context, priorDays, m_strItem, nullptr);
  End(context);
  LogMessage("%s %s%s: %d file(s)\n", KindName(), (const char*)m_strItem, (const char*)m_strPattern, m_nHandled);
}

// Handles one folder and calls itself for subfolders. `name` is null for the top folder, which
// also gets no OnLeaveFolder call; that is why CAutoDelete never removes the folder it was given.
int CAutoFileWalker::Walk(void* context, int priorDays, const char* folder, const char* name) {
  if (!OsDirExists(folder)) return 0;
  if (!OnEnterFolder(context, name)) return 0;
  struct CEntry {
    std::string name;
    bool folder;
    time_t written;
  };
  std::vector<CEntry> entries;  // taken first: the hooks change the folder
  const std::string base = (const char*)WithSlash(CString(folder));
  FileFinder finder;
  for (bool more = finder.FindFirst((base + "*").c_str()); more; more = finder.FindNext()) {
    // Links are skipped because following one could lead out of the served folder or round in a
    // circle. The dot entries would make the recursion endless.
    if (finder.IsDots() || finder.IsSymLink()) continue;
    entries.push_back({finder.GetFileName(), finder.IsDirectory(), finder.GetWriteTime()});
  }
  finder.Close();
  // Sorting makes the order of work independent of the order in which the file system lists names.
  std::sort(entries.begin(), entries.end(), [](const CEntry& a, const CEntry& b) { return a.name < b.name; });
  // "*.*" is treated as "every file", since fnmatch would demand a dot and miss names such as
  // "README".
  const bool every = m_strPattern == "*.*" || m_strPattern == "*";
  const time_t now = AutoNow();
  for (const CEntry& entry : entries) {
    const std::string full = base + entry.name;
    if (entry.folder) {
      if (!m_bRecursive) continue;
      // Pattern and age are applied to files only, so a subfolder is entered whatever its name or
      // date.
      Walk(context, priorDays, (full + "/").c_str(), entry.name.c_str());
      OnLeaveFolder(context, full.c_str(), entry.name.c_str());
      continue;
    }
    // The match ignores case, so "*.txt" also takes "A.TXT", and a backslash in the pattern is an
    // ordinary character.
    if (!every && fnmatch(m_strPattern, entry.name.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) != 0) continue;
    if (!OldEnough(entry.written, now, priorDays)) continue;
    if (OnFile(context, full.c_str(), entry.name.c_str())) m_nHandled++;
  }
  return 1;
}

// ---- delete -----------------------------------------------------------------------

int CAutoDelete::OnFile(void*, const char* path, const char*) { return unlink(path) == 0 ? 1 : 0; }

// Called once the subfolder's own walk is over, so nested folders go from the inside out in a
// single run. One that still holds a file that was too new or did not match makes rmdir fail and
// stays.
void CAutoDelete::OnLeaveFolder(void*, const char* path, const char*) {
  (void)rmdir(path);  // only an empty folder goes
}

// ---- full-text index --------------------------------------------------------------

int CAutoTextIndex::OnFile(void*, const char* path, const char*) {
  CClientDB handle;
  if (dbManage.Open(&handle, path, 0, nullptr, nullptr) != DBERROR_NULL) return 0;
  // The merge is forced: the policy alone would leave a small append index
  // unmerged, and its records unfound, however often the item ran.
  const DBERROR r = dbManage.OptimizeTextIndex(&handle, 0x20000 | REC_FLAG_TEXTINDEX_FORCEMERGE, nullptr);
  // Closed whatever the merge returned; the result is judged only afterwards.
  dbManage.Close(&handle, 0);
  if (r != DBERROR_NULL) LogMessage("AUTOTEXTINDEX %s: error %d\n", path, (int)r);
  return r == DBERROR_NULL ? 1 : 0;
}

// ---- import -----------------------------------------------------------------------

int CAutoImport::SetParam(const char* value) {
  // The value is "table, folder/pattern, done folder, error folder", of which the last two may be
  // left out.
  const std::vector<CString> parts = SplitCommas(value);
  if (parts.size() < 2) return 0;
  if (!CAutoFileWalker::SetParam(parts[1])) return 0;
  // Overrides an "(S)" in the value: the default target folders lie inside the watched one, and a
  // recursive walk would import the files put there again.
  m_bRecursive = 0;
  CString table;
  if (!MakeLocalPath(Trim(parts[0]), table)) return 0;
  m_strTable = table;
  auto folder = [&](size_t at, const char* fallback) {
    const CString given = at < parts.size() ? Trim(parts[at]) : CString();
    // m_strItem ends with a slash, so the fallback can be appended directly: "/data/in/" gives
    // "/data/in/OK/".
    return given.IsEmpty() ? AbsoluteFolder(m_strItem + fallback) : AbsoluteFolder(given);
  };
  m_strOKFolder = folder(2, "OK");
  m_strErrorFolder = folder(3, "ERROR");
  if (m_strOKFolder.IsEmpty() || m_strErrorFolder.IsEmpty()) return 0;
  return Served(m_strTable) && Served(m_strOKFolder) && Served(m_strErrorFolder);
}

// The target folders are made first, so a run that could not put its files away does not start.
// The table is opened once, and its handle serves as the context for every file of the walk.
int CAutoImport::Begin(void** context) {
  if (!MakeDir(m_strOKFolder) || !MakeDir(m_strErrorFolder)) return 0;
  auto* handle = new CClientDB;
  if (dbManage.Open(handle, m_strTable, 0, nullptr, nullptr) != DBERROR_NULL) {
    LogMessage("AUTOIMPORT %s: %s\n", (const char*)m_strTable, handle->GetError() ? handle->GetError() : "");
    // Must be freed here, because Run does not call End when Begin returns 0.
    delete handle;
    return 0;
  }
  *context = handle;
  return 1;
}

void CAutoImport::End(void* context) { delete static_cast<CClientDB*>(context); }

DBERROR CAutoImport::ImportFile(CClientDB* handle, const char* path) { return dbManage.Import(handle, path, 0, 1); }

int CAutoImport::OnFile(void* context, const char* path, const char* name) {
  const DBERROR r = ImportFile(static_cast<CClientDB*>(context), path);
  // A file refused this way stays where it is. Any other error sends it to the error folder, so a
  // bad file is not tried again on each run.
  if (r == DBERROR_ACCESSDENY) return 0;  // busy: the next run takes it
  const std::string target = std::string((const char*)(r == DBERROR_NULL ? m_strOKFolder : m_strErrorFolder)) + name;
  if (target.size() > MAX_TARGET) {
    LogMessage("AUTOIMPORT %s: target name too long, file left\n", path);
    return 0;
  }
  if (!CopyOver(path, target.c_str())) {
    LogMessage("AUTOIMPORT %s: cannot copy to %s, file left\n", path, target.c_str());
    return 0;
  }
  // The source goes only after a complete copy; the failures above return first and leave it for
  // the next run.
  unlink(path);
  // A file moved to the error folder is not counted as handled.
  return r == DBERROR_NULL ? 1 : 0;
}

// ---- backup -----------------------------------------------------------------------

int CAutoBackup::SetParam(const char* value) {
  const std::string text(value != nullptr ? value : "");
  const size_t comma = text.find(',');
  // The comma is required. Everything after the first one is the folder, further commas included.
  if (comma == std::string::npos) return 0;
  if (!CAutoFileWalker::SetParam(text.substr(0, comma).c_str())) return 0;
  // Copies go into one flat folder, where files of the same name from different subfolders would
  // overwrite each other.
  m_bRecursive = 0;
  m_strBackupFolder = AbsoluteFolder(Trim(text.substr(comma + 1).c_str()));
  if (m_strBackupFolder.IsEmpty()) return 0;
  return Served(m_strBackupFolder);
}

int CAutoBackup::Begin(void**) { return MakeDir(m_strBackupFolder) ? 1 : 0; }

int CAutoBackup::OnFile(void*, const char* path, const char* name) {
  const time_t now = AutoNow();
  struct tm t {};
  localtime_r(&now, &t);
  char stamp[32];
  // Month, day, hour and minute: "orders.dbf" copied on 5 March at 14:07 becomes
  // "orders_0305_1407.dbf". A second copy within the same minute replaces the first.
  snprintf(stamp, sizeof stamp, "%02d%02d_%02d%02d", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
  std::string stem, extension;
  SplitExtension(name, stem, extension);
  const std::string target = std::string((const char*)m_strBackupFolder) + stem + "_" + stamp + extension;
  if (target.size() > MAX_TARGET) {
    LogMessage("AUTOBACKUP %s: target name too long, not copied\n", path);
    return 0;
  }
  return CopyOver(path, target.c_str());
}

// ---- export -----------------------------------------------------------------------

int CAutoExport::SetParam(const char* value) {
  const std::string text(value != nullptr ? value : "");
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return 0;
  if (!CAutoFileWalker::SetParam(text.substr(0, comma).c_str())) return 0;
  const CString folder = Trim(text.substr(comma + 1).c_str());
  // With nothing after the comma the text files are written beside the tables they come from.
  m_strExportFolder = folder.IsEmpty() ? m_strItem : AbsoluteFolder(folder);
  m_bKeepTree = 1;
  if (m_strExportFolder.IsEmpty()) return 0;
  return Served(m_strExportFolder);
}

int CAutoExport::Begin(void** context) {
  if (m_strExportFolder.CompareNoCase(m_strItem) != 0 && !MakeDir(m_strExportFolder)) return 0;
  // Reset for every run, since the folder hooks lengthen and shorten this path to mirror the
  // source tree during the walk.
  m_current = (const char*)m_strExportFolder;
  *context = &m_current;
  return 1;
}

int CAutoExport::OnEnterFolder(void*, const char* name) {
  // The top folder has a null name and adds nothing, so its files go straight into the export
  // folder.
  if (name != nullptr && *name) m_current += std::string(name) + "/";
  return 1;
}

void CAutoExport::OnLeaveFolder(void*, const char*, const char* name) {
  // Takes off what OnEnterFolder added, the name and its slash: leaving "sub" cuts 4 characters
  // and turns "/out/sub/" back into "/out/".
  const size_t tail = strlen(name) + 1;
  if (m_current.size() >= tail) m_current.resize(m_current.size() - tail);
}

int CAutoExport::OnFile(void*, const char* path, const char* name) {
  if (m_current.size() > MAX_EXPORT_PATH) {
    LogMessage("AUTOEXPORT %s: export path too long, not exported\n", path);
    return 0;
  }
  CClientDB handle;
  if (dbManage.Open(&handle, path, 0, nullptr, nullptr) != DBERROR_NULL) return 0;
  CString profile;
  handle.FormProfileName("ini", profile);
  // START in the table's own ini file remembers the next record to export, so successive runs
  // continue through the table. Missing or non-positive values fall back to 1 and 10.
  int start = (int)CProfileBase::GetPrivateProfileIntA("EXPORT", "START", 1, profile);
  int count = (int)CProfileBase::GetPrivateProfileIntA("EXPORT", "COUNT", 10, profile);
  if (start <= 0) start = 1;
  if (count <= 0) count = 10;
  std::string stem, extension;
  SplitExtension(name, stem, extension);
  // The first record number is part of the name, so each batch gets its own file: "orders.dbf"
  // starting at 1 gives "orders_1.TXT".
  const std::string target = m_current + stem + "_" + std::to_string(start) + ".TXT";
  int done = 0;
  const DWORD records = handle.GetRecCount();
  if (target.size() > MAX_TARGET) {
    LogMessage("AUTOEXPORT %s: target name too long, not exported\n", path);
  } else if (records >= (DWORD)start) {
    const DWORD last = std::min<DWORD>((DWORD)start + (DWORD)count, records);
    CRange range((DWORD)start, last);
    // Made only when there are records to write, so a source subfolder with nothing new leaves no
    // empty folder behind.
    MakeDir(m_current.c_str());
    const DBERROR r = dbManage.Export(&handle, target.c_str(), &range, 1, 1);
    if (r == DBERROR_NULL) {
      // START moves on only after a successful export; after an error the next run tries the same
      // records again.
      CProfileBase::WritePrivateProfileStringA("EXPORT", "START", std::to_string(last + 1).c_str(), profile);
      done = 1;
    } else {
      LogMessage("AUTOEXPORT %s: error %d\n", path, (int)r);
    }
  }
  dbManage.Close(&handle, 0);
  return done;
}

// ---- kinds ------------------------------------------------------------------------

CAutoItem* NewAutoItem(int kind) {
  // The caller owns the new item. Null means the kind has no executor, which callers must check.
  switch (kind) {
    case AUTO_DELETE: return new CAutoDelete;
    case AUTO_IMPORT: return new CAutoImport;
    case AUTO_TEXTINDEX: return new CAutoTextIndex;
    case AUTO_BACKUP: return new CAutoBackup;
    case AUTO_EXPORT: return new CAutoExport;
    default: return nullptr;
  }
}

// Parses the value with a trial item that is never run. Only a path outside the served folders
// gives 0; a value that is malformed in another way, or an unknown kind, gives 1, because this
// check is about folders and not syntax.
int AutoItemServed(int kind, const char* value) {
  CAutoItem* item = NewAutoItem(kind);
  if (item == nullptr) return 1;
  const int outside = !item->SetParam(value) && item->IsOutside();
  delete item;
  return outside ? 0 : 1;
}

// ---- sections ---------------------------------------------------------------------

CAutoSection::~CAutoSection() {
  while (!m_items.IsEmpty()) delete m_items.RemoveHead();
}

void CAutoSection::LoadKey(const char* key, const char* value) {
  const std::string name = Upper(key);
  if (name == "ENABLED") {
    m_nEnabled = (int)Decimal(value);
  } else if (name == "PIRORDATE") {
    m_nPriorDays = (int)Decimal(value);
  } else if (name.rfind("ACTION", 0) == 0) {
    // An item whose value is not accepted is dropped here, and the rest of the section still runs.
    CAutoItem* item = NewAutoItem(m_nKind);
    if (item != nullptr && item->SetParam(value) == 1)
      m_items.AddTail(item);
    else
      delete item;
  } else if (name.rfind("PERIOD", 0) == 0) {
    ParsePeriod(value, m_windows);
  }
}

void CAutoSection::Run(time_t now) {
  struct tm t {};
  localtime_r(&now, &t);
  // The time is compared once, before the first item, so a run that began inside a window may go
  // on past its end. A stop request takes effect between items.
  if (!InWindows(m_windows, (DWORD)(t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec))) return;
  POSITION pos = m_items.GetHeadPosition();
  while (pos != nullptr && !CServer::s_bAutoEnd.load()) static_cast<CAutoItem*>(m_items.GetNext(pos))->Run(m_nPriorDays);
}

// ---- the thread -------------------------------------------------------------------

namespace {


void DeleteSections(CObList& sections) {
  while (!sections.IsEmpty()) delete sections.RemoveHead();
}

// Rebuilds the sections from the ini file: the period in `period`.
void LoadSections(const char* ini, CObList& sections, DWORD& period) {
  CProfileBase file(ini);
  // Returning before anything is cleared keeps the earlier sections and period in force while the
  // file cannot be opened.
  if (!file.Open(PROFILE_OPEN_EXISTING) && !file.Open(PROFILE_OPEN_READONLY)) return;
  char value[MAX_KEY];
  // Back to the default first, so removing TIMEINTERVAL from the file takes effect. A value of 0
  // is ignored, as it would leave AutoProc looping without a pause.
  period = 3600;
  if (DWORD service = file.OpenSession(0, "SERVICE"); service != 0 && file.GetValue(service, "TIMEINTERVAL", value, 19)) {
    const unsigned long seconds = strtoul(value, nullptr, 10);
    if (seconds > 0 && seconds <= 0xFFFFFFFFul) period = (DWORD)seconds;
  }
  DeleteSections(sections);
  char name[MAX_KEY];
  for (DWORD section = file.OpenNextSession(0, 0, name, sizeof name); section != 0 && !CServer::s_bAutoEnd.load();
       section = file.OpenNextSession(0, section, name, sizeof name)) {
    const int kind = CServer::IsAutoTypeSupport(name);
    if (kind == 0) continue;
    auto* loaded = new CAutoSection(kind);
    char key[MAX_KEY];
    for (DWORD pos = file.NextKey(section, 0, key, sizeof key, value, sizeof value); pos != 0;
         pos = file.NextKey(section, pos, key, sizeof key, value, sizeof value))
      loaded->LoadKey(key, value);
    sections.AddTail(loaded);
  }
}

}  // namespace

extern CEvent g_autoWake;  // server.cpp: set by a stop request

// Body of the action thread. Each round reloads the ini file if it has changed, runs the enabled
// sections one after another and then waits for the period. The sections belong to this thread
// alone, so running them needs no lock.
DWORD CServer::AutoProc(void* iniPath) {
  const CString ini(iniPath != nullptr ? static_cast<const char*>(iniPath) : "");
  CObList sections;
  struct timespec lastLoad {};
  DWORD period = 3600;
  s_evAutoEnd.ResetEvent();
  g_autoWake.ResetEvent();
  while (!s_bAutoEnd.load()) {
    struct stat info {};
    // lastLoad starts at zero, so the first round loads the file. Comparing nanoseconds as well
    // lets a second edit within the same second be noticed.
    if (!ini.IsEmpty() && stat(ini, &info) == 0 &&
        (info.st_mtim.tv_sec > lastLoad.tv_sec ||
         (info.st_mtim.tv_sec == lastLoad.tv_sec && info.st_mtim.tv_nsec > lastLoad.tv_nsec))) {
      if (s_muAccess.Lock()) {
        // Keeps the time seen before the lock was gained: an edit made in between has a later time
        // and causes another load next round. If the lock fails, the old time stays and the load
        // is tried again.
        lastLoad = info.st_mtim;
        LoadSections(ini, sections, period);
        // Released before any action runs, so a long import or export does not hold up edits from
        // the administration port.
        s_muAccess.Unlock();
      }
    }
    POSITION pos = sections.GetHeadPosition();
    while (pos != nullptr && !s_bAutoEnd.load()) {
      auto* section = static_cast<CAutoSection*>(sections.GetNext(pos));
      if (section->m_nEnabled != 0) section->Run(AutoNow());
    }
    // The period is counted in waits of at most 1000 ms, and the stop flag is looked at between
    // them, so even with 3600 steps a stop request does not have to sit out the hour.
    for (DWORD step = 0; step < period && !s_bAutoEnd.load(); step++) g_autoWake.Lock(1000);
  }
  // The sections are freed before the event is set, so whoever waits for s_evAutoEnd knows that
  // this thread has finished with them.
  DeleteSections(sections);
  s_evAutoEnd.SetEvent();
  return 0;
}
