// Modules JYArray and JYMap: arrays and maps as script objects.
#include "script/lib/jycontainers.h"

#include <sys/random.h>

#include <cstring>
#include <ctime>
#include <new>
#include <typeinfo>
#include <utility>
#include <vector>

#include "script/engine/function.h"
#include "script/lib/libmodules.h"

namespace {

inline uint64_t Rotate(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

struct SipKey {
  uint64_t k0, k1;
};

// Drawn once; without the kernel's random bytes the clock and the address
// of the key still differ from run to run.
SipKey MakeSipKey() {
  SipKey key{};
  if (getrandom(&key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    key.k0 = static_cast<uint64_t>(now.tv_nsec) * 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(now.tv_sec);
    key.k1 = reinterpret_cast<uintptr_t>(&key) * 0xbf58476d1ce4e5b9ull;
  }
  return key;
}

const SipKey& TheSipKey() {
  static const SipKey key = MakeSipKey();
  return key;
}

#define SIP_ROUND()                                                  \
  do {                                                               \
    v0 += v1, v1 = Rotate(v1, 13), v1 ^= v0, v0 = Rotate(v0, 32);    \
    v2 += v3, v3 = Rotate(v3, 16), v3 ^= v2;                         \
    v0 += v3, v3 = Rotate(v3, 21), v3 ^= v0;                         \
    v2 += v1, v1 = Rotate(v1, 17), v1 ^= v2, v2 = Rotate(v2, 32);    \
  } while (0)

// SipHash-1-3 of the bytes under the process key.
uint64_t SipHash13(const unsigned char* p, size_t n, const SipKey& key) {
  uint64_t v0 = key.k0 ^ 0x736f6d6570736575ull, v1 = key.k1 ^ 0x646f72616e646f6dull;
  uint64_t v2 = key.k0 ^ 0x6c7967656e657261ull, v3 = key.k1 ^ 0x7465646279746573ull;
  size_t whole = n & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m;
    std::memcpy(&m, p + i, 8);  // little-endian words
    v3 ^= m;
    SIP_ROUND();
    v0 ^= m;
  }
  uint64_t last = static_cast<uint64_t>(n) << 56;
  const unsigned char* tail = p + whole;
  switch (n & 7) {  // the last bytes, without a loop (keys are mostly short)
    case 7: last |= static_cast<uint64_t>(tail[6]) << 48; [[fallthrough]];
    case 6: last |= static_cast<uint64_t>(tail[5]) << 40; [[fallthrough]];
    case 5: last |= static_cast<uint64_t>(tail[4]) << 32; [[fallthrough]];
    case 4: last |= static_cast<uint64_t>(tail[3]) << 24; [[fallthrough]];
    case 3: last |= static_cast<uint64_t>(tail[2]) << 16; [[fallthrough]];
    case 2: last |= static_cast<uint64_t>(tail[1]) << 8; [[fallthrough]];
    case 1: last |= static_cast<uint64_t>(tail[0]); break;
    default: break;
  }
  v3 ^= last;
  SIP_ROUND();
  v0 ^= last;
  v2 ^= 0xff;
  SIP_ROUND();
  SIP_ROUND();
  SIP_ROUND();
  return v0 ^ v1 ^ v2 ^ v3;
}

#undef SIP_ROUND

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

// Drops every value of a map and empties it.
void DropMap(ScriptMap& map) {
  std::vector<ScriptValue> own;
  std::vector<ScriptValue>& pending = t_pendingDrops ? *t_pendingDrops : own;
  map.ForEachValue([&pending](ScriptValue& value) {
    if (value.IsObject()) pending.push_back(std::move(value));
  });
  map.Clear();
  if (!t_pendingDrops) DrainDrops(own);
}

// The holder as an H: told by the kind its constructor set (every container
// call asks, and a type check costs about as much as the call).
template <class H>
H* HolderAs(ObjectHolder* holder) {
  return holder && holder->m_quickKind == H::QUICK_KIND ? static_cast<H*>(holder) : nullptr;
}

ScriptArray* ArrayIn(const ScriptValue& value) {
  auto* holder = HolderAs<ArrayHolder>(value.GetHolder());
  return holder ? holder->Get() : nullptr;
}

ScriptArray* ArrayOf(ArgumentList& args) { return ArrayIn(args[0]); }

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

// The direct forms of push and pop at the back (the commonest calls of an
// array used as a stack): what the functions do, on the variables.

bool PushBackForm(ScriptValue* const* args, int count, ScriptValue* out) {
  ScriptArray* array = count >= 2 ? ArrayIn(*args[0]) : nullptr;
  if (!array) return false;
  try {
    array->push_back(*args[1]);
  } catch (const std::bad_alloc&) {
  }
  if (out) out->Release();
  return true;
}

// The back value taken out of a non-empty array as the function takes it,
// into out when wanted (kept out of the way of the numbers' case).
__attribute__((noinline)) void PopBackOwned(ScriptArray& array, ScriptValue* out) {
  ScriptValue value(std::move(array.back()));
  array.pop_back();
  if (out) *out = std::move(value);
}

bool PopBackForm(ScriptValue* const* args, int count, ScriptValue* out) {
  ScriptArray* array = count >= 1 ? ArrayIn(*args[0]) : nullptr;
  if (!array) return false;
  if (array->empty()) {
    if (out) out->Release();
    return true;
  }
  ScriptValue& back = array->back();
  if (out && back.Kind() < VK_STRING && out->Kind() < VK_STRING) {
    *out = back;  // a number over a number: nothing to give up or take over
    array->pop_back();
    return true;
  }
  PopBackOwned(*array, out);
  return true;
}

ScriptValue MapNew(ArgumentList&, ScriptEnvironment* env) {
  auto* holder = new MapHolder;
  holder->Track(env);
  return ScriptValue(holder);
}
MAP_FUNCTION(MapReset, 1)
  DropMap(*map);
  return Null();
}
MAP_FUNCTION(MapCountValue, 1)
  return ScriptValue(static_cast<int32_t>(map->Count()));
}
MAP_FUNCTION(MapExistValue, 2)
  std::string scratch;
  return ScriptValue(static_cast<int32_t>(map->Find(args[1].TextForm(scratch)) ? 1 : 0));
}
MAP_FUNCTION(MapDeleteValue, 2)
  std::string scratch;
  ScriptValue old;
  if (!map->Erase(args[1].TextForm(scratch), old)) return ScriptValue(static_cast<int32_t>(0));
  DropValue(std::move(old));
  return ScriptValue(static_cast<int32_t>(1));
}
MAP_FUNCTION(MapGetValue, 2)
  std::string scratch;
  const ScriptValue* found = map->Find(args[1].TextForm(scratch));
  return found ? *found : Null();
}
MAP_FUNCTION(MapSetValue, 3)
  std::string scratch;
  const std::string& key = args[1].TextForm(scratch);
  try {
    Store(map->FindOrAdd(key), args[2]);
  } catch (const std::bad_alloc&) {
  }
  return Null();
}

