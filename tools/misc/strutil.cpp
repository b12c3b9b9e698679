// Text functions of Misckit (case, trim, C literals, escapes, 6-bit packing,
// lines). The 6-bit alphabet and its decode table are owned here.
#include "tools/misc/strutil.h"

#include <cstring>

namespace {

// Blank, tab, LF, VT, FF and CR, whatever the locale.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Strip predicate over one of the three kinds of strippable bytes.
template <typename Pred>
size_t LeftEnd(const std::string& s, Pred strip) {
  size_t i = 0;
  while (i < s.size() && strip(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}
// Stops at `from`, the left end already found, so the two scans cannot cross.
template <typename Pred>
size_t RightEnd(const std::string& s, size_t from, Pred strip) {
  size_t j = s.size();
  while (j > from && strip(static_cast<unsigned char>(s[j - 1]))) --j;
  return j;
}

template <typename Pred>
void TrimIn(std::string& s, bool left, bool right, Pred strip) {
  size_t b = left ? LeftEnd(s, strip) : 0;
  size_t e = right ? RightEnd(s, b, strip) : s.size();
  // A text of strippable bytes only, such as three blanks, gives b = e = 3 and becomes empty.
  if (b >= e) {
    s.clear();
    return;
  }
  // The tail goes first, because erasing the front would shift the index e.
  s.erase(e);
  s.erase(0, b);
}

struct SpaceSet {
  bool operator()(unsigned char c) const { return IsSpace(c); }
};
struct OneByte {
  // Held unsigned to match the argument; a signed char above 0x7F would be negative and never
  // compare equal.
  unsigned char ch;
  bool operator()(unsigned char c) const { return c == ch; }
};
struct ByteSet {
  const char* set;
  bool operator()(unsigned char c) const {
    // strchr also finds the set's own terminating zero, so without this test zero bytes in the
    // text would be stripped. A null set strips nothing.
    if (set == nullptr || c == 0) return false;
    return std::strchr(set, c) != nullptr;
  }
};

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Value 62 is '-' (not '+'), so packed text survives form encoding.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-/";

// Entries outside the alphabet stay 0, so such a byte decodes like 'A'. There are 128 entries
// because StrDecode masks its index to seven bits.
struct DecodeTable {
  unsigned char value[128] = {};
  DecodeTable() {
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  }
};
const DecodeTable kDecode;

}  // namespace

// Only ASCII letters change; bytes from 0x80 up pass through unaltered, and the locale plays no
// part.
void _UCase(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}
void _LCase(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}
std::string UCase(const std::string& text) {
  std::string s = text;
  _UCase(s);
  return s;
}
std::string LCase(const std::string& text) {
  std::string s = text;
  _LCase(s);
  return s;
}

// The in-place forms differ only in the ends they pass to TrimIn and in the predicate; the copying
// forms below run them on a copy.
void _LTrim(std::string& t) { TrimIn(t, true, false, SpaceSet{}); }
void _RTrim(std::string& t) { TrimIn(t, false, true, SpaceSet{}); }
void _Trim(std::string& t) { TrimIn(t, true, true, SpaceSet{}); }
void _LTrim(std::string& t, char ch) { TrimIn(t, true, false, OneByte{static_cast<unsigned char>(ch)}); }
void _RTrim(std::string& t, char ch) { TrimIn(t, false, true, OneByte{static_cast<unsigned char>(ch)}); }
void _Trim(std::string& t, char ch) { TrimIn(t, true, true, OneByte{static_cast<unsigned char>(ch)}); }
void _LTrim(std::string& t, const char* set) { TrimIn(t, true, false, ByteSet{set}); }
void _RTrim(std::string& t, const char* set) { TrimIn(t, false, true, ByteSet{set}); }
void _Trim(std::string& t, const char* set) { TrimIn(t, true, true, ByteSet{set}); }

std::string LTrim(const std::string& t) { std::string s = t; _LTrim(s); return s; }
std::string RTrim(const std::string& t) { std::string s = t; _RTrim(s); return s; }
std::string Trim(const std::string& t) { std::string s = t; _Trim(s); return s; }
std::string LTrim(const std::string& t, char ch) { std::string s = t; _LTrim(s, ch); return s; }
std::string RTrim(const std::string& t, char ch) { std::string s = t; _RTrim(s, ch); return s; }
std::string Trim(const std::string& t, char ch) { std::string s = t; _Trim(s, ch); return s; }
std::string LTrim(const std::string& t, const char* set) { std::string s = t; _LTrim(s, set); return s; }
std::string RTrim(const std::string& t, const char* set) { std::string s = t; _RTrim(s, set); return s; }
std::string Trim(const std::string& t, const char* set) { std::string s = t; _Trim(s, set); return s; }

// Reads one character or escape and moves position past it. A result of 0 may be a decoded zero
// byte, a broken escape or the end of the text, so callers must check position themselves; an
// out-of-range position is left unmoved.
char FormatCChar(const std::string& text, LONG& position) {
  const LONG len = static_cast<LONG>(text.size());
  if (position < 0 || position >= len) return 0;
  char c = text[position++];
  if (c != '\\') return c;
  if (position >= len) return 0;  // a trailing backslash
  unsigned char e = static_cast<unsigned char>(text[position++]);
  if (e >= '0' && e <= '7') {
    unsigned value = e - '0';
    // Up to three octal digits in all: \101 gives 65, and \777 is 511, masked to 255.
    for (int k = 0; k < 2 && position < len && text[position] >= '0' && text[position] <= '7'; ++k)
      value = value * 8 + static_cast<unsigned>(text[position++] - '0');
    return static_cast<char>(value & 0xFF);
  }
  switch (e) {
    case 'a': return 7;
    case 'b': return 8;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    case 'x': {
      // Without a hexadecimal digit the result is 0, and the byte after the x is left for the next
      // call.
      if (position >= len || HexValue(static_cast<unsigned char>(text[position])) < 0) return 0;
      int value = HexValue(static_cast<unsigned char>(text[position++]));
      // At most two digits are taken, where C would go on: \x414 gives 'A' and leaves the '4'.
      if (position < len && HexValue(static_cast<unsigned char>(text[position])) >= 0)
        value = value * 16 + HexValue(static_cast<unsigned char>(text[position++]));
      return static_cast<char>(value);
    }
    // This is how an escaped quote or backslash yields itself.
    default: return static_cast<char>(e);
  }
}

std::string FormatCString(const std::string& text, LONG& position) {
  const LONG len = static_cast<LONG>(text.size());
  // Without an opening quote nothing is consumed, so the caller can try another reading at the
  // same position.
  if (position < 0 || position >= len || text[position] != '"') return std::string();
  ++position;
  std::string out;
  // FormatCChar takes an escaped quote together with its backslash, so a quote seen here is the
  // closing one. Each call moves position by at least one byte, which ends the loop.
  while (position < len && text[position] != '\0' && text[position] != '"')
    out += FormatCChar(text, position);
  // If the closing quote is missing, position stays on the zero byte or at the end of the text.
  if (position < len && text[position] == '"') ++position;
  return out;
}

// The three coders count their result first and write it into one buffer
// (page loops call them for every row).
namespace {

// Per byte: what HTMLEncode writes for it (up to 6 bytes, padded to 8) and
// how many of those bytes count, so a byte costs one copy and no branch.
struct HtmlTable {
  char text[256][8];
  unsigned char width[256];
  HtmlTable() {
    for (int c = 0; c < 256; ++c) {
      std::memset(text[c], 0, sizeof text[c]);
      text[c][0] = static_cast<char>(c);
      width[c] = 1;
    }
    auto entity = [this](unsigned char c, const char* e) {
      width[c] = static_cast<unsigned char>(std::strlen(e));
      std::memcpy(text[c], e, width[c]);
    };
    entity('"', "&quot;");
    entity('&', "&amp;");
    entity('<', "&lt;");
    entity('>', "&gt;");
  }
};
const HtmlTable& Html() {
  // Built on the first call; C++11 makes this initialization happen once even when threads race
  // for it.
  static const HtmlTable table;
  return table;
}

// Per byte: the first byte URLEncode writes (the byte, '+' or '%') and the
// width (1, or 3 with two hexadecimal digits).
struct UrlTable {
  char first[256];
  unsigned char width[256];
  UrlTable() {
    for (int c = 0; c < 256; ++c) {
      bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      first[c] = plain ? static_cast<char>(c) : c == ' ' ? '+' : '%';
      // Letters, digits and the blank take one byte; all others, '-', '.' and '_' among them, take
      // three.
      width[c] = plain || c == ' ' ? 1 : 3;
    }
  }
};
const UrlTable& Url() {
  static const UrlTable table;
  return table;
}

}  // namespace

std::string HTMLEncode(const std::string& text) {
  const HtmlTable& table = Html();
  size_t length = 0;
  for (char c : text) length += table.width[static_cast<unsigned char>(c)];
  // The last copy starts at length - 1 at the latest and so ends within length + 7.
  std::string out(length + 8, '\0');  // room for the last 8-byte copy
  char* p = out.data();
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    // All 8 bytes are copied but p moves only by the width, so the next copy overwrites the
    // padding. For "<b" the second copy starts at offset 4 and the length is 5.
    std::memcpy(p, table.text[b], 8);
    p += table.width[b];
  }
  out.resize(length);
  return out;
}

std::string URLEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  const UrlTable& table = Url();
  size_t length = 0;
  for (char c : text) length += table.width[static_cast<unsigned char>(c)];
  std::string out(length + 2, '\0');  // room for the digits after a plain last byte
  char* p = out.data();
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    p[0] = table.first[c];
    // The digits are written for plain bytes too; the next byte overwrites them, or the final
    // resize cuts them off.
    p[1] = kHex[c >> 4];
    p[2] = kHex[c & 15];
    p += table.width[c];
  }
  out.resize(length);
  return out;
}

