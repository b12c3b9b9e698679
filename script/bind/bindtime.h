// Dates between scripts and the database core: a core date read as local
// time (daylight saving not applied) and a script Date split in local time.
#pragma once

#include <cstdint>
#include <ctime>

#include "dbcore/util/litime.h"
#include "script/engine/value.h"

// The Date of a core date; -1 (the invalid date) when mktime cannot give
// one that a Date holds.
inline ScriptValue DateOfTime(const CLiTime& time) {
  std::tm parts{};
  parts.tm_year = time.m_nYear - 1900;
  parts.tm_mon = time.m_nMonth - 1;
  parts.tm_mday = time.m_nDay;
  parts.tm_hour = time.m_nHour;
  parts.tm_min = time.m_nMinute;
  parts.tm_sec = time.m_nSecond;
  parts.tm_isdst = 0;
  const time_t seconds = std::mktime(&parts);
  if (seconds == time_t(-1) || seconds < INT32_MIN || seconds > INT32_MAX) return ScriptValue::FromDate(-1);
  return ScriptValue::FromDate(static_cast<int32_t>(seconds));
}

// The core date of a Date in local time; false for the invalid date, a
// time before 1970 and one localtime cannot split.
inline bool TimeOfDate(int32_t date, CLiTime& time) {
  if (date < 0) return false;
  const time_t seconds = date;
  std::tm parts{};
  if (!localtime_r(&seconds, &parts)) return false;
  time = CLiTime(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return true;
}
