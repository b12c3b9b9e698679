// Minimal perfect hash over the sorted dictionary words: random weights,
// a 3-hypergraph peeled vertex by vertex, and the g table assigned in
// reverse peeling order.
#include "fulltext/dict/perfecthash.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Seed of the weight generator; try t uses (t + 1) * PERFECTHASH_SEED.
const uint64_t PERFECTHASH_SEED = 0x51A7E5EEDull;

// splitmix64: small, fast, and the same sequence on every host.
class CWeightSource {
 public:
  explicit CWeightSource(uint64_t seed) : m_state(seed) {}
  DWORD Next(DWORD bound) {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (DWORD)((z >> 32) % bound);
  }

 private:
  uint64_t m_state;
};

int KeyLength(const void* key, bool wide) {
  if (!key) return 0;
  if (!wide) return (int)strlen(static_cast<const char*>(key));
  const WCHAR* w = static_cast<const WCHAR*>(key);
  int n = 0;
  while (w[n]) n++;
  return n * 2;
}

}  // namespace

LONG CHashFunction::TableSizeFor(LONG keyCount) {
  LONG m = (LONG)(1.25 * (double)keyCount + 1.0);
  return m < PERFECTHASH_MINTABLE ? PERFECTHASH_MINTABLE : m;
}

void CHashFunction::Vertices(const BYTE* key, int length, DWORD vertex[3]) const {
  const DWORD m = (DWORD)m_tableSize;
  DWORD h0 = 0, h1 = 0, h2 = 0;
  if (length == 0) {
    h1 = 1 % m;
  } else {
    for (int j = 0; j < length; j++) {
      DWORD d = key[j];
      const LONG* w = &m_weights[((size_t)m_classMap[d] * m_maxKeyLen + j) * 3];
      h0 = (h0 + d * (DWORD)w[0]) % m;
      h1 = (h1 + d * (DWORD)w[1]) % m;
      h2 = (h2 + d * (DWORD)w[2]) % m;
    }
  }
  if (h0 == h1) h1 = (h1 + 1) % m;
  if (h2 == h0) h2 = (h2 + 1) % m;
  if (h1 == h2) {
    h2 = (h2 + 1) % m;
    if (h0 == h2) h2 = (h2 + 1) % m;
  }
  vertex[0] = h0;
  vertex[1] = h1;
  vertex[2] = h2;
}

DWORD CHashFunction::Evaluate(const BYTE* key, int length) const {
  DWORD v[3];
  Vertices(key, length, v);
  return (DWORD)(m_g[v[0]] ^ m_g[v[1]] ^ m_g[v[2]]);
}

bool CHashFunction::IsConsistent() const {
  // Three distinct vertices need at least three of them.
  if (m_keyCount < 0 || m_tableSize < 3 || m_classCount < 0 || m_classCount > 256 || m_maxKeyLen < 0) return false;
  if (m_maxKeyLen > 0 && m_classCount == 0) return false;
  if (m_weights.size() != (size_t)m_classCount * (size_t)m_maxKeyLen * 3) return false;
  if (!m_g.empty() && m_g.size() != (size_t)m_tableSize) return false;
  for (int b = 0; b < 256; b++)
    if (m_classMap[b] >= m_classCount && m_classCount > 0) return false;
  return true;
}

