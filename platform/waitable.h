// The objects behind waitable handles and the process-wide handle table.
// Internal to the platform library: the rest of the system uses handle.h,
// sync.h and thread.h.
#pragma once

#include <condition_variable>  // also brings the std::chrono clocks; <chrono> itself does not
                                // compile with the GBK execution character set
#include <memory>
#include <mutex>
#include <vector>

#include "platform/types.h"

namespace qelplatform {

// Every change of a waitable object's state and every test of it happens
// under this one lock, so a wait for several objects sees all of them at one
// instant and a signal can never slip between a waiter's test and its sleep.
std::mutex& KernelLock();

// One blocked wait; registered with every object it waits for.
struct CWaiter {
  std::condition_variable m_wake;
};

class CWaitable {
 public:
  virtual ~CWaitable() = default;
  // Both are called with KernelLock held. IsSignaled tells whether a wait by
  // thread `threadId` would succeed now; Acquire takes the object for that
  // thread once the wait succeeds (resets an auto-reset event, owns a mutex).
  virtual bool IsSignaled(DWORD threadId) const = 0;
  virtual void Acquire(DWORD threadId) { (void)threadId; }

  // Wakes every registered waiter; KernelLock held.
  void WakeWaiters();

  std::vector<CWaiter*> m_waiters;  // guarded by KernelLock
};

// Enters the object in the handle table and returns its new handle, or null
// (ERROR_NOT_ENOUGH_MEMORY) when the table cannot grow.
HANDLE RegisterHandle(std::shared_ptr<CWaitable> object);
// The object of an open handle, or null.
std::shared_ptr<CWaitable> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace qelplatform
