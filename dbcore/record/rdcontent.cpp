// Typed field values (see rdcontent.h): state, setters, the canonical text
// forms of numbers and times, copying and index keys.
#include "dbcore/record/rdcontent.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "dbcore/base/dberror.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/field/filetype.h"
#include "dbcore/record/valuetemp.h"
#include "dbcore/storage/indexitem.h"
#include "dbcore/util/memory.h"
#include "dbcore/util/textfunc.h"

namespace {

// The storage form of a time kind, null for other kinds.
const char* StorageForm(char kind) {
  switch (kind) {
    case FTYPE_DATE: return "YYYYMMDD";
    case FTYPE_TIME: return "HHmmSS";
    case FTYPE_TIMESTAMP: return "YYYYMMDDHHmmSS";
    default: return nullptr;
  }
}

// Writes `text` to out when it fits the stored width; else an empty text
// and DBERROR_FIELDWIDTH. Cutting leading digits would change the number.
int FitWidth(const char* text, size_t length, DWORD width, char* out) {
  if (length > width) {
    out[0] = '\0';
    return DBERROR_FIELDWIDTH;
  }
  memcpy(out, text, length + 1);
  return DBERROR_NULL;
}

int FormatLong(LONG value, DWORD width, char* out) {
  char text[32];
  const int n = static_cast<int>(std::to_chars(text, text + sizeof text - 1, value).ptr - text);
  text[n] = '\0';
  return FitWidth(text, static_cast<size_t>(n), width, out);
}

// The 64-bit form: "%lld"; for currency the last `decimals` digits are the
// fraction, padded with zeros so that the text keeps the value (5 with two
// decimals is 0.05).
int FormatLongLong(LONGLONG value, char kind, BYTE decimals, DWORD width, char* out) {
  char digits[32];
  const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits - 1, static_cast<long long>(value)).ptr - digits);
  digits[n] = '\0';
  if (static_cast<DWORD>(n) > width) {
    out[0] = '\0';
    return DBERROR_FIELDWIDTH;
  }
  if (kind != 'Y' || decimals == 0) {
    memcpy(out, digits, static_cast<size_t>(n) + 1);
    return DBERROR_NULL;
  }
  const bool negative = digits[0] == '-';
  std::string magnitude(digits + (negative ? 1 : 0));
  if (magnitude.size() <= decimals) magnitude.insert(0, decimals + 1 - magnitude.size(), '0');
  magnitude.insert(magnitude.size() - decimals, 1, '.');
  if (negative) magnitude.insert(0, 1, '-');
  memcpy(out, magnitude.c_str(), magnitude.size() + 1);
  return DBERROR_NULL;
}

// "%lf", then cut without rounding: at the point with 0 decimals, else
// behind the decimals-th fraction digit.
int FormatDouble(double value, BYTE decimals, DWORD width, char* out) {
  char text[RDVALUE_TEXTBUF];
  // The digits of "%lf" (fixed, six decimals, as printf rounds them),
  // without the cost of printf for every number read or written.
  const std::to_chars_result made = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 6);
  const int n = made.ec == std::errc() ? static_cast<int>(made.ptr - text) : 0;
  text[n] = '\0';
  if (char* point = strchr(text, '.')) {
    if (decimals == 0) {
      *point = '\0';
    } else if (strlen(point + 1) > decimals) {
      point[1 + decimals] = '\0';
    }
  }
  return FitWidth(text, strlen(text), width, out);
}

// Currency from text, exactly: [blanks][sign]digits[.digits] scaled by
// 10^decimals, the first dropped digit rounding half away from zero. A text
// with an exponent goes through the double. False when the value does not
// fit 64 bits.
bool ParseCurrency(const std::string& text, BYTE decimals, LONGLONG& out) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
  const char* start = p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  __int128 value = 0;
  const __int128 limit = static_cast<__int128>(1) << 64;
  for (; *p >= '0' && *p <= '9'; p++) {
    value = value * 10 + (*p - '0');
    if (value > limit) return false;
  }
  int fraction = 0;
  int roundDigit = 0;
  if (*p == '.') {
    for (p++; *p >= '0' && *p <= '9'; p++) {
      if (fraction < decimals) {
        value = value * 10 + (*p - '0');
        fraction++;
      } else if (fraction == decimals) {
        roundDigit = *p - '0';
        fraction++;
      }
    }
  }
  if (*p == 'e' || *p == 'E') {
    double scaled = strtod(start, nullptr) * pow(10.0, decimals);
    if (!(scaled > -9.2e18 && scaled < 9.2e18)) return false;
    out = llround(scaled);
    return true;
  }
  for (int k = fraction < decimals ? fraction : decimals; k < decimals; k++) {
    value *= 10;
    if (value > limit) return false;
  }
  if (roundDigit >= 5) value++;
  if (negative) value = -value;
  if (value > INT64_MAX || value < INT64_MIN) return false;
  out = static_cast<LONGLONG>(value);
  return true;
}

