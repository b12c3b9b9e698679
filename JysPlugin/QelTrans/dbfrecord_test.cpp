// Times, number texts and the record and field classes.
#include "JysPlugin/QelTrans/dbfrecord.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks calendar times, number texts and DBF records in memory, without a table file. The time
// and number tests call the functions directly; the record tests build a record through the local
// Define helper and then look up, fill, copy and clear its fields. That helper gives every field
// width 10 and 2 decimals, so results such as "hello worl" and "3.14" depend on it.
TEST(DsoTime, FormatsAndValidity) {
  DsoTime t;
  t.Set(1, 1, 1, 0, 0, 0, 0);
  std::string text;
  t.Format(2, text);
  EXPECT_EQ(text, "0001010100000000");
  t.Format(0, text);
  EXPECT_EQ(text, "00010101");
  t.Set(2006, 7, 31, 14, 5, 9, 0);
  t.Format(1, text);
  EXPECT_EQ(text, "140509");
  // Mode 7 has no layout: the text must be emptied, not left with the "140509" of the call before.
  t.Format(7, text);
  EXPECT_EQ(text, "");

  // 9998 is the last valid year, so a real calendar date in 9999 fails.
  t.Set(9999, 1, 1, 0, 0, 0, 0);
  EXPECT_FALSE(t.IsValid(0));
  t.Set(9998, 12, 31, 23, 59, 59, 99);
  EXPECT_TRUE(t.IsValid(0));
  EXPECT_TRUE(t.IsValid(2));
  t.Set(9998, 12, 31, 23, 59, 59, 100);
  EXPECT_FALSE(t.IsValid(2));
  // Month 13 breaks the date check (mode 0) and hour 24 the time check (mode 1). Mode 3 answers
  // both "not valid" and "empty" here, although values are set.
  t.Set(2000, 13, 1, 24, 0, 0, 0);
  EXPECT_FALSE(t.IsValid(0));
  EXPECT_FALSE(t.IsValid(1));
  EXPECT_FALSE(t.IsValid(3));
  EXPECT_TRUE(t.IsEmpty(3));

  DsoTime parsed;
  parsed.Parse("2006073114050912", 2);
  parsed.Format(2, text);
  EXPECT_EQ(text, "2006073114050912");
  parsed.Parse("2006", 2);  // a short text reads what is there
  EXPECT_EQ(parsed.Year(), 2006);
  EXPECT_EQ(parsed.Month(), 0);
  // A null text must wipe the 2006 left by the parse before it.
  parsed.Parse(nullptr, 2);
  EXPECT_TRUE(parsed.IsEmpty(2));
  DsoTime later;
  later.Set(2006, 7, 31, 14, 5, 10, 0);
  t.Set(2006, 7, 31, 14, 5, 9, 99);
  EXPECT_EQ(t.Compare(later), -1);
  EXPECT_EQ(later.Compare(t), 1);
  later.Set(2006, 7, 31, 14, 5, 9, 0);
  EXPECT_EQ(t.Compare(later), 0);  // hundredths do not count
}

TEST(DsoTime, DayNumbersMatchACalendarWalk) {
  DsoTime t;
  t.SetFromDayNumber(0, 1, 2, 3);
  EXPECT_EQ(t.Year(), 1);
  EXPECT_EQ(t.Month(), 1);
  EXPECT_EQ(t.Day(), 1);
  EXPECT_EQ(t.Hour(), 1);
  // Year 1 has 365 days, numbers 0 to 364, so 365 is 0002-01-01 and 366 the day after.
  t.SetFromDayNumber(366, 0, 0, 0);
  EXPECT_EQ(t.Year(), 2);
  EXPECT_EQ(t.Month(), 1);
  EXPECT_EQ(t.Day(), 2);
  // Every day from 0001-01-01 to 9998-12-31, against a walk over months.
  int year = 1, month = 1, day = 1;
  // The walk takes its month lengths from DaysInMonth, so this holds that function and
  // SetFromDayNumber to each other. ASSERT ends the test at the first mismatch, where EXPECT could
  // report millions.
  for (int64_t n = 0; year <= 9998; ++n) {
    t.SetFromDayNumber(n, 0, 0, 0);
    ASSERT_TRUE(t.Year() == year && t.Month() == month && t.Day() == day) << n;
    if (++day > DsoTime::DaysInMonth(year, month)) {
      day = 1;
      if (++month > 12) month = 1, ++year;
    }
  }
  EXPECT_TRUE(DsoTime::IsLeapYear(2000));
  // 1900 divides by 100 but not by 400, so it has no leap day; 2000 divides by 400.
  EXPECT_FALSE(DsoTime::IsLeapYear(1900));
  EXPECT_EQ(DsoTime::DaysInMonth(2001, 2), 28);
  EXPECT_EQ(DsoTime::DaysInMonth(2001, 13), 0);
}

