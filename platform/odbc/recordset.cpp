// CRecordset: cursor moves over the driver's static or forward-only cursor,
// and the statements of Edit, AddNew and Delete.
#include "platform/odbc/recordset.h"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/odbc/fieldvalue.h"
#include "platform/odbc/sqlnames.h"

IMPLEMENT_DYNAMIC(CRecordset, CObject)

using qelodbc::HasBareBlank;
using qelodbc::ParseTable;
using qelodbc::ReadNamePart;
using qelodbc::Unquote;

namespace {

struct CFieldState {
  bool null = false;
  bool dirty = false;
  std::string fetched;   // the value the row was read with (the searched WHERE binds it)
  bool fetchedNull = false;
  std::string saved;     // the value at Edit or AddNew (to tell changed fields)
  SQLUSMALLINT column = 0;
  SQLSMALLINT columnType = 0;
};

struct CRowValue {
  std::string bytes;
  bool null = false;
};

// Frees a statement handle on every way out, and gives autocommit back.
class CRowStatement {
 public:
  CRowStatement(CDatabase* db) : m_db(db) {
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, db->m_hdbc, &m_hstmt);
    if (!SQL_SUCCEEDED(rc)) AfxThrowDBException(rc, db->m_hdbc);
  }
  ~CRowStatement() {
    SQLFreeHandle(SQL_HANDLE_STMT, m_hstmt);
    if (m_inTransaction) {
      SQLEndTran(SQL_HANDLE_DBC, m_db->m_hdbc, SQL_ROLLBACK);
      SQLSetConnectAttr(m_db->m_hdbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    }
  }
  void BeginTransaction() {
    SQLRETURN rc = SQLSetConnectAttr(m_db->m_hdbc, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    if (!SQL_SUCCEEDED(rc)) AfxThrowDBException(rc, m_db->m_hdbc);
    m_inTransaction = true;
  }
  void Commit() {
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, m_db->m_hdbc, SQL_COMMIT);
    if (!SQL_SUCCEEDED(rc)) AfxThrowDBException(rc, m_db->m_hdbc);
    m_inTransaction = false;
    SQLSetConnectAttr(m_db->m_hdbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  }
  // Runs the statement with the values bound; returns the rows it touched.
  SQLLEN Run(const CString& sql, std::vector<qelodbc::CStagedValue>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
      qelodbc::BindStaged(m_db->m_hdbc, m_hstmt, static_cast<SQLUSMALLINT>(i + 1), values[i]);
    }
    SQLRETURN rc = SQLExecDirect(m_hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.GetString())), SQL_NTS);
    if (rc == SQL_NO_DATA) return 0;
    if (!SQL_SUCCEEDED(rc)) AfxThrowDBException(rc, m_db->m_hdbc, m_hstmt);
    SQLLEN rows = 0;
    if (!SQL_SUCCEEDED(SQLRowCount(m_hstmt, &rows))) rows = -1;
    return rows;
  }
  // Runs a COUNT(*) query and returns its count.
  long Count(const CString& sql, std::vector<qelodbc::CStagedValue>& values) {
    Run(sql, values);
    SQLRETURN rc = SQLFetch(m_hstmt);
    if (!SQL_SUCCEEDED(rc)) AfxThrowDBException(rc, m_db->m_hdbc, m_hstmt);
    SQLINTEGER count = 0;
    SQLLEN indicator = 0;
    rc = SQLGetData(m_hstmt, 1, SQL_C_SLONG, &count, 0, &indicator);
    if (!SQL_SUCCEEDED(rc)) AfxThrowDBException(rc, m_db->m_hdbc, m_hstmt);
    SQLFreeStmt(m_hstmt, SQL_CLOSE);
    SQLFreeStmt(m_hstmt, SQL_RESET_PARAMS);
    return count;
  }

 private:
  CDatabase* m_db;
  SQLHSTMT m_hstmt = SQL_NULL_HSTMT;
  bool m_inTransaction = false;
};

}  // namespace

struct CRecordsetData {
  std::vector<CFieldExchangeItem> columns;
  std::vector<CFieldExchangeItem> params;
  std::vector<CFieldState> states;
  std::vector<size_t> fetchOrder;          // fields by ascending column
  std::vector<bool> paramNull;
  std::vector<qelodbc::CStagedValue> staged;
  std::vector<CODBCFieldInfo> result;
  std::vector<CString> table;              // name parts of the updatable table
  std::set<long> deleted;                  // cursor rows deleted through this recordset
  std::map<long, std::vector<CRowValue>> changed;  // rows updated through it, as written
  std::vector<CRowValue> beforeAddNew;
  CString sqlSource;                       // as given to Open, for rebuilding on Requery
  CString builtFilter;
  CString builtSort;
  long row = 0;                            // cursor row: 0 before the first
  long rowCount = -1;                      // rows in the cursor, -1 while unknown
  bool positioned = false;
  bool mapped = false;                     // fields tied to the columns of `result`
};

