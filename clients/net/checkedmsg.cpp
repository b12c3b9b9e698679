// The checked message's pairs, its binary frame and its text form.
#include "clients/net/checkedmsg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "clients/net/clientsettings.h"
#include "clients/net/netsocket.h"
#include "platform/crand.h"
#include "platform/thread.h"

namespace {

// Keeps a message as name and value strings and carries it either as a binary frame or as
// "name=value&name=value" text. The typed SetValue overloads turn values into strings and the
// GetValue overloads parse them back. A frame is an 8-byte head, a big-endian payload size and
// pair count, then each name and value behind its own length. Pack builds the frame that Send
// writes; Unpack and Receive check the head and gather pairs in a PAIR_LIST first, so a malformed
// frame leaves m_pairs as it was.
typedef std::vector<std::pair<std::string, std::string>> PAIR_LIST;

uint32_t ReadBE(const BYTE* p) { return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]; }
uint32_t ReadLE(const BYTE* p) { return p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24); }

void AppendBE(std::string& out, uint32_t v) {
  out.push_back((char)(v >> 24));
  out.push_back((char)(v >> 16));
  out.push_back((char)(v >> 8));
  out.push_back((char)v);
}

// N pairs from a payload of `size` bytes; false when a count or a length
// would run past it. A negative N (read as signed) means none.
bool ParsePairs(const BYTE* p, size_t size, uint32_t count, PAIR_LIST& pairs) {
  // Stays at or below size throughout, so size - at cannot wrap. Comparing the remainder with
  // length also avoids at + length, which could overflow where size_t is 32 bits.
  size_t at = 0;
  if ((int32_t)count <= 0) return true;
  for (uint32_t i = 0; i < count; ++i) {
    std::string fields[2];
    for (std::string& field : fields) {
      if (size - at < 4) return false;
      uint32_t length = ReadBE(p + at);
      at += 4;
      if (size - at < length) return false;
      field.assign(reinterpret_cast<const char*>(p + at), length);
      at += length;
    }
    pairs.emplace_back(std::move(fields[0]), std::move(fields[1]));
  }
  // Bytes left after the last counted pair are ignored.
  return true;
}

// Formats twice: the first snprintf only measures, the second writes. For 1.5 with "%f" the length
// is 8, the buffer holds 9 to fit the terminator, and the resize drops it again.
template <class T>
std::string Printed(const char* format, T value) {
  int length = snprintf(nullptr, 0, format, value);
  if (length < 0) return std::string();
  std::string text((size_t)length + 1, '\0');
  snprintf(text.data(), text.size(), format, value);
  text.resize((size_t)length);
  return text;
}

// Digits after optional white space and sign; `negative` and the end of the
// digits come back. The value saturates at `limit` (the magnitude allowed).
uint64_t ReadMagnitude(const std::string& text, bool& negative, uint64_t limit) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    uint64_t digit = (uint64_t)(text[i] - '0');
    // Tests before multiplying, so v never overflows. With limit 2147483648 and v 214748364, a
    // digit 8 gives exactly the limit, while a digit 9 compares against 214748363 and saturates.
    v = v > (limit - digit) / 10 ? limit : v * 10 + digit;
  }
  // Text without digits gives 0, and whatever follows the digits is ignored.
  return v;
}

// Expects '0' to '9' or 'A' to 'F', the digits Encode writes.
int HexValue(unsigned char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

}  // namespace

// Clamps to the int32_t range. The limit is one above the maximum because the minimum has that
// magnitude: "-2147483648" returns the minimum directly, since 2147483648 does not fit an int32_t
// to be negated, and "2147483648" returns the maximum.
int32_t ReadDecimal32(const std::string& text) {
  bool negative;
  uint64_t v = ReadMagnitude(text, negative, (uint64_t)std::numeric_limits<int32_t>::max() + 1);
  if (negative) return v > (uint64_t)std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::min() : -(int32_t)v;
  return v > (uint64_t)std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : (int32_t)v;
}

int64_t ReadDecimal64(const std::string& text) {
  bool negative;
  uint64_t v = ReadMagnitude(text, negative, (uint64_t)std::numeric_limits<int64_t>::max() + 1);
  if (negative) return v > (uint64_t)std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::min() : -(int64_t)v;
  return v > (uint64_t)std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max() : (int64_t)v;
}

