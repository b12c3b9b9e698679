// CString behaviour: clamping, searching, trimming, GBK-safe case folding,
// formatting, buffers and embedded zeros.
#include "platform/cstring.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Byte view, so failures print embedded zeros and GBK bytes readably.
std::string B(const CString& s) { return s.ToStd(); }

}  // namespace

// The rows with 0x7FFFFFFF check that start plus count does not overflow: from 5, only "f" is
// left.
TEST(CStringTest, MidLeftRightClampLikeMfc) {
  const CString s("abcdef");
  struct Case {
    int first, count;
    const char* mid;
  } mids[] = {
      {0, 3, "abc"}, {2, 2, "cd"}, {4, 10, "ef"}, {-3, 2, "ab"}, {2, -1, ""},
      {6, 1, ""},    {9, 1, ""},   {0, 0x7FFFFFFF, "abcdef"},    {5, 0x7FFFFFFF, "f"},
  };
  for (const Case& c : mids) {
    EXPECT_EQ(B(s.Mid(c.first, c.count)), c.mid) << c.first << "," << c.count;
  }
  EXPECT_EQ(B(s.Mid(3)), "def");
  EXPECT_EQ(B(s.Mid(-1)), "abcdef");
  EXPECT_EQ(B(s.Mid(7)), "");
  struct Side {
    int count;
    const char *left, *right;
  } sides[] = {{0, "", ""}, {2, "ab", "ef"}, {6, "abcdef", "abcdef"}, {99, "abcdef", "abcdef"}, {-2, "", ""}};
  for (const Side& c : sides) {
    EXPECT_EQ(B(s.Left(c.count)), c.left) << c.count;
    EXPECT_EQ(B(s.Right(c.count)), c.right) << c.count;
  }
}

TEST(CStringTest, FindAndReverseFind) {
  const CString s("a\\b\\c.txt");
  // Offsets in the text: backslashes at 1 and 3, 'c' at 4, '.' at 5 and "txt" from 6, which is why
  // a search for "txt" starting at 7 fails.
  EXPECT_EQ(s.Find('\\'), 1);
  EXPECT_EQ(s.Find('\\', 2), 3);
  EXPECT_EQ(s.Find('\\', 4), -1);
  EXPECT_EQ(s.Find('z'), -1);
  EXPECT_EQ(s.Find('a', -5), 0);
  EXPECT_EQ(s.ReverseFind('\\'), 3);
  EXPECT_EQ(s.ReverseFind('z'), -1);
  EXPECT_EQ(s.Find("c.t"), 4);
  EXPECT_EQ(s.Find("\\", 2), 3);
  EXPECT_EQ(s.Find("txt", 7), -1);
  EXPECT_EQ(s.Find(""), 0);
  EXPECT_EQ(s.Find("", 3), 3);
  EXPECT_EQ(s.Find("a", 99), -1);
  // The answer is the earliest place in the string, not the first member of the set: '.' is listed
  // first but stands at 5.
  EXPECT_EQ(s.FindOneOf(".\\"), 1);
  EXPECT_EQ(s.FindOneOf("qz#"), -1);
}

TEST(CStringTest, TrailBytesOfGbkCharactersAreNeverMatched) {
  // 0x81 0x5C is one GBK character whose trail byte is '\\'; 0x81 0x61 one
  // whose trail byte is 'a'.
  const CString s("\x81\x5C" "x\\" "\x81\x61" "a");
  // Layout: a pair at 0 and 1, 'x' at 2, the real backslash at 3, a pair at 4 and 5, the real 'a'
  // at 6. A bytewise search would answer 1 and 5.
  EXPECT_EQ(s.Find('\\'), 3);
  EXPECT_EQ(s.ReverseFind('\\'), 3);
  EXPECT_EQ(s.Find('a'), 6);
  EXPECT_EQ(s.Find("\\"), 3);
  EXPECT_EQ(s.FindOneOf("a\\"), 3);
  CString r(s);
  EXPECT_EQ(r.Replace('\\', '/'), 1);
  EXPECT_EQ(B(r), "\x81\x5C" "x/" "\x81\x61" "a");
  EXPECT_EQ(r.Remove('a'), 1);
  EXPECT_EQ(B(r), "\x81\x5C" "x/" "\x81\x61");
  CString t("\x81\x5C\\\\");
  // Three 0x5C bytes end the string, but the first belongs to the pair and must survive.
  t.TrimRight('\\');
  EXPECT_EQ(B(t), "\x81\x5C");
  // A lead byte without a valid trail byte hides nothing after it.
  EXPECT_EQ(CString("x\x81\r\n").Find("\r\n"), 2);
  // The literal is split because a hex escape takes in every hex digit after it, so the '1' would
  // become part of the escape.
  EXPECT_EQ(CString("\x81" "1").Find('1'), 1);
  CString lone("a\x81");
  lone.MakeUpper();
  EXPECT_EQ(B(lone), "A\x81");
  CString rev("ab\xB0\xA1");
  rev.MakeReverse();
  EXPECT_EQ(B(rev), "\xB0\xA1" "ba");
}

