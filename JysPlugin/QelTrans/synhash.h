// The synonym table's in-memory hash table: keyed records packed one after
// another in a single growable pool, and a chained index from key hashes to
// record offsets. Records are only added; the table is dropped as a whole.
//
// A record in the pool (no gaps between records):
//   offset 0      1  flags: bit 0 live, bit 1 placed by the last index rebuild
//   offset 1      1  key length k
//   offset 2      2  data length d, little-endian
//   offset 4      4  hash of the key, little-endian
//   offset 8      k  key bytes
//   offset 8 + k  d  data bytes
// The index stores offsets from the start of the pool, so its entries stay
// valid when the pool moves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class SynonymHashTable;

// The chained index: N slots fixed for its life; colliding hashes are chained
// through free slots found by a circular search.
class HashChainIndex {
 public:
  static constexpr uint32_t NONE = 0xFFFFFFFF;  // empty slot, end of chain

  // The walk position of one lookup; lookups running side by side each keep
  // their own.
  struct Walk {
    bool first = true;
    uint32_t slot = NONE;
  };

  HashChainIndex(uint32_t slotCount, SynonymHashTable* owner);
  virtual ~HashChainIndex() = default;

  bool Insert(uint32_t hash, uint32_t offset);
  // One step of a chain walk: the next record offset with this hash. The end
  // of the chain gives false and NONE.
  bool FindNext(Walk& walk, uint32_t hash, uint32_t& offset) const;
  bool FindFree(uint32_t& slot);
  // Enters every live record of the owner's pool into a new or cleared index.
  bool Rebuild();
  void Clear();

  uint32_t SlotCount() const { return m_slotCount; }
  uint32_t UsedCount() const { return m_used; }
  uint32_t ProbeTotal() const { return m_probes; }
  // Probe total over used count; 1.0 while empty.
  float AverageChain() const { return m_used ? float(m_probes) / float(m_used) : 1.0f; }
  const char* GetLastError() const { return m_lastError; }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t offset = NONE;
    uint32_t next = NONE;
  };
  void Fail(const char* text) const;

  mutable char m_lastError[1024] = {};
  std::vector<Slot> m_slots;
  uint32_t m_slotCount = 0;
  uint32_t m_used = 0;
  uint32_t m_probes = 0;
  SynonymHashTable* m_owner;
  uint32_t m_cursor = 0;
};

class SynonymHashTable {
 public:
  SynonymHashTable();
  virtual ~SynonymHashTable();
  SynonymHashTable(const SynonymHashTable&) = delete;
  SynonymHashTable& operator=(const SynonymHashTable&) = delete;

  // Gives the table its first index and reorganises it with the growth
  // settings it holds.
  void SetIndexMode(int mode);
  // Percentages above 100 change nothing and set the last-error text.
  bool SetGrowth(uint16_t poolPercent, uint32_t minPoolStep, uint16_t indexPercent, uint32_t minIndexStep);
  // False for a missing or empty key or data, a key over 255 bytes, a record
  // over 65,535 bytes, or a pool that cannot grow (nothing is added then).
  bool Add(const void* key, uint32_t keyLength, const void* data, uint32_t dataLength);
  // The data of the first live record with this key; it points into the pool
  // and stays valid until the next Add or SetGrowth. A trailing zero byte of
  // either key is ignored, as the hash ignores it.
  bool Lookup(const void* key, uint32_t keyLength, const uint8_t** data, uint16_t* dataLength) const;
  const char* GetLastError() const { return m_lastError; }

  static uint32_t Hash(const uint8_t* key, uint32_t length);
  // p percent of x, truncated as the growth steps take it (10 % of 1,000 is 99).
  static uint32_t Percent(uint32_t x, uint16_t p);

  uint32_t PoolCapacity() const { return m_dwSize; }
  uint32_t UsedSize() const { return m_used; }
  uint32_t RecordCount() const { return m_records; }
  const HashChainIndex* Index() const { return m_index.get(); }
  uint16_t PoolPercent() const { return wRTPercent; }
  uint16_t IndexPercent() const { return wHTPercent; }
  uint32_t MinPoolStep() const { return m_minPoolStep; }
  uint32_t MinIndexStep() const { return m_minIndexStep; }

 private:
  friend class HashChainIndex;
  void Reorganise();
  bool ResizePool(uint32_t size);
  // A new index of `slots`, rebuilt from the pool; the average is noted.
  bool ReplaceIndex(uint32_t slots);

  uint32_t m_dwSize = 0;
  uint8_t* m_pool = nullptr;
  uint32_t m_used = 0;
  uint32_t m_records = 0;
  uint32_t m_poolStep = 8000;
  uint16_t wRTPercent = 10;
  uint32_t m_minPoolStep = 8000;
  uint32_t m_indexStep = 200;
  uint16_t wHTPercent = 10;
  uint32_t m_minIndexStep = 200;
  std::unique_ptr<HashChainIndex> m_index;
  float m_notedAverage = 1.0f;
  mutable char m_lastError[1024] = {};
};
