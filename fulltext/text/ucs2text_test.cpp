// UCS-2 text functions and the case-insensitive word orders.
#include "fulltext/text/ucs2text.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fulltext/testutil/fttest_util.h"

using fttest::W;

TEST(Ucs2TextTest, CopyConcatenateAndSearch) {
  auto abc = W(u"abc");
  EXPECT_EQ(Ucs2Len(abc.data()), 3u);
  EXPECT_EQ(Ucs2Len(W(u"").data()), 0u);
  WCHAR buf[16];
  WCHAR* end = Ucs2Cpy(buf, abc.data());
  EXPECT_EQ(end, buf + 3);
  EXPECT_EQ(*end, 0);
  EXPECT_EQ(Ucs2Cat(buf, W(u"中文").data()), 2u);
  EXPECT_EQ(fttest::U(buf, Ucs2Len(buf)), u"abc中文");

  // The filler 9 makes an untouched unit visible, since a zero here could pass for a written
  // terminator.
  WCHAR n[4] = {9, 9, 9, 9};
  Ucs2NCpy(n, abc.data(), 2);
  EXPECT_EQ(n[0], 'a');
  EXPECT_EQ(n[1], 'b');
  EXPECT_EQ(n[2], 9);  // not terminated after n units
  Ucs2NCpy(n, W(u"x").data(), 4);
  EXPECT_EQ(n[0], 'x');
  EXPECT_EQ(n[1], 0);

  EXPECT_EQ(Ucs2Chr(abc.data(), 'c'), 2);
  EXPECT_EQ(Ucs2Chr(abc.data(), 'z'), -1);
  auto hay = W(u"aabab中");
  // The hits are compared as addresses inside hay, so the text must stay in one named buffer. The
  // b at index 2 is followed by a, so the second needle is found only at index 4; abc fails at 1
  // and 3 after two matching units.
  EXPECT_EQ(Ucs2Str(hay.data(), W(u"ab").data()), hay.data() + 1);
  EXPECT_EQ(Ucs2Str(hay.data(), W(u"b中").data()), hay.data() + 4);
  EXPECT_EQ(Ucs2Str(hay.data(), W(u"abc").data()), nullptr);
}

TEST(Ucs2TextTest, CompareDigitsAndCase) {
  EXPECT_EQ(Ucs2Cmp(W(u"ab").data(), W(u"ab").data()), 0);
  EXPECT_EQ(Ucs2Cmp(W(u"ab").data(), W(u"abc").data()), -1);
  EXPECT_EQ(Ucs2Cmp(W(u"\uFFFF").data(), W(u"a").data()), 1);  // unsigned
  // The texts differ at the third unit, so a limit of 2 makes them equal and 3 does not.
  EXPECT_EQ(Ucs2NCmp(W(u"abX").data(), W(u"abY").data(), 2), 0);
  EXPECT_EQ(Ucs2NCmp(W(u"abX").data(), W(u"abY").data(), 3), -1);

  EXPECT_TRUE(Ucs2IsDigit('7'));
  EXPECT_FALSE(Ucs2IsDigit(0xFF17));  // full-width digit is not a digit here
  EXPECT_TRUE(Ucs2IsAllDigits(W(u"").data()));
  EXPECT_TRUE(Ucs2IsAllDigits(W(u"0123").data()));
  EXPECT_FALSE(Ucs2IsAllDigits(W(u"12a").data()));
  EXPECT_EQ(Ucs2ToInt(W(u"305").data()), 305);
  EXPECT_EQ(Ucs2ToInt(W(u"1a").data()), 10 + ('a' - '0'));  // no stop at a non-digit

  auto mixed = W(u"AbZ中");
  Ucs2Lower(mixed.data());
  EXPECT_EQ(fttest::U(mixed.data(), 4), u"abz中");
  EXPECT_EQ(Ucs2UpperUnit('q'), 'Q');
  EXPECT_EQ(Ucs2UpperUnit(0xFF41), 0xFF41);
}

TEST(Ucs2TextTest, WordOrderIgnoresCase) {
  // The row with a[ fixes the direction of folding: '[' is 91, above 'Z' at 90 but below 'z' at
  // 122, so folding to lower case would turn the sign.
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {{"the", "THE", 0}, {"the", "thee", -1}, {"thee", "the", 1}, {"abc", "ABD", -1},
               {"", "", 0},       {"", "a", -1},       {"a_", "A", 1},     {"a[", "AZ", 1}};
  // Unequal characters return the difference of their codes, so only the sign can be compared with
  // the table.
  auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(WordCompareNoCase(c.a, c.b)), c.sign) << c.a << " / " << c.b;
    // Widening byte by byte gives the right units because the table is plain ASCII.
    std::u16string wa(c.a, c.a + strlen(c.a)), wb(c.b, c.b + strlen(c.b));
    EXPECT_EQ(sign(WordCompareNoCase(W(wa).data(), W(wb).data())), c.sign) << c.a << " / " << c.b;
  }
  // The difference of the first unequal pair after upper-casing.
  EXPECT_EQ(WordCompareNoCase("ab", "AD"), 'B' - 'D');
}
