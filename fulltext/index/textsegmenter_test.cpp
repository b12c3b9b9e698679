// Text segmenter: option adjustments, run splitting (classes, separators,
// joining characters, query wildcards, wide text, lone lead bytes, a run list
// that grows) and field values.
#include "fulltext/index/textsegmenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fulltext/testutil/coretest_util.h"
#include "fulltext/testutil/fttest_util.h"

using namespace coretest;

namespace {

// A comparable copy of a TEXT_RUN, so that whole run lists can be checked with one EXPECT_EQ.
struct RunOf {
  LONG start, end;
  int cls;
  bool operator==(const RunOf& o) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print runs when a comparison
// fails.
void PrintTo(const RunOf& r, std::ostream* os) { *os << "[" << r.start << "," << r.end << " c" << r.cls << "]"; }

// Copies the runs, so the result outlives the segmenter and a later Start.
std::vector<RunOf> RunsOf(CTextSegmenter& seg) {
  std::vector<RunOf> out;
  for (int i = 0; i < seg.GetRunCount(); i++)
    out.push_back(RunOf{seg.GetRuns()[i].start, seg.GetRuns()[i].end, seg.GetRuns()[i].charClass});
  return out;
}

// With a null core the segmenter is in search mode, but OpenSearchTables returns at once, so only
// the splitting is exercised.
std::vector<RunOf> Split(const std::string& text, const Options& o = Options(), bool query = false) {
  CTextSegmenter seg(nullptr, MakeInfo(o));
  bool ok = query ? seg.StartQuery(text.data(), (int)text.size()) : seg.StartText(text.data(), (int)text.size());
  EXPECT_TRUE(ok);
  return RunsOf(seg);
}

TEST(TextSegmenterTest, OptionAdjustments) {
  struct Case {
    const char* label;
    // The values follow this order, with b50 last, not the order of the information bytes.
    BYTE b48, b51, b52, b53, b54, b50;
    BYTE want51, want53, want54;
    int unmatched, longest;
  } cases[] = {
      {"bigrams clear single ideographs", 0, 1, 1, 0, 0, 0, 0, 0, 0, 4, 16},
      {"no dictionary: no continue, no unmatched", 0, 1, 0, 1, 1, 1, 1, 0, 0, 2, 32},
      {"dictionary and single clear unmatched", 1, 1, 0, 1, 1, 0, 1, 1, 0, 2, 16},
      {"dictionary and bigrams clear unmatched", 1, 0, 1, 0, 1, 0, 0, 0, 0, 4, 16},
      {"dictionary with unmatched", 1, 0, 0, 0, 1, 0, 0, 0, 1, 2, 16},
      {"dictionary alone", 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 16},
  };
  // The expected unit of 2 has two sources: single ideographs in the second and fourth cases, the
  // surviving unmatched option in the fifth. "Dictionary alone" has neither, nor bigrams, and
  // gives 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TEXT_INDEX_INFO info;
    info.dictWords = c.b48;
    info.singleIdeographs = c.b51;
    info.ideographBigrams = c.b52;
    info.continueLongest = c.b53;
    info.unmatchedIdeograph = c.b54;
    info.foldFullWidth = c.b50;
    CTextSegmenter seg(nullptr, info);
    EXPECT_EQ(seg.GetOptions()[51 - 48], c.want51);
    EXPECT_EQ(seg.GetOptions()[53 - 48], c.want53);
    EXPECT_EQ(seg.GetOptions()[54 - 48], c.want54);
    EXPECT_EQ(seg.GetUnmatchedUnit(), c.unmatched);
    EXPECT_EQ(seg.GetLongestLetterTerm(), c.longest);
    // Follows from the null core, which also makes the bigram step below 4 rather than 2.
    EXPECT_FALSE(seg.IsIndexing());
    EXPECT_EQ(seg.GetBigramStep(), c.b52 ? 4 : 0);
  }
}

TEST(TextSegmenterTest, RunsOfOneClass) {
  Options join;
  join.join = 1;
  join.joinChars = "_.-";
  // Offsets are bytes, with two for each GBK character: in "ABC中文" the ideographs take bytes 3 to
  // 6. The full-width space in the separator case covers 7 and 8, so "ef" starts at 9. The lead
  // byte case is written as two literals because a hex escape would otherwise take in the
  // following "a" as another digit.
  struct Case {
    const char* label;
    std::string text;
    Options o;
    bool query;
    std::vector<RunOf> runs;
  } cases[] = {
      {"letters then ideographs", "ABC中文", {}, false, {{0, 2, 3}, {3, 6, 0}}},
      {"joined letters", "a.b", join, false, {{0, 2, 3}}},
      {"joining character at the end", "a.", join, false, {{0, 0, 3}, {1, 1, 4}}},
      {"joined twice, not a non-joining one", "a-b.c,d", join, false, {{0, 4, 3}, {5, 5, 4}, {6, 6, 3}}},
      {"without joining", "a.b", {}, false, {{0, 0, 3}, {1, 1, 4}, {2, 2, 3}}},
      {"spaces and line breaks only separate", "ab cd\r\n　ef", {}, false, {{0, 1, 3}, {3, 4, 3}, {9, 10, 3}}},
      {"full-width letters, symbol, ideograph", "ＡＢ，中。", {}, false, {{0, 3, 1}, {4, 5, 2}, {6, 9, 0}}},
      {"punctuation run", "a,;b", {}, false, {{0, 0, 3}, {1, 2, 4}, {3, 3, 3}}},
      {"wildcards in a query", "ab*c?", {}, true, {{0, 1, 3}, {2, 2, 7}, {3, 3, 3}, {4, 4, 7}}},
      {"wildcards in a document", "ab*c?", {}, false, {{0, 1, 3}, {2, 2, 4}, {3, 3, 3}, {4, 4, 4}}},
      {"lone lead byte at the end", "ab\xB0", {}, false, {{0, 1, 3}, {2, 2, 4}}},
      {"lead byte before an ASCII byte pairs with it", "\xB0" "a", {}, false, {{0, 1, 0}}},
      {"empty", "", {}, false, {}},
      {"only separators", " \r\n　 ", {}, false, {}},
  };
  // The same wildcard text runs with both classifiers: '*' and '?' are class 7 in a query and
  // class 4 in a document, with the same boundaries.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Split(c.text, c.o, c.query), c.runs);
  }
}

