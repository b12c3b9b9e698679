/*
 * Lists ODBC data sources and their tables, describes one chosen source with its tables and
 * columns, and turns that description into connect strings and SQL text. A CDSNItem yields the
 * connect string with which CTableList opens a database and copies the rows of a CTables recordset
 * into its own CTableItem objects. CODIInfo combines one data source with such a table list, and
 * its formatters build statements from both. The three recordsets run a catalog function in
 * PrepareAndExecute in place of SQL text, so their search arguments must be set before the base
 * class Open runs. Both lists own the items they point to, and archives are read back in exactly
 * the order they were written.
 */
#include "query/odbc/odbccatalog.h"

#include <cstring>

#include "dbcore/storage/blockfile.h"
#include "platform/cfile.h"

// The driver manager's profile reader (libodbcinst); declared here so the
// installer header's own scalar types stay out of this layer.
extern "C" int SQLGetPrivateProfileString(const char* section, const char* entry, const char* fallback,
                                          char* buffer, int size, const char* file);

namespace {

// The empty test comes first because the check for a trailing blank indexes GetLength() - 1, which
// would be -1 for an empty value.
bool NeedsBraces(const CString& value) {
  const char* s = value;
  if (*s == 0) return false;
  if (s[0] == ' ' || s[value.GetLength() - 1] == ' ') return true;
  return strpbrk(s, ";{}=") != nullptr;
}

// Appends ";key=value" to a string that already holds its first pair. A value a}b is written as
// {a}}b}: the doubled brace keeps the value from ending early.
void AppendConnectValue(CString& out, const char* key, const CString& value) {
  out += ";";
  out += key;
  out += "=";
  if (!NeedsBraces(value)) {
    out += value;
    return;
  }
  out += "{";
  for (const char* s = value; *s; ++s) {
    out += *s;
    if (*s == '}') out += '}';
  }
  out += "}";
}

// Narrows the count to a DWORD so that its width in the archive does not depend on the size of
// INT_PTR; both list readers extract a DWORD.
void ArchiveCount(CArchive& ar, INT_PTR count) { ar << static_cast<DWORD>(count); }

}  // namespace

// A database object that exists but is not open is treated like null, since an identifier quote
// can only be had from a live connection.
CString QuoteODBCName(const char* name, const CDatabase* db) {
  if (db != nullptr && db->IsOpen()) return db->QuoteName(name);
  return CDatabase::QuoteName(name, "");
}

// ---- CDSNItem --------------------------------------------------------------------

CDSNItem::CDSNItem(const char* name, const char* user, const char* password)
    : m_strName(name), m_strUser(user), m_strPassword(password) {}

// The password takes part, so two entries for the same source and user with different passwords
// are unequal. CODIInfo's comparison and Contain inherit this.
bool CDSNItem::operator==(const CDSNItem& other) const {
  return m_strName == other.m_strName && m_strUser == other.m_strUser && m_strPassword == other.m_strPassword;
}

void CDSNItem::CopyFrom(const CDSNItem& other) {
  m_strName = other.m_strName;
  m_strUser = other.m_strUser;
  m_strPassword = other.m_strPassword;
}

// The name is written bare, without the brace quoting used for the other values, so a name with a
// reserved character is refused, as is an empty one. On a return of 0 the output is empty.
int CDSNItem::FormatConnect(CString& out) const {
  out.Empty();
  if (m_strName.IsEmpty() || strpbrk(m_strName, ";{}=") != nullptr) return 0;
  out = "DSN=";
  out += m_strName;
  // The password is nested under the user: without a user name neither is written, even if a
  // password is set.
  if (!m_strUser.IsEmpty()) {
    AppendConnectValue(out, "UID", m_strUser);
    // No "PWD=" for an empty password: the data source's own stored one applies.
    if (!m_strPassword.IsEmpty()) AppendConnectValue(out, "PWD", m_strPassword);
  }
  return 1;
}

void CDSNItem::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_strName << m_strUser << m_strPassword;
  } else {
    ar >> m_strName >> m_strUser >> m_strPassword;
  }
}

