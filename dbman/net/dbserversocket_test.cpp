// The database server's connection on loopback, driven by the client
// connection: admission with and without user control, the handle table,
// base actions, record reads and deletes, field deletes, the rights on
// paths and file transfers, and connections that end with handles open;
// then client handles on remote bases over that server.
#include "dbman/net/dbserversocket.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbcore/record/recbase.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/storage/qbase.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/dbclientsocket.h"
#include "dbman/net/nettest.h"
#include "dbman/net/remotebase.h"
#include "platform/testsupport.h"

namespace {

const LONG WAIT = 10 * 1000 * 1000;  // µs: a reply that does not come fails the case

std::string Name(DWORD i) { return "name" + std::to_string(i); }
std::string Body(DWORD i) { return std::string(20 + i % 50, char('a' + i % 26)) + std::to_string(i); }

std::string Text(CRecBase& record, WORD order) {
  CRDField* field = record.FieldValueByOrder(order);
  if (field == nullptr) return "<none>";
  CRDFieldContent* v = field->GetFirstValue();
  return v != nullptr && v->AsString() ? std::string(v->AsString(), v->GetLength()) : std::string();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The open reply read into a base of our own, as a remote base reads it.
struct COpenAnswer {
  CQBase base;
  CResource resource;
  CLiFieldInfo info;
  COpenAnswer() : info(0, "", 0, 0, &base, &resource) {}
};

class DBServerSocketTest : public qeltest::InTempDirTest {
 protected:
  void SetUp() override {
    qeltest::InTempDirTest::SetUp();
    m_manager = std::make_unique<CUserManage>();
    m_saved = g_pUserMan;
    g_pUserMan = m_manager.get();
    MakeTables();
    MakeTable(Path("res/R/t.qef").c_str(), 30);
    MakeTable(Path("outside/t.qef").c_str(), 3);
    m_tables = dbManage.OpenTableCount();  // the user manager's
    m_port = dbnettest::StartOnFreePort(m_server);
  }
  void TearDown() override {
    m_server.Terminate();
    EXPECT_EQ(dbManage.OpenTableCount(), m_tables) << "a connection left a base open";
    g_pUserMan = m_saved;
    m_manager.reset();
    EXPECT_EQ(dbManage.OpenTableCount(), 0u);
    EXPECT_EQ(dbManage.ClientCount(), 0u);
    qeltest::InTempDirTest::TearDown();
  }

  // Users admin, bob (group staff, "rwdc") and eve (group other, no right
  // on anything); resources G/R -> res/R and G/S -> res/S; staff may "rw" on G.
  void MakeTables() {
    for (const char* f : {"res/R", "res/S", "outside"}) std::filesystem::create_directories(m_dir / f);
    CUserManage& m = *m_manager;
    m.SetControls(1, 1, 1);
    m.SetInitialPassword("Secret1");
    ASSERT_EQ(m.InitUserTable("user.qef"), 0);
    ASSERT_EQ(m.InitResourceTable("resource.qef"), 0);
    ASSERT_EQ(m.InitRightTable("right.qef"), 0);
    ASSERT_EQ(m.InitDefault(), 1);
    ASSERT_EQ(m.InitTable(nullptr, nullptr, nullptr, nullptr), 1);
    for (const char* who : {"bob", "eve"}) {
      CUser u;
      m.UserTable().GetBase()->InitRecord(u);
      u.SetValue("用户帐号", who);
      u.SetValue("密码", "Pw1");
      u.SetValue("用户组别", std::string(who) == "bob" ? "staff" : "other");
      u.SetValue("操作权限", "rwdc");
      ASSERT_EQ(m.UserTable().AddUser(&u), DBERROR_NULL);
    }
    for (const char* name : {"R", "S"}) {
      CResource r;
      m.ResourceTable().GetBase()->InitRecord(r);
      r.SetValue("资源组别", "G");
      r.SetValue("资源名称", name);
      r.SetValue("文件路径", Path(std::string("res/") + name).c_str());
      r.SetValue("操作权限", "rwdc");
      ASSERT_EQ(m.ResourceTable().AddResource(&r), DBERROR_NULL);
    }
    CRight right;
    m.RightTable().GetBase()->InitRecord(right);
    right.SetValue("用户组别", "staff");
    right.SetValue("资源组别", "G");
    right.SetValue("操作权限", "rw");
    ASSERT_EQ(m.RightTable().AddRight(&right), DBERROR_NULL);
  }

  // A native table of two text fields with `records` records, made locally.
  static void MakeTable(const char* path, DWORD records) {
    CClientDB h;
    ASSERT_EQ(h.Create(path), DBERROR_NULL) << h.GetError();
    h.AddField("name", 'C', 40, 0, 1);
    h.AddField("body", 'C', 0, 0, 1);
    ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
    for (DWORD i = 1; i <= records; ++i) {
      CRecBase record;
      h->InitRecord(record);
      const std::string name = Name(i), body = Body(i);
      record.ModifyFieldStringByOrder(1, const_cast<char*>(name.c_str()), DWORD(name.size()));
      record.ModifyFieldStringByOrder(2, const_cast<char*>(body.c_str()), DWORD(body.size()));
      ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
    }
    ASSERT_EQ(h.Flush(), DBERROR_NULL);
  }

  void Connect(CDBClientSocket& socket) { ASSERT_TRUE(socket.ConnectServer("127.0.0.1", m_port)); }
  void ConnectAs(CDBClientSocket& socket, const char* account) {
    Connect(socket);
    ASSERT_EQ(socket.Login(account, account == std::string("admin") ? "Secret1" : "Pw1", nullptr), DBERROR_NULL);
  }

  // Op 3 on table `id`; FALSE when no answer came.
  static BOOL Action(CDBClientSocket& socket, DWORD id, const std::string& path, WORD action, COpenAnswer& answer,
                     DWORD flags = 0) {
    CDBAction request(path.c_str(), action, flags);
    return socket.GetInfoEx(CPacketHead(DBOP_DBACTION, id), &request, &answer.info, DBOP_DBACTION_REPLY, FALSE,
                            WAIT);
  }
  // Opens `path`: the table id, 0 when refused (`code` gets the code).
  static DWORD Open(CDBClientSocket& socket, const std::string& path, WORD* code = nullptr) {
    COpenAnswer answer;
    if (!Action(socket, 0, path, CDBAction::OPEN, answer)) return 0;
    if (code != nullptr) *code = answer.info.m_wCode;
    return answer.info.m_wCode == DBERROR_NULL ? answer.info.m_dwTableID : 0;
  }
  static WORD Close(CDBClientSocket& socket, DWORD id) {
    COpenAnswer answer;
    if (!Action(socket, id, "", CDBAction::CLOSE, answer)) return 0xFFFF;
    return answer.info.m_wCode;
  }
  // Op 11 or 22 into `record` (laid out by the caller or empty).
  static WORD GetRecord(CDBClientSocket& socket, DWORD id, WORD op, DWORD at, CRecBase& record, DWORD full = 0) {
    CGetRecord request(at, full, 0);
    CRecordReply reply(&record, full ? 1 : 0);
    if (!socket.GetInfoEx(CPacketHead(op, id), &request, &reply, DBOP_GETRECORD_REPLY, FALSE, WAIT)) return 0xFFFF;
    return reply.m_wCode;
  }
  // The server's end of the client's connection.
  CDBServerSocket* ServerEnd(CDBClientSocket& socket, CClientRef& ref) {
    ref = m_server.GetByID(socket.GetID());
    return dynamic_cast<CDBServerSocket*>(ref.Get());
  }
  // TRUE when the server ended the connection (an exchange then fails).
  static bool Ended(CDBClientSocket& socket) {
    CGetDriveAck ack;
    return !socket.GetInfo(DBOP_GETDRIVE, nullptr, &ack, DBOP_GETDRIVE_REPLY, FALSE, WAIT);
  }

  std::unique_ptr<CUserManage> m_manager;
  CUserManage* m_saved = nullptr;
  CDBListenSocket m_server;
  UINT m_port = 0;
  DWORD m_tables = 0;
};

TEST_F(DBServerSocketTest, AdmissionWithUserControl) {
  {  // Op 3 before the hello: no reply, the connection ends.
    CDBClientSocket socket;
    ASSERT_TRUE(socket.ConnectSocket("127.0.0.1", m_port));
    COpenAnswer answer;
    EXPECT_FALSE(Action(socket, 0, "res/R/t.qef", CDBAction::OPEN, answer));
  }
  {  // Before a login any op but 134 ends it.
    CDBClientSocket socket;
    Connect(socket);
    EXPECT_TRUE(Ended(socket));
  }
  {  // A wrong password: 38, then the connection ends.
    CDBClientSocket socket;
    Connect(socket);
    EXPECT_EQ(socket.Login("bob", "bad", nullptr), DBERROR_PASSWORD);
    EXPECT_TRUE(Ended(socket));
  }
  {  // The login reply carries "密码" without a value; later ops are served.
    CDBClientSocket socket;
    Connect(socket);
    CLoginRequest request("bob", "Pw1", 0, 0);
    CLoginReply reply;
    ASSERT_TRUE(socket.GetInfo(DBOP_LOGIN, &request, &reply, DBOP_LOGIN_REPLY, FALSE, WAIT));
    EXPECT_EQ(reply.m_wCode, DBERROR_NULL);
    EXPECT_STREQ(reply.m_user.ID(), "bob");
    EXPECT_NE(reply.m_user.UserPassword(), nullptr);
    EXPECT_EQ(reply.m_user.Password(), nullptr);
    EXPECT_FALSE(Ended(socket));
    CClientRef ref;
    CDBServerSocket* end = ServerEnd(socket, ref);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->UserLogin(), 1);
    EXPECT_EQ(end->Login().IsConfined(), 1);
    // A resource the user's group has no right on: 37, then the end.
    EXPECT_EQ(socket.InitResource("H", "R", nullptr, nullptr), DBERROR_USER);
    EXPECT_TRUE(Ended(socket));
  }
  {  // An op outside the protocol is ignored and the connection goes on; an
     // op whose body this server cannot read ends it.
    CDBClientSocket socket;
    ConnectAs(socket, "bob");
    EXPECT_TRUE(socket.SendPacket(CPacketHead(999, 0), nullptr, TRUE));
    EXPECT_FALSE(Ended(socket));
    EXPECT_TRUE(socket.SendPacket(CPacketHead(DBOP_ADDRECORD, 0), nullptr, TRUE));
    EXPECT_TRUE(Ended(socket));
  }

  // Anonymous login: a refused account changes nothing; then the first op
  // is served as the anonymous user and a later login switches the user.
  EXPECT_EQ(m_server.SetAnonymUser("bob", "bad"), DBERROR_PASSWORD);
  EXPECT_EQ(m_server.AnonymEnabled(), 0);
  ASSERT_EQ(m_server.SetAnonymUser("eve", "Pw1"), DBERROR_NULL);
  EXPECT_EQ(m_server.AnonymEnabled(), 1);
  CDBClientSocket socket;
  Connect(socket);
  EXPECT_FALSE(Ended(socket));
  CClientRef ref;
  CDBServerSocket* end = ServerEnd(socket, ref);
  ASSERT_NE(end, nullptr);
  EXPECT_STREQ(end->Login().User()->ID(), "eve");
  EXPECT_EQ(Open(socket, "/G/R\\t.qef"), 0u);  // eve has no right on G
  ASSERT_EQ(socket.Login("bob", "Pw1", nullptr), DBERROR_NULL);
  EXPECT_STREQ(end->Login().User()->ID(), "bob");
  const DWORD id = Open(socket, "/G/R\\t.qef");
  EXPECT_NE(id, 0u);
  EXPECT_EQ(Close(socket, id), DBERROR_NULL);
  EXPECT_EQ(socket.Login("bob", "bad", nullptr), DBERROR_PASSWORD);
  EXPECT_TRUE(Ended(socket));
}

TEST_F(DBServerSocketTest, WithoutUserControlEveryOpIsServed) {
  m_manager->SetControls(0, 1, 1);
  CDBClientSocket socket;
  Connect(socket);
  EXPECT_FALSE(Ended(socket));
  CClientRef ref;
  CDBServerSocket* end = ServerEnd(socket, ref);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->UserLogin(), 0);
  const DWORD id = Open(socket, "res/R/t.qef");
  ASSERT_NE(id, 0u);
  // Save-as to a plain path is allowed: no user record holds every right.
  COpenAnswer answer;
  ASSERT_TRUE(Action(socket, id, Path("res/R/copy.qef"), CDBAction::SAVEAS, answer));
  EXPECT_EQ(answer.info.m_wCode, DBERROR_NULL);
  EXPECT_EQ(answer.info.m_dwMask, 320u);
  EXPECT_EQ(Close(socket, id), DBERROR_NULL);
  EXPECT_TRUE(std::filesystem::exists(m_dir / "res/R/copy.qef"));
}