TEST(TextSegmenterTest, WideRuns) {
  Options o;
  o.join = 1;
  auto text = fttest::W(u"AB中文 x.y\uFF21");
  // Joining characters of a wide index are UCS-2 units.
  TEXT_INDEX_INFO info = MakeInfo(o);
  info.wideText = 1;
  // Clears the narrow joining characters so that '.' and the zero byte after it form one
  // little-endian unit, and the next zero unit ends the list.
  memset(info.joinChars, 0, sizeof info.joinChars);
  info.joinChars[0] = '.';
  CTextSegmenter seg(nullptr, info);
  // The terminator is left out, and one odd byte more is no unit.
  int bytes = (int)(text.size() - 1) * 2;
  // Nine units make 18 bytes and 19 are passed; the limit is rounded back to 18, so the last run
  // ends at 17. The extra byte is still readable, as it belongs to the terminator.
  ASSERT_TRUE(seg.StartText(text.data(), bytes + 1));
  EXPECT_EQ(RunsOf(seg), (std::vector<RunOf>{{0, 3, 3}, {4, 7, 0}, {10, 15, 3}, {16, 17, 1}}));
}

TEST(TextSegmenterTest, RunListGrowsPastItsFirstBlock) {
  std::string text;
  // The spaces keep neighbours apart, so each step adds one run. The list starts at 1000 and has
  // to grow twice to hold 2500.
  for (int i = 0; i < 2500; i++) text += i % 2 ? "中 " : "a ";
  CTextSegmenter seg(nullptr, TEXT_INDEX_INFO());
  ASSERT_TRUE(seg.StartText(text.data(), (int)text.size()));
  ASSERT_EQ(seg.GetRunCount(), 2500);
  // The last step, 2499, is odd and appends "中 ": two bytes for the run and one for the space,
  // hence the start at size - 3 and the end at size - 2.
  EXPECT_EQ(seg.GetRuns()[2499].start, (LONG)text.size() - 3);
  EXPECT_EQ(seg.GetRuns()[2499].end, (LONG)text.size() - 2);
  // Binding a shorter text afterwards reuses the list.
  ASSERT_TRUE(seg.StartText("xy", 2));
  EXPECT_EQ(RunsOf(seg), (std::vector<RunOf>{{0, 1, 3}}));
}

