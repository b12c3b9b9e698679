// CQueryFile: writing, appending to, reading and editing a query result file
// (layout in queryhead.h). A file is opened with sharing allowed, so that one
// process pages through the tables that another still appends. The writer
// puts a table's head and entries in place before it writes the table's
// slot, with one positioned write, and the file head's counts after it: a
// reader that re-reads the head never meets a slot whose table is not
// complete. Within the process, every object on one file (by its device and
// inode) shares one lock, held while the file head is read or written and
// while a table is appended: no reader meets a torn head and no two writers
// append at one place. Files are read as outside input: sizes, slots, offsets and
// counts are checked against the file's length before use.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "dbcore/record/recno.h"
#include "platform/carchive.h"
#include "platform/cfile.h"
#include "platform/cstring.h"
#include "platform/types.h"
#include "query/queryhead.h"

class CRecNoSet;

class CQueryFile {
 public:
  CQueryFile();
  ~CQueryFile();  // closes the file
  CQueryFile(const CQueryFile&) = delete;
  CQueryFile& operator=(const CQueryFile&) = delete;

  // Creates (or empties) the file at path for a search over `slots` tables:
  // head with every slot still to come, no table searched, then the string
  // block of the four texts (null counts as empty). 0; 3 when the file
  // cannot be created; 8 on a write error. The file stays open.
  int Create(const char* path, WORD slots, const char* expression, const char* fields,
             const char* terms, const char* srcResultFile);
  // A complete file of one table: Create with one slot, then AppendTable.
  int WriteSingle(const char* path, const char* expression, const char* fields, const char* terms,
                  const char* srcResultFile, const QUERY_TABLEHEAD& head, const RECNO* entries,
                  DWORD count);
  // Opens an existing file, read-write unless readOnly, and reads its head
  // and string block. 0; 2 when it cannot be opened; 8 with a text when it
  // is no result file or its head does not fit the file.
  int Open(const char* path, BOOL readOnly = FALSE);
  void Close();
  BOOL IsOpen() const { return m_file.IsOpen(); }

  // Appends the next table: its head (count and hits set from the entries)
  // and the entries at the end of the file, then its slot, then the file
  // head's counts and totals. 0; 52 with a text when no slot is free (the
  // file is unchanged); 8 on a file error.
  int AppendTable(const QUERY_TABLEHEAD& head, const RECNO* entries, DWORD count);
  int AppendTable(const QUERY_TABLEHEAD& head, const CRecNoSet& entries);
  // The search stops: every slot still to come becomes 0 (never searched).
  int FinishSearch();

  // Reads the head again over the one in memory; 52 without a file; 8 on a
  // file error or when the head no longer fits.
  int ReLoadHead();
  const QUERY_FILEHEAD& GetHead() const { return m_head; }
  BOOL IsSearchEnd() const { return m_head.IsEnd(); }
  WORD GetTableCount() const { return m_head.m_nTableCount; }
  WORD GetSlotCount() const { return m_head.SearchedTableCount(); }
  const CString& GetExpression() const { return m_strExpression; }
  const CString& GetFields() const { return m_strFields; }
  const CString& GetTerms() const { return m_strTerms; }
  const CString& GetSrcResultFile() const { return m_strSrcResultFile; }
  // The text of the last failure.
  const CString& GetError() const { return m_strError; }
  CFile& GetFile() { return m_file; }

  // The head of table t (0-based). 0; 8 when t is beyond the slots or the
  // table does not fit the file; 43 while the table is still to come; 42
  // for a table that was never searched.
  int ReadTableHead(WORD t, QUERY_TABLEHEAD& head);
  // Up to count entries of table t from entry first (1-based) on; *read
  // tells how many (0 past the last entry). Results as ReadTableHead.
  int ReadEntries(WORD t, DWORD first, DWORD count, RECNO* out, DWORD* read);

  // Edits of table t. Entry numbers are 1-based; 25 for an entry beyond the
  // table's count; otherwise as ReadTableHead, 8 on a write error.
  // Marks entry k deleted, in place.
  int MarkDeleted(WORD t, DWORD k);
  // Gives entry k a new record number, keeping mark and hits.
  int Renumber(WORD t, DWORD k, DWORD newNo);
  // Writes the live entries back together from the first entry's place and
  // stores their number as the table's count; *live gets it. The bytes
  // after them and the file head's totals stay.
  int Pack(WORD t, DWORD* live);
  // Adds the entry (recNo, hits 0, mark 0) right after the table's counted
  // entries and rewrites the table's count and the file's total records:
  // in place when the table is the last in the file, else the table moves
  // to the end of the file and its slot is rewritten.
  int AddEntry(WORD t, DWORD recNo);

 private:
  int Fail(int code, const char* text = nullptr);
  int ReadHeadFrom(BOOL firstRead);
  // Slot offset of table t after the checks of ReadTableHead.
  int LocateTable(WORD t, QUERY_TABLEHEAD& head, DWORD& offset);
  void WriteHeadCounts();
  void WriteSlot(WORD t);
  // Appends a table whose head already holds its count and hits.
  int AppendWith(const QUERY_TABLEHEAD& head, const std::function<void(CArchive&)>& writeEntries);

  // The lock of the open file, shared with every object on it.
  void TakeHeadLock(const char* path);

  CFile m_file;
  std::shared_ptr<std::recursive_mutex> m_headLock;
  QUERY_FILEHEAD m_head;
  CString m_strExpression;
  CString m_strFields;
  CString m_strTerms;
  CString m_strSrcResultFile;
  CString m_strError;
};
