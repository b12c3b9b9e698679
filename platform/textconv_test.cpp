// GBK / UTF-16 / UTF-8 conversion: the mapping, bad input, and the count and
// buffer contract of the Win32-style calls.
#include "platform/textconv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/lasterror.h"

namespace {

std::string U8(const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); }

std::u16string Widen(const std::vector<WCHAR>& units) { return std::u16string(units.begin(), units.end()); }

}  // namespace

TEST(TextConvTest, KnownTextsConvertBothWays) {
  struct {
    std::string gbk;
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {"plain ASCII 123", u"plain ASCII 123", "plain ASCII 123"},
      {"\xA1\xA1", u"\u3000", U8(u8"\u3000")},                     // full-width blank
      {"\xD6\xD0\xCE\xC4", u"中文", U8(u8"中文")},
      {"a\xA1\xA1" "b\xB0\xA1", u"a\u3000b啊", U8(u8"a\u3000b啊")},
      {"\x80", u"\u20AC", U8(u8"\u20AC")},                         // the single-byte euro of code page 936
      {std::string("x\0y", 3), std::u16string(u"x\0y", 3), std::string("x\0y", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GbkToUtf16(c.gbk), c.utf16);
    EXPECT_EQ(Utf16ToGbk(c.utf16), c.gbk);
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
    EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk);
  }
  // The narrow literals of the system are GBK: the compiler's mapping and ours agree.
  EXPECT_EQ(GbkToUtf16("全文检索"), u"全文检索");
}

TEST(TextConvTest, EveryMappedGbkPairRoundTrips) {
  int mapped = 0;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      std::string pair = {(char)lead, (char)trail};
      std::u16string wide = GbkToUtf16(pair);
      ASSERT_EQ(wide.size(), 1u) << std::hex << lead << trail;  // a pair is one character, mapped or not
      if (wide[0] == 0xFFFD) continue;
      ++mapped;
      ASSERT_EQ(Utf16ToGbk(wide), pair) << std::hex << lead << trail;
      ASSERT_EQ(Utf8ToGbk(GbkToUtf8(pair)), pair) << std::hex << lead << trail;
    }
  }
  EXPECT_GT(mapped, 21000);  // the whole GBK repertoire, not a fallback
}

TEST(TextConvTest, BadGbkBecomesReplacementAndConversionGoesOn) {
  struct {
    std::string gbk;
    std::u16string utf16;
  } cases[] = {
      {"ab\x81", u"ab\uFFFD"},                      // lone lead byte at the end
      {"\x81", u"\uFFFD"},
      {"\x81 x", u"\uFFFD x"},                      // a byte that cannot follow a lead is read alone
      {"\x81\xFF" "A", u"\uFFFD\uFFFDA"},
      {"\xAA\xA1\xB0\xA1", u"\uFFFD啊"},            // an unmapped pair stays one character: still in step
      {"\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GbkToUtf16(c.gbk), c.utf16);
    std::vector<WCHAR> out(16);
    int n = MultiByteToWideChar(CP_ACP, 0, c.gbk.data(), (int)c.gbk.size(), out.data(), (int)out.size());
    out.resize(n > 0 ? n : 0);
    EXPECT_EQ(Widen(out), c.utf16);
  }
  EXPECT_EQ(GbkToUtf8("ab\x81"), U8(u8"ab\uFFFD"));

  WCHAR out[8];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "ab\x81", 3, out, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "\xA1\xA1", 2, out, 8), 1);
}

TEST(TextConvTest, UnrepresentableCharactersBecomeQuestionMarks) {
  EXPECT_EQ(Utf16ToGbk(u"a\uAC00b"), "a?b");          // Hangul is not in GBK
  EXPECT_EQ(Utf16ToGbk(u"\U0001F600!"), "?!");        // a surrogate pair is one character
  EXPECT_EQ(Utf16ToGbk(std::u16string(1, (char16_t)0xD800) + u"x"), "?x");  // unpaired surrogate
  EXPECT_EQ(Utf8ToGbk(U8(u8"\uAC00中")), "?\xD6\xD0");

  const WCHAR text[] = {'a', 0xAC00, 0};
  char out[8];
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, 8, "*", &used), 3);
  EXPECT_STREQ(out, "a*");
  EXPECT_TRUE(used);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 1, out, 8, nullptr, &used), 1);
  EXPECT_FALSE(used);
}

