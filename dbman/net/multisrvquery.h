// CMultiSrvQuery: one search run over tables on several database servers
// (or here), whose combined result is a query file (".MSQ"): one entry per
// server's part, with the server's address, the account, the result file
// the search left there and the record count of every searched table.
// Records are numbered from 1 across the entries in file order.
//
// The file, little-endian, written field by field:
//   head (44): "NUV", BYTE version 4, DWORD entries, DWORD total records,
//     DWORD finished, DWORD first entry offset, then offset and size (its
//     zero included) of the expression, the field list and the search terms;
//   the three zero-terminated texts; then the entries, each an entry record
//   (340): DWORD finished, DWORD total, DWORD port, 40 server address,
//     10 account, 10 password, 260 result file path, DWORD tables, DWORD
//     reserved; followed by one table item (72) per table: DWORD finished,
//     DWORD records, 64 alias.
// Files written here are the owner's only and never hold a password.
#pragma once

#include <vector>

#include "dbcore/base/dberror.h"
#include "platform/cfile.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CClientDB;
class CDBConnect;
class CRecBase;

constexpr UINT MSQ_HEAD_SIZE = 44;
constexpr UINT MSQ_ENTRY_SIZE = 340;
constexpr UINT MSQ_TABLE_SIZE = 72;
constexpr BYTE MSQ_VERSION = 4;

struct tagMSQ_FILE_HEAD {
  char szMagic[3];
  BYTE cVersion;
  DWORD nEntries;
  DWORD nTotalRec;
  DWORD bFinished;
  DWORD dwFirstEntry;
  DWORD dwExpOffset;
  DWORD dwExpSize;
  DWORD dwFieldsOffset;
  DWORD dwFieldsSize;
  DWORD dwTermsOffset;
  DWORD dwTermsSize;
};

struct tagMSQ_TABLE {
  DWORD bFinished;
  DWORD nRecords;
  char szAlias[64];
};

struct tagMSQ_ENTRY {
  DWORD bFinished;
  DWORD nTotalRec;
  DWORD nPort;
  char szServer[40];
  char szUser[10];
  char szPassword[10];
  char szPath[260];
  DWORD nTables;
  tagMSQ_TABLE* pTables;  // nTables items (new[]), or null
};

// The place of one record in the combined result.
class CRecordLocation {
 public:
  int m_bFound = 0;
  int m_nEntry = -1;
  int m_nTable = -1;
  LONG m_nRecord = -1;  // within the table's result, from 1
  CString m_strAlias;
};

class CMultiSrvQuery {
 public:
  CMultiSrvQuery(const char* fields = nullptr, const char* expression = nullptr);
  ~CMultiSrvQuery();
  CMultiSrvQuery(const CMultiSrvQuery&) = delete;
  CMultiSrvQuery& operator=(const CMultiSrvQuery&) = delete;

  void SetExp(const char* text) { m_strExp = text != nullptr ? text : ""; }
  const char* GetExp() const { return m_strExp; }
  void SetFields(const char* text) { m_strFields = text != nullptr ? text : ""; }
  const char* GetFields() const { return m_strFields; }
  void SetSearchTerms(const char* text) { m_strTerms = text != nullptr ? text : ""; }
  const char* GetSearchTerms() const { return m_strTerms; }
  void SetSearchFlag(DWORD flags) { m_dwFlags = flags; }
  DWORD GetSearchFlag() const { return m_dwFlags; }
  const char* GetResultFileName() const { return m_strPath; }
  DWORD GetTotalEntry() const { return m_head.nEntries; }
  DWORD GetTotalRec() const { return m_head.nTotalRec; }
  BOOL IsSearchEnd() const { return m_head.bFinished ? TRUE : FALSE; }

