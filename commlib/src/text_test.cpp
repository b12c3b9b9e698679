// Text functions of the utility library: trimming, splitting, search, escapes,
// wildcard matching and tokens.
#include "commlib/src/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(CommlibTextTest, TrimFormsByCharAndSet) {
  EXPECT_EQ(Trim("xxabcxx", 'x'), "abc");
  EXPECT_EQ(LTrim("xxabcxx", 'x'), "abcxx");
  EXPECT_EQ(RTrim("xxabcxx", 'x'), "xxabc");
  // The order within the set does not matter: blanks and commas are stripped in any mix.
  EXPECT_EQ(Trim(" ,a, ", ", "), "a");
  EXPECT_EQ(Trim(",,, ", ", "), "");         // only bytes of the set
  EXPECT_EQ(Trim(" a ", ""), " a ");         // empty set removes nothing
  EXPECT_EQ(Trim(" a ", static_cast<const char*>(nullptr)), " a ");
  EXPECT_EQ(TrimSpaces("\t a \t"), "\t a \t");  // blanks only, not tabs
  EXPECT_EQ(TrimSpaces("  a b  "), "a b");
  EXPECT_EQ(TrimAny("--a--", "-"), "a");
  std::string s = "..x..";
  _Trim(s, '.');
  EXPECT_EQ(s, "x");
  s = "ab;;";
  _RTrim(s, ";");
  EXPECT_EQ(s, "ab");
}

TEST(CommlibTextTest, CaseChangesAsciiOnly) {
  // 0xE1 and 0xC1 are 32 apart, as the two cases of an ASCII letter are, yet neither changes here
  // or in the next line, because both lie outside the letter ranges.
  EXPECT_EQ(UCase("abC\xE1z"), "ABC\xE1Z");
  EXPECT_EQ(LCase("ABc\xC1Z"), "abc\xC1z");
  std::string s = "Mixed";
  _UCase(s);
  EXPECT_EQ(s, "MIXED");
}