// Texts that are already the canonical form of their number are taken as
// they are, without parsing and formatting them again (every number read
// from a base passes here). The tests are narrow on purpose: anything else
// takes the general path.

// "0" or [-][1-9] and at most 8 more digits: strtoll's value, whose "%d" is
// the text itself (the null marker has 10 digits).
bool CanonicalLong(const char* text, DWORD length, LONG& out) {
  const bool negative = length > 0 && text[0] == '-';
  const char* p = text + (negative ? 1 : 0);
  const DWORD digits = length - (negative ? 1 : 0);
  if (digits == 0 || digits > 9 || p[0] < '0' || p[0] > '9') return false;
  if (p[0] == '0' && (digits > 1 || negative)) return false;
  LONG value = 0;
  for (DWORD i = 0; i < digits; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    value = value * 10 + (p[i] - '0');
  }
  out = negative ? -value : value;
  return true;
}

// [-]("0" or [1-9] and at most 8 more digits), then with decimals (at most
// 6) a point and exactly that many digits. Its double M / 10^d is atof's
// (both correctly rounded, as M < 2^53 and 10^d is exact) and lies within
// 1e9 * 2^-53 < 0.5e-6 of the text, so "%lf" cut to the decimals gives the
// text back.
bool CanonicalDecimal(const char* text, DWORD length, BYTE decimals, double& out) {
  if (decimals > 6) return false;
  const bool negative = length > 0 && text[0] == '-';
  DWORD at = negative ? 1 : 0;
  const DWORD start = at;
  long long mantissa = 0;
  while (at < length && text[at] >= '0' && text[at] <= '9') mantissa = mantissa * 10 + (text[at++] - '0');
  const DWORD whole = at - start;
  if (whole == 0 || whole > 9 || (text[start] == '0' && whole > 1)) return false;
  if (decimals > 0) {
    if (at >= length || text[at] != '.' || length - at - 1 != decimals) return false;
    for (++at; at < length; ++at) {
      if (text[at] < '0' || text[at] > '9') return false;
      mantissa = mantissa * 10 + (text[at] - '0');
    }
  }
  if (at != length) return false;
  static const double POWERS[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};
  const double value = static_cast<double>(mantissa) / POWERS[decimals];
  out = negative ? -value : value;
  return true;
}

}  // namespace

// ---- construction and state ---------------------------------------------------

CRDFieldContent::CRDFieldContent(CRDFieldInfo* info)
    : m_nNo(1),
      m_wFlags(0),
      m_dwFileTime(0),
      m_slot(),
      m_pData(nullptr),
      m_nLength(0),
      m_pExtern(nullptr),
      m_pInfo(info),
      m_pNext(nullptr),
      m_pCodeText(nullptr) {
  m_buf[0] = '\0';
  memset(m_szSeparator, 0, sizeof m_szSeparator);
}

CRDFieldContent::~CRDFieldContent() { FreeContent(); }

char* CRDFieldContent::MallocBuf(DWORD n) {
  if (n < static_cast<DWORD>(RDVALUE_INLINE)) return m_buf;
  return static_cast<char*>(Mem_Malloc(n));
}

void CRDFieldContent::ReleaseBuf() {
  if (m_pData != nullptr) {
    if (m_dwFileTime != 0) ValueTempFileRelease(m_pData, NoDelTempFile() != 0);
    if (m_pData != m_buf) Mem_Free(m_pData);
  }
}

void CRDFieldContent::ReleaseExtras() {
  if (m_pExtern != nullptr) {
    delete m_pExtern;
    m_pExtern = nullptr;
  }
  if (m_pCodeText != nullptr) {
    Mem_Free(m_pCodeText);
    m_pCodeText = nullptr;
  }
  memset(m_szSeparator, 0, sizeof m_szSeparator);
}

void CRDFieldContent::FreeBuf() {
  ReleaseBuf();
  m_buf[0] = '\0';
  m_slot = CLiTime();
  m_slot = CLiTime::TIMENULL;
  m_pData = nullptr;
  m_nLength = 0;
  m_dwFileTime = 0;
}

bool CRDFieldContent::TakeCopy(const char* bytes, DWORD length) {
  if (length == static_cast<DWORD>(-1)) return false;
  char* buffer = MallocBuf(length + 1);
  if (buffer == nullptr) return false;
  if (length > 0) memmove(buffer, bytes, length);
  buffer[length] = '\0';
  m_pData = buffer;
  m_nLength = length;
  return true;
}

