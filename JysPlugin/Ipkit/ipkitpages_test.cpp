// Ipkit bound by pages that the page host serves through the script engine
// over HTTP on loopback (the client is 127.0.0.1), and Ipkit itself served
// as a web-server extension.
#include <httplib.h>

#include <gtest/gtest.h>

#include <fstream>

#include "JysPlugin/Ipkit/ipaddress.h"
#include "JysPlugin/Ipkit/ipsession.h"
#include "platform/host/servepage_test_util.h"
#include "platform/testsupport.h"

namespace {

// Writes a page into the test's directory, has the page host serve it once over HTTP and compares
// the body with what the bound functions must print, "|" separating the results. Page calls and
// the test's direct calls work on the same process-wide state: the interface injected in SetUp is
// what a page sees, and a session made by a page can be read back here. SetUp and TearDown
// therefore both clear the sessions and restore the limit of 10.
class IpkitPagesTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    SetIpInterfaceSource([](std::vector<IP_INTERFACE>& out) {
      out = {{"192.168.1.10", "255.255.255.0", true}};
      return true;
    });
    ClearSession();
    SettingSessionCount(10);
  }
  void TearDown() override {
    SetIpInterfaceSource(nullptr);
    ClearSession();
    SettingSessionCount(10);
    qeltest::TempDirTest::TearDown();
  }
  // Serves `page` as /site/page.jy and returns the body (status 200 checked).
  std::string Serve(const std::string& page) {
    std::ofstream(Path("page.jy"), std::ios::binary) << page;
    // The map sends .jy requests to the script engine and .ipk requests to Ipkit itself, so one
    // helper covers both ways of loading the library.
    return qeltest::ServeOnce(m_dir.string(),
                              std::string(".jy=") + QEL_ENGINE_LIBRARY + "\n.ipk=" + IPKIT_LIBRARY + "\n",
                              m_url.empty() ? "/site/page.jy" : m_url);
  }
  // Must be set before Serve; while empty, the page just written is requested.
  std::string m_url;
};

// Binds the functions under their own names: "Ipkit" and "Ipkit.dll" both
// name libIpkit.so beside the engine.
const char BIND[] =
    "[% registerCFunction(\"CheckIPZone\", \"Ipkit\", \"CheckIPZone\");"
    " registerCFunction(\"CheckIPInList\", \"Ipkit.dll\", \"CheckIPInList\");"
    " registerCFunction(\"StringLeft\", \"Ipkit\", \"StringLeft\");"
    " registerCFunction(\"StringRight\", \"Ipkit\", \"StringRight\");"
    " registerCFunction(\"SetSessionCount\", \"Ipkit\", \"SetSessionCount\");"
    " registerCFunction(\"CreateSession\", \"Ipkit\", \"CreateSession\");"
    " registerCFunction(\"GetSessionState\", \"Ipkit\", \"GetSessionState\");"
    " registerCFunction(\"GetLocalIP\", \"Ipkit\", \"GetLocalIP\"); %]";

TEST_F(IpkitPagesTest, AddressChecksOfTheClient) {
  EXPECT_EQ(Serve(std::string(BIND) +
                  "[%= CheckIPZone() %]|[%= CheckIPZone(1) %]|[%= CheckIPInList(\"10.0.0.1\") %]|"
                  "[%= CheckIPInList(\"10.0.0.1-10.0.0.9\", \"10.0.0.5\") %]|[%= GetLocalIP() %]"),
            "1|0|0|1|192.168.1.10");
}

TEST_F(IpkitPagesTest, CuttersOnGbkText) {
  // s is "中文abc" in GBK.
  std::string page = std::string(BIND) + "[% s = \"\xD6\xD0\xCE\xC4" "abc\"; %]" +
                     "[%= StringLeft(s, 1) %]|[%= StringLeft(s, 3) %]|[%= StringLeft(s, 0) %]|"
                     "[%= StringRight(s, 4) %]|[%= StringRight(s, 10) %]|[%= StringLeft(s) %]|"
                     "[%= StringRight(5, 1) %]";
  EXPECT_EQ(Serve(page), "\xD6\xD0|\xD6\xD0\xCE\xC4||\xCE\xC4" "abc|\xD6\xD0\xCE\xC4" "abc|Missing parameters|"
                         "The type of parameters is wrong. (string,int)");
}

TEST_F(IpkitPagesTest, SessionsOfTheClient) {
  // CreateSession(0) makes nothing, and SetSessionCount(0) answers 0 but keeps the limit, so the
  // later CreateSession(60) still finds room.
  EXPECT_EQ(Serve(std::string(BIND) +
                  "[%= GetSessionState() %]|[%= CreateSession(0) %]|[%= GetSessionState() %]|"
                  "[%= SetSessionCount(0) %]|[%= CreateSession(60) %]|[%= GetSessionState() %]"),
            "0|0|0|0|1|1");
  // Exactly one session, keyed by the client's REMOTE_ADDR.
  EXPECT_EQ(SessionCount(), 1u);
  EXPECT_EQ(IsSessionActive("127.0.0.1"), 1);
}

TEST_F(IpkitPagesTest, TheLibraryAsAnExtension) {
  // The empty page.jy is still written but not requested; the .ipk ending alone picks the
  // extension.
  m_url = "/site/about.ipk?x=1";
  std::string body = Serve("");
  EXPECT_EQ(body.rfind("<html><body><center><br>", 0), 0u) << body;
  EXPECT_NE(body.find("</center><br></body></html>"), std::string::npos);
}

}  // namespace
