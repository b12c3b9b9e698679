// The per-thread rand stand-in: the known first values, seeding, and threads
// that keep generators of their own.
#include "platform/crand.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(PlatformRandTest, SequenceSeedAndThreads) {
  std::vector<int> first, again, other;
  std::thread([&] {
    for (int i = 0; i < 3; ++i) first.push_back(PlatformRand());
    PlatformSrand(1);
    for (int i = 0; i < 3; ++i) again.push_back(PlatformRand());
  }).join();
  // 1*214013+2531011 = 2745024 -> 41; then 18467, 6334 (bits 16..30).
  EXPECT_EQ(first, (std::vector<int>{41, 18467, 6334}));
  EXPECT_EQ(again, first);

  // A thread that draws many numbers leaves another thread's sequence alone.
  std::thread busy([] {
    for (int i = 0; i < 100000; ++i) PlatformRand();
  });
  std::thread([&] {
    for (int i = 0; i < 3; ++i) other.push_back(PlatformRand());
  }).join();
  busy.join();
  EXPECT_EQ(other, first);
  EXPECT_EQ(RandomStep(1), 2745024u);
}
