// The C library's rand and srand as the scripts and tools rely on them: one
// generator per thread, each starting at seed 1, stepping
// seed * 214013 + 2531011 (mod 2^32) and giving bits 16 to 30 of the new
// seed (0..32767). glibc's rand is one generator for the whole process and
// steps another recurrence, so it cannot stand in.
#pragma once

#include <cstdint>

// Largest value of PlatformRand.
constexpr int PLATFORM_RAND_MAX = 32767;

// One step of the shared recurrence.
inline uint32_t RandomStep(uint32_t seed) { return seed * 214013u + 2531011u; }

// Next number of the calling thread's generator, 0..PLATFORM_RAND_MAX.
int PlatformRand();
// Seeds the calling thread's generator.
void PlatformSrand(uint32_t seed);