int CPerfectHash::Build(LONG count, const void* const* keys, bool wide, std::unique_ptr<CHashFunction>& result) {
  result.reset();
  if (count < 0 || (count > 0 && !keys)) return 0;
  try {
    auto fn = std::make_unique<CHashFunction>();
    fn->m_keyCount = count;
    fn->m_tableSize = CHashFunction::TableSizeFor(count);

    m_keys.resize(count);
    m_lengths.resize(count);
    bool seen[256] = {};
    for (LONG k = 0; k < count; k++) {
      m_keys[k] = static_cast<const BYTE*>(keys[k]);
      m_lengths[k] = KeyLength(keys[k], wide);
      if (m_lengths[k] > fn->m_maxKeyLen) fn->m_maxKeyLen = m_lengths[k];
      for (int j = 0; j < m_lengths[k]; j++) seen[m_keys[k][j]] = true;
    }
    for (int b = 0; b < 256; b++)
      if (seen[b]) fn->m_classMap[b] = (BYTE)fn->m_classCount++;

    const size_t perClass = (size_t)fn->m_maxKeyLen * 3;
    fn->m_weights.assign((size_t)fn->m_classCount * perClass, 0);
    m_vertices.resize((size_t)count * 3);
    m_degree.resize(fn->m_tableSize);
    m_keyXor.resize(fn->m_tableSize);
    m_state.resize(count);
    m_order.reserve(count);
    m_stack.reserve(64);

    for (int attempt = 1; attempt <= PERFECTHASH_MAXTRIES; attempt++) {
      CWeightSource source((uint64_t)(attempt + 1) * PERFECTHASH_SEED);
      const DWORD m = (DWORD)fn->m_tableSize;
      if (attempt <= PERFECTHASH_SHAREDTRIES) {
        // Weights by position only: every class gets a copy of class 0.
        for (size_t i = 0; i < perClass; i++) fn->m_weights[i] = (LONG)source.Next(m);
        for (LONG c = 1; c < fn->m_classCount; c++)
          memcpy(&fn->m_weights[c * perClass], &fn->m_weights[0], perClass * sizeof(LONG));
      } else {
        for (size_t i = 0; i < fn->m_weights.size(); i++) fn->m_weights[i] = (LONG)source.Next(m);
      }
      if (Peel(*fn)) {
        Assign(*fn);
        result = std::move(fn);
        return attempt;
      }
    }
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

// Removes, vertex by vertex, every key that is alone on one of its vertices,
// and depth first every key that becomes alone through a removal. True when
// every key was removed; m_order then holds the removal order.
bool CPerfectHash::Peel(const CHashFunction& fn) {
  const DWORD count = (DWORD)m_keys.size();
  const DWORD m = (DWORD)fn.m_tableSize;
  std::fill(m_degree.begin(), m_degree.end(), 0);
  std::fill(m_keyXor.begin(), m_keyXor.end(), 0);
  for (DWORD k = 0; k < count; k++) {
    DWORD* v = &m_vertices[(size_t)k * 3];
    fn.Vertices(m_keys[k], m_lengths[k], v);
    for (int t = 0; t < 3; t++) {
      m_degree[v[t]]++;
      m_keyXor[v[t]] ^= k;
    }
    m_state[k] = 1;
  }
  m_order.clear();
  for (DWORD start = 0; start < m && m_order.size() < count; start++) {
    if (m_degree[start] != 1 || m_state[m_keyXor[start]] != 1) continue;
    m_state[m_keyXor[start]] = 2;
    m_stack.push_back(m_keyXor[start]);
    while (!m_stack.empty()) {
      DWORD k = m_stack.back();
      m_stack.pop_back();
      m_state[k] = 0;
      m_order.push_back(k);
      const DWORD* v = &m_vertices[(size_t)k * 3];
      for (int t = 0; t < 3; t++) {
        DWORD u = v[t];
        m_degree[u]--;
        m_keyXor[u] ^= k;
        // With one key left on u, m_keyXor[u] is that key.
        if (m_degree[u] == 1 && m_state[m_keyXor[u]] == 1) {
          m_state[m_keyXor[u]] = 2;
          m_stack.push_back(m_keyXor[u]);
        }
      }
    }
  }
  return m_order.size() == count;
}

// In reverse removal order every key still has a vertex no later key set:
// the vertex it was peeled through. Setting the last such vertex makes the
// key's three values XOR to its position.
void CPerfectHash::Assign(CHashFunction& fn) const {
  fn.m_g.assign(fn.m_tableSize, -1);
  for (size_t i = m_order.size(); i-- > 0;) {
    DWORD k = m_order[i];
    const DWORD* v = &m_vertices[(size_t)k * 3];
    LONG x = 0;
    DWORD freeVertex = v[0];
    for (int t = 0; t < 3; t++) {
      if (fn.m_g[v[t]] == -1) {
        fn.m_g[v[t]] = 0;
        freeVertex = v[t];
      } else {
        x ^= fn.m_g[v[t]];
      }
    }
    fn.m_g[freeVertex] = x ^ (LONG)k;
  }
}