TEST(TextConvTest, BadUtf8BecomesReplacement) {
  struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                // overlong form
      {"a\xE4\xB8", u"a\uFFFD"},                    // cut off at the end: one replacement
      {"\xE4\xB8" "b", u"\uFFFDb"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},      // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    std::vector<WCHAR> out(16);
    int n = MultiByteToWideChar(CP_UTF8, 0, c.utf8.data(), (int)c.utf8.size(), out.data(), (int)out.size());
    out.resize(n > 0 ? n : 0);
    EXPECT_EQ(Widen(out), c.utf16) << c.utf8.size();
  }
}

TEST(TextConvTest, CountsAndBuffersFollowTheWin32Contract) {
  // -1 takes the terminating zero along and counts it; a 0 output size asks for the size.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\xD6\xD0", -1, nullptr, 0), 3);
  WCHAR wide[3] = {1, 1, 1};
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\xD6\xD0", -1, wide, 3), 3);
  EXPECT_EQ(wide[0], 'a');
  EXPECT_EQ(wide[1], 0x4E2D);
  EXPECT_EQ(wide[2], 0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\xD6\xD0", 3, nullptr, 0), 2);

  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  const WCHAR text[] = {0x4E2D, 'z', 0};
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr), 4);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 5);
  char narrow[4];
  EXPECT_EQ(WideCharToMultiByte(CP_GBK, 0, text, -1, narrow, 4, nullptr, nullptr), 4);
  EXPECT_STREQ(narrow, "\xD6\xD0z");
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  struct {
    UINT codePage;
    const char* src;
    int srcLength;
    int dstLength;
  } refused[] = {
      {1252, "a", 1, 4},      // unknown code page
      {CP_ACP, nullptr, 1, 4},
      {CP_ACP, "a", 0, 4},
      {CP_ACP, "a", -2, 4},
      {CP_ACP, "a", 1, -1},
  };
  for (const auto& r : refused) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(r.codePage, 0, r.src, r.srcLength, wide, r.dstLength), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  BOOL used;
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, 4, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  const WCHAR lone[] = {0xDC00, 0};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 1, nullptr, 0, nullptr, nullptr), 3);  // U+FFFD
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 1, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

namespace {

// Steps over "中中a" (D6 D0 D6 D0 61) and a lead byte left alone at the end:
// the trail byte D0 lies in the lead range, so only reading from the start
// finds the boundaries.
TEST(TextConvTest, CharacterStepsKeepPairsWhole) {
  const char text[] = "\xD6\xD0\xD6\xD0" "a\x81";
  const char* p = text;
  std::vector<ptrdiff_t> forward;
  while (*p) {
    p = CharNextA(p);
    forward.push_back(p - text);
  }
  EXPECT_EQ(forward, (std::vector<ptrdiff_t>{2, 4, 5, 6}));
  EXPECT_EQ(CharNextA(p), p);  // the terminator stays
  std::vector<ptrdiff_t> back;
  for (const char* q = text + 6; q > text;) {
    q = CharPrevA(text, q);
    back.push_back(q - text);
  }
  EXPECT_EQ(back, (std::vector<ptrdiff_t>{5, 4, 2, 0}));
  EXPECT_EQ(CharPrevA(text, text + 3), text + 2);  // from inside a pair: the pair's start
  EXPECT_EQ(CharPrevA(text, text), text);
  EXPECT_TRUE(IsDBCSLeadByte(0x81));
  EXPECT_TRUE(IsDBCSLeadByte(0xFE));
  EXPECT_FALSE(IsDBCSLeadByte(0x80));
  EXPECT_FALSE(IsDBCSLeadByte(0xFF));
}

}  // namespace
