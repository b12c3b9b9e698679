// Test helpers of the dBase tests: files as bytes, and builders of tables
// and memo files written by hand from the published layouts (never by the
// code under test). Only tests include this header.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testsupport.h"

namespace dbftest {

using Bytes = std::string;

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline Bytes LE16(unsigned v) { return Bytes{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
inline Bytes LE32(uint32_t v) { return LE16(v & 0xFFFF) + LE16(v >> 16); }
inline Bytes LE64(uint64_t v) { return LE32(uint32_t(v)) + LE32(uint32_t(v >> 32)); }
inline Bytes BE32(uint32_t v) {
  return Bytes{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}
inline Bytes BE16(unsigned v) { return Bytes{char((v >> 8) & 0xFF), char(v & 0xFF)}; }
inline Bytes Zeros(size_t n) { return Bytes(n, '\0'); }
inline Bytes Blanks(size_t n) { return Bytes(n, ' '); }
inline uint32_t ByteAt(const Bytes& b, size_t i) { return uint8_t(b[i]); }
inline uint32_t LoadLE16(const Bytes& b, size_t i) { return ByteAt(b, i) | ByteAt(b, i + 1) << 8; }
inline uint32_t LoadLE32(const Bytes& b, size_t i) { return LoadLE16(b, i) | LoadLE16(b, i + 2) << 16; }
inline uint32_t LoadBE32(const Bytes& b, size_t i) {
  return ByteAt(b, i) << 24 | ByteAt(b, i + 1) << 16 | ByteAt(b, i + 2) << 8 | ByteAt(b, i + 3);
}

// One 32-byte field descriptor: name NUL-padded to 11, type, 4 zero bytes,
// width, decimals, flags, 13 zero bytes.
inline Bytes Descriptor(const std::string& name, char type, unsigned width, unsigned decimals = 0,
                        unsigned flags = 0) {
  Bytes d = name.substr(0, 11);
  d += Zeros(11 - d.size());
  d += type;
  d += Zeros(4);
  d += char(width);
  d += char(decimals);
  d += char(flags);
  d += Zeros(13);
  return d;
}

struct CColumnDef {
  std::string name;
  char type;
  unsigned width;
  unsigned decimals;
};

// A table: the 32-byte header (version, date 2024-05-06, count, header
// length, record length, byte 28), descriptors, 0x0D, `tail` zero bytes
// (263 for FoxPro, 0 for the usual dBase III header), the rows, 0x1A.
inline Bytes Table(unsigned version, const std::vector<CColumnDef>& fields, const std::vector<Bytes>& rows,
                   size_t tail, unsigned byte28 = 0) {
  unsigned recordLength = 1;
  for (const CColumnDef& f : fields) recordLength += f.width;
  const unsigned headerLength = unsigned(32 + 32 * fields.size() + 1 + tail);
  Bytes t;
  t += char(version);
  t += char(124);
  t += char(5);
  t += char(6);
  t += LE32(uint32_t(rows.size()));
  t += LE16(headerLength);
  t += LE16(recordLength);
  t += Zeros(16);
  t += char(byte28);
  t += Zeros(3);
  for (const CColumnDef& f : fields) t += Descriptor(f.name, f.type, f.width, f.decimals);
  t += '\x0D';
  t += Zeros(tail);
  for (const Bytes& r : rows) t += r;
  t += '\x1A';
  return t;
}

// Memo files: the 8-byte header and blocks placed at block x size.
inline Bytes PlaceAt(Bytes file, size_t offset, const Bytes& data) {
  if (file.size() < offset + data.size()) file.resize(offset + data.size(), '\0');
  file.replace(offset, data.size(), data);
  return file;
}
inline Bytes DbtHeader(uint32_t next) { return LE32(next) + Zeros(2) + LE16(512); }
inline Bytes FptHeader(uint32_t next, unsigned blockSize) { return BE32(next) + Zeros(2) + BE16(blockSize); }
inline Bytes FptBlock(const Bytes& text) { return BE32(1) + BE32(uint32_t(text.size())) + text; }

}  // namespace dbftest
