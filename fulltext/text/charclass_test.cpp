// Character classes of every two-byte value against a table built from the
// class ranges, and the folds, wildcard tests and matching.
#include "fulltext/text/charclass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fulltext/testutil/fttest_util.h"

using fttest::W;

namespace {

// The classes written out range by range, independently of the classifier.
struct Reference {
  unsigned char ascii[128];
  unsigned char wide[65536];
  Reference() {
    memset(ascii, CHARCLASS_OTHER, sizeof ascii);
    for (int c = '0'; c <= '9'; c++) ascii[c] = CHARCLASS_ALNUM;
    for (int c = 'A'; c <= 'Z'; c++) ascii[c] = ascii[c + 32] = CHARCLASS_ALNUM;
    ascii['\r'] = ascii['\n'] = CHARCLASS_LINEBREAK;
    ascii[' '] = CHARCLASS_SPACE;

    memset(wide, CHARCLASS_OTHER, 0x3000);  // ASCII punctuation and U+0080..U+2FFF
    memcpy(wide, ascii, sizeof ascii);
    memset(wide + 0x3000, CHARCLASS_IDEOGRAPH, 0xFF00 - 0x3000);
    wide[0x3000] = CHARCLASS_SPACE;
    memset(wide + 0xFF00, CHARCLASS_FULLSYMBOL, 0x100);
    for (int u = 0xFF10; u <= 0xFF19; u++) wide[u] = CHARCLASS_FULLALNUM;
    for (int u = 0xFF21; u <= 0xFF3A; u++) wide[u] = wide[u + 0x20] = CHARCLASS_FULLALNUM;
  }
  int Narrow(int b0, int b1, bool query) const {
    if (b0 < 0x80) {
      if (query && (b0 == '*' || b0 == '?' || b0 == '~')) return CHARCLASS_WILDCARD;
      return ascii[b0];
    }
    if (b0 == 0xA1 && b1 == 0xA1) return CHARCLASS_SPACE;
    if (b0 == 0xA3) {
      bool alnum = (b1 >= 0xB0 && b1 <= 0xB9) || (b1 >= 0xC1 && b1 <= 0xDA) || (b1 >= 0xE1 && b1 <= 0xFA);
      return alnum ? CHARCLASS_FULLALNUM : CHARCLASS_FULLSYMBOL;
    }
    return CHARCLASS_IDEOGRAPH;
  }
  int Wide(int u, bool query) const {
    if (query && (u == '*' || u == '?' || u == '~')) return CHARCLASS_WILDCARD;
    return wide[u];
  }
};

}  // namespace

TEST(CharClassTest, EveryTwoByteValueAgreesWithTheRanges) {
  static const Reference ref;
  int mismatches = 0;
  for (int v = 0; v < 65536 && mismatches < 10; v++) {
    BYTE text[2] = {(BYTE)(v >> 8), (BYTE)(v & 0xFF)};
    int expectLen = text[0] >= 0x80 ? 2 : 1;
    for (bool query : {false, true}) {
      int len = 0;
      int got = query ? GetQueryCharClass(text, 2, len) : GetCharClass(text, 2, len);
      if (got != ref.Narrow(text[0], text[1], query) || len != expectLen) {
        ADD_FAILURE() << "GBK " << std::hex << v << (query ? " query" : "") << " class " << got << " len " << len;
        mismatches++;
      }
      got = query ? GetQueryCharClassW((WCHAR)v) : GetCharClassW((WCHAR)v);
      if (got != ref.Wide(v, query)) {
        ADD_FAILURE() << "UCS-2 " << std::hex << v << (query ? " query" : "") << " class " << got;
        mismatches++;
      }
    }
  }
  // A byte of 0x80 or more with nothing after it is one byte of class 4.
  for (int b = 0x80; b < 0x100; b++) {
    BYTE lone[1] = {(BYTE)b};
    int len = 0;
    EXPECT_EQ(GetCharClass(lone, 1, len), CHARCLASS_OTHER) << b;
    EXPECT_EQ(len, 1);
  }
}

TEST(CharClassTest, NamedCharacters) {
  int len;
  EXPECT_EQ(GetCharClass((const BYTE*)"\xA1\xA3", 2, len), CHARCLASS_IDEOGRAPH);  // ideographic full stop
  EXPECT_EQ(GetCharClass((const BYTE*)"\xA1\xA1", 2, len), CHARCLASS_SPACE);
  EXPECT_EQ(GetCharClass((const BYTE*)"中", 2, len), CHARCLASS_IDEOGRAPH);
  EXPECT_EQ(GetCharClass((const BYTE*)"Ａ", 2, len), CHARCLASS_FULLALNUM);
  EXPECT_EQ(GetCharClass((const BYTE*)"！", 2, len), CHARCLASS_FULLSYMBOL);
  EXPECT_EQ(GetCharClass((const BYTE*)"*", 1, len), CHARCLASS_OTHER);
  EXPECT_EQ(GetQueryCharClass((const BYTE*)"*", 1, len), CHARCLASS_WILDCARD);
  EXPECT_EQ(GetCharClassW(0x3002), CHARCLASS_IDEOGRAPH);
  EXPECT_EQ(GetCharClassW(0x00E9), CHARCLASS_OTHER);
}

