// Typed values: the canonical text forms of every kind with the refusals,
// state and copies, temporary files, and index keys.
#include "dbcore/record/rdcontent.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <fstream>
#include <functional>
#include <string>

#include "dbcore/base/dberror.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/field/filetype.h"
#include "dbcore/record/recordtest.h"
#include "dbcore/record/valuetemp.h"
#include "dbcore/storage/indexitem.h"
#include "dbcore/util/memory.h"

using recordtest::Describe;

namespace {

// Reads GetLength() bytes, so zero bytes inside a value survive. It suits values in memory: for
// one in a temporary file the data is the path and the length is the file's size, and this would
// read past the path. A value with a title but no data also gives "<empty>".
std::string Text(const CRDFieldContent& value) {
  return value.AsString() ? std::string(value.AsString(), value.GetLength()) : std::string("<empty>");
}

// Length -1 takes the text up to its terminator, trailing blanks included, while an explicit
// length has them trimmed: "abc \t" stays whole with -1 and becomes "abc" with 5. `fixed` 1 reads
// a time text in the storage form instead of the field's own form.
int Str(CRDFieldContent& v, const char* text, DWORD length = static_cast<DWORD>(-1), int fixed = 0) {
  return v.ModifyByStr(text, length, fixed, nullptr);
}

// Each row runs one setter on a fresh value that already holds "old". A refusal shows as "old"
// still in place, an empty result as a null value, and both differ from a setter that did nothing
// but report success.
TEST(RDContentTest, CanonicalTextForms) {
  struct Case {
    const char* what;
    char kind;
    // The stored width, -1 for none. A text may fill the width exactly: -2147483648 has 11
    // characters, so it is taken at width 11 and refused at width 10.
    LONG stored;
    BYTE decimals;
    // The field's setting text, such as "TIMEFORM=YYYY-MM-DD"; null leaves the field with the form
    // of its kind.
    const char* env;
    // Runs the setter under test and hands back its result, so numbers, times and texts share one
    // table.
    std::function<int(CRDFieldContent&)> set;
    const char* text;  // null: the value is left empty
    // 0 or DBERROR_FIELDWIDTH. Out-of-range texts differ by kind: 99999999999 is held to
    // 2147483647 for the 32-bit kind 6 and still gives 0, while a kind 13 or 'Y' text past 64 bits
    // is refused.
    int result;
  } cases[] = {
      {"int", 'I', -1, 0, nullptr, [](auto& v) { return v.SetInt(1234); }, "1234", 0},
      {"int null marker", 'I', -1, 0, nullptr, [](auto& v) { return v.SetInt(0x4A4D4120); }, nullptr, 0},
      {"int null marker as text", 'I', -1, 0, nullptr, [](auto& v) { return Str(v, "1246576928"); }, nullptr, 0},
      {"int fits its width", 'I', 11, 0, nullptr, [](auto& v) { return v.SetInt(-2147483647 - 1); }, "-2147483648", 0},
      {"int text past 32 bits", 6, -1, 0, nullptr, [](auto& v) { return Str(v, "99999999999"); }, "2147483647", 0},
      {"double cut, not rounded", 'B', -1, 2, nullptr, [](auto& v) { return v.SetDouble(2.999); }, "2.99", 0},
      {"double, no decimals", 'F', -1, 0, nullptr, [](auto& v) { return v.SetDouble(2.5); }, "2", 0},
      {"double, six decimals", 'N', -1, 6, nullptr, [](auto& v) { return v.SetDouble(1.5); }, "1.500000", 0},
      {"double, eight decimals", 'N', -1, 8, nullptr, [](auto& v) { return v.SetDouble(1.5); }, "1.500000", 0},
      {"double null marker", 'B', -1, 2, nullptr, [](auto& v) { return v.SetDouble(-9.123e19); }, nullptr, 0},
      {"double from text", 8, -1, 1, nullptr, [](auto& v) { return Str(v, " 3.75xyz"); }, "3.7", 0},
      {"currency", 'Y', -1, 2, nullptr, [](auto& v) { return v.SetLongLong(1234); }, "12.34", 0},
      {"currency below one", 'Y', -1, 2, nullptr, [](auto& v) { return v.SetLongLong(5); }, "0.05", 0},
      {"currency negative", 'Y', -1, 2, nullptr, [](auto& v) { return v.SetLongLong(-5); }, "-0.05", 0},
      {"currency has no null marker", 'Y', -1, 2, nullptr, [](auto& v) { return v.SetLongLong(0x4A4D4120); },
       "12465769.28", 0},
      {"currency from text, rounded", 'Y', -1, 2, nullptr, [](auto& v) { return Str(v, "12.345"); }, "12.35", 0},
      {"currency from a whole number", 'Y', -1, 2, nullptr, [](auto& v) { return Str(v, "7"); }, "7.00", 0},
      {"big integer stays exact", 13, -1, 0, nullptr, [](auto& v) { return Str(v, "9007199254740993"); },
       "9007199254740993", 0},
      {"big integer through SetInt", 13, -1, 0, nullptr, [](auto& v) { return v.SetInt(-7); }, "-7", 0},
      {"logical yes", 'L', -1, 0, nullptr, [](auto& v) { return Str(v, "yes"); }, "T", 0},
      {"logical T", 'L', -1, 0, nullptr, [](auto& v) { return Str(v, "T"); }, "T", 0},
      {"logical 1", 'L', -1, 0, nullptr, [](auto& v) { return Str(v, "1"); }, "T", 0},
      {"logical no", 'L', -1, 0, nullptr, [](auto& v) { return Str(v, "no"); }, "F", 0},
      {"logical 0", 'L', -1, 0, nullptr, [](auto& v) { return Str(v, "0"); }, "F", 0},
      {"logical empty", 'L', -1, 0, nullptr, [](auto& v) { return Str(v, "", 0); }, "F", 0},
      {"text with padding", 'C', -1, 0, nullptr, [](auto& v) { return Str(v, "abc \t", 5); }, "abc", 0},
      {"text taken whole", 'C', -1, 0, nullptr, [](auto& v) { return Str(v, "abc \t"); }, "abc \t", 0},
      {"text cut before a two-byte character", 'C', 4, 0, nullptr, [](auto& v) { return Str(v, "a中文"); },
       "a中", 0},
      {"text cut at the width", 'M', 3, 0, nullptr, [](auto& v) { return Str(v, "abcdef"); }, "abc", 0},
      {"text without width", 'C', -1, 0, nullptr, [](auto& v) { return Str(v, "abcdef"); }, "abcdef", 0},
      {"empty text", 'C', -1, 0, nullptr, [](auto& v) { return Str(v, "", 0); }, nullptr, 0},
      {"timestamp, storage form", 'T', -1, 0, nullptr, [](auto& v) { return Str(v, "20240131123456", 14, 1); },
       "20240131123456", 0},
      {"date in its own form", 'D', -1, 0, "TIMEFORM=YYYY-MM-DD",
       [](auto& v) { return Str(v, "2024-01-31", 10, 0); }, "2024-01-31", 0},
      {"date, storage form read", 'D', -1, 0, "TIMEFORM=YYYY-MM-DD",
       [](auto& v) { return Str(v, "20240131", 8, 1); }, "2024-01-31", 0},
      {"impossible date", 'D', -1, 0, nullptr, [](auto& v) { return Str(v, "20240231", 8, 1); }, nullptr, 0},
      {"time of day", 'S', -1, 0, nullptr, [](auto& v) {
         // Year, month and day are 0: kind 'S' takes a time without a date, and 8:05:01 is padded
         // to "080501".
         CLiTime t(0, 0, 0, 8, 5, 1);
         return v.SetTime(&t);
       }, "080501", 0},
      // Refusals: the text would lose its leading digits or sign.
      {"int wider than the width", 'I', 10, 0, nullptr, [](auto& v) { return v.SetInt(-2147483647 - 1); },
       "old", DBERROR_FIELDWIDTH},
      {"int text wider than the width", 'I', 3, 0, nullptr, [](auto& v) { return Str(v, "1234"); }, "old",
       DBERROR_FIELDWIDTH},
      {"double wider than the width", 'N', 5, 2, nullptr, [](auto& v) { return v.SetDouble(123.456); }, "old",
       DBERROR_FIELDWIDTH},
      {"currency wider than the width", 'Y', 3, 2, nullptr, [](auto& v) { return v.SetLongLong(1234); }, "old",
       DBERROR_FIELDWIDTH},
      {"big integer past 64 bits", 13, -1, 0, nullptr, [](auto& v) { return Str(v, "99999999999999999999"); },
       "old", DBERROR_FIELDWIDTH},
      {"currency past 64 bits", 'Y', -1, 2, nullptr, [](auto& v) { return Str(v, "999999999999999999"); }, "old",
       DBERROR_FIELDWIDTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRDFieldInfo info;
    Describe(info, c.kind, c.stored, c.decimals, c.env);
    CRDFieldContent value(&info);
    // Three characters fit the narrowest width in the table, 3, so the seed itself is not cut.
    value.SetData("old", 3);
    // SetData has just marked the value modified; without clearing that, the last check could not
    // tell a refusal from a change.
    value.SetModify(0);
    EXPECT_EQ(c.set(value), c.result);
    if (c.text == nullptr) {
      EXPECT_TRUE(value.IsNull());
      // An empty value must have its length reset as well, not just its data pointer.
      EXPECT_EQ(value.GetLength(), 0u);
    } else {
      EXPECT_EQ(Text(value), c.text);
    }
    // Emptying a value through a null marker or an unreadable date counts as a change too; a
    // refusal alone leaves the flag clear.
    EXPECT_EQ(value.IsModify(), c.result == 0 ? 1 : 0);
  }
}

TEST(RDContentTest, NumberSlotsAndTimeForms) {
  CRDFieldInfo info;
  Describe(info, 13);
  CRDFieldContent big(&info);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a parse that went through a
  // double would come back one off.
  ASSERT_EQ(big.ModifyByStr("-9007199254740993", static_cast<DWORD>(-1), 0, nullptr), 0);
  EXPECT_EQ(big.AsLongLong(), -9007199254740993LL);

  CRDFieldInfo money;
  Describe(money, 'Y', -1, 2);
  CRDFieldContent cash(&money);
  // With 2 decimals the slot holds the amount times 100, so -0.07 becomes -7. The sign has to be
  // carried although the whole part is 0.
  cash.ModifyByStr("-0.07", static_cast<DWORD>(-1), 0, nullptr);
  EXPECT_EQ(cash.AsLongLong(), -7);

  CRDFieldInfo stamp;
  // This form leaves out the seconds, so text and slot carry different amounts of the same time.
  Describe(stamp, 'T', -1, 0, "TIMEFORM=YYYY/MM/DD HH:mm");
  CRDFieldContent when(&stamp);
  char out[RDVALUE_TEXTBUF];
  EXPECT_EQ(when.GetTimeWriteBuf(out), 14);  // empty: fourteen zero bytes
  // Fifteen bytes are compared: the fourteen of the storage form and the terminator behind them.
  EXPECT_EQ(std::string(out, 15), std::string(15, '\0'));
  // An empty index form takes its length from the storage form, 14, not from the 16 characters of
  // the field's own form.
  EXPECT_EQ(when.GetTimeDisplayBuf(out), 14);
  EXPECT_EQ(when.GetTimeBuf(out), 0);
  ASSERT_EQ(when.ModifyByStr("20240131123456", 14, 1, nullptr), 0);
  // The text was read in the storage form but is kept in the field's form, without the 56 seconds.
  EXPECT_EQ(Text(when), "2024/01/31 12:34");
  EXPECT_EQ(when.GetTimeWriteBuf(out), 14);
  EXPECT_STREQ(out, "20240131123456");  // the slot keeps what the text form hides
  when.GetTimeDisplayBuf(out);
  EXPECT_STREQ(out, "2024/01/31 12:34");
  EXPECT_EQ(when.AsTime().m_nHour, 12);

  CRDFieldInfo plain;
  Describe(plain, 'C');
  CRDFieldContent text(&plain);
  EXPECT_EQ(text.GetTimeWriteBuf(out), 0);  // not a time kind
}

// Numbers read from a base come as texts: whatever shortcut a text takes,
// text, slot and refusal are those of the C library's parse followed by the
// canonical form ("%d", or "%lf" cut to the decimals). Random texts near the
// canonical shapes (leading zeros, signs, blanks, long digit runs, wrong
// decimals, exponents) and the value's own text set again.
TEST(RDContentTest, NumberTextsAgreeWithTheParsedNumber) {
  // The seed changes from run to run. It is printed and put in the trace so that a failing run can
  // be repeated by setting it here.
  const unsigned seed = static_cast<unsigned>(time(nullptr));
  SCOPED_TRACE("seed " + std::to_string(seed));
  printf("NumberTextsAgreeWithTheParsedNumber seed %u\n", seed);
  std::mt19937 random(seed);
  // For n = 0 this gives an empty string, which is how texts such as "12." with nothing behind the
  // point come up.
  auto digits = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += char('0' + random() % 10);
    return out;
  };
  auto makeText = [&]() {
    std::string text;
    switch (random() % 8) {
      case 0: text += '-'; break;
      case 1: text += random() % 2 ? "+" : " "; break;
      default: break;
    }
    // Up to 12 digits, so some whole numbers pass the 32-bit range and test the clamping.
    std::string whole = digits(1 + int(random() % 12));
    // Two times in three a leading zero is replaced, which keeps texts with leading zeros in the
    // mix without letting them crowd out the canonical ones. A lone "0" stays.
    if (random() % 3 != 0 && whole.size() > 1 && whole[0] == '0') whole[0] = '1';
    text += whole;
    // Integer kinds get fractions too; their parse has to stop at the point.
    if (random() % 4 != 0) text += "." + digits(int(random() % 9));
    // Tails the parsers treat differently: "12e3" is 12000 for a floating kind but 12 for an
    // integer kind, and "12x" is 12 for both.
    switch (random() % 16) {
      case 0: text += "e3"; break;
      case 1: text += " "; break;
      case 2: text += "x"; break;
      default: break;
    }
    return text;
  };
  for (int round = 0; round < 20000; ++round) {
    const bool integer = random() % 3 == 0;
    // 4 and 8 are kind numbers stored as character codes, not the digits '4' and '8'.
    const char kinds[] = {'N', 'F', 'B', 4, 8};
    const char kind = integer ? (random() % 2 ? 'I' : 6) : kinds[random() % 5];
    const BYTE decimals = integer ? 0 : BYTE(random() % 9);
    // A quarter of the rounds have a width, from 4 to 13; at 4 or more the seed "old" still fits
    // uncut.
    const LONG width = random() % 4 == 0 ? LONG(4 + random() % 10) : -1;
    const std::string text = makeText();
    SCOPED_TRACE(std::string(1, kind) + " decimals " + std::to_string(decimals) + " width " +
                 std::to_string(width) + " text '" + text + "'");
    CRDFieldInfo info;
    Describe(info, kind, width, decimals);
    CRDFieldContent value(&info);
    value.SetData("old", 3);
    // A canonical text must come back unchanged when it is set again, so the second pass expects
    // the first pass's text and a slot parsed from it.
    for (int pass = 0; pass < 2; ++pass) {
      // The second pass sets the value's own text again (it lies in the
      // value's buffer).
      const std::string given = pass == 0 ? text : Text(value);
      // The expected value by the C library.
      std::string expected;
      LONG number = 0;
      double real = 0;
      bool empty = false;
      if (integer) {
        // The 64-bit parse holds any 12-digit text, and the clamp then gives the 32-bit result:
        // "99999999999" becomes 2147483647.
        const long long parsed = strtoll(given.c_str(), nullptr, 10);
        number = LONG(std::clamp<long long>(parsed, -2147483648LL, 2147483647LL));
        expected = std::to_string(number);
        // The text "1246576928" is the null marker and leaves the value empty. The floating branch
        // needs no such test, as these texts stay below 10^15 in size and cannot reach -9.123e19.
        empty = number == RDVALUE_NULLLONG;
      } else {
        // The slot keeps the digits that the text loses. With one decimal "3.75" gives slot 3.75
        // and text "3.7"; the second pass reads "3.7" and so expects 3.7 in the slot.
        real = atof(given.c_str());
        char out[512];
        snprintf(out, sizeof out, "%lf", real);
        expected = out;
        // "%lf" writes six decimals, and the cut drops digits without rounding. With 0 decimals
        // the point goes too; with 7 or 8 the text stays at six, hence the minimum with its size.
        const size_t point = expected.find('.');
        if (point != std::string::npos)
          expected.resize(decimals == 0 ? point : std::min(expected.size(), point + 1 + decimals));
      }
      // The null marker is checked before the width: such a number empties the value and is not
      // refused, however narrow the field.
      const bool refused = !empty && width >= 0 && expected.size() > size_t(width);
      // On the second pass the source is the value's own buffer, so the setter must be done with
      // the text before it frees or overwrites that buffer. `given` is a separate copy, so the
      // expectation does not depend on it.
      const char* from = pass == 0 ? text.data() : value.AsString();
      ASSERT_EQ(value.ModifyByStr(from, DWORD(given.size()), 0, nullptr), refused ? DBERROR_FIELDWIDTH : 0);
      if (refused) {
        EXPECT_EQ(Text(value), pass == 0 ? "old" : given);
        break;
      }
      // An empty value has no text to set again, so the round ends here.
      if (empty) {
        EXPECT_TRUE(value.IsNull());
        break;
      }
      ASSERT_EQ(Text(value), expected);
      if (integer) {
        EXPECT_EQ(value.AsInt(), number);
      } else {
        const double slot = value.AsDouble();
        // Comparing bytes rather than values tells -0.0 from 0.0, which == would treat as equal;
        // texts like "-0" do come up.
        EXPECT_EQ(memcmp(&slot, &real, sizeof slot), 0) << slot << " against " << real;
      }
    }
  }
}

// Times read from a base come as texts in the field's form: text and slot
// are those of the time parser followed by the form (the short way a text
// already in its form takes must not change either). Random dates and times
// written in a form, then disturbed.
TEST(RDContentTest, TimeTextsAgreeWithTheParsedTime) {
  const unsigned seed = static_cast<unsigned>(time(nullptr));
  SCOPED_TRACE("seed " + std::to_string(seed));
  printf("TimeTextsAgreeWithTheParsedTime seed %u\n", seed);
  std::mt19937 random(seed);
  // Beside the usual forms there are awkward ones: no year at all, five Y in a row, and the year
  // written twice. A shortcut that only checks the shape of a text could go wrong on these.
  struct Form {
    char kind;
    const char* env;  // null: the kind's own form
    // Must be the same form as in `env`, since the expected text and time are worked out from it
    // without asking the field.
    const char* form;
  } forms[] = {{'D', nullptr, "YYYYMMDD"},
               {'D', "TIMEFORM=YYYY-MM-DD", "YYYY-MM-DD"},
               {'T', nullptr, "YYYYMMDDHHmmSS"},
               {'T', "TIMEFORM=YYYY/MM/DD HH:mm", "YYYY/MM/DD HH:mm"},
               {'S', nullptr, "HHmmSS"},
               {'D', "TIMEFORM=MMDD", "MMDD"},
               {'D', "TIMEFORM=YYYYYMMDD", "YYYYYMMDD"},
               {'D', "TIMEFORM=DD.MM.YYYY YYYY", "DD.MM.YYYY YYYY"}};
  for (int round = 0; round < 20000; ++round) {
    const Form& f = forms[random() % (sizeof forms / sizeof forms[0])];
    // Each part runs a little past its valid range: month 0 to 13, day 0 to 32, hour 0 to 24,
    // minute and second 0 to 60. That mixes impossible times with real ones, and a third of the
    // years lie below 1200.
    CLiTime when(int(random() % 3 == 0 ? random() % 1200 : 1000 + random() % 9000), int(random() % 14),
                 int(random() % 33), int(random() % 25), int(random() % 61), int(random() % 61));
    char made[64];
    when.Format(f.form, made);
    std::string text = made;
    // Half the rounds leave the text as written; the others change a character, drop the last one
    // or add a digit. The empty checks matter because a remainder by size 0 and pop_back on an
    // empty string are undefined.
    switch (random() % 6) {
      case 0: if (!text.empty()) text[random() % text.size()] = char("0123456789-/ x"[random() % 14]); break;
      case 1: if (!text.empty()) text.pop_back(); break;
      case 2: text += char('0' + random() % 10); break;
      default: break;
    }
    // The storage form may be asked for only where the field uses its kind's own form, as the two
    // then agree. With a TIMEFORM setting the value would be parsed by another form than the
    // expected time.
    const int fixed = f.env == nullptr && random() % 2 ? 1 : 0;
    SCOPED_TRACE(std::string(f.form) + " text '" + text + "' fixed " + std::to_string(fixed));
    CLiTime expected;
    // The parser called directly gives the reference that text and slot are held to.
    expected.FromStr(text.c_str(), f.form, int(text.size()));
    std::string expectedText;
    if (!expected.IsNull()) {
      // A copy is formatted, so the time compared with the slot below is as the parser left it.
      CLiTime copy = expected;
      CString out;
      copy.Format(f.form, out);
      expectedText = out.GetString();
    }
    CRDFieldInfo info;
    Describe(info, f.kind, -1, 0, f.env);
    CRDFieldContent value(&info);
    value.SetData("old", 3);
    // A text that is no time is not refused: the result is 0 and "old" must be gone.
    ASSERT_EQ(value.ModifyByStr(text.data(), DWORD(text.size()), fixed, nullptr), 0);
    if (expectedText.empty()) {
      EXPECT_TRUE(value.IsNull());
      continue;
    }
    EXPECT_EQ(Text(value), expectedText);
    // The slot is checked beside the text because a form may hide parts of the time.
    EXPECT_TRUE(value.AsTime() == expected);
  }
}

TEST(RDContentTest, StateCopiesAndExternalContent) {
  CRDFieldInfo info;
  Describe(info, 'R');
  CRDFieldContent value(&info);
  EXPECT_TRUE(value.IsNull());
  EXPECT_EQ(value.GetNo(), 1u);
  EXPECT_TRUE(value.IsLoad());
  std::string big(3000, 'x');
  // 3000 bytes are past the 256-byte inline buffer, so the copy below has to allocate its own
  // block. SetValue keeps them in memory whatever their size; only the file functions move values
  // to temporary files.
  value.SetValue(big.data(), static_cast<DWORD>(big.size()), 1);
  value.SetTitle(const_cast<char*>("报告(DOC 文件)"), -1, 1);
  // Sets a flag that is off by default, so the copy can be seen to take the flags along.
  value.SetIsLoad(0);
  EXPECT_FALSE(value.IsLoad());
  EXPECT_STREQ(value.GetTitle(), "报告(DOC 文件)");

  CRDFieldContent copy(&info);
  copy.CopyContent(value);
  EXPECT_EQ(Text(copy), big);
  EXPECT_NE(copy.AsString(), value.AsString());  // its own buffers
  EXPECT_NE(copy.GetTitle(), value.GetTitle());
  EXPECT_STREQ(copy.GetTitle(), value.GetTitle());
  EXPECT_FALSE(copy.IsLoad());
  value.FreeContent();
  EXPECT_TRUE(value.IsNull());
  // The not-loaded flag is cleared with the rest, so a freed value counts as loaded again.
  EXPECT_EQ(value.GetFlags(), 0);
  // The copy still stands after its source has been freed.
  EXPECT_EQ(copy.GetLength(), 3000u);

  // A title alone is not empty; no title again removes it.
  CRDFieldContent titled(&info);
  titled.SetTitle(const_cast<char*>("t"), 1, 1);
  EXPECT_FALSE(titled.IsNull());
  titled.SetTitle(nullptr, 0, 1);
  EXPECT_TRUE(titled.IsNull());

  // A taken-over block is the value's own; a short copy lives inline.
  char* block = static_cast<char*>(Mem_Malloc(4));
  // A block handed over needs length + 1 bytes, here 4 for three characters, and must come from
  // Mem_Malloc. The value owns it from then on, so the test does not free it.
  memcpy(block, "abc", 3);
  EXPECT_EQ(titled.SetValue(block, 3, 0), 1);
  // A block taken over is kept where it is, even though three bytes would fit the inline buffer.
  EXPECT_EQ(titled.AsString(), block);
  CRDFieldContent shortCopy(&info);
  shortCopy.CopyContent(titled);
  EXPECT_EQ(Text(shortCopy), "abc");

  // The swap used by the holders keeps inline buffers in their own objects.
  CRDFieldContent a(&info), b(&info);
  a.SetData("left", 4);
  b.SetValue(big.data(), 3000, 1);
  // One side is inline and the other on the heap. Swapping the bare pointers would leave `b`
  // pointing into the buffer inside `a`.
  a.SwapContent(b);
  EXPECT_EQ(Text(a), big);
  EXPECT_EQ(Text(b), "left");
  // Writing to `b` after the swap shows that its buffer can be used again, not just read.
  b.SetData("again", 5);
  EXPECT_EQ(Text(b), "again");
}

TEST(RDContentTest, ConvertContentParsesByTheTargetKind) {
  CRDFieldInfo text, number, same;
  Describe(text, 'C');
  Describe(number, 'B', -1, 1);
  Describe(same, 'C', 2);
  CRDFieldContent from(&text), to(&number), cut(&same);
  from.SetData("12.56", 5);
  to.ConvertContent(from);
  // The slot has the full 12.56, while the text is cut to the field's one decimal.
  EXPECT_DOUBLE_EQ(to.AsDouble(), 12.56);
  EXPECT_EQ(Text(to), "12.5");
  cut.ConvertContent(from);  // the same kind: a copy, not cut again
  EXPECT_EQ(Text(cut), "12.56");
}

TEST(RDContentTest, DisplayTexts) {
  CRDFieldInfo bin, stamp;
  Describe(bin, 'R', -1, 0, "EXTTYPE=Word 文档(*.doc)");
  Describe(stamp, 'D', -1, 0, "TIMEFORM=DD.MM.YYYY");
  CRDFieldContent file(&bin), day(&stamp);
  CString shown, expected;
  // Without a title the default title of the field's file type is shown. No base is needed for
  // this or for the other texts here.
  file.GetDisplayStr(shown, nullptr);
  FileTypeGetDefaultTitle("Word 文档(*.doc)", expected);
  EXPECT_EQ(shown, expected);
  file.SetTitle(const_cast<char*>("mine"), -1, 1);
  file.GetDisplayStr(shown, nullptr);
  EXPECT_EQ(shown, "mine");
  // Read in the storage form, shown in the field's form: 20230704 becomes 04.07.2023.
  day.ModifyByStr("20230704", 8, 1, nullptr);
  day.GetDisplayStr(shown, nullptr);
  EXPECT_EQ(shown, "04.07.2023");
}

TEST(RDContentTest, IndexKeys) {
  struct Case {
    char kind;
    const char* text;
    int fixed;
  } cases[] = {{'C', "abcdef", 0}, {'I', "-12", 0}, {'B', "2.5", 0}, {13, "5000000000", 0},
               {FTYPE_BIT, "1", 0}, {'T', nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    CRDFieldInfo info;
    // The last argument, 3, is the width a text key is cut to, so "abcdef" gives "abc".
    Describe(info, c.kind, -1, 0, nullptr, 3);
    CRDFieldContent value(&info);
    value.ModifyByStr(c.text, static_cast<DWORD>(-1), c.fixed, nullptr);
    CIndexItem key;
    // Filled with a non-zero byte so that the zero key of the empty time must really have been
    // written.
    memset(key.m_key, 0x55, sizeof key.m_key);
    value.FillIndexValue(key);
    switch (c.kind) {
      case 'C': EXPECT_STREQ(key.GetString(), "abc"); break;
      case 'I': EXPECT_EQ(key.GetLong(), -12); break;
      case 'B': EXPECT_DOUBLE_EQ(key.GetDouble(), 2.5); break;
      // The slot has 64 bits but the key 32, so 5000000000 is held to the largest 32-bit value.
      case 13: EXPECT_EQ(key.GetLong(), 2147483647); break;
      case FTYPE_BIT: EXPECT_EQ(key.GetLong(), 1); break;  // set from text: the text decides
      default:  // an empty time: a key of zero bytes
        for (int i = 0; i < 14; i++) EXPECT_EQ(key.m_key[i], 0) << i;
    }
  }
}

// Works in the temporary folder of its base class, where CountFiles can count the value files by
// their prefix.
class RDContentFileTest : public recordtest::TempFolderTest {
 protected:
  std::string MakeFile(const std::string& name, size_t size, char fill = 'q') {
    std::string path = Path(name);
    // The stream is a temporary object, closed at the end of the statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
    return path;
  }
  // Values point to their field info without owning it. As a fixture member it outlives the values
  // local to a test body.
  CRDFieldInfo m_info;
};

TEST_F(RDContentFileTest, LoadFromFileKeepsLargeValuesInTemporaryFiles) {
  Describe(m_info, 'M');
  CRDFieldContent small(&m_info), large(&m_info), empty(&m_info), forced(&m_info);
  // 2047 bytes is the largest size that stays in memory; 2048 goes to a temporary file.
  ASSERT_EQ(small.LoadFromFile(MakeFile("a", 2047).c_str(), 0), 1);
  EXPECT_FALSE(small.IsInFile());
  EXPECT_EQ(small.GetLength(), 2047u);
  ASSERT_EQ(large.LoadFromFile(MakeFile("b", 2048).c_str(), 0), 1);
  ASSERT_TRUE(large.IsInFile());
  // For a value in a file the length is the file's size, not the length of the path in its data.
  EXPECT_EQ(large.GetLength(), 2048u);
  EXPECT_EQ(CountFiles("RDE"), 1);
  ASSERT_EQ(forced.LoadFromFile(Path("b").c_str(), 1), 1);
  EXPECT_FALSE(forced.IsInFile());
  ASSERT_EQ(empty.LoadFromFile(MakeFile("c", 0).c_str(), 0), 1);
  EXPECT_TRUE(empty.IsNull());
  // Loading an empty file succeeds and counts as a change, although no data results.
  EXPECT_TRUE(empty.IsModify());
  EXPECT_TRUE(empty.IsLoad());
  EXPECT_EQ(empty.LoadFromFile(Path("missing").c_str(), 0), 0);

  // A slice of an open file; a slice past the end fails and leaves nothing.
  CFile file;
  ASSERT_TRUE(file.Open(Path("b").c_str(), CFile::modeRead));
  // Bytes 2040 to 2047 are the last eight of the file. Asking for nine from there is a short read,
  // which fails and also drops what the value held before.
  EXPECT_EQ(small.LoadFromFile(&file, 2040, 8, 0), 1);
  EXPECT_EQ(Text(small), "qqqqqqqq");
  EXPECT_EQ(small.LoadFromFile(&file, 2040, 9, 0), 0);
  EXPECT_TRUE(small.IsNull());
  // 4000 bytes would go to a new temporary file, but the source ends at 2048, so the half-made
  // file has to be removed again.
  EXPECT_EQ(large.LoadFromFile(&file, 100, 4000, 0), 0);
  EXPECT_EQ(CountFiles("RDE"), 0);  // the old file went, the failed one too
}

TEST_F(RDContentFileTest, TemporaryFilesGoWithTheLastValueUsingThem) {
  Describe(m_info, 'M');
  // On the heap so that it can be deleted while its copies live on.
  auto* value = new CRDFieldContent(&m_info);
  ASSERT_EQ(value->LoadFromFile(MakeFile("doc", 5000).c_str(), 0), 1);
  // A copy of the path is needed, since the value's own buffer goes with the value.
  const std::string path = value->AsString();
  CRDFieldContent copy(&m_info), second(&m_info);
  copy.CopyContent(*value);
  // Copied from the copy, not from the first value: the users are counted by file, whichever value
  // they were copied from.
  second.CopyContent(copy);
  EXPECT_EQ(ValueTempFileUsers(path.c_str()), 3);
  EXPECT_EQ(copy.AsString(), path);
  delete value;
  EXPECT_TRUE(std::filesystem::exists(path));
  ASSERT_EQ(copy.LoadToMem(), 1);  // into memory: the copy lets go of the file
  EXPECT_FALSE(copy.IsInFile());
  EXPECT_EQ(copy.GetLength(), 5000u);
  // `second` still uses the file, so neither the deletion nor the load into memory may remove it.
  EXPECT_TRUE(std::filesystem::exists(path));
  second.FreeContent();  // the last user
  EXPECT_FALSE(std::filesystem::exists(path));

  // The keep flag keeps the file when the last user lets go of it.
  CRDFieldContent kept(&m_info);
  ASSERT_EQ(kept.LoadFromFile(Path("doc").c_str(), 0), 1);
  const std::string keptPath = kept.AsString();
  // Must be set before the value lets go of the file, as that is when the flag counts.
  kept.SetNoDelTempFile(1);
  ASSERT_EQ(kept.LoadToMem(), 1);
  EXPECT_TRUE(std::filesystem::exists(keptPath));
  // Nobody else deletes a kept file, so the test does it.
  std::filesystem::remove(keptPath);
}

TEST_F(RDContentFileTest, LoadToMemNoticesAChangedFile) {
  Describe(m_info, 'M');
  CRDFieldContent value(&m_info);
  ASSERT_EQ(value.LoadFromFile(MakeFile("doc", 3000).c_str(), 0), 1);
  // Cleared so that the modified flag checked at the end can come only from the changed file time.
  value.SetModify(0);
  DWORD length = 0;
  // With a null buffer the bytes arrive in a new block that the caller must free; the value itself
  // stays in its file.
  char* bytes = value.LoadToMem(length, nullptr);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(length, 3000u);
  EXPECT_TRUE(value.IsInFile());
  Mem_Free(bytes);
  // Moves the file time 10 seconds on and leaves the bytes alone, so the time by itself must mark
  // the value modified.
  utimbuf later = {static_cast<time_t>(value.GetFileTime()) + 10, static_cast<time_t>(value.GetFileTime()) + 10};
  ASSERT_EQ(utime(value.AsString(), &later), 0);
  ASSERT_EQ(value.LoadToMem(), 1);
  EXPECT_TRUE(value.IsModify());
  EXPECT_EQ(value.GetLength(), 3000u);
}

TEST_F(RDContentFileTest, SaveToFile) {
  Describe(m_info, 'M');
  CRDFieldContent value(&m_info);
  value.SetData("hello", 5);
  ASSERT_EQ(value.SaveToFile(Path("out").c_str()), 1);
  std::ifstream in(Path("out"));
  std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(back, "hello");
  // Without a path the value itself moves into a new temporary file, whereas saving to a named
  // path left it in memory.
  ASSERT_EQ(value.SaveToFile(nullptr), 1);
  ASSERT_TRUE(value.IsInFile());
  EXPECT_EQ(value.GetLength(), 5u);
  // Brings the bytes back from the file, which shows that they were written there in full.
  ASSERT_EQ(value.LoadToMem(), 1);
  EXPECT_EQ(Text(value), "hello");
  // The folder does not exist, so the file cannot be created; this is reported as 0, not as an
  // exception.
  EXPECT_EQ(value.SaveToFile(Path("no/such/folder/x").c_str()), 0);
}

}  // namespace
