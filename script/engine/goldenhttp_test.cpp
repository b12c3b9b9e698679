// Golden pages over real HTTP on loopback: the page host serves the stored
// pages through the engine, and each body must equal its stored expected
// file byte for byte (GBK text and CR LF kept).
#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host/hostserver.h"
#include "platform/testsupport.h"
#include "tools/crypt/crypt.h"

namespace {

// Binary mode keeps CR LF pairs as stored. A file that cannot be opened reads as an empty string,
// so a missing expected file shows up as a body mismatch.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(GoldenHttpTest, StoredPagesByteForByte) {
  // The test needs QEL_SOURCE_DIR in the environment and fails at once, rather than being skipped,
  // when it is not set.
  const char* source = std::getenv("QEL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::string pages = std::string(source) + "/script/testdata/pages";
  // Port 0 lets the system pick a free port, so runs side by side do not collide; the client asks
  // server.Port() for the real one.
  std::string ini = "[Server]\nAddress=127.0.0.1\nPort=0\nDocumentRoot=" + pages +
                    "\n[VirtualRoots]\n/site=" + pages + "\n[Extensions]\n.jy=" + QEL_ENGINE_LIBRARY + "\n";
  CHostConfig config;
  std::string error;
  ASSERT_TRUE(config.Parse(ini, pages, error)) << error;
  CHostServer server(config);
  ASSERT_TRUE(server.Start(error)) << error;

  httplib::Client client("127.0.0.1", server.Port());
  struct Case {
    const char* url;
    const char* expected;
  };
  // The last address has a second question mark inside its query, a name sent as raw GBK bytes (D6
  // D0 is not valid UTF-8) and the parameter a given twice.
  const Case cases[] = {
      {"/site/control.jy", "control.out"},
      {"/site/include.jy", "include.out"},
      {"/site/library.jy?cmd?name=%D6%D0&a=1&a=2", "library.out"},
  };
  for (const Case& c : cases) {
    auto answer = client.Get(c.url);
    // A result is false when no answer arrived at all, so this must be checked before the answer
    // is dereferenced.
    ASSERT_TRUE(answer) << c.url;
    EXPECT_EQ(answer->status, 200) << c.url;
    EXPECT_EQ(answer->body, ReadFile(pages + "/" + c.expected)) << c.url;
  }
  auto library = client.Get("/site/library.jy?cmd");
  ASSERT_TRUE(library);
  EXPECT_EQ(library->get_header_value("X-Page"), "lib");
  auto missing = client.Get("/site/none.jy");
  ASSERT_TRUE(missing);
  // The text has to match FILE_NOT_FOUND in extension.cpp byte for byte. Only the body is checked
  // here, not the status.
  EXPECT_NE(missing->body.find("找不到该文件!"), std::string::npos);
  server.Stop();
}

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// next read or request.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A site whose pages and includes are enciphered as the encrypt tool writes
// them (default key) is served byte for byte as the plain one.
class EncipheredSiteTest : public qeltest::TempDirTest {};

TEST_F(EncipheredSiteTest, ServedLikeThePlainSite) {
  const char* source = std::getenv("QEL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::string pages = std::string(source) + "/script/testdata/pages";
  std::string site = m_dir.string();
  // Working on a copy lets the test overwrite pages without touching the stored ones.
  std::filesystem::copy(pages, site, std::filesystem::copy_options::recursive);
  WORD key[8];
  ASSERT_TRUE(ParseScriptKey(DEFAULT_SCRIPT_KEY, key));
  // Each file is replaced in place. ReadFile has finished before WriteFile opens and truncates the
  // same path, because arguments are evaluated before the call.
  for (const char* name : {"include.jy", "control.jy", "parts/head.jy", "parts/title.jy"})
    WriteFile(site + "/" + name, EncipherScript(ReadFile(site + "/" + name), key));
  std::string damaged = EncipherScript(ReadFile(site + "/control.jy"), key);
  damaged[13] = 0x7f;  // a plain length far past the body
  WriteFile(site + "/damaged.jy", damaged);
  // Both broken scripts lack a value after the equals sign, and carry words that would show up in
  // the answer if the error page quoted the source.
  WriteFile(site + "/bad.jy", EncipherScript("secret<b>[% hidden = ; %]", key));
  // This page is plain and only the part it includes is enciphered, so it covers an error that
  // comes from an enciphered include alone.
  WriteFile(site + "/badinclude.jy", "[%#include \"badpart.jy\"%]");
  WriteFile(site + "/badpart.jy", EncipherScript("[% topsecret = ; %]", key));

  std::string ini = "[Server]\nAddress=127.0.0.1\nPort=0\nDocumentRoot=" + site + "\n[VirtualRoots]\n/site=" + site +
                    "\n[Extensions]\n.jy=" + QEL_ENGINE_LIBRARY + "\n";
  CHostConfig config;
  std::string error;
  ASSERT_TRUE(config.Parse(ini, site, error)) << error;
  CHostServer server(config);
  ASSERT_TRUE(server.Start(error)) << error;
  httplib::Client client("127.0.0.1", server.Port());
  for (const char* name : {"include", "control"}) {
    auto answer = client.Get(std::string("/site/") + name + ".jy");
    ASSERT_TRUE(answer) << name;
    EXPECT_EQ(answer->status, 200);
    // The expected bodies come from the stored pages directory, not from the copy.
    EXPECT_EQ(answer->body, ReadFile(pages + "/" + name + ".out")) << name;
  }
  auto missing = client.Get("/site/none.jy");
  auto broken = client.Get("/site/damaged.jy");
  ASSERT_TRUE(missing && broken);
  EXPECT_NE(missing->body.find("找不到该文件!"), std::string::npos);
  // A page that cannot be deciphered must look exactly like one that does not exist.
  EXPECT_EQ(broken->body, missing->body);
  // Comparing the whole body proves that the error page names neither the file nor any of its
  // source, such as "secret" or "topsecret".
  const std::string syntax = "<html><body><h2>语法错误</h2><pre>parse error</pre></body></html>";
  for (const char* url : {"/site/bad.jy", "/site/badinclude.jy"}) {
    auto bad = client.Get(url);
    ASSERT_TRUE(bad) << url;
    EXPECT_EQ(bad->body, syntax) << url;
  }
  server.Stop();
}

}  // namespace
