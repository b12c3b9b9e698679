// Heap critical sections of the utility library over the platform's.
#include "commlib/src/os/win32/oslock.h"

#include <new>

#include "platform/sync.h"

struct OsLockState {
  CRITICAL_SECTION section;
};

OS_LOCK OsCreateLock() {
  // nothrow turns an exhausted heap into a null pointer, so the section is initialized only once
  // its memory exists.
  OsLockState* lock = new (std::nothrow) OsLockState;
  if (lock) InitializeCriticalSection(&lock->section);
  return lock;
}

void OsDestroyLock(OS_LOCK lock) {
  // The section is torn down before the memory that holds it is freed.
  DeleteCriticalSection(&lock->section);
  delete lock;
}

void OsLock(OS_LOCK lock) { EnterCriticalSection(&lock->section); }

void OsUnlock(OS_LOCK lock) { LeaveCriticalSection(&lock->section); }