CRecordset::CRecordset(CDatabase* database)
    : m_nFields(0),
      m_nParams(0),
      m_nDefaultType(snapshot),
      m_pDatabase(database),
      m_hstmt(SQL_NULL_HSTMT),
      m_nOpenType(snapshot),
      m_dwOptions(none),
      m_bEOF(TRUE),
      m_bBOF(TRUE),
      m_bDeleted(FALSE),
      m_nEditMode(noMode),
      m_pData(std::make_unique<CRecordsetData>()) {}

CRecordset::~CRecordset() {
  try {
    Close();
  } catch (const CException&) {
  }
}

CString CRecordset::GetDefaultConnect() { return "ODBC;"; }
CString CRecordset::GetDefaultSQL() { return CString(); }
void CRecordset::DoFieldExchange(CFieldExchange*) {}
void CRecordset::PreBindFields() {}

void CRecordset::ThrowDBException(RETCODE retCode, SQLHSTMT hstmt) {
  AfxThrowDBException(retCode, m_pDatabase != nullptr ? m_pDatabase->m_hdbc : SQL_NULL_HDBC,
                      hstmt != SQL_NULL_HSTMT ? hstmt : m_hstmt);
}

BOOL CRecordset::Open(UINT openType, const char* sql, DWORD options) {
  if (IsOpen()) Close();
  if (openType == AFX_DB_USE_DEFAULT_TYPE) openType = m_nDefaultType;
  if (openType != snapshot && openType != forwardOnly) AfxThrowDBException(AFX_SQL_ERROR_DYNASET_NOT_SUPPORTED);
  m_nOpenType = openType;
  m_dwOptions = options;
  if (m_pDatabase == nullptr) {
    m_pOwnDatabase = std::make_unique<CDatabase>();
    m_pOwnDatabase->OpenEx(GetDefaultConnect(), CDatabase::noOdbcDialog);
    m_pDatabase = m_pOwnDatabase.get();
  }
  if (!m_pDatabase->IsOpen()) AfxThrowDBException(AFX_SQL_ERROR_DATABASE_CLOSED);
  m_pData->sqlSource = sql != nullptr ? CString(sql) : GetDefaultSQL();
  try {
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, m_pDatabase->m_hdbc, &m_hstmt);
    if (!SQL_SUCCEEDED(rc)) {
      m_hstmt = SQL_NULL_HSTMT;
      AfxThrowDBException(rc, m_pDatabase->m_hdbc);
    }
    m_pDatabase->AddRecordset(this);
    OnSetOptions(m_hstmt);
    DoOpen(m_pData->sqlSource);
  } catch (const CException&) {
    Close();
    throw;
  }
  return TRUE;
}

void CRecordset::OnSetOptions(SQLHSTMT hstmt) {
  if (m_pDatabase->GetQueryTimeout() != 0) {
    SQLSetStmtAttr(hstmt, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_pDatabase->GetQueryTimeout())), 0);
  }
  if (m_nOpenType == forwardOnly) return;
  SQLRETURN rc = SQLSetStmtAttr(hstmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
  SQLULEN kind = SQL_CURSOR_FORWARD_ONLY;
  if (SQL_SUCCEEDED(rc)) SQLGetStmtAttr(hstmt, SQL_ATTR_CURSOR_TYPE, &kind, 0, nullptr);
  if (kind == SQL_CURSOR_FORWARD_ONLY) AfxThrowDBException(AFX_SQL_ERROR_SNAPSHOT_NOT_SUPPORTED);
  // Positioned changes need a cursor that allows them; else the searched form is used.
  m_pData->positioned = false;
  if (!(m_dwOptions & readOnly) && m_pDatabase->CanUpdate() &&
      (m_pDatabase->CanPositionedUpdate() || m_pDatabase->CanPositionedDelete())) {
    rc = SQLSetStmtAttr(hstmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0);
    SQLULEN concurrency = SQL_CONCUR_READ_ONLY;
    if (SQL_SUCCEEDED(rc)) SQLGetStmtAttr(hstmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr);
    m_pData->positioned = concurrency != SQL_CONCUR_READ_ONLY;
  }
}

void CRecordset::DoOpen(const char* sql) {
  m_pData->result.clear();  // the fields are matched to the new result below
  m_pData->mapped = false;
  CollectFields();
  BuildSQL(sql);
  Execute();
  DescribeResult();
  PreBindFields();
  CollectFields();
  m_pData->deleted.clear();
  m_pData->changed.clear();
  m_pData->rowCount = -1;
  m_pData->row = 0;
  m_bBOF = m_bEOF = FALSE;
  m_bDeleted = FALSE;
  m_nEditMode = noMode;
  if (m_nOpenType == forwardOnly) {
    FetchNext();
  } else {
    FetchAbsolute(1);
  }
  if (m_bEOF) m_bBOF = TRUE;  // an empty result
}