#undef ARRAY_FUNCTION
#undef MAP_FUNCTION

// Every container function reads its arguments and copies what it keeps.
struct ArgumentReadersSetUp {
  ArgumentReadersSetUp() {
    const std::pair<const char*, BuiltinFunction> readers[] = {
        {"Array.New", ArrayNew},         {"Array.Reset", ArrayReset},         {"Array.Resize", ArrayResize},
        {"Array.CountValue", ArrayCountValue}, {"Array.GetValue", ArrayGetValue}, {"Array.SetValue", ArraySetValue},
        {"Array.PushFront", ArrayPushFront}, {"Array.PopFront", ArrayPopFront}, {"Array.PushBack", ArrayPushBack},
        {"Array.PopBack", ArrayPopBack},   {"Map.New", MapNew},                 {"Map.Reset", MapReset},
        {"Map.CountValue", MapCountValue}, {"Map.ExistValue", MapExistValue},   {"Map.DeleteValue", MapDeleteValue},
        {"Map.GetValue", MapGetValue},     {"Map.SetValue", MapSetValue},
    };
    for (const auto& reader : readers) DefineArgumentReader(reader.first, reader.second);
    DefineValueForm("Array.PushBack", ArrayPushBack, PushBackForm);
    DefineValueForm("Array.PopBack", ArrayPopBack, PopBackForm);
  }
} g_argumentReadersSetUp;

}  // namespace