TEST_F(DBServerSocketTest, OpenReadDeleteAndClose) {
  CDBClientSocket socket;
  ConnectAs(socket, "bob");
  COpenAnswer opened;
  ASSERT_TRUE(Action(socket, 0, "res/R/t.qef", CDBAction::OPEN, opened));
  ASSERT_EQ(opened.info.m_wCode, DBERROR_NULL) << (const char*)opened.info.m_strMessage;
  EXPECT_EQ(opened.info.m_dwMask, 4095u);
  const DWORD id = opened.info.m_dwTableID;
  ASSERT_NE(id, 0u);
  EXPECT_EQ(opened.base.GetFieldCount(), 2);  // the description came with the answer
  EXPECT_EQ(dbManage.OpenTableCount(), m_tables + 1);
  CClientRef ref;
  CDBServerSocket* end = ServerEnd(socket, ref);
  ASSERT_NE(end, nullptr);
  ASSERT_NE(end->GetClient(id), nullptr);
  EXPECT_EQ(end->GetClient(id)->GetClientNo(), id);

  // Every record by number and by position, value and full forms.
  for (DWORD i = 1; i <= 30; ++i) {
    SCOPED_TRACE(i);
    for (WORD op : {DBOP_GETRECORD, DBOP_GETRECORD_ORDER}) {
      for (DWORD full : {0u, 1u}) {
        CRecBase record;
        opened.base.InitRecord(record);
        ASSERT_EQ(GetRecord(socket, id, op, i, record, full), DBERROR_NULL);
        EXPECT_EQ(Text(record, 1), Name(i));
        EXPECT_EQ(Text(record, 2), Body(i));
      }
    }
  }
  {  // A field list: only those fields, in the listed order; numbers the
     // base lacks are skipped, and a list of only those gives every field.
    CRecBase two;
    opened.base.InitRecord(two);
    CGetRecord request(4, 0, 0);
    request.m_fields.Add(opened.base.GetFieldByOrder(2)->GetNo());
    request.m_fields.Add(999);
    CRecBase got;
    CRecordReply reply(&got);
    ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_GETRECORD, id), &request, &reply, DBOP_GETRECORD_REPLY, FALSE,
                                 WAIT));
    ASSERT_EQ(reply.m_wCode, DBERROR_NULL);
    ASSERT_EQ(got.GetFieldCount(), 1);
    EXPECT_EQ(Text(got, 1), Body(4));
    CGetRecord none(4, 0, 0);
    none.m_fields.Add(999);
    CRecBase all;
    CRecordReply allReply(&all);
    ASSERT_TRUE(
        socket.GetInfoEx(CPacketHead(DBOP_GETRECORD, id), &none, &allReply, DBOP_GETRECORD_REPLY, FALSE, WAIT));
    EXPECT_EQ(all.GetFieldCount(), 2);
  }
  {  // A missing record gives the base's code and no record.
    CRecBase record;
    EXPECT_NE(GetRecord(socket, id, DBOP_GETRECORD, 31, record), DBERROR_NULL);
  }

  // Delete by number with the record sent back, then by position without.
  {
    CRecBase deleted;
    opened.base.InitRecord(deleted);
    CGetRecord request(3, 0, CDeleteRecs::SEND_DELETED);
    CRecCountReply reply(&deleted);
    ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_DELETERECORD, id), &request, &reply, DBOP_DELETERECORD_REPLY,
                                 FALSE, WAIT));
    ASSERT_EQ(reply.m_wCode, DBERROR_NULL) << (const char*)reply.m_strMessage;
    EXPECT_EQ(Text(deleted, 1), Name(3));
    EXPECT_EQ(Text(deleted, 2), Body(3));
    CGetRecord byOrder(1, 0, 0);
    CRecCountReply second;
    ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_DELETERECORD_ORDER, id), &byOrder, &second,
                                 DBOP_DELETERECORD_REPLY, FALSE, WAIT));
    EXPECT_EQ(second.m_wCode, DBERROR_NULL);
    CClientDB* handle = end->GetClient(id);
    EXPECT_EQ(second.m_dwFirst, handle->GetTotalRec());
    EXPECT_EQ(second.m_dwSecond, handle->GetRecCount());
    EXPECT_EQ(second.m_dwSecond, reply.m_dwSecond - 1);
  }

  // Save, flush, pack, reopen and an unknown action answer on the base.
  for (WORD action : std::vector<WORD>{CDBAction::SAVE, CDBAction::FLUSH, CDBAction::REOPEN, 512}) {
    SCOPED_TRACE(action);
    COpenAnswer answer;
    ASSERT_TRUE(Action(socket, id, "", action, answer));
    EXPECT_EQ(answer.info.m_wCode, DBERROR_NULL) << (const char*)answer.info.m_strMessage;
    EXPECT_EQ(answer.info.m_dwTableID, id);
    EXPECT_EQ(answer.info.m_dwMask, action == CDBAction::REOPEN ? 4095u : 0u);
  }

  // Close: 0; the id is gone, so a second close and a read give 52.
  EXPECT_EQ(Close(socket, id), DBERROR_NULL);
  EXPECT_EQ(dbManage.OpenTableCount(), m_tables);
  COpenAnswer again;
  ASSERT_TRUE(Action(socket, id, "", CDBAction::CLOSE, again));
  EXPECT_EQ(again.info.m_wCode, DBERROR_UNKNOWN);
  EXPECT_EQ(again.info.m_dwMask, 0u);
  EXPECT_EQ(again.info.m_dwTableID, 0u);
  CRecBase record;
  EXPECT_EQ(GetRecord(socket, id, DBOP_GETRECORD, 1, record), DBERROR_UNKNOWN);
  for (WORD action : std::vector<WORD>{CDBAction::SAVE, CDBAction::PACK, CDBAction::CLEAR, CDBAction::REMOVE, CDBAction::FLUSH,
                      CDBAction::REOPEN}) {
    COpenAnswer answer;
    ASSERT_TRUE(Action(socket, id, "", action, answer));
    EXPECT_EQ(answer.info.m_wCode, DBERROR_UNKNOWN) << action;
  }
  CLock lock(1, 1);
  CDBError locked;
  ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_LOCK, id), &lock, &locked, DBOP_LOCK_REPLY, FALSE, WAIT));
  EXPECT_EQ(locked.m_wCode, DBERROR_UNKNOWN);
}

