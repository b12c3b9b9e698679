// Database-protocol bodies of searches and search results, ODBC sources
// and the base information. Fields of each body are listed beside its class
// in archive order. Readers cap their body at DBBODY_MAX_BYTES and refuse
// counts above the caps of bodyio.h with CArchiveException(generic) before
// they allocate.
//
// The base information travels as one 92-byte block, little-endian, in the
// order of tagDBInfo (a CLiTime is year s16, month to second u16, then
// milliseconds s32):
//   0 u16 fields | 2 u32 records | 6 u32 deleted | 10 u32 base size |
//   14 u32 record block size | 18 u64 index size | 26 u16 field indexes |
//   28 u32 their size | 32 u16 code indexes | 34 u32 their size |
//   38 u8 full-text index | 39 u64 its size | 47 u32 its segments |
//   51 u32 its last record | 55 u8 level index | 56 u32 its size |
//   60 modification date (16) | 76 creation date (16)
#pragma once

#include "dbcore/base/basedefs.h"
#include "dbman/net/dbbody.h"
#include "platform/cobject.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CArchive;
class CODIInfo;

constexpr UINT DBBODY_DBINFO_SIZE = 92;

// string field list; string search expression; DWORD flags; DWORD
// connection number of the target result's connection (0: the searched base
// itself becomes the result); DWORD last argument of Search.
class CSearch : public CObject {
  DECLARE_DYNAMIC(CSearch)
 public:
  CSearch(const char* fields = nullptr, const char* expression = nullptr, DWORD flags = 0, DWORD target = 0,
          DWORD last = 0)
      : m_strFields(fields != nullptr ? fields : ""), m_strExpression(expression != nullptr ? expression : ""),
        m_dwFlags(flags), m_dwTarget(target), m_dwLast(last) {}
  void Serialize(CArchive& ar) override;

  CString m_strFields;
  CString m_strExpression;
  DWORD m_dwFlags;
  DWORD m_dwTarget;
  DWORD m_dwLast;
};

// string field list; string expression; DWORD flags; DWORD last argument;
// DWORD n; n table paths (the search over several tables).
class CMultiSearch : public CObject {
  DECLARE_DYNAMIC(CMultiSearch)
 public:
  CMultiSearch() : m_dwFlags(0), m_dwLast(0) {}
  CMultiSearch(const CStringList& tables, const char* fields, const char* expression, DWORD flags, DWORD last);
  void Serialize(CArchive& ar) override;

  CString m_strFields;
  CString m_strExpression;
  DWORD m_dwFlags;
  DWORD m_dwLast;
  CStringList m_tables;
};

// string result-file path; DWORD flags.
class CAttachFile : public CObject {
  DECLARE_DYNAMIC(CAttachFile)
 public:
  CAttachFile(const char* path = nullptr, DWORD flags = 0) : m_strPath(path != nullptr ? path : ""), m_dwFlags(flags) {}
  void Serialize(CArchive& ar) override;

  CString m_strPath;
  DWORD m_dwFlags;
};

// DWORD table index of the result to reopen.
class COpenQuery : public CObject {
  DECLARE_DYNAMIC(COpenQuery)
 public:
  explicit COpenQuery(DWORD index = 0) : m_dwIndex(index) {}
  void Serialize(CArchive& ar) override;

  DWORD m_dwIndex;
};

// DWORD kind of the data-source listing (1 the machine's, else the user's).
class CGetDSN : public CObject {
  DECLARE_DYNAMIC(CGetDSN)
 public:
  explicit CGetDSN(DWORD kind = 0) : m_dwKind(kind) {}
  void Serialize(CArchive& ar) override;

  DWORD m_dwKind;
};

// DWORD create flags; the ODBC description in its own form (data source,
// DWORD table count and the tables, then five strings). The description is
// the caller's when given; a reader without one makes and owns it, and
// refuses more than DBBODY_MAX_ITEMS tables.
class CCreateODBC : public CObject {
  DECLARE_DYNAMIC(CCreateODBC)
 public:
  CCreateODBC(CODIInfo* info = nullptr, DWORD flags = 0) : m_dwFlags(flags), m_pInfo(info), m_bOwned(FALSE) {}
  ~CCreateODBC() override;
  CCreateODBC(const CCreateODBC&) = delete;
  CCreateODBC& operator=(const CCreateODBC&) = delete;
  void Serialize(CArchive& ar) override;

  DWORD m_dwFlags;
  CODIInfo* m_pInfo;
  BOOL m_bOwned;
};

// The 92-byte base information (no error part).
class CDBInfoReply : public CObject {
  DECLARE_DYNAMIC(CDBInfoReply)
 public:
  CDBInfoReply();
  explicit CDBInfoReply(const tagDBInfo& info) : m_info(info) {}
  void Serialize(CArchive& ar) override;

  tagDBInfo m_info;
};
