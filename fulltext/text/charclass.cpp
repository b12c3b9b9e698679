// Character classifiers, folds and wildcard matching of the full-text engine.
#include "fulltext/text/charclass.h"

#include <cstring>

namespace {

// Sorts narrow and wide characters into classes, and folds, lower-cases and pattern-matches text
// held in the caller's buffers. The exported plain and query classifiers are thin calls into one
// routine per width, where a flag alone decides whether wildcard characters get a class of their
// own. Both matchers run one template over bytes or units. The narrow fold shares its trail-byte
// test with the narrow classifier, so the two agree on which characters are full-width letters and
// digits. No state is kept between calls.
inline bool IsAsciiAlnum(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool IsWildcardChar(int c) { return c == '*' || c == '?' || c == '~'; }

// Second bytes after 0xA3 that make a full-width letter or digit.
inline bool IsFullAlnumTrail(int b) {
  // Each range is an ASCII range plus 0x80: 0xB0 stands for '0' (0x30), 0xC1 for 'A' (0x41), 0xE1
  // for 'a' (0x61). The fold relies on this when it subtracts 0x80.
  return (b >= 0xB0 && b <= 0xB9) || (b >= 0xC1 && b <= 0xDA) || (b >= 0xE1 && b <= 0xFA);
}

int ClassifyNarrow(const BYTE* text, int bytesLeft, int& charLen, bool query) {
  int b = text[0];
  // The length test keeps text[1] inside the buffer; a lone high byte falls through the tests
  // below to class 4 with length 1.
  if (b >= 0x80 && bytesLeft > 1) {
    charLen = 2;
    int t = text[1];
    if (b == 0xA1 && t == 0xA1) return CHARCLASS_SPACE;
    if (b == 0xA3) return IsFullAlnumTrail(t) ? CHARCLASS_FULLALNUM : CHARCLASS_FULLSYMBOL;
    return CHARCLASS_IDEOGRAPH;
  }
  charLen = 1;
  if (IsAsciiAlnum(b)) return CHARCLASS_ALNUM;
  if (b == '\r' || b == '\n') return CHARCLASS_LINEBREAK;
  if (b == ' ') return CHARCLASS_SPACE;
  if (query && IsWildcardChar(b)) return CHARCLASS_WILDCARD;
  return CHARCLASS_OTHER;
}

int ClassifyWide(WCHAR u, bool query) {
  // The tests run from high values down and depend on that order: u > 0x3000 further on means
  // U+3001 to U+FEFF only because larger units have returned already.
  if (u >= 0xFF00) {
    if ((u >= 0xFF10 && u <= 0xFF19) || (u >= 0xFF21 && u <= 0xFF3A) || (u >= 0xFF41 && u <= 0xFF5A))
      return CHARCLASS_FULLALNUM;
    return CHARCLASS_FULLSYMBOL;
  }
  if (u == 0x3000) return CHARCLASS_SPACE;
  if (u > 0x3000) return CHARCLASS_IDEOGRAPH;
  if (u >= 0x80) return CHARCLASS_OTHER;
  if (IsAsciiAlnum(u)) return CHARCLASS_ALNUM;
  if (u == '\r' || u == '\n') return CHARCLASS_LINEBREAK;
  if (u == ' ') return CHARCLASS_SPACE;
  if (query && IsWildcardChar(u)) return CHARCLASS_WILDCARD;
  return CHARCLASS_OTHER;
}

// The walk shared by both widths; characters are bytes or units.
template <class T>
bool Match(const T* w, const T* p) {
  while (*p) {
    if (*p == '?') {
      size_t run = 0;
      while (p[run] == '?') run++;
      if (p[run] == '*') {  // '?' directly before '*' consumes nothing
        p += run;
        continue;
      }
      // Stops at the word's terminator, so a word shorter than the run fails before w could pass
      // its end.
      for (size_t i = 0; i < run; i++)
        if (!w[i]) return false;
      w += run;
      p += run;
      continue;
    }
    if (*p == '*') {
      while (*p == '*' || *p == '?') p++;
      if (!*p) return true;
      size_t stretch = 0;
      while (p[stretch] && p[stretch] != '*' && p[stretch] != '?') stretch++;
      const T* found = nullptr;
      // The stretch is non-empty and holds no zero, so each comparison ends at the word's
      // terminator at the latest.
      for (const T* s = w; *s; s++) {
        size_t i = 0;
        while (i < stretch && s[i] == p[i]) i++;
        if (i == stretch) {
          found = s;
          break;
        }
      }
      if (!found) return false;
      // The choice is final: with "abcbc" against "a*c" the first 'c' is taken, "bc" remains when
      // the pattern ends, and the result is false.
      w = found + stretch;
      p += stretch;
      continue;
    }
    if (!*w || *w != *p) return false;
    w++;
    p++;
  }
  return *w == 0;
}

}  // namespace

int GetCharClass(const BYTE* text, int bytesLeft, int& charLen) {
  return ClassifyNarrow(text, bytesLeft, charLen, false);
}

int GetQueryCharClass(const BYTE* text, int bytesLeft, int& charLen) {
  return ClassifyNarrow(text, bytesLeft, charLen, true);
}

int GetCharClassW(WCHAR unit) { return ClassifyWide(unit, false); }

int GetQueryCharClassW(WCHAR unit) { return ClassifyWide(unit, true); }

bool HasWildcard(const char* text) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  while (*s) {
    // Requiring a nonzero second byte keeps the two-byte step from jumping over the terminator.
    if (*s >= 0x80 && s[1]) {
      s += 2;
      continue;
    }
    if (IsWildcardChar(*s)) return true;
    s++;
  }
  return false;
}

