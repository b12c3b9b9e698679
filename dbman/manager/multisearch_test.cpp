// Searches over several tables: the walk of a folder tree into groups, the
// moves between the tables of a combined result, the background part and
// its file head, stepping through the tables by position, the search again
// and saved result files.
#include "dbman/manager/multisearch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dbcore/record/recbase.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/usermanage.h"
#include "platform/testsupport.h"
#include "query/queryfile.h"
#include "query/result/query.h"

namespace {

std::string Text(CRecBase& record, const char* name) {
  CRDField* field = record.FieldValueByName(name);
  if (!field) return "<none>";
  CRDFieldContent* v = field->GetFirstValue();
  return v->AsString() ? std::string(v->AsString(), v->GetLength()) : std::string();
}

class MultiSearchTest : public qeltest::InTempDirTest {
 protected:
  // Runs after the test body, when its local handles are gone. A table state or handle still
  // counted here was left behind by the test just run, which then fails by itself rather than
  // upsetting a later one.
  void TearDown() override {
    EXPECT_EQ(dbManage.OpenTableCount(), 0u) << "a state outlived its handles";
    EXPECT_EQ(dbManage.ClientCount(), 0u) << "a handle stayed registered";
    qeltest::InTempDirTest::TearDown();
  }

  // A native table whose records are named "<tag>-1" .. "<tag>-<records>".
  static void MakeTable(const std::string& path, const std::string& tag, DWORD records) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path().empty()
                                            ? std::filesystem::path(".")
                                            : std::filesystem::path(path).parent_path());
    CClientDB h;
    ASSERT_EQ(h.Create(path.c_str()), DBERROR_NULL) << h.GetError();
    h.AddField("name", 'C', 40, 0, 1);
    h.AddField("kind", 'C', 40, 0, 1);
    ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
    // Odd numbers get the kind "odd", so n records hold (n + 1) / 2 of them, rounded down: 2 of 3,
    // 750 of 1500. The hit counts expected in the tests come from this rule.
    for (DWORD i = 1; i <= records; ++i) {
      CRecBase record;
      h->InitRecord(record);
      const std::string name = tag + "-" + std::to_string(i), kind = i % 2 ? "odd" : "even";
      record.ModifyFieldStringByOrder(1, const_cast<char*>(name.c_str()), DWORD(name.size()));
      record.ModifyFieldStringByOrder(2, const_cast<char*>(kind.c_str()), DWORD(kind.size()));
      ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
    }
    ASSERT_EQ(h.Flush(), DBERROR_NULL);
  }

  // Canonical, because the groups hold paths as realpath returns them; a link in the temporary
  // folder's own path would otherwise make equal files compare unequal.
  std::string Abs(const std::string& relative) const {
    return std::filesystem::weakly_canonical(m_dir / relative).string();
  }

  static DBERROR SearchList(CClientDB& h, const std::vector<std::string>& items, DWORD flags,
                            const char* expression, DWORD n = 0) {
    CStringList list;
    for (const std::string& item : items) list.AddTail(item.c_str());
    return h.Open(list, flags, nullptr, expression, n);
  }

  // Lists the paths group by group, the same order in which a search goes through them.
  static std::vector<std::string> GroupPaths(CClientDB& h) {
    std::vector<std::string> paths;
    for (POSITION g = h.TableGroups().GetHeadPosition(); g;) {
      CTableGroup* group = static_cast<CTableGroup*>(h.TableGroups().GetNext(g));
      for (POSITION p = group->m_listTable.GetHeadPosition(); p;)
        paths.push_back((const char*)group->m_listTable.GetNext(p));
    }
    return paths;
  }

  // The head of a result file checked as a reader in another object sees
  // it: every searched table has an offset inside the file, every later
  // slot is still to come or, once the search is over, never searched.
  static ::testing::AssertionResult ValidHead(const std::string& path) {
    CQueryFile file;
    if (file.Open(path.c_str(), TRUE) != 0) return ::testing::AssertionFailure() << "no head";
    const QUERY_FILEHEAD& head = file.GetHead();
    // Read after the head on purpose. The file grows while a search runs, so every offset in that
    // head must fit a length taken later; a length taken before the head could fail a correct
    // file.
    const ULONGLONG length = std::filesystem::file_size(path);
    if (head.m_nTableCount > head.m_aTablePos.size()) return ::testing::AssertionFailure() << "count";
    for (size_t i = 0; i < head.m_aTablePos.size(); ++i) {
      const DWORD slot = head.m_aTablePos[i];
      if (i < head.m_nTableCount) {
        // The 408 bytes from the offset on must lie within the file. The ull suffix makes the sum
        // 64 bits wide, so a slot near the top of DWORD cannot wrap round to a small value and
        // pass.
        if (slot == 0 || slot == QUERY_SLOT_PENDING || slot + 408ull > length)
          return ::testing::AssertionFailure() << "slot " << i << " " << slot;
      } else if (slot != QUERY_SLOT_PENDING && slot != 0) {
        return ::testing::AssertionFailure() << "late slot " << i << " " << slot;
      }
    }
    return ::testing::AssertionSuccess();
  }
};

