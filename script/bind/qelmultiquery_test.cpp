// Multi-server queries in pages: entries over local tables, records by
// overall number and where they came from, entry descriptions, and a client
// on an entry of a second database server on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbcore/record/recbase.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/dbserversocket.h"
#include "dbman/net/nettest.h"
#include "platform/testsupport.h"
#include "script/bind/qelmodules.h"
#include "script/lib/libtest.h"

namespace {

// Runs small scripts through libtest::Show and compares the printed type and value of one
// expression with the text expected. Each case carries its own set-up script and an expression
// over the variables it leaves, so a new check is one more row. One fixture writes three local
// tables and queries them in two entries, read back by overall number, by origin and from a saved
// query file. The other starts two database servers in this process and puts the same search to
// both, to show that an entry's client stays with its own server.
struct Case {
  std::string setup, expression, expected;
};

// A native table of titles.
void MakeTable(const std::string& path, const std::vector<const char*>& titles) {
  CClientDB h;
  // ASSERT leaves only this function, which is why it returns void; the caller runs on with the
  // failure recorded.
  ASSERT_EQ(h.Create(path.c_str()), DBERROR_NULL) << h.GetError();
  h.AddField("title", 'C', 40, 0, 1);
  ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
  // Records are numbered from 1 in the order of the titles, and the record numbers expected below
  // rest on that.
  for (const char* title : titles) {
    CRecBase record;
    h->InitRecord(record);
    std::string text = title;
    record.ModifyFieldStringByOrder(1, text.data(), DWORD(text.size()));
    ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
  }
  // The rows must be in the file before the handle goes, because the queries open the table by its
  // path.
  ASSERT_EQ(h.Flush(), DBERROR_NULL);
}

class QelMultiQueryTest : public qeltest::InTempDirTest {
 protected:
  void SetUp() override {
    qeltest::InTempDirTest::SetUp();
    // With title = 'x' the hits are records 1 and 3 of a, records 1, 2 and 4 of b, and record 2 of
    // c. Overall numbers 1 to 6 run through them in that order, so changing a title here shifts
    // most of the expected values.
    MakeTable(Path("a.qef"), {"x", "y", "x"});
    MakeTable(Path("b.qef"), {"x", "x", "z", "x"});
    MakeTable(Path("c.qef"), {"y", "x"});
  }
  // A query with two entries: a and b, then c; hits 2, 3 and 1.
  std::string Two() {
    // Gives script text, not a query: whatever is appended to it can use q, e1 and e2. The
    // semicolon between the two paths puts a and b into one entry as its queries 0 and 1.
    return "q = MultiQuery.New(\"\", \"title = 'x'\"); MultiQuery.Create(q, \"" + Path("q.msq") +
           "\"); e1 = MultiQuery.AddSearch(q, \"" +
           Path("a.qef") + ";" + Path("b.qef") + "\"); e2 = MultiQuery.AddSearch(q, \"" + Path("c.qef") + "\");";
  }
};

TEST_F(QelMultiQueryTest, EntriesRecordsAndLocations) {
  const std::string two = Two();
  // Hits 1 and 2 come from a, so number 4 is the second hit in b. That makes entry 0, query 1,
  // index 2: entries and queries count from 0, the index and the overall number from 1.
  const std::string at4 = two + " l = MultiQuery.LocateRecord(q, 4);";
  const std::string desc = two + " e = MultiQuery.GetEntryDesc(q, 0);";
  // Rows that set q to Null before the expression check that records already read outlive their
  // query. Numbers just outside a range, such as 0 and 7 of six records or query -1 and 2 of two,
  // must give Null. So must an argument of the wrong class.
  const Case cases[] = {
      {two, "e1 + e2", "Integer:0"},
      {two, "MultiQuery.GetTotalEntry(q)", "Integer:2"},
      {two, "MultiQuery.GetTotalRec(q)", "Integer:6"},
      {two, "Record.GetNo(MultiQuery.ReadRecord(q, 6))", "Integer:2"},
      {two, "Record.FieldValueByName(MultiQuery.ReadRecord(q, 1), \"title\")", "String:x"},
      {two + " r = MultiQuery.ReadRecord(q, 1); s = MultiQuery.ReadRecord(q, 6); q = Null;",
       "Record.FieldValueByName(r, \"title\") + Record.FieldValueByName(s, \"title\")", "String:xx"},
      {two + " r = MultiQuery.ReadRecord(q, 1); s = MultiQuery.ReadRecord(q, 6); q = Null;",
       "Record.GetNo(r) + Record.GetNo(s)", "Integer:3"},
      {two + " r = MultiQuery.ReadRecord(q, 1); q = Null; Record.ModifyFieldValueByName(r, \"title\", \"w\");",
       "Record.FieldValueByName(r, \"title\") + Record.FieldCount(r)", "String:w1"},
      {two, "MultiQuery.ReadRecord(q, 0)", "Null:"},
      {two, "MultiQuery.ReadRecord(q, 7)", "Null:"},
      {at4, "MultiQuery.GetRecInfoValue(q, l, \"EntryID\")", "Integer:0"},
      {at4, "MultiQuery.GetRecInfoValue(q, l, \"entryid\")", "Integer:0"},
      {at4, "MultiQuery.GetRecInfoValue(q, l, \"QueryID\")", "Integer:1"},
      {at4, "MultiQuery.GetRecInfoValue(q, l, \"Index\")", "Integer:2"},
      {at4, "MultiQuery.GetRecInfoValue(q, l, \"alias\")", "String:b"},
      {at4, "MultiQuery.GetRecInfoValue(q, l, \"Other\")", "Null:"},
      {two, "MultiQuery.LocateRecord(q, 9)", "Null:"},
      {desc, "MultiQuery.GetEntryBasicValue(q, e, \"TotalRec\")", "Integer:5"},
      {desc, "MultiQuery.GetEntryBasicValue(q, e, \"TotalQuery\")", "Integer:2"},
      {desc, "MultiQuery.GetEntryBasicValue(q, e, \"Password\")", "Null:"},
      {desc, "MultiQuery.GetEntryQueryValue(q, e, 1, \"RecCount\")", "Integer:3"},
      {desc, "MultiQuery.GetEntryQueryValue(q, e, 0, \"Alias\")", "String:a"},
      {desc, "MultiQuery.GetEntryQueryValue(q, e, -1, \"RecCount\")", "Null:"},
      {desc, "MultiQuery.GetEntryQueryValue(q, e, 2, \"RecCount\")", "Null:"},
      {desc, "MultiQuery.GetEntryQueryValue(\"q\", e, 0, \"RecCount\")", "Null:"},
      {two, "MultiQuery.GetEntryDesc(q, 5)", "Null:"},
      {two, "Client.GetRecCount(MultiQuery.GetQuery(q, 0, \"b\"))", "Integer:3"},
      {two, "MultiQuery.GetQuery(q, 0, \"c\")", "Null:"},
      {"q = MultiQuery.New(); MultiQuery.SetExp(q, \"title\", \"title = 'x'\");",
       "MultiQuery.GetFields(q) + \"|\" + MultiQuery.GetExp(q)", "String:title|title = 'x'"},
      {"q = MultiQuery.New();", "MultiQuery.GetFields(q) + \"|\" + MultiQuery.GetExp(q)", "String:|"},
      {"q = MultiQuery.New(\"f\", \"e\"); MultiQuery.SetExp(q);", "MultiQuery.GetExp(q)", "String:"},
      {"", "MultiQuery.AddSearch(Client.New(), \"a\")", "Null:"},
      {"q = MultiQuery.New();", "MultiQuery.AddSearch(q, \"a\", Client.New())", "Null:"},
  };
  // EXPECT lets the remaining rows run after a failure, and the message holds the whole script of
  // the failing one.
  for (const Case& c : cases) EXPECT_EQ(libtest::Show(c.setup, c.expression), c.expected) << c.setup << c.expression;
}

// A query file opened again, searched again into a temporary one, and
// cleared: the temporary file goes.
TEST_F(QelMultiQueryTest, OpenSearchAndClear) {
  EXPECT_EQ(libtest::Show(Two(), "MultiQuery.GetResultFileName(q)"), "String:" + Path("q.msq"));
  // The new query takes its entries from the file alone; it is given no expression and no tables.
  const std::string opened = "p = MultiQuery.New(); o = MultiQuery.Open(p, \"" + Path("q.msq") + "\");";
  // q is set to Null first, so the file is opened after its writer has been let go. Joining the
  // results with bars checks four calls in one comparison: result 0, two entries, six records, and
  // the title of the last.
  EXPECT_EQ(libtest::Show(Two() + " q = Null;" + opened,
                          "o + \"|\" + MultiQuery.GetTotalEntry(p) + \"|\" + MultiQuery.GetTotalRec(p) + \"|\" +"
                          " Record.FieldValueByName(MultiQuery.ReadRecord(p, 6), \"title\")"),
            "String:0|2|6|x");
  EXPECT_EQ(libtest::Show("p = MultiQuery.New();", "MultiQuery.Open(p, \"" + Path("none.msq") + "\")"), "Integer:8");
  // The file name is fetched into f before Clear, while the query still has its result file.
  const std::string again = Two() + " s = MultiQuery.New(); r = MultiQuery.Search(s, \"" + Path("q.msq") +
                            "\", \"\", \"title = 'x'\"); n = MultiQuery.GetTotalRec(s);"
                            " f = MultiQuery.GetResultFile(s); c = MultiQuery.Clear(s);";
  const std::string shown = libtest::Show(again, "r + \"|\" + n + \"|\" + c + \"|\" + f");
  // The temporary name differs from run to run, so it is printed last and only the part before it
  // is compared as fixed text.
  const std::string prefix = "String:0|6|0|";
  // This has to be an ASSERT: substr below throws when the text is shorter than the prefix.
  ASSERT_EQ(shown.compare(0, prefix.size(), prefix), 0) << shown;
  const std::string temporary = shown.substr(prefix.size());
  // The size test comes first because size() - 4 is unsigned and would wrap round for a shorter
  // name.
  EXPECT_TRUE(temporary.size() > 4 && temporary.compare(temporary.size() - 4, 4, ".MSQ") == 0) << temporary;
  EXPECT_FALSE(std::filesystem::exists(temporary)) << temporary;
}

// ---- two database servers on loopback

class QelMultiServerTest : public qeltest::InTempDirTest {
 protected:
  void SetUp() override {
    qeltest::InTempDirTest::SetUp();
    m_manager = std::make_unique<CUserManage>();
    // The user manager is reached through a global, so the earlier pointer is kept for TearDown to
    // put back.
    m_saved = g_pUserMan;
    g_pUserMan = m_manager.get();
    std::filesystem::create_directories(m_dir / "res/R");
    CUserManage& m = *m_manager;
    m.SetControls(1, 1, 1);
    m.SetInitialPassword("Secret1");
    ASSERT_EQ(m.InitUserTable("user.qef"), 0);
    ASSERT_EQ(m.InitResourceTable("resource.qef"), 0);
    ASSERT_EQ(m.InitRightTable("right.qef"), 0);
    ASSERT_EQ(m.InitDefault(), 1);
    ASSERT_EQ(m.InitTable(nullptr, nullptr, nullptr, nullptr), 1);
    // The three records below form one chain: bob is in group staff, the right joins staff to
    // resource group G, and resource R of G points at the directory made above. The script path
    // /G/R depends on all three.
    CUser u;
    m.UserTable().GetBase()->InitRecord(u);
    u.SetValue("用户帐号", "bob");
    u.SetValue("密码", "Pw1");
    u.SetValue("用户组别", "staff");
    u.SetValue("操作权限", "rwdcN");
    ASSERT_EQ(m.UserTable().AddUser(&u), DBERROR_NULL);
    CResource r;
    m.ResourceTable().GetBase()->InitRecord(r);
    r.SetValue("资源组别", "G");
    r.SetValue("资源名称", "R");
    r.SetValue("文件路径", Path("res/R").c_str());
    r.SetValue("操作权限", "rwdcN");
    ASSERT_EQ(m.ResourceTable().AddResource(&r), DBERROR_NULL);
    CRight right;
    m.RightTable().GetBase()->InitRecord(right);
    right.SetValue("用户组别", "staff");
    right.SetValue("资源组别", "G");
    right.SetValue("操作权限", "rwN");
    ASSERT_EQ(m.RightTable().AddRight(&right), DBERROR_NULL);
    // Three of the four titles match, so each server yields 3 hits and the two together 6.
    MakeTable(Path("res/R/t.qef"), {"x", "y", "x", "x"});
    // Both servers run over the same users and the same table, so only the port tells their
    // answers apart.
    m_first = dbnettest::StartOnFreePort(m_one);
    m_second = dbnettest::StartOnFreePort(m_two);
  }
  void TearDown() override {
    // The servers stop before the manager is taken from under them, and the global is restored
    // before the manager is destroyed so that it never points at a freed object.
    m_one.Terminate();
    m_two.Terminate();
    g_pUserMan = m_saved;
    m_manager.reset();
    qeltest::InTempDirTest::TearDown();
  }

