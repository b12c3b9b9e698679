// Index entries and key objects: the field accessors of `CNodeItem` and the
// comparison of each key kind.
#include "dbcore/storage/compareitem.h"

#include <cmath>
#include <cstring>
#include <string>

#include "dbcore/storage/byteorder.h"

DWORD CNodeItem::GetValue() const { return LoadLE32(m_head); }
void CNodeItem::SetValue(DWORD value) { StoreLE32(m_head, value); }
DWORD CNodeItem::GetChild() const { return LoadLE32(m_head + 4); }
void CNodeItem::SetChild(DWORD child) { StoreLE32(m_head + 4, child); }
DWORD CNodeItem::GetExtra() const { return LoadLE32(m_head + 8); }
void CNodeItem::SetExtra(DWORD extra) { StoreLE32(m_head + 8, extra); }

namespace {

int Sign(long long d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// The first `width` key bytes, as far as the key size reaches; missing bytes
// read as 0.
void KeyBytes(const CNodeItem* entry, int keySize, BYTE* out, int width) {
  memset(out, 0, width);
  if (keySize > 0) memcpy(out, entry->GetKey(), keySize < width ? keySize : width);
}

DWORD KeyULong(const CNodeItem* entry, int keySize) {
  BYTE b[4];
  KeyBytes(entry, keySize, b, 4);
  return LoadLE32(b);
}

double KeyDouble(const CNodeItem* entry, int keySize) {
  BYTE b[8];
  KeyBytes(entry, keySize, b, 8);
  ULONGLONG bits = LoadLE64(b);
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

float KeyFloat(const CNodeItem* entry, int keySize) {
  DWORD bits = KeyULong(entry, keySize);
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

int CompareWithTolerance(double a, double b, double tolerance) {
  double d = a - b;
  if (d > tolerance) return 1;
  if (d < -tolerance) return -1;
  return 0;
}

BYTE FoldAscii(BYTE c) { return (c >= 'a' && c <= 'z') ? (BYTE)(c - 'a' + 'A') : c; }

bool SameByte(BYTE a, BYTE b, int exact) { return exact ? a == b : FoldAscii(a) == FoldAscii(b); }

// Last occurrence of seg[0..segLen) in text[pos..len); on a hit moves pos
// past it.
bool FindLastSegment(const std::string& text, size_t& pos, const BYTE* seg, size_t segLen,
                     int exact) {
  size_t rest = text.size() - pos;
  if (rest < segLen) return false;
  for (size_t at = pos + rest - segLen + 1; at-- > pos;) {
    size_t i = 0;
    while (i < segLen && SameByte((BYTE)text[at + i], seg[i], exact)) i++;
    if (i == segLen) {
      pos = at + segLen;
      return true;
    }
  }
  return false;
}

// The wildcard order of a search key against an entry key: 0 when the text
// matches the pattern ("*" any run, "?" one byte), else a signed byte
// difference. Differences are of signed 8-bit bytes, so GBK bytes order
// before ASCII. A "?" at the end of the text counts as a difference.
int PatternCompare(const std::string& pattern, const std::string& text, int exact) {
  size_t p = 0, t = 0;
  bool star = false;
  auto at = [](const std::string& s, size_t i) -> int {
    return i < s.size() ? (int)(signed char)s[i] : 0;
  };
  while (p < pattern.size()) {
    char c = pattern[p];
    if (c == '?') {
      if (t >= text.size()) return at(pattern, p) - 0;
      p++;
      t++;
    } else if (c == '*') {
      while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '?')) p++;
      if (p == pattern.size()) return 0;
      star = true;
    } else if (star) {
      size_t end = p;
      while (end < pattern.size() && pattern[end] != '*' && pattern[end] != '?') end++;
      if (FindLastSegment(text, t, (const BYTE*)pattern.data() + p, end - p, exact)) {
        p = end;
        star = false;
      } else {
        while (p < pattern.size() && t < text.size() && pattern[p] == text[t]) {
          p++;
          t++;
        }
        return at(pattern, p) - at(text, t);
      }
    } else {
      if (t >= text.size() || !SameByte((BYTE)c, (BYTE)text[t], exact))
        return at(pattern, p) - at(text, t);
      p++;
      t++;
    }
  }
  return 0 - at(text, t);
}

// A key's text: its bytes up to the first zero, at most keySize bytes.
std::string KeyText(const CNodeItem* entry, int keySize) {
  const char* k = reinterpret_cast<const char*>(entry->GetKey());
  size_t n = 0;
  while (n < (size_t)keySize && k[n] != 0) n++;
  return std::string(k, n);
}

}  // namespace

float LoadKeyFloat(const CNodeItem* entry) { return KeyFloat(entry, 4); }

void StoreKeyFloat(CNodeItem* entry, float key) {
  DWORD bits;
  memcpy(&bits, &key, sizeof bits);
  StoreLE32(entry->GetKey(), bits);
}

int CCompareItem::CompareValues(const CNodeItem* entry) const {
  DWORD a = m_pItem->GetValue(), b = entry->GetValue();
  return a < b ? -1 : (a > b ? 1 : 0);
}

int CCompareItem::Compare(CNodeItem* entry, int, int) { return CompareValues(entry); }

int CCompareItem::CompareEx(CNodeItem* entry, int, int, int) { return CompareValues(entry); }

int CCompareULong::Compare(CNodeItem* entry, int keySize, int withValue) {
  DWORD a = KeyULong(m_pItem, keySize), b = KeyULong(entry, keySize);
  if (a != b) return a < b ? -1 : 1;
  return withValue ? CompareValues(entry) : 0;
}

int CCompareLong::Compare(CNodeItem* entry, int keySize, int withValue) {
  LONG a = (LONG)KeyULong(m_pItem, keySize), b = (LONG)KeyULong(entry, keySize);
  if (a != b) return a < b ? -1 : 1;
  return withValue ? CompareValues(entry) : 0;
}

int CCompareFloat::Compare(CNodeItem* entry, int keySize, int withValue) {
  int r = CompareWithTolerance(KeyFloat(m_pItem, keySize), KeyFloat(entry, keySize), m_dTolerance);
  if (r != 0) return r;
  return withValue ? CompareValues(entry) : 0;
}

int CCompareDouble::Compare(CNodeItem* entry, int keySize, int withValue) {
  int r = CompareWithTolerance(KeyDouble(m_pItem, keySize), KeyDouble(entry, keySize), m_dTolerance);
  if (r != 0) return r;
  return withValue ? CompareValues(entry) : 0;
}

int CCompareBytes::Compare(CNodeItem* entry, int keySize, int withValue) {
  int r = keySize > 0 ? memcmp(m_pItem->GetKey(), entry->GetKey(), keySize) : 0;
  if (r != 0) return r < 0 ? -1 : 1;
  return withValue ? CompareValues(entry) : 0;
}

int CCompareBytes::CompareEx(CNodeItem* entry, int keySize, int, int flag) {
  return Sign(PatternCompare(KeyText(m_pItem, keySize), KeyText(entry, keySize), flag));
}
