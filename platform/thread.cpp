// Threads over POSIX threads, their handles, identifiers and Sleep.
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cxxabi.h>
#include <limits.h>
#include <new>
#include <thread>

#include "platform/lasterror.h"
#include "platform/waitable.h"

using namespace qelplatform;

namespace {

// Each thread here is a detached POSIX thread whose state sits in a shared object, held by both
// its handle and the thread, so either side may let go first. CreateThread fills in that object,
// registers the handle and passes a heap-held reference to ThreadMain, which waits until the
// suspend count is 0, calls the start routine and lets CThreadEnd publish the exit code and wake
// the waiters. KernelLock guards the state that changes after creation. CWinThread wraps such a
// handle, and its Run is the start routine that AfxBeginThread passes to CreateThread.
std::atomic<DWORD> g_nextThreadId{1};
// 0 means no number has been drawn yet. ThreadMain fills this in for threads made here;
// GetCurrentThreadId draws a number on first use for other threads, such as the main one.
thread_local DWORD t_threadId = 0;

DWORD NewThreadId() { return g_nextThreadId.fetch_add(1); }

// The state of one thread; shared by its handle and by the thread itself.
class CThreadObject : public CWaitable {
 public:
  // Takes no lock itself, so it must be called with KernelLock held. m_finished is never cleared,
  // so later waits on an ended thread succeed too.
  bool IsSignaled(DWORD) const override { return m_finished; }

