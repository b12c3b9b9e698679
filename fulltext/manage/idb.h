// IDB: one full-text index on disk as one object. It knows the index's
// folder and name, holds a copy of its 128-byte information record, opens
// the index in one of six modes through an engine core it owns, keeps the
// result of its last search, and works on the file set as a whole: the
// test for a complete index, the total size, copying and deleting. Also the
// functions that do the same on an index path (folder and name without an
// extension).
//
// Paths: "/" and "\" both separate folders. A folder is absolute when it
// begins with a separator or has ":" as its second character; any other is
// resolved against the current working folder ("." parts dropped, ".."
// removes the folder before it). A folder always ends with a separator.
//
// An IDB is used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "fulltext/index/indexrecords.h"
#include "fulltext/index/textindexcore.h"
#include "platform/types.h"

class CLongAction;
class CTextIndexBuffer;
class CTextResult;
class CTextString;
class CWordListFile;

// The modes of IDB::Open.
#define IDB_CREATE 1
#define IDB_ADD 2
#define IDB_REWRITE 3
#define IDB_SEARCH 4
#define IDB_NOENGINE 5
#define IDB_LISTS 6

// The answer of an opening whose information record is not version 5.
#define TEXTERR_VERSION 13

// Answers of a merge: the append index begins below the current index's
// last document; the current or the append index is incomplete (or the two
// are not of one form).
#define TEXTERR_MERGEORDER 20
#define TEXTERR_INCOMPLETE 22

// Buffer of the whole-index copy.
#define IDB_COPY_BUFFER 4096

class IDB {
 public:
  // `folder` gets a separator when it lacks one and is made absolute;
  // `name` loses any folder part.
  IDB(const char* folder, const char* name);
  // Splits at the last separator into folder and name and drops the name's
  // extension (from its last "."); a path without a separator names an
  // index in the current working folder.
  explicit IDB(const char* path);
  // An index opened to create or add documents is finished first, unless
  // every AddDocuments since the opening failed: the term tables are then
  // dropped unsaved and the index stays as it was before the opening.
  ~IDB();
  IDB(const IDB&) = delete;
  IDB& operator=(const IDB&) = delete;

  // ---- opening: 0 or an engine result code ---------------------------------
  // Deletes any index here, then creates one with the record, the field
  // table and the three word-list files (system simple words, user simple
  // words, stop words; each may be null).
  int Create(const char* sysWords, const char* userWords, const char* stopWords, const TEXT_INDEX_INFO& info,
             int fieldCount, const TEXT_FIELD_ITEM* items);
  int OpenForAdd();      // core mode 2
  int OpenForRewrite();  // core mode 3: source of an optimisation
  int OpenForSearch();   // core mode 5
  int OpenNoEngine();    // no core; always 0
  int OpenForLists();    // core mode 6
  int OpenForMerge();    // core mode 1
  // Mode 2, 3, 4, 5 or 6 as above (1 needs Create's arguments); 1 for any
  // other number.
  int Open(int mode);

  // ---- information record --------------------------------------------------
  // Reads the record from ".inx": 0; 1 when it cannot be opened; 2 when short.
  // A failed read leaves the copy as it was.
  int ReadInfoCode();
  bool ReadInfo() { return ReadInfoCode() == 0; }
  bool WriteInfo();
  void GetInfo(TEXT_INDEX_INFO& info) const { info = m_info; }
  bool SetInfo(const TEXT_INDEX_INFO& info);
  const TEXT_INDEX_INFO& Info() const { return m_info; }
  // Read again each time; -1 when the record cannot be read.
  LONGLONG GetFirstDocNo();
  LONGLONG GetLastDocNo();
  LONGLONG GetSegmentCount();
  // 1, or -1 when the record cannot be read or written.
  int SetFirstDocNo(DWORD no);
  int SetLastDocNo(DWORD no);
  // Byte 49, the record read first when the index was never opened.
  int IsWide();