TEST(CommlibTextTest, SplittersDropEmptyPiecesAndHonourSkipBlank) {
  // The first two rows differ only in the piece between the last two commas, a single blank; the
  // gap in ",," yields nothing in either.
  struct Case {
    const char* text;
    bool skipBlank;
    WordList want;
  } cases[] = {
      {"a,,b, ,c", false, {"a", "b", "", "c"}},
      {"a,,b, ,c", true, {"a", "b", "c"}},
      {" x , y ", true, {"x", "y"}},
      {",", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    WordList got;
    SplitByChar(c.text, ',', got, c.skipBlank);
    EXPECT_EQ(got, c.want) << c.text << " skip=" << c.skipBlank;
  }
  WordList any = {"kept"};
  SplitByAnyOf("a;b,c", ",;", any, true);
  EXPECT_EQ(any, (WordList{"kept", "a", "b", "c"}));  // appended, not cleared

  WordSet set;
  // "apple" and "pear" occur twice and come back once, in byte order; the double blank before
  // "fig" adds no empty piece.
  SplitWords("pear apple\tpear\napple  fig", set, true);
  EXPECT_EQ(set, (WordSet{"apple", "fig", "pear"}));
  WordList words;
  SplitWords("one\vtwo\fthree", words, true);
  EXPECT_EQ(words, (WordList{"one", "two", "three"}));
  WordSet fromChar;
  SplitByChar("b|a|b", '|', fromChar, true);
  EXPECT_EQ(fromChar, (WordSet{"a", "b"}));
}

TEST(CommlibTextTest, BoolsReplacementsAndPieces) {
  for (const char* t : {"true", "TRUE", "tRuE", "1"}) EXPECT_TRUE(ToBool(t)) << t;
  for (const char* t : {"false", "yes", "0", "", "true "}) EXPECT_FALSE(ToBool(t)) << t;
  EXPECT_EQ(FromBool(true), "true");
  EXPECT_EQ(FromBool(false), "false");
  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");
  EXPECT_EQ(ReplaceChar("a-b-c", '-', '/'), "a/b/c");
  EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");  // inserted text is not searched again
  EXPECT_EQ(ReplaceAll("x.y.z", ".", ""), "xyz");
  EXPECT_EQ(ReplaceAll("abc", "", "Q"), "abc");
  EXPECT_EQ(Left("abcdef", 2), "ab");
  EXPECT_EQ(Left("ab", 5), "ab");
  EXPECT_EQ(Right("abcdef", 2), "ef");
  EXPECT_EQ(Right("ab", 9), "ab");
  EXPECT_EQ(Mid("abcdef", 4, 10), "ef");
  EXPECT_EQ(Mid("abcdef", -3, 2), "ab");
  EXPECT_EQ(Mid("abcdef", 6, 1), "");
  EXPECT_EQ(Mid("abcdef", 1, -1), "");
  EXPECT_EQ(Mid(nullptr, 0, 3), "");
}

TEST(CommlibTextTest, FindNoCaseAndFindBytes) {
  EXPECT_EQ(FindNoCase("hello world", "WORLD", 0), 6);
  EXPECT_EQ(FindNoCase("hello world", "o", 5), 7);
  EXPECT_EQ(FindNoCase("hello", "x", 0), -1);
  EXPECT_EQ(FindNoCase("hello", "h", 5), -1);  // start at the length
  EXPECT_EQ(FindNoCase("hello", "", 2), 2);
  EXPECT_EQ(FindNoCase("hello", nullptr, 1), 1);
  EXPECT_EQ(FindNoCase(nullptr, "a", 0), -1);
  // The zero bytes show that FindBytes goes by count and does not stop at a terminator.
  const char buf[] = {'a', 0, 'b', 'c', 0, 'b', 'c'};
  EXPECT_EQ(FindBytes(buf, 7, "bc", 2, 0), 2);
  EXPECT_EQ(FindBytes(buf, 7, "bc", 2, 3), 5);
  EXPECT_EQ(FindBytes(buf, 6, "bc", 2, 3), -1);  // the second hit is cut by count
  EXPECT_EQ(FindBytes(buf, 7, "", 0, 6), 6);
  EXPECT_EQ(FindBytes(buf, 7, "", 0, 7), -1);
  EXPECT_EQ(FindBytes(nullptr, 7, "a", 1, 0), -1);
}

TEST(CommlibTextTest, NameTexts) {
  EXPECT_TRUE(IsNameText("9abc_1"));  // the first byte is not examined
  EXPECT_TRUE(IsNameText("-"));
  EXPECT_FALSE(IsNameText("a-b"));
  EXPECT_FALSE(IsNameText(""));
  EXPECT_FALSE(IsNameText("a$"));
  // 0xC4 and 0xEA both lie in 0x81 to 0xFE; the 0xFF of the next line is just outside.
  EXPECT_TRUE(IsNameTextDbcs("a$\xC4\xEA"));
  EXPECT_FALSE(IsNameTextDbcs("a\xFF"));
}

TEST(CommlibTextTest, SetUrlParamReplacesOrAppends) {
  // The rows cover, in order, no query at all, a value replaced in the middle, a last value
  // emptied, a parameter added, a query with nothing in it, and a longer name that ends in the one
  // asked for. The row with "ID" also shows that the url's own "id" stays.
  struct Case {
    const char* url;
    const char* name;
    const char* value;
    const char* want;
  } cases[] = {
      {"page.htm", "id", "7", "page.htm?id=7"},
      {"page.htm?id=1&x=2", "ID", "9", "page.htm?id=9&x=2"},
      {"page.htm?a=1&id=3", "id", "", "page.htm?a=1&id="},
      {"page.htm?a=1", "id", "5", "page.htm?a=1&id=5"},
      {"page.htm?", "id", "5", "page.htm?id=5"},
      {"page.htm?xid=1", "id", "2", "page.htm?xid=1&id=2"},  // "xid" is another parameter
  };
  for (const Case& c : cases) EXPECT_EQ(SetUrlParam(c.url, c.name, c.value), c.want) << c.url;
  EXPECT_EQ(SetUrlParam("p?n=1", "n", 42), "p?n=42");
}

TEST(CommlibTextTest, GuidTextShape) {
  // The digits are random, so the shape is checked on 50 texts instead of one expected value.
  for (int i = 0; i < 50; ++i) {
    std::string g = MakeGuidText();
    ASSERT_EQ(g.size(), 38u);
    EXPECT_EQ(g.front(), '{');
    EXPECT_EQ(g.back(), '}');
    for (size_t k = 1; k < 37; ++k) {
      // The braces are at 0 and 37, so groups of 8, 4, 4, 4 and 12 digits put the hyphens at 9,
      // 14, 19 and 24. The extra test of g[k] is needed because strchr also finds the terminator
      // for a zero byte.
      if (k == 9 || k == 14 || k == 19 || k == 24)
        EXPECT_EQ(g[k], '-') << g;
      else
        EXPECT_TRUE(strchr("0123456789ABCDEF", g[k]) && g[k]) << g;
    }
  }
}

TEST(CommlibTextTest, DbcsUnitsRoundTrip) {
  // The literal is split because b is a hex digit and would be taken into the \xEA escape.
  std::string text = "a\xC4\xEA" "b\xA1\xA1";
  DbcsUnits units = ToDbcsUnits(text);
  EXPECT_EQ(units, (DbcsUnits{u'a', 0xC4EA, u'b', 0xA1A1}));
  EXPECT_EQ(FromDbcsUnits(units), text);
  EXPECT_EQ(ToDbcsUnits("x\xC4"), (DbcsUnits{u'x', 0xC4}));  // lone lead byte at the end
  EXPECT_EQ(FromDbcsUnits(DbcsUnits{0x41, 0x1C4}), std::string("A\xC4"));
}

TEST(CommlibTextTest, LineBreakEscapes) {
  EXPECT_EQ(EscapeLineBreaks("a\\b\r\nc"), "a\\\\b\\r\\nc");
  EXPECT_EQ(UnescapeLineBreaks("x\\ty\\"), "x\\ty\\");  // unknown pair and final backslash stay
  // Texts that already hold backslashes are the hard case: a literal backslash and n must not come
  // back as a line feed.
  for (const char* t : {"", "plain", "\\", "\\n literal", "a\r\n\\\\b\n", "\\\\r"})
    EXPECT_EQ(UnescapeLineBreaks(EscapeLineBreaks(t)), t) << t;
}

TEST(CommlibTextTest, WildcardMatchTable) {
  // "a*?" fails on "a" because "?" needs a byte of its own. "*a*b" on "xaxxb" and "*ab" on "aab"
  // succeed only if the star takes more after a first miss. "*ab" on "aba" fails because text is
  // left behind the match.
  struct Case {
    const char* pattern;
    const char* text;
    bool ignoreCase;
    bool want;
  } cases[] = {
      {"*.TXT", "notes.txt", true, true},
      {"*.TXT", "notes.txt", false, false},
      {"a?c", "abc", false, true},
      {"a?c", "ac", false, false},
      {"a?c", "abbc", false, false},
      {"*", "", false, true},
      {"**", "x", false, true},
      {"a*", "a", false, true},
      {"a*?", "a", false, false},
      {"*a*b", "xaxxb", false, true},
      {"*ab", "aab", false, true},
      {"*ab", "aba", false, false},
      {"", "", false, true},
      {"", "a", false, false},
      {"abc", "ab", false, false},
      {"\xC4\xEA*", "\xC4\xEA\xD4\xC2", true, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WildcardMatch(c.pattern, c.text, c.ignoreCase), c.want) << c.pattern << " / " << c.text;
  // Here "%" and "_" take over as wildcards, and "*" and "?" would be plain bytes.
  EXPECT_TRUE(WildcardMatch("%.doc", "a.doc", false, '%', '_'));
  EXPECT_TRUE(WildcardMatch("a_c%", "abcde", false, '%', '_'));
  EXPECT_FALSE(WildcardMatch(nullptr, "a", false));
  // Many stars against a long miss: answers quickly instead of trying every split.
  std::string many(40, '*');
  // The 40 stars stand together and are skipped as one, which then tries each position behind the
  // first a in turn and finds no b.
  many = "a" + many + "b";
  std::string text(5000, 'a');
  EXPECT_FALSE(WildcardMatch(many.c_str(), text.c_str(), false));
}

TEST(CommlibTextTest, NextTokenWalksPieces) {
  // An array, not a pointer to a literal, since NextToken writes zeros into it.
  char text[] = "k=v==w";
  char* rest = nullptr;
  EXPECT_STREQ(NextToken(text, "=", &rest), "k");
  ASSERT_NE(rest, nullptr);
  EXPECT_STREQ(NextToken(rest, "=", &rest), "v");
  EXPECT_STREQ(NextToken(rest, "=", &rest), "");  // two adjacent delimiters: an empty piece
  EXPECT_STREQ(NextToken(rest, "=", &rest), "w");
  EXPECT_EQ(rest, nullptr);
  char text2[] = "a;b";
  EXPECT_STREQ(NextToken(text2, ",", &rest), "a;b");
  EXPECT_EQ(rest, nullptr);
  char empty[] = "";
  // rest is made non-null first, so the check after the call proves that NextToken cleared it.
  rest = text2;
  EXPECT_EQ(NextToken(empty, ",", &rest), nullptr);
  EXPECT_EQ(rest, nullptr);
  EXPECT_EQ(NextToken(text2, "", &rest), nullptr);
}

TEST(CommlibTextTest, CopyTextAlwaysTerminates) {
  char buf[8];
  memset(buf, 'X', sizeof buf);
  CopyText(buf, "abcdef", 4);
  // Compares four raw bytes, so the zero at index 3 is part of the check.
  EXPECT_EQ(std::string(buf, 4), std::string("abc\0", 4));
  EXPECT_EQ(buf[4], 'X');  // nothing written past size
  memset(buf, 'X', sizeof buf);
  CopyText(buf, "ab", 6);
  // The four zeros behind "ab" are the fill up to size 6; the seventh byte keeps its X.
  EXPECT_EQ(std::string(buf, 7), std::string("ab\0\0\0\0X", 7));
  CopyText(buf, "q", 0);  // size 0 writes nothing
  EXPECT_EQ(buf[0], 'a');
}
