// CMsg: the pairs, their text form and their binary frame (layout in msg.h).
#include "tools/misc/msg.h"

#include <limits.h>
#include <string.h>

#include <vector>

#include "tools/misc/jysocket.h"

namespace {

// atoi's reading of a text, wrapping modulo 2^64 so no value overflows.
uint64_t ReadDecimal(const std::string& text) {
  // Reading stops at the first byte that does not fit, so "12ab" gives 12 and text without digits
  // gives 0.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (uint64_t)(text[i] - '0');
  // "-1" becomes 2^64 - 1, which the signed GetValue forms cast back to -1.
  return negative ? (uint64_t)0 - value : value;
}

// The -1 for other characters makes Deserialize keep the '%' as data.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The highest byte goes first whatever the machine's own order: 258 is written as 0, 0, 1, 2.
// GetNumber reverses this.
void PutNumber(std::string& out, uint32_t n) {
  const char bytes[4] = {(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
  out.append(bytes, 4);
}

uint32_t GetNumber(const unsigned char* p) {
  // Each byte is widened before the shift, since a byte of 128 or more shifted by 24 would not fit
  // a signed int.
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

}  // namespace

CMsg::CMsg() : m_receiveLimit(DEFAULT_RECEIVE_LIMIT) {}

CMsg::~CMsg() = default;

void CMsg::Reset() { m_pairs.clear(); }

// Here the last value set for a key wins, whereas Deserialize and Receive keep the first.
void CMsg::SetValue(const std::string& key, const std::string& value) { m_pairs[key] = value; }

void CMsg::SetValue(const std::string& key, const char* value) {
  // The explicit std::string picks the string overload; a plain pointer would call this same
  // function again without end.
  SetValue(key, std::string(value != nullptr ? value : ""));
}

void CMsg::SetValue(const std::string& key, bool value) { SetValue(key, std::string(value ? "true" : "false")); }
void CMsg::SetValue(const std::string& key, int value) { SetValue(key, std::to_string(value)); }
void CMsg::SetValue(const std::string& key, unsigned int value) { SetValue(key, std::to_string(value)); }
void CMsg::SetValue(const std::string& key, long value) { SetValue(key, std::to_string(value)); }
void CMsg::SetValue(const std::string& key, unsigned long value) { SetValue(key, std::to_string(value)); }

// A missing key and an empty value look alike here; the forms with an out parameter tell them
// apart.
std::string CMsg::GetValue(const std::string& key) const {
  auto found = m_pairs.find(key);
  return found != m_pairs.end() ? found->second : std::string();
}

bool CMsg::GetValue(const std::string& key, std::string& out) const {
  auto found = m_pairs.find(key);
  if (found == m_pairs.end()) return false;
  out = found->second;
  return true;
}

bool CMsg::GetValue(const std::string& key, bool& out) const {
  std::string text;
  if (!GetValue(key, text)) return false;
  // Only the exact text "true" gives true. "1" or "TRUE" sets false, and the call still returns
  // true because the key exists.
  out = text == "true";
  return true;
}

bool CMsg::GetValue(const std::string& key, int& out) const {
  std::string text;
  if (!GetValue(key, text)) return false;
  // Only the low 32 bits are kept, so "4294967297" gives 1.
  out = (int)(uint32_t)ReadDecimal(text);
  return true;
}

bool CMsg::GetValue(const std::string& key, unsigned int& out) const {
  std::string text;
  if (!GetValue(key, text)) return false;
  out = (unsigned int)(uint32_t)ReadDecimal(text);
  return true;
}

bool CMsg::GetValue(const std::string& key, long& out) const {
  std::string text;
  if (!GetValue(key, text)) return false;
  out = (long)ReadDecimal(text);
  return true;
}

bool CMsg::GetValue(const std::string& key, unsigned long& out) const {
  std::string text;
  if (!GetValue(key, text)) return false;
  out = (unsigned long)ReadDecimal(text);
  return true;
}

bool CMsg::GetValue(const std::string& key, char* buffer, size_t size) const {
  auto found = m_pairs.find(key);
  // The terminator needs a byte too: a value of 5 bytes needs size 6. On failure the buffer is not
  // touched.
  if (found == m_pairs.end() || buffer == nullptr || found->second.size() >= size) return false;
  memcpy(buffer, found->second.data(), found->second.size());
  buffer[found->second.size()] = '\0';
  return true;
}

bool CMsg::ExistValue(const std::string& key) const { return m_pairs.count(key) != 0; }

// Escapes just the three bytes Deserialize treats specially, so '=' becomes "%3D". '%' must be
// among them, or the data "%41" would come back as "A".
std::string CMsg::Encode(const std::string& text) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '&' || c == '=') {
      out += '%';
      out += HEX[(unsigned char)c >> 4];
      out += HEX[c & 15];
    } else {
      out += c;
    }
  }
  return out;
}

