// Golden pages over real HTTP on loopback: the page host serves the stored
// pages through the engine, and each body must equal its stored expected
// file byte for byte (GBK text and CR LF kept).
#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/host/hostserver.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(GoldenHttpTest, StoredPagesByteForByte) {
  const char* source = std::getenv("QEL_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::string pages = std::string(source) + "/script/testdata/pages";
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
  const Case cases[] = {
      {"/site/control.jy", "control.out"},
      {"/site/include.jy", "include.out"},
      {"/site/library.jy?cmd?name=%D6%D0&a=1&a=2", "library.out"},
  };
  for (const Case& c : cases) {
    auto answer = client.Get(c.url);
    ASSERT_TRUE(answer) << c.url;
    EXPECT_EQ(answer->status, 200) << c.url;
    EXPECT_EQ(answer->body, ReadFile(pages + "/" + c.expected)) << c.url;
  }
  auto library = client.Get("/site/library.jy?cmd");
  ASSERT_TRUE(library);
  EXPECT_EQ(library->get_header_value("X-Page"), "lib");
  auto missing = client.Get("/site/none.jy");
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->body.find("找不到该文件!"), std::string::npos);
  server.Stop();
}

}  // namespace