// Adds one per string to the character counts: name "abc", user "u" and no password give 3 + 1 + 0
// + 3 = 7.
DWORD CDSNItem::TotalSize() const {
  return m_strName.GetLength() + m_strUser.GetLength() + m_strPassword.GetLength() + 3;
}

// ---- CDSNList ----------------------------------------------------------------------

void CDSNList::DeleteAll() {
  // The list stores bare pointers, so the items must be freed before RemoveAll drops the nodes.
  // GetNext moves the position on before the item it returns is deleted.
  POSITION pos = GetHeadPosition();
  while (pos != nullptr) delete static_cast<CDSNItem*>(GetNext(pos));
  RemoveAll();
}

// Walks the driver manager's enumeration and builds one item per source. The environment is
// checked before DeleteAll, which is what keeps the old list intact on -1.
int CDSNList::GetSystemDSN(unsigned long hive) {
  SQLHENV env = AfxGetHENV();
  if (env == SQL_NULL_HENV) return -1;
  DeleteAll();
  // The direction picks the system or user set on the first call only; after that SQL_FETCH_NEXT
  // continues within the same set.
  SQLUSMALLINT direction = hive == 1 ? SQL_FETCH_FIRST_SYSTEM : SQL_FETCH_FIRST_USER;
  for (;;) {
    SQLCHAR name[256];
    SQLCHAR description[512];
    SQLSMALLINT nameLength = 0, descriptionLength = 0;
    SQLRETURN rc = SQLDataSources(env, direction, name, sizeof name, &nameLength, description,
                                  sizeof description, &descriptionLength);
    // SQL_SUCCESS_WITH_INFO still delivers an entry, for instance with a truncated description.
    // Other codes, SQL_NO_DATA among them, end the loop.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    direction = SQL_FETCH_NEXT;
    auto* item = new CDSNItem;
    item->m_strName = reinterpret_cast<const char*>(name);
    char value[256] = "";
    SQLGetPrivateProfileString(item->m_strName, "UserID", "", value, sizeof value, "odbc.ini");
    item->m_strUser = value;
    // "LastUser" is only a fallback, consulted when "UserID" is missing or empty.
    if (item->m_strUser.IsEmpty()) {
      value[0] = 0;
      SQLGetPrivateProfileString(item->m_strName, "LastUser", "", value, sizeof value, "odbc.ini");
      item->m_strUser = value;
    }
    // The password is never read: listings go to peers.
    AddTail(item);
  }
  return static_cast<int>(GetCount());
}

// Writes a count followed by that many items. Loading replaces the present contents, and a failure
// while reading the items leaves the list empty before the exception goes on.
void CDSNList::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ArchiveCount(ar, GetCount());
    POSITION pos = GetHeadPosition();
    while (pos != nullptr) {
      // The password field stays in the form but is always empty.
      CDSNItem copy;
      // The password is blanked in a temporary copy, so storing the list does not alter the
      // entries held in memory.
      copy.CopyFrom(*GetNextDSN(pos));
      copy.m_strPassword.Empty();
      copy.Serialize(ar);
    }
    return;
  }
  DeleteAll();
  DWORD count = 0;
  ar >> count;
  try {
    for (DWORD i = 0; i < count; ++i) {
      auto* item = new CDSNItem;
      try {
        item->Serialize(ar);
      } catch (...) {
        // The item is not in the list yet, so the DeleteAll in the outer handler would not reach
        // it; it has to be freed here.
        delete item;
        throw;
      }
      AddTail(item);
    }
  } catch (...) {
    DeleteAll();
    throw;
  }
}

// ---- CTableItem --------------------------------------------------------------------

void CTableItem::InitFromTable(CTables* tables) {
  m_strQualifier = tables->m_strQualifier;
  m_strOwner = tables->m_strOwner;
  m_strName = tables->m_strName;
  m_strType = tables->m_strType;
  m_strRemarks = tables->m_strRemarks;
}

void CTableItem::CopyFrom(const CTableItem& other) {
  m_strQualifier = other.m_strQualifier;
  m_strOwner = other.m_strOwner;
  m_strName = other.m_strName;
  m_strType = other.m_strType;
  m_strRemarks = other.m_strRemarks;
}

