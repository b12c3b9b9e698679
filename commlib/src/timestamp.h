// Time stamps with milliseconds and their text forms: a strftime-like format
// with a milliseconds conversion, numbered date and time styles, and word
// date styles with Chinese suffixes. Owns no stored format.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "platform/types.h"

// A time with milliseconds, laid out as the C runtime's clock call fills it.
struct TimeStamp {
  time_t time;      // seconds since 1 January 1970 UTC; -1: no time
  WORD millitm;     // 0 to 999
  short timezone;   // minutes west of UTC; not read by the formatting
  short dstflag;    // not read by the formatting

  // Format's text, or "" when time is -1 or the text exceeds 255 bytes.
  std::string Format(const char* format) const;
  // Date style 0..10 and time style 0..14 (see timestamp.cpp); an index out
  // of range counts as 0. "-" in the date part becomes dateSep, ":" in the
  // time part becomes timeSep; a blank joins both parts when both are present.
  std::string FormatStyle(int dateStyle, int timeStyle, char dateSep = '-', char timeSep = ':') const;
  // Word date style 0..10 (year, month and day followed by 年, 月, 日), then a
  // blank and the time style when both are present.
  std::string FormatStyleCn(int wordDateStyle, int timeStyle) const;
};

// Fills stamp from the system clock (local time zone and daylight flag).
void FillTimeStamp(TimeStamp& stamp);

// Formats stamp in local time into buffer: conversions %a %A %b %B %c %d %H %I
// %j %l (milliseconds) %m %M %p %S %U %w %W %x %X %y %Y %%, with "#" after "%"
// dropping leading zeros (and choosing the long date for %x and %c); other
// conversion letters write nothing. Returns the length written without the
// zero byte, or 0 (buffer emptied) when text and zero byte do not fit in size.
size_t FormatTimeText(char* buffer, size_t size, const char* format, const TimeStamp& stamp);

// "HH:MM:SS" of the local time.
std::string FormatClock(time_t t);
