// CTime: an absolute time as seconds since 1970 (time_t), read in local time;
// CTimeSpan: a signed difference of two times in seconds.
// Archives carry a CTime as a DWORD of its seconds (see carchive.h).
#pragma once

#include <ctime>

#include "platform/cstring.h"
#include "platform/types.h"

class CTimeSpan {
 public:
  CTimeSpan() : m_timeSpan(0) {}
  CTimeSpan(time_t seconds) : m_timeSpan(seconds) {}
  CTimeSpan(LONG days, int hours, int minutes, int seconds);

  LONG GetDays() const;           // whole days (truncated toward zero)
  LONG GetTotalHours() const;
  int GetHours() const;           // -23..23, the hours beyond whole days
  LONG GetTotalMinutes() const;
  int GetMinutes() const;         // -59..59
  time_t GetTotalSeconds() const { return m_timeSpan; }
  int GetSeconds() const;         // -59..59

  // "%D" days, "%H" hours, "%M" minutes, "%S" seconds (two digits each
  // except days), "%%" a percent sign; every other byte is copied.
  CString Format(const char* format) const;

  CTimeSpan operator+(CTimeSpan other) const { return CTimeSpan(m_timeSpan + other.m_timeSpan); }
  CTimeSpan operator-(CTimeSpan other) const { return CTimeSpan(m_timeSpan - other.m_timeSpan); }
  CTimeSpan& operator+=(CTimeSpan other) { m_timeSpan += other.m_timeSpan; return *this; }
  CTimeSpan& operator-=(CTimeSpan other) { m_timeSpan -= other.m_timeSpan; return *this; }
  CTimeSpan operator-() const { return CTimeSpan(-m_timeSpan); }
  bool operator==(CTimeSpan other) const { return m_timeSpan == other.m_timeSpan; }
  bool operator!=(CTimeSpan other) const { return m_timeSpan != other.m_timeSpan; }
  bool operator<(CTimeSpan other) const { return m_timeSpan < other.m_timeSpan; }
  bool operator>(CTimeSpan other) const { return m_timeSpan > other.m_timeSpan; }
  bool operator<=(CTimeSpan other) const { return m_timeSpan <= other.m_timeSpan; }
  bool operator>=(CTimeSpan other) const { return m_timeSpan >= other.m_timeSpan; }

 private:
  time_t m_timeSpan;
};

class CTime {
 public:
  CTime() : m_time(0) {}
  CTime(time_t time) : m_time(time) {}
  // Local date and time; dst < 0 lets the C library decide whether summer
  // time applies. Fields out of range are normalised as mktime does; a date
  // that cannot be represented gives the time -1.
  CTime(int year, int month, int day, int hour, int minute, int second, int dst = -1);

  static CTime GetCurrentTime();

  time_t GetTime() const { return m_time; }
  // Local broken-down time into *tm (when given); returns tm, or null when
  // the time cannot be converted.
  struct tm* GetLocalTm(struct tm* tm) const;
  struct tm* GetGmtTm(struct tm* tm) const;

  // Fields in local time. GetMonth 1..12, GetDayOfWeek 1 (Sunday)..7.
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;

  // strftime forms, local time or UTC.
  CString Format(const char* format) const;
  CString FormatGmt(const char* format) const;

  CTimeSpan operator-(CTime other) const { return CTimeSpan(m_time - other.m_time); }
  CTime operator+(CTimeSpan span) const { return CTime(m_time + span.GetTotalSeconds()); }
  CTime operator-(CTimeSpan span) const { return CTime(m_time - span.GetTotalSeconds()); }
  CTime& operator+=(CTimeSpan span) { m_time += span.GetTotalSeconds(); return *this; }
  CTime& operator-=(CTimeSpan span) { m_time -= span.GetTotalSeconds(); return *this; }
  bool operator==(CTime other) const { return m_time == other.m_time; }
  bool operator!=(CTime other) const { return m_time != other.m_time; }
  bool operator<(CTime other) const { return m_time < other.m_time; }
  bool operator>(CTime other) const { return m_time > other.m_time; }
  bool operator<=(CTime other) const { return m_time <= other.m_time; }
  bool operator>=(CTime other) const { return m_time >= other.m_time; }

 private:
  struct tm Local() const;  // zero-filled when the time cannot be converted

  time_t m_time;
};
