// The manager facade with client handles on local native, dBase and text
// tables: one state per file whatever spelling reaches it, client numbers,
// the routing of gated operations, opens, creates, save-as, imports and
// exports, and many threads on one file.
#include "dbman/manager/dbmanage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dbcore/record/recbase.h"
#include "dbcore/record/recno.h"
#include "dbcore/record/recnoset.h"
#include "dbcore/storage/qbase.h"
#include "query/dbf/dbf.h"
#include "dbcore/util/longaction.h"
#include "dbman/manager/usermanage.h"
#include "platform/testsupport.h"
#include "platform/thread.h"
#include "platform/wintime.h"

// Hands a handle a base made by a test.
class CClientDBTestAccess {
 public:
  static void SetBase(CClientDB& h, CBase* base) { h.m_pBase = base; }
};

// Runs a test's step inside the manager's join of an open file.
class CManagerTestAccess {
 public:
  static void AfterPin(void (*step)(CDBState*)) { CDatabaseManage::s_pAfterPin = step; }
  static void InSearchGate(void (*step)(CDBState*)) { CDatabaseManage::s_pInSearchGate = step; }
};

namespace {

std::string Text(CRecBase& record, WORD order) {
  CRDField* field = record.FieldValueByOrder(order);
  if (!field) return "<none>";
  CRDFieldContent* v = field->GetFirstValue();
  return v->AsString() ? std::string(v->AsString(), v->GetLength()) : std::string();
}

std::string Name(DWORD i) { return "name" + std::to_string(i); }
// A dBase column's text without the blanks that fill it.
std::string Trimmed(std::string text) { return text.erase(text.find_last_not_of(' ') + 1); }
std::string Body(DWORD i) { return std::string(20 + i % 50, char('a' + i % 26)) + std::to_string(i); }

class ManagerTest : public qeltest::InTempDirTest {
 protected:
  void SetUp() override {
    qeltest::InTempDirTest::SetUp();
    std::filesystem::create_directory(m_dir / "data");
  }
  void TearDown() override {
    EXPECT_EQ(dbManage.OpenTableCount(), 0u) << "a state outlived its handles";
    EXPECT_EQ(dbManage.ClientCount(), 0u) << "a handle stayed registered";
    qeltest::InTempDirTest::TearDown();
  }

  // A native table of two text fields with `records` records.
  void MakeTable(const char* path, DWORD records) {
    CClientDB h;
    ASSERT_EQ(h.Create(path), DBERROR_NULL) << h.GetError();
    h.AddField("name", 'C', 40, 0, 1);
    h.AddField("body", 'C', 0, 0, 1);
    ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
    for (DWORD i = 1; i <= records; ++i) ASSERT_EQ(Add(h, i), DBERROR_NULL) << h.GetError();
    ASSERT_EQ(h.Flush(), DBERROR_NULL);
  }
  static DBERROR Add(CClientDB& h, DWORD i) {
    CRecBase record;
    h->InitRecord(record);
    const std::string name = Name(i), body = Body(i);
    record.ModifyFieldStringByOrder(1, const_cast<char*>(name.c_str()), DWORD(name.size()));
    record.ModifyFieldStringByOrder(2, const_cast<char*>(body.c_str()), DWORD(body.size()));
    return h.AddRecordByOrder(0, &record, 0);
  }
  // Every record by number reads back as written.
  static void ExpectAll(CClientDB& h, DWORD records) {
    CRecBase record;
    for (DWORD i = 1; i <= records; ++i) {
      ASSERT_EQ(h.LoadRecByNoTo(i, &record, 0), DBERROR_NULL) << i << " " << h.GetError();
      EXPECT_EQ(Text(record, 1), Name(i));
      EXPECT_EQ(Text(record, 2), Body(i));
    }
  }

};

TEST_F(ManagerTest, SpellingsOfOnePathShareOneStateAndNumbers) {
  MakeTable("data/A.QEF", 30);
  CClientDB a, b, c;
  ASSERT_EQ(a.Open("data/A.QEF"), DBERROR_NULL) << a.GetError();
  ASSERT_EQ(b.Open("./data/../data/A.QEF"), DBERROR_NULL) << b.GetError();
  const std::string absolute = (m_dir / "data" / "A.QEF").string();
  ASSERT_EQ(c.Open(absolute.c_str()), DBERROR_NULL) << c.GetError();
  EXPECT_EQ(a.GetCommInfo(), b.GetCommInfo());
  EXPECT_EQ(a.GetCommInfo(), c.GetCommInfo());
  EXPECT_EQ(dbManage.OpenTableCount(), 1u);
  EXPECT_EQ(a.GetCommInfo()->UserCount(), 3);
  EXPECT_EQ(a.GetClientNo(), 1);
  EXPECT_EQ(b.GetClientNo(), 2);
  EXPECT_EQ(c.GetClientNo(), 3);
  // A later base opens on the first one's objects.
  EXPECT_TRUE(a.GetCommInfo()->IsSharedMembers(b.GetBase()));

  b.Close();
  CClientDB d;
  ASSERT_EQ(d.Open("data/A.QEF"), DBERROR_NULL);
  EXPECT_EQ(d.GetClientNo(), 2);  // the freed number comes back

  // A record added through one handle is read at once through another,
  // by number and by position.
  ASSERT_EQ(Add(c, 31), DBERROR_NULL) << c.GetError();
  CRecBase record;
  ASSERT_EQ(d.LoadRecByNoTo(31, &record, 0), DBERROR_NULL) << d.GetError();
  EXPECT_EQ(Text(record, 1), Name(31));
  ASSERT_EQ(d.LoadRecByOrderTo(31, &record, 0), DBERROR_NULL) << d.GetError();
  EXPECT_EQ(Text(record, 1), Name(31));

  // Closing the handle that published the members leaves them to the rest.
  a.Close();
  ExpectAll(c, 31);
  ExpectAll(d, 31);
  EXPECT_EQ(d.GetTotalRec(), 31u);
}

TEST_F(ManagerTest, InvalidPathsLeaveNothingBehind) {
  // A drive the core's drive map does not hold is no path here.
  CClientDB h;
  EXPECT_EQ(h.Open("Q:\\nowhere\\A.QEF"), DBERROR_FILE);
  EXPECT_STREQ(h.GetError(), "Q:\\nowhere\\A.QEF是无效路径");
  EXPECT_EQ(dbManage.OpenTableCount(), 0u);
  EXPECT_EQ(dbManage.ClientCount(), 0u);
  // A missing file fails in the open and is closed again.
  EXPECT_NE(h.Open("data/missing.QEF"), DBERROR_NULL);
  EXPECT_EQ(dbManage.OpenTableCount(), 0u);
  EXPECT_EQ(dbManage.ClientCount(), 0u);
  // A path with a host has no server to reach.
  CClientDB remote;
  EXPECT_EQ(remote.Open("//127.0.0.1\\data\\A.QEF"), DBERROR_CONNECT);
  EXPECT_STREQ(remote.GetError(), "不能连接服务器");
}

TEST_F(ManagerTest, FileOperationsOnOpenPaths) {
  MakeTable("data/A.QEF", 5);
  MakeTable("data/B.QEF", 2);
  CClientDB a, b;
  ASSERT_EQ(a.Open("data/A.QEF"), DBERROR_NULL);
  ASSERT_EQ(b.Open("data/B.QEF"), DBERROR_NULL);
  CClientDB creator;
  EXPECT_EQ(creator.Create("data/A.QEF"), DBERROR_ACCESSDENY);
  EXPECT_STREQ(creator.GetError(), "访问冲突");
  EXPECT_EQ(a.SaveAs("data/B.QEF"), DBERROR_ACCESSDENY);
  EXPECT_EQ(a.SaveAs("//h\\x"), DBERROR_FILE);
  EXPECT_EQ(a.SaveAs("Q:\\x.QEF"), DBERROR_FILE);
  EXPECT_STREQ(a.GetError(), "Q:\\x.QEF是无效路径");
  // A save-as moves the handle and its state to the new path.
  ASSERT_EQ(a.SaveAs("data/C.QEF"), DBERROR_NULL) << a.GetError();
  EXPECT_EQ(dbManage.OpenTableCount(), 2u);
  CClientDB c;
  ASSERT_EQ(c.Open("data/C.QEF"), DBERROR_NULL);
  EXPECT_EQ(c.GetCommInfo(), a.GetCommInfo());
  ExpectAll(c, 5);
  c.Close();
  a.Close();

  // Delete removes the file, the state and the handle object.
  CClientDB* d = new CClientDB;
  ASSERT_EQ(d->Open("data/C.QEF"), DBERROR_NULL);
  EXPECT_EQ(dbManage.Delete(d, 0), DBERROR_NULL);
  EXPECT_FALSE(std::filesystem::exists(m_dir / "data" / "C.QEF"));
  EXPECT_EQ(dbManage.OpenTableCount(), 1u);
}

TEST_F(ManagerTest, HandlesWithoutStateRefuseGatedWork) {
  MakeTable("data/A.QEF", 3);
  CClientDB h;
  ASSERT_EQ(h.Open("data/A.QEF", CLIENT_OPEN_NOSTATE), DBERROR_NULL) << h.GetError();
  EXPECT_EQ(h.GetCommInfo(), nullptr);
  EXPECT_EQ(Add(h, 4), DBERROR_ACCESSDENY);
  EXPECT_STREQ(h.GetError(), "访问冲突");
  CRecBase record;
  EXPECT_EQ(h.LoadRecByNoTo(1, &record, 0), DBERROR_ACCESSDENY);
  EXPECT_EQ(dbManage.ClientCount(), 0u);
  // A null handle and a handle without a base.
  EXPECT_EQ(dbManage.AddRecordByOrder(nullptr, 0, &record, 0), DBERROR_UNKNOWN);
  CClientDB empty;
  EXPECT_EQ(empty.LoadRecByNoTo(1, &record, 0), DBERROR_OPENFILE);
  EXPECT_EQ(empty.GetDbType(), 2u);
  EXPECT_EQ(empty.GetMaxRecno(), 1u);
  EXPECT_EQ(empty.IsClosed(), 1);
}

// One row per routed operation: its gate decides whether it waits while
// another thread holds the write gate, and exclusive work with two users is
// refused at once.
TEST_F(ManagerTest, RoutingRowsAgainstAHeldWriteGate) {
  MakeTable("data/A.QEF", 10);
  CClientDB holder, user;
  ASSERT_EQ(holder.Open("data/A.QEF"), DBERROR_NULL);
  ASSERT_EQ(user.Open("data/A.QEF"), DBERROR_NULL);
  struct Row {
    const char* name;
    bool waits;  // false: refused at once with 40
    std::function<DBERROR(CClientDB&)> op;
  };
  CRecBase scratch;
  const std::vector<Row> rows = {
      {"LoadRecByNoTo", true, [&](CClientDB& h) { return h.LoadRecByNoTo(1, &scratch, 0); }},
      {"LoadRecByOrderTo", true, [&](CClientDB& h) { return h.LoadRecByOrderTo(2, &scratch, 0); }},
      {"AddRecordByOrder", true, [&](CClientDB& h) { return Add(h, 11); }},
      {"DeleteRecordByNo", true, [&](CClientDB& h) { return h.DeleteRecordByNo(11, 0, nullptr); }},
      {"Save", false, [](CClientDB& h) { return h.Save(); }},
      {"Pack", false, [](CClientDB& h) { return h.Pack(); }},
      {"Clear", false, [](CClientDB& h) { return h.Clear(); }},
      {"UndeleteRec", false,
       [](CClientDB& h) {
         CRange range(1, 1);
         return h.UndeleteRec(&range, 1, 0, 0);
       }},
  };
  for (const Row& row : rows) {
    std::atomic<int> held{0}, release{0};
    std::thread writer([&] {
      ASSERT_EQ(holder.Lock(2, 1, int(INFINITE)), 1);
      held = 1;
      while (!release) Sleep(1);
      holder.Lock(2, 0, 0);
    });
    while (!held) Sleep(1);
    std::atomic<int> done{0};
    DBERROR result = DBERROR_NULL;
    std::thread worker([&] {
      result = row.op(user);
      done = 1;
    });
    Sleep(row.waits ? 100 : 20);
    if (row.waits) {
      EXPECT_EQ(done.load(), 0) << row.name << " did not wait for the writer";
    } else {
      for (int i = 0; i < 1000 && !done; ++i) Sleep(1);
      EXPECT_EQ(done.load(), 1) << row.name << " waited";
    }
    release = 1;
    writer.join();
    worker.join();
    if (row.waits) {
      EXPECT_EQ(result, DBERROR_NULL) << row.name << ": " << user.GetError();
    } else {
      EXPECT_EQ(result, DBERROR_ACCESSDENY) << row.name;
      EXPECT_STREQ(user.GetError(), "访问冲突") << row.name;
    }
  }
  // With one user the exclusive work runs.
  holder.Close();
  EXPECT_EQ(user.Save(), DBERROR_NULL) << user.GetError();
}

TEST_F(ManagerTest, ExplicitLocks) {
  MakeTable("data/A.QEF", 1);
  CClientDB a, b;
  ASSERT_EQ(a.Open("data/A.QEF"), DBERROR_NULL);
  EXPECT_EQ(a.Lock(3, 1, 0), 1);  // no such type: nothing taken
  EXPECT_EQ(a.GetCommInfo()->ReadCount(), 0u);
  EXPECT_EQ(a.Lock(1, 1, 0), 1);
  EXPECT_EQ(a.Lock(1, 0, 0), 1);
  ASSERT_EQ(b.Open("data/A.QEF"), DBERROR_NULL);
  EXPECT_EQ(a.Lock(1, 1, 0), 0);  // another user of the file
  EXPECT_EQ(a.Lock(4, 1, 0), 1);
  EXPECT_EQ(a.GetCommInfo()->ReadCount(), 1u);
  EXPECT_EQ(a.Lock(4, 0, 0), 1);
  EXPECT_EQ(dbManage.Lock(nullptr, 1, 1, 0), DBERROR_UNKNOWN);
}

// Closing a handle beside other users of the file writes its changes back
// under the write gate, so it waits for their readers; a handle that cannot
// change the file has nothing to write and does not wait.
TEST_F(ManagerTest, ClosingBesideReadersWaitsOnlyWhenItMayHaveChanges) {
  MakeTable("data/A.QEF", 3);
  CClientDB reader;
  ASSERT_EQ(reader.Open("data/A.QEF"), DBERROR_NULL);
  struct {
    const char* name;
    DWORD mode;
    bool adds;
    bool waits;
  } cases[] = {
      {"read-only", DB_OPEN_READONLY, false, false},
      {"writable, adds a record", 0, true, true},
  };
  DWORD records = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto other = std::make_unique<CClientDB>();
    ASSERT_EQ(other->Open("data/A.QEF", c.mode), DBERROR_NULL) << other->GetError();
    if (c.adds) {
      ASSERT_EQ(Add(*other, ++records), DBERROR_NULL) << other->GetError();
    }
    ASSERT_EQ(reader.Lock(4, 1, 0), 1);
    std::future<DBERROR> closed = std::async(std::launch::async, [&] { return other->Close(); });
    const bool done = closed.wait_for(std::chrono::milliseconds(c.waits ? 300 : 20000)) == std::future_status::ready;
    EXPECT_EQ(done, !c.waits);
    ASSERT_EQ(reader.Lock(4, 0, 0), 1);
    EXPECT_EQ(closed.get(), DBERROR_NULL);
  }
  // The added record is in the file for a fresh open.
  reader.Close();
  CClientDB fresh;
  ASSERT_EQ(fresh.Open("data/A.QEF", DB_OPEN_READONLY), DBERROR_NULL);
  EXPECT_EQ(fresh.GetRecCount(), records);
  ExpectAll(fresh, records);
}