// Paths compare without regard to case, so the table under sub comes before t1, and T2 falls
// between t1 and x3. Each table has three records, of which two match the expression.
TEST_F(MultiSearchTest, FolderTreeBecomesOneGroupInCollationOrder) {
  MakeTable("top/t1.QEF", "t1", 3);
  MakeTable("top/T2.QEF", "T2", 3);
  MakeTable("top/x3.QEF", "x3", 3);
  MakeTable("top/y4.QEF", "y4", 3);
  MakeTable("top/sub/t5.QEF", "t5", 3);
  std::ofstream("top/notes.txt") << "no table";
  // This link leads from inside the tree back to its top. The walk must neither go round in it nor
  // list the tables a second time.
  std::filesystem::create_directory_symlink(m_dir / "top", m_dir / "top" / "sub" / "back");

  CClientDB h;
  ASSERT_EQ(SearchList(h, {"top"}, 0, "kind = 'odd'"), DBERROR_NULL) << h.GetError();
  const std::vector<std::string> order = {"top/sub/t5.QEF", "top/t1.QEF", "top/T2.QEF", "top/x3.QEF",
                                          "top/y4.QEF"};
  std::vector<std::string> expected;
  for (const std::string& p : order) expected.push_back(Abs(p));
  EXPECT_EQ(GroupPaths(h), expected);
  EXPECT_EQ(h.GetSearchedTableCount(), 5);
  EXPECT_EQ(h.GetTableCount(), 5);
  EXPECT_TRUE(h.IsSearchEnd(1));
  const char* aliases[] = {"t5", "t1", "T2", "x3", "y4"};
  for (DWORD i = 0; i < 5; ++i) {
    ASSERT_EQ(h.GetQuery(i), DBERROR_NULL) << i << " " << h.GetError();
    EXPECT_EQ(std::string(h.FullName()), expected[i]);
    EXPECT_EQ(h.GetTableIndex(), i);
    EXPECT_EQ(h.GetRecCount(), 2u) << "records 1 and 3 are odd";
    CString alias;
    EXPECT_EQ(h.GetDBAlias(0, alias), DBERROR_NULL);
    EXPECT_STREQ(alias, aliases[i]);
    EXPECT_EQ(h.GetDBIndex(expected[i].c_str()), int(i));
    CRecBase record;
    // Entry 2 of the hits is record 3 of the table, since record 2 is even. The name shows that
    // the position is mapped through the result's entries and not used as a record number.
    ASSERT_EQ(h.LoadRecByOrderTo(2, &record, 0), DBERROR_NULL) << h.GetError();
    EXPECT_EQ(Text(record, "name"), std::string(aliases[i]) + "-3");
  }
  // A step back from table 0 has to fail with a message and leave table 0 current, so that the
  // following MoveNext arrives at 1.
  ASSERT_EQ(h.GetQuery(0), DBERROR_NULL);
  EXPECT_EQ(h.MovePrev(), DBERROR_NORESULT);
  EXPECT_STREQ(h.GetError(), "结果集不存在");
  EXPECT_EQ(h.GetTableIndex(), 0) << "the table stays";
  EXPECT_EQ(h.MoveNext(), DBERROR_NULL);
  EXPECT_EQ(h.GetTableIndex(), 1);
  EXPECT_EQ(h.GetQuery(5), DBERROR_NORESULT);
}