void CRecordset::BuildSQL(const char* sql) {
  CString text = sql != nullptr ? sql : "";
  text.Trim();
  m_pData->builtFilter = m_strFilter;
  m_pData->builtSort = m_strSort;
  CString head = text.Left(6);
  if (text == "!" ) {
    m_strSQL.Empty();  // a catalog function runs instead of a statement
    m_pData->table.clear();
    m_strTableName.Empty();
    return;
  }
  if (head.CompareNoCase("SELECT") != 0 && text.Left(1) != "{" && !text.IsEmpty() && !HasBareBlank(text)) {
    // A bare table name: select the exchanged columns from it.
    std::vector<CString> parts;
    int pos = 0;
    CString part;
    while (ReadNamePart(text, pos, part)) {
      parts.push_back(part);
      if (pos < text.GetLength() && text[pos] == '.') {
        ++pos;
        continue;
      }
      break;
    }
    // Anything else than whole quoted or plain parts is one name as it stands.
    if (pos != text.GetLength() || parts.empty()) parts.assign(1, text);
    CString columns;
    for (const CFieldExchangeItem& item : m_pData->columns) {
      if (!columns.IsEmpty()) columns += ",";
      columns += m_pDatabase->QuoteName(Unquote(item.name));
    }
    CString table;
    for (const CString& p : parts) {
      if (!table.IsEmpty()) table += ".";
      table += m_pDatabase->QuoteName(p);
    }
    text = "SELECT " + (columns.IsEmpty() ? CString("*") : columns) + " FROM " + table;
  }
  m_strSQL = text;
  m_pData->table = ParseTable(text);
  m_strTableName.Empty();
  for (const CString& p : m_pData->table) {
    if (!m_strTableName.IsEmpty()) m_strTableName += ".";
    m_strTableName += p;
  }
  if (!m_strFilter.IsEmpty()) m_strSQL += " WHERE " + m_strFilter;
  if (!m_strSort.IsEmpty()) m_strSQL += " ORDER BY " + m_strSort;
}

void CRecordset::Execute() {
  BindParameters();
  PrepareAndExecute();
}

void CRecordset::BindParameters() {
  SQLFreeStmt(m_hstmt, SQL_RESET_PARAMS);
  CRecordsetData& d = *m_pData;
  if (d.params.size() != m_nParams) AfxThrowDBException(AFX_SQL_ERROR_PARAM_MISMATCH);
  d.paramNull.resize(m_nParams, false);
  d.staged.assign(m_nParams, qelodbc::CStagedValue());
  for (UINT i = 0; i < m_nParams; ++i) {
    qelodbc::StageValue(d.params[i], d.paramNull[i], 0, d.staged[i]);
    qelodbc::BindStaged(m_pDatabase->m_hdbc, m_hstmt, static_cast<SQLUSMALLINT>(i + 1), d.staged[i]);
  }
}

void CRecordset::PrepareAndExecute() {
  SQLRETURN rc;
  do {
    rc = SQLExecDirect(m_hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(m_strSQL.GetString())), SQL_NTS);
  } while (rc == SQL_STILL_EXECUTING);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) ThrowDBException(rc);
}

void CRecordset::DescribeResult() {
  CRecordsetData& d = *m_pData;
  d.result.clear();
  d.mapped = false;
  SQLSMALLINT count = 0;
  SQLRETURN rc = SQLNumResultCols(m_hstmt, &count);
  if (!SQL_SUCCEEDED(rc)) ThrowDBException(rc);
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    char name[512] = {0};
    SQLSMALLINT length = 0, type = 0, scale = 0, nullable = 0;
    SQLULEN size = 0;
    rc = SQLDescribeCol(m_hstmt, static_cast<SQLUSMALLINT>(i), reinterpret_cast<SQLCHAR*>(name), sizeof name,
                        &length, &type, &size, &scale, &nullable);
    if (!SQL_SUCCEEDED(rc)) ThrowDBException(rc);
    CODBCFieldInfo info;
    info.m_strName = name;
    info.m_nSQLType = type;
    info.m_nPrecision = size;
    info.m_nScale = scale;
    info.m_nNullability = nullable;
    d.result.push_back(info);
  }
}

