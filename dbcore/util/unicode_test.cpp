// GBK and UTF-16 blocks of the shared heap.
#include "dbcore/util/unicode.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dbcore/util/memory.h"

TEST(UnicodeTest, RoundTripAndBlockSizes) {
  const char gbk[] = "A\xC4\xEA\xA1\xA1z";  // A, 年, full-width blank, z
  WCHAR* wide = AnsiToUnicode(gbk, -1);
  ASSERT_NE(wide, nullptr);
  const WCHAR want[] = {u'A', 0x5E74, 0x3000, u'z', 0};
  EXPECT_EQ(memcmp(wide, want, sizeof want), 0);
  char* back = UnicodeToAnsi(wide, -1);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back, gbk);
  Mem_Free(back);
  back = UnicodeToAnsi(wide, 2);  // only the first two units
  EXPECT_STREQ(back, "A\xC4\xEA");
  Mem_Free(back);
  Mem_Free(wide);

  WCHAR* part = AnsiToUnicode("abc", 1);
  EXPECT_EQ(part[0], u'a');
  EXPECT_EQ(part[1], 0);
  Mem_Free(part);
  WCHAR* lone = AnsiToUnicode("x\xC4", -1);  // a lead byte with nothing behind it
  EXPECT_EQ(lone[0], u'x');
  EXPECT_EQ(lone[1], 0xFFFD);
  EXPECT_EQ(lone[2], 0);
  Mem_Free(lone);
  char* empty = UnicodeToAnsi(want, 0);
  EXPECT_STREQ(empty, "");
  Mem_Free(empty);
  EXPECT_EQ(UnicodeToAnsi(nullptr, 3), nullptr);
  EXPECT_EQ(AnsiToUnicode(nullptr, 3), nullptr);
}
