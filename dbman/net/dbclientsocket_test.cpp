// The client connection against the database server on loopback: logins
// (of a connection, of a login object and of a login state), resource
// lookups, file transfer both ways, the folder services with their fill
// steps, and (against a small test server) a record notice arriving during
// a wait.
#include "dbman/net/dbclientsocket.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dbcore/service/diritem.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/dbserversocket.h"
#include "dbman/net/dbtestserver.h"
#include "dbman/net/nettest.h"
#include "platform/carchive.h"
#include "platform/cfile.h"
#include "platform/testsupport.h"

namespace {

using dbnettest::CTestDBListener;

class DBClientSocketTest : public qeltest::InTempDirTest {
 protected:
  void SetUp() override {
    qeltest::InTempDirTest::SetUp();
    m_manager = std::make_unique<CUserManage>();
    m_saved = g_pUserMan;
    g_pUserMan = m_manager.get();
    MakeTables();
    m_port = dbnettest::StartOnFreePort(m_server);
  }
  void TearDown() override {
    m_server.Terminate();
    g_pUserMan = m_saved;
    m_manager.reset();
    EXPECT_EQ(dbManage.OpenTableCount(), 0u);
    qeltest::InTempDirTest::TearDown();
  }

  // Users admin (Secret1) and bob (Pw1, group staff); resources G/R ->
  // res/R and G/S -> res/S; staff may "rw" on G.
  void MakeTables() {
    for (const char* f : {"res/R/sub", "res/S", "outside", "local"}) std::filesystem::create_directories(m_dir / f);
    std::ofstream(m_dir / "res/R/a.qef") << "x";
    std::ofstream(m_dir / "res/R/sub/in.txt") << "x";
    std::ofstream(m_dir / "res/S/b.txt") << "x";
    CUserManage& m = *m_manager;
    m.SetControls(1, 1, 1);
    m.SetInitialPassword("Secret1");
    ASSERT_EQ(m.InitUserTable("user.qef"), 0);
    ASSERT_EQ(m.InitResourceTable("resource.qef"), 0);
    ASSERT_EQ(m.InitRightTable("right.qef"), 0);
    ASSERT_EQ(m.InitDefault(), 1);
    ASSERT_EQ(m.InitTable(nullptr, nullptr, nullptr, nullptr), 1);
    CUser u;
    m.UserTable().GetBase()->InitRecord(u);
    u.SetValue("用户帐号", "bob");
    u.SetValue("密码", "Pw1");
    u.SetValue("用户组别", "staff");
    u.SetValue("操作权限", "rwdc");
    ASSERT_EQ(m.UserTable().AddUser(&u), DBERROR_NULL);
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

  void Connect(CDBClientSocket& socket) { ASSERT_TRUE(socket.ConnectServer("127.0.0.1", m_port)); }
  void ConnectAsBob(CDBClientSocket& socket) {
    Connect(socket);
    ASSERT_EQ(socket.Login("bob", "Pw1", nullptr), DBERROR_NULL);
  }
  // A port nothing listens on.
  UINT DeadPort() {
    CDBListenSocket gone;
    const UINT port = dbnettest::StartOnFreePort(gone);
    gone.Terminate();
    return port;
  }

  std::unique_ptr<CUserManage> m_manager;
  CUserManage* m_saved = nullptr;
  CDBListenSocket m_server;
  UINT m_port = 0;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> Names(CDirItemList& list) {
  std::vector<std::string> out;
  for (POSITION pos = list.GetHeadPosition(); pos;) {
    CDirItem* item = static_cast<CDirItem*>(list.GetNext(pos));
    out.push_back(std::to_string(item->m_dwItemType) + ":" + (const char*)item->m_strName);
  }
  return out;
}

TEST_F(DBClientSocketTest, DefaultPorts) {
  EXPECT_EQ(CDBClientSocket::s_nDefaultPort, 8889u);
  EXPECT_EQ(CDBClientSocket::s_nDefaultManPort, 8890u);
}

TEST_F(DBClientSocketTest, LoginAndResourceResults) {
  const struct {
    const char* account;
    const char* password;
    DBERROR result;
  } logins[] = {
      {"bob", "Pw1", DBERROR_NULL},     {"bob", "pw1", DBERROR_NULL},      {"bob", "Pw2", DBERROR_PASSWORD},
      {"nobody", "Pw1", DBERROR_USER},  {"", "", DBERROR_USER},            {"admin", "Secret1", DBERROR_NULL},
  };
  for (const auto& c : logins) {
    SCOPED_TRACE(std::string(c.account) + " / " + c.password);
    CDBClientSocket socket;
    Connect(socket);
    CUser user;
    CResourceList list;
    CUserGroup group;
    ASSERT_EQ(socket.Login(c.account, c.password, &user, &list, &group), c.result);
    if (c.result != DBERROR_NULL) {
      EXPECT_EQ(user.GetFieldCount(), 0);  // filled only on success
      continue;
    }
    EXPECT_STREQ(user.ID(), c.account);
    EXPECT_STREQ(user.Password(), c.password);  // the one sent, kept
    // The server sends no list and no group.
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(group.GetFieldCount(), 0);
  }

  // The server's step itself: the password never goes back.
  CLoginReply reply;
  reply.LoginStep("bob", "Pw1");
  EXPECT_EQ(reply.m_wCode, DBERROR_NULL);
  EXPECT_STREQ(reply.m_user.ID(), "bob");
  EXPECT_NE(reply.m_user.UserPassword(), nullptr);
  EXPECT_EQ(reply.m_user.Password(), nullptr);
  reply.LoginStep("bob", "bad");
  EXPECT_EQ(reply.m_wCode, DBERROR_PASSWORD);
  EXPECT_EQ(reply.m_user.GetFieldCount(), 0);

  // Resources: the right of the logged-in user's group on the group.
  CDBClientSocket socket;
  ConnectAsBob(socket);
  CResource resource;
  CRight right;
  ASSERT_EQ(socket.InitResource("G", "R", &resource, &right), DBERROR_NULL);
  EXPECT_STREQ(resource.Name(), "R");
  EXPECT_EQ(std::string(resource.Path()), Path("res/R"));
  EXPECT_STREQ(right.Rights(), "rw");
  CResource untouched;
  EXPECT_EQ(socket.InitResource("G", "NOPE", &untouched, nullptr), DBERROR_USER);
  EXPECT_EQ(untouched.GetFieldCount(), 0);
  // The server ends a connection whose resource request failed.
  EXPECT_EQ(socket.InitResource("G", "R", nullptr, nullptr), DBERROR_NETWORK);
  CDBClientSocket other;
  ConnectAsBob(other);
  EXPECT_EQ(other.InitResource("H", "R", nullptr, nullptr), DBERROR_USER);
  // Nobody logged in on this connection: the request is refused unanswered.
  CDBClientSocket anonymous;
  Connect(anonymous);
  EXPECT_EQ(anonymous.InitResource("G", "R", nullptr, nullptr), DBERROR_NETWORK);
  // The server's step itself: no group has no right.
  CResourceReply step;
  step.LoadStep("G", "R", nullptr);
  EXPECT_EQ(step.m_wCode, DBERROR_USER);
}

TEST_F(DBClientSocketTest, LoginObjectsOverTheConnection) {
  // Connected, not logged in.
  CDBConnect login;
  ASSERT_EQ(login.Login("127.0.0.1", m_port, nullptr, nullptr), DBERROR_NULL);
  EXPECT_EQ(login.IsRemote(), 1);
  EXPECT_EQ(login.NoUserControl(), 1);
  ASSERT_NE((CDBClientSocket*)login, nullptr);
  EXPECT_EQ(login.Login("127.0.0.1", m_port, "bob", "Pw2"), DBERROR_PASSWORD);
  EXPECT_EQ(login.Login("127.0.0.1", m_port, "nobody", "Pw1"), DBERROR_USER);
  CDBClientSocket* first = login;
  ASSERT_EQ(login.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);
  EXPECT_EQ((CDBClientSocket*)login, first);  // the object is reused
  EXPECT_STREQ(login.User()->ID(), "bob");
  // Each login closed the connection before: one is left on the server.
  EXPECT_TRUE(dbnettest::WaitFor([&] { return m_server.ClientCount() == 1; }, 5000));

  // A copy has its own connection and logs in again with the kept password:
  // its resource lookup needs a logged-in user on that connection.
  CDBConnect* copy = nullptr;
  ASSERT_EQ(login.Duplicate(copy), DBERROR_NULL);
  std::unique_ptr<CDBConnect> owned(copy);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->IsRemote(), 1);
  EXPECT_NE((CDBClientSocket*)*copy, (CDBClientSocket*)login);
  EXPECT_STREQ(copy->User()->ID(), "bob");
  EXPECT_EQ(((CDBClientSocket*)*copy)->InitResource("G", "R", nullptr, nullptr), DBERROR_NULL);
  EXPECT_TRUE(dbnettest::WaitFor([&] { return m_server.ClientCount() == 2; }, 5000));
  owned.reset();
  EXPECT_EQ(login.Close(), DBERROR_NULL);
  EXPECT_EQ(login.IsRemote(), 0);
  EXPECT_EQ(login.NoUserControl(), 1);
  EXPECT_TRUE(dbnettest::WaitFor([&] { return m_server.ClientCount() == 0; }, 5000));

  // A dead server: 36; the login is remote all the same, so a base opened
  // under it is never the local file of that name.
  const UINT dead = DeadPort();
  CDBConnect failed;
  EXPECT_EQ(failed.Login("127.0.0.1", dead, "bob", "Pw1"), DBERROR_NETWORK);
  EXPECT_EQ(failed.IsRemote(), 1);
  WriteAll(Path("t.qef"), "not a table");
  const size_t tables = dbManage.OpenTableCount();  // the user manager's
  {
    CClientDB handle(&failed);
    EXPECT_EQ(handle.Open("t.qef"), DBERROR_NETWORK);
    EXPECT_EQ(dbManage.OpenTableCount(), tables);
    CClientDB fresh(&failed);
    EXPECT_EQ(fresh.Open("u.qef"), DBERROR_NETWORK);
  }
  EXPECT_FALSE(std::filesystem::exists(m_dir / "u.qef"));
  CDBConnect* none = nullptr;
  EXPECT_EQ(failed.Duplicate(none), DBERROR_NETWORK);
  EXPECT_EQ(none, nullptr);
  // The same object can still reach a live server.
  EXPECT_EQ(failed.Login("127.0.0.1", m_port, "bob", "Pw1"), DBERROR_NULL);

  // A login state: host and port from the server text.
  CUserInfo info;
  const std::string server = "127.0.0.1:" + std::to_string(m_port);
  EXPECT_EQ(info.Login(server.c_str(), "bob", "Pw2"), DBERROR_PASSWORD);
  EXPECT_EQ(info.IsRemote(), 0);
  ASSERT_EQ(info.Login(server.c_str(), "bob", "Pw1"), DBERROR_NULL);
  EXPECT_EQ(info.IsRemote(), 1);
  EXPECT_STREQ(info.m_strServer, "127.0.0.1");
  EXPECT_EQ(info.m_nPort, m_port);
  EXPECT_STREQ(info.m_user.ID(), "bob");
  const std::string deadServer = "127.0.0.1:" + std::to_string(dead);
  EXPECT_EQ(info.Login(deadServer.c_str(), "bob", "Pw1"), DBERROR_NETWORK);
}

TEST_F(DBClientSocketTest, FilesTravelBothWaysWhole) {
  CDBClientSocket socket;
  ConnectAsBob(socket);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (size_t size : {size_t(0), size_t(256), size_t(257), size_t(5) * 1024 * 1024}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = (char)random();
    const std::string source = Path("local/src.bin"), stored = Path("res/S/stored.bin"),
                      back = Path("local/back.bin");
    WriteAll(source, bytes);
    CString written;
    ASSERT_EQ(socket.SendFile(stored.c_str(), source.c_str(), &written), FILEERROR_OK);
    EXPECT_EQ(std::string(written), stored);
    EXPECT_EQ(ReadAll(stored), bytes);
    ASSERT_EQ(socket.GetFile(back.c_str(), stored.c_str()), FILEERROR_OK);
    EXPECT_TRUE(std::filesystem::exists(back));
    EXPECT_EQ(ReadAll(back), bytes);
  }

  // A missing source on either side: 3, and no file on the other.
  EXPECT_EQ(socket.SendFile(Path("res/S/none.bin").c_str(), Path("local/missing").c_str()), FILEERROR_SOURCE);
  EXPECT_FALSE(std::filesystem::exists(m_dir / "res/S/none.bin"));
  EXPECT_EQ(socket.GetFile(Path("local/none.bin").c_str(), Path("res/S/missing").c_str()), FILEERROR_SOURCE);
  EXPECT_FALSE(std::filesystem::exists(m_dir / "local/none.bin"));

  // A target that cannot be made: 2, the stream read to its end, so the
  // next request on the connection works.
  WriteAll(Path("local/src.bin"), std::string(1000, 'q'));
  EXPECT_EQ(socket.SendFile(Path("nofolder/x.bin").c_str(), Path("local/src.bin").c_str()), FILEERROR_CREATE);
  EXPECT_EQ(socket.GetFile(Path("nofolder/y.bin").c_str(), Path("res/S/stored.bin").c_str()), FILEERROR_CREATE);
  EXPECT_EQ(socket.InitResource("G", "S", nullptr, nullptr), DBERROR_NULL);
  EXPECT_EQ(socket.SendFile(Path("res/S/again.bin").c_str(), Path("local/src.bin").c_str()), FILEERROR_OK);
  EXPECT_EQ(ReadAll(Path("res/S/again.bin")), std::string(1000, 'q'));

  // No name: a new temporary file on the server, whose path comes back.
  CString temporary;
  ASSERT_EQ(socket.SendFile("", Path("local/src.bin").c_str(), &temporary), FILEERROR_OK);
  ASSERT_FALSE(temporary.IsEmpty());
  EXPECT_EQ(ReadAll((const char*)temporary), std::string(1000, 'q'));
  std::filesystem::remove((const char*)temporary);

  // A dead connection: 1.
  m_server.Terminate();
  EXPECT_EQ(socket.SendFile(Path("res/S/late.bin").c_str(), Path("local/src.bin").c_str()), FILEERROR_EXCHANGE);
  EXPECT_EQ(socket.GetFile(Path("local/late.bin").c_str(), Path("res/S/again.bin").c_str()), FILEERROR_EXCHANGE);
}

// The receiver gathers blocks before writing: a stream that breaks off
// still leaves every block that arrived in the file, and the blocks of a
// sender cut into 256-byte pieces whatever it read at once.
TEST_F(DBClientSocketTest, TransferBlocksAcrossLargeFilePieces) {
  const size_t size = 70000;  // more than one piece each way
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i++) bytes[i] = (char)(i * 7 + i / 251);
  WriteAll(Path("local/src.bin"), bytes);
  CMemFile stream;
  {
    CSendFile send("", Path("local/src.bin").c_str(), 0);  // the receiver keeps its name
    CArchive ar(&stream, CArchive::store);
    send.Serialize(ar);
  }
  std::vector<BYTE> wire(stream.GetData(), stream.GetData() + stream.GetLength());
  const size_t blocks = (size + 255) / 256;
  const size_t head = 4 + 1 + 2;  // keep, empty name, status
  ASSERT_EQ(wire.size(), head + blocks * 8 + size + 8);
  const size_t last = head + (blocks - 1) * (8 + 256);  // the short last block
  EXPECT_EQ(wire[last + 4] + 256 * wire[last + 5], (int)(size - (blocks - 1) * 256));

