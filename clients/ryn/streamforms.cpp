// The stream forms of text lists, sets and wide texts.
#include "clients/ryn/streamforms.h"

#include <cstdint>

#include "commlib/src/streamtext.h"

namespace {

// Shifts fix the byte order whatever the host's own is: 3 is written as 03 00 00 00. The count is
// stored in 32 bits.
void WriteCount(std::ostream& stream, size_t count) {
  uint32_t n = (uint32_t)count;
  char bytes[4] = {(char)n, (char)(n >> 8), (char)(n >> 16), (char)(n >> 24)};
  stream.write(bytes, 4);
}

// A short read returns false with `count` unchanged and the stream in its failed state.
bool ReadCount(std::istream& stream, uint32_t& count) {
  unsigned char bytes[4];
  if (!stream.read(reinterpret_cast<char*>(bytes), 4)) return false;
  // The top byte is widened before its shift because a byte of 128 or more would not fit a signed
  // int there.
  count = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
  return true;
}

}  // namespace

void WriteStreamTextList(std::ostream& stream, const std::vector<std::string>& list) {
  // The count goes out before the texts, so a writer that stops early leaves a count larger than
  // what follows it.
  WriteCount(stream, list.size());
  for (const std::string& text : list) {
    if (!stream.good()) return;
    WriteStreamText(stream, text);
  }
}

void ReadStreamTextList(std::istream& stream, std::vector<std::string>& list) {
  list.clear();
  uint32_t count = 0;
  if (!ReadCount(stream, count)) return;
  for (uint32_t i = 0; i < count; ++i) {
    std::string text;
    ReadStreamText(stream, text);
    // Tested before the text is stored, so a half-read text is dropped.
    if (stream.fail()) return;
    list.push_back(text);
  }
}

void WriteStreamTextSet(std::ostream& stream, const std::set<std::string>& set) {
  WriteCount(stream, set.size());
  for (const std::string& text : set) {
    if (!stream.good()) return;
    WriteStreamText(stream, text);
  }
}

void ReadStreamTextSet(std::istream& stream, std::set<std::string>& set) {
  set.clear();
  uint32_t count = 0;
  if (!ReadCount(stream, count)) return;
  for (uint32_t i = 0; i < count; ++i) {
    std::string text;
    ReadStreamText(stream, text);
    if (stream.fail()) return;
    // Repeated texts merge, so the set can end up smaller than the count.
    set.insert(text);
  }
}

void WriteStreamWideText(std::ostream& stream, const std::u16string& text) {
  // The count is in 16-bit units: a character written as a surrogate pair counts as two.
  WriteStreamUInt32BE(stream, (uint32_t)text.size());
  for (char16_t unit : text) {
    if (!stream.good()) return;
    char bytes[2] = {(char)(unit >> 8), (char)(unit & 0xFF)};
    stream.write(bytes, 2);
  }
}
