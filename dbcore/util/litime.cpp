// Calendar arithmetic, text form and parser of CLiTime.
#include "dbcore/util/litime.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/wintime.h"

// Constant-initialised (constexpr constructor), so it exists before any
// other static initialiser of the library runs.
const CLiTime CLiTime::TIMENULL(99, 99, 99, 99, 99, 99, 99);

namespace {


// Days of all years from 1 to year - 1; none for years below 2.
DWORD DaysBeforeYear(int year) {
  if (year <= 1) return 0;
  const DWORD y = static_cast<DWORD>(year - 1);
  return 365u * y + y / 4 - y / 100 + y / 400;
}

// Which field a pattern letter stands for: 0 year ... 5 second, -1 none.
int FieldOfLetter(char ch) {
  switch (ch) {
    case 'Y': case 'y': return 0;
    case 'M': return 1;
    case 'D': case 'd': return 2;
    case 'H': case 'h': return 3;
    case 'm': return 4;
    case 'S': case 's': return 5;
    default: return -1;
  }
}

// Writes the text form into `out`, which has room for strlen(pattern) + 1
// bytes (a field never gives more characters than its letters); returns the
// length written.
size_t FormatText(CLiTime& t, const char* pattern, char* out) {
  size_t at = 0;
  out[0] = '\0';
  if (t.IsNull() || pattern == nullptr) return 0;
  t.m_nYear = static_cast<short>(t.m_nYear % 10000);
  t.m_nMonth = static_cast<WORD>(t.m_nMonth % 13);
  t.m_nDay = static_cast<WORD>(t.m_nDay % 32);
  t.m_nHour = static_cast<WORD>(t.m_nHour % 24);
  t.m_nMinute = static_cast<WORD>(t.m_nMinute % 60);
  t.m_nSecond = static_cast<WORD>(t.m_nSecond % 60);

  // Digits by hand: this runs for every date and time value read or written.
  char digits[6][8];
  if (t.m_nYear >= 0) {
    const int y = t.m_nYear;
    digits[0][0] = char('0' + y / 1000);
    digits[0][1] = char('0' + y / 100 % 10);
    digits[0][2] = char('0' + y / 10 % 10);
    digits[0][3] = char('0' + y % 10);
    digits[0][4] = '\0';
  } else {
    snprintf(digits[0], sizeof digits[0], "%.4d", static_cast<int>(t.m_nYear));
  }
  const int others[5] = {t.m_nMonth, t.m_nDay, t.m_nHour, t.m_nMinute, t.m_nSecond};
  for (int i = 0; i < 5; ++i) {
    digits[i + 1][0] = char('0' + others[i] / 10);
    digits[i + 1][1] = char('0' + others[i] % 10);
    digits[i + 1][2] = '\0';
  }

  bool written[6] = {};
  const size_t n = strlen(pattern);
  for (size_t i = 0; i < n;) {
    const int field = FieldOfLetter(pattern[i]);
    if (field < 0) {
      out[at++] = pattern[i++];
      continue;
    }
    if (written[field]) {
      ++i;
      continue;
    }
    const size_t width = field == 0 ? 4 : 2;
    size_t k = 1;
    while (k < width && i + k < n && FieldOfLetter(pattern[i + k]) == field) ++k;
    const size_t len = strlen(digits[field]);
    memcpy(out + at, digits[field] + (len - k), k);
    at += k;
    written[field] = true;
    i += k;
  }
  out[at] = '\0';
  return at;
}

}  // namespace

CLiTime::CLiTime(DWORD dayCount, int hour, int minute, int second)
    : CLiTime(1, 1, 1, hour, minute, second, 0) {
  // Lower bound on the year, then whole years, whole months and the day:
  // the same result as stepping a day at a time, without the steps.
  long long n = static_cast<long long>(dayCount / 366) - 1;
  int year = n + 1 < 1 ? 1 : static_cast<int>(n + 1);
  DWORD rest = dayCount - DaysBeforeYear(year);
  while (rest >= static_cast<DWORD>(IsYunYear(year) ? 366 : 365)) {
    rest -= IsYunYear(year) ? 366 : 365;
    ++year;
  }
  int month = 1;
  while (rest >= static_cast<DWORD>(GetDaysForMonth(year, month))) {
    rest -= GetDaysForMonth(year, month);
    ++month;
  }
  m_nYear = static_cast<short>(year);
  m_nMonth = static_cast<WORD>(month);
  m_nDay = static_cast<WORD>(rest + 1);
}

void CLiTime::Set(int year, int month, int day, int hour, int minute, int second, int milliSecond) {
  *this = CLiTime(year, month, day, hour, minute, second, milliSecond);
}

void CLiTime::SetNull() { *this = TIMENULL; }

int CLiTime::IsNull() const { return *this == TIMENULL; }

int CLiTime::IsValid() const { return DateValid(m_nYear, m_nMonth, m_nDay); }

void CLiTime::Now() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  Set(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
}

void CLiTime::Today() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  m_nYear = static_cast<short>(now.wYear);
  m_nMonth = now.wMonth;
  m_nDay = now.wDay;
}