void CRDFieldContent::SetText(const char* text, size_t length) {
  if (length > 0) TakeCopy(text, static_cast<DWORD>(length));
}

void CRDFieldContent::FreeContent() {
  FreeBuf();
  m_wFlags = 0;  // the code text's flag with the others
  ReleaseExtras();
}

void CRDFieldContent::FreeAllContent() {
  FreeContent();
  CRDFieldContent* next = m_pNext;
  m_pNext = nullptr;
  while (next != nullptr) {
    CRDFieldContent* after = next->m_pNext;
    next->m_pNext = nullptr;
    delete next;
    next = after;
  }
}

void CRDFieldContent::InitNoFree() {
  m_pData = nullptr;
  m_nLength = 0;
  m_dwFileTime = 0;
  m_pExtern = nullptr;
  m_pCodeText = nullptr;
}

// ---- reading ------------------------------------------------------------------

LONG CRDFieldContent::AsInt() const {
  LONG value;
  memcpy(&value, static_cast<const void*>(&m_slot), sizeof value);
  return value;
}

LONG CRDFieldContent::KeyInt() const {
  if (Kind() != FTYPE_BIT) return AsInt();
  return m_pData != nullptr && !IsInFile() ? StrToInt(m_pData, static_cast<int>(m_nLength)) : 0;
}

LONGLONG CRDFieldContent::AsLongLong() const {
  LONGLONG value;
  memcpy(&value, static_cast<const void*>(&m_slot), sizeof value);
  return value;
}

double CRDFieldContent::AsDouble() const {
  double value;
  memcpy(&value, static_cast<const void*>(&m_slot), sizeof value);
  return value;
}

const char* CRDFieldContent::GetExternValue() const { return m_pExtern ? m_pExtern->Content() : nullptr; }

DWORD CRDFieldContent::GetExternLen() const { return m_pExtern ? m_pExtern->GetLength() : 0; }

void CRDFieldContent::GetDisplayStr(CString& text, CBase* base) {
  const char kind = Kind();
  if (CFieldBase::IsTimeType(kind)) {
    CLiTime time = m_slot;
    const char* form = TimeForm();
    text.Empty();
    if (m_pData != nullptr && form != nullptr) time.Format(form, text);
    return;
  }
  if (CFieldBase::IsBinType(kind) || kind == 'X') {
    if (GetExternLen() > 0)
      text = CString(GetExternValue(), static_cast<int>(GetExternLen()));
    else
      FileTypeGetDefaultTitle(m_pInfo ? m_pInfo->ExtType() : nullptr, text);
    return;
  }
  if (m_pInfo != nullptr && m_pInfo->IsExternFileField()) {
    GetPath(text, base);
    return;
  }
  text = m_pData != nullptr ? CString(m_pData, static_cast<int>(m_nLength)) : CString();
}

// ---- setting ------------------------------------------------------------------

void CRDFieldContent::Modify(const char* text, DWORD length) {
  FreeBuf();
  FreeCodeContent();
  SetModify(1);
  if (text == nullptr) return;
  if (length == static_cast<DWORD>(-1)) length = static_cast<DWORD>(strlen(text));
  const DWORD width = StoredWidth();
  if (length > width) {
    length = CFieldBase::IsCharType(Kind()) ? static_cast<DWORD>(ValidChineseStrLen(text, static_cast<int>(width)))
                                            : width;
  }
  if (length == 0) return;
  if (!TakeCopy(text, length)) return;
  SetIsLoad(1);
}

int CRDFieldContent::SetValue(char* bytes, DWORD length, int copy) {
  FreeBuf();
  int ok = 1;
  if (bytes != nullptr && length > 0) {
    if (copy) {
      ok = TakeCopy(bytes, length) ? 1 : 0;
    } else {
      bytes[length] = '\0';
      m_pData = bytes;
      m_nLength = length;
    }
  } else if (bytes != nullptr && !copy) {
    Mem_Free(bytes);
  }
  SetModify(1);
  SetIsLoad(1);
  return ok;
}

int CRDFieldContent::SetInt(LONG value) {
  if (Kind() == FTYPE_BIGINT && value != RDVALUE_NULLLONG) return SetLongLong(value);
  char text[RDVALUE_TEXTBUF];
  if (value != RDVALUE_NULLLONG && FormatLong(value, StoredWidth(), text) != DBERROR_NULL)
    return DBERROR_FIELDWIDTH;
  FreeContent();
  memcpy(static_cast<void*>(&m_slot), &value, sizeof value);
  if (value != RDVALUE_NULLLONG) SetText(text, strlen(text));
  SetModify(1);
  SetIsLoad(1);
  return DBERROR_NULL;
}

