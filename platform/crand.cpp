// Per-thread rand/srand stand-in (see crand.h).
#include "platform/crand.h"

namespace {
thread_local uint32_t t_seed = 1;
}  // namespace

int PlatformRand() {
  t_seed = RandomStep(t_seed);
  return static_cast<int>((t_seed >> 16) & 0x7FFF);
}

void PlatformSrand(uint32_t seed) { t_seed = seed; }
