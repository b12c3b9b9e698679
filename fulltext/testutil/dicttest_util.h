// Helpers of the dictionary tests: distinct generated GBK words in a fixed
// order from a seed, and small file utilities.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace dicttest {

// `count` distinct words of 2 to `maxChars` GB2312 ideographs (lead bytes
// 0xB0-0xF7, trail bytes 0xA1-0xFE), in the order they were drawn.
inline std::vector<std::string> GbkWords(size_t count, unsigned seed, int maxChars = 4) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> lead(0xB0, 0xF7), trail(0xA1, 0xFE), chars(2, maxChars);
  std::set<std::string> seen;
  std::vector<std::string> out;
  while (out.size() < count) {
    std::string w;
    for (int n = chars(rng); n > 0; n--) {
      w.push_back((char)lead(rng));
      w.push_back((char)trail(rng));
    }
    if (seen.insert(w).second) out.push_back(w);
  }
  return out;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
}

}  // namespace dicttest