  // Cut inside block 260, past the first full piece: the 259 blocks before
  // it are in the file.
  const size_t cut = head + 259 * (8 + 256) + 8 + 100;
  ASSERT_LT(cut, wire.size());
  CMemFile partial(wire.data(), (UINT)cut);
  CSendFile receive(Path("local/partial.bin").c_str(), nullptr, 0);
  bool threw = false;
  try {
    CArchive ar(&partial, CArchive::load);
    receive.Serialize(ar);
  } catch (const CArchiveException&) {
    threw = true;
  }
  EXPECT_TRUE(threw);
  EXPECT_EQ(ReadAll(Path("local/partial.bin")), bytes.substr(0, 259 * 256));
}

TEST_F(DBClientSocketTest, FolderServicesOnFullPaths) {
  CDBClientSocket socket;
  ConnectAsBob(socket);
  auto list = [&](const std::string& path, CGetDirAck& ack) {
    CGetDir request(path.c_str(), "", "");
    ASSERT_TRUE(socket.GetInfo(DBOP_GETDIR, &request, &ack, DBOP_GETDIR_REPLY, TRUE, -1));
  };
  {
    CGetDirAck ack;
    list("res/R", ack);
    EXPECT_EQ(ack.m_dwResult, 1u);
    EXPECT_EQ(std::string(ack.m_strFolder), Path("res/R") + "\\");
    EXPECT_EQ(Names(*ack.m_pItems), (std::vector<std::string>{"4:a.qef", "0:sub"}));
  }
  {
    // A resource path: the folder text is the path as given.
    CGetDirAck ack;
    list("/G/R\\sub\\", ack);
    EXPECT_EQ(ack.m_dwResult, 1u);
    EXPECT_STREQ(ack.m_strFolder, "/G/R\\sub\\");
    EXPECT_EQ(Names(*ack.m_pItems), (std::vector<std::string>{"1:in.txt"}));
  }
  {
    // The top, no folder: the groups the user's group has a right on.
    CGetDirAck top;
    list("", top);
    EXPECT_EQ(top.m_dwResult, 1u);
    EXPECT_EQ(Names(*top.m_pItems), (std::vector<std::string>{"15:G"}));
    EXPECT_STREQ(top.m_strFolder, "");
  }
  {
    // A server login is confined: plain folders outside what it serves are refused.
    CGetDirAck ack;
    list("outside", ack);
    EXPECT_EQ(ack.m_dwResult, 0u);
    EXPECT_EQ(ack.m_pItems->GetCount(), 0);
  }

  // File checks: a file, a folder (its full path and content), nothing.
  auto check = [&](const std::string& path, const char* name, CCheckFileAck& ack) {
    CCheckFile request(path.c_str(), name, "", "");
    ASSERT_TRUE(socket.GetInfo(DBOP_CHECKFILE, &request, &ack, DBOP_CHECKFILE_REPLY, TRUE, -1));
  };
  {
    CCheckFileAck ack;
    check("res/R", "a.qef", ack);
    EXPECT_EQ(ack.m_dwResult, 1u);
    EXPECT_STREQ(ack.m_pItem->m_strName, "a.qef");
    EXPECT_EQ(ack.m_pItem->m_dwItemType, (DWORD)DIRITEM_QBASE);
  }
  {
    CCheckFileAck ack;
    check("res/R", "SUB", ack);
    EXPECT_EQ(ack.m_dwResult, 1u);
    EXPECT_EQ(std::string(ack.m_pItem->m_strName), Path("res/R") + "\\sub\\");
    EXPECT_EQ(Names(*ack.m_pItems), (std::vector<std::string>{"1:in.txt"}));
  }
  {
    CCheckFileAck ack;
    check("res/R", "none.txt", ack);
    EXPECT_EQ(ack.m_dwResult, 1u);
    EXPECT_EQ(ack.m_pItem->m_dwItemType, (DWORD)DIRITEM_OTHER);
    EXPECT_STREQ(ack.m_pItem->m_strName, "");
  }
  {
    // With group folders the resource and the group's right come along.
    CCheckFileAck ack;
    check("/G/R\\", "sub", ack);
    EXPECT_EQ(ack.m_dwResult, 1u);
    EXPECT_STREQ(ack.m_pItem->m_strName, "/G/R\\sub\\");
    EXPECT_EQ(Names(*ack.m_pItems), (std::vector<std::string>{"1:in.txt"}));
    EXPECT_STREQ(ack.m_resource.Name(), "R");
    EXPECT_STREQ(ack.m_right.Rights(), "rw");
  }
  {
    CCheckFileAck ack;
    check("/G/NOPE\\", "x", ack);
    EXPECT_EQ(ack.m_dwResult, 0u);
  }

  // Drives from the drive map, the process folder as the current one.
  WriteAll(Path("drives.ini"), "[Drive C]\nFolder=" + Path("res") + "\nKind=10\nLabel=" +
                                   std::string(30, 'L') + "数据数据数据数据数据数据\n[Drive E]\nFolder=" +
                                   Path("res") + "\nKind=11\n[Drive N]\nFolder=" + Path("res") +
                                   "\nKind=12\n[Drive A]\nFolder=" + Path("res") + "\nKind=9\n");
  CGetDriveAck drives;
  drives.GetDriveInfo(Path("drives.ini").c_str());
  std::vector<std::string> got;
  for (POSITION pos = drives.m_drives.GetHeadPosition(); pos;) {
    CDriveItem* d = static_cast<CDriveItem*>(drives.m_drives.GetNext(pos));
    got.push_back(std::string(1, d->m_cLetter) + std::to_string(d->m_dwItemType) + ":" + (const char*)d->m_strName);
  }
  // The label is cut to 50 bytes, never inside a character: 30 + 10 double bytes.
  EXPECT_EQ(got, (std::vector<std::string>{"A9:软盘", "C10:" + std::string(30, 'L') + "数据数据数据数据数据",
                                           "E11:光驱", "N12:网络盘"}));
  EXPECT_EQ(std::string(drives.m_strCurrent), m_dir.string() + "\\");
  CGetDriveAck sent;
  ASSERT_TRUE(socket.GetInfo(DBOP_GETDRIVE, nullptr, &sent, DBOP_GETDRIVE_REPLY, TRUE, -1));
  EXPECT_EQ(std::string(sent.m_strCurrent), m_dir.string() + "\\");
}

TEST_F(DBClientSocketTest, TwoConnectionsListTheirOwnFoldersAtOnce) {
  const struct {
    const char* path;
    std::vector<std::string> names;
  } folders[] = {{"res/R/sub", {"1:in.txt"}}, {"res/S", {"1:b.txt"}}};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (const auto& f : folders) {
    threads.emplace_back([&, f] {
      CDBClientSocket socket;
      if (!socket.ConnectServer("127.0.0.1", m_port) || socket.Login("bob", "Pw1", nullptr) != DBERROR_NULL) {
        ++wrong;
        return;
      }
      for (int i = 0; i < 50; i++) {
        CGetDir request(f.path, "", "");
        CGetDirAck ack;
        if (!socket.GetInfo(DBOP_GETDIR, &request, &ack, DBOP_GETDIR_REPLY, TRUE, -1) || ack.m_dwResult != 1 ||
            Names(*ack.m_pItems) != f.names || std::string(ack.m_strFolder) != Path(f.path) + "\\")
          ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  char buffer[4096];
  ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
  EXPECT_EQ(std::string(buffer), m_dir.string());
}

TEST_F(DBClientSocketTest, RecordNoticeDuringAWait) {
  // The test server, once told, sends a notice before every reply.
  CTestDBListener noticing;
  m_port = dbnettest::StartOnFreePort(noticing);
  CDBClientSocket socket;
  ConnectAsBob(socket);
  noticing.m_bNoticeFirst = true;
  // A resource lookup takes other packets in its stride; the notice is read and dropped.
  CResource resource;
  EXPECT_EQ(socket.InitResource("G", "R", &resource, nullptr), DBERROR_NULL);
  EXPECT_STREQ(resource.Name(), "R");
  EXPECT_EQ(socket.InitResource("G", "S", nullptr, nullptr), DBERROR_NULL);
  // A login takes none: the wait fails.
  CDBClientSocket strict;
  Connect(strict);
  EXPECT_EQ(strict.Login("bob", "Pw1", nullptr), DBERROR_NETWORK);
}

}  // namespace
