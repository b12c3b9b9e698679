// Remote tables on a database server on loopback, worked through client
// handles under a login: the road of a new table (fields, 1,000 records
// added and read back, batches, deletes), every record operation against
// the same operation on a local copy, field changes that need the file
// alone, refused batches, settings, and requests whose bodies need a
// handle.
#include "dbman/net/dbserversocket.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dbcore/base/basedefs.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/qbase.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbconnect.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/dbclientsocket.h"
#include "dbman/net/bodyio.h"
#include "dbman/net/nettest.h"
#include "dbman/net/recordbody.h"
#include "dbman/net/remotebase.h"
#include "dbman/net/servertest.h"
#include "platform/testsupport.h"

namespace {

// 10,000,000 µs, that is 10 seconds for one answer; it only runs out when a test is failing.
const LONG WAIT = 10 * 1000 * 1000;  // µs

std::string Text(CRecBase& record, WORD order) {
  CRDField* field = record.FieldValueByOrder(order);
  if (field == nullptr) return "<none>";
  CRDFieldContent* v = field->GetFirstValue();
  return v != nullptr && v->AsString() ? std::string(v->AsString(), v->GetLength()) : std::string();
}

// The field setter takes a writable pointer, hence the cast; the length goes along with it.
void Set(CRecBase& record, WORD order, const std::string& text) {
  record.ModifyFieldStringByOrder(order, const_cast<char*>(text.c_str()), DWORD(text.size()));
}

// Every record in order as "v1|v2|...;" (the handle's own view).
std::string All(CClientDB& h) {
  std::string out;
  for (DWORD p = 1; p <= h.GetRecCount(); ++p) {
    CRecBase r;
    h->InitRecord(r);
    // A failed load ends the walk but keeps what was read so far, so a failing comparison shows
    // the position at which two tables part.
    if (h.LoadRecByOrderTo(p, &r, 0) != DBERROR_NULL) return out + "<load " + std::to_string(p) + " failed>";
    for (WORD f = 1; f <= r.GetFieldCount(); ++f) out += Text(r, f) + (f < r.GetFieldCount() ? "|" : ";");
  }
  return out;
}

// A server whose connections count the requests they serve, by op.
class CCountingConnection : public CDBServerSocket {
 public:
  using CDBServerSocket::CDBServerSocket;
  // The request is counted before it is served. Once the client has its answer the count already
  // includes it, and a test can compare without waiting. The inner block drops the lock before the
  // real work, so connections do not hold each other up.
  BOOL DealWithPacket(const CPacketHead& head, CObject* body) override {
    {
      std::lock_guard<std::mutex> hold(Lock());
      ++Counts()[head.m_wOp];
    }
    return CDBServerSocket::DealWithPacket(head, body);
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  // One map for all connections and all tests of the process. It is handed out by reference, so
  // callers hold Lock() while they use it, and since it is not reset between tests, a test
  // compares differences and not absolute counts.
  static std::map<WORD, int>& Counts() {
    static std::map<WORD, int> counts;
    return counts;
  }
  static int Served(WORD op) {
    std::lock_guard<std::mutex> hold(Lock());
    // Indexing inserts a zero for an op that has not been seen yet, so even this lookup changes
    // the map and needs the lock.
    return Counts()[op];
  }
  static int ServedAll() {
    std::lock_guard<std::mutex> hold(Lock());
    int n = 0;
    for (const auto& entry : Counts()) n += entry.second;
    return n;
  }
};

class CCountingListener : public CDBListenSocket {
 public:
  // Stops the server while the object is still of this class. Once the base destructor runs, a
  // virtual call to CreateSocket would no longer reach the override below.
  ~CCountingListener() override { Terminate(); }

 protected:
  CClientSocketEx* CreateSocket() override { return new (std::nothrow) CCountingConnection(this); }
};

class RemoteRecordsTest : public qeltest::InTempDirTest {
 protected:
  // The order matters: the user manager is installed before the tables and the server that work
  // with it, and the open tables are counted before the first client connects. Tests then expect
  // m_tables + 1 while one shared table is open.
  void SetUp() override {
    qeltest::InTempDirTest::SetUp();
    m_manager = std::make_unique<CUserManage>();
    m_saved = g_pUserMan;
    g_pUserMan = m_manager.get();
    MakeTables();
    m_tables = dbManage.OpenTableCount();  // the user manager's
    m_port = dbnettest::StartOnFreePort(m_server);
  }
  // Undoes SetUp from the end. The server stops first, so that its connections have closed their
  // handles when the tables are counted, and the global pointer is put back before the manager it
  // pointed to is destroyed. After that nothing may be left open.
  void TearDown() override {
    m_server.Terminate();
    EXPECT_EQ(dbManage.OpenTableCount(), m_tables) << "a connection left a base open";
    g_pUserMan = m_saved;
    m_manager.reset();
    EXPECT_EQ(dbManage.OpenTableCount(), 0u);
    EXPECT_EQ(dbManage.ClientCount(), 0u);
    qeltest::InTempDirTest::TearDown();
  }

  // User bob (group staff); resource G/R -> res/R, on which staff may "rw".
  void MakeTables() {
    std::filesystem::create_directories(m_dir / "res/R");
    servertest::MakeUserTables(*m_manager, Path("res/R"), {{"bob", "rwdc"}});
  }

  // A local native table (NAME C12 indexed, AGE N4) with the records
  // a1/1 b2/2 c3/2 d4/3 e5/3 f6/3.
  static void MakePeople(const char* path) {
    // An ASSERT in this helper leaves only the helper, not the test that called it; the test then
    // fails on its own checks of the table.
    CClientDB h;
    ASSERT_EQ(h.Create(path), DBERROR_NULL) << h.GetError();
    AddPeopleFields(h);
    ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
    const int ages[] = {1, 2, 2, 3, 3, 3};
    for (int i = 0; i < 6; ++i) {
      CRecBase record;
      h->InitRecord(record);
      // The letter and the digit run together: i = 0 gives "a1" and i = 5 gives "f6".
      Set(record, 1, std::string(1, char('a' + i)) + std::to_string(i + 1));
      Set(record, 2, std::to_string(ages[i]));
      // Position 0 adds at the end, so positions 1 to 6 follow the order of the loop, on which the
      // cases rely.
      ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
    }
    ASSERT_EQ(h.Close(), DBERROR_NULL);
  }
  static void AddPeopleFields(CClientDB& h) {
    const struct {
      const char* name;
      char type;
      DWORD width;
    } fields[] = {{"NAME", 'C', 12}, {"AGE", 'N', 4}};
    for (const auto& f : fields) {
      CField field;
      field.SetName(f.name);
      field.SetWidth(f.width);
      h->SetFieldType(&field, f.type);
      field.Index(1);
      ASSERT_EQ(h.AddFieldByOrder(&field, 0, 0), DBERROR_NULL) << h.GetError();
    }
  }

  void LoginBob(CDBConnect& login) { ASSERT_EQ(login.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL); }
  // The server's end of a login's connection.
  CDBServerSocket* ServerEnd(CDBConnect& login, CClientRef& ref) {
    // The id is the same at both ends of a connection, which is how the server's object is found
    // from the client's socket. The pointer returned comes out of ref, so the caller keeps ref for
    // as long as it uses the pointer, and null means no connection.
    CDBClientSocket* socket = login;
    if (socket == nullptr) return nullptr;
    ref = m_server.GetByID(socket->GetID());
    return dynamic_cast<CDBServerSocket*>(ref.Get());
  }