bool CTableItem::operator==(const CTableItem& other) const {
  return m_strQualifier == other.m_strQualifier && m_strOwner == other.m_strOwner && m_strName == other.m_strName;
}

// The order of the five strings is the archive format; storing and loading must change together.
void CTableItem::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_strQualifier << m_strOwner << m_strName << m_strType << m_strRemarks;
  } else {
    ar >> m_strQualifier >> m_strOwner >> m_strName >> m_strType >> m_strRemarks;
  }
}

// For owner "dbo" and table "T", user "DBO" gives "T" and user "sales" gives "dbo.T". A null or
// empty user also gives the bare name.
void CTableItem::FormName(CString& out, const char* user) const {
  if (user != nullptr && *user != 0 && !m_strOwner.IsEmpty() && m_strOwner.CompareNoCase(user) != 0) {
    out = m_strOwner + "." + m_strName;
  } else {
    out = m_strName;
  }
}

// An owner found in the name wins over the owner argument: "dbo.a.b" gives owner "dbo" and name
// "a.b". The name must not be null, while a null owner or qualifier becomes empty. Type and
// remarks keep their values.
void CTableItem::FormItem(const char* name, const char* owner, const char* qualifier) {
  const char* dot = strchr(name, '.');
  if (dot != nullptr) {
    m_strOwner = CString(name, static_cast<int>(dot - name));
    m_strName = dot + 1;
  } else {
    m_strOwner = owner != nullptr ? owner : "";
    m_strName = name;
  }
  m_strQualifier = qualifier != nullptr ? qualifier : "";
}

DWORD CTableItem::TotalSize() const {
  return m_strQualifier.GetLength() + m_strOwner.GetLength() + m_strName.GetLength() + m_strType.GetLength() +
         m_strRemarks.GetLength() + 5;
}

// ---- CTableList --------------------------------------------------------------------

void CTableList::DeleteAll() {
  POSITION pos = GetHeadPosition();
  while (pos != nullptr) delete static_cast<CTableItem*>(GetNext(pos));
  RemoveAll();
}

// The list is emptied before anything is tried, so a source whose connect string cannot be formed
// gives -1 and an empty list.
int CTableList::GetFromDSN(CDSNItem* item) {
  DeleteAll();
  CString connect;
  if (!item->FormatConnect(connect)) return -1;
  CDatabase db;
  // Has to precede OpenEx, because the timeout, in seconds, applies to the connection attempt.
  db.SetLoginTimeout(60);
  try {
    // With noOdbcDialog the driver cannot prompt for missing details, so an incomplete connect
    // string fails instead of waiting for a user.
    if (!db.OpenEx(connect, CDatabase::useCursorLib | CDatabase::noOdbcDialog)) return -1;
    CTables tables(&db);
    // Must be set before Open, which runs the SQLTables call that reads it. The quoted,
    // comma-separated form is the type list SQLTables accepts.
    tables.m_strTypeParam = "'TABLE','VIEW'";
    if (!tables.Open(CRecordset::forwardOnly, nullptr, CRecordset::readOnly)) {
      db.Close();
      return -1;
    }
    while (!tables.IsEOF()) {
      auto* table = new CTableItem;
      // Each row is copied into an item of its own because MoveNext overwrites the recordset's
      // fields.
      table->InitFromTable(&tables);
      AddTail(table);
      tables.MoveNext();
    }
    tables.Close();
    db.Close();
  } catch (const CException&) {
    // The recordset is local to the try block, so it has already been destroyed when its database
    // is closed here.
    db.Close();
    return -1;
  }
  return static_cast<int>(GetCount());
}

// Same layout and failure handling as CDSNList, except that the items are stored as they stand,
// with no field blanked.
void CTableList::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ArchiveCount(ar, GetCount());
    POSITION pos = GetHeadPosition();
    while (pos != nullptr) GetNextTable(pos)->Serialize(ar);
    return;
  }
  DeleteAll();
  DWORD count = 0;
  ar >> count;
  try {
    for (DWORD i = 0; i < count; ++i) {
      auto* item = new CTableItem;
      try {
        item->Serialize(ar);
      } catch (...) {
        delete item;
        throw;
      }
      AddTail(item);
    }
  } catch (...) {
    DeleteAll();
    throw;
  }
}

