// Heap critical sections of the utility library over a recursive mutex.
#include "commlib/src/os/win32/oslock.h"

#include <mutex>
#include <new>

struct OsLockState {
  std::recursive_mutex mutex;
};

OS_LOCK OsCreateLock() { return new (std::nothrow) OsLockState; }

void OsDestroyLock(OS_LOCK lock) { delete lock; }

void OsLock(OS_LOCK lock) { lock->mutex.lock(); }

void OsUnlock(OS_LOCK lock) { lock->mutex.unlock(); }
