// Files of incompressible bytes for the file-transfer benchmarks.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// Writes `mib` MiB of xorshift bytes (the same bytes on every run) to `path`.
inline void MakeRandomFile(const std::string& path, size_t mib) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < mib; ++i) {
    for (size_t j = 0; j < block.size(); j += 4) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      memcpy(&block[j], &x, 4);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}
