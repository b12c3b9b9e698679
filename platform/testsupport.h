// Test helpers shared by every test program: a private scratch folder per
// test, removed afterwards. Only tests include this header.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qeltest {

// A loopback port nothing listens on right now (bound once, then let go):
// for servers a test starts, and for connects that must be refused.
inline int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// A fixture with a fresh folder under the system temporary folder. While
// the test runs, the system temporary folder (TMPDIR) is a second fresh
// folder beside it, so that the temporary files the test's work leaves
// (search results, sort tables, query files, which stay until their user
// removes them) go with the test; the first folder holds only what the
// test puts there.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path system = std::filesystem::temp_directory_path();
    std::string pattern = (system / "qeltest-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    ASSERT_NE(made, nullptr);
    m_dir = made;
    const char* old = getenv("TMPDIR");
    m_hadTmp = old != nullptr;
    if (old) m_oldTmp = old;
    std::string temp = (system / "qeltmp-XXXXXX").string();
    if (mkdtemp(temp.data())) {
      m_tmp = temp;
      setenv("TMPDIR", temp.c_str(), 1);
    }
  }
  void TearDown() override {
    if (m_hadTmp)
      setenv("TMPDIR", m_oldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
    if (!m_tmp.empty()) std::filesystem::remove_all(m_tmp, ec);
  }
  // Full path of a file in the scratch folder.
  std::string Path(const std::string& name) const { return (m_dir / name).string(); }

  std::filesystem::path m_dir;
  std::filesystem::path m_tmp;  // the temporary folder while the test runs
  bool m_hadTmp = false;
  std::string m_oldTmp;
};

// A scratch folder that is also the working folder while the test runs, so
// relative paths land in it; the earlier working folder comes back after.
class InTempDirTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    m_oldDir = buffer;
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
  }
  void TearDown() override {
    (void)chdir(m_oldDir.c_str());
    TempDirTest::TearDown();
  }

  std::string m_oldDir;
};

}  // namespace qeltest
