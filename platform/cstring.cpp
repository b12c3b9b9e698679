// CString: counted byte strings of GBK text over std::string.
// Character-level scans step over two-byte GBK characters as units (a lead
// byte 0x81..0xFE and a trail byte 0x40..0xFE other than 0x7F), so a trail
// byte that looks like an ASCII letter or '\\' is never folded, matched or
// trimmed on its own.
#include "platform/cstring.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

namespace {

// Keeps the text as bytes in one std::string, m_data, and builds searching, folding, trimming and
// replacing on a walk by character units. UnitLength decides whether the unit at an offset has one
// or two bytes, and the walks start at offset 0, because a byte in mid-string cannot be told for
// lead or trail without those before it. Mid, Insert and Delete go by plain byte offsets and can
// cut a two-byte character. The buffer calls hand out m_data itself, and ReleaseBuffer then sets
// the length to what was written.
inline bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
// The range overlaps both ASCII letters and lead bytes: 0x61 is 'a' or a trail byte, depending
// only on what stands before it.
inline bool IsTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// Byte length of the character unit that starts at `i` in s[0, n). A lead
// byte without a valid trail byte after it (at the end, or before a control
// character, digit or the like) stands alone, so malformed text never hides
// a line end or separator.
inline size_t UnitLength(const char* s, size_t i, size_t n) {
  // Needs i < n. The bound is tested before s[i + 1] is read, so a lead byte at the end counts 1.
  // 0x81 0x5C gives 2; 0x81 followed by '1' (0x31, below 0x40) gives 1.
  return (IsLeadByte((unsigned char)s[i]) && i + 1 < n && IsTrailByte((unsigned char)s[i + 1])) ? 2 : 1;
}

// Plain range tests keep the folding free of the locale, and bytes from 0x80 up fall outside the
// range whether char is signed or not.
inline char FoldUpper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }
inline char FoldLower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Folds the one-byte characters of text; two-byte characters stay whole.
void FoldSingleBytes(std::string& text, char (*fold)(char)) {
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    size_t ul = UnitLength(text.data(), i, n);
    // Folding swaps one ASCII letter for another, and neither is a lead byte, so unit boundaries
    // stay put. 0x81 0x61 'a' becomes 0x81 0x61 'A'.
    if (ul == 1) text[i] = fold(text[i]);
    i += ul;
  }
}

// Spelled out because isspace follows the locale and is undefined for negative char values, which
// GBK bytes are where char is signed.
inline bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// True when the zero-terminated set holds the character unit u[0, len).
bool SetHasUnit(const char* set, const char* u, size_t len) {
  // A null set matches nothing: trimming then removes nothing, SpanIncluding gives "" and
  // SpanExcluding the whole string.
  if (set == nullptr) return false;
  size_t n = strlen(set);
  for (size_t i = 0; i < n;) {
    size_t ul = UnitLength(set, i, n);
    // Comparing lengths first keeps a single 'a' from matching half of a two-byte character in the
    // set. A zero byte never matches, since strlen ends the set there.
    if (ul == len && memcmp(set + i, u, len) == 0) return true;
    i += ul;
  }
  return false;
}

// Offset of the first unit at or after `start` where `sub` begins, or npos.
size_t FindUnit(const std::string& s, const char* sub, size_t subLen, size_t start) {
  size_t n = s.size();
  const char* p = s.data();
  // Walks from 0 even when start is larger, to stay on unit boundaries. A start inside a two-byte
  // character moves on to the next unit: with a pair at 0 and start 1, the first offset tried is
  // 2.
  for (size_t i = 0; i < n;) {
    if (i >= start && n - i >= subLen && memcmp(p + i, sub, subLen) == 0) return i;
    i += UnitLength(p, i, n);
  }
  return std::string::npos;
}

}  // namespace

CString::CString() = default;
CString::CString(const CString& other) = default;
CString::CString(CString&& other) noexcept = default;
CString::CString(const char* text) {
  // std::string must not be given a null pointer, so null leaves the default empty value.
  if (text != nullptr) m_data = text;
}
CString::CString(const char* text, int length) {
  // Copies exactly `length` bytes, zeros included, so the caller must have that many readable.
  // Zero or negative lengths give an empty string instead of a huge size_t.
  if (text != nullptr && length > 0) m_data.assign(text, (size_t)length);
}
CString::CString(const unsigned char* text) : CString((const char*)text) {}
CString::CString(char ch, int repeat) {
  if (repeat > 0) m_data.assign((size_t)repeat, ch);
}
CString::CString(const std::string& text) : m_data(text) {}
CString::~CString() = default;

