// Module VBSDate: VBScript-named date functions over the local calendar.
// Dates are seconds since 1970 UTC as 32-bit values; -1 is the invalid date.
#include <locale.h>
#include <time.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "script/lib/libmodules.h"
#include "script/lib/scriptstrings.h"

using namespace scriptlib;

namespace {

#define NEEDS(n) \
  if (args.Count() < (n)) return ScriptValue();

enum Interval { IV_NONE, IV_YEAR, IV_MONTH, IV_DAY_OF_YEAR, IV_DAY, IV_WEEK, IV_WEEKDAY, IV_HOUR, IV_MINUTE, IV_SECOND };

int IntervalCode(const ScriptValue& value) {
  static const char* const names[] = {"yyyy", "mm", "y", "d", "ww", "w", "h", "m", "s"};
  std::string scratch;
  const std::string& text = value.TextForm(scratch);
  for (int i = 0; i < 9; ++i)
    if (text == names[i]) return i + 1;
  return IV_NONE;
}

// The zone setting is followed at each call. A changed TZ is taken at once.
// With TZ unset, glibc's tzset stats the zone file on every call (a path walk
// that cost more than the rest of a date function): that file is looked at
// again at most once a second per thread.
void FollowZone() {
  constexpr size_t KEPT_TZ = 256;
  thread_local char seen[KEPT_TZ];
  thread_local int seenState = 0;  // 0 not yet, 1 unset, 2 the text in seen
  thread_local int64_t fileCheckedAt = 0;
  const char* tz = getenv("TZ");
  if (tz) {
    size_t n = strlen(tz);
    if (seenState == 2 && n < KEPT_TZ && memcmp(seen, tz, n + 1) == 0) return;
    tzset();
    if (n < KEPT_TZ) {
      memcpy(seen, tz, n + 1);
      seenState = 2;
    } else {
      seenState = 0;
    }
    return;
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  int64_t ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  if (seenState == 1 && ms - fileCheckedAt < 1000) return;
  tzset();
  seenState = 1;
  fileCheckedAt = ms;
}

// The date's local time; false for every negative date (no moment to name).
bool Local(int32_t date, tm& parts) {
  if (date < 0) return false;
  FollowZone();
  time_t t = date;
  return localtime_r(&t, &parts) != nullptr;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar
// (month 1 to 12).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  int64_t era = FloorDiv(year, 400);
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The fields as seconds of a clock that runs on local time, out-of-range
// fields carried over as mktime does.
int64_t LocalSeconds(const tm& parts) {
  int64_t year = static_cast<int64_t>(parts.tm_year) + 1900 + FloorDiv(parts.tm_mon, 12);
  int64_t month = parts.tm_mon - FloorDiv(parts.tm_mon, 12) * 12 + 1;
  int64_t days = DaysFromCivil(year, month, 1) + parts.tm_mday - 1;
  return days * 86400 + static_cast<int64_t>(parts.tm_hour) * 3600 + static_cast<int64_t>(parts.tm_min) * 60 +
         parts.tm_sec;
}

// mktime's answer found with localtime_r alone (mktime runs tzset, and with
// it the zone file's stat, on every call). Taken only where that answer is
// plain: the local time of the moment found gives back the fields with the
// daylight-saving flag asked for, and the zone's offset is the same two days
// on either side, so no other moment has those fields. False elsewhere
// (gaps, overlaps, a flag the moment does not have): mktime decides.
bool QuickMakeDate(const tm& parts, int64_t& out) {
  constexpr int64_t SPAN = 2 * 86400;
  int64_t local = LocalSeconds(parts);
  if (local < -SPAN || local > INT32_MAX + SPAN) return false;
  tm found{};
  time_t t = static_cast<time_t>(local);
  if (!localtime_r(&t, &found)) return false;
  for (int i = 0;; ++i) {
    time_t next = static_cast<time_t>(local - found.tm_gmtoff);
    if (next == t) break;
    if (i == 2) return false;
    t = next;
    if (!localtime_r(&t, &found)) return false;
  }
  if (found.tm_sec > 59 || LocalSeconds(found) != local) return false;
  if (parts.tm_isdst >= 0 && found.tm_isdst >= 0 && (parts.tm_isdst == 0) != (found.tm_isdst == 0)) return false;
  for (int64_t side : {-SPAN, SPAN}) {
    time_t near = static_cast<time_t>(t + side);
    tm around{};
    if (!localtime_r(&near, &around) || around.tm_gmtoff != found.tm_gmtoff) return false;
  }
  out = t;
  return true;
}

// mktime of the fields; -1 outside 1970..2^31-1 (glibc accepts moments on
// both sides of that range).
int32_t MakeDate(tm& parts) {
  FollowZone();
  int64_t t;
  if (!QuickMakeDate(parts, t)) t = mktime(&parts);
  if (t < 0 || t > INT32_MAX) return INVALID_DATE;
  return static_cast<int32_t>(t);
}

// A field moved by n; false when it leaves the range of int.
bool AddField(int& field, int64_t n) {
  int64_t v = static_cast<int64_t>(field) + n;
  if (v < INT_MIN || v > INT_MAX) return false;
  field = static_cast<int>(v);
  return true;
}

int64_t DayNumber(int32_t t) { return (static_cast<int64_t>(t) - timezone) / 86400; }

// The C locale, whatever the process locale is.
locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

constexpr size_t FORMAT_BUFFER = 4096;

// strftime in the C locale into 4,096 bytes; empty when the output does not fit.
std::string Format(const char* format, const tm& parts) {
  char buffer[FORMAT_BUFFER];
  size_t n = strftime_l(buffer, sizeof buffer, format, &parts, CLocale());
  return std::string(buffer, n);
}

ScriptValue DateResult(int32_t date) { return ScriptValue::FromDate(date); }

ScriptValue DateAdd(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(3)
  int code = IntervalCode(args[0]);
  int64_t n = args[1].ToInteger();
  tm parts{};
  if (!Local(args[2].ToDate(), parts)) return ScriptValue();
  bool ok = true;
  switch (code) {
    case IV_YEAR: ok = AddField(parts.tm_year, n); break;
    case IV_MONTH: ok = AddField(parts.tm_mon, n); break;
    case IV_WEEK: ok = AddField(parts.tm_mday, 7 * n); break;
    case IV_DAY_OF_YEAR:
    case IV_DAY:
    case IV_WEEKDAY: ok = AddField(parts.tm_mday, n); break;
    case IV_HOUR: ok = AddField(parts.tm_hour, n); break;
    case IV_MINUTE: ok = AddField(parts.tm_min, n); break;
    case IV_SECOND: ok = AddField(parts.tm_sec, n); break;
    default: break;
  }
  return DateResult(ok ? MakeDate(parts) : INVALID_DATE);
}

ScriptValue DateDiff(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(3)
  int code = IntervalCode(args[0]);
  int32_t t1 = args[1].ToDate(), t2 = args[2].ToDate();
  tm l1{}, l2{};
  if (!Local(t1, l1) || !Local(t2, l2)) return ScriptValue();
  int64_t d1 = DayNumber(t1), d2 = DayNumber(t2);
  switch (code) {
    case IV_YEAR: return Int(l2.tm_year - l1.tm_year);
    case IV_MONTH: return Int((static_cast<int64_t>(l2.tm_year) - l1.tm_year) * 12 + l2.tm_mon - l1.tm_mon);
    case IV_DAY_OF_YEAR:
    case IV_DAY:
    case IV_WEEKDAY: return Int(d2 - d1);
    case IV_WEEK: {
      int64_t w2 = (d2 - d1 + l1.tm_yday - l2.tm_wday + 1) / 7;
      int64_t w1 = (static_cast<int64_t>(l1.tm_yday) - l1.tm_wday + 1) / 7;
      return Int(w2 - w1);
    }
    case IV_HOUR: return Int(t2 / 3600 - t1 / 3600);
    case IV_MINUTE: return Int(t2 / 60 - t1 / 60);
    case IV_SECOND: return Int(static_cast<int64_t>(t2) - t1);
    default: return Int(0);
  }
}

ScriptValue DatePart(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(2)
  int code = IntervalCode(args[0]);
  tm l{};
  if (!Local(args[1].ToDate(), l)) return ScriptValue();
  switch (code) {
    case IV_YEAR: return Int(l.tm_year + 1900);
    case IV_MONTH: return Int(l.tm_mon + 1);
    case IV_DAY_OF_YEAR: return Int(l.tm_yday + 1);
    case IV_DAY: return Int(l.tm_mday);
    case IV_WEEK: return Int((l.tm_yday - l.tm_wday + 1) / 7 + 1);
    case IV_WEEKDAY: return Int(l.tm_wday + 1);
    case IV_HOUR: return Int(l.tm_hour);
    case IV_MINUTE: return Int(l.tm_min);
    case IV_SECOND: return Int(l.tm_sec);
    default: return Int(0);
  }
}

ScriptValue DateSerial(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(3)
  int64_t year = args[0].ToInteger();
  if (year < 100) year += 1900;
  auto optional = [&args](int i) -> int64_t {
    const ScriptValue* v = Given(args, i);
    return v ? v->ToInteger() : 0;
  };
  tm parts{};
  parts.tm_isdst = 0;  // local standard time
  bool ok = AddField(parts.tm_year, year - 1900) && AddField(parts.tm_mon, static_cast<int64_t>(args[1].ToInteger()) - 1) &&
            AddField(parts.tm_mday, args[2].ToInteger()) && AddField(parts.tm_hour, optional(3)) &&
            AddField(parts.tm_min, optional(4)) && AddField(parts.tm_sec, optional(5));
  return DateResult(ok ? MakeDate(parts) : INVALID_DATE);
}

ScriptValue DateValue(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  return DateResult(ParseDate(args[0].ToString().c_str()));
}

// One field of the date's local time.
template <int32_t (*Field)(const tm&)>
ScriptValue LocalField(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  tm l{};
  if (!Local(args[0].ToDate(), l)) return ScriptValue();
  return ScriptValue(Field(l));
}
int32_t DayOf(const tm& l) { return l.tm_mday; }
int32_t HourOf(const tm& l) { return l.tm_hour; }
int32_t MinuteOf(const tm& l) { return l.tm_min; }
int32_t MonthOf(const tm& l) { return l.tm_mon + 1; }
int32_t SecondOf(const tm& l) { return l.tm_sec; }
int32_t WeekdayOf(const tm& l) { return l.tm_wday + 1; }
int32_t YearOf(const tm& l) { return l.tm_year + 1900; }

ScriptValue FormatDateTime(ArgumentList& args, ScriptEnvironment*) {
  NEEDS(1)
  static const char* const formats[] = {"%Y-%m-%d %H:%M:%S", "%Y年%m月%d日", "%Y-%m-%d", "%H:%M:%S", "%H:%M"};
  tm l{};
  if (!Local(args[0].ToDate(), l)) return ScriptValue();
  std::string format = formats[0];
  if (const ScriptValue* f = Given(args, 1)) {
    if (f->Kind() == VK_STRING) {
      format = CText(*f);
    } else {
      int32_t n = f->ToInteger();
      if (n >= 0 && n <= 4) format = formats[n];
    }
  }
  return ScriptValue(Format(format.c_str(), l));
}

// The English month or weekday name of the date, full or abbreviated.
ScriptValue NameOf(ArgumentList& args, const char* full, const char* abbreviated) {
  NEEDS(1)
  tm l{};
  if (!Local(args[0].ToDate(), l)) return ScriptValue();
  const ScriptValue* flag = Given(args, 1);
  return ScriptValue(Format(flag && flag->ToInteger() != 0 ? abbreviated : full, l));
}
ScriptValue MonthName(ArgumentList& args, ScriptEnvironment*) { return NameOf(args, "%B", "%b"); }
ScriptValue WeekdayName(ArgumentList& args, ScriptEnvironment*) { return NameOf(args, "%A", "%a"); }

ScriptValue Now(ArgumentList&, ScriptEnvironment*) {
  time_t t = time(nullptr);
  return DateResult(t < 0 || t > INT32_MAX ? INVALID_DATE : static_cast<int32_t>(t));
}

ScriptValue Sleep(ArgumentList& args, ScriptEnvironment*) {
  if (args.Count() < 1) return ScriptValue();
  int32_t ms = args[0].ToInteger();
  if (ms <= 0) return ScriptValue();
  timespec pause{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
  return ScriptValue();
}

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// When the process started on the monotonic clock: its start tick from
// /proc/self/stat (ticks since boot) against the boot-time clock.
double ProcessStart() {
  double now = MonotonicSeconds();
  FILE* stat = std::fopen("/proc/self/stat", "r");
  if (!stat) return now;
  char buffer[1024];
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, stat);
  std::fclose(stat);
  buffer[n] = 0;
  const char* p = std::strrchr(buffer, ')');  // the command name may hold blanks
  if (!p) return now;
  // Field 22 (starttime); p is at the end of field 2.
  unsigned long long start = 0;
  int field = 2;
  for (; *p && field < 22; ++p)
    if (*p == ' ') ++field;
  if (field != 22 || std::sscanf(p, "%llu", &start) != 1) return now;
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  double sinceStart = boot.tv_sec + boot.tv_nsec / 1e9 - static_cast<double>(start) / sysconf(_SC_CLK_TCK);
  return now - (sinceStart > 0 ? sinceStart : 0);
}

ScriptValue Clock(ArgumentList&, ScriptEnvironment*) {
  static const double start = ProcessStart();
  return Int(static_cast<int64_t>((MonotonicSeconds() - start) * 1000));
}

#undef NEEDS

}  // namespace

void RegisterVBSDate(ScriptEnvironment* env) {
  DefineVariable("vbGeneralDate", ScriptValue(int32_t{0}), env, false);
  DefineVariable("vbLongDate", ScriptValue(int32_t{1}), env, false);
  DefineVariable("vbShortDate", ScriptValue(int32_t{2}), env, false);
  DefineVariable("vbLongTime", ScriptValue(int32_t{3}), env, false);
  DefineVariable("vbShortTime", ScriptValue(int32_t{4}), env, false);
  DefineFunction("Clock", Clock, env, false);
  DefineFunction("DateAdd", DateAdd, env, false);
  DefineFunction("DateDiff", DateDiff, env, false);
  DefineFunction("DatePart", DatePart, env, false);
  DefineFunction("DateSerial", DateSerial, env, false);
  DefineFunction("DateValue", DateValue, env, false);
  DefineFunction("Day", LocalField<DayOf>, env, false);
  DefineFunction("FormatDateTime", FormatDateTime, env, false);
  DefineFunction("Hour", LocalField<HourOf>, env, false);
  DefineFunction("Minute", LocalField<MinuteOf>, env, false);
  DefineFunction("Month", LocalField<MonthOf>, env, false);
  DefineFunction("MonthName", MonthName, env, false);
  DefineFunction("Now", Now, env, false);
  DefineFunction("Second", LocalField<SecondOf>, env, false);
  DefineFunction("Sleep", Sleep, env, false);
  DefineFunction("Weekday", LocalField<WeekdayOf>, env, false);
  DefineFunction("WeekdayName", WeekdayName, env, false);
  DefineFunction("Year", LocalField<YearOf>, env, false);
}
