// Test helpers: make chosen allocations of the engine's allocator fail, and
// ask the leak checker mid-test whether anything became unreachable.
#pragma once

#include "fulltext/index/enginemem.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace fttest {

// While alive, allocation number `failAt` (1-based, counted from the
// installation) and, with `failAfter`, every later one fails. failAt 0 fails
// nothing and only counts. One at a time.
class AllocFault {
 public:
  explicit AllocFault(long failAt, bool failAfter = false) : m_failAt(failAt), m_failAfter(failAfter) {
    m_previous = SetEngineAllocHook(&Hook, this);
  }
  ~AllocFault() { SetEngineAllocHook(m_previous, nullptr); }
  AllocFault(const AllocFault&) = delete;
  AllocFault& operator=(const AllocFault&) = delete;

  // Allocations asked for so far, and how many of them were refused.
  long Count() const { return m_count; }
  long Failed() const { return m_failed; }

 private:
  static bool Hook(size_t, void* context) {
    AllocFault* self = static_cast<AllocFault*>(context);
    long n = ++self->m_count;
    bool fail = self->m_failAt > 0 && (n == self->m_failAt || (self->m_failAfter && n > self->m_failAt));
    if (fail) self->m_failed++;
    return !fail;
  }
  long m_failAt;
  bool m_failAfter;
  long m_count = 0;
  long m_failed = 0;
  ENGINE_ALLOC_HOOK m_previous;
};

// True unless the leak checker finds unreachable blocks now (always true in
// builds without it).
inline bool NoLeaks() {
#if defined(__SANITIZE_ADDRESS__)
  return __lsan_do_recoverable_leak_check() == 0;
#else
  return true;
#endif
}

}  // namespace fttest
