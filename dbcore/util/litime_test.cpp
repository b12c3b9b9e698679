/*
 * Checks CLiTime and its calendar helpers, then DiffTime on SYSTEMTIME values. The calendar tests
 * come first because later ones build on them: the day count is walked over the whole year range,
 * and equality is what the parse tests compare with. Formatting and parsing are driven by tables
 * of patterns, including values out of range and the null time. Expected values are literals,
 * except where a shortened year is completed from the current date.
 */
#include "dbcore/util/litime.h"

#include "platform/wintime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

int CurrentYear() {
  time_t now = time(nullptr);
  struct tm parts;
  localtime_r(&now, &parts);
  // tm_year counts from 1900, so 108 stands for 2008.
  return parts.tm_year + 1900;
}

// Takes t by value because Format stores reduced fields back into its object; the caller's value,
// often const, stays as it was.
std::string Fmt(CLiTime t, const char* pattern) {
  CString text;
  t.Format(pattern, text);
  return text.GetString();
}

TEST(LiTimeCalendar, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(CLiTime::IsYunYear(2000));
  EXPECT_TRUE(CLiTime::IsYunYear(2008));
  // Year 0 divides by 400, so it is a leap year, which is why 29 February of year 0 passes
  // DateValid below.
  EXPECT_TRUE(CLiTime::IsYunYear(0));
  EXPECT_FALSE(CLiTime::IsYunYear(1900));
  EXPECT_FALSE(CLiTime::IsYunYear(2007));
  EXPECT_EQ(CLiTime::GetDaysForMonth(2000, 2), 29);
  EXPECT_EQ(CLiTime::GetDaysForMonth(1900, 2), 28);
  // A month outside 1..12 has 0 days here, whereas GetMaxDay answers 31 for it; the two are not
  // interchangeable.
  EXPECT_EQ(CLiTime::GetDaysForMonth(2000, 13), 0);
  EXPECT_EQ(CLiTime::GetDaysForMonth(2000, 0), 0);
  EXPECT_EQ(GetMaxDay(2001, 4), 30);
  EXPECT_EQ(GetMaxDay(2001, 13), 31);  // outside 1..12 counts as a long month
  EXPECT_EQ(DateValid(2007, 2, 29), 0);
  EXPECT_EQ(DateValid(2008, 2, 29), 1);
  EXPECT_EQ(DateValid(0, 2, 29), 1);
  EXPECT_EQ(DateValid(-1, 1, 1), 0);
  EXPECT_EQ(DateValid(2008, 4, 31), 0);
  EXPECT_EQ(DateValid(2008, 0, 1), 0);
}

TEST(LiTimeCalendar, DayCountAndDateAreInverseFromYear1To9999) {
  EXPECT_EQ(CLiTime(1, 1, 1).GetTotalDays(), 0u);
  // The DWORD cast selects the constructor that takes a day count and a time of day. Day 0 is 1
  // January of year 1, and as that year has 365 days, day 365 is 1 January of year 2.
  EXPECT_TRUE(CLiTime(DWORD(0), 0, 0, 0) == CLiTime(1, 1, 1));
  EXPECT_TRUE(CLiTime(DWORD(365), 0, 0, 0) == CLiTime(2, 1, 1));
  // Walk every day with an independent calendar and check both directions.
  DWORD count = 0;
  for (int year = 1; year <= 9999; ++year)
    for (int month = 1; month <= 12; ++month)
      for (int day = 1; day <= CLiTime::GetDaysForMonth(year, month); ++day, ++count) {
        const CLiTime date(year, month, day);
        // ASSERT stops at the first wrong day; with EXPECT one error in the count would be
        // reported for every later day too.
        ASSERT_EQ(date.GetTotalDays(), count) << year << "-" << month << "-" << day;
        const CLiTime back(count, 0, 0, 0);
        ASSERT_TRUE(back == date) << count;
      }
  // 9999 * 365 = 3649635 days, plus 2499 - 99 + 24 = 2424 leap days, gives 3652059.
  EXPECT_EQ(count, 3652059u);
  const CLiTime withTime(CLiTime(2008, 5, 6).GetTotalDays(), 14, 3, 59);
  EXPECT_TRUE(withTime == CLiTime(2008, 5, 6, 14, 3, 59, 0));
}

