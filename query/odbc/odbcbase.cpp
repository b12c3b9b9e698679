/*
 * Connects a base to an ODBC data source and describes the source's tables in the base's own
 * terms. SetODIInfo opens the connection and reads the type catalog into m_mapType; InitFieldInfo
 * then turns the columns into fields, and GetPrimaryKeys marks those that form the key, so it
 * needs the fields to be there. Field codes and SQL types are translated through two maps shared
 * by the whole process, filled on first use under the same lock that guards the binding of the key
 * library. FreeAll takes everything down again, the recordset before the connection it runs on.
 */
#include "query/odbc/odbcbase.h"

#include <atomic>
#include <cstring>
#include <string>

#include "dbcore/base/basedefs.h"
#include "dbcore/base/basedrivers.h"
#include "dbcore/util/lock.h"
#include "dbcore/util/modulepath.h"
#include "platform/module.h"

IMPLEMENT_DYNAMIC(CODBCField, CFieldBase)
IMPLEMENT_DYNAMIC(CODBC, CBase)

namespace {

CBase* NewODBC() { return new CODBC; }
CFieldBase* NewODBCField() { return new CODBCField; }

struct CODBCDriverEntry {
  // The static object exists for its constructor alone, which registers both factories during
  // static initialisation, so that bases of this kind can be created by their type code.
  CODBCDriverEntry() { RegisterBaseDriver(DBTYPE_ODBC, NewODBC, NewODBCField); }
} s_entry;

struct CTypePair {
  short sqlType;
  char type;
};

// Each row is entered in both maps, so neither column may hold a value twice: the later row would
// replace the earlier one in one direction.
constexpr CTypePair s_typePairs[] = {
    {SQL_CHAR, 'C'},        {SQL_VARCHAR, 2},         {SQL_LONGVARCHAR, 3}, {SQL_DECIMAL, 4},
    {SQL_NUMERIC, 'N'},     {SQL_SMALLINT, 6},        {SQL_INTEGER, 'I'},   {SQL_REAL, 8},
    {SQL_FLOAT, 'F'},       {SQL_DOUBLE, 'B'},        {SQL_BIT, 11},        {SQL_TINYINT, 12},
    {SQL_BIGINT, 13},       {SQL_BINARY, 'R'},        {SQL_VARBINARY, 15},  {SQL_LONGVARBINARY, 16},
    {SQL_DATE, 'D'},        {SQL_TIME, 'S'},          {SQL_TIMESTAMP, 'T'},
    {SQL_WCHAR, 20},        {SQL_WVARCHAR, 21},       {SQL_WLONGVARCHAR, 22},
};
static_assert(sizeof s_typePairs / sizeof s_typePairs[0] == 22);

CMap<short, short, char, char> s_mapSQLType;
CMap<char, char, short, short> s_mapFieldType;
std::atomic<bool> s_typesFilled{false};
CLock s_lock;

// The Access key library, bound once per process.
HMODULE s_hMdbKeys = nullptr;
GETACCESSPRIMARYKEYS s_pGetAccessKeys = nullptr;
std::atomic<bool> s_keysBound{false};

// The caller holds s_lock. The entry pointer is cleared together with the module because it points
// into it; an empty path, a failed load or a lacking export leaves it null, which GetPrimaryKeys
// tests before calling.
void BindKeysLocked(const char* path) {
  if (s_hMdbKeys != nullptr) FreeLibrary(s_hMdbKeys);
  s_hMdbKeys = nullptr;
  s_pGetAccessKeys = nullptr;
  if (path == nullptr || *path == 0) return;
  s_hMdbKeys = LoadLibraryEx(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (s_hMdbKeys != nullptr) {
    s_pGetAccessKeys = reinterpret_cast<GETACCESSPRIMARYKEYS>(
        reinterpret_cast<void*>(GetProcAddress(s_hMdbKeys, "GetAccessPrimaryKeys")));
  }
}

void BindAccessKeysOnce() {
  if (s_keysBound) return;
  CAutoLock guard(&s_lock);
  // Tested again under the lock, since another thread may have done the binding between the first
  // test and here.
  if (s_keysBound) return;
  std::string self;
  if (GetOwnModulePath(self)) {
    // The library is looked for beside this module: "/opt/q/base.so" leads to
    // "/opt/q/libMdbkeys.so", and a path without a slash to "./libMdbkeys.so".
    const size_t slash = self.rfind('/');
    std::string path = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/libMdbkeys.so";
    BindKeysLocked(path.c_str());
  }
  // Set even when nothing was bound, so a missing library is not searched for again with every new
  // base.
  s_keysBound = true;
}

bool IsWide(short sqlType) { return sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR || sqlType == SQL_WLONGVARCHAR; }

}  // namespace

// ---- CODBCField ------------------------------------------------------------------------

short CODBCField::GetSQLType() const { return CODBC::FieldTypeToSQL(GetType()); }

// Only the field code is kept, so GetSQLType may answer another type than was set: SQL_TYPE_DATE
// becomes 'D' and comes back as SQL_DATE, and a type missing from the map becomes 'C' and comes
// back as SQL_CHAR.
void CODBCField::SetSQLType(short sqlType) { SetType(CODBC::SQLTypeToField(sqlType)); }

void CODBCField::BuildExtInfo(const CODBCFieldInfo& info) {
  Reset();
  SetName(info.m_strName);
  SetAlias(info.m_strName);
  SetSQLType(info.m_nSQLType);
  SetWidth(static_cast<DWORD>(info.m_nPrecision));
  SetDecimal(static_cast<BYTE>(info.m_nScale));
  // Only a definite SQL_NULLABLE counts; a column whose driver answers "unknown" is treated as one
  // that may not be null.
  SetCanNull(info.m_nNullability == SQL_NULLABLE);
  // A precision of 255 still allows browsing, 256 does not.
  Browse(info.m_nPrecision < 256);
}

// ---- CGetTypeInfo ----------------------------------------------------------------------

CGetTypeInfo::CGetTypeInfo(CDatabase* db) : CRecordset(db) { m_nFields = 15; }

BOOL CGetTypeInfo::Open(short dataType, UINT openType) {
  SQLUSMALLINT supported = SQL_FALSE;
  SQLRETURN rc = SQLGetFunctions(m_pDatabase->m_hdbc, SQL_API_SQLGETTYPEINFO, &supported);
  if (!Check(rc) || supported != SQL_TRUE) return FALSE;
  // Must be set before CRecordset::Open, which runs PrepareAndExecute. That override asks the
  // catalog for this type and ignores the "!" passed as statement text.
  m_nWanted = dataType;
  return CRecordset::Open(openType, "!", readOnly);
}

void CGetTypeInfo::PrepareAndExecute() {
  SQLRETURN rc;
  do {
    // A driver working asynchronously answers SQL_STILL_EXECUTING until it is done, and ODBC wants
    // the same call repeated until then.
    rc = SQLGetTypeInfo(m_hstmt, m_nWanted);
  } while (rc == SQL_STILL_EXECUTING);
  if (!Check(rc)) ThrowDBException(rc);
}

// The order is that of the columns in the SQLGetTypeInfo result, and the number of calls must
// equal the 15 set in the constructor.
void CGetTypeInfo::DoFieldExchange(CFieldExchange* pFX) {
  pFX->SetFieldType(CFieldExchange::outputColumn);
  RFX_Text(pFX, "TYPE_NAME", m_strTypeName);
  RFX_Int(pFX, "DATA_TYPE", m_nDataType);
  RFX_Long(pFX, "COLUMN_SIZE", m_nColumnSize);
  RFX_Text(pFX, "LITERAL_PREFIX", m_strLiteralPrefix);
  RFX_Text(pFX, "LITERAL_SUFFIX", m_strLiteralSuffix);
  RFX_Text(pFX, "CREATE_PARAMS", m_strCreateParams);
  RFX_Int(pFX, "NULLABLE", m_nNullable);
  RFX_Int(pFX, "CASE_SENSITIVE", m_nCaseSensitive);
  RFX_Int(pFX, "SEARCHABLE", m_nSearchable);
  RFX_Int(pFX, "UNSIGNED_ATTRIBUTE", m_nUnsigned);
  RFX_Int(pFX, "FIXED_PREC_SCALE", m_nFixedPrecScale);
  RFX_Int(pFX, "AUTO_UNIQUE_VALUE", m_nAutoUnique);
  RFX_Text(pFX, "LOCAL_TYPE_NAME", m_strLocalTypeName);
  RFX_Int(pFX, "MINIMUM_SCALE", m_nMinScale);
  RFX_Int(pFX, "MAXIMUM_SCALE", m_nMaxScale);
}

// The caller must not touch the type afterwards, as it may already be deleted. A text of
// "precision,scale" displaces an empty one; with equal lengths the entry already in the map stays.
void CGetTypeInfo::MergeType(CTypeMap& map, CTypeData* type) {
  CTypeData* old = nullptr;
  const char code = static_cast<char>(type->m_cType);
  if (!map.Lookup(code, old)) {
    map.SetAt(code, type);
  } else if (type->m_strCreateParams.GetLength() > old->m_strCreateParams.GetLength()) {
    map.SetAt(code, type);
    delete old;
  } else {
    delete type;
  }
}

void CGetTypeInfo::AddTypeRow(CTypeMap& map, const CTypeRow& row) {
  CString lower = row.m_strTypeName;
  lower.MakeLower();
  // Tested on the lower-case copy, so "int IDENTITY" is caught too, and before the allocation, so
  // a skipped row leaves nothing to free.
  if (lower.Find("identity") >= 0) return;
  auto* type = new CTypeData;
  type->m_strTypeName = !row.m_strLocalTypeName.IsEmpty() && row.m_strLocalTypeName != row.m_strTypeName
                            ? row.m_strLocalTypeName
                            : row.m_strTypeName;
  // SQL types unknown to the map all become 'C' here and so compete with SQL_CHAR for a single
  // entry in MergeType.
  type->m_cType = static_cast<BYTE>(CODBC::GetFieldType(static_cast<short>(row.m_nDataType)));
  type->m_dwMaxWidth = row.m_nColumnSize < 0 ? 0 : static_cast<DWORD>(row.m_nColumnSize);
  type->m_strLiteralPrefix = row.m_strLiteralPrefix;
  type->m_strLiteralSuffix = row.m_strLiteralSuffix;
  type->m_strCreateParams = row.m_strCreateParams;
  type->m_nNullable = row.m_nNullable;
  type->m_nCaseSensitive = row.m_nCaseSensitive;
  type->m_nSearchable = row.m_nSearchable;
  // Keeps three states: -1 for null, 0 for no and 1 for any other positive number.
  type->m_nUnsigned = row.m_nUnsigned < 0 ? -1 : (row.m_nUnsigned ? 1 : 0);
  type->m_nFixedPrecScale = row.m_nFixedPrecScale;
  type->m_nAutoUnique = row.m_nAutoUnique < 0 ? -1 : (row.m_nAutoUnique ? 1 : 0);
  type->m_nMinScale = row.m_nMinScale;
  type->m_nMaxScale = row.m_nMaxScale;
  type->m_nNeedWidth = !row.m_strCreateParams.IsEmpty();
  // A comma means more than one parameter: "precision,scale" asks for width and decimals, "length"
  // for the width alone.
  type->m_nNeedDecimals = row.m_strCreateParams.Find(',') >= 0;
  MergeType(map, type);
}

int CGetTypeInfo::GetAllType(CTypeMap& map) {
  // Reads from the current row to the end, so it works once per Open: a second call would empty
  // the map and find no rows left.
  map.DeleteAll();
  while (IsOpen() && !IsEOF()) {
    CTypeRow row;
    row.m_strTypeName = m_strTypeName;
    row.m_strLocalTypeName = m_strLocalTypeName;
    row.m_nDataType = m_nDataType;
    // The bound number alone does not show a null, so IsFieldNull is asked by the member's
    // address, and this must happen before MoveNext replaces the row.
    row.m_nColumnSize = IsFieldNull(&m_nColumnSize) ? -1 : m_nColumnSize;
    row.m_strLiteralPrefix = m_strLiteralPrefix;
    row.m_strLiteralSuffix = m_strLiteralSuffix;
    row.m_strCreateParams = m_strCreateParams;
    row.m_nNullable = m_nNullable;
    row.m_nCaseSensitive = m_nCaseSensitive;
    row.m_nSearchable = m_nSearchable;
    row.m_nUnsigned = IsFieldNull(&m_nUnsigned) ? -1 : m_nUnsigned;
    row.m_nFixedPrecScale = m_nFixedPrecScale;
    row.m_nAutoUnique = IsFieldNull(&m_nAutoUnique) ? -1 : m_nAutoUnique;
    row.m_nMinScale = IsFieldNull(&m_nMinScale) ? 0 : m_nMinScale;
    row.m_nMaxScale = IsFieldNull(&m_nMaxScale) ? 0 : m_nMaxScale;
    AddTypeRow(map, row);
    MoveNext();
  }
  return static_cast<int>(map.GetCount());
}

const char* CODBC::s_pszConnectForTest = nullptr;
const char* CODBC::s_pszWideColumnForTest = nullptr;

// ---- CODBC: construction and type maps -------------------------------------------------

CODBC::CODBC() : m_pRecordset(new CRecordsetEx(this, &m_db)) {
  m_nDbType = DBTYPE_ODBC;
  m_bCanUpdate = 1;
  m_bCanModifyField = 0;
  BindAccessKeysOnce();
  InitTypeMap();
}

CODBC::~CODBC() {
  try {
    // What the caches hold reaches the ".ODI" file, as a close would write it.
    Close(0);
  } catch (...) {
  }
  delete m_pRecordset;
}

void CODBC::InitTypeMap() {
  if (s_typesFilled) return;
  CAutoLock guard(&s_lock);
  if (s_typesFilled) return;
  // The table size has to be set while the maps are still empty.
  s_mapSQLType.InitHashTable(17);
  s_mapFieldType.InitHashTable(17);
  for (const CTypePair& pair : s_typePairs) {
    s_mapSQLType.SetAt(pair.sqlType, pair.type);
    s_mapFieldType.SetAt(pair.type, pair.sqlType);
  }
  // Drivers in an ODBC 3 environment report the date, time and timestamp
  // types under their ODBC 3 numbers.
  s_mapSQLType.SetAt(SQL_TYPE_DATE, 'D');
  s_mapSQLType.SetAt(SQL_TYPE_TIME, 'S');
  s_mapSQLType.SetAt(SQL_TYPE_TIMESTAMP, 'T');
  // Set last: other threads that see it true read the maps without taking the lock.
  s_typesFilled = true;
}

char CODBC::GetFieldType(short sqlType) {
  InitTypeMap();
  char type = 'C';
  return s_mapSQLType.Lookup(sqlType, type) ? type : 'C';
}

short CODBC::FieldTypeToSQL(char type) {
  InitTypeMap();
  short sqlType = 0;
  // 0 tells the caller that the code has no SQL type, whereas SetSQLType falls back to SQL_CHAR.
  return s_mapFieldType.Lookup(type, sqlType) ? sqlType : 0;
}

void CODBC::SetSQLType(char type, short& sqlType) {
  InitTypeMap();
  if (!s_mapFieldType.Lookup(type, sqlType)) sqlType = SQL_CHAR;
}

void CODBC::BindAccessKeys(const char* path) {
  CAutoLock guard(&s_lock);
  BindKeysLocked(path);
  // Marks the binding as done, so that the next base constructed does not replace this choice with
  // the default library.
  s_keysBound = true;
}

// ---- CODBC: connection ---------------------------------------------------------------

DBERROR CODBC::ErrorCode(const CException& e) {
  if (const auto* db = dynamic_cast<const CDBException*>(&e)) {
    // The state goes on the first line and the driver's message below it. An exception that
    // carries neither leaves the earlier error text in place.
    if (!db->m_strStateNativeOrigin.IsEmpty()) {
      CString text = db->m_strStateNativeOrigin;
      text += "\n";
      if (!db->m_strError.IsEmpty()) text += db->m_strError;
      SetError(text);
    } else if (!db->m_strError.IsEmpty()) {
      SetError(db->m_strError);
    }
  } else {
    char text[512] = "";
    if (e.GetErrorMessage(text, sizeof text)) SetError(text);
  }
  return DBERROR_ODBC;
}

DBERROR CODBC::SetODIInfo(const CODIInfo* info) {
  if (m_pInfo == nullptr) m_pInfo = new CODIInfo;
  if (info != nullptr) m_pInfo->CopyFrom(*info);
  // On an open connection only the stored information changes; nothing is reconnected.
  if (m_db.IsOpen()) return DBERROR_NULL;
  CString connect;
  CString text;
  if (!m_pInfo->FormatConnect(connect)) {
    text.Format("DSN[%s]不存在", static_cast<const char*>(m_pInfo->m_dsn.m_strName));
    SetError(text);
    return DBERROR_DSNNOTEXIST;
  }
  try {
    // Must precede OpenEx, since the login timeout applies to connections made after it is set.
    m_db.SetLoginTimeout(60);
    BOOL open = FALSE;
    try {
      open = m_db.OpenEx(connect, CDatabase::useCursorLib | CDatabase::noOdbcDialog);
    } catch (const CDBException& e) {
      // A data source the driver manager does not know (IM002) is "not there".
      const bool missing = e.m_strStateNativeOrigin.Find("State:IM002") >= 0;
      // An unknown data source falls through with open still FALSE and is reported below; any
      // other exception goes on to the outer handler and becomes DBERROR_ODBC.
      if (!missing) throw;
    }
    if (!open) {
      text.Format("DSN[%s]不存在", static_cast<const char*>(m_pInfo->m_dsn.m_strName));
      SetError(text);
      return DBERROR_DSNNOTEXIST;
    }
    CGetTypeInfo types(&m_db);
    if (!types.Open(SQL_ALL_TYPES, CRecordset::snapshot)) {
      SetError("不能取得ODBC字段信息");
      return DBERROR_ODBC;
    }
    types.GetAllType(m_mapType);
    types.Close();
    m_bKeySupport = 1;
  } catch (const CException& e) {
    return ErrorCode(e);
  }
  return DBERROR_NULL;
}

DBERROR CODBC::InitFieldInfo() {
  if (!m_listField.IsEmpty()) {
    // Fields kept from the local file: only the buffers follow them.
    m_pRecordset->ReleaseBuffer();
    m_pRecordset->InitBuffer();
    return DBERROR_NULL;
  }
  if (m_pInfo == nullptr) return FormError(DBERROR_NOFIELDS);
  // The tables of the information; its table name when it lists none.
  std::vector<CTableItem> tables;
  POSITION pos = m_pInfo->GetTableHead();
  while (pos != nullptr) {
    tables.emplace_back();
    tables.back().CopyFrom(*m_pInfo->GetNextTable(pos));
  }
  if (tables.empty()) {
    tables.emplace_back();
    tables.back().FormItem(m_pInfo->m_strTable, "", "");
  }
  const bool prefixed = m_pInfo->TableCount() > 1;
  // Numbering runs on across the tables: after a first table of three columns, the second one
  // starts at 4.
  WORD no = 0;
  try {
    for (const CTableItem& table : tables) {
      CColumns columns(&m_db);
      // A table whose columns cannot be listed is passed over; it is an error only when no table
      // yields a field.
      if (!columns.GetColumns(table)) continue;
      while (!columns.IsEOF()) {
        CODBCFieldInfo info;
        columns.GetInfo(info, prefixed ? 4 : 0);
        if (s_pszWideColumnForTest != nullptr && columns.m_strColumnName == s_pszWideColumnForTest) {
          info.m_nSQLType = SQL_WVARCHAR;
        }
        if (IsWide(info.m_nSQLType)) {
          columns.Close();
          // Fields of earlier tables go as well: a list left partly filled would be taken as
          // complete by the test at the top of the next call.
          DeleteFields();
          SetError("odbc不支持表中含有nchar，nvarchar，ntext类型的字段！\n相应转成char,varchar,text即可");
          return DBERROR_NOTSUPPORT;
        }
        auto* field = new CODBCField;
        field->BuildExtInfo(info);
        field->SetNo(++no);
        m_listField.AddTail(field);
        columns.MoveNext();
      }
      columns.Close();
    }
  } catch (const CException& e) {
    DeleteFields();
    return ErrorCode(e);
  }
  if (m_listField.IsEmpty()) return FormError(DBERROR_NOFIELDS);
  if (m_pHead != nullptr) m_pHead->wFieldCount = GetFieldCount();
  m_pRecordset->InitBuffer();
  return DBERROR_NULL;
}

// Only the first table of the information is asked for its key. A driver with a key catalog gives
// the final answer, even if that is no key; the Access library is consulted only when there is no
// such catalog.
DBERROR CODBC::GetPrimaryKeys() {
  m_keys.clear();
  if (m_pInfo == nullptr) {
    SetError("不能取得ODBC主键信息");
    return DBERROR_NEEDKEY;
  }
  CTableItem table;
  POSITION pos = m_pInfo->GetTableHead();
  if (pos != nullptr) {
    table.CopyFrom(*m_pInfo->GetNextTable(pos));
  } else {
    table.FormItem(m_pInfo->m_strTable, "", "");
  }
  try {
    CPrimaryKeys keys(&m_db);
    if (keys.IsSupport()) {
      if (keys.GetPrimaryKeys(table)) {
        while (!keys.IsEOF()) {
          if (auto* field = static_cast<CODBCField*>(GetFieldByName(keys.m_strColumnName))) {
            // Keeps a column listed twice from entering the key twice. A field already marked
            // before the call is not added to m_keys either.
            if (!field->IsKey()) {
              field->SetKey(1);
              m_keys.push_back(field);
            }
          }
          keys.MoveNext();
        }
        keys.Close();
      }
      if (!m_keys.empty()) return DBERROR_NULL;
      SetError("不能取得ODBC主键信息");
      return DBERROR_NEEDKEY;
    }
  } catch (const CException& e) {
    return ErrorCode(e);
  }
  // No key catalog: ask the Access key library about the "DBQ=" file.
  const CString connect = s_pszConnectForTest != nullptr ? CString(s_pszConnectForTest) : m_db.GetConnect();
  const int at = connect.Find("DBQ=");
  if (at >= 0 && s_pGetAccessKeys != nullptr) {
    // The 4 skips "DBQ=" itself: "DBQ=/d/a.mdb;UID=x" gives "/d/a.mdb". Without a semicolon the
    // path runs to the end of the string.
    CString path = connect.Mid(at + 4);
    const int end = path.Find(';');
    if (end >= 0) path = path.Left(end);
    char answer[100] = {};
    s_pGetAccessKeys(table.m_strName, path, answer, sizeof answer);
    // Ends the answer within the buffer whatever the library wrote, so a name can have at most 99
    // bytes.
    answer[sizeof answer - 1] = 0;
    if (answer[0] != 0) {
      if (auto* field = static_cast<CODBCField*>(GetFieldByName(answer))) {
        field->SetKey(1);
        m_keys.push_back(field);
      }
      return DBERROR_NULL;
    }
  }
  SetError("不能取得ODBC主键信息");
  return DBERROR_ODBC;
}

void CODBC::BuildExtFields() {
  // Numbers the fields anew in list order, starting at 1.
  WORD no = 0;
  POSITION pos = InitFieldHead();
  while (pos != nullptr) GetNextField(pos)->SetNo(++no);
}

// ---- CODBC: life cycle -----------------------------------------------------------------

void CODBC::InitDBInfo(const char* path, DWORD flags) {
  if (m_pHead == nullptr) {
    // A base without a header starts with empty information, which SetODIInfo then fills. The path
    // must therefore not point into the old object, as it is still read after this delete.
    delete m_pInfo;
    m_pInfo = new CODIInfo;
  }
  CBase::InitDBInfo(path, flags);
}

DBERROR CODBC::Create(const char* path, DWORD flags, CLongAction*) {
  // The path argument carries a CODIInfo by cast, so an ordinary path string must not be passed.
  // Null gives an empty file path.
  const auto* info = reinterpret_cast<const CODIInfo*>(path);
  InitDBInfo(info != nullptr ? static_cast<const char*>(info->m_strInfoPath) : "", flags);
  return SetODIInfo(info);
}

// Both the recordset and the base must be closed, while IsOpened asks the base alone; the two are
// not simple opposites.
int CODBC::IsClosed() { return !m_pRecordset->IsOpen() && CBase::IsClosed(); }
int CODBC::IsOpened() { return CBase::IsOpened(); }

DBERROR CODBC::OnPreClose() {
  // Flushed first, while the recordset and connection are still open. Without flag 0x2000 both
  // stay open here and are closed by FreeAll.
  Flush();
  if (m_dwOpenFlags & 0x2000) {
    if (m_pRecordset->IsOpen()) m_pRecordset->Close();
    if (m_db.IsOpen()) m_db.Close();
  }
  return DBERROR_NULL;
}

void CODBC::FreeAll(DWORD) {
  // The recordset's statement belongs to the connection, so it is closed before m_db.
  if (m_pRecordset->IsOpen()) m_pRecordset->Close();
  m_pRecordset->ReleaseBuffer();
  if (m_db.IsOpen()) m_db.Close();
  // The list holds plain pointers to the base's fields and does not own them, so it is emptied
  // before CBase::FreeAll runs.
  m_keys.clear();
  m_dwKeyLength = 0;
  m_mapType.DeleteAll();
  delete m_pInfo;
  m_pInfo = nullptr;
  CBase::FreeAll(0);
}

DBERROR CODBC::UndelRec(DWORD, DWORD) { return DBERROR_NULL; }
