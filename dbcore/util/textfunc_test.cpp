// Character tests, GBK-aware trimming, tokens, line reading and the XOR cipher.
#include "dbcore/util/textfunc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dbcore/util/memory.h"

TEST(BaseTextTest, CharactersFoldAsciiOnly) {
  EXPECT_EQ(UpperCase('a'), 'A');
  EXPECT_EQ(UpperCase('Z'), 'Z');
  EXPECT_EQ(UpperCase('\xE1'), '\xE1');
  EXPECT_EQ(LowerCase('Q'), 'q');
  EXPECT_EQ(LowerCase('\xC1'), '\xC1');
  EXPECT_EQ(IsDigital('7'), 1);
  EXPECT_EQ(IsDigital('a'), 0);
  EXPECT_EQ(IsLetter('g'), 1);
  EXPECT_EQ(IsLetter('\xB0'), 0);
  unsigned char* block = static_cast<unsigned char*>(Mem_Malloc(257));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 257; ++i) ASSERT_EQ(block[i], 0);
  Mem_Free(block);
}

TEST(BaseTextTest, TrimBlankTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  \xA1\xA1\t", ""},
      {" a b ", "a b"},
      {"", ""},
      {"\xA1\xA1\xC4\xEA\xA1\xA1", "\xC4\xEA"},          // full-width blanks on both sides
      {"\xA1\xA2x", "\xA1\xA2x"},                         // A1 A2 is a character, not a blank
      {"x\xB0\xA1\xA1\xA1 ", "x\xB0\xA1"},                // B0 A1 is a pair; A1 A1 behind it a blank
      {"\r\nabc\r\n", "abc"},
      {"ab\xC4", "ab\xC4"},                               // a lone lead byte at the end stays
      {"\xA1", "\xA1"},                                   // a lone A1 is not a blank
      {"a\xA1\xA1" "b", "a\xA1\xA1" "b"},                 // inner blanks stay
  };
  for (const Case& c : cases) {
    std::string buf = c.in;
    int n = TrimBlank(buf.data());
    EXPECT_EQ(std::string(buf.c_str()), c.out) << c.in;
    EXPECT_EQ(n, static_cast<int>(c.out.size())) << c.in;
  }
  EXPECT_EQ(TrimBlank(nullptr), 0);
}

TEST(BaseTextTest, CutHeadTailAndTokens) {
  char text[] = "\x01\t ab c\x1F\x20";
  cut_head_tail(text);
  EXPECT_STREQ(text, "ab c");
  char gbk[] = " \xC4\xEA ";
  cut_head_tail(gbk);
  EXPECT_STREQ(gbk, "\xC4\xEA");

  char kv[] = "k=v";
  char* rest = nullptr;
  EXPECT_STREQ(FindOneToken(kv, "=", &rest), "k");
  EXPECT_STREQ(rest, "v");
  char plain[] = "abc";
  EXPECT_STREQ(FindOneToken(plain, ",;", &rest), "abc");
  EXPECT_EQ(rest, nullptr);
  char empty[] = "";
  EXPECT_EQ(FindOneToken(empty, "=", &rest), nullptr);
  EXPECT_EQ(FindOneToken(kv, "", &rest), nullptr);
  EXPECT_EQ(FindOneToken(kv, "=", nullptr), nullptr);
}

TEST(BaseTextTest, ReadLineReportsTheEnd) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  fputs("a\r\n  spaced \t\r\nb", f);
  rewind(f);
  CString line;
  EXPECT_EQ(ReadLine(f, line), 1);
  EXPECT_EQ(line, "a");
  EXPECT_EQ(ReadLine(f, line), 1);
  EXPECT_EQ(line, "spaced");
  EXPECT_EQ(ReadLine(f, line), 0);  // the last line has no line feed
  EXPECT_EQ(line, "b");
  EXPECT_EQ(ReadLine(f, line), 0);
  EXPECT_EQ(line, "");
  fclose(f);
}

TEST(BaseTextTest, NumbersAndCipher) {
  EXPECT_EQ(StrToInt("  -42x", 0), -42);
  EXPECT_EQ(StrToInt(nullptr, 9), 0);
  EXPECT_DOUBLE_EQ(StrToFloat("2.5e1", 0), 25.0);
  EXPECT_DOUBLE_EQ(StrToFloat(nullptr, 0), 0.0);
  EXPECT_EQ(StrToInt("99999999999", 0), 2147483647);
  EXPECT_EQ(StrToInt("-99999999999", 0), -2147483647 - 1);
  // A cut never splits a two-byte character.
  EXPECT_EQ(ValidChineseStrLen("\xC4\xEA", 1), 0);
  EXPECT_EQ(ValidChineseStrLen("a\xC4\xEA", 2), 1);
  EXPECT_EQ(ValidChineseStrLen("a\xC4\xEA" "b", 3), 3);
  EXPECT_EQ(ValidChineseStrLen("a\xC4\xEA" "b", 4), 4);
  EXPECT_EQ(ValidChineseStrLen("\xC4\x41\xC4", 2), 2);  // an ASCII-range trail byte

  CString plain("secret \xC4\xEA text"), key("k3y"), coded, back;
  EncryptString(plain, coded, key);
  EXPECT_NE(coded, plain);
  EXPECT_EQ(coded.GetLength(), plain.GetLength());
  DecryptString(coded, back, key);
  EXPECT_EQ(back, plain);
  EncryptString(plain, coded, CString());
  EXPECT_EQ(coded, plain);  // an empty key copies
  EncryptString(CString("abXd"), coded, CString("zzX"));  // "X" meets "X": the text ends there
  EXPECT_EQ(coded.GetLength(), 2);
}

TEST(BaseTextTest, SizeTextInUnitsOf1024) {
  struct Case {
    ULONGLONG size;
    const char* text;
  } cases[] = {
      {0, "0B"},
      {1023, "1023B"},
      {1024, "1.00KB"},
      {1536, "1.50KB"},
      {1048575, "1024.00KB"},  // 1023.999 KB rounds up but stays in KB
      {1048576, "1.00MB"},
      {1073741824, "1.00GB"},
      {5368709120ULL, "5.00GB"},  // above 4 GiB: 64-bit sizes
      {1099511627776ULL, "1024.00GB"},
  };
  for (const Case& c : cases) EXPECT_STREQ(FormatSizeText(c.size), c.text) << c.size;
}