  // Declared before m_server and therefore destroyed after it, so the manager outlives the
  // server's threads even if TearDown did not run to its end.
  std::unique_ptr<CUserManage> m_manager;
  CUserManage* m_saved = nullptr;
  CCountingListener m_server;
  UINT m_port = 0;
  // Tables open before any client came; every later count is compared with this one.
  DWORD m_tables = 0;
};

TEST_F(RemoteRecordsTest, MainRoad) {
  const DWORD RECORDS = 1000;
  // The three texts are computed from the record's index, so any record read back can be checked
  // without a list. For i = 1000 the body is 10 + 20 = 30 letters 'm', then the two Chinese
  // characters and "1000", and the tag is 7000 % 1000 = 0.
  auto name = [](DWORD i) { return "name" + std::to_string(i); };
  auto body = [](DWORD i) { return std::string(10 + i % 70, char('a' + i % 26)) + "正文" + std::to_string(i); };
  auto tag = [](DWORD i) { return std::to_string(i * 7 % 1000); };
  CDBConnect login;
  LoginBob(login);
  {
    CClientDB h(&login);
    ASSERT_EQ(h.Create("res/R/road.qef"), DBERROR_NULL) << h.GetError();
    ASSERT_EQ(h.IsRemote(), 1);
    h.AddField("name", 'C', 40, 0, 1);
    // Width 0, yet the field has to return bodies of up to 79 letters plus their suffix, longer
    // than the other two fields allow.
    h.AddField("body", 'C', 0, 0, 1);
    h.AddField("tag", 'C', 8, 0, 1);
    ASSERT_EQ(h.GetFieldCount(), 3);
    // The numbers are the server's.
    CClientRef ref;
    CDBServerSocket* end = ServerEnd(login, ref);
    ASSERT_NE(end, nullptr);
    // The server runs in this process, so its own handle can be looup by the table id the client
    // holds and compared field by field with the client's view.
    CClientDB* served = end->GetClient(dynamic_cast<CRemoteBase*>(h.GetBase())->GetTableID());
    ASSERT_NE(served, nullptr);
    ASSERT_EQ(served->GetFieldCount(), 3);
    for (WORD f = 1; f <= 3; ++f) {
      EXPECT_EQ(h.GetFieldByOrder(f)->GetNo(), served->GetFieldByOrder(f)->GetNo()) << f;
      EXPECT_STREQ(h.GetFieldByOrder(f)->GetName(), served->GetFieldByOrder(f)->GetName()) << f;
    }
    ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
    EXPECT_TRUE(std::filesystem::exists(m_dir / "res/R/road.qef"));

    for (DWORD i = 1; i <= RECORDS; ++i) {
      CRecBase record;
      h->InitRecord(record);
      Set(record, 1, name(i));
      Set(record, 2, body(i));
      Set(record, 3, tag(i));
      ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << i << " " << h.GetError();
      // The table is new and each record goes to the end, so number, position and loop index
      // agree. The loop below depends on this when it loads record i both by number and by
      // position.
      EXPECT_EQ(record.GetNo(), i);  // the number the server gave it
      EXPECT_EQ(h.GetTotalRec(), i);
    }
    EXPECT_EQ(h.GetRecCount(), RECORDS);
    for (DWORD i = 1; i <= RECORDS; ++i) {
      CRecBase byNo, byOrder;
      h->InitRecord(byNo);
      h->InitRecord(byOrder);
      ASSERT_EQ(h.LoadRecByNoTo(i, &byNo, 0), DBERROR_NULL) << i;
      ASSERT_EQ(h.LoadRecByOrderTo(i, &byOrder, 0), DBERROR_NULL) << i;
      for (CRecBase* r : {&byNo, &byOrder}) {
        ASSERT_EQ(r->GetFieldCount(), 3);
        EXPECT_EQ(Text(*r, 1), name(i));
        EXPECT_EQ(Text(*r, 2), body(i));
        EXPECT_EQ(Text(*r, 3), tag(i));
      }
    }

    // Two ranges, one exchange, 15 records; then with a one-field layout.
    CRange ranges[] = {CRange(1, 10), CRange(21, 25)};
    CMoreRecord batch(h.GetBase(), 0, nullptr);
    DWORD count = 2;
    // Snapshots for the check that both ranges travel in one request, not one per range or per
    // record.
    const int before = CCountingConnection::ServedAll(), batches = CCountingConnection::Served(DBOP_LOADRECS);
    ASSERT_EQ(h.LoadRecs(ranges, count, &batch, 0, nullptr), DBERROR_NULL) << h.GetError();
    EXPECT_EQ(CCountingConnection::ServedAll(), before + 1);  // one exchange
    EXPECT_EQ(CCountingConnection::Served(DBOP_LOADRECS), batches + 1);
    ASSERT_EQ(count, 15u);
    ASSERT_EQ(batch.Count(), 15u);
    for (DWORD k = 0; k < 15; ++k) {
      // Turns a slot into a record number across the gap: slot 9 holds 10, slot 10 holds 21 and
      // slot 14 holds 25.
      const DWORD at = k < 10 ? k + 1 : k + 11;
      EXPECT_EQ(batch[(int)k].GetNo(), at);
      EXPECT_EQ(Text(batch[(int)k], 1), name(at));
      EXPECT_EQ(Text(batch[(int)k], 2), body(at));
    }
    CMoreRecord narrow(h.GetBase(), 0, nullptr);
    // One prepared record is enough to set the layout: all 15 records have to come back with the
    // tag field alone. The last slot is record 25, whose tag is 175.
    ASSERT_TRUE(narrow.Malloc(1));
    CObList one;
    one.AddTail(h.GetFieldByOrder(3));
    narrow[0].Init(h.GetBase(), one);
    // The first load left 15 here, so the number of ranges has to be set again.
    count = 2;
    ASSERT_EQ(h.LoadRecs(ranges, count, &narrow, 0, nullptr), DBERROR_NULL);
    ASSERT_EQ(count, 15u);
    ASSERT_EQ(narrow[14].GetFieldCount(), 1);
    EXPECT_EQ(Text(narrow[14], 1), tag(25));

    // A delete with the record returns it; the counts follow.
    CRecBase deleted;
    h->InitRecord(deleted);
    ASSERT_EQ(h.DeleteRecordByNo(5, 0, &deleted), DBERROR_NULL) << h.GetError();
    EXPECT_EQ(Text(deleted, 1), name(5));
    EXPECT_EQ(Text(deleted, 2), body(5));
    EXPECT_EQ(h.GetRecCount(), RECORDS - 1);
    CRecBase gone;
    h->InitRecord(gone);
    EXPECT_NE(h.LoadRecByNoTo(5, &gone, 0), DBERROR_NULL);
    // Client and server share this process and its table count. The one extra table is the
    // server's base; the remote handle adds none of its own.
    EXPECT_EQ(dbManage.OpenTableCount(), m_tables + 1);
  }  // destroyed while open: the server closes its table
  // There is no wait here: the server has to have closed the table by the time the handle's
  // destructor returns.
  EXPECT_EQ(dbManage.OpenTableCount(), m_tables);
  CClientRef ref;
  CDBServerSocket* end = ServerEnd(login, ref);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->ClientTableCount(), 0);
  // Lets go of the connection, so that the test does not hold it while TearDown stops the server.
  ref.Reset();

