// VBSDate under three time zones: the rows that hold in any zone run in all
// three, the zone-dependent ones in their own; formats, ranges and pauses.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "script/lib/libtest.h"

using libtest::Row;
using libtest::Show;

namespace {

// Checks the script date functions by evaluating small expressions and comparing the result, shown
// as "Type:text", with a fixed text or with the C library's own answer. The time zone is
// process-wide state, so a test holds a ZoneScope while its expressions run, and the scope puts
// the former TZ back when it ends. The tables of rows go through RunRows. The last test calls
// DateAdd and DateSerial directly with random arguments and compares them with mktime under the
// same zone.
class ZoneScope {
 public:
  // The old value is copied into m_old because setenv may invalidate the pointer getenv gave.
  // tzset makes the C library read TZ again; localtime_r need not do that by itself.
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    m_had = old != nullptr;
    if (old) m_old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // A TZ that was not set is removed again, not set to an empty text, which the C library reads
  // differently from a missing variable.
  ~ZoneScope() {
    if (m_had)
      setenv("TZ", m_old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool m_had = false;
  std::string m_old;
};

// The month (3) and the minute (7) differ, so a row that takes "mm" for "m" fails: DatePart gives
// 3 for the first and 7 for the second.
const char* const D = "d = DateSerial(2004, 3, 5, 14, 7, 9);";  // a Friday

// Rows that hold in every time zone.
const Row ANY_ZONE[] = {
    {"", "FormatDateTime(DateAdd(\"mm\", 1, DateSerial(2003, 1, 31)))", "String:2003-03-03 00:00:00"},
    {"", "FormatDateTime(DateAdd(\"mm\", 1, DateSerial(2004, 1, 31)))", "String:2004-03-02 00:00:00"},
    {"", "FormatDateTime(DateAdd(\"mm\", 12, DateSerial(2003, 1, 31)))", "String:2004-01-31 00:00:00"},
    {"", "FormatDateTime(DateAdd(\"yyyy\", 1, DateSerial(2004, 2, 29)))", "String:2005-03-01 00:00:00"},
    {"", "FormatDateTime(DateAdd(\"d\", -1, DateSerial(2004, 3, 1)))", "String:2004-02-29 00:00:00"},
    {D, "FormatDateTime(DateAdd(\"m\", 90, d))", "String:2004-03-05 15:37:09"},
    {D, "FormatDateTime(DateAdd(\"h\", -15, d))", "String:2004-03-04 23:07:09"},
    {D, "FormatDateTime(DateAdd(\"s\", 51, d))", "String:2004-03-05 14:08:00"},
    {D, "FormatDateTime(DateAdd(\"q\", 1, d)) + FormatDateTime(DateAdd(\"MM\", 1, d))",
     "String:2004-03-05 14:07:092004-03-05 14:07:09"},
    {D, "DateDiff(\"s\", DateAdd(\"ww\", -1, d), d)", "Integer:604800"},
    {D, "DateAdd(\"s\", 2147483647, d)", "Date:Invalid date value"},
    {D, "DateAdd(\"yyyy\", 2147483647, d)", "Date:Invalid date value"},
    {D, "DateAdd(\"d\", 1)", "Null:"},
    {"", "DateAdd(\"d\", 1, -1)", "Null:"},
    {"", "DateDiff(\"yyyy\", DateSerial(2003, 12, 31), DateSerial(2004, 1, 1))", "Integer:1"},
    {"", "DateDiff(\"mm\", DateSerial(2004, 1, 31), DateSerial(2004, 2, 1))", "Integer:1"},
    {"", "DateDiff(\"d\", DateSerial(2004, 3, 1, 0, 0), DateSerial(2004, 3, 1, 23, 59))", "Integer:0"},
    {"", "DateDiff(\"d\", DateSerial(2004, 3, 1, 23, 59), DateSerial(2004, 3, 2, 0, 1))", "Integer:1"},
    {"", "DateDiff(\"d\", DateSerial(2004, 3, 9), DateSerial(2004, 3, 1))", "Integer:-8"},
    {"", "DateDiff(\"s\", DateSerial(2004, 1, 1), DateSerial(2004, 1, 1, 0, 0, 5))", "Integer:5"},
    {"", "DateDiff(\"m\", DateSerial(2004, 1, 1), DateSerial(2004, 1, 1, 2, 0, 5))", "Integer:120"},
    {"", "DateDiff(\"n\", DateSerial(2004, 1, 1), DateSerial(2005, 1, 1))", "Integer:0"},
    {"", "DateDiff(\"ww\", DateSerial(2003, 1, 11), DateSerial(2003, 1, 12))", "Integer:1"},
    {"", "DateDiff(\"ww\", DateSerial(2003, 1, 5), DateSerial(2003, 1, 11))", "Integer:0"},
    {"", "DatePart(\"w\", DateSerial(2004, 3, 7)) + \",\" + Weekday(DateSerial(2004, 3, 7))", "String:1,1"},
    {"", "DatePart(\"y\", DateSerial(2004, 1, 1))", "Integer:1"},
    {"", "DatePart(\"y\", DateSerial(2004, 12, 31))", "Integer:366"},
    {D, "DatePart(\"mm\", d) + \",\" + Month(d) + \",\" + DatePart(\"m\", d) + \",\" + Minute(d)", "String:3,3,7,7"},
    {D, "DatePart(\"yyyy\", d) + \",\" + DatePart(\"d\", d) + \",\" + DatePart(\"h\", d) + \",\" + DatePart(\"s\", d)",
     "String:2004,5,14,9"},
    {D, "DatePart(\"x\", d)", "Integer:0"},
    {"w = \"\"; for (i = 1; i <= 12; i++) w += DatePart(\"ww\", DateSerial(2003, 1, i));", "w",
     "String:111111111112"},
    {"", "FormatDateTime(DateSerial(2004, 2, 30))", "String:2004-03-01 00:00:00"},
    {"", "FormatDateTime(DateSerial(99, 1, 1))", "String:1999-01-01 00:00:00"},
    {"", "FormatDateTime(DateSerial(2004, 13, 1))", "String:2005-01-01 00:00:00"},
    {"", "FormatDateTime(DateSerial(2004, 1, 1, 25))", "String:2004-01-02 01:00:00"},
    {"", "FormatDateTime(DateSerial(2004, 1, 1, null, 61))", "String:2004-01-01 01:01:00"},
    {"", "DateSerial(1960, 1, 1)", "Date:Invalid date value"},
    {"", "DateSerial(5, 1, 1)", "Date:Invalid date value"},
    {"", "DateSerial(2039, 1, 1)", "Date:Invalid date value"},
    {"", "DateSerial(2004, -2147483647 - 1, 1)", "Date:Invalid date value"},
    {"", "DateSerial(2004, 1)", "Null:"},
    {"", "DateValue(\"2004-3-5\") == DateValue(\"3/5/2004\")", "Integer:1"},
    {"", "FormatDateTime(DateValue(\"2004-3-5\"))", "String:2004-03-05 00:00:00"},
    {"", "DateValue(\"hello\")", "Date:Invalid date value"},
    {D, "FormatDateTime(d)", "String:2004-03-05 14:07:09"},
    {D, "FormatDateTime(d, vbLongDate) == \"2004\\xC4\\xEA03\\xD4\\xC205\\xC8\\xD5\"", "Integer:1"},
    {D, "FormatDateTime(d, vbShortDate) + \"|\" + FormatDateTime(d, vbLongTime) + \"|\" + FormatDateTime(d, vbShortTime)",
     "String:2004-03-05|14:07:09|14:07"},
    {D, "FormatDateTime(d, 9) + \"|\" + FormatDateTime(d, null) + \"|\" + FormatDateTime(d, vbGeneralDate)",
     "String:2004-03-05 14:07:09|2004-03-05 14:07:09|2004-03-05 14:07:09"},
    {D, "FormatDateTime(d, \"%H\")", "String:14"},
    {D, "FormatDateTime(d, \"%d/%m/%Y %A %B\")", "String:05/03/2004 Friday March"},
    {D, "FormatDateTime(d, Space(5000))", "String:"},  // does not fit into 4,096 bytes
    {D, "Len(FormatDateTime(d, Space(4095)))", "Integer:4095"},
    {"", "FormatDateTime(-1)", "Null:"},
    {D, "MonthName(d) + MonthName(d, 1) + WeekdayName(d) + WeekdayName(d, 1) + MonthName(d, null)",
     "String:MarchMarFridayFriMarch"},
    {D, "Year(d) + \",\" + Month(d) + \",\" + Day(d) + \",\" + Hour(d) + \",\" + Minute(d) + \",\" + Second(d) + \",\" + Weekday(d)",
     "String:2004,3,5,14,7,9,6"},
    {"", "Day(-5)", "Null:"},
    {"", "Year(-1)", "Null:"},
    {"", "Year()", "Null:"},
    {"", "vbGeneralDate + vbLongDate + vbShortDate + vbLongTime + vbShortTime", "Integer:10"},
    {"", "TypeName(Now())", "String:Date"},
    {"", "Now() > 1700000000", "Integer:1"},
    {"", "TypeName(Clock())", "String:Integer"},
    {"", "Sleep()", "Null:"},
};

// The zone is only a label for the failure message; the caller must already hold a ZoneScope for
// it. EXPECT_EQ lets the rows after a failed one still run.
void RunRows(const Row* rows, size_t count, const char* zone) {
  for (size_t i = 0; i < count; ++i)
    EXPECT_EQ(Show(rows[i].setup, rows[i].expression), rows[i].expected)
        << zone << ": " << rows[i].setup << rows[i].expression;
}

}  // namespace

TEST(VBSDateTest, RowsInThreeZones) {
  // One zone ahead of UTC, UTC itself, and one behind it that also has daylight saving.
  const char* zones[] = {"Asia/Shanghai", "UTC", "America/New_York"};
  for (const char* zone : zones) {
    // Made anew in each pass and destroyed at its end, so the next pass starts from the original
    // TZ.
    ZoneScope scope(zone);
    // These rows build and read their dates in the same zone, so the offset cancels out. Fields
    // beyond their range roll over: 31 January 2003 plus a month is 31 February, which becomes 3
    // March. Dates outside 0 to INT32_MAX seconds are invalid, as 1960 and 2039 show.
    RunRows(ANY_ZONE, std::size(ANY_ZONE), zone);
  }
}

// Adding 0 to a date gives its count of seconds since 1970 in UTC, so the same local time has
// another number in each zone.
TEST(VBSDateTest, ZoneDependentRows) {
  {
    ZoneScope scope("Asia/Shanghai");
    // Shanghai is eight hours ahead: second 0 is 08:00 local time on 1 January 1970, so 07:59:59
    // would be second -1 and is invalid.
    const Row rows[] = {
        {D, "d + 0", "Integer:1078466829"},  // 06:07:09 UTC
        {"", "Year(0)", "Integer:1970"},
        {"", "MonthName(3) + WeekdayName(3)", "String:JanuaryThursday"},
        {"", "DateSerial(1970, 1, 1, 7, 59, 59)", "Date:Invalid date value"},
    };
    RunRows(rows, std::size(rows), "Asia/Shanghai");
  }
  {
    ZoneScope scope("UTC");
    // 14:07:09 is 28800 seconds later here than in Shanghai. Midnight on 1 January 1970 is second
    // 0, the lowest valid date.
    const Row rows[] = {
        {D, "d + 0", "Integer:1078495629"},
        {"", "Year(0)", "Integer:1970"},
        {"", "MonthName(3)", "String:January"},
        {"", "DateSerial(1970, 1, 1) + 0", "Integer:0"},
    };
    RunRows(rows, std::size(rows), "UTC");
  }
  {
    ZoneScope scope("America/New_York");
    // New York is five hours behind in winter, so d is 18000 above the UTC number. Seconds 0 and 3
    // fall on the evening of Wednesday 31 December 1969, hence the year 1969.
    const Row rows[] = {
        {D, "d + 0", "Integer:1078513629"},
        {"", "Year(0)", "Integer:1969"},
        {"", "MonthName(3) + WeekdayName(3)", "String:DecemberWednesday"},
        // A standard-time difference: day numbers do not apply daylight saving.
        {"", "DateDiff(\"d\", DateSerial(2004, 7, 1, 0, 30), DateSerial(2004, 7, 1, 0, 40))", "Integer:0"},
    };
    RunRows(rows, std::size(rows), "America/New_York");
  }
}

TEST(VBSDateTest, SleepPauses) {
  timespec before{}, after{};
  // The monotonic clock is not moved when the system time is set, so such a change cannot falsify
  // the measured pause.
  clock_gettime(CLOCK_MONOTONIC, &before);
  EXPECT_EQ(Show("", "Sleep(100)"), "Null:");
  clock_gettime(CLOCK_MONOTONIC, &after);
  // The nanosecond part may be negative when a second has turned: from 5.95 to 6.06 it is 1 - 0.89
  // = 0.11.
  double elapsed = (after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
  // Sleep counts milliseconds. Only the lower bound is checked, since a busy machine may make the
  // pause longer.
  EXPECT_GE(elapsed, 0.1);
}

namespace {

// Takes the seed from QEL_SEED when that is set, else draws one. It is printed in both cases, so a
// failed random run can be repeated. A value without leading digits reads as 0.
unsigned DateSeed() {
  const char* fixed = std::getenv("QEL_SEED");
  unsigned seed = fixed != nullptr ? (unsigned)std::strtoul(fixed, nullptr, 10) : std::random_device{}();
  std::printf("seed %u (replay with QEL_SEED=%u)\n", seed, seed);
  return seed;
}

// What DateAdd and DateSerial must give, from the C library's mktime itself.
int32_t ReferenceDate(tm parts) {
  // mktime brings fields beyond their range into order itself. It works on the by-value copy, so
  // the caller's fields stay as they were.
  time_t t = mktime(&parts);
  // mktime reports failure as -1, which falls under the negative times and so becomes INVALID_DATE
  // too.
  return t < 0 || t > INT32_MAX ? INVALID_DATE : static_cast<int32_t>(t);
}

}  // namespace

// DateAdd and DateSerial against mktime in zones with daylight-saving gaps
// and overlaps, half-hour and day-sized changes; most draws land next to a
// change of the zone's offset.
TEST(VBSDateTest, DatesAgreeWithMktime) {
  unsigned seed = DateSeed();
  std::mt19937 rng(seed);
  // One environment serves all zones: the two symbols are looked up once and called directly,
  // without script text in between.
  ScriptEnvironment env;
  RegisterAllModules(&env);
  ScriptSymbol* add = env.Find("DateAdd");
  ScriptSymbol* serial = env.Find("DateSerial");
  // Stops the test here, because the loops below use both pointers unchecked.
  ASSERT_TRUE(add && add->IsFunction() && serial && serial->IsFunction());
  // The pointers lead into the by-value vector `values`, which lives until Call has returned and
  // must not grow once they are taken.
  auto call = [&env](ScriptSymbol* f, std::vector<ScriptValue> values) {
    std::vector<ScriptValue*> pointers;
    for (ScriptValue& v : values) pointers.push_back(&v);
    ArgumentList args(pointers);
    return f->GetFunction()->Call(args, &env);
  };
  // A code added here also needs a branch in the chain below, whose last else counts whatever is
  // left as seconds.
  const char* intervals[] = {"yyyy", "mm", "d", "ww", "h", "m", "s"};
  // Lord Howe shifts by half an hour and Apia once skipped a whole day. The last entry is a POSIX
  // rule, not a name from the zone database, so it needs no zone file.
  const char* zones[] = {"America/New_York", "Europe/London", "Australia/Lord_Howe", "Pacific/Apia",
                         "Asia/Shanghai", "UTC", "EST5EDT,M3.2.0,M11.1.0"};
  for (const char* zone : zones) {
    ZoneScope scope(zone);
    // Moments where the offset changes, found by stepping through the years.
    auto offset = [](int64_t s) {
      time_t t = static_cast<time_t>(s);
      tm local{};
      localtime_r(&t, &local);
      // Seconds east of UTC with daylight saving included, so both a seasonal shift and a change
      // of the standard offset show up.
      return local.tm_gmtoff;
    };
    std::vector<int32_t> changes;
    // Starts at the second day so that the day before is never negative. The 64-bit counter can
    // step past INT32_MAX without overflow.
    for (int64_t day = 86400; day < INT32_MAX; day += 86400) {
      if (offset(day) == offset(day - 86400)) continue;
      int64_t low = day - 86400, high = day;  // the change lies in (low, high]
      // Halves the day while low keeps the old offset and high a different one. At a distance of
      // 1, high is the first second of the new offset; a day of 86400 seconds takes about 17
      // rounds.
      while (high - low > 1) {
        int64_t middle = (low + high) / 2;
        (offset(middle) == offset(low) ? low : high) = middle;
      }
      changes.push_back(static_cast<int32_t>(high));
    }
    for (int i = 0; i < 400; ++i) {
      int32_t d;
      // Three draws of four land within 7200 seconds either side of a change. The others, and all
      // draws in a zone without changes such as UTC, come from the whole range; the test for empty
      // also guards the modulo.
      if (!changes.empty() && i % 4 != 0)
        d = changes[rng() % changes.size()] + static_cast<int32_t>(rng() % 14401) - 7200;
      else
        d = static_cast<int32_t>(rng() % INT32_MAX);
      // A change early in 1970 could give a draw below 0, which is no valid date.
      if (d < 0) d = 0;
      const char* interval = intervals[rng() % std::size(intervals)];
      // Gives -120 to 120, enough for months and hours to roll over several times either way.
      int32_t n = static_cast<int32_t>(rng() % 241) - 120;
      // tm_isdst stays as localtime_r sets it, so the reference reads the moved fields under the
      // daylight-saving state of the starting date.
      tm parts{};
      time_t t = d;
      localtime_r(&t, &parts);
      std::string code = interval;
      // Only the one field is moved and may leave its range; mktime carries it over. November
      // (tm_mon 10) plus 5 is 15, which becomes April of the next year.
      if (code == "yyyy") parts.tm_year += n;
      else if (code == "mm") parts.tm_mon += n;
      else if (code == "d") parts.tm_mday += n;
      else if (code == "ww") parts.tm_mday += 7 * n;
      else if (code == "h") parts.tm_hour += n;
      else if (code == "m") parts.tm_min += n;
      else parts.tm_sec += n;
      ScriptValue got = call(add, {ScriptValue(interval), ScriptValue(n), ScriptValue::FromDate(d)});
      // Results out of range are compared too, as INVALID_DATE on both sides. The message holds
      // the whole case and the seed for a replay.
      ASSERT_EQ(got.ToDate(), ReferenceDate(parts))
          << zone << " DateAdd(" << interval << ", " << n << ", " << d << ") seed " << seed;

      // The fields are read afresh from t, because parts has been moved by the DateAdd step.
      tm fields{};
      localtime_r(&t, &fields);
      // The reference takes the fields as standard time. Noon in a New York July therefore means
      // 13:00 on the daylight-saving clock.
      fields.tm_isdst = 0;
      // Shifts of up to two hours and sixty minutes push fields out of range, for instance hour 23
      // to 25 or minute 10 to -50.
      fields.tm_hour += static_cast<int>(rng() % 5) - 2;
      fields.tm_min += static_cast<int>(rng() % 121) - 60;
      // tm counts years from 1900 and months from 0, while DateSerial takes the full year and
      // months from 1.
      ScriptValue made = call(serial, {ScriptValue(fields.tm_year + 1900), ScriptValue(fields.tm_mon + 1),
                                       ScriptValue(fields.tm_mday), ScriptValue(fields.tm_hour),
                                       ScriptValue(fields.tm_min), ScriptValue(fields.tm_sec)});
      ASSERT_EQ(made.ToDate(), ReferenceDate(fields)) << zone << " DateSerial of " << d << " seed " << seed;
    }
  }
}