TEST_F(ManagerTest, OpenRules) {
  MakeTable("data/A.QEF", 5);
  {
    // A field list of sort keys without an expression sorts the table itself.
    CClientDB sorted;
    ASSERT_EQ(sorted.Open("data/A.QEF", 0, "SORTBY body", nullptr), DBERROR_NULL) << sorted.GetError();
    EXPECT_FALSE(sorted.IsQuery());
    CRecBase record;
    std::vector<std::string> bodies;
    for (DWORD p = 1; p <= 5; ++p) {
      ASSERT_EQ(sorted.LoadRecByOrderTo(p, &record, 0), DBERROR_NULL) << sorted.GetError();
      bodies.push_back(Text(record, 2));
    }
    EXPECT_TRUE(std::is_sorted(bodies.begin(), bodies.end()));
    // An empty expression on a native table opens the table.
    CClientDB table;
    ASSERT_EQ(table.Open("data/A.QEF", 0, nullptr, ""), DBERROR_NULL);
    EXPECT_FALSE(table.IsQuery());
  }
  // A ".TAB" path opens only as a text table of a given kind.
  std::ofstream("data/T.TAB") << "name\n";
  CClientDB tab;
  EXPECT_EQ(tab.Open("data/T.TAB"), DBERROR_NOTSUPPORT);
  EXPECT_EQ(dbManage.OpenTableCount(), 0u);
}

