// The utility library's lock: a critical section on the heap, re-entrant for
// the thread that holds it. Owns no stored format.
#pragma once

struct OsLockState;
typedef OsLockState* OS_LOCK;

// A new lock; null only when memory runs out.
OS_LOCK OsCreateLock();
// Releases a lock made by OsCreateLock; it must not be held and not be null.
void OsDestroyLock(OS_LOCK lock);
// Enters the lock, waiting while another thread holds it.
void OsLock(OS_LOCK lock);
// Leaves it; calls pair with OsLock on one thread.
void OsUnlock(OS_LOCK lock);