  // ---- work of the engine core ---------------------------------------------
  int AddDocuments(CTextIndexBuffer* buffer);
  // Closes the core without finishing or saving anything (see ~IDB).
  void Abandon();
  // The matching documents of an expression (the caller owns the result;
  // empty rather than absent, null only without memory); the words of the
  // expression are appended to `terms`.
  CTextResult* Search(const void* expression, CTextString* terms, const CTextResult* restriction, int exactCount,
                      int phraseCheck);
  // Rewrites this index (opened to rewrite) into one segment at `path`.
  int RewriteTo(const char* path, DWORD bufferSize, TEXTINDEX_PROGRESS progress, CLongAction* action);
  int GetEntryInfo(int kind, LONG n, int countHits, ENTRYINFO& info, DWORD fieldNo);
  LONG GetEntryCount(int kind, DWORD fieldNo);
  CWordListFile* ListWords(const void* text, int kind, int withCounts, const char* path, DWORD fieldNo);
  // The field table of ".in2" (at most 255 items) as a new array the caller
  // frees with delete[]: 0; 1 when ".in2" cannot be opened; 2 for a short
  // read; 24.
  int ReadFieldItems(int& count, TEXT_FIELD_ITEM*& items);

  // ---- merging (merge.cpp) --------------------------------------------------
  // Makes this index (opened without an engine) the merge of the current
  // index and the append index (paths without extension): the current
  // index's segments, then the append index's documents as one more segment
  // (an append index of several segments is first rewritten into one at its
  // own path with "_t" added, a copy removed on every way out). An empty
  // current index gives a copy of the append index. 0; 20 when the append
  // index begins below the current's last document; 22 when either is
  // incomplete or the two differ in form; 25 when the progress function
  // answered 0 (the target is complete up to the walk's stop); 3 for a write
  // given up; other engine codes of opening, copying and rewriting. Neither
  // source is changed. Progress counts the append index's term-table
  // entries, 0 to 100.
  int MergeFrom(const char* currentPath, const char* appendPath, DWORD bufSize, TEXTINDEX_PROGRESS progress,
                CLongAction* action);
  // Copies every member file of the index at folder + name into this
  // index's place through a buffer of `bufSize` bytes: 0; 1 when a file
  // cannot be opened; 2 for a short information record; 3; 24.
  int CopyFilesFrom(const char* folder, const char* name, DWORD bufSize);
  // The per-field part of a merge into this index (opened to rewrite) from
  // `append` (opened to rewrite, one segment): each value dictionary takes
  // the append index's values and their ".fdx" entries are appended and
  // chained. `fdxEnd` receives the ".fdx" end. 0 or an engine code.
  int MergeFieldFiles(IDB& append, ULONGLONG& fdxEnd, DWORD bufSize);

  // ---- the file set ---------------------------------------------------------
  // Total bytes of the member files, or -1 when a required one is missing.
  LONGLONG GetIndexSize();
  // Deletes every member file (only when the record can be read) and frees
  // the core and the last result.
  void DeleteFiles();

  const std::string& GetFolder() const { return m_folder; }
  const std::string& GetName() const { return m_name; }
  // Folder + name + `ext`.
  std::string FilePath(const char* ext) const { return m_folder + m_name + ext; }
  CTextIndexCore* GetCore() const { return m_core.get(); }
  int GetCoreMode() const { return m_coreMode; }
  int GetMergeProgress() const { return m_mergeProgress; }
  void SetMergeProgress(int percent) { m_mergeProgress = percent; }

  // Splits `path` into an absolute folder (with its separator) and a name
  // without an extension, as the path constructor does.
  static void SplitPath(const char* path, std::string& folder, std::string& name);
  // `folder` made absolute and ending with a separator.
  static std::string AbsoluteFolder(const std::string& folder);

 private:
  int OpenCore(DWORD coreMode);
  int MergeInto(const char* currentPath, const char* appendPath, DWORD bufSize, TEXTINDEX_PROGRESS progress,
                CLongAction* action);
  void FreeCore();

  std::string m_folder;
  std::string m_name;
  TEXT_INDEX_INFO m_info;
  std::unique_ptr<CTextIndexCore> m_core;
  std::unique_ptr<CTextResult> m_lastResult;
  int m_coreMode = -1;
  int m_mergeProgress = 0;
  // AddDocuments calls since the opening that succeeded and that failed.
  int m_addsDone = 0;
  int m_addsFailed = 0;
};

// Whether a complete index is at `path` (folder and name, no extension).
bool TextIndexExists(const char* path);
// Deletes every file of the index at `path`: 0 when no information record
// can be read there, else 1.
int DeleteTextIndexFiles(const char* path);
// Copies every file of the index at `from` to `to`: 1, or 0 when any member
// cannot be copied (what was copied is removed again).
int CopyTextIndexFiles(const char* from, const char* to);
// Adds the words of the word-list text at `wordsPath` to the term table at
// `tablePath` (made when missing) and saves it: the number of words added,
// or -1 when the table cannot be opened or made.
LONG ProcessTextDict(const char* wordsPath, const char* tablePath);
