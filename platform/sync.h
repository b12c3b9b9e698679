// Locks and signals in the manner of the original platform: critical
// sections, event and mutex handles with their waits (handle.h), the class
// forms CCriticalSection, CMutex, CEvent and CSingleLock, and the
// interlocked operations on 32-bit numbers.
// Objects are private to the process; names of shared system objects are
// not supported.
#pragma once

#include <pthread.h>

#include <atomic>

#include "platform/handle.h"
#include "platform/types.h"

// ---- critical sections ------------------------------------------------------

// A lock for the threads of one process, re-entrant for the thread that holds
// it: every Enter is matched by one Leave on the same thread.
struct CRITICAL_SECTION {
  pthread_mutex_t m_mutex;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

// Prepares the section; it must not be in use. Delete it when done.
void InitializeCriticalSection(LPCRITICAL_SECTION section);
// The spin count is accepted for the original signature and not used; TRUE.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
// Waits until the calling thread holds the section (at once when it already does).
void EnterCriticalSection(LPCRITICAL_SECTION section);
// TRUE when the calling thread now holds the section; FALSE, without waiting,
// when another thread holds it.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
// Releases the section's resources; no thread may hold it.
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// ---- event and mutex handles ------------------------------------------------

// A new event handle, reset automatically by the one wait it releases or, with
// `manualReset`, signalled until ResetEvent. `security` is ignored. A non-null
// `name` is refused: null with ERROR_NOT_SUPPORTED. Close with CloseHandle.
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name);
// FALSE with ERROR_INVALID_HANDLE when the handle is not an open event.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// A new mutex handle, owned by the calling thread when `initialOwner`. A wait
// that succeeds makes the waiting thread its owner; the owner may wait again
// (each wait is matched by one ReleaseMutex). A non-null `name` is refused as
// for CreateEvent. Close with CloseHandle.
HANDLE CreateMutex(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name);
// Gives up one level of ownership. FALSE with ERROR_NOT_OWNER when the
// calling thread does not own it, ERROR_INVALID_HANDLE for a bad handle.
// A mutex whose owner thread ends without releasing it stays owned.
BOOL ReleaseMutex(HANDLE mutex);

// ---- class forms -------------------------------------------------------------

class CSyncObject {
 public:
  CSyncObject();
  virtual ~CSyncObject();  // closes m_hObject
  CSyncObject(const CSyncObject&) = delete;
  CSyncObject& operator=(const CSyncObject&) = delete;

  operator HANDLE() const { return m_hObject; }
  // TRUE when the object was obtained within `timeout` milliseconds.
  virtual BOOL Lock(DWORD timeout = INFINITE);
  virtual BOOL Unlock() = 0;

  HANDLE m_hObject;  // null for a critical section
};

class CCriticalSection : public CSyncObject {
 public:
  CCriticalSection();
  ~CCriticalSection() override;
  operator CRITICAL_SECTION*() { return &m_sect; }
  BOOL Lock() { EnterCriticalSection(&m_sect); return TRUE; }
  // 0 tries without waiting; INFINITE waits as Lock().
  BOOL Lock(DWORD timeout) override;
  BOOL Unlock() override { LeaveCriticalSection(&m_sect); return TRUE; }

  CRITICAL_SECTION m_sect;
};

// Throws CMemoryException when the handle cannot be made.
class CMutex : public CSyncObject {
 public:
  explicit CMutex(BOOL initiallyOwn = FALSE);
  BOOL Unlock() override;
};

// `initiallyOwn` makes the event signalled at once. Throws CMemoryException
// when the handle cannot be made.
class CEvent : public CSyncObject {
 public:
  explicit CEvent(BOOL initiallyOwn = FALSE, BOOL manualReset = FALSE);
  BOOL SetEvent();
  BOOL ResetEvent();
  BOOL Unlock() override { return TRUE; }
};

// Holds one lock for a scope; the destructor unlocks what is still held.
class CSingleLock {
 public:
  explicit CSingleLock(CSyncObject* object, BOOL initialLock = FALSE);
  ~CSingleLock();
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;

  BOOL Lock(DWORD timeout = INFINITE);
  BOOL Unlock();
  BOOL IsLocked() const { return m_bAcquired; }

 private:
  CSyncObject* m_pObject;
  BOOL m_bAcquired;
};

// ---- interlocked operations --------------------------------------------------
// Atomic, sequentially consistent; the target must be 4-byte aligned. Each
// returns what its Win32 namesake returns: the new value for Increment and
// Decrement, the previous value for the others.

namespace qelplatform {
// The target seen as an atomic object: the cast drops the volatile that the
// Win32 signatures carry, std::atomic_ref gives the atomicity.
template <class T>
inline std::atomic_ref<T> AtomicTarget(T volatile* target) {
  return std::atomic_ref<T>(const_cast<T&>(*target));
}
}  // namespace qelplatform

inline LONG InterlockedIncrement(LONG volatile* target) {
  // Wraps at the ends of the range, as the original does.
  return (LONG)((ULONG)qelplatform::AtomicTarget(target).fetch_add(1) + 1u);
}
inline LONG InterlockedDecrement(LONG volatile* target) {
  return (LONG)((ULONG)qelplatform::AtomicTarget(target).fetch_sub(1) - 1u);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return qelplatform::AtomicTarget(target).exchange(value);
}
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return qelplatform::AtomicTarget(target).fetch_add(value);
}
// Stores `exchange` when the target equals `comparand`; returns the previous value.
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  qelplatform::AtomicTarget(target).compare_exchange_strong(comparand, exchange);
  return comparand;
}

// The same on unsigned 32-bit targets (counters and sizes kept as DWORD).
inline DWORD InterlockedIncrement(DWORD volatile* target) { return qelplatform::AtomicTarget(target).fetch_add(1) + 1; }
inline DWORD InterlockedDecrement(DWORD volatile* target) { return qelplatform::AtomicTarget(target).fetch_sub(1) - 1; }
inline DWORD InterlockedExchange(DWORD volatile* target, DWORD value) {
  return qelplatform::AtomicTarget(target).exchange(value);
}
inline DWORD InterlockedExchangeAdd(DWORD volatile* target, DWORD value) {
  return qelplatform::AtomicTarget(target).fetch_add(value);
}
inline DWORD InterlockedCompareExchange(DWORD volatile* target, DWORD exchange, DWORD comparand) {
  qelplatform::AtomicTarget(target).compare_exchange_strong(comparand, exchange);
  return comparand;
}