TEST(CharClassTest, MatchWordPatterning) {
  struct Case {
    const char* word;
    const char* pattern;
    bool match;
  } cases[] = {
      {"aba", "*a", false},   // the stretch is looked for at its first occurrence only
      {"a", "a*", true},      {"a", "a?*", true},      {"中", "??", true},  {"中", "?", false},
      {"", "", true},         {"", "*", true},         {"", "*?", true},   {"", "?*", true},
      {"", "?", false},       {"a", "", false},        {"", "a", false},   {"abc", "a?c", true},
      {"ab", "a??", false},   {"abc", "*b*", true},    {"abc", "a*c", true}, {"abcbc", "a*c", false},
      {"abcd", "ab*cd", true}, {"abxcd", "a*?cd", true}, {"xyz", "x*z*", true}, {"abc", "ABC", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWordPattern(c.word, c.pattern), c.match) << c.word << " ~ " << c.pattern;
    std::u16string w(c.word, c.word + strlen(c.word)), p(c.pattern, c.pattern + strlen(c.pattern));
    if ((unsigned char)c.word[0] < 0x80) {  // the ASCII cases read the same as UCS-2
      EXPECT_EQ(MatchWordPatternW(W(w).data(), W(p).data()), c.match) << "wide " << c.word << " ~ " << c.pattern;
    }
  }
  // One '?' is one UCS-2 unit.
  EXPECT_TRUE(MatchWordPatternW(W(u"中文").data(), W(u"?文").data()));
}

TEST(CharClassTest, WildcardPresence) {
  EXPECT_TRUE(HasWildcard("ab*"));
  EXPECT_TRUE(HasWildcard("a?b"));
  EXPECT_TRUE(HasWildcard("a~"));
  EXPECT_FALSE(HasWildcard("abc"));
  EXPECT_FALSE(HasWildcard("\x81\x7E"));  // '~' as the trail byte of a GBK character
  EXPECT_TRUE(HasWildcard("\x81\x7E~"));
  EXPECT_TRUE(HasWildcardW(W(u"中?").data()));
  EXPECT_FALSE(HasWildcardW(W(u"\u817E").data()));
}

TEST(CharClassTest, FoldLowerAndJoin) {
  struct Case {
    std::string in;
    std::string out;
  } folds[] = {
      {"\xA3\xC1\xA3\xE1\xA3\xB0", "Aa0"},
      {"\xA3\xA1", "\xA3\xA1"},    // a full-width symbol stays
      {"\xB0\xA3\xC1", "\xB0" "A"},  // a trail byte 0xA3 folds too: the scan goes byte by byte
      {"x\xA3", "x\xA3"},          // a lone 0xA3 at the end
  };
  for (const Case& c : folds) {
    std::string buf = c.in + '\x7F';
    int n = FoldFullWidth(buf.data(), (int)c.in.size());
    EXPECT_EQ(buf.substr(0, n), c.out);
    if (n < (int)c.in.size()) {
      EXPECT_EQ(buf[n], 0);
    }
  }
  auto w = W(u"\uFF21\uFF41\uFF10\uFF01\u3000中");
  FoldFullWidthW(w.data(), 6);
  EXPECT_EQ(fttest::U(w.data(), 6), u"Aa0!\u3000中");

  std::string lower = "ABz\xC1\x41";
  LowerText(lower.data(), (int)lower.size());
  EXPECT_EQ(lower, "abz\xC1\x61");  // the trail byte 0x41 is lowered as well
  auto wl = W(u"AbZ\uFF21");
  LowerTextW(wl.data(), 4);
  EXPECT_EQ(fttest::U(wl.data(), 4), u"abz\uFF21");

  EXPECT_TRUE(IsJoinChar((const BYTE*)"-x", "-_"));
  EXPECT_FALSE(IsJoinChar((const BYTE*)"x", "-_"));
  EXPECT_FALSE(IsJoinChar((const BYTE*)"", "-_"));
  EXPECT_TRUE(IsJoinChar((const BYTE*)"\xA1\xA4", "\xA1"));  // the first byte decides
  EXPECT_TRUE(IsJoinCharW('_', W(u"-_").data()));
  EXPECT_FALSE(IsJoinCharW(0, W(u"-_").data()));
}
