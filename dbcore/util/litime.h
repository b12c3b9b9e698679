// CLiTime: the core's date-and-time value with its own proleptic Gregorian
// day count from 1 January of year 1, a pattern-driven text form and parser,
// plus the calendar helpers GetMaxDay and DateValid and the interval DiffTime.
#pragma once

#include "platform/cstring.h"
#include "platform/types.h"

struct SYSTEMTIME;

class CLiTime {
 public:
  // Stores the seven fields, each cut to its width (year 16-bit signed,
  // month to second 16-bit unsigned, milliseconds 32-bit signed).
  constexpr CLiTime(int year = 0, int month = 0, int day = 0, int hour = 0, int minute = 0,
                    int second = 0, int milliSecond = 0)
      : m_nYear(static_cast<short>(year)),
        m_nMonth(static_cast<WORD>(month)),
        m_nDay(static_cast<WORD>(day)),
        m_nHour(static_cast<WORD>(hour)),
        m_nMinute(static_cast<WORD>(minute)),
        m_nSecond(static_cast<WORD>(second)),
        m_nMilliSecond(milliSecond) {}
  // The date `dayCount` days after 1 January of year 1 (0 gives that day),
  // with the given time of day and millisecond 0. The inverse of GetTotalDays.
  CLiTime(DWORD dayCount, int hour, int minute, int second);

  void Set(int year, int month, int day, int hour, int minute, int second, int milliSecond);
  void SetNull();
  // 1 when every field equals TIMENULL's.
  int IsNull() const;
  // DateValid of year, month and day; the time fields play no part.
  int IsValid() const;
  // All seven fields from the local clock, milliseconds included.
  void Now();
  // Year, month and day from the local date; the time fields stay.
  void Today();

  static bool IsYunYear(int year);
  // Days of the month, 0 for a month outside 1 to 12.
  static int GetDaysForMonth(int year, int month);
  // Days from 1 January of year 1 to this date (modulo 2^32 for dates that
  // are not real, such as a time of day).
  DWORD GetTotalDays() const;

  // 1 when all seven fields are equal, milliseconds included.
  int operator==(const CLiTime& other) const;
  // 1 later, -1 earlier, 0 equal; years signed, then month to second;
  // milliseconds are not compared.
  int Compare(const CLiTime& other) const;

  // Writes the text form for `pattern` (Y/y year, M month, D/d day, H/h hour,
  // m minute, S/s second; other characters copied) into `output`, which the
  // caller sizes: at most strlen(pattern) + 1 bytes are written. A null value
  // writes an empty text. The fields are first reduced into their printable
  // ranges and stored back.
  void Format(const char* pattern, char* output);
  // The same text form as a CString (no length limit).
  void Format(const char* pattern, CString& output);
  // Reads a value by pattern. `length` 0 or less: the text's own length.
  // An impossible date, a time field out of range, a year beyond the field's
  // range, or a null text or pattern gives the null value.
  void FromStr(const char* text, const char* pattern, int length = 0);
  // FromStr of `length` bytes (above 0); true when Format with the same
  // pattern gives exactly this text back.
  bool FromFormText(const char* text, int length, const char* pattern);
  // FromStr's end: the date and time of the six fields read (year, month,
  // day, hour, minute, second), or the null time when they make none.
  void SetFromFields(const long long fields[6]);

  // The null value: every field 99.
  static const CLiTime TIMENULL;

  short m_nYear;
  WORD m_nMonth;
  WORD m_nDay;
  WORD m_nHour;
  WORD m_nMinute;
  WORD m_nSecond;
  LONG m_nMilliSecond;
};

// Days of the month: 28/29 for February by the leap-year rule, 30 for April,
// June, September and November, 31 for every other month number.
int GetMaxDay(int year, int month);
// 1 when year >= 0, month 1 to 12 and day 1 to GetMaxDay(year, month).
int DateValid(int year, int month, int day);

// Seconds from `first` to `second` (negative when `second` is earlier),
// milliseconds included, counted over the whole dates so that an interval
// across a month or year end is right. Time-outs should rather be measured
// with GetTickCount, which never goes back.
double DiffTime(const SYSTEMTIME& first, const SYSTEMTIME& second);