// Runs DoFieldExchange again (members may have moved) and ties each field to
// its result column: by name when every field names a distinct column, else
// by position.
void CRecordset::CollectFields() {
  CRecordsetData& d = *m_pData;
  std::vector<CFieldExchangeItem> columns, params;
  CFieldExchange fx(this, &columns, &params);
  DoFieldExchange(&fx);
  bool reshaped = columns.size() != d.columns.size();
  for (size_t i = 0; !reshaped && i < columns.size(); ++i) reshaped = columns[i].kind != d.columns[i].kind;
  d.columns = std::move(columns);
  d.params = std::move(params);
  if (reshaped) d.states.assign(d.columns.size(), CFieldState());
  if (!IsOpen() || d.result.empty()) return;
  if (!reshaped && d.mapped) return;  // tied already: a pass per row stays cheap
  if (d.columns.size() != m_nFields) AfxThrowDBException(AFX_SQL_ERROR_FIELD_SCHEMA_MISMATCH);
  std::vector<SQLUSMALLINT> byName(d.columns.size(), 0);
  std::set<SQLUSMALLINT> used;
  bool named = true;
  for (size_t i = 0; named && i < d.columns.size(); ++i) {
    CString name = Unquote(d.columns[i].name != nullptr ? d.columns[i].name : "");
    for (size_t c = 0; c < d.result.size(); ++c) {
      if (d.result[c].m_strName.CompareNoCase(name) == 0 && !used.count(static_cast<SQLUSMALLINT>(c + 1))) {
        byName[i] = static_cast<SQLUSMALLINT>(c + 1);
        used.insert(byName[i]);
        break;
      }
    }
    named = byName[i] != 0;
  }
  if (!named && d.columns.size() > d.result.size()) AfxThrowDBException(AFX_SQL_ERROR_FIELD_SCHEMA_MISMATCH);
  std::vector<std::pair<SQLUSMALLINT, size_t>> order;
  for (size_t i = 0; i < d.columns.size(); ++i) {
    SQLUSMALLINT column = named ? byName[i] : static_cast<SQLUSMALLINT>(i + 1);
    d.states[i].column = column;
    d.states[i].columnType = d.result[column - 1].m_nSQLType;
    order.emplace_back(column, i);
  }
  std::sort(order.begin(), order.end());
  d.fetchOrder.clear();
  for (const auto& o : order) d.fetchOrder.push_back(o.second);
  d.mapped = true;
}

void CRecordset::LoadFields() {
  CRecordsetData& d = *m_pData;
  CollectFields();
  for (size_t i : d.fetchOrder) {
    CFieldState& s = d.states[i];
    s.null = !qelodbc::GetColumnData(m_pDatabase->m_hdbc, m_hstmt, s.column, s.columnType, d.columns[i]);
    s.dirty = false;
  }
  // A row changed through this recordset shows what was written: the cursor
  // still holds what it read.
  auto changed = d.changed.find(d.row);
  if (changed != d.changed.end() && changed->second.size() == d.columns.size()) {
    for (size_t i = 0; i < d.columns.size(); ++i) {
      qelodbc::RestoreValue(d.columns[i], changed->second[i].bytes);
      d.states[i].null = changed->second[i].null;
    }
  }
  for (size_t i = 0; i < d.columns.size(); ++i) {
    d.states[i].fetched = qelodbc::ValueBytes(d.columns[i]);
    d.states[i].fetchedNull = d.states[i].null;
  }
  m_bDeleted = FALSE;
}

// Lands on cursor row `row` (1-based); past the end leaves EOF set.
void CRecordset::FetchAbsolute(long row) {
  CRecordsetData& d = *m_pData;
  SQLRETURN rc = SQLFetchScroll(m_hstmt, SQL_FETCH_ABSOLUTE, row);
  if (rc == SQL_NO_DATA) {
    d.row = row;
    m_bEOF = TRUE;
    m_bBOF = FALSE;
    if (d.rowCount < 0 || d.rowCount >= row) d.rowCount = row - 1;
    return;
  }
  if (!SQL_SUCCEEDED(rc)) ThrowDBException(rc);
  d.row = row;
  m_bEOF = m_bBOF = FALSE;
  LoadFields();
}

void CRecordset::FetchNext() {
  CRecordsetData& d = *m_pData;
  SQLRETURN rc = SQLFetch(m_hstmt);
  if (rc == SQL_NO_DATA) {
    m_bEOF = TRUE;
    ++d.row;
    return;
  }
  if (!SQL_SUCCEEDED(rc)) ThrowDBException(rc);
  ++d.row;
  m_bEOF = m_bBOF = FALSE;
  LoadFields();
}

