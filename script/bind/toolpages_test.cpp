// Pages of the rights-server and mail modules over HTTP, served by the
// qelhost program with a copy of the engine whose own JYScript.ini names
// the rights-server stand-in of this test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "clients/testpeer/rightspeer.h"
#include "platform/testsupport.h"

namespace {

const char GBK_NO_CONNECTION[] = "\xCE\xDE\xB7\xA8\xC1\xAC\xBD\xD3\xB5\xBD\xB7\xFE\xCE\xF1\xC6\xF7";

int FreePort() { return qeltest::FreeLoopbackPort(); }

class ToolPagesTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    ASSERT_TRUE(m_peer.Start());
    m_peer.SetHandler("login", "", [](const CCheckedMsg& request, CCheckedMsg& reply) {
      reply.SetValue("result", "id-" + request.GetValue("uid"));
    });
    std::filesystem::create_directories(m_dir / "lib");
    std::filesystem::create_directories(m_dir / "www");
  }
  void TearDown() override {
    StopHost();
    m_peer.Stop();
    qeltest::TempDirTest::TearDown();
  }
  // Starts qelhost on a copy of the engine with `ini` beside it.
  void StartHost(const std::string& ini) {
    std::filesystem::copy_file(QEL_ENGINE_LIBRARY, m_dir / "lib" / "libJYScript.so");
    std::ofstream(m_dir / "lib" / "JYScript.ini") << ini;
    // The port must be known before the fork, because the child learns it from host.ini and the
    // parent polls it.
    m_port = FreePort();
    std::ofstream(m_dir / "host.ini") << "[Server]\nAddress=127.0.0.1\nPort=" << m_port
                                      << "\nDocumentRoot=www\n[Extensions]\n.jy=" << (m_dir / "lib").string()
                                      << "/libJYScript.so\n";
    m_child = fork();
    if (m_child == 0) {
      execl(QELHOST_PATH, QELHOST_PATH, (m_dir / "host.ini").c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit ends the child without running the exit handlers it
      // inherited from the test process.
      _exit(127);
    }
    ASSERT_GT(m_child, 0);
    httplib::Client client("127.0.0.1", m_port);
    // Any HTTP answer counts as started, even an error status. The pauses add up to 200 times 50
    // ms, about 10 seconds, before the test fails.
    for (int i = 0; i < 200; ++i) {
      if (client.Get("/")) return;
      usleep(50000);
    }
    FAIL() << "qelhost did not start";
  }
  void StopHost() {
    // Makes a second stop harmless and covers a failed fork, where m_child is -1; kill with -1
    // would signal every process it may reach.
    if (m_child <= 0) return;
    kill(m_child, SIGTERM);
    int status = 0;
    waitpid(m_child, &status, 0);
    m_child = -1;
    // The host is expected to handle SIGTERM and exit with 0; death by the signal itself fails the
    // test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string Page(const std::string& name, const std::string& text, const std::string& query = "") {
    std::ofstream(m_dir / "www" / name, std::ios::binary) << text;
    httplib::Client client("127.0.0.1", m_port);
    client.set_read_timeout(30, 0);
    auto answer = client.Get("/" + name + query);
    // Failures come back as text, so the comparison in the test shows what went wrong.
    if (!answer) return "no answer";
    return answer->status == 200 ? answer->body : "status " + std::to_string(answer->status);
  }

  CRightsPeer m_peer;
  int m_port = 0;
  pid_t m_child = -1;
};

TEST_F(ToolPagesTest, RightsServerPagesWithTheEnginesSettings) {
  StartHost("[ZORServer]\r\naddress=127.0.0.1\r\nport=" + std::to_string(m_peer.Port()) + "\r\n");
  const std::string peer = std::to_string(m_peer.Port());
  EXPECT_EQ(
      Page("zor.jy",
           "[% c = ZORClient.New(); write(ZORClient.GetAddress(c) + \":\" + ZORClient.GetPort(c) + \"|\");\n"
           "write(ZORClient.Login(c, \"u1\", \"p\", \"i\") + \"|\" + Login(\"u2\", \"p\", \"i\") + \"|\");\n"
           "k = ZORClient.New(Null, 8000); write(ZORClient.GetAddress(k) + \":\" + ZORClient.GetPort(k) + \"|\");\n"
           "k = ZORClient.New(Null, 70000); write(ZORClient.GetPort(k) + \"|\");\n"
           "e = ZORClient.New(\"\", " +
               peer +
               "); write(\"[\" + ZORClient.GetAddress(e) + \"]\" +"
               " ZORClient.Login(e, \"u3\", \"p\", \"i\") + \"|\");\n"
               "write(TypeName(ZORClient.Login(c, \"u\", \"p\")) + \"|\" + STAT_SUM_BY_MONTH); %]"),
      "127.0.0.1:" + peer + "|id-u1|id-u2|127.0.0.1:8000|4464|[]id-u3|Null|2");
  // The host keeps running with the old port, so the next page meets a server that has gone.
  // Logout then gives 0, while Connect still gives 1.
  m_peer.Stop();
  EXPECT_EQ(
      Page("down.jy",
           "[% c = ZORClient.New(); write(ZORClient.Logout(c, \"x\") + \",\" + ZORClient.GetLastError(c) +"
           " \",\" + Logout(\"x\") + \",\" + ZORClient.Connect(c) + \",\" + TypeName(ZORClient.Connect(\"s\"))); %]"),
      std::string("0,") + GBK_NO_CONNECTION + ",0,1,Null");
}

// A header text from a form value that holds CR LF changes nothing.
TEST_F(ToolPagesTest, AMailHeaderFromAFormValue) {
  StartHost("");
  const std::string page =
      "[% m = MailMessage.New(); MailMessage.SetSubject(m, \"old\");"
      " write(TypeName(MailMessage.SetSubject(m, Request.GetClientVar(\"s\")))); write(\"|\" + "
      "MailMessage.GetSubject(m));"
      " write(\"|\" + MailMessage.CountRecipient(m)); %]";
  // The encoded CR LF makes SetSubject answer Null, the old subject stays and the recipient count
  // remains 0.
  EXPECT_EQ(Page("mail.jy", page, "?s=hi%0D%0ABcc:%20x@y"), "Null|old|0");
  EXPECT_EQ(Page("mail.jy", page, "?s=fine"), "Null|fine|0");
}

}  // namespace
