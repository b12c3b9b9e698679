// Worker threads of the network layer: CWorkThread runs an initialisation
// step, then one step at a time while it is running, then a clean-up step;
// CSocketThread serves one packet connection, CListenThread one listener.
#pragma once

#include <atomic>
#include <ctime>

#include "platform/cobject.h"
#include "platform/handle.h"
#include "platform/types.h"

class CClientSocketEx;
class CListenSocketEx;

// Offered to users of the library for cancelling long work; never raised here.
class CCancelException : public CException {
  DECLARE_DYNAMIC(CCancelException)
};

class CWorkThread : public CObject {
  DECLARE_DYNAMIC(CWorkThread)
 public:
  // Run states; changed only atomically.
  enum { STATE_NONE = 0, STATE_STARTING = 1, STATE_RUNNING = 2, STATE_STOPPING = 3, STATE_FINISHED = 4 };

  CWorkThread();
  // Stops and joins a thread that still runs. A subclass whose steps use its
  // own members must stop the thread in its own destructor (this one can
  // only run the base steps).
  ~CWorkThread() override;
  CWorkThread(const CWorkThread&) = delete;
  CWorkThread& operator=(const CWorkThread&) = delete;

  // Starts the thread; FALSE when the system refuses (no handle kept).
  // With `wait` returns once the state has reached running or beyond, also
  // after a failing OnInit.
  BOOL CreateThread(BOOL wait = FALSE, LPSECURITY_ATTRIBUTES security = nullptr, UINT stackSize = 0,
                    DWORD creationFlags = 0);
  // OnPrepareStop, then the state becomes "stop requested" (unless finished).
  void BeginStopProcess();
  BOOL IsProcessing(int = 0) const { return GetProcess() < STATE_STOPPING; }
  // Waits until the thread has ended; at once when called on the thread itself.
  void WaitStop();
  // BeginStopProcess when still processing, then WaitStop.
  void TerminateThread();
  // Forgets the thread (closing its handle): back to the state before start.
  void Reset();
  void SetProcess(LONG state) { m_nState.store(state); }
  LONG GetProcess() const { return m_nState.load(); }
  int GetThreadPriority();
  BOOL SetThreadPriority(int priority);
  DWORD SuspendThread();
  DWORD ResumeThread();

  DWORD m_nThreadID;
  HANDLE m_hThread;

 protected:
  // Steps, run on the thread (OnPrepareStop on the stopping thread).
  virtual int OnWork();         // OneStep while running: 0 when a step fails, -1 when stopped
  virtual BOOL OnInit() { return TRUE; }
  virtual BOOL OnPrepareStop() { return TRUE; }
  virtual BOOL OneStep() { return TRUE; }
  virtual BOOL OnClearUp() { return TRUE; }

 private:
  static DWORD ThreadProc(LPVOID self);
  // Frees what libraries keep for the calling thread.
  static void EndThreadState();

  std::atomic<LONG> m_nState;
};

class CSocketThread : public CWorkThread {
  DECLARE_DYNAMIC(CSocketThread)
 public:
  explicit CSocketThread(CClientSocketEx* connection);
  ~CSocketThread() override;

  void SetActiveTime() { m_tActive.store(time(nullptr)); }
  // TRUE when more than `seconds` seconds passed since the last activity.
  BOOL TimeOut(int seconds) const { return time(nullptr) - m_tActive.load() > (time_t)seconds; }
  time_t GetActiveTime() const { return m_tActive.load(); }

 protected:
  BOOL OnInit() override;
  BOOL OneStep() override;
  // Shuts the socket down to end the pending wait; the thread closes it.
  BOOL OnPrepareStop() override;
  BOOL OnClearUp() override;

 private:
  std::atomic<time_t> m_tActive;
  CClientSocketEx* m_pSocket;  // not owned
};

class CListenThread : public CWorkThread {
  DECLARE_DYNAMIC(CListenThread)
 public:
  // Longest wait of one turn; a wake (stop, a client that ended) ends it sooner.
  static constexpr LONG TURN_WAIT = 200000;

  explicit CListenThread(CListenSocketEx* listener);
  ~CListenThread() override;

  // Turns taken so far (for tests of an idle listener).
  LONG GetTurns() const { return m_nTurns.load(); }

 protected:
  BOOL OnInit() override;
  BOOL OneStep() override;
  BOOL OnClearUp() override;

 private:
  CListenSocketEx* m_pListener;  // not owned
  std::atomic<LONG> m_nTurns;
};