int CRDFieldContent::SetLongLong(LONGLONG value) {
  char text[RDVALUE_TEXTBUF];
  if (FormatLongLong(value, Kind(), Decimals(), StoredWidth(), text) != DBERROR_NULL) return DBERROR_FIELDWIDTH;
  FreeContent();
  memcpy(static_cast<void*>(&m_slot), &value, sizeof value);
  SetText(text, strlen(text));
  SetModify(1);
  SetIsLoad(1);
  return DBERROR_NULL;
}

int CRDFieldContent::SetDouble(double value) {
  char text[RDVALUE_TEXTBUF];
  const bool isNull = value == RDVALUE_NULLDOUBLE;
  if (!isNull && FormatDouble(value, Decimals(), StoredWidth(), text) != DBERROR_NULL) return DBERROR_FIELDWIDTH;
  FreeContent();
  memcpy(static_cast<void*>(&m_slot), &value, sizeof value);
  if (!isNull) SetText(text, strlen(text));
  SetModify(1);
  SetIsLoad(1);
  return DBERROR_NULL;
}

int CRDFieldContent::SetTime(const CLiTime* time) { return SetTimeInForm(time, TimeForm()); }

int CRDFieldContent::SetTimeInForm(const CLiTime* time, const char* form) {
  FreeContent();
  m_slot = time != nullptr ? *time : CLiTime::TIMENULL;
  if (!m_slot.IsNull()) {
    char text[RDVALUE_TEXTBUF];
    // The text of a time is its display form; a kind without one (a time
    // put into a text field) takes the full storage form.
    if (form == nullptr) form = "YYYYMMDDHHmmSS";
    CLiTime copy = m_slot;
    size_t n;
    if (strlen(form) < sizeof text) {
      // The text is never longer than its form.
      copy.Format(form, text);
      n = strlen(text);
    } else {
      CString formatted;
      copy.Format(form, formatted);
      n = std::min<size_t>(static_cast<size_t>(formatted.GetLength()), sizeof text - 1);
      memcpy(text, formatted.GetString(), n);
      text[n] = '\0';
    }
    SetText(text, n);
  }
  SetModify(1);
  SetIsLoad(1);
  return DBERROR_NULL;
}

void CRDFieldContent::RebuildSlot() {
  const char kind = Kind();
  const char* text = m_pData != nullptr ? m_pData : "";
  if (kind == FTYPE_BIGINT || kind == 'Y') {
    LONGLONG value = 0;
    if (kind == FTYPE_BIGINT)
      value = strtoll(text, nullptr, 10);
    else if (!ParseCurrency(text, Decimals(), value))
      value = 0;
    memcpy(static_cast<void*>(&m_slot), &value, sizeof value);
  } else if (CFieldBase::IsLongType(kind)) {
    const LONG value = StrToInt(text, static_cast<int>(m_nLength));
    memcpy(static_cast<void*>(&m_slot), &value, sizeof value);
  } else if (CFieldBase::IsDoubleType(kind)) {
    const double value = StrToFloat(text, static_cast<int>(m_nLength));
    memcpy(static_cast<void*>(&m_slot), &value, sizeof value);
  } else if (CFieldBase::IsTimeType(kind)) {
    CLiTime time(0, 0, 0, 0, 0, 0, 0);
    time.FromStr(text, TimeForm(), static_cast<int>(m_nLength));
    m_slot = time;
  }
}

namespace {

// How a text is read, by kind (ModifyByStr and TakeStoredText).
enum : BYTE { STORED_TEXT, STORED_TIME, STORED_LOGIC, STORED_NEVER, STORED_LONG, STORED_DOUBLE };

struct CStoredForms {
  BYTE forms[256];
  constexpr CStoredForms() : forms() {
    for (BYTE& f : forms) f = STORED_TEXT;
    for (char k : {FTYPE_DATE, FTYPE_TIME, FTYPE_TIMESTAMP}) forms[BYTE(k)] = STORED_TIME;
    forms[BYTE(FTYPE_LOGIC)] = STORED_LOGIC;
    forms[BYTE(FTYPE_BIGINT)] = STORED_NEVER;
    forms[BYTE('Y')] = STORED_NEVER;
    for (char k : {FTYPE_SMALLINT, FTYPE_TINYINT, FTYPE_INTEGER}) forms[BYTE(k)] = STORED_LONG;
    for (char k : {FTYPE_DECIMAL, FTYPE_REAL, FTYPE_DOUBLE, FTYPE_FLOAT, FTYPE_NUM}) forms[BYTE(k)] = STORED_DOUBLE;
  }
};
constexpr CStoredForms STORED_FORMS;

// A date in the form "YYYYMMDD" as FromFormText reads it with that form:
// eight digits, a year from 1000 on and a valid day. False for any other
// text (FromFormText refuses those too).
bool UsualDate(const char* text, DWORD length, CLiTime& out) {
  if (length != 8) return false;
  int digits[8];
  for (int i = 0; i < 8; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    digits[i] = text[i] - '0';
  }
  if (digits[0] == 0) return false;  // years below 1000 take the current century
  const int year = ((digits[0] * 10 + digits[1]) * 10 + digits[2]) * 10 + digits[3];
  const int month = digits[4] * 10 + digits[5], day = digits[6] * 10 + digits[7];
  if (!DateValid(year, month, day)) return false;
  out = CLiTime(year, month, day, 0, 0, 0, 0);
  return true;
}

}  // namespace