  // What reached the file: a local handle reads it back whole.
  CClientDB local;
  ASSERT_EQ(local.Open(Path("res/R/road.qef").c_str()), DBERROR_NULL) << local.GetError();
  EXPECT_EQ(local.GetRecCount(), RECORDS - 1);
  CRecBase last;
  local->InitRecord(last);
  // Record 1000 is still found under its number although record 5 is gone: a delete does not
  // renumber the others.
  ASSERT_EQ(local.LoadRecByNoTo(RECORDS, &last, 0), DBERROR_NULL);
  EXPECT_EQ(Text(last, 2), body(RECORDS));
}

// Each operation on a remote table and on a local copy of it: the same
// code, the same counts and the same records afterwards.
TEST_F(RemoteRecordsTest, EveryOperationAsLocally) {
  // act does one operation and writes what it gave back, such as numbers, counts or names, into
  // detail. The same function runs on the local and on the remote handle, so a case needs no
  // expected values of its own.
  struct Case {
    const char* what;
    std::function<DBERROR(CClientDB&, std::string& detail)> act;
  };
  // A null name or age leaves that field unset in the record, which is how a case changes a single
  // field.
  auto people = [](CClientDB& h, CRecBase& record, const char* name, const char* age) {
    h->InitRecord(record);
    if (name != nullptr) Set(record, 1, name);
    if (age != nullptr) Set(record, 2, age);
  };
  const Case cases[] = {
      {"add at a position",
       [&](CClientDB& h, std::string& d) {
         // Goes in at position 2, between a1 and b2. The detail is the number given to the record,
         // which need not be its position.
         CRecBase r;
         people(h, r, "g7", "4");
         const DBERROR e = h.AddRecordByOrder(2, &r, 0);
         d = std::to_string(r.GetNo());
         return e;
       }},
      {"modify by number",
       [&](CClientDB& h, std::string& d) {
         CRecBase r;
         people(h, r, "B2", "9");
         const DBERROR e = h.ModifyRecordByNo(2, 0, &r, REC_SERIALIZE_ALL);
         d = std::to_string(r.GetNo());
         return e;
       }},
      {"modify one field by position",
       [&](CClientDB& h, std::string& d) {
         // Only the age is set and the flags are 0; the comparison of all records then shows
         // whether the name at position 4 fares the same on both sides.
         CRecBase r;
         people(h, r, nullptr, "8");
         const DBERROR e = h.ModifyRecordByOrder(4, &r, 0);
         d = std::to_string(r.GetNo());
         return e;
       }},
      {"modify a missing record",
       [&](CClientDB& h, std::string&) {
         // The table has six records, so number 77 does not exist and only the refusal is
         // compared.
         CRecBase r;
         people(h, r, "zz", "1");
         return h.ModifyRecordByNo(77, 0, &r, REC_SERIALIZE_ALL);
       }},
      {"delete by position",
       [](CClientDB& h, std::string& d) {
         CRecBase r;
         h->InitRecord(r);
         const DBERROR e = h.DeleteRecordByOrder(3, 0, &r);
         d = Text(r, 1);
         return e;
       }},
      {"delete ranges, records back",
       [](CClientDB& h, std::string& d) {
         // The second range runs past the six records, so the case also compares what a delete
         // reports at the end of the table.
         CRange ranges[] = {CRange(1, 2), CRange(5, 9)};
         CMoreRecord batch(h.GetBase(), 0, nullptr);
         DWORD count = 2;
         const DBERROR e = h.DeleteRecs(ranges, count, CDeleteRecs::SEND_DELETED, &batch, nullptr);
         d = std::to_string(count) + ":";
         for (DWORD i = 0; i < batch.Count(); ++i) d += Text(batch[(int)i], 1) + ",";
         return e;
       }},
      {"delete ranges, then undelete",
       [](CClientDB& h, std::string& d) {
         CRange ranges[] = {CRange(2, 3)};
         DWORD count = 1;
         DBERROR e = h.DeleteRecs(ranges, count, 0, nullptr, nullptr);
         // The detail is taken before the early return, so a delete that fails on one side only
         // still shows its count.
         d = std::to_string(count) + "/" + std::to_string(h.GetRecCount());
         if (e != DBERROR_NULL) return e;
         CRange back[] = {CRange(2, 3)};
         e = h.UndeleteRec(back, 1, 0, 0);
         d += "/" + std::to_string(h.GetRecCount());
         return e;
       }},
      {"dup", [](CClientDB& h, std::string&) { return h.DupRec(1, 2, 0); }},
      {"copy", [](CClientDB& h, std::string&) { return h.CopyRec(1, 2, 5); }},
      {"move", [](CClientDB& h, std::string&) { return h.MoveRec(1, 2, 5); }},
      {"overwrite", [](CClientDB& h, std::string&) { return h.OverwriteRec(1, 1, 4); }},
      {"one field over ranges",
       [](CClientDB& h, std::string&) {
         CRange ranges[] = {CRange(2, 4)};
         // An array, because the call takes a writable text and a string literal would not do.
         char value[] = "7";
         return h.DupRecField(ranges, 1, (short)h.GetFieldByOrder(2)->GetNo(), value);
       }},
      {"add a batch",
       [&](CClientDB& h, std::string& d) {
         CMoreRecord batch(h.GetBase(), 0, nullptr);
         batch.Malloc(3);
         // Malloc only makes room; SetTrueCount says how many of the slots are records to be
         // added.
         batch.SetTrueCount(3);
         for (int i = 0; i < 3; ++i) {
           people(h, batch[i], ("n" + std::to_string(i)).c_str(), std::to_string(10 + i).c_str());
           // The records lose their base, so the add has to cope with records that are not bound
           // to the table they go into.
           batch[i].m_pBase = nullptr;
         }
         DWORD count = 0;
         const DBERROR e = h.AddRecords(&batch, count, 0, 0, nullptr);
         d = std::to_string(count);
         return e;
       }},
      {"modify or add a batch",
       [&](CClientDB& h, std::string& d) {
         CMoreRecord batch(h.GetBase(), 0, nullptr);
         batch.Malloc(2);
         batch.SetTrueCount(2);
         people(h, batch[0], "m5", "5");
         people(h, batch[1], "m6", "6");
         DWORD count = 0;
         // Two records from position 6 on a table of six: the batch straddles the end, so both the
         // change and the add are used.
         const DBERROR e = h.ModifyAddRecs(&batch, count, 6, 0, nullptr);
         d = std::to_string(count);
         return e;
       }},
      {"load by expression",
       [](CClientDB& h, std::string& d) {
         CMoreRecord batch(h.GetBase(), 0, nullptr);
         // Only NAME is loaded, so field 1 of each record is the name. The records with age 3 are
         // d4, e5 and f6.
         const DBERROR e = h.LoadRecs("AGE = 3", batch, "NAME", 0);
         for (DWORD i = 0; i < batch.Count(); ++i) d += Text(batch[(int)i], 1) + ",";
         return e;
       }},
      {"modify by expression",
       [&](CClientDB& h, std::string& d) {
         CRecBase r;
         people(h, r, nullptr, "5");
         DWORD count = 0;
         // Age 2 stands for b2 and c3, so the change has to reach more than one record.
         const DBERROR e = h.ModifyRecs("AGE = 2", &r, count, 0);
         d = std::to_string(count);
         return e;
       }},
      {"delete by expression",
       [](CClientDB& h, std::string& d) {
         DWORD count = 0;
         const DBERROR e = h.DeleteRecs("AGE = 3", count, 0);
         d = std::to_string(count);
         return e;
       }},
      {"a bad expression",
       [](CClientDB& h, std::string& d) {
         DWORD count = 0;
         const DBERROR e = h.DeleteRecs("AGE = = ", count, 0);
         d = std::to_string(count);
         return e;
       }},
      {"add unique, refused",
       [&](CClientDB& h, std::string&) {
         CRecBase r;
         people(h, r, "a1", "9");
         // a1 is already in the table, so the expression finds a record and the add has to be
         // refused.
         return h.AddRecordUnique("NAME = 'a1'", &r, 0);
       }},
      {"add unique",
       [&](CClientDB& h, std::string& d) {
         CRecBase r;
         people(h, r, "h8", "9");
         const DBERROR e = h.AddRecordUnique("NAME = 'h8'", &r, 0);
         d = std::to_string(r.GetNo());
         return e;
       }},
      {"modify unique",
       [&](CClientDB& h, std::string&) {
         CRecBase r;
         people(h, r, nullptr, "4");
         // Age 1 belongs to a1 alone, the one match that a unique change needs.
         return h.ModifyRecordUnique("AGE = 1", &r, 0);
       }},
      {"modify unique, two match",
       [&](CClientDB& h, std::string&) {
         CRecBase r;
         people(h, r, nullptr, "4");
         // b2 and c3 both have age 2, so the expression is not unique.
         return h.ModifyRecordUnique("AGE = 2", &r, 0);
       }},
  };
  CDBConnect login;
  LoginBob(login);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are made afresh for each case, so no case sees the changes of the one before it.
    MakePeople(Path("res/R/remote.qef").c_str());
    MakePeople(Path("res/R/local.qef").c_str());
    CClientDB remote(&login), local;
    ASSERT_EQ(remote.Open("res/R/remote.qef"), DBERROR_NULL) << remote.GetError();
    ASSERT_EQ(local.Open(Path("res/R/local.qef").c_str()), DBERROR_NULL) << local.GetError();
    ASSERT_EQ(remote.IsRemote(), 1);
    std::string remoteDetail, localDetail;
    // The local run comes first and supplies the expected code, so a refusal counts as agreement
    // when both sides refuse alike.
    const DBERROR expected = c.act(local, localDetail);
    EXPECT_EQ(c.act(remote, remoteDetail), expected) << remote.GetError();
    EXPECT_EQ(remoteDetail, localDetail);
    EXPECT_EQ(remote.GetTotalRec(), local.GetTotalRec());
    EXPECT_EQ(remote.GetRecCount(), local.GetRecCount());
    EXPECT_EQ(All(remote), All(local));
    // Both are closed before the files are read again, so the last comparison sees what was stored
    // and not what an open handle still holds.
    ASSERT_EQ(remote.Close(), DBERROR_NULL);
    ASSERT_EQ(local.Close(), DBERROR_NULL);
    // The change reached the server's file.
    CClientDB reread;
    ASSERT_EQ(reread.Open(Path("res/R/remote.qef").c_str()), DBERROR_NULL);
    ASSERT_EQ(local.Open(Path("res/R/local.qef").c_str()), DBERROR_NULL);
    EXPECT_EQ(All(reread), All(local));
  }
}

