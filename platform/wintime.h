// Clocks and calendar records in the manner of the original platform: the
// millisecond tick count, SYSTEMTIME and FILETIME with their conversions,
// and the C runtime's clock with milliseconds (_ftime).
//   SYSTEMTIME  year, month 1-12, weekday 0 (Sunday)-6, day, hour, minute,
//               second, milliseconds: eight WORDs
//   FILETIME    100-nanosecond intervals since 1 January 1601 UTC, split into
//               a low and a high DWORD (stored low word first)
// Local time is the process's time zone (TZ) at the instant converted.
#pragma once

#include <ctime>

#include "platform/types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
typedef FILETIME* LPFILETIME;

// Milliseconds since an arbitrary start (the system's boot), from a clock that
// never goes back; the 32-bit form wraps to 0 after about 49.7 days, so
// callers compare tick counts by unsigned difference.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// The current date and time, local or UTC, to the millisecond.
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);

// Calendar record to interval count and back, without any time-zone change.
// SystemTimeToFileTime ignores wDayOfWeek and fails (FALSE,
// ERROR_INVALID_PARAMETER) for a field out of range or a year outside
// 1601-30827; FileTimeToSystemTime fails for counts of 2^63 and above.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
// UTC to the local time of that instant and back (an ambiguous local time in
// a daylight-saving change is taken as the system's mktime takes it).
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);

// Seconds and nanoseconds since 1970 UTC (as a file's stat gives them) to a
// FILETIME, and a FILETIME to whole seconds since 1970 (rounded down).
FILETIME FileTimeFromUnixTime(time_t seconds, long nanoseconds = 0);
time_t UnixTimeFromFileTime(const FILETIME& fileTime);

// The C runtime's clock record with milliseconds: seconds since 1970 UTC,
// milliseconds, minutes west of UTC (without daylight saving) and whether
// daylight saving is in effect now.
struct _timeb {
  time_t time;
  unsigned short millitm;
  short timezone;
  short dstflag;
};
void _ftime(struct _timeb* now);
