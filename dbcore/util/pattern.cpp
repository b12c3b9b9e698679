// Wildcard matchers of QELBASE (see pattern.h).
#include "dbcore/util/pattern.h"

#include <cstring>
#include <string>

#include "dbcore/util/textfunc.h"

namespace {

// Matches names, builds new names and orders texts by wildcard patterns, byte by byte and without
// state between calls. FilterMatch walks name and pattern together and goes back to the last star
// after a mismatch; FilterMatchList runs it on one piece of a list after another. CompareByBytes
// takes the text behind a star with FindSubstr, which searches from the end.
inline bool IsWild(char c) { return c == '*' || c == '?'; }

// The rest of a pattern may still match an ended name: only "*", "?" and ".".
int OnlyTail(const char* p) {
  // This lets "abc?" match "abc", and "*.*" match "README": the "." is not found, and only "." is
  // left of the pattern.
  for (; *p; ++p)
    if (*p != '*' && *p != '?' && *p != '.') return 0;
  return 1;
}

// Bytes from 0x80 on become negative: 0xC4 counts as -60 and so orders before "a" (97).
inline signed char Signed(char c) { return static_cast<signed char>(c); }

inline bool Same(char a, char b, int caseFlag) { return caseFlag ? a == b : UpperCase(a) == UpperCase(b); }

}  // namespace

int FilterMatch(const char* name, const char* pattern) {
  if (!name || !pattern) return 0;
  const char* n = name;
  const char* p = pattern;
  const char* starPattern = nullptr;  // the literal behind the last star run
  const char* starName = nullptr;     // where that literal was last found in the name
  for (;;) {
    // The jump only finds the literal behind the star; the next round of the loop consumes it.
    if (*p == '*') {
      while (IsWild(*p)) ++p;
      if (!*p) return 1;
      while (*n && UpperCase(*n) != UpperCase(*p)) ++n;
      starPattern = p;
      starName = n;
      if (!*n) return OnlyTail(p);
      continue;
    }
    if (!*n) return OnlyTail(p);
    if (*p && (*p == '?' || UpperCase(*p) == UpperCase(*n))) {
      ++p;
      ++n;
      continue;
    }
    if (!starPattern) return 0;
    // Back to the last star: look for its literal one character further on.
    p = starPattern;
    // "aba" with "*a" first takes the "a" at 0 and fails at "b"; the search goes on at 1 and finds
    // the "a" at 2, where both end. starName never stands on the end of the name here, so adding 1
    // stays inside the text.
    n = starName + 1;
    while (*n && UpperCase(*n) != UpperCase(*p)) ++n;
    starName = n;
    if (!*n) return OnlyTail(p);
  }
}

int FilterMatchList(const char* name, const char* patterns, const char* separators) {
  if (!name || !patterns) return 0;
  std::string rest = patterns;
  const char* seps = separators ? separators : "";
  int result = 0;
  for (;;) {
    size_t cut = std::string::npos;
    // The order of the separators decides, not their place in the list; with null separators the
    // whole list is one pattern.
    for (const char* s = seps; *s && cut == std::string::npos; ++s) cut = rest.find(*s);
    if (cut == std::string::npos) return FilterMatch(name, rest.c_str());
    result = FilterMatch(name, rest.substr(0, cut).c_str());
    if (result) return result;
    rest.erase(0, cut + 1);
  }
}

void StringMatch(const char* source, const char* pattern, CString& output) {
  std::string src = source ? source : "";
  std::string pat = pattern ? pattern : "";
  std::string out;
  size_t i = 0, j = 0;
  // "report.txt" with "*.bak" copies "report" and the ".", then "bak" replaces "txt".
  while (i < src.size() && j < pat.size()) {
    char c = pat[j];
    if (c == '?') {
      out += src[i++];
      ++j;
    } else if (c != '*') {
      out += c;  // the pattern's literal replaces the source character
      ++i;
      ++j;
    } else if (j + 1 == pat.size()) {
      out += src.substr(i);
      i = src.size();
      j = pat.size();
    } else {
      while (j < pat.size() && IsWild(pat[j])) ++j;
      while (i < src.size() && (j == pat.size() || src[i] != pat[j])) out += src[i++];
      // A character left over here is the one equal to the pattern's literal; when the pattern
      // ended in wildcards, the loop above has copied the whole source.
      if (i < src.size()) {
        out += src[i++];
        ++j;
      }
    }
  }
  // The source has ended, so the pattern's remaining literals are appended: "abc" with "*.bak"
  // gives "abc.bak".
  for (; j < pat.size(); ++j)
    if (!IsWild(pat[j])) out += pat[j];
  output = out;
}

BOOL FindSubstr(const char** textPointer, const char* segment, int segmentLength, int caseFlag) {
  if (!textPointer || !*textPointer || !segment || segmentLength < 0) return FALSE;
  const char* text = *textPointer;
  int len = static_cast<int>(strlen(text));
  // A segment longer than the text starts below 0 and is not found; an empty one matches at the
  // end.
  for (int pos = len - segmentLength; pos >= 0; --pos) {
    int k = 0;
    while (k < segmentLength && Same(segment[k], text[pos + k], caseFlag)) ++k;
    if (k == segmentLength) {
      *textPointer = text + pos + segmentLength;
      return TRUE;
    }
  }
  return FALSE;
}

int CompareByBytes(const char* pattern, const char* text, int caseFlag, int length) {
  if (!pattern) pattern = "";
  std::string cut;
  // strnlen stops at the end of the text, so length may be larger than the text.
  if (text && length > 0) cut.assign(text, strnlen(text, static_cast<size_t>(length)));
  const char* t = cut.c_str();
  const char* p = pattern;
  bool star = false;
  while (*p) {
    if (*p == '?') {
      if (!*t) return Signed(*p);  // nothing left for "?" to take
      ++p;
      ++t;
    } else if (*p == '*') {
      while (IsWild(*p)) ++p;
      if (!*p) return 0;
      star = true;
    } else if (star) {
      const char* end = p;
      while (*end && !IsWild(*end)) ++end;
      int segLen = static_cast<int>(end - p);
      const char* found = t;
      if (FindSubstr(&found, p, segLen, caseFlag)) {
        t = found;
        p = end;
        star = false;
      } else {
        // The literal does not occur, so the first differing byte gives the order: "*x" against
        // "abc" gives 120 - 97 = 23.
        while (*p && *p == *t) {
          ++p;
          ++t;
        }
        return Signed(*p) - Signed(*t);
      }
    } else {
      if (!Same(*p, *t, caseFlag)) return Signed(*p) - Signed(*t);
      ++p;
      ++t;
    }
  }
  return 0 - Signed(*t);
}
