// The older build's FTP back end against pyftpdlib: 32-bit listing sizes,
// file information without the read-only flag, the calls without flags.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "clients/gav/ftpclient.h"
#include "clients/gav/ftppeer_fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(OldFtpClientTest, ListingsAndCallsOfTheOlderBuild) {
  char pattern[] = "/tmp/qeloldftp-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string root = dir + "/server";
  fs::create_directories(root + "/t/sub");
  std::ofstream(root + "/t/sub/a.txt") << "abc";
  { std::ofstream big(root + "/big"); }
  ASSERT_EQ(truncate((root + "/big").c_str(), 0x140000000LL), 0);  // 5 GiB, sparse
  {
    ftptest::CPyFtpPeer peer(root, {"--user=alice:secret"});
    if (peer.Port() == 0) {
      fs::remove_all(dir);
      GTEST_SKIP() << "pyftpdlib did not start (python3-pyftpdlib, scripts/install-deps.sh)";
    }
    FTPClient client;
    client.SetServer("127.0.0.1", peer.Port());
    client.SetUser("alice", "secret");
    client.SetInitialDir("/");
    ASSERT_TRUE(client.Connect());
    std::unique_ptr<CPLYFileFind> list(client.List("big"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->CountFind(), 1);
    EXPECT_EQ(list->GetFind(0)->size, 0x40000000u);  // the low 32 bits
    tagFileInfo info;
    memset(&info, 0, sizeof info);
    info.is_readonly = true;
    ASSERT_TRUE(client.GetFileInfo("big", &info));
    EXPECT_TRUE(info.is_readonly);  // left as the caller had it
    EXPECT_EQ(info.length, 0x140000000LL);
    std::ofstream(dir + "/up.txt") << "uploaded";
    ASSERT_TRUE(client.UploadFile(dir + "/up.txt", "t/up.txt", nullptr, false));
    ASSERT_TRUE(client.UploadDir(dir + "/server/t/sub", "copy", nullptr, false));
    EXPECT_TRUE(fs::exists(root + "/copy/a.txt"));
    EXPECT_TRUE(client.Unlink("t/up.txt"));
    EXPECT_FALSE(fs::exists(root + "/t/up.txt"));
    EXPECT_TRUE(client.DeleteDir("t"));
    EXPECT_FALSE(fs::exists(root + "/t"));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
