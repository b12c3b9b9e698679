// DsoTime: calendar arithmetic and the digit text forms of dates and times.
#include "JysPlugin/QelTrans/dsotime.h"

#include <cstdio>
#include <ctime>

// Converts dates and times between day numbers, digit text, 16-byte records and separate calendar
// fields. Set, Parse, SetFromDayNumber and FromRecord store what they get without a range check,
// so a caller that needs one runs IsValid afterwards. Parse reads the positions that Format
// writes, passing each slice to DsoParseNumber.
long DsoParseNumber(const char* text, size_t count) {
  size_t i = 0;
  while (i < count && text[i] == ' ') ++i;
  bool negative = false;
  if (i < count && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long value = 0;
  for (; i < count && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Stops growing at nine significant digits, so the value fits even a 32-bit long; later digits
    // are skipped, and "1234567890" gives 123456789.
    if (value < 100000000L) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

void DsoTime::Assign(const DsoTime& other) {
  m_year = other.m_year;
  m_month = other.m_month;
  m_day = other.m_day;
  m_hour = other.m_hour;
  m_minute = other.m_minute;
  m_second = other.m_second;
  m_hundredths = other.m_hundredths;
}

void DsoTime::Set(int16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
                  uint32_t hundredths) {
  m_year = year;
  m_month = month;
  m_day = day;
  m_hour = hour;
  m_minute = minute;
  m_second = second;
  m_hundredths = hundredths;
}

void DsoTime::SetFromDayNumber(int64_t dayNumber, uint16_t hour, uint16_t minute, uint16_t second) {
  // Days from 0001-01-01 to 1970-01-01, then the civil-from-days method.
  int64_t z = dayNumber - 719162 + 719468;
  // Rounds down for negative z as well: z = -1 belongs to era -1, which keeps doe within 0 to
  // 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections keep the last day of a leap cycle in its own year: doe 1460 gives 1459 / 365 =
  // 3, not 4.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Years are counted from 1 March here, so the leap day comes last and mp 0 is March. Day number
  // 0 gives z 306, doy 306, mp 10 and day 1, which the next lines turn into January of year 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  Set(int16_t(year), uint16_t(month), uint16_t(day), hour, minute, second, 0);
}

void DsoTime::PadLeft(std::string& digits, size_t width) {
  // Longer text is kept whole, never cut.
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
}

void DsoTime::Clear(int mode) {
  if (mode == 0 || mode == 2) m_year = 0, m_month = 0, m_day = 0;
  // Mode 1 leaves the hundredths alone; only mode 2 resets them.
  if (mode == 1 || mode == 2) m_hour = 0, m_minute = 0, m_second = 0;
  if (mode == 2) m_hundredths = 0;
}

bool DsoTime::IsEmpty(int mode) const {
  const bool date = m_year == 0 && m_month == 0 && m_day == 0;
  const bool time = m_hour == 0 && m_minute == 0 && m_second == 0;
  switch (mode) {
    case 0: return date;
    case 1: return time;
    case 2: return date && time && m_hundredths == 0;
    default: return true;
  }
}

bool DsoTime::IsValid(int mode) const {
  // Year 0 fails, so a cleared date is never valid, while a cleared time of day is both empty and
  // valid (midnight).
  const bool date = m_year >= 1 && m_year <= 9998 && m_month >= 1 && m_month <= 12 && m_day >= 1 && m_day <= 31;
  const bool time = m_hour <= 23 && m_minute <= 59 && m_second <= 59;
  switch (mode) {
    case 0: return date;
    case 1: return time;
    case 2: return date && time && m_hundredths <= 99;
    default: return false;
  }
}

namespace {

void AppendPadded(std::string& out, long long value, size_t width) {
  std::string digits = std::to_string(value);
  DsoTime::PadLeft(digits, width);
  out += digits;
}

}  // namespace

void DsoTime::Format(int mode, std::string& out) const {
  out.clear();
  if (mode == 0 || mode == 2) {
    // The fixed positions hold only while each part fits its width; values that pass IsValid(2)
    // do.
    AppendPadded(out, m_year, 4);
    AppendPadded(out, m_month, 2);
    AppendPadded(out, m_day, 2);
  }
  if (mode == 1 || mode == 2) {
    AppendPadded(out, m_hour, 2);
    AppendPadded(out, m_minute, 2);
    AppendPadded(out, m_second, 2);
  }
  if (mode == 2) AppendPadded(out, m_hundredths, 2);
}

void DsoTime::Parse(const char* text, int mode) {
  if (!text) {
    // Null text resets only the parts of this mode, whereas any other text first zeroes all
    // fields, even those the mode does not read.
    Clear(mode);
    return;
  }
  Set(0, 0, 0, 0, 0, 0, 0);
  size_t length = 0;
  while (length < 16 && text[length]) ++length;
  auto part = [&](size_t at, size_t count) -> long {
    // A slice beyond the end counts as 0 and one that crosses it is shortened, so "20240229" in
    // mode 2 gives that date at midnight.
    return at < length ? DsoParseNumber(text + at, count < length - at ? count : length - at) : 0;
  };
  if (mode == 0 || mode == 2) {
    m_year = int16_t(part(0, 4));
    m_month = uint16_t(part(4, 2));
    m_day = uint16_t(part(6, 2));
  }
  if (mode == 1) {
    m_hour = uint16_t(part(0, 2));
    m_minute = uint16_t(part(2, 2));
    m_second = uint16_t(part(4, 2));
  } else if (mode == 2) {
    m_hour = uint16_t(part(8, 2));
    m_minute = uint16_t(part(10, 2));
    m_second = uint16_t(part(12, 2));
    m_hundredths = uint32_t(part(14, 2));
  }
}

int DsoTime::Compare(const DsoTime& other) const {
  // Most significant part first, so the first difference decides. Hundredths take no part: two
  // times that differ only there compare as 0.
  const long long mine[6] = {m_year, m_month, m_day, m_hour, m_minute, m_second};
  const long long theirs[6] = {other.m_year, other.m_month, other.m_day, other.m_hour, other.m_minute, other.m_second};
  for (int i = 0; i < 6; ++i) {
    if (mine[i] != theirs[i]) return mine[i] > theirs[i] ? 1 : -1;
  }
  return 0;
}

void DsoTime::SetNow() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0. time() has whole seconds, hence hundredths 0.
  Set(int16_t(local.tm_year + 1900), uint16_t(local.tm_mon + 1), uint16_t(local.tm_mday), uint16_t(local.tm_hour),
      uint16_t(local.tm_min), uint16_t(local.tm_sec), 0);
}

void DsoTime::SetToday() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // Only the date is written; the time of day and hundredths keep their values.
  m_year = int16_t(local.tm_year + 1900);
  m_month = uint16_t(local.tm_mon + 1);
  m_day = uint16_t(local.tm_mday);
}

// Century years need division by 400: 2000 is a leap year, 1900 is not.
bool DsoTime::IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DsoTime::DaysInMonth(int year, int month) {
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    case 4: case 6: case 9: case 11: return 30;
    case 2: return IsLeapYear(year) ? 29 : 28;
    default: return 0;
  }
}

void DsoTime::ToRecord(uint8_t record[16]) const {
  const uint16_t words[6] = {uint16_t(m_year), m_month, m_day, m_hour, m_minute, m_second};
  for (int i = 0; i < 6; ++i) {
    // Low byte first by shifting, so the layout does not depend on the host's byte order: 2024
    // (0x07E8) is stored as E8 07.
    record[2 * i] = uint8_t(words[i]);
    record[2 * i + 1] = uint8_t(words[i] >> 8);
  }
  for (int i = 0; i < 4; ++i) record[12 + i] = uint8_t(m_hundredths >> (8 * i));
}

void DsoTime::FromRecord(const uint8_t record[16]) {
  uint16_t words[6];
  for (int i = 0; i < 6; ++i) words[i] = uint16_t(record[2 * i] | record[2 * i + 1] << 8);
  uint32_t hundredths = 0;
  // Widened before the shift, because a top byte of 0x80 or more moved up 24 bits would not fit a
  // signed int.
  for (int i = 0; i < 4; ++i) hundredths |= uint32_t(record[12 + i]) << (8 * i);
  Set(int16_t(words[0]), words[1], words[2], words[3], words[4], words[5], hundredths);
}
