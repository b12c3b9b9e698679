// Argument conventions and the shared position rules of the JavaScript,
// VBScript and C-named string modules.
#pragma once

#include <cstdint>
#include <string>

#include "script/engine/environment.h"

namespace scriptlib {

// The argument when present and not Null, else null.
inline const ScriptValue* Given(ArgumentList& args, int i) {
  const ScriptValue* v = args.Get(i);
  return v && !v->IsNull() ? v : nullptr;
}

// ToString up to the first NUL byte (the C library's view of a text).
inline std::string CText(const ScriptValue& value) {
  std::string text = value.ToString();
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

inline ScriptValue Int(int64_t n) { return ScriptValue(static_cast<int32_t>(n)); }

// First occurrence of search at or after start (unsigned), or -1.
inline int32_t IndexOf(const std::string& text, const std::string& search, uint32_t start) {
  if (search.empty()) return start <= text.size() ? static_cast<int32_t>(start) : -1;
  if (start >= text.size() || text.size() - start < search.size()) return -1;
  size_t at = text.find(search, start);
  return at == std::string::npos ? -1 : static_cast<int32_t>(at);
}

// Last occurrence that begins at or before from (unsigned), or -1.
inline int32_t LastIndexOf(const std::string& text, const std::string& search, uint32_t from) {
  if (search.empty()) return static_cast<int32_t>(from < text.size() ? from : text.size());
  if (search.size() > text.size()) return -1;
  size_t at = text.rfind(search, from);
  return at == std::string::npos ? -1 : static_cast<int32_t>(at);
}

// The third argument's start, or the default.
inline uint32_t StartArgument(ArgumentList& args, int i, uint32_t absent) {
  const ScriptValue* v = Given(args, i);
  return v ? static_cast<uint32_t>(v->ToInteger()) : absent;
}

// At most length bytes from start (a negative length: to the end). A start
// beyond the text gives Null: scripts never see a failure.
inline ScriptValue Substr(const std::string& text, uint32_t start, int64_t length) {
  if (start > text.size()) return ScriptValue();
  if (length < 0) return ScriptValue(text.substr(start));
  return ScriptValue(text.substr(start, static_cast<size_t>(length)));
}

inline std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

inline std::string AsciiUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// strcmp of two C texts as -1, 0 or 1, bytes unsigned.
inline int32_t CompareBytes(const std::string& a, const std::string& b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace scriptlib
