// Text and number forms on binary streams.
#include "commlib/src/streamtext.h"

void ReadStreamText(std::istream& stream, std::string& text) {
  text.clear();
  unsigned char size[4];
  if (!stream.read(reinterpret_cast<char*>(size), 4)) return;
  // The top byte is widened to unsigned first: 0x80 << 24 does not fit the int an unsigned char is
  // promoted to.
  uint32_t length = size[0] | (size[1] << 8) | (size[2] << 16) | ((uint32_t)size[3] << 24);
  // In pieces, so a corrupt length cannot ask for gigabytes up front.
  const uint32_t PIECE = 65536;
  while (length > 0 && stream.good()) {
    uint32_t want = length < PIECE ? length : PIECE;
    size_t had = text.size();
    text.resize(had + want);
    stream.read(&text[had], want);
    // Cuts the piece to the bytes that arrived: a length of 5 over "abc" grows text to 5, reads 3
    // and shrinks to 3, and the failed read ends the loop.
    text.resize(had + (size_t)stream.gcount());
    length -= want;
  }
}

void WriteStreamText(std::ostream& stream, const std::string& text) {
  uint32_t length = (uint32_t)text.size();
  char size[4] = {(char)length, (char)(length >> 8), (char)(length >> 16), (char)(length >> 24)};
  stream.write(size, 4);
  // An empty text is complete after its four zero length bytes.
  if (stream.good() && !text.empty()) stream.write(text.data(), (std::streamsize)text.size());
}

void WriteStreamUInt32BE(std::ostream& stream, uint32_t value) {
  char bytes[4] = {(char)(value >> 24), (char)(value >> 16), (char)(value >> 8), (char)value};
  stream.write(bytes, 4);
}