TEST_F(DBServerSocketTest, CreateDeleteAndLock) {
  const DWORD clients = dbManage.ClientCount();  // the user manager's handles
  CDBClientSocket socket;
  ConnectAs(socket, "bob");
  COpenAnswer created;
  ASSERT_TRUE(Action(socket, 0, "res/R/new.qef", CDBAction::CREATE, created));
  ASSERT_EQ(created.info.m_wCode, DBERROR_NULL) << (const char*)created.info.m_strMessage;
  EXPECT_EQ(created.info.m_dwMask, 4095u);
  // A close whose flags ask to keep the handle registered still lets it go
  // (the next create would meet a freed handle in the manager's list).
  COpenAnswer keep;
  ASSERT_TRUE(Action(socket, created.info.m_dwTableID, "", CDBAction::CLOSE, keep, 2));
  EXPECT_EQ(keep.info.m_wCode, DBERROR_NULL);
  EXPECT_EQ(dbManage.ClientCount(), clients);
  // A create with the ODBC bit would take the path text for an ODBC
  // description: refused.
  COpenAnswer odbc;
  ASSERT_TRUE(Action(socket, 0, "res/R/o.qef", CDBAction::CREATE, odbc, 0x100));
  EXPECT_EQ(odbc.info.m_wCode, DBERROR_NOTSUPPORT);
  COpenAnswer again;
  ASSERT_TRUE(Action(socket, 0, "res/R/new2.qef", CDBAction::CREATE, again));
  EXPECT_EQ(again.info.m_wCode, DBERROR_NULL);
  EXPECT_EQ(Close(socket, again.info.m_dwTableID), DBERROR_NULL);

  // Lock and unlock through the manager.
  const DWORD id = Open(socket, "res/R/t.qef");
  ASSERT_NE(id, 0u);
  for (DWORD on : {1u, 0u}) {
    CLock lock(2, on);
    CDBError reply;
    ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_LOCK, id), &lock, &reply, DBOP_LOCK_REPLY, FALSE, WAIT));
    EXPECT_EQ(reply.m_wCode, DBERROR_NULL) << on;
  }

  // A local delete takes the handle: its files and its id are gone.
  COpenAnswer removed;
  ASSERT_TRUE(Action(socket, id, "", CDBAction::REMOVE, removed));
  EXPECT_EQ(removed.info.m_wCode, DBERROR_NULL) << (const char*)removed.info.m_strMessage;
  EXPECT_FALSE(std::filesystem::exists(m_dir / "res/R/t.qef"));
  CClientRef ref;
  CDBServerSocket* end = ServerEnd(socket, ref);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->ClientTableCount(), 0);
  COpenAnswer saved;
  ASSERT_TRUE(Action(socket, id, "", CDBAction::SAVE, saved));
  EXPECT_EQ(saved.info.m_wCode, DBERROR_UNKNOWN);
  EXPECT_EQ(Close(socket, id), DBERROR_UNKNOWN);
  EXPECT_EQ(dbManage.OpenTableCount(), m_tables);
}