void CRecordset::Move(long rows, WORD fetchType) {
  if (!IsOpen()) AfxThrowDBException(AFX_SQL_ERROR_ILLEGAL_MODE);
  if (m_nEditMode != noMode) CancelUpdate();
  CRecordsetData& d = *m_pData;
  if (fetchType == SQL_FETCH_RELATIVE && rows == 1) fetchType = SQL_FETCH_NEXT;
  if (fetchType == SQL_FETCH_RELATIVE && rows == -1) fetchType = SQL_FETCH_PRIOR;
  if (m_nOpenType == forwardOnly) {
    if (fetchType != SQL_FETCH_NEXT) AfxThrowDBException(AFX_SQL_ERROR_RECORDSET_FORWARD_ONLY);
    if (m_bEOF) AfxThrowDBException(AFX_SQL_ERROR_NO_DATA_FOUND);
    FetchNext();
    return;
  }
  auto step = [&](long from, int direction) {
    long r = from + direction;
    while (r >= 1 && d.deleted.count(r)) r += direction;
    if (r < 1) {
      d.row = 0;
      m_bBOF = TRUE;
      m_bEOF = FALSE;
      return;
    }
    FetchAbsolute(r);
  };
  switch (fetchType) {
    case SQL_FETCH_NEXT:
      if (m_bEOF) AfxThrowDBException(AFX_SQL_ERROR_NO_DATA_FOUND);
      step(m_bBOF ? 0 : d.row, +1);
      break;
    case SQL_FETCH_PRIOR:
      if (m_bBOF) AfxThrowDBException(AFX_SQL_ERROR_NO_DATA_FOUND);
      step(d.row, -1);
      break;
    case SQL_FETCH_FIRST:
      step(0, +1);
      if (m_bEOF) m_bBOF = TRUE;
      break;
    case SQL_FETCH_LAST:
      SetAbsolutePosition(-1);
      break;
    case SQL_FETCH_ABSOLUTE:
      SetAbsolutePosition(rows);
      break;
    case SQL_FETCH_RELATIVE:
      if (rows == 0) {
        if (m_bBOF || m_bEOF) AfxThrowDBException(AFX_SQL_ERROR_NO_CURRENT_RECORD);
        FetchAbsolute(d.row);
      }
      for (long i = 0; i < rows; ++i) {
        if (m_bEOF) AfxThrowDBException(AFX_SQL_ERROR_NO_DATA_FOUND);
        step(m_bBOF ? 0 : d.row, +1);
        if (m_bEOF) break;
      }
      for (long i = 0; i > rows; --i) {
        if (m_bBOF) AfxThrowDBException(AFX_SQL_ERROR_NO_DATA_FOUND);
        step(d.row, -1);
        if (m_bBOF) break;
      }
      break;
    default:
      AfxThrowDBException(AFX_SQL_ERROR_ILLEGAL_MODE);
  }
}

void CRecordset::SetAbsolutePosition(long rows) {
  if (!IsOpen()) AfxThrowDBException(AFX_SQL_ERROR_ILLEGAL_MODE);
  if (m_nOpenType == forwardOnly) AfxThrowDBException(AFX_SQL_ERROR_RECORDSET_FORWARD_ONLY);
  if (m_nEditMode != noMode) CancelUpdate();
  CRecordsetData& d = *m_pData;
  if (rows > 0) {
    long r = rows;
    for (long deleted : d.deleted) {
      if (deleted <= r) ++r;
    }
    FetchAbsolute(r);
    return;
  }
  if (rows == 0) {
    d.row = 0;
    m_bBOF = TRUE;
    m_bEOF = FALSE;
    return;
  }
  if (d.rowCount < 0) {
    // The cursor's size: its last row's number.
    // Probed with absolute fetches, doubling then halving: drivers differ
    // in what SQL_ATTR_ROW_NUMBER reports after SQL_FETCH_LAST.
    auto exists = [&](long row) {
      SQLRETURN rc = SQLFetchScroll(m_hstmt, SQL_FETCH_ABSOLUTE, row);
      if (rc == SQL_NO_DATA) return false;
      if (!SQL_SUCCEEDED(rc)) ThrowDBException(rc);
      return true;
    };
    long low = 0, high = 1;
    while (exists(high)) {
      low = high;
      if (high > LONG_MAX / 2) break;
      high *= 2;
    }
    while (high - low > 1) {
      long middle = low + (high - low) / 2;
      if (exists(middle)) {
        low = middle;
      } else {
        high = middle;
      }
    }
    d.rowCount = low;
  }
  long r = d.rowCount + 1;
  for (long i = 0; i < -rows; ++i) {
    --r;
    while (r >= 1 && d.deleted.count(r)) --r;
    if (r < 1) break;
  }
  if (r < 1) {
    d.row = 0;
    m_bBOF = TRUE;
    m_bEOF = d.rowCount == static_cast<long>(d.deleted.size());
    return;
  }
  FetchAbsolute(r);
}

