// Folder-listing patterns, pattern lists, wildcard renaming and the ordered
// wildcard comparison of index searches.
#include "dbcore/util/pattern.h"

#include <gtest/gtest.h>

TEST(PatternTest, FilterMatchTable) {
  struct Case {
    const char* name;
    const char* pattern;
    int want;
  } cases[] = {
      {"README", "*.*", 1},   {"a.txt", "*.TXT", 1}, {"ab", "a?c", 0},      {"abc", "abc?", 1},
      {"aba", "*a", 1},       {"abc", "abc.", 1},    {"abc", "ab", 0},      {"ab", "abc", 0},
      {"x.doc", "*.txt", 0},  {"abc", "*?c", 1},     {"ac", "a*?c", 1},     {"abcbd", "a*b?", 1},
      {"abcbd", "a*bc", 0},   {"", "*", 1},          {"", "", 1},           {"a", "", 0},
      {"\xC4\xEA.txt", "\xC4\xEA*", 1},              {"\xC4\xEA", "\xC4\xEB", 0},
      {"mississippi", "*sip*", 1},                   {"mississippi", "m*iss*ppi", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(FilterMatch(c.name, c.pattern), c.want) << c.name << " ~ " << c.pattern;
  EXPECT_EQ(FilterMatch(nullptr, "*"), 0);
}

TEST(PatternTest, FilterMatchListCutsAtTheFirstSeparatorOfTheSet) {
  const char* list = "*.txt;*.doc,*.htm";
  EXPECT_EQ(FilterMatchList("a.htm", list, ",;"), 1);
  // Cut at "," first: the piece "*.txt;*.doc" is one pattern, so a.doc misses it.
  EXPECT_EQ(FilterMatchList("a.doc", list, ",;"), 0);
  EXPECT_EQ(FilterMatchList("a.txt;b.doc", list, ",;"), 1);
  EXPECT_EQ(FilterMatchList("a.doc", list, ";,"), 1);
  EXPECT_EQ(FilterMatchList("a.gif", list, ";,"), 0);
  EXPECT_EQ(FilterMatchList("x", "x", ",;"), 1);
  EXPECT_EQ(FilterMatchList("a.doc", list, nullptr), 0);
}

TEST(PatternTest, StringMatchTable) {
  struct Case {
    const char* source;
    const char* pattern;
    const char* want;
  } cases[] = {
      {"report.txt", "*.bak", "report.bak"}, {"report.txt", "x*", "xeport.txt"},
      {"abc.txt", "ab*", "abc.txt"},         {"abc.txt", "?x?.doc", "axc.doc"},
      {"abc", "*.bak", "abc.bak"},           {"ab", "ab?*x", "abx"},
      {"name.txt", "*", "name.txt"},         {"", "new.*", "new."},
      {"a.b.c", "*.c", "a.c"},  // the star stops at the first "."
  };
  for (const Case& c : cases) {
    CString out;
    StringMatch(c.source, c.pattern, out);
    EXPECT_EQ(out, c.want) << c.source << " -> " << c.pattern;
  }
}

TEST(PatternTest, CompareByBytesOrdersAndMatches) {
  struct Case {
    const char* pattern;
    const char* text;
    int caseFlag, length;
    int sign;  // -1, 0 or 1
  } cases[] = {
      {"ab*", "abcdef", 1, 255, 0},
      {"abd", "abc", 1, 255, 1},
      {"ab", "abc", 1, 255, -1},
      {"ABC", "abc", 0, 255, 0},
      {"ABC", "abc", 1, 255, -1},  // exact: "A" orders before "a"
      {"a?c", "abc", 1, 255, 0},
      {"abc?", "abc", 1, 255, 1},  // "?" at the end of the text is a difference
      {"*c", "abc", 1, 255, 0},
      {"*b*", "abc", 1, 255, 0},
      {"*x", "abc", 1, 255, 1},
      {"a*c", "abcabc", 1, 255, 0},  // the last "c" is taken, nothing left
      {"abc", "abcdef", 1, 3, 0},    // the text is cut to the length
      {"abc", "abcdef", 1, 0, 1},    // length 0: an empty text
      {"\xC4\xEA", "a", 1, 255, -1},  // GBK bytes order before ASCII
      {"", "", 1, 255, 0},
  };
  for (const Case& c : cases) {
    int got = CompareByBytes(c.pattern, c.text, c.caseFlag, c.length);
    int sign = (got > 0) - (got < 0);
    EXPECT_EQ(sign, c.sign) << c.pattern << " vs " << c.text << " -> " << got;
  }
}

TEST(PatternTest, FindSubstrTakesTheLastOccurrence) {
  const char* text = "abcABCabc";
  const char* p = text;
  EXPECT_TRUE(FindSubstr(&p, "abc", 3, 1));
  EXPECT_EQ(p, text + 9);
  p = text;
  EXPECT_TRUE(FindSubstr(&p, "ABC", 3, 1));
  EXPECT_EQ(p, text + 6);
  p = "xAbC";
  EXPECT_TRUE(FindSubstr(&p, "abc", 3, 0));
  EXPECT_STREQ(p, "");
  p = "ab";
  EXPECT_FALSE(FindSubstr(&p, "abc", 3, 1));
  EXPECT_STREQ(p, "ab");
}