TEST_F(DBServerSocketTest, PathsAndRights) {
  std::filesystem::create_symlink(m_dir / "outside", m_dir / "res/R/link");
  CDBClientSocket bob, eve;
  ConnectAs(bob, "bob");
  ConnectAs(eve, "eve");
  const struct {
    CDBClientSocket* who;
    std::string path;
    WORD code;  // 0: opens
  } cases[] = {
      {&bob, "/G/R\\t.qef", DBERROR_NULL},
      {&bob, Path("res/R/t.qef"), DBERROR_NULL},
      {&bob, "res/R/t.qef", DBERROR_NULL},
      {&eve, "res/R/t.qef", DBERROR_NULL},        // a served folder, no resource
      {&eve, "/G/R\\t.qef", DBERROR_FILE},        // no right on G
      {&bob, Path("outside/t.qef"), DBERROR_FILE},  // outside the served folders
      {&bob, "res/R/../../outside/t.qef", DBERROR_FILE},
      {&bob, "res/R/link/t.qef", DBERROR_FILE},
      {&bob, "//127.0.0.1:1\\t.qef", DBERROR_FILE},  // another server: never from here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    WORD code = 0xFFFF;
    const DWORD id = Open(*c.who, c.path, &code);
    if (c.code == DBERROR_NULL) {
      EXPECT_EQ(code, DBERROR_NULL);
      EXPECT_EQ(Close(*c.who, id), DBERROR_NULL);
    } else {
      EXPECT_NE(code, DBERROR_NULL);
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(id, 0u);
    }
  }

  // Save-as: a plain path needs "X"; the administrator holds it.
  const DWORD id = Open(bob, "res/R/t.qef");
  ASSERT_NE(id, 0u);
  COpenAnswer refused;
  ASSERT_TRUE(Action(bob, id, Path("res/R/copy.qef"), CDBAction::SAVEAS, refused));
  EXPECT_EQ(refused.info.m_wCode, DBERROR_ACCESSDENY);
  EXPECT_EQ(refused.info.m_dwMask, 0u);
  EXPECT_FALSE(std::filesystem::exists(m_dir / "res/R/copy.qef"));
  EXPECT_EQ(Close(bob, id), DBERROR_NULL);
  CDBClientSocket admin;
  ConnectAs(admin, "admin");
  const DWORD adminID = Open(admin, "res/R/t.qef");
  ASSERT_NE(adminID, 0u);
  COpenAnswer allowed;
  ASSERT_TRUE(Action(admin, adminID, Path("res/R/copy.qef"), CDBAction::SAVEAS, allowed));
  EXPECT_EQ(allowed.info.m_wCode, DBERROR_NULL) << (const char*)allowed.info.m_strMessage;
  EXPECT_EQ(Close(admin, adminID), DBERROR_NULL);
}

