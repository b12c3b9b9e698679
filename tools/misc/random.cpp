// CRandom: seeded 16-bit generator (see random.h for the recurrence).
#include "tools/misc/random.h"

#include "platform/crand.h"

WORD CRandom::Random() {
  m_seed = RandomStep(m_seed);
  return static_cast<WORD>(m_seed >> 16);
}

WORD CRandom::Random(WORD n) {
  m_seed = RandomStep(m_seed);
  return static_cast<WORD>(((m_seed >> 16) * static_cast<DWORD>(n)) >> 16);
}
