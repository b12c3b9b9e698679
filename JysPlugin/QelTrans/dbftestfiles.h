// Test helper: tables and memo files laid out byte by byte.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline void PutBig32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (3 - i)));
}

// One field descriptor: name, type, stored offset, bytes 16 and 17, byte 18.
struct TestField {
  std::string name;
  char type;
  uint32_t offset;  // stored (version 0x30 reads it)
  uint8_t width;
  uint8_t decimals;
  uint8_t flags = 0;
};

// A table: header, descriptors, terminator (and the back link for 0x30),
// then the records as given (each record length bytes).
inline Bytes MakeTable(uint8_t version, const std::vector<TestField>& fields, uint16_t recordLength,
                       const std::vector<Bytes>& records, uint8_t tableFlags = 0, int extraDescriptorRoom = 0) {
  const bool vfp = version == 0x30;
  const size_t headerLength = 32 + 32 * (fields.size() + size_t(extraDescriptorRoom)) + 1 + (vfp ? 263 : 0);
  Bytes b(headerLength, 0);
  b[0] = version;
  Put32(b, 4, uint32_t(records.size()));
  Put16(b, 8, uint32_t(headerLength));
  Put16(b, 10, recordLength);
  b[28] = tableFlags;
  for (size_t i = 0; i < fields.size(); ++i) {
    const size_t at = 32 + 32 * i;
    for (size_t c = 0; c < fields[i].name.size() && c < 11; ++c) b[at + c] = uint8_t(fields[i].name[c]);
    b[at + 11] = uint8_t(fields[i].type);
    Put32(b, at + 12, fields[i].offset);
    b[at + 16] = fields[i].width;
    b[at + 17] = fields[i].decimals;
    b[at + 18] = fields[i].flags;
  }
  b[32 + 32 * fields.size()] = 0x0D;
  for (const Bytes& r : records) {
    Bytes record = r;
    record.resize(recordLength, ' ');
    b.insert(b.end(), record.begin(), record.end());
  }
  b.push_back(0x1A);
  return b;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A private folder for one test's files, removed afterwards.
class TestFolder {
 public:
  TestFolder() {
    char pattern[] = "/tmp/qeltrans-XXXXXX";
    m_path = mkdtemp(pattern);
  }
  ~TestFolder() { std::system(("rm -rf '" + m_path + "'").c_str()); }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string path = m_path + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
      if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    return path;
  }
  std::string Path(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};
