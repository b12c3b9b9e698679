// Containers of the script library: the double-ended array and the keyed map
// that pages reach through Object values, and their holders.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <type_traits>
#include <vector>

#include "script/engine/environment.h"
#include "script/engine/holder.h"

// The memory of an array's blocks: the last block given back is kept for
// the next one asked for, so an array used as a stack that grows and
// shrinks across a block boundary does not free and allocate a block at
// every crossing. At most one block is kept, freed with the array; a copy
// of the allocator starts without one. Every block comes from operator
// new, so any allocator frees what another gave.
template <class T>
class SpareBlockAllocator {
 public:
  using value_type = T;
  using is_always_equal = std::true_type;

  SpareBlockAllocator() noexcept = default;
  SpareBlockAllocator(const SpareBlockAllocator&) noexcept {}
  template <class U>
  SpareBlockAllocator(const SpareBlockAllocator<U>&) noexcept {}
  SpareBlockAllocator& operator=(const SpareBlockAllocator&) noexcept { return *this; }
  ~SpareBlockAllocator() {
    if (m_spare) ::operator delete(m_spare, m_spareCount * sizeof(T));
  }

  T* allocate(size_t n) {
    if (m_spare && n == m_spareCount) {
      T* block = m_spare;
      m_spare = nullptr;
      return block;
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* block, size_t n) noexcept {
    if (!m_spare) {
      m_spare = block;
      m_spareCount = n;
      return;
    }
    ::operator delete(block, n * sizeof(T));
  }
  friend bool operator==(const SpareBlockAllocator&, const SpareBlockAllocator&) noexcept { return true; }

 private:
  T* m_spare = nullptr;
  size_t m_spareCount = 0;
};

typedef std::deque<ScriptValue, SpareBlockAllocator<ScriptValue>> ScriptArray;

// Large pieces of map memory (entry blocks, slot tables) freed on a thread
// are kept there for the next map, up to 16 MB a thread: a page that fills
// a large map on every request would otherwise give that memory back to the
// system at the end of each run and fault it in again page by page.
void* TakeMapMemory(size_t bytes);
void GiveMapMemory(void* memory, size_t bytes);

template <typename T>
struct MapMemoryAllocator {
  using value_type = T;
  MapMemoryAllocator() = default;
  template <typename U>
  MapMemoryAllocator(const MapMemoryAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(TakeMapMemory(n * sizeof(T))); }
  void deallocate(T* memory, size_t n) { GiveMapMemory(memory, n * sizeof(T)); }
  bool operator==(const MapMemoryAllocator&) const { return true; }
  bool operator!=(const MapMemoryAllocator&) const { return false; }
};

// Values under byte-string keys, letter case counting. Scripts can neither
// list the keys nor see their order, so the map is a hash table: a lookup
// costs a load of its slot and of the entry, where a tree of 100,000 keys
// walks 17 nodes. Open addressing with linear probing over slots of the
// key's hash and its entry. The hash is keyed with a secret drawn once per
// process (SipHash-1-3), so texts a page takes from a request cannot be
// chosen to fall onto one slot.
class ScriptMap {
 public:
  // A removed entry keeps Null until a new key takes it.
  struct Entry {
    std::string key;
    ScriptValue value;
  };
  ScriptMap() = default;
  ~ScriptMap() { Clear(); }
  ScriptMap(const ScriptMap&) = delete;
  ScriptMap& operator=(const ScriptMap&) = delete;

  size_t Count() const { return m_count; }
  // The value under the key, or null.
  ScriptValue* Find(const std::string& key) const;
  // The value under the key, a new Null one when the key had none.
  ScriptValue& FindOrAdd(const std::string& key);
  // Removes the key's entry, its value moved into removed; false when none.
  bool Erase(const std::string& key, ScriptValue& removed);
  // Calls visit(value) for every value, in no particular order (and for the
  // Null of each removed entry not yet used again).
  template <typename Visit>
  void ForEachValue(Visit visit) {
    for (size_t b = 0; b < m_blocks.size(); ++b) {
      Entry* block = m_blocks[b];
      size_t used = b + 1 == m_blocks.size() ? m_lastUsed : BlockSize(b);
      for (size_t i = 0; i < used; ++i)
        visit(block[i].value);
    }
  }
  // Removes every entry.
  void Clear();

 private:
  // Entries are cut from blocks in order, so that emptying the map walks
  // memory in order and frees a few blocks rather than every entry; a
  // removed entry is used again by the next new key. Block b holds 2^b
  // entries up to BLOCK_ENTRIES, so a small map stays small.
  static constexpr size_t BLOCK_ENTRIES = 256;
  static constexpr size_t SMALL_BLOCKS = 9;  // 1, 2, 4, ... 256: 511 entries
  static size_t BlockSize(size_t b) { return b < SMALL_BLOCKS ? size_t{1} << b : BLOCK_ENTRIES; }
  // Eight bytes, so the slots of 100,000 keys take 1 MB.
  struct Slot {
    uint32_t tag;     // the low half of the key's hash
    uint32_t number;  // the entry's number + 1; 0: free
  };
  Entry* EntryOf(const Slot& slot) const {
    return EntryAt(slot.number - 1);
  }
  // The entry of number n (counted over the blocks in order).
  Entry* EntryAt(size_t n) const {
    constexpr size_t SMALL = (size_t{1} << SMALL_BLOCKS) - 1;
    if (n < SMALL) {
      size_t b = 63 - static_cast<size_t>(__builtin_clzll(n + 1));
      return m_blocks[b] + (n + 1 - (size_t{1} << b));
    }
    n -= SMALL;
    return m_blocks[SMALL_BLOCKS + n / BLOCK_ENTRIES] + n % BLOCK_ENTRIES;
  }
  // The slot holding the key, or the free slot where it would go.
  size_t Probe(const std::string& key, uint32_t tag) const;
  void Grow();
  // The number + 1 of a new entry for the key.
  uint32_t NewEntry(const std::string& key);

  std::vector<Slot, MapMemoryAllocator<Slot>> m_slots;  // a power of two in size, at most 4/5 used
  size_t m_count = 0;
  std::vector<Entry*> m_blocks;  // block b of BlockSize(b) entries, constructed up to m_lastUsed in the last
  size_t m_lastUsed = 0;
  size_t m_made = 0;  // entries constructed in all blocks
  std::vector<uint32_t> m_removed;  // numbers + 1 of removed entries to use again
};

// Owns a new array from construction; tracked by the environment it was made
// in, so arrays and maps that hold each other are freed with that run.
class ArrayHolder : public RunTrackedHolder {
 public:
  static constexpr uint8_t QUICK_KIND = 1;  // see ObjectHolder::m_quickKind
  ArrayHolder();
  ~ArrayHolder() override { ArrayHolder::Release(); }
  void Release() override;
  ScriptArray* Get() const { return static_cast<ScriptArray*>(m_pObject); }
};

class MapHolder : public RunTrackedHolder {
 public:
  static constexpr uint8_t QUICK_KIND = 2;
  MapHolder();
  ~MapHolder() override { MapHolder::Release(); }
  void Release() override;
  ScriptMap* Get() const { return static_cast<ScriptMap*>(m_pObject); }
};