TEST_F(RemoteRecordsTest, FieldChangesNeedTheFileAlone) {
  MakePeople(Path("res/R/t.qef").c_str());
  // Two logins make two connections, so the server has two separate handles on the one file, which
  // is what blocks a field change.
  CDBConnect first, second;
  LoginBob(first);
  LoginBob(second);
  CClientDB a(&first), b(&second);
  ASSERT_EQ(a.Open("res/R/t.qef"), DBERROR_NULL) << a.GetError();
  ASSERT_EQ(b.Open("res/R/t.qef"), DBERROR_NULL) << b.GetError();
  CField field;
  field.SetName("NOTE");
  field.SetWidth(20);
  a->SetFieldType(&field, 'C');
  EXPECT_EQ(a.AddFieldByOrder(&field, 0, 0), DBERROR_ACCESSDENY);
  EXPECT_EQ(a.GetFieldCount(), 2);  // nothing changed here either
  CField renamed;
  // A full copy of the first field with only the name changed. It is refused now and sent again,
  // unchanged, once the other handle is closed.
  renamed.CopyFrom(a.GetFieldByOrder(1));
  renamed.SetName("TITLE");
  EXPECT_EQ(a.ModifyFieldByOrder(&renamed, 1), DBERROR_ACCESSDENY);
  EXPECT_STREQ(a.GetFieldByOrder(1)->GetName(), "NAME");
  ASSERT_EQ(b.Close(), DBERROR_NULL);

  // Alone on the file: the field goes in before the second, with the
  // number the server gave it, and a rename follows.
  ASSERT_EQ(a.AddFieldByOrder(&field, 2, 0), DBERROR_NULL) << a.GetError();
  ASSERT_EQ(a.GetFieldCount(), 3);
  EXPECT_STREQ(a.GetFieldByOrder(2)->GetName(), "NOTE");
  EXPECT_EQ(a.GetFieldByOrder(2)->GetNo(), 3);
  ASSERT_EQ(a.ModifyFieldByOrder(&renamed, 1), DBERROR_NULL) << a.GetError();
  EXPECT_STREQ(a.GetFieldByOrder(1)->GetName(), "TITLE");
  // A name the table has: the server's code.
  CField twice;
  twice.SetName("AGE");
  twice.SetWidth(4);
  a->SetFieldType(&twice, 'C');
  // The type differs from the AGE in the table, so it is the name alone that is refused.
  EXPECT_EQ(a.AddFieldByOrder(&twice, 0, 0), DBERROR_CONFLICTFIELDNAME);
  EXPECT_EQ(a.GetFieldCount(), 3);
  ASSERT_EQ(a.Save(), DBERROR_NULL) << a.GetError();
  CRecBase record;
  a->InitRecord(record);
  // Values go in by position, not by number: 1 is TITLE, 2 is NOTE and 3 is AGE.
  Set(record, 1, "x9");
  Set(record, 2, "note");
  Set(record, 3, "9");
  ASSERT_EQ(a.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << a.GetError();
  ASSERT_EQ(a.Close(), DBERROR_NULL);

  CClientDB local;
  ASSERT_EQ(local.Open(Path("res/R/t.qef").c_str()), DBERROR_NULL) << local.GetError();
  ASSERT_EQ(local.GetFieldCount(), 3);
  EXPECT_STREQ(local.GetFieldByOrder(1)->GetName(), "TITLE");
  EXPECT_STREQ(local.GetFieldByOrder(2)->GetName(), "NOTE");
  CRecBase back;
  local->InitRecord(back);
  // Six records from MakePeople and the one added here make it the seventh.
  ASSERT_EQ(local.LoadRecByOrderTo(7, &back, 0), DBERROR_NULL);
  EXPECT_EQ(Text(back, 2), "note");
}

TEST_F(RemoteRecordsTest, RefusedWritesReturnTheServersCode) {
  MakePeople(Path("res/R/t.qef").c_str());
  CDBConnect login;
  LoginBob(login);
  CClientDB remote(&login), local;
  ASSERT_EQ(remote.Open("res/R/t.qef", DB_OPEN_READONLY), DBERROR_NULL) << remote.GetError();
  ASSERT_EQ(local.Open(Path("res/R/t.qef").c_str(), DB_OPEN_READONLY), DBERROR_NULL);
  // The code for a refused delete by expression is not fixed in this test: the local handle sets
  // it and the remote one has to match it. The local handle therefore has to come first in the
  // loop.
  DBERROR byExpression = DBERROR_NULL;
  for (CClientDB* h : {&local, &remote}) {
    SCOPED_TRACE(h == &remote ? "remote" : "local");
    CMoreRecord batch(h->GetBase(), 0, nullptr);
    ASSERT_TRUE(batch.Malloc(2));
    batch.SetTrueCount(2);
    for (int i = 0; i < 2; ++i) {
      (*h)->InitRecord(batch[i]);
      Set(batch[i], 1, "r" + std::to_string(i));
    }
    // A value no call would give, so that a count left untouched shows up as 99 and not as a lucky
    // 0.
    DWORD count = 99;
    EXPECT_EQ(h->AddRecords(&batch, count, 0, 0, nullptr), DBERROR_READONLY);
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_EQ(h->ModifyAddRecs(&batch, count, 0, 0, nullptr), DBERROR_READONLY);
    EXPECT_EQ(count, 0u);
    CRange ranges[] = {CRange(1, 2)};
    // One range goes in and 0 has to come out, although the call failed.
    count = 1;
    EXPECT_EQ(h->DeleteRecs(ranges, count, 0, nullptr, nullptr), DBERROR_READONLY);
    EXPECT_EQ(count, 0u);
    const DBERROR code = h->DeleteRecs("AGE = 3", count, 0);
    EXPECT_NE(code, DBERROR_NULL);
    if (h == &local) byExpression = code;
    EXPECT_EQ(code, byExpression);
    EXPECT_EQ(h->GetRecCount(), 6u);
  }
}

// Bodies read against the addressed base end the connection when the id
// names no handle; the others are answered with 52.
TEST_F(RemoteRecordsTest, RequestsForNoHandle) {
  CDBClientSocket socket;
  ASSERT_TRUE(socket.ConnectServer("127.0.0.1", m_port));
  ASSERT_EQ(socket.Login("bob", "Pw1", nullptr), DBERROR_NULL);
  // A base in memory, never opened, that gives the record a layout to be filled and sent with.
  CQBase base;
  base.AddField("NAME", 'C', 12, 0, 1);
  CRecBase record;
  base.InitRecord(record);
  Set(record, 1, "x");
  {
    // The requests that get an answer come first and all use one socket, so each also proves that
    // the refusal before it left the connection alive. The fatal request has to be the last.
    CDupRec request(1, 1, 0);
    CRecCountReply reply;
    ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_DUPREC, 4242), &request, &reply, DBOP_DUPREC_REPLY, FALSE, WAIT));
    EXPECT_EQ(reply.m_wCode, DBERROR_UNKNOWN);
    CLoadRecs load;
    load.m_ranges.push_back(CRange(1, 5));
    CMoreRecord batch(nullptr, 0, nullptr);
    CLoadRecsReply loaded(&batch);
    ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_LOADRECS, 4242), &load, &loaded, DBOP_LOADRECS_REPLY, FALSE, WAIT));
    EXPECT_EQ(loaded.m_wCode, DBERROR_UNKNOWN);
    EXPECT_EQ(batch.Count(), 0u);
    // This body holds a record too, but the server reads it without the handle's base, so it is
    // answered and not cut off.
    CModifyRecsByExp unique("NAME = 'x'", &record, 0);
    CAddRecordReply added;
    ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_ADDRECORDUNIQUE, 4242), &unique, &added,
                                 DBOP_ADDRECORDUNIQUE_REPLY, FALSE, WAIT));
    EXPECT_EQ(added.m_wCode, DBERROR_UNKNOWN);
    EXPECT_EQ(added.m_strMessage, "");
  }
  CAddRecord add(&record, 0);
  CAddRecordReply reply;
  // An add's record cannot be read without the base, so the server ends the connection and the
  // client gets no reply at all.
  EXPECT_FALSE(socket.GetInfoEx(CPacketHead(DBOP_ADDRECORD_ORDER, 4242), &add, &reply, DBOP_ADDRECORD_REPLY, FALSE,
                                WAIT));
}

