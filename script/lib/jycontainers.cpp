// Modules JYArray and JYMap: arrays and maps as script objects.
#include "script/lib/jycontainers.h"

#include <new>
#include <typeinfo>
#include <utility>
#include <vector>

#include "script/lib/libmodules.h"

namespace {

// Values dropped while another drop is running wait here, so freeing a long
// chain of containers that hold each other never nests deeper than one level.
thread_local std::vector<ScriptValue>* t_pendingDrops = nullptr;

void DrainDrops(std::vector<ScriptValue>& pending) {
  t_pendingDrops = &pending;
  while (!pending.empty()) {
    ScriptValue value = std::move(pending.back());
    pending.pop_back();
    value.Release();  // may free a container, which adds to pending
  }
  t_pendingDrops = nullptr;
}

// Drops one value: Objects go through the pending list.
void DropValue(ScriptValue&& value) {
  if (!value.IsObject()) return;
  if (t_pendingDrops) {
    t_pendingDrops->push_back(std::move(value));
    return;
  }
  std::vector<ScriptValue> pending;
  pending.push_back(std::move(value));
  DrainDrops(pending);
}

// Drops every value of a container and empties it.
template <class Container, class ValueOf>
void DropAll(Container& container, ValueOf valueOf) {
  std::vector<ScriptValue> own;
  std::vector<ScriptValue>& pending = t_pendingDrops ? *t_pendingDrops : own;
  for (auto& item : container)
    if (valueOf(item).IsObject()) pending.push_back(std::move(valueOf(item)));
  container.clear();
  if (!t_pendingDrops) DrainDrops(own);
}

// The holder as an H: an exact match is told by its type alone (every
// container call asks, and dynamic_cast costs more than the call).
template <class H>
H* HolderAs(ObjectHolder* holder) {
  if (!holder) return nullptr;
  if (typeid(*holder) == typeid(H)) return static_cast<H*>(holder);
  return dynamic_cast<H*>(holder);
}

ScriptArray* ArrayOf(ArgumentList& args) {
  auto* holder = HolderAs<ArrayHolder>(args[0].GetHolder());
  return holder ? holder->Get() : nullptr;
}

ScriptMap* MapOf(ArgumentList& args) {
  auto* holder = HolderAs<MapHolder>(args[0].GetHolder());
  return holder ? holder->Get() : nullptr;
}

// An index argument inside 0..size-1, or -1.
long Position(const ScriptArray& array, const ScriptValue& index) {
  long n = index.ToInteger();
  return n >= 0 && static_cast<size_t>(n) < array.size() ? n : -1;
}

void ResizeArray(ScriptArray& array, size_t size) {
  if (size >= array.size()) {
    array.resize(size);
    return;
  }
  std::vector<ScriptValue> own;
  std::vector<ScriptValue>& pending = t_pendingDrops ? *t_pendingDrops : own;
  for (size_t i = size; i < array.size(); ++i)
    if (array[i].IsObject()) pending.push_back(std::move(array[i]));
  array.resize(size);
  if (!t_pendingDrops) DrainDrops(own);
}

// Replaces a stored value, dropping the old one through the pending list.
void Store(ScriptValue& slot, const ScriptValue& value) {
  ScriptValue old(std::move(slot));
  slot = value;
  DropValue(std::move(old));
}

ScriptValue Null() { return ScriptValue(); }

#define ARRAY_FUNCTION(name, needs)                                 \
  ScriptValue name(ArgumentList& args, ScriptEnvironment*) {        \
    if (args.Count() < (needs)) return Null();                      \
    ScriptArray* array = ArrayOf(args);                             \
    if (!array) return Null();

#define MAP_FUNCTION(name, needs)                                   \
  ScriptValue name(ArgumentList& args, ScriptEnvironment*) {        \
    if (args.Count() < (needs)) return Null();                      \
    ScriptMap* map = MapOf(args);                                   \
    if (!map) return Null();

ScriptValue ArrayNew(ArgumentList& args, ScriptEnvironment* env) {
  auto* holder = new ArrayHolder;
  holder->Track(env);
  ScriptValue result(holder);
  int32_t size = args.Count() > 0 ? args[0].ToInteger() : 0;
  try {
    if (size > 0) holder->Get()->resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return Null();  // no memory for that many values: no array
  }
  return result;
}
ARRAY_FUNCTION(ArrayReset, 1)
  DropAll(*array, [](ScriptValue& v) -> ScriptValue& { return v; });
  return Null();
}
ARRAY_FUNCTION(ArrayResize, 2)
  int32_t size = args[1].ToInteger();
  try {
    if (size >= 0) ResizeArray(*array, static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
  }
  return Null();
}
ARRAY_FUNCTION(ArrayCountValue, 1)
  return ScriptValue(static_cast<int32_t>(array->size()));
}
ARRAY_FUNCTION(ArrayGetValue, 2)
  long at = Position(*array, args[1]);
  return at < 0 ? Null() : (*array)[at];
}
ARRAY_FUNCTION(ArraySetValue, 3)
  long at = Position(*array, args[1]);
  if (at >= 0) Store((*array)[at], args[2]);
  return Null();
}
ARRAY_FUNCTION(ArrayPushFront, 2)
  try {
    array->push_front(args[1]);
  } catch (const std::bad_alloc&) {
  }
  return Null();
}
ARRAY_FUNCTION(ArrayPopFront, 1)
  if (array->empty()) return Null();
  ScriptValue value(std::move(array->front()));
  array->pop_front();
  return value;
}
ARRAY_FUNCTION(ArrayPushBack, 2)
  try {
    array->push_back(args[1]);
  } catch (const std::bad_alloc&) {
  }
  return Null();
}
ARRAY_FUNCTION(ArrayPopBack, 1)
  if (array->empty()) return Null();
  ScriptValue value(std::move(array->back()));
  array->pop_back();
  return value;
}

