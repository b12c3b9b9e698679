// The engine's own ODBC classes: one connection on the process-wide ODBC
// environment, and one statement whose scrollable result set has its columns
// bound to typed buffers. The script objects of ADOConnection and
// ADORecordset are thin bindings over them. Every call goes through the
// ODBC call table, so tests can stand a fake driver in.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/odbc/odbcseam.h"
#include "script/engine/nativecall.h"
#include "script/engine/value.h"

class OdbcRecordset;

class OdbcConnection {
 public:
  explicit OdbcConnection(SQLHENV env);
  virtual ~OdbcConnection() { OdbcConnection::Free(); }
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  // Drops the handles without freeing them.
  virtual void Forget();
  // Disconnects, frees the connection handle.
  virtual void Free();

  // "DSN=..;UID=..;PWD=.." (user given) or "DSN=.." alone; a value holding
  // ';', '{' or '}' is braced ('}' doubled), one holding NUL gives false.
  bool Open(const std::string& dsn, const std::string& user, const std::string& password);
  // The connection text as the page wrote it, a leading "ODBC;" removed.
  bool OpenEx(const std::string& text);
  bool DriverConnect(const std::string& text);
  void Close();
  bool IsOpen() const { return m_bConnected; }
  // A new recordset opened on the SQL text (the caller owns it), or null.
  OdbcRecordset* Execute(const std::string& sql, uint32_t cursorType, uint32_t lockType, uint32_t bookmarks);
  bool ExecuteSQL(const std::string& sql);

  // Recordsets made on this connection: their statements are dropped before
  // the connection goes (the driver manager frees them on disconnect).
  void AddRecordset(OdbcRecordset* recordset) { m_recordsets.insert(recordset); }
  void RemoveRecordset(OdbcRecordset* recordset) { m_recordsets.erase(recordset); }

  SQLHENV GetEnvironment() const { return m_henv; }
  SQLHDBC GetConnection() const { return m_hdbc; }

  int16_t m_lastResult = 0;

 private:
  void DropStatements();

  SQLHENV m_henv;
  SQLHDBC m_hdbc = nullptr;
  bool m_bConnected = false;
  std::set<OdbcRecordset*> m_recordsets;
};

// One bound result column.
struct OdbcColumn {
  ScriptVariant value{};       // kind and in-place payload (Integer, Float, Date)
  TIMESTAMP_STRUCT timestamp{};  // bound buffer of a Date column
  std::string name;
  std::string lowerName;  // for FindField
  int16_t sqlType = 0;
  SQLULEN columnSize = 0;
  int16_t decimalDigits = 0;
  int16_t nullable = 0;
  int16_t cType = 0;
  SQLLEN bufferLength = 0;
  SQLLEN indicator = SQL_NULL_DATA;
  bool changed = false;
  bool bound = false;
  // Long text and binary columns are not bound: each fetch reads them whole.
  bool isLong = false;
  std::vector<char> buffer;  // bound buffer of a String column
  std::string longText;      // the whole value of a long column
  std::vector<char> sendBuffer;  // a long column's text while a row is sent
  // The fetched value, kept when SetField first changes the column after a
  // fetch: CancelUpdate puts it back, since drivers send what the buffers hold.
  bool saved = false;
  ScriptVariant savedValue{};
  TIMESTAMP_STRUCT savedTimestamp{};
  std::vector<char> savedBuffer;
  std::string savedLongText;
  SQLLEN savedIndicator = SQL_NULL_DATA;
};

class OdbcRecordset {
 public:
  // On the handles of a connection; `owner` (may be null) is told when the
  // recordset goes, so that it can drop the statement before disconnecting.
  OdbcRecordset(SQLHENV env, SQLHDBC dbc, OdbcConnection* owner = nullptr);
  virtual ~OdbcRecordset();
  OdbcRecordset(const OdbcRecordset&) = delete;
  OdbcRecordset& operator=(const OdbcRecordset&) = delete;

  virtual void Forget();
  // Closes, frees the statement handle.
  virtual void Free();

  bool Open(const std::string& sql, uint32_t cursorType, uint32_t lockType, uint32_t bookmarks);
  void Close();
  bool IsOpen() const { return m_bOpen; }
  bool IsBOF() const { return HasColumns() ? m_bBOF : true; }
  bool IsEOF() const { return HasColumns() ? m_bEOF : true; }

  bool Move(int32_t rows);
  bool MoveFirst();
  bool MoveLast();
  bool MovePrev();
  bool MoveNext();
  bool SetAbsolutePosition(int32_t row);
  bool SetBookmark(int32_t bookmark);
  bool GetBookmark(uint32_t& bookmark);

  int32_t GetFieldCount() const { return m_bOpen ? m_columnCount : -1; }
  std::string GetFieldName(int32_t position) const;
  int32_t FindField(const std::string& name) const;
  int32_t GetFieldType(int32_t position) const;
  int32_t GetFieldPrecision(int32_t position) const;
  int32_t GetFieldScale(int32_t position) const;
  int32_t GetFieldNullable(int32_t position) const;
  ScriptValue GetField(int32_t position) const;
  bool SetField(int32_t position, const ScriptValue& value);

  bool AddNew() { return SendRow(SQL_ADD); }
  bool Update() { return SendRow(SQL_UPDATE); }
  bool Delete();
  bool Refresh();
  bool CancelUpdate();

  // The owner is gone or has closed: the statement is freed, the handles dropped.
  void Orphan();

  int16_t m_lastResult = 0;
  uint32_t m_cursorType = 0;
  uint32_t m_concurrency = 0;
  SQLULEN m_rowsFetched = 0;
  uint16_t m_rowStatus = 0;

 private:
  bool HasColumns() const { return m_bOpen && m_columnCount > 0; }
  const OdbcColumn* Column(int32_t position) const {
    return m_bOpen && position >= 0 && position < m_columnCount ? &m_columns[position] : nullptr;
  }
  void BindColumns();
  bool Fetch(SQLUSMALLINT fetchType, SQLLEN row, bool failBOF, bool failEOF);
  void ReadLongColumns();
  bool SendRow(SQLUSMALLINT operation);
  bool RowOperation(SQLUSMALLINT operation);
  // SQLSetPos with the long columns bound for the call: the driver wants
  // every column bound, and a changed one carries its whole text.
  SQLRETURN SetPosBound(SQLUSMALLINT operation);

  SQLHENV m_henv;
  SQLHDBC m_hdbc;
  SQLHSTMT m_hstmt = nullptr;
  OdbcConnection* m_pOwner;
  bool m_bOpen = false;
  int32_t m_columnCount = 0;
  std::vector<OdbcColumn> m_columns;
  bool m_bBOF = true;
  bool m_bEOF = true;
};

// A moment of a timestamp in local standard time as seconds since 1970, -1
// outside 0 to 2^31-1 or for a date that does not exist.
int32_t TimestampToSeconds(const TIMESTAMP_STRUCT& ts);