  // A new, empty query file at `path` (a temporary ".MSQ" file when null).
  DBERROR Create(const char* path = nullptr, const char* fields = nullptr, const char* expression = nullptr,
                 const char* termsPrefix = nullptr);
  // 8 for a file error or another magic, 35 for a newer version; the
  // entries are then refreshed.
  DBERROR Open(const char* path);
  DBERROR Close();
  // Closes and deletes the file; 8 when it cannot be deleted.
  DBERROR Clear();
  // A new temporary query file from a search within every entry of the
  // stored one.
  DBERROR Search(const char* previousPath, const char* fields, const char* expression);
  // Searches the tables through `login` and adds the result as an entry;
  // the login (borrowed) then also serves GetEntry for its server.
  DBERROR AddSearch(CStringList& tables, CDBConnect* login);
  DBERROR AddSearch(const char** tables, DWORD count, CDBConnect* login);
  // A login (borrowed) that GetEntry duplicates for the entries of its
  // server; it must outlive this object or be handed over again.
  void AddLogin(CDBConnect* login);
  // A new handle on the entry's result (the caller deletes it), or null.
  CClientDB* GetEntry(int index);
  // As GetEntry, with the table of that alias selected.
  CClientDB* GetQuery(int index, const char* alias);
  // Record `number` (1 to the total) as a new record, or null.
  CRecBase* ReadRecord(DWORD number);
  CRecordLocation LocateRecord(DWORD number);
  // A copy of the entry with its table items (the caller deletes both:
  // delete[] pTables, then the entry), or null.
  tagMSQ_ENTRY* GetEntryDesc(int index);
  DBERROR RefreshSearchStatus();

 protected:
  DBERROR AddClient(CClientDB* client, tagMSQ_ENTRY* previous);
  DBERROR AddEntry(tagMSQ_ENTRY& entry, tagMSQ_FILE_HEAD* head = nullptr, CFile* file = nullptr);
  DBERROR ReadFileHead(tagMSQ_FILE_HEAD* head = nullptr, CFile* file = nullptr, UINT openMode = 0);
  DBERROR UpdateFileHead(tagMSQ_FILE_HEAD* head = nullptr, CFile* file = nullptr);
  // The entry and its table items (entry.pTables new[]; the caller frees it).
  DBERROR ReadEntry(int index, tagMSQ_ENTRY& entry, tagMSQ_FILE_HEAD* head = nullptr, CFile* file = nullptr);
  DBERROR ReadEntryEx(int index, tagMSQ_ENTRY& entry) { return ReadEntry(index, entry, &m_head, &m_file); }
  // Rewrites the entry and as many table items as the file holds for it.
  DBERROR UpdateEntry(int index, tagMSQ_ENTRY& entry, tagMSQ_FILE_HEAD* head = nullptr, CFile* file = nullptr);
  DBERROR UpdateSearchTerm(CClientDB* client, CFile* file = nullptr);

 private:
  // The file to work on: `file`, else the member when open, else the file
  // opened by its path into `own`. Null when none can be opened.
  CFile* Use(CFile* file, CFile& own);
  // The offset of entry `index` and its table count; FALSE past the end.
  BOOL EntryAt(CFile& file, const tagMSQ_FILE_HEAD& head, int index, ULONGLONG& offset);
  void ForgetCache();

  DWORD m_dwFlags = 0;
  CString m_strExp;
  CString m_strFields;
  CString m_strTerms;
  CString m_strPath;
  tagMSQ_FILE_HEAD m_head;
  CFile m_file;
  CClientDB* m_pEntryClient = nullptr;
  int m_nEntry = -1;
  int m_nTable = -1;
  std::vector<CDBConnect*> m_logins;  // borrowed
  // The handles of entries whose search still runs on its server: closing
  // one would stop that search, so they stay until a refresh finds the
  // entry finished or the query is closed (entry index, owned handle).
  std::vector<std::pair<int, CClientDB*>> m_running;
  void KeepRunning(int entry, CClientDB* handle);
  CClientDB* Running(int entry);
  void DropRunning(int entry);
};
