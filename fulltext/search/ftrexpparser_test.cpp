// Full-text query parser: one table of expressions and the postfix lists they
// give (narrow and, for ASCII expressions, wide), terms text, field names in
// both widths, allocation failures.
#include "fulltext/search/ftrexpparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fulltext/testutil/ftfault_test_util.h"
#include "fulltext/testutil/fttest_util.h"

namespace {

// Field 1 text, 2 text and values, 3 values only, 4 text, 5 neither.
std::vector<TEXT_FIELD_ITEM> Fields(bool wide) {
  // Names are kept as UTF-16 literals so that one table can fill both the narrow and the wide form
  // of the field items.
  struct Def {
    DWORD no;
    const char16_t* name;
    DWORD rec, pos;
  };
  // The last two numbers are recIndex and posIndex, and they decide what a word limited to a field
  // turns into: "word/FLD=3" becomes a whole-value comparison, while "word/FLD=5" can match
  // nothing. Changing a flag here changes many expected strings below.
  const Def defs[] = {
      {1, u"Head", 0, 1}, {2, u"Title", 1, 1}, {3, u"Year", 1, 0}, {4, u"Body", 0, 1}, {5, u"Note", 0, 0},
  };
  std::vector<TEXT_FIELD_ITEM> items;
  for (const Def& d : defs) {
    TEXT_FIELD_ITEM item;
    item.fieldNo = d.no;
    item.recIndex = d.rec;
    item.posIndex = d.pos;
    for (int i = 0; d.name[i]; i++) {
      // A wide name is stored as byte pairs, low byte first, inside the char array. The narrow
      // branch cuts each unit to one byte, so names in this table must stay ASCII.
      if (wide) {
        item.name[2 * i] = (char)(d.name[i] & 0xFF);
        item.name[2 * i + 1] = (char)(d.name[i] >> 8);
      } else {
        item.name[i] = (char)d.name[i];
      }
    }
    items.push_back(item);
  }
  return items;
}

// GetLength counts bytes, so a wide string is walked two at a time. Units from 0x80 up become '?',
// which lets both widths share expected strings for ASCII text only.
std::string Narrow(const CTextString& s) {
  if (!s.IsWide()) return std::string(s.GetBuffer(), s.GetLength());
  std::string out;
  const BYTE* b = reinterpret_cast<const BYTE*>(s.GetBuffer());
  for (int i = 0; i + 1 < s.GetLength(); i += 2) {
    int u = b[i] | (b[i + 1] << 8);
    out += u < 0x80 ? (char)u : '?';
  }
  return out;
}

// An item without a field list adds nothing, so a missing '@' means no list was attached. Lists on
// operators are expected to have moved down to the words: "a OR/FLD=1 b" shows "@1" on both words
// and none on OR.
std::string RenderFields(const CQueryItem& item) {
  const int* f;
  int n = item.GetFields(f);
  std::string out;
  for (int i = 0; i < n; i++) out += (i ? "," : "@") + std::to_string(f[i]);
  return out;
}

std::string Level(const CQueryItem& item) {
  return item.GetLevel() == TEXTLEVEL_DOC ? "" : ":" + std::to_string(item.GetLevel());
}

// T text word, F whole-value comparison, N matches nothing; "!" negated,
// "P" pattern; pieces joined by '|' (',' after a piece that ends a group);
// allowed fields after '@'; level after ':' unless 16.
std::string Render(const CQueryItem& item) {
  if (item.GetKind() == QITEM_WORD) {
    const CWordItem& w = static_cast<const CWordItem&>(item);
    // Indexed by the FIELDCMP_ codes 1 to 6, with slot 0 as filler. The order must follow those
    // defines.
    static const char* const cmp[] = {"", "=", ">", "<", ">=", "<=", "<>"};
    std::string out = w.GetMatchKind() == WORDMATCH_TEXT ? "T" : w.GetMatchKind() == WORDMATCH_FIELD ? "F" : "N";
    if (w.GetMatchKind() == WORDMATCH_FIELD) out += cmp[w.GetCompare()];
    if (w.IsNegated()) out += "!";
    if (w.IsPattern()) out += "P";
    out += "(";
    // A word may have no piece list at all, and GetAt returns null past the last piece; either one
    // ends the loop, which is how "N()" comes out with empty parentheses.
    for (int i = 0; w.GetPieces() && w.GetPieces()->GetAt(i); i++) {
      const TEXT_PIECE* p = w.GetPieces()->GetAt(i);
      // The separator comes from the piece before. "a\*b" is one group of three pieces and prints
      // "a|*|b", since the literal star is a piece of its own; "#3=a,b" holds two groups and
      // prints "a,b".
      if (i) out += w.GetPieces()->GetAt(i - 1)->groupEnd ? "," : "|";
      out += Narrow(p->text);
    }
    return out + ")" + RenderFields(item) + Level(item);
  }
  const COperatorItem& op = static_cast<const COperatorItem&>(item);
  // Indexed by operator code, NOT being 5. TEXTOP_OPEN (8) and TEXTOP_CLOSE (9) have no slot, so a
  // parenthesis left in the output list would read past the end of the array.
  static const char* const names[] = {"", "AND", "OR", "SUB", "XOR", "NOT", "PRE", "NEAR"};
  std::string out = names[op.GetCode()];
  if (op.GetDistance() != TEXT_NO_DISTANCE) out += "/N=" + std::to_string(op.GetDistance());
  if (op.GetQualifier() == TEXTQUAL_SAMEFIELD) out += "/FIELD";
  // Tells an operator whose allowed fields came down to nothing from one with no field limit;
  // neither has a list to print. "a AND/FLD=5 b" gives the first kind.
  if (op.HasNoField()) out += "/NOFLD";
  return out + RenderFields(item) + Level(item);
}

// The rendered list, or "FAIL" when the parse fails.
std::string ParseWith(const std::vector<TEXT_FIELD_ITEM>& fields, const void* text, bool wide, int allowSymbols = 1,
                      int defaultOp = TEXTOP_AND) {
  // The parser only keeps a pointer to the field table, so `fields` has to outlive it. After a
  // failed parse the list is not taken and stays with the parser.
  CFtrExpParser parser;
  EXPECT_TRUE(parser.Init(text, wide, (int)fields.size(), fields.data(), allowSymbols, defaultOp));
  if (!parser.Parse()) return "FAIL";
  CQueryItemList* items = parser.TakeItems();
  std::string out;
  for (int i = 0; items->GetAt(i); i++) out += (i ? " " : "") + Render(*items->GetAt(i));
  delete items;
  return out;
}

std::string ParseAs(const void* text, bool wide, int allowSymbols = 1, int defaultOp = TEXTOP_AND) {
  // The temporary field table lives until the whole call has returned, long enough for the parser
  // inside. Its names are built in the same width as the text, as the lookup needs.
  return ParseWith(Fields(wide), text, wide, allowSymbols, defaultOp);
}

// Each byte becomes one unit, which is right for ASCII only; a GBK pair would turn into two wrong
// characters. The cast to BYTE prevents sign extension, and the final zero is the terminator Init
// requires.
std::vector<WCHAR> Widen(const char* s) {
  std::vector<WCHAR> w;
  for (; *s; s++) w.push_back((BYTE)*s);
  w.push_back(0);
  return w;
}

bool IsAscii(const char* s) {
  // Without the cast, GBK bytes would be negative where char is signed and would pass as ASCII.
  for (; *s; s++)
    if ((BYTE)*s >= 0x80) return false;
  return true;
}

// Rows are filled in member order, so one that names a default operator must also give
// allowSymbols.
struct Case {
  const char* text;
  const char* want;
  int allowSymbols = 1;
  int defaultOp = TEXTOP_AND;
};

}  // namespace

