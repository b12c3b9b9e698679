// Calendar records and interval counts, local-time conversion under a fixed
// time zone, and the clock record with milliseconds.
#include "platform/wintime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The cast widens the high half first, since a 32-bit DWORD cannot be shifted by 32 bits.
ULONGLONG Value(const FILETIME& time) { return (ULONGLONG)time.dwHighDateTime << 32 | time.dwLowDateTime; }

// wDayOfWeek stays 0 whatever the date, so the expected weekday has to be given separately in the
// test cases.
SYSTEMTIME Make(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0, WORD ms = 0) {
  SYSTEMTIME st = {};
  st.wYear = year;
  st.wMonth = month;
  st.wDay = day;
  st.wHour = hour;
  st.wMinute = minute;
  st.wSecond = second;
  st.wMilliseconds = ms;
  return st;
}

// Runs the test body in a fixed zone 8 hours east of UTC, without daylight saving.
class ChinaTimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TZ");
    m_hadZone = old != nullptr;
    // The text is copied because the pointer from getenv may no longer hold the old value once
    // setenv has run.
    if (old) m_oldZone = old;
    // POSIX zone offsets count westward, so -8 means eight hours east of UTC. The C library may
    // not notice the changed variable until tzset is called.
    setenv("TZ", "CST-8", 1);
    tzset();
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different things, so the flag, not the empty string,
    // decides between restoring and removing.
    if (m_hadZone)
      setenv("TZ", m_oldZone.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  bool m_hadZone = false;
  std::string m_oldZone;
};

}  // namespace

TEST(WinTimeTest, CalendarRecordsAndIntervalCountsConvertBothWays) {
  // The 1970 count is 134774 days * 86400 s * 10000000 = 116444736000000000. 134774 leaves 3 when
  // divided by 7, which moves Monday to Thursday, weekday 4.
  struct {
    SYSTEMTIME time;
    ULONGLONG value;
    WORD weekday;
  } cases[] = {
      {Make(1601, 1, 1), 0, 1},                                        // a Monday
      {Make(1970, 1, 1), 116444736000000000ULL, 4},                    // a Thursday
      {Make(2000, 2, 29, 12, 34, 56, 789), 125963012967890000ULL, 2},  // leap day, a Tuesday
      {Make(2008, 5, 6, 14, 3, 59), 128545562390000000ULL, 2},
  };
  for (const auto& c : cases) {
    FILETIME file;
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &file)) << c.time.wYear;
    EXPECT_EQ(Value(file), c.value) << c.time.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&file, &back));
    EXPECT_EQ(back.wYear, c.time.wYear);
    EXPECT_EQ(back.wMonth, c.time.wMonth);
    EXPECT_EQ(back.wDay, c.time.wDay);
    EXPECT_EQ(back.wHour, c.time.wHour);
    EXPECT_EQ(back.wMinute, c.time.wMinute);
    EXPECT_EQ(back.wSecond, c.time.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.time.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, c.weekday) << c.time.wYear;
  }
  EXPECT_EQ(Value(FileTimeFromUnixTime(0)), 116444736000000000ULL);
  // One second is 10000000 intervals of 100 ns, and 500 ns adds 5 more.
  EXPECT_EQ(Value(FileTimeFromUnixTime(1, 500)), 116444736000000000ULL + 10000000 + 5);
  EXPECT_EQ(UnixTimeFromFileTime(FileTimeFromUnixTime(1210082639)), (time_t)1210082639);
}

TEST(WinTimeTest, ImpossibleRecordsAreRefused) {
  FILETIME file;
  for (const SYSTEMTIME& bad : {Make(2007, 2, 29), Make(2000, 13, 1), Make(2000, 4, 31), Make(1600, 12, 31),
                                Make(2000, 1, 1, 24), Make(2000, 1, 1, 0, 60), Make(2000, 1, 1, 0, 0, 0, 1000),
                                Make(2000, 0, 1), Make(2000, 1, 0)})
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &file)) << bad.wYear << "-" << bad.wMonth << "-" << bad.wDay;
  // Only the top bit of the high half is set, which makes exactly 2^63, the smallest count that is
  // refused.
  FILETIME huge = {0, 0x80000000u};
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&huge, &st));
}

TEST_F(ChinaTimeZone, LocalTimeIsEightHoursAhead) {
  FILETIME utc = FileTimeFromUnixTime(1210082639), local, back;
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  EXPECT_EQ(Value(local) - Value(utc), 8ULL * 3600 * 10000000);
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(Value(back), Value(utc));

  SYSTEMTIME localNow, utcNow;
  // UTC is read before local time, so the time passing between the two calls adds to the eight
  // hours; the 5 second tolerance covers it.
  GetSystemTime(&utcNow);
  GetLocalTime(&localNow);
  FILETIME a, b;
  ASSERT_TRUE(SystemTimeToFileTime(&utcNow, &a));
  ASSERT_TRUE(SystemTimeToFileTime(&localNow, &b));
  LONGLONG difference = (LONGLONG)(Value(b) - Value(a));
  EXPECT_NEAR((double)difference / 1e7, 8 * 3600.0, 5.0);
  EXPECT_LT(localNow.wMilliseconds, 1000);

  _timeb now;
  _ftime(&now);
  // Minutes are counted west of UTC, so eight hours east gives -(8 * 60) = -480.
  EXPECT_EQ(now.timezone, -480);
  EXPECT_EQ(now.dstflag, 0);
  EXPECT_LT(now.millitm, 1000);
  EXPECT_LE(std::llabs((long long)(now.time - time(nullptr))), 2);
}
