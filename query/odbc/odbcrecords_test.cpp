// Record hooks of an ODBC base in direct access (addresses are row
// positions), over each test backend.
#include <gtest/gtest.h>

#include <string>

#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "platform/odbc/odbctest_fixture.h"
#include "query/odbc/odbcbase.h"

namespace {

using qeltest::OdbcBackend;

// The using-declarations make these record hooks public here, whatever access CODBC gives them, so
// the tests can call them on m_base directly.
class CDirectODBC : public CODBC {
 public:
  using CODBC::AppendRecord;
  using CODBC::DeleteRecord;
  using CODBC::ModifyRecord;
  using CODBC::ReadRecord;
  using CODBC::RemoveRecord;
};

// Each test starts with its own base on table dt, holding three rows and switched to direct
// access.
class ODBCDirectAccessTest : public qeltest::OdbcBackendTest {
 protected:
  void SetUp() override {
    qeltest::OdbcBackendTest::SetUp();
    // A skip raised in the base SetUp only leaves that function, so this one has to return too, or
    // it would go on to use a backend that is not there.
    if (IsSkipped()) return;
    CODIInfo info;
    info.m_dsn.m_strName = DataSourceName().c_str();
    info.m_strTable = "dt";
    info.m_strInfoPath = Path("dt.ODI").c_str();
    ASSERT_EQ(m_base.Create(reinterpret_cast<const char*>(&info), 0, nullptr), DBERROR_NULL) << m_base.GetError();
    CDatabase& db = m_base.GetDatabase();
    // The inserted rows all have d = id + 0.5, so a test can work out the untouched d of a row
    // from its id alone.
    db.ExecuteSQL("create table dt (id integer primary key, t varchar(10), d double precision)");
    db.ExecuteSQL("insert into dt values (1, 'one', 1.5)");
    db.ExecuteSQL("insert into dt values (2, 'two', 2.5)");
    db.ExecuteSQL("insert into dt values (3, 'three', 3.5)");
    // The fields are set up only now because the table has to exist first.
    ASSERT_EQ(m_base.InitFieldInfo(), DBERROR_NULL) << m_base.GetError();
    m_base.SetKeyedAccess(FALSE);
    // The rows went in by plain SQL, past AppendRecord, so the counts are set by hand.
    // AppendRecord takes the new address from this count: 3 here makes the next row 4.
    m_base.SetRecCount(3, 3);
  }
  CRDFieldContent* V(CRecBase& rec, const char* name) { return rec.ByName(name).GetFirstValue(); }
  // NULL gets a text of its own, so it cannot pass for an empty string.
  std::string Text(CRecBase& rec, const char* name) {
    return V(rec, name)->IsNull() ? "<null>" : std::string(V(rec, name)->AsString(), V(rec, name)->GetLength());
  }
  CDirectODBC m_base;
};

TEST_P(ODBCDirectAccessTest, ReadAppendModifyDeleteByPosition) {
  CRecBase rec;
  m_base.InitRecord(rec);
  ASSERT_EQ(m_base.ReadRecord(2, &rec, 0), DBERROR_NULL) << m_base.GetError();
  EXPECT_EQ(V(rec, "id")->AsInt(), 2);
  EXPECT_EQ(Text(rec, "t"), "two");
  EXPECT_EQ(V(rec, "d")->AsDouble(), 2.5);
  // MoveToAddress refuses 0 outright, while 4 and 100 run past the three rows; each hook returns
  // before it touches a row.
  for (DWORD past : {0u, 4u, 100u}) {
    EXPECT_EQ(m_base.ReadRecord(past, &rec, 0), DBERROR_RECNOTEXIST) << past;
    DWORD address = 7;
    EXPECT_EQ(m_base.ModifyRecord(past, &rec, address, 0), DBERROR_RECNOTEXIST) << past;
    EXPECT_EQ(m_base.DeleteRecord(past, &rec, 0), DBERROR_RECNOTEXIST) << past;
  }
  EXPECT_EQ(Query("select count(*) from dt"), "3");

  // Append writes every field: the one the record lacks goes in as NULL.
  CObList fields;
  fields.AddTail(m_base.GetFieldByName("id"));
  fields.AddTail(m_base.GetFieldByName("t"));
  CRecBase part;
  m_base.InitRecord(part, fields);
  V(part, "id")->SetInt(4);
  V(part, "t")->SetData("four", 4);
  DWORD address = 0;
  ASSERT_EQ(m_base.AppendRecord(&part, address, 0), DBERROR_NULL) << m_base.GetError();
  EXPECT_EQ(address, 4u);
  EXPECT_EQ(m_base.GetRecCount(), 4u);
  // The coalesce turns a NULL d into -1, a value no inserted row has.
  EXPECT_EQ(Query("select id, t, coalesce(d, -1) from dt where id = 4"), "4|four|-1");
  ASSERT_EQ(m_base.ReadRecord(4, &rec, 0), DBERROR_NULL) << m_base.GetError();
  EXPECT_EQ(V(rec, "id")->AsInt(), 4);

  // Modify without 0x80 writes only the modified values; the address stays.
  ASSERT_EQ(m_base.ReadRecord(1, &rec, 0), DBERROR_NULL);
  const LONG id = V(rec, "id")->AsInt();
  V(rec, "d")->SetDouble(99);
  // This has to come before t is marked below, or it would clear that mark as well.
  rec.SetModifyFlag(0);  // d is no longer marked: not written
  V(rec, "t")->SetData("changed", 7);
  V(rec, "t")->SetModify(1);
  // Zeroed so that the 1 expected below can only come from ModifyRecord.
  address = 0;
  ASSERT_EQ(m_base.ModifyRecord(1, &rec, address, 0), DBERROR_NULL) << m_base.GetError();
  EXPECT_EQ(address, 1u);
  EXPECT_EQ(Query("select t, d from dt where id = " + std::to_string(id)), "changed|" + std::to_string(id) + ".5");

  // Delete (and remove) take the row at the position away and the count down.
  ASSERT_EQ(m_base.ReadRecord(3, &rec, 0), DBERROR_NULL);
  // The id is read from the row, not assumed to be 3: without an ORDER BY, SQL promises no row
  // order, and PostgreSQL may return an updated row in another place.
  const LONG third = V(rec, "id")->AsInt();
  ASSERT_EQ(m_base.DeleteRecord(3, &rec, 0), DBERROR_NULL) << m_base.GetError();
  EXPECT_EQ(m_base.GetRecCount(), 3u);
  EXPECT_EQ(Query("select count(*) from dt where id = " + std::to_string(third)), "0");
  // DeleteRecord requeries, so the three rows left are numbered anew and position 3 is valid
  // again.
  ASSERT_EQ(m_base.ReadRecord(3, &rec, 0), DBERROR_NULL);
  const LONG last = V(rec, "id")->AsInt();
  ASSERT_EQ(m_base.RemoveRecord(3, &rec, 0), DBERROR_NULL) << m_base.GetError();
  EXPECT_EQ(m_base.GetRecCount(), 2u);
  EXPECT_EQ(Query("select count(*) from dt where id = " + std::to_string(last)), "0");
  EXPECT_EQ(Query("select count(*) from dt"), "2");
  EXPECT_EQ(m_base.ReadRecord(3, &rec, 0), DBERROR_RECNOTEXIST);
}

TEST_P(ODBCDirectAccessTest, DriverErrorsBecome49) {
  // A row the table refuses (a duplicate key) gives the driver's text.
  CRecBase rec;
  m_base.InitRecord(rec);
  V(rec, "id")->SetInt(1);
  DWORD address = 0;
  EXPECT_EQ(m_base.AppendRecord(&rec, address, 0), DBERROR_ODBC);
  EXPECT_NE(std::string(m_base.GetError()).find("State:"), std::string::npos) << m_base.GetError();
  // AppendRecord raises the count only after the update succeeds, so a refused row leaves it at 3.
  EXPECT_EQ(m_base.GetRecCount(), 3u);
  EXPECT_EQ(Query("select count(*) from dt"), "3");
}

INSTANTIATE_TEST_SUITE_P(Backends, ODBCDirectAccessTest, ::testing::Values(OdbcBackend::sqlite, OdbcBackend::postgres),
                         qeltest::OdbcBackendParamName);

}  // namespace
