// Worker threads over the platform's threads; the run state is the only
// field two threads write, always with atomic operations.
#include "dbman/net/workthread.h"

#include <openssl/crypto.h>

#include "dbman/net/clientsocketex.h"
#include "dbman/net/listensocketex.h"
#include "platform/thread.h"

IMPLEMENT_DYNAMIC(CCancelException, CException)
IMPLEMENT_DYNAMIC(CWorkThread, CObject)
IMPLEMENT_DYNAMIC(CSocketThread, CWorkThread)
IMPLEMENT_DYNAMIC(CListenThread, CWorkThread)

namespace {

// The worker whose steps run on this thread (a worker cannot wait for itself).
thread_local CWorkThread* t_current = nullptr;

}  // namespace

CWorkThread::CWorkThread() : m_nThreadID(0), m_hThread(nullptr), m_nState(STATE_NONE) {}

CWorkThread::~CWorkThread() {
  if (m_hThread != nullptr) TerminateThread();
  Reset();
}

DWORD CWorkThread::ThreadProc(LPVOID self) {
  CWorkThread* thread = static_cast<CWorkThread*>(self);
  t_current = thread;
  // Starting until OnInit is through, so a waiting CreateThread returns only
  // once initialisation has succeeded or failed.
  LONG expected = STATE_NONE;
  thread->m_nState.compare_exchange_strong(expected, STATE_STARTING);
  if (!thread->OnInit()) {
    EndThreadState();
    thread->m_nState.store(STATE_FINISHED);
    return 0xFFFFFFFFu;
  }
  expected = STATE_STARTING;
  thread->m_nState.compare_exchange_strong(expected, STATE_RUNNING);
  DWORD exitCode = (DWORD)thread->OnWork();
  thread->OnClearUp();
  EndThreadState();
  thread->m_nState.store(STATE_FINISHED);
  return exitCode;
}

void CWorkThread::EndThreadState() {
  // What OpenSSL keeps for this thread (the error queue a password check
  // leaves) goes before the thread reports its end. Left to the thread's
  // exit destructors, which run after a waiter has moved on, it could meet
  // a process already past OpenSSL's clean-up at exit and never be freed.
  OPENSSL_thread_stop();
}

BOOL CWorkThread::CreateThread(BOOL wait, LPSECURITY_ATTRIBUTES security, UINT stackSize, DWORD creationFlags) {
  if (m_hThread != nullptr) return FALSE;  // one thread per object
  DWORD id = 0;
  HANDLE handle = ::CreateThread(security, stackSize, &CWorkThread::ThreadProc, this, creationFlags, &id);
  if (handle == nullptr) return FALSE;
  m_hThread = handle;
  m_nThreadID = id;
  if (wait) {
    while (m_nState.load() < STATE_RUNNING) Sleep(2);
  }
  return TRUE;
}

void CWorkThread::BeginStopProcess() {
  OnPrepareStop();
  LONG state = m_nState.load();
  while (state < STATE_STOPPING && !m_nState.compare_exchange_weak(state, STATE_STOPPING)) {
  }
}

void CWorkThread::WaitStop() {
  if (m_hThread == nullptr || t_current == this) return;
  WaitForSingleObject(m_hThread, INFINITE);
}

void CWorkThread::TerminateThread() {
  if (IsProcessing()) BeginStopProcess();
  WaitStop();
}

void CWorkThread::Reset() {
  if (m_hThread != nullptr) CloseHandle(m_hThread);
  m_hThread = nullptr;
  m_nThreadID = 0;
  m_nState.store(STATE_NONE);
}

int CWorkThread::GetThreadPriority() { return ::GetThreadPriority(m_hThread); }
BOOL CWorkThread::SetThreadPriority(int priority) { return ::SetThreadPriority(m_hThread, priority); }
DWORD CWorkThread::SuspendThread() { return ::SuspendThread(m_hThread); }
DWORD CWorkThread::ResumeThread() { return ::ResumeThread(m_hThread); }

int CWorkThread::OnWork() {
  while (m_nState.load() == STATE_RUNNING) {
    if (!OneStep()) return 0;
  }
  return -1;
}

// ---- socket thread ----------------------------------------------------------

CSocketThread::CSocketThread(CClientSocketEx* connection) : m_tActive(0), m_pSocket(connection) {}

CSocketThread::~CSocketThread() {
  if (m_hThread != nullptr) TerminateThread();
}

BOOL CSocketThread::OnInit() {
  SetActiveTime();
  return m_pSocket != nullptr && m_pSocket->OnConnect();
}

BOOL CSocketThread::OneStep() {
  int ready = m_pSocket->WaitDataArrived(-1);
  if (ready < 0) return FALSE;
  if (ready == 0) return TRUE;
  SetActiveTime();
  return m_pSocket->OnReceive();
}

BOOL CSocketThread::OnPrepareStop() {
  if (m_pSocket != nullptr) m_pSocket->ShutDown(SD_BOTH);
  return TRUE;
}

BOOL CSocketThread::OnClearUp() {
  m_pSocket->OnClose();
  CListenSocketEx* parent = m_pSocket->GetParent();
  // Counted before the socket closes, so the listener never sees a closed
  // connection whose end it was not told of; woken after, so it finds it closed.
  if (parent != nullptr) parent->ClientEnding(m_pSocket);
  m_pSocket->Close();
  if (parent != nullptr) parent->ClientEnded();
  return TRUE;
}

// ---- listen thread ----------------------------------------------------------

CListenThread::CListenThread(CListenSocketEx* listener) : m_pListener(listener), m_nTurns(0) {}

CListenThread::~CListenThread() {
  if (m_hThread != nullptr) TerminateThread();
}

BOOL CListenThread::OnInit() { return m_pListener != nullptr && m_pListener->Listen(5); }

BOOL CListenThread::OneStep() {
  m_nTurns.fetch_add(1);
  int pending = m_pListener->WaitTurn();
  if (GetProcess() != STATE_RUNNING) return TRUE;  // stopping: the loop ends now
  if (pending > 0) {
    m_pListener->OnAccept();
  } else {
    m_pListener->CheckChild();
  }
  return TRUE;
}

BOOL CListenThread::OnClearUp() {
  m_pListener->OnClose();
  m_pListener->DeleteContent();
  m_pListener->Close();
  return TRUE;
}
