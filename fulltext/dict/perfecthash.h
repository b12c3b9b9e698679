// CPerfectHash builds the minimal, order-preserving perfect hash that sends
// each word of a sorted dictionary to its 0-based position; CHashFunction is
// the finished function. The dictionary stores the function with its sorted
// file and evaluates it at lookup time (the stored form belongs to the
// dictionary, see termdict.h).
#pragma once

#include <memory>
#include <vector>

#include "platform/types.h"

#define PERFECTHASH_MAXTRIES 1000
// Tries up to this one draw one weight table shared by every byte class.
#define PERFECTHASH_SHAREDTRIES 499
#define PERFECTHASH_MINTABLE 150

// The function: three vertices per key from weighted byte sums, and a value
// table g whose entries at a key's three vertices XOR to the key's position.
class CHashFunction {
 public:
  // Table size for n keys: the integer part of 1.25 n + 1, at least 150.
  static LONG TableSizeFor(LONG keyCount);

  // The three distinct vertices (each below m_tableSize) of a key of `length`
  // bytes. Wide keys are hashed as their bytes in memory order.
  void Vertices(const BYTE* key, int length, DWORD vertex[3]) const;
  // The position of a key by the in-memory g table (m_g must be filled):
  // g[v0] ^ g[v1] ^ g[v2]. Arbitrary, possibly out of range, for a text that
  // was not a key.
  DWORD Evaluate(const BYTE* key, int length) const;
  // Weight of a byte of class `cls` at key position `pos` for vertex `t`.
  LONG Weight(int cls, int pos, int t) const { return m_weights[((size_t)cls * m_maxKeyLen + pos) * 3 + t]; }
  // True when the tables are sized as the counts say and every class index
  // of the class map names a weight table, so that Vertices stays inside
  // them for any key of at most m_maxKeyLen bytes.
  bool IsConsistent() const;

  LONG m_keyCount = 0;
  LONG m_tableSize = 0;   // m, the size of g
  LONG m_classCount = 0;  // distinct byte values over all keys
  LONG m_maxKeyLen = 0;   // longest key in bytes
  // m_classCount tables of m_maxKeyLen x 3 weights, each in 0 .. m - 1:
  // entry (cls * L + pos) * 3 + t.
  std::vector<LONG> m_weights;
  // Class of every byte value that occurs in a key (classes in ascending byte
  // order), 0 for the others.
  BYTE m_classMap[256] = {};
  // m_tableSize values; -1 at vertices no key uses. Empty when the table was
  // left on disk.
  std::vector<LONG> m_g;
};

class CPerfectHash {
 public:
  CPerfectHash() = default;
  CPerfectHash(const CPerfectHash&) = delete;
  CPerfectHash& operator=(const CPerfectHash&) = delete;

  // Builds the function over `count` zero-terminated keys (16-bit units when
  // `wide`), given in the order their positions are to follow. Try t draws
  // its weights from a generator seeded with (t + 1) times a fixed seed, so
  // the same keys always give the same function. Returns the number of the
  // successful try (1 .. 1000) with the function in `result` (the caller owns
  // it); 0 when no try peels the key graph (equal keys never do) or memory
  // runs out, and `result` is then empty.
  int Build(LONG count, const void* const* keys, bool wide, std::unique_ptr<CHashFunction>& result);

 private:
  bool Peel(const CHashFunction& fn);
  void Assign(CHashFunction& fn) const;

  std::vector<const BYTE*> m_keys;
  std::vector<int> m_lengths;
  std::vector<DWORD> m_vertices;  // 3 per key
  std::vector<DWORD> m_degree;    // keys still in the graph at each vertex
  std::vector<DWORD> m_keyXor;    // XOR of those keys' numbers
  std::vector<BYTE> m_state;      // per key: 1 in the graph, 2 queued, 0 removed
  std::vector<DWORD> m_order;     // keys in removal order
  std::vector<DWORD> m_stack;     // keys queued for removal
};
