// Cases for the text functions: escapes, 6-bit packing, C literals, lines.
#include "tools/misc/strutil.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <random>

namespace {

// Checks the text functions with tables of literal inputs and results, with rules written out a
// second time for all 256 byte values, and with random round trips. Byte strings that hold zeros
// or high bytes are built from numbers, because a plain literal would end at its first zero.
// Functions that walk a text through a position are checked on both the returned value and the
// position left behind. Where an output string is replaced, it starts with old content so that
// appending would show.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

TEST(StrUtil, CaseChangesAsciiLettersOnly) {
  // A GBK pair whose second byte is 'a' (0x61) gets that byte upper-cased too.
  EXPECT_EQ(UCase(B({0xB0, 0x61, 'x', 0xE9})), B({0xB0, 0x41, 'X', 0xE9}));
  EXPECT_EQ(LCase("AbC-\xC4Z"), "abc-\xC4z");
  std::string s = "MiXeD";
  _LCase(s);
  EXPECT_EQ(s, "mixed");
  _UCase(s);
  EXPECT_EQ(s, "MIXED");
}

TEST(StrUtil, TrimKinds) {
  struct Case {
    std::string in, l, r, both;
  };
  const Case ws[] = {
      {" \t\r\nab c\v\f ", "ab c\v\f ", " \t\r\nab c", "ab c"},
      {" \t \n", "", "", ""},
      {"", "", "", ""},
      {"\xA1\xA1x", "\xA1\xA1x", "\xA1\xA1x", "\xA1\xA1x"},  // high bytes are no white space
  };
  for (const Case& c : ws) {
    EXPECT_EQ(LTrim(c.in), c.l);
    EXPECT_EQ(RTrim(c.in), c.r);
    EXPECT_EQ(Trim(c.in), c.both);
    std::string s = c.in;
    _Trim(s);
    EXPECT_EQ(s, c.both);
  }
  EXPECT_EQ(Trim("xxaxx", 'x'), "a");
  EXPECT_EQ(Trim("xxxx", 'x'), "");
  EXPECT_EQ(LTrim("xxa x", 'x'), "a x");
  // Just the trailing run goes; the leading quote stays although it is the same byte.
  EXPECT_EQ(RTrim("\"a\"\"", '"'), "\"a");
  EXPECT_EQ(Trim("abcXcab", "abc"), "X");
  // The set has no order: ';', ',' and ';' are each stripped because each is a member.
  EXPECT_EQ(RTrim("ab;,;", ",;"), "ab");
  std::string s = " keep ";
  _Trim(s, "");
  EXPECT_EQ(s, " keep ");
  _LTrim(s, ' ');
  EXPECT_EQ(s, "keep ");
  _RTrim(s, " ");
  EXPECT_EQ(s, "keep");
}

TEST(StrUtil, EscapeTable) {
  struct Case {
    std::string plain, url, html;
  };
  const Case cases[] = {
      {"a b&c", "a+b%26c", "a b&amp;c"},
      {"a.b", "a%2Eb", "a.b"},
      {"<\"&>'", "%3C%22%26%3E%27", "&lt;&quot;&amp;&gt;'"},
      {"\xD6\xD0", "%D6%D0", "\xD6\xD0"},
      {"", "", ""},
      {B({0, 0xFF}), "%00%FF", B({0, 0xFF})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(URLEncode(c.plain), c.url) << c.plain;
    EXPECT_EQ(URLDecode(c.url), c.plain) << c.url;
    EXPECT_EQ(HTMLEncode(c.plain), c.html) << c.plain;
  }
  // Decoding accepts forms the encoder does not produce, such as lower-case hex. In "ab%4" one
  // byte follows the '%', so the text ends after "ab".
  const std::pair<std::string, std::string> decodes[] = {
      {"%4a%4A+x", "JJ x"}, {"ab%4", "ab"}, {"ab%", "ab"}, {"%2f%2F", "//"}, {"a%zzb", B({'a', 0, 'b'})},
  };
  for (const auto& [in, out] : decodes) EXPECT_EQ(URLDecode(in), out) << in;
  // Every byte, each alone and all in one text, against the rules written out.
  std::string all, url, html;
  for (int c = 0; c < 256; ++c) {
    char ch = static_cast<char>(c);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    char hex[4];
    // '%' and two hex digits plus the closing zero fill the four bytes exactly.
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    std::string u = plain ? std::string(1, ch) : c == ' ' ? "+" : hex;
    std::string h = c == '"' ? "&quot;" : c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, ch);
    EXPECT_EQ(URLEncode(std::string(1, ch)), u) << c;
    EXPECT_EQ(HTMLEncode(std::string(1, ch)), h) << c;
    all += ch;
    // Each byte is encoded without regard to its neighbours, so the joined single results are the
    // expected result for the whole text.
    url += u;
    html += h;
  }
  EXPECT_EQ(URLEncode(all), url);
  EXPECT_EQ(HTMLEncode(all), html);
  EXPECT_EQ(URLDecode(url), all);
}

TEST(StrUtil, SixBitPacking) {
  // 0xFB 0xEF splits into the 6-bit groups 62, 62 and 60, the last filled up with two zero bits,
  // which gives "--8".
  const std::pair<std::string, std::string> cases[] = {
      {"abc", "YWJj"}, {B({0xFB, 0xEF}), "--8"}, {"", ""}, {"a", "YQ"}, {"ab", "YWI"}, {B({0xFF, 0xFF, 0xFF}), "////"},
  };
  for (const auto& [bytes, text] : cases) {
    std::string out = "old";
    StrEncode(bytes, out);
    EXPECT_EQ(out, text);
    std::string back = "old";
    StrDecode(text, back);
    EXPECT_EQ(back, bytes);
  }
  std::string out = "x";
  // Three characters carry 18 bits, so two bytes come out and the last two bits are dropped,
  // though here they are 01 and not zero.
  StrDecode("YWJ", out);
  EXPECT_EQ(out, "ab");
  StrDecode("Y", out);
  EXPECT_EQ(out, "");
  // Unknown symbols count as 0, and the high bit is dropped before the lookup.
  StrDecode("**", out);
  EXPECT_EQ(out, B({0}));
  StrDecode(B({'Y' | 0x80, 'Q'}), out);
  EXPECT_EQ(out, "a");
}

TEST(StrUtil, SixBitRoundTripRandom) {
  unsigned seed = std::random_device{}();
  // The seed is shown with a failure so that the run can be repeated.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 49 and so cover every remainder modulo 3.
    std::string bytes(gen() % 50, '\0');
    for (char& c : bytes) c = static_cast<char>(gen());
    std::string text, back;
    StrEncode(bytes, text);
    ASSERT_EQ(text.size(), (8 * bytes.size() + 5) / 6);
    StrDecode(text, back);
    ASSERT_EQ(back, bytes);
  }
}