TEST(CStringTest, CaseFoldingTouchesAsciiLettersOnly) {
  // "数据" in GBK is CA FD BE DD; 0x81 0x61 has an ASCII-looking trail byte.
  CString s("Ab\xCA\xFD\xBE\xDDzZ\x81\x61q\xE0");
  // Each fold gets its own copy of s. The closing 0xE0 is a lead byte with nothing after it, and
  // must come through unchanged.
  CString up(s), low(s);
  up.MakeUpper();
  low.MakeLower();
  EXPECT_EQ(B(up), "AB\xCA\xFD\xBE\xDDZZ\x81\x61Q\xE0");
  EXPECT_EQ(B(low), "ab\xCA\xFD\xBE\xDDzz\x81\x61q\xE0");
  EXPECT_EQ(CString("Hello").CompareNoCase("hELLO"), 0);
  EXPECT_LT(CString("abc").CompareNoCase("ABD"), 0);
  EXPECT_GT(CString("b").CompareNoCase("A"), 0);
  EXPECT_NE(CString("\x81\x61").CompareNoCase("\x81\x41"), 0);  // different characters
  EXPECT_EQ(CString("\x81\x61x").CompareNoCase("\x81\x61X"), 0);
  EXPECT_LT(CString("a").Compare("\xB0\xA1"), 0);  // bytes compare unsigned
}

TEST(CStringTest, Trimming) {
  struct Case {
    const char *in, *both, *left, *right;
  } cases[] = {
      {"  a b \t\r\n", "a b", "a b \t\r\n", "  a b"},
      {"", "", "", ""},
      {" \t ", "", "", ""},
      {"\xB0\xA1 ", "\xB0\xA1", "\xB0\xA1 ", "\xB0\xA1"},
  };
  for (const Case& c : cases) {
    // Three fresh copies per row, since trimming edits in place. The all-blank row checks that
    // nothing is left from either side.
    CString both(c.in), left(c.in), right(c.in);
    both.Trim();
    left.TrimLeft();
    right.TrimRight();
    EXPECT_EQ(B(both), c.both) << c.in;
    EXPECT_EQ(B(left), c.left) << c.in;
    EXPECT_EQ(B(right), c.right) << c.in;
  }
  CString s("xxabcxyx");
  s.TrimLeft('x');
  EXPECT_EQ(B(s), "abcxyx");
  // The targets are a set, not a suffix: 'x', 'y' and 'x' all go, in whatever order they stand.
  s.TrimRight("xy");
  EXPECT_EQ(B(s), "abc");
  EXPECT_EQ(B(CString("123abc").SpanIncluding("0123456789")), "123");
  EXPECT_EQ(B(CString("abc;def").SpanExcluding(";,")), "abc");
}

