// The scheduled server actions: the run-time form of the ini's action
// sections (CAutoSection with its items) and the five executors, each a walk
// over the files of one folder. CServer::AutoProc (autoproc.cpp) loads the
// sections and runs them once per period.
//
// An item's folders (its walked folder, a table, OK, ERROR, backup and
// export folders) must all lie under a folder the server serves (the drive
// map's or a resource's); an item that names another is not loaded.
// Relative paths are taken from the process folder; "\" and "/" both
// separate. Links are never followed: a linked file or folder is skipped.
#pragma once

#include <ctime>
#include <string>

#include "dbcore/base/dberror.h"
#include "platform/cobject.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CClientDB;

// The clock of the actions (time of day, dates, time stamps); null restores
// the system's. Tests set it before the action thread runs.
typedef time_t (*AUTOCLOCK)();
void SetAutoClock(AUTOCLOCK clock);
time_t AutoNow();

// Kind codes of the sections.
enum : int { AUTO_DELETE = 1, AUTO_IMPORT = 2, AUTO_TEXTINDEX = 4, AUTO_BACKUP = 8, AUTO_EXPORT = 32 };

class CAutoItem : public CObject {
 public:
  // Does the item's work; nothing here.
  virtual void Run(int priorDays) { (void)priorDays; }
  // Takes the "ACTION" value: 1 keeps the item, 0 drops it.
  virtual int SetParam(const char* value) {
    m_strItem = value != nullptr ? value : "";
    return 1;
  }
  // 1 when SetParam refused the value because a folder lies outside the
  // served ones (not because of its form).
  int IsOutside() const { return m_bOutside; }

  CString m_strItem;  // the walked folder, absolute with a final "/", for a walker

 protected:
  // 1 when the absolute form of `path` is served; a refusal is logged.
  int Served(const CString& path);
  int m_bOutside = 0;
};

// The file walk every executor is built on. The hooks run in this order:
// Begin, then for the top folder OnEnterFolder (no name), each matching file
// OnFile, each subfolder (recursive walks only) OnEnterFolder, its walk and
// OnLeaveFolder; then End.
class CAutoFileWalker : public CAutoItem {
 public:
  void Run(int priorDays) override;
  // A file pattern (folder and name pattern in one path), cut at its first
  // "("; "(S)" or "(s)" makes the walk recursive. 0 when the folder is not
  // served or cannot be made absolute.
  int SetParam(const char* value) override;

  virtual int Begin(void** context) {
    (void)context;
    return 1;
  }
  virtual void End(void* context) { (void)context; }
  virtual int OnFile(void* context, const char* path, const char* name) {
    (void)context, (void)path, (void)name;
    return 1;
  }
  // Walks one folder: 0 when it does not exist or OnEnterFolder refuses it.
  // Subfolders are walked (recursive only) whatever the pattern; files
  // match the pattern ignoring case ("*.*" matches every name). With
  // priorDays > 0 only files whose last write is at least that many local
  // calendar days before today go to OnFile.
  virtual int Walk(void* context, int priorDays, const char* folder, const char* name);
  virtual int OnEnterFolder(void* context, const char* name) {
    (void)context, (void)name;
    return 1;
  }
  virtual void OnLeaveFolder(void* context, const char* path, const char* name) {
    (void)context, (void)path, (void)name;
  }

  CString m_strPattern;
  int m_bRecursive = 0;

 protected:
  // The item's name in log lines.
  virtual const char* KindName() const { return "AUTOWALK"; }
  int m_nHandled = 0;  // files OnFile handled in this run
};

// Deletes each matching file; a walked subfolder left empty is removed.
class CAutoDelete : public CAutoFileWalker {
 public:
  int OnFile(void* context, const char* path, const char* name) override;
  void OnLeaveFolder(void* context, const char* path, const char* name) override;

 protected:
  const char* KindName() const override { return "AUTODELETE"; }
};

// Completes and optimises the full-text index of each matching table.
class CAutoTextIndex : public CAutoFileWalker {
 public:
  int OnFile(void* context, const char* path, const char* name) override;

 protected:
  const char* KindName() const override { return "AUTOTEXTINDEX"; }
};

// "table,pattern[,OK folder[,ERROR folder]]": each matching text file
// is appended to the table, then moved to the OK folder (imported) or the
// ERROR folder (failed; a busy table, 40, leaves it for the next run). The
// source is deleted only once its copy has been made.
class CAutoImport : public CAutoFileWalker {
 public:
  int SetParam(const char* value) override;
  int Begin(void** context) override;
  void End(void* context) override;
  int OnFile(void* context, const char* path, const char* name) override;

  CString m_strTable;
  CString m_strOKFolder;
  CString m_strErrorFolder;

 protected:
  const char* KindName() const override { return "AUTOIMPORT"; }
  // The import of one file into the open table (records appended).
  virtual DBERROR ImportFile(CClientDB* handle, const char* path);
};

// "pattern,backup folder": each matching file is copied into the
// backup folder as name_MMDD_HHMM.ext (local time of the run).
class CAutoBackup : public CAutoFileWalker {
 public:
  int SetParam(const char* value) override;
  int Begin(void** context) override;
  int OnFile(void* context, const char* path, const char* name) override;

  CString m_strBackupFolder;

 protected:
  const char* KindName() const override { return "AUTOBACKUP"; }
};

// "pattern[(S)],export folder" (empty: the pattern's folder):
// each matching table exports its next block of records into
// export folder/[subfolders/]name_START.TXT. The block is the records START
// to START + COUNT, both included, cut at the table's record count; START
// (default 1) and COUNT (default 10) live in section "EXPORT" of the
// table's profile file, and START moves past the last record exported.
class CAutoExport : public CAutoFileWalker {
 public:
  int SetParam(const char* value) override;
  int Begin(void** context) override;
  int OnFile(void* context, const char* path, const char* name) override;
  int OnEnterFolder(void* context, const char* name) override;
  void OnLeaveFolder(void* context, const char* path, const char* name) override;

  CString m_strExportFolder;
  int m_bKeepTree = 0;

 protected:
  const char* KindName() const override { return "AUTOEXPORT"; }

 private:
  std::string m_current;  // the export folder of the folder being walked
};

// A new item of the kind (null for none).
CAutoItem* NewAutoItem(int kind);

// 0 when `value` would make an item of the kind whose folders are not all
// served; 1 otherwise (a value of another form passes: it makes no item).
int AutoItemServed(int kind, const char* value);

// The time windows of one "PERIOD" value appended to `windows` (start, end
// pairs in seconds of the day); a window across midnight gives two. 0 when
// the value holds no "-" (no window).
int ParsePeriod(const char* value, CDWordArray& windows);
// 1 when `secondOfDay` lies strictly inside one of the windows, or there
// are none.
int InWindows(const CDWordArray& windows, DWORD secondOfDay);
// 1 when a file last written at `written` is at least `days` local
// calendar days older than `now`.
int OldEnough(time_t written, time_t now, int days);

// One loaded section: its items (owned) and settings.
class CAutoSection : public CObject {
 public:
  explicit CAutoSection(int kind) : m_nKind(kind) {}
  ~CAutoSection() override;

  // Takes one key of the section (the name in any case).
  void LoadKey(const char* key, const char* value);
  // Runs every item when the time of day `now` falls in a window.
  void Run(time_t now);

  CObList m_items;
  int m_nEnabled = 0;
  CDWordArray m_windows;
  int m_nPriorDays = 0;
  int m_nKind;
};