TEST_F(MultiSearchTest, ItemsListsAliasesAndOneEntryPerTable) {
  MakeTable("d/a.QEF", "a", 2);
  MakeTable("d/b.QEF", "b", 2);
  MakeTable("e/c.QEF", "c", 2);
  struct Case {
    std::vector<std::string> items;
    std::vector<std::pair<std::string, std::string>> tables;  // path, alias in search order
  };
  // In the first case the single item makes one sorted group, so b.QEF is named first but comes
  // second, and it alone has the given alias. In the second case the first item takes a.QEF, the
  // second item adds nothing, and the folder contributes only b.QEF.
  const Case cases[] = {
      {{"First@d/b.QEF,d/a.QEF;e/"}, {{"d/a.QEF", "a"}, {"d/b.QEF", "First"}, {"e/c.QEF", "c"}}},
      // One table named three ways is one table; each item is a group.
      {{"d/a.QEF", "./d/../d/a.QEF", "d"}, {{"d/a.QEF", "a"}, {"d/b.QEF", "b"}}},
      {{"d/*.QEF"}, {{"d/a.QEF", "a"}, {"d/b.QEF", "b"}}},
      {{"d/a.QEF,,e/c.QEF"}, {{"d/a.QEF", "a"}, {"e/c.QEF", "c"}}},
  };
  for (const Case& c : cases) {
    CClientDB h;
    ASSERT_EQ(SearchList(h, c.items, 0, ""), DBERROR_NULL) << c.items[0] << " " << h.GetError();
    ASSERT_EQ(h.GetTableCount(), c.tables.size()) << c.items[0];
    for (DWORD i = 0; i < c.tables.size(); ++i) {
      ASSERT_EQ(h.GetQuery(i), DBERROR_NULL) << c.items[0] << " " << i;
      EXPECT_EQ(std::string(h.FullName()), Abs(c.tables[i].first)) << c.items[0];
      CString alias;
      h.GetDBAlias(0, alias);
      EXPECT_EQ(std::string(alias), c.tables[i].second) << c.items[0];
      EXPECT_EQ(h.GetRecCount(), 2u);
    }
  }
  // Neither item leads to a table, so the search ends before a result file is made.
  CClientDB none;
  EXPECT_EQ(SearchList(none, {"nowhere", "d/notes.txt"}, 0, ""), DBERROR_NORESULT);
}

TEST_F(MultiSearchTest, BackgroundPartFillsTheRestAndHeadsStayWhole) {
  for (int i = 0; i < 5; ++i) MakeTable("big/t" + std::to_string(i) + ".QEF", "t" + std::to_string(i), 1500);
  CClientDB h;
  // With n = 2 tables 0 and 1 are searched before the call returns, and 2 to 4 are left to the
  // background part. The handle stands on table 0 with its 750 odd records.
  ASSERT_EQ(SearchList(h, {"big"}, 0x4000, "kind = 'odd'", 2), DBERROR_NULL) << h.GetError();
  EXPECT_EQ(h.GetTableIndex(), 0);
  EXPECT_EQ(h.GetRecCount(), 750u);
  const std::string file = h.ResultFileName();
  // Readers in other objects meanwhile each see a whole head.
  std::atomic<bool> over{false};
  // A plain int is enough: only the reader thread changes it, and it is looked at here after the
  // join.
  int bad = 0;
  std::thread reader([&] {
    for (int i = 0; i < 1000; ++i)
      if (!ValidHead(file)) ++bad;
    over = true;
  });
  // Table 3 answers "still to come" until the background part wrote it.
  DBERROR r;
  int waits = 0;
  while ((r = h.GetQuery(3)) == DBERROR_NOTREADY) {
    ++waits;
    usleep(1000);
  }
  EXPECT_EQ(r, DBERROR_NULL) << h.GetError();
  EXPECT_EQ(std::string(h.FullName()), Abs("big/t3.QEF"));
  EXPECT_EQ(h.GetRecCount(), 750u);
  reader.join();
  EXPECT_EQ(bad, 0);
  while (!h.IsSearchEnd(1)) usleep(1000);
  EXPECT_EQ(h.GetTableCount(), 5);
  ASSERT_EQ(h.GetQuery(4), DBERROR_NULL);
  EXPECT_EQ(h.GetRecCount(), 750u);
  EXPECT_TRUE(ValidHead(file));
  // Printed and not checked, because the number depends on how fast the background part was.
  std::cout << "waits for table 3: " << waits << "\n";
}

