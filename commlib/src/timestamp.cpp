// Time-stamp formatting of the utility library (see timestamp.h). Names and
// pictures are those of the C locale, whatever locale the process runs in.
#include "commlib/src/timestamp.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "commlib/src/text.h"

namespace {

// Turns a time stamp into text by walking a format string once. FormatTimeText breaks the time
// down into local fields, copies literal characters into an Out and hands each % conversion to
// Convert, which writes through the same Out. The style methods only build such a format from the
// tables below and pass it to TimeStamp::Format, so they follow the same conversion rules. Once
// Out is marked full the whole text is given up, not cut short. FillTimeStamp and FormatClock
// stand apart from this path.
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// The position in the table is the style number callers pass, so entries must keep their order.
// The "-" here is also the mark FormatStyle replaces with the caller's separator.
const char* const kDateStyles[] = {"",         "%Y-%m-%d", "%Y-%#m-%#d", "%y-%m-%d", "%y-%#m-%#d", "%Y-%m",
                                   "%Y-%#m",   "%y-%m",    "%y-%#m",     "%m-%d",    "%#m-%#d"};
const char* const kTimeStyles[] = {"",        "%p %I:%M:%S",   "%p %#I:%M:%S",    "%H:%M:%S",
                                   "%#H:%M:%S", "%I:%M",       "%#I:%M",          "%H:%M",
                                   "%#H:%M",  "%M:%S",         "%M:%S.%l",        "%p %I:%M:%S.%l",
                                   "%p %#I:%M:%S.%l", "%H:%M:%S.%l", "%#H:%M:%S.%l"};
const char* const kWordDateStyles[] = {"",
                                       "%Y年%m月%d日",
                                       "%Y年%#m月%#d日",
                                       "%y年%m月%d日",
                                       "%y年%#m月%#d日",
                                       "%Y年%m月",
                                       "%Y年%#m月",
                                       "%y年%m月",
                                       "%y年%#m月",
                                       "%m月%d日",
                                       "%#m月%#d日"};

template <size_t N>
const char* Pick(const char* const (&table)[N], int index) {
  // The sign is tested before the cast, since -1 as size_t would be a huge index.
  return (index >= 0 && static_cast<size_t>(index) < N) ? table[index] : "";
}

// Bounded output: every Put fails once the text and its zero would not fit.
struct Out {
  char* buf;
  size_t size;
  size_t len = 0;
  // Stays set after the first failure, so a shorter later piece cannot slip in behind a missing
  // one.
  bool full = false;
  bool Put(const char* s, size_t n) {
    // The 1 keeps room for the zero byte, which Put itself does not write: ten characters need a
    // size of 11. The return value is false, and full is set on the way.
    if (full || len + n + 1 > size) return !(full = true);
    memcpy(buf + len, s, n);
    len += n;
    return true;
  }
  bool Put(const char* s) { return Put(s, strlen(s)); }
  bool Num(int value, int width, bool noZeros) {
    char tmp[16];
    if (noZeros)
      snprintf(tmp, sizeof tmp, "%d", value);
    else
      snprintf(tmp, sizeof tmp, "%0*d", width, value);
    return Put(tmp);
  }
};

// Counts the week starts up to this day; yday is zero-based and wday is the number of days since
// the week began. 5 January 2003, a Sunday, has yday 4: with Sunday as day 0 it is in week 1, but
// with Monday as day 0 its wday is 6, and 4 < 6 gives week 0.
int WeekOfYear(int yday, int wday) {
  if (yday < wday) return 0;
  return yday / 7 + (yday % 7 >= wday ? 1 : 0);
}

// False means only that the text did not fit. The fields of tm index the name tables unchecked, so
// tm must come from localtime_r or be equally in range.
bool Convert(Out& out, char conv, bool alt, const struct tm& tm, int millis) {
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  switch (conv) {
    case '%': return out.Put("%");
    case 'a': return out.Put(kDays[tm.tm_wday], 3);
    case 'A': return out.Put(kDays[tm.tm_wday]);
    case 'b': return out.Put(kMonths[tm.tm_mon], 3);
    case 'B': return out.Put(kMonths[tm.tm_mon]);
    case 'd': return out.Num(tm.tm_mday, 2, alt);
    case 'H': return out.Num(tm.tm_hour, 2, alt);
    case 'I': return out.Num(hour12, 2, alt);
    case 'j': return out.Num(tm.tm_yday + 1, 3, alt);
    // The flag is not passed on, because after a decimal point "7" would read as 700 milliseconds
    // instead of "007".
    case 'l': return out.Num(millis, 3, false);
    case 'm': return out.Num(tm.tm_mon + 1, 2, alt);
    case 'M': return out.Num(tm.tm_min, 2, alt);
    case 'p': return out.Put(tm.tm_hour < 12 ? "AM" : "PM");
    case 'S': return out.Num(tm.tm_sec, 2, alt);
    case 'U': return out.Num(WeekOfYear(tm.tm_yday, tm.tm_wday), 2, alt);
    case 'W': return out.Num(WeekOfYear(tm.tm_yday, tm.tm_wday == 0 ? 6 : tm.tm_wday - 1), 2, alt);
    case 'w': return out.Num(tm.tm_wday, 1, alt);
    case 'y': return out.Num(tm.tm_year % 100, 2, alt);
    case 'Y': return out.Num(tm.tm_year + 1900, 4, alt);
    case 'x':
    // %x stops after the date; %c adds a blank and falls into the time of %X, giving "7/9/03
    // 8:05:01".
    case 'c': {
      char tmp[96];
      if (alt)  // "dddd, MMMM dd, yyyy"
        snprintf(tmp, sizeof tmp, "%s, %s %02d, %04d", kDays[tm.tm_wday], kMonths[tm.tm_mon], tm.tm_mday,
                 tm.tm_year + 1900);
      else  // "M/d/yy"
        snprintf(tmp, sizeof tmp, "%d/%d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
      if (!out.Put(tmp)) return false;
      if (conv == 'x') return true;
      if (!out.Put(" ")) return false;
      [[fallthrough]];
    }
    case 'X': {  // "H:mm:ss"
      char tmp[32];
      snprintf(tmp, sizeof tmp, "%d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
      return out.Put(tmp);
    }
    default: return true;  // unknown letters write nothing
  }
}

}  // namespace

size_t FormatTimeText(char* buffer, size_t size, const char* format, const TimeStamp& stamp) {
  if (!buffer || size == 0) return 0;
  // Done before the other checks, so that each later return of 0 leaves an empty string.
  buffer[0] = '\0';
  if (!format) return 0;
  struct tm tm;
  time_t t = stamp.time;
  if (!localtime_r(&t, &tm)) return 0;
  Out out{buffer, size};
  for (const char* p = format; *p;) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {  // a double-byte character travels whole
      // A lead byte that ends the format is copied alone, which keeps p from stepping over the
      // zero byte.
      size_t n = p[1] ? 2 : 1;
      if (!out.Put(p, n)) break;
      p += n;
      continue;
    }
    if (c != '%') {
      if (!out.Put(p, 1)) break;
      ++p;
      continue;
    }
    ++p;
    bool alt = false;
    if (*p == '#') {
      alt = true;
      ++p;
    }
    // A format ending in "%" or "%#" drops that tail but keeps the text before it, since full is
    // not set.
    if (!*p) break;
    // The remainder holds the milliseconds to three digits even if millitm is above 999.
    if (!Convert(out, *p, alt, tm, stamp.millitm % 1000)) break;
    ++p;
  }
  // The loop also breaks on an unfinished conversion, so full, not the break, tells whether the
  // text is void.
  if (out.full) {
    buffer[0] = '\0';
    return 0;
  }
  buffer[out.len] = '\0';
  return out.len;
}

std::string TimeStamp::Format(const char* format) const {
  if (time == static_cast<time_t>(-1)) return std::string();
  char buf[256];
  size_t n = FormatTimeText(buf, sizeof buf, format, *this);
  return std::string(buf, n);
}

std::string TimeStamp::FormatStyle(int dateStyle, int timeStyle, char dateSep, char timeSep) const {
  std::string date = Pick(kDateStyles, dateStyle);
  std::string clock = Pick(kTimeStyles, timeStyle);
  if (date.empty() && clock.empty()) return std::string();
  // Separators are exchanged in the format, before any value is written. Date style 4 with '/' and
  // time style 8 with '.' become "%y/%#m/%#d" and "%#H.%M", which give "03/7/9 8.05".
  if (dateSep != '-') date = ReplaceChar(date, '-', dateSep);
  if (timeSep != ':') clock = ReplaceChar(clock, ':', timeSep);
  std::string format = date;
  if (!clock.empty()) format += (date.empty() ? "" : " ") + clock;
  return Format(format.c_str());
}

std::string TimeStamp::FormatStyleCn(int wordDateStyle, int timeStyle) const {
  std::string date = Pick(kWordDateStyles, wordDateStyle);
  std::string clock = Pick(kTimeStyles, timeStyle);
  if (date.empty() && clock.empty()) return std::string();
  std::string format = date;
  if (!clock.empty()) format += (date.empty() ? "" : " ") + clock;
  return Format(format.c_str());
}

void FillTimeStamp(TimeStamp& stamp) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  stamp.time = tv.tv_sec;
  stamp.millitm = static_cast<WORD>(tv.tv_usec / 1000);
  struct tm tm;
  localtime_r(&stamp.time, &tm);
  // tm_gmtoff counts seconds east of UTC, hence the minus: UTC+8 is 28800 and gives -480.
  stamp.timezone = static_cast<short>(-tm.tm_gmtoff / 60);
  // A negative tm_isdst means unknown and is stored as 0.
  stamp.dstflag = static_cast<short>(tm.tm_isdst > 0);
}

// Unlike TimeStamp::Format, this gives -1 no special meaning and formats it as the second before
// 1970 UTC.
std::string FormatClock(time_t t) {
  struct tm tm;
  if (!localtime_r(&t, &tm)) return std::string();
  char buf[16];
  snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}
