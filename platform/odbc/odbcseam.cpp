// The call table over the driver manager's ODBC 2 functions.
#include "platform/odbc/odbcseam.h"

// Holds a constant table of driver manager functions and a changeable copy of it.
const OdbcCalls& RealOdbcCalls() {
  // Entries match the fields of OdbcCalls by position.
  static const OdbcCalls calls = {
      SQLAllocEnv,      SQLFreeEnv,      SQLAllocConnect,  SQLFreeConnect,  SQLDriverConnect,
      SQLDisconnect,    SQLAllocStmt,    SQLFreeStmt,      SQLExecDirect,   SQLSetStmtOption,
      SQLGetStmtOption, SQLNumResultCols, SQLDescribeCol,  SQLBindCol,      SQLExtendedFetch,
      SQLGetData,       SQLSetPos,       SQLError,
  };
  return calls;
}

OdbcCalls& OdbcApi() {
  // Copied once, so replaced entries persist across calls.
  static OdbcCalls calls = RealOdbcCalls();
  return calls;
}
