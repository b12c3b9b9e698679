// Helpers shared by the full-text engine's tests: UCS-2 texts from char16_t
// literals and byte-string views of buffers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace fttest {

// A zero-terminated UCS-2 copy of a char16_t text.
inline std::vector<WCHAR> W(std::u16string_view s) {
  std::vector<WCHAR> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

inline std::u16string U(const WCHAR* s, size_t n) {
  std::u16string out;
  for (size_t i = 0; i < n; i++) out.push_back((char16_t)s[i]);
  return out;
}

inline std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

}  // namespace fttest