TEST(FtrExpParser, CaseTable) {
  // Two rules explain most suffixes. An operator carries the level its parent needs, and the root
  // carries its own: PRE ends in ":18" alone, but has no suffix under a plain AND. Field lists are
  // intersected on the way down: in "(a OR/FLD=1,2 b/FLD=2,4) c", a gets 1,2, b keeps only 2, and
  // c, outside the parentheses, stays unlimited. An empty intersection turns the word into N.
  const Case cases[] = {
      // Default operator and adjacency.
      {"a b", "T(a) T(b) AND"},
      {"(a) b", "T(a) T(b) AND"},
      {"a (b)", "T(a) T(b) AND"},
      {"a b", "T(a) T(b) OR", 1, TEXTOP_OR},
      {"a b", "T(a):18 T(b):18 NEAR:18", 1, TEXTOP_NEAR},
      {"a b", "T(a) T(b) AND", 1, TEXTOP_NOT},
      {"a\\ b", "T(a) T(b) AND"},
      {"a \"b c\"", "T(a) T(b c) AND"},
      {"a OR b) c", "T(a) T(b) OR T(c) AND"},
      // Operand and operator counts.
      {"a ! b", "FAIL"},
      {"a AND OR b", "FAIL"},
      {"AND", "FAIL"},
      {"a b AND", "FAIL"},
      {"!", "FAIL"},
      {"a ( AND b )", "T(a) T(b) AND"},
      {"", ""},
      {"  \r\n ", ""},
      // Precedence: one level, grouping from the left; "!" binds the next operand.
      {"a OR b AND c", "T(a) T(b) OR T(c) AND"},
      {"a OR (b AND c)", "T(a) T(b) T(c) AND OR"},
      {"! a AND b", "T(a) NOT T(b) AND"},
      {"a AND ( ! b )", "T(a) T(b) NOT AND"},
      {"(a OR b", "T(a) T(b) OR"},
      {"a OR b)", "T(a) T(b) OR"},
      {"a + b * c - d", "T(a) T(b) OR T(c) AND T(d) SUB"},
      {"a ^ b", "T(a) T(b) XOR"},
      {"a @ b", "T(a):18 T(b):18 PRE:18"},
      {"a $ b", "T(a):18 T(b):18 NEAR:18"},
      // Keywords: any case, at most 14 bytes, symbols only with the full table.
      {"a and b", "T(a) T(b) AND"},
      {"a Near b", "T(a):18 T(b):18 NEAR:18"},
      {"a xor b", "T(a) T(b) XOR"},
      {"a sub b", "T(a) T(b) SUB"},
      {"a pre b", "T(a):18 T(b):18 PRE:18"},
      {"a \"AND\" b", "T(a) T(AND) AND T(b) AND"},
      {"a ANDANDANDANDAND b", "T(a) T(ANDANDANDANDAND) AND T(b) AND"},
      {"a * b", "T(a) TP(*) AND T(b) AND", 0},
      {"a AND b", "T(a) T(b) AND", 0},
      // Negation prefix.
      {"!a", "T!(a)"},
      {"!!a", "T(a)"},
      {"!!!a", "T!(a)"},
      {"!a", "T(!a)", 0},
      {"!!", "N()"},
      {"a !b", "T(a) T!(b) AND"},
      // Field qualifiers on words.
      {"word/fld=1,4", "T(word)@1,4"},
      {"word/FLD=4,1,4", "T(word)@1,4"},
      {"word/FLD=99", "N()"},
      {"word/FLD=5", "N()"},
      {"word/FLD=title", "T(word)@2"},
      {"word/FLD=Title,3", "F=(word)@3 T(word)@2 OR"},
      {"word/FLD=3", "F=(word)@3"},
      {"!word/FLD=3", "F=!(word)@3"},
      {"word/FLD=", "T(word)"},
      {"word/FLD", "T(word)"},
      {"a/b", "T(a/b)"},
      {"/FLD=1", "T(/FLD=1)"},
      {"a/FIELD", "T(a)"},
      {"a/N=3 b", "T(a) T(b) AND"},
      {"a/FLD=1=2", "T(a)"},
      {"\"a/FLD=1\"", "T(a/FLD=1)"},
      // Qualifiers on operators: distances, same field, field lists passed down.
      {"a NEAR/N=5 b", "T(a):18 T(b):18 NEAR/N=5:18"},
      {"a NEAR/N=x b", "FAIL"},
      {"a NEAR/N b", "T(a):18 T(b):18 NEAR:18"},
      {"a PRE/n=2 b PRE/N=3 c", "T(a):18 T(b):18 PRE/N=2:18 T(c):18 PRE/N=3:18"},
      {"a PRE b AND c", "T(a):18 T(b):18 PRE T(c) AND"},
      {"a AND (b NEAR c)", "T(a) T(b):18 T(c):18 NEAR AND"},
      {"a AND/FIELD b", "T(a):17 T(b):17 AND/FIELD:17"},
      {"a AND/FIELD (b NEAR c)", "T(a):17 T(b):18 T(c):18 NEAR:17 AND/FIELD:17"},
      {"a OR/FLD=1 b", "T(a)@1 T(b)@1 OR"},
      {"(a OR/FLD=1,2 b/FLD=2,4) c", "T(a)@1,2 T(b)@2 OR T(c) AND"},
      {"a/FLD=1 OR/FLD=2 b", "N(a) T(b)@2 OR"},
      {"(a AND/FLD=1 b) OR/FLD=2 c", "N(a) N(b) AND/NOFLD T(c)@2 OR"},
      {"(a AND b) OR/FLD=4 c", "T(a)@4 T(b)@4 AND T(c)@4 OR"},
      {"a AND/FLD=5 b", "N(a) N(b) AND/NOFLD"},
      {"a AND/FLD=99 (b OR c)", "N(a) N(b) N(c) OR/NOFLD AND/NOFLD"},
      {"a NEAR ( ! b )", "T(a):18 T(b):18 NOT:18 NEAR:18"},
      // Field conditions.
      {"#3>=1990", "F>=(1990)@3"},
      {"#3=>1990", "T(#3=>1990)"},
      {"#3=", "T(#3=)"},
      {"#3>=", "T(#3>=)"},
      {"#Year<>2000", "F<>(2000)@3"},
      {"#year<1990", "F<(1990)@3"},
      {"#2>a", "F>(a)@2"},
      {"#Title<=x", "F<=(x)@2"},
      {"#3=a,b", "F=(a,b)@3"},
      {"#Body=abc", "T(abc)@4"},
      {"#Body>abc", "N(abc)@4"},
      {"#9=1", "T(#9=1)"},
      {"#0=1", "T(#0=1)"},
      {"#Nothing=1", "T(#Nothing=1)"},
      {"#3==1", "T(#3==1)"},
      {"#3=1/FLD=99", "N()"},
      {"#3=1 OR #4=x", "F=(1)@3 T(x)@4 OR"},
      // Word pieces: groups, wildcards, escapes and quotes.
      {"a,b", "T(a) T(b) OR"},
      {"a,,b,", "T(a) T(b) OR"},
      {"a,b,c", "T(a) T(b) OR T(c) OR"},
      {"ab*", "TP(ab*)"},
      {"a?c~", "TP(a?c~)"},
      {"a\\*b", "T(a|*|b)"},
      {"a\\xb", "T(axb)"},
      {"a\\,b", "T(a,b)"},
      {"\"a*b\"", "T(a|*|b)"},
      {"x\"a b\"y*", "TP(xa by*)"},
      {"\"a\\\"b\"", "T(a\"b)"},
      {"a\\*,b", "T(a|*) T(b) OR"},
      {"中国 经济", "T(中国) T(经济) AND"},
      {"中*", "TP(中*)"},
      {"中国,经济/FLD=1", "T(中国)@1 T(经济)@1 OR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseAs(c.text, false, c.allowSymbols, c.defaultOp), c.want);
    // Rows with GBK text run narrow only, because Widen cannot convert them. The inner trace marks
    // a failure as coming from the wide pass.
    if (IsAscii(c.text)) {
      SCOPED_TRACE("wide");
      std::vector<WCHAR> w = Widen(c.text);
      EXPECT_EQ(ParseAs(w.data(), true, c.allowSymbols, c.defaultOp), c.want);
    }
  }
}

// One parser is bound again and again, so these checks also show that flags, counts and errors of
// one expression do not leak into the next.
TEST(FtrExpParser, MarksTermsAndErrors) {
  std::vector<TEXT_FIELD_ITEM> fields = Fields(false);
  CFtrExpParser parser;
  ASSERT_TRUE(parser.Init("a OR b,c #3=x,y", 0, (int)fields.size(), fields.data(), 1, TEXTOP_AND));
  ASSERT_TRUE(parser.Parse());
  EXPECT_TRUE(parser.HasTextTerms());
  EXPECT_TRUE(parser.HasFieldTerms());
  // The terms are "a", "b,c" and "#3=x,y". The two binary operators are the written OR and the
  // implied AND; the OR that joins b and c inside one token is not counted.
  EXPECT_EQ(parser.GetTermCount(), 3);
  EXPECT_EQ(parser.GetBinaryCount(), 2);
  CTextString terms;
  ASSERT_TRUE(parser.GetTerms(terms));
  EXPECT_EQ(Narrow(terms), "a  b  c  x  y  ");
  EXPECT_STREQ(parser.GetError(), "");

  ASSERT_TRUE(parser.Init("#3>5", 0, (int)fields.size(), fields.data(), 1, TEXTOP_AND));
  ASSERT_TRUE(parser.Parse());
  // The previous expression set this flag, so it must have been cleared in between.
  EXPECT_FALSE(parser.HasTextTerms());
  EXPECT_TRUE(parser.HasFieldTerms());

  ASSERT_TRUE(parser.Init("a OR", 0, (int)fields.size(), fields.data(), 1, TEXTOP_AND));
  EXPECT_FALSE(parser.Parse());
  EXPECT_TRUE(parser.HasSyntaxError());
  EXPECT_EQ(parser.GetErrorCode(), FTRERR_SYNTAX);
  EXPECT_STRNE(parser.GetError(), "");

  // A bad distance is noted, the parse goes on, and the result is a failure.
  ASSERT_TRUE(parser.Init("a NEAR/N=x b", 0, (int)fields.size(), fields.data(), 1, TEXTOP_AND));
  EXPECT_FALSE(parser.Parse());
  EXPECT_EQ(parser.GetErrorCode(), FTRERR_DISTANCE);
  // The count of 2 shows that b, which follows the bad qualifier, was still read.
  EXPECT_EQ(parser.GetTermCount(), 2);

  // No field table, or no Init at all.
  ASSERT_TRUE(parser.Init("a", 0, 0, fields.data(), 1, TEXTOP_AND));
  EXPECT_FALSE(parser.Parse());
  EXPECT_EQ(parser.GetErrorCode(), FTRERR_NOFIELDS);
  CFtrExpParser fresh;
  EXPECT_FALSE(fresh.Parse());
  EXPECT_EQ(fresh.TakeItems(), nullptr);

  // Wide terms text.
  std::vector<TEXT_FIELD_ITEM> wideFields = Fields(true);
  std::vector<WCHAR> text = fttest::W(u"中国 a,b");
  ASSERT_TRUE(parser.Init(text.data(), 1, (int)wideFields.size(), wideFields.data(), 1, TEXTOP_AND));
  ASSERT_TRUE(parser.Parse());
  CTextString wideTerms(1);
  ASSERT_TRUE(parser.GetTerms(wideTerms));
  // Compared as UTF-16 and measured in characters, since Narrow would reduce the Chinese word to
  // question marks.
  EXPECT_EQ(fttest::U(wideTerms.GetWide(), wideTerms.GetCharCount()), u"中国  a  b  ");
}

TEST(FtrExpParser, FieldNamesInBothWidths) {
  // A double-byte field name, looked up in its own width.
  std::vector<TEXT_FIELD_ITEM> narrow = Fields(false);
  ASSERT_TRUE(narrow[0].SetName("标题"));
  EXPECT_EQ(ParseWith(narrow, "x/FLD=标题", false), "T(x)@1");
  EXPECT_EQ(ParseWith(narrow, "#标题=x", false), "T(x)@1");
  // Only the first character of the name is given. Names must match in full, so the token falls
  // back to a plain word.
  EXPECT_EQ(ParseWith(narrow, "#标=x", false), "T(#标=x)");

  std::vector<TEXT_FIELD_ITEM> wide = Fields(true);
  std::u16string name = u"标题";
  // The new name is shorter than "Head": without clearing, its 4 bytes would be followed by the
  // old "ad".
  memset(wide[0].name, 0, sizeof(wide[0].name));
  for (size_t i = 0; i < name.size(); i++) {
    wide[0].name[2 * i] = (char)(name[i] & 0xFF);
    wide[0].name[2 * i + 1] = (char)(name[i] >> 8);
  }
  struct WideCase {
    std::u16string text;
    std::string want;
  };
  const WideCase cases[] = {
      {u"x/FLD=标题,body", "T(x)@1,4"},
      {u"#标题=x", "T(x)@1"},
      {u"#YEAR>=1990", "F>=(1990)@3"},
      {u"#TitleTitleT=1", "T(#TitleTitleT=1)"},  // 11 characters: too long for a name
      {u"中国 AND 经济", "T(\x3f\x3f) T(\x3f\x3f) AND"},
  };
  for (const WideCase& c : cases) {
    std::vector<WCHAR> text = fttest::W(c.text);
    EXPECT_EQ(ParseWith(wide, text.data(), true), c.want);
  }
}

// Makes the first allocation fail, then the second, and so on, until a parse completes with no
// failure. Each failed run must report FTRERR_MEMORY, and nothing may be leaked at the end.
TEST(FtrExpParser, AllocationFailuresFailCleanly) {
  std::vector<TEXT_FIELD_ITEM> fields = Fields(false);
  // Mixes field lists, alternatives, a distance, negation and a field condition, so that failures
  // land in many different parsing steps.
  const char* text = "(a/FLD=Title,3 OR b,c*) AND/FLD=1,2 (d NEAR/N=4 e) !f #3>=1990";
  bool succeeded = false;
  int failures = 0;
  for (long failAt = 1; failAt < 500 && !succeeded; failAt++) {
    CFtrExpParser parser;
    // Declared after the parser, so the parser's constructor runs before the fault exists.
    fttest::AllocFault fault(failAt);
    if (!parser.Init(text, 0, (int)fields.size(), fields.data(), 1, TEXTOP_AND)) {
      EXPECT_EQ(parser.GetErrorCode(), FTRERR_MEMORY);
      // Failures in Init are not added to `failures`; the final check for more than 3 therefore
      // speaks of Parse alone.
      continue;
    }
    if (parser.Parse()) {
      // A parse that returns true although an allocation failed does not end the loop; only a run
      // without failures does.
      succeeded = fault.Failed() == 0;
      // TakeItems passes ownership to the caller, so without this delete the leak check below
      // would find the list.
      delete parser.TakeItems();
      continue;
    }
    EXPECT_EQ(parser.GetErrorCode(), FTRERR_MEMORY) << failAt;
    failures++;
  }
  EXPECT_TRUE(succeeded);
  EXPECT_GT(failures, 3);
  EXPECT_TRUE(fttest::NoLeaks());
}
