// CDatabase: connecting, the connect string and options, direct statements,
// the quoting of names and the exceptions of a failed connection or statement.
#include "platform/odbc/database.h"

#include <gtest/gtest.h>

#include "platform/odbc/odbctest_fixture.h"
#include "platform/odbc/recordset.h"

// Checks CDatabase from name quoting up to live connections. QuoteName is static, so its cases run
// once and need no data source, while the parameterised tests run against SQLite and PostgreSQL
// with the connect string the fixture supplies. Each of those declares its own CDatabase and
// creates table t itself where it needs one. The failure tests put FAIL() right after the call
// that must throw, so a missing exception ends the test there.
QEL_ODBC_TEST_SANITIZER_HOOKS

namespace {

using qeltest::OdbcBackend;

// Just the active quote character is doubled, so x]y passes unchanged between double quotes.
// Between brackets each of the two closing brackets in x]]y is doubled, giving [x]]]]y]. A blank
// and an empty quote string both select brackets.
TEST(QuoteNameTest, QuoteCharacterDoubledOrBrackets) {
  struct Case {
    const char* name;
    const char* quote;
    const char* expected;
  } cases[] = {
      {"plain", "\"", "\"plain\""},
      {"a\"b", "\"", "\"a\"\"b\""},
      {"x]y", "\"", "\"x]y\""},
      {"a`b", "`", "`a``b`"},
      {"x]y", " ", "[x]]y]"},   // a driver without quoting reports a blank
      {"x]]y", "", "[x]]]]y]"},
      {"\xd6\xd0\xce\xc4", "\"", "\"\xd6\xd0\xce\xc4\""},  // GBK bytes untouched
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CDatabase::QuoteName(c.name, c.quote), CString(c.expected)) << c.name << " with " << c.quote;
  }
}

class DatabaseTest : public qeltest::OdbcBackendTest {};

TEST_P(DatabaseTest, OpensWithOptionsAndReportsTheConnection) {
  CDatabase db;
  db.SetLoginTimeout(60);
  ASSERT_TRUE(db.OpenEx(Connect(), CDatabase::useCursorLib | CDatabase::noOdbcDialog));
  EXPECT_TRUE(db.IsOpen());
  CString connect = db.GetConnect();
  EXPECT_EQ(connect.Left(5), CString("ODBC;"));
  EXPECT_GE(connect.Find(("DSN=" + DataSourceName()).c_str()), 0) << connect.GetString();
  EXPECT_TRUE(db.CanUpdate());
  EXPECT_FALSE(db.GetIdentifierQuote().IsEmpty());

  // The handle serves direct calls.
  SQLUSMALLINT exists = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetFunctions(db.m_hdbc, SQL_API_SQLTABLES, &exists)));
  EXPECT_TRUE(exists);
  char name[64] = {0};
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetInfo(db.m_hdbc, SQL_DBMS_NAME, name, sizeof name, nullptr)));
  EXPECT_STRNE(name, "");

  db.ExecuteSQL("create table t (a integer)");
  db.ExecuteSQL("insert into t values (7)");
  db.ExecuteSQL("update t set a = 8 where a = 100");  // touches no row: not a failure
  // Still 7, since no row had a = 100. An ODBC 3 driver answers such an update with SQL_NO_DATA,
  // which ExecuteSQL must not turn into an exception.
  EXPECT_EQ(Query("select a from t"), "7");
  db.Close();
  EXPECT_FALSE(db.IsOpen());

  CDatabase readOnly;
  ASSERT_TRUE(readOnly.OpenEx(Connect(), CDatabase::openReadOnly | CDatabase::noOdbcDialog));
  EXPECT_FALSE(readOnly.CanUpdate());
}

// The driver manager raises IM002 before it loads a driver, so one expectation serves both
// backends.
TEST_P(DatabaseTest, MissingDataSourceThrowsWithStateAndMessage) {
  CDatabase db;
  try {
    db.OpenEx("ODBC;DSN=nosuchsource", CDatabase::noOdbcDialog);
    FAIL() << "opened a missing data source";
  } catch (const CDBException& e) {
    EXPECT_EQ(e.m_nRetCode, SQL_ERROR);
    EXPECT_GE(e.m_strStateNativeOrigin.Find("State:IM002,Native:"), 0) << e.m_strStateNativeOrigin.GetString();
    EXPECT_GE(e.m_strStateNativeOrigin.Find("Origin:["), 0);
    EXPECT_FALSE(e.m_strError.IsEmpty());
    EXPECT_FALSE(e.IsNoData());
    char text[512];
    EXPECT_TRUE(e.GetErrorMessage(text, sizeof text));
  }
  EXPECT_FALSE(db.IsOpen());
}

// In PostgreSQL a failed statement inside an explicit transaction makes the following ones fail
// too, so the create table at the end also shows that no such transaction was left open.
TEST_P(DatabaseTest, BadStatementThrowsWithStateAndMessage) {
  CDatabase db;
  ASSERT_TRUE(db.OpenEx(Connect(), CDatabase::noOdbcDialog));
  try {
    db.ExecuteSQL("selec nothing from nowhere");
    FAIL() << "ran a bad statement";
  } catch (const CDBException& e) {
    EXPECT_EQ(e.m_nRetCode, SQL_ERROR);
    EXPECT_EQ(e.m_strStateNativeOrigin.Left(6), CString("State:"));
    EXPECT_FALSE(e.m_strError.IsEmpty());
  }
  // The connection still works afterwards.
  db.ExecuteSQL("create table t (a integer)");
}

TEST_P(DatabaseTest, CloseClosesOpenRecordsets) {
  CDatabase db;
  ASSERT_TRUE(db.OpenEx(Connect(), CDatabase::noOdbcDialog));
  db.ExecuteSQL("create table t (a integer)");
  CRecordset rs(&db);
  ASSERT_TRUE(rs.Open(CRecordset::snapshot, "select a from t"));
  EXPECT_TRUE(rs.IsOpen());
  // An empty result has no current row and therefore stands at both ends at once.
  EXPECT_TRUE(rs.IsEOF());
  EXPECT_TRUE(rs.IsBOF());
  db.Close();
  EXPECT_FALSE(rs.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Backends, DatabaseTest, ::testing::Values(OdbcBackend::sqlite, OdbcBackend::postgres),
                         qeltest::OdbcBackendParamName);

}  // namespace