TEST(LiTimeValue, NullEqualityAndCompare) {
  CLiTime t(2008, 5, 6);
  EXPECT_FALSE(t.IsNull());
  t.SetNull();
  EXPECT_TRUE(t.IsNull());
  // The null time is a set of field values, not a separate flag, and those values do not form a
  // valid date.
  EXPECT_EQ(CLiTime::TIMENULL.m_nYear, 99);
  EXPECT_EQ(CLiTime::TIMENULL.m_nMilliSecond, 99);
  EXPECT_FALSE(t.IsValid());

  const CLiTime a(2008, 5, 6, 10, 0, 0, 0);
  EXPECT_FALSE(a == CLiTime(2008, 5, 6, 11, 0, 0, 0));
  const CLiTime ms(2008, 5, 6, 10, 0, 0, 500);
  EXPECT_EQ(a.Compare(ms), 0);  // milliseconds do not order
  // Equality includes the milliseconds, so Compare answering 0 does not imply that two times are
  // equal.
  EXPECT_FALSE(a == ms);
  EXPECT_EQ(a.Compare(CLiTime(2008, 5, 6, 10, 0, 1)), -1);
  // The year decides before the smaller fields, although month, day and hour are all larger on the
  // right.
  EXPECT_EQ(a.Compare(CLiTime(2007, 12, 31, 23, 59, 59)), 1);
  EXPECT_EQ(CLiTime(-5, 1, 1).Compare(CLiTime(3, 1, 1)), -1);  // years compare signed
  EXPECT_FALSE(CLiTime(0, 0, 0, 12, 0, 0).IsValid());         // a time of day is no date
}

TEST(LiTimeValue, NowSetsMillisecondsAndTodayKeepsTheTime) {
  // The -1 is a marker: Today must leave it alone, while Now must replace it with a value in
  // 0..999.
  CLiTime t(1, 1, 1, 7, 8, 9, -1);
  t.Today();
  EXPECT_EQ(t.m_nHour, 7);
  EXPECT_EQ(t.m_nMinute, 8);
  EXPECT_EQ(t.m_nSecond, 9);
  EXPECT_EQ(t.m_nMilliSecond, -1);
  EXPECT_EQ(t.m_nYear, CurrentYear());
  t.Now();
  EXPECT_GE(t.m_nMilliSecond, 0);
  EXPECT_LE(t.m_nMilliSecond, 999);
  EXPECT_TRUE(t.IsValid());
}

TEST(LiTimeFormat, PatternTable) {
  const CLiTime t(2008, 5, 6, 14, 3, 59, 0);
  const struct {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"YYYYMMDD", "20080506"},
      {"HHmmSS", "140359"},
      {"YYYYMMDDHHmmSS", "20080506140359"},
      {"YYYY-MM-DD HH:mm:SS", "2008-05-06 14:03:59"},
      {"yy/M/d", "08/5/6"},          // a single letter writes the last digit
      {"YYYY YYYY", "2008 "},        // a field is written once
      {"YYYYYY", "2008"},            // letters beyond the width write nothing
      {"hh.mm.ss", "14.03.59"},
      {"on D", "on 6"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Fmt(t, c.pattern), c.text) << c.pattern;
  // Day 15 gives "5", which shows that a single letter takes the last digit and does not mean
  // "without padding".
  EXPECT_EQ(Fmt(CLiTime(2008, 5, 15), "D"), "5");
  EXPECT_EQ(Fmt(CLiTime(5, 1, 2), "YYYY"), "0005");
  EXPECT_EQ(Fmt(CLiTime(-5, 1, 2), "YYYY"), "0005");  // last four of "-0005"
  EXPECT_EQ(Fmt(CLiTime::TIMENULL, "YYYYMMDD"), "");

  // The buffer starts with other text, so the checks also prove that Format overwrites it, with an
  // empty string for the null time.
  char buffer[32] = "garbage";
  CLiTime copy = t;
  copy.Format("YYYYMMDD", buffer);
  EXPECT_STREQ(buffer, "20080506");
  CLiTime null = CLiTime::TIMENULL;
  null.Format("YYYY", buffer);
  EXPECT_STREQ(buffer, "");
}

TEST(LiTimeFormat, ReducesFieldsIntoRangeAndStoresThemBack) {
  // The expected fields are remainders: 12345 by 10000 is 2345, month 14 by 13 is 1, day 40 by 32
  // is 8, hour 25 by 24 is 1, minute 61 and second 75 by 60 are 1 and 15.
  CLiTime t(12345, 14, 40, 25, 61, 75, 0);
  CString text;
  t.Format("YYYY-MM-DD HH:mm:SS", text);
  EXPECT_STREQ(text, "2345-01-08 01:01:15");
  EXPECT_EQ(t.m_nYear, 2345);
  EXPECT_EQ(t.m_nMonth, 1);
  EXPECT_EQ(t.m_nDay, 8);
  EXPECT_EQ(t.m_nHour, 1);
}

