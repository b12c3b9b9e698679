// Parsed pages kept between requests: a page or an included file changed on
// disk runs its new text at the next request, and requests running at once
// (on their own pages and on one shared page) each give their own output.
#include "script/engine/pagecache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport.h"
#include "script/engine/extension.h"
#include "tools/cgi/testecb.h"

namespace {

std::string Serve(const std::string& path) {
  CTestEcb ecb;
  ecb.m_vars["PATH_TRANSLATED"] = path;
  ecb.m_vars["SCRIPT_NAME"] = "/site/page.jy";
  ecb.m_vars["REQUEST_METHOD"] = "GET";
  HttpExtensionProc(ecb.Block());
  return ecb.m_written;
}

class PageCacheTest : public qeltest::TempDirTest {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = Path(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
};

// Each rewrite keeps the file's size and follows the request at once, so
// neither the size nor a coarse modification time tells the texts apart.
TEST_F(PageCacheTest, ChangedPageRunsItsNewText) {
  std::string page = Write("page.jy", "[% write(\"a\" + 1); %]");
  EXPECT_EQ(Serve(page), "a1");
  EXPECT_EQ(Serve(page), "a1");  // the kept tree
  EXPECT_GE(PageCacheCount(), 1u);
  Write("page.jy", "[% write(\"b\" + 2); %]");
  EXPECT_EQ(Serve(page), "b2");
  Write("page.jy", "[% write(\"b\" + ; %]");  // a syntax error, then mended
  EXPECT_NE(Serve(page).find("parse error"), std::string::npos);
  Write("page.jy", "[% write(\"c\" + 3); %]");
  EXPECT_EQ(Serve(page), "c3");
}

TEST_F(PageCacheTest, ChangedIncludedFileRunsItsNewText) {
  Write("deep.jy", "[% d = 1; %]");
  Write("part.jy", "[%#include \"deep.jy\"%][% p = 1; %]");
  std::string page = Write("page.jy", "[%#include \"part.jy\"%][%#include \"later.jy\"%][% write(p + d); %]");
  EXPECT_EQ(Serve(page), "2");
  Write("deep.jy", "[% d = 5; %]");  // two levels down
  EXPECT_EQ(Serve(page), "6");
  Write("part.jy", "[%#include \"deep.jy\"%][% p = 2; %]");
  EXPECT_EQ(Serve(page), "7");
  Write("later.jy", "[% d = 0; %]");  // an include missing before
  EXPECT_EQ(Serve(page), "2");
  std::remove(Path("later.jy").c_str());
  EXPECT_EQ(Serve(page), "7");
}

// 15 threads at once, each alternating its own page and one page they all
// share; every answer must be the output of that page alone.
// Code texts that pages run are kept too, and follow their includes.
TEST_F(PageCacheTest, CodeTextRunByAPageFollowsItsIncludes) {
  Write("part.jy", "[% p = 1; %]");
  std::string page =
      Write("page.jy", "[% c = \"[\" + \"%#include \\\"part.jy\\\"%\" + \"][% write(p); %]\"; Execute(c); Execute(c); %]");
  EXPECT_EQ(Serve(page), "11");
  Write("part.jy", "[% p = 2; %]");
  EXPECT_EQ(Serve(page), "22");
}

// A code text running itself in the caller's environment: every run of the
// tree sees the names as the nested runs left them.
TEST_F(PageCacheTest, NestedRunsOfOneTreeSeeEachOthersNames) {
  // Each nested run redefines q through its parameters (a new symbol).
  std::string page = Write("page.jy",
                           "[% e = \"q=\"; q = \"x\"; d = 0; s = \"[% d = d + 1; write(q); "
                           "if (d < 3) { Execute(s, 1, e + d); write(q); } %]\"; Execute(s, 1); %]");
  EXPECT_EQ(Serve(page), "x1222");
  // Two trees taking turns in one environment keep their own slots.
  page = Write("page.jy",
               "[% a = 1; b = 2; t = \"[% write(a); write(b); %]\"; u = \"[% write(b); write(a); write(a + b); %]\"; "
               "Execute(t, 1); Execute(u, 1); Execute(t, 1); Execute(u, 1); %]");
  EXPECT_EQ(Serve(page), "1221312213");
  // Fibonacci of 10 with an array as the stack of the recursion.
  page = Write("page.jy",
               "[% s = Array.New(); f = \"[% if (n < 2) r = n; else { Array.PushBack(s, n); n = n - 1; "
               "Execute(f, 1); n = Array.PopBack(s); Array.PushBack(s, r); n = n - 2; Execute(f, 1); "
               "r = r + Array.PopBack(s); } %]\"; n = 10; Execute(f, 1); write(r); %]");
  EXPECT_EQ(Serve(page), "55");
}

TEST_F(PageCacheTest, FifteenThreadsRunTheirOwnPages) {
  constexpr int THREADS = 15;
  constexpr int ROUNDS = 30;
  Write("part.jy", "[% base = 1000; %]");
  std::string shared = Write("shared.jy",
                             "[%#include \"part.jy\"%]<s>[% s = \"\"; for (k = 0; k < 40; k++) s += k % 10; "
                             "write(s + base); %]</s>");
  std::string sharedExpected = "<s>";
  for (int k = 0; k < 40; ++k) sharedExpected += std::to_string(k % 10);
  sharedExpected += "1000</s>";
  std::vector<std::string> pages, expected;
  for (int t = 0; t < THREADS; ++t) {
    pages.push_back(Write("page" + std::to_string(t) + ".jy",
                          "[%#include \"part.jy\"%]<p>[% n = 0; for (i = 0; i < " + std::to_string(100 + t) +
                              "; i++) n += i; write(n + base + " + std::to_string(t) + "); %]</p>"));
    int n = 0;
    for (int i = 0; i < 100 + t; ++i) n += i;
    expected.push_back("<p>" + std::to_string(n + 1000 + t) + "</p>");
  }
  std::vector<int> wrong(THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < ROUNDS; ++r) {
        if (Serve(pages[t]) != expected[t]) ++wrong[t];
        if (Serve(shared) != sharedExpected) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
