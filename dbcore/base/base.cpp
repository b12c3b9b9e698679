// The abstract base: construction, the factories, names and paths of a
// base and its side files, open modes, supported types, per-field handles,
// the environment and the last-error text.
#include "dbcore/base/base.h"

#include <cstring>

#include "dbcore/base/basedrivers.h"
#include "dbcore/base/baseguard.h"
#include "dbcore/storage/qbase.h"
#include "dbcore/util/pathfunc.h"
#include "dbcore/util/tempfile.h"

// Builds bases and fields by kind and keeps what all kinds share: type map, per-field handles,
// environment, side-file names and last-error text. A path's extension picks the kind. The native
// kind is made here, while dBase and ODBC come from constructors found in the driver table, so
// those drivers must be registered first. Side-file names grow from the base's full name plus its
// kind letter. Environment values change in memory and reach the file only through SaveEnv, which
// needs a header and an open information file.
IMPLEMENT_DYNAMIC(CBase, CObject)

DWORD CBase::s_nBlockFetchSize = 10;

// Pointers start null because the destructor and helpers such as IsNoExt, GetEnv and SaveEnv run
// on a base that was never opened. The capability flags start at 1, so a kind that lacks one has
// to clear it.
CBase::CBase()
    : m_bRemote(0),
      m_nDbType(0),
      m_bCanUpdate(1),
      m_bCanInsert(1),
      m_bCanDelete(1),
      m_bExtInfo(1),
      m_bCanInsertField(1),
      m_bCanModifyField(1),
      m_bKeySupport(1),
      m_pExtNoIndex(nullptr),
      m_pIntNoIndex(nullptr),
      m_pDelIndex(nullptr),
      m_pSpaceIndex(nullptr),
      m_pLevelIndex(nullptr),
      m_pTextBuf(nullptr),
      m_pHead(nullptr),
      m_pEnv(nullptr),
      m_dwOpenFlags(0),
      m_nSortType(SORT_CURNO),
      m_dwCount(0),
      m_bDecrease(0),
      m_nMainField(0),
      m_bShowCode(0),
      m_bSortStart(0),
      m_nStartKeys(0),
      m_sortKey(this),
      m_pTextLog(nullptr),
      m_pTextIndex(nullptr),
      m_pSortFile(nullptr),
      m_bSorted(0) {
  m_extNoKey.m_key.m_dTolerance = 1e-10;
  // m_headSaved has no initialiser above, so it is filled here with the encoded default header.
  // The base still has no header of its own: m_pHead stays null.
  BASE_HEAD head;
  head.InitDefault();
  head.Encode(m_headSaved);
  InitFieldType();
}

// The derived part is already gone here, so virtual calls made from Close reach CBase's own
// versions. A kind with resources of its own must release them in its own destructor.
CBase::~CBase() {
  try {
    Close(0);
  } catch (...) {
    // A destructor never throws; Close has already released what it could.
  }
}

void CBase::Serialize(CArchive&) {}

// ---- factories -------------------------------------------------------------------

CBase* CBase::NewTable(DWORD kind) {
  // Running out of memory or a throwing driver constructor ends in the same null as an unknown
  // kind, so the caller cannot tell them apart.
  try {
    if (kind == DBTYPE_QEF) return new CQBase;
    // The dBase and ODBC drivers live in the query subsystem and enter
    // their constructors in the driver table when the library loads.
    if (CNewTableProc make = FindTableDriver(kind)) return make();
  } catch (...) {
  }
  return nullptr;
}

// The dot is looked for only after the last separator, so "/a.qef/book" gives null, while
// "/a/book.dbf.qef" gives a native base because the last dot counts.
CBase* CBase::NewTable(const char* path) {
  if (!path) return nullptr;
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
  const char* dot = strrchr(name, '.');
  if (!dot) return nullptr;
  CString ext(dot + 1);
  ext.MakeUpper();
  if (ext == "DBF") return NewTable(DBTYPE_DBF);
  if (ext == "QEF") return NewTable(DWORD(DBTYPE_QEF));
  if (ext == "ODI") return NewTable(DBTYPE_ODBC);
  return nullptr;
}

// Unlike NewTable, a kind without a field driver still gets a plain CFieldBase; null means that an
// exception was caught. The kind is read from m_nDbType, so that member must be set before fields
// are made.
CFieldBase* CBase::NewField() {
  try {
    if (m_nDbType == DWORD(DBTYPE_QEF)) return new CField;
    if (CNewFieldProc make = FindFieldDriver(m_nDbType)) return make();
    return new CFieldBase;
  } catch (...) {
    return nullptr;
  }
}

// ---- errors ---------------------------------------------------------------------