TEST(LiTimeParse, PatternTable) {
  // Integer division drops the low digits: 2015 gives 2000 for both. A short year is added to that
  // base with no sliding window, so "99" means the last year of the current century, even when
  // that lies ahead.
  const int century = CurrentYear() / 100 * 100;
  const int millennium = CurrentYear() / 1000 * 1000;
  const struct {
    const char* text;
    const char* pattern;
    CLiTime value;
  } cases[] = {
      {"2008-05-06", "YYYY-MM-DD", CLiTime(2008, 5, 6)},
      {"2008-5-6", "YYYY-MM-DD", CLiTime(2008, 5, 6)},
      {"20080506140359", "YYYYMMDDHHmmSS", CLiTime(2008, 5, 6, 14, 3, 59)},
      {"08-05-06", "YY-MM-DD", CLiTime(century + 8, 5, 6)},
      {"99-05-06", "YY-MM-DD", CLiTime(century + 99, 5, 6)},
      {"208-05-06", "YYY-MM-DD", CLiTime(millennium + 208, 5, 6)},
      {"12:30:00", "HH:mm:SS", CLiTime(0, 0, 0, 12, 30, 0)},
      {"2008/05/06 23:59:59", "YYYY/MM/DD HH:mm:SS", CLiTime(2008, 5, 6, 23, 59, 59)},
      {"2000-02-29", "YYYY-MM-DD", CLiTime(2000, 2, 29)},
      {"25:00:00", "HH:mm:SS", CLiTime::TIMENULL},
      {"12:60:00", "HH:mm:SS", CLiTime::TIMENULL},
      {"2007-02-30", "YYYY-MM-DD", CLiTime::TIMENULL},
      {"2007-13-01", "YYYY-MM-DD", CLiTime::TIMENULL},
      {"2007-00-10", "YYYY-MM-DD", CLiTime::TIMENULL},
      {"1900-02-29", "YYYY-MM-DD", CLiTime::TIMENULL},
      // Long digit runs neither overflow nor wrap into a valid year.
      {"99999999999999999999-01-01", "YYYYYYYYYYYYYYYYYYYY-MM-DD", CLiTime::TIMENULL},
      {"40000-01-01", "YYYYY-MM-DD", CLiTime::TIMENULL},
  };
  for (const auto& c : cases) {
    // Starts from non-zero fields that differ from each other, so a field that FromStr failed to
    // set would show up. The time-only row, for instance, expects a date of 0, 0, 0.
    CLiTime t(1, 2, 3, 4, 5, 6, 7);
    t.FromStr(c.text, c.pattern);
    EXPECT_TRUE(t == c.value) << c.text << " / " << c.pattern << " -> " << t.m_nYear << "-"
                              << t.m_nMonth << "-" << t.m_nDay << " " << t.m_nHour;
  }
}

TEST(LiTimeParse, LengthAndNullArguments) {
  CLiTime t;
  t.FromStr("2008-05-06 garbage", "YYYY-MM-DD", 10);
  EXPECT_TRUE(t == CLiTime(2008, 5, 6));
  t.FromStr("2008-05-0612", "YYYY-MM-DD", 9);  // the length cuts the day to one digit
  // The text read is "2008-05-0", and day 0 is not a date.
  EXPECT_TRUE(t.IsNull());
  t.FromStr(nullptr, "YYYY");
  EXPECT_TRUE(t.IsNull());
  // Sets a real date again, so that the null result below must come from the call with the null
  // pattern.
  t = CLiTime(2008, 1, 1);
  t.FromStr("2008", nullptr);
  EXPECT_TRUE(t.IsNull());
  // Format then parse gives the value back.
  CLiTime original(1999, 12, 31, 23, 59, 58), parsed;
  CString text;
  original.Format("YYYY-MM-DD HH:mm:SS", text);
  parsed.FromStr(text, "YYYY-MM-DD HH:mm:SS");
  // The pattern has no millisecond field, so only a value without milliseconds survives the round
  // trip.
  EXPECT_TRUE(parsed == original);
}

SYSTEMTIME At(int year, int month, int day, int hour, int minute, int second, int ms) {
  // Zeroing also leaves wDayOfWeek at 0, which is not the real weekday; the differences below must
  // not depend on it.
  SYSTEMTIME t = {};
  t.wYear = WORD(year);
  t.wMonth = WORD(month);
  t.wDay = WORD(day);
  t.wHour = WORD(hour);
  t.wMinute = WORD(minute);
  t.wSecond = WORD(second);
  t.wMilliseconds = WORD(ms);
  return t;
}

TEST(LiTimeDiff, SecondsBetweenTwoTimes) {
  const SYSTEMTIME a = At(2008, 5, 6, 10, 0, 0, 0), b = At(2008, 5, 6, 10, 0, 1, 500);
  // The result is the second argument minus the first, in seconds with the milliseconds as a
  // fraction.
  EXPECT_DOUBLE_EQ(DiffTime(a, b), 1.5);
  EXPECT_DOUBLE_EQ(DiffTime(b, a), -1.5);
  // Across a month and a year end the whole date counts, not the day of month.
  EXPECT_DOUBLE_EQ(DiffTime(At(2008, 1, 31, 23, 59, 59, 0), At(2008, 2, 1, 0, 0, 1, 0)), 2.0);
  EXPECT_DOUBLE_EQ(DiffTime(At(2007, 12, 31, 23, 59, 59, 900), At(2008, 1, 1, 0, 0, 0, 100)), 0.2);
}

}  // namespace