// Single-threaded and slow under ThreadSanitizer: out of its runs.
class RemoteRecordsSizes : public RemoteRecordsTest {};

// Op 153 cuts its ranges to the records the table holds; more than it may
// send is refused with 9 before anything is loaded.
TEST_F(RemoteRecordsSizes, BatchSizes) {
  MakePeople(Path("res/R/t.qef").c_str());
  CDBClientSocket socket;
  ASSERT_TRUE(socket.ConnectServer("127.0.0.1", m_port));
  ASSERT_EQ(socket.Login("bob", "Pw1", nullptr), DBERROR_NULL);
  CDBAction open("res/R/t.qef", CDBAction::OPEN, 0);
  CQBase base;
  // The answer to the open fills base with the table's field definitions; the cases take the
  // number of AGE from there.
  CLiFieldInfo opened(0, "", 0, 0, &base);
  ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_DBACTION, 0), &open, &opened, DBOP_DBACTION_REPLY, FALSE, WAIT));
  ASSERT_EQ(opened.m_wCode, DBERROR_NULL);
  const DWORD id = opened.m_dwTableID;
  // fields says whether a field list is sent. With one, the server lays out the batch before it
  // loads; without one, the batch goes to the load empty. The open-ended range appears both ways
  // because the code and the two records have to be the same. A range named twice gives its
  // records twice, 12 from 6.
  const struct {
    std::vector<CRange> ranges;
    bool fields;
    WORD code;
    DWORD records;
  } cases[] = {
      {{CRange(1, 6)}, true, DBERROR_NULL, 6},
      {{CRange(2, 3), CRange(5, 5)}, true, DBERROR_NULL, 3},
      {{CRange(5, 0xFFFFFFFF)}, true, DBERROR_EOF, 2},   // beyond the end: the records there and the end
      {{CRange(5, 0xFFFFFFFF)}, false, DBERROR_EOF, 2},
      {{CRange(4, 2)}, true, DBERROR_NULL, 0},           // empty
      {{CRange(1, 6), CRange(1, 6)}, false, DBERROR_NULL, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ranges.size());
    CLoadRecs request;
    request.m_ranges = c.ranges;
    if (c.fields) request.m_fields.Add(base.GetFieldByOrder(2)->GetNo());
    CMoreRecord batch(nullptr, 0, nullptr);
    CLoadRecsReply reply(&batch);
    ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_LOADRECS, id), &request, &reply, DBOP_LOADRECS_REPLY, FALSE, WAIT));
    EXPECT_EQ(reply.m_wCode, c.code);
    EXPECT_EQ(batch.Count(), c.records);
    // With a list of one field each record comes back with that field only.
    if (c.fields && batch.Count() > 0) {
      EXPECT_EQ(batch[0].GetFieldCount(), 1);
    }
  }
  // 100,001 records are refused with 9; a table of 6 never gets there, so
  // the cap is checked on a table that holds them.
  CClientDB big;
  ASSERT_EQ(big.Create(Path("res/R/big.qef").c_str()), DBERROR_NULL);
  big.AddField("N", 'C', 4, 0, 1);
  ASSERT_EQ(big.Save(), DBERROR_NULL);
  CMoreRecord many(big.GetBase(), 0, nullptr);
  // One record more than a reply may carry, the smallest table on which the limit can be met.
  ASSERT_TRUE(many.Malloc(DBBODY_MAX_RECORDS + 1));
  many.SetTrueCount(DBBODY_MAX_RECORDS + 1);
  for (DWORD i = 0; i <= DBBODY_MAX_RECORDS; ++i) {
    big->InitRecord(many[(int)i]);
    Set(many[(int)i], 1, "v");
  }
  DWORD added = 0;
  ASSERT_EQ(big.AddRecords(&many, added, 0, 0, nullptr), DBERROR_NULL) << big.GetError();
  // Closed here, so that the server is the only one to hold the table when it opens it.
  ASSERT_EQ(big.Close(), DBERROR_NULL);
  CDBAction openBig("res/R/big.qef", CDBAction::OPEN, 0);
  CQBase bigBase;
  CLiFieldInfo bigOpened(0, "", 0, 0, &bigBase);
  ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_DBACTION, 0), &openBig, &bigOpened, DBOP_DBACTION_REPLY, FALSE, WAIT));
  ASSERT_EQ(bigOpened.m_wCode, DBERROR_NULL);
  // Both ends are cut to the 100,001 records of the table and are refused alike: the first is just
  // over the limit as it stands, the second only after the cut.
  for (DWORD end : {DBBODY_MAX_RECORDS + 1, 0xFFFFFFFFu}) {
    CLoadRecs request;
    request.m_ranges.push_back(CRange(1, end));
    CMoreRecord batch(nullptr, 0, nullptr);
    CLoadRecsReply reply(&batch);
    ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_LOADRECS, bigOpened.m_dwTableID), &request, &reply,
                                 DBOP_LOADRECS_REPLY, FALSE, WAIT));
    EXPECT_EQ(reply.m_wCode, DBERROR_MEMORY) << end;
    // A refusal brings no records, not the first 100,000.
    EXPECT_EQ(batch.Count(), 0u);
  }
}

}  // namespace

