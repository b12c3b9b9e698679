// CRandom: the seeded 16-bit linear congruential generator of Misckit
// (seed * 214013 + 2531011 mod 2^32, upper 16 bits out). Not for secrets.
#pragma once

#include "platform/types.h"

class CRandom {
 public:
  explicit CRandom(DWORD seed = 1) : m_seed(seed) {}
  CRandom(const CRandom& other) = default;
  CRandom& operator=(const CRandom& other) = default;
  virtual ~CRandom() = default;

  // Next value, 0..65535.
  WORD Random();
  // Next value scaled to 0..n-1; 0 when n is 0 (the seed still advances).
  WORD Random(WORD n);

 private:
  DWORD m_seed;
};