BOOL CRecordset::Requery() {
  if (!IsOpen()) AfxThrowDBException(AFX_SQL_ERROR_ILLEGAL_MODE);
  try {
    SQLFreeStmt(m_hstmt, SQL_CLOSE);
    if (m_strFilter != m_pData->builtFilter || m_strSort != m_pData->builtSort) {
      // A changed filter or sort is a new statement, on a fresh handle.
      SQLFreeHandle(SQL_HANDLE_STMT, m_hstmt);
      m_hstmt = SQL_NULL_HSTMT;
      SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, m_pDatabase->m_hdbc, &m_hstmt);
      if (!SQL_SUCCEEDED(rc)) {
        m_hstmt = SQL_NULL_HSTMT;
        AfxThrowDBException(rc, m_pDatabase->m_hdbc);
      }
      OnSetOptions(m_hstmt);
    }
    DoOpen(m_pData->sqlSource);
  } catch (const CException&) {
    Close();
    throw;
  }
  return TRUE;
}

void CRecordset::Close() {
  if (m_hstmt != SQL_NULL_HSTMT) {
    SQLFreeHandle(SQL_HANDLE_STMT, m_hstmt);
    m_hstmt = SQL_NULL_HSTMT;
  }
  if (m_pDatabase != nullptr) m_pDatabase->RemoveRecordset(this);
  CRecordsetData& d = *m_pData;
  d.result.clear();
  d.mapped = false;
  d.states.clear();
  d.columns.clear();
  d.params.clear();
  d.staged.clear();
  d.deleted.clear();
  d.changed.clear();
  d.beforeAddNew.clear();
  d.fetchOrder.clear();
  m_bEOF = m_bBOF = TRUE;
  m_bDeleted = FALSE;
  m_nEditMode = noMode;
}

BOOL CRecordset::CanUpdate() const {
  return IsOpen() && m_pDatabase->CanUpdate() && m_nOpenType != forwardOnly &&
         !(m_dwOptions & (readOnly | appendOnly)) && !m_pData->table.empty();
}

BOOL CRecordset::CanAppend() const {
  return IsOpen() && m_pDatabase->CanUpdate() && m_nOpenType != forwardOnly && !(m_dwOptions & readOnly) &&
         !m_pData->table.empty();
}

void CRecordset::ThrowIfNoRow() {
  if (m_bEOF || m_bBOF || m_bDeleted) AfxThrowDBException(AFX_SQL_ERROR_NO_CURRENT_RECORD);
}

void CRecordset::Edit() {
  if (!CanUpdate()) AfxThrowDBException(AFX_SQL_ERROR_RECORDSET_READONLY);
  if (m_nEditMode != noMode) CancelUpdate();
  ThrowIfNoRow();
  CRecordsetData& d = *m_pData;
  CollectFields();
  for (size_t i = 0; i < d.columns.size(); ++i) {
    d.states[i].saved = qelodbc::ValueBytes(d.columns[i]);
    d.states[i].dirty = false;
  }
  m_nEditMode = edit;
}

void CRecordset::AddNew() {
  if (!CanAppend()) AfxThrowDBException(AFX_SQL_ERROR_RECORDSET_READONLY);
  if (m_nEditMode != noMode) CancelUpdate();
  CRecordsetData& d = *m_pData;
  CollectFields();
  d.beforeAddNew.assign(d.columns.size(), CRowValue());
  for (size_t i = 0; i < d.columns.size(); ++i) {
    d.beforeAddNew[i].bytes = qelodbc::ValueBytes(d.columns[i]);
    d.beforeAddNew[i].null = d.states[i].null;
    qelodbc::SetPseudoNull(d.columns[i]);
    d.states[i].saved = qelodbc::ValueBytes(d.columns[i]);
    d.states[i].null = true;
    d.states[i].dirty = false;
  }
  m_nEditMode = addnew;
}

void CRecordset::CancelUpdate() {
  CRecordsetData& d = *m_pData;
  if (m_nEditMode == noMode) return;
  CollectFields();
  if (m_nEditMode == addnew) {
    for (size_t i = 0; i < d.columns.size() && i < d.beforeAddNew.size(); ++i) {
      qelodbc::RestoreValue(d.columns[i], d.beforeAddNew[i].bytes);
      d.states[i].null = d.beforeAddNew[i].null;
      d.states[i].dirty = false;
    }
  } else {
    for (size_t i = 0; i < d.columns.size(); ++i) {
      qelodbc::RestoreValue(d.columns[i], d.states[i].fetched);
      d.states[i].null = d.states[i].fetchedNull;
      d.states[i].dirty = false;
    }
  }
  d.beforeAddNew.clear();
  m_nEditMode = noMode;
}