ScriptValue MapNew(ArgumentList&, ScriptEnvironment* env) {
  auto* holder = new MapHolder;
  holder->Track(env);
  return ScriptValue(holder);
}
MAP_FUNCTION(MapReset, 1)
  DropAll(*map, [](ScriptMap::value_type& entry) -> ScriptValue& { return entry.second; });
  return Null();
}
MAP_FUNCTION(MapCountValue, 1)
  return ScriptValue(static_cast<int32_t>(map->size()));
}
MAP_FUNCTION(MapExistValue, 2)
  std::string scratch;
  return ScriptValue(static_cast<int32_t>(map->count(args[1].TextForm(scratch)) ? 1 : 0));
}
MAP_FUNCTION(MapDeleteValue, 2)
  std::string scratch;
  auto found = map->find(args[1].TextForm(scratch));
  if (found == map->end()) return ScriptValue(static_cast<int32_t>(0));
  ScriptValue old(std::move(found->second));
  map->erase(found);
  DropValue(std::move(old));
  return ScriptValue(static_cast<int32_t>(1));
}
MAP_FUNCTION(MapGetValue, 2)
  std::string scratch;
  auto found = map->find(args[1].TextForm(scratch));
  return found == map->end() ? Null() : found->second;
}
MAP_FUNCTION(MapSetValue, 3)
  std::string scratch;
  const std::string& key = args[1].TextForm(scratch);
  try {
    auto found = map->lower_bound(key);
    if (found == map->end() || found->first != key) found = map->emplace_hint(found, key, ScriptValue());
    Store(found->second, args[2]);
  } catch (const std::bad_alloc&) {
  }
  return Null();
}

#undef ARRAY_FUNCTION
#undef MAP_FUNCTION

}  // namespace

ArrayHolder::ArrayHolder() {
  m_pObject = new ScriptArray;
  m_bOwned = true;
}

void ArrayHolder::Release() {
  auto* array = Get();
  if (array && m_bOwned) {
    DropAll(*array, [](ScriptValue& v) -> ScriptValue& { return v; });
    delete array;
  }
  m_pObject = nullptr;
  m_bOwned = false;
}

MapHolder::MapHolder() {
  m_pObject = new ScriptMap;
  m_bOwned = true;
}

void MapHolder::Release() {
  auto* map = Get();
  if (map && m_bOwned) {
    DropAll(*map, [](ScriptMap::value_type& entry) -> ScriptValue& { return entry.second; });
    delete map;
  }
  m_pObject = nullptr;
  m_bOwned = false;
}

void RegisterJYArray(ScriptEnvironment* env) {
  DefineFunction("Array.New", ArrayNew, env, false);
  DefineFunction("Array.Reset", ArrayReset, env, false);
  DefineFunction("Array.Resize", ArrayResize, env, false);
  DefineFunction("Array.CountValue", ArrayCountValue, env, false);
  DefineFunction("Array.GetValue", ArrayGetValue, env, false);
  DefineFunction("Array.SetValue", ArraySetValue, env, false);
  DefineFunction("Array.PushFront", ArrayPushFront, env, false);
  DefineFunction("Array.PopFront", ArrayPopFront, env, false);
  DefineFunction("Array.PushBack", ArrayPushBack, env, false);
  DefineFunction("Array.PopBack", ArrayPopBack, env, false);
}

void RegisterJYMap(ScriptEnvironment* env) {
  DefineFunction("Map.New", MapNew, env, false);
  DefineFunction("Map.Reset", MapReset, env, false);
  DefineFunction("Map.CountValue", MapCountValue, env, false);
  DefineFunction("Map.ExistValue", MapExistValue, env, false);
  DefineFunction("Map.DeleteValue", MapDeleteValue, env, false);
  DefineFunction("Map.GetValue", MapGetValue, env, false);
  DefineFunction("Map.SetValue", MapSetValue, env, false);
}