TEST_F(DBServerSocketTest, FileTransferRights) {
  std::filesystem::create_symlink(m_dir / "outside", m_dir / "res/R/link");
  std::ofstream(Path("source.txt"), std::ios::binary) << "payload bytes";
  std::ofstream(Path("outside/secret.txt"), std::ios::binary) << "secret";
  std::ofstream(Path("res/S/served.txt"), std::ios::binary) << "served";
  CDBClientSocket bob;
  ConnectAs(bob, "bob");
  const struct {
    std::string target;
    FILEERROR result;
    std::string stored;  // where it lands; empty: nowhere
  } sends[] = {
      {Path("res/R/in.txt"), FILEERROR_OK, "res/R/in.txt"},
      {"/G/R\\sub.txt", FILEERROR_OK, "res/R/sub.txt"},
      {Path("outside/in.txt"), FILEERROR_CREATE, ""},
      {"res/R/../../outside/up.txt", FILEERROR_CREATE, ""},
      {"res/R/link/linked.txt", FILEERROR_CREATE, ""},
      {"/G\\", FILEERROR_CREATE, ""},  // group folders name no file
  };
  for (const auto& c : sends) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(bob.SendFile(c.target.c_str(), Path("source.txt").c_str()), c.result);
    if (!c.stored.empty()) {
      EXPECT_EQ(ReadAll(Path(c.stored)), "payload bytes");
    }
    // The refused stream was read to its end: the connection goes on.
    EXPECT_FALSE(Ended(bob));
  }
  EXPECT_FALSE(std::filesystem::exists(m_dir / "outside/in.txt"));
  EXPECT_FALSE(std::filesystem::exists(m_dir / "outside/up.txt"));
  EXPECT_FALSE(std::filesystem::exists(m_dir / "outside/linked.txt"));
  // No name: a temporary file of the server's own.
  CString stored;
  EXPECT_EQ(bob.SendFile("", Path("source.txt").c_str(), &stored), FILEERROR_OK);
  EXPECT_EQ(ReadAll((const char*)stored), "payload bytes");
  std::filesystem::remove((const char*)stored);

  const struct {
    std::string source;
    FILEERROR result;
    std::string content;
  } fetches[] = {
      {Path("res/S/served.txt"), FILEERROR_OK, "served"},
      {"/G/S\\served.txt", FILEERROR_OK, "served"},
      {Path("outside/secret.txt"), FILEERROR_SOURCE, ""},
      {"res/R/link/secret.txt", FILEERROR_SOURCE, ""},
      {"res/S/../../outside/secret.txt", FILEERROR_SOURCE, ""},
  };
  for (const auto& c : fetches) {
    SCOPED_TRACE(c.source);
    std::filesystem::remove(m_dir / "got.txt");
    EXPECT_EQ(bob.GetFile(Path("got.txt").c_str(), c.source.c_str()), c.result);
    if (c.result == FILEERROR_OK) {
      EXPECT_EQ(ReadAll(Path("got.txt")), c.content);
    } else {
      EXPECT_FALSE(std::filesystem::exists(m_dir / "got.txt"));
    }
    EXPECT_FALSE(Ended(bob));
  }
}

TEST_F(DBServerSocketTest, FieldDeleteNeedsTheFileAlone) {
  CDBClientSocket first, second;
  ConnectAs(first, "bob");
  ConnectAs(second, "bob");
  const DWORD a = Open(first, "res/R/t.qef");
  const DWORD b = Open(second, "res/R/t.qef");
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);  // table ids are unique in the server process
  EXPECT_EQ(dbManage.OpenTableCount(), m_tables + 1);
  CDeleteField request(1);
  CDBError reply;
  ASSERT_TRUE(first.GetInfoEx(CPacketHead(DBOP_DELETEFIELD_ORDER, a), &request, &reply, DBOP_DELETEFIELD_REPLY,
                              FALSE, WAIT));
  EXPECT_EQ(reply.m_wCode, DBERROR_ACCESSDENY);
  EXPECT_EQ(Close(second, b), DBERROR_NULL);
  ASSERT_TRUE(first.GetInfoEx(CPacketHead(DBOP_DELETEFIELD_ORDER, a), &request, &reply, DBOP_DELETEFIELD_REPLY,
                              FALSE, WAIT));
  EXPECT_EQ(reply.m_wCode, DBERROR_NULL);
  CRecBase record;
  ASSERT_EQ(GetRecord(first, a, DBOP_GETRECORD, 2, record), DBERROR_NULL);
  EXPECT_EQ(record.GetFieldCount(), 1);
  EXPECT_EQ(Text(record, 1), Body(2));
  CDeleteField missing(99);
  ASSERT_TRUE(first.GetInfoEx(CPacketHead(DBOP_DELETEFIELD, a), &missing, &reply, DBOP_DELETEFIELD_REPLY, FALSE,
                              WAIT));
  EXPECT_NE(reply.m_wCode, DBERROR_NULL);
  ASSERT_TRUE(first.GetInfoEx(CPacketHead(DBOP_DELETEFIELD, 4242), &missing, &reply, DBOP_DELETEFIELD_REPLY, FALSE,
                              WAIT));
  EXPECT_EQ(reply.m_wCode, DBERROR_UNKNOWN);
  EXPECT_EQ(Close(first, a), DBERROR_NULL);
}

