// The text as the shared full-text peers (SQLite FTS5 and the others)
// index it, for the benchmark programs that feed them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// UTF-8 code points of the text.
inline std::vector<std::string> CodePoints(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    size_t length = 1;
    while (i + length < s.size() && (static_cast<unsigned char>(s[i + length]) & 0xC0) == 0x80) ++length;
    out.push_back(s.substr(i, length));
    i += length;
  }
  return out;
}

inline bool IsHan(const std::string& cp) {  // U+3400-4DBF, 4E00-9FFF, F900-FAFF, 20000-2FFFF
  if (cp.size() < 3) return false;
  const auto* u = reinterpret_cast<const unsigned char*>(cp.data());
  const uint32_t c = cp.size() == 3 ? ((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F)
                                    : ((u[0] & 0x07) << 18) | ((u[1] & 0x3F) << 12) | ((u[2] & 0x3F) << 6) |
                                          (u[3] & 0x3F);
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FFFF);
}

// Every Han character becomes one token of itself and the next Han
// character of its run (the last one alone), so a phrase of bigrams finds a
// run of characters.
inline std::string BigramText(const std::string& utf8) {
  const std::vector<std::string> cps = CodePoints(utf8);
  std::string out;
  for (size_t i = 0; i < cps.size(); ++i) {
    if (!IsHan(cps[i])) {
      out += cps[i];
      continue;
    }
    out += ' ';
    out += cps[i];
    if (i + 1 < cps.size() && IsHan(cps[i + 1])) out += cps[i + 1];
    out += ' ';
  }
  return out;
}
