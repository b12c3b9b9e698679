// CTextString: block invariants, comparisons, cutting, splitting,
// tokenising and the path operations.
#include "fulltext/text/textstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fulltext/testutil/fttest_util.h"
#include "fulltext/text/itemlist.h"

using fttest::W;

namespace {

// Every byte from the length to the capacity is zero.
void ExpectZeroTail(const CTextString& s) {
  // ASSERT_EQ leaves only this helper, so after the first non-zero byte the calling test goes on.
  // A string whose length equals its capacity passes without a single check.
  const char* p = s.GetBuffer();
  for (int i = s.GetLength(); i < s.GetCapacity(); i++) ASSERT_EQ(p[i], 0) << "byte " << i;
}

// Walks the list until NextItem gives null and copies each text out by its stored length, so a
// wrong length shows up even if the letters agree. The rewind makes the walk start at the first
// item wherever the list's position stood.
std::vector<std::string> Texts(CTextStringList& list) {
  std::vector<std::string> out;
  list.RewindFront();
  while (auto* s = static_cast<CTextString*>(list.NextItem())) out.emplace_back(s->GetBuffer(), s->GetLength());
  return out;
}

// Counts in units, not bytes: GetCharCount halves the byte length, so a text of 4 bytes is read as
// 2 units.
std::vector<std::u16string> WideTexts(CTextStringList& list) {
  std::vector<std::u16string> out;
  list.RewindFront();
  while (auto* s = static_cast<CTextString*>(list.NextItem())) out.push_back(fttest::U(s->GetWide(), s->GetCharCount()));
  return out;
}

}  // namespace

TEST(TextStringTest, BlocksAndGrowthKeepTheTailZero) {
  CTextString s;
  EXPECT_EQ(s.GetCapacity(), 64);
  EXPECT_EQ(s.GetLength(), 0);
  CTextString exact("abc", 0);
  EXPECT_EQ(exact.GetCapacity(), 5);  // text length + 2
  CTextString copy(exact);
  EXPECT_EQ(copy.GetCapacity(), 5);
  EXPECT_STREQ(copy.GetBuffer(), "abc");

  // One byte needs 3 spare bytes, one unit 4; otherwise grow to length + 64.
  CTextString g("abc", 0);
  // The block holds 5 bytes and 3 are used, which leaves 2, fewer than the 3 a byte needs. The
  // append therefore grows it to the new length 4 plus 64, which is 68.
  ASSERT_TRUE(g.AppendChar('d'));
  EXPECT_EQ(g.GetCapacity(), 4 + 64);
  ExpectZeroTail(g);
  // 200 appends of 2 bytes to the 4 already there give 404, far past the 68-byte block, so the
  // zero tail is checked after repeated growth.
  for (int i = 0; i < 200; i++) ASSERT_TRUE(g.AppendText("xy"));
  EXPECT_EQ(g.GetLength(), 404);
  EXPECT_GE(g.GetCapacity() - g.GetLength(), 2);
  ExpectZeroTail(g);

  CTextString w(1);
  ASSERT_TRUE(w.AppendUnit(0x4E2D));
  ASSERT_TRUE(w.AppendText(W(u"文字").data()));
  EXPECT_EQ(w.GetLength(), 6);
  EXPECT_EQ(w.GetCharCount(), 3);
  EXPECT_EQ(fttest::U(w.GetWide(), 3), u"中文字");
  ExpectZeroTail(w);

  // Appending a string's own text doubles it.
  CTextString self("ab", 0);
  // The block is exactly 4 bytes, so this append must grow it while the source is the same string.
  // Releasing the old block before its text is copied would read freed memory.
  ASSERT_TRUE(self.Append(self));
  EXPECT_STREQ(self.GetBuffer(), "abab");
}

