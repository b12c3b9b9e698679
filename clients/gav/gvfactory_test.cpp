// The client factory and the one-shot transfers over the three back ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "clients/gav/ftpclient.h"
#include "clients/gav/ftppeer_fixture.h"
#include "clients/gav/gavclient.h"
#include "clients/gav/gavfs.h"
#include "clients/gav/gavpeer_fixture.h"
#include "clients/gav/gvclient.h"
#include "clients/gav/localclient.h"

namespace {

namespace fs = std::filesystem;
using gavtest::ReadFile;
using gavtest::WriteFile;

struct CFactoryCase {
  const char* conn;
  const char* root;
  const char* type;   // null: refused
  const char* error;  // the refusal's text
};

TEST(GvFactoryTest, SchemesRootsAndRefusals) {
  const std::string fileRoot = "在file协议下, root参数应该传递<drive:>/, 不能传递空字符串";
  const std::string gavRoot = "在gav协议下, root参数应该传递<drive:>/, 不能传递空字符串";
  const std::string conn = "conn参数格式错误, 没有遵循URI格式规范";
  const CFactoryCase cases[] = {
      {"", "d:/data", "local_client", ""},
      {"", "", nullptr, fileRoot.c_str()},
      {"", "/data", nullptr, fileRoot.c_str()},
      {"gav://h", "", "gav_client", ""},
      {"GAV://h", "", "gav_client", ""},
      {"gav://h", "data", nullptr, gavRoot.c_str()},
      {"gav://u:p@h:1300/c:/x", "c:/", "gav_client", ""},
      {"ftp://u:pw@h", "//pub", "ftp_client", ""},
      {"Ftp://h", "", "ftp_client", ""},
      {"ftp://h:2121/x", "data", "ftp_client", ""},
      {"file:///", "d:/x", "local_client", ""},
      {"FILE:///x", "", "local_client", ""},
      {"file:///", "data", nullptr, fileRoot.c_str()},
      {"news://h", "", nullptr, "未被支持的协议类型-[news]"},
      {"mailto:someone", "", nullptr, "未被支持的协议类型-[mailto]"},
      {"c:/data", "", nullptr, "未被支持的协议类型-[]"},
      {"ftp://h:ab", "", nullptr, conn.c_str()},
      {"gav://h:12:34", "", nullptr, conn.c_str()},
      // A port past 16 bits names no server.
      {"gav://h:70000", "", nullptr, conn.c_str()},
      {"ftp://h:70000", "", nullptr, conn.c_str()},
      {"ftp://h:65535", "", "ftp_client", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.conn) + " | " + c.root);
    std::string error = "untouched";
    std::unique_ptr<CGVClient> client(CGVClient::CreateObject(c.conn, c.root, error));
    std::unique_ptr<CGVClient> quiet(CGVClient::CreateObject(c.conn, c.root));
    if (c.type == nullptr) {
      EXPECT_EQ(client, nullptr);
      EXPECT_EQ(quiet, nullptr);
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_NE(client, nullptr);
    ASSERT_NE(quiet, nullptr);
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(client->GetObjectType(), c.type);
  }

  std::string error;
  std::unique_ptr<CGVClient> gav(CGVClient::CreateObject("gav://h", "", error));
  auto* g = dynamic_cast<GAVClient*>(gav.get());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->GetAddress(), "h");
  EXPECT_EQ(g->GetPort(), 1235);
  std::unique_ptr<CGVClient> gav2(CGVClient::CreateObject("gav://u:p@h:1300/c:/x", "c:/", error));
  EXPECT_EQ(dynamic_cast<GAVClient*>(gav2.get())->GetPort(), 1300);

  std::unique_ptr<CGVClient> ftp(CGVClient::CreateObject("ftp://u:pw@h", "//pub", error));
  auto* f = dynamic_cast<FTPClient*>(ftp.get());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetHost(), "h");
  EXPECT_EQ(f->GetPort(), 21);
  EXPECT_EQ(f->GetUser(), "u");
  EXPECT_EQ(f->GetInitialDir(), "/pub");
  std::unique_ptr<CGVClient> ftp2(CGVClient::CreateObject("ftp://h:2121/x", "", error));
  EXPECT_EQ(dynamic_cast<FTPClient*>(ftp2.get())->GetPort(), 2121);
  EXPECT_EQ(dynamic_cast<FTPClient*>(ftp2.get())->GetInitialDir(), "/");
  std::unique_ptr<CGVClient> ftp3(CGVClient::CreateObject("ftp://h", "pub/in", error));
  EXPECT_EQ(dynamic_cast<FTPClient*>(ftp3.get())->GetInitialDir(), "/pub/in");
}

