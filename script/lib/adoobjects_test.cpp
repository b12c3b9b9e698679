// Connection and Recordset objects through pages over unixODBC and the SQLite
// driver (a data source of the test's own odbc.ini), checked with the sqlite3
// client; driver answers the SQLite driver never gives come from fakes in the
// ODBC call table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/odbc/odbcseam.h"
#include "platform/odbc/odbctest_fixture.h"
#include "script/engine/extension.h"
#include "script/lib/libtest.h"

QEL_ODBC_TEST_SANITIZER_HOOKS

namespace {

// Each test fills tables through Sql, runs a script through Page and compares the text the script
// wrote with a string of joined results. Boolean results appear as 1 or 0, and a Null writes
// nothing, which is why scripts use TypeName to make one visible. Some tests also read the table
// back with Query, to check what really reached the database.
class AdoTest : public qeltest::OdbcTest {
 protected:
  void SetUp() override {
    OdbcTest::SetUp();
    SetUpBackend(qeltest::OdbcBackend::sqlite);
    // A skip returns from here, so the engine is not started and gtest leaves out the test body,
    // but TearDown still runs.
    if (!m_skip.empty()) GTEST_SKIP() << m_skip;
    if (!GetOdbcEnvironment()) StartEngine();
    // Connection.New hands this environment to every connection it makes, so no page could connect
    // without it.
    ASSERT_NE(GetOdbcEnvironment(), nullptr);
  }
  void TearDown() override {
    // Tests overwrite entries of this shared table and don't restore them themselves; without this
    // reset a fake would stay in force for the next test.
    OdbcApi() = RealOdbcCalls();
    OdbcTest::TearDown();
  }
  // Uses the sqlite3 client rather than ODBC, so preparing data depends neither on the code under
  // test nor on installed fakes. A failed ASSERT leaves only this helper: the test is marked
  // failed but its remaining lines still run.
  void Sql(const std::string& sql) {
    int status = 0;
    std::string out = qeltest::RunCommand("sqlite3 -batch " + qeltest::ShellQuote(DatabaseFile()) + " " +
                                              qeltest::ShellQuote(sql) + " 2>&1",
                                          &status);
    ASSERT_EQ(status, 0) << out;
  }
  // A page that starts with c connected to the test's data source.
  std::string Page(const std::string& code) {
    // The script finds its connection in c and the result of opening it in ok. A failed open
    // doesn't stop the page, so a test that cares has to write ok. This connect goes through the
    // call table too, so fakes must be installed before Page is called.
    return libtest::Run("[% c = Connection.New(); ok = Connection.Open(c, \"" + DataSourceName() + "\"); " + code +
                        " %]");
  }
};

// The first body is 50000 zero bytes as 100000 hex digits, each turned into x, plus END: 100003
// characters, a long text that must arrive whole. Field names are asked for in other letter case
// than the query's to show that case doesn't matter.
TEST_F(AdoTest, WalksRowsOfEveryBoundKind) {
  Sql("create table t(id integer, price double, at timestamp, name varchar(10), body text);"
      "insert into t values(1, 2.5, '2024-01-02 03:04:05', 'abc', substr(replace(hex(zeroblob(50000)),'0','x'),1,100000) || 'END');"
      "insert into t values(2, -1.25, '1999-12-31 23:59:59', 'de', 'short');"
      "insert into t values(3, null, null, null, null);");
  std::string out = Page(R"js(
    write(ok);
    rs = Connection.Execute(c, "select id, price, at, name, body from t order by id");
    write(Recordset.IsBOF(rs) + "" + Recordset.IsEOF(rs) + "/" + Recordset.GetFieldCount(rs) + "/");
    while (Recordset.IsEOF(rs) == 0) {
      b = Recordset.GetField(rs, "BODY");
      write(Recordset.GetField(rs, "Id")); write(","); write(Recordset.GetField(rs, "price")); write(",");
      write(Recordset.GetField(rs, "aT")); write(","); write(Recordset.GetField(rs, 3)); write(",");
      write(TypeName(b)); write(","); write(Len(b)); write(","); write(Right(b, 3)); write(";");
      Recordset.MoveNext(rs);
    }
    write("/" + Recordset.GetFieldType(rs, "body") + "," + Recordset.GetFieldType(rs, "id") + "," +
          Recordset.GetFieldPrecision(rs, "name") + "," + TypeName(Recordset.GetField(rs, 0.0)) + "," +
          TypeName(Recordset.GetField(rs, "nosuch")) + "," + Recordset.GetFieldName(rs, 1) + ","
          );
  )js");
  // In the third row every Null writes nothing, and Len gives 0. The last line is read after the
  // walk has passed the end, where column details still answer: -1 and 4 are ODBC's
  // SQL_LONGVARCHAR and SQL_INTEGER, 10 comes from varchar(10). The position 0.0 is neither an
  // Integer nor a String, so it names no column and gives Null.
  EXPECT_EQ(out,
            "1"
            "00/5/"
            "1,2.500000,2024-01-02 03:04:05,abc,String,100003,END;"
            "2,-1.250000,1999-12-31 23:59:59,de,String,5,ort;"
            "3,,,,Null,0,;"
            "/-1,4,10,Null,Null,price,");
}

TEST_F(AdoTest, EmptyResultAndClosedRecordsets) {
  Sql("create table t(id integer, name varchar(8));");
  std::string out = Page(R"js(
    rs = Connection.Execute(c, "select id, name from t");
    write(Recordset.IsBOF(rs) + "" + Recordset.IsEOF(rs) + TypeName(Recordset.GetField(rs, 0)) + "/");
    r2 = Recordset.New(c);
    write(Recordset.GetFieldCount(r2) + "" + Recordset.IsEOF(r2) + Recordset.IsOpen(r2) + "/");
    write(Recordset.Open(r2, "select name from t") + "" + Recordset.Open(r2, "select name from t") + "/");
    Recordset.Close(r2);
    write(Recordset.Open(r2, "select 7") + "" + Recordset.GetField(r2, 0) + "/");
    bad = Connection.Execute(c, "select nosuch from t");
    write(TypeName(bad) + TypeName(Recordset.IsEOF(bad)) + TypeName(Recordset.GetField(bad, 0)) + "/");
    write(TypeName(Recordset.IsEOF(c)) + TypeName(Connection.IsOpen(rs)) + TypeName(Recordset.IsEOF(5)));
  )js");
  // A recordset never opened has -1 fields, is at its end and is not open: -110. Opening it twice
  // gives 1 then 0, and after Close it opens again. A rejected query still gives an Object, but
  // one that holds no recordset, so each call on it gives Null, unlike the unopened r2. A holder
  // of the wrong kind, or a plain number, gives Null as well.
  EXPECT_EQ(out, "11Null/-110/10/17/ObjectNull" "Null/NullNullNull");
}

TEST_F(AdoTest, RejectedStatementLeavesTheConnectionUsable) {
  Sql("create table t(id integer primary key, name varchar(8));");
  std::string out = Page(R"js(
    write(Connection.ExecuteSQL(c, "insert into nosuch values(1)"));
    write(Connection.ExecuteSQL(c, "insert into t values(1, 'one')"));
    write(Connection.ExecuteSQL(c, "insert into t values(1, 'dup')"));
    rs = Connection.Execute(c, "select name from t");
    write(Recordset.GetField(rs, 0) + Connection.IsOpen(c));
  )js");
  // The unknown table and the repeated key each give 0, while the good insert between them gives
  // 1; the query that follows still works and the connection is still open.
  EXPECT_EQ(out, "010one1");
  EXPECT_EQ(Query("select id, name from t"), "1|one");
}

// SetField only collects values; AddNew inserts them as a new row and Update writes them to the
// current one. The lock type must be passed, because the default of 1 is adLockReadOnly.
TEST_F(AdoTest, AddUpdateDeleteThroughTheCursor) {
  Sql("create table t(id integer primary key, qty integer, name varchar(10), body text);"
      "insert into t values(1, 10, 'one', 'first');"
      "insert into t values(2, 20, 'two', 'second');");
  std::string out = Page(R"js(
    rs = Connection.Execute(c, "select id, qty, name, body from t order by id", adOpenStatic, adLockOptimistic);
    write(Recordset.IsOpen(rs));
    write(Recordset.SetField(rs, "id", 3) + "" + Recordset.SetField(rs, "qty", 30) +
          Recordset.SetField(rs, "name", "threethreeethree") + Recordset.SetField(rs, "body", "third"));
    write(Recordset.AddNew(rs));
    write(Recordset.CancelUpdate(rs));
    big = Replace(Space(70000), " ", "y") + "Z";
    write(Recordset.SetField(rs, "body", big) + "" + Recordset.SetField(rs, "qty", 11));
    write(Recordset.Update(rs));
    write(Recordset.MoveNext(rs) + "" + Recordset.GetField(rs, "name"));
    write(Recordset.Delete(rs));
  )js");
  EXPECT_EQ(out, "1" "1111" "1" "1" "11" "1" "1two" "1");
  // The 16-character name is cut to the 10 of its column. Row 1 keeps its id and name, so the
  // values collected for the new row did not leak into the later Update. Its body is 70000 y plus
  // Z, 70001 characters, and row 2 is gone.
  EXPECT_EQ(Query("select id, qty, name, length(body), substr(body, -2) from t order by id"),
            "1|11|one|70001|yZ\n3|30|threethree|5|rd");
}

TEST_F(AdoTest, DatesOutsideTheRangeAndInvalidDates) {
  // Timestamps are local time: the expected seconds are those of UTC.
  const char* zone = getenv("TZ");
  // Copied because the setenv below may invalidate the pointer getenv returned.
  std::string savedZone = zone ? zone : "";
  setenv("TZ", "UTC", 1);
  tzset();
  Sql("create table t(id integer primary key, at timestamp);"
      "insert into t values(1, '1960-05-01 00:00:00');"
      "insert into t values(2, '2050-01-01 00:00:00');"
      "insert into t values(3, '2001-02-03 04:05:06');");
  // Adding 0 turns the date into its number of seconds. 1960 lies before the epoch and 2050 beyond
  // 32-bit seconds, so both read as -1, while the 2001 date gives 981173106. Writing -1 back
  // stores NULL, as the query below shows for row 1.
  EXPECT_EQ(Page(R"js(
    rs = Connection.Execute(c, "select id, at from t order by id", adOpenStatic, adLockOptimistic);
    while (Recordset.IsEOF(rs) == 0) { write((Recordset.GetField(rs, 1) + 0) + ";"); Recordset.MoveNext(rs); }
    Recordset.MoveFirst(rs);
    write(Recordset.SetField(rs, "at", -1) + "" + Recordset.Update(rs));
  )js"),
            "-1;-1;981173106;11");
  EXPECT_EQ(Query("select id, coalesce(at, 'NULL') from t order by id"),
            "1|NULL\n2|2050-01-01 00:00:00\n3|2001-02-03 04:05:06");
  // A zone that was unset must be unset again, since an empty TZ doesn't mean the same. The checks
  // above are EXPECTs, so this is reached even when they fail.
  if (zone)
    setenv("TZ", savedZone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(AdoTest, PasswordCannotAddAnAttribute) {
  Sql("create table t(id integer); insert into t values(5);");
  std::string out = Page(R"js(
    d = Connection.New();
    write(Connection.Open(d, ")js" + DataSourceName() + R"js(", "u", "p;Driver=nosuch"));
    rs = Connection.Execute(d, "select id from t");
    write(Recordset.GetField(rs, 0));
    e = Connection.New();
    write(Connection.Open(e, ")js" + DataSourceName() + R"js(;Driver=nosuch"));
    f = Connection.New();
    write(Connection.OpenEx(f, "odbc;DSN=)js" + DataSourceName() + R"js("));
    g = Connection.New();
    write(Connection.Open(g, ")js" + DataSourceName() + R"js(", null, "secret"));
  )js");
  // The password's semicolon adds no Driver attribute, so that open gives 1 and the query 5; the
  // same text in the source name makes the open give 0. OpenEx accepts a lower-case odbc; prefix,
  // and a null user counts as an absent one.
  EXPECT_EQ(out, "150" "1" "1");
}

// The connection texts the driver manager is handed.
std::string g_connectTexts;
// Failing each connect keeps c closed, so one connection can try text after text.
SQLRETURN CapturingConnect(SQLHDBC, SQLHWND, SQLCHAR* in, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                           SQLUSMALLINT) {
  g_connectTexts += reinterpret_cast<char*>(in);
  g_connectTexts += '\n';
  return SQL_ERROR;
}
int g_connectCalls = 0;
// The first connect answers SQL_NO_DATA; later ones reach the driver.
SQLRETURN NoDataOnce(SQLHDBC dbc, SQLHWND window, SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out,
                     SQLSMALLINT outSize, SQLSMALLINT* outLength, SQLUSMALLINT completion) {
  if (g_connectCalls++ == 0) return SQL_NO_DATA;
  return RealOdbcCalls().DriverConnect(dbc, window, in, inLength, out, outSize, outLength, completion);
}

TEST_F(AdoTest, ConnectionTexts) {
  // The page is run directly, since Page would add a connect text of its own.
  OdbcApi().DriverConnect = CapturingConnect;
  g_connectTexts.clear();
  std::string out = libtest::Run(R"js([%
    c = Connection.New();
    write(Connection.Open(c, "src", "u", "p;Driver=x"));
    write(Connection.Open(c, "src", "a}b", "{c"));
    write(Connection.Open(c, "src", "", "pw"));
    write(Connection.Open(c, "s" + Chr(0) + "x"));
    write(Connection.OpenEx(c, "ODBC;DSN=a;X=1"));
    write(Connection.OpenEx(c, "oDbC;DSN=b"));
    write(Connection.OpenEx(c, "DSN=c"));
  %])js");
  EXPECT_EQ(out, "0000000");
  // Seven opens leave six texts: the name containing a zero character never reaches the driver
  // manager. Values with special characters are put in braces with a closing brace doubled, so a}b
  // becomes {a}}b}. An empty user drops the password too.
  EXPECT_EQ(g_connectTexts,
            "DSN=src;UID=u;PWD={p;Driver=x}\n"
            "DSN=src;UID={a}}b};PWD={{c}\n"
            "DSN=src\n"
            "DSN=a;X=1\n"
            "DSN=b\n"
            "DSN=c\n");
}

TEST_F(AdoTest, NoDataAtConnectFreesTheHandle) {
  g_connectCalls = 0;
  OdbcApi().DriverConnect = NoDataOnce;
  // The connection whose connect gave SQL_NO_DATA has no handle left, so it
  // cannot connect again; a new one can.
  EXPECT_EQ(Page(R"js(
    write(ok);
    write(Connection.Open(c, ")js" + DataSourceName() + R"js("));
    write(Connection.IsOpen(c) + "" + TypeName(Connection.Execute(c, "select 1")) + Connection.ExecuteSQL(c, "select 1"));
    d = Connection.New();
    write(Connection.Open(d, ")js" + DataSourceName() + R"js(") + "" + Connection.IsOpen(d));
  )js"),
            "000Object011");
  // One call is Page's own connect and one is d's; the second open on c fails without reaching the
  // driver manager.
  EXPECT_EQ(g_connectCalls, 2);
}

int g_bookmarkAsks = 0;
// Refuses only the bookmark option and counts the requests; other options reach the driver.
SQLRETURN RefusingBookmarks(SQLHSTMT stmt, SQLUSMALLINT option, SQLULEN value) {
  if (option == SQL_USE_BOOKMARKS) {
    ++g_bookmarkAsks;
    return SQL_ERROR;
  }
  return RealOdbcCalls().SetStmtOption(stmt, option, value);
}
const char* g_errorState = "HYC00";
// Answers SQL_SUCCESS at every call, never SQL_NO_DATA, so a caller reading until the errors run
// out would not finish.
SQLRETURN FakeError(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT,
                    SQLSMALLINT* length) {
  // Six bytes are the five characters of the state and its terminating zero.
  std::memcpy(state, g_errorState, 6);
  *native = 0;
  message[0] = 0;
  *length = 0;
  return SQL_SUCCESS;
}

TEST_F(AdoTest, BookmarksRefusedAsUnsupported) {
  Sql("create table t(id integer); insert into t values(4);");
  OdbcApi().SetStmtOption = RefusingBookmarks;
  OdbcApi().Error = FakeError;
  g_errorState = "HYC00";
  g_bookmarkAsks = 0;
  EXPECT_EQ(Page(R"js(
    r = Recordset.New(c);
    write(Recordset.Open(r, "select id from t", 0, 1, adNotUseBookmark) + "" + Recordset.GetField(r, 0));
    Recordset.Close(r);
    write(Recordset.Open(r, "select id from t", 0, 1, adUseBookmark));
  )js"),
            "140");
  // Both opens set the option, even the one with adNotUseBookmark. Refusal with HYC00 is tolerated
  // there, but not when bookmarks were asked for.
  EXPECT_EQ(g_bookmarkAsks, 2);
  g_errorState = "HY000";  // another failure still refuses the query
  EXPECT_EQ(Page(R"js(r = Recordset.New(c); write(Recordset.Open(r, "select id from t"));)js"), "0");
}

SQLRETURN WarningDescribe(SQLHSTMT stmt, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT size, SQLSMALLINT* length,
                          SQLSMALLINT* type, SQLULEN* columnSize, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  // The real call comes first, so column 1 has a valid description behind its warning.
  SQLRETURN rc = RealOdbcCalls().DescribeCol(stmt, column, name, size, length, type, columnSize, digits, nullable);
  if (column == 1) return SQL_SUCCESS_WITH_INFO;
  if (column == 2) return SQL_ERROR;
  return rc;
}
SQLRETURN FailingBindOfThree(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER buffer, SQLLEN length,
                             SQLLEN* indicator) {
  // A null buffer unbinds a column in ODBC, so such calls still pass.
  if (column == 3 && buffer) return SQL_ERROR;
  return RealOdbcCalls().BindCol(stmt, column, cType, buffer, length, indicator);
}

// Script positions count from 0 and ODBC columns from 1. Position 0 only had a warning and reads
// normally; 1 and 2 failed to describe or bind and read Null, and setting 1 gives 0. Position 3
// shows that the later column was still bound.
TEST_F(AdoTest, BindingGoesOnPastWarningsAndFailures) {
  Sql("create table t(a integer, b integer, c varchar(4), d integer); insert into t values(1, 2, 'x', 4);");
  OdbcApi().DescribeCol = WarningDescribe;
  OdbcApi().BindCol = FailingBindOfThree;
  EXPECT_EQ(Page(R"js(
    rs = Connection.Execute(c, "select a, b, c, d from t");
    write(Recordset.GetField(rs, 0) + "," + TypeName(Recordset.GetField(rs, 1)) + "," +
          TypeName(Recordset.GetField(rs, 2)) + "," + Recordset.GetField(rs, 3) + "," +
          Recordset.SetField(rs, 1, 9) + Recordset.GetFieldName(rs, 3));
  )js"),
            "1,Null,Null,4,0d");
}

// Overwriting c drops the script's reference, but the recordset's holder keeps the connection's
// holder alive, so both rows can still be read.
TEST_F(AdoTest, RecordsetOutlivesItsConnection) {
  Sql("create table t(id integer); insert into t values(1); insert into t values(2);");
  EXPECT_EQ(Page(R"js(
    rs = Connection.Execute(c, "select id from t order by id");
    c = 0;
    write(Recordset.GetField(rs, 0));
    Recordset.MoveNext(rs);
    write(Recordset.GetField(rs, 0));
  )js"),
            "12");
  // An explicit Close is different: the recordset is closed with the connection, and an unopened
  // one can no longer open. Closing rs afterwards does no harm, and c can be opened again.
  EXPECT_EQ(Page(R"js(
    rs = Connection.Execute(c, "select id from t order by id");
    r2 = Recordset.New(c);
    Connection.Close(c);
    write(Recordset.MoveNext(rs) + "" + Recordset.IsOpen(rs) + Recordset.Open(r2, "select 1") + Connection.IsOpen(c));
    Recordset.Close(rs);
    write(Connection.Open(c, ")js" + DataSourceName() + R"js("));
    r3 = Connection.Execute(c, "select count(*) from t");
    write(Recordset.GetField(r3, 0));
  )js"),
            "0000" "12");
}

// Absolute positions count from 1, so 2 is the row with id 2. Move(5) has too few arguments and
// gives Null, while Move(rs, 5) runs past the end and gives 0. Once the page sets adOpenStatic to
// 0 the cursor is forward-only, and MoveLast fails.
TEST_F(AdoTest, ConstantsAreVariablesThePageMayChange) {
  Sql("create table t(id integer); insert into t values(1); insert into t values(2);");
  EXPECT_EQ(Page(R"js(
    write(adOpenForwardOnly + "" + adOpenKeyset + adOpenDynamic + adOpenStatic + adLockReadOnly + adLockPessimistic +
          adLockOptimistic + adLockBatchOptimistic + adNotUseBookmark + adUseBookmark);
    rs = Connection.Execute(c, "select id from t order by id", adOpenStatic);
    write("/" + Recordset.MoveLast(rs) + Recordset.GetField(rs, 0) + Recordset.MoveFirst(rs) + Recordset.GetField(rs, 0));
    write(Recordset.MovePrev(rs) + "" + Recordset.IsBOF(rs) + Recordset.IsEOF(rs));
    write(Recordset.SetAbsolutePosition(rs, 2) + "" + Recordset.GetField(rs, 0) + TypeName(Recordset.Move(5)) +
          Recordset.Move(rs, 5) + Recordset.IsEOF(rs));
    adOpenStatic = 0;
    r2 = Connection.Execute(c, "select id from t order by id", adOpenStatic);
    write("/" + Recordset.MoveLast(r2));
  )js"),
            "0123123401/1211" "010" "12Null01/0");
}

}  // namespace
