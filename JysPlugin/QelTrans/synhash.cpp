// The synonym hash table: record pool, chained index, growth and rebuilds.
#include "JysPlugin/QelTrans/synhash.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace {

// Appends keyed records to one growing block of memory and finds them again through chains of
// slots picked by hash. An add first runs the reorganising step, which resizes the pool or
// replaces the index once the spare room leaves a band, then writes the record and enters its
// offset. A lookup walks one chain and compares key bytes, since different keys can share a hash.
// A rebuild fills an index from the pool in pool order, so the earliest of several equal keys
// keeps answering.
constexpr uint32_t RECORD_HEAD = 8;
constexpr uint8_t FLAG_LIVE = 1;
constexpr uint8_t FLAG_PLACED = 2;

// Read byte by byte because records are packed and a field may start at an odd address. Each byte
// is widened first, so the shift by 24 cannot overflow a signed int.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The key's length once a trailing zero byte is left out, as the hash does.
uint32_t HashedLength(const uint8_t* key, uint32_t length) {
  // One zero byte at most is dropped: "ab" and "ab\0" are the same key, while "ab\0\0" keeps one
  // of its zeros.
  return length > 0 && key[length - 1] == 0 ? length - 1 : length;
}

void SetText(char (&buffer)[1024], const char* text) { std::snprintf(buffer, sizeof buffer, "%s", text); }

}  // namespace

// ---- HashChainIndex ----

HashChainIndex::HashChainIndex(uint32_t slotCount, SynonymHashTable* owner) : m_slotCount(slotCount), m_owner(owner) {
  // With no slots the vector stays empty, and the methods below test the count before they divide
  // by it.
  if (slotCount == 0) {
    Fail("哈希链表的桶数为零");
    return;
  }
  m_slots.resize(slotCount);
}

void HashChainIndex::Fail(const char* text) const { SetText(m_lastError, text); }

// The cursor is left where it was; the free-slot search is circular, so it may start anywhere.
void HashChainIndex::Clear() {
  for (Slot& s : m_slots) s = Slot();
  m_used = 0;
  m_probes = 0;
}

// Searches one full circle at most, starting behind the slot handed out last, so that filled slots
// are not scanned again from the beginning each time.
bool HashChainIndex::FindFree(uint32_t& slot) {
  if (m_slotCount == 0) return false;
  uint32_t at = m_cursor >= m_slotCount ? 0 : m_cursor;
  for (uint32_t n = 0; n < m_slotCount; ++n) {
    const Slot& s = m_slots[at];
    if (s.offset == NONE && s.next == NONE) {
      slot = at;
      m_cursor = at + 1;
      return true;
    }
    at = at + 1 == m_slotCount ? 0 : at + 1;
  }
  return false;
}

// Puts the record in its home slot or at the end of the chain that passes through it. A borrowed
// slot may be another hash's home, so one chain can hold records of several homes.
bool HashChainIndex::Insert(uint32_t hash, uint32_t offset) {
  if (m_slotCount == 0) return false;
  uint32_t at = hash % m_slotCount;
  uint32_t visits = 0;
  for (;;) {
    ++visits;
    if (m_slots[at].offset == NONE) break;
    if (m_slots[at].next == NONE) {
      uint32_t free;
      // A full index is reported before anything is linked, so the chain stays as it was.
      if (!FindFree(free)) return false;
      ++visits;
      m_slots[at].next = free;
      at = free;
      break;
    }
    at = m_slots[at].next;
  }
  m_slots[at].hash = hash;
  m_slots[at].offset = offset;
  ++m_used;
  // The cost is the number of slots touched: with 4 slots, hashes 5 and 9 both start at slot 1 and
  // cost 1 and 2, an average of 1.5.
  m_probes += visits;
  return true;
}

// Compares the stored hash at each step because chains can mix hashes. After a hit the walk
// remembers the slot and resumes at its successor; after a miss it holds NONE, and a further call
// sets the error text.
bool HashChainIndex::FindNext(Walk& walk, uint32_t hash, uint32_t& offset) const {
  offset = NONE;
  if (m_slotCount == 0) return false;
  uint32_t at;
  if (walk.first) {
    walk.first = false;
    at = hash % m_slotCount;
  } else {
    if (walk.slot == NONE) {
      Fail("哈希链表的搜索索引为-1");
      return false;
    }
    at = m_slots[walk.slot].next;
  }
  while (at != NONE) {
    const Slot& s = m_slots[at];
    if (s.offset != NONE && s.hash == hash) {
      walk.slot = at;
      offset = s.offset;
      return true;
    }
    at = s.next;
  }
  walk.slot = NONE;
  return false;
}

