// Tick counts, calendar records and their conversions.
#include "platform/wintime.h"

#include <time.h>

#include <cerrno>

#include "platform/lasterror.h"

namespace {

const LONGLONG kTicksPerSecond = 10000000;             // FILETIME units per second
const LONGLONG kSecondsFrom1601To1970 = 11644473600LL;  // 134774 days

// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
ULONGLONG Join(const FILETIME& time) { return (ULONGLONG)time.dwHighDateTime << 32 | time.dwLowDateTime; }

FILETIME Split(ULONGLONG value) {
  FILETIME time;
  time.dwLowDateTime = (DWORD)value;
  time.dwHighDateTime = (DWORD)(value >> 32);
  return time;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last in its year.
  y -= m <= 2;
  // Division in C++ rounds toward zero; the -399 makes negative years round down to their 400-year
  // era.
  LONGLONG era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = (unsigned)(y - era * 400);
  // Days since 1 March: five months from March on span 153 days. 1 January gives (153 * 10 + 2) /
  // 5 = 306.
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the day number of 1970-01-01 counted from 0000-03-01.
  // That date gives era 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + (LONGLONG)doe - 719468;
}

void CivilFromDays(LONGLONG z, LONGLONG& y, unsigned& m, unsigned& d) {
  z += 719468;
  LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = (unsigned)(z - era * 146097);
  // Takes out the leap days before dividing by 365, so the last day of a leap year does not spill
  // into the next year. For day 0, doe 135080 gives 134991 / 365 = 369.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March as 0, so 10 and 11 are January and February; the next line moves those
  // two into the following calendar year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = (LONGLONG)yoe + era * 400 + (m <= 2);
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m) {
  static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12. SystemTimeToFileTime tests the month before it calls this.
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

void FromTm(const struct tm& tm, long milliseconds, LPSYSTEMTIME time) {
  time->wYear = (WORD)(tm.tm_year + 1900);
  time->wMonth = (WORD)(tm.tm_mon + 1);
  time->wDayOfWeek = (WORD)tm.tm_wday;
  time->wDay = (WORD)tm.tm_mday;
  time->wHour = (WORD)tm.tm_hour;
  time->wMinute = (WORD)tm.tm_min;
  time->wSecond = (WORD)tm.tm_sec;
  time->wMilliseconds = (WORD)milliseconds;
}

// The clock's present moment, broken down by localtime_r or gmtime_r.
void NowAsSystemTime(struct tm* (*breakDown)(const time_t*, struct tm*), LPSYSTEMTIME time) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm tm;
  breakDown(&now.tv_sec, &tm);
  FromTm(tm, now.tv_nsec / 1000000, time);
}

BOOL Fail() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// FILETIME value as seconds since 1970 (rounded down) and the rest in units.
void ToUnix(ULONGLONG value, LONGLONG& seconds, LONGLONG& rest) {
  // Divides before subtracting, so moments before 1970 give negative seconds while the rest stays
  // between 0 and 9999999.
  seconds = (LONGLONG)(value / kTicksPerSecond) - kSecondsFrom1601To1970;
  rest = (LONGLONG)(value % kTicksPerSecond);
}

}  // namespace

// Keeps the low 32 bits, so it wraps to 0 after about 49.7 days; the unsigned difference of two
// counts stays right across one wrap.
DWORD GetTickCount() { return (DWORD)GetTickCount64(); }

ULONGLONG GetTickCount64() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (ULONGLONG)now.tv_sec * 1000u + (ULONGLONG)now.tv_nsec / 1000000u;
}

void GetLocalTime(LPSYSTEMTIME time) { NowAsSystemTime(localtime_r, time); }

void GetSystemTime(LPSYSTEMTIME time) { NowAsSystemTime(gmtime_r, time); }

