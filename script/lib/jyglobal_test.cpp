// Module JYGlobal: attribute texts and text encryption called directly,
// templates, files and nested runs over HTTP through the page host, and
// DownloadURL against servers on loopback.
#include <httplib.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <thread>

#include "platform/host/hostserver.h"
#include "platform/testsupport.h"
#include "script/lib/jyglobal.h"
#include "script/lib/libtest.h"
#include "tools/crypt/crypt.h"
#include "tools/misc/jysocket.h"

namespace {

using libtest::Call;

TEST(JYGlobal, GetAttribute) {
  struct Case {
    const char* text;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"id=5&name=a%41b", "name", "String:aAb"},
      {"id=5&name=a%41b", "ID", "Null:"},  // letter case counts
      {"id=5&name=a%41b", "x", "Null:"},
      {"a&b=1", "a", "String:"},
      {"b=1&a", "a", "Null:"},  // the last pair has no '='
      {"k=a+b", "k", "String:a+b"},
      {"k=1=2", "k", "String:12"},
      {"k=1&k=2", "k", "String:1"},
      {"k=%3D%26&j=2", "k", "String:=&"},
      {"k=ab%4", "k", "String:ab"},  // a cut escape ends the text
      {"k=%zz", "k", "String:%zz"},
      {"", "", "Null:"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Call("GetAttribute", {ScriptValue(c.text), ScriptValue(c.name)}), c.expected) << c.text << " " << c.name;
  EXPECT_EQ(Call("GetAttribute", {ScriptValue("a=1")}), "Null:");
}

TEST(JYGlobal, TextEncryption) {
  // Page functions give the text back without the library's zero padding.
  EXPECT_EQ(libtest::Run("[% e = StrEncrypt(\"abc\", \"pw\"); write(StrDecrypt(e, \"pw\")); write(\"|\");"
                " write(StrDecrypt(e, \"pw\", \"IDEA\", \"ECB\")); write(\"|\");"
                " write(StrDecrypt(e, \"other\")); write(\"|\");"
                " write(StrDecrypt(e, \"pw\", \"TEA\")); write(\"|\");"
                " t = StrEncrypt(\"\xD6\xD0\xCE\xC4 text\", \"k\", \"DES\", \"CBC\");"
                " write(StrDecrypt(t, \"k\", \"DES\", \"CBC\")); write(\"|\");"
                " write(StrDecrypt(t, \"k\", \"DES\", \"OFB\")); write(\"|\");"
                " write(StrDecrypt(\"short\", \"k\")); %]"),
            "abc|abc|||\xD6\xD0\xCE\xC4 text||");
  // The page's result equals the library's with its padding dropped.
  std::string library;
  ASSERT_TRUE(StrEncrypt("abc", "pw", library, "IDEA", "ECB"));
  EXPECT_EQ(Call("StrEncrypt", {ScriptValue("abc"), ScriptValue("pw")}), "String:" + library);
  EXPECT_EQ(Call("StrEncrypt", {ScriptValue("abc"), ScriptValue("pw"), ScriptValue(), ScriptValue()}),
            "String:" + library);
  EXPECT_EQ(Call("StrDecrypt", {ScriptValue(library), ScriptValue("pw")}), "String:abc");
  EXPECT_EQ(Call("StrEncrypt", {ScriptValue("abc")}), "Null:");
}

TEST(JYGlobal, WithoutARequest) {
  EXPECT_EQ(libtest::Run("[% write(DisplayFile(\"/etc/hostname\")); write(DisplayTemplate(\"/etc/hostname\", \"\"));"
                " write(AddModule(\"jsmath\")); write(AddModule(\"NoSuchModule\")); %]"),
            "0010");
  EXPECT_EQ(Call("Interpret", {}), "Null:");
  EXPECT_EQ(Call("DisplayTemplate", {ScriptValue("x")}), "Null:");
  // Execute runs in the caller's environment when asked to.
  EXPECT_EQ(libtest::Run("[% r = Execute(\"[% y = 5; write(p); %]\", 1, \"p=q\"); write(r); write(y); %]"), "q15");
}

TEST(JYGlobal, NestedCodeOutlivesWhatItRuns) {
  // The code text changed by its own run: the run goes on, the next call
  // runs the new text ("0", page text).
  EXPECT_EQ(libtest::Run("[% f = \"[% f = 0; n = n + 1; %]\"; n = 0; Execute(f, 1); Execute(f, 1); write(n); %]"), "01");
  // A running code text whose kept form is pushed out by 600 others run
  // from inside it (more than the cache keeps): it and its names stay.
  EXPECT_EQ(libtest::Run("[% b = \"[% y = \"; e = \"; %]\"; "
                         "a = \"[% for (i = 0; i < 600; i++) Execute(b + i + e, 1); write(y); z = 7; %]\"; "
                         "Execute(a, 1); write(z); Execute(a, 1); %]"),
            "5997599");
}

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class JYGlobalSiteTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    std::string site = m_dir.string();
    std::string ini = "[Server]\nAddress=127.0.0.1\nPort=0\nDocumentRoot=" + site + "\n[VirtualRoots]\n/site=" + site +
                      "\n[Extensions]\n.jy=" + QEL_ENGINE_LIBRARY + "\n";
    std::string error;
    ASSERT_TRUE(m_config.Parse(ini, site, error)) << error;
    m_server = std::make_unique<CHostServer>(m_config);
    ASSERT_TRUE(m_server->Start(error)) << error;
    m_client = std::make_unique<httplib::Client>("127.0.0.1", m_server->Port());
  }
  void TearDown() override {
    m_server->Stop();
    qeltest::TempDirTest::TearDown();
  }
  std::string Get(const std::string& page) {
    auto answer = m_client->Get("/site/" + page);
    EXPECT_TRUE(answer) << page;
    if (!answer) return "(no answer)";
    EXPECT_EQ(answer->status, 200) << page;
    return answer->body;
  }

  CHostConfig m_config;
  std::unique_ptr<CHostServer> m_server;
  std::unique_ptr<httplib::Client> m_client;
};

