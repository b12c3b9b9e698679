// Text functions of the utility library (see text.h). Byte-wise throughout:
// only ToDbcsUnits and IsNameTextDbcs know about GBK pairs.
#include "commlib/src/text.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

const char kWhite[] = " \t\n\r\v\f";

inline unsigned char Up(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
inline unsigned char Low(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// strchr also finds the terminating zero of the set, so a zero byte is turned away first;
// otherwise it would count as a member of every set. A null set has no members.
inline bool InSet(const char* set, char c) { return set && c && strchr(set, c) != nullptr; }

// Stores one piece under the splitters' rules: appended to a list, inserted into a set.
template <class Container>
void StorePiece(const std::string& text, size_t from, size_t to, Container& out, bool skipBlank) {
  if (to <= from) return;  // two adjacent separators: no piece at all
  // Trimming comes after the zero-length test, so in "a,,b, ,c" the gap between the adjacent
  // commas is never stored, while the blank between the later ones becomes "" and stays unless
  // skipBlank is set.
  std::string piece = Trim(text.substr(from, to - from), kWhite);
  if (piece.empty() && skipBlank) return;
  if constexpr (std::is_same_v<Container, WordSet>)
    out.insert(std::move(piece));
  else
    out.push_back(std::move(piece));
}

template <class Container, class IsSep>
void SplitBy(const std::string& text, IsSep isSep, Container& out, bool skipBlank) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (isSep(text[i])) {
      StorePiece(text, start, i, out, skipBlank);
      start = i + 1;
    }
  }
  // The last piece has no separator behind it. After a final separator start equals the size, and
  // StorePiece drops the zero-length range.
  StorePiece(text, start, text.size(), out, skipBlank);
}

bool IsWhiteSep(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

bool NameTail(const std::string& text, bool dbcs) {
  if (text.empty()) return false;
  // Starts at the second byte, so a one-byte text passes whatever it holds, "-" included.
  for (size_t i = 1; i < text.size(); ++i) {
    unsigned char c = text[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok && dbcs) ok = c == '$' || (c >= 0x81 && c <= 0xFE);
    if (!ok) return false;
  }
  return true;
}

bool SameByte(unsigned char p, unsigned char t, bool ignoreCase) {
  return ignoreCase ? Up(p) == Up(t) : p == t;
}

}  // namespace

// ---- trimming --------------------------------------------------------------

void _LTrim(std::string& text, char ch) {
  size_t i = 0;
  while (i < text.size() && text[i] == ch) ++i;
  text.erase(0, i);
}
void _RTrim(std::string& text, char ch) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ch) --n;
  text.resize(n);
}
void _Trim(std::string& text, char ch) {
  _LTrim(text, ch);
  _RTrim(text, ch);
}
void _LTrim(std::string& text, const char* set) {
  size_t i = 0;
  while (i < text.size() && InSet(set, text[i])) ++i;
  text.erase(0, i);
}
void _RTrim(std::string& text, const char* set) {
  size_t n = text.size();
  while (n > 0 && InSet(set, text[n - 1])) --n;
  text.resize(n);
}
void _Trim(std::string& text, const char* set) {
  _LTrim(text, set);
  _RTrim(text, set);
}
void _Trim(std::string& text) { _Trim(text, " \t\n\v\f\r"); }

std::string LTrim(const std::string& text, char ch) { std::string s = text; _LTrim(s, ch); return s; }
std::string RTrim(const std::string& text, char ch) { std::string s = text; _RTrim(s, ch); return s; }
std::string Trim(const std::string& text, char ch) { std::string s = text; _Trim(s, ch); return s; }
std::string LTrim(const std::string& text, const char* set) { std::string s = text; _LTrim(s, set); return s; }
std::string RTrim(const std::string& text, const char* set) { std::string s = text; _RTrim(s, set); return s; }
std::string Trim(const std::string& text, const char* set) { std::string s = text; _Trim(s, set); return s; }
std::string TrimSpaces(const std::string& text) { return Trim(text, ' '); }
std::string TrimAny(const std::string& text, const char* set) { return Trim(text, set); }

// ---- case ------------------------------------------------------------------

void _UCase(std::string& text) {
  for (char& c : text) c = static_cast<char>(Up(static_cast<unsigned char>(c)));
}
void _LCase(std::string& text) {
  for (char& c : text) c = static_cast<char>(Low(static_cast<unsigned char>(c)));
}
std::string UCase(const std::string& text) { std::string s = text; _UCase(s); return s; }
std::string LCase(const std::string& text) { std::string s = text; _LCase(s); return s; }

// ---- splitting -------------------------------------------------------------