  std::unique_ptr<CUserManage> m_manager;
  CUserManage* m_saved = nullptr;
  CDBListenSocket m_one, m_two;
  // The ports are chosen at run time, so expected texts are built from these and not written out.
  UINT m_first = 0, m_second = 0;
};

TEST_F(QelMultiServerTest, AnEntryClientIsOnItsServer) {
  auto login = [](const char* var, UINT port) {
    return std::string(var) + " = Connect.New(); Connect.Login(" + var + ", \"127.0.0.1\", " + std::to_string(port) +
           ", \"bob\", \"Pw1\");";
  };
  // Both connections are set to Null before anything is read, so the entries themselves must keep
  // them alive. c is the client of entry 1, the one on the second server.
  const std::string setup = login("k1", m_first) + login("k2", m_second) +
                            " q = MultiQuery.New(\"\", \"title = 'x'\"); MultiQuery.Create(q);"
                            " MultiQuery.AddSearch(q, \"/G/R\", k1); MultiQuery.AddSearch(q, \"/G/R\", k2);"
                            " k1 = Null; k2 = Null; c = MultiQuery.GetEntry(q, 1);";
  // The third record by order is the last of this server's own hits, not number 3 of the whole
  // query.
  const Case cases[] = {
      {setup, "MultiQuery.GetTotalRec(q)", "Integer:6"},
      {setup, "Client.GetRecCount(c)", "Integer:3"},
      {setup, "Client.GetComputer(c)", "String://127.0.0.1:" + std::to_string(m_second) + "\\"},
      {setup, "Record.FieldValueByOrder(Client.GetRecordByOrder(c, 3), 1)", "String:x"},
      {setup + " e = MultiQuery.GetEntryDesc(q, 1);", "MultiQuery.GetEntryBasicValue(q, e, \"Port\")",
       "Integer:" + std::to_string(m_second)},
      {setup + " e = MultiQuery.GetEntryDesc(q, 1);", "MultiQuery.GetEntryBasicValue(q, e, \"user\")",
       "String:bob"},
  };
  for (const Case& c : cases) EXPECT_EQ(libtest::Show(c.setup, c.expression), c.expected) << c.expression;
}

}  // namespace