CString& CString::operator=(const CString& other) = default;
CString& CString::operator=(CString&& other) noexcept = default;
CString& CString::operator=(const char* text) {
  if (text == nullptr) {
    m_data.clear();
  } else {
    m_data = text;  // std::string handles a source inside our own buffer
  }
  return *this;
}
CString& CString::operator=(const unsigned char* text) { return *this = (const char*)text; }
CString& CString::operator=(char ch) {
  m_data.assign(1, ch);
  return *this;
}
CString& CString::operator=(const std::string& text) {
  m_data = text;
  return *this;
}

int CString::GetLength() const { return (int)m_data.size(); }
bool CString::IsEmpty() const { return m_data.empty(); }
void CString::Empty() { m_data.clear(); }
char CString::GetAt(int index) const {
  // The range is the caller's duty; assert checks it only in builds without NDEBUG.
  assert(index >= 0 && index <= GetLength());  // the terminator may be read
  return m_data[(size_t)index];
}
void CString::SetAt(int index, char ch) {
  // Out-of-range writes are dropped silently. Index == length is refused too, which protects the
  // terminator that GetAt may read.
  if (index >= 0 && (size_t)index < m_data.size()) m_data[(size_t)index] = ch;
}
char CString::operator[](int index) const { return GetAt(index); }
CString::operator const char*() const { return m_data.c_str(); }
const char* CString::GetString() const { return m_data.c_str(); }
std::string CString::ToStd() const { return m_data; }

CString& CString::operator+=(const CString& other) {
  m_data += other.m_data;
  return *this;
}
CString& CString::operator+=(const char* text) {
  if (text != nullptr) m_data += text;
  return *this;
}
CString& CString::operator+=(char ch) {
  m_data += ch;
  return *this;
}

CString operator+(const CString& a, const CString& b) {
  // Copies the left side and appends to it, so neither operand changes. CString operands bring
  // their embedded zeros along; a plain C string ends at its first zero.
  CString r(a);
  r += b;
  return r;
}
CString operator+(const CString& a, const char* b) {
  CString r(a);
  r += b;
  return r;
}
CString operator+(const char* a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}
CString operator+(const CString& a, char b) {
  CString r(a);
  r += b;
  return r;
}
CString operator+(char a, const CString& b) {
  // Picks the char constructor with its default repeat of 1.
  CString r(a);
  r += b;
  return r;
}

int CString::Compare(const char* text) const {
  // strcmp stops at the first zero on either side, so a CString holding "x\0y" equals "x" here.
  return strcmp(m_data.c_str(), text != nullptr ? text : "");
}

int CString::CompareNoCase(const char* text) const {
  const char* a = m_data.c_str();
  const char* b = text != nullptr ? text : "";
  // While the bytes agree both strings sit on the same unit boundaries, so
  // one trail flag serves both.
  bool trail = false;
  // Needs no length check: where one string ends first, its zero differs from the other's byte and
  // the loop returns before reading past it.
  for (size_t i = 0;; ++i) {
    char ca = a[i], cb = b[i];
    if (!trail) {
      ca = FoldLower(ca);
      cb = FoldLower(cb);
    }
    // Letters are compared in lower case, so '_' (0x5F) sorts before 'A' (taken as 0x61), the
    // reverse of Compare.
    if (ca != cb) return (unsigned char)ca < (unsigned char)cb ? -1 : 1;
    if (ca == 0) return 0;
    // a[i] is not zero here, so a[i + 1] is at worst the terminator. Testing !trail stops a trail
    // byte from opening a new pair: in CA FD BE DD, FD followed by BE would otherwise look like
    // one.
    trail = !trail && IsLeadByte((unsigned char)a[i]) && IsTrailByte((unsigned char)a[i + 1]);
  }
}

int CString::Collate(const char* text) const { return Compare(text); }
int CString::CollateNoCase(const char* text) const { return CompareNoCase(text); }

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
  long long len = (long long)m_data.size();
  // Works in long long because first + count can overflow an int: on "abcdef", Mid(5, 0x7FFFFFFF)
  // sums to 2147483652, which exceeds 6, so the count becomes 1.
  long long f = first < 0 ? 0 : first;
  long long c = count < 0 ? 0 : count;
  if (f >= len) return CString();
  if (f + c > len) c = len - f;
  CString r;
  r.m_data.assign(m_data, (size_t)f, (size_t)c);
  return r;
}

