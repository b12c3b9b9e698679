// CDBException: an ODBC failure as the MFC database classes report it: the
// return code (an ODBC code, or one of the AFX_SQL_ERROR_* conditions of this
// layer) and the driver's diagnostic records in two texts.
// The database classes throw it by value; as with every platform exception it
// never leaves a library of the system: callers catch it and turn it into
// their own result codes.
#pragma once

#include "platform/odbc/odbcapi.h"
#include "platform/cobject.h"
#include "platform/cstring.h"

// Conditions found by the database classes themselves, not by the driver.
#define AFX_SQL_ERROR 1000
#define AFX_SQL_ERROR_CONNECT_FAIL (AFX_SQL_ERROR + 1)
#define AFX_SQL_ERROR_RECORDSET_FORWARD_ONLY (AFX_SQL_ERROR + 2)
#define AFX_SQL_ERROR_EMPTY_COLUMN_LIST (AFX_SQL_ERROR + 3)
#define AFX_SQL_ERROR_FIELD_SCHEMA_MISMATCH (AFX_SQL_ERROR + 4)
#define AFX_SQL_ERROR_ILLEGAL_MODE (AFX_SQL_ERROR + 5)
#define AFX_SQL_ERROR_MULTIPLE_ROWS_AFFECTED (AFX_SQL_ERROR + 6)
#define AFX_SQL_ERROR_NO_CURRENT_RECORD (AFX_SQL_ERROR + 7)
#define AFX_SQL_ERROR_NO_ROWS_AFFECTED (AFX_SQL_ERROR + 8)
#define AFX_SQL_ERROR_RECORDSET_READONLY (AFX_SQL_ERROR + 9)
#define AFX_SQL_ERROR_DYNASET_NOT_SUPPORTED (AFX_SQL_ERROR + 12)
#define AFX_SQL_ERROR_SNAPSHOT_NOT_SUPPORTED (AFX_SQL_ERROR + 13)
#define AFX_SQL_ERROR_NO_DATA_FOUND (AFX_SQL_ERROR + 16)
#define AFX_SQL_ERROR_DATABASE_CLOSED (AFX_SQL_ERROR + 20)
#define AFX_SQL_ERROR_PARAM_MISMATCH (AFX_SQL_ERROR + 21)
#define AFX_SQL_ERROR_FIELD_NOT_FOUND (AFX_SQL_ERROR + 26)

class CDBException : public CException {
  DECLARE_DYNAMIC(CDBException)
 public:
  explicit CDBException(RETCODE retCode = SQL_SUCCESS);

  // Appends the diagnostic records of the handle (statement first, else
  // connection, else environment; any may be null). Each record adds
  // "State:%s,Native:%ld,Origin:%s\n" to m_strStateNativeOrigin, the origin
  // being the bracketed "[vendor][component]" prefix of the driver's text,
  // and the rest of that text plus "\n" to m_strError.
  void BuildErrorString(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt);

  // The no-data condition (moving past the last row) rather than a failure.
  BOOL IsNoData() const { return m_nRetCode == AFX_SQL_ERROR_NO_DATA_FOUND || m_nRetCode == SQL_NO_DATA; }

  // The state text and the driver's message, as one GBK text.
  BOOL GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext = nullptr) const override;

  RETCODE m_nRetCode;
  CString m_strError;               // the driver's messages, one line each
  CString m_strStateNativeOrigin;   // one "State:..." line per record
};

// Throws a CDBException for the return code with the records of the handles;
// for an AFX_SQL_ERROR_* code whose handles report nothing, m_strError holds
// this layer's own text for the condition.
[[noreturn]] void AfxThrowDBException(RETCODE retCode, SQLHDBC hdbc = SQL_NULL_HDBC,
                                      SQLHSTMT hstmt = SQL_NULL_HSTMT);
