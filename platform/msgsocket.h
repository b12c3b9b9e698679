// Message-driven sockets in the manner of the original platform's
// asynchronous socket: one event-loop thread waits (epoll) over non-blocking
// sockets and a wake-up descriptor and dispatches accept, receive, send and
// close events to the socket objects, with posted messages and one-shot
// timers per socket. A socket deleted inside one of its own handlers goes
// when its outermost handler has returned. Owns no wire format.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/types.h"
#include "platform/winsock.h"

// Event bits of AsyncSelect.
enum : long { FD_READ = 0x01, FD_WRITE = 0x02, FD_ACCEPT = 0x08, FD_CLOSE = 0x20 };

class CMsgSocket;

// One thread's event loop. Sockets, timers and messages belong to the loop
// thread and are touched only there; Post, Call and Quit may come from any
// thread.
class CSocketLoop {
 public:
  CSocketLoop();
  ~CSocketLoop();  // the sockets must be gone
  CSocketLoop(const CSocketLoop&) = delete;
  CSocketLoop& operator=(const CSocketLoop&) = delete;

  // Binds the loop to the calling thread and runs rounds until Quit.
  void Run();
  // Ends Run after its current round.
  void Quit();
  // Runs `job` on the loop thread in a later round, jobs in order.
  void Post(std::function<void()> job);
  // Runs `job` on the loop thread and returns when it has run: at once on
  // the loop thread itself, else through Post (the loop must be running).
  void Call(const std::function<void()>& job);
  // One round on the loop thread: waits at most `milliseconds` (-1 without
  // limit; never past the next timer) and dispatches what is ready. The
  // number of events dispatched.
  int RunOnce(int milliseconds);

  bool IsLoopThread() const { return m_thread == std::this_thread::get_id(); }
  // Times the readiness wait has returned, for tests that count wake-ups.
  ULONGLONG Wakeups() const { return m_nWakeups; }

  // The loop bound to the calling thread (Run or Bind), or null.
  static CSocketLoop* Current();
  // Binds the loop to the calling thread without running it.
  void Bind();

 private:
  friend class CMsgSocket;
  struct TIMER {
    UINT socket;
    UINT id;
  };
  UINT Register(CMsgSocket* socket);
  void Unregister(UINT id);
  // Keeps the readiness set in step with the socket's handle and events.
  void Watch(CMsgSocket* socket, bool add);
  void Unwatch(CMsgSocket* socket);
  void Dispatch(UINT id, int kind, UINT arg);
  ULONGLONG NowMs() const;

  int m_wake = -1;   // eventfd
  int m_epoll = -1;
  std::atomic<std::thread::id> m_thread;
  bool m_bQuit = false;
  ULONGLONG m_nWakeups = 0;
  UINT m_nextId = 1;
  std::map<UINT, CMsgSocket*> m_sockets;
  std::map<std::pair<UINT, UINT>, ULONGLONG> m_timers;  // (socket, timer) -> deadline
  std::deque<std::pair<UINT, UINT>> m_messages;         // (socket, message)
  std::mutex m_jobsLock;
  std::deque<std::function<void()>> m_jobs;
};

// One pending event of the calling thread's loop, without waiting: the
// number dispatched, 0 when none waits or the thread has no loop.
int PumpSocketLoop();

class CMsgSocket : public CObject {
  DECLARE_DYNAMIC(CMsgSocket)
 public:
  CMsgSocket();  // no socket yet; the loop is the creating thread's
  ~CMsgSocket() override;  // closes the socket, drops its timers and messages
  CMsgSocket(const CMsgSocket&) = delete;
  CMsgSocket& operator=(const CMsgSocket&) = delete;

  // A non-blocking TCP socket bound to `address` (null: all) and `port` (0:
  // any), with TCP_NODELAY, asking for `events`. FALSE with the last error.
  BOOL Create(UINT port = 0, const char* address = nullptr, long events = FD_READ | FD_ACCEPT | FD_CLOSE);
  BOOL Listen(int backlog = 5);
  // Takes one waiting connection into `connection` (not yet created), made
  // non-blocking with TCP_NODELAY; FALSE with WSAEWOULDBLOCK when none waits.
  BOOL Accept(CMsgSocket& connection);
  // Which events the loop dispatches to this socket.
  void AsyncSelect(long events);
  long SelectedEvents() const { return m_lEvents; }
  void Close();

  // Bytes received (> 0), 0 when the peer has closed, SOCKET_ERROR with the
  // last error (WSAEWOULDBLOCK: nothing waits).
  int Receive(void* buffer, int length);
  // Bytes the system took, or SOCKET_ERROR (WSAEWOULDBLOCK: none now).
  int Send(const void* data, int length);
  BOOL GetSockName(CString& address, UINT& port);

  // One-shot timer: OnTimer(id) after `milliseconds`; setting it again moves it.
  void SetTimer(UINT id, DWORD milliseconds);
  void KillTimer(UINT id);
  // OnMessage(id) in a later round of the loop.
  void PostMessage(UINT id);

  // Deletes the socket now, or, inside one of its handlers, when the
  // outermost of them has returned; no event reaches it afterwards.
  static void Destroy(CMsgSocket* socket);
  bool IsDying() const { return m_bDestroy; }

  SOCKET m_hSocket = INVALID_SOCKET;

 protected:
  // Handlers, run on the loop thread. The error is a Winsock number, 0 here
  // unless the socket failed.
  virtual void OnAccept(int /*error*/) {}
  virtual void OnReceive(int /*error*/) {}
  virtual void OnSend(int /*error*/) {}
  virtual void OnClose(int /*error*/) {}
  virtual void OnTimer(UINT /*id*/) {}
  virtual void OnMessage(UINT /*id*/) {}
  // The loop of a socket not created yet (the creating thread's otherwise).
  void SetLoop(CSocketLoop* loop) { m_pLoop = loop; }
  CSocketLoop* Loop() const { return m_pLoop; }
  // Closes the socket and leaves the loop, on the loop thread, before the
  // loop goes away.
  void Detach();

 private:
  friend class CSocketLoop;
  BOOL Adopt(SOCKET s);

  CSocketLoop* m_pLoop = nullptr;
  UINT m_nId = 0;
  long m_lEvents = 0;
  int m_nDepth = 0;  // handlers of this socket now running
  bool m_bWatched = false;
  bool m_bDestroy = false;
};
