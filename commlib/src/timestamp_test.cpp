// Time-stamp formats and styles against a fixed clock in a fixed time zone.
#include "commlib/src/timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "commlib/src/os/win32/oslock.h"

namespace {

// Runs each case in UTC+8 with no daylight saving, and restores the zone.
class TimeStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    m_hadTz = tz != nullptr;
    // The value is copied because setenv below may invalidate the pointer getenv gave.
    if (tz) m_oldTz = tz;
    // POSIX zone strings count hours west of UTC as positive, so -8 means eight hours ahead. tzset
    // then makes the change take effect.
    setenv("TZ", "CST-8", 1);
    tzset();
  }
  void TearDown() override {
    // An unset TZ and an empty one are different settings, so the flag is kept beside the string.
    if (m_hadTz)
      setenv("TZ", m_oldTz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // Local wall-clock time in the fixed zone (UTC+8).
  static TimeStamp At(int y, int mo, int d, int h, int mi, int s, int ms) {
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC, and taking off eight hours gives the instant when clocks in
    // UTC+8 show them: 08:05:01 becomes 00:05:01 UTC. The result does not depend on TZ, so it can
    // check the localtime_r path independently.
    TimeStamp t = {timegm(&tm) - 8 * 3600, static_cast<WORD>(ms), -480, 0};
    return t;
  }
  bool m_hadTz = false;
  std::string m_oldTz;
};

}  // namespace

TEST_F(TimeStampTest, ConversionLetters) {
  TimeStamp t = At(2003, 7, 9, 8, 5, 1, 7);  // a Wednesday, day 190 of the year
  struct Case {
    const char* format;
    const char* want;
  } cases[] = {
      {"%Y-%m-%d %H:%M:%S.%l", "2003-07-09 08:05:01.007"},
      {"%#Y/%#m/%#d %#H:%#M:%#S.%#l", "2003/7/9 8:5:1.007"},  // the flag never touches %l
      {"%a %A %b %B", "Wed Wednesday Jul July"},
      {"%j %#j %w %y %#y", "190 190 3 03 3"},
      {"%I %#I %p", "08 8 AM"},
      {"%U %W", "27 27"},
      {"%x|%#x|%X", "7/9/03|Wednesday, July 09, 2003|8:05:01"},
      {"%c", "7/9/03 8:05:01"},
      {"%#c", "Wednesday, July 09, 2003 8:05:01"},
      {"100%% %q%Zdone", "100% done"},  // unknown letters write nothing
      {"年%Y", "年2003"},
      {"end%", "end"},
  };
  for (const Case& c : cases) EXPECT_EQ(t.Format(c.format), c.want) << c.format;

  // The first Sunday of 2003 opens week 1 for %U, while %W still counts week 0 until the Monday
  // after it. The half hour past midnight checks that hour 0 is shown as 12 AM.
  TimeStamp night = At(2003, 1, 5, 0, 30, 0, 0);  // a Sunday
  EXPECT_EQ(night.Format("%p %I:%M:%S"), "AM 12:30:00");
  EXPECT_EQ(night.Format("%U %W %w"), "01 00 0");
  TimeStamp noon = At(2003, 1, 6, 12, 0, 0, 0);  // Monday
  EXPECT_EQ(noon.Format("%p %I %U %W"), "PM 12 01 01");
}

TEST_F(TimeStampTest, BufferLimits) {
  TimeStamp t = At(2003, 7, 9, 8, 5, 1, 7);
  // Ten characters and the zero byte fit exactly; the next call offers one byte less.
  char buf[11];
  EXPECT_EQ(FormatTimeText(buf, sizeof buf, "%Y-%m-%d", t), 10u);
  EXPECT_STREQ(buf, "2003-07-09");
  EXPECT_EQ(FormatTimeText(buf, 10, "%Y-%m-%d", t), 0u);  // no room for the zero byte
  EXPECT_STREQ(buf, "");
  // "a" takes one byte, and the pair with the zero byte needs three more, so four are needed where
  // three exist. The "a" already copied is given up too.
  char two[3];
  EXPECT_EQ(FormatTimeText(two, sizeof two, "a年", t), 0u);  // a pair never splits
  TimeStamp none = t;
  none.time = -1;
  EXPECT_EQ(none.Format("%Y"), "");
  // Longer than the 255 characters that Format's own buffer can hold.
  std::string longFormat(300, 'x');
  EXPECT_EQ(t.Format(longFormat.c_str()), "");
}

TEST_F(TimeStampTest, StylesAndSeparators) {
  TimeStamp t = At(2003, 7, 9, 8, 5, 1, 7);
  struct Case {
    int date, time;
    char dsep, tsep;
    const char* want;
  } cases[] = {
      {1, 3, '-', ':', "2003-07-09 08:05:01"},
      {2, 0, '-', ':', "2003-7-9"},
      {0, 10, '-', ':', "05:01.007"},
      {0, 3, '-', ':', "08:05:01"},
      {0, 0, '-', ':', ""},
      {4, 8, '/', '.', "03/7/9 8.05"},
      {9, 14, '-', ':', "07-09 8:05:01.007"},
      {10, 12, '.', ':', "7.9 AM 8:05:01.007"},
      {5, 1, '-', ':', "2003-07 AM 08:05:01"},
      {99, -1, '-', ':', ""},  // out-of-range styles count as none
  };
  for (const Case& c : cases)
    EXPECT_EQ(t.FormatStyle(c.date, c.time, c.dsep, c.tsep), c.want) << c.date << "/" << c.time;
  // The 12-hour styles at half past midnight, an hour the table's fixed time does not reach.
  EXPECT_EQ(At(2003, 7, 9, 0, 30, 0, 0).FormatStyle(0, 1), "AM 12:30:00");

  EXPECT_EQ(t.FormatStyleCn(1, 3), "2003年07月09日 08:05:01");
  EXPECT_EQ(t.FormatStyleCn(2, 0), "2003年7月9日");
  EXPECT_EQ(t.FormatStyleCn(8, 0), "03年7月");
  EXPECT_EQ(t.FormatStyleCn(10, 0), "7月9日");
  EXPECT_EQ(t.FormatStyleCn(0, 7), "08:05");
  EXPECT_EQ(t.FormatStyleCn(0, 0), "");
  EXPECT_EQ(FormatClock(t.time), "08:05:01");
}

TEST(OsLockTest, ReentrantAndExclusive) {
  OS_LOCK lock = OsCreateLock();
  ASSERT_NE(lock, nullptr);
  OsLock(lock);
  OsLock(lock);  // the holder may enter again
  OsUnlock(lock);
  // Two entries need two exits: if the second unlock did not release the lock, the threads below
  // would wait forever.
  OsUnlock(lock);
  // A plain long, so only the lock keeps the increments of the threads from overwriting each
  // other. Four threads with 10000 rounds each must give exactly 40000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) {
        OsLock(lock);
        ++counter;
        OsUnlock(lock);
      }
    });
  // Joining first makes the count final and leaves no thread using the lock when it is destroyed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 40000);
  OsDestroyLock(lock);
}
