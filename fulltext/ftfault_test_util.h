// Test helper: makes chosen allocations of the full-text evaluation's
// allocator fail, and tells how many blocks a piece of work left behind.
#pragma once

#include <atomic>

#include "fulltext/ftmemory.h"

namespace fttest {

// While alive, allocation number `failAt` (1-based, counted from the
// installation) and, with `failAfter`, every later one fails. failAt 0
// fails nothing and only counts.
class AllocFault {
 public:
  explicit AllocFault(long failAt, bool failAfter = false) {
    s_count = 0;
    s_failAt = failAt;
    s_failAfter = failAfter;
    s_failed = 0;
    m_previous = FtSetAllocHook(&Hook);
  }
  ~AllocFault() { FtSetAllocHook(m_previous); }
  AllocFault(const AllocFault&) = delete;
  AllocFault& operator=(const AllocFault&) = delete;

  // Allocations asked for so far, and how many of them were refused.
  long Count() const { return s_count; }
  long Failed() const { return s_failed; }

 private:
  static int Hook(size_t) {
    long n = ++s_count;
    bool fail = s_failAt > 0 && (n == s_failAt || (s_failAfter && n > s_failAt));
    if (fail) s_failed++;
    return fail ? 0 : 1;
  }
  static inline std::atomic<long> s_count{0};
  static inline long s_failAt = 0;
  static inline bool s_failAfter = false;
  static inline std::atomic<long> s_failed{0};
  FT_ALLOC_HOOK m_previous;
};

}  // namespace fttest
