// The shared corpus's record file for the benchmark programs: one record
// per line, "id<TAB>title<TAB>body".
#pragma once

#include <fstream>
#include <string>
#include <vector>

// The bodies of the records, in file order; none when the file is missing.
inline std::vector<std::string> CorpusBodies(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b != std::string::npos) out.push_back(line.substr(b + 1));
  }
  return out;
}