CString CString::Left(int count) const { return Mid(0, count); }

CString CString::Right(int count) const {
  int len = GetLength();
  if (count < 0) count = 0;
  // Clamping to the length keeps len - count from going negative: Right(99) of six bytes becomes
  // Mid(0, 6).
  if (count > len) count = len;
  return Mid(len - count, count);
}

CString CString::SpanIncluding(const char* charSet) const {
  size_t n = m_data.size(), i = 0;
  while (i < n) {
    size_t ul = UnitLength(m_data.data(), i, n);
    if (!SetHasUnit(charSet, m_data.data() + i, ul)) break;
    i += ul;
  }
  // i lies on a unit boundary, so the cut never splits a two-byte character.
  return Left((int)i);
}

CString CString::SpanExcluding(const char* charSet) const {
  size_t n = m_data.size(), i = 0;
  while (i < n) {
    size_t ul = UnitLength(m_data.data(), i, n);
    if (SetHasUnit(charSet, m_data.data() + i, ul)) break;
    i += ul;
  }
  return Left((int)i);
}

void CString::MakeUpper() { FoldSingleBytes(m_data, FoldUpper); }

void CString::MakeLower() { FoldSingleBytes(m_data, FoldLower); }

void CString::MakeReverse() {
  // Reverse the characters, keeping each two-byte character in order.
  std::string r(m_data.size(), '\0');
  size_t n = m_data.size(), out = n;
  for (size_t i = 0; i < n;) {
    size_t ul = UnitLength(m_data.data(), i, n);
    // Fills the result from the back. For 'a', 'b' and a pair, out goes 4, 3, 2, 0. The unit
    // lengths add up to n, so it ends exactly at 0.
    out -= ul;
    memcpy(&r[out], m_data.data() + i, ul);
    i += ul;
  }
  m_data.swap(r);
}

int CString::Replace(char oldCh, char newCh) {
  int count = 0;
  size_t n = m_data.size();
  for (size_t i = 0; i < n;) {
    // The unit is measured before it is overwritten, so the new byte cannot shift the boundaries
    // of this pass.
    size_t ul = UnitLength(m_data.data(), i, n);
    if (ul == 1 && m_data[i] == oldCh) {
      m_data[i] = newCh;
      ++count;
    }
    i += ul;
  }
  return count;
}

int CString::Replace(const char* oldText, const char* newText) {
  // An empty search text would match without moving i forward, and the loop would never end.
  if (oldText == nullptr || *oldText == 0) return 0;
  size_t oldLen = strlen(oldText);
  std::string repl = newText != nullptr ? newText : "";
  std::string out;
  int count = 0;
  size_t n = m_data.size();
  for (size_t i = 0; i < n;) {
    // Matches are tried at unit starts only, and the text put in is not scanned again: replacing
    // "a" by "aa" in "aa" gives "aaaa" and a count of 2.
    if (n - i >= oldLen && memcmp(m_data.data() + i, oldText, oldLen) == 0) {
      out += repl;
      i += oldLen;
      ++count;
      continue;
    }
    size_t ul = UnitLength(m_data.data(), i, n);
    out.append(m_data, i, ul);
    i += ul;
  }
  // m_data stays untouched until this swap, so oldText may point into this string's own buffer.
  if (count > 0) m_data.swap(out);
  return count;
}

int CString::Remove(char ch) {
  std::string out;
  out.reserve(m_data.size());
  int count = 0;
  size_t n = m_data.size();
  for (size_t i = 0; i < n;) {
    size_t ul = UnitLength(m_data.data(), i, n);
    if (ul == 1 && m_data[i] == ch) {
      ++count;
    } else {
      out.append(m_data, i, ul);
    }
    i += ul;
  }
  if (count > 0) m_data.swap(out);
  return count;
}

int CString::Insert(int index, char ch) {
  // Clamps before the cast: a negative index would turn into a huge size_t, and
  // std::string::insert throws for a position past the end.
  index = std::clamp(index, 0, GetLength());
  m_data.insert((size_t)index, 1, ch);
  return GetLength();
}