// A linear search by CTableItem's equality, so an entry matches even if its type or remarks
// differ.
int CTableList::Contain(const CTableItem* item) const {
  POSITION pos = GetTableHead();
  while (pos != nullptr) {
    if (*GetNextTable(pos) == *item) return 1;
  }
  return 0;
}

// Tests for overlap, not for a subset: a list of A and B "contains" a list of B and C because B is
// shared. An empty other list gives 0.
int CTableList::Contain(const CTableList& other) const {
  POSITION pos = other.GetTableHead();
  while (pos != nullptr) {
    if (Contain(other.GetNextTable(pos))) return 1;
  }
  return 0;
}

void CTableList::CopyFrom(const CTableList& other) {
  // Without this test, DeleteAll would destroy the very items about to be copied.
  if (&other == this) return;
  DeleteAll();
  POSITION pos = other.GetTableHead();
  while (pos != nullptr) Add(*other.GetNextTable(pos));
}

// Stores a copy, so the caller keeps ownership of its item. Duplicates are not checked for.
void CTableList::Add(const CTableItem& item) {
  auto* copy = new CTableItem;
  copy->CopyFrom(item);
  AddTail(copy);
}

// An empty list counts as 4; each entry adds its own size.
DWORD CTableList::TotalSize() const {
  DWORD size = 4;
  POSITION pos = GetTableHead();
  while (pos != nullptr) size += GetNextTable(pos)->TotalSize();
  return size;
}

// ---- CODIInfo ------------------------------------------------------------------------

void CODIInfo::FormatDrop(CString& out, const CDatabase* db) const {
  out = "Drop Table " + QuoteODBCName(m_strTable, db);
}

// Stops after the table name; the column definitions are not part of the result.
void CODIInfo::FormatCreate(CString& out, const CDatabase* db) const {
  out = "Create Table " + QuoteODBCName(m_strTable, db);
}

// Entries contribute only their names, not owner or qualifier. Entries Orders and Items with no
// connection give [Orders],[Items].
void CODIInfo::FormatTables(CString& out, const CDatabase* db) const {
  out.Empty();
  if (m_tables.IsEmpty()) {
    out = QuoteODBCName(m_strTable, db);
    return;
  }
  POSITION pos = m_tables.GetTableHead();
  while (pos != nullptr) {
    if (!out.IsEmpty()) out += ",";
    out += QuoteODBCName(m_tables.GetNextTable(pos)->m_strName, db);
  }
}

// Splits the column text at commas, trims blanks and tabs, and skips empty pieces. With no
// connection, " id , ,name" becomes [id],[name]. The filter is not added to the statement.
void CODIInfo::FormatSelect(CString& out, const CDatabase* db) const {
  CString columns;
  const char* s = m_strColumns;
  while (*s != 0) {
    const char* comma = strchr(s, ',');
    const char* end = comma != nullptr ? comma : s + strlen(s);
    const char* a = s;
    const char* b = end;
    while (a < b && (*a == ' ' || *a == '\t')) ++a;
    while (b > a && (b[-1] == ' ' || b[-1] == '\t')) --b;
    if (b > a) {
      if (!columns.IsEmpty()) columns += ",";
      columns += QuoteODBCName(CString(a, static_cast<int>(b - a)), db);
    }
    if (comma == nullptr) break;
    s = comma + 1;
  }
  // Also reached when the text holds nothing but commas and blanks, since such pieces add no
  // column.
  if (columns.IsEmpty()) columns = "*";
  CString tables;
  FormatTables(tables, db);
  out = "Select " + columns + " from " + tables;
}

// Meant for a label rather than SQL, as the names stay unquoted: source "sales" with Orders and
// Items gives "sales:Orders,Items".
void CODIInfo::FormName(CString& out) const {
  CString tables;
  if (m_tables.IsEmpty()) {
    tables = m_strTable;
  } else {
    POSITION pos = m_tables.GetTableHead();
    while (pos != nullptr) {
      if (!tables.IsEmpty()) tables += ",";
      tables += m_tables.GetNextTable(pos)->m_strName;
    }
  }
  out = m_dsn.m_strName + ":" + tables;
}

