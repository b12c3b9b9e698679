// UCS-2 text functions and case-insensitive word comparisons of the
// full-text engine.
#include "fulltext/text/ucs2text.h"


// Works on UCS-2 texts by walking to the zero unit that ends them; no length or buffer size is
// passed except the unit limit of the two N variants, so callers supply terminated sources and
// large enough targets. The word comparisons at the end fold ASCII letters to upper case and give
// one order for narrow and wide words.
size_t Ucs2Len(const WCHAR* text) {
  size_t n = 0;
  while (text[n]) n++;
  return n;
}

WCHAR* Ucs2Cpy(WCHAR* dst, const WCHAR* src) {
  while ((*dst = *src++) != 0) dst++;
  return dst;
}

// Unlike strncpy, the rest of dst is not filled with zeros once the terminator has been copied.
WCHAR* Ucs2NCpy(WCHAR* dst, const WCHAR* src, size_t n) {
  for (size_t i = 0; i < n; i++) {
    dst[i] = src[i];
    if (!src[i]) break;
  }
  return dst;
}

size_t Ucs2Cat(WCHAR* dst, const WCHAR* src) {
  WCHAR* end = dst + Ucs2Len(dst);
  size_t n = 0;
  while ((end[n] = src[n]) != 0) n++;
  return n;
}

// The loop stops at the terminator before comparing it, so searching for unit 0 gives -1.
int Ucs2Chr(const WCHAR* text, WCHAR unit) {
  for (int i = 0; text[i]; i++)
    if (text[i] == unit) return i;
  return -1;
}

int Ucs2Cmp(const WCHAR* a, const WCHAR* b) {
  for (;; a++, b++) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (!*a) return 0;
  }
}

int Ucs2NCmp(const WCHAR* a, const WCHAR* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (!a[i]) return 0;
  }
  return 0;
}

const WCHAR* Ucs2Str(const WCHAR* text, const WCHAR* needle) {
  if (!*needle) return text;
  for (; *text; text++) {
    // The inner loop cannot run past the text, because its terminator never equals a non-zero
    // needle unit.
    size_t i = 0;
    while (needle[i] && text[i] == needle[i]) i++;
    if (!needle[i]) return text;
  }
  return nullptr;
}

bool Ucs2IsDigit(WCHAR unit) { return unit >= '0' && unit <= '9'; }

bool Ucs2IsAllDigits(const WCHAR* text) {
  for (; *text; text++)
    if (!Ucs2IsDigit(*text)) return false;
  return true;
}

void Ucs2Lower(WCHAR* text) {
  for (; *text; text++)
    if (*text >= 'A' && *text <= 'Z') *text = (WCHAR)(*text + 32);
}

WCHAR Ucs2UpperUnit(WCHAR unit) { return (unit >= 'a' && unit <= 'z') ? (WCHAR)(unit - 32) : unit; }

int Ucs2ToInt(const WCHAR* text) {
  // Unsigned arithmetic makes overflow wrap; a unit below '0' gives a negative difference that the
  // cast also takes modulo 2^32.
  uint32_t value = 0;
  for (; *text; text++) value = value * 10u + (uint32_t)(*text - '0');
  return (int)value;
}

// The C library's toupper in the C locale: ASCII letters only, so the order
// does not depend on the process locale.
static int UpperByte(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

int WordCompareNoCase(const char* a, const char* b) {
  // Read as unsigned, bytes from 0x80 up sort after ASCII whether or not char is signed.
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; x++, y++) {
    if (!*x) return *y ? -1 : 0;
    if (!*y) return 1;
    int cx = UpperByte(*x), cy = UpperByte(*y);
    if (cx != cy) return cx - cy;
  }
}

int WordCompareNoCase(const WCHAR* a, const WCHAR* b) {
  for (;; a++, b++) {
    if (!*a) return *b ? -1 : 0;
    if (!*b) return 1;
    int cx = Ucs2UpperUnit(*a), cy = Ucs2UpperUnit(*b);
    if (cx != cy) return cx - cy;
  }
}