int CRDFieldContent::ModifyByStr(const char* text, DWORD length, int fixedForm, const char* separator) {
  if (text == nullptr) {
    SetNull();
    return DBERROR_NULL;
  }
  const bool explicitLength = length != static_cast<DWORD>(-1);
  if (!explicitLength) length = static_cast<DWORD>(strlen(text));
  const char kind = Kind();
  int result = DBERROR_NULL;
  const BYTE form = STORED_FORMS.forms[BYTE(kind)];
  const bool timeKind = form == STORED_TIME;
  const bool longKind = form == STORED_LONG;
  const bool doubleKind = form == STORED_DOUBLE;
  const bool textKind = form == STORED_TEXT;
  // The end of the cases that keep the text as it is (after FreeContent
  // and the slot): the text, the flags and the separator.
  auto keepText = [&](const char* kept, DWORD keptLength) {
    SetText(kept, keptLength);
    SetModify(1);
    SetIsLoad(1);
    if (separator != nullptr) memcpy(m_szSeparator, separator, strnlen(separator, sizeof m_szSeparator - 1));
    return DBERROR_NULL;
  };
  LONG canonicalLong = 0;
  double canonicalDouble = 0;
  if ((longKind && CanonicalLong(text, length, canonicalLong)) ||
      (doubleKind && CanonicalDecimal(text, length, Decimals(), canonicalDouble))) {
    // What SetInt or SetDouble would do with the number, the text kept.
    if (length > StoredWidth()) return DBERROR_FIELDWIDTH;
    char copy[24];  // the text may lie in this value's own buffer
    memcpy(copy, text, length);
    FreeContent();
    if (longKind)
      memcpy(static_cast<void*>(&m_slot), &canonicalLong, sizeof canonicalLong);
    else
      memcpy(static_cast<void*>(&m_slot), &canonicalDouble, sizeof canonicalDouble);
    return keepText(copy, length);
  }
  if (timeKind && !fixedForm) {
    // A date in the usual display form is kept as it is (the exact case
    // below), read without the general parser.
    const char* display = TimeForm();
    CLiTime time;
    if (display != nullptr && strcmp(display, "YYYYMMDD") == 0 && UsualDate(text, length, time)) {
      char copy[8];  // the text may lie in this value's own buffer
      memcpy(copy, text, sizeof copy);
      FreeContent();
      m_slot = time;
      return keepText(copy, sizeof copy);
    }
  }
  // The parsers read zero-terminated texts; give them a bounded copy (texts
  // need none).
  std::string bounded;
  if (!textKind) bounded.assign(text, length);
  if (timeKind) {
    CLiTime time(0, 0, 0, 0, 0, 0, 0);
    const char* display = TimeForm();
    const char* form = fixedForm ? StorageForm(kind) : display;
    // A text in the display form of its time (as stored) is kept as it is.
    const bool tryExact = form != nullptr && display != nullptr && strcmp(form, display) == 0 && !bounded.empty() &&
                          bounded.size() < RDVALUE_TEXTBUF;
    const bool exact = tryExact && time.FromFormText(bounded.c_str(), static_cast<int>(bounded.size()), form);
    if (!tryExact) time.FromStr(bounded.c_str(), form, static_cast<int>(bounded.size()));
    if (exact) {
      FreeContent();
      m_slot = time;
      return keepText(bounded.c_str(), DWORD(bounded.size()));
    }
    result = SetTimeInForm(&time, display);
  } else if (kind == FTYPE_LOGIC) {
    const char first = length > 0 ? text[0] : '\0';
    const bool yes = first == 'Y' || first == 'y' || first == 'T' || first == 't' || first == '1';
    Modify(yes ? "T" : "F", 1);
  } else if (kind == 'Y') {
    LONGLONG value = 0;
    if (!ParseCurrency(bounded, Decimals(), value)) return DBERROR_FIELDWIDTH;
    result = SetLongLong(value);
  } else if (kind == FTYPE_BIGINT) {
    errno = 0;
    const long long value = strtoll(bounded.c_str(), nullptr, 10);
    if (errno == ERANGE) return DBERROR_FIELDWIDTH;
    result = SetLongLong(value);
  } else if (longKind) {
    result = SetInt(StrToInt(bounded.c_str(), static_cast<int>(length)));
  } else if (doubleKind) {
    result = SetDouble(StrToFloat(bounded.c_str(), static_cast<int>(length)));
  } else {
    // An explicit length comes from a fixed-width source: its padding goes.
    while (explicitLength && length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) length--;
    Modify(text, length);
  }
  if (result == DBERROR_NULL && separator != nullptr) {
    memset(m_szSeparator, 0, sizeof m_szSeparator);
    memcpy(m_szSeparator, separator, strnlen(separator, sizeof m_szSeparator - 1));
  }
  return result;
}

