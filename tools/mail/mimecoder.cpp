// The three transfer coders and the factory that picks one by name.
#include "tools/mail/mimecoder.h"


#include "tools/misc/strutil.h"

// Converts bytes to and from the transfer forms used in mail, with CreateContentCoder choosing the
// class from an encoding name. Encode and Decode both start with Reset, then ClampRange, so one
// coder object can be used again and odd ranges shrink to something valid. The base64 coder keeps
// its working state in members, while the quoted-printable one uses locals and the plain one just
// copies. This const is visible to other source files because the header declares it extern first.
const std::string MIME_CRLF = "\r\n";

namespace {

const char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int BASE64_STOP = 64;
constexpr int BASE64_SKIP = 65;

struct Base64Table {
  unsigned char value[256];
  Base64Table() {
    // Each byte starts as skip, then the alphabet and '=' overwrite their own entries. The codes
    // 64 and 65 lie just above the 6-bit values 0 to 63, so a single lookup tells data from
    // control.
    for (int i = 0; i < 256; ++i) value[i] = BASE64_SKIP;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(BASE64_ALPHABET[i])] = static_cast<unsigned char>(i);
    value[static_cast<unsigned char>('=')] = BASE64_STOP;
  }
};
const Base64Table BASE64_TABLE;

void ClampRange(const std::string& text, LONG& start, LONG& end) {
  LONG length = static_cast<LONG>(text.size());
  // Afterwards 0 <= start <= end <= length holds, which the substr and index arithmetic of the
  // callers rely on. For a length of 6, the range (-1, 3) first becomes (6, 3) and then (6, 6),
  // which is empty.
  if (start < 0 || start > length) start = length;
  if (end < 0 || end > length) end = length;
  if (end < start) end = start;
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string CPlainCoder::Encode(const std::string& text, LONG start, LONG end) {
  Reset();
  ClampRange(text, start, end);
  return text.substr(start, end - start);
}

std::string CPlainCoder::Decode(const std::string& text, LONG start, LONG end) {
  return Encode(text, start, end);
}

void CBase64Coder::Reset() {
  m_output.clear();
  m_position = 0;
  m_length = 0;
  m_bits = 0;
  m_accumulator = 0;
}

std::string CBase64Coder::Encode(const std::string& text, LONG start, LONG end) {
  Reset();
  ClampRange(text, start, end);
  m_position = start;
  m_length = end - start;
  int64_t n = m_length;
  // An upper bound, since put writes through a raw pointer without checking room: the characters
  // before padding, rounded up to whole lines of 72 plus CR LF. For 55 bytes that is 74
  // characters, two lines, 148 reserved; 78 are written.
  m_output.resize(static_cast<size_t>(((8 * n + 5) / 6 + 71) / 72 * 74));
  char* out = m_output.data();
  int column = 0;  // characters on the current line; a line end comes before the 73rd
  auto put = [&out, &column](unsigned value) {
    if (column == 72) {
      *out++ = '\r';
      *out++ = '\n';
      column = 0;
    }
    *out++ = BASE64_ALPHABET[value & 63];
    ++column;
  };
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
  for (; end - m_position >= 3; m_position += 3) {
    m_accumulator = (uint32_t{in[m_position]} << 16) | (uint32_t{in[m_position + 1]} << 8) | in[m_position + 2];
    put(m_accumulator >> 18);
    put(m_accumulator >> 12);
    put(m_accumulator >> 6);
    put(m_accumulator);
  }
  // The last one or two bytes, padded with zero bits, then '=' to a group of four.
  int left = end - m_position;
  if (left > 0) {
    m_accumulator = uint32_t{in[m_position]} << 16;
    if (left == 2) m_accumulator |= uint32_t{in[m_position + 1]} << 8;
    put(m_accumulator >> 18);
    put(m_accumulator >> 12);
    if (left == 2) put(m_accumulator >> 6);
    // Padding bypasses put and its line check. 72 is a multiple of 4, so a group that began on a
    // line also ends on it.
    for (int pad = left == 1 ? 2 : 1; pad > 0; --pad) *out++ = '=';
  }
  m_output.resize(static_cast<size_t>(out - m_output.data()));
  std::string result;
  // The swap hands the text over without a copy and leaves m_output empty.
  result.swap(m_output);
  return result;
}

std::string CBase64Coder::Decode(const std::string& text, LONG start, LONG end) {
  Reset();
  ClampRange(text, start, end);
  m_position = start;
  m_length = end - start;
  m_output.reserve(static_cast<size_t>((6 * int64_t{m_length} + 7) / 8));
  for (; m_position < end; ++m_position) {
    int v = BASE64_TABLE.value[static_cast<unsigned char>(text[m_position])];
    if (v == BASE64_SKIP) continue;
    if (v == BASE64_STOP) break;
    // Six bits come in per character and a byte goes out once eight are held. For "YW", 24 and 22
    // give 24 * 64 + 22 = 1558 with 12 bits; shifting by 4 yields 97, 'a', and the low 4 bits stay
    // for the next byte. Bits left over at the end are dropped.
    m_accumulator = (m_accumulator << 6) | static_cast<uint32_t>(v);
    m_bits += 6;
    if (m_bits >= 8) {
      m_bits -= 8;
      m_output += static_cast<char>((m_accumulator >> m_bits) & 0xFF);
      m_accumulator &= (1u << m_bits) - 1;
    }
  }
  std::string out;
  out.swap(m_output);
  return out;
}

std::string CQuotedPrintableCoder::Encode(const std::string& text, LONG start, LONG end) {
  Reset();
  ClampRange(text, start, end);
  static const char HEX[] = "0123456789ABCDEF";
  std::string output;
  output.reserve(static_cast<size_t>((3 * int64_t{end - start} + 71) / 72 * 74));
  size_t line = 0;  // characters on the current line
  for (LONG i = start; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool escape = false;
    if ((c >= 0x21 && c <= 0x3C) || (c >= 0x3E && c <= 0x7E)) {
      output += static_cast<char>(c);
      ++line;
    } else if (c == ' ' || c == '\t') {
      // White space before a line end would be lost in transport.
      if (i + 1 < end && (text[i + 1] == '\r' || text[i + 1] == '\n')) {
        escape = true;
      } else {
        output += static_cast<char>(c);
        ++line;
      }
    } else if (c == '\r') {
      // dropped: LF writes the line end
    } else if (c == '\n') {
      output += MIME_CRLF;
      line = 0;
    } else {
      escape = true;
    }
    if (escape) {
      char hex[3] = {'=', HEX[c >> 4], HEX[c & 15]};
      output.append(hex, 3);
      line += 3;
    }
    // The check runs after each byte, so an escape is never split. A line at 71 can grow to 74
    // with an escape, and to 75 with the closing '='.
    if (line >= 72) {  // a soft line break
      output += '=';
      output += MIME_CRLF;
      line = 0;
    }
  }
  return output;
}

std::string CQuotedPrintableCoder::Decode(const std::string& text, LONG start, LONG end) {
  Reset();
  ClampRange(text, start, end);
  std::string output;
  output.reserve(static_cast<size_t>(end - start));
  LONG i = start;
  while (i < end) {
    char c = text[i];
    if (c != '=') {
      output += c;
      ++i;
      continue;
    }
    // This also keeps the reads of text[i + 1] and text[i + 2] below inside the range.
    if (end - i < 3) break;  // an unfinished escape ends the text
    if (text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 3;
      continue;
    }
    int high = HexValue(static_cast<unsigned char>(text[i + 1]));
    int low = HexValue(static_cast<unsigned char>(text[i + 2]));
    if (high < 0 || low < 0) {
      output.append(text, i, 3);
    } else {
      output += static_cast<char>(high * 16 + low);
    }
    i += 3;
  }
  return output;
}

CContentCoder* CreateContentCoder(const std::string& encoding) {
  std::string name = LCase(encoding);
  if (name == "quoted-printable") return new CQuotedPrintableCoder;
  if (name == "base64") return new CBase64Coder;
  // Unknown and empty names land here, so a caller gets a coder for any name.
  return new CPlainCoder;
}