TEST(TextStringTest, AssignCopyClearAndDuplicate) {
  CTextString s;
  ASSERT_TRUE(s.Assign(W(u"ab").data(), 1));
  EXPECT_TRUE(s.IsWide());
  EXPECT_EQ(s.GetLength(), 4);
  CTextString t("x", 0);
  ASSERT_TRUE(t.Copy(s));
  EXPECT_TRUE(t.IsWide());
  EXPECT_EQ(t.GetLength(), 4);
  // A wide text ends in a whole zero unit, so its 4 bytes need 2 more behind them.
  EXPECT_GE(t.GetCapacity(), 4 + 2);
  t = "hello";
  EXPECT_FALSE(t.IsWide());
  EXPECT_TRUE(t.Equals("hello"));
  EXPECT_FALSE(t.Equals("hell"));
  char* dup = t.Duplicate();
  ASSERT_NE(dup, nullptr);
  // Seven bytes are compared, the 5 letters and both zeros, because a string comparison would stop
  // at the first zero and miss the second.
  EXPECT_EQ(memcmp(dup, "hello\0\0", 7), 0);
  delete[] dup;
  t.Clear();
  EXPECT_EQ(t.GetLength(), 0);
  ExpectZeroTail(t);
}

TEST(TextStringTest, CopyOutTerminatesAndNeverOverruns) {
  struct Case {
    const char* text;
    int size;
    const char* expect;
    // Text bytes only, without the terminator: size 4 gives 3 letters and one zero.
    int copied;
  } cases[] = {
      {"abcdef", 4, "abc", 3}, {"abcdef", 7, "abcdef", 6}, {"abcdef", 100, "abcdef", 6},
      {"abcdef", 1, "", 0},    {"", 4, "", 0},
  };
  for (const Case& c : cases) {
    char out[8];
    memset(out, 'Z', sizeof out);
    CTextString s(c.text, 0);
    // The buffer has 8 bytes although one row passes 100. That fits only because CopyOut writes
    // the 6 letters and the terminator and does not fill the rest of the stated size.
    EXPECT_EQ(s.CopyOut(out, c.size), c.copied) << c.text << " into " << c.size;
    EXPECT_STREQ(out, c.expect);
  }
  char none[1] = {'Z'};
  EXPECT_EQ(CTextString("ab", 0).CopyOut(none, 0), 0);
  EXPECT_EQ(none[0], 'Z');

  // Wide: two terminating zeros and never half a unit.
  CTextString w(W(u"abc").data(), 1);
  unsigned char out[8];
  memset(out, 0xEE, sizeof out);
  // Of 5 bytes, 2 go to the terminator and 3 are left, which hold one whole unit. Text and
  // terminator take bytes 0 to 3, so byte 4 must keep its fill value.
  EXPECT_EQ(w.CopyOut(out, 5), 2);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 0xEE);
}

TEST(TextStringTest, CompareOrders) {
  CTextString a("abc", 0);
  EXPECT_EQ(a.Compare("abc"), 0);
  EXPECT_EQ(a.Compare("abd"), -1);
  EXPECT_EQ(a.Compare("ab"), 1);
  // 0xB0 is 176 and sorts after 'a' at 97; as a signed char it would be -80 and the result would
  // turn to 1.
  EXPECT_EQ(a.Compare("\xB0\xA1"), -1);  // bytes compare unsigned
  EXPECT_EQ(a.CompareNoCase("ABC"), 0);
  EXPECT_EQ(a.CompareNoCase("ABD"), -1);
  CTextString w(W(u"\u4E2D").data(), 1);
  EXPECT_EQ(w.Compare(W(u"\uFF21").data()), -1);  // unsigned units
  EXPECT_EQ(w.Compare(W(u"\u4E2D").data()), 0);
  CTextString wa(W(u"aBc").data(), 1);
  EXPECT_EQ(wa.CompareNoCase(W(u"AbC").data()), 0);
  // Strings of different widths compare as 0.
  EXPECT_EQ(a.Compare(wa), 0);
  EXPECT_EQ(a.CompareNoCase(wa), 0);
  EXPECT_EQ(a.Compare(CTextString("abd", 0)), -1);
}

