// The C-named, JavaScript and VBScript string modules: one case table per
// module, each row a page expression and its "Kind:text".
#include <gtest/gtest.h>

#include "script/lib/libtest.h"

using libtest::Row;
using libtest::Show;

namespace {

// Compares what Show returns for each row's setup and expression with the row's expected text. The
// rows pointer carries no length, so the caller must pass a count that matches the array; a count
// of 0 checks nothing.
void RunRows(const Row* rows, size_t count) {
  // EXPECT_EQ does not end the test, so one failing row still lets the later rows run. The
  // streamed setup and expression tell which row failed, since the line number reported is the
  // same for all of them.
  for (size_t i = 0; i < count; ++i)
    EXPECT_EQ(Show(rows[i].setup, rows[i].expression), rows[i].expected) << rows[i].setup << rows[i].expression;
}

}  // namespace

// Positions count from 0 and -1 means no match. For strchr and strrchr the terminating NUL is part
// of the text, so code 0 in "hello" is found at 5, its length. A call with too few arguments is
// expected to give Null, not an error.
TEST(CStringTest, CaseTable) {
  // Doubled backslashes leave the escape for the page script to read. Worked rows: 364 is 256 +
  // 108, so its low byte is 108, the letter l, found at 2; "\xb0" sorts after "z" because bytes
  // compare unsigned, 176 against 122. The unequal stricmp rows test only the sign, so the size of
  // its result is not fixed here, while strcmp must give exactly -1, 0 or 1.
  const Row rows[] = {
      {"", "strchr(\"hello\", 108)", "Integer:2"},
      {"", "strrchr(\"hello\", 108)", "Integer:3"},
      {"", "strchr(\"hello\", 0)", "Integer:5"},
      {"", "strchr(\"hello\", \"l\")", "Integer:5"},  // the String counts by atol: 0
      {"", "strchr(\"hello\", 'l')", "Integer:2"},    // a Char by its code
      {"", "strchr(\"hello\", 364)", "Integer:2"},    // low 8 bits
      {"", "strchr(\"hello\", 120)", "Integer:-1"},
      {"", "strrchr(\"hello\", 0)", "Integer:5"},
      {"", "strcmp(\"abc\", \"abd\")", "Integer:-1"},
      {"", "strcmp(\"abd\", \"abc\")", "Integer:1"},
      {"", "strcmp(\"ab\", \"abc\")", "Integer:-1"},
      {"", "strcmp(\"abc\", \"abc\")", "Integer:0"},
      {"", "strcmp(\"\\xb0\", \"z\")", "Integer:1"},
      {"", "stricmp(\"ABC\", \"abc\")", "Integer:0"},
      {"", "stricmp(\"a\", \"B\") < 0", "Integer:1"},
      {"", "stricmp(\"b\", \"A\") > 0", "Integer:1"},
      {"", "strlen(12345)", "Integer:5"},
      {"", "strlen(\"abc\\0def\")", "Integer:3"},
      {"", "strstr(\"abcabc\", \"ca\")", "Integer:2"},
      {"", "strstr(\"abc\", \"x\")", "Integer:-1"},
      {"", "strstr(\"abc\", \"\")", "Integer:0"},
      {"", "strcspn(\"hello\", \"lo\")", "Integer:2"},
      {"", "strspn(\"aabbc\", \"ab\")", "Integer:4"},
      {"", "strupr(\"abc\")", "String:ABC"},
      {"", "strlwr(\"AbC1\")", "String:abc1"},
      {"", "strrev(\"abc\")", "String:cba"},
      {"", "strrev(\"\\xb0\\xa1\") == \"\\xa1\\xb0\"", "Integer:1"},
      {"", "strlwr()", "Null:"},
      {"", "strchr(\"a\")", "Null:"},
  };
  // std::size works here because rows is still an array; inside RunRows it is only a pointer. A
  // row added to the table is counted without further change.
  RunRows(rows, std::size(rows));
  // "string" is a keyword, so pages cannot call String: called directly.
  EXPECT_EQ(libtest::Call("String", {ScriptValue(int32_t{3}), ScriptValue("xyz")}), "String:xxx");
  // An integer fill is a character code, 65 being A, while a text fill gives only its first
  // character, as the x of "xyz" above.
  EXPECT_EQ(libtest::Call("String", {ScriptValue(int32_t{2}), ScriptValue(int32_t{65})}), "String:AA");
  // A negative count gives Null, not an empty String.
  EXPECT_EQ(libtest::Call("String", {ScriptValue(int32_t{-2}), ScriptValue(int32_t{65})}), "Null:");
  // The fill has no default: a count alone gives Null.
  EXPECT_EQ(libtest::Call("String", {ScriptValue(int32_t{2})}), "Null:");
}