  LPTHREAD_START_ROUTINE m_start = nullptr;
  LPVOID m_parameter = nullptr;
  DWORD m_id = 0;
  // Guarded by KernelLock:
  DWORD m_suspendCount = 0;
  bool m_finished = false;
  DWORD m_exitCode = STILL_ACTIVE;
  int m_priority = THREAD_PRIORITY_NORMAL;
  std::condition_variable m_resumed;
};

// Marks the thread ended and releases its waiters, also when the thread is
// unwound by the system.
struct CThreadEnd {
  CThreadObject& m_thread;
  DWORD m_exitCode = 0xFFFFFFFFu;
  ~CThreadEnd() {
    // The exit code and the flag change under one lock, so whoever sees m_finished set also reads
    // the final code.
    std::lock_guard<std::mutex> guard(KernelLock());
    m_thread.m_exitCode = m_exitCode;
    m_thread.m_finished = true;
    m_thread.WakeWaiters();
  }
};

void* ThreadMain(void* argument) {
  std::shared_ptr<CThreadObject> self;
  {
    // pthread_create passes only one raw pointer, so the reference travels in a heap block. It is
    // moved out and freed at once, before the start routine can unwind the stack.
    auto* holder = static_cast<std::shared_ptr<CThreadObject>*>(argument);
    self = std::move(*holder);
    delete holder;
  }
  // Must precede the start routine, or GetCurrentThreadId would draw a second number that differs
  // from the one CreateThread reported.
  t_threadId = self->m_id;
  {
    std::unique_lock<std::mutex> lock(KernelLock());
    // The predicate covers a resume that came before this wait as well as spurious wakeups; a
    // thread not started suspended passes straight through.
    self->m_resumed.wait(lock, [&] { return self->m_suspendCount == 0; });
  }
  // Declared after self, so it is destroyed while the thread object still exists, and outside the
  // block above, because its destructor takes the non-recursive KernelLock.
  CThreadEnd end{*self};
  try {
    end.m_exitCode = self->m_start(self->m_parameter);
  } catch (abi::__forced_unwind&) {
    // pthread_exit and cancellation unwind the stack with this exception, and the C++ runtime
    // aborts the process if it is swallowed. The exit code keeps its initial 0xFFFFFFFF.
    throw;
  } catch (...) {
    end.m_exitCode = 0xFFFFFFFFu;
  }
  return nullptr;
}

// Takes the code that pthread calls return directly, not errno. EAGAIN, for want of resources,
// falls under the default.
DWORD ErrorFromErrno(int error) {
  switch (error) {
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, size_t stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<CThreadObject> thread;
  std::shared_ptr<CThreadObject>* holder;
  try {
    thread = std::make_shared<CThreadObject>();
    holder = new std::shared_ptr<CThreadObject>(thread);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  thread->m_start = start;
  thread->m_parameter = parameter;
  thread->m_id = NewThreadId();
  thread->m_suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;

  HANDLE handle = RegisterHandle(thread);
  if (handle == nullptr) {
    delete holder;
    return nullptr;
  }

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nothing joins these threads; waits go through m_finished, and the system frees the thread's
  // resources when it ends.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = 0;
  if (stackSize != 0) {
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    size_t size = stackSize < (size_t)PTHREAD_STACK_MIN ? (size_t)PTHREAD_STACK_MIN : stackSize;
    // Rounds up to whole pages: with 4096-byte pages, 20000 becomes (20000 + 4095) / 4096 = 5
    // pages, or 20480 bytes.
    size = (size + page - 1) / page * page;
    rc = pthread_attr_setstacksize(&attr, size);
  }
  pthread_t id;
  if (rc == 0) rc = pthread_create(&id, &attr, ThreadMain, holder);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // ThreadMain owns the holder only once pthread_create has succeeded, so it is freed here. The
    // last error is set after CloseHandle so that closing cannot overwrite it.
    delete holder;
    CloseHandle(handle);
    SetLastError(ErrorFromErrno(rc));
    return nullptr;
  }
  if (threadId != nullptr) *threadId = thread->m_id;
  return handle;
}

DWORD ResumeThread(HANDLE handle) {
  std::shared_ptr<CThreadObject> thread = LookupHandleAs<CThreadObject>(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  std::lock_guard<std::mutex> guard(KernelLock());
  DWORD previous = thread->m_suspendCount;
  // Only the step from 1 to 0 wakes the thread. A count already at 0 is left alone, so the
  // unsigned value cannot wrap.
  if (previous > 0 && --thread->m_suspendCount == 0) thread->m_resumed.notify_all();
  return previous;
}

DWORD SuspendThread(HANDLE) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0xFFFFFFFFu;
}

BOOL TerminateThread(HANDLE, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  std::shared_ptr<CThreadObject> thread = LookupHandleAs<CThreadObject>(handle);
  if (!thread || exitCode == nullptr) {
    SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(KernelLock());
  *exitCode = thread->m_finished ? thread->m_exitCode : STILL_ACTIVE;
  return TRUE;
}

int GetThreadPriority(HANDLE handle) {
  std::shared_ptr<CThreadObject> thread = LookupHandleAs<CThreadObject>(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  std::lock_guard<std::mutex> guard(KernelLock());
  return thread->m_priority;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
  std::shared_ptr<CThreadObject> thread = LookupHandleAs<CThreadObject>(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(KernelLock());
  thread->m_priority = priority;
  return TRUE;
}

DWORD GetCurrentThreadId() {
  if (t_threadId == 0) t_threadId = NewThreadId();
  return t_threadId;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    // A separate branch because INFINITE would otherwise be slept as an ordinary, finite number of
    // milliseconds.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---- CWinThread ---------------------------------------------------------------

CWinThread::CWinThread()
    : m_hThread(nullptr), m_nThreadID(0), m_bAutoDelete(TRUE), m_pfnThreadProc(nullptr), m_pThreadParams(nullptr) {}

CWinThread::~CWinThread() {
  if (m_hThread != nullptr) CloseHandle(m_hThread);
}

int CWinThread::GetThreadPriority() { return ::GetThreadPriority(m_hThread); }

BOOL CWinThread::SetThreadPriority(int priority) { return ::SetThreadPriority(m_hThread, priority); }

DWORD CWinThread::SuspendThread() { return ::SuspendThread(m_hThread); }

DWORD CWinThread::ResumeThread() { return ::ResumeThread(m_hThread); }

DWORD CWinThread::Run(LPVOID self) {
  CWinThread* thread = static_cast<CWinThread*>(self);
  // The result is kept in a local because the object may be deleted before the return.
  // m_bAutoDelete is read only after the routine ends, so the object must live at least that long.
  UINT code = thread->m_pfnThreadProc(thread->m_pThreadParams);
  if (thread->m_bAutoDelete) delete thread;
  return code;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID parameter, int priority, UINT stackSize, DWORD createFlags,
                           LPSECURITY_ATTRIBUTES security) {
  if (proc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CWinThread* thread = new (std::nothrow) CWinThread;
  if (thread == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  thread->m_pfnThreadProc = proc;
  thread->m_pThreadParams = parameter;
  // Started suspended so that the handle and id are in place before it runs.
  thread->m_hThread = ::CreateThread(security, stackSize, &CWinThread::Run, thread,
                                     createFlags | CREATE_SUSPENDED, &thread->m_nThreadID);
  if (thread->m_hThread == nullptr) {
    delete thread;
    return nullptr;
  }
  ::SetThreadPriority(thread->m_hThread, priority);
  // Tests the caller's own flags, not the suspend flag added above. Once resumed, an auto-deleting
  // thread may already have destroyed the object, so nothing after this may dereference it.
  if (!(createFlags & CREATE_SUSPENDED)) ::ResumeThread(thread->m_hThread);
  return thread;
}