bool CLiTime::IsYunYear(int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

int CLiTime::GetDaysForMonth(int year, int month) {
  if (month < 1 || month > 12) return 0;
  return GetMaxDay(year, month);
}

DWORD CLiTime::GetTotalDays() const {
  DWORD days = DaysBeforeYear(m_nYear);
  const int lastMonth = m_nMonth < 13 ? m_nMonth : 13;  // later months add nothing
  for (int month = 1; month < lastMonth; ++month) days += GetDaysForMonth(m_nYear, month);
  return days + static_cast<DWORD>(m_nDay) - 1u;
}

int CLiTime::operator==(const CLiTime& o) const {
  return m_nYear == o.m_nYear && m_nMonth == o.m_nMonth && m_nDay == o.m_nDay &&
         m_nHour == o.m_nHour && m_nMinute == o.m_nMinute && m_nSecond == o.m_nSecond &&
         m_nMilliSecond == o.m_nMilliSecond;
}

int CLiTime::Compare(const CLiTime& o) const {
  if (m_nYear != o.m_nYear) return m_nYear > o.m_nYear ? 1 : -1;
  const WORD mine[5] = {m_nMonth, m_nDay, m_nHour, m_nMinute, m_nSecond};
  const WORD theirs[5] = {o.m_nMonth, o.m_nDay, o.m_nHour, o.m_nMinute, o.m_nSecond};
  for (int i = 0; i < 5; ++i)
    if (mine[i] != theirs[i]) return mine[i] > theirs[i] ? 1 : -1;
  return 0;
}

void CLiTime::Format(const char* pattern, char* output) { FormatText(*this, pattern, output); }

void CLiTime::Format(const char* pattern, CString& output) {
  // Every form in use fits the stack buffer; a longer one gets the heap.
  char local[64];
  const size_t room = pattern != nullptr ? strlen(pattern) + 1 : 1;
  std::string heap;
  char* text = local;
  if (room > sizeof local) {
    heap.resize(room);
    text = heap.data();
  }
  const size_t n = FormatText(*this, pattern, text);
  output = CString(text, static_cast<int>(n));
}

void CLiTime::FromStr(const char* text, const char* pattern, int length) {
  if (text == nullptr || pattern == nullptr) {
    SetNull();
    return;
  }
  const size_t textLen = length > 0 ? static_cast<size_t>(length) : strlen(text);
  const size_t patternLen = strlen(pattern);
  // Accumulators saturate far above every valid value so that long digit
  // runs cannot overflow; such values fail the range checks below.
  const long long cap = 1000000000LL;
  long long fields[6] = {};
  for (size_t i = 0, j = 0; i < patternLen && j < textLen; ++i) {
    const int field = FieldOfLetter(pattern[i]);
    if (field >= 0) {
      const char ch = text[j];
      if (ch >= '0' && ch <= '9') {
        fields[field] = fields[field] * 10 + (ch - '0');
        if (fields[field] > cap) fields[field] = cap;
        ++j;
      }
    } else {
      ++j;
    }
  }
  SetFromFields(fields);
}

void CLiTime::SetFromFields(const long long fields[6]) {
  long long year = fields[0];
  if (year != 0 && year < 1000) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    const long long current = now.wYear;
    year += year < 100 ? (current / 100) * 100 : (current / 1000) * 1000;
  }
  const long long month = fields[1], day = fields[2];
  const long long hour = fields[3], minute = fields[4], second = fields[5];
  if (hour > 23 || minute > 59 || second > 59) {
    SetNull();
  } else if (year == 0 && month == 0 && day == 0) {
    Set(0, 0, 0, static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second), 0);
  } else if (year <= 32767 && month <= 12 && day <= 31 &&
             DateValid(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day))) {
    Set(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
        static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second), 0);
  } else {
    SetNull();
  }
}

bool CLiTime::FromFormText(const char* text, int length, const char* pattern) {
  // Every field once, in a run of its full width, and digits there; every
  // other character as in the pattern: then Format writes the text again.
  // Such a text gives FromStr's fields as its digit runs; any other is
  // read by FromStr itself (the caller may use what it gives).
  bool form = text != nullptr && pattern != nullptr && length > 0 && static_cast<size_t>(length) == strlen(pattern);
  bool seen[6] = {};
  long long fields[6] = {};
  const size_t n = form ? static_cast<size_t>(length) : 0;
  for (size_t i = 0; form && i < n;) {
    const int field = FieldOfLetter(pattern[i]);
    if (field < 0) {
      form = text[i] == pattern[i];
      ++i;
      continue;
    }
    const size_t width = field == 0 ? 4 : 2;
    form = !seen[field];
    seen[field] = true;
    for (size_t k = 0; form && k < width; ++k) {
      form = i + k < n && FieldOfLetter(pattern[i + k]) == field && text[i + k] >= '0' && text[i + k] <= '9';
      if (form) fields[field] = fields[field] * 10 + (text[i + k] - '0');
    }
    // Years below 1000 take the current century.
    if (form && field == 0 && text[i] == '0') form = false;
    i += width;
    if (form && i < n && FieldOfLetter(pattern[i]) == field) form = false;
  }
  // A month or day without a year reads as no date at all.
  if (form) form = seen[0] || (!seen[1] && !seen[2]);
  if (!form) {
    FromStr(text, pattern, length);
    return false;
  }
  SetFromFields(fields);
  return !IsNull();
}

int GetMaxDay(int year, int month) {
  switch (month) {
    case 2: return CLiTime::IsYunYear(year) ? 29 : 28;
    case 4: case 6: case 9: case 11: return 30;
    default: return 31;
  }
}

int DateValid(int year, int month, int day) {
  return year >= 0 && month >= 1 && month <= 12 && day >= 1 && day <= GetMaxDay(year, month);
}

namespace {

long long MillisecondsOf(const SYSTEMTIME& t) {
  const long long days = CLiTime(t.wYear, t.wMonth, t.wDay).GetTotalDays();
  return ((days * 24 + t.wHour) * 60 + t.wMinute) * 60000LL + t.wSecond * 1000LL + t.wMilliseconds;
}

}  // namespace

double DiffTime(const SYSTEMTIME& first, const SYSTEMTIME& second) {
  // Whole milliseconds first, so that far dates lose no precision.
  return static_cast<double>(MillisecondsOf(second) - MillisecondsOf(first)) / 1000.0;
}