void SplitByChar(const std::string& text, char sep, WordList& list, bool skipBlank) {
  SplitBy(text, [sep](char c) { return c == sep; }, list, skipBlank);
}
void SplitByChar(const std::string& text, char sep, WordSet& set, bool skipBlank) {
  SplitBy(text, [sep](char c) { return c == sep; }, set, skipBlank);
}
void SplitByAnyOf(const std::string& text, const char* seps, WordList& list, bool skipBlank) {
  // With null or empty seps InSet accepts nothing, and the whole text is one piece.
  SplitBy(text, [seps](char c) { return InSet(seps, c); }, list, skipBlank);
}
void SplitByAnyOf(const std::string& text, const char* seps, WordSet& set, bool skipBlank) {
  SplitBy(text, [seps](char c) { return InSet(seps, c); }, set, skipBlank);
}
void SplitWords(const std::string& text, WordList& list, bool skipBlank) {
  // IsWhiteSep accepts the same six bytes as kWhite, so no piece is blank after trimming and
  // skipBlank changes nothing here.
  SplitBy(text, IsWhiteSep, list, skipBlank);
}
void SplitWords(const std::string& text, WordSet& set, bool skipBlank) {
  SplitBy(text, IsWhiteSep, set, skipBlank);
}

// ---- conversions and edits -------------------------------------------------

bool ToBool(const std::string& text) {
  std::string low = LCase(text);
  return low == "true" || low == "1";
}

std::string FromBool(bool value) { return value ? "true" : "false"; }

std::string RemoveLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string ReplaceChar(const std::string& text, char from, char to) {
  std::string out = text;
  for (char& c : out)
    if (c == from) c = to;
  return out;
}

