// The ODBC calls that the script engine's connection and recordset classes
// make, as one table of function pointers over unixODBC. Tests put fakes in
// single entries (and put the real ones back) to reach driver answers a real
// driver never gives; everything else calls through OdbcApi().
#pragma once

#include "platform/odbc/odbcapi.h"

struct OdbcCalls {
  SQLRETURN (*AllocEnv)(SQLHENV* env);
  SQLRETURN (*FreeEnv)(SQLHENV env);
  SQLRETURN (*AllocConnect)(SQLHENV env, SQLHDBC* dbc);
  SQLRETURN (*FreeConnect)(SQLHDBC dbc);
  SQLRETURN (*DriverConnect)(SQLHDBC dbc, SQLHWND window, SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out,
                             SQLSMALLINT outSize, SQLSMALLINT* outLength, SQLUSMALLINT completion);
  SQLRETURN (*Disconnect)(SQLHDBC dbc);
  SQLRETURN (*AllocStmt)(SQLHDBC dbc, SQLHSTMT* stmt);
  SQLRETURN (*FreeStmt)(SQLHSTMT stmt, SQLUSMALLINT option);
  SQLRETURN (*ExecDirect)(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length);
  SQLRETURN (*SetStmtOption)(SQLHSTMT stmt, SQLUSMALLINT option, SQLULEN value);
  SQLRETURN (*GetStmtOption)(SQLHSTMT stmt, SQLUSMALLINT option, SQLPOINTER value);
  SQLRETURN (*NumResultCols)(SQLHSTMT stmt, SQLSMALLINT* count);
  SQLRETURN (*DescribeCol)(SQLHSTMT stmt, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT nameSize,
                           SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                           SQLSMALLINT* nullable);
  SQLRETURN (*BindCol)(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER buffer, SQLLEN bufferLength,
                       SQLLEN* indicator);
  SQLRETURN (*ExtendedFetch)(SQLHSTMT stmt, SQLUSMALLINT fetchType, SQLLEN row, SQLULEN* rowsFetched,
                             SQLUSMALLINT* rowStatus);
  SQLRETURN (*GetData)(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER buffer, SQLLEN bufferLength,
                       SQLLEN* indicator);
  SQLRETURN (*SetPos)(SQLHSTMT stmt, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock);
  SQLRETURN (*Error)(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                     SQLSMALLINT messageSize, SQLSMALLINT* messageLength);
};

// The process's table, filled with the driver manager's functions.
OdbcCalls& OdbcApi();
// The driver manager's functions (what OdbcApi() starts as).
const OdbcCalls& RealOdbcCalls();