TEST(GvFactoryTest, OneShotRefusalsBeforeAnyConnection) {
  struct {
    const char* uri;
    const char* error;
  } const cases[] = {
      {"ftp://h:ab/x", "Uri参数格式错误, 没有遵循URI格式规范"},
      {"ftp://127.0.0.1", "没有指定文件路径"},
      {"gav://127.0.0.1/c.txt", "没有指定文件路径"},
      {"gav://127.0.0.1", "没有指定文件路径"},
      {"file:///c:/", "没有指定文件路径"},
      {"news://h/x", "未被支持的协议类型-[news]"},
      {"ftp://h:70000/x", "conn参数格式错误, 没有遵循URI格式规范"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    std::string error = "untouched";
    EXPECT_FALSE(CGVClient::GetFile(c.uri, "/nonexistent/x", error));
    EXPECT_EQ(error, c.error);
    error = "untouched";
    EXPECT_FALSE(CGVClient::PutFile("/nonexistent/x", c.uri, error));
    EXPECT_EQ(error, c.error);
  }
}

class GvOneShotTest : public gavtest::GavPeerTest {};

TEST_F(GvOneShotTest, GetAndPutOverTheFileTransferServer) {
  // The first path segment belongs to the connection text: "/c:/d/f.txt"
  // asks the server for "/d/f.txt".
  const std::string base = "gav://alice:secret@127.0.0.1:" + std::to_string(m_peer->Port()) + "/c:";
  WriteFile(Local("up.txt"), "over gav");
  fs::create_directories(Server("d"));
  std::string error = "untouched";
  ASSERT_TRUE(CGVClient::PutFile(Local("up.txt"), base + "/d/f.txt", error)) << error;
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(ReadFile(Server("d/f.txt")), "over gav");
  bool named = false;
  for (const auto& request : m_peer->Requests())
    for (const auto& [key, value] : request.Pairs()) named = named || value == "/d/f.txt";
  EXPECT_TRUE(named);
  ASSERT_TRUE(CGVClient::GetFile(base + "/d/f.txt", Local("down.txt"), error)) << error;
  EXPECT_EQ(ReadFile(Local("down.txt")), "over gav");
  // An existing local file is never replaced.
  EXPECT_FALSE(CGVClient::GetFile(base + "/d/f.txt", Local("down.txt"), error));
  WriteFile(Local("up.txt"), "again");
  EXPECT_TRUE(CGVClient::PutFile(Local("up.txt"), base + "/d/f.txt", error));
  EXPECT_EQ(ReadFile(Server("d/f.txt")), "again");
  // A refused login is the client's last error.
  error = "untouched";
  const std::string wrong = "gav://alice:nope@127.0.0.1:" + std::to_string(m_peer->Port()) + "/c:/d/f.txt";
  EXPECT_FALSE(CGVClient::GetFile(wrong, Local("never.txt"), error));
  EXPECT_NE(error, "untouched");
  EXPECT_FALSE(fs::exists(Local("never.txt")));
}

class GvOneShotFtpTest : public qeltest::TempDirTest {};

TEST_F(GvOneShotFtpTest, GetAndPutOverFtpAndTheLocalDisk) {
  const std::string root = Path("server"), local = Path("local");
  fs::create_directories(root + "/pub");
  fs::create_directories(local);
  ftptest::CPyFtpPeer peer(root, {"--user=alice:secret"});
  if (peer.Port() == 0) GTEST_SKIP() << "pyftpdlib did not start (python3-pyftpdlib, scripts/install-deps.sh)";
  const std::string uri = "ftp://alice:secret@127.0.0.1:" + std::to_string(peer.Port()) + "/pub/f.txt";
  WriteFile(local + "/up.txt", "over ftp");
  std::string error = "untouched";
  ASSERT_TRUE(CGVClient::PutFile(local + "/up.txt", uri, error));
  EXPECT_EQ(ReadFile(root + "/pub/f.txt"), "over ftp");
  ASSERT_TRUE(CGVClient::GetFile(uri, local + "/down.txt", error));
  EXPECT_EQ(ReadFile(local + "/down.txt"), "over ftp");
  EXPECT_FALSE(CGVClient::GetFile(uri, local + "/down.txt", error));
  EXPECT_EQ(error, "");  // the FTP back end names no reason for this one
  const std::string wrong = "ftp://alice:nope@127.0.0.1:" + std::to_string(peer.Port()) + "/pub/f.txt";
  EXPECT_FALSE(CGVClient::GetFile(wrong, local + "/never.txt", error));
  EXPECT_FALSE(fs::exists(local + "/never.txt"));

  // "file:///c:/x/y.txt": a local client on c:/ and the path x/y.txt.
  const CGavDriveMap saved = GetGavDriveMap();
  fs::create_directories(Path("c/x"));
  SetGavDriveMap({{'C', Path("c")}});
  EXPECT_TRUE(CGVClient::PutFile(local + "/up.txt", "file:///c:/x/y.txt", error));
  EXPECT_EQ(ReadFile(Path("c/x/y.txt")), "over ftp");
  EXPECT_TRUE(CGVClient::GetFile("file:///c:/x/y.txt", local + "/fromfile.txt", error));
  EXPECT_EQ(ReadFile(local + "/fromfile.txt"), "over ftp");
  EXPECT_FALSE(CGVClient::GetFile("file:///c:/x/y.txt", local + "/fromfile.txt", error));
  SetGavDriveMap(saved);
}

}  // namespace