CCheckedMsg::CCheckedMsg() = default;
CCheckedMsg::~CCheckedMsg() = default;

void CCheckedMsg::Reset() { m_pairs.clear(); }

bool CCheckedMsg::ExistValue(const std::string& name) const { return m_pairs.count(name) != 0; }

// A missing name and a stored empty value both give an empty string; ExistValue tells them apart.
std::string CCheckedMsg::GetValue(const std::string& name) const {
  auto it = m_pairs.find(name);
  return it != m_pairs.end() ? it->second : std::string();
}

void CCheckedMsg::SetValue(const std::string& name, const std::string& value) { m_pairs[name] = value; }
// Without this overload a string literal would pick the bool one, as pointer to bool is a standard
// conversion and ranks above building a std::string.
void CCheckedMsg::SetValue(const std::string& name, const char* value) { m_pairs[name] = value != nullptr ? value : ""; }
void CCheckedMsg::SetValue(const std::string& name, bool value) { m_pairs[name] = value ? "1" : "0"; }
void CCheckedMsg::SetValue(const std::string& name, int32_t value) { m_pairs[name] = std::to_string(value); }
void CCheckedMsg::SetValue(const std::string& name, uint32_t value) { m_pairs[name] = std::to_string(value); }
void CCheckedMsg::SetValue(const std::string& name, int64_t value) { m_pairs[name] = std::to_string(value); }
// "%f" keeps six decimals, so 0.0000001f is stored as "0.000000".
void CCheckedMsg::SetValue(const std::string& name, float value) { m_pairs[name] = Printed("%f", (double)value); }
void CCheckedMsg::SetValue(const std::string& name, double value) { m_pairs[name] = Printed("%lf", value); }

// Stores each unit low byte first whatever the host's byte order: 0x20AC becomes the bytes AC 20.
// The value may therefore contain zero bytes.
void CCheckedMsg::SetValue(const std::string& name, const std::u16string& value) {
  std::string bytes;
  bytes.reserve(value.size() * 2);
  for (char16_t unit : value) {
    bytes.push_back((char)(unit & 0xFF));
    bytes.push_back((char)(unit >> 8));
  }
  m_pairs[name] = bytes;
}

bool CCheckedMsg::GetValue(const std::string& name, std::string& value) const {
  auto it = m_pairs.find(name);
  if (it == m_pairs.end()) {
    value.clear();
    return false;
  }
  value = it->second;
  return true;
}

// Cuts a long value to fit and still returns true: ten characters into a buffer of 4 leave three
// and the terminator. A missing name empties the buffer.
bool CCheckedMsg::GetValue(const std::string& name, char* buffer, int size) const {
  if (size <= 0 || buffer == nullptr) return false;
  auto it = m_pairs.find(name);
  if (it == m_pairs.end()) {
    buffer[0] = '\0';
    return false;
  }
  size_t n = it->second.size() < (size_t)(size - 1) ? it->second.size() : (size_t)(size - 1);
  memcpy(buffer, it->second.data(), n);
  buffer[n] = '\0';
  return true;
}

// True for exactly "true" or a number other than zero; other words, such as "yes", have no digits
// and read as false.
bool CCheckedMsg::GetValue(const std::string& name, bool& value) const {
  auto it = m_pairs.find(name);
  value = it != m_pairs.end() && (it->second == "true" || ReadDecimal64(it->second) != 0);
  return it != m_pairs.end();
}

bool CCheckedMsg::GetValue(const std::string& name, int32_t& value) const {
  auto it = m_pairs.find(name);
  value = it != m_pairs.end() ? ReadDecimal32(it->second) : 0;
  return it != m_pairs.end();
}

// Out-of-range values wrap here, where the int32_t overload clamps: "4294967297" reads as 1.
bool CCheckedMsg::GetValue(const std::string& name, uint32_t& value) const {
  auto it = m_pairs.find(name);
  value = 0;
  if (it == m_pairs.end()) return false;
  bool negative;
  // 32-bit arithmetic: every written value reads back, "-1" reads as 2^32 - 1.
  uint32_t v = (uint32_t)ReadMagnitude(it->second, negative, std::numeric_limits<uint64_t>::max());
  value = negative ? 0u - v : v;
  return true;
}

