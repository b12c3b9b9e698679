// Rows moved between recordset buffers and records, key parameters and row
// counts, over each test backend.
#include "query/odbc/recordsetex.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/util/litime.h"
#include "platform/odbc/odbctest_fixture.h"
#include "query/odbc/odbcbase.h"

namespace {

using qeltest::OdbcBackend;

// The tests drive CRecordsetEx and CGetCountSet against a live table, rt, on SQLite and on
// PostgreSQL. SetUp opens a CODBC base over the backend's data source, creates rt through that
// base's own database, and then has the base read the fields and primary key back from it. The
// tests write rows with AddNew or Edit, FillBuffer and Update, in that order, and read them back
// with UpdateRecord or with plain SQL through Query, so that a fault on one side is not hidden by
// the other.
class ODBCRecordsetTest : public qeltest::OdbcBackendTest {
 protected:
  void SetUp() override {
    qeltest::OdbcBackendTest::SetUp();
    // A skip in the called SetUp ends only that function, so the rest of this one has to be left
    // by hand.
    if (IsSkipped()) return;
    CODIInfo info;
    info.m_dsn.m_strName = DataSourceName().c_str();
    info.m_strTable = "rt";
    info.m_strInfoPath = Path("rt.ODI").c_str();
    ASSERT_EQ(m_base.Create(reinterpret_cast<const char*>(&info), 0, nullptr), DBERROR_NULL) << m_base.GetError();
    CString sql = "create table rt (id integer primary key, t varchar(40), b ";
    sql += BlobType();
    sql += ", d double precision, s smallint, f ";
    sql += BoolType();
    sql += ", dd date, tm time, ts timestamp)";
    // The base was opened before rt was made, so the field information and the key can only be
    // read after this statement.
    m_base.GetDatabase().ExecuteSQL(sql);
    ASSERT_EQ(m_base.InitFieldInfo(), DBERROR_NULL) << m_base.GetError();
    ASSERT_EQ(m_base.GetPrimaryKeys(), DBERROR_NULL) << m_base.GetError();
  }
  // Returns the named field's first value for setting as well as reading. The pointer is used
  // unchecked, so the record must have the field.
  CRDFieldContent* V(CRecBase& rec, const char* name) { return rec.ByName(name).GetFirstValue(); }
  CODBC m_base;
};

TEST_P(ODBCRecordsetTest, FieldTypesFromTheSource) {
  struct Expect {
    const char* name;
    char type;
  } expect[] = {{"id", 'I'}, {"t", 2}, {"s", 6}, {"f", 11}, {"dd", 'D'}, {"tm", 'S'}, {"ts", 'T'}};
  for (const Expect& e : expect) {
    ASSERT_NE(m_base.GetFieldByName(e.name), nullptr) << e.name;
    EXPECT_EQ(m_base.GetFieldByName(e.name)->GetType(), e.type) << e.name;
  }
  const char d = m_base.GetFieldByName("d")->GetType();
  EXPECT_TRUE(d == 'B' || d == 'F') << int(d);  // PostgreSQL reports SQL_FLOAT
  const char b = m_base.GetFieldByName("b")->GetType();
  // The backends differ in the code they report, but all three codes use the same long value
  // buffer.
  EXPECT_TRUE(b == 16 || b == 15 || b == 'R') << int(b);
}

TEST_P(ODBCRecordsetTest, EveryBufferTypeRoundTrips) {
  std::string blob(1 << 20, '\0');
  // Gives 7, 138, 13 and so on. As 131 is odd, each run of 256 bytes holds every byte value, zero
  // included, so a transfer that stops at a zero or converts text fails the comparison.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  const char* gbk = "中文\"[x]'";
  // The rows hold edge values: 1e39 is beyond the range of a float, -32768 and 32767 are the ends
  // of a small integer, and the dates include a leap day and the years 1 and 9999.
  struct Row {
    LONG id;
    const char* text;
    double d;
    int s;
    int f;
    CLiTime date, time, stamp;
  } rows[] = {
      {1, gbk, 1e39, -32768, 1, CLiTime(2024, 2, 29), CLiTime(0, 0, 0, 13, 45, 59), CLiTime(1999, 12, 31, 23, 59, 58)},
      {2, "", -1.5e300, 32767, 0, CLiTime(1, 1, 1), CLiTime(0, 0, 0, 0, 0, 1), CLiTime(9999, 12, 31, 23, 59, 59)},
  };
  {
    CRecordsetEx rs(&m_base);
    ASSERT_TRUE(rs.Open(CRecordset::snapshot, "select * from rt", CRecordset::noDirtyFieldCheck));
    for (const Row& row : rows) {
      CRecBase rec;
      m_base.InitRecord(rec);
      V(rec, "id")->SetInt(row.id);
      V(rec, "t")->SetData(row.text, static_cast<DWORD>(strlen(row.text)));
      V(rec, "b")->SetValue(blob.data(), static_cast<DWORD>(blob.size()), 1);
      V(rec, "d")->SetDouble(row.d);
      V(rec, "s")->SetInt(row.s);
      V(rec, "f")->SetInt(row.f);
      V(rec, "dd")->SetTime(&row.date);
      V(rec, "tm")->SetTime(&row.time);
      V(rec, "ts")->SetTime(&row.stamp);
      rs.AddNew();
      // AddNew starts the new row with empty fields, so the buffers are filled after it and before
      // Update sends them.
      rs.FillBuffer(&rec, 0x80);
      ASSERT_TRUE(rs.Update());
    }
    // A row of nulls: a record that has only the key.
    CRecBase rec;
    m_base.InitRecord(rec);
    V(rec, "id")->SetInt(3);
    rs.AddNew();
    rs.FillBuffer(&rec, 0x80);
    ASSERT_TRUE(rs.Update());
  }
  // Empty text and NULL print alike here, so rows 2 and 3 both end in an empty column; the check
  // for NULL comes at the end of the test.
  EXPECT_EQ(Query("select id, " + HexOf("t") + " from rt order by id"), "1|d6d0cec4225b785d27\n2|\n3|");

  CRecordsetEx rs(&m_base);
  // The order by id makes the rows come back in the order of the array, with the row of nulls
  // last.
  ASSERT_TRUE(rs.Open(CRecordset::snapshot, "select * from rt order by id"));
  for (const Row& row : rows) {
    ASSERT_FALSE(rs.IsEOF());
    CRecBase rec;
    m_base.InitRecord(rec);
    rs.UpdateRecord(&rec);
    EXPECT_EQ(V(rec, "id")->AsInt(), row.id);
    if (*row.text != 0) {
      ASSERT_FALSE(V(rec, "t")->IsNull());
      EXPECT_EQ(std::string(V(rec, "t")->AsString(), V(rec, "t")->GetLength()), row.text);
    }
    ASSERT_EQ(V(rec, "b")->GetLength(), blob.size());
    EXPECT_EQ(memcmp(V(rec, "b")->AsString(), blob.data(), blob.size()), 0);
    EXPECT_EQ(V(rec, "d")->AsDouble(), row.d);
    EXPECT_EQ(V(rec, "s")->AsInt(), row.s);
    EXPECT_EQ(V(rec, "f")->AsInt(), row.f);
    CLiTime t;
    V(rec, "dd")->GetTime(&t);
    EXPECT_EQ(t.m_nYear, row.date.m_nYear);
    EXPECT_EQ(t.m_nMonth, row.date.m_nMonth);
    EXPECT_EQ(t.m_nDay, row.date.m_nDay);
    ASSERT_FALSE(V(rec, "tm")->IsNull());
    V(rec, "tm")->GetTime(&t);
    EXPECT_EQ(t.m_nHour, row.time.m_nHour);
    EXPECT_EQ(t.m_nMinute, row.time.m_nMinute);
    EXPECT_EQ(t.m_nSecond, row.time.m_nSecond);
    V(rec, "ts")->GetTime(&t);
    EXPECT_EQ(t.m_nYear, row.stamp.m_nYear);
    EXPECT_EQ(t.m_nDay, row.stamp.m_nDay);
    EXPECT_EQ(t.m_nSecond, row.stamp.m_nSecond);
    rs.MoveNext();
  }
  ASSERT_FALSE(rs.IsEOF());
  CRecBase rec;
  m_base.InitRecord(rec);
  rs.UpdateRecord(&rec);
  for (const char* name : {"t", "b", "d", "s", "f", "dd", "tm", "ts"}) EXPECT_TRUE(V(rec, name)->IsNull()) << name;
}

TEST_P(ODBCRecordsetTest, FillBufferWithAndWithoutAllFields) {
  m_base.GetDatabase().ExecuteSQL("insert into rt (id, t, d) values (1, 'old', 2.5)");
  CRecordsetEx rs(&m_base);
  ASSERT_TRUE(rs.Open(CRecordset::snapshot, "select * from rt", CRecordset::noDirtyFieldCheck));
  CRecBase rec;
  m_base.InitRecord(rec);
  rs.UpdateRecord(&rec);
  // Clears the marks on the values just read, so that t is the only modified value when FillBuffer
  // runs with flag 0.
  rec.SetModifyFlag(0);
  V(rec, "t")->SetData("new", 3);
  rec.ByName("t").GetFirstValue()->SetModify(1);
  rs.Edit();
  rs.FillBuffer(&rec, 0);  // only t is written
  ASSERT_TRUE(rs.Update());
  // d keeps its 2.5 because its value was not marked as modified.
  EXPECT_EQ(Query("select t, d from rt"), "new|2.5");

  // A record that lacks a field writes it as NULL with 0x80.
  CObList fields;
  fields.AddTail(m_base.GetFieldByName("id"));
  fields.AddTail(m_base.GetFieldByName("t"));
  CRecBase part;
  m_base.InitRecord(part, fields);
  V(part, "id")->SetInt(1);
  V(part, "t")->SetData("x", 1);
  rs.Requery();
  rs.Edit();
  rs.FillBuffer(&part, 0x80);
  ASSERT_TRUE(rs.Update());
  // d was 2.5 before this update; coalesce shows its NULL as -1.
  EXPECT_EQ(Query("select t, coalesce(d, -1) from rt"), "x|-1");
}

TEST_P(ODBCRecordsetTest, KeyParametersAndCounts) {
  m_base.GetDatabase().ExecuteSQL("insert into rt (id, t) values (1, 'a')");
  m_base.GetDatabase().ExecuteSQL("insert into rt (id, t) values (2, 'b')");
  m_base.GetDatabase().ExecuteSQL("insert into rt (id, t) values (3, 'b')");
  CRecordsetEx rs(&m_base);
  EXPECT_EQ(rs.AddParamByName("nosuch"), 0);
  EXPECT_TRUE(rs.m_strFilter.IsEmpty());
  ASSERT_EQ(rs.AddParamByName("t"), 1);
  ASSERT_EQ(rs.AddParamByName("id"), 1);
  // Each call adds one condition, joined with AND. The markers are bound by position, so the
  // values must follow the order of the calls, t and then id, whatever order the record was filled
  // in.
  EXPECT_STREQ(rs.m_strFilter, "\"t\" = ? AND \"id\" = ?");
  CRecBase rec;
  m_base.InitRecord(rec);
  V(rec, "id")->SetInt(3);
  V(rec, "t")->SetData("b", 1);
  // The values are set before Open runs the query. Rows 2 and 3 share t = 'b', so only both
  // parameters together single out row 3.
  rs.SetParamValues(&rec);
  ASSERT_TRUE(rs.Open(CRecordset::snapshot, "select * from rt"));
  ASSERT_FALSE(rs.IsEOF());
  CRecBase out;
  m_base.InitRecord(out);
  rs.UpdateRecord(&out);
  EXPECT_EQ(V(out, "id")->AsInt(), 3);
  rs.MoveNext();
  EXPECT_TRUE(rs.IsEOF());
  rs.Close();
  EXPECT_EQ(rs.GetParamCount(), 0);

  CGetCountSet count(&m_base);
  EXPECT_EQ(count.GetCount(), 3);
  m_base.GetODIInfo()->m_strFilter = "t = 'b'";
  CGetCountSet filtered(&m_base);
  EXPECT_EQ(filtered.GetCount(), 2);
  m_base.GetODIInfo()->m_strFilter = "nosuchcolumn = 1";
  CGetCountSet failing(&m_base);
  EXPECT_EQ(failing.GetCount(), -1);
}

INSTANTIATE_TEST_SUITE_P(Backends, ODBCRecordsetTest, ::testing::Values(OdbcBackend::sqlite, OdbcBackend::postgres),
                         qeltest::OdbcBackendParamName);

}  // namespace