int CString::Insert(int index, const char* text) {
  if (text != nullptr) {
    index = std::clamp(index, 0, GetLength());
    m_data.insert((size_t)index, text);
  }
  return GetLength();
}

int CString::Delete(int index, int count) {
  if (index < 0) index = 0;
  // erase cuts the count to what is left, so Delete(4, 99) on seven bytes leaves four. An index at
  // or past the end removes nothing.
  if (count > 0 && index < GetLength()) m_data.erase((size_t)index, (size_t)count);
  return GetLength();
}

// Trimming: the left side stops at the first unit that does not match; the
// right side keeps everything up to the end of the last unit that does not.
namespace {

template <class Pred>
void TrimLeftUnits(std::string& s, Pred matches) {
  size_t n = s.size(), i = 0;
  while (i < n) {
    size_t ul = UnitLength(s.data(), i, n);
    if (!matches(s.data() + i, ul)) break;
    i += ul;
  }
  s.erase(0, i);
}

// Scans from the left even for the right side, since trail bytes cannot be recognised backwards.
// With 0x81 0x5C followed by two backslashes and target '\\', keep becomes 2 after the pair and
// stays there. If every unit matches, keep is 0 and the string ends up empty.
template <class Pred>
void TrimRightUnits(std::string& s, Pred matches) {
  size_t n = s.size(), keep = 0;
  for (size_t i = 0; i < n;) {
    size_t ul = UnitLength(s.data(), i, n);
    if (!matches(s.data() + i, ul)) keep = i + ul;
    i += ul;
  }
  s.resize(keep);
}

}  // namespace

void CString::TrimLeft() {
  TrimLeftUnits(m_data, [](const char* u, size_t len) { return len == 1 && IsAsciiSpace(*u); });
}
void CString::TrimLeft(char target) {
  // Without the length test, a target of 0x81 would match the first byte of a pair and take the
  // whole character away.
  TrimLeftUnits(m_data, [target](const char* u, size_t len) { return len == 1 && *u == target; });
}
void CString::TrimLeft(const char* targets) {
  TrimLeftUnits(m_data, [targets](const char* u, size_t len) { return SetHasUnit(targets, u, len); });
}
void CString::TrimRight() {
  TrimRightUnits(m_data, [](const char* u, size_t len) { return len == 1 && IsAsciiSpace(*u); });
}
void CString::TrimRight(char target) {
  TrimRightUnits(m_data, [target](const char* u, size_t len) { return len == 1 && *u == target; });
}
void CString::TrimRight(const char* targets) {
  TrimRightUnits(m_data, [targets](const char* u, size_t len) { return SetHasUnit(targets, u, len); });
}
void CString::Trim() {
  // Either order gives the same text; cutting the right end first leaves fewer bytes for the left
  // erase to move.
  TrimRight();
  TrimLeft();
}

int CString::Find(char ch) const { return Find(ch, 0); }

int CString::Find(char ch, int start) const {
  if (start < 0) start = 0;
  // Passes ch by address with length 1, so a zero byte can be searched for as well. A start past
  // the end finds nothing and gives -1.
  size_t pos = FindUnit(m_data, &ch, 1, (size_t)start);
  return pos == std::string::npos ? -1 : (int)pos;
}

int CString::Find(const char* sub) const { return Find(sub, 0); }

int CString::Find(const char* sub, int start) const {
  if (start < 0) start = 0;
  // Must come before the empty-text case, so that "" past the end gives -1 while a start equal to
  // the length is still returned.
  if (start > GetLength()) return -1;
  if (sub == nullptr || *sub == 0) return start;
  size_t pos = FindUnit(m_data, sub, strlen(sub), (size_t)start);
  return pos == std::string::npos ? -1 : (int)pos;
}

int CString::ReverseFind(char ch) const {
  // Goes forward and remembers the latest match, because unit boundaries are unknown from the
  // right.
  int last = -1;
  size_t n = m_data.size();
  for (size_t i = 0; i < n;) {
    size_t ul = UnitLength(m_data.data(), i, n);
    if (ul == 1 && m_data[i] == ch) last = (int)i;
    i += ul;
  }
  return last;
}

int CString::FindOneOf(const char* charSet) const {
  size_t n = m_data.size();
  for (size_t i = 0; i < n;) {
    size_t ul = UnitLength(m_data.data(), i, n);
    if (SetHasUnit(charSet, m_data.data() + i, ul)) return (int)i;
    i += ul;
  }
  return -1;
}

