// Constants every kind of base and its callers share: kinds of base, open
// flags, record-operation flags and sort kinds (the script engine publishes
// the same names and values), plus the small records that pass through the
// abstract base's operations: the base summary tagDBInfo and the word-list
// records of the full-text index.
#pragma once

#include "dbcore/util/litime.h"
#include "platform/types.h"

// ---- kinds of base (GetDbType); the native kind DBTYPE_QEF is in fielddef.h
constexpr DWORD DBTYPE_DBF = 1;
constexpr DWORD DBTYPE_ODBC = 4;
constexpr DWORD DBTYPE_TEXT = 8;

// ---- open flags (Create, Open; kept by the base)
constexpr DWORD DB_OPEN_READONLY = 0x1;
constexpr DWORD DB_OPEN_DENYREAD = 0x2;
constexpr DWORD DB_OPEN_DENYWRITE = 0x4;
constexpr DWORD DB_OPEN_DENYALL = 0x8;
constexpr DWORD DB_OPEN_CONVERT = 0x10;
constexpr DWORD DB_OPEN_NOEXT = 0x20;
constexpr DWORD DB_OPEN_DBF = 0x40;
constexpr DWORD DB_OPEN_QEF = 0x80;
constexpr DWORD DB_OPEN_ODBC = 0x100;
constexpr DWORD DB_OPEN_AUTODEL = 0x400;
constexpr DWORD DB_OPEN_OPENALLINDEX = 0x800;
constexpr DWORD DB_OPEN_TEXTINDEX_USEBUF = 0x1000;
constexpr DWORD DB_OPEN_QUERYOPENTABLE = 0x2000;
constexpr DWORD DB_OPEN_BACKSEARCH = 0x4000;
constexpr DWORD DB_OPEN_BACKBYREC = 0x8000;
// Bits 24 to 31 carry the driver's sub-kind (CBase::GetSubType, AddSubType).

// ---- record-operation flags
constexpr DWORD REC_FLAG_FLUSH = 0x1;
constexpr DWORD REC_FLAG_NOUNDEL = 0x2;
constexpr DWORD REC_FLAG_DELGET = 0x4;
constexpr DWORD REC_FLAG_READLOCK = 0x8;
constexpr DWORD REC_FLAG_WRITELOCK = 0x10;
constexpr DWORD REC_FLAG_READBIN = 0x20;
// Load into the record object as it is: values not cleared, layout kept; for
// the native reader, refill only the items the record already holds.
constexpr DWORD REC_LOAD_INTO = 0x40;
// Inside the base's load: the record's holders still hold the record read
// before; the storage reader empties those the stored record does not fill.
constexpr DWORD REC_LOAD_OVER = 0x20000000;
constexpr DWORD REC_FLAG_MODIFYALL = 0x80;
constexpr DWORD REC_FLAG_NOSETMODIFYFLAG = 0x100;
constexpr DWORD REC_FLAG_TEXTINDEX_FORCEMERGE = 0x200;
constexpr DWORD REC_FLAG_TEXTINDEX_FORCEOPT = 0x400;
constexpr DWORD REC_FLAG_TEXTINDEX_NOTADD = 0x800;
constexpr DWORD REC_FLAG_TEXTINDEX_DIRECTLY = 0x1000;
constexpr DWORD REC_FLAG_TEXTINDEX_USEBUF = 0x2000;
constexpr DWORD REC_FLAG_TEXTINDEX_NOMERGEOPT = 0x4000;
constexpr DWORD REC_FLAG_TEXTINDEX_MULTIADD = 0x6000;
constexpr DWORD REC_FLAG_TEXTINDEX_DIRECTLYMULTIADD = 0x7000;
constexpr DWORD REC_FLAG_MULTIQUERY_ALLRANGE = 0x8000;
constexpr DWORD REC_FLAG_NOMODIFYINDEX = 0x80000000;

// ---- sort kinds of the current order
constexpr WORD SORT_CURNO = 1;
constexpr WORD SORT_OLDNO = 2;
constexpr WORD SORT_FIELD = 3;
constexpr WORD SORT_LEVEL = 4;
constexpr WORD SORT_CODE = 5;
constexpr WORD SORT_DELETE = 6;
constexpr WORD SORT_HITNUM = 7;

// The summary of a base (GetDBInfo). In memory only; the fields are those
// of the system's packed record, in its order.
struct tagDBInfo {
  WORD TotalField;
  DWORD TotalRec;
  DWORD DeletedRec;
  DWORD DBSize;
  DWORD RecBlockSize;
  ULONGLONG IndexSize;
  WORD FieldIndexCount;
  DWORD FieldIndexSize;
  WORD CodeIndexCount;
  DWORD CodeIndexSize;
  BYTE FullTextIndex;
  ULONGLONG FullTextSize;
  DWORD FullTextCount;
  DWORD FullTextRec;
  BYTE LevelIndex;
  DWORD LevelIndexSize;
  CLiTime ModifyDate;
  CLiTime CreateDate;
};

// One word of a full-text word list: its text and its count.
constexpr int WORDINFO_TEXTLEN = 520;
struct tagWORDINFO {
  char szWord[WORDINFO_TEXTLEN];
  DWORD dwCount;
};

// The head of a word list made by GetWordHeadInfo (69 bytes when sent: the
// count, the flag and the list's file name in 64 bytes).
constexpr int WORDHEAD_NAMELEN = 64;
struct tagWORDHEADINFO {
  DWORD dwWordCount;
  BYTE cFlag;
  char szFileName[WORDHEAD_NAMELEN];
};

// Records that pass through the abstract base's operations and belong to
// the full-text engine and the table drivers.
struct ENTRYINFO;
class CTextBaseParam;
