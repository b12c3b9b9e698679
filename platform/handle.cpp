// The handle table and the waits on waitable objects.
#include "platform/handle.h"

#include <new>
#include <unordered_map>

#include "platform/lasterror.h"
#include "platform/thread.h"
#include "platform/waitable.h"

namespace qelplatform {

namespace {

// Keeps the process-wide map from handle numbers to shared objects and runs the waits on those
// objects. A wait first turns its handles into shared pointers under the table lock, then tests
// and takes the objects under the one KernelLock, sleeping on a waiter of its own that it links
// into each object. WakeWaiters rouses those sleepers, which then test again. The two locks are
// not held together here.
struct CHandleTable {
  std::mutex m_lock;
  std::unordered_map<uintptr_t, std::shared_ptr<CWaitable>> m_objects;
  // Handles are never reused: a stale handle cannot reach a newer object.
  uintptr_t m_next = 0x1000;
};

CHandleTable& Table() {
  static CHandleTable* table = new CHandleTable;  // lives until exit, for late closers
  return *table;
}

}  // namespace

// One lock covers the state of all waitable objects, which lets a wait test and take several of
// them as a single step. It is never destroyed, so it still works during program exit.
std::mutex& KernelLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// The caller must hold KernelLock, since waits change m_waiters under it. Each waiter belongs to
// one sleeping thread, so notify_one is enough.
void CWaitable::WakeWaiters() {
  for (CWaiter* waiter : m_waiters) waiter->m_wake.notify_one();
}

HANDLE RegisterHandle(std::shared_ptr<CWaitable> object) {
  CHandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.m_lock);
  try {
    uintptr_t value = table.m_next;
    table.m_objects.emplace(value, std::move(object));
    // Advanced only after the insertion: if that throws, the number has not been used up. Handles
    // run 0x1000, 0x1004, 0x1008 and so on.
    table.m_next += 4;
    return reinterpret_cast<HANDLE>(value);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

// The returned pointer shares ownership, so the object outlives a CloseHandle on another thread.
// An unknown handle gives null without setting the last error; that is left to the caller.
std::shared_ptr<CWaitable> LookupHandle(HANDLE handle) {
  CHandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.m_lock);
  auto found = table.m_objects.find(reinterpret_cast<uintptr_t>(handle));
  return found == table.m_objects.end() ? nullptr : found->second;
}

}  // namespace qelplatform

using namespace qelplatform;

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<CWaitable>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<CWaitable> object = LookupHandle(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // Compares objects, not handle numbers. A repeated object would be taken twice by a wait for
    // all.
    for (const auto& seen : objects) {
      if (seen == object) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
      }
    }
    objects.push_back(std::move(object));
  }

  const DWORD self = GetCurrentThreadId();
  const bool forever = milliseconds == INFINITE;
  // Fixed once, so wake-ups that find nothing to take do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);

  std::unique_lock<std::mutex> lock(KernelLock());
  CWaiter waiter;
  bool registered = false;
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    // Nothing is taken until all objects are signalled, so an unfinished wait holds none of them.
    if (waitAll) {
      bool all = true;
      for (const auto& object : objects) all = all && object->IsSignaled(self);
      if (all) {
        for (const auto& object : objects) object->Acquire(self);
        result = WAIT_OBJECT_0;
        break;
      }
    } else {
      DWORD index = 0;
      for (; index < count && !objects[index]->IsSignaled(self); ++index) {
      }
      if (index < count) {
        objects[index]->Acquire(self);
        result = WAIT_OBJECT_0 + index;
        break;
      }
    }
    // Tested after the objects, so a time-out of 0 still makes one attempt and then leaves without
    // registering.
    if (!forever && std::chrono::steady_clock::now() >= deadline) break;
    if (!registered) {
      for (const auto& object : objects) object->m_waiters.push_back(&waiter);
      registered = true;
    }
    if (forever)
      waiter.m_wake.wait(lock);
    else
      waiter.m_wake.wait_until(lock, deadline);
  }
  // The waiter lives on this stack, so it must leave every list before the return. The lock is
  // held again here after any sleep.
  if (registered) {
    for (const auto& object : objects) {
      auto& list = object->m_waiters;
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == &waiter) {
          list.erase(it);
          break;
        }
      }
    }
  }
  return result;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<CWaitable> object;  // released after the table lock
  CHandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.m_lock);
  auto found = table.m_objects.find(reinterpret_cast<uintptr_t>(handle));
  if (found == table.m_objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object = std::move(found->second);
  table.m_objects.erase(found);
  return TRUE;
}