TEST(CStringTest, EditingReplaceInsertDelete) {
  CString s("a--b--c");
  // The steps from here on build on one another, so a changed edit shifts the results below it.
  EXPECT_EQ(s.Replace("--", "+"), 2);
  EXPECT_EQ(B(s), "a+b+c");
  EXPECT_EQ(s.Replace("", "x"), 0);
  EXPECT_EQ(s.Replace("+", nullptr), 2);
  EXPECT_EQ(B(s), "abc");
  // "abc" grows to "aXbc" (4), then "aXbcend" (7) as 99 is clamped to the end, then "<aXbcend" (8)
  // as -5 is clamped to 0.
  EXPECT_EQ(s.Insert(1, 'X'), 4);
  EXPECT_EQ(s.Insert(99, "end"), 7);
  EXPECT_EQ(s.Insert(-5, "<"), 8);
  EXPECT_EQ(B(s), "<aXbcend");
  // The default count of 1 takes out the 'X', leaving "<abcend"; the next call cuts from 4 to the
  // end.
  EXPECT_EQ(s.Delete(2), 7);
  EXPECT_EQ(s.Delete(4, 99), 4);
  EXPECT_EQ(s.Delete(99, 1), 4);
  EXPECT_EQ(B(s), "<abc");
  s.SetAt(0, '>');
  EXPECT_EQ(s.GetAt(0), '>');
  // Evaluated from the left, so it passes through the overloads for a C string, a char and a
  // CString in turn.
  EXPECT_EQ(B(CString('z', 3) + "y" + 'x' + CString("w")), "zzzyxw");
}

TEST(CStringTest, FormatLongAndSelfReferencing) {
  CString s;
  s.Format("%d-%s-%.2f", 42, "x", 1.5);
  EXPECT_EQ(B(s), "42-x-1.50");
  std::string longText(5000, 'q');
  s.Format("[%s]", longText.c_str());
  // 5000 characters and two brackets.
  EXPECT_EQ(s.GetLength(), 5002);
  CString self("abc");
  // Both arguments point into the string being formatted, which works because the result is built
  // apart and swapped in last.
  self.Format("%s%s", (const char*)self, (const char*)self);
  EXPECT_EQ(B(self), "abcabc");
  s.Format("%s", "");
  EXPECT_TRUE(s.IsEmpty());
}

TEST(CStringTest, GetBufferAndReleaseBuffer) {
  CString s("abc");
  char* p = s.GetBuffer(10);
  EXPECT_EQ(std::string(p), "abc");  // old contents kept
  // Needs eight bytes with its zero, within the ten asked for. Until ReleaseBuffer the length is
  // still 10.
  strcpy(p, "longer!");
  s.ReleaseBuffer();
  EXPECT_EQ(B(s), "longer!");
  p = s.GetBuffer(0);
  // A zero written in the middle becomes the new end, so "longer!" shrinks to "lo".
  p[2] = 0;
  s.ReleaseBuffer();
  EXPECT_EQ(B(s), "lo");
  p = s.GetBuffer(8);
  memcpy(p, "a\0b", 3);
  s.ReleaseBuffer(3);  // explicit length keeps the zero
  EXPECT_EQ(s.GetLength(), 3);
  EXPECT_EQ(B(s), std::string("a\0b", 3));
  p = s.GetBufferSetLength(2);
  EXPECT_EQ(s.GetLength(), 2);
  s.ReleaseBuffer(99);  // clamped to the buffer
  EXPECT_EQ(s.GetLength(), 2);
}

TEST(CStringTest, EmbeddedZerosWithExplicitLength) {
  // The explicit 3 is needed: without it the constructor would stop at the zero and keep only "x".
  CString a("x\0y", 3), b("x\0z", 3);
  EXPECT_EQ(a.GetLength(), 3);
  EXPECT_EQ(strlen(a), 1u);  // the C view stops at the zero
  EXPECT_TRUE(a != b);       // two CStrings compare their whole length
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a == "x");     // a C string stops at its terminator
  EXPECT_EQ(a.Find('y'), 2);
  CString c = a + b;
  // Both halves are appended by their stored length, 3 + 3, so Mid(3) gives back all of b with its
  // zero.
  EXPECT_EQ(c.GetLength(), 6);
  EXPECT_EQ(B(c.Mid(3)), std::string("x\0z", 3));
  EXPECT_EQ(CString((const char*)nullptr).GetLength(), 0);
  EXPECT_EQ(CString("abc", -1).GetLength(), 0);
}