// Fixes how far a position may run. One equal to the length is still valid for substr and gives an
// empty String, while one past it gives Null; charCodeAt answers 0 in both cases. A null optional
// argument counts as absent.
TEST(JSStringTest, CaseTable) {
  // A start of -1 read as unsigned is 4294967295: indexOf then begins past the text and finds
  // nothing, while lastIndexOf searches from the end and gives 5. In substring the second number
  // is an end, so 1, 3 gives "bc", but an end before the start, as in 3, 1, gives the rest, "def".
  // charCodeAt reads bytes as signed: 0xb0 is 176 - 256 = -80. The toLowerCase row changes ASCII
  // letters only and stops at the NUL.
  const Row rows[] = {
      {"", "escape(\"a b&c\")", "String:a+b%26c"},
      {"", "escape(\"\\xb0\\xa1\")", "String:%B0%A1"},
      {"", "unescape(escape(\"\\xb0\\xa1 x\")) == \"\\xb0\\xa1 x\"", "Integer:1"},
      {"", "unescape(\"a+b%26c\")", "String:a b&c"},
      {"", "escape()", "Null:"},
      {"", "String.anchor(\"Top\", \"top\")", "String:<A NAME=\"top\">Top</A>"},
      {"", "String.bold(\"x\")", "String:<B>x</B>"},
      {"", "String.big(\"x\") + String.blink(\"x\") + String.fixed(\"x\") + String.italics(\"x\")",
       "String:<BIG>x</BIG><BLINK>x</BLINK><TT>x</TT><I>x</I>"},
      {"", "String.small(\"<\") + String.strike(\"x\") + String.sub(\"x\") + String.sup(\"x\")",
       "String:<SMALL><</SMALL><STRIKE>x</STRIKE><SUB>x</SUB><SUP>x</SUP>"},
      {"", "String.fontcolor(\"t\", \"red\") + String.fontsize(\"t\", 3) + String.link(\"t\", \"/a?b\")",
       "String:<FONT COLOR=\"red\">t</FONT><FONT SIZE=\"3\">t</FONT><A HREF=\"/a?b\">t</A>"},
      {"", "String.charAt(\"abc\", 1)", "Char:b"},
      {"", "String.charCodeAt(\"abc\", 3)", "Integer:0"},
      {"", "String.charCodeAt(\"abc\", 7) + String.charCodeAt(\"abc\", -1)", "Integer:0"},
      {"", "TypeName(String.charAt(\"abc\", 3)) + String.charCodeAt(String.charAt(\"abc\", 3), 0)", "String:Char0"},
      {"", "String.charCodeAt(\"\\xb0\\xa1\", 0)", "Integer:-80"},
      {"", "String.fromCharCode(72, 105)", "String:Hi"},
      {"", "String.fromCharCode(321)", "String:A"},
      {"", "String.fromCharCode()", "String:"},
      {"", "String.indexOf(\"abcabc\", \"c\")", "Integer:2"},
      {"", "String.indexOf(\"abcabc\", \"c\", 3)", "Integer:5"},
      {"", "String.indexOf(\"abcabc\", \"c\", 6)", "Integer:-1"},
      {"", "String.indexOf(\"abcabc\", \"c\", null)", "Integer:2"},
      {"", "String.indexOf(\"abc\", \"\")", "Integer:0"},
      {"", "String.indexOf(\"abc\", \"\", 3)", "Integer:3"},
      {"", "String.indexOf(\"abc\", \"\", 4)", "Integer:-1"},
      {"", "String.indexOf(\"abc\", \"c\", -1)", "Integer:-1"},
      {"", "String.indexOf(\"abc\", \"bcd\", 1)", "Integer:-1"},
      {"", "String.lastIndexOf(\"abcabc\", \"c\")", "Integer:5"},
      {"", "String.lastIndexOf(\"abcabc\", \"c\", 4)", "Integer:2"},
      {"", "String.lastIndexOf(\"abcabc\", \"c\", -1)", "Integer:5"},
      {"", "String.lastIndexOf(\"abc\", \"\")", "Integer:3"},
      {"", "String.lastIndexOf(\"abc\", \"\", 1)", "Integer:1"},
      {"", "String.lastIndexOf(\"ab\", \"abc\")", "Integer:-1"},
      {"", "String.lastIndexOf(\"abcabc\", \"a\", 0)", "Integer:0"},
      {"", "String.substr(\"abcdef\", 2, 3)", "String:cde"},
      {"", "String.substr(\"abcdef\", 2)", "String:cdef"},
      {"", "String.substr(\"abcdef\", 6)", "String:"},
      {"", "String.substr(\"abcdef\", 2, -1)", "String:cdef"},
      {"", "String.substr(\"abcdef\", 2, null)", "String:cdef"},
      {"", "String.substr(\"abcdef\", 4, 10)", "String:ef"},
      // Range failures give Null and the run goes on.
      {"", "String.substr(\"abcdef\", 7)", "Null:"},
      {"", "String.substr(\"abcdef\", -1)", "Null:"},
      {"", "String.substring(\"abcdef\", 7, 9)", "Null:"},
      {"", "String.substring(\"abcdef\", 1, 3)", "String:bc"},
      {"", "String.substring(\"abcdef\", 3, 1)", "String:def"},
      {"", "String.substring(\"abcdef\", 1)", "Null:"},
      {"", "String.toUpperCase(\"abc1\")", "String:ABC1"},
      {"", "String.toLowerCase(\"A\\xb0\\xc1Z\\0Q\") == \"a\\xb0\\xc1z\"", "Integer:1"},
  };
  // "Null:" and "String:" are different expectations, so a row tells a range failure from an empty
  // text.
  RunRows(rows, std::size(rows));
  // The run goes on after a range failure.
  EXPECT_EQ(libtest::Run("[% x = String.substr(\"ab\", 9); write(\"after\"); %]"), "after");
}

