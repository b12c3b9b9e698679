// Script values: conversions between the seven kinds, the operators of the
// language over them, and the text forms of numbers and dates.
#include "script/engine/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "script/engine/holder.h"
#include "script/engine/nativecall.h"

namespace {

// Tests a fixed set of characters instead of calling isspace, so the answer depends neither on the
// locale nor on whether char is signed.
bool IsCSpace(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// 32-bit wrapping arithmetic without signed overflow.
int32_t Wrap(uint32_t n) { return static_cast<int32_t>(n); }
// Overflow wraps around: AddI(2147483647, 1) gives -2147483648. The sum is made on unsigned values
// because signed overflow is undefined in C++.
int32_t AddI(int32_t a, int32_t b) { return Wrap(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t SubI(int32_t a, int32_t b) { return Wrap(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t MulI(int32_t a, int32_t b) { return Wrap(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
int32_t NegI(int32_t a) { return Wrap(0u - static_cast<uint32_t>(a)); }

// An operator of two scalars: Null unless both are scalars, else the Float
// form when either is a Float, else the 32-bit form.
template <typename FloatForm, typename IntegerForm>
ScriptValue Arithmetic(const ScriptValue& l, const ScriptValue& r, FloatForm floatForm, IntegerForm integerForm) {
  if (!l.IsScalar() || !r.IsScalar()) return ScriptValue();
  // One Float operand is enough to bring both to double. Without one, both are read as 32-bit
  // integers, Strings included, so the String "2.5" times the Integer 2 gives 4.
  if (l.Kind() == VK_FLOAT || r.Kind() == VK_FLOAT) return ScriptValue(floatForm(l.ToFloat(), r.ToFloat()));
  return ScriptValue(integerForm(l.ToInteger(), r.ToInteger()));
}

// An operator of two scalars read as integers: Null unless both are scalars.
template <typename IntegerForm>
ScriptValue IntegerOperation(const ScriptValue& l, const ScriptValue& r, IntegerForm integerForm) {
  if (!l.IsScalar() || !r.IsScalar()) return ScriptValue();
  // The cast also turns the bool results of LogicalAnd and LogicalOr into the Integer 0 or 1.
  return ScriptValue(static_cast<int32_t>(integerForm(l.ToInteger(), r.ToInteger())));
}

}  // namespace

// Reads leading blanks, one optional sign and then digits up to the first other character: "
// -12abc" gives -12 and "abc" gives 0. Values beyond 32 bits are held at the nearest limit and do
// not wrap.
int32_t ScriptAtoL(const char* text) {
  if (!text) return 0;
  while (IsCSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = (*text++ == '-');
  int64_t n = 0;
  while (IsDigit(*text)) {
    // Once n exceeds 2147483648 further digits are skipped but still stepped over, so n stays
    // below 2.2e10 and cannot overflow 64 bits however long the text is. The bound still lets
    // -2147483648 through exactly.
    if (n <= 2147483648LL) n = n * 10 + (*text - '0');
    ++text;
  }
  if (negative) n = -n;
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

double ScriptAtoF(const char* text) {
  if (!text) return 0.0;
  while (IsCSpace(*text)) ++text;
  // Take only what the plain decimal form allows, so no hexadecimal,
  // infinity or NaN spelling is read.
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  const char* digits = p;
  while (IsDigit(*p)) ++p;
  // At least one digit is required on either side of the point: "5." and ".5" are numbers, while
  // "." or a lone sign gives 0.
  bool any = p != digits;
  if (*p == '.') {
    ++p;
    const char* frac = p;
    while (IsDigit(*p)) ++p;
    any = any || p != frac;
  }
  if (!any) return 0.0;
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    // The exponent counts only when a digit follows it. In "2e" or "2e+" p stays before the e and
    // the result is 2.
    if (IsDigit(*e)) {
      while (IsDigit(*e)) ++e;
      p = e;
    }
  }
  // Only the accepted span is copied, so strtod cannot read further than the scan above did: from
  // "0x10" it sees just "0".
  std::string number(text, p);
  return std::strtod(number.c_str(), nullptr);
}

int32_t TruncateToInt32(double f) {
  // Converting a double outside the int32_t range is undefined, so such values and NaN give
  // INT32_MIN. The lower bound is -2147483649 because the fraction is cut off first: -2147483648.9
  // still becomes -2147483648.
  if (std::isnan(f) || f >= 2147483648.0 || f <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(f);
}

// Accepts month-day-year or year-month-day, separated by - or /, with an optional time, and
// returns seconds since 1970 read as local time. Anything it cannot read or represent gives
// INVALID_DATE.
int32_t ParseDate(const char* text) {
  int n[6] = {0, 0, 0, 0, 0, 0};
  // The separators are matched but not stored, so they do not count in got. Three numbers make a
  // full date; time parts that are absent keep their zeros.
  int got = std::sscanf(text ? text : "", "%d%*1[-/]%d%*1[-/]%d %d:%d:%d", &n[0], &n[1], &n[2], &n[3],
                        &n[4], &n[5]);
  if (got < 3) return INVALID_DATE;
  int month = n[0], day = n[1], year = n[2];
  // A first number above 12 cannot be a month, so it is taken as the year: "2024-03-05" and
  // "03/05/2024" both mean 5 March 2024.
  if (n[0] > 12) {
    year = n[0];
    month = n[1];
    day = n[2];
  }
  // tm_year counts from 1900. 2024 becomes 124, and a short year such as 99 is left alone and
  // means 1999.
  if (year >= 1900) year -= 1900;
  std::tm parts{};
  parts.tm_year = year;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = n[3];
  parts.tm_min = n[4];
  parts.tm_sec = n[5];
  parts.tm_isdst = 0;
  // mktime normalises fields that are out of range, so 30 February moves into March instead of
  // being refused.
  time_t t = std::mktime(&parts);
  // Covers both the -1 that mktime returns on failure and dates before 1970. A short year 24 means
  // 1924 and so ends here.
  if (t < 0 || t > INT32_MAX) return INVALID_DATE;
  return static_cast<int32_t>(t);
}

std::string FormatDate(int32_t seconds) {
  if (seconds == INVALID_DATE) return "Invalid date value";
  time_t t = seconds;
  std::tm parts{};
  char buffer[256];
  // localtime_r fills a local struct instead of the shared one of localtime, which matters when
  // several requests run at once.
  if (!localtime_r(&t, &parts) || std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts) == 0)
    return std::string();
  return buffer;
}

// ---- construction and ownership ------------------------------------------

ScriptValue::ScriptValue(ObjectHolder* holder) : m_kind(holder ? VK_OBJECT : VK_NULL) {
  m_u.o = holder;
  // The count lives in the holder itself. Every value of kind Object accounts for one reference,
  // and whichever value drops the last one deletes the holder.
  if (holder) ++holder->m_refCount;
}

// Text is copied and an object gains a reference, so the new value does not depend on the variant
// afterwards. An unknown type leaves Null.
ScriptValue::ScriptValue(const ScriptVariant& variant) : m_kind(VK_NULL) {
  m_u.i = 0;
  switch (variant.type) {
    case VK_CHAR:
      m_kind = VK_CHAR;
      m_u.c = static_cast<int8_t>(variant.u.c);
      break;
    case VK_INTEGER:
      m_kind = VK_INTEGER;
      m_u.i = variant.u.i;
      break;
    case VK_FLOAT:
      m_kind = VK_FLOAT;
      m_u.f = variant.u.f;
      break;
    case VK_DATE:
      m_kind = VK_DATE;
      m_u.i = variant.u.date;
      break;
    case VK_STRING:
      m_kind = VK_STRING;
      // A null text pointer still makes a String, an empty one.
      if (variant.u.s) m_text = variant.u.s;
      break;
    case VK_OBJECT:
      // A null object pointer leaves the value Null, so the kind Object comes with a holder whose
      // count can be touched.
      if (variant.u.o) {
        m_kind = VK_OBJECT;
        m_u.o = variant.u.o;
        ++m_u.o->m_refCount;
      }
      break;
    default:
      break;
  }
}

// Needs its own function because a date is a plain int32_t, which the constructor would take as an
// Integer.
ScriptValue ScriptValue::FromDate(int32_t seconds) {
  ScriptValue v;
  v.m_kind = VK_DATE;
  v.m_u.i = seconds;
  return v;
}

// Expects m_kind and m_u to be copied from other already; it adds what a bitwise copy leaves out,
// the text or the reference.
void ScriptValue::CopyOwned(const ScriptValue& other) {
  if (m_kind == VK_STRING) m_text = other.m_text;
  if (m_kind == VK_OBJECT) ++m_u.o->m_refCount;
}

ScriptValue& ScriptValue::AssignOwned(const ScriptValue& other) {
  if (this == &other) return *this;
  // Take the new reference before dropping the old one: the old value may
  // hold the last reference to the holder that the new value names.
  if (other.m_kind == VK_OBJECT) ++other.m_u.o->m_refCount;
  ObjectHolder* old = m_kind == VK_OBJECT ? m_u.o : nullptr;
  if (other.m_kind == VK_STRING)
    m_text = other.m_text;
  else if (m_kind == VK_STRING)
    m_text.clear();
  m_kind = other.m_kind;
  m_u = other.m_u;
  // Deleted last, when this value already holds its new content and other is no longer read, since
  // destroying the holder may destroy values that it owns.
  if (old && --old->m_refCount <= 0) delete old;
  return *this;
}

// Forgets the content without lowering the holder's count, unlike ReleaseOwned. The reference
// stays counted, so this is only for when someone else accounts for it.
void ScriptValue::Detach() {
  m_kind = VK_NULL;
  m_text.clear();
}

void ScriptValue::ReleaseOwned() {
  if (m_kind == VK_STRING) {
    m_text.clear();
  } else if (m_kind == VK_OBJECT) {
    ObjectHolder* holder = m_u.o;
    // Set to Null before the delete, so that code run by the holder's destruction does not find a
    // pointer to it here. For a String only the text is cleared above and the kind is left as it
    // was.
    m_kind = VK_NULL;
    if (--holder->m_refCount <= 0) delete holder;
  }
}

void ScriptValue::SetString(const std::string& text) {
  std::string copy(text);  // the text may be this value's own
  Release();
  m_kind = VK_STRING;
  m_text = std::move(copy);
}

// ---- conversions -----------------------------------------------------------

char ScriptValue::ToChar() const {
  switch (m_kind) {
    case VK_CHAR:
      return static_cast<char>(m_u.c);
    case VK_INTEGER:
    case VK_DATE:
      // Keeps the low byte: the Integer 321 gives 65, the character A.
      return static_cast<char>(static_cast<uint8_t>(static_cast<uint32_t>(m_u.i) & 0xFF));
    case VK_FLOAT:
      return static_cast<char>(static_cast<uint8_t>(static_cast<uint32_t>(TruncateToInt32(m_u.f)) & 0xFF));
    case VK_STRING:
      return m_text.empty() ? 0 : m_text[0];
    default:
      return 0;
  }
}

int32_t ScriptValue::ConvertToInteger() const {
  switch (m_kind) {
    case VK_CHAR:
      return m_u.c;
    case VK_INTEGER:
    case VK_DATE:
      return m_u.i;
    case VK_FLOAT:
      return TruncateToInt32(m_u.f);
    case VK_STRING:
      return ScriptAtoL(m_text.c_str());
    default:
      return 0;
  }
}

double ScriptValue::ToFloat() const {
  switch (m_kind) {
    case VK_CHAR:
      return m_u.c;
    case VK_INTEGER:
      return m_u.i;
    case VK_FLOAT:
      return m_u.f;
    case VK_DATE:
      // A date is widened as unsigned, so a negative stored value -2 reads as 4294967294.0 here,
      // while ConvertToInteger returns -2.
      return static_cast<double>(static_cast<uint32_t>(m_u.i));
    case VK_STRING:
      return ScriptAtoF(m_text.c_str());
    default:
      return 0.0;
  }
}

// As ToInteger, but a String is read as a date text.
int32_t ScriptValue::ToDate() const { return m_kind == VK_STRING ? ParseDate(m_text.c_str()) : ToInteger(); }

std::string ScriptValue::ToString() const {
  switch (m_kind) {
    case VK_CHAR:
      return std::string(1, static_cast<char>(m_u.c));
    case VK_INTEGER: {
      char buffer[16];
      auto end = std::to_chars(buffer, buffer + sizeof buffer, m_u.i).ptr;
      return std::string(buffer, end);
    }
    case VK_FLOAT: {
      // Which operand's NaN a product or sum passes on is the machine's
      // choice, so a NaN is written without a sign.
      if (std::isnan(m_u.f)) return "nan";
      char buffer[64];
      // %f writes six decimals, so 1.5 becomes "1.500000". It never uses an exponent, so 1e300
      // needs over 300 characters and takes the second pass below.
      int n = std::snprintf(buffer, sizeof buffer, "%f", m_u.f);
      if (n >= 0 && n < static_cast<int>(sizeof buffer)) return buffer;
      // One byte more than the text, for the terminator snprintf writes; the resize afterwards
      // cuts it off again.
      std::string big(static_cast<size_t>(n) + 1, '\0');
      std::snprintf(big.data(), big.size(), "%f", m_u.f);
      big.resize(static_cast<size_t>(n));
      return big;
    }
    case VK_DATE:
      return FormatDate(m_u.i);
    case VK_STRING:
      return m_text;
    default:
      return std::string();
  }
}

// Emptiness goes by kind, not by number: the String "0" is not empty, and a Date is empty only
// when it is INVALID_DATE, not when it is 0.
bool ScriptValue::IsEmpty() const {
  switch (m_kind) {
    case VK_NULL:
      return true;
    case VK_CHAR:
      return m_u.c == 0;
    case VK_INTEGER:
      return m_u.i == 0;
    case VK_FLOAT:
      return m_u.f == 0.0;
    case VK_DATE:
      return m_u.i == INVALID_DATE;
    case VK_STRING:
      return m_text.empty();
    case VK_OBJECT:
      return m_u.o == nullptr;
  }
  return false;
}

// Changes the kind in place. A value that is no scalar becomes Null whatever kind is asked for,
// and so does a scalar when the target is not one of the five scalar kinds.
void ScriptValue::ConvertTo(int32_t kind) {
  if (!IsScalar()) {
    Release();
    return;
  }
  switch (kind) {
    case VK_CHAR: {
      // The converted result is taken before Release, which discards the content it is computed
      // from. The Date case keeps the same order.
      char c = ToChar();
      Release();
      m_kind = VK_CHAR;
      m_u.c = static_cast<int8_t>(c);
      break;
    }
    case VK_INTEGER:
      SetInteger(ToInteger());
      break;
    case VK_FLOAT:
      SetFloat(ToFloat());
      break;
    case VK_DATE: {
      int32_t d = ToDate();
      Release();
      m_kind = VK_DATE;
      m_u.i = d;
      break;
    }
    case VK_STRING:
      if (m_kind != VK_STRING) SetString(ToString());
      break;
    default:
      Release();
      break;
  }
}

// The caller receives a heap-allocated variant and has to free it, along with the text FillVariant
// puts in it.
ScriptVariant* ScriptValue::ToVariant() const {
  auto* variant = new ScriptVariant;
  FillVariant(*variant);
  return variant;
}

void ScriptValue::FillVariant(ScriptVariant& variant) const {
  std::memset(&variant, 0, sizeof variant);
  variant.type = m_kind;
  switch (m_kind) {
    case VK_CHAR:
      variant.u.c = static_cast<char>(m_u.c);
      break;
    case VK_INTEGER:
      variant.u.i = m_u.i;
      break;
    case VK_FLOAT:
      variant.u.f = m_u.f;
      break;
    case VK_DATE:
      variant.u.date = m_u.i;
      break;
    case VK_STRING:
      // A separate malloc copy that belongs to the variant. It ends at the first zero byte, so
      // text after an embedded zero is not carried over.
      variant.u.s = strdup(m_text.c_str());
      break;
    case VK_OBJECT:
      // The pointer is passed without raising the count, so the variant's object is valid only
      // while some value still holds a reference.
      variant.u.o = m_u.o;
      break;
    default:
      break;
  }
}

// ---- operators -------------------------------------------------------------

void ScriptValue::AppendText(std::string& out) const {
  // Strings and Integers are appended directly, without the temporary string that ToString would
  // build.
  if (m_kind == VK_STRING) {
    out += m_text;
  } else if (m_kind == VK_INTEGER) {
    char buffer[16];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, m_u.i).ptr;
    out.append(buffer, end);
  } else {
    out += ToString();
  }
}

namespace {

// Two decimal digits of every number below 100.
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of n (with its sign), written backwards from the end
// of a 16-byte buffer, two at a time: what to_chars writes, in fewer steps
// for short numbers.
inline std::string_view IntegerText(int32_t n, char* buffer) {
  char* end = buffer + 16;
  char* p = end;
  // Negating as unsigned also handles the least integer, whose magnitude 2147483648 does not fit
  // an int32_t.
  uint32_t u = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  // For -1234 the loop writes "34" and leaves 12, the next step writes "12" before it, and the
  // sign goes in front. The longest result has 11 characters, so 16 bytes are enough.
  while (u >= 100) {
    uint32_t pair = u % 100;
    u /= 100;
    p -= 2;
    p[0] = DIGIT_PAIRS[2 * pair];
    p[1] = DIGIT_PAIRS[2 * pair + 1];
  }
  if (u >= 10) {
    p -= 2;
    p[0] = DIGIT_PAIRS[2 * u];
    p[1] = DIGIT_PAIRS[2 * u + 1];
  } else {
    *--p = static_cast<char>('0' + u);
  }
  if (n < 0) *--p = '-';
  return std::string_view(p, static_cast<size_t>(end - p));
}

// The text form of a scalar without a copy: a String's own text, an
// Integer's digits in number, any other kind's text in other.
inline __attribute__((always_inline)) std::string_view TextView(const ScriptValue& v, char* number,
                                                                std::string& other) {
  // The view points into v, number or other, so all three must outlive it and stay unchanged while
  // it is used.
  if (v.Kind() == VK_STRING) return v.Text();
  if (v.Kind() == VK_INTEGER) return IntegerText(v.IntegerValue(), number);
  other = v.ToString();
  return other;
}

// Texts this long fit in a string without an allocation of their own.
constexpr size_t SHORT_TEXT = 15;

// Copies a short text (at most SHORT_TEXT bytes) in at most two moves of
// eight, four or two bytes that may overlap (a call of memcpy costs more
// for a few bytes).
inline void CopyText(char* to, std::string_view text) {
  const char* from = text.data();
  size_t n = text.size();
  // Two moves cover the text from both ends. For 11 bytes the head is bytes 0 to 7 and the tail
  // bytes 3 to 10; the overlap is written twice with the same content. The eight-byte case covers
  // no more than 16 bytes, hence the length limit.
  if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n >= 2) {
    uint16_t head, tail;
    std::memcpy(&head, from, 2);
    std::memcpy(&tail, from + n - 2, 2);
    std::memcpy(to, &head, 2);
    std::memcpy(to + n - 2, &tail, 2);
  } else if (n == 1) {
    to[0] = from[0];
  }
}

}  // namespace

void ScriptValue::AddInto(const ScriptValue& r, ScriptValue& out) const {
  // The fast path reuses out's string buffer. It is barred when out is an operand, whose text
  // would be overwritten while being read, and when out holds an object, whose reference would be
  // lost without being counted down. Those cases go through Add and a normal assignment.
  if (&out != this && &out != &r && out.m_kind != VK_OBJECT && IsScalar() && r.IsScalar() &&
      (m_kind == VK_STRING || r.m_kind == VK_STRING)) {
    char leftNumber[16], rightNumber[16];
    std::string leftOther, rightOther;
    std::string_view a = TextView(*this, leftNumber, leftOther), b = TextView(r, rightNumber, rightOther);
    // Neither text lies in out's string (out is neither operand). A short
    // sum is sized once and filled byte by byte; a long one is copied in.
    size_t size = a.size() + b.size();
    if (size <= SHORT_TEXT) {
      out.m_text.resize(size);
      CopyText(out.m_text.data(), a);
      CopyText(out.m_text.data() + a.size(), b);
    } else {
      // Reserving the full size first means the append cannot reallocate.
      out.m_text.reserve(size);
      out.m_text.assign(a);
      out.m_text.append(b);
    }
    out.m_kind = VK_STRING;
    // Clears what a former number or date left in the union.
    out.m_u.bits = 0;
    return;
  }
  out = Add(r);
}

ScriptValue ScriptValue::Add(const ScriptValue& r) const {
  // One String operand makes + a concatenation: 1 + "2" gives "12". The other operators have no
  // such case, so 3 - "2" gives the Integer 1.
  if (IsScalar() && r.IsScalar() && (m_kind == VK_STRING || r.m_kind == VK_STRING)) {
    // Both texts first, so the sum is made at its size (a short one stays
    // inside the string, without an allocation).
    char leftNumber[16], rightNumber[16];
    std::string leftOther, rightOther;
    std::string_view a = TextView(*this, leftNumber, leftOther), b = TextView(r, rightNumber, rightOther);
    std::string sum;
    sum.reserve(a.size() + b.size());
    sum.append(a);
    sum.append(b);
    return ScriptValue(std::move(sum));
  }
  return Arithmetic(*this, r, [](double a, double b) { return a + b; }, AddI);
}

// A String target stays a String and grows. Any other target takes the kind Add gives, so an
// Integer 1 becomes the String "12" after adding "2", and a String becomes Null when r is no
// scalar.
void ScriptValue::AddAssign(const ScriptValue& r) {
  // Appending in place keeps string building in loops linear.
  if (m_kind == VK_STRING && r.IsScalar()) {
    if (&r == this)
      m_text += std::string(m_text);
    else
      r.AppendText(m_text);
    return;
  }
  *this = Add(r);
}

ScriptValue ScriptValue::Sub(const ScriptValue& r) const {
  return Arithmetic(*this, r, [](double a, double b) { return a - b; }, SubI);
}

ScriptValue ScriptValue::Mul(const ScriptValue& r) const {
  return Arithmetic(*this, r, [](double a, double b) { return a * b; }, MulI);
}

// Division by zero gives Null in both forms. Integers are cut toward zero, so -7 / 2 is -3, while
// -7 / 2.0 is -3.5.
ScriptValue ScriptValue::Div(const ScriptValue& r) const {
  if (!IsScalar() || !r.IsScalar()) return ScriptValue();
  if (m_kind == VK_FLOAT || r.m_kind == VK_FLOAT) {
    double d = r.ToFloat();
    if (d == 0.0) return ScriptValue();
    return ScriptValue(ToFloat() / d);
  }
  int32_t d = r.ToInteger();
  if (d == 0) return ScriptValue();
  int32_t n = ToInteger();
  if (d == -1) return ScriptValue(NegI(n));  // the least integer stays itself
  return ScriptValue(n / d);
}

// Always works on integers, even for Floats: 7.9 % 4 is 3. The sign follows the left operand, so
// -7 % 3 is -1, and a divisor of zero gives Null.
ScriptValue ScriptValue::Mod(const ScriptValue& r) const {
  if (!IsScalar() || !r.IsScalar()) return ScriptValue();
  int32_t d = r.ToInteger();
  if (d == 0) return ScriptValue();
  // The remainder by -1 is 0 for every integer; answering it here avoids INT32_MIN % -1, which is
  // undefined and traps on some processors.
  if (d == -1) return ScriptValue(int32_t{0});
  return ScriptValue(ToInteger() % d);
}

// The shift count is taken modulo 32, as the 32-bit shift instructions do.
ScriptValue ScriptValue::Shl(const ScriptValue& r) const {
  return IntegerOperation(*this, r, [](int32_t a, int32_t b) {
    // 1 << 33 gives 2, and a count of -1 shifts by 31.
    return Wrap(static_cast<uint32_t>(a) << (static_cast<uint32_t>(b) & 31u));
  });
}

ScriptValue ScriptValue::Shr(const ScriptValue& r) const {
  // >> of a negative int32_t is arithmetic in C++20.
  return IntegerOperation(*this, r, [](int32_t a, int32_t b) { return a >> (static_cast<uint32_t>(b) & 31u); });
}

ScriptValue ScriptValue::BitAnd(const ScriptValue& r) const {
  return IntegerOperation(*this, r, [](int32_t a, int32_t b) { return a & b; });
}

ScriptValue ScriptValue::BitXor(const ScriptValue& r) const {
  return IntegerOperation(*this, r, [](int32_t a, int32_t b) { return a ^ b; });
}

ScriptValue ScriptValue::BitOr(const ScriptValue& r) const {
  return IntegerOperation(*this, r, [](int32_t a, int32_t b) { return a | b; });
}

// Both operands arrive evaluated, so skipping the right one is up to the caller. They are tested
// as integers, so 0.5 counts as false, and so does a text without leading digits.
ScriptValue ScriptValue::LogicalAnd(const ScriptValue& r) const {
  return IntegerOperation(*this, r, [](int32_t a, int32_t b) { return a != 0 && b != 0; });
}

ScriptValue ScriptValue::LogicalOr(const ScriptValue& r) const {
  return IntegerOperation(*this, r, [](int32_t a, int32_t b) { return a != 0 || b != 0; });
}

// Returns -1, 0 or 1, or 2 when a NaN is involved; both operands must be scalars. One String makes
// it a comparison of texts, byte by byte: "10" is less than 9 because the character 1 sorts before
// 9.
int ScriptValue::CompareScalars(const ScriptValue& r) const {
  if (m_kind == VK_STRING || r.m_kind == VK_STRING) {
    std::string scratchA, scratchB;
    const std::string& a = TextForm(scratchA);
    const std::string& b = r.TextForm(scratchB);
    size_t n = a.size() < b.size() ? a.size() : b.size();
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    // With equal leading bytes the shorter text is the lesser: "ab" comes before "abc".
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  }
  if (m_kind == VK_FLOAT || r.m_kind == VK_FLOAT) {
    double a = ToFloat(), b = r.ToFloat();
    if (a < b) return -1;
    if (a > b) return 1;
    if (a == b) return 0;
    return 2;  // unordered (NaN): no comparison holds
  }
  int32_t a = ToInteger(), b = r.ToInteger();
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool ScriptValue::Less(const ScriptValue& r) const {
  return IsScalar() && r.IsScalar() && CompareScalars(r) == -1;
}
bool ScriptValue::Greater(const ScriptValue& r) const {
  if (!IsScalar() || !r.IsScalar()) return false;
  int c = CompareScalars(r);
  // The unordered result 2 is positive and has to be excluded by name, as in GreaterEqual. Less
  // and LessEqual reject it through their own tests.
  return c > 0 && c != 2;
}
bool ScriptValue::LessEqual(const ScriptValue& r) const {
  if (!IsScalar() || !r.IsScalar()) return false;
  int c = CompareScalars(r);
  return c <= 0;
}
bool ScriptValue::GreaterEqual(const ScriptValue& r) const {
  if (!IsScalar() || !r.IsScalar()) return false;
  int c = CompareScalars(r);
  return c >= 0 && c != 2;
}
bool ScriptValue::Equal(const ScriptValue& r) const {
  if (m_kind == VK_NULL && r.m_kind == VK_NULL) return true;
  if (!IsScalar() || !r.IsScalar()) return false;
  return CompareScalars(r) == 0;
}
bool ScriptValue::NotEqual(const ScriptValue& r) const {
  // Null differs from every other kind. For two values that are not Null, of which one is no
  // scalar, both Equal and NotEqual are false, so neither can be replaced by negating the other. A
  // NaN is unequal even to itself, since 2 is not 0.
  if ((m_kind == VK_NULL) != (r.m_kind == VK_NULL)) return true;
  if (!IsScalar() || !r.IsScalar()) return false;
  return CompareScalars(r) != 0;
}

// Makes a number of a String: +"12" is the Integer 12. A Char or a Date gives Null, here as in the
// other unary operators below.
ScriptValue ScriptValue::Plus() const {
  switch (m_kind) {
    case VK_INTEGER:
    case VK_STRING:
      return ScriptValue(ToInteger());
    case VK_FLOAT:
      return ScriptValue(m_u.f);
    default:
      return ScriptValue();
  }
}

ScriptValue ScriptValue::Negate() const {
  switch (m_kind) {
    case VK_INTEGER:
    case VK_STRING:
      // A String is negated as an integer, so -"2.5" gives -2. NegI leaves the least integer
      // unchanged.
      return ScriptValue(NegI(ToInteger()));
    case VK_FLOAT:
      return ScriptValue(-m_u.f);
    default:
      return ScriptValue();
  }
}

ScriptValue ScriptValue::BitNot() const {
  switch (m_kind) {
    case VK_INTEGER:
    case VK_STRING:
    case VK_FLOAT:
      return ScriptValue(static_cast<int32_t>(~ToInteger()));
    default:
      return ScriptValue();
  }
}

ScriptValue ScriptValue::LogicalNot() const {
  switch (m_kind) {
    case VK_INTEGER:
    case VK_STRING:
    case VK_FLOAT:
      // A Float is truncated before the test, so the negation of 0.5 is 1, although IsEmpty does
      // not call 0.5 empty.
      return ScriptValue(static_cast<int32_t>(ToInteger() == 0));
    default:
      return ScriptValue();
  }
}

// Changes the value in place and wraps at the 32-bit limits. A String turns into an Integer: "5"
// stepped by 1 becomes 6. Kinds other than Integer, String and Float are left as they are.
ScriptValue& ScriptValue::Step(int32_t delta) {
  if (m_kind == VK_INTEGER || m_kind == VK_STRING)
    SetInteger(AddI(ToInteger(), delta));
  else if (m_kind == VK_FLOAT)
    m_u.f += delta;
  return *this;
}

ScriptValue ScriptValue::PostStep(int32_t delta) {
  // The copy keeps the original kind, so stepping the String "5" returns the String "5" while the
  // variable becomes the Integer 6.
  ScriptValue old(*this);
  Step(delta);
  return old;
}