TEST(DbfText, FixedPointAndCurrency) {
  const struct {
    double x;
    int decimals;
    const char* text;
  } cases[] = {
      {12.5, 2, "12.50"},  {0.25, 2, "0.25"},  {-0.05, 2, "-0.05"}, {3.7, 0, "4"},
      {2.5, 0, "3"},       {0.125, 2, "0.13"}, {9.995, 2, "9.99"},  {0.0, 2, "0.00"},
      {99.996, 2, "100.00"}, {1e20, 1, "100000000000000000000.0"}, {0.0004, 2, "0.00"},
      {-2.5, 0, "-3"},     {123456789.0, 0, "123456789"},
  };
  // Exact halves round away from zero: 2.5 gives 3, -2.5 gives -3 and 0.125 gives 0.13. 9.995 has
  // no exact double; the stored value lies just below it, hence 9.99.
  for (const auto& c : cases) EXPECT_EQ(DbfFixedText(c.x, c.decimals), c.text) << c.x << " " << c.decimals;
  EXPECT_EQ(DbfCurrencyText(123456), "12.3456");
  EXPECT_EQ(DbfCurrencyText(-500), "-0.0500");
  // INT64_MIN has no positive counterpart in int64_t, so a sign split by plain negation would
  // overflow on this value.
  EXPECT_EQ(DbfCurrencyText(INT64_MIN), "-922337203685477.5808");
}

// A record with the given (name, type) fields.
void Define(DbfRecord& record, std::initializer_list<std::pair<const char*, char>> fields) {
  std::vector<FieldDef> defs;
  for (const auto& [name, type] : fields) {
    FieldDef def;
    def.SetName(name);
    def.SetType(type);
    def.SetWidth(10);
    def.SetDecimals(2);
    // These are the four letters DbfFile::IsMemoType accepts, so the fields behave as they would
    // for a real table.
    if (strchr("GMPW", type)) def.SetMemoFlag();
    defs.push_back(def);
  }
  record.Define("T", defs.data(), uint16_t(defs.size()));
}

TEST(DbfRecordClasses, Lookups) {
  DbfRecord record;
  Define(record, {{"NAME", 'C'}, {"MEMO", 'M'}, {"NUM", 'N'}, {"PIC", 'G'}});
  EXPECT_EQ(record.TableName(), "T");
  EXPECT_EQ(record.Field(4), nullptr);
  EXPECT_EQ(record.FieldAt(-1), nullptr);
  EXPECT_EQ(record.FieldByName("name"), record.Field(0));
  EXPECT_EQ(record.FieldByWideName(u"Num"), record.Field(2));
  EXPECT_EQ(record.FieldByName("NAM"), nullptr);
  EXPECT_EQ(record.FieldIndex("NAME"), 0);
  EXPECT_EQ(record.FieldIndex("PIC"), 3);
  // An unknown name answers 0, the same as the first field; FieldByName, which answers null, tells
  // the two apart.
  EXPECT_EQ(record.FieldIndex("nothing"), 0);
  EXPECT_EQ(record.MemoFieldCount(), 2);
  // Memo indexes count memo fields alone: MEMO is 0 and PIC is 1, though PIC is field 3.
  EXPECT_EQ(record.MemoFieldAt(1), record.Field(3));
  EXPECT_EQ(record.MemoFieldAt(2), nullptr);
  EXPECT_TRUE(record.Field(1)->IsTextLike());
  EXPECT_FALSE(record.Field(3)->IsTextLike());
  EXPECT_EQ(record.Field(0)->TimeTextMode(), -1);
  EXPECT_EQ(record.Field(0)->GetText() != nullptr, true);
  EXPECT_EQ(record.Field(1)->GetText(), nullptr);  // memo storage comes with a memo
}