// Adds to the counters, so they must be zero on entry. Once the first pass is done, each home that
// a pool record needs is taken, so the slots borrowed in the second pass belong to no existing
// record and the chains stay apart.
bool HashChainIndex::Rebuild() {
  uint8_t* pool = m_owner->m_pool;
  const uint32_t used = m_owner->m_used;
  // First pass: records whose home slot is free take it.
  for (uint32_t at = 0; at + RECORD_HEAD <= used;) {
    uint8_t* r = pool + at;
    const uint32_t size = RECORD_HEAD + r[1] + Get16(r + 2);
    if (r[0] & FLAG_LIVE) {
      const uint32_t hash = Get32(r + 4);
      if (m_slotCount == 0) return false;
      Slot& home = m_slots[hash % m_slotCount];
      if (home.offset == NONE) {
        home.hash = hash;
        home.offset = at;
        ++m_used;
        ++m_probes;
        r[0] |= FLAG_PLACED;
      } else {
        // The flag may still be set from an earlier rebuild; left set, the second pass would skip
        // this record and lookups would lose it.
        r[0] &= uint8_t(~FLAG_PLACED);
      }
    }
    at += size;
  }
  // Second pass: the rest are chained.
  for (uint32_t at = 0; at + RECORD_HEAD <= used;) {
    uint8_t* r = pool + at;
    const uint32_t size = RECORD_HEAD + r[1] + Get16(r + 2);
    if ((r[0] & FLAG_LIVE) && !(r[0] & FLAG_PLACED)) {
      if (!Insert(Get32(r + 4), at)) return false;
      r[0] |= FLAG_PLACED;
    }
    at += size;
  }
  return true;
}

// ---- SynonymHashTable ----

SynonymHashTable::SynonymHashTable() {
  m_pool = static_cast<uint8_t*>(std::calloc(8000, 1));
  // Without a pool the capacity stays 0, and adding and reorganising return early.
  if (m_pool == nullptr) {
    std::snprintf(m_lastError, sizeof m_lastError, "无法为哈希表分配空间(%ld)", 8000L);
    return;
  }
  m_dwSize = 8000;
}

SynonymHashTable::~SynonymHashTable() { std::free(m_pool); }

uint32_t SynonymHashTable::Hash(const uint8_t* key, uint32_t length) {
  length = HashedLength(key, length);
  uint32_t h = 0;
  // Rotates by one byte before mixing in the next, so bytes four apart meet in the same lane and
  // can cancel out.
  for (uint32_t i = 0; i < length; ++i) h = ((h << 8) | (h >> 24)) ^ key[i];
  return h;
}

uint32_t SynonymHashTable::Percent(uint32_t x, uint16_t p) {
  // x * p times the single-precision constant nearest 0.01, truncated.
  return uint32_t(double(uint64_t(x) * p) * double(0.01f));
}

bool SynonymHashTable::ResizePool(uint32_t size) {
  // The result goes through a local because a failed realloc leaves the old block valid. Size 0
  // asks for one byte, as realloc with 0 may free the block.
  void* moved = std::realloc(m_pool, size ? size : 1);
  if (moved == nullptr) return false;
  m_pool = static_cast<uint8_t*>(moved);
  m_dwSize = size;
  return true;
}

bool SynonymHashTable::ReplaceIndex(uint32_t slots) {
  auto index = std::make_unique<HashChainIndex>(slots, this);
  const bool built = index->Rebuild();
  m_index = std::move(index);
  m_notedAverage = m_index->AverageChain();
  return built;
}

void SynonymHashTable::SetIndexMode(int) {
  // The 10 slots are a start only. With the default settings they are under half the step of 200,
  // so the call below replaces them with 200 slots. The mode is not read.
  if (!m_index) m_index = std::make_unique<HashChainIndex>(10, this);
  SetGrowth(wRTPercent, m_minPoolStep, wHTPercent, m_minIndexStep);
}

bool SynonymHashTable::SetGrowth(uint16_t poolPercent, uint32_t minPoolStep, uint16_t indexPercent,
                                 uint32_t minIndexStep) {
  if (poolPercent > 100) {
    SetText(m_lastError, "(wRTPercent>=0 && wRTPercent<=100) failed!!!");
    return false;
  }
  if (indexPercent > 100) {
    SetText(m_lastError, "(wHTPercent>=0 && wHTPercent<=100) failed!!!");
    return false;
  }
  wRTPercent = poolPercent;
  m_minPoolStep = minPoolStep;
  wHTPercent = indexPercent;
  m_minIndexStep = minIndexStep;
  m_poolStep = std::max(Percent(m_used, wRTPercent), m_minPoolStep);
  m_indexStep = std::max(Percent(m_records, wHTPercent), m_minIndexStep);
  Reorganise();
  return true;
}

