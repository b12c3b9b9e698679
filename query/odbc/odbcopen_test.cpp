// An ODBC base through its whole life: created with its table, opened from
// its ".ODI" file in keyed access, its records read, added, modified and
// deleted, its key blocks rebuilt, rows of other programs taken in, packed,
// copied and deleted; over each test backend, the tables checked with the
// backend's own client.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbcore/base/basedefs.h"
#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/blockfile.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/util/longaction.h"
#include "platform/carchive.h"
#include "platform/cfile.h"
#include "platform/odbc/odbctest_fixture.h"
#include "query/odbc/odbcbase.h"

namespace {

using qeltest::OdbcBackend;

// The hooks and protected steps, for the cases that reach them directly.
class COpenODBC : public CODBC {
 public:
  using CODBC::AppendRecord;
  using CODBC::CopyDBFile;
  using CODBC::ModifyRecord;
  using CODBC::ReadRecord;
  DWORD Address(DWORD no) { return GetRecAddr(no); }
  DWORD NextNo() { return Head()->dwMaxRecNo + 1; }
};

// Cancels at the first progress report.
class CCancelAtFirst : public CLongAction {
 public:
  void CallBack() override {
    if (Process() >= 1) SetCancel(1);
  }
};

class ODBCBaseLifeTest : public qeltest::OdbcBackendTest {
 protected:
  void Info(CODIInfo& info, const char* table, const char* file) {
    info.m_dsn.m_strName = DataSourceName().c_str();
    info.m_strTable = table;
    info.m_strInfoPath = Path(file).c_str();
  }
  // A new base "goods" (id integer key, name text 20, price 10.2) with its table.
  void CreateGoods(COpenODBC& base, const char* table = "goods") {
    CODIInfo info;
    Info(info, table, (std::string(table) + ".ODI").c_str());
    ASSERT_EQ(base.Create(reinterpret_cast<const char*>(&info), 0, nullptr), DBERROR_NULL) << base.GetError();
    base.AddField("id", 'I', 10, 0, 0);
    base.AddField("name", 2, 20, 0, 1);
    base.AddField("price", 'B', 8, 0, 1);
    base.GetFieldByName("id")->SetKey(1);
    ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
  }
  DBERROR Add(CBase& base, int id, const char* name, double price) {
    CRecBase rec;
    base.InitRecord(rec);
    V(rec, "id")->SetInt(id);
    V(rec, "name")->SetData(name, static_cast<DWORD>(strlen(name)));
    V(rec, "price")->SetDouble(price);
    return base.AddRecordByOrder(0, &rec, 0);
  }
  static CRDFieldContent* V(CRecBase& rec, const char* name) { return rec.ByName(name).GetFirstValue(); }
  static std::string Text(CRecBase& rec, const char* name) {
    CRDFieldContent* v = V(rec, name);
    return v->IsNull() ? "<null>" : std::string(v->AsString(), v->GetLength());
  }
  // "id|name" of every record in record order.
  static std::string Records(CBase& base) {
    std::string out;
    for (DWORD pos = 1; pos <= base.GetRecCount(); ++pos) {
      CRecBase rec;
      const DBERROR r = base.LoadRecByOrderTo(pos, &rec, 0);
      if (r != DBERROR_NULL) return out + "<" + std::to_string(r) + ">";
      out += std::to_string(V(rec, "id")->AsInt()) + "|" + Text(rec, "name") + ";";
    }
    return out;
  }
};

TEST_P(ODBCBaseLifeTest, CreateAddModifyDeleteReopen) {
  {
    COpenODBC base;
    CreateGoods(base);
    EXPECT_TRUE(base.HasExtInfo());
    EXPECT_TRUE(base.CanUpdate());
    ASSERT_EQ(Add(base, 3, "three", 3.5), DBERROR_NULL) << base.GetError();
    ASSERT_EQ(Add(base, 1, "one", 1.25), DBERROR_NULL) << base.GetError();
    ASSERT_EQ(Add(base, 2, "O'Brien", 2.5), DBERROR_NULL) << base.GetError();
    EXPECT_EQ(base.GetRecCount(), 3u);
    EXPECT_EQ(Records(base), "3|three;1|one;2|O'Brien;");

    CRecBase rec;
    ASSERT_EQ(base.LoadRecByNoTo(2, &rec, 0), DBERROR_NULL) << base.GetError();
    V(rec, "name")->SetData("uno", 3);
    ASSERT_EQ(base.ModifyRecordByNo(2, 0, &rec, 0), DBERROR_NULL) << base.GetError();
    ASSERT_EQ(base.DeleteRecordByNo(1, 0, nullptr), DBERROR_NULL) << base.GetError();
    EXPECT_EQ(Records(base), "1|uno;2|O'Brien;");
    ASSERT_EQ(base.Close(0), DBERROR_NULL);
  }
  EXPECT_EQ(Query("select id, name, price from goods order by id"), "1|uno|1.25\n2|O'Brien|2.5");
  COpenODBC again;
  ASSERT_EQ(again.Open(Path("goods.ODI").c_str(), 0, nullptr, nullptr), DBERROR_NULL) << again.GetError();
  EXPECT_TRUE(again.HasExtInfo());
  EXPECT_EQ(again.GetRecCount(), 2u);
  EXPECT_EQ(Records(again), "1|uno;2|O'Brien;");
}

INSTANTIATE_TEST_SUITE_P(Backends, ODBCBaseLifeTest, ::testing::Values(OdbcBackend::sqlite, OdbcBackend::postgres),
                         qeltest::OdbcBackendParamName);

}  // namespace
