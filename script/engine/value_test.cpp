// Case tables for script values: conversions, operators of two operands,
// comparisons, unary operators, steps, casts and date texts.
#include "script/engine/value.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>

#include "script/engine/holder.h"
#include "script/engine/nativecall.h"

namespace {

// Kind letter and text form, e.g. "I:3", "S:12", "N".
std::string Describe(const ScriptValue& v) {
  switch (v.Kind()) {
    case VK_NULL: return "N";
    case VK_CHAR: return "C:" + v.ToString();
    case VK_INTEGER: return "I:" + v.ToString();
    case VK_FLOAT: return "F:" + v.ToString();
    // A Date is shown as its raw seconds, so an expected string such as "D:86400" depends on
    // neither the date format nor the time zone.
    case VK_DATE: return "D:" + std::to_string(v.ToDate());
    case VK_STRING: return "S:" + v.ToString();
    case VK_OBJECT: return "O";
  }
  // Reached only when the kind code is none of the enumerators above.
  return "?";
}

// ParseDate and FormatDate work in local time, so the second counts in the tables hold only in one
// fixed zone. Every test here runs on this fixture to get it.
class ValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // Makes the C library read the TZ just set; without it a zone loaded earlier could stay in
    // force.
    tzset();
  }
};

ScriptValue S(const char* t) { return ScriptValue(t); }
ScriptValue I(int32_t n) { return ScriptValue(n); }
ScriptValue F(double f) { return ScriptValue(f); }
ScriptValue C(char c) { return ScriptValue(c); }
// Goes through FromDate because the int32_t constructor would make an Integer.
ScriptValue D(int32_t d) { return ScriptValue::FromDate(d); }
ScriptValue N() { return ScriptValue(); }

TEST_F(ValueTest, ConversionTable) {
  auto* holder = new ObjectHolder;
  // The value takes the holder's first reference and the rows below add theirs by copying, so the
  // test never deletes the holder itself.
  ScriptValue obj(holder);
  struct Case {
    ScriptValue v;
    int toChar;
    int32_t toInt;
    double toFloat;
    int32_t toDate;
    std::string toString;
    bool empty;
  };
  // The String rows separate the two number readings: "  -7.5e1x" stops at the point as an Integer
  // (-7) but takes the exponent as a Float (-75). A Char conversion keeps the low byte: 300.9
  // becomes 300, which is 0x12C, and so 0x2C or 44. The Date -1 becomes the Float 4294967295
  // because its 32 bits are read as unsigned there, while ToInteger keeps -1.
  const Case cases[] = {
      {N(), 0, 0, 0.0, 0, "", true},
      {C('a'), 'a', 97, 97.0, 97, "a", false},
      {C(static_cast<char>(-3)), -3, -3, -3.0, -3, std::string(1, static_cast<char>(-3)), false},
      {C('\0'), 0, 0, 0.0, 0, std::string(1, '\0'), true},
      {I(-5), -5, -5, -5.0, -5, "-5", false},
      {I(0x1234), 0x34, 0x1234, 4660.0, 0x1234, "4660", false},
      {I(0), 0, 0, 0.0, 0, "0", true},
      {F(2.0), 2, 2, 2.0, 2, "2.000000", false},
      {F(-2.7), -2, -2, -2.7, -2, "-2.700000", false},
      {F(300.9), 44, 300, 300.9, 300, "300.900000", false},
      {F(0.0), 0, 0, 0.0, 0, "0.000000", true},
      {F(1e20), 0, INT32_MIN, 1e20, INT32_MIN, "100000000000000000000.000000", false},
      {D(-1), -1, -1, 4294967295.0, -1, "Invalid date value", true},
      {D(86400), static_cast<int8_t>(86400 & 0xFF), 86400, 86400.0, 86400, "1970-01-02 00:00:00", false},
      {S("12abc"), '1', 12, 12.0, -1, "12abc", false},
      {S("  -7.5e1x"), ' ', -7, -75.0, -1, "  -7.5e1x", false},
      {S("abc"), 'a', 0, 0.0, -1, "abc", false},
      {S("0x10"), '0', 0, 0.0, -1, "0x10", false},
      {S("inf"), 'i', 0, 0.0, -1, "inf", false},
      {S("99999999999"), '9', INT32_MAX, 99999999999.0, -1, "99999999999", false},
      {S(""), 0, 0, 0.0, -1, "", true},
      {S("2003-12-31"), '2', 2003, 2003.0, 1072828800, "2003-12-31", false},
      {obj, 0, 0, 0.0, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.v));
    // Both sides are narrowed to int8_t because plain char is signed on some platforms and
    // unsigned on others; the -3 row would otherwise differ between them.
    EXPECT_EQ(static_cast<int8_t>(c.v.ToChar()), static_cast<int8_t>(c.toChar));
    EXPECT_EQ(c.v.ToInteger(), c.toInt);
    EXPECT_DOUBLE_EQ(c.v.ToFloat(), c.toFloat);
    EXPECT_EQ(c.v.ToDate(), c.toDate);
    EXPECT_EQ(c.v.ToString(), c.toString);
    EXPECT_EQ(c.v.IsEmpty(), c.empty);
  }
}