TEST_F(MultiSearchTest, ClosingMidSearchJoinsBeforeTheFileGoes) {
  for (int i = 0; i < 6; ++i) MakeTable("big/t" + std::to_string(i) + ".QEF", "t" + std::to_string(i), 800);
  struct Case {
    DWORD flags;
    bool fileStays;
  };
  // The bit 0x400 makes the result remove its file on closing. Without it the file stays, so the
  // head the cancelled thread wrote last can be examined.
  for (const Case& c : {Case{0x4000, true}, Case{0x4000 | 0x400, false}}) {
    std::string file;
    {
      CClientDB h;
      // n = 1 leaves five of the six tables to the thread, so the end of the scope normally comes
      // while it is still at work.
      ASSERT_EQ(SearchList(h, {"big"}, c.flags, "kind = 'even'", 1), DBERROR_NULL) << h.GetError();
      file = h.ResultFileName();
      ASSERT_FALSE(file.empty());
    }  // closed at once, the background part still running
    if (c.fileStays) {
      ASSERT_TRUE(std::filesystem::exists(file));
      // The part ended before the close returned: its last head is there.
      CQueryFile result;
      ASSERT_EQ(result.Open(file.c_str(), TRUE), 0);
      // A cancelled search counts as ended as well: the slots not reached are marked as not
      // searched instead of staying pending for ever.
      EXPECT_TRUE(result.IsSearchEnd());
      EXPECT_TRUE(ValidHead(file));
      std::filesystem::remove(file);
    } else {
      EXPECT_FALSE(std::filesystem::exists(file));
    }
  }
  // A handle closed from another thread while the search runs.
  CClientDB h;
  ASSERT_EQ(SearchList(h, {"big"}, 0x4000 | 0x400, "kind = 'odd'", 1), DBERROR_NULL);
  std::thread closer([&] { h.Close(); });
  closer.join();
  EXPECT_EQ(h.GetBase(), nullptr);

  // Unloading and the server's stop close every registered handle; the
  // background parts end first.
  CClientDB stopped;
  // Without 0x400, so that the file outlives DeleteContents and its head can be checked
  // afterwards.
  ASSERT_EQ(SearchList(stopped, {"big"}, 0x4000, "kind = 'odd'", 1), DBERROR_NULL);
  const std::string file = stopped.ResultFileName();
  dbManage.DeleteContents();
  EXPECT_EQ(stopped.GetBase(), nullptr);
  EXPECT_TRUE(ValidHead(file));
  CQueryFile result;
  ASSERT_EQ(result.Open(file.c_str(), TRUE), 0);
  EXPECT_TRUE(result.IsSearchEnd());
}