DBERROR CBase::FormError(DBERROR code) {
  // A code without a standard text empties the last error, so no older message remains beside the
  // new code.
  const char* text = DBErrorByNo(code);
  m_strError = text ? text : "";
  return code;
}

void CBase::SetError(const char* text) { m_strError = text ? text : ""; }

// ---- identity -------------------------------------------------------------------

const char* CBase::GetTypeDescript() {
  switch (GetDbType()) {
    case DBTYPE_DBF: return "D";
    case DWORD(DBTYPE_QEF): return "Q";
    case DBTYPE_ODBC: return "O";
    default: return nullptr;
  }
}

const char* CBase::GetDefaultExt() {
  switch (GetDbType()) {
    case DBTYPE_DBF: return "DBF";
    case DWORD(DBTYPE_QEF): return "QEF";
    case DBTYPE_ODBC: return "ODI";
    default: return nullptr;
  }
}

// Gives 0 only when the internal-number index exists and its tree has a root; a missing index and
// an empty tree both give 1.
int CBase::IsNoExt() { return !(m_pIntNoIndex && m_pIntNoIndex->GetTree().GetRoot() != 0); }

// ---- names and paths --------------------------------------------------------------

void CBase::GetNoExtName(CString& name) { GetNameWithoutExtEx(m_strFullName, name, nullptr); }

// A native base "/d/book.qef" gives "/d/book_Q", hence "/d/book_Q.MFX" and "/d/book_Q.INV". The
// letter keeps a "book.dbf" in the same folder from using the same side files.
void CBase::GetIndexHead(CString& head) {
  CString name;
  GetNoExtName(name);
  const char* kind = GetTypeDescript();
  head.Format("%s_%s", (const char*)name, kind ? kind : "");
}

// A native base "/d/book.qef" with ext "INI" gives "/d/book_Q.INI".
void CBase::FormProfileName(const char* ext, CString& name) {
  CString base;
  GetNoExtName(base);
  CString folder = base, file;
  SplitPathName(folder, file);
  if (file.IsEmpty()) base = folder + "NULL";
  const char* kind = GetTypeDescript();
  name.Format("%s_%s.%s", (const char*)base, kind ? kind : "", ext ? ext : "");
}

void CBase::FormLevelIndexName(const char* head, CString& name) { name.Format("%s.%s", head, "MFX"); }
void CBase::FormTextIndexName(const char* head, CString& name) { name.Format("%s.%s", head, "INV"); }

void CBase::FormLevelIndexName(CString& name) {
  CString head;
  GetIndexHead(head);
  FormLevelIndexName(head, name);
}

void CBase::FormTextIndexName(CString& name) {
  CString head;
  GetIndexHead(head);
  FormTextIndexName(head, name);
}

void CBase::ConvertRelativePath(CString& path) { GetRelativePath(m_strFullName, path); }
// The leading :: is needed: the member GetFullPath would otherwise hide the global function.
void CBase::ConvertFullPath(CString& path) { ::GetFullPath(m_strFullName, path); }

// The field number is written in hexadecimal with at least two digits: letter F and field 10 end
// in ".F0a", field 300 in ".F12c".
void CBase::FormFieldIndexFileName(const char* head, char letter, WORD no, CString& name) {
  name.Format("%s.%c%02x", head, letter, unsigned(no));
}

// ---- open mode ----------------------------------------------------------------------

UINT CBase::GetOpenMode(DWORD flags, int create) {
  UINT mode = create ? CFile::modeCreate : 0;
  mode |= (flags & DB_OPEN_READONLY) ? CFile::modeRead : CFile::modeReadWrite;
  // Only one share mode is set, so the order decides: deny-read together with deny-all opens as
  // shareDenyRead.
  if (flags & DB_OPEN_DENYREAD)
    mode |= CFile::shareDenyRead;
  else if (flags & DB_OPEN_DENYWRITE)
    mode |= CFile::shareDenyWrite;
  else if (flags & DB_OPEN_DENYALL)
    mode |= CFile::shareExclusive;
  else
    mode |= CFile::shareDenyNone;
  return mode;
}

int CBase::OpenFile(const char* path, DWORD flags, int create) {
  // The space tree pointer is kept across Open and put back whether or not the open succeeded.
  CSpaceBTree* space = m_file.m_pSpaceTree;
  BOOL ok = m_file.Open(path, GetOpenMode(flags, create));
  m_file.m_pSpaceTree = space;
  return ok ? 1 : 0;
}

// ---- types ---------------------------------------------------------------------------

