// CLock, the process-wide lock of QELBASE over the utility library's
// re-entrant critical section, and CAutoLock, its scope guard. Static tables
// filled on first use follow this pattern:
//   if (s_filled) return;            // no lock once filled
//   CAutoLock guard(&s_lock);
//   if (!s_filled) { Fill(); s_filled = true; }   // the flag is set last
// (the flag is a std::atomic<bool>, so the unlocked test is well defined).
#pragma once

#include "commlib/src/os/win32/oslock.h"

class CLock {
 public:
  CLock();   // creates the critical section (none when memory runs out: then it guards nothing)
  ~CLock();  // releases it; it must not be held
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

  // Re-entrant for the holding thread; every Lock pairs with one Unlock on
  // the same thread.
  void Lock();
  void Unlock();

 private:
  OS_LOCK m_lock;
};

// Holds lock (which may be null: then nothing happens) for its scope,
// released on every way out, exceptions included.
class CAutoLock {
 public:
  explicit CAutoLock(CLock* lock);
  ~CAutoLock();
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CLock* m_pLock;
};