std::string URLDecode(const std::string& text) {
  // Decoding never lengthens the text, so the input size is enough room.
  std::string out(text.size(), '\0');
  char* p = out.data();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      *p++ = ' ';
    } else if (c == '%') {
      // An escape cut short ends the decoding: "ab%4" gives "ab".
      if (i + 2 >= text.size()) break;
      // A digit that is not hexadecimal counts as 0, so "%G1" gives the byte 1.
      int hi = HexValue(static_cast<unsigned char>(text[i + 1]));
      int lo = HexValue(static_cast<unsigned char>(text[i + 2]));
      *p++ = static_cast<char>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
      i += 2;
    } else {
      *p++ = c;
    }
  }
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

// Packs each three bytes into four characters, without padding. `source` and `output` must be
// different strings, because output is overwritten before source is read.
void StrEncode(const std::string& source, std::string& output) {
  const size_t n = source.size();
  // Rounds 8n / 6 up: 1, 2 and 3 bytes give 2, 3 and 4 characters.
  const size_t m = (8 * n + 5) / 6;
  output.assign(m, '\0');
  for (size_t i = 0; i < m; ++i) {
    size_t bit = 6 * i;
    size_t byte = bit / 8;
    // A 16-bit window over this byte and the next, with zeros after the last one. For "A" (0x41)
    // the window is 0x4100: shifted by 10 it gives 16, then by 4 and masked 16 again, so the text
    // is "QQ".
    unsigned pair = static_cast<unsigned char>(source[byte]) << 8;
    if (byte + 1 < n) pair |= static_cast<unsigned char>(source[byte + 1]);
    unsigned value = (pair >> (10 - bit % 8)) & 63;
    output[i] = kAlphabet[value];
  }
}

