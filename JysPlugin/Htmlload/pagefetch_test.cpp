// The page fetcher against HTTP servers on loopback: schemes, redirects,
// statuses, the saved bytes, the files' names and modes, concurrent
// fetches, and the host and address checks of a restricted fetch.
#include "JysPlugin/Htmlload/pagefetch.h"

#include <httplib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JysPlugin/Htmlload/fetchtest_util.h"
#include "JysPlugin/Htmlload/testsite.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Before the fetch folder is first made.
const bool g_tmpdir = !qeltest::FetchTestTempFolder().empty();

size_t FilesInFetchFolder() {
  return size_t(std::distance(std::filesystem::directory_iterator(FetchFolder()), {}));
}

TEST(PageFetchTest, UrlsStatusesAndRedirects) {
  qeltest::CTestSite site;
  ASSERT_FALSE(FetchFolder().empty());
  size_t before = FilesInFetchFolder();
  struct CASE {
    std::string url;
    int result;
  } cases[] = {
      {"ftp://127.0.0.1/x", 1},
      {"127.0.0.1/page", 1},  // no scheme
      {"", 1},
      {site.Url("/r2"), 2},     // a second redirect
      {site.Url("/noloc"), 2},  // no new location
      {site.Url("/missing"), 2},
      {site.Url("/private"), 2},
      {site.Url("/r404"), 2},
      {site.Url("/rftp"), 2},
      {site.Url("/rrel"), 2},  // a location that is no URL of its own
      {"http://127.0.0.1:1/page", 2},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.url);
    std::string path = "x";
    EXPECT_EQ(FetchPage(c.url, false, nullptr, path), c.result);
    EXPECT_EQ(path, "");
  }
  EXPECT_EQ(FilesInFetchFolder(), before) << "a failed fetch left a file";

  for (const char* name : {"/page", "/r1", "/lower"}) {
    SCOPED_TRACE(name);
    std::string path;
    ASSERT_EQ(FetchPage(site.Url(name), false, nullptr, path), 0);
    EXPECT_EQ(ReadAll(path), "<P>hello<BR>world</P>\n");
    std::remove(path.c_str());
  }
  EXPECT_EQ(site.m_agent, "TEAR");
  EXPECT_EQ(site.m_accept, "text/*");
  // The scheme is read without case; the stripped page is text.
  std::string path = FetchPageToFile("HTTP://127.0.0.1:" + std::to_string(site.Port()) + "/page", true);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(ReadAll(path), "\r\nhello\r\nworld\r\n");
  std::remove(path.c_str());
  // Each piece of a line is kept up to its first zero byte, its line feed
  // going with the rest.
  path = FetchPageToFile(site.Url("/nul"), false);
  EXPECT_EQ(ReadAll(path), "abef\n");
  std::remove(path.c_str());
}

TEST(PageFetchTest, ConcurrentFetchesGetTheirOwnFiles) {
  qeltest::CTestSite site;
  std::vector<std::string> paths(50);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < paths.size(); ++i)
    threads.emplace_back([&, i] { paths[i] = FetchPageToFile(site.Url("/page"), i % 2 == 0); });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), 50u);
  EXPECT_FALSE(distinct.count(""));
  struct stat info;
  ASSERT_EQ(stat(FetchFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (size_t i = 0; i < paths.size(); ++i) {
    ASSERT_EQ(lstat(paths[i].c_str(), &info), 0) << paths[i];
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadAll(paths[i]), i % 2 == 0 ? "\r\nhello\r\nworld\r\n" : "<P>hello<BR>world</P>\n");
    EXPECT_EQ(paths[i].rfind(FetchFolder() + "www", 0), 0u);
    std::remove(paths[i].c_str());
  }
}

TEST(PageFetchTest, ARestrictedFetchReachesListedHostsOnly) {
  qeltest::CTestSite site;
  FETCH_POLICY policy{{"127.0.0.1"}};
  std::string path;
  ASSERT_EQ(FetchPage(site.Url("/r1"), false, &policy, path), 0);
  std::remove(path.c_str());
  int answered = site.Requests();
  // A redirect to a host that is not listed, an unlisted host, an inner
  // address behind a listed name: refused before any request.
  EXPECT_EQ(FetchPage(site.Url("/rhost"), false, &policy, path), 2);
  EXPECT_EQ(site.Requests(), answered + 1);  // the redirect itself only
  FETCH_POLICY byName{{"localhost"}};
  EXPECT_EQ(FetchPage("http://localhost:" + std::to_string(site.Port()) + "/page", false, &byName, path), 2);
  EXPECT_EQ(FetchPage("http://example.invalid/page", false, &policy, path), 2);
  EXPECT_EQ(site.Requests(), answered + 1);
}

TEST(PageFetchTest, ANameResolvedToAnUnlistedInnerAddressIsRefused) {
  qeltest::CTestSite site("127.0.0.2");
  site.m_host = "pages.test";
  SetFetchResolveOverrides({"pages.test:" + std::to_string(site.Port()) + ":127.0.0.2"});
  std::string path;
  FETCH_POLICY policy{{"pages.test"}};
  EXPECT_EQ(FetchPage(site.Url("/page"), false, &policy, path), 2);
  EXPECT_EQ(site.Requests(), 0) << "a byte reached the server";
  // Listing the address itself lets the same fetch through.
  FETCH_POLICY listed{{"pages.test", "127.0.0.2"}};
  EXPECT_EQ(FetchPage(site.Url("/page"), false, &listed, path), 0);
  EXPECT_EQ(site.Requests(), 1);
  std::remove(path.c_str());
  SetFetchResolveOverrides({});
}

}  // namespace