std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with) {
  // find would report an empty what at pos every time, and pos would never advance.
  if (what.empty()) return text;
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(what, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += with;
    // pos counts in the source, not in out: for "aaa" with "a" to "aa" it steps 0, 1, 2, 3 while
    // out grows by two each time.
    pos = hit + what.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::string Left(const std::string& text, int n) {
  if (n <= 0) return std::string();
  return text.substr(0, static_cast<size_t>(n));
}

std::string Right(const std::string& text, int n) {
  if (n <= 0) return std::string();
  // Needed before the subtraction, which would wrap around in size_t for an n above the length.
  if (static_cast<size_t>(n) >= text.size()) return text;
  return text.substr(text.size() - static_cast<size_t>(n));
}

std::string Mid(const char* text, int start, int count) {
  if (!text) return std::string();
  if (start < 0) start = 0;
  if (count < 0) count = 0;
  size_t len = strlen(text);
  if (static_cast<size_t>(start) >= len) return std::string();
  // What remains from start on, at least 1 after the test above. "abcdef" from 4 with count 10 has
  // 2 left and gives "ef".
  size_t n = len - static_cast<size_t>(start);
  if (static_cast<size_t>(count) < n) n = static_cast<size_t>(count);
  return std::string(text + start, n);
}

int FindNoCase(const char* text, const char* sub, int start) {
  if (!text || start < 0) return -1;
  int len = static_cast<int>(strlen(text));
  // Tested before the empty sub, so even an empty sub is not found at the text's end.
  if (start >= len) return -1;
  if (!sub || !*sub) return start;
  int subLen = static_cast<int>(strlen(sub));
  for (int i = start; i + subLen <= len; ++i) {
    int k = 0;
    while (k < subLen && Up(text[i + k]) == Up(sub[k])) ++k;
    if (k == subLen) return i;
  }
  return -1;
}

int FindBytes(const void* buffer, int count, const void* pattern, int patternLength, int start) {
  if (!buffer || !pattern || start < 0 || count < 0 || patternLength < 0) return -1;
  if (patternLength == 0) return start < count ? start : -1;
  const unsigned char* b = static_cast<const unsigned char*>(buffer);
  // Only matches that fit inside count are tried: with count 6 a two-byte pattern is last tested
  // at 4, so a copy starting at 5 is not found.
  for (int i = start; i + patternLength <= count; ++i)
    if (memcmp(b + i, pattern, static_cast<size_t>(patternLength)) == 0) return i;
  return -1;
}

bool IsNameText(const std::string& text) { return NameTail(text, false); }
bool IsNameTextDbcs(const std::string& text) { return NameTail(text, true); }

std::string SetUrlParam(const char* url, const char* name, const char* value) {
  std::string u = url ? url : "";
  std::string key = std::string(name ? name : "") + "=";
  std::string val = value ? value : "";
  int q = FindNoCase(u.c_str(), "?", 0);
  if (q >= 0) {
    // A name only counts where a parameter starts, so "id" never hits "xid=".
    int from = q + 1;
    for (;;) {
      int hit = FindNoCase(u.c_str(), key.c_str(), from);
      if (hit < 0) break;
      if (u[hit - 1] == '?' || u[hit - 1] == '&') {
        // The value runs to the next "&" or the end. For "page.htm?id=1&x=2" with "ID" and "9",
        // hit is 9, vStart 12 and vEnd 13, giving "page.htm?id=9&x=2"; the name keeps the url's
        // spelling, since everything before vStart is copied from it.
        size_t vStart = static_cast<size_t>(hit) + key.size();
        size_t vEnd = u.find('&', vStart);
        if (vEnd == std::string::npos) vEnd = u.size();
        return u.substr(0, vStart) + val + u.substr(vEnd);
      }
      from = hit + 1;
    }
    // A query that already ends in "?" or "&" needs no joiner: "page.htm?" becomes
    // "page.htm?id=5".
    if (u.back() != '?' && u.back() != '&') u += '&';
  } else {
    u += '?';
  }
  return u + key + val;
}

std::string SetUrlParam(const char* url, const char* name, int value) {
  return SetUrlParam(url, name, std::to_string(value).c_str());
}

std::string MakeGuidText() {
  static const char kHex[] = "0123456789ABCDEF";
  static const int kGroups[] = {8, 4, 4, 4, 12};
  std::string out = "{";
  for (int g = 0; g < 5; ++g) {
    if (g) out += '-';
    for (int i = 0; i < kGroups[g]; ++i) out += kHex[rand() % 16];
  }
  out += '}';
  return out;
}

DbcsUnits ToDbcsUnits(const std::string& text) {
  DbcsUnits out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    // A byte from 0x80 up takes the next byte with it, whatever its value: 0xC4 0xEA becomes
    // 0xC4EA. Without a next byte it is stored alone by the other branch.
    if (c >= 0x80 && i + 1 < text.size()) {
      out += static_cast<char16_t>(c * 256 + static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string FromDbcsUnits(const DbcsUnits& units) {
  std::string out;
  for (char16_t u : units) {
    // A pair's lead is at least 0x80, so its unit is at least 0x8000. That tells pairs from single
    // bytes, and a lone 0xC4 comes back as one byte.
    if (u >= 0x8000) out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  }
  return out;
}

std::string EscapeLineBreaks(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The backslash is escaped too; otherwise a backslash followed by n in the source would come
    // back as a line feed.
    if (c == '\\') out += "\\\\";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string UnescapeLineBreaks(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[i + 1];
    if (next == '\\') out += '\\';
    else if (next == 'n') out += '\n';
    else if (next == 'r') out += '\r';
    else { out += '\\'; out += next; }
    // Skips the second byte of the pair, so with two backslashes followed by r the second one
    // cannot start a pair of its own, and the result is a backslash and r.
    ++i;
  }
  return out;
}

// ---- matching and tokens ---------------------------------------------------

// The caller's star and question bytes hold at every position. Matching
// backtracks only to the last star seen, which gives the same answers as
// trying every suffix recursively but stays linear in the number of stars.
bool WildcardMatch(const char* pattern, const char* text, bool ignoreCase, char star, char question) {
  if (!pattern || !text) return false;
  const char* starAt = nullptr;  // pattern position behind the last star
  const char* retry = nullptr;   // text position that star will absorb next
  for (;;) {
    // A zero star switches this wildcard off. Without the first test it would equal the pattern's
    // terminator, and the inner loop would step past it.
    if (star && *pattern == star) {
      while (*pattern == star) ++pattern;
      starAt = pattern;
      retry = text;
      continue;
    }
    // Comes after the star step, so trailing stars are already consumed: "a*" matches "a", while
    // "a*?" still has a "?" to satisfy and fails.
    if (!*text) {
      if (!*pattern) return true;
      return false;  // pattern left over, and not only stars (those were skipped above)
    }
    // A zero question is off in the same way. At the pattern's end neither test holds, so leftover
    // text counts as a mismatch and goes on to the retry below.
    bool ok = (question && *pattern == question) ||
              (*pattern && SameByte(static_cast<unsigned char>(*pattern), static_cast<unsigned char>(*text), ignoreCase));
    if (ok) {
      ++pattern;
      ++text;
      continue;
    }
    if (!starAt) return false;
    // Lets the last star absorb one more byte and starts again behind it. For "*ab" on "aab" the
    // first try fails at the second a, and the retry from position 1 matches. retry stays within
    // the text, because *text was not zero here.
    pattern = starAt;
    text = ++retry;
  }
}

char* NextToken(char* text, const char* delimiters, char** rest) {
  // text is a copy of the caller's pointer, so a caller can pass rest as text and &rest in one
  // call although *rest is cleared first.
  if (rest) *rest = nullptr;
  if (!text || !*text || !delimiters || !*delimiters || !rest) return nullptr;
  // The cut writes a zero into the caller's buffer, which must be writable. A delimiter at the
  // very end leaves *rest at an empty text, on which the next call returns null.
  char* hit = strpbrk(text, delimiters);
  if (hit) {
    *hit = '\0';
    *rest = hit + 1;
  }
  return text;
}

char* CopyText(char* dest, const char* source, size_t size) {
  if (!dest || size == 0) return dest;
  if (!source) source = "";
  strncpy(dest, source, size);  // zero-fills behind a shorter source
  // strncpy writes no zero when source has size bytes or more: "abcdef" with size 4 puts "abcd",
  // and this makes it "abc".
  dest[size - 1] = '\0';
  return dest;
}
