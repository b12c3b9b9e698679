// The plug-ins' support code: the debug log's file rule and the about page.
// (The Java text pair runs inside a JVM: see Ipkit's Java tests.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "JysPlugin/common/aboutpage.h"
#include "JysPlugin/common/debuglog.h"
#include "platform/module.h"
#include "tools/cgi/testecb.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Linked into this test program, the log belongs to the program: its name
// has no extension, so the log is the program's path with ".dbg".
TEST(PluginDebugLogTest, WritesOnlyWhileItsFileExists) {
  char self[4096];
  DWORD n = GetModuleFileName(nullptr, self, sizeof self);
  ASSERT_GT(n, 0u);
  CPluginDebugLog log;
  const std::string path = log.Path();
  EXPECT_EQ(path, std::string(self, n) + ".dbg");
  unlink(path.c_str());
  EXPECT_FALSE(log.IsOn());
  log.Write("lost %d\n", 1);
  EXPECT_NE(access(path.c_str(), F_OK), 0);  // never created by a write
  std::ofstream(path).close();
  EXPECT_TRUE(log.IsOn());
  log.Write("iplist: %s\n", "10.0.0.1");
  log.Write("one Ipaddress :%d.%d.%d.%d\n", 10, 0, 0, 1);
  EXPECT_EQ(ReadAll(path), "iplist: 10.0.0.1\none Ipaddress :10.0.0.1\n");
  log.EmptyIfLarger(41);  // exactly the limit: kept
  EXPECT_EQ(ReadAll(path).size(), 41u);
  log.EmptyIfLarger(40);
  EXPECT_EQ(ReadAll(path), "");
  unlink(path.c_str());
  log.Write("gone\n");
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(PluginAboutPageTest, SamePageForEveryRequest) {
  HSE_VERSION_INFO version;
  std::string longText(400, 'd');
  EXPECT_TRUE(PluginExtensionVersion(&version, longText.c_str()));
  EXPECT_EQ(version.dwExtensionVersion, 0x00040000u);
  EXPECT_EQ(std::string(version.lpszExtensionDesc), std::string(255, 'd'));
  const std::string page =
      "<html><body><center><br>QEL 全文数据库与网页发布系统 版权所有<br>\nhttp://localhost/</center><br></body></html>";
  for (const char* method : {"GET", "POST"}) {
    CTestEcb ecb;
    ecb.Set(method, "x=1&cmd", "application/x-www-form-urlencoded", "a=b");
    ecb.m_vars["REMOTE_ADDR"] = "127.0.0.1";
    EXPECT_EQ(PluginAboutPage(ecb.Block()), static_cast<DWORD>(HSE_STATUS_SUCCESS));
    EXPECT_EQ(ecb.m_written, page) << method;
  }
}

}  // namespace