// Table b is empty and must be stepped over. The nine names fall on positions 1 and 2 in a, 3 to 5
// in c, and 6 to 9 in d.
TEST_F(MultiSearchTest, PositionsStepAcrossTables) {
  MakeTable("m/a.QEF", "a", 2);
  MakeTable("m/b.QEF", "b", 0);
  MakeTable("m/c.QEF", "c", 3);
  MakeTable("m/d.QEF", "d", 4);
  std::vector<std::string> expected;  // the reference: names in table order
  for (auto [tag, n] : {std::pair{"a", 2}, {"b", 0}, {"c", 3}, {"d", 4}})
    for (int i = 1; i <= n; ++i) expected.push_back(std::string(tag) + "-" + std::to_string(i));
  // Once with everything searched before the call returns, and once with only the first table done
  // and three left to the background part.
  for (DWORD flags : {DWORD(0), DWORD(0x4000)}) {
    CClientDB h;
    ASSERT_EQ(SearchList(h, {"m"}, flags, "", 1), DBERROR_NULL) << h.GetError();
    // Every position from the last to the first, then past the end.
    for (DWORD p = DWORD(expected.size()); p >= 1; --p) {
      CRecBase record;
      DBERROR r;
      while ((r = h.LoadRecByOrderToEx(p, &record)) == DBERROR_NOTREADY) usleep(1000);
      ASSERT_EQ(r, DBERROR_NULL) << flags << " " << p << " " << h.GetError();
      EXPECT_EQ(Text(record, "name"), expected[p - 1]) << flags << " " << p;
    }
    while (!h.IsSearchEnd(1)) usleep(1000);
    CRecBase record;
    EXPECT_EQ(h.LoadRecByOrderToEx(DWORD(expected.size()) + 1, &record), DBERROR_RECNOTEXIST);
    // Without the bit the position stays within the current table.
    ASSERT_EQ(h.GetQuery(0), DBERROR_NULL);
    // Table a has two records, so position 3 does not exist here, although counted across the
    // tables it would be c-1.
    EXPECT_EQ(h.LoadRecByOrderTo(3, &record, 0), DBERROR_RECNOTEXIST);

    // A batch over a range steps the same way.
    CRange range;
    // Positions 2 to 7 are a-2, c-1, c-2, c-3, d-1 and d-2: six records from three tables, with
    // the empty b in between.
    range.m_nStart = 2;
    range.m_nEnd = 7;
    CMoreRecord batch(h.GetBase(), 0, nullptr);
    // Goes in as the number of ranges, 1, and comes back as the number of records loaded, 6.
    DWORD count = 1;
    ASSERT_EQ(h.LoadRecs(&range, count, &batch, 0x8000, nullptr), DBERROR_NULL) << h.GetError();
    ASSERT_EQ(count, 6u);
    for (DWORD i = 0; i < count; ++i) EXPECT_EQ(Text(batch[int(i)], "name"), expected[1 + i]);
  }
}

