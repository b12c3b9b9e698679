// Threads in the manner of the original platform: CreateThread with a start
// routine, one argument, a stack size and a suspended start; thread handles
// that waits (handle.h) release when the thread ends; AfxBeginThread with its
// CWinThread; thread identifiers and Sleep.
// A running thread cannot be suspended or killed from outside: SuspendThread
// and TerminateThread refuse (ERROR_NOT_SUPPORTED). Priorities are kept with
// the thread and reported back but do not change scheduling.
#pragma once

#include <cstddef>

#include "platform/handle.h"
#include "platform/types.h"

#ifndef WINAPI
#define WINAPI  // calling-convention mark of the original; nothing here
#endif

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);
typedef UINT (*AFX_THREADPROC)(LPVOID parameter);

#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// Starts `start(parameter)` on a new thread; its result becomes the exit
// code. `stackSize` 0 takes the default, other sizes are raised to the
// system's minimum. With CREATE_SUSPENDED the thread waits for ResumeThread
// before it runs. `security` is ignored. Returns the thread's handle (close
// it with CloseHandle; closing does not stop the thread) and stores its
// identifier in *threadId when given; null with the last error set when the
// system refuses. An exception that escapes `start` ends the thread with the
// exit code 0xFFFFFFFF.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, size_t stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId);

// Lowers the suspend count of a thread started suspended; the thread runs
// when it reaches 0. Returns the count before the call, 0 for a running
// thread, 0xFFFFFFFF for a bad handle.
DWORD ResumeThread(HANDLE thread);
// Always 0xFFFFFFFF with ERROR_NOT_SUPPORTED (see above).
DWORD SuspendThread(HANDLE thread);
// Always FALSE with ERROR_NOT_SUPPORTED: ending a thread by force would leave
// its locks held and its memory in use; threads are asked to stop instead.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);

// The exit code of an ended thread, or STILL_ACTIVE. FALSE for a bad handle.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
int GetThreadPriority(HANDLE thread);  // THREAD_PRIORITY_ERROR_RETURN for a bad handle
BOOL SetThreadPriority(HANDLE thread, int priority);

// A number that names the calling thread for the life of the process; never 0.
DWORD GetCurrentThreadId();
// Pauses the calling thread; 0 only yields, INFINITE never returns.
void Sleep(DWORD milliseconds);

// A worker thread started by AfxBeginThread.
class CWinThread {
 public:
  CWinThread();
  virtual ~CWinThread();  // closes m_hThread; does not stop the thread
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;

  operator HANDLE() const { return m_hThread; }
  int GetThreadPriority();
  BOOL SetThreadPriority(int priority);
  DWORD SuspendThread();
  DWORD ResumeThread();

  HANDLE m_hThread;
  DWORD m_nThreadID;
  // When TRUE (the default) the object deletes itself as the thread ends, so
  // the caller must not touch it afterwards. To wait for the thread, start it
  // with CREATE_SUSPENDED, set this FALSE, ResumeThread, and delete the
  // object after the wait.
  BOOL m_bAutoDelete;

 private:
  friend CWinThread* AfxBeginThread(AFX_THREADPROC, LPVOID, int, UINT, DWORD, LPSECURITY_ATTRIBUTES);
  static DWORD Run(LPVOID self);
  AFX_THREADPROC m_pfnThreadProc;
  LPVOID m_pThreadParams;
};

// Starts `proc(parameter)` on a new thread with the given priority, stack
// size and creation flags (CREATE_SUSPENDED). The caller does not own the
// returned object unless it clears m_bAutoDelete; null when the thread cannot
// be started.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID parameter, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD createFlags = 0,
                           LPSECURITY_ATTRIBUTES security = nullptr);