TEST(TextStringTest, PositionsAreOneBasedCharacters) {
  CTextString s("abcdef", 0);
  EXPECT_EQ(s.FindChar('c'), 3);
  EXPECT_EQ(s.FindChar('z'), 0);
  CTextString p("a.b.c", 0);
  EXPECT_EQ(p.FindLastChar('.'), 4);
  EXPECT_EQ(s.CharAt(1), 'a');
  EXPECT_EQ(s.CharAt(6), 'f');
  EXPECT_EQ(s.CharAt(0), 0);
  EXPECT_EQ(s.CharAt(7), 0);

  // DeleteLeft removes pos - 1 characters and Truncate keeps pos, so the character at pos survives
  // both: position 2 of abcdef gives bcdef and ab. Truncate tells 0 from a negative position: 0
  // empties the text, -1 leaves it whole.
  struct Case {
    int pos;
    const char* left;   // after DeleteLeft(pos)
    const char* trunc;  // after Truncate(pos)
  } cases[] = {{-1, "abcdef", "abcdef"}, {0, "abcdef", ""},  {1, "abcdef", "a"}, {2, "bcdef", "ab"},
               {6, "f", "abcdef"},       {7, "", "abcdef"}, {100, "", "abcdef"}};
  for (const Case& c : cases) {
    CTextString l("abcdef", 0), t("abcdef", 0);
    l.DeleteLeft(c.pos);
    t.Truncate(c.pos);
    EXPECT_STREQ(l.GetBuffer(), c.left) << "DeleteLeft " << c.pos;
    EXPECT_STREQ(t.GetBuffer(), c.trunc) << "Truncate " << c.pos;
    ExpectZeroTail(l);
    ExpectZeroTail(t);
  }
  CTextString w(W(u"abcd").data(), 1);
  // Positions count units, so this removes 2 units or 4 bytes, and d moves from position 4 to 2.
  w.DeleteLeft(3);
  EXPECT_EQ(fttest::U(w.GetWide(), w.GetCharCount()), u"cd");
  EXPECT_EQ(w.FindChar('d'), 2);
  w.Truncate(1);
  EXPECT_EQ(w.GetLength(), 2);
}

TEST(TextStringTest, DigitsAndNumbers) {
  EXPECT_TRUE(CTextString("12ab", 0).StartsWithDigit());
  EXPECT_FALSE(CTextString("a12", 0).StartsWithDigit());
  EXPECT_FALSE(CTextString("", 0).StartsWithDigit());
  EXPECT_EQ(CTextString("  -42x", 0).ToInt(), -42);
  EXPECT_EQ(CTextString("99999999999", 0).ToInt(), 2147483647);
  // The smallest int is written as a difference because the literal 2147483648 does not fit an
  // int.
  EXPECT_EQ(CTextString("-99999999999", 0).ToInt(), -2147483647 - 1);
  EXPECT_EQ(CTextString(W(u"123").data(), 1).ToInt(), 123);
}

TEST(TextStringTest, SplitKeepsQuotesAndDropsEmptyPieces) {
  // The two rows with a\/b/c differ only in escapes: with it the first slash is ordinary and stays
  // in the piece, without it that slash separates and the backslash ends the first piece. An
  // unclosed quote hides separators up to the end of the text.
  struct Case {
    const char* text;
    char sep;
    bool escapes;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a/\"b/c\"/d", '/', false, {"a", "\"b/c\"", "d"}},
      {"//a//", '/', false, {"a"}},
      {"", '/', false, {}},
      {"a\\/b/c", '/', true, {"a\\/b", "c"}},
      {"a\\/b/c", '/', false, {"a\\", "b", "c"}},
      {"\"x\\\"/y\"/z", '/', false, {"\"x\\\"/y\"", "z"}},  // escaped quote inside quotes
      {"\"open/never", '/', false, {"\"open/never"}},
      {"FLD=a,b", '=', false, {"FLD", "a,b"}},
      // The trail byte 0x5C of a GBK character is no backslash escape.
      {"\x95\x5C/b", '/', true, {"\x95\x5C", "b"}},
  };
  for (const Case& c : cases) {
    CTextStringList list;
    // The source string is a temporary that is gone before the list is read, so the pieces must
    // hold their own text. The BYTE cast keeps a separator above 127 from being sign-extended into
    // a different 16-bit unit.
    ASSERT_TRUE(CTextString(c.text, 0).Split((BYTE)c.sep, list, c.escapes));
    EXPECT_EQ(Texts(list), c.pieces) << c.text;
  }
  CTextStringList wide;
  ASSERT_TRUE(CTextString(W(u"中/\"文/字\"//x").data(), 1).Split('/', wide, false));
  EXPECT_EQ(WideTexts(wide), (std::vector<std::u16string>{u"中", u"\"文/字\"", u"x"}));
}