// InStr, InStrRev and Mid count from 0 here, unlike usual VBScript, which counts from 1. Len
// includes NUL bytes, giving 5 for "ab\0cd", where strlen would stop at 2.
TEST(VBSStringTest, CaseTable) {
  // The first row joins 2, "bc", 5, "23", "12-45", "Integer" and "abcdef"; the last two show x and
  // t unchanged. Replace keeps the text before its start, so start 2 turns only the second X of
  // "aXbXc". Matches do not overlap: "aaa" becomes "ba". An empty search inserts only under a
  // positive count, 2 at start 1 giving "a--bc". Left with -1 returns the whole text, but Right
  // with -1 gives Null.
  const Row rows[] = {
      // Variables are handed over in place: read, converted for the call, not changed.
      {"t = \"abcdef\"; x = 12345;",
       "\"\" + InStr(t, \"c\") + Mid(t, 1, 2) + Len(x) + Mid(x, 1, 2) + Replace(x, 3, \"-\") + TypeName(x) + t",
       "String:2bc52312-45Integerabcdef"},
      {"", "Asc(\"A\")", "Integer:65"},
      {"", "Asc(\"\")", "Integer:0"},
      {"", "Asc(\"\\xb0\\xa1\")", "Integer:-80"},
      {"", "Chr(321)", "Char:A"},
      {"", "Hex(255)", "String:ff"},
      {"", "Hex(-1)", "String:ffffffff"},
      {"", "Hex(0)", "String:0"},
      {"", "Oct(8)", "String:10"},
      {"", "Oct(-1)", "String:37777777777"},
      {"", "InStr(\"abcabc\", \"c\")", "Integer:2"},
      {"", "InStr(\"abc\", \"x\")", "Integer:-1"},
      {"", "InStr(\"abcabc\", \"c\", 3)", "Integer:5"},
      {"", "InStrRev(\"abcabc\", \"c\")", "Integer:5"},
      {"", "InStrRev(\"abcabc\", \"c\", 4)", "Integer:2"},
      {"", "LCase(\"AbC\")", "String:abc"},
      {"", "UCase(\"abc\")", "String:ABC"},
      {"", "Left(\"abcdef\", 2)", "String:ab"},
      {"", "Left(\"abc\", 10)", "String:abc"},
      {"", "Left(\"abc\", -1)", "String:abc"},
      {"", "Right(\"abcdef\", 2)", "String:ef"},
      {"", "Right(\"abc\", 10)", "String:abc"},
      {"", "Right(\"abc\", 0)", "String:"},
      {"", "Right(\"abc\", -1)", "Null:"},
      {"", "Mid(\"abcdef\", 1, 3)", "String:bcd"},
      {"", "Mid(\"abcdef\", 2)", "String:cdef"},
      {"", "Mid(\"abcdef\", 7)", "Null:"},
      {"", "Mid(\"abcdef\", -1, 2)", "Null:"},
      {"", "Len(12345)", "Integer:5"},
      {"", "Len(1.5)", "Integer:8"},
      {"", "Len(\"ab\\0cd\")", "Integer:5"},
      {"", "Replace(\"aXbXc\", \"X\", \"-\")", "String:a-b-c"},
      {"", "Replace(\"aXbXc\", \"X\", \"-\", 2)", "String:aXb-c"},
      {"", "Replace(\"aXbXc\", \"X\", \"-\", 0, 1)", "String:a-bXc"},
      {"", "Replace(\"aXbXc\", \"X\", \"-\", 0, 0)", "String:aXbXc"},
      {"", "Replace(\"aXbXc\", \"X\", \"-\", null, -5)", "String:a-b-c"},
      {"", "Replace(\"aXbXc\", \"X\", \"-\", 9)", "String:aXbXc"},
      {"", "Replace(\"aaa\", \"aa\", \"b\")", "String:ba"},
      {"", "Replace(\"abc\", \"\", \"-\")", "String:abc"},
      {"", "Replace(\"abc\", \"\", \"-\", 0, -1)", "String:abc"},
      {"", "Replace(\"abc\", \"\", \"-\", 1, 2)", "String:a--bc"},
      {"", "Replace(\"abc\", \"b\")", "Null:"},
      {"", "Space(3)", "String:   "},
      {"", "Space(0)", "String:"},
      {"", "Space(-1)", "Null:"},
      {"", "Trim(\" \\t a b\\t \")", "String:a b"},
      {"", "Trim(\" \\t \\t\")", "String:"},
      {"", "LTrim(\"  a \")", "String:a "},
      {"", "RTrim(\"  a \\r\\n\")", "String:  a"},
      {"", "StrReverse(\"abc\")", "String:cba"},
      {"", "StrComp(\"a\", \"b\")", "Integer:-1"},
      {"", "StrComp(\"b\", \"a\", 1)", "Integer:1"},
      // Kinds.
      {"", "TypeName(1.5)", "String:Float"},
      {"", "TypeName(never)", "String:Null"},
      {"", "VarType(\"s\")", "Integer:5"},
      {"", "IsEmpty(0) + IsEmpty(\"\")", "Integer:2"},
      {"", "IsEmpty(\" \")", "Integer:0"},
      {"", "vbString + vbObject", "Integer:11"},
  };
  RunRows(rows, std::size(rows));
  // "string" is a keyword, so pages cannot call String: called directly.
  EXPECT_EQ(libtest::Call("String", {ScriptValue(int32_t{3}), ScriptValue("xyz")}), "String:xxx");
  // These String calls and results are the same as in CStringTest, so a change to that function's
  // rules must be made in both tests.
  EXPECT_EQ(libtest::Call("String", {ScriptValue(int32_t{2}), ScriptValue(int32_t{65})}), "String:AA");
  EXPECT_EQ(libtest::Call("String", {ScriptValue(int32_t{-2}), ScriptValue(int32_t{65})}), "Null:");
  EXPECT_EQ(libtest::Call("String", {ScriptValue(int32_t{2})}), "Null:");
}