TEST_F(DBServerSocketTest, DroppedClientsLeaveNoHandles) {
  {
    CDBClientSocket socket;
    ConnectAs(socket, "bob");
    for (const char* path : {"res/R/t.qef", "res/R/t.qef", "/G/R\\t.qef"}) ASSERT_NE(Open(socket, path), 0u);
    CClientRef ref;
    CDBServerSocket* end = ServerEnd(socket, ref);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->ClientTableCount(), 3);
    EXPECT_EQ(dbManage.OpenTableCount(), m_tables + 1);
  }  // the client drops with three handles open
  // The connection leaves the list before it is deleted with its handles.
  EXPECT_TRUE(dbnettest::WaitFor([&] { return m_server.ClientCount() == 0; }, 5000));
  EXPECT_TRUE(dbnettest::WaitFor([&] { return dbManage.OpenTableCount() == m_tables; }, 5000));
  CClientDB probe;  // no user entry left in the file's state: it opens alone
  ASSERT_EQ(probe.Open(Path("res/R/t.qef").c_str()), DBERROR_NULL);
  EXPECT_EQ(dbManage.OpenTableCount(), m_tables + 1);
  EXPECT_EQ(probe.DeleteFieldByOrder(2), DBERROR_NULL);
}

TEST_F(DBServerSocketTest, ManyClientsReadOneTable) {
  const int CLIENTS = 20;
  std::atomic<int> failures{0}, open{0};
  std::atomic<bool> allOpen{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < CLIENTS; ++c) {
    threads.emplace_back([&, c] {
      CDBClientSocket socket;
      if (!socket.ConnectServer("127.0.0.1", m_port) || socket.Login("bob", "Pw1", nullptr) != DBERROR_NULL) {
        ++failures;
        return;
      }
      const DWORD id = Open(socket, c % 2 ? "res/R/t.qef" : "/G/R\\t.qef");
      if (id == 0) ++failures;
      ++open;
      while (!allOpen.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      CQBase base;
      base.AddField("name", 'C', 40, 0, 1);
      base.AddField("body", 'C', 0, 0, 1);
      for (DWORD i = 1; i <= 30; ++i) {
        CRecBase record;
        base.InitRecord(record);
        const DWORD at = (i + c) % 30 + 1;
        if (GetRecord(socket, id, DBOP_GETRECORD, at, record) != DBERROR_NULL || Text(record, 1) != Name(at) ||
            Text(record, 2) != Body(at))
          ++failures;
      }
      if (Close(socket, id) != DBERROR_NULL) ++failures;
    });
  }
  EXPECT_TRUE(dbnettest::WaitFor([&] { return open.load() == CLIENTS; }, 20000));
  EXPECT_EQ(dbManage.OpenTableCount(), m_tables + 1);
  allOpen = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(dbnettest::WaitFor([&] { return m_server.ClientCount() == 0; }, 5000));
  EXPECT_TRUE(dbnettest::WaitFor([&] { return dbManage.OpenTableCount() == m_tables; }, 5000));
}

TEST(DBServerSocketTable, EntriesAndRecordNotice) {
  CDBServerSocket connection(nullptr);
  CClientDB first, second;
  EXPECT_EQ(connection.GetClient(5), nullptr);
  EXPECT_EQ(connection.RemoveClient(5), nullptr);  // nothing changes
  connection.SetClient(5, &first);
  connection.SetClient(21, &second);
  EXPECT_EQ(connection.GetClient(5), &first);
  connection.SetClient(5, &second);  // replaces, closes nothing
  EXPECT_EQ(connection.GetClient(5), &second);
  EXPECT_EQ(connection.ClientTableCount(), 2);
  EXPECT_EQ(connection.RemoveClient(5), &second);
  EXPECT_EQ(connection.RemoveClient(5), nullptr);
  EXPECT_EQ(connection.RemoveClient(21), &second);
  EXPECT_EQ(connection.ClientTableCount(), 0);
  // The notice is sent once (here the send fails: no peer), then not again
  // until the client re-arms it.
  EXPECT_EQ(connection.SendRecMsg(7), 0);
  EXPECT_EQ(connection.SendRecMsg(8), 1);
  CPacketHead rearm(DBOP_RECORDNOTICE, 0);
  EXPECT_TRUE(connection.DealWithPacket(rearm, nullptr));
  EXPECT_EQ(connection.SendRecMsg(9), 0);
}

// ---- remote bases through client handles -------------------------------------

TEST_F(DBServerSocketTest, RemoteTableThroughAHandle) {
  CDBConnect login;
  ASSERT_EQ(login.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);
  {
    CClientDB h(&login);
    ASSERT_EQ(h.Open("res/R/t.qef"), DBERROR_NULL) << h.GetError();
    EXPECT_EQ(h.IsRemote(), 1);
    EXPECT_EQ(dbManage.OpenTableCount(), m_tables + 1);  // the server's base
    EXPECT_EQ(h.GetFieldCount(), 2);
    EXPECT_EQ(h.GetTotalRec(), 30u);
    EXPECT_EQ(h.GetRecCount(), 30u);
    for (DWORD i = 1; i <= 30; ++i) {
      CRecBase byNo, byOrder;
      h->InitRecord(byNo);
      h->InitRecord(byOrder);
      ASSERT_EQ(h.LoadRecByNoTo(i, &byNo, 0), DBERROR_NULL) << i;
      EXPECT_EQ(byNo.GetNo(), i);
      EXPECT_EQ(Text(byNo, 1), Name(i));
      EXPECT_EQ(Text(byNo, 2), Body(i));
      ASSERT_EQ(h.LoadFullRecByOrderTo(i, &byOrder, 0), DBERROR_NULL) << i;
      EXPECT_EQ(Text(byOrder, 2), Body(i));
    }
    // A missing record: the server's code, the number still given.
    CRecBase missing;
    h->InitRecord(missing);
    EXPECT_NE(h.LoadRecByNoTo(77, &missing, 0), DBERROR_NULL);
    EXPECT_EQ(missing.GetNo(), 77u);

    // Delete with the record returned; the counts follow the server's.
    CRecBase deleted;
    h->InitRecord(deleted);
    ASSERT_EQ(h.DeleteRecordByNo(5, 0, &deleted), DBERROR_NULL) << h.GetError();
    EXPECT_EQ(Text(deleted, 1), Name(5));
    EXPECT_EQ(h.GetRecCount(), 29u);
    EXPECT_EQ(h.DeleteRecordByNo(6, 0, nullptr), DBERROR_NULL);
    EXPECT_EQ(h.GetRecCount(), 28u);
    EXPECT_EQ(h.Save(), DBERROR_NULL);
    EXPECT_EQ(h.Flush(), DBERROR_NULL);

    auto* remote = dynamic_cast<CRemoteBase*>(h.GetBase());
    ASSERT_NE(remote, nullptr);
    EXPECT_TRUE(remote->Lock(2, TRUE));
    EXPECT_TRUE(remote->Lock(2, FALSE));
    CString computer, full;
    ASSERT_TRUE(h.GetComputer(computer));
    EXPECT_EQ(std::string(computer), "//127.0.0.1:" + std::to_string(m_port) + "\\");
    ASSERT_TRUE(h.GetFullPath(full));
    // The full name is the server's.
    EXPECT_EQ(std::string(full), std::string(computer) + Path("res/R/t.qef"));
    EXPECT_EQ(h.Import("x", 0, 0), DBERROR_NOTSUPPORT);

    // A field goes on the server first, then here.
    ASSERT_EQ(h.DeleteFieldByOrder(1), DBERROR_NULL) << h.GetError();
    EXPECT_EQ(h.GetFieldCount(), 1);
    EXPECT_EQ(h.Save(), DBERROR_NULL);  // the schema change reaches the file
    CRecBase one;
    h->InitRecord(one);
    ASSERT_EQ(h.LoadRecByNoTo(2, &one, 0), DBERROR_NULL);
    EXPECT_EQ(Text(one, 1), Body(2));

    EXPECT_EQ(h.Close(), DBERROR_NULL);
    EXPECT_EQ(h.IsRemote(), 0);
    EXPECT_EQ(dbManage.OpenTableCount(), m_tables);
  }
  {  // A handle destroyed while open closes its table on the server.
    CClientDB h(&login);
    ASSERT_EQ(h.Open("/G/R\\t.qef"), DBERROR_NULL) << h.GetError();
    EXPECT_EQ(dbManage.OpenTableCount(), m_tables + 1);
  }
  EXPECT_EQ(dbManage.OpenTableCount(), m_tables);
  CClientRef ref;
  CDBClientSocket* socket = login;
  ASSERT_NE(socket, nullptr);
  CDBServerSocket* end = ServerEnd(*socket, ref);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->ClientTableCount(), 0);
  ref.Reset();

  {  // Refused paths come back with the server's code; no table stays.
    CClientDB outside(&login);
    EXPECT_EQ(outside.Open(Path("outside/t.qef").c_str()), DBERROR_FILE);
    CClientDB kinds(&login);
    EXPECT_EQ(kinds.Open("res/R/t.xyz"), DBERROR_NOTSUPPORT);
  }
  EXPECT_EQ(dbManage.OpenTableCount(), m_tables);
}

