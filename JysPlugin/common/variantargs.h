// The plug-ins' side of the native calling form: reading arguments by kind
// and setting results. Every String result is a fresh malloc'ed block,
// which the engine frees.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script/engine/nativecall.h"

namespace plugin {

constexpr int32_t KIND_INTEGER = 2;
constexpr int32_t KIND_STRING = 5;

inline void SetInteger(ScriptVariant* result, int32_t value) {
  result->type = KIND_INTEGER;
  result->u.i = value;
}

// Takes over a malloc'ed block as the result; a null block leaves it Null.
inline void SetStringBlock(ScriptVariant* result, char* block) {
  if (block == nullptr) return;
  result->type = KIND_STRING;
  result->u.s = block;
}

// A malloc'ed zero-terminated copy of the text (null without memory), for
// results and C exports whose callers free() it.
inline char* NewBlock(const std::string& text) {
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (block != nullptr) std::memcpy(block, text.c_str(), text.size() + 1);
  return block;
}

inline void SetString(ScriptVariant* result, const std::string& text) { SetStringBlock(result, NewBlock(text)); }

inline bool IsString(int32_t count, ScriptVariant** args, int32_t i) {
  return i < count && args[i] && args[i]->type == KIND_STRING && args[i]->u.s;
}

inline bool IsInteger(int32_t count, ScriptVariant** args, int32_t i) {
  return i < count && args[i] && args[i]->type == KIND_INTEGER;
}

// An optional argument of its kind, else the default.
inline const char* StringOr(int32_t count, ScriptVariant** args, int32_t i, const char* fallback) {
  return IsString(count, args, i) ? args[i]->u.s : fallback;
}
inline int32_t IntegerOr(int32_t count, ScriptVariant** args, int32_t i, int32_t fallback) {
  return IsInteger(count, args, i) ? args[i]->u.i : fallback;
}

}  // namespace plugin
