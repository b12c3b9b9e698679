// The QELClient functions over several tables in pages: combined results
// and their moves, hand-built result files, the multi-table sort table, and
// the argument rules of each function.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbcore/record/recbase.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "platform/testsupport.h"
#include "script/bind/qelmodules.h"
#include "script/engine/function.h"
#include "script/engine/modules.h"
#include "script/lib/libtest.h"

namespace {

// Works on three small tables: sub/a.qef with 2 records, sub/b.qef with 3 and c.qef with 1. The
// differing counts tell which table a client stands on, and c.qef lies outside sub, so it must not
// turn up when that folder is searched.
class QelClientMultiTest : public qeltest::InTempDirTest {
 protected:
  void SetUp() override {
    qeltest::InTempDirTest::SetUp();
    // Has to exist before the tables are created in it. The table paths are relative and rely on
    // the scratch folder being the current one.
    std::filesystem::create_directory(m_dir / "sub");
    MakeTable("sub/a.qef", {"a1", "a2"});
    MakeTable("sub/b.qef", {"b1", "b2", "b3"});
    MakeTable("c.qef", {"c1"});
  }
  void TearDown() override {
    // Counts the client handles still known to the manager after the test. A page object that
    // keeps a client alive too long, for example through a record bound to it, fails here and not
    // in the test body.
    EXPECT_EQ(dbManage.ClientCount(), 0u) << "a handle stayed registered";
    qeltest::InTempDirTest::TearDown();
  }
  static void MakeTable(const char* path, const std::vector<std::string>& names) {
    CClientDB h;
    ASSERT_EQ(h.Create(path), DBERROR_NULL) << h.GetError();
    h.AddField("name", 'C', 40, 0, 1);
    ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
    for (const std::string& name : names) {
      CRecBase record;
      h->InitRecord(record);
      // The setter takes a non-const pointer, hence the cast; the length is passed separately.
      record.ModifyFieldStringByOrder(1, const_cast<char*>(name.c_str()), DWORD(name.size()));
      ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
    }
    ASSERT_EQ(h.Flush(), DBERROR_NULL);
  }
};

TEST_F(QelClientMultiTest, CombinedResultsAndTheirMoves) {
  const std::string two = "c = Client.New(); r = Client.OpenMulti(c, \"sub/a.qef;sub/b.qef\", 0, \"\", \"\");";
  struct Case {
    std::string setup, expression, expected;
  };
  // Table indexes count from 0. After MoveNext the client stands on b.qef, so index 1 plus 3
  // records gives 4. A move past either end returns 42 and leaves the index where it was.
  // GetQuery(c, 1) returns 0 and goes to b.qef, and the record count read after it makes 0 + 3 =
  // 3. The trailing ";" adds no path: 1 table and 1 matching record give 2.
  const Case cases[] = {
      {two, "r", "Integer:0"},
      {two, "Client.GetTableCount(c)", "Integer:2"},
      {two, "Client.GetRecCount(c)", "Integer:2"},
      {two, "Client.MovePrev(c)", "Integer:42"},
      {two + " Client.MovePrev(c);", "Client.GetTableIndex(c)", "Integer:0"},
      {two, "Client.MoveNext(c)", "Integer:0"},
      {two + " Client.MoveNext(c);", "Client.GetTableIndex(c) + Client.GetRecCount(c)", "Integer:4"},
      {two + " Client.MoveNext(c);", "Client.MoveNext(c)", "Integer:42"},
      {two + " Client.MoveNext(c); Client.MoveNext(c);", "Client.GetTableIndex(c)", "Integer:1"},
      {two, "Client.GetQuery(c, 1) + Client.GetRecCount(c)", "Integer:3"},
      {two, "Client.GetQuery(c, 2)", "Integer:42"},
      {two, "Client.IsSearchEnd(c)", "Integer:1"},
      // Two commas pass an empty piece, the page's folder: none in this page.
      {"c = Client.New(); Client.OpenMulti(c, \"sub/a.qef,,sub/b.qef\", 0, \"\", \"\");", "Client.GetTableCount(c)",
       "Integer:2"},
      {"c = Client.New(); Client.OpenMulti(c, \"sub/a.qef;\", 0, \"\", \"name = 'a2'\", Null);",
       "Client.GetTableCount(c) + Client.GetRecCount(c)", "Integer:2"},
      {"c = Client.New();", "Client.OpenMulti(c, \"none.qef\", 0, \"\", \"\")", "Integer:42"},
      {"c = Client.New();", "Client.OpenMulti(c, \"sub\", 0, \"\")", "Null:"},
      {"c = Client.New();", "Client.GetQuery(c, 0)", "Integer:34"},
  };
  for (const Case& c : cases) EXPECT_EQ(libtest::Show(c.setup, c.expression), c.expected) << c.expression;
}

TEST_F(QelClientMultiTest, HandBuiltResultFiles) {
  const std::string open = "c = Client.New(); Client.Open(c, \"sub/b.qef\");";
  // Builds a result by hand and reads it through a second client. NewResultSet must come before
  // the records are added, and SaveResultFile before d attaches the file by the name in f.
  const std::string built = open +
                            " f = Client.NewResultSet(c, \"\", \"\"); Client.AddRecnoByNo(c, 3, 5);"
                            " Client.AddRecnoByOrder(c, 1); s = Client.SaveResultFile(c);"
                            " d = Client.New(); a = Client.AttachFile(d, f);";
  struct Case {
    std::string setup, expression, expected;
  };
  // Without NewResultSet, adding and saving return 9. The table has 3 records, so number 7 and
  // order 4 are both refused with 25. In the built file the hits add up to 6: 5 given with record
  // number 3, and 1 for the record added by order, which takes no hit count. A plain base is no
  // result file, so attaching it returns 8.
  const Case cases[] = {
      {open, "TypeName(Client.NewResultSet(c, \"\", \"\"))", "String:String"},
      {open, "Client.AddRecnoByNo(c, 1, 1)", "Integer:9"},
      {open, "Client.SaveResultFile(c)", "Integer:9"},
      {open + " Client.NewResultSet(c, \"\", \"\", 4);", "Client.AddRecnoByNo(c, 7, 1)", "Integer:25"},
      {open + " Client.NewResultSet(c, \"\", \"\");", "Client.AddRecnoByOrder(c, 4)", "Integer:25"},
      {built, "s + a", "Integer:0"},
      {built, "Client.GetRecCount(d) + Client.GetTotalHitNum(d)", "Integer:2"},
      {built, "Client.GetHitNumCount(d)", "Integer:6"},
      {built, "Client.GetSearchTerm(d)", "String: "},
      {"c = Client.New();", "Client.AttachFile(c, \"sub/a.qef\")", "Integer:8"},
  };
  for (const Case& c : cases) EXPECT_EQ(libtest::Show(c.setup, c.expression), c.expected) << c.expression;
}

TEST_F(QelClientMultiTest, MultiTableSortTable) {
  // The client c holds the combined result, and s becomes the sort table. The steps depend on each
  // other: create the file, add the sort fields, then copy the records over. The codes of the two
  // field calls are added into k, so one check covers both.
  const std::string sorted =
      "c = Client.New(); Client.OpenMulti(c, \"sub\", 0, \"\", \"\"); s = Client.New();"
      " f = Client.CreateMultiSortFile(s); k = Client.AddMultiSortFieldByName(s, c, 0, \"name\")"
      " + Client.AddMultiSortFieldByOrder(s, c, 0, 3); g = Client.GetMultiSortRecords(s, c);";
  struct Case {
    std::string setup, expression, expected;
  };
  // The folder gives 2 + 3 = 5 records, which with the 5 fields of the sort table makes 10.
  // GetOriginSortRec leads from a copied record back to its source; a fresh record of s was copied
  // from nowhere and gives Null. Wrong classes give Null too, while an unknown field name or a
  // client without a result comes back as an error code.
  const Case cases[] = {
      {sorted, "TypeName(f) + \":\" + k + \":\" + g", "String:String:0:0"},
      {sorted, "Client.GetRecCount(s) + Client.GetFieldCount(s)", "Integer:10"},
      {sorted, "TypeName(Client.GetOriginSortRec(c, Client.GetRecordByOrder(s, 5)))", "String:Object"},
      {sorted, "Client.GetOriginSortRec(c, Client.NewRecord(s))", "Null:"},
      {sorted, "Client.GetOriginSortRec(c, c)", "Null:"},
      {sorted, "Client.AddMultiSortFieldByName(s, \"c\", 0, \"name\")", "Null:"},
      {sorted, "Client.AddMultiSortFieldByName(s, c, 0, \"nosuch\")", "Integer:12"},
      {sorted, "Client.GetMultiSortRecords(s, Client.New())", "Integer:52"},
  };
  for (const Case& c : cases) EXPECT_EQ(libtest::Show(c.setup, c.expression), c.expected) << c.expression;
  // The sort tables are temporary files of the caller's.
  for (const auto& entry : std::filesystem::directory_iterator(m_dir))
    if (entry.path().extension() == ".tmp") std::filesystem::remove(entry.path());
}

TEST_F(QelClientMultiTest, EveryFunctionTakesWrongArgumentsQuietly) {
  ScriptEnvironment env;
  RegisterAllModules(&env);
  // Calls straight through the table entry, not by name, so a function is tested even if another
  // one were registered under its name.
  auto call = [&](const BindFunction& f, std::vector<ScriptValue> values) {
    std::vector<ScriptValue*> pointers;
    for (ScriptValue& v : values) pointers.push_back(&v);
    ArgumentList args(pointers);
    return f.function(args, &env);
  };
  // Relies on the first entry of each table being the function that makes the object without
  // arguments. Keep those entries in place when the tables change.
  auto client = [&] { return call(QELClientFunctions[0], {}); };
  auto login = [&] { return call(QELConnectFunctions[0], {}); };
  for (size_t i = 0; i < QELClientMultiFunctionCount; ++i) {
    const BindFunction& f = QELClientMultiFunctions[i];
    // Catches a function that is in the table but was not defined by RegisterAllModules.
    ASSERT_TRUE(env.Exists(f.name)) << f.name << " registered";
    // A new client for each list, with no base open, so nothing a call does to its client reaches
    // the next one.
    auto fill = [&](int n) {
      std::vector<ScriptValue> values;
      for (int k = 0; k < n; ++k) values.push_back(k == 0 ? client() : ScriptValue(std::string("gen.qef")));
      return values;
    };
    EXPECT_TRUE(call(f, fill(f.required - 1)).IsNull()) << f.name << " one argument fewer";
    // Two positions beyond the required ones take in the optional argument some functions have.
    // Client.OpenMulti requires 5 and so gets 7 positions with 4 wrong values each, 28 calls.
    const int positions = f.required + 2;
    for (int p = 0; p < positions; ++p) {
      std::vector<ScriptValue> wrongs = {ScriptValue(), ScriptValue(int32_t(7)), ScriptValue("x"), login()};
      for (ScriptValue& wrong : wrongs) {
        std::vector<ScriptValue> values = fill(positions);
        values[p] = wrong;
        const ScriptValue result = call(f, values);
        if (p == 0) {
          EXPECT_TRUE(result.IsNull()) << f.name << " kind " << wrong.Kind();
        }
        // No object is allowed, not even from Client.GetOriginSortRec: its second argument is
        // never a record here, so it has to give Null.
        EXPECT_TRUE(result.Kind() == VK_NULL || result.Kind() == VK_INTEGER || result.Kind() == VK_STRING) << f.name;
      }
    }
  }
  // Client.CreateMultiSortFile leaves its file to the caller, and it was called many times above.
  for (const auto& entry : std::filesystem::directory_iterator(m_dir))
    if (entry.path().extension() == ".tmp") std::filesystem::remove(entry.path());
}

}  // namespace