namespace {

// Op 132: the settings parts the mask selects reach the server's base
// (and its file); parts that describe the file itself are refused whole.
TEST_F(RemoteRecordsTest, SettingsReachTheServersBase) {
  MakePeople(Path("res/R/t.qef").c_str());
  CDBClientSocket socket;
  ASSERT_TRUE(socket.ConnectServer("127.0.0.1", m_port));
  ASSERT_EQ(socket.Login("bob", "Pw1", nullptr), DBERROR_NULL);
  CDBAction open("res/R/t.qef", CDBAction::OPEN, 0);
  CQBase base;
  CResource resource;
  CLiFieldInfo opened(0, "", 0, 0, &base, &resource);
  ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_DBACTION, 0), &open, &opened, DBOP_DBACTION_REPLY, FALSE, WAIT));
  ASSERT_EQ(opened.m_wCode, DBERROR_NULL);
  const DWORD id = opened.m_dwTableID;
  CClientRef ref;
  ref = m_server.GetByID(socket.GetID());
  auto* end = dynamic_cast<CDBServerSocket*>(ref.Get());
  ASSERT_NE(end, nullptr);
  // The server's own handle, looked at directly, because the reply to a settings request carries
  // no more than a code.
  CClientDB* served = end->GetClient(id);
  ASSERT_NE(served, nullptr);

  // Title and field name are both changed in the client's copy and offered with every request, so
  // what reaches the server depends on the mask alone.
  base.SetTitle("renamed");
  base.GetFieldByOrder(1)->SetName("CHANGED");
  // The rows build on each other. The title stays "t" until the third row sends bit 0x4, and the
  // last rows show that a repeated and an empty mask leave it as it is; moving a row changes what
  // it has to expect.
  const struct {
    DWORD mask;
    WORD code;
    const char* title;  // on the server afterwards
  } cases[] = {
      // The parts that would change the table's structure are not taken.
      {0x20, DBERROR_NULL, "t"},              // field definitions
      {0x2, DBERROR_NULL, "t"},               // counts
      {0x40 | 0x4, DBERROR_NULL, "renamed"},  // kind, path and types: only the title
      {0x4, DBERROR_NULL, "renamed"},
      {0x0, DBERROR_NULL, "renamed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    CLiFieldInfo settings(0, "", c.mask, id, &base);
    CDBError reply;
    ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_UPDATESETTING, id), &settings, &reply, DBOP_UPDATESETTING_REPLY,
                                 FALSE, WAIT));
    EXPECT_EQ(reply.m_wCode, c.code);
    EXPECT_STREQ(served->GetBase()->Title(), c.title);
    // The client's copy says CHANGED all along, so this would catch a field definition that got
    // through under any of the masks.
    EXPECT_STREQ(served->GetFieldByOrder(1)->GetName(), "NAME");
    EXPECT_EQ(served->GetTotalRec(), 6u);
  }
  // The table is closed through the protocol before the local handle opens the file, so the title
  // found there was stored and is not just in the server's memory.
  CDBAction close("", CDBAction::CLOSE, 0);
  CLiFieldInfo closed;
  ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_DBACTION, id), &close, &closed, DBOP_DBACTION_REPLY, FALSE, WAIT));
  ref.Reset();
  CClientDB local;
  ASSERT_EQ(local.Open(Path("res/R/t.qef").c_str()), DBERROR_NULL);
  EXPECT_STREQ(local.GetBase()->Title(), "renamed");
  // Settings for an id that names no handle: their bytes cannot be read,
  // the connection ends.
  CLiFieldInfo settings(0, "", 0x4, 4242, &base);
  CDBError reply;
  // Last in the test, since it costs the connection.
  EXPECT_FALSE(socket.GetInfoEx(CPacketHead(DBOP_UPDATESETTING, 4242), &settings, &reply, DBOP_UPDATESETTING_REPLY,
                                FALSE, WAIT));
}

}  // namespace