bool CCheckedMsg::GetValue(const std::string& name, int64_t& value) const {
  auto it = m_pairs.find(name);
  value = it != m_pairs.end() ? ReadDecimal64(it->second) : 0;
  return it != m_pairs.end();
}

bool CCheckedMsg::GetValue(const std::string& name, float& value) const {
  auto it = m_pairs.find(name);
  value = it != m_pairs.end() ? strtof(it->second.c_str(), nullptr) : 0.0f;
  return it != m_pairs.end();
}

bool CCheckedMsg::GetValue(const std::string& name, double& value) const {
  auto it = m_pairs.find(name);
  value = it != m_pairs.end() ? strtod(it->second.c_str(), nullptr) : 0.0;
  return it != m_pairs.end();
}

bool CCheckedMsg::GetValue(const std::string& name, std::u16string& value) const {
  auto it = m_pairs.find(name);
  value.clear();
  if (it == m_pairs.end()) return false;
  const std::string& bytes = it->second;
  // An odd last byte is dropped, so five bytes give two units.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    value.push_back((char16_t)((BYTE)bytes[i] | ((BYTE)bytes[i + 1] << 8)));
  return true;
}

// The second word is the first, read low byte first, XORed with the check word and stored low byte
// first too. CheckHead repeats the same step, so both must change together.
void CCheckedMsg::MakeHead(BYTE head[8]) {
  for (int i = 0; i < 4; ++i) head[i] = (BYTE)(PlatformRand() & 0xFF);
  uint32_t check = ReadLE(head) ^ CHECKED_MSG_CHECK_WORD;
  for (int i = 0; i < 4; ++i) head[4 + i] = (BYTE)(check >> (8 * i));
}

bool CCheckedMsg::CheckHead(const BYTE head[8]) { return ReadLE(head + 4) == (ReadLE(head) ^ CHECKED_MSG_CHECK_WORD); }

// Appends to out without clearing it, and a refused message adds nothing. Each pair costs 8 bytes
// of lengths plus its text: "a" with "bc" makes a payload of 11 and a result of 27.
int CCheckedMsg::Pack(std::string& out) const {
  uint64_t payload = 0;
  for (const auto& pair : m_pairs) payload += 8 + (uint64_t)pair.first.size() + pair.second.size();
  // 0x7FFFFFEF plus the 16 bytes ahead of the payload is the largest int. The sum is kept in 64
  // bits so that it cannot wrap before this test.
  if (payload > 0x7FFFFFEFu || m_pairs.size() > 0xFFFFFFFFu) return -1;
  out.reserve(out.size() + payload + 72);
  BYTE head[8];
  MakeHead(head);
  out.append(reinterpret_cast<const char*>(head), 8);
  AppendBE(out, (uint32_t)payload);
  AppendBE(out, (uint32_t)m_pairs.size());
  for (const auto& pair : m_pairs) {
    AppendBE(out, (uint32_t)pair.first.size());
    out += pair.first;
    AppendBE(out, (uint32_t)pair.second.size());
    out += pair.second;
  }
  return (int)(16 + payload);
}

// Returns the bytes the frame took, which may be fewer than count, or -1 for short and malformed
// data alike.
int CCheckedMsg::Unpack(const void* data, size_t count) {
  const BYTE* p = static_cast<const BYTE*>(data);
  if (count < 8 || !CheckHead(p)) return -1;
  if (count < 12) return -1;
  uint32_t payload = ReadBE(p + 8);
  // The test for 16 comes first, as count - 16 would wrap below it; it also covers the pair count
  // read at p + 12.
  if (count < 16 || count - 16 < payload) return -1;
  if (payload > 0x7FFFFFEFu) return -1;  // the result must fit the frame length
  PAIR_LIST pairs;
  if (!ParsePairs(p + 16, payload, ReadBE(p + 12), pairs)) return -1;
  // Merges into the pairs already held: emplace keeps an existing name's value, and the first of
  // two equal names in a frame wins.
  for (auto& pair : pairs) m_pairs.emplace(std::move(pair.first), std::move(pair.second));
  return (int)(16 + payload);
}

