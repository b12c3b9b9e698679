// CDatabase: one ODBC connection through unixODBC, opened with a connect
// string, in the manner of the MFC database classes. Every call is the narrow
// (8-bit) ODBC entry point, so GBK text passes to and from the driver byte for
// byte. Failures throw CDBException (see dbexception.h).
#pragma once

#include <vector>

#include "platform/odbc/odbcapi.h"
#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/odbc/dbexception.h"

class CRecordset;

// The process-wide ODBC environment (ODBC 3 behaviour), made on first use and
// kept for the life of the process. Null only when the driver manager cannot
// make one.
SQLHENV AfxGetHENV();

class CDatabase : public CObject {
  DECLARE_DYNAMIC(CDatabase)
 public:
  enum DbOpenOptions {
    openExclusive = 0x0001,     // not supported: refused with AFX_SQL_ERROR_ILLEGAL_MODE
    openReadOnly = 0x0002,
    useCursorLib = 0x0004,      // scrolling the driver cannot do comes from the driver manager
    noOdbcDialog = 0x0008,
    forceOdbcDialog = 0x0010    // there is no dialog here: treated as noOdbcDialog
  };

  CDatabase();
  ~CDatabase() override;  // closes without throwing
  CDatabase(const CDatabase&) = delete;  // one owner per connection handle
  CDatabase& operator=(const CDatabase&) = delete;

  // Connects with the connect string ("ODBC;" in front is optional), never
  // prompting. TRUE when connected; throws CDBException with the driver's
  // records when the connection fails (for a missing data source the driver
  // manager's state IM002).
  virtual BOOL OpenEx(const char* connect, DWORD options = 0);
  // MFC's older form: the data source name, when given, is put into the
  // connect string as "DSN=...".
  virtual BOOL Open(const char* dsn, BOOL exclusive = FALSE, BOOL readOnly = FALSE,
                    const char* connect = "ODBC;", BOOL useCursorLib = TRUE);
  // Closes every recordset still open on this connection, then the connection.
  virtual void Close();
  BOOL IsOpen() const { return m_hdbc != SQL_NULL_HDBC; }

  // Seconds; take effect at the next open (login) or statement (query).
  void SetLoginTimeout(DWORD seconds) { m_dwLoginTimeout = seconds; }
  void SetQueryTimeout(DWORD seconds) { m_dwQueryTimeout = seconds; }
  DWORD GetQueryTimeout() const { return m_dwQueryTimeout; }

  // "ODBC;" followed by the connect string as the driver completed it.
  const CString& GetConnect() const { return m_strConnect; }
  // The data source's database name (SQL_DATABASE_NAME); empty when unknown.
  CString GetDatabaseName() const;
  // FALSE when opened read-only or when the data source reports itself read-only.
  BOOL CanUpdate() const { return m_bUpdatable; }
  BOOL CanTransact() const { return m_bTransactions; }

  // Runs one statement directly. Throws CDBException when the driver refuses it;
  // a statement that touches no row is not a failure.
  void ExecuteSQL(const char* sql);

  // The name written as an identifier of this data source: inside the
  // driver's identifier quote character, that character doubled inside the
  // name; inside brackets with "]" doubled for a driver that reports none.
  // Every statement this layer builds names tables and columns through it.
  CString QuoteName(const char* name) const { return QuoteName(name, m_strQuote); }
  static CString QuoteName(const char* name, const char* quote);
  const CString& GetIdentifierQuote() const { return m_strQuote; }

  // Whether "... WHERE CURRENT OF cursor" updates and deletes are offered.
  BOOL CanPositionedUpdate() const { return m_bPositionedUpdate; }
  BOOL CanPositionedDelete() const { return m_bPositionedDelete; }

  // The connection handle for direct ODBC calls (SQLGetInfo, SQLGetFunctions,
  // SQLGetTypeInfo on a statement of it ...); null while closed.
  SQLHDBC m_hdbc;

 protected:
  DWORD m_dwLoginTimeout;
  DWORD m_dwQueryTimeout;
  CString m_strConnect;
  CString m_strQuote;
  BOOL m_bUpdatable;
  BOOL m_bTransactions;
  BOOL m_bPositionedUpdate;
  BOOL m_bPositionedDelete;

 private:
  friend class CRecordset;
  void AddRecordset(CRecordset* recordset);
  void RemoveRecordset(CRecordset* recordset);
  std::vector<CRecordset*> m_recordsets;  // open recordsets, not owned
};
