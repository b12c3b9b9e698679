// Containers of the script library: the double-ended array and the keyed map
// that pages reach through Object values, and their holders.
#pragma once

#include <deque>
#include <map>
#include <string>

#include "script/engine/environment.h"
#include "script/engine/holder.h"

typedef std::deque<ScriptValue> ScriptArray;
// Keys compare byte by byte as unsigned values, letter case counting.
typedef std::map<std::string, ScriptValue> ScriptMap;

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