// The whole frame is packed before any byte goes out, so a message too large for Pack sends
// nothing.
int CCheckedMsg::Send(CNetSocket& socket) const {
  std::string frame;
  int length = Pack(frame);
  if (length < 0) return -1;
  return socket.SendAll(frame.data(), length, 0) < 0 ? -1 : length;
}

int CCheckedMsg::Receive(CNetSocket& socket) {
  CClientSettings settings = GetClientSettings();
  // Whatever fails once a frame has begun leaves the stream at an unknown
  // place: the socket is marked broken, for its owner to close.
  auto fail = [&socket]() {
    socket.MarkBroken();
    return -1;
  };
  BYTE head[8];
  if (socket.ReceiveAll(head, 8, 0) < 0) return fail();
  if (!CheckHead(head)) {
    socket.MarkBroken();  // the rest of that frame stays unread
    // Only a bad head makes the calling thread wait; the socket is already marked broken by then.
    Sleep(settings.m_dwBadHeadPause);
    return -1;
  }
  BYTE sizes[8];
  if (socket.ReceiveAll(sizes, 8, 0) < 0) return fail();  // P and N
  uint32_t payload = ReadBE(sizes);
  // Checked before the buffer is allocated, so the size on the wire cannot ask for more than the
  // settings allow. The fixed bound keeps the int casts and the returned length in range.
  if (payload > settings.m_dwMaxPayload || payload > 0x7FFFFFEFu) return fail();
  std::vector<BYTE> buffer;
  try {
    buffer.resize(payload);
  } catch (const std::bad_alloc&) {
    return fail();
  }
  // An empty payload skips the read; ParsePairs then fails on a positive pair count before
  // touching the buffer.
  if (payload > 0 && socket.ReceiveAll(buffer.data(), (int)payload, 0) < 0) return fail();
  PAIR_LIST pairs;
  if (!ParsePairs(buffer.data(), payload, ReadBE(sizes + 4), pairs)) return fail();
  // Replaces the old pairs, unlike Unpack, and only once the whole frame has parsed, so a failed
  // call leaves them in place.
  m_pairs.clear();
  for (auto& pair : pairs) m_pairs.emplace(std::move(pair.first), std::move(pair.second));
  return (int)(16 + payload);
}

// Escapes just the three characters the text form gives a meaning, so "a=5%" becomes "a%3D5%25";
// other bytes pass unchanged.
std::string CCheckedMsg::Encode(const std::string& text) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '%' || c == '&' || c == '=') {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    } else {
      out.push_back((char)c);
    }
  }
  return out;
}

void CCheckedMsg::Serialize(std::string& out) const {
  out.clear();
  bool first = true;
  for (const auto& pair : m_pairs) {
    if (!first) out.push_back('&');
    first = false;
    out += Encode(pair.first);
    out.push_back('=');
    out += Encode(pair.second);
  }
}

// Splits on '&' and '=' before decoding escapes, so a decoded separator counts as data. The first
// of two equal names is kept.
void CCheckedMsg::Deserialize(const std::string& text) {
  m_pairs.clear();
  std::string name;
  std::string value;
  bool inValue = false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = (unsigned char)text[i];
    if (c == '&') {
      // A piece ended by '&' is stored even without '=': "a&b=1" gives "a" an empty value.
      m_pairs.emplace(name, value);
      name.clear();
      value.clear();
      inValue = false;
      continue;
    }
    // A further '=' inside a value is skipped, so "a=b=c" reads as "bc"; Encode writes such a
    // character as %3D.
    if (c == '=') {
      inValue = true;
      continue;
    }
    if (c == '%') {
      // An escape cut short ends the parse, and what was read before it still counts: "a=1%2"
      // gives "a" the value "1".
      if (text.size() - i - 1 < 2) break;
      // For "%3D" this is 16 * 3 + 13 = 61, the code of '='.
      c = (unsigned char)(16 * HexValue((unsigned char)text[i + 1]) + HexValue((unsigned char)text[i + 2]));
      i += 2;
    }
    (inValue ? value : name).push_back((char)c);
  }
  // The last piece needs its '=' to be stored, so empty text or a trailing '&' adds no nameless
  // pair.
  if (inValue) m_pairs.emplace(name, value);
}