TEST_F(JYGlobalSiteTest, Templates) {
  WriteFile(Path("hello.htm"), "Hello [%who%]!");
  WriteFile(Path("cases.htm"),
            "a[%X%]b|[%F(a(b))%]|[%F(a%]|[ %X%]x%]|x[%BeginTableBody(t)%]<tr>[%C%]</tr>[%EndTableBody%]y|"
            "[%beginTABLEbody%]q[%ENDTABLEBODY%]|[% who =%]|[%\r\nwho\n%]|[%wh\no%]|[%none%]|[%X(1,2)%]");
  // '[' as the 4095th byte of a 4095-byte piece, its '%' after.
  WriteFile(Path("boundary.htm"), std::string(4094, 'x') + "[%who%]" + std::string(4090, 'y') + "[%X%]\n");
  WriteFile(Path("tpl.jy"),
            "[%= DisplayTemplate(\"hello.htm\", \"who=World\") %]\n"
            "[%= DisplayTemplate(\"cases.htm\", \"X=1&F=2&F%28a=3&C=4&who=W\") %]\n"
            "[%= DisplayTemplate(\"boundary.htm\", \"who=W&X=Z\") %]"
            "[%= DisplayTemplate(\"missing.htm\", \"who=W\") %]");
  EXPECT_EQ(Get("tpl.jy"), "Hello World!1\n"
                           "a1b|2|3|[ %X%]x%]|xy||W|W|||11\n" +
                               std::string(4094, 'x') + "W" + std::string(4090, 'y') + "Z\n1" + "1");
}

TEST_F(JYGlobalSiteTest, FilesAndNestedRuns) {
  const std::string raw("a\0b\r\n[%x%]\xFF", 11);
  WriteFile(Path("raw.bin"), raw);
  WriteFile(Path("file.jy"), "[%= DisplayFile(\"raw.bin\") %]|[%= DisplayFile(\"none.bin\") %]");
  EXPECT_EQ(Get("file.jy"), raw + "1|0");

  // The child sees the caller's variables only when sharing; what it sets
  // reaches the caller only then.
  WriteFile(Path("child.jy"), "[% write(p); write(\"|\"); write(secret); fromchild = 7; %]");
  WriteFile(Path("nested.jy"),
            "[% secret = \"S\"; write(Interpret(\"child.jy\", 0, \"p=a\")); write(\"/\");"
            " write(Interpret(\"child.jy\", 1, \"p=b\")); write(\"/\"); write(fromchild); write(\"/\");"
            " write(Interpret(\"none.jy\")); %]");
  // A variable that does not exist writes nothing: no secret in a new environment.
  EXPECT_EQ(Get("nested.jy"), "a|1/b|S1/7/0");

  // Execute of a syntax error writes the syntax-error fragment and gives 1.
  WriteFile(Path("exec.jy"), "[% r = Execute(\"[% x = ; %]\"); write(\"/\"); write(r); %]");
  std::string out = Get("exec.jy");
  EXPECT_NE(out.find("<h2>语法错误</h2>"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 2), "/1");

  // A page that runs itself stops at the nesting limit; the host goes on.
  WriteFile(Path("self.jy"), "[% write(\".\"); r = Interpret(\"self.jy\", 1); write(r); %]");
  out = Get("self.jy");
  std::string expected = std::string(33, '.') + "<br><b>运行错误：在包含指令中，包含文件嵌套过深</b>0" + std::string(32, '1');
  EXPECT_EQ(out, expected);
  WriteFile(Path("selfexec.jy"), "[% n = 0; s = \"[% n = n + 1; Execute(s, 1); %]\"; Execute(s, 1); write(n); %]");
  out = Get("selfexec.jy");
  EXPECT_EQ(out, "<br><b>运行错误：在包含指令中，包含文件嵌套过深</b>32");
  EXPECT_EQ(Get("file.jy"), raw + "1|0");
}

