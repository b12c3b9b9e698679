// CTime and CTimeSpan over time_t; local time through localtime_r, so the
// calls are safe from any thread.
#include "platform/ctime.h"

#include <cstdio>
#include <cstring>
#include <string>

// ---- CTimeSpan ------------------------------------------------------------

CTimeSpan::CTimeSpan(LONG days, int hours, int minutes, int seconds)
    : m_timeSpan((time_t)seconds + 60 * ((time_t)minutes + 60 * ((time_t)hours + 24 * (time_t)days))) {}

// Integer division truncates toward zero, so -90061 seconds gives -1 day, not -2.
LONG CTimeSpan::GetDays() const { return (LONG)(m_timeSpan / (24 * 3600)); }
LONG CTimeSpan::GetTotalHours() const { return (LONG)(m_timeSpan / 3600); }
// Takes the whole days out of the total hours: 90061 seconds is 25 hours and 1 day, so 25 - 24 =
// 1. Both totals truncate toward zero, so a negative span gives a negative or zero part.
int CTimeSpan::GetHours() const { return (int)(GetTotalHours() - GetDays() * 24); }
LONG CTimeSpan::GetTotalMinutes() const { return (LONG)(m_timeSpan / 60); }
int CTimeSpan::GetMinutes() const { return (int)(GetTotalMinutes() - GetTotalHours() * 60); }
int CTimeSpan::GetSeconds() const { return (int)(m_timeSpan - (time_t)GetTotalMinutes() * 60); }

CString CTimeSpan::Format(const char* format) const {
  CString out;
  if (format == nullptr) return out;
  char part[32];
  for (const char* p = format; *p != 0; ++p) {
    // A percent sign at the very end is copied as it stands. Without the p[1] test the step below
    // would land on the terminator and the loop would then run past it.
    if (*p != '%' || p[1] == 0) {
      out += *p;
      continue;
    }
    ++p;
    switch (*p) {
      case 'D': snprintf(part, sizeof(part), "%ld", (long)GetDays()); out += part; break;
      // The width of two includes a sign, so -1 hour prints as "-1" and each part of a negative
      // span carries its own minus.
      case 'H': snprintf(part, sizeof(part), "%02d", GetHours()); out += part; break;
      case 'M': snprintf(part, sizeof(part), "%02d", GetMinutes()); out += part; break;
      case 'S': snprintf(part, sizeof(part), "%02d", GetSeconds()); out += part; break;
      case '%': out += '%'; break;
      default: out += '%'; out += *p; break;
    }
  }
  return out;
}

// ---- CTime ----------------------------------------------------------------

CTime::CTime(int year, int month, int day, int hour, int minute, int second, int dst) {
  struct tm t;
  memset(&t, 0, sizeof(t));
  // struct tm counts years from 1900 and months from 0, so January 2024 is stored as 124 and 0.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = dst;
  m_time = mktime(&t);
}

CTime CTime::GetCurrentTime() { return CTime(time(nullptr)); }

struct tm* CTime::GetLocalTm(struct tm* tm) const {
  if (tm == nullptr) return nullptr;
  return localtime_r(&m_time, tm);
}

struct tm* CTime::GetGmtTm(struct tm* tm) const {
  if (tm == nullptr) return nullptr;
  return gmtime_r(&m_time, tm);
}

struct tm CTime::Local() const {
  struct tm t;
  // After a failed conversion the zeros read back as year 1900, month 1, day 0.
  if (localtime_r(&m_time, &t) == nullptr) memset(&t, 0, sizeof(t));
  return t;
}

int CTime::GetYear() const { return Local().tm_year + 1900; }
int CTime::GetMonth() const { return Local().tm_mon + 1; }
int CTime::GetDay() const { return Local().tm_mday; }
int CTime::GetHour() const { return Local().tm_hour; }
int CTime::GetMinute() const { return Local().tm_min; }
int CTime::GetSecond() const { return Local().tm_sec; }
int CTime::GetDayOfWeek() const { return Local().tm_wday + 1; }

namespace {

CString FormatTm(const struct tm* t, const char* format) {
  // A null t is a failed conversion in the caller. An empty format leaves early because strftime
  // would return 0 for it on each try.
  if (t == nullptr || format == nullptr || *format == 0) return CString();
  // strftime cannot tell "too small" from "empty result"; grow a few times.
  std::string buf(256, '\0');
  // The buffer sizes tried are 256, 1024, 4096, 16384, 65536 and 262144 bytes; a result that fits
  // none of them comes back empty.
  for (int tries = 0; tries < 6; ++tries) {
    size_t n = strftime(buf.data(), buf.size(), format, t);
    if (n > 0) return CString(buf.data(), (int)n);
    buf.resize(buf.size() * 4);
  }
  return CString();
}

}  // namespace

CString CTime::Format(const char* format) const {
  struct tm t;
  return FormatTm(GetLocalTm(&t), format);
}

CString CTime::FormatGmt(const char* format) const {
  struct tm t;
  return FormatTm(GetGmtTm(&t), format);
}