void GetSystemTimeAsFileTime(LPFILETIME time) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  *time = FileTimeFromUnixTime(now.tv_sec, now.tv_nsec);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME fileTime) {
  if (st == nullptr || fileTime == nullptr) return Fail();
  // wDayOfWeek is neither checked nor used; the date alone decides.
  if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
      st->wMilliseconds > 999)
    return Fail();
  LONGLONG days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
  // 1970-01-01 00:00:00 has days 0 and gives 11644473600 seconds, stored as 116444736000000000
  // units.
  LONGLONG seconds = (days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond) + kSecondsFrom1601To1970;
  *fileTime = Split((ULONGLONG)seconds * kTicksPerSecond + (ULONGLONG)st->wMilliseconds * 10000u);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME st) {
  if (fileTime == nullptr || st == nullptr) return Fail();
  ULONGLONG value = Join(*fileTime);
  if (value >> 63) return Fail();
  LONGLONG seconds, rest;
  ToUnix(value, seconds, rest);
  // Rounds down for times before 1970 too: -1 second gives day -1 and second 86399, which is
  // 23:59:59 of the day before.
  LONGLONG days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  LONGLONG secondOfDay = seconds - days * 86400;
  LONGLONG year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  st->wYear = (WORD)year;
  st->wMonth = (WORD)month;
  st->wDay = (WORD)day;
  // Sunday is 0. Adding 11 keeps the sum positive for negative days: day 0 gives 4, day -1 gives
  // 3.
  st->wDayOfWeek = (WORD)(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  st->wHour = (WORD)(secondOfDay / 3600);
  st->wMinute = (WORD)(secondOfDay / 60 % 60);
  st->wSecond = (WORD)(secondOfDay % 60);
  st->wMilliseconds = (WORD)(rest / 10000);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
  if (fileTime == nullptr || localFileTime == nullptr) return Fail();
  ULONGLONG value = Join(*fileTime);
  LONGLONG seconds, rest;
  ToUnix(value, seconds, rest);
  time_t t = (time_t)seconds;
  struct tm tm;
  // Yields the zone's offset at the converted moment, so daylight saving follows that date and not
  // today's.
  if (localtime_r(&t, &tm) == nullptr) return Fail();
  LONGLONG local = (LONGLONG)value + (LONGLONG)tm.tm_gmtoff * kTicksPerSecond;
  if (local < 0) return Fail();
  *localFileTime = Split((ULONGLONG)local);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) {
  if (localFileTime == nullptr || fileTime == nullptr) return Fail();
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(localFileTime, &st)) return FALSE;
  LONGLONG seconds, rest;
  // Only the rest is used: the calendar record stops at milliseconds, and this carries the finer
  // units over to the result.
  ToUnix(Join(*localFileTime), seconds, rest);
  struct tm tm = {};
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  // Lets mktime work out from the zone's rules whether daylight saving applies.
  tm.tm_isdst = -1;
  // -1 is also a valid result, one second before 1970, so only errno can tell it from a failure;
  // it must be cleared first.
  errno = 0;
  time_t utc = mktime(&tm);
  if (utc == (time_t)-1 && errno != 0) return Fail();
  LONGLONG value = ((LONGLONG)utc + kSecondsFrom1601To1970) * kTicksPerSecond + rest;
  if (value < 0) return Fail();
  *fileTime = Split((ULONGLONG)value);
  return TRUE;
}

FILETIME FileTimeFromUnixTime(time_t seconds, long nanoseconds) {
  LONGLONG value = ((LONGLONG)seconds + kSecondsFrom1601To1970) * kTicksPerSecond + nanoseconds / 100;
  // Moments before 1601 have no FILETIME value and become 0.
  return Split(value < 0 ? 0 : (ULONGLONG)value);
}

time_t UnixTimeFromFileTime(const FILETIME& fileTime) {
  LONGLONG seconds, rest;
  ToUnix(Join(fileTime), seconds, rest);
  return (time_t)seconds;
}

void _ftime(struct _timeb* now) {
  timespec clock;
  clock_gettime(CLOCK_REALTIME, &clock);
  struct tm tm;
  localtime_r(&clock.tv_sec, &tm);
  now->time = clock.tv_sec;
  now->millitm = (unsigned short)(clock.tv_nsec / 1000000);
  now->dstflag = tm.tm_isdst > 0 ? 1 : 0;
  // Minutes west of UTC without daylight saving, which is taken to be one hour. An offset of 7200
  // in summer gives -(7200 - 3600) / 60 = -60.
  now->timezone = (short)(-(tm.tm_gmtoff - (tm.tm_isdst > 0 ? 3600 : 0)) / 60);
}