TEST(DbfRecordClasses, KeyFields) {
  DbfRecord record;
  // Two names that differ only in case show how each lookup picks: the narrow one below takes the
  // exact "a" (field 1), the wide one the first match ignoring case (field 0).
  Define(record, {{"A", 'C'}, {"a", 'C'}, {"B", 'I'}});
  // An unknown narrow name answers true yet sets no key, while an unknown wide name answers false.
  EXPECT_TRUE(record.SetKeyFieldByName("nothing"));
  EXPECT_FALSE(record.HasKeyField());
  EXPECT_FALSE(record.SetKeyFieldByName(""));
  EXPECT_TRUE(record.SetKeyFieldByName("a"));
  EXPECT_EQ(record.GetKeyField(), record.Field(1));
  // A key field, once set, stays: another index is refused, and so is the same one again.
  EXPECT_FALSE(record.SetKeyFieldAt(0));

  DbfRecord wide;
  Define(wide, {{"A", 'C'}, {"a", 'C'}});
  EXPECT_FALSE(wide.SetKeyFieldByWideName(u"zz"));
  EXPECT_TRUE(wide.SetKeyFieldByWideName(u"a"));
  EXPECT_EQ(wide.GetKeyField(), wide.Field(0));
  EXPECT_TRUE(wide.SetKeyValue("hello world"));
  EXPECT_STREQ(wide.Field(0)->GetText(), "hello worl");  // cut to the width
  wide.SnapshotKey();
  ASSERT_NE(wide.GetKeySnapshot(), nullptr);
  EXPECT_STREQ(wide.GetKeySnapshot()->GetText(), "hello worl");

  DbfRecord at;
  Define(at, {{"A", 'C'}});
  EXPECT_FALSE(at.SetKeyFieldAt(1));
  EXPECT_TRUE(at.SetKeyFieldAt(0));
  EXPECT_FALSE(at.SetKeyFieldAt(0));
}

TEST(DbfRecordClasses, ValuesClearAndCopy) {
  DbfRecord record;
  Define(record, {{"C", 'C'}, {"N", 'N'}, {"I", 'I'}, {"M", 'M'}, {"L", 'L'}, {"U", 'U'}});
  DbfField& c = *record.Field(0);
  c.SetFromRaw("abc");
  EXPECT_STREQ(c.GetText(), "abc");
  EXPECT_FALSE(c.IsEmpty());
  EXPECT_TRUE(c.IsAssigned());
  c.Clear();
  ASSERT_NE(c.GetText(), nullptr);
  EXPECT_STREQ(c.GetText(), "");
  EXPECT_TRUE(c.IsEmpty());

  record.Field(1)->SetFromRaw(" 3.14159");
  EXPECT_STREQ(record.Field(1)->GetText(), "3.14");
  const int32_t seven = -7;
  record.Field(2)->SetFromRaw(&seven);
  EXPECT_STREQ(record.Field(2)->GetText(), "-7");
  record.Field(3)->SetMemo("memo", 4);
  EXPECT_STREQ(record.Field(3)->GetText(), "memo");
  record.Field(4)->SetFromRaw("F");
  EXPECT_EQ(record.Field(4)->GetInteger(), 0);
  record.Field(5)->SetFromRaw(u"wide text!!");
  EXPECT_EQ(std::u16string(record.Field(5)->GetWideText()), u"wide text!");
  // C counts although it was cleared above, so Clear leaves the assigned mark standing.
  EXPECT_EQ(record.AssignedCount(), 5);  // a memo is no assignment

  DbfRecord copy;
  Define(copy, {{"m", 'M'}, {"i", 'I'}, {"other", 'C'}});
  // Fields pair up by name, ignoring case and position: "m" takes its value from field 3 and "i"
  // from field 2. "other" has no partner in the source.
  copy.CopyFrom(&record);
  EXPECT_STREQ(copy.Field(0)->GetText(), "memo");
  EXPECT_STREQ(copy.Field(1)->GetText(), "-7");
  EXPECT_EQ(copy.Field(1)->GetInteger(), -7);

  record.ClearAll();
  EXPECT_TRUE(record.AllEmpty());
  // A cleared memo gives up its text and answers null, unlike the cleared C field, which answers
  // "".
  EXPECT_EQ(record.Field(3)->GetText(), nullptr);
  record.SetAllAssigned(0);
  EXPECT_FALSE(record.AnyAssigned());
  record.SetAssignedByName(1, "l");
  EXPECT_TRUE(record.IsAssignedByName("L"));
  EXPECT_TRUE(record.IsAssignedAt(4));
  EXPECT_FALSE(record.IsAssignedByWideName(u"C"));
  EXPECT_FALSE(record.IsAssignedByName("none"));

  record.Free();
  EXPECT_EQ(record.GetFieldCount(), 0);
  EXPECT_EQ(record.Field(0), nullptr);
  // With no fields left, nothing is non-empty, so the answer is true.
  EXPECT_TRUE(record.AllEmpty());
}

}  // namespace
