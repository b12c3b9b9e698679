// Critical sections, event and mutex handles and their class forms.
#include "platform/sync.h"

#include <time.h>

#include <cerrno>
#include <new>

#include "platform/cobject.h"
#include "platform/lasterror.h"
#include "platform/thread.h"
#include "platform/waitable.h"

using namespace qelplatform;

// ---- critical sections ------------------------------------------------------

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive, so a thread may enter a section it already holds; it must leave as many times as it
  // entered.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

// The spin count is ignored and the result is TRUE.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) {
  InitializeCriticalSection(section);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(&section->m_mutex); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return pthread_mutex_trylock(&section->m_mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&section->m_mutex); }

void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->m_mutex); }

// ---- event and mutex objects ------------------------------------------------

namespace {

// An event: a wait succeeds while it is signaled, and Acquire then applies the effect of that
// wait. An auto-reset event clears itself there and lets one waiter through per SetEvent; a
// manual-reset one stays signaled until ResetEvent.
class CEventObject : public CWaitable {
 public:
  CEventObject(bool manualReset, bool signaled) : m_manualReset(manualReset), m_signaled(signaled) {}
  bool IsSignaled(DWORD) const override { return m_signaled; }
  void Acquire(DWORD) override {
    if (!m_manualReset) m_signaled = false;
  }

  const bool m_manualReset;
  bool m_signaled;  // guarded by KernelLock
};

// A mutex that its owner may take again: IsSignaled is true for the owning thread as well, and
// Acquire then raises the count. Two acquisitions need two releases.
class CMutexObject : public CWaitable {
 public:
  bool IsSignaled(DWORD threadId) const override { return m_owner == 0 || m_owner == threadId; }
  void Acquire(DWORD threadId) override {
    m_owner = threadId;
    ++m_count;
  }

  DWORD m_owner = 0;  // 0: not owned; guarded by KernelLock
  DWORD m_count = 0;  // ownership levels of m_owner
};

template <class T, class... Args>
HANDLE MakeHandle(LPCSTR name, Args&&... args) {
  // Named objects are not supported; a name fails with ERROR_NOT_SUPPORTED and doesn't quietly
  // yield a private object.
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  try {
    return RegisterHandle(std::make_shared<T>(std::forward<Args>(args)...));
  } catch (const std::bad_alloc&) {
    // Turns the exception into a null handle and an error code, which is how callers of these
    // functions expect failure.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL SetEventState(HANDLE event, bool signaled) {
  std::shared_ptr<CEventObject> object = LookupHandleAs<CEventObject>(event);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The state changes and the waiters are woken under one hold of KernelLock, which guards
  // `m_signaled`. A reset wakes nobody, since it can't let a waiter through.
  std::lock_guard<std::mutex> guard(KernelLock());
  object->m_signaled = signaled;
  if (signaled) object->WakeWaiters();
  return TRUE;
}

}  // namespace

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return MakeHandle<CEventObject>(name, manualReset != FALSE, initialState != FALSE);
}

BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }

BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  HANDLE handle = MakeHandle<CMutexObject>(name);
  if (handle != nullptr && initialOwner) {
    std::shared_ptr<CMutexObject> object = LookupHandleAs<CMutexObject>(handle);
    std::lock_guard<std::mutex> guard(KernelLock());
    // Makes the caller the owner with a count of 1, so one ReleaseMutex frees it.
    object->Acquire(GetCurrentThreadId());
  }
  return handle;
}

BOOL ReleaseMutex(HANDLE mutex) {
  std::shared_ptr<CMutexObject> object = LookupHandleAs<CMutexObject>(mutex);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(KernelLock());
  // Another thread's mutex can't be released; the count stays as it was.
  if (object->m_owner != GetCurrentThreadId()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  // Waiters are woken only when the last level is released: from a count of 2, the first call
  // leaves the mutex owned.
  if (--object->m_count == 0) {
    object->m_owner = 0;
    object->WakeWaiters();
  }
  return TRUE;
}

// ---- class forms -------------------------------------------------------------

CSyncObject::CSyncObject() : m_hObject(nullptr) {}

CSyncObject::~CSyncObject() {
  // The handle is still null if creating it failed or the derived class uses none; then there is
  // nothing to close.
  if (m_hObject != nullptr) CloseHandle(m_hObject);
}

BOOL CSyncObject::Lock(DWORD timeout) {
  DWORD result = WaitForSingleObject(m_hObject, timeout);
  // Any result but WAIT_OBJECT_0, a timeout included, is FALSE.
  return result == WAIT_OBJECT_0 ? TRUE : FALSE;
}

CCriticalSection::CCriticalSection() { InitializeCriticalSection(&m_sect); }

CCriticalSection::~CCriticalSection() { DeleteCriticalSection(&m_sect); }

// Tries without waiting first, so a free section, or one this thread already holds, costs no clock
// call and a timeout of 0 never blocks.
BOOL CCriticalSection::Lock(DWORD timeout) {
  if (timeout == INFINITE) return Lock();
  if (TryEnterCriticalSection(&m_sect)) return TRUE;
  if (timeout == 0) return FALSE;
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += timeout / 1000;
  until.tv_nsec += (long)(timeout % 1000) * 1000000L;
  // pthread_mutex_timedlock wants a time of day with nanoseconds below one second. With 1500 ms
  // from 10.7 s, the sums are 11 s and 1200000000 ns, carried over to 12 s and 200000000 ns.
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  int rc;
  // The deadline is absolute, so a retry doesn't lengthen the wait.
  while ((rc = pthread_mutex_timedlock(&m_sect.m_mutex, &until)) == EINTR) {
  }
  return rc == 0 ? TRUE : FALSE;
}

CMutex::CMutex(BOOL initiallyOwn) {
  m_hObject = CreateMutex(nullptr, initiallyOwn, nullptr);
  if (m_hObject == nullptr) AfxThrowMemoryException();
}

BOOL CMutex::Unlock() { return ReleaseMutex(m_hObject); }

CEvent::CEvent(BOOL initiallyOwn, BOOL manualReset) {
  m_hObject = CreateEvent(nullptr, manualReset, initiallyOwn, nullptr);
  if (m_hObject == nullptr) AfxThrowMemoryException();
}

// The leading :: picks the function that takes a handle; inside the class the plain name finds
// this member.
BOOL CEvent::SetEvent() { return ::SetEvent(m_hObject); }

BOOL CEvent::ResetEvent() { return ::ResetEvent(m_hObject); }

CSingleLock::CSingleLock(CSyncObject* object, BOOL initialLock) : m_pObject(object), m_bAcquired(FALSE) {
  if (initialLock) Lock();
}

// May run without a lock held, since Unlock does nothing then.
CSingleLock::~CSingleLock() { Unlock(); }

BOOL CSingleLock::Lock(DWORD timeout) {
  if (m_pObject == nullptr) return FALSE;
  if (m_bAcquired) return TRUE;  // one guard holds one level of the lock
  m_bAcquired = m_pObject->Lock(timeout);
  return m_bAcquired;
}

BOOL CSingleLock::Unlock() {
  // If the object's Unlock fails, the guard still counts as holding the lock and the result is
  // FALSE. With nothing held the result is TRUE.
  if (m_pObject != nullptr && m_bAcquired) m_bAcquired = !m_pObject->Unlock();
  return !m_bAcquired;
}
