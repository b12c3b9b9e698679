// URL path decoding, dot segments, root mapping and the host's ini.
#include "platform/host/pathmap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/host/hostconfig.h"
#include "platform/testsupport.h"

namespace {

// Checks the path functions against tables of literal inputs, then Contains and the ini parser
// against a temporary folder. The decoding, dot segment and mapping tests work on strings alone,
// so their folders need not exist. The HostFiles tests need real files, since Contains resolves
// links on disk.
TEST(CPathMap, DecodePathTable) {
  struct Case {
    std::string raw;
    bool ok;
    std::string path;
  };
  // "/a..b/.c" passes because only a segment that is wholly "." or ".." is refused. The bytes of
  // "%D6%D0" come out as they are, with no character set applied, and '+' stays a plus.
  const Case cases[] = {
      {"/a%20b/c.jy", true, "/a b/c.jy"}, {"/%D6%D0.htm", true, "/\xD6\xD0.htm"}, {"/", true, "/"},
      {"/a/../b", false, ""},             {"/a/./b", false, ""},                  {"/%2e%2e/x", false, ""},
      {"/..", false, ""},                 {"/a%00b", false, ""},                  {"/a%zz", false, ""},
      {"/a%2", false, ""},                {"a", false, ""},                       {"", false, ""},
      {"/a..b/.c", true, "/a..b/.c"},     {"/a+b", true, "/a+b"},
  };
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(CPathMap::DecodePath(c.raw, path), c.ok) << c.raw;
    // A refused path may leave a decoded part behind, "/a" for "/a%zz", so the output counts only
    // on success.
    if (c.ok) {
      EXPECT_EQ(path, c.path) << c.raw;
    }
  }
}

TEST(CPathMap, DotSegmentsNeverClimbAboveRoot) {
  // In "/../../etc/passwd" each ".." finds nothing left to remove and is dropped; the empty
  // segments of "//x//y" vanish.
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b/../c", "/a/c"}, {"/../../etc/passwd", "/etc/passwd"}, {"/a/./b/", "/a/b/"},
      {"/a/..", "/"},        {"//x//y", "/x/y"},                   {"/a/b/..", "/a/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CPathMap::RemoveDotSegments(in), out) << in;
}

TEST(CPathMap, LongestRootWins) {
  // One folder ends in a slash and one does not: Map strips it before joining, yet hands back the
  // root folder as configured.
  CPathMap map("/srv/www", {{"/books", "/srv/books"}, {"/books/deep", "/data/deep/"}});
  EXPECT_EQ(map.Map("/x/y.htm"), "/srv/www/x/y.htm");
  EXPECT_EQ(map.Map("/Books/a.jy"), "/srv/books/a.jy");
  EXPECT_EQ(map.Map("/books"), "/srv/books/");
  EXPECT_EQ(map.Map("/bookshelf/a"), "/srv/www/bookshelf/a");
  std::string root;
  EXPECT_EQ(map.Map("/books/deep/z", &root), "/data/deep/z");
  EXPECT_EQ(root, "/data/deep/");
}

class HostFiles : public qeltest::TempDirTest {};

TEST_F(HostFiles, ContainsFollowsLinks) {
  std::filesystem::create_directory(m_dir / "root");
  std::ofstream(Path("root/in.txt")) << "x";
  std::ofstream(Path("out.txt")) << "y";
  // The link's own path lies in root but its target does not, so a plain comparison of names would
  // accept it.
  std::filesystem::create_symlink(m_dir / "out.txt", m_dir / "root" / "link.txt");
  EXPECT_TRUE(CPathMap::Contains(Path("root"), Path("root/in.txt")));
  EXPECT_FALSE(CPathMap::Contains(Path("root"), Path("root/link.txt")));
  EXPECT_FALSE(CPathMap::Contains(Path("root"), Path("root/missing.txt")));
}

TEST_F(HostFiles, ConfigParse) {
  CHostConfig config;
  std::string error;
  ASSERT_TRUE(config.Parse("; comment\n[Server]\nPort=0   ; any\nDocumentRoot=www\nMaxRequestBody=100\nRegistry= ; none\n"
                           "[VirtualRoots]\n/books/=lib/books\n[Extensions]\n.JY=JYScript.so\n",
                           m_dir.string(), error))
      << error;
  EXPECT_EQ(config.port, 0);
  EXPECT_EQ(config.documentRoot, Path("www"));
  EXPECT_EQ(config.maxRequestBody, 100u);
  EXPECT_EQ(config.registryFile, "");
  ASSERT_EQ(config.virtualRoots.size(), 1u);
  EXPECT_EQ(config.virtualRoots[0].first, "/books");
  EXPECT_EQ(config.virtualRoots[0].second, Path("lib/books"));
  ASSERT_EQ(config.extensions.size(), 1u);
  EXPECT_EQ(config.extensions[0].first, ".jy");
  EXPECT_EQ(config.extensions[0].second, Path("JYScript.so"));
  // Each text holds one fault, such as a port above 65535, an unknown key, a key before any
  // section or an extension without its dot.
  for (const char* bad : {"[Server]\nPort=70000\n", "[Server]\nPort=x\n", "[Server]\nNoSuch=1\n", "Port=1\n",
                          "[Extensions]\njy=a.so\n", "[VirtualRoots]\nbooks=/x\n", "[Server]\njunk\n"}) {
    CHostConfig other;
    EXPECT_FALSE(other.Parse(bad, m_dir.string(), error)) << bad;
  }
}

}  // namespace