BOOL CRecordset::Update() {
  if (m_nEditMode == noMode) AfxThrowDBException(AFX_SQL_ERROR_ILLEGAL_MODE);
  CRecordsetData& d = *m_pData;
  CollectFields();
  bool any = false;
  for (size_t i = 0; i < d.columns.size(); ++i) {
    CFieldState& s = d.states[i];
    if (!(m_dwOptions & noDirtyFieldCheck) && qelodbc::ValueBytes(d.columns[i]) != s.saved) {
      s.dirty = true;
      s.null = false;
    }
    any = any || s.dirty;
  }
  if (!any) {
    CancelUpdate();
    return FALSE;
  }
  bool insert = m_nEditMode == addnew;
  WriteRow(insert);
  if (insert) {
    CancelUpdate();  // the current row's values come back
  } else {
    std::vector<CRowValue> written(d.columns.size());
    for (size_t i = 0; i < d.columns.size(); ++i) {
      written[i].bytes = qelodbc::ValueBytes(d.columns[i]);
      written[i].null = d.states[i].null;
      d.states[i].fetched = written[i].bytes;
      d.states[i].fetchedNull = written[i].null;
      d.states[i].dirty = false;
    }
    d.changed[d.row] = std::move(written);
    m_nEditMode = noMode;
  }
  return TRUE;
}

void CRecordset::Delete() {
  if (!CanUpdate()) AfxThrowDBException(AFX_SQL_ERROR_RECORDSET_READONLY);
  if (m_nEditMode != noMode) CancelUpdate();
  ThrowIfNoRow();
  ChangeCurrentRow("DELETE FROM ", true);
  m_pData->deleted.insert(m_pData->row);
  m_pData->changed.erase(m_pData->row);
  m_bDeleted = TRUE;
}

void CRecordset::WriteRow(bool insert) {
  CRecordsetData& d = *m_pData;
  if (d.table.empty()) AfxThrowDBException(AFX_SQL_ERROR_RECORDSET_READONLY);
  if (!insert) {
    ChangeCurrentRow("UPDATE ", false);
    return;
  }
  CString table;
  for (const CString& p : d.table) {
    if (!table.IsEmpty()) table += ".";
    table += m_pDatabase->QuoteName(p);
  }
  CString names, marks;
  std::vector<qelodbc::CStagedValue> values;
  for (size_t i = 0; i < d.columns.size(); ++i) {
    if (!d.states[i].dirty) continue;
    if (!names.IsEmpty()) {
      names += ",";
      marks += ",";
    }
    names += m_pDatabase->QuoteName(Unquote(d.columns[i].name));
    marks += "?";
    values.emplace_back();
    qelodbc::StageValue(d.columns[i], d.states[i].null, d.states[i].columnType, values.back());
  }
  CString sql = "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
  CRowStatement statement(m_pDatabase);
  SQLLEN rows = statement.Run(sql, values);
  if (rows == 0) AfxThrowDBException(AFX_SQL_ERROR_NO_ROWS_AFFECTED);
}

// An UPDATE (SET list of the dirty fields) or DELETE of the current row,
// positioned where the driver offers it, else searched by the fetched values.
void CRecordset::ChangeCurrentRow(const CString& verb, bool remove) {
  CRecordsetData& d = *m_pData;
  if (d.table.empty()) AfxThrowDBException(AFX_SQL_ERROR_RECORDSET_READONLY);
  CString table;
  for (const CString& p : d.table) {
    if (!table.IsEmpty()) table += ".";
    table += m_pDatabase->QuoteName(p);
  }
  CString sql = verb + table;
  std::vector<qelodbc::CStagedValue> values;
  if (!remove) {
    CString set;
    for (size_t i = 0; i < d.columns.size(); ++i) {
      if (!d.states[i].dirty) continue;
      if (!set.IsEmpty()) set += ",";
      set += m_pDatabase->QuoteName(Unquote(d.columns[i].name)) + "=?";
      values.emplace_back();
      qelodbc::StageValue(d.columns[i], d.states[i].null, d.states[i].columnType, values.back());
    }
    sql += " SET " + set;
  }
  bool positioned = d.positioned && (remove ? m_pDatabase->CanPositionedDelete() : m_pDatabase->CanPositionedUpdate());
  CRowStatement statement(m_pDatabase);
  if (positioned) {
    char cursor[256] = {0};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetCursorName(m_hstmt, reinterpret_cast<SQLCHAR*>(cursor), sizeof cursor, &length);
    if (!SQL_SUCCEEDED(rc)) ThrowDBException(rc);
    sql += " WHERE CURRENT OF ";
    sql += cursor;
    SQLLEN rows = statement.Run(sql, values);
    if (rows == 0) AfxThrowDBException(AFX_SQL_ERROR_NO_ROWS_AFFECTED);
    return;
  }
  // The row as it was fetched: every column equal, or NULL where it was NULL.
  CString where;
  std::vector<qelodbc::CStagedValue> whereValues;
  for (size_t i = 0; i < d.columns.size(); ++i) {
    if (!where.IsEmpty()) where += " AND ";
    CString name = m_pDatabase->QuoteName(Unquote(d.columns[i].name));
    if (d.states[i].fetchedNull) {
      where += name + " IS NULL";
      continue;
    }
    where += name + "=?";
    std::string now = qelodbc::ValueBytes(d.columns[i]);
    qelodbc::RestoreValue(d.columns[i], d.states[i].fetched);
    whereValues.emplace_back();
    qelodbc::StageValue(d.columns[i], false, d.states[i].columnType, whereValues.back());
    qelodbc::RestoreValue(d.columns[i], now);
  }
  if (where.IsEmpty()) AfxThrowDBException(AFX_SQL_ERROR_EMPTY_COLUMN_LIST);
  sql += " WHERE " + where;
  for (qelodbc::CStagedValue& v : whereValues) values.push_back(std::move(v));
  if (m_pDatabase->CanTransact()) {
    statement.BeginTransaction();
  } else {
    CString count = "SELECT COUNT(*) FROM " + table + " WHERE " + where;
    std::vector<qelodbc::CStagedValue> countValues(values.end() - static_cast<long>(whereValues.size()), values.end());
    long rows = statement.Count(count, countValues);
    if (rows > 1) AfxThrowDBException(AFX_SQL_ERROR_MULTIPLE_ROWS_AFFECTED);
    if (rows == 0) AfxThrowDBException(AFX_SQL_ERROR_NO_ROWS_AFFECTED);
  }
  SQLLEN rows = statement.Run(sql, values);
  if (rows > 1) AfxThrowDBException(AFX_SQL_ERROR_MULTIPLE_ROWS_AFFECTED);  // rolled back by the statement
  if (rows == 0) AfxThrowDBException(AFX_SQL_ERROR_NO_ROWS_AFFECTED);
  if (m_pDatabase->CanTransact()) statement.Commit();
}