// Compares the single table name and ignores the table list, whereas Contain below does the
// reverse.
bool CODIInfo::operator==(const CODIInfo& other) const {
  return m_dsn == other.m_dsn && m_strTable == other.m_strTable;
}

// Both sides must have equal data source, user and password, and share at least one listed table.
int CODIInfo::Contain(const CODIInfo& other) const {
  return m_dsn == other.m_dsn && m_tables.Contain(other.m_tables) ? 1 : 0;
}

void CODIInfo::CopyFrom(const CODIInfo& other) {
  if (&other == this) return;
  m_dsn.CopyFrom(other.m_dsn);
  m_strTable = other.m_strTable;
  m_tables.CopyFrom(other.m_tables);
  m_strInfoPath = other.m_strInfoPath;
  m_strColumns = other.m_strColumns;
  m_strFilter = other.m_strFilter;
  m_strExtra = other.m_strExtra;
}

// With everything empty the result is 3 for the data source, 4 for the table list and 5 for the
// strings held here: 12.
DWORD CODIInfo::TotalSize() const {
  return m_dsn.TotalSize() + m_strTable.GetLength() + m_tables.TotalSize() + m_strInfoPath.GetLength() +
         m_strColumns.GetLength() + m_strFilter.GetLength() + m_strExtra.GetLength() + 5;
}

// The nested objects pick their direction from the same archive, so their calls stand outside the
// branch and keep one order for both directions.
void CODIInfo::Serialize(CArchive& ar) {
  m_dsn.Serialize(ar);
  m_tables.Serialize(ar);
  if (ar.IsStoring()) {
    ar << m_strTable << m_strInfoPath << m_strColumns << m_strFilter << m_strExtra;
  } else {
    ar >> m_strTable >> m_strInfoPath >> m_strColumns >> m_strFilter >> m_strExtra;
  }
}

// ---- catalog recordsets ------------------------------------------------------------