TEST_F(DBServerSocketTest, RemoteTableByServerPath) {
  ASSERT_EQ(m_server.SetAnonymUser("bob", "Pw1"), DBERROR_NULL);
  const std::string server = "//127.0.0.1:" + std::to_string(m_port);
  CDBConnect login;  // not connected: the path names the server
  CClientDB h(&login);
  ASSERT_EQ(h.Open((server + "\\res\\R\\t.qef").c_str()), DBERROR_NULL) << h.GetError();
  EXPECT_EQ(login.IsRemote(), 1);
  CRecBase record;
  h->InitRecord(record);
  ASSERT_EQ(h.LoadRecByOrderTo(7, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record, 1), Name(7));
  // Another server under this login: 34, nothing opened.
  CClientDB other(&login);
  EXPECT_EQ(other.Open("//127.0.0.1:1\\res\\R\\t.qef"), DBERROR_CONNECT);
  EXPECT_STREQ(other.GetError(), "不能连接服务器");
  EXPECT_EQ(dbManage.OpenTableCount(), m_tables + 1);

  // The server dies: the next exchange fails with 36 and its standard text.
  m_server.Terminate();
  EXPECT_EQ(h.LoadRecByNoTo(1, &record, 0), DBERROR_NETWORK);
  EXPECT_STREQ(h.GetError(), DBErrorByNo(DBERROR_NETWORK));
  EXPECT_EQ(dbManage.OpenTableCount(), m_tables);  // the server closed its side
}