void StrDecode(const std::string& source, std::string& output) {
  const size_t m = source.size();
  // Rounds down, since the last character may carry only fill bits. As in StrEncode, output must
  // not be the source string.
  const size_t n = 6 * m / 8;
  output.assign(n, '\0');
  for (size_t i = 0; i < m; ++i) {
    unsigned value = kDecode.value[static_cast<unsigned char>(source[i]) & 0x7F];
    size_t bit = 6 * i;
    size_t byte = bit / 8;
    unsigned shift = bit % 8;  // 0, 2, 4 or 6
    // The six bits land in one byte or straddle two.
    unsigned spread = value << (10 - shift);  // 16-bit window over bytes `byte`, `byte+1`
    // The bounds drop the fill bits. "QQ" has n = 1: the first 16 puts 0x40 into byte 0, the
    // second adds 0x01, and its low half would belong to byte 1, which does not exist.
    if (byte < n) output[byte] = static_cast<char>(static_cast<unsigned char>(output[byte]) | (spread >> 8));
    if (byte + 1 < n) output[byte + 1] = static_cast<char>(static_cast<unsigned char>(output[byte + 1]) | (spread & 0xFF));
  }
}

std::string GetLine(const std::string& text, LONG& position) {
  const LONG len = static_cast<LONG>(text.size());
  // An empty result means the end only if position did not move; an empty line moves it past the
  // LF.
  if (position < 0 || position >= len) return std::string();
  size_t f = text.find('\n', static_cast<size_t>(position));
  std::string line;
  if (f == std::string::npos) {
    line = text.substr(position);
    position = len;
  } else {
    line = text.substr(position, f - position);
    // After a final LF this equals len, so "a\n" holds one line and no empty second one.
    position = static_cast<LONG>(f + 1);
  }
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}