TEST(StrUtil, CLiterals) {
  // The opening quote is at index 1 and the closing one at 13, so the position ends at 14. The
  // unknown escape \q gives the bare letter.
  const std::string lit = "x\"A\\x41\\101\\q\"y";
  LONG pos = 1;
  EXPECT_EQ(FormatCString(lit, pos), "AAAq");
  EXPECT_EQ(pos, 14);
  pos = 0;
  EXPECT_EQ(FormatCString(lit, pos), "");
  EXPECT_EQ(pos, 0);
  // An unterminated literal runs to the end of the text.
  pos = 0;
  EXPECT_EQ(FormatCString("\"ab", pos), "ab");
  EXPECT_EQ(pos, 3);

  struct Case {
    std::string text;
    char value;
    LONG after;
  };
  // Octal takes at most three digits and hex at most two: "\1012" leaves the '2', and "\777" is
  // 511, cut to the byte 0xFF.
  const Case chars[] = {
      {"\\xg", 0, 2},        {"\\x4g", 4, 3},     {"\\0", 0, 2},        {"\\777", '\xFF', 4}, {"\\1012", 'A', 4},
      {"\\f", 'f', 2},       {"\\n", '\n', 2},    {"\\a\\b", 7, 2},     {"\\v", 11, 2},       {"\\t", 9, 2},
      {"\\r", 13, 2},        {"\\\\", '\\', 2},   {"\\'", '\'', 2},     {"\\?", '?', 2},      {"\\", 0, 1},
      {"\\xFf", '\xFF', 4},  {"z", 'z', 1},       {"\\x123", 0x12, 4},
  };
  for (const Case& c : chars) {
    LONG p = 0;
    EXPECT_EQ(FormatCChar(c.text, p), c.value) << c.text;
    EXPECT_EQ(p, c.after) << c.text;
  }
}

TEST(StrUtil, GetLineWalk) {
  const std::string text = "a\r\nb\r";
  LONG pos = 0;
  EXPECT_EQ(GetLine(text, pos), "a");
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(GetLine(text, pos), "b");
  EXPECT_EQ(pos, 5);
  // At the end the position stays put, while an empty line moves it by one; the empty text alone
  // does not tell them apart.
  EXPECT_EQ(GetLine(text, pos), "");
  EXPECT_EQ(pos, 5);
  pos = 0;
  EXPECT_EQ(GetLine("\n\nx", pos), "");
  EXPECT_EQ(pos, 1);
}

}  // namespace
