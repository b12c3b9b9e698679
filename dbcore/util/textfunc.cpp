// Character, trimming, token, line and cipher functions of QELBASE.
#include "dbcore/util/textfunc.h"

#include <cstdlib>
#include <cstring>
#include <string>

// Treats text as bytes: the case and character tests compare with ASCII ranges, so bytes from 0x80
// up pass unchanged. Trimming and token cutting edit the caller's buffer, which must be writable.
// The functions that keep two-byte characters whole walk from the front, because a byte seen from
// behind may be either half of a pair. Encrypting and decrypting are one and the same XOR pass.
char UpperCase(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch; }

char LowerCase(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; }

int IsDigital(char ch) { return ch >= '0' && ch <= '9'; }

int IsLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

namespace {

inline bool SingleBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// The first loop skips leading blanks; the second sets end behind each character that is not
// blank, so trailing blanks stay outside. For " a b " start is 1 and end 4, which keeps three
// bytes. A scan from the back could take the A1 of the pair B0 A1 for half of a full-width blank.
int TrimBlank(char* text) {
  if (!text) return 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t len = strlen(text);
  size_t i = 0;
  while (i < len) {
    if (SingleBlank(s[i]))
      ++i;
    else if (s[i] == 0xA1 && i + 1 < len && s[i + 1] == 0xA1)
      i += 2;
    else
      break;
  }
  size_t start = i, end = i;
  while (i < len) {
    if (SingleBlank(s[i])) {
      ++i;
    } else if (s[i] == 0xA1 && i + 1 < len && s[i + 1] == 0xA1) {
      i += 2;
    } else {
      i += (s[i] >= 0x80 && i + 1 < len) ? 2 : 1;  // a GBK pair stays whole
      end = i;
    }
  }
  size_t kept = end - start;
  memmove(text, text + start, kept);
  text[kept] = '\0';
  return static_cast<int>(kept);
}

void cut_head_tail(char* text) {
  if (!text) return;
  auto cut = [](unsigned char c) { return c >= 1 && c <= 32; };
  size_t len = strlen(text);
  while (len > 0 && cut(static_cast<unsigned char>(text[len - 1]))) --len;
  text[len] = '\0';
  size_t start = 0;
  while (start < len && cut(static_cast<unsigned char>(text[start]))) ++start;
  // The ranges may overlap, hence memmove; the extra byte carries the terminating zero along.
  memmove(text, text + start, len - start + 1);
}

char* FindOneToken(char* text, const char* delimiters, char** rest) {
  if (!rest) return nullptr;
  *rest = nullptr;
  if (!text || !*text || !delimiters || !*delimiters) return nullptr;
  // "k=v" cut at "=" leaves "k" in text and *rest at "v". Passing *rest back in as text yields the
  // next token.
  char* hit = strpbrk(text, delimiters);
  if (hit) {
    *hit = '\0';
    *rest = hit + 1;
  }
  return text;
}

int ReadLine(FILE* stream, CString& line) {
  line.Empty();
  if (!stream) return 0;
  std::string text;
  // An int, so that EOF stays distinct from the byte 0xFF.
  int c;
  while ((c = fgetc(stream)) != EOF && c != '\n')
    if (c != '\r') text += static_cast<char>(c);
  const char* white = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(white);
  size_t last = text.find_last_not_of(white);
  // A line of white space only has no first position, and substr would throw on npos.
  line = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  return c == EOF ? 0 : 1;
}

int ValidChineseStrLen(const char* text, int length) {
  if (text == nullptr || length <= 0) return length;
  int i = 0;
  while (i < length) {
    // The second byte of a pair is skipped unread, so one in the ASCII range does no harm. For
    // "a", C4, EA and length 2, the step at i = 1 would end at 3, so the result is 1.
    const int step = static_cast<unsigned char>(text[i]) >= 0x81 ? 2 : 1;
    if (i + step > length) break;
    i += step;
  }
  return i;
}

double StrToFloat(const char* text, int /*ignored*/) { return text ? atof(text) : 0.0; }

LONG StrToInt(const char* text, int /*ignored*/) {
  if (text == nullptr) return 0;
  // Parsed in 64 bits and then clamped; strtoll itself stops at its own limits, so even longer
  // numbers end at the right bound.
  const long long value = strtoll(text, nullptr, 10);
  if (value > 2147483647LL) return 2147483647;
  if (value < -2147483648LL) return -2147483647 - 1;
  return static_cast<LONG>(value);
}

CString FormatSizeText(ULONGLONG size) {
  const double unit = 1024.0;
  CString text;
  // The exact size picks the unit before rounding, so 1048575 prints as "1024.00KB" and not as
  // "1.00MB".
  if (size < 1024)
    text.Format("%ldB", static_cast<long>(size));
  else if (size < 1024ULL * 1024)
    text.Format("%.2lfKB", static_cast<double>(size) / unit);
  else if (size < 1024ULL * 1024 * 1024)
    text.Format("%.2lfMB", static_cast<double>(size) / (unit * unit));
  else
    text.Format("%.2lfGB", static_cast<double>(size) / (unit * unit * unit));
  return text;
}

void EncryptString(const CString& source, CString& output, const CString& key) {
  if (key.IsEmpty()) {
    output = source;
    return;
  }
  // Collected apart and assigned after the loop, so output may be the same object as source or
  // key.
  std::string out;
  const char* src = source;
  const char* k = key;
  int keyLen = key.GetLength();
  for (int i = 0; i < source.GetLength(); ++i) {
    char c = static_cast<char>(src[i] ^ k[i % keyLen]);
    // A source byte equal to its key byte ends the text: "abXd" under "zzX" stops at i = 2, and
    // decrypting gives back "ab".
    if (c == '\0') break;  // the result is a zero-terminated text
    out += c;
  }
  output = out;
}

void DecryptString(const CString& source, CString& output, const CString& key) {
  EncryptString(source, output, key);
}