// An open or create on a handle that holds a local base used to put the new
// base over the old one, which leaked with its user entry and its state.
// It is refused (9) before anything of the handle changes, whatever road
// the path takes; a closed handle opens again.
TEST_F(ManagerTest, OpenOnAHandleThatHoldsALocalBaseIsRefused) {
  MakeTable("data/A.QEF", 3);
  MakeTable("data/B.QEF", 2);
  const std::string unserved = "//127.0.0.1:" + std::to_string(qeltest::FreeLoopbackPort()) + "\\data\\B.QEF";
  const struct {
    const char* name;
    bool result;       // the held base is a search result over A
    DBERROR reopened;  // the same open on the closed handle (no server listens)
    std::function<DBERROR(CClientDB&)> open;
  } cases[] = {
      {"another table", false, DBERROR_NULL, [](CClientDB& h) { return h.Open("data/B.QEF"); }},
      {"the same table", false, DBERROR_NULL, [](CClientDB& h) { return h.Open("data/A.QEF"); }},
      {"a search over another table", false, DBERROR_NULL,
       [](CClientDB& h) { return h.Open("data/B.QEF", 0, nullptr, "name = 'name1'"); }},
      {"a create", false, DBERROR_NULL, [](CClientDB& h) { return h.Create("data/N.QEF"); }},
      {"a path on a server", false, DBERROR_CONNECT, [&](CClientDB& h) { return h.Open(unserved.c_str()); }},
      {"another table over a result", true, DBERROR_NULL, [](CClientDB& h) { return h.Open("data/B.QEF"); }},
      {"a create over a result", true, DBERROR_NULL,
       [](CClientDB& h) { return dbManage.Create(&h, "data/N.QEF", 0, nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CClientDB source, h;
    if (c.result) {
      ASSERT_EQ(source.Open("data/A.QEF"), DBERROR_NULL) << source.GetError();
      ASSERT_EQ(source.Search(nullptr, "name = 'name2'", 0, &h, 1), DBERROR_NULL) << source.GetError();
    } else {
      ASSERT_EQ(h.Open("data/A.QEF"), DBERROR_NULL) << h.GetError();
    }
    CBase* base = h.GetBase();
    CDBState* state = h.GetCommInfo();
    const WORD number = h.GetClientNo();
    const CString path = h.FullPath();
    const DWORD tables = dbManage.OpenTableCount(), clients = dbManage.ClientCount();
    const int users = state->UserCount();
    h.SetError("held");

    EXPECT_EQ(c.open(h), DBERROR_MEMORY);
    EXPECT_EQ(h.GetBase(), base);
    EXPECT_EQ(h.GetCommInfo(), state);
    EXPECT_EQ(h.GetClientNo(), number);
    EXPECT_STREQ(h.FullPath(), path);
    EXPECT_STREQ(h.GetError(), "held");
    EXPECT_EQ(state->UserCount(), users);
    EXPECT_EQ(dbManage.OpenTableCount(), tables);
    EXPECT_EQ(dbManage.ClientCount(), clients);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "data" / "N.QEF"));
    CRecBase record;
    ASSERT_EQ(h.LoadRecByOrderTo(1, &record, 0), DBERROR_NULL) << h.GetError();
    EXPECT_EQ(Text(record, 1), Name(c.result ? 2 : 1));

    EXPECT_EQ(h.Close(), DBERROR_NULL);
    EXPECT_EQ(c.open(h), c.reopened) << h.GetError();
    h.Close();
    source.Close();
    std::filesystem::remove(m_dir / "data" / "N.QEF");
  }
}

TEST_F(ManagerTest, SearchIntoATargetRegistersItInTheSourceState) {
  MakeTable("data/A.QEF", 8);
  CClientDB source, result;
  ASSERT_EQ(source.Open("data/A.QEF"), DBERROR_NULL);
  DBERROR r = source.Search(nullptr, "name = 'name3'", 0, &result, 1);
  ASSERT_EQ(r, DBERROR_NULL) << source.GetError();
  EXPECT_TRUE(result.IsQuery());
  EXPECT_EQ(result.GetCommInfo(), source.GetCommInfo());
  EXPECT_EQ(source.GetCommInfo()->UserCount(), 2);
  EXPECT_EQ(result.GetRecCount(), 1u);
  CRecBase record;
  ASSERT_EQ(result.LoadRecByOrderTo(1, &record, 0), DBERROR_NULL) << result.GetError();
  EXPECT_EQ(Text(record, 1), Name(3));
  result.Close();
  EXPECT_EQ(source.GetCommInfo()->UserCount(), 1);
}

// A search that fails leaves its target without a base and without a tie to
// the source: what the target opens next stays open when the source closes.
// A target that holds a base already is refused and keeps its own state.
TEST_F(ManagerTest, AFailedSearchLeavesItsTargetEmptyAndUntied) {
  MakeTable("data/F1.QEF", 8);
  MakeTable("data/F2.QEF", 4);
  auto source = std::make_unique<CClientDB>();
  CDBConnect login;
  CClientDB result(&login);
  ASSERT_EQ(source->Open("data/F1.QEF"), DBERROR_NULL);
  const DBERROR r = source->Search(nullptr, "name +", 0, &result, 1);
  ASSERT_NE(r, DBERROR_NULL);
  EXPECT_NE(r, DBERROR_NOTREADY);
  EXPECT_EQ(result.IsClosed(), 1);
  EXPECT_STREQ(result.GetError(), source->GetError());
  EXPECT_EQ(result.GetCommInfo(), nullptr);
  EXPECT_EQ(result.GetConnect(), &login);
  EXPECT_EQ(source->GetCommInfo()->UserCount(), 1);
  EXPECT_EQ(dbManage.ClientCount(), 1u);

  ASSERT_EQ(result.Open("data/F2.QEF"), DBERROR_NULL) << result.GetError();
  CDBState* own = result.GetCommInfo();
  EXPECT_EQ(source->Search(nullptr, "name = 'name3'", 0, &result, 1), DBERROR_MEMORY);
  EXPECT_EQ(result.GetCommInfo(), own);
  EXPECT_EQ(source->GetCommInfo()->UserCount(), 1);
  EXPECT_EQ(own->UserCount(), 1);
  source.reset();
  EXPECT_EQ(result.IsClosed(), 0);
  EXPECT_EQ(result.GetTotalRec(), 4u);
  CRecBase record;
  ASSERT_EQ(result.LoadRecByNoTo(2, &record, 0), DBERROR_NULL) << result.GetError();
  EXPECT_EQ(Text(record, 1), Name(2));
  EXPECT_EQ(result.Close(), DBERROR_NULL);
  EXPECT_EQ(dbManage.OpenTableCount(), 0u);
  EXPECT_EQ(dbManage.ClientCount(), 0u);
}

// A result with a source of its own (0x2000) found nothing: that source got
// the file's shared members and so looked open, but never opened the file.
// It finds what the searching handle's base finds, sees a record added
// later through the handle, and outlives or is outlived by the handle. (A
// result without 0x2000 reads the handle's own base and closes with it.)
TEST_F(ManagerTest, SearchResultWithItsOwnSourceFindsAndOutlivesTheHandle) {
  const struct {
    DWORD flags;
    bool sourceFirst;
  } cases[] = {{0, false}, {0x2000, false}, {0x2000, true}};
  int table = 0;
  for (const auto [flags, sourceFirst] : cases) {
    {
      SCOPED_TRACE(::testing::Message() << "flags " << flags << " source closed first " << sourceFirst);
      const std::string path = "data/A" + std::to_string(++table) + ".QEF";
      MakeTable(path.c_str(), 8);
      auto source = std::make_unique<CClientDB>();
      CClientDB result;
      ASSERT_EQ(source->Open(path.c_str()), DBERROR_NULL);
      ASSERT_EQ(source->Search(nullptr, "name = 'name3' OR name = 'name9'", flags, &result, 1), DBERROR_NULL)
          << source->GetError();
      EXPECT_EQ(result.GetRecCount(), 1u);
      ASSERT_NE(result->RealBase(), nullptr);
      EXPECT_EQ(result->RealBase() == source->RealBase(), flags == 0);
      ASSERT_EQ(Add(*source, 9), DBERROR_NULL) << source->GetError();
      EXPECT_EQ(result->RealBase()->GetTotalRec(), 9u);
      if (sourceFirst) source.reset();
      CRecBase record;
      ASSERT_EQ(result.LoadRecByOrderTo(1, &record, 0), DBERROR_NULL) << result.GetError();
      EXPECT_EQ(Text(record, 1), Name(3));
      EXPECT_EQ(Text(record, 2), Body(3));
      EXPECT_EQ(result.Close(), DBERROR_NULL);
      if (source) {
        ASSERT_EQ(source->LoadRecByNoTo(9, &record, 0), DBERROR_NULL) << source->GetError();
        EXPECT_EQ(Text(record, 1), Name(9));
        EXPECT_EQ(source->Close(), DBERROR_NULL);
      }
      EXPECT_EQ(dbManage.OpenTableCount(), 0u);
    }
  }
}

// A result without 0x2000, and a result searched from it, read the searching
// handle's base: closed first they read as before; when the handle closes, is
// destroyed or deletes its table first, they close with the base and answer as
// closed handles (freed memory is never read). Either way each takes a new
// search afterwards.
TEST_F(ManagerTest, ResultsReadingTheHandlesBaseCloseWithIt) {
  enum Order { RESULTS_FIRST, SOURCE_CLOSED, SOURCE_DESTROYED, SOURCE_DELETED };
  const struct {
    Order order;
    const char* name;
  } cases[] = {{RESULTS_FIRST, "results closed first"},
               {SOURCE_CLOSED, "source closed first"},
               {SOURCE_DESTROYED, "source destroyed first"},
               {SOURCE_DELETED, "source table deleted first"}};
  int table = 0;
  for (const auto& [order, name] : cases) {
    SCOPED_TRACE(name);
    const std::string path = "data/B" + std::to_string(++table) + ".QEF";
    MakeTable(path.c_str(), 8);
    auto source = std::make_unique<CClientDB>();
    CClientDB result, inner;
    ASSERT_EQ(source->Open(path.c_str()), DBERROR_NULL);
    ASSERT_EQ(source->Search(nullptr, "name = 'name3' OR name = 'name5'", 0, &result, 1), DBERROR_NULL)
        << source->GetError();
    ASSERT_EQ(result.Search(nullptr, "name = 'name5'", 0, &inner, 1), DBERROR_NULL) << result.GetError();
    ASSERT_EQ(result.GetRecCount(), 2u);
    ASSERT_EQ(inner.GetRecCount(), 1u);
    CRecBase record;
    if (order == RESULTS_FIRST) {
      ASSERT_EQ(inner.LoadRecByOrderTo(1, &record, 0), DBERROR_NULL) << inner.GetError();
      EXPECT_EQ(Text(record, 1), Name(5));
      EXPECT_EQ(inner.Close(), DBERROR_NULL);
      EXPECT_EQ(result.Close(), DBERROR_NULL);
      ASSERT_EQ(source->LoadRecByNoTo(3, &record, 0), DBERROR_NULL) << source->GetError();
      EXPECT_EQ(Text(record, 1), Name(3));
    }
    if (order == SOURCE_DESTROYED) {
      source.reset();
    } else if (order == SOURCE_DELETED) {
      EXPECT_EQ(source.release()->Delete(), DBERROR_NULL);  // a local delete frees the handle
    } else {
      EXPECT_EQ(source->Close(), DBERROR_NULL);
    }
    for (CClientDB* h : {&result, &inner}) {
      EXPECT_EQ(h->IsClosed(), 1);
      EXPECT_EQ(h->GetRecCount(), 0u);
      EXPECT_EQ(h->LoadRecByOrderTo(1, &record, 0), DBERROR_OPENFILE);
      if (order != RESULTS_FIRST) {
        EXPECT_STREQ(h->GetError(), "检索结果的源表已关闭");
      }
    }
    EXPECT_EQ(dbManage.OpenTableCount(), 0u);
    EXPECT_EQ(dbManage.ClientCount(), 0u);
    if (order == SOURCE_DELETED) MakeTable(path.c_str(), 8);
    CClientDB again;
    ASSERT_EQ(again.Open(path.c_str()), DBERROR_NULL);
    ASSERT_EQ(again.Search(nullptr, "name = 'name3'", 0, &result, 1), DBERROR_NULL) << again.GetError();
    ASSERT_EQ(result.LoadRecByOrderTo(1, &record, 0), DBERROR_NULL) << result.GetError();
    EXPECT_EQ(Text(record, 1), Name(3));
    EXPECT_EQ(again.Close(), DBERROR_NULL);
    EXPECT_EQ(result.IsClosed(), 1);
    EXPECT_EQ(result.Close(), DBERROR_NULL);
    EXPECT_EQ(dbManage.OpenTableCount(), 0u);
  }
}

// Records the progress position (which starts at 1) at each call back: the
// blocks' ends.
class CSpyAction : public CLongAction {
 public:
  void CallBack() override {
    m_positions.push_back(Process() - 1);
    if (m_nCancelAt && m_positions.size() == m_nCancelAt) SetCancel(1);
  }
  std::vector<DWORD> m_positions;
  size_t m_nCancelAt = 0;
};

TEST_F(ManagerTest, ImportRecordsWalksBlocksAndCancels) {
  MakeTable("data/S.QEF", 25);
  MakeTable("data/T.QEF", 0);
  CClientDB source, target;
  ASSERT_EQ(source.Open("data/S.QEF"), DBERROR_NULL);
  ASSERT_EQ(target.Open("data/T.QEF"), DBERROR_NULL);
  CSpyAction spy;
  ASSERT_EQ(target.ImportRecords(&source, nullptr, 0, 0, 0, nullptr, &spy), DBERROR_NULL) << target.GetError();
  // Blocks 1-11, 12-22, 23-25.
  EXPECT_EQ(spy.m_positions, (std::vector<DWORD>{11, 22, 25}));
  EXPECT_EQ(target.GetTotalRec(), 25u);
  ExpectAll(target, 25);

  CSpyAction cancel;
  cancel.m_nCancelAt = 1;  // cancelled after the first block, seen after the second
  EXPECT_EQ(target.ImportRecords(&source, nullptr, 0, 0, 0, nullptr, &cancel), DBERROR_CANCEL);
  EXPECT_STREQ(target.GetError(), DBErrorByNo(DBERROR_CANCEL));
  EXPECT_STREQ(source.GetError(), DBErrorByNo(DBERROR_CANCEL));
  EXPECT_EQ(target.GetTotalRec(), 25u + 22u);
  EXPECT_EQ(dbManage.ImportRecords(nullptr, &source, nullptr, 0, 0, 0, nullptr, nullptr), DBERROR_UNKNOWN);
}

TEST_F(ManagerTest, ExportCopiesFieldsAndRecords) {
  MakeTable("data/A.QEF", 12);
  CClientDB a;
  ASSERT_EQ(a.Open("data/A.QEF"), DBERROR_NULL);
  // Bit 1 copies the records as well.
  ASSERT_EQ(a.Export("data/copy.QEF", nullptr, 0, 1), DBERROR_NULL) << a.GetError();
  {
    CClientDB copy;
    ASSERT_EQ(copy.Open("data/copy.QEF"), DBERROR_NULL) << copy.GetError();
    EXPECT_EQ(copy.GetFieldCount(), 2);
    EXPECT_EQ(copy.GetTotalRec(), 12u);
    ExpectAll(copy, 12);
  }
  // Without bit 1 only the fields.
  ASSERT_EQ(a.Export("data/empty.QEF", nullptr, 0, 0), DBERROR_NULL) << a.GetError();
  CClientDB empty;
  ASSERT_EQ(empty.Open("data/empty.QEF"), DBERROR_NULL);
  EXPECT_EQ(empty.GetFieldCount(), 2);
  EXPECT_EQ(empty.GetTotalRec(), 0u);
}

TEST_F(ManagerTest, ExportWithoutIndexMarks) {
  MakeTable("data/A.QEF", 6);
  CClientDB a;
  ASSERT_EQ(a.Open("data/A.QEF"), DBERROR_NULL);
  WORD field = a.GetFieldByName("name")->GetNo(), kind = 0, count = 1;
  ASSERT_EQ(a.CreateFieldIndexByNo(&field, &kind, count, nullptr), DBERROR_NULL) << a.GetError();
  ASSERT_TRUE(a.GetFieldByName("name")->Index());
  struct Case {
    const char* path;
    DWORD flags;
    bool indexed;
  } cases[] = {{"data/kept.QEF", 1, true}, {"data/plain.QEF", 1 | 4, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(a.Export(c.path, nullptr, 0, c.flags), DBERROR_NULL) << c.path << " " << a.GetError();
    CClientDB copy;
    ASSERT_EQ(copy.Open(c.path), DBERROR_NULL) << c.path;
    ASSERT_NE(copy.GetFieldByName("name"), nullptr);
    EXPECT_EQ(copy.GetFieldByName("name")->Index() != 0, c.indexed) << c.path;
    ExpectAll(copy, 6);
  }
}

TEST_F(ManagerTest, ExternalFilePaths) {
  {
    CClientDB h;
    ASSERT_EQ(h.Create("data/E.QEF"), DBERROR_NULL);
    h.AddField("name", 'C', 40, 0, 1);
    CFieldBase* file = h.NewField();
    file->SetName("file");
    ASSERT_EQ(h.SetFieldType(file, 'C'), DBERROR_NULL);
    file->SetWidth(60);
    file->SetFlags(file->GetFlags() | FIELD_FLAG_EXTERN_FILE);
    file->AddEnv("EXTPATH=", "files/");
    ASSERT_EQ(h.AddFieldByOrder(file, 0, 0), DBERROR_NULL) << h.GetError();
    delete file;
    ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
    CRecBase record;
    h->InitRecord(record);
    record.ModifyFieldStringByOrder(1, const_cast<char*>("a"), 1);
    record.ModifyFieldStringByOrder(2, const_cast<char*>("doc1.txt"), 8);
    ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
  }
  CClientDB h;
  ASSERT_EQ(h.Open("data/E.QEF"), DBERROR_NULL);
  const std::string root = (m_dir / "data" / "files").string() + "/";
  CString path;
  EXPECT_EQ(h.GetExtRootPath("file", path), 1);
  EXPECT_STREQ(path, root.c_str());
  EXPECT_EQ(h.GetExtRootPath(2, path), 1);
  EXPECT_EQ(h.GetExtRootPath("name", path), 0);  // no external files
  EXPECT_EQ(h.GetExtRootPath("nosuch", path), 0);
  EXPECT_EQ(h.GetExtFullPath("file", 1, path), 1);
  EXPECT_STREQ(path, (root + "doc1.txt").c_str());
  EXPECT_EQ(h.GetExtFullPath("file", 0, path), 0);
  EXPECT_STREQ(path, "");
  EXPECT_EQ(h.GetExtFullPath("file", 2, path), 0);  // no such record
}

TEST_F(ManagerTest, LocalLoginsWithUserControlOff) {
  CDBConnect login;
  EXPECT_EQ(login.Login(nullptr, 0, nullptr, nullptr), DBERROR_NULL);
  EXPECT_EQ(login.NoUserControl(), 1);
  EXPECT_EQ(login.Login(nullptr, 0, "admin", "secret"), DBERROR_NULL);
  EXPECT_EQ(login.User()->GetFieldCount(), 0);  // untouched
  EXPECT_EQ(login.IsRemote(), 0);
  CDBConnect* copy = nullptr;
  ASSERT_EQ(login.Duplicate(copy), DBERROR_NULL);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->IsRemote(), 0);
  delete copy;
  ASSERT_NE(g_pUserMan, nullptr);
  EXPECT_EQ(g_pUserMan->UserControl(), 0);
  EXPECT_EQ(g_pUserMan->Valid(), 0);
  EXPECT_EQ(g_pUserMan->HasRight(login.User(), "data/A.QEF", "rw", nullptr, nullptr, nullptr), 1);
  // Without resource control no rooted path names a resource: it is plain.
  EXPECT_EQ(g_pUserMan->HasRight(login.User(), "/R\\sub\\a.qef", nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(ManagerTest, CompleteTextIndexWithoutIndexChangesNothing) {
  MakeTable("data/A.QEF", 4);
  const auto before = std::filesystem::file_size(m_dir / "data" / "A.QEF");
  CClientDB a;
  ASSERT_EQ(a.Open("data/A.QEF"), DBERROR_NULL);
  EXPECT_EQ(a.CompleteTextIndex(0, nullptr), DBERROR_NULL);
  EXPECT_EQ(a.OptimizeTextIndex(0, nullptr), DBERROR_NULL);
  a.Close();
  EXPECT_EQ(std::filesystem::file_size(m_dir / "data" / "A.QEF"), before);
  CClientDB none;
  EXPECT_EQ(dbManage.CompleteTextIndex(nullptr, 0, nullptr), DBERROR_UNKNOWN);
  EXPECT_EQ(none.CompleteTextIndex(0, nullptr), DBERROR_OPENFILE);
}

// 8 readers and 2 writers on one table: every record read is whole, the
// count equals the adds, and a writer gets in while readers run.
TEST_F(ManagerTest, ReadersAndWritersOnOneFile) {
  const DWORD initial = 50;
  MakeTable("data/A.QEF", initial);
  const int readers = 8, writers = 2, addsPerWriter = 1000;  // with the reads: 20,000 operations
  std::atomic<DWORD> nextRecord{initial + 1};
  std::atomic<int> writersDone{0}, bad{0};
  std::atomic<DWORD> maxWriterWaitMs{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w)
    threads.emplace_back([&] {
      CClientDB h;
      ASSERT_EQ(h.Open("data/A.QEF"), DBERROR_NULL);
      for (int i = 0; i < addsPerWriter; ++i) {
        const DWORD start = GetTickCount();
        // Numbers are given in the order of the adds: one gate holds both.
        ASSERT_EQ(h.Lock(2, 1, int(INFINITE)), 1);
        const DWORD waited = GetTickCount() - start;
        if (waited > maxWriterWaitMs) maxWriterWaitMs = waited;
        const DWORD no = nextRecord++;
        const DBERROR r = Add(h, no);
        h.Lock(2, 0, 0);
        if (r != DBERROR_NULL) ++bad;
      }
      ++writersDone;
    });
  for (int r = 0; r < readers; ++r)
    threads.emplace_back([&, r] {
      CClientDB h;
      ASSERT_EQ(h.Open("data/A.QEF"), DBERROR_NULL);
      CRecBase record;
      DWORD seed = DWORD(r) * 7919u + 1;
      int reads = 0;
      while (writersDone < writers || reads < 2250) {
        const DWORD known = nextRecord.load() - 1;
        seed = seed * 1103515245u + 12345u;
        const DWORD no = 1 + seed % known;
        const DBERROR e = h.LoadRecByNoTo(no, &record, 0);
        ++reads;
        if (e == DBERROR_RECNOTEXIST) continue;  // counted before its add finished
        if (e != DBERROR_NULL || Text(record, 1) != Name(no) || Text(record, 2) != Body(no)) ++bad;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_LT(maxWriterWaitMs.load(), 1000u);
  CClientDB check;
  ASSERT_EQ(check.Open("data/A.QEF"), DBERROR_NULL);
  EXPECT_EQ(check.GetTotalRec(), initial + writers * addsPerWriter);
  ExpectAll(check, initial + writers * addsPerWriter);
}

// Page threads open one text-indexed table, search it, read the hits and
// close, all at once, beside a writer that adds records and merges the
// text index, while other threads open and close a second table that no
// handle keeps open (so its state comes and goes under them). Against the
// model: every open, search and load succeeds, every hit is a matching
// record read whole, and a search finds at least the records indexed
// before it began and at most those added before it ended.
TEST_F(ManagerTest, ReadersAndWritersOpenSearchAndCloseAtOnce) {
  auto body = [](DWORD i) { return std::string(i % 2 ? "清风" : "明月") + std::to_string(i); };
  auto fill = [&](CClientDB& h, DWORD i) {
    CRecBase record;
    h->InitRecord(record);
    std::string name = Name(i), text = body(i);
    record.ModifyFieldStringByOrder(1, name.data(), DWORD(name.size()));
    record.ModifyFieldStringByOrder(2, text.data(), DWORD(text.size()));
    return h.AddRecordByOrder(0, &record, 0);
  };
  const DWORD initial = 30;
  const int pages = 8, rounds = 25;
  MakeTable("data/A.QEF", 0);
  MakeTable("data/B.QEF", 12);
  {
    CClientDB h;
    ASSERT_EQ(h.Open("data/A.QEF"), DBERROR_NULL);
    for (DWORD i = 1; i <= initial; ++i) ASSERT_EQ(fill(h, i), DBERROR_NULL) << h.GetError();
    WORD no = h.GetFieldByName("body")->GetNo();
    ASSERT_EQ(h.CreateFullTextIndexByNo(&no, 1, 0, nullptr), DBERROR_NULL) << h.GetError();
  }
  const auto matching = [](DWORD upTo) { return upTo / 2; };  // the even numbers
  std::atomic<DWORD> added{initial}, indexed{initial};
  std::atomic<int> pagesDone{0}, roundsDone{0};
  std::atomic<int> bad{0};
  std::vector<std::string> faults;
  std::mutex faultsLock;
  auto fault = [&](const std::string& what) {
    ++bad;
    std::lock_guard<std::mutex> guard(faultsLock);
    if (faults.size() < 10) faults.push_back(what);
  };
  std::thread writer([&] {
    CClientDB h;
    if (h.Open("data/A.QEF") != DBERROR_NULL) fault("writer open");
    // Adds go on until the page threads are done, two for each page round.
    for (DWORD i = initial + 1; pagesDone < pages && bad == 0; ++i) {
      while (DWORD(roundsDone) * 2 < i - initial && pagesDone < pages) std::this_thread::yield();
      if (fill(h, i) != DBERROR_NULL) fault("add " + std::to_string(i) + ": " + h.GetError());
      added = i;
      if (i % 20 == 0) {
        if (h.CompleteTextIndex(REC_FLAG_TEXTINDEX_FORCEMERGE, nullptr) != DBERROR_NULL)
          fault(std::string("merge: ") + h.GetError());
        indexed = i;
      }
    }
  });
  auto page = [&](int t) {
    const DWORD mode = t % 2 ? DB_OPEN_READONLY : 0;
    const DWORD flags = t % 4 == 3 ? 0x2000 : 0;  // some results open a source of their own
    for (int n = 0; n < rounds; ++n) {
      const DWORD before = indexed;
      CClientDB c, r;
      if (c.Open("data/A.QEF", mode) != DBERROR_NULL) {
        fault(std::string("open: ") + c.GetError());
        return;
      }
      if (dbManage.Search(&c, "", "FULLTEXT='明月'", flags, &r, 1) != DBERROR_NULL) {
        fault(std::string("search: ") + c.GetError());
        return;
      }
      const DWORD after = added;
      const DWORD hits = r.GetRecCount();
      if (hits < matching(before) || hits > matching(after))
        fault("hits " + std::to_string(hits) + " outside " + std::to_string(matching(before)) + ".." +
              std::to_string(matching(after)));
      CRecBase record;
      for (DWORD i = 1; i <= std::min<DWORD>(hits, 10); ++i) {
        if (dbManage.LoadRecByOrderTo(&r, i, &record, 0) != DBERROR_NULL) {
          fault(std::string("hit load: ") + r.GetError());
          continue;
        }
        const DWORD no = record.GetNo();
        if (no % 2 || no > after || Text(record, 1) != Name(no) || Text(record, 2) != body(no))
          fault("hit " + std::to_string(no) + " reads " + Text(record, 1) + "/" + Text(record, 2));
      }
      const DWORD no = 1 + DWORD(n) % after;
      if (c.LoadRecByNoTo(no, &record, 0) != DBERROR_NULL || Text(record, 2) != body(no))
        fault("record " + std::to_string(no) + " of the open base");
      ++roundsDone;
    }
    ++pagesDone;
  };
  auto other = [&] {
    for (int n = 0; n < rounds; ++n) {
      CClientDB b;
      if (b.Open("data/B.QEF", DB_OPEN_READONLY) != DBERROR_NULL) {
        fault(std::string("open B: ") + b.GetError());
        return;
      }
      CRecBase record;
      const DWORD no = 1 + DWORD(n) % 12;
      if (b.LoadRecByNoTo(no, &record, 0) != DBERROR_NULL || Text(record, 1) != Name(no))
        fault("record " + std::to_string(no) + " of B");
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < pages; ++t) threads.emplace_back(page, t);
  for (int t = 0; t < 3; ++t) threads.emplace_back(other);
  writer.join();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0) << (faults.empty() ? std::string() : faults.front());
  CClientDB check;
  ASSERT_EQ(check.Open("data/A.QEF"), DBERROR_NULL);
  EXPECT_EQ(check.GetTotalRec(), added.load());
}

// A later open of a file only reads what the file's bases share: it opens
// while another handle holds the read gate, and waits while one holds the
// write gate (the writer's change is seen whole).
TEST_F(ManagerTest, LaterOpensTakeTheReadGate) {
  MakeTable("data/A.QEF", 3);
  for (const DWORD lock : {4u, 2u}) {
    SCOPED_TRACE(::testing::Message() << "lock " << lock);
    CClientDB a;
    ASSERT_EQ(a.Open("data/A.QEF"), DBERROR_NULL);
    ASSERT_EQ(a.Lock(lock, 1, int(INFINITE)), 1);
    std::atomic<int> opened{0};
    std::thread later([&] {
      for (const DWORD mode : {DWORD(DB_OPEN_READONLY), DWORD(0)}) {
        CClientDB b;
        EXPECT_EQ(b.Open("data/A.QEF", mode), DBERROR_NULL) << b.GetError();
        CRecBase record;
        EXPECT_EQ(b.LoadRecByNoTo(3, &record, 0), DBERROR_NULL);
        EXPECT_EQ(Text(record, 1), Name(3));
        ++opened;
      }
    });
    // Beside a reader both open; beside the writer neither does meanwhile.
    for (int i = 0; i < (lock == 4 ? 5000 : 100) && opened < 2; ++i) Sleep(1);
    EXPECT_EQ(opened.load(), lock == 4 ? 2 : 0);
    a.Lock(lock, 0, 0);
    later.join();
    EXPECT_EQ(opened.load(), 2);
  }
}

// A dBase result with a source of its own (0x2000) is handed the table's
// members inside the search's read gate. A later open of the table holds
// the state lock while it waits for the write gate, so the hand-over must
// not wait for the state lock: neither would ever go on. Here the test takes
// the later open's part (state lock, then the write gate, with a limit) once
// the search is inside the gate.
TEST_F(ManagerTest, AnOwnSourceResultGoesOnBesideAnOpenWaitingForTheWriteGate) {
  MakeTable("data/A.QEF", 6);
  {
    CClientDB a;
    ASSERT_EQ(a.Open("data/A.QEF"), DBERROR_NULL);
    ASSERT_EQ(a.Export("data/A.DBF", nullptr, 0, 1), DBERROR_NULL) << a.GetError();
  }
  CClientDB d, result;
  ASSERT_EQ(d.Open("data/A.DBF"), DBERROR_NULL) << d.GetError();
  CDBState* state = d.GetCommInfo();
  ASSERT_NE(state, nullptr);
  static std::promise<void>* inGate;
  static std::shared_future<void> locked;
  std::promise<void> inGatePromise, lockedPromise;
  inGate = &inGatePromise;
  locked = lockedPromise.get_future().share();
  CManagerTestAccess::InSearchGate([](CDBState*) {
    inGate->set_value();
    locked.wait();
  });
  DBERROR searched = DBERROR_UNKNOWN;
  std::thread search([&] { searched = d.Search(nullptr, "name = 'name4'", 0x2000, &result, 1); });
  const bool entered = inGatePromise.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  state->LockState();
  lockedPromise.set_value();
  const int writing = entered ? state->WaitWrite(5000) : 0;
  if (writing) state->StopWrite();
  state->UnlockState();
  search.join();
  CManagerTestAccess::InSearchGate(nullptr);
  ASSERT_TRUE(entered);
  EXPECT_EQ(writing, 1) << "the result's hand-over waited for the state lock inside the read gate";
  ASSERT_EQ(searched, DBERROR_NULL) << d.GetError();
  ASSERT_EQ(result.GetRecCount(), 1u);
  EXPECT_NE(result->RealBase(), d.RealBase());
  CRecBase record;
  ASSERT_EQ(result.LoadRecByOrderTo(1, &record, 0), DBERROR_NULL) << result.GetError();
  EXPECT_EQ(Text(record, 1).substr(0, 5), Name(4));
}

// A later base of a dBase table (a later open, or a result's own source,
// opened inside the search's read gate beside other readers) used to read
// the table's 32-byte header again into the header block the file's bases
// share, while other readers read it. It reads its columns only now, as a
// later native base reads no header: the shared block stays as it was even
// when the file's header changed meanwhile. Then searches with own sources
// run beside a reader of the table (a data race under ThreadSanitizer
// before).
TEST_F(ManagerTest, AnOwnSourceOfADBaseTableReadsNoHeaderBesideReaders) {
  const DWORD records = 40;
  MakeTable("data/A.QEF", records);
  {
    CClientDB a;
    ASSERT_EQ(a.Open("data/A.QEF"), DBERROR_NULL);
    ASSERT_EQ(a.Export("data/A.DBF", nullptr, 0, 1), DBERROR_NULL) << a.GetError();
  }
  CClientDB d;
  ASSERT_EQ(d.Open("data/A.DBF"), DBERROR_NULL) << d.GetError();
  auto* dbf = dynamic_cast<CDBF*>(d.RealBase());
  ASSERT_NE(dbf, nullptr);
  DBF_HEADER* shared = dbf->GetDBFHead();
  ASSERT_NE(shared, nullptr);
  const DBF_HEADER kept = *shared;
  {
    // Another program stamps another update date (bytes 1 to 3) meanwhile.
    std::fstream file(m_dir / "data" / "A.DBF", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(1);
    file.write("\x63\x0C\x1F", 3);
  }
  {
    CClientDB later;
    ASSERT_EQ(later.Open("data/A.DBF", DB_OPEN_READONLY), DBERROR_NULL) << later.GetError();
    EXPECT_EQ(dynamic_cast<CDBF*>(later.RealBase())->GetDBFHead(), shared);
    EXPECT_EQ(std::memcmp(shared->bytes, kept.bytes, DBF_HEADER_SIZE), 0) << "the later open read the header";
    CRecBase record;
    ASSERT_EQ(later.LoadRecByNoTo(records, &record, 0), DBERROR_NULL) << later.GetError();
    EXPECT_EQ(Trimmed(Text(record, 1)), Name(records));
  }

  {
    CClientDB result;
    ASSERT_EQ(d.Search(nullptr, "name = 'name4'", 0x2000, &result, 1), DBERROR_NULL) << d.GetError();
    ASSERT_EQ(result.GetRecCount(), 1u);
    auto* source = dynamic_cast<CDBF*>(result->RealBase());
    ASSERT_NE(source, nullptr);
    EXPECT_NE(source, dbf);
    EXPECT_EQ(source->GetDBFHead(), shared);
    EXPECT_EQ(std::memcmp(shared->bytes, kept.bytes, DBF_HEADER_SIZE), 0) << "the own source read the header";
  }
  CClientDB r;
  ASSERT_EQ(r.Open("data/A.DBF", DB_OPEN_READONLY), DBERROR_NULL) << r.GetError();
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    CRecBase record;
    for (DWORD n = 0; !done; ++n) {
      const DWORD no = 1 + n % records;
      if (r.LoadRecByNoTo(no, &record, 0) != DBERROR_NULL || Trimmed(Text(record, 1)) != Name(no)) ++bad;
    }
  });
  for (int round = 0; round < 20; ++round) {
    CClientDB result;
    if (d.Search(nullptr, "name = 'name7'", 0x2000, &result, 1) != DBERROR_NULL || result.GetRecCount() != 1) ++bad;
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

// An open that found the state of a file open, but whose last handle closes
// it or saves it under another name before the open gets the state lock,
// does not join that state: it opens the file afresh.
TEST_F(ManagerTest, AnOpenWaitingOnAClosingFileOpensItAfresh) {
  static std::unique_ptr<CClientDB> last;
  static bool saveAs;
  for (const bool rename : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "save-as " << rename);
    MakeTable("data/A.QEF", 3);
    saveAs = rename;
    last = std::make_unique<CClientDB>();
    ASSERT_EQ(last->Open("data/A.QEF"), DBERROR_NULL);
    // The step runs right after the open pinned the state.
    CManagerTestAccess::AfterPin([](CDBState* state) {
      if (!last || last->GetCommInfo() != state) return;
      if (saveAs) {
        EXPECT_EQ(last->SaveAs("data/B.QEF"), DBERROR_NULL) << last->GetError();
        EXPECT_NE(std::string(state->GetPath()).find("B.QEF"), std::string::npos);
        return;
      }
      EXPECT_EQ(last->Close(), DBERROR_NULL);
      EXPECT_EQ(dbManage.OpenTableCount(), 0u);
      EXPECT_EQ(state->m_bRemoved, 1);
      last.reset();
    });
    {
      CClientDB b;
      EXPECT_EQ(b.Open("data/A.QEF", DB_OPEN_READONLY), DBERROR_NULL) << b.GetError();
      CManagerTestAccess::AfterPin(nullptr);
      EXPECT_EQ(last != nullptr, rename);
      ASSERT_NE(b.GetCommInfo(), nullptr);
      if (last) EXPECT_NE(b.GetCommInfo(), last->GetCommInfo());
      EXPECT_NE(std::string(b.GetCommInfo()->GetPath()).find("A.QEF"), std::string::npos);
      EXPECT_EQ(b.GetCommInfo()->UserCount(), 1);
      CRecBase record;
      EXPECT_EQ(b.LoadRecByNoTo(2, &record, 0), DBERROR_NULL);
      EXPECT_EQ(Text(record, 2), Body(2));
      EXPECT_EQ(dbManage.OpenTableCount(), rename ? 2u : 1u);
    }
    last.reset();
    std::filesystem::remove(m_dir / "data" / "A.QEF");
  }
}

// Merges of the full-text index while two threads add records: every
// record is found afterwards.
TEST_F(ManagerTest, TextIndexMergesWhileRecordsAreAdded) {
  MakeTable("data/A.QEF", 0);
  {
    CClientDB h;
    ASSERT_EQ(h.Open("data/A.QEF"), DBERROR_NULL);
    WORD body = h.GetFieldByName("body")->GetNo();
    ASSERT_EQ(h.CreateFullTextIndexByNo(&body, 1, 0, nullptr), DBERROR_NULL) << h.GetError();
  }
  const int perThread = 60;
  std::atomic<int> adding{2};
  std::atomic<int> failures{0};
  auto adder = [&](int first) {
    CClientDB h;
    if (h.Open("data/A.QEF") != DBERROR_NULL) {
      ++failures;
      --adding;
      return;
    }
    for (int i = 0; i < perThread; ++i) {
      CRecBase record;
      h->InitRecord(record);
      std::string name = Name(DWORD(first + i)), body = "中国经济" + std::to_string(first + i);
      record.ModifyFieldStringByOrder(1, name.data(), DWORD(name.size()));
      record.ModifyFieldStringByOrder(2, body.data(), DWORD(body.size()));
      if (h.AddRecordByOrder(0, &record, 0) != DBERROR_NULL) ++failures;
    }
    --adding;
  };
  std::thread a(adder, 1), b(adder, 1001);
  CClientDB merger;
  ASSERT_EQ(merger.Open("data/A.QEF"), DBERROR_NULL);
  int merges = 0;
  // At least one merge, even when both adders are done before the first look.
  do {
    if (merger.CompleteTextIndex(REC_FLAG_TEXTINDEX_FORCEMERGE, nullptr) != DBERROR_NULL) ++failures;
    ++merges;
    Sleep(2);
  } while (adding > 0);
  a.join();
  b.join();
  ASSERT_EQ(merger.CompleteTextIndex(REC_FLAG_TEXTINDEX_FORCEMERGE, nullptr), DBERROR_NULL) << merger.GetError();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(merges, 0);
  // The index the merges left holds every record added.
  CString terms;
  CRecNoSet result;
  ASSERT_EQ(merger.RealBase()->SearchForText("经济", terms, result, nullptr), DBERROR_NULL)
      << merger.GetError();
  std::set<DWORD> numbers;
  result.GetAll(
      [](LONG_PTR value, RECNO& entry) {
        reinterpret_cast<std::set<DWORD>*>(value)->insert(entry.m_nNo);
        return 1;
      },
      reinterpret_cast<LONG_PTR>(&numbers));
  EXPECT_EQ(numbers.size(), size_t(2 * perThread));
}

// Exclusive work on one file holds neither the manager lock nor other
// files back; an open of that file waits for it.
TEST_F(ManagerTest, LongExclusiveWorkHoldsOnlyItsOwnFile) {
  MakeTable("data/A.QEF", 2);
  MakeTable("data/B.QEF", 2);
  CClientDB a;
  ASSERT_EQ(a.Open("data/A.QEF"), DBERROR_NULL);
  ASSERT_EQ(a.GetCommInfo()->WaitUniqueWrite(int(INFINITE)), 1);
  std::atomic<int> otherOpened{0}, sameOpened{0};
  std::thread other([&] {
    CClientDB b;
    EXPECT_EQ(b.Open("data/B.QEF"), DBERROR_NULL);
    otherOpened = 1;
  });
  std::thread same([&] {
    CClientDB again;
    EXPECT_EQ(again.Open("data/A.QEF"), DBERROR_NULL);
    sameOpened = 1;
  });
  for (int i = 0; i < 2000 && !otherOpened; ++i) Sleep(1);
  EXPECT_EQ(otherOpened.load(), 1);
  Sleep(50);
  EXPECT_EQ(sameOpened.load(), 0);
  a.GetCommInfo()->StopUniqueWrite();
  other.join();
  same.join();
  EXPECT_EQ(sameOpened.load(), 1);
}

// Stands in for a base on a server that answers a block without the records
// it could not read, leaving the last one's error text: a native base with
// the remote mark, so the manager hands it the calls unchanged.
class CSkippingBase : public CQBase {
 public:
  DBERROR LoadRecs(CRange* ranges, DWORD& count, CMoreRecord* batch, DWORD flags, CLongAction*) override {
    const DWORD rangeCount = count;
    count = 0;
    SetError("");
    DWORD wanted = 0;
    for (DWORD i = 0; i < rangeCount; ++i) wanted += ranges[i].m_nEnd - ranges[i].m_nStart + 1;
    if (batch->GetMallocCount() < wanted && !batch->Malloc(wanted)) return FormError(DBERROR_MEMORY);
    DWORD loaded = 0;
    DBERROR result = DBERROR_NULL;
    for (DWORD i = 0; i < rangeCount && result == DBERROR_NULL; ++i)
      for (DWORD p = ranges[i].m_nStart; p <= ranges[i].m_nEnd; ++p) {
        if (p > GetRecCount()) {
          result = DBERROR_EOF;
          break;
        }
        if (m_bad.count(p)) {
          SetError(("记录" + std::to_string(p) + "不能读").c_str());
          continue;
        }
        if ((result = LoadRecByOrderTo(p, &(*batch)[int(loaded)], flags)) != DBERROR_NULL) break;
        ++loaded;
      }
    count = loaded;
    batch->SetTrueCount(loaded);
    return result;
  }
  std::set<DWORD> m_bad;
};

TEST_F(ManagerTest, ImportRecordsSkipsRecordsABlockLacksWithAWarning) {
  MakeTable("data/S.QEF", 80);
  MakeTable("data/T.QEF", 0);
  auto* skipping = new CSkippingBase;
  const std::string sourcePath = (m_dir / "data" / "S.QEF").string();
  ASSERT_EQ(skipping->Open(sourcePath.c_str(), 0, nullptr, nullptr), DBERROR_NULL) << skipping->GetError();
  skipping->SetImage(1);
  // One bad record in each of the first seven blocks of eleven (1-11,
  // 12-22, ... 67-77; the eighth block 78-80 is whole).
  skipping->m_bad = {3, 14, 25, 36, 47, 58, 69};
  CClientDB source, target;
  CClientDBTestAccess::SetBase(source, skipping);
  ASSERT_EQ(target.Open("data/T.QEF"), DBERROR_NULL);
  ASSERT_EQ(target.ImportRecords(&source, nullptr, 0, 0, 0, nullptr, nullptr), DBERROR_NULL) << target.GetError();
  // Every other record arrived, in order.
  ASSERT_EQ(target.GetTotalRec(), 73u);
  CRecBase record;
  DWORD no = 0;
  for (DWORD i = 1; i <= 80; ++i) {
    if (skipping->m_bad.count(i)) continue;
    ASSERT_EQ(target.LoadRecByNoTo(++no, &record, 0), DBERROR_NULL);
    EXPECT_EQ(Text(record, 1), Name(i));
  }
  // The warning holds the texts of the first five skips only.
  const char* warning = "记录3不能读\n记录14不能读\n记录25不能读\n记录36不能读\n记录47不能读\n";
  EXPECT_STREQ(target.GetError(), warning);
  EXPECT_STREQ(source.GetError(), warning);
}

TEST_F(ManagerTest, ExportDropsTypesTheTargetLacksAndReadsBackAsDBase) {
  {
    CClientDB h;
    ASSERT_EQ(h.Create("data/R.QEF"), DBERROR_NULL);
    h.AddField("name", 'C', 40, 0, 1);
    h.AddField("file", 'R', 0, 0, 1);  // internal files: no dBase type
    h.AddField("body", 'C', 300, 0, 1);
    ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
    for (DWORD i = 1; i <= 6; ++i) {
      CRecBase record;
      h->InitRecord(record);
      const std::string name = Name(i), body = std::string(280, char('a' + i));
      record.ModifyFieldStringByOrder(1, const_cast<char*>(name.c_str()), DWORD(name.size()));
      record.ModifyFieldStringByOrder(3, const_cast<char*>(body.c_str()), DWORD(body.size()));
      ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
    }
  }
  CClientDB a;
  ASSERT_EQ(a.Open("data/R.QEF"), DBERROR_NULL);
  ASSERT_EQ(a.Export("data/OUT.DBF", nullptr, 0, 1), DBERROR_NULL) << a.GetError();
  a.Close();

  auto trimmed = [](CRecBase& record, WORD order) {
    std::string text = Text(record, order);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  CClientDB d;
  ASSERT_EQ(d.Open("data/OUT.DBF"), DBERROR_NULL) << d.GetError();
  EXPECT_EQ(d.GetDbType(), 1u);
  ASSERT_EQ(d.GetFieldCount(), 2);
  EXPECT_EQ(d.GetFieldByName("file"), nullptr);
  ASSERT_NE(d.GetFieldByName("body"), nullptr);
  EXPECT_EQ(d.GetFieldByName("body")->GetWidth(), 254u);  // cut to the kind's widest text
  ASSERT_EQ(d.GetTotalRec(), 6u);
  CRecBase record;
  for (DWORD p = 1; p <= 6; ++p) {
    ASSERT_EQ(d.LoadRecByOrderTo(p, &record, 0), DBERROR_NULL) << d.GetError();
    EXPECT_EQ(trimmed(record, 1), Name(p));
    EXPECT_EQ(trimmed(record, 2), std::string(254, char('a' + p)));
  }
  // A search through the manager into a target, and the open of a search
  // result by an empty expression.
  CClientDB result;
  ASSERT_EQ(d.Search(nullptr, "name = 'name4'", 0, &result, 1), DBERROR_NULL) << d.GetError();
  EXPECT_EQ(result.GetCommInfo(), d.GetCommInfo());
  ASSERT_EQ(result.GetRecCount(), 1u);
  ASSERT_EQ(result.LoadRecByOrderTo(1, &record, 0), DBERROR_NULL) << result.GetError();
  EXPECT_EQ(trimmed(record, 1), Name(4));
  CClientDB all;
  ASSERT_EQ(all.Open("data/OUT.DBF", 0, nullptr, ""), DBERROR_NULL) << all.GetError();
  EXPECT_TRUE(all.IsQuery());
  EXPECT_EQ(all.GetDbType(), 1u);
  EXPECT_EQ(all.GetCommInfo(), d.GetCommInfo());
}

TEST_F(ManagerTest, TextTablesThroughTheManager) {
  // A definition table opens as a text table of kind 1 only when asked to.
  std::ofstream("data/D.TAB") << "F1,,10,CNNNNNNN\nF2,,20,CNNNNNNN\n";
  {
    CClientDB tab;
    ASSERT_EQ(tab.Open("data/D.TAB", CLIENT_OPEN_TEXT | (1u << 24)), DBERROR_NULL) << tab.GetError();
    EXPECT_EQ(tab.GetDbType(), 8u);
    EXPECT_EQ(tab.GetFieldCount(), 2);
    ASSERT_NE(tab.GetFieldByName("F2"), nullptr);
    EXPECT_EQ(tab.GetFieldByName("F2")->GetWidth(), 20u);
  }
  // A table exported to a ".TXT" text and imported from it again.
  MakeTable("data/A.QEF", 9);
  MakeTable("data/B.QEF", 0);
  CClientDB a, b;
  ASSERT_EQ(a.Open("data/A.QEF"), DBERROR_NULL);
  ASSERT_EQ(a.Export("data/A.TXT", nullptr, 0, 1), DBERROR_NULL) << a.GetError();
  ASSERT_EQ(b.Open("data/B.QEF"), DBERROR_NULL);
  ASSERT_EQ(b.Import("data/A.TXT", 0, 0), DBERROR_NULL) << b.GetError();
  EXPECT_EQ(b.GetTotalRec(), 9u);
  ExpectAll(b, 9);
  EXPECT_EQ(dbManage.OpenTableCount(), 2u);  // the text tables were let go
}

TEST_F(ManagerTest, FieldLoadsThroughTheManager) {
  {
    CClientDB h;
    ASSERT_EQ(h.Create("data/F.QEF"), DBERROR_NULL);
    h.AddField("name", 'C', 40, 0, 1);
    h.AddField("file", 'R', 0, 0, 1);
    ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
    CRecBase record;
    h->InitRecord(record);
    record.ModifyFieldStringByOrder(1, const_cast<char*>("one"), 3);
    // Internal files from 257 bytes on stay on disk until asked for.
    const std::string item(400, 'y');
    CRDFieldContent* value = record.FieldValueByOrder(2)->GetFirstValue();
    value->SetValue(const_cast<char*>(item.data()), DWORD(item.size()), 1);
    value->SetTitle(const_cast<char*>("t"), -1, 1);
    ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
  }
  CClientDB h;
  ASSERT_EQ(h.Open("data/F.QEF"), DBERROR_NULL);
  CRecBase record;
  ASSERT_EQ(h.LoadRecByNoTo(1, &record, 0), DBERROR_NULL);
  CRDField* file = record.FieldValueByOrder(2);
  ASSERT_FALSE(file->IsLoad());
  ASSERT_EQ(h.LoadRecFields(&record), DBERROR_NULL) << h.GetError();
  ASSERT_TRUE(file->IsLoad());
  EXPECT_EQ(std::string(file->GetFirstValue()->AsString(), file->GetFirstValue()->GetLength()), std::string(400, 'y'));
  EXPECT_EQ(Text(record, 1), "one");

  // One value again: its description and place stay, the content is read.
  record.ModifyFieldStringByOrder(1, const_cast<char*>("changed"), 7);
  CRDFieldContent* name = record.FieldValueByOrder(1)->GetFirstValue();
  CRDFieldInfo* info = name->GetInfo();
  ASSERT_EQ(h.LoadRecField(1, name), DBERROR_NULL);
  EXPECT_EQ(Text(record, 1), "one");
  EXPECT_EQ(name->GetInfo(), info);
  record.ModifyFieldStringByOrder(1, const_cast<char*>("changed"), 7);
  ASSERT_EQ(h.LoadRecField(&record, record.FieldValueByOrder(1)->Info().m_wNo, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record, 1), "one");
  // Missing values and fields.
  EXPECT_EQ(h.LoadRecField(1, nullptr), DBERROR_RDFIELDMISS);
  EXPECT_EQ(h.LoadRecField(&record, 77, 0), DBERROR_RDFIELDMISS);
  EXPECT_EQ(h.LoadRecField(&record, record.FieldValueByOrder(1)->Info().m_wNo, 9), DBERROR_RDFIELDMISS);
  // A record that is gone: every field is tried, the first error returned.
  CRecBase gone;
  h->InitRecord(gone);
  gone.SetNo(5);
  gone.FieldValueByOrder(1)->GetFirstValue()->SetIsLoad(0);
  gone.FieldValueByOrder(2)->GetFirstValue()->SetIsLoad(0);
  EXPECT_EQ(h.LoadRecFields(&gone), DBERROR_RECNOTEXIST);
}

TEST_F(ManagerTest, IndexValuesThroughTheHandle) {
  MakeTable("data/A.QEF", 6);
  CClientDB h;
  CString value("kept");
  EXPECT_EQ(h.SearchFieldIndex("name = 'name3'"), 0);  // no base
  h.GetItemValue(1, value);
  EXPECT_STREQ(value, "kept");
  EXPECT_EQ(h.GetSubitemCount(1), 0);
  ASSERT_EQ(h.Open("data/A.QEF"), DBERROR_NULL);
  ASSERT_EQ(Add(h, 3), DBERROR_NULL);  // a second "name3"
  WORD field = h.GetFieldByName("name")->GetNo(), kind = 0, count = 1;
  ASSERT_EQ(h.CreateFieldIndexByNo(&field, &kind, count, nullptr), DBERROR_NULL) << h.GetError();
  ASSERT_EQ(h.Flush(), DBERROR_NULL);
  ASSERT_EQ(h.SearchFieldIndex("name = 'name3' OR name = 'name5'"), 2) << h.GetError();
  h.GetItemValue(1, value);
  EXPECT_STREQ(value, "name3");
  EXPECT_EQ(h.GetSubitemCount(1), 2);
  h.GetItemValue(2, value);
  EXPECT_STREQ(value, "name5");
  EXPECT_EQ(h.GetSubitemCount(2), 1);
  EXPECT_EQ(h.GetSubitemCount(3), 0);
}

TEST_F(ManagerTest, AttributeAccessors) {
  CClientDB none;
  // Without a base.
  EXPECT_EQ(none.LevelIdx(), 0);
  EXPECT_EQ(none.CheckPass(), 0);
  EXPECT_EQ(none.HasExtInfo(), 0);
  EXPECT_EQ(none.SortType(), 0);
  EXPECT_EQ(none.GetHitNumCount(), 0u);
  EXPECT_EQ(none.GetSearchedTableCount(), 0);
  EXPECT_EQ(none.ResultFileName(), nullptr);
  EXPECT_EQ(none.GetFieldTypeStr('C'), nullptr);
  EXPECT_EQ(none.SetQueryExp(nullptr, "name = 'x'"), DBERROR_NULL);
  none.LevelIdx(1);  // nothing to set

  MakeTable("data/A.QEF", 6);
  CClientDB a, b;
  ASSERT_EQ(a.Open("data/A.QEF"), DBERROR_NULL);
  ASSERT_EQ(b.Open("data/A.QEF"), DBERROR_NULL);
  // Header flags set through one handle are seen through the other.
  struct Flag {
    const char* name;
    int (CClientDB::*get)();
    void (CClientDB::*set)(int);
  } flags[] = {{"level index", &CClientDB::LevelIdx, &CClientDB::LevelIdx},
               {"password check", &CClientDB::CheckPass, &CClientDB::CheckPass},
               {"unique level index", &CClientDB::LevelIdxUnique, &CClientDB::LevelIdxUnique}};
  for (const Flag& f : flags) {
    const int before = (a.*f.get)();
    (a.*f.set)(!before);
    EXPECT_EQ((b.*f.get)(), !before) << f.name;
    (a.*f.set)(before);
    EXPECT_EQ((b.*f.get)(), before) << f.name;
  }
  a.MinCompress() = 77;
  EXPECT_EQ(b.MinCompress(), 77u);
  a.SetPassword("secret12xyz", 1);
  EXPECT_EQ(b.CheckPass(), 1);
  EXPECT_EQ(b.ComparePassword("secret12"), 1);  // the first 8 characters
  EXPECT_EQ(b.ComparePassword("secret1"), 0);
  a.SetPassword("", 0);
  EXPECT_EQ(b.ComparePassword(""), 1);

  CString name;
  a.FormProfileName("INI", name);
  EXPECT_STREQ(name, ((m_dir / "data" / "A").string() + "_Q.INI").c_str());
  const std::string inside = (m_dir / "data" / "files" / "x.txt").string();
  CString path(inside.c_str());
  a.ConvertRelativePath(path);
  EXPECT_STRNE(path, inside.c_str());
  a.ConvertFullPath(path);
  EXPECT_STREQ(path, inside.c_str());

  // Sort settings.
  ASSERT_EQ(a.SetSortType(SORT_CURNO, 1, 0, 0), DBERROR_NULL) << a.GetError();
  EXPECT_EQ(a.SortType(), SORT_CURNO);
  EXPECT_EQ(a.Decrease(), 1);
  WORD kind = 0, main = 9;
  int decrease = 0, show = 9;
  a.GetSortType(kind, decrease, show, main);
  EXPECT_EQ(kind, SORT_CURNO);
  EXPECT_EQ(decrease, 1);
  EXPECT_EQ(show, 0);
  EXPECT_EQ(main, 0);

  // Types and names of the base.
  const char* text = a.GetFieldTypeStr('C');
  ASSERT_NE(text, nullptr);
  CStringList names;
  const int types = a.GetSupportType(names);
  EXPECT_GT(types, 0);
  int walked = 0;
  for (POSITION pos = a.InitSupportTypeHead(); pos;) {
    CTypeData* type = a.GetNextSupportType(pos);
    ASSERT_NE(type, nullptr);
    EXPECT_TRUE(a.IsSupportType(char(type->m_cType)));
    ++walked;
  }
  EXPECT_EQ(walked, types);
  CFieldBase* field = a.NewField();
  EXPECT_EQ(a.SetFieldTypeByStr(field, text), DBERROR_NULL);
  EXPECT_EQ(field->GetType(), 'C');
  EXPECT_EQ(a.SetFieldTypeByStr(field, "no such type"), DBERROR_UNKNOWN);
  delete field;
  const WORD nameNo = a.GetFieldByName("name")->GetNo();
  EXPECT_EQ(a.ConflictFieldName("name", 0), 1);
  EXPECT_EQ(a.ConflictFieldName("name", nameNo), 0);
  EXPECT_EQ(dbManage.GetFieldByName(&a, "body"), a.GetFieldByName("body"));
  EXPECT_EQ(dbManage.HasIndex(&a, 1, 0), a.HasIndex(1, 0));

  // A search result's accessors.
  CClientDB result;
  ASSERT_EQ(a.Search(nullptr, "name = 'name2'", 0, &result, 1), DBERROR_NULL) << a.GetError();
  ASSERT_NE(result.ResultFileName(), nullptr);
  EXPECT_NE(std::string(result.ResultFileName()), "");
  EXPECT_EQ(result.GetRecCount(), 1u);
  EXPECT_EQ(result.SetQueryExp("name", nullptr), DBERROR_NULL) << result.GetError();
  EXPECT_EQ(a.SetQueryExp("name", nullptr), DBERROR_NULL);  // not a search result
}

}  // namespace
