// CDatabase over unixODBC's narrow calls, and the process-wide environment.
#include "platform/odbc/database.h"

#include <algorithm>
#include <mutex>

#include "platform/odbc/recordset.h"

// Opens one ODBC connection per object, records what the driver can do, and runs statements that
// return no rows to the caller. Open only builds a connection string; OpenEx does the work on the
// shared environment and sets the members once the driver has connected, so a failed attempt
// leaves the object closed. Errors leave as CDBException, with diagnostics read before the handle
// they belong to is freed. Recordsets enter themselves in a list so that Close can end them before
// the connection goes.
IMPLEMENT_DYNAMIC(CDatabase, CObject)

SQLHENV AfxGetHENV() {
  static SQLHENV henv = SQL_NULL_HENV;
  static std::once_flag once;
  std::call_once(once, [] {
    SQLHENV made = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &made))) return;
    // The version must be set before a connection is allocated on the environment. If the
    // allocation above fails, the lambda still returns normally, so it is not tried again and
    // later calls get the null handle too.
    SQLSetEnvAttr(made, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    henv = made;
  });
  return henv;
}

namespace {

CString GetInfoText(SQLHDBC hdbc, SQLUSMALLINT what) {
  char buffer[256] = {0};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(hdbc, what, buffer, sizeof buffer, &length))) return CString();
  return CString(buffer);
}

SQLUINTEGER GetInfoMask(SQLHDBC hdbc, SQLUSMALLINT what) {
  SQLUINTEGER mask = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(hdbc, what, &mask, sizeof mask, nullptr))) return 0;
  return mask;
}

}  // namespace

// Both timeouts are in seconds, and 0 means the attribute is not set, which leaves the driver's
// own default.
CDatabase::CDatabase()
    : m_hdbc(SQL_NULL_HDBC),
      m_dwLoginTimeout(15),
      m_dwQueryTimeout(15),
      m_bUpdatable(FALSE),
      m_bTransactions(FALSE),
      m_bPositionedUpdate(FALSE),
      m_bPositionedDelete(FALSE) {}

CDatabase::~CDatabase() {
  // An exception leaving a destructor would end the program, so a failure while closing is dropped
  // here.
  try {
    Close();
  } catch (const CException&) {
  }
}

BOOL CDatabase::Open(const char* dsn, BOOL exclusive, BOOL readOnly, const char* connect,
                     BOOL useCursorLibrary) {
  CString text = connect != nullptr ? connect : "";
  if (dsn != nullptr && *dsn != 0) {
    // Adds the separator only where it is missing: "UID=a" with the source "db" becomes
    // "UID=a;DSN=db", and "UID=a;" gives the same.
    if (!text.IsEmpty() && text[text.GetLength() - 1] != ';') text += ";";
    text += "DSN=";
    text += dsn;
  }
  DWORD options = noOdbcDialog;
  if (exclusive) options |= openExclusive;
  if (readOnly) options |= openReadOnly;
  if (useCursorLibrary) options |= useCursorLib;
  return OpenEx(text, options);
}