// The first search finds records 1, 3 and 5 of both tables. The entry of a-3 is then marked, and
// the second expression excludes b-5, which leaves four names whether the result goes to the same
// handle or to a target.
TEST_F(MultiSearchTest, SearchAgainKeepsLiveEntries) {
  MakeTable("s/a.QEF", "a", 6);
  MakeTable("s/b.QEF", "b", 6);
  for (bool withTarget : {false, true}) {
    CClientDB h;
    ASSERT_EQ(SearchList(h, {"s"}, 0, "kind = 'odd'"), DBERROR_NULL);
    ASSERT_EQ(h.GetQuery(0), DBERROR_NULL);
    // The entry of a-3 is marked deleted in the old result only.
    ASSERT_EQ(h.DeleteRecordByOrder(2, QUERY_DELETE_ENTRYONLY, nullptr), DBERROR_NULL) << h.GetError();
    CClientDB target;
    ASSERT_EQ(h.Search(nullptr, "name <> 'b-5'", 0, withTarget ? &target : nullptr), DBERROR_NULL)
        << h.GetError();
    CClientDB& again = withTarget ? target : h;
    ASSERT_EQ(again.GetTableCount(), 2);
    std::vector<std::string> names;
    for (DWORD t = 0; t < 2; ++t) {
      ASSERT_EQ(again.GetQuery(t), DBERROR_NULL) << again.GetError();
      for (DWORD p = 1; p <= again.GetRecCount(); ++p) {
        CRecBase record;
        ASSERT_EQ(again.LoadRecByOrderTo(p, &record, 0), DBERROR_NULL);
        names.push_back(Text(record, "name"));
      }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a-1", "a-5", "b-1", "b-3"})) << withTarget;
    EXPECT_STREQ(again.GetSearchExp(), "name <> 'b-5'");
    if (withTarget) {
      // The old result is still there.
      ASSERT_EQ(h.GetQuery(1), DBERROR_NULL);
      // Table b still has its three entries: searching into a target must not change the result it
      // reads from.
      EXPECT_EQ(h.GetRecCount(), 3u);
    }
    // The open bracket makes the expression fail when it is analysed, before the present result is
    // closed.
    EXPECT_EQ(h.Search(nullptr, "(name = 'x'", 0, nullptr), DBERROR_EXPRESSION);
  }
}

TEST_F(MultiSearchTest, AttachedFileOfTwoResourcesOpensBoth) {
  MakeTable("r/a.QEF", "a", 4);
  MakeTable("r/b.QEF", "b", 4);
  const std::string path = Path("saved.res");
  {
    CQueryFile file;
    // Three slots for two tables, so that the third is still unused when the search is ended;
    // asking for it further down must give DBERROR_NORESULT.
    ASSERT_EQ(file.Create(path.c_str(), 3, "", "", "", ""), 0);
    QUERY_TABLEHEAD first, second;
    first.SetResName("R1");
    first.SetFullName(Abs("r/a.QEF").c_str());
    first.SetAlias("Alpha");
    second.SetResName("R2");
    second.SetFullName(Abs("r/b.QEF").c_str());
    second.SetAlias("Beta");
    // Entries for records 2 and 4 of the first table, so the second entry must load a-4.
    const RECNO a[] = {RECNO(2, 1, 0), RECNO(4, 1, 0)};
    const RECNO b[] = {RECNO(1, 1, 0), RECNO(2, 1, 0), RECNO(3, 1, 0)};
    ASSERT_EQ(file.AppendTable(first, a, 2), 0);
    ASSERT_EQ(file.AppendTable(second, b, 3), 0);
    ASSERT_EQ(file.FinishSearch(), 0);
  }
  CClientDB h;
  ASSERT_EQ(h.AttachFile(path.c_str(), 0), DBERROR_NULL) << h.GetError();
  // The two tables name different resources and so get a group each, although no record for R1 or
  // R2 is set up here.
  EXPECT_EQ(h.TableGroups().GetCount(), 2);
  EXPECT_EQ(h.GetRecCount(), 2u);
  CRecBase record;
  ASSERT_EQ(h.LoadRecByOrderTo(2, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record, "name"), "a-4");
  ASSERT_EQ(h.GetQuery(1), DBERROR_NULL) << h.GetError();
  EXPECT_EQ(h.GetRecCount(), 3u);
  CString alias;
  h.GetDBAlias(0, alias);
  EXPECT_STREQ(alias, "Beta");
  EXPECT_EQ(h.GetQuery(2), DBERROR_NORESULT);
  h.Close();
  EXPECT_TRUE(std::filesystem::exists(path)) << "an attached file is the caller's";

  // Files that are no combined result.
  std::vector<char> good;
  {
    std::ifstream in(path, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Bad {
    const char* what;
    size_t at;
    char value;
  };
  // Each case spoils one place in a copy of the good file. All of them are refused before a base
  // is set, so the handle stays empty.
  for (const Bad& bad : {Bad{"kind", 0, 4}, Bad{"magic", 2, 'X'}, Bad{"no table searched", 8, 0}}) {
    std::vector<char> bytes = good;
    bytes[bad.at] = bad.value;
    // The number of searched tables takes two bytes, and both have to be zero for the count to be
    // 0.
    if (bad.at == 8) bytes[9] = 0;
    const std::string broken = Path(std::string("bad-") + bad.what);
    std::ofstream(broken, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    CClientDB b;
    EXPECT_EQ(b.AttachFile(broken.c_str(), 0), DBERROR_FILE) << bad.what;
    EXPECT_EQ(b.GetBase(), nullptr) << bad.what;
  }
  CClientDB missing;
  EXPECT_EQ(missing.AttachFile(Path("nothing.res").c_str(), 0), DBERROR_FILE);
}

// Under user control only resource paths give tables: a resource's folder,
// the members of a resource group, each a group of its own; a plain path
// gives none, and neither does a user without the right letter "N".
TEST_F(MultiSearchTest, ResourcesGiveGroupsUnderUserControl) {
  MakeTable("res/R/r1.QEF", "r1", 2);
  MakeTable("res/R/r2.QEF", "r2", 2);
  MakeTable("res/S/s1.QEF", "s1", 2);
  MakeTable("outside/o1.QEF", "o1", 2);
  auto manager = std::make_unique<CUserManage>();
  // The manager is a global that other tests use too, so the former one is put back at the end.
  CUserManage* saved = g_pUserMan;
  g_pUserMan = manager.get();
  {
    CUserManage& m = *manager;
    m.SetControls(1, 1, 1);
    m.SetInitialPassword("Secret1");
    ASSERT_EQ(m.InitUserTable("user.qef"), 0);
    ASSERT_EQ(m.InitResourceTable("resource.qef"), 0);
    ASSERT_EQ(m.InitRightTable("right.qef"), 0);
    ASSERT_EQ(m.InitDefault(), 1);
    ASSERT_EQ(m.InitTable(nullptr, nullptr, nullptr, nullptr), 1);
    // The two accounts differ only in the letter N. Both belong to the group staff, so the refusal
    // further down comes from the user's own letters and not from the group's right.
    for (auto [account, letters] : {std::pair{"ann", "rwdcN"}, {"joe", "rwdc"}}) {
      CUser u;
      m.UserTable().GetBase()->InitRecord(u);
      u.SetValue("用户帐号", account);
      u.SetValue("密码", "Pw1");
      u.SetValue("用户组别", "staff");
      u.SetValue("操作权限", letters);
      ASSERT_EQ(m.UserTable().AddUser(&u), DBERROR_NULL);
    }
    struct Res {
      const char *group, *name, *folder;
    };
    // H lies in G and has no folder, which makes it a resource group; S belongs to H and is its
    // one member.
    for (const Res& r : {Res{"G", "R", "res/R"}, Res{"G", "H", nullptr}, Res{"H", "S", "res/S"}}) {
      CResource resource;
      m.ResourceTable().GetBase()->InitRecord(resource);
      resource.SetValue("资源组别", r.group);
      resource.SetValue("资源名称", r.name);
      if (r.folder) resource.SetValue("文件路径", (m_dir / r.folder).string().c_str());
      resource.SetValue("操作权限", "rwdcN");
      ASSERT_EQ(m.ResourceTable().AddResource(&resource), DBERROR_NULL);
    }
    CRight right;
    m.RightTable().GetBase()->InitRecord(right);
    right.SetValue("用户组别", "staff");
    right.SetValue("资源组别", "G");
    right.SetValue("操作权限", "rN");
    ASSERT_EQ(m.RightTable().AddRight(&right), DBERROR_NULL);
  }
  {
    CDBConnect login(1);
    ASSERT_EQ(login.Login(nullptr, 0, "ann", "Pw1"), DBERROR_NULL);
    CClientDB h(&login, 0);
    // The first item gives R with two tables and the second gives S through its group H. The plain
    // path adds nothing and is no error while other items give tables, hence two groups and three
    // tables.
    ASSERT_EQ(SearchList(h, {"/G/R\\", "/G/H", "outside/o1.QEF"}, 0, "kind = 'odd'"), DBERROR_NULL)
        << h.GetError();
    ASSERT_EQ(h.TableGroups().GetCount(), 2);
    EXPECT_EQ(GroupPaths(h),
              (std::vector<std::string>{Abs("res/R/r1.QEF"), Abs("res/R/r2.QEF"), Abs("res/S/s1.QEF")}));
    const char* resources[] = {"R", "R", "S"};
    for (DWORD i = 0; i < 3; ++i) {
      ASSERT_EQ(h.GetQuery(i), DBERROR_NULL) << i << h.GetError();
      EXPECT_STREQ(h.Resource().Name(), resources[i]) << i;
      EXPECT_EQ(h.GetRecCount(), 1u);
    }
    h.Close();
    CDBConnect other(1);
    ASSERT_EQ(other.Login(nullptr, 0, "joe", "Pw1"), DBERROR_NULL);
    CClientDB refused(&other, 0);
    EXPECT_EQ(SearchList(refused, {"/G/R\\"}, 0, ""), DBERROR_NORESULT);
  }
  // The global goes back before the manager is destroyed, so it does not point to a freed object
  // in between. The logins and handles that used the manager ended with the block above.
  g_pUserMan = saved;
  manager.reset();
}

}  // namespace