// The number and time forms of TakeStoredText: true when the text is kept
// as it is, with what its slot holds in `time` (time forms: set only then)
// or `number` (integers: a LONG, decimals: a double, in its first bytes).
static bool StoredFormSlot(BYTE form, const char* text, DWORD length, const CRDFieldInfo* info, DWORD width,
                           CLiTime& time, double& number) {
  switch (form) {
    case STORED_TIME: {
      // Kept as it is only in its display form (ModifyByStr's exact case).
      const char* display = info ? info->TimeForm() : nullptr;
      if (display == nullptr || length >= static_cast<DWORD>(RDVALUE_TEXTBUF)) return false;
      // The usual date: what FromFormText gives for this form, directly.
      if (strcmp(display, "YYYYMMDD") == 0) return UsualDate(text, length, time);
      char copy[RDVALUE_TEXTBUF];
      memcpy(copy, text, length);
      copy[length] = '\0';
      CLiTime parsed(0, 0, 0, 0, 0, 0, 0);
      if (!parsed.FromFormText(copy, static_cast<int>(length), display)) return false;
      time = parsed;
      return true;
    }
    case STORED_LOGIC:
      return length == 1 && (text[0] == 'T' || text[0] == 'F') && width >= 1;
    case STORED_LONG: {
      LONG whole = 0;
      if (!CanonicalLong(text, length, whole) || length > width) return false;
      memcpy(&number, &whole, sizeof whole);
      return true;
    }
    case STORED_DOUBLE: {
      double decimal = 0;
      if (!CanonicalDecimal(text, length, info ? info->m_cDecimal : 0, decimal) || length > width) return false;
      number = decimal;
      return true;
    }
    default:
      return false;
  }
}

bool CRDFieldContent::TakeStoredText(const char* text, DWORD length) {
  // Every value of every record read passes here: the kind is told apart
  // once, and the value is freed and filled in place (what FreeContent and
  // TakeCopy do, their parts inline) without their general cases.
  if (text == nullptr || length == 0 || length == static_cast<DWORD>(-1)) return false;
  const CRDFieldInfo* info = m_pInfo;
  const BYTE form = STORED_FORMS.forms[BYTE(info ? info->m_cType : 'C')];
  const DWORD width = info ? info->StoredWidth() : static_cast<DWORD>(-1);
  // The slot is written in place, never built elsewhere in parts and read
  // back whole: a time is set only when the text is taken, the number
  // forms and texts get it below (what FreeBuf leaves in it, the number
  // over its first bytes).
  double number = 0;
  if (form == STORED_TEXT) {
    if (length > width || text[length - 1] == ' ' || text[length - 1] == '\t') return false;
  } else if (!StoredFormSlot(form, text, length, info, width, m_slot, number)) {
    return false;
  }
  // FreeContent, but for the slot and the flags, set below.
  ReleaseBuf();
  ReleaseExtras();
  m_dwFileTime = 0;
  if (form != STORED_TIME) {
    m_slot = CLiTime::TIMENULL;
    if (form == STORED_LONG) memcpy(static_cast<void*>(&m_slot), &number, sizeof(LONG));
    if (form == STORED_DOUBLE) memcpy(static_cast<void*>(&m_slot), &number, sizeof number);
  }
  // A failed allocation leaves the value without a buffer.
  if (!TakeCopy(text, length)) {
    m_pData = nullptr;
    m_nLength = 0;
  }
  if (m_pData != m_buf) m_buf[0] = '\0';
  m_wFlags = RDVALUE_MODIFY;
  return true;
}