void CMsg::Serialize(std::string& out) const {
  out.clear();
  bool first = true;
  // The map walks its keys in sorted order, so equal messages give equal text whatever the order
  // of the SetValue calls.
  for (const auto& pair : m_pairs) {
    if (!first) out += '&';
    first = false;
    out += Encode(pair.first);
    out += '=';
    out += Encode(pair.second);
  }
}

// '&' ends a pair (inserted even without '='), the first '=' of a pair starts
// its value and later ones are dropped, "%XX" is one data byte, and a '%'
// with fewer than two bytes after it ends the text. A '%' whose two bytes are
// not hexadecimal digits is kept as data and reading goes on after it. The
// last pair counts only when it had an '='; of equal keys the first stays.
void CMsg::Deserialize(const std::string& text) {
  m_pairs.clear();
  std::string key, value;
  bool inValue = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '&') {
      // "a&b=1" stores a with an empty value here, and b after the loop.
      m_pairs.emplace(key, value);
      key.clear();
      value.clear();
      inValue = false;
      continue;
    }
    if (c == '=') {
      inValue = true;
      continue;
    }
    if (c == '%') {
      // The count includes the '%' itself. The break still reaches the final insert, so "a=1%4"
      // stores a as "1".
      if (text.size() - i < 3) break;
      int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // Decoding comes after the tests for '&' and '=', so "%26" adds a plain '&' to the data
        // and ends no pair.
        c = (char)(high * 16 + low);
        i += 2;
      }
    }
    (inValue ? value : key) += c;
  }
  if (inValue) m_pairs.emplace(key, value);
}

int CMsg::Send(JYSocket& socket) const {
  uint64_t payload = 0;
  // The 8 stands for the two length fields of a pair: x with value "12" takes 11 bytes, and the
  // whole frame 19. The 64-bit sum cannot wrap before the limit is tested.
  for (const auto& pair : m_pairs) payload += 8 + (uint64_t)pair.first.size() + pair.second.size();
  if (payload > (uint64_t)INT_MAX - 8) return -1;  // neither the length field nor one send holds it
  std::string frame;
  frame.reserve(8 + (size_t)payload);
  PutNumber(frame, (uint32_t)payload);
  PutNumber(frame, (uint32_t)m_pairs.size());
  for (const auto& pair : m_pairs) {
    PutNumber(frame, (uint32_t)pair.first.size());
    frame += pair.first;
    PutNumber(frame, (uint32_t)pair.second.size());
    frame += pair.second;
  }
  int sent = socket.SendAll(frame.data(), (int)frame.size());
  // After -1 part of the frame may already be on its way, so the stream cannot simply carry the
  // next frame.
  return sent == (int)frame.size() ? sent : -1;
}

int CMsg::Receive(JYSocket& socket) {
  unsigned char head[8];
  if (socket.ReceiveAll(head, 4) != 4 || socket.ReceiveAll(head + 4, 4) != 4) return -1;
  const uint32_t length = GetNumber(head), count = GetNumber(head + 4);
  // The length is checked before memory is reserved for it. A refused payload stays unread in the
  // socket, so the next Receive would not start at a frame head.
  if (length > m_receiveLimit || length > (uint32_t)INT_MAX - 8) return -1;
  std::vector<unsigned char> payload(length);
  if (length > 0 && socket.ReceiveAll(payload.data(), (int)length) != (int)length) return -1;

  // Pairs go to a new map first, so a bad frame leaves the message as it was.
  std::map<std::string, std::string> pairs;
  size_t at = 0;
  auto readText = [&](std::string& out) {
    if (length - at < 4) return false;
    uint32_t n = GetNumber(&payload[at]);
    at += 4;
    // The offset never passes the length, so subtracting cannot wrap, as adding n to the offset
    // might.
    if (n > length - at) return false;
    out.assign(reinterpret_cast<const char*>(payload.data()) + at, n);
    at += n;
    return true;
  };
  // The count needs no limit of its own: each pair uses at least 8 bytes, so with 16 bytes of
  // payload a third pair fails. Bytes left after the last pair are ignored.
  for (uint32_t i = 0; i < count; ++i) {
    std::string key, value;
    if (!readText(key) || !readText(value)) return -1;
    pairs.emplace(std::move(key), std::move(value));
  }
  m_pairs.swap(pairs);
  return (int)length + 8;
}