void CString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::FormatV(const char* format, va_list args) {
  if (format == nullptr) {
    m_data.clear();
    return;
  }
  va_list probe;
  // vsnprintf uses up the list it is given, so the measuring pass runs on a copy and leaves args
  // for the writing pass.
  va_copy(probe, args);
  int need = vsnprintf(nullptr, 0, format, probe);
  va_end(probe);
  if (need < 0) {
    m_data.clear();
    return;
  }
  // The arguments may live in our own buffer (Format("%s", (const char*)s)).
  std::string out((size_t)need, '\0');
  // need excludes the terminator, hence the + 1; that last zero falls on the string's own
  // terminator. "42-x-1.50" has need 9 and length 9.
  vsnprintf(out.data(), (size_t)need + 1, format, args);
  m_data.swap(out);
}

char* CString::GetBuffer(int minLength) {
  // Grows but never shrinks. The grown size is the string's length until ReleaseBuffer: "abc"
  // after GetBuffer(10) reports 10, the added bytes being zeros.
  if (minLength > 0 && (size_t)minLength > m_data.size()) m_data.resize((size_t)minLength, '\0');
  return m_data.data();
}

char* CString::GetBufferSetLength(int length) {
  m_data.resize(length > 0 ? (size_t)length : 0, '\0');
  return m_data.data();
}

void CString::ReleaseBuffer(int newLength) {
  // The search is bounded by the current size, so a buffer filled without a zero keeps its full
  // length. An explicit length can only shorten the string.
  size_t len = newLength < 0 ? strnlen(m_data.data(), m_data.size())
                             : std::min((size_t)newLength, m_data.size());
  m_data.resize(len);
}

char* CString::LockBuffer() { return m_data.data(); }
void CString::UnlockBuffer() {}
// Only a request to std::string; it may move the bytes, so pointers handed out before must not be
// used afterwards.
void CString::FreeExtra() { m_data.shrink_to_fit(); }

// Two CStrings compare over their whole length (embedded zeros included);
// a plain C string stops at its terminator.
namespace {
int CompareFull(const CString& a, const CString& b) {
  size_t la = (size_t)a.GetLength(), lb = (size_t)b.GetLength();
  // Compares the common length first; if that is equal, the shorter string is the smaller one, as
  // "ab" before "abc".
  int c = memcmp(a.GetString(), b.GetString(), std::min(la, lb));
  if (c != 0) return c;
  return la < lb ? -1 : (la > lb ? 1 : 0);
}
int CompareText(const char* a, const char* b) {
  return strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
}
}  // namespace

bool operator==(const CString& a, const CString& b) { return CompareFull(a, b) == 0; }
// Mixed forms stop at the first zero, so a CString holding "x\0y" equals the literal "x" but not
// CString("x").
bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }
bool operator==(const char* a, const CString& b) { return b.Compare(a) == 0; }
bool operator!=(const CString& a, const CString& b) { return CompareFull(a, b) != 0; }
bool operator!=(const CString& a, const char* b) { return a.Compare(b) != 0; }
bool operator!=(const char* a, const CString& b) { return b.Compare(a) != 0; }
bool operator<(const CString& a, const CString& b) { return CompareFull(a, b) < 0; }
bool operator<(const CString& a, const char* b) { return a.Compare(b) < 0; }
// Keeps the operands in order. Going through b.Compare(a), as equality does, would turn the sign
// around.
bool operator<(const char* a, const CString& b) { return CompareText(a, b) < 0; }
bool operator>(const CString& a, const CString& b) { return CompareFull(a, b) > 0; }
bool operator>(const CString& a, const char* b) { return a.Compare(b) > 0; }
bool operator>(const char* a, const CString& b) { return CompareText(a, b) > 0; }
bool operator<=(const CString& a, const CString& b) { return CompareFull(a, b) <= 0; }
bool operator<=(const CString& a, const char* b) { return a.Compare(b) <= 0; }
bool operator<=(const char* a, const CString& b) { return CompareText(a, b) <= 0; }
bool operator>=(const CString& a, const CString& b) { return CompareFull(a, b) >= 0; }
bool operator>=(const CString& a, const char* b) { return a.Compare(b) >= 0; }
bool operator>=(const char* a, const CString& b) { return CompareText(a, b) >= 0; }