namespace {

// 50 clients, each on its own login, add 200 records each to one shared
// table and read their own back.
TEST_F(RemoteRecordsTest, FiftyWritersOnOneTable) {
  // 50 * 200 = 10,000 adds, all to the end of the same table.
  const int CLIENTS = 50, EACH = 200;
  {
    CClientDB h;
    ASSERT_EQ(h.Create(Path("res/R/shared.qef").c_str()), DBERROR_NULL);
    h.AddField("who", 'C', 16, 0, 1);
    h.AddField("body", 'C', 0, 0, 1);
    ASSERT_EQ(h.Save(), DBERROR_NULL);
  }
  // The dash keeps the keys apart: without it client 1 with record 11 and client 11 with record 1
  // would both be "111".
  auto key = [](int c, int i) { return std::to_string(c) + "-" + std::to_string(i); };
  // The threads report through counters and the main thread judges them. opened and done tell how
  // far the clients are, go lets them all start writing together, and leave keeps them connected
  // until the tables have been counted.
  std::atomic<int> failures{0}, opened{0}, done{0};
  std::atomic<bool> go{false}, leave{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < CLIENTS; ++c) {
    threads.emplace_back([&, c] {
      CDBConnect login;
      // A client that cannot log in still counts as opened and done, or the waits below would run
      // to their limit.
      if (login.Login("127.0.0.1", m_port, "bob", "Pw1") != DBERROR_NULL) {
        ++failures;
        ++opened;
        ++done;
        return;
      }
      // Declared after the login and so destroyed before it: the handle closes while its
      // connection is still there.
      CClientDB h(&login);
      if (h.Open("res/R/shared.qef") != DBERROR_NULL) ++failures;
      ++opened;
      while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (int i = 0; i < EACH; ++i) {
        CRecBase record;
        h->InitRecord(record);
        Set(record, 1, key(c, i));
        Set(record, 2, std::string(i % 50, 'x') + key(c, i));
        if (h.AddRecordByOrder(0, &record, 0) != DBERROR_NULL) {
          ++failures;
          continue;
        }
        CRecBase back;
        h->InitRecord(back);
        // The number comes from the server's answer to this client's own add. Reading it back at
        // once shows that the answer was not mixed up with that of another writer.
        if (h.LoadRecByNoTo(record.GetNo(), &back, 0) != DBERROR_NULL || Text(back, 1) != key(c, i) ||
            Text(back, 2) != std::string(i % 50, 'x') + key(c, i))
          ++failures;
      }
      ++done;
      while (!leave.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  ASSERT_TRUE(dbnettest::WaitFor([&] { return opened.load() == CLIENTS; }, 60000));
  // Fifty handles but one table more: the server's connections share a single open base.
  EXPECT_EQ(dbManage.OpenTableCount(), m_tables + 1);
  go = true;
  EXPECT_TRUE(dbnettest::WaitFor([&] { return done.load() == CLIENTS; }, 300000));
  EXPECT_EQ(dbManage.OpenTableCount(), m_tables + 1);
  // Only now may the clients go; an earlier release would close handles while the count above
  // still expects the table to be open.
  leave = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // The server notices the ends of the connections on its own threads, so both counts are waited
  // for and not read once.
  EXPECT_TRUE(dbnettest::WaitFor([&] { return m_server.ClientCount() == 0; }, 10000));
  EXPECT_TRUE(dbnettest::WaitFor([&] { return dbManage.OpenTableCount() == m_tables; }, 10000));

  CClientDB h;
  ASSERT_EQ(h.Open(Path("res/R/shared.qef").c_str()), DBERROR_NULL);
  ASSERT_EQ(h.GetRecCount(), DWORD(CLIENTS * EACH));
  // Sets drop duplicates, so a key or a number given twice makes them smaller than 10,000, while a
  // lost record already fails the count above.
  std::set<std::string> keys;
  std::set<DWORD> numbers;
  for (DWORD p = 1; p <= h.GetRecCount(); ++p) {
    CRecBase r;
    h->InitRecord(r);
    ASSERT_EQ(h.LoadRecByOrderTo(p, &r, 0), DBERROR_NULL) << p;
    keys.insert(Text(r, 1));
    numbers.insert(r.GetNo());
  }
  EXPECT_EQ(keys.size(), size_t(CLIENTS * EACH));
  EXPECT_EQ(numbers.size(), size_t(CLIENTS * EACH));
  EXPECT_TRUE(keys.count(key(CLIENTS - 1, EACH - 1)));
}

}  // namespace

// ---- faults: a server or a client process killed ------------------------------------

namespace {

// The body of the record with key `key`: its length follows the key, some
// longer than a block.
std::string KeyBody(const std::string& key) {
  // The text can be computed again from the key, so a record found after a crash is checked
  // without having been remembered. With n = 14 the body has 3014 letters 'o', with n = 15 it has
  // 15 letters 'p'. The hash only has to repeat within this process, which both writes and checks.
  const size_t n = std::hash<std::string>{}(key);
  return key + ":" + std::string(n % 7 == 0 ? 3000 + n % 500 : n % 300, char('a' + n % 26));
}

class RemoteRecordsFault : public RemoteRecordsTest {
 protected:
  // A database server in a child process of this one, on a free loopback
  // port, on the tables of this folder; killed, never ended.
  pid_t StartServerProcess(UINT& port) {
    // The pipe carries one number, the port the child listens on. It also makes the parent wait,
    // so the server is listening when this returns a port.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      auto* server = new CDBListenSocket;  // the process ends by SIGKILL
      // Stays 0 if the server cannot listen; the parent passes that on as port 0, which the tests
      // refuse.
      UINT at = 0;
      if (server->StartListen(0)) {
        CString address;
        server->GetSockName(address, at);
      }
      if (write(fds[1], &at, sizeof at) != sizeof at) _exit(3);
      close(fds[1]);
      // The child must never return into the test run it was copied from. It sleeps here while the
      // server's threads work, and on failure it leaves through _exit, which runs no destructors
      // on what it shares with the parent.
      for (;;) pause();
    }
    // The parent gives up its own write end, or the read below would wait for ever if the child
    // died before it wrote the port.
    close(fds[1]);
    port = 0;
    if (pid > 0 && read(fds[0], &port, sizeof port) != sizeof port) port = 0;
    close(fds[0]);
    return pid;
  }
  static void Kill(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting collects the child and also makes sure it is gone: after this call it can neither
    // answer a request nor write to a file.
    waitpid(pid, &status, 0);
  }
};

// The server process is killed while 20 clients add records with the
// flush flag, then started again on the same tables.
TEST_F(RemoteRecordsFault, ServerKilledWhileClientsAdd) {
  m_server.Terminate();  // no server threads in this process at the fork
  {
    CClientDB h;
    ASSERT_EQ(h.Create(Path("res/R/k.qef").c_str()), DBERROR_NULL);
    h.AddField("key", 'C', 16, 0, 1);
    h.AddField("body", 'C', 0, 0, 1);
    ASSERT_EQ(h.Save(), DBERROR_NULL);
  }
  UINT port = 0;
  const pid_t pid = StartServerProcess(port);
  ASSERT_GT(pid, 0);
  ASSERT_NE(port, 0u);

  const int CLIENTS = 20;
  std::mutex lock;
  // Guarded by lock. These are the promises of the server: a key is entered only after its add
  // came back with success, and each one has to be in the table after the restart.
  std::set<std::string> answered;  // adds answered with success
  std::atomic<int> successes{0}, wrong{0}, opened{0};
  std::atomic<bool> killed{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < CLIENTS; ++c) {
    threads.emplace_back([&, c] {
      CDBConnect login;
      if (login.Login("127.0.0.1", port, "bob", "Pw1") != DBERROR_NULL) {
        ++wrong;
        ++opened;
        return;
      }
      CClientDB h(&login);
      const bool open = h.Open("res/R/k.qef") == DBERROR_NULL;
      ++opened;
      if (!open) {
        ++wrong;
        return;
      }
      // The loop has no end of its own; each client writes until the kill makes a request fail.
      for (int i = 0;; ++i) {
        const std::string key = std::to_string(c) + "-" + std::to_string(i);
        CRecBase record;
        h->InitRecord(record);
        Set(record, 1, key);
        Set(record, 2, KeyBody(key));
        // Read before the request is sent. An answer to a request sent earlier may still arrive
        // while the flag is being set, and reading it afterwards would count that as wrong.
        const bool wasKilled = killed.load();
        const DBERROR code = h.AddRecordByOrder(0, &record, REC_FLAG_FLUSH);
        if (code == DBERROR_NULL) {
          if (wasKilled) ++wrong;  // sent after the kill: nobody could answer it
          std::lock_guard<std::mutex> hold(lock);
          answered.insert(key);
          ++successes;
          continue;
        }
        // The dead server's requests fail, and so does the next one.
        if (code != DBERROR_NETWORK) ++wrong;
        CRecBase again;
        h->InitRecord(again);
        // The first failure may hit a request under way; this one starts on a connection already
        // dead and has to fail the same way, without hanging or succeeding.
        if (h.AddRecordByOrder(0, &again, REC_FLAG_FLUSH) != DBERROR_NETWORK) ++wrong;
        return;
      }
    });
  }
  ASSERT_TRUE(dbnettest::WaitFor([&] { return opened.load() == CLIENTS; }, 30000));
  // 400 answers are about 20 per client, so the kill falls into steady writing and not into the
  // start.
  EXPECT_TRUE(dbnettest::WaitFor([&] { return successes.load() >= 400; }, 60000));
  // The flag is set only after Kill has seen the process end. A client that reads true therefore
  // knows that no server was there to answer.
  Kill(pid);
  killed = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  printf("%d adds answered before the kill\n", successes.load());

  // What a native base does with the files as the kill left them.
  std::filesystem::create_directories(m_dir / "copy");
  // Takes each file whose name starts with "k", the table and what lies beside it. The trial open
  // works on this copy, so the second server finds the originals just as the kill left them.
  for (const auto& entry : std::filesystem::directory_iterator(m_dir / "res/R"))
    if (entry.path().filename().string().rfind("k", 0) == 0)
      std::filesystem::copy_file(entry.path(), m_dir / "copy" / entry.path().filename());
  // Whatever a local open makes of the files becomes the expected result for the server, so the
  // test does not demand that the table can be opened, only that both agree.
  DBERROR native;
  std::string nativeText;
  {
    CClientDB copy;
    native = copy.Open(Path("copy/k.qef").c_str());
    nativeText = copy.GetError() != nullptr ? copy.GetError() : "";
    printf("the native base opens with %d %s\n", int(native), nativeText.c_str());
  }

  // port is overwritten with that of the new process; the old one is of no use any more.
  const pid_t again = StartServerProcess(port);
  ASSERT_GT(again, 0);
  ASSERT_NE(port, 0u);
  {
    CDBConnect login;
    ASSERT_EQ(login.Login("127.0.0.1", port, "bob", "Pw1"), DBERROR_NULL);
    CClientDB h(&login);
    const DBERROR code = h.Open("res/R/k.qef");
    EXPECT_EQ(code, native) << h.GetError();
    if (code == DBERROR_NULL) {
      // At least, not exactly: an add may have been stored whose answer never reached its client.
      EXPECT_GE(h.GetRecCount(), answered.size());
      std::set<std::string> present;
      CRange all[] = {CRange(1, h.GetRecCount())};
      CMoreRecord batch(h.GetBase(), 0, nullptr);
      DWORD count = 1;
      ASSERT_EQ(h.LoadRecs(all, count, &batch, 0, nullptr), DBERROR_NULL) << h.GetError();
      ASSERT_EQ(count, h.GetRecCount());
      for (DWORD i = 0; i < count; ++i) {
        const std::string key = Text(batch[(int)i], 1);
        // Compares the whole body with the one its key calls for, so a record with a good key and
        // a half-written body is found.
        EXPECT_EQ(Text(batch[(int)i], 2), KeyBody(key)) << "a torn record " << key;
        present.insert(key);
      }
      // The flush flag is held to its word here: a success the client has seen must outlive the
      // death of the server.
      for (const std::string& key : answered) EXPECT_TRUE(present.count(key)) << "answered, then lost: " << key;
    } else {
      // The damage is reported with its text; a failed open's answer
      // carries the code only.
      EXPECT_NE(nativeText, "");
    }
  }
  Kill(again);
}

// A client process killed in the middle of a request: the server drops its
// connection and its handle and goes on serving the others.
TEST_F(RemoteRecordsFault, ClientKilledMidRequest) {
  MakePeople(Path("res/R/t.qef").c_str());
  // The child reports through this pipe that its half request is out. If it fails earlier, it
  // ends, the pipe closes and the read in the parent gets nothing, which stops the test there.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    CDBClientSocket socket;
    if (!socket.ConnectServer("127.0.0.1", m_port) || socket.Login("bob", "Pw1", nullptr) != DBERROR_NULL) _exit(3);
    CDBAction open("res/R/t.qef", CDBAction::OPEN, 0);
    CQBase base;
    CResource resource;
    CLiFieldInfo opened(0, "", 0, 0, &base, &resource);
    if (!socket.GetInfoEx(CPacketHead(DBOP_DBACTION, 0), &open, &opened, DBOP_DBACTION_REPLY, FALSE, WAIT)) _exit(4);
    // Half of a batch add: the head and the start of its body.
    std::vector<BYTE> bytes = dbnettest::Head(DBOP_ADDRECS, opened.m_dwTableID, 0);
    dbnettest::PutDword(bytes, 0);
    dbnettest::PutDword(bytes, 0);
    // The body breaks off after this count, so the server is left waiting for records that never
    // come.
    dbnettest::PutDword(bytes, 500);  // records announced, none sent
    if (!dbnettest::SendAll(socket, bytes)) _exit(5);
    const char ready = 1;
    if (write(fds[1], &ready, 1) != 1) _exit(6);
    for (;;) pause();
  }
  close(fds[1]);
  char ready = 0;
  ASSERT_EQ(read(fds[0], &ready, 1), 1);
  close(fds[0]);
  // The stalled client is the only one, and its table stays open on the server while its request
  // hangs.
  ASSERT_TRUE(dbnettest::WaitFor([&] { return m_server.ClientCount() == 1; }, 5000));
  EXPECT_EQ(dbManage.OpenTableCount(), m_tables + 1);

  // Others work on while the stalled request waits, and after the kill.
  CDBConnect login;
  LoginBob(login);
  CClientDB h(&login);
  ASSERT_EQ(h.Open("res/R/t.qef"), DBERROR_NULL) << h.GetError();
  // One add and one read back, timed: under a second per round means that the stalled request
  // holds no lock the others need.
  auto work = [&](int round) {
    CRecBase record;
    h->InitRecord(record);
    Set(record, 1, "w" + std::to_string(round));
    Set(record, 2, "1");
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
    CRecBase back;
    h->InitRecord(back);
    EXPECT_EQ(h.LoadRecByNoTo(record.GetNo(), &back, 0), DBERROR_NULL);
    EXPECT_EQ(Text(back, 1), "w" + std::to_string(round));
    EXPECT_LT(GetTickCount64() - start, 1000u);
  };
  for (int i = 0; i < 10; ++i) work(i);
  Kill(pid);
  // From two connections to one: the killed client's is dropped and the login of this test
  // remains.
  EXPECT_TRUE(dbnettest::WaitFor([&] { return m_server.ClientCount() == 1; }, 5000));
  for (int i = 10; i < 20; ++i) work(i);
  // 6 records at the start and 10 rounds on each side of the kill; of the 500 records announced
  // none was added.
  EXPECT_EQ(h.GetRecCount(), 26u);
  ASSERT_EQ(h.Close(), DBERROR_NULL);
  // Back to the starting count only if the killed client's handle was closed as well, since the
  // two handles shared the table.
  EXPECT_TRUE(dbnettest::WaitFor([&] { return dbManage.OpenTableCount() == m_tables; }, 5000));
}

}  // namespace

namespace {

// Ops 5, 7 and 13, which no client of this library sends: add a field
// before the field of a number, change the field of a number, add a record.
TEST_F(RemoteRecordsTest, OpsByFieldNumber) {
  MakePeople(Path("res/R/t.qef").c_str());
  CDBClientSocket socket;
  ASSERT_TRUE(socket.ConnectServer("127.0.0.1", m_port));
  ASSERT_EQ(socket.Login("bob", "Pw1", nullptr), DBERROR_NULL);
  CDBAction open("res/R/t.qef", CDBAction::OPEN, 0);
  CQBase base;
  CResource resource;
  CLiFieldInfo opened(0, "", 0, 0, &base, &resource);
  ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_DBACTION, 0), &open, &opened, DBOP_DBACTION_REPLY, FALSE, WAIT));
  ASSERT_EQ(opened.m_wCode, DBERROR_NULL);
  const DWORD id = opened.m_dwTableID;
  CClientRef ref = m_server.GetByID(socket.GetID());
  auto* end = dynamic_cast<CDBServerSocket*>(ref.Get());
  ASSERT_NE(end, nullptr);
  CClientDB* served = end->GetClient(id);
  ASSERT_NE(served, nullptr);