namespace {

// An empty argument becomes a null pointer, which the catalog functions take as "no restriction";
// an empty string could instead match only objects lacking that part. The pointer refers to the
// CString's own buffer, so the string must outlive the call.
SQLCHAR* Arg(const CString& text) {
  return text.IsEmpty() ? nullptr : reinterpret_cast<SQLCHAR*>(const_cast<char*>(static_cast<const char*>(text)));
}
// Pairs with Arg: length 0 goes with the null pointer, SQL_NTS with a terminated string.
SQLSMALLINT ArgLength(const CString& text) { return text.IsEmpty() ? 0 : SQL_NTS; }

// A failed query counts as "not supported".
BOOL DriverHas(CDatabase* db, SQLUSMALLINT function) {
  SQLUSMALLINT supported = SQL_FALSE;
  SQLRETURN rc = SQLGetFunctions(db->m_hdbc, function, &supported);
  return (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && supported == SQL_TRUE;
}

}  // namespace

CTables::CTables(CDatabase* db) : CRecordset(db) {
  // Must equal the number of RFX calls in DoFieldExchange; the other two recordsets follow the
  // same rule.
  m_nFields = 5;
  m_nDefaultType = forwardOnly;
}

// A null statement is replaced by "!", a placeholder: PrepareAndExecute ignores the text and calls
// SQLTables.
BOOL CTables::Open(UINT openType, const char* sql, DWORD options) {
  return CRecordset::Open(openType, sql != nullptr ? sql : "!", options);
}

void CTables::PrepareAndExecute() {
  SQLRETURN rc;
  // In asynchronous mode ODBC expects the same call to be repeated until it stops answering
  // SQL_STILL_EXECUTING.
  do {
    rc = SQLTables(m_hstmt, Arg(m_strQualifierParam), ArgLength(m_strQualifierParam), Arg(m_strOwnerParam),
                   ArgLength(m_strOwnerParam), Arg(m_strNameParam), ArgLength(m_strNameParam), Arg(m_strTypeParam),
                   ArgLength(m_strTypeParam));
  } while (rc == SQL_STILL_EXECUTING);
  if (!Check(rc)) ThrowDBException(rc);
}

// The exchange binds by position, so the order of the calls must follow the column order of the
// SQLTables result.
void CTables::DoFieldExchange(CFieldExchange* pFX) {
  pFX->SetFieldType(CFieldExchange::outputColumn);
  RFX_Text(pFX, "table_qualifier", m_strQualifier);
  RFX_Text(pFX, "table_owner", m_strOwner);
  RFX_Text(pFX, "table_name", m_strName);
  RFX_Text(pFX, "table_type", m_strType);
  RFX_Text(pFX, "remarks", m_strRemarks);
}

CColumns::CColumns(CDatabase* db) : CRecordset(db) {
  m_nFields = 12;
  m_nDefaultType = forwardOnly;
}

BOOL CColumns::Open(const char* qualifier, const char* owner, const char* table, const char* column,
                    UINT openType) {
  if (!DriverHas(m_pDatabase, SQL_API_SQLCOLUMNS)) return FALSE;
  // The arguments are kept in members because PrepareAndExecute takes no parameters and reads them
  // from there. Null becomes empty and so places no restriction.
  m_q = qualifier != nullptr ? qualifier : "";
  m_o = owner != nullptr ? owner : "";
  m_t = table != nullptr ? table : "";
  m_c = column != nullptr ? column : "";
  return Open(openType, "!", readOnly);
}

BOOL CColumns::Open(UINT openType, const char* sql, DWORD options) {
  BOOL open = CRecordset::Open(openType, sql, options);
  // Applies the scale rule to the row that Open leaves current: type 4 with scale 5 ends with 0,
  // type 3 with scale 2 keeps 2.
  if (open && !IsEOF() && m_nDataType != 2 && m_nDataType != 3 && m_nDataType != 91) m_nScale = 0;
  return open;
}

void CColumns::Move(long rows, WORD fetchType) {
  CRecordset::Move(rows, fetchType);
  // Past either end there is no current row whose type could be judged, so the scale is left
  // alone.
  if (!IsEOF() && !IsBOF() && m_nDataType != 2 && m_nDataType != 3 && m_nDataType != 91) m_nScale = 0;
}

// The null column name asks for all columns of the table.
BOOL CColumns::GetColumns(const CTableItem& item) {
  return Open(item.m_strQualifier, item.m_strOwner, item.m_strName, nullptr, forwardOnly);
}

// The form is compared as a whole value, not as bit flags, so 3 gives the bare column name. Empty
// parts keep their dots: form 2 with no owner gives ".t.c".
void CColumns::GetInfo(CODBCFieldInfo& info, unsigned short nameForm) const {
  CString prefix;
  if (nameForm == 1) {
    prefix = m_strQualifier + "." + m_strOwner + "." + m_strTableName + ".";
  } else if (nameForm == 2) {
    prefix = m_strOwner + "." + m_strTableName + ".";
  } else if (nameForm == 4) {
    prefix = m_strTableName + ".";
  }
  info.m_strName = prefix + m_strColumnName;
  info.m_nSQLType = static_cast<SWORD>(m_nDataType);
  // SQLULEN is unsigned, so a negative precision would turn into a huge number; it becomes 0
  // instead.
  info.m_nPrecision = static_cast<SQLULEN>(m_nPrecision < 0 ? 0 : m_nPrecision);
  info.m_nScale = static_cast<SWORD>(m_nScale);
  info.m_nNullability = static_cast<SWORD>(m_nNullable);
}

void CColumns::PrepareAndExecute() {
  SQLRETURN rc;
  do {
    rc = SQLColumns(m_hstmt, Arg(m_q), ArgLength(m_q), Arg(m_o), ArgLength(m_o), Arg(m_t), ArgLength(m_t), Arg(m_c),
                    ArgLength(m_c));
  } while (rc == SQL_STILL_EXECUTING);
  if (!Check(rc)) ThrowDBException(rc);
}

void CColumns::DoFieldExchange(CFieldExchange* pFX) {
  pFX->SetFieldType(CFieldExchange::outputColumn);
  RFX_Text(pFX, "TABLE_QUALIFIER", m_strQualifier);
  RFX_Text(pFX, "TABLE_OWNER", m_strOwner);
  RFX_Text(pFX, "TABLE_NAME", m_strTableName);
  RFX_Text(pFX, "COLUMN_NAME", m_strColumnName);
  RFX_Int(pFX, "DATA_TYPE", m_nDataType);
  RFX_Text(pFX, "TYPE_NAME", m_strTypeName);
  RFX_Long(pFX, "PRECISION", m_nPrecision);
  RFX_Long(pFX, "LENGTH", m_nLength);
  RFX_Int(pFX, "SCALE", m_nScale);
  RFX_Int(pFX, "RADIX", m_nRadix);
  RFX_Int(pFX, "NULLABLE", m_nNullable);
  RFX_Text(pFX, "REMARKS", m_strRemarks);
}

bool CPrimaryKeys::s_bHideForTest = false;

CPrimaryKeys::CPrimaryKeys(CDatabase* db) : CRecordset(db) {
  m_nFields = 6;
  m_nDefaultType = forwardOnly;
  m_strSort = "KEY_SEQ";
}

// Asks for the one function first, then falls back to the driver's full function table, where
// SQLBindParameter must be present as well.
BOOL CPrimaryKeys::IsSupport() {
  if (s_bHideForTest) return FALSE;
  if (DriverHas(m_pDatabase, SQL_API_SQLPRIMARYKEYS)) return TRUE;
  // SQL_API_ALL_FUNCTIONS fills an array of 100 entries, so the buffer must not be smaller.
  SQLUSMALLINT table[100] = {};
  SQLRETURN rc = SQLGetFunctions(m_pDatabase->m_hdbc, SQL_API_ALL_FUNCTIONS, table);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return FALSE;
  return table[SQL_API_SQLPRIMARYKEYS] && table[SQL_API_SQLBINDPARAMETER];
}

// An unsupported driver is turned away before the stored arguments or the sort clause are touched.
BOOL CPrimaryKeys::Open(const char* qualifier, const char* owner, const char* table, UINT openType) {
  if (!IsSupport()) return FALSE;
  m_q = qualifier != nullptr ? qualifier : "";
  m_o = owner != nullptr ? owner : "";
  m_t = table != nullptr ? table : "";
  // The catalog already answers in key order; a sort clause has no statement to go into.
  m_strSort.Empty();
  BOOL open = CRecordset::Open(openType, "!", readOnly);
  m_strSort = "KEY_SEQ";
  return open;
}

// FALSE means the keys could not be asked for; a table without a primary key opens but has no
// rows, so callers must test IsEOF too.
BOOL CPrimaryKeys::GetPrimaryKeys(const CTableItem& item) {
  return Open(item.m_strQualifier, item.m_strOwner, item.m_strName, forwardOnly);
}

void CPrimaryKeys::PrepareAndExecute() {
  SQLRETURN rc;
  do {
    rc = SQLPrimaryKeys(m_hstmt, Arg(m_q), ArgLength(m_q), Arg(m_o), ArgLength(m_o), Arg(m_t), ArgLength(m_t));
  } while (rc == SQL_STILL_EXECUTING);
  if (!Check(rc)) ThrowDBException(rc);
}

void CPrimaryKeys::DoFieldExchange(CFieldExchange* pFX) {
  pFX->SetFieldType(CFieldExchange::outputColumn);
  RFX_Text(pFX, "TABLE_QUALIFIER", m_strQualifier);
  RFX_Text(pFX, "TABLE_OWNER", m_strOwner);
  RFX_Text(pFX, "TABLE_NAME", m_strTableName);
  RFX_Text(pFX, "COLUMN_NAME", m_strColumnName);
  // The position of the column within the key, counted from 1, which matters for keys of several
  // columns.
  RFX_Int(pFX, "KEY_SEQ", m_nKeySeq);
  RFX_Text(pFX, "PK_NAME", m_strPKName);
}
