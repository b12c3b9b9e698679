// CRandom: seeded 16-bit generator (see random.h for the recurrence).
#include "tools/misc/random.h"

WORD CRandom::Random() {
  m_seed = m_seed * 214013u + 2531011u;
  return static_cast<WORD>(m_seed >> 16);
}

WORD CRandom::Random(WORD n) {
  m_seed = m_seed * 214013u + 2531011u;
  return static_cast<WORD>(((m_seed >> 16) * static_cast<DWORD>(n)) >> 16);
}