bool HasWildcardW(const WCHAR* text) {
  for (; *text; text++)
    if (IsWildcardChar(*text)) return true;
  return false;
}

bool MatchWordPattern(const char* word, const char* pattern) {
  return Match(reinterpret_cast<const unsigned char*>(word), reinterpret_cast<const unsigned char*>(pattern));
}

bool MatchWordPatternW(const WCHAR* word, const WCHAR* pattern) { return Match(word, pattern); }

int FoldFullWidth(char* text, int length) {
  unsigned char* s = reinterpret_cast<unsigned char*>(text);
  int out = 0;
  for (int i = 0; i < length;) {
    // Writing in place works because out never gets ahead of i: a pair reads two bytes and writes
    // one.
    if (s[i] == 0xA3 && i + 1 < length && IsFullAlnumTrail(s[i + 1])) {
      s[out++] = (unsigned char)(s[i + 1] - 0x80);
      i += 2;
    } else {
      s[out++] = s[i++];
    }
  }
  // With nothing folded, s[length] may lie outside the caller's buffer, so it is left alone.
  if (out < length) s[out] = 0;
  return out;
}

// U+FF21 becomes 0x41 'A', but U+FF01 also becomes '!', so symbols fold here while the narrow form
// keeps them.
void FoldFullWidthW(WCHAR* text, int units) {
  for (int i = 0; i < units; i++)
    if (text[i] > 0xFEFF) text[i] = (WCHAR)(text[i] - 0xFEE0);
}

void LowerText(char* text, int length) {
  for (int i = 0; i < length; i++)
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = (char)(text[i] + 32);
}

void LowerTextW(WCHAR* text, int units) {
  for (int i = 0; i < units; i++)
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = (WCHAR)(text[i] + 32);
}

bool IsJoinChar(const BYTE* ch, const char* joinChars) {
  // The zero test matters because strchr would find the terminator of joinChars and report a
  // match.
  if (!ch || !*ch || !joinChars) return false;
  return strchr(joinChars, *ch) != nullptr;
}

bool IsJoinCharW(WCHAR unit, const WCHAR* joinChars) {
  if (!unit || !joinChars) return false;
  for (; *joinChars; joinChars++)
    if (*joinChars == unit) return true;
  return false;
}