int CRDFieldContent::SetExternValue(char* text, int length, int copy) {
  if (text != nullptr && length != 0) {
    if (m_pExtern == nullptr) m_pExtern = new CExternContent;
    m_pExtern->SetValue(text, length < 0 ? static_cast<DWORD>(-1) : static_cast<DWORD>(length), copy);
    if (m_pExtern->IsNull()) {
      delete m_pExtern;
      m_pExtern = nullptr;
    }
  } else {
    if (text != nullptr && !copy) Mem_Free(text);
    delete m_pExtern;
    m_pExtern = nullptr;
  }
  SetModify(1);
  return 1;
}

void CRDFieldContent::SetTitleData(const void* bytes, DWORD length) {
  if (length == static_cast<DWORD>(-1) || length > static_cast<DWORD>(-1) - 2) return;
  char* block = static_cast<char*>(Mem_Malloc(static_cast<size_t>(length) + 2));
  if (block == nullptr) return;
  if (length > 0) memcpy(block, bytes, length);
  if (m_pExtern == nullptr) m_pExtern = new CExternContent;
  m_pExtern->Free();
  m_pExtern->m_pText = block;  // followed by two zero bytes
  m_pExtern->m_nLength = length;
}

// ---- copying ------------------------------------------------------------------

int CRDFieldContent::CopyContent(const CRDFieldContent& source) {
  if (&source == this) return 1;
  FreeContent();
  m_nNo = source.m_nNo;
  m_wFlags = source.m_wFlags;
  m_slot = source.m_slot;
  memcpy(m_szSeparator, source.m_szSeparator, sizeof m_szSeparator);
  if (source.m_pExtern != nullptr) m_pExtern = new CExternContent(*source.m_pExtern);
  if (source.m_pData != nullptr) {
    const DWORD bytes = source.IsInFile() ? static_cast<DWORD>(strlen(source.m_pData)) : source.m_nLength;
    if (TakeCopy(source.m_pData, bytes)) {
      m_nLength = source.m_nLength;
      m_dwFileTime = source.m_dwFileTime;
      if (IsInFile()) ValueTempFileShare(m_pData);
    }
  }
  if (source.m_pCodeText != nullptr) {
    const size_t n = strlen(source.m_pCodeText);
    m_pCodeText = static_cast<char*>(Mem_Malloc(n + 1));
    if (m_pCodeText != nullptr) memcpy(m_pCodeText, source.m_pCodeText, n + 1);
  }
  return 1;
}

int CRDFieldContent::CopyAllContent(const CRDFieldContent& source) {
  if (&source == this) return 1;
  FreeAllContent();
  CopyContent(source);
  CRDFieldContent* tail = this;
  for (const CRDFieldContent* from = source.m_pNext; from != nullptr; from = from->m_pNext) {
    CRDFieldContent* value = new CRDFieldContent(m_pInfo);
    value->CopyContent(*from);
    tail->m_pNext = value;
    tail = value;
  }
  return 1;
}

int CRDFieldContent::ConvertContent(const CRDFieldContent& source) {
  if (Kind() == source.Kind()) return CopyContent(source);
  DWORD length = 0;
  bool owned = false;
  char* bytes = source.ContentBytes(length, owned);
  const int result = ModifyByStr(bytes, length, 0, source.m_szSeparator[0] ? source.m_szSeparator : nullptr);
  if (owned) Mem_Free(bytes);
  return result == DBERROR_NULL ? 1 : result;
}

void CRDFieldContent::SwapContent(CRDFieldContent& other) {
  if (&other == this) return;
  const bool mineInline = m_pData == m_buf;
  const bool otherInline = other.m_pData == other.m_buf;
  // Only the bytes in use of an inline buffer move (its value and the
  // terminator); swapping both whole buffers cost more than the values.
  const size_t mine = mineInline ? std::min<size_t>(RDVALUE_INLINE, size_t(m_nLength) + 1) : 1;
  const size_t theirs = otherInline ? std::min<size_t>(RDVALUE_INLINE, size_t(other.m_nLength) + 1) : 1;
  char held[RDVALUE_INLINE];
  memcpy(held, m_buf, mine);
  memcpy(m_buf, other.m_buf, theirs);
  memcpy(other.m_buf, held, mine);
  std::swap(m_pData, other.m_pData);
  if (otherInline) m_pData = m_buf;
  if (mineInline) other.m_pData = other.m_buf;
  std::swap(m_nNo, other.m_nNo);
  std::swap(m_wFlags, other.m_wFlags);
  std::swap(m_dwFileTime, other.m_dwFileTime);
  std::swap(m_slot, other.m_slot);
  std::swap(m_nLength, other.m_nLength);
  std::swap(m_pExtern, other.m_pExtern);
  std::swap(m_szSeparator, other.m_szSeparator);
  std::swap(m_pNext, other.m_pNext);
  std::swap(m_pCodeText, other.m_pCodeText);
}