BOOL CDatabase::OpenEx(const char* connect, DWORD options) {
  if (IsOpen()) AfxThrowDBException(AFX_SQL_ERROR_ILLEGAL_MODE);
  if (options & openExclusive) AfxThrowDBException(AFX_SQL_ERROR_ILLEGAL_MODE);
  SQLHENV henv = AfxGetHENV();
  if (henv == SQL_NULL_HENV) AfxThrowDBException(AFX_SQL_ERROR_CONNECT_FAIL);
  CString text = connect != nullptr ? connect : "";
  // The prefix is removed in any letter case before the driver sees the string and put back in
  // m_strConnect, so a stored string can be passed to OpenEx again.
  if (text.Left(5).CompareNoCase("ODBC;") == 0) text = text.Mid(5);

  SQLHDBC hdbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, henv, &hdbc))) {
    AfxThrowDBException(AFX_SQL_ERROR_CONNECT_FAIL);
  }
  // Attributes the driver cannot take are not fatal: the connection works without them.
  if (m_dwLoginTimeout != 0) {
    SQLSetConnectAttr(hdbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_dwLoginTimeout)), 0);
  }
  // The choice of cursor library has to be made before connecting, so it cannot move below
  // SQLDriverConnect.
  if (options & useCursorLib) {
    SQLSetConnectAttr(hdbc, SQL_ATTR_ODBC_CURSORS, reinterpret_cast<SQLPOINTER>(SQL_CUR_USE_IF_NEEDED), 0);
  }
  if (options & openReadOnly) {
    SQLSetConnectAttr(hdbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
  }
  char completed[2048] = {0};
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLDriverConnect(hdbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.GetString())),
                                  SQL_NTS, reinterpret_cast<SQLCHAR*>(completed), sizeof completed, &length,
                                  SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    CDBException e(rc);
    e.BuildErrorString(henv, hdbc, SQL_NULL_HSTMT);
    SQLFreeHandle(SQL_HANDLE_DBC, hdbc);
    throw e;
  }
  m_hdbc = hdbc;
  m_strConnect = CString("ODBC;") + (completed[0] != 0 ? CString(completed) : text);

  // An information call that fails gives empty text, which is not "Y", so such a source counts as
  // updatable unless the caller asked for read-only.
  m_bUpdatable = !(options & openReadOnly) && GetInfoText(hdbc, SQL_DATA_SOURCE_READ_ONLY) != "Y";
  SQLUSMALLINT txn = SQL_TC_NONE;
  if (SQL_SUCCEEDED(SQLGetInfo(hdbc, SQL_TXN_CAPABLE, &txn, sizeof txn, nullptr))) m_bTransactions = txn != SQL_TC_NONE;
  m_strQuote = GetInfoText(hdbc, SQL_IDENTIFIER_QUOTE_CHAR);
  SQLUINTEGER positioned = GetInfoMask(hdbc, SQL_POSITIONED_STATEMENTS);
  m_bPositionedUpdate = (positioned & SQL_PS_POSITIONED_UPDATE) != 0;
  m_bPositionedDelete = (positioned & SQL_PS_POSITIONED_DELETE) != 0;
  return TRUE;
}

// Works from the back of the list, and each recordset's Close has to take it off through
// RemoveRecordset, or the loop would not end. Calling Close again on a closed database returns at
// the null handle.
void CDatabase::Close() {
  // A recordset left open would keep a statement of a freed connection.
  while (!m_recordsets.empty()) m_recordsets.back()->Close();
  if (m_hdbc == SQL_NULL_HDBC) return;
  SQLDisconnect(m_hdbc);
  SQLFreeHandle(SQL_HANDLE_DBC, m_hdbc);
  m_hdbc = SQL_NULL_HDBC;
  m_strConnect.Empty();
  m_strQuote.Empty();
  m_bUpdatable = m_bTransactions = m_bPositionedUpdate = m_bPositionedDelete = FALSE;
}

CString CDatabase::GetDatabaseName() const {
  if (!IsOpen()) return CString();
  return GetInfoText(m_hdbc, SQL_DATABASE_NAME);
}

void CDatabase::ExecuteSQL(const char* sql) {
  if (!IsOpen()) AfxThrowDBException(AFX_SQL_ERROR_DATABASE_CLOSED);
  SQLHSTMT hstmt = SQL_NULL_HSTMT;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, m_hdbc, &hstmt);
  if (!SQL_SUCCEEDED(rc)) AfxThrowDBException(rc, m_hdbc);
  if (m_dwQueryTimeout != 0) {
    SQLSetStmtAttr(hstmt, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_dwQueryTimeout)), 0);
  }
  rc = SQLExecDirect(hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
  // SQL_NO_DATA is the answer to an UPDATE or DELETE that matched no row, which is not an error.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    CDBException e(rc);
    e.BuildErrorString(AfxGetHENV(), m_hdbc, hstmt);
    SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
    throw e;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
}

CString CDatabase::QuoteName(const char* name, const char* quote) {
  CString text = name != nullptr ? name : "";
  CString q = quote != nullptr ? quote : "";
  // A driver that does not support quoting reports a blank as its quote character. Trimming makes
  // that empty and selects the bracket form, where a]b becomes [a]]b].
  q.Trim();
  if (q.IsEmpty()) {
    text.Replace("]", "]]");
    return "[" + text + "]";
  }
  // A quote inside the name is doubled so it does not end the identifier: with the quote " the
  // name a"b becomes "a""b".
  text.Replace(q, q + q);
  return q + text + q;
}

void CDatabase::AddRecordset(CRecordset* recordset) {
  // Adding a recordset twice keeps one entry, so a single RemoveRecordset is enough; removing one
  // that is not listed changes nothing.
  if (std::find(m_recordsets.begin(), m_recordsets.end(), recordset) == m_recordsets.end()) {
    m_recordsets.push_back(recordset);
  }
}

void CDatabase::RemoveRecordset(CRecordset* recordset) {
  m_recordsets.erase(std::remove(m_recordsets.begin(), m_recordsets.end(), recordset), m_recordsets.end());
}