TEST(TextStringTest, TokenizeQueryTexts) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"(a OR \"b c\")d", {"(", "a", "OR", "\"b c\"", ")", "d"}},
      {"  a\r\nb  ", {"a", "b"}},
      {"a\\ b", {"a", "b"}},
      {"a\\(b", {"a\\(b"}},
      {"\"x\\\" y\" z", {"\"x\\\" y\"", "z"}},
      {"((", {"(", "("}},
      {"a\\", {"a\\"}},
      {"", {}},
      {"\xD6\xD0(\xCE\xC4)", {"\xD6\xD0", "(", "\xCE\xC4", ")"}},
  };
  for (const Case& c : cases) {
    CTextStringList list;
    ASSERT_TRUE(CTextString(c.text, 0).Tokenize(list));
    EXPECT_EQ(Texts(list), c.tokens) << c.text;
  }
  CTextStringList wide;
  ASSERT_TRUE(CTextString(W(u"(中 OR 文)").data(), 1).Tokenize(wide));
  EXPECT_EQ(WideTexts(wide), (std::vector<std::u16string>{u"(", u"中", u"OR", u"文", u")"}));
}

TEST(TextStringTest, PathParts) {
  // A dot counts as an extension only in the last component, so dir.d\idx stays whole.
  // AddBackslash writes a slash even when the path uses backslashes, and a path ending in a
  // separator has an empty file name.
  struct Case {
    const char* path;
    const char* withSep;
    const char* file;
    const char* dir;
    const char* noExt;
  } cases[] = {
      {"dir\\idx.inx", "dir\\idx.inx/", "idx.inx", "dir\\", "dir\\idx"},
      {"dir.d\\idx", "dir.d\\idx/", "idx", "dir.d\\", "dir.d\\idx"},
      {"idx", "idx/", "idx", "", "idx"},
      {"/data/books.txt", "/data/books.txt/", "books.txt", "/data/", "/data/books"},
      {"/my.data/books", "/my.data/books/", "books", "/my.data/", "/my.data/books"},
      {"a/", "a/", "", "a/", "a/"},
      {"x", "x", "x", "", "x"},  // a single character gets no separator
  };
  for (const Case& c : cases) {
    // The path functions edit their argument in place, so each one gets its own copy.
    CTextString a(c.path, 0), f(c.path, 0), d(c.path, 0), e(c.path, 0);
    AddBackslash(a);
    FileNamePart(f);
    DirectoryPart(d);
    DropExtension(e);
    EXPECT_STREQ(a.GetBuffer(), c.withSep) << c.path;
    EXPECT_STREQ(f.GetBuffer(), c.file) << c.path;
    EXPECT_STREQ(d.GetBuffer(), c.dir) << c.path;
    EXPECT_STREQ(e.GetBuffer(), c.noExt) << c.path;
  }
}

TEST(TextStringTest, MakeAbsoluteResolvesAgainstADirectory) {
  // Existing separators are kept and only a missing joint gets a slash: C:\x\y and .\b give
  // C:\x\y/b, while a directory already ending in a backslash gets nothing added. In ./idx/../n
  // the part idx is dropped again, and a//b loses its empty component.
  struct Case {
    const char* cwd;
    const char* path;
    const char* expect;
  } cases[] = {
      {"C:\\x\\y", "..\\a\\b.txt", "C:\\x\\a\\b.txt"},
      {"C:\\x\\y", ".\\b", "C:\\x\\y/b"},
      {"C:\\x\\y\\", ".\\b", "C:\\x\\y\\b"},
      {"C:\\x\\y", "C:b", "C:b"},
      {"C:\\x\\y", "\\b", "\\b"},
      {"/srv/q", "../a/b.txt", "/srv/a/b.txt"},
      {"/srv/q", "./idx/../n", "/srv/q/n"},
      {"/srv/q", "a//b", "/srv/q/a/b"},
      {"/", "../../a", "/a"},  // the root has no parent to drop
      {"/srv", "/abs/x", "/abs/x"},
  };
  for (const Case& c : cases) {
    CTextString p(c.path, 0);
    ASSERT_TRUE(MakeAbsolute(p, c.cwd));
    EXPECT_STREQ(p.GetBuffer(), c.expect) << c.cwd << " + " << c.path;
  }
  // The process's own directory is not known here, so only the leading slash and the last 6
  // characters, the length of /x.txt, are checked.
  CTextString here("x.txt", 0);
  ASSERT_TRUE(MakeAbsolute(here));
  EXPECT_EQ(here.GetBuffer()[0], '/');
  EXPECT_EQ(std::string(here.GetBuffer()).substr(here.GetLength() - 6), "/x.txt");
}