char* CRDFieldContent::ContentBytes(DWORD& length, bool& owned) const {
  owned = false;
  if (!IsInFile()) {
    length = m_nLength;
    return m_pData;
  }
  char* bytes = const_cast<CRDFieldContent*>(this)->LoadToMem(length, nullptr);
  owned = bytes != nullptr;
  if (bytes == nullptr) length = 0;
  return bytes;
}

// ---- canonical text forms -----------------------------------------------------

int CRDFieldContent::GetLongWriteBuf(char* out) const { return FormatLong(AsInt(), StoredWidth(), out); }

int CRDFieldContent::GetLongLongWriteBuf(char* out) const {
  return FormatLongLong(AsLongLong(), Kind(), Decimals(), StoredWidth(), out);
}

int CRDFieldContent::GetDoubleWriteBuf(char* out) const {
  return FormatDouble(AsDouble(), Decimals(), StoredWidth(), out);
}

namespace {

// Formats `time` with `form` into out (RDVALUE_TEXTBUF bytes); the length.
int FormatTime(const CLiTime& time, const char* form, char* out) {
  CLiTime copy = time;
  CString text;
  copy.Format(form, text);
  const int n = std::min(text.GetLength(), RDVALUE_TEXTBUF - 1);
  memcpy(out, text.GetString(), static_cast<size_t>(n));
  out[n] = '\0';
  return n;
}

}  // namespace

int CRDFieldContent::GetTimeBuf(char* out) const {
  out[0] = '\0';
  const char* form = TimeForm();
  if (m_pData == nullptr || form == nullptr) return 0;
  return FormatTime(m_slot, form, out);
}

int CRDFieldContent::GetTimeWriteBuf(char* out) const {
  out[0] = '\0';
  const char* form = StorageForm(Kind());
  if (form == nullptr) return 0;
  const int n = static_cast<int>(strlen(form));
  if (m_pData == nullptr) {
    memset(out, 0, static_cast<size_t>(n) + 1);
    return n;
  }
  return FormatTime(m_slot, form, out);
}

int CRDFieldContent::GetTimeDisplayBuf(char* out) const {
  out[0] = '\0';
  const char* storage = StorageForm(Kind());
  const char* form = TimeForm();
  if (storage == nullptr || form == nullptr) return 0;
  if (m_pData == nullptr) {
    const int n = static_cast<int>(strlen(storage));
    memset(out, 0, static_cast<size_t>(n) + 1);
    return n;
  }
  return FormatTime(m_slot, form, out);
}

// ---- codes --------------------------------------------------------------------

void CRDFieldContent::FreeCodeContent() {
  if (m_pCodeText == nullptr) return;
  Mem_Free(m_pCodeText);
  m_pCodeText = nullptr;
  SetFlag(RDVALUE_CODEREADY, 0);
}

// ---- index keys ---------------------------------------------------------------

void CRDFieldContent::FillIndexValue(CIndexItem& key) const {
  const char kind = Kind();
  const int width = m_pInfo ? static_cast<int>(m_pInfo->m_nWidth) : INDEXITEM_KEYLEN;
  switch (kind) {
    case FTYPE_VARCHAR:
    case FTYPE_EXTERNFILE:
    case FTYPE_CHAR:
    case FTYPE_LOGIC: {
      DWORD length = 0;
      bool owned = false;
      char* text = ContentBytes(length, owned);
      key.SetString(text != nullptr ? text : "", width, 0);
      if (owned) Mem_Free(text);
      return;
    }
    case FTYPE_SMALLINT:
    case FTYPE_BIT:
    case FTYPE_TINYINT:
    case FTYPE_INTEGER:
      // A missing number keys as 0: its slot holds whatever was there before.
      key.SetLong(IsNull() ? 0 : KeyInt());
      return;
    case FTYPE_BIGINT: {
      // The key holds 32 bits; numbers beyond keep their order at its ends.
      const LONGLONG value = IsNull() ? 0 : AsLongLong();
      key.SetLong(value > 2147483647LL ? 2147483647 : value < -2147483648LL ? -2147483647 - 1 : static_cast<LONG>(value));
      return;
    }
    default:
      break;
  }
  if (CFieldBase::IsDoubleType(kind)) {
    key.SetDouble(IsNull() ? 0.0 : AsDouble());
  } else if (CFieldBase::IsTimeType(kind)) {
    char text[RDVALUE_TEXTBUF];
    const int n = GetTimeDisplayBuf(text);
    key.SetString(text, n, 0);
  }
}
