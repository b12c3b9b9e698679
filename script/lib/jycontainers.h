// Containers of the script library: the double-ended array and the keyed map
// that pages reach through Object values, and their holders.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "script/engine/environment.h"
#include "script/engine/holder.h"

typedef std::deque<ScriptValue> ScriptArray;

// Keys compare byte by byte as unsigned values, letter case counting, then
// by length: the order of std::string. Compared in place, eight bytes at a
// time (a memcmp call per tree node cost more than the comparison itself).
struct ScriptKeyLess {
  bool operator()(const std::string& a, const std::string& b) const noexcept {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a.data());
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b.data());
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, p + i, 8);
      std::memcpy(&y, q + i, 8);
      if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
    }
    for (; i < n; ++i)
      if (p[i] != q[i]) return p[i] < q[i];
    return a.size() < b.size();
  }
};
typedef std::map<std::string, ScriptValue, ScriptKeyLess> ScriptMap;

// Owns a new array from construction; tracked by the environment it was made
// in, so arrays and maps that hold each other are freed with that run.
class ArrayHolder : public RunTrackedHolder {
 public:
  ArrayHolder();
  ~ArrayHolder() override { ArrayHolder::Release(); }
  void Release() override;
  ScriptArray* Get() const { return static_cast<ScriptArray*>(m_pObject); }
};

class MapHolder : public RunTrackedHolder {
 public:
  MapHolder();
  ~MapHolder() override { MapHolder::Release(); }
  void Release() override;
  ScriptMap* Get() const { return static_cast<ScriptMap*>(m_pObject); }
};