  CField note;
  note.SetName("NOTE");
  note.SetWidth(20);
  base.SetFieldType(&note, 'C');
  // The number in the description names the field to insert before, here AGE with number 2. The
  // reply then brings the new field's own number, 3.
  note.SetNo(base.GetFieldByOrder(2)->GetNo());  // before AGE
  CAddField add(&note);
  CAddFieldReply added;
  ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_ADDFIELD, id), &add, &added, DBOP_ADDFIELD_REPLY, FALSE, WAIT));
  ASSERT_EQ(added.m_wCode, DBERROR_NULL);
  EXPECT_EQ(added.m_wField, 3);
  ASSERT_EQ(served->GetFieldCount(), 3);
  EXPECT_STREQ(served->GetFieldByOrder(2)->GetName(), "NOTE");
  EXPECT_EQ(served->GetFieldByOrder(2)->GetNo(), 3);

  note.SetName("REMARK");
  // For a change the same number means the field to be changed, so it is set to the one the server
  // has just given.
  note.SetNo(3);
  CAddField change(&note);
  CDBError changed;
  ASSERT_TRUE(
      socket.GetInfoEx(CPacketHead(DBOP_MODIFYFIELD, id), &change, &changed, DBOP_MODIFYFIELD_REPLY, FALSE, WAIT));
  EXPECT_EQ(changed.m_wCode, DBERROR_NULL);
  EXPECT_STREQ(served->GetFieldByOrder(2)->GetName(), "REMARK");
  // The request is sent once more with 99 in the description; the refusal has to arrive as a
  // normal answer, and the add below uses the same connection.
  note.SetNo(99);  // no field of that number
  ASSERT_TRUE(
      socket.GetInfoEx(CPacketHead(DBOP_MODIFYFIELD, id), &change, &changed, DBOP_MODIFYFIELD_REPLY, FALSE, WAIT));
  EXPECT_EQ(changed.m_wCode, DBERROR_FIELDNOTEXIST);

  CRecBase record;
  // Laid out by the server's base, which has three fields by now; the client's copy was read at
  // the open and still has two.
  served->GetBase()->InitRecord(record);
  Set(record, 1, "n13");
  record.SetNo(0);  // at the end
  CAddRecord request(&record, 0);
  CAddRecordReply reply;
  ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_ADDRECORD, id), &request, &reply, DBOP_ADDRECORD_REPLY, FALSE, WAIT));
  ASSERT_EQ(reply.m_wCode, DBERROR_NULL) << (const char*)reply.m_strMessage;
  // Record number, total and visible count are all 7: six records were there, and none has been
  // deleted.
  EXPECT_EQ(reply.m_dwRecord, 7u);
  EXPECT_EQ(reply.m_dwFirst, 7u);
  EXPECT_EQ(reply.m_dwSecond, 7u);
  CRecBase back;
  served->GetBase()->InitRecord(back);
  ASSERT_EQ(served->LoadRecByNoTo(7, &back, 0), DBERROR_NULL);
  EXPECT_EQ(Text(back, 1), "n13");
  ref.Reset();
}

}  // namespace