// The field whose member is at `value`; -1 when none.
static long FindField(const CRecordsetData& d, const void* value) {
  for (size_t i = 0; i < d.columns.size(); ++i) {
    if (d.columns[i].value == value) return static_cast<long>(i);
  }
  return -1;
}

void CRecordset::SetFieldDirty(void* value, BOOL dirty) {
  CRecordsetData& d = *m_pData;
  CollectFields();
  for (size_t i = 0; i < d.columns.size(); ++i) {
    if (value != nullptr && d.columns[i].value != value) continue;
    d.states[i].dirty = dirty != FALSE;
    // A field marked clean is written only if it changes after this.
    if (!dirty) d.states[i].saved = qelodbc::ValueBytes(d.columns[i]);
  }
}

void CRecordset::SetFieldNull(void* value, BOOL null) {
  CRecordsetData& d = *m_pData;
  CollectFields();
  for (size_t i = 0; i < d.columns.size(); ++i) {
    if (value != nullptr && d.columns[i].value != value) continue;
    if (null) qelodbc::ClearValue(d.columns[i]);
    d.states[i].null = null != FALSE;
    d.states[i].dirty = true;
    d.states[i].saved = qelodbc::ValueBytes(d.columns[i]);
  }
}

BOOL CRecordset::IsFieldDirty(void* value) {
  CollectFields();
  long i = FindField(*m_pData, value);
  if (i < 0) return FALSE;
  const CFieldState& s = m_pData->states[i];
  return s.dirty || (m_nEditMode != noMode && !(m_dwOptions & noDirtyFieldCheck) &&
                     qelodbc::ValueBytes(m_pData->columns[i]) != s.saved);
}

BOOL CRecordset::IsFieldNull(void* value) {
  CollectFields();
  long i = FindField(*m_pData, value);
  return i >= 0 && m_pData->states[i].null;
}

BOOL CRecordset::IsFieldNullable(void* value) {
  CollectFields();
  long i = FindField(*m_pData, value);
  if (i < 0) return FALSE;
  SQLUSMALLINT column = m_pData->states[i].column;
  if (column == 0 || column > m_pData->result.size()) return TRUE;
  return m_pData->result[column - 1].m_nNullability != SQL_NO_NULLS;
}

void CRecordset::SetParamNull(int index, BOOL null) {
  if (index < 0) return;
  CRecordsetData& d = *m_pData;
  if (d.paramNull.size() <= static_cast<size_t>(index)) d.paramNull.resize(index + 1, false);
  d.paramNull[index] = null != FALSE;
}

short CRecordset::GetODBCFieldCount() const { return static_cast<short>(m_pData->result.size()); }

void CRecordset::GetODBCFieldInfo(short index, CODBCFieldInfo& info) const {
  if (index < 0 || static_cast<size_t>(index) >= m_pData->result.size()) {
    AfxThrowDBException(AFX_SQL_ERROR_FIELD_NOT_FOUND);
  }
  info = m_pData->result[index];
}

BOOL CRecordset::GetODBCFieldInfo(const char* name, CODBCFieldInfo& info) const {
  for (const CODBCFieldInfo& column : m_pData->result) {
    if (column.m_strName.CompareNoCase(name) == 0) {
      info = column;
      return TRUE;
    }
  }
  return FALSE;
}