// DownloadURL's fetch against a cpp-httplib server and a silent listener.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    for (int i = 0; i < 256 * 4; ++i) m_binary += static_cast<char>(i * 7);
    m_server.Get("/bin", [this](const httplib::Request& request, httplib::Response& response) {
      m_agent = request.get_header_value("User-Agent");
      response.set_content(m_binary, "application/octet-stream");
    });
    m_server.Get("/chunked", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
        for (size_t at = 0; at < m_binary.size(); at += 100) sink.write(m_binary.data() + at, std::min<size_t>(100, m_binary.size() - at));
        sink.done();
        return true;
      });
    });
    m_server.Get("/moved", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/bin"); });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(m_port, 0);
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    m_server.stop();
    m_thread.join();
  }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
  std::string m_binary, m_agent;
};

TEST_F(DownloadTest, BodiesAndFailures) {
  std::string body;
  ASSERT_TRUE(DownloadHttp(Url("/bin"), 5, body));
  EXPECT_EQ(body, m_binary);
  EXPECT_EQ(m_agent, "JYScript");
  body.clear();
  ASSERT_TRUE(DownloadHttp(Url("/chunked"), 5, body));
  EXPECT_EQ(body, m_binary);
  ASSERT_TRUE(DownloadHttp("HTTP://127.0.0.1:" + std::to_string(m_port) + "/bin", 5, body));

  body = "kept";
  for (const std::string& url : std::vector<std::string>{Url("/moved"), Url("/missing"), "https://127.0.0.1:" + std::to_string(m_port) + "/bin",
                                 "ftp://127.0.0.1/x", "127.0.0.1/bin", std::string("")}) {
    EXPECT_FALSE(DownloadHttp(url, 5, body)) << url;
    EXPECT_EQ(body, "kept") << url;
  }
  // A refused port.
  JYSocket closed;
  ASSERT_TRUE(closed.Create(0, JYSOCK_STREAM, "127.0.0.1"));
  const char* host;
  UINT port;
  ASSERT_TRUE(closed.GetSockName(host, port));
  closed.Close();
  EXPECT_FALSE(DownloadHttp("http://127.0.0.1:" + std::to_string(port) + "/", 5, body));

  // Through the page function: a String or Null.
  EXPECT_EQ(Call("DownloadURL", {ScriptValue(Url("/chunked"))}), "String:" + m_binary);
  EXPECT_EQ(Call("DownloadURL", {ScriptValue(Url("/moved"))}), "Null:");
  EXPECT_EQ(Call("DownloadURL", {}), "Null:");
  EXPECT_EQ(DownloadTimeoutSetting(), 30);  // no JYScript.ini beside the test build
}

TEST(Download, SilentServerEndsWithinTheTimeOut) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  // Connections complete in the backlog, but nothing ever answers.
  JYSocket silent;
  ASSERT_TRUE(silent.Create(0, JYSOCK_STREAM, "127.0.0.1"));
  ASSERT_TRUE(silent.Listen(4));
  const char* host;
  UINT port;
  ASSERT_TRUE(silent.GetSockName(host, port));
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  std::string body = "kept";
  EXPECT_FALSE(DownloadHttp("http://127.0.0.1:" + std::to_string(port) + "/", 1, body));
  clock_gettime(CLOCK_MONOTONIC, &end);
  EXPECT_EQ(body, "kept");
  double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 4.0);
}

}  // namespace