TEST_F(DBServerSocketTest, StalledConnectionsDelayNobody) {
  // 100 clients send half a packet head and stall.
  std::vector<std::unique_ptr<CThreadSocket>> stalled;
  const BYTE half[] = {0x01, 0x00, 0x00, 0x00, 0x00};
  for (int i = 0; i < 100; ++i) {
    auto socket = std::make_unique<CThreadSocket>();
    ASSERT_TRUE(socket->Create(0, SOCK_STREAM, 0, "127.0.0.1"));
    ASSERT_TRUE(socket->Connect("127.0.0.1", m_port));
    ASSERT_EQ(socket->Send(half, sizeof half), (int)sizeof half);
    stalled.push_back(std::move(socket));
  }
  EXPECT_TRUE(dbnettest::WaitFor([&] { return m_server.ClientCount() == 100; }, 10000));
  CDBClientSocket socket;
  ConnectAs(socket, "bob");
  const DWORD id = Open(socket, "res/R/t.qef");
  ASSERT_NE(id, 0u);
  for (DWORD i = 1; i <= 20; ++i) {
    CRecBase record;
    const ULONGLONG start = GetTickCount64();
    ASSERT_EQ(GetRecord(socket, id, DBOP_GETRECORD, i, record), DBERROR_NULL);
    EXPECT_LT(GetTickCount64() - start, 1000u) << i;
  }
  EXPECT_EQ(Close(socket, id), DBERROR_NULL);
  // Closing them ends their connections (and threads): only ours is left.
  stalled.clear();
  EXPECT_TRUE(dbnettest::WaitFor([&] { return m_server.ClientCount() == 1; }, 10000));
}

TEST_F(DBServerSocketTest, TextParametersAndIndexDeletes) {
  CDBClientSocket socket;
  ConnectAs(socket, "bob");
  const DWORD id = Open(socket, "res/R/t.qef");
  ASSERT_NE(id, 0u);
  for (WORD op : {DBOP_DELETETEXTINDEX, DBOP_DELETELEVELINDEX}) {
    CDBError reply;
    ASSERT_TRUE(socket.GetInfoEx(CPacketHead(op, 4242), nullptr, &reply, DBReplyOp(op), FALSE, WAIT));
    EXPECT_EQ(reply.m_wCode, DBERROR_UNKNOWN) << op;
    ASSERT_TRUE(socket.GetInfoEx(CPacketHead(op, id), nullptr, &reply, DBReplyOp(op), FALSE, WAIT));
  }
  // The parameter set: asked for, stored and applied with field
  // descriptions (which the server frees), also for an unknown id.
  CTextBaseParam got(1);
  ASSERT_TRUE(socket.GetInfoEx(CPacketHead(DBOP_GETTEXTPARAM, id), nullptr, &got, DBOP_GETTEXTPARAM_REPLY, FALSE,
                               WAIT));
  EXPECT_EQ(got.m_listField.GetCount(), 0);
  for (DWORD target : {id, 4242u}) {
    for (WORD op : {DBOP_SAVETEXTPARAM, DBOP_SETTEXTPARAM}) {
      CTextBaseParam sent(3);
      auto* field = new CFieldBase;
      field->SetName("title");
      sent.m_listField.AddTail(field);
      EXPECT_TRUE(socket.GetInfoEx(CPacketHead(op, target), &sent, nullptr, DBReplyOp(op), FALSE, WAIT)) << op;
      sent.DeleteFields();
    }
  }
  EXPECT_FALSE(Ended(socket));
  EXPECT_EQ(Close(socket, id), DBERROR_NULL);
}

TEST_F(DBServerSocketTest, RemoteBaseOwnConnection) {
  {
    CRemoteQEF base;
    EXPECT_EQ(base.IsRemote(), 1);
    EXPECT_EQ(base.Close(0), DBERROR_NULL);  // no connection: only the local side
    CString computer("unchanged");
    EXPECT_FALSE(base.GetComputer(computer));
    EXPECT_STREQ(computer, "unchanged");
    EXPECT_EQ(base.Open("res/R/t.qef", 0, nullptr, nullptr), DBERROR_NETWORK);
    EXPECT_FALSE(base.Lock(2, TRUE));
  }
  CDBListenSocket gone;
  const UINT dead = dbnettest::StartOnFreePort(gone);
  gone.Terminate();
  CResource resource;
  const struct {
    UINT port;
    const char* password;
    const char* resourceName;
    DBERROR code;
  } cases[] = {
      {dead, "Pw1", "R", DBERROR_CONNECT},
      {m_port, "bad", "R", DBERROR_USER},
      {m_port, "Pw1", "NOPE", DBERROR_USER},
      {m_port, "Pw1", "R", DBERROR_NULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resourceName);
    CRemoteQEF base;
    base.SetResource(&resource);
    EXPECT_EQ(base.ConnectToServer("127.0.0.1", c.port, FALSE, "bob", c.password, "G", c.resourceName), c.code);
    if (std::string(c.resourceName) == "NOPE") {
      EXPECT_STREQ(base.GetError(), "不能取得资源信息");
    }
    if (c.code != DBERROR_NULL) {
      EXPECT_EQ(base.GetSocket(), nullptr);
      continue;
    }
    EXPECT_STREQ(resource.Name(), "R");
    ASSERT_EQ(base.Open("res/R/t.qef", 0, nullptr, nullptr), DBERROR_NULL) << base.GetError();
    EXPECT_NE(base.GetTableID(), 0u);
    EXPECT_EQ(base.GetTotalRec(), 30u);
    CString address, title;
    ASSERT_TRUE(base.GetIP(address));
    EXPECT_STREQ(address, "127.0.0.1");
    ASSERT_TRUE(base.GetTitle(title));
    EXPECT_STREQ(title, "//127.0.0.1\\t");
    EXPECT_EQ(dbManage.OpenTableCount(), m_tables + 1);
  }  // an open base closes its table on the server as it goes
  EXPECT_EQ(dbManage.OpenTableCount(), m_tables);
}

}  // namespace