namespace {

// The low half of the key's hash: it picks the home slot (tables stay
// below 2^32 slots) and is compared before the key.
uint32_t KeyTag(const std::string& key) {
  return static_cast<uint32_t>(SipHash13(reinterpret_cast<const unsigned char*>(key.data()), key.size(), TheSipKey()));
}

}  // namespace

size_t ScriptMap::Probe(const std::string& key, uint32_t tag) const {
  size_t mask = m_slots.size() - 1;
  for (size_t i = tag & mask;; i = (i + 1) & mask) {
    const Slot& slot = m_slots[i];
    if (!slot.number || (slot.tag == tag && EntryOf(slot)->key == key)) return i;
  }
}

ScriptValue* ScriptMap::Find(const std::string& key) const {
  if (m_count == 0) return nullptr;
  const Slot& slot = m_slots[Probe(key, KeyTag(key))];
  return slot.number ? &EntryOf(slot)->value : nullptr;
}

ScriptValue& ScriptMap::FindOrAdd(const std::string& key) {
  if ((m_count + 1) * 5 > m_slots.size() * 4) Grow();
  uint32_t tag = KeyTag(key);
  Slot& slot = m_slots[Probe(key, tag)];
  if (!slot.number) {
    slot.number = NewEntry(key);
    slot.tag = tag;
    ++m_count;
  }
  return EntryOf(slot)->value;
}

namespace {

// The pieces a thread keeps (see TakeMapMemory). Made when the thread first
// gives a piece back; once the thread's own objects are being destroyed,
// pieces go straight back to the heap.
class SpareMapMemory {
 public:
  static constexpr size_t MAX_BYTES = 16u << 20;
  static constexpr size_t MIN_PIECE = 16u << 10;  // smaller pieces stay with the heap
  ~SpareMapMemory() {
    for (const Piece& piece : m_pieces) ::operator delete(piece.memory);
  }
  void* Take(size_t bytes) {
    // The last piece given back is the likeliest fit (blocks come and go in runs).
    for (size_t i = m_pieces.size(); i-- > 0;) {
      if (m_pieces[i].bytes != bytes) continue;
      void* memory = m_pieces[i].memory;
      m_pieces[i] = m_pieces.back();
      m_pieces.pop_back();
      m_bytes -= bytes;
      return memory;
    }
    return nullptr;
  }
  bool Keep(void* memory, size_t bytes) {
    if (m_bytes + bytes > MAX_BYTES) return false;
    try {
      m_pieces.push_back(Piece{memory, bytes});
    } catch (const std::bad_alloc&) {
      return false;
    }
    m_bytes += bytes;
    return true;
  }

 private:
  struct Piece {
    void* memory;
    size_t bytes;
  };
  std::vector<Piece> m_pieces;
  size_t m_bytes = 0;
};

thread_local SpareMapMemory* t_spareMapMemory = nullptr;
thread_local bool t_spareMapMemoryGone = false;

// Deletes the thread's pieces when the thread ends.
struct SpareMapMemoryOwner {
  bool armed = false;
  ~SpareMapMemoryOwner() {
    t_spareMapMemoryGone = true;
    delete t_spareMapMemory;
    t_spareMapMemory = nullptr;
  }
};
thread_local SpareMapMemoryOwner t_spareMapMemoryOwner;

}  // namespace

void* TakeMapMemory(size_t bytes) {
  if (bytes >= SpareMapMemory::MIN_PIECE && t_spareMapMemory)
    if (void* memory = t_spareMapMemory->Take(bytes)) return memory;
  return ::operator new(bytes);
}