int CBase::GetSupportType(CStringList& names) {
  // Names are added to whatever the list already holds, and the result counts those too. The order
  // is the map's, not a sorted one.
  POSITION pos = m_mapType.GetStartPosition();
  while (pos) {
    char code;
    CTypeData* data;
    m_mapType.GetNextAssoc(pos, code, data);
    if (data) names.AddTail(data->m_strTypeName);
  }
  return static_cast<int>(names.GetCount());
}

// Start with InitSupportTypeHead and stop once `pos` is null; it must not be null on entry.
CTypeData* CBase::GetNextSupportType(POSITION& pos) {
  char code;
  CTypeData* data = nullptr;
  m_mapType.GetNextAssoc(pos, code, data);
  return data;
}

int CBase::IsSupportType(char type) {
  CTypeData* data;
  // `data` is unset when Lookup fails, so Lookup must stay the first operand.
  return m_mapType.Lookup(type, data) && data ? 1 : 0;
}

// 0 means either an unsupported type or one whose stored value is 0; IsSupportType tells them
// apart.
int CBase::FieldNeedLen(char type) {
  CTypeData* data;
  return m_mapType.Lookup(type, data) && data ? data->m_nNeedWidth : 0;
}

int CBase::FieldNeedDecimal(char type) {
  CTypeData* data;
  return m_mapType.Lookup(type, data) && data ? data->m_nNeedDecimals : 0;
}

DWORD CBase::TypeMaxLen(char type) {
  CTypeData* data;
  return m_mapType.Lookup(type, data) && data ? data->m_dwMaxWidth : 0;
}

// ---- per-field handles -------------------------------------------------------------

int CBase::GetFieldPrivate(CFieldBase* field, CFieldPrivate& out) {
  // Handles are keyed by field number, so another field object with the same number finds the same
  // entry.
  if (!field) return 0;
  return m_mapFieldPrivate.Lookup(field->GetNo(), out) ? 1 : 0;
}

void CBase::SetFieldPrivate(CFieldBase* field, CFieldPrivate& in) {
  if (field) m_mapFieldPrivate.SetAt(field->GetNo(), in);
}

CBlockFile* CBase::GetFIFile(CFieldBase* field) {
  CFieldPrivate p;
  return GetFieldPrivate(field, p) ? p.m_pFIFile : nullptr;
}

CBlockFile* CBase::GetCIFile(CFieldBase* field) {
  CFieldPrivate p;
  return GetFieldPrivate(field, p) ? p.m_pCIFile : nullptr;
}

// ---- environment ----------------------------------------------------------------------

int CBase::GetEnv(const char* key, CString& value) {
  // A missing key and an empty value both leave `value` empty; only the result tells them apart.
  const char* found = m_pEnv ? m_pEnv->GetEnv(key) : nullptr;
  value = found ? found : "";
  return found != nullptr;
}

int CBase::SetEnv(const char* key, const char* value) {
  if (!m_pEnv) return 0;
  return m_pEnv->AddEnv(key, value ? value : "");
}

int CBase::SaveEnv() {
  if (!m_pEnv || !m_pHead || !m_file.IsOpen()) {
    SetError("不能写环境块");
    return 0;
  }
  // The write works on copies, so after a failure the header still names the previous block. On
  // success only the header in memory changes, and it must still be written to the file.
  DWORD address = m_pHead->dwEnvAddress;
  WORD size = m_pHead->wEnvSize;
  int ok = 0;
  try {
    ok = m_pEnv->SaveEnv(&m_file, BLOCK_TAG_BASEENV, address, size);
  } catch (...) {
    ok = 0;
  }
  if (!ok) {
    SetError("不能写环境块");
    return 0;
  }
  m_pHead->dwEnvAddress = address;
  m_pHead->wEnvSize = size;
  return 1;
}

DBERROR CBase::GetFieldIndexInfoByNo(WORD no, INDEX_INFO& info) {
  CFieldBase* field = GetFieldByNo(no);
  if (!field) return FormError(DBERROR_FIELDNOTEXIST);
  return GetFieldIndexInfo(field, info);
}

DBERROR CBase::GetCodeIndexInfoByNo(WORD no, INDEX_INFO& info) {
  CFieldBase* field = GetFieldByNo(no);
  if (!field) return FormError(DBERROR_FIELDNOTEXIST);
  return GetCodeIndexInfo(field, info);
}

// ---- block-fetch size ------------------------------------------------------------------

DWORD CBase::GetBlockFetchSize() { return __atomic_load_n(&s_nBlockFetchSize, __ATOMIC_SEQ_CST); }

// The size is shared by all bases, which may run in different threads, hence the atomic access
// here and in the getter.
void CBase::SetBlockFetchSize(DWORD size) { __atomic_exchange_n(&s_nBlockFetchSize, size, __ATOMIC_SEQ_CST); }