TEST(TextSegmenterTest, EmptyTextGivesNoTerm) {
  CTextSegmenter seg(nullptr, TEXT_INDEX_INFO());
  // None of these texts yields a run, so the cursor stands at the end from the start.
  for (const char* text : {"", "   ", "\r\n"}) {
    ASSERT_TRUE(seg.StartText(text, (int)strlen(text)));
    TEXT_TERM term;
    EXPECT_FALSE(seg.NextTerm(term)) << text;
  }
  // A null text is bound as empty whatever size is given, and that is not a failure.
  ASSERT_TRUE(seg.StartText(nullptr, 5));
  EXPECT_EQ(seg.GetRunCount(), 0);
}

// ---- field values ------------------------------------------------------------

std::vector<std::string> Values(const std::string& text, const TEXT_FIELD_ITEM& item, bool wide = false) {
  TEXT_INDEX_INFO info;
  info.wideText = wide ? 1 : 0;
  CTextSegmenter seg(nullptr, info);
  seg.SetFieldText(text.data(), (int)text.size());
  std::vector<std::string> out;
  BYTE value[SEGMENTER_VALUE_SIZE];
  int length;
  // The bound of 100 values stops the test from running on if NextValue failed to advance.
  while (seg.NextValue(item, value, &length) && out.size() < 100) {
    EXPECT_EQ(value[length], 0);
    EXPECT_EQ(value[length + 1], 0);
    out.emplace_back(reinterpret_cast<char*>(value), length);
  }
  return out;
}

// The second argument of Field is the width in bytes. With width 4, "abcdef;g" fills the first
// value with "abcd", the next call takes "ef" up to the separator, and "g" is left for the third.
TEST(TextSegmenterTest, FieldValues) {
  typedef std::vector<std::string> V;
  struct Case {
    const char* label;
    std::string text;
    TEXT_FIELD_ITEM item;
    V values;
  } cases[] = {
      {"single value without line breaks", "ab\r\ncd", Field(1, 10, false, true), {"abcd"}},
      {"single value cut at the width", "ab\r\ncdef", Field(1, 3, false, true), {"abc"}},
      {"single value cut at 500 bytes", std::string(600, 'a'), Field(1, 1000, false, true), {std::string(500, 'a')}},
      {"split character at a value's start belongs to it", "x;;y", Field(1, 10, false, true, true, ";"), {"x", ";y"}},
      {"several separators", "a;b,c", Field(1, 10, false, true, true, ";,"), {"a", "b", "c"}},
      {"a value too long goes on as the next", "abcdef;g", Field(1, 4, false, true, true, ";"), {"abcd", "ef", "g"}},
      {"double-byte separator", "甲；乙", Field(1, 10, false, true, true, "；"), {"甲", "乙"}},
      {"a character that would pass the limit waits", "甲乙", Field(1, 3, false, true, true, ";"), {"甲", "乙"}},
      {"line breaks inside values", "a\r\nb;c\n", Field(1, 10, false, true, true, ";"), {"ab", "c"}},
      {"empty text", "", Field(1, 10, false, true, true, ";"), {}},
      {"no width", "abc", Field(1, 0, false, true, false), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Values(c.text, c.item), c.values);
  }
  // Wide text: units, with ASCII separators.
  auto w = fttest::W(u"ab;\u4E2D");
  // Leaves out the terminator, giving 8 bytes: "ab" in 0 to 3, the separator in 4 and 5, the
  // ideograph in 6 and 7. The expected values are cut from those positions.
  std::string wide(reinterpret_cast<const char*>(w.data()), (w.size() - 1) * 2);
  EXPECT_EQ(Values(wide, Field(1, 10, false, true, true, ";"), true),
            (V{wide.substr(0, 4), wide.substr(6, 2)}));
}

}  // namespace