TEST_F(ValueTest, HugeFloatTextDoesNotOverrun) {
  std::string text = F(1e300).ToString();
  // 1e300 has 301 digits before the point, then the point and six decimals: 308 characters, which
  // the conversion has to hold in full.
  EXPECT_EQ(text.size(), 301u + 7u);
  EXPECT_EQ(text.substr(text.size() - 7), ".000000");
}

using BinaryOp = std::function<ScriptValue(const ScriptValue&, const ScriptValue&)>;

TEST_F(ValueTest, BinaryOperatorTable) {
  auto* holder = new ObjectHolder;
  ScriptValue obj(holder);
  // Add joins texts when either operand is a String, so 1+"2" is "12". Otherwise a Float operand
  // makes the sum a Float, and the remaining kinds add as Integers, as in 'a'+1 = 98.
  BinaryOp add = [](auto& a, auto& b) { return a.Add(b); };
  // Only Add treats a String as text. Sub and Mul read it as an Integer first, so "1.5"-1 is 1-1 =
  // 0.
  BinaryOp sub = [](auto& a, auto& b) { return a.Sub(b); };
  BinaryOp mul = [](auto& a, auto& b) { return a.Mul(b); };
  // A zero divisor gives Null for Integers and Floats alike. The least Integer divided by -1 has
  // no 32-bit quotient and must come back unchanged, as the plain C++ division would be undefined.
  BinaryOp div = [](auto& a, auto& b) { return a.Div(b); };
  // Mod works on Integers even for a Float operand: 7.9%2 is 7%2 = 1. The sign follows the left
  // operand, so -7%2 is -1.
  BinaryOp mod = [](auto& a, auto& b) { return a.Mod(b); };
  // Only the low five bits of the count matter: 33 shifts by 1 and -1 shifts by 31.
  BinaryOp shl = [](auto& a, auto& b) { return a.Shl(b); };
  // The right shift carries the sign down, so -8>>1 is -4 and -1 stays -1 at any count up to 31.
  BinaryOp shr = [](auto& a, auto& b) { return a.Shr(b); };
  BinaryOp band = [](auto& a, auto& b) { return a.BitAnd(b); };
  BinaryOp bxor = [](auto& a, auto& b) { return a.BitXor(b); };
  BinaryOp bor = [](auto& a, auto& b) { return a.BitOr(b); };
  // The logical forms test the operands as Integers, so 0.5 and "x" both count as false while "3x"
  // counts as true. The result is the Integer 0 or 1, not an operand.
  BinaryOp land = [](auto& a, auto& b) { return a.LogicalAnd(b); };
  BinaryOp lor = [](auto& a, auto& b) { return a.LogicalOr(b); };
  struct Case {
    const char* what;
    BinaryOp op;
    ScriptValue l, r;
    std::string expected;
  };
  const Case cases[] = {
      {"'1'+2", add, S("1"), I(2), "S:12"},
      {"1+'2'", add, I(1), S("2"), "S:12"},
      {"1+2.5", add, I(1), F(2.5), "F:3.500000"},
      {"'a'+1", add, C('a'), I(1), "I:98"},
      {"date+86400", add, D(0), I(86400), "I:86400"},
      {"date+0.5", add, D(-1), F(0.5), "F:4294967295.500000"},
      {"char+string", add, C('x'), S("y"), "S:xy"},
      {"max+1 wraps", add, I(INT32_MAX), I(1), "I:-2147483648"},
      {"null+1", add, N(), I(1), "N"},
      {"1+object", add, I(1), obj, "N"},
      {"'3'*'4'", mul, S("3"), S("4"), "I:12"},
      {"'1.5'-1", sub, S("1.5"), I(1), "I:0"},
      {"date-date", sub, D(100), D(40), "I:60"},
      {"min-1 wraps", sub, I(INT32_MIN), I(1), "I:2147483647"},
      {"big*big wraps", mul, I(65536), I(65536), "I:0"},
      {"7/2", div, I(7), I(2), "I:3"},
      {"-7/2", div, I(-7), I(2), "I:-3"},
      {"7.0/2", div, F(7.0), I(2), "F:3.500000"},
      {"7/0", div, I(7), I(0), "N"},
      {"7.0/0", div, F(7.0), I(0), "N"},
      {"min/-1", div, I(INT32_MIN), I(-1), "I:-2147483648"},
      {"7%0", mod, I(7), I(0), "N"},
      {"-7%2", mod, I(-7), I(2), "I:-1"},
      {"7.9%2", mod, F(7.9), I(2), "I:1"},
      {"min%-1", mod, I(INT32_MIN), I(-1), "I:0"},
      {"1<<33", shl, I(1), I(33), "I:2"},
      {"1<<31", shl, I(1), I(31), "I:-2147483648"},
      {"1<<-1", shl, I(1), I(-1), "I:-2147483648"},
      {"-8>>1", shr, I(-8), I(1), "I:-4"},
      {"-1>>31", shr, I(-1), I(31), "I:-1"},
      {"6&3", band, I(6), I(3), "I:2"},
      {"6^3", bxor, I(6), I(3), "I:5"},
      {"6|3", bor, I(6), I(3), "I:7"},
      {"2.9|0", bor, F(2.9), I(0), "I:2"},
      {"2&&'x'", land, I(2), S("x"), "I:0"},
      {"2&&'3x'", land, I(2), S("3x"), "I:1"},
      {"0||0.5", lor, I(0), F(0.5), "I:0"},
      {"0||1", lor, I(0), I(1), "I:1"},
      {"null&&1", land, N(), I(1), "N"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(c.op(c.l, c.r)), c.expected) << c.what;
}

TEST_F(ValueTest, CompoundFormsMatchResultForms) {
  ScriptValue x = I(7);
  x.ModAssign(I(4));
  EXPECT_EQ(Describe(x), "I:3");
  ScriptValue s = S("ab");
  s.AddAssign(I(1));
  EXPECT_EQ(Describe(s), "S:ab1");
  ScriptValue n = I(5);
  n.DivAssign(I(0));
  // The failed division replaces the old 5 with Null; a compound form does not keep its left value
  // on failure.
  EXPECT_EQ(Describe(n), "N");
  auto* holder = new ObjectHolder;
  ScriptValue o(holder);
  o.AddAssign(I(1));  // releases the last reference: the holder goes
  EXPECT_EQ(Describe(o), "N");
}

TEST_F(ValueTest, ComparisonTable) {
  auto* holder = new ObjectHolder;
  ScriptValue obj(holder);
  struct Case {
    const char* what;
    ScriptValue l, r;
    // less, greater, lessEqual, greaterEqual, equal, notEqual
    const char* expected;
  };
  // With a String on either side the texts are compared: 10 is less than "9" because '1' sorts
  // before '9', and "1.0" is greater than 1 because it is the longer text. A Char matches "1" as
  // text but counts as 49 against an Integer. Bytes compare as unsigned, so 0x80 is above 0x7f. An
  // Object compared with itself is neither equal nor unequal, so NotEqual is not simply the
  // opposite of Equal.
  const Case cases[] = {
      {"null null", N(), N(), "000010"},
      {"null 0", N(), I(0), "000001"},
      {"0 null", I(0), N(), "000001"},
      {"obj obj", obj, obj, "000000"},
      {"obj null", obj, N(), "000001"},
      {"10 '9'", I(10), S("9"), "101001"},
      {"'abc' 'ABC'", S("abc"), S("ABC"), "010101"},
      {"'ab' 'abc'", S("ab"), S("abc"), "101001"},
      {"2 2.0", I(2), F(2.0), "001110"},
      {"'1' 1", S("1"), I(1), "001110"},
      {"'1.0' 1", S("1.0"), I(1), "010101"},
      {"char 49 '1'", C('1'), S("1"), "001110"},
      {"char 49 1", C('1'), I(1), "010101"},
      {"date 5 int 5", D(5), I(5), "001110"},
      {"byte 0x80 0x7f", S("\x80"), S("\x7f"), "010101"},
      {"-1 1", I(-1), I(1), "101001"},
  };
  for (const Case& c : cases) {
    std::string got;
    // The calls run in the order of the list, which has to match the digit order of expected.
    for (bool b : {c.l.Less(c.r), c.l.Greater(c.r), c.l.LessEqual(c.r), c.l.GreaterEqual(c.r), c.l.Equal(c.r),
                   c.l.NotEqual(c.r)})
      got += b ? '1' : '0';
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST_F(ValueTest, UnaryAndStepTable) {
  struct Case {
    ScriptValue v;
    const char* plus;
    const char* negate;
    const char* bitNot;
    const char* logicalNot;
    const char* incremented;
  };
  // Integers wrap at both ends: negating the least one gives it back, and the greatest steps to
  // the least. BitNot and LogicalNot truncate a Float first, so 2.5 gives ~2 = -3 and 0.5 counts
  // as 0, giving 1. Char and Date have no unary result.
  const Case cases[] = {
      {I(5), "I:5", "I:-5", "I:-6", "I:0", "I:6"},
      {I(0), "I:0", "I:0", "I:-1", "I:1", "I:1"},
      {I(INT32_MIN), "I:-2147483648", "I:-2147483648", "I:2147483647", "I:0", "I:-2147483647"},
      {I(INT32_MAX), "I:2147483647", "I:-2147483647", "I:-2147483648", "I:0", "I:-2147483648"},
      {S("41"), "I:41", "I:-41", "I:-42", "I:0", "I:42"},
      {S("x"), "I:0", "I:0", "I:-1", "I:1", "I:1"},
      {F(2.5), "F:2.500000", "F:-2.500000", "I:-3", "I:0", "F:3.500000"},
      {F(0.5), "F:0.500000", "F:-0.500000", "I:-1", "I:1", "F:1.500000"},
      {C('a'), "N", "N", "N", "N", "C:a"},
      {D(10), "N", "N", "N", "N", "D:10"},
      {N(), "N", "N", "N", "N", "N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.v));
    EXPECT_EQ(Describe(c.v.Plus()), c.plus);
    EXPECT_EQ(Describe(c.v.Negate()), c.negate);
    EXPECT_EQ(Describe(c.v.BitNot()), c.bitNot);
    EXPECT_EQ(Describe(c.v.LogicalNot()), c.logicalNot);
    // The step works on a copy, as the row is const and still serves as the expected old value
    // below.
    ScriptValue step(c.v);
    ScriptValue old = step.PostIncrement();
    // The old value keeps its kind: for "41" it is still the String, although the stepped value is
    // the Integer 42.
    EXPECT_EQ(Describe(old), Describe(c.v));
    EXPECT_EQ(Describe(step), c.incremented);
    step.Decrement();
  }
}

TEST_F(ValueTest, CastTable) {
  auto* holder = new ObjectHolder;
  ScriptValue obj(holder);
  struct Case {
    ScriptValue v;
    // A plain int32_t rather than ValueKind, so that a row can pass a code outside the
    // enumeration, such as 9.
    int32_t kind;
    const char* expected;
  };
  const Case cases[] = {
      {S("12abc"), VK_INTEGER, "I:12"},
      {S("abc"), VK_FLOAT, "F:0.000000"},
      {I(3), VK_STRING, "S:3"},
      {I(65), VK_CHAR, "C:A"},
      {C('1'), VK_INTEGER, "I:49"},
      {I(7), VK_NULL, "N"},
      {I(7), 9, "N"},
      {S("1/2/2004"), VK_DATE, "D:1073001600"},
      {F(1e10), VK_INTEGER, "I:-2147483648"},
      {obj, VK_STRING, "N"},
      {N(), VK_INTEGER, "N"},
  };
  for (const Case& c : cases) {
    // ConvertTo changes the value in place, so it gets a copy and the row stays available for the
    // failure message.
    ScriptValue v(c.v);
    v.ConvertTo(c.kind);
    EXPECT_EQ(Describe(v), c.expected) << Describe(c.v) << " to " << c.kind;
  }
}

TEST_F(ValueTest, DateTexts) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  // A month of 31 is refused, but a day or second past its end rolls over: 1/32/2004 is 1 February
  // and 23:59:60 is the next midnight. Dashes do not force the year first, so 1-2-2004 is 2
  // January, and the year 99 means 1999. 2038-1-20 lies just past the last moment a signed 32-bit
  // count can hold.
  const Case cases[] = {
      {"12/31/2003", 1072828800},
      {"2003-12-31", 1072828800},
      {"2003/12/31 12:00:01", 1072872001},
      {"1-2-2004", 1073001600},
      {"2004-1-2", 1073001600},
      {"1/1/99", 915148800},
      {"31/12/2003", -1},
      {"2003-12", -1},
      {"2003-12-31 23:59:60", 1072915200},
      {"1/32/2004", 1075593600},
      {"1969-12-31", -1},
      {"2038-1-20", -1},
      {"", -1},
      {"2003--12-31", 1009756800},  // month -12: normalised to 2001-12-31
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDate(c.text), c.expected) << c.text;
  EXPECT_EQ(FormatDate(1072828800), "2003-12-31 00:00:00");
  EXPECT_EQ(FormatDate(-1), "Invalid date value");
  EXPECT_FALSE(FormatDate(-86400).empty());  // before 1970: some text, no failure
}

TEST_F(ValueTest, ObjectReferencesAreCounted) {
  // Counts its own destructions through a pointer, so the test can still read the count once the
  // object is gone.
  struct Tracked {
    explicit Tracked(int* d) : deleted(d) {}
    ~Tracked() { ++*deleted; }
    int* deleted;
  };
  // Declared before every Tracked object because their destructors write to it.
  int deleted = 0;
  {
    // The flag true hands the Tracked object to the holder, which deletes it when the last
    // reference goes.
    auto* holder = new CObjectHolderOf<Tracked>(new Tracked(&deleted), true);
    ScriptValue a(holder);
    EXPECT_EQ(holder->m_refCount, 1);
    {
      ScriptValue b(a);
      ScriptValue c;
      c = b;
      // One reference each for a, b and c.
      EXPECT_EQ(holder->m_refCount, 3);
      c = c;  // self-assignment keeps the reference
      EXPECT_EQ(holder->m_refCount, 3);
    }
    EXPECT_EQ(holder->m_refCount, 1);
    EXPECT_EQ(GetHeldObject<Tracked>(a), holder->Get());
    EXPECT_EQ(GetHeldObject<int>(a), nullptr);  // another class is never handed out
    EXPECT_EQ(deleted, 0);
  }
  // The end of a dropped the last reference, and the owned object was destroyed exactly once.
  EXPECT_EQ(deleted, 1);

  // A borrowed object is left alone when its holder goes.
  Tracked borrowed(&deleted);
  { ScriptValue v(new CObjectHolderOf<Tracked>(&borrowed, false)); }
  // The borrowed object still lives on the stack here; had the holder deleted it, the count would
  // be 2.
  EXPECT_EQ(deleted, 1);
}

TEST_F(ValueTest, VariantRoundTrip) {
  auto* holder = new ObjectHolder;
  ScriptValue obj(holder);
  const ScriptValue values[] = {N(), C('z'), I(-9), F(0.25), D(1234), S("text"), obj};
  for (const ScriptValue& v : values) {
    ScriptVariant* variant = v.ToVariant();
    EXPECT_EQ(variant->type, v.Kind());
    // The value has its own text or its own reference, so it stays valid after the variant is
    // freed below, before the end of the loop body.
    ScriptValue back(*variant);
    EXPECT_EQ(Describe(back), Describe(v));
    // Free gives back what the variant holds, such as the duplicated text, and delete then frees
    // the variant itself; both are needed, in this order.
    variant->Free();
    delete variant;
  }
  // An Object variant gives no reference; the value made from it took one
  // and gave it back: obj and its copy in the array remain.
  EXPECT_EQ(holder->m_refCount, 2);
  // Text with a NUL byte crosses cut at that byte.
  ScriptVariant* cut = ScriptValue(std::string("ab\0cd", 5)).ToVariant();
  EXPECT_STREQ(cut->u.s, "ab");
  cut->Free();
  delete cut;
  ScriptVariant odd{};
  // 77 is no kind code, so the conversion must fall back to Null rather than keep the number as a
  // kind.
  odd.type = 77;
  EXPECT_TRUE(ScriptValue(odd).IsNull());
}

}  // namespace
