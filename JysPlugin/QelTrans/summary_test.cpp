// Summaries of TransWordEx: the clause cuts made during the scan, line
// breaking and context finishing, the byte limits, and the punctuation
// search against a plain model of its rules.
#include "JysPlugin/QelTrans/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "JysPlugin/QelTrans/transwordex.h"

namespace {

const std::string P = "<font color=red>W</font>";

std::string Summary(const char* text, int32_t flags, const char* params = "") {
  return LinkTextEx(text, nullptr, "W", flags, params, "", "", "<font color=red>%s</font>");
}

TEST(SummaryTest, ScanCutsClausesAroundHighlights) {
  struct Case {
    const char* text;
    int32_t flags;
    const char* params;
    std::string expected;
  };
  const Case cases[] = {
      // Line mode: the first tail is led by the ellipsis; the rest is not cut.
      {"aaa。bbb W。ccc。ddd", 0x20, "", " <b>...</b> bbb " + P + "。ccc。ddd"},
      {"aaa。W", 0x20, "", " <b>...</b> 。" + P},
      {"x, y W", 0x20, "", " <b>...</b> , y " + P},
      // Paragraph tags go before the scan (else the tail would start after "</p>").
      {"<p>a,</p>W", 0x20, "", " <b>...</b> ," + P},
      {"<P>a,</P>W", 0x420, "", " <b>...</b> ," + P},  // line mode wins over context mode
      // Context mode: no highlight, no summary.
      {"aaa, bbb", 0x400, "", ""},
      {"p1,p2 W q1,q2 W r1,r2", 0x400, "Prev=2&Next=2",
       "<br> <b>...</b>2 " + P + " q<b>...</b>  <br>  <b>...</b>2 " + P + " r<b>...</b>  <br>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Summary(c.text, c.flags, c.params), c.expected);
  }
}

TEST(SummaryTest, ContextWidensToTheLimits) {
  // 40 characters between two highlights stay whole.
  const std::string gap40 = " aaaaaaaaa,bbbbbbbbb,ccccccccc,dddddddd ";
  const std::string text = "W" + gap40 + "W";
  EXPECT_EQ(Summary(text.c_str(), 0x400), "<br> <b>...</b>" + P + gap40 + P + "<b>...</b>  <br>");
  // About 200 characters with a mark every 20: the head runs to the first
  // mark past 150 characters (160), the tail back to the first one that
  // leaves more than 150 after it (40), so the middle appears twice; then
  // the gap of both is cut to 150 + 150 bytes.
  std::string gap = " ";
  for (int i = 0; i < 10; ++i) gap += std::string(19, char('a' + i)) + ",";
  const std::string out = Summary(("W" + gap + "W").c_str(), 0x400);
  EXPECT_EQ(out, "<br> <b>...</b>" + P + gap.substr(0, 150) + "<b>...</b>  <br>  <b>...</b>" + gap.substr(51) + P +
                     "<b>...</b>  <br>");
}

TEST(SummaryTest, FindPunctuationCases) {
  EXPECT_EQ(FindPunctuation("a,b", 0, true), 1);
  EXPECT_EQ(FindPunctuation("<b>x", 0, true), -1);  // the '<' at 0 gives -1
  EXPECT_EQ(FindPunctuation("a>b", 3, false), 2);
  EXPECT_EQ(FindPunctuation("ab。", 4, false), 2);  // a mark that ends the range is kept
  EXPECT_EQ(FindPunctuation("ab。cd", 6, false), 4);
  EXPECT_EQ(FindPunctuation("ab。cd", 0, true), 3);
  EXPECT_EQ(FindPunctuation("abc", 0, true), -1);
  EXPECT_EQ(FindPunctuation(",bc", 3, false), -1);  // 0 is none
}

// The punctuation search as its rules read: every mark searched over the
// whole text.
int ModelFind(const std::string& text, int from, bool forward) {
  const char bytes[] = {',', '.', ';', '!', ':', '?', '<', '>', '"', '\n', '\r'};
  const char* marks[] = {"，", "。", "、", "？", "“", "”", "！", "；", "："};
  long best = forward ? long(text.size()) + 1 : -1;
  for (const char c : bytes) {
    const size_t at = forward ? text.find(c, from) : text.rfind(c, from);
    if (at == std::string::npos) continue;
    if (forward && long(at) < best) best = c == '<' ? long(at) - 1 : long(at);
    if (!forward && long(at) > best) best = c == '>' ? long(at) + 1 : long(at);
  }
  for (const char* m : marks) {
    const size_t at = forward ? text.find(m, from) : text.rfind(m, from);
    if (at == std::string::npos) continue;
    if (forward && long(at) < best) best = long(at) + 1;
    if (!forward && long(at) > best) best = long(at) < from - 2 ? long(at) + 2 : long(at);
  }
  return best > long(text.size()) || best <= 0 ? -1 : int(best);
}

int ModelHead(const std::string& pending, int next) {
  int cut = ModelFind(pending, 0, true);
  while (cut != -1) {
    if (VisibleLength(pending.substr(0, cut)) > next) break;
    cut = cut >= int(pending.size()) - 2 ? -1 : ModelFind(pending, cut + 2, true);
  }
  return cut;
}

int ModelTail(const std::string& pending, int prev) {
  int cut = ModelFind(pending, int(pending.size()), false);
  while (cut != -1) {
    if (VisibleLength(pending.substr(cut)) > prev) break;
    cut = cut < 3 ? -1 : ModelFind(pending, cut - 2, false);
  }
  return cut;
}

std::string Hex(const std::string& text) {
  std::string out;
  char byte[4];
  for (const char c : text) {
    std::snprintf(byte, sizeof byte, "%02X ", static_cast<unsigned char>(c));
    out += byte;
  }
  return out;
}

// Replays with QEL_SUMMARY_SEED=n.
TEST(SummaryTest, CutsMatchTheModelOnRandomTexts) {
  const char* given = std::getenv("QEL_SUMMARY_SEED");
  const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : std::random_device{}();
  std::printf("seed %u\n", seed);
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  const char* pieces[] = {"a", "b", ",", ".", "<", ">", "<b>", "\"", "\n", "。", "，", "中", "“", "\xA1", "\xA3\xAC"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = int(random() % 40);
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    const int from = int(random() % (text.size() + 3));
    SCOPED_TRACE(Hex(text) + " from " + std::to_string(from));
    ASSERT_EQ(FindPunctuation(text, from, true), ModelFind(text, from, true));
    ASSERT_EQ(FindPunctuation(text, from, false), ModelFind(text, from, false));
    const int limit = int(random() % 12);
    ASSERT_EQ(HeadCut(text, true, limit), ModelHead(text, limit));
    ASSERT_EQ(TailCut(text, true, limit), ModelTail(text, limit));
    ASSERT_EQ(HeadCut(text, false, limit), ModelFind(text, 0, true));
  }
}

TEST(SummaryTest, LongTagRunsStayLinear) {
  // A highlight after a long run of empty table cells: every '<' and '>'
  // is a mark and no character shows, so the tail widens to the start.
  std::string text = "W " + std::string(200, 'a') + ",";
  for (int i = 0; i < 60000; ++i) text += "<td></td>";
  text += "W";
  const std::string out = Summary(text.c_str(), 0x400);
  EXPECT_EQ(out.substr(0, 15), "<br> <b>...</b>");
  EXPECT_NE(out.find(P), std::string::npos);
}

TEST(SummaryTest, BreakLinesCountsDisplayCharacters) {
  struct Case {
    std::string text;
    int lines, length;
    std::string expected;
  };
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  std::string wide;
  for (int i = 0; i < 10; ++i) wide += "中";
  const Case cases[] = {
      {letters, 2, 10, "abcdefghijk<br>lmnop<b>...</b>"},
      {wide, 2, 10, wide.substr(0, 12) + "<br>" + wide.substr(12, 4) + "<b>...</b>"},
      {"abcdefghij", 2, 10, "abcdefghij"},                 // fits: unchanged
      {letters.substr(0, 15), 2, 10, "abcdefghijk<br>lmno"},  // breaks, no cut
      {"abcd<b>efgh</b>", 1, 10, "ab<b>...</b>"},           // no open bold element left
      {"<b>abcdefgh</b>", 1, 10, "<b>...</b>"},             // the cut stops at 0
      {"ab<font>cdefgh", 1, 10, "ab<font>cdef<b>...</b>"},   // a tag after a character is not counted
      {"abcde\xD6", 1, 10, "abcde\xD6<b>...</b>"},           // a lead byte last ends the walk
      {"", 1, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    BreakLines(text, c.lines, c.length);
    EXPECT_EQ(text, c.expected);
  }
  std::string text = "abc";
  BreakLines(text, 0, -3);  // nonsense limits still end
  EXPECT_EQ(text, "a<br>b<br>c<br>");
}

TEST(SummaryTest, FinishContextAndKeepBytes) {
  const std::string piece = "<font color=red>X</font>";
  std::string text = "abcdefgh" + piece + "ijklmnopqr" + piece + "stuvwxyz";
  FinishContext(text, 4, 4);
  EXPECT_EQ(text, "<br> <b>...</b>efgh" + piece + "ijkl<b>...</b>  <br>  <b>...</b>opqr" + piece +
                      "stuv<b>...</b>  <br>");
  text = "abcd" + piece + "12345678" + piece;  // a gap of prev + next bytes stays whole
  FinishContext(text, 4, 4);
  EXPECT_EQ(text, "<br> <b>...</b>abcd" + piece + "12345678" + piece + "<b>...</b>  <br>");
  text = " <b>...</b>  <br> plain <br> <b>...</b> ";
  FinishContext(text, 1, 1);
  EXPECT_EQ(text, "<br> <b>...</b>  plain  <b>...</b>  <br>");
  text = "x</font>y" + piece;  // a "</font>" before the first piece is text
  FinishContext(text, 100, 100);
  EXPECT_EQ(text, "<br> <b>...</b>x</font>y" + piece + "<b>...</b>  <br>");
  text = "";
  FinishContext(text, 4, 4);
  EXPECT_EQ(text, "");

  struct Keep {
    const char* text;
    int n;
    bool fromEnd;
    const char* expected;
  };
  const Keep keeps[] = {
      {"ab中国", 3, false, "ab中"}, {"中国ab", 3, true, "国ab"}, {"ab中国", 4, false, "ab中"},
      {"abc", 3, false, "abc"},     {"abc", 0, true, ""},       {"abc", -5, false, ""},
  };
  for (const Keep& k : keeps) {
    std::string kept = k.text;
    KeepBytes(kept, k.n, k.fromEnd);
    EXPECT_EQ(kept, k.expected) << k.text << " " << k.n;
  }
  EXPECT_TRUE(IsCharStart("中a", 2));
  EXPECT_FALSE(IsCharStart("中a", 1));
  EXPECT_FALSE(IsCharStart("a", -1));
  EXPECT_TRUE(IsCharStart("a", 9));
}

TEST(SummaryTest, VisibleLengthAndParagraphTags) {
  EXPECT_EQ(VisibleLength("a<b>中</b>c"), 4);
  EXPECT_EQ(VisibleLength("a>>b<<c>"), 2);  // depth never below 0; c is inside
  EXPECT_EQ(VisibleLength("\x80x"), 2);     // 0x80 is one byte
  EXPECT_EQ(VisibleLength("\xD6"), 2);
  std::string text = "<p>a</p><P >b<<P>p>";
  RemoveParagraphTags(text);
  EXPECT_EQ(text, "a<P >b");  // a removal that joins a new tag removes that too
  text = "abab";
  EraseAll(text, "");
  EXPECT_EQ(text, "abab");
}

}  // namespace