void SynonymHashTable::Reorganise() {
  if (m_pool == nullptr) return;
  const double freeBytes = double(m_dwSize - m_used);
  // Resizes only when the spare room is outside half to one and a half steps, so most adds move
  // nothing. With 6,000 of 8,000 bytes used and a step of 8,000, the 2,000 free are under 4,000
  // and the pool grows to 14,000. A smaller step can also shrink it.
  if (freeBytes > 1.5 * m_poolStep || freeBytes < 0.5 * m_poolStep) {
    m_poolStep = std::max(Percent(m_used, wRTPercent), m_minPoolStep);
    const uint64_t size = uint64_t(m_used) + m_poolStep;
    if (size > UINT32_MAX || !ResizePool(uint32_t(size))) {
      std::snprintf(m_lastError, sizeof m_lastError, "failed to allocate buffers.size=%ld", long(size));
      return;
    }
  }
  if (!m_index) return;
  const double freeSlots = double(m_index->SlotCount()) - double(m_index->UsedCount());
  if (freeSlots > 1.5 * m_indexStep || freeSlots < 0.5 * m_indexStep) {
    m_indexStep = std::max(Percent(m_records, wHTPercent), m_minIndexStep);
    ReplaceIndex(m_records + m_indexStep);
  }
  // Chains a quarter longer than when last noted are laid out afresh in the same slots.
  if (m_index->AverageChain() > 1.25f * m_notedAverage) {
    m_index->Clear();
    m_index->Rebuild();
    m_notedAverage = m_index->AverageChain();
  }
}

bool SynonymHashTable::Add(const void* key, uint32_t keyLength, const void* data, uint32_t dataLength) {
  if (key == nullptr || data == nullptr || keyLength == 0 || dataLength == 0) return false;
  if (keyLength > 255 || m_pool == nullptr) return false;
  Reorganise();
  const uint32_t size = RECORD_HEAD + keyLength + dataLength;
  // The limit covers header, key and data together: a 3-byte key may bring 65,524 bytes of data.
  if (size > 65535) return false;
  if (uint64_t(m_used) + size > m_dwSize) {
    // A record can be larger than the spare room kept by the step. One step is added on top, so
    // the next add finds the pool inside the band.
    const uint64_t grown = uint64_t(m_used) + size + m_poolStep;
    if (grown > UINT32_MAX || !ResizePool(uint32_t(grown))) return false;
  }
  // Must come before the record is written: the rebuild then enters the old records and the insert
  // below enters the new one once. The extra slot leaves room even when the step is 0.
  if (m_index && m_index->UsedCount() >= m_index->SlotCount()) ReplaceIndex(m_indexStep + m_records + 1);
  uint8_t* r = m_pool + m_used;
  const uint8_t* k = static_cast<const uint8_t*>(key);
  const uint32_t hash = Hash(k, keyLength);
  r[0] = FLAG_LIVE;
  r[1] = uint8_t(keyLength);
  r[2] = uint8_t(dataLength), r[3] = uint8_t(dataLength >> 8);
  for (int i = 0; i < 4; ++i) r[4 + i] = uint8_t(hash >> (8 * i));
  std::memcpy(r + RECORD_HEAD, key, keyLength);
  std::memcpy(r + RECORD_HEAD + keyLength, data, dataLength);
  const uint32_t offset = m_used;
  m_used += size;
  ++m_records;
  return m_index ? m_index->Insert(hash, offset) : true;
}

bool SynonymHashTable::Lookup(const void* key, uint32_t keyLength, const uint8_t** data, uint16_t* dataLength) const {
  if (key == nullptr || keyLength == 0) return SetText(m_lastError, "search KEY is null"), false;
  if (!m_index) return SetText(m_lastError, "hash table is null"), false;
  if (data == nullptr) return SetText(m_lastError, "output data pointer is null"), false;
  if (dataLength == nullptr) return SetText(m_lastError, "output data len pointer is null"), false;
  const uint8_t* k = static_cast<const uint8_t*>(key);
  const uint32_t wanted = HashedLength(k, keyLength);
  const uint32_t hash = Hash(k, keyLength);
  HashChainIndex::Walk walk;
  uint32_t offset;
  // The walk keeps its position in `walk`, so lookups may run side by side.
  while (m_index->FindNext(walk, hash, offset)) {
    const uint8_t* r = m_pool + offset;
    if (!(r[0] & FLAG_LIVE)) continue;
    const uint8_t* stored = r + RECORD_HEAD;
    // Lengths are compared first, so a key that is a prefix of a stored one does not match it.
    if (HashedLength(stored, r[1]) == wanted && std::memcmp(stored, k, wanted) == 0) {
      *data = stored + r[1];
      *dataLength = Get16(r + 2);
      return true;
    }
  }
  return false;
}
