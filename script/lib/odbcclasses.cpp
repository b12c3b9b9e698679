// The engine's ODBC connection and recordset over the ODBC call table.
#include "script/lib/odbcclasses.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

namespace {

// SQL_SUCCESS_WITH_INFO passes, so a truncated value or a substituted option is no failure.
// SQL_NO_DATA does not pass, which is how running off the end of a result set turns into a failed
// fetch.
bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Only A to Z change, whatever the locale, so the bytes of non-ASCII letters pass through and
// names differing in the case of such a letter do not match.
std::string LowerAscii(const std::string& text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// One attribute value of a connection text: braced when it could end the
// attribute or start another ("x;Driver=y" stays one value). False for NUL.
bool AppendAttribute(std::string& text, const char* name, const std::string& value) {
  // The finished text goes to the driver as SQL_NTS, where a NUL would silently cut off what
  // follows it.
  if (value.find('\0') != std::string::npos) return false;
  text += name;
  text += '=';
  if (value.find_first_of(";{}") == std::string::npos) {
    text += value;
    return true;
  }
  text += '{';
  // Inside braces only '}' needs care, since it would end the value: "a}b;c" is sent as {a}}b;c}.
  for (char ch : value) {
    text += ch;
    if (ch == '}') text += '}';
  }
  text += '}';
  return true;
}

// The statement's SQLSTATE after a failed call says "not supported".
bool RefusedAsUnsupported(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt) {
  SQLCHAR state[6] = {0};
  SQLINTEGER native = 0;
  SQLCHAR message[256];
  SQLSMALLINT length = 0;
  if (!Succeeded(OdbcApi().Error(env, dbc, stmt, state, &native, message, sizeof message, &length))) return false;
  // IM001 is what the SQLite driver answers through the driver manager.
  return std::memcmp(state, "HYC00", 5) == 0 || std::memcmp(state, "S1C00", 5) == 0 ||
         std::memcmp(state, "IM001", 5) == 0;
}

}  // namespace

// Builds the seconds through mktime in the process's time zone: 1970-01-02 00:00:00 gives 86400
// where that zone is UTC. An all-zero timestamp lies far before 1970 and gives -1.
int32_t TimestampToSeconds(const TIMESTAMP_STRUCT& ts) {
  std::tm tm = {};
  tm.tm_year = ts.year - 1900;
  tm.tm_mon = ts.month - 1;
  tm.tm_mday = ts.day;
  tm.tm_hour = ts.hour;
  tm.tm_min = ts.minute;
  tm.tm_sec = ts.second;
  // Zero makes mktime read the fields as standard time even for a summer date, so the result does
  // not depend on a guess about daylight saving.
  tm.tm_isdst = 0;
  time_t t = std::mktime(&tm);
  // mktime's -1 is also a real moment; the range is checked by hand.
  if (t < 0 || t > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(t);
}

// ---- OdbcConnection ---------------------------------------------------------

OdbcConnection::OdbcConnection(SQLHENV env) : m_henv(env) {
  // A failed allocation leaves m_hdbc null with the reason in m_lastResult; the opening and
  // executing methods test m_hdbc and return false or null.
  SQLHDBC dbc = nullptr;
  m_lastResult = OdbcApi().AllocConnect(env, &dbc);
  if (Succeeded(m_lastResult)) m_hdbc = dbc;
}

// With m_hdbc null, a later Free makes no driver call for the connection itself, though it still
// orphans the registered recordsets.
void OdbcConnection::Forget() {
  m_hdbc = nullptr;
  m_henv = nullptr;
}

// The set is swapped out first, so the member is already empty while the recordsets are orphaned.
// The objects themselves live on with their callers; they lose only their statement and their
// pointer to this connection.
void OdbcConnection::DropStatements() {
  std::set<OdbcRecordset*> recordsets;
  recordsets.swap(m_recordsets);
  for (OdbcRecordset* recordset : recordsets) recordset->Orphan();
}

// The order matters: statements go first, then the link, then the handle, because ODBC frees a
// connection handle only once it is disconnected. A second call finds m_hdbc null and does nothing
// more, so the destructor may follow an explicit Free.
void OdbcConnection::Free() {
  DropStatements();
  if (m_hdbc) {
    if (m_bConnected) OdbcApi().Disconnect(m_hdbc);
    OdbcApi().FreeConnect(m_hdbc);
  }
  m_bConnected = false;
  m_hdbc = nullptr;
  m_henv = nullptr;
}

// An empty user leaves out the password as well, so the data source's own login applies. With user
// "bob" and password "a;b" the text is DSN=shop;UID=bob;PWD={a;b}.
bool OdbcConnection::Open(const std::string& dsn, const std::string& user, const std::string& password) {
  if (!m_hdbc) return false;
  std::string text;
  if (!AppendAttribute(text, "DSN", dsn)) return false;
  if (!user.empty()) {
    text += ';';
    if (!AppendAttribute(text, "UID", user)) return false;
    text += ';';
    if (!AppendAttribute(text, "PWD", password)) return false;
  }
  return DriverConnect(text);
}

bool OdbcConnection::OpenEx(const std::string& text) {
  if (!m_hdbc) return false;
  // The prefix matches in any case: "odbc;DSN=shop" is sent as "DSN=shop". The size test keeps
  // shorter texts out of the comparison.
  if (text.size() >= 5 && LowerAscii(text.substr(0, 5)) == "odbc;") return DriverConnect(text.substr(5));
  return DriverConnect(text);
}

bool OdbcConnection::DriverConnect(const std::string& text) {
  if (!m_hdbc || text.find('\0') != std::string::npos) return false;
  // The completed connection text is not used. If it does not fit here, the driver reports success
  // with a warning, which still counts as connected.
  SQLCHAR out[512];
  SQLSMALLINT outLength = 0;
  // The call takes a non-const pointer, so it works on a copy rather than on the caller's string.
  std::string in(text);
  m_lastResult = OdbcApi().DriverConnect(m_hdbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out,
                                         sizeof out, &outLength, SQL_DRIVER_NOPROMPT);
  if (Succeeded(m_lastResult)) {
    m_bConnected = true;
    return true;
  }
  // SQL_NO_DATA gives up the connection handle for good: after Free, m_hdbc is null and further
  // attempts on this object return false. Other failures keep the handle, so the caller can try
  // another text.
  if (m_lastResult == SQL_NO_DATA) {
    Free();
    return false;
  }
  m_bConnected = false;
  return false;
}

// The connection handle is kept, so Open can be called again on the same object. The recordsets
// are orphaned before the disconnect, since their statements cannot outlive the link.
void OdbcConnection::Close() {
  if (!m_bConnected) return;
  DropStatements();
  m_lastResult = OdbcApi().Disconnect(m_hdbc);
  m_bConnected = false;
}

OdbcRecordset* OdbcConnection::Execute(const std::string& sql, uint32_t cursorType, uint32_t lockType,
                                       uint32_t bookmarks) {
  if (!m_hdbc) return nullptr;
  // The constructor registers the recordset with this connection. If Open fails, the delete below
  // frees the statement and takes it off the list again. SQL that yields no result set still
  // returns a recordset, one without columns.
  auto* recordset = new OdbcRecordset(m_henv, m_hdbc, this);
  if (recordset->Open(sql, cursorType, lockType, bookmarks)) return recordset;
  delete recordset;
  return nullptr;
}

// Runs SQL on a statement of its own that is dropped before returning, so rows it might produce
// are discarded and open recordsets are not touched.
bool OdbcConnection::ExecuteSQL(const std::string& sql) {
  if (!m_hdbc) return false;
  SQLHSTMT stmt = nullptr;
  SQLRETURN rc = OdbcApi().AllocStmt(m_hdbc, &stmt);
  m_lastResult = rc;
  if (!Succeeded(rc) && rc != SQL_NO_DATA) return false;
  if (!stmt) return false;
  std::string text(sql);
  rc = OdbcApi().ExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
  // Stored before the statement is dropped, so m_lastResult tells how the SQL went and not how the
  // cleanup went.
  m_lastResult = rc;
  OdbcApi().FreeStmt(stmt, SQL_DROP);
  return Succeeded(rc);
}

// ---- OdbcRecordset ----------------------------------------------------------

OdbcRecordset::OdbcRecordset(SQLHENV env, SQLHDBC dbc, OdbcConnection* owner)
    : m_henv(env), m_hdbc(dbc), m_pOwner(owner) {
  SQLHSTMT stmt = nullptr;
  // Without a connection handle the driver is not called; m_lastResult gets SQL_INVALID_HANDLE and
  // Open refuses because m_hstmt stays null.
  m_lastResult = dbc ? OdbcApi().AllocStmt(dbc, &stmt) : static_cast<int16_t>(SQL_INVALID_HANDLE);
  if (Succeeded(m_lastResult)) m_hstmt = stmt;
  if (m_pOwner) m_pOwner->AddRecordset(this);
}

// After Orphan the owner pointer is null, so a recordset that outlives its connection does not
// reach into it here.
OdbcRecordset::~OdbcRecordset() {
  Free();
  if (m_pOwner) m_pOwner->RemoveRecordset(this);
}

// A later Close finds no statement handle and only resets the object's own state, without calling
// the driver.
void OdbcRecordset::Forget() {
  m_hstmt = nullptr;
  m_hdbc = nullptr;
  m_henv = nullptr;
}

// Close has to come first: it needs the statement handle to unbind the column buffers before they
// are released.
void OdbcRecordset::Free() {
  Close();
  if (m_hstmt) OdbcApi().FreeStmt(m_hstmt, SQL_DROP);
  m_hstmt = nullptr;
  m_hdbc = nullptr;
  m_henv = nullptr;
}

// Does not unregister from the owner, because DropStatements has already emptied the owner's set.
// Afterwards IsOpen is false and Open refuses for lack of a statement.
void OdbcRecordset::Orphan() {
  Free();
  m_pOwner = nullptr;
}

// A recordset that is already open must be closed first. Cursor type, concurrency and bookmarks
// are set before the SQL runs because ODBC fixes them when the cursor opens.
bool OdbcRecordset::Open(const std::string& sql, uint32_t cursorType, uint32_t lockType, uint32_t bookmarks) {
  if (!m_hstmt || m_bOpen) return false;
  OdbcCalls& api = OdbcApi();
  if (!Succeeded(m_lastResult = api.SetStmtOption(m_hstmt, SQL_CURSOR_TYPE, cursorType))) return false;
  if (!Succeeded(m_lastResult = api.SetStmtOption(m_hstmt, SQL_CONCURRENCY, lockType))) return false;
  m_lastResult = api.SetStmtOption(m_hstmt, SQL_USE_BOOKMARKS, bookmarks);
  // Bookmarks off is every driver's default: a driver that cannot even be
  // asked for that is no reason to refuse the query.
  if (!Succeeded(m_lastResult) && !(bookmarks == SQL_UB_OFF && RefusedAsUnsupported(m_henv, m_hdbc, m_hstmt)))
    return false;
  // A driver may replace a cursor type or concurrency it lacks with another and report only a
  // warning, so what was really granted is read back for the caller.
  SQLULEN granted = 0;
  if (!Succeeded(m_lastResult = api.GetStmtOption(m_hstmt, SQL_CURSOR_TYPE, &granted))) return false;
  m_cursorType = static_cast<uint32_t>(granted);
  granted = 0;
  if (!Succeeded(m_lastResult = api.GetStmtOption(m_hstmt, SQL_CONCURRENCY, &granted))) return false;
  m_concurrency = static_cast<uint32_t>(granted);
  std::string text(sql);
  if (!Succeeded(m_lastResult = api.ExecDirect(m_hstmt, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS)))
    return false;
  // Set before binding and fetching, because Fetch goes through HasColumns, which needs the open
  // flag.
  m_bOpen = true;
  BindColumns();
  // The first row is fetched at once. If there is none, MoveNext raises EOF and the copy below
  // raises BOF too, so an empty result shows both. Open still returns true then, with SQL_NO_DATA
  // left in m_lastResult. Without columns the flags stay false, but IsBOF and IsEOF answer true by
  // themselves.
  m_bBOF = m_bEOF = false;
  MoveNext();
  m_bBOF = m_bEOF;
  return true;
}

// Gives each column a typed buffer and hands its address to the driver, which fills it on later
// fetches. A statement without a result set leaves the count at 0, and HasColumns then blocks
// fetching and sending.
void OdbcRecordset::BindColumns() {
  m_columnCount = 0;
  m_columns.clear();
  SQLSMALLINT count = 0;
  if (!Succeeded(m_lastResult = OdbcApi().NumResultCols(m_hstmt, &count)) || count <= 0) return;
  // Sized once, before the first bind: the driver keeps addresses inside these elements, so the
  // vector must not grow or move until Close has unbound them.
  m_columns.resize(static_cast<size_t>(count));
  m_columnCount = count;
  for (SQLSMALLINT i = 0; i < count; ++i) {
    OdbcColumn& c = m_columns[static_cast<size_t>(i)];
    // Holds 63 bytes and a terminator. A longer name is cut, and FindField then matches only the
    // cut form.
    SQLCHAR name[64] = {0};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    m_lastResult = OdbcApi().DescribeCol(m_hstmt, static_cast<SQLUSMALLINT>(i + 1), name, sizeof name, &nameLength,
                                         &type, &size, &digits, &nullable);
    // A column the driver cannot describe or bind reads as Null; the
    // columns after it are still bound.
    if (!Succeeded(m_lastResult)) continue;
    c.name.assign(reinterpret_cast<char*>(name), strnlen(reinterpret_cast<char*>(name), 63));
    c.lowerName = LowerAscii(c.name);
    c.sqlType = type;
    c.columnSize = size;
    c.decimalDigits = digits;
    c.nullable = nullable;
    c.indicator = SQL_NULL_DATA;
    c.changed = false;
    SQLPOINTER target = nullptr;
    switch (type) {
      case SQL_BIT:
      case SQL_TINYINT:
      case SQL_INTEGER:
      case SQL_SMALLINT:
        c.value.type = VK_INTEGER;
        c.value.u.i = 0;
        c.cType = SQL_C_SLONG;
        c.bufferLength = 4;
        target = &c.value.u.i;
        break;
      case SQL_FLOAT:
      case SQL_REAL:
      case SQL_DOUBLE:
        c.value.type = VK_FLOAT;
        c.value.u.f = 0;
        c.cType = SQL_C_DOUBLE;
        c.bufferLength = 8;
        target = &c.value.u.f;
        break;
      case SQL_DATE:
      case SQL_TIME:
      case SQL_TIMESTAMP:
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIME:
      case SQL_TYPE_TIMESTAMP:
        c.value.type = VK_DATE;
        c.value.u.date = INVALID_DATE;
        c.cType = SQL_C_TIMESTAMP;
        c.bufferLength = sizeof(TIMESTAMP_STRUCT);
        // The driver fills the timestamp, not the value; Fetch and Refresh convert it to seconds
        // afterwards.
        target = &c.timestamp;
        break;
      case SQL_LONGVARCHAR:
      case SQL_LONGVARBINARY:
        // Bound to one byte (the driver wants every column bound to send a
        // row); the whole value is read by ReadLongColumns after each fetch.
        c.value.type = VK_STRING;
        c.cType = SQL_C_CHAR;
        c.isLong = true;
        c.buffer.assign(1, '\0');
        break;
      case SQL_NUMERIC:
      case SQL_DECIMAL:
        c.value.type = VK_STRING;
        c.cType = SQL_C_CHAR;
        // Leaves room beyond the digits for a sign, a decimal point and the terminator:
        // DECIMAL(10,2) gets 13 bytes, enough for -12345678.90 and its NUL.
        c.buffer.assign(static_cast<size_t>(size) + 3, '\0');
        break;
      default:
        // Types not listed above, SQL_BIGINT among them, are fetched as text. The extra byte is
        // the terminator, so VARCHAR(10) gets 11.
        c.value.type = VK_STRING;
        c.cType = SQL_C_CHAR;
        c.buffer.assign(static_cast<size_t>(size) + 1, '\0');
        break;
    }
    if (c.value.type == VK_STRING) {
      c.bufferLength = static_cast<SQLLEN>(c.buffer.size());
      target = c.buffer.data();
    }
    // ODBC counts result columns from 1, while positions in this class start at 0. The indicator's
    // address is bound too, so the driver writes the length or SQL_NULL_DATA straight into the
    // column.
    m_lastResult = OdbcApi().BindCol(m_hstmt, static_cast<SQLUSMALLINT>(i + 1), c.cType, target, c.bufferLength,
                                     &c.indicator);
    c.bound = Succeeded(m_lastResult);
    if (!c.bound) c.indicator = SQL_NULL_DATA;
  }
}

// Must run while a row is current. Columns are read in ascending order, which many drivers demand
// of SQLGetData.
void OdbcRecordset::ReadLongColumns() {
  for (int32_t i = 0; i < m_columnCount; ++i) {
    OdbcColumn& c = m_columns[static_cast<size_t>(i)];
    if (!c.isLong) continue;
    c.longText.clear();
    // Discards what the fetch reported for the one-byte binding. The column stays NULL unless a
    // piece is read below; an empty text sets the length to 0 and so differs from NULL.
    c.indicator = SQL_NULL_DATA;
    char chunk[8192];
    for (;;) {
      SQLLEN got = 0;
      SQLRETURN rc = OdbcApi().GetData(m_hstmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, chunk, sizeof chunk,
                                       &got);
      if (rc == SQL_NO_DATA || !Succeeded(rc)) break;
      if (got == SQL_NULL_DATA) {
        c.indicator = SQL_NULL_DATA;
        break;
      }
      // A full chunk comes with the warning "truncated"; the rest follows.
      size_t n = (got == SQL_NO_TOTAL || got >= static_cast<SQLLEN>(sizeof chunk)) ? sizeof chunk - 1
                                                                                  : static_cast<size_t>(got);
      c.longText.append(chunk, n);
      c.indicator = static_cast<SQLLEN>(c.longText.size());
      // Plain success means the value is complete; a warning means more is waiting.
      if (rc == SQL_SUCCESS) break;
      // For a value of 20000 bytes the first call reports 20000 and delivers 8191. The rest buffer
      // is then 11810 bytes, which takes the remaining 11809 and a terminator. If the driver
      // answers SQL_NO_TOTAL, the loop goes on in pieces of 8191 instead.
      if (got != SQL_NO_TOTAL && got > static_cast<SQLLEN>(sizeof chunk - 1)) {
        // The driver said how much is left: take it in one call.
        std::vector<char> rest(static_cast<size_t>(got - static_cast<SQLLEN>(n)) + 1);
        SQLLEN left = 0;
        rc = OdbcApi().GetData(m_hstmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, rest.data(),
                               static_cast<SQLLEN>(rest.size()), &left);
        if (!Succeeded(rc)) break;
        size_t m = (left == SQL_NO_TOTAL || left >= static_cast<SQLLEN>(rest.size())) ? rest.size() - 1
                                                                                    : static_cast<size_t>(left);
        c.longText.append(rest.data(), m);
        c.indicator = static_cast<SQLLEN>(c.longText.size());
        if (rc == SQL_SUCCESS) break;
      }
    }
  }
}

// Moves the one-row rowset. The two flags say which end a failure counts as: a failed MovePrev
// raises BOF and leaves EOF as it was. Any failed call counts, not only SQL_NO_DATA.
bool OdbcRecordset::Fetch(SQLUSMALLINT fetchType, SQLLEN row, bool failBOF, bool failEOF) {
  if (!HasColumns()) return false;
  m_rowsFetched = 0;
  SQLUSMALLINT status = 0;
  m_lastResult = OdbcApi().ExtendedFetch(m_hstmt, fetchType, row, &m_rowsFetched, &status);
  m_rowStatus = status;
  if (!Succeeded(m_lastResult)) {
    if (failBOF) m_bBOF = true;
    if (failEOF) m_bEOF = true;
    // No row is current: no stale value of another row is read as this one's.
    for (OdbcColumn& c : m_columns) c.indicator = SQL_NULL_DATA;
    return false;
  }
  // Long texts and dates are not filled by the driver's fetch in their final form, so they are
  // derived here before GetField can read them.
  ReadLongColumns();
  for (OdbcColumn& c : m_columns) {
    if (c.value.type == VK_DATE) c.value.u.date = TimestampToSeconds(c.timestamp);
    // Copies kept by SetField belong to the previous row; clearing the flag makes the next
    // SetField save this row's value.
    c.saved = false;
  }
  m_bBOF = m_bEOF = false;
  return true;
}

// The sign picks the end: Move(-3) past the start raises BOF, Move(3) past the end raises EOF.
// Move(0) fetches the current row again and raises both if that fails.
bool OdbcRecordset::Move(int32_t rows) { return Fetch(SQL_FETCH_RELATIVE, rows, rows <= 0, rows >= 0); }
bool OdbcRecordset::MoveFirst() { return Fetch(SQL_FETCH_FIRST, 1, true, true); }
bool OdbcRecordset::MoveLast() { return Fetch(SQL_FETCH_LAST, 1, true, true); }
bool OdbcRecordset::MovePrev() { return Fetch(SQL_FETCH_PRIOR, 1, true, false); }
bool OdbcRecordset::MoveNext() { return Fetch(SQL_FETCH_NEXT, 1, false, true); }
// A negative row counts from the end of the result set in ODBC, so -1 is the last row. Row 0 lies
// before the first and counts as BOF.
bool OdbcRecordset::SetAbsolutePosition(int32_t row) { return Fetch(SQL_FETCH_ABSOLUTE, row, row <= 0, row > 0); }
bool OdbcRecordset::SetBookmark(int32_t bookmark) {
  return Fetch(SQL_FETCH_BOOKMARK, bookmark, bookmark <= 0, bookmark >= 0);
}

bool OdbcRecordset::GetBookmark(uint32_t& bookmark) {
  if (!HasColumns()) return false;
  uint32_t value = 0;
  SQLLEN indicator = 0;
  // Column 0 is the bookmark column in ODBC and is available only if bookmarks were turned on in
  // Open. On failure the caller's variable keeps its value.
  m_lastResult = OdbcApi().GetData(m_hstmt, 0, SQL_C_ULONG, &value, sizeof value, &indicator);
  if (!Succeeded(m_lastResult)) return false;
  bookmark = value;
  return true;
}

std::string OdbcRecordset::GetFieldName(int32_t position) const {
  const OdbcColumn* c = Column(position);
  return c ? c->name : std::string();
}

// Positions start at 0. If two columns share a name, as in a join, the first one wins.
int32_t OdbcRecordset::FindField(const std::string& name) const {
  if (!m_bOpen) return -1;
  std::string key = LowerAscii(name);
  for (int32_t i = 0; i < m_columnCount; ++i)
    if (m_columns[static_cast<size_t>(i)].lowerName == key) return i;
  return -1;
}

int32_t OdbcRecordset::GetFieldType(int32_t position) const {
  const OdbcColumn* c = Column(position);
  return c ? c->sqlType : -1;
}

int32_t OdbcRecordset::GetFieldPrecision(int32_t position) const {
  const OdbcColumn* c = Column(position);
  return c ? static_cast<int32_t>(static_cast<uint32_t>(c->columnSize)) : -1;
}

int32_t OdbcRecordset::GetFieldScale(int32_t position) const {
  const OdbcColumn* c = Column(position);
  return c ? c->decimalDigits : -1;
}

int32_t OdbcRecordset::GetFieldNullable(int32_t position) const {
  const OdbcColumn* c = Column(position);
  return c ? c->nullable : -1;
}

ScriptValue OdbcRecordset::GetField(int32_t position) const {
  const OdbcColumn* c = Column(position);
  // Reads as Null when the position is out of range, the column was not bound, the value is NULL,
  // or no row is current, since a failed fetch marks the columns NULL.
  if (!c || !c->bound || c->indicator == SQL_NULL_DATA) return ScriptValue();
  switch (c->value.type) {
    case VK_INTEGER: return ScriptValue(c->value.u.i);
    case VK_FLOAT: return ScriptValue(c->value.u.f);
    case VK_DATE: return ScriptValue::FromDate(c->value.u.date);
    case VK_STRING:
      // Long text keeps its full length, including NUL bytes; the bound buffer below is read up to
      // its first NUL.
      if (c->isLong) return ScriptValue(c->longText);
      return ScriptValue(std::string(c->buffer.data(), strnlen(c->buffer.data(), c->buffer.size())));
    default: return ScriptValue();
  }
}

// Changes only the local buffers. Nothing reaches the database until Update or AddNew, and
// CancelUpdate can still undo it.
bool OdbcRecordset::SetField(int32_t position, const ScriptValue& value) {
  if (!Column(position)) return false;
  OdbcColumn& c = m_columns[static_cast<size_t>(position)];
  if (!c.bound) return false;  // never described: nothing to send it as
  // Saved once per fetched row, so after several changes to a column CancelUpdate returns to the
  // fetched value and not to the last but one.
  if (!c.saved) {
    c.saved = true;
    c.savedValue = c.value;
    c.savedTimestamp = c.timestamp;
    c.savedBuffer = c.buffer;
    c.savedLongText = c.longText;
    c.savedIndicator = c.indicator;
  }
  switch (c.value.type) {
    case VK_INTEGER:
      c.value.u.i = value.ToInteger();
      c.indicator = 4;
      break;
    case VK_FLOAT:
      c.value.u.f = value.ToFloat();
      c.indicator = 8;
      break;
    case VK_DATE: {
      int32_t seconds = value.ToDate();
      c.value.u.date = seconds;
      std::tm tm = {};
      time_t t = seconds;
      // With the indicator at NULL the old timestamp is not sent, and GetField reads the column as
      // Null.
      if (seconds < 0 || !localtime_r(&t, &tm)) {
        c.indicator = SQL_NULL_DATA;  // no moment to store: the column becomes NULL
        break;
      }
      c.timestamp.year = static_cast<SQLSMALLINT>(tm.tm_year + 1900);
      c.timestamp.month = static_cast<SQLUSMALLINT>(tm.tm_mon + 1);
      c.timestamp.day = static_cast<SQLUSMALLINT>(tm.tm_mday);
      c.timestamp.hour = static_cast<SQLUSMALLINT>(tm.tm_hour);
      c.timestamp.minute = static_cast<SQLUSMALLINT>(tm.tm_min);
      c.timestamp.second = static_cast<SQLUSMALLINT>(tm.tm_sec);
      // The byte size of TIMESTAMP_STRUCT: six 2-byte fields and a 4-byte fraction.
      c.indicator = 16;
      break;
    }
    case VK_STRING: {
      std::string text = value.ToString();
      // The bound buffer of a long column is a single byte, so the new text waits in longText
      // until SetPosBound sends it.
      if (c.isLong) {
        c.longText = text;
        c.indicator = static_cast<SQLLEN>(text.size());
        break;
      }
      // Text beyond the column's size is cut without an error: a 14-byte text for VARCHAR(10) is
      // stored as its first 10 bytes. The buffer cannot grow here, because the driver holds its
      // address.
      size_t n = std::min(text.size(), c.buffer.size() - 1);
      std::memcpy(c.buffer.data(), text.data(), n);
      c.buffer[n] = '\0';
      c.indicator = static_cast<SQLLEN>(n);
      break;
    }
    default: return false;
  }
  c.changed = true;
  return true;
}

SQLRETURN OdbcRecordset::SetPosBound(SQLUSMALLINT operation) {
  bool adding = operation == SQL_ADD;
  // Delete and refresh send no column values, so the indicators need no preparation. Row 1 is the
  // only row of the rowset.
  if (!adding && operation != SQL_UPDATE) return OdbcApi().SetPos(m_hstmt, 1, operation, SQL_LOCK_NO_CHANGE);
  // What each unchanged column sends: nothing (SQL_IGNORE) where the driver
  // honours that; the SQLite driver sends the buffer whatever the indicator
  // says, so an unchanged column's buffer holds the row's own value (see
  // CancelUpdate), NULL stays NULL, and a new row gets NULL.
  std::vector<SQLLEN> kept(m_columns.size());
  for (size_t i = 0; i < m_columns.size(); ++i) {
    OdbcColumn& c = m_columns[i];
    // The indicators are about to be overwritten for the call, so the real ones are set aside and
    // put back at the end.
    kept[i] = c.indicator;
    if (!c.changed) c.indicator = (adding || c.indicator == SQL_NULL_DATA) ? SQL_NULL_DATA : SQL_IGNORE;
  }
  // A long column is bound to its whole text for this call. The driver keeps
  // the indicator it was first given, and zeroes it when bound: the same
  // indicator is bound again and set afterwards.
  std::vector<int32_t> rebound;
  for (int32_t i = 0; i < m_columnCount; ++i) {
    OdbcColumn& c = m_columns[static_cast<size_t>(i)];
    if (!c.isLong || !c.bound) continue;
    // A changed column sends its own length. An unchanged one sends its full text again on an
    // update, and NULL if it was NULL or a row is being added.
    SQLLEN send = c.changed ? kept[static_cast<size_t>(i)] : c.indicator == SQL_IGNORE ? kept[static_cast<size_t>(i)]
                                                                                         : SQL_NULL_DATA;
    c.sendBuffer.assign(c.longText.begin(), c.longText.end());
    // The terminator also keeps the buffer from being empty, so there is a valid address to bind
    // for an empty text.
    c.sendBuffer.push_back('\0');
    SQLRETURN rc = OdbcApi().BindCol(m_hstmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, c.sendBuffer.data(),
                                     static_cast<SQLLEN>(c.sendBuffer.size()), &c.indicator);
    rebound.push_back(i);
    // Set after the bind because binding may zero it. If the bind failed, the column is left out
    // of the operation.
    c.indicator = Succeeded(rc) ? send : SQL_IGNORE;
  }
  SQLRETURN rc = OdbcApi().SetPos(m_hstmt, 1, operation, SQL_LOCK_NO_CHANGE);
  for (int32_t i : rebound) {
    OdbcColumn& c = m_columns[static_cast<size_t>(i)];
    // Binds the one-byte buffer again before the send buffer is released; otherwise the next fetch
    // would write through a dangling address.
    OdbcApi().BindCol(m_hstmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, c.buffer.data(), c.bufferLength,
                      &c.indicator);
    c.sendBuffer.clear();
    c.sendBuffer.shrink_to_fit();
  }
  // Comes last, since binding again may have zeroed some indicators. GetField then sees the same
  // NULLs and lengths as before the call.
  for (size_t i = 0; i < m_columns.size(); ++i) m_columns[i].indicator = kept[i];
  return rc;
}

// A recordset that is closed or has no columns returns false without a driver call, and
// m_lastResult keeps its earlier value.
bool OdbcRecordset::SendRow(SQLUSMALLINT operation) {
  if (!HasColumns()) return false;
  m_lastResult = SetPosBound(operation);
  return Succeeded(m_lastResult);
}

bool OdbcRecordset::RowOperation(SQLUSMALLINT operation) {
  if (!HasColumns()) return false;
  m_lastResult = SetPosBound(operation);
  return Succeeded(m_lastResult);
}

// The buffers keep the deleted row's values and the position does not change; the caller moves on
// to another row.
bool OdbcRecordset::Delete() { return RowOperation(SQL_DELETE); }

bool OdbcRecordset::Refresh() {
  if (!RowOperation(SQL_REFRESH)) return false;
  // The driver has refilled only the bound buffers, so the long texts and the seconds derived from
  // timestamps are rebuilt as after a fetch.
  ReadLongColumns();
  for (OdbcColumn& c : m_columns)
    if (c.value.type == VK_DATE) c.value.u.date = TimestampToSeconds(c.timestamp);
  return true;
}

// Works without a driver call. Putting the old values back matters even with the changed flags
// cleared, because a driver that disregards SQL_IGNORE would send whatever the buffers hold.
bool OdbcRecordset::CancelUpdate() {
  if (!HasColumns()) return false;
  for (OdbcColumn& c : m_columns) {
    c.changed = false;
    if (!c.saved) continue;
    c.saved = false;
    c.value = c.savedValue;
    c.timestamp = c.savedTimestamp;
    // Copied in place because the driver holds the buffer's address, which assigning or swapping
    // the vector could change. The sizes match, as the buffer is not resized after binding.
    // longText is not bound, so it may be swapped.
    std::copy(c.savedBuffer.begin(), c.savedBuffer.end(), c.buffer.begin());
    c.longText.swap(c.savedLongText);
    c.savedLongText.clear();
    c.indicator = c.savedIndicator;
  }
  return true;
}

void OdbcRecordset::Close() {
  if (!m_bOpen) return;
  if (m_hstmt) {
    // Ends the cursor but keeps the statement handle, so Open can run another query on the same
    // object.
    OdbcApi().FreeStmt(m_hstmt, SQL_CLOSE);
    OdbcApi().FreeStmt(m_hstmt, SQL_UNBIND);  // the buffers below are about to go
  }
  m_columns.clear();
  m_columnCount = 0;
  m_bOpen = false;
  m_bBOF = m_bEOF = true;
}
