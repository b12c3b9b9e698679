// CTime fields, formats and arithmetic; CTimeSpan parts and format.
#include "platform/ctime.h"

#include <gtest/gtest.h>

// The constructor and the getters both use the machine's time zone, so the test sets none. The
// expected weekday is counted from Sunday as 1.
TEST(TimeTest, FieldsRoundTripThroughLocalTime) {
  struct Case {
    int y, mo, d, h, mi, s, dayOfWeek;
  } cases[] = {
      {2024, 1, 1, 12, 0, 0, 2},     // a Monday
      {2000, 2, 29, 23, 59, 59, 3},  // leap day, a Tuesday
      {1999, 12, 31, 0, 0, 1, 6},    // a Friday
      {2037, 6, 15, 8, 30, 15, 2},   // a Monday
  };
  for (const Case& c : cases) {
    CTime t(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(t.GetYear(), c.y);
    EXPECT_EQ(t.GetMonth(), c.mo);
    EXPECT_EQ(t.GetDay(), c.d);
    EXPECT_EQ(t.GetHour(), c.h);
    EXPECT_EQ(t.GetMinute(), c.mi);
    EXPECT_EQ(t.GetSecond(), c.s);
    EXPECT_EQ(t.GetDayOfWeek(), c.dayOfWeek) << c.y << "-" << c.mo << "-" << c.d;
    struct tm tm;
    ASSERT_NE(t.GetLocalTm(&tm), nullptr);
    EXPECT_EQ(tm.tm_year + 1900, c.y);
  }
  // Out-of-range fields normalise as mktime does.
  CTime rolled(2023, 12, 32, 0, 0, 0);
  EXPECT_EQ(rolled.GetYear(), 2024);
  EXPECT_EQ(rolled.GetMonth(), 1);
  EXPECT_EQ(rolled.GetDay(), 1);
}

TEST(TimeTest, FormatAndGmt) {
  CTime t(2008, 8, 8, 20, 8, 0);
  EXPECT_TRUE(t.Format("%Y-%m-%d %H:%M:%S") == "2008-08-08 20:08:00");
  EXPECT_TRUE(t.Format("") == "");
  // One day plus 3661 seconds (1 hour, 1 minute, 1 second) is 01:01:01 on 2 January 1970. Reading
  // it as UTC keeps the expected text free of the machine's zone.
  CTime epoch((time_t)86400 + 3661);
  EXPECT_TRUE(epoch.FormatGmt("%Y%m%d %H%M%S") == "19700102 010101");
  struct tm gmt;
  ASSERT_NE(epoch.GetGmtTm(&gmt), nullptr);
  EXPECT_EQ(gmt.tm_mday, 2);
  // The clock may tick during the test, so the current time is checked against a reading on each
  // side.
  time_t before = time(nullptr);
  CTime now = CTime::GetCurrentTime();
  EXPECT_GE(now.GetTime(), before);
  EXPECT_LE(now.GetTime(), time(nullptr));
}

TEST(TimeTest, ArithmeticAndComparison) {
  // The difference is 86400 + 3600 + 60 + 1 = 90061 seconds, so every part is 1 while the totals
  // differ: 25 hours, 1501 minutes.
  CTime a((time_t)1000000), b((time_t)1090061);
  CTimeSpan d = b - a;
  EXPECT_EQ(d.GetTotalSeconds(), 90061);
  EXPECT_EQ(d.GetDays(), 1);
  EXPECT_EQ(d.GetHours(), 1);
  EXPECT_EQ(d.GetMinutes(), 1);
  EXPECT_EQ(d.GetSeconds(), 1);
  EXPECT_EQ(d.GetTotalHours(), 25);
  EXPECT_EQ(d.GetTotalMinutes(), 1501);
  EXPECT_TRUE(d == CTimeSpan(1, 1, 1, 1));
  EXPECT_TRUE(a + d == b);
  EXPECT_TRUE(b - d == a);
  CTime c = a;
  c += d;
  EXPECT_TRUE(c == b);
  // One second less than b puts c strictly between a and b.
  c -= CTimeSpan(0, 0, 0, 1);
  EXPECT_TRUE(c < b && c > a && c != b && c <= b && b >= c);
  EXPECT_TRUE(CTimeSpan(1, 1, 1, 1).Format("%D days %H:%M:%S 100%%") == "1 days 01:01:01 100%");
  // The mirrored span shows truncation toward zero: rounding down would give -2 days.
  CTimeSpan back = a - b;
  EXPECT_EQ(back.GetDays(), -1);
  EXPECT_EQ(back.GetHours(), -1);
  EXPECT_EQ(back.GetSeconds(), -1);
  EXPECT_TRUE(-back == d);
}
