// The three transfer coders and the factory that picks one by name.
#include "tools/mail/mimecoder.h"

#include <cstdio>

#include "tools/misc/strutil.h"

const std::string MIME_CRLF = "\r\n";

namespace {

const char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int BASE64_STOP = 64;
constexpr int BASE64_SKIP = 65;

struct Base64Table {
  unsigned char value[256];
  Base64Table() {
    for (int i = 0; i < 256; ++i) value[i] = BASE64_SKIP;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(BASE64_ALPHABET[i])] = static_cast<unsigned char>(i);
    value[static_cast<unsigned char>('=')] = BASE64_STOP;
  }
};
const Base64Table BASE64_TABLE;

void ClampRange(const std::string& text, LONG& start, LONG& end) {
  LONG length = static_cast<LONG>(text.size());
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
  m_output.reserve(static_cast<size_t>(((8 * n + 5) / 6 + 71) / 72 * 74));
  auto put = [this](unsigned value) {
    if ((m_output.size() + 2) % 74 == 0) m_output += MIME_CRLF;
    m_output += BASE64_ALPHABET[value & 63];
  };
  while (m_position < end || m_bits > 0) {
    if (m_bits < 6 && m_position < end) {
      m_accumulator = (m_accumulator << 8) | static_cast<unsigned char>(text[m_position++]);
      m_bits += 8;
    }
    if (m_bits >= 6) {
      m_bits -= 6;
      put(m_accumulator >> m_bits);
    } else {
      put(m_accumulator << (6 - m_bits));  // the last group, padded with zero bits
      m_bits = 0;
    }
    m_accumulator &= (1u << m_bits) - 1;
  }
  while ((m_output.size() % 74) % 4 != 0) m_output += '=';
  std::string out;
  out.swap(m_output);
  return out;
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
  std::string output;
  output.reserve(static_cast<size_t>((3 * int64_t{end - start} + 71) / 72 * 74));
  std::string line;
  line.reserve(77);
  for (LONG i = start; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool escape = false;
    if ((c >= 0x21 && c <= 0x3C) || (c >= 0x3E && c <= 0x7E)) {
      line += static_cast<char>(c);
    } else if (c == ' ' || c == '\t') {
      // White space before a line end would be lost in transport.
      bool beforeEnd = i + 1 < end && (text[i + 1] == '\r' || text[i + 1] == '\n');
      if (beforeEnd) escape = true;
      else line += static_cast<char>(c);
    } else if (c == '\r') {
      // dropped: LF writes the line end
    } else if (c == '\n') {
      line += MIME_CRLF;
      output += line;
      line.clear();
    } else {
      escape = true;
    }
    if (escape) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "=%02X", c);
      line += hex;
    }
    if (line.size() >= 72) {
      line += '=';
      line += MIME_CRLF;
      output += line;
      line.clear();
    }
  }
  output += line;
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
  return new CPlainCoder;
}