void GiveMapMemory(void* memory, size_t bytes) {
  if (bytes >= SpareMapMemory::MIN_PIECE && !t_spareMapMemoryGone) {
    if (!t_spareMapMemory) {
      t_spareMapMemoryOwner.armed = true;  // its destructor now runs at the thread's end
      t_spareMapMemory = new (std::nothrow) SpareMapMemory;
    }
    if (t_spareMapMemory && t_spareMapMemory->Keep(memory, bytes)) return;
  }
  ::operator delete(memory);
}

uint32_t ScriptMap::NewEntry(const std::string& key) {
  uint32_t number;
  if (!m_removed.empty()) {
    number = m_removed.back();
    Entry* entry = EntryAt(number - 1);
    entry->key = key;
    m_removed.pop_back();
    return number;
  }
  if (m_made >= UINT32_MAX - 1) throw std::bad_alloc();
  if (m_blocks.empty() || m_lastUsed == BlockSize(m_blocks.size() - 1)) {
    m_blocks.reserve(m_blocks.size() + 1);
    m_blocks.push_back(static_cast<Entry*>(TakeMapMemory(BlockSize(m_blocks.size()) * sizeof(Entry))));
    m_lastUsed = 0;
  }
  new (m_blocks.back() + m_lastUsed) Entry{key, ScriptValue()};
  ++m_lastUsed;
  return static_cast<uint32_t>(++m_made);
}

void ScriptMap::Grow() {
  std::vector<Slot, MapMemoryAllocator<Slot>> old(m_slots.empty() ? 8 : m_slots.size() * 2, Slot{0, 0});
  old.swap(m_slots);
  size_t mask = m_slots.size() - 1;
  for (const Slot& slot : old) {
    if (!slot.number) continue;
    size_t i = slot.tag & mask;
    while (m_slots[i].number) i = (i + 1) & mask;
    m_slots[i] = slot;
  }
}

bool ScriptMap::Erase(const std::string& key, ScriptValue& removed) {
  if (m_count == 0) return false;
  size_t i = Probe(key, KeyTag(key));
  if (!m_slots[i].number) return false;
  Entry* entry = EntryOf(m_slots[i]);
  removed = std::move(entry->value);
  entry->value.Release();
  try {
    m_removed.push_back(m_slots[i].number);
  } catch (const std::bad_alloc&) {
    // not used again; emptying the map still destroys it with its block
  }
  --m_count;
  // Later slots of the same run move up unless their home lies after the
  // freed slot, so every probe still finds its key without markers.
  size_t mask = m_slots.size() - 1;
  for (size_t j = i;;) {
    j = (j + 1) & mask;
    if (!m_slots[j].number) break;
    size_t home = m_slots[j].tag & mask;
    bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    m_slots[i] = m_slots[j];
    i = j;
  }
  m_slots[i] = Slot{0, 0};
  return true;
}

void ScriptMap::Clear() {
  for (size_t b = 0; b < m_blocks.size(); ++b) {
    Entry* block = m_blocks[b];
    size_t used = b + 1 == m_blocks.size() ? m_lastUsed : BlockSize(b);
    for (size_t i = 0; i < used; ++i) block[i].~Entry();
    GiveMapMemory(block, BlockSize(b) * sizeof(Entry));
  }
  m_blocks.clear();
  m_lastUsed = 0;
  m_made = 0;
  m_removed.clear();
  // The table itself goes now too (to be kept for the next map).
  std::vector<Slot, MapMemoryAllocator<Slot>>().swap(m_slots);
  m_count = 0;
}

ArrayHolder::ArrayHolder() {
  m_pObject = new ScriptArray;
  m_bOwned = true;
  m_quickKind = QUICK_KIND;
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
  m_quickKind = QUICK_KIND;
}

void MapHolder::Release() {
  auto* map = Get();
  if (map && m_bOwned) {
    DropMap(*map);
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
