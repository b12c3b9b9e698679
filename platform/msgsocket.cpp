// The event loop and message-driven socket (see msgsocket.h): one epoll wait
// per round over the loop's sockets and its eventfd, then posted jobs, socket
// messages, due timers and ready sockets, each dispatched by socket id so a
// socket deleted in the round gets nothing more.
#include "platform/msgsocket.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <cstring>

#include "platform/lasterror.h"

// Turns socket readiness, posted work and deadlines into virtual calls on socket objects. A socket
// takes the loop bound to the thread that creates it, so Bind or Run comes first unless a loop is
// set by other means. Create and Accept both end in Adopt, which makes the handle non-blocking,
// registers the object under an id and enters it in epoll. RunOnce then reaches the object by that
// id through Dispatch, whose depth count decides when a Destroy asked for inside a handler takes
// effect. Other threads hand in work through the locked job queue and the eventfd.
IMPLEMENT_DYNAMIC(CMsgSocket, CObject)

namespace {

thread_local CSocketLoop* t_loop = nullptr;

enum { EVENT_ACCEPT, EVENT_RECEIVE, EVENT_SEND, EVENT_CLOSE, EVENT_TIMER, EVENT_MESSAGE };

}  // namespace

// ---- loop ---------------------------------------------------------------------------

CSocketLoop::CSocketLoop() {
  m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m_epoll = epoll_create1(EPOLL_CLOEXEC);
  epoll_event wake{};
  wake.events = EPOLLIN;
  // Id 0 stands for the eventfd. Register counts from 1, so no socket shares it until the counter
  // wraps.
  wake.data.u32 = 0;
  if (m_epoll >= 0 && m_wake >= 0) epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wake);
}

CSocketLoop::~CSocketLoop() {
  if (t_loop == this) t_loop = nullptr;
  if (m_wake >= 0) close(m_wake);
  if (m_epoll >= 0) close(m_epoll);
}

void CSocketLoop::Watch(CMsgSocket* socket, bool add) {
  if (socket->m_hSocket == INVALID_SOCKET || !socket->m_nId) return;
  epoll_event wanted{};
  if (socket->m_lEvents & (FD_READ | FD_ACCEPT | FD_CLOSE)) wanted.events |= EPOLLIN;
  // The set is level-triggered: while FD_WRITE stays selected and the send buffer has room, OnSend
  // comes in every round and the loop does not sleep. Select it only while output waits.
  if (socket->m_lEvents & FD_WRITE) wanted.events |= EPOLLOUT;
  wanted.data.u32 = socket->m_nId;
  // A socket that wants nothing is left out: a hang-up would be reported
  // to it in every round.
  if (!wanted.events) {
    Unwatch(socket);
    return;
  }
  // Adopt passes true because its handle is new to epoll. AsyncSelect passes false, yet a socket
  // left out earlier for wanting nothing must still be added, since MOD fails on an unknown
  // descriptor.
  if (add || !socket->m_bWatched) {
    socket->m_bWatched = epoll_ctl(m_epoll, EPOLL_CTL_ADD, socket->m_hSocket, &wanted) == 0;
  } else {
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, socket->m_hSocket, &wanted);
  }
}

void CSocketLoop::Unwatch(CMsgSocket* socket) {
  if (!socket->m_bWatched || socket->m_hSocket == INVALID_SOCKET) return;
  epoll_ctl(m_epoll, EPOLL_CTL_DEL, socket->m_hSocket, nullptr);
  socket->m_bWatched = false;
}

CSocketLoop* CSocketLoop::Current() { return t_loop; }

void CSocketLoop::Bind() {
  m_thread = std::this_thread::get_id();
  t_loop = this;
}

ULONGLONG CSocketLoop::NowMs() const {
  timespec now;
  // The monotonic clock keeps deadlines in place when the system time is set. 2 s and 345678901 ns
  // give 2345.
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (ULONGLONG)now.tv_sec * 1000 + (ULONGLONG)now.tv_nsec / 1000000;
}

void CSocketLoop::Run() {
  Bind();
  m_bQuit = false;
  while (!m_bQuit) RunOnce(-1);
}

void CSocketLoop::Quit() {
  // The flag is set by a job, so it is written on the loop thread and the eventfd ends a sleeping
  // wait. A Quit posted before Run still counts, because Run clears the flag before its first
  // round takes the job.
  Post([this] { m_bQuit = true; });
}

void CSocketLoop::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> guard(m_jobsLock);
    m_jobs.push_back(std::move(job));
  }
  const uint64_t one = 1;
  if (m_wake >= 0) (void)!write(m_wake, &one, sizeof one);
}

void CSocketLoop::Call(const std::function<void()>& job) {
  if (IsLoopThread()) {
    job();
    return;
  }
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  // The job may capture this frame by reference because the caller stays blocked until finished is
  // set. Notifying under the lock keeps the caller from returning and destroying the condition
  // variable during the call.
  Post([&] {
    job();
    std::lock_guard<std::mutex> guard(lock);
    finished = true;
    done.notify_one();
  });
  std::unique_lock<std::mutex> guard(lock);
  done.wait(guard, [&] { return finished; });
}

UINT CSocketLoop::Register(CMsgSocket* socket) {
  const UINT id = m_nextId++;
  m_sockets[id] = socket;
  return id;
}

void CSocketLoop::Unregister(UINT id) {
  m_sockets.erase(id);
  for (auto it = m_timers.begin(); it != m_timers.end();)
    it = it->first.first == id ? m_timers.erase(it) : std::next(it);
  // Entries are blanked, not erased. A batch RunOnce has already swapped out is not touched here;
  // there the failed id lookup in Dispatch drops the message.
  for (auto& message : m_messages)
    if (message.first == id) message.first = 0;  // dropped when its turn comes
}

void CSocketLoop::Dispatch(UINT id, int kind, UINT arg) {
  auto found = m_sockets.find(id);
  if (found == m_sockets.end()) return;
  CMsgSocket* socket = found->second;
  if (socket->m_bDestroy) return;
  // Handlers can nest when one of them pumps the loop, so this is a count and not a flag.
  ++socket->m_nDepth;
  switch (kind) {
    case EVENT_ACCEPT: socket->OnAccept(0); break;
    case EVENT_RECEIVE: socket->OnReceive(0); break;
    case EVENT_SEND: socket->OnSend(0); break;
    case EVENT_CLOSE: socket->OnClose((int)arg); break;
    case EVENT_TIMER: socket->OnTimer(arg); break;
    case EVENT_MESSAGE: socket->OnMessage(arg); break;
  }
  // Invariant: the object lives until its outermost handler has returned.
  if (--socket->m_nDepth == 0 && socket->m_bDestroy) delete socket;
}

int CSocketLoop::RunOnce(int milliseconds) {
  int dispatched = 0;
  bool pending;
  {
    std::lock_guard<std::mutex> guard(m_jobsLock);
    pending = !m_jobs.empty() || !m_messages.empty();
  }
  ULONGLONG now = NowMs();
  // Queued work means no sleep; otherwise the nearest deadline shortens the wait. With -1 asked
  // and timers due in 40 and 90 ms the wait is 40; with 10 asked it stays 10.
  long long wait = pending ? 0 : milliseconds;
  for (const auto& timer : m_timers) {
    const long long left = timer.second > now ? (long long)(timer.second - now) : 0;
    if (wait < 0 || left < wait) wait = left;
  }

  epoll_event ready[64];
  int count;
  do {
    count = epoll_wait(m_epoll, ready, 64, wait < 0 ? -1 : (int)std::min<long long>(wait, INT_MAX));
  } while (count < 0 && errno == EINTR);
  ++m_nWakeups;
  if (count < 0) count = 0;
  for (int i = 0; i < count; ++i) {
    if (ready[i].data.u32 != 0) continue;
    uint64_t value;
    // The eventfd is emptied before the jobs are taken. A job posted after the swap leaves it
    // readable again, so the next wait returns at once; the other order could swallow that
    // wake-up.
    while (read(m_wake, &value, sizeof value) > 0) {
    }
  }
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard<std::mutex> guard(m_jobsLock);
    // Swapping the queue out lets jobs run without the lock, so a job may call Post itself. What
    // it posts runs in the next round.
    jobs.swap(m_jobs);
  }
  for (auto& job : jobs) {
    job();
    ++dispatched;
  }
  std::deque<std::pair<UINT, UINT>> messages;
  messages.swap(m_messages);
  for (const auto& [id, message] : messages) {
    if (!id) continue;
    Dispatch(id, EVENT_MESSAGE, message);
    ++dispatched;
  }
  now = NowMs();
  // Due timers leave the map before any handler runs. OnTimer can therefore set the same id again,
  // and even a delay of 0 waits for the next round.
  std::vector<TIMER> due;
  for (auto it = m_timers.begin(); it != m_timers.end();) {
    if (it->second <= now) {
      due.push_back(TIMER{it->first.first, it->first.second});
      it = m_timers.erase(it);
    } else {
      ++it;
    }
  }
  for (const TIMER& timer : due) {
    Dispatch(timer.socket, EVENT_TIMER, timer.id);
    ++dispatched;
  }
  for (int i = 0; i < count; ++i) {
    const UINT id = ready[i].data.u32;
    const uint32_t got = ready[i].events;
    if (!id) continue;
    auto found = m_sockets.find(id);
    if (found == m_sockets.end()) continue;
    const int fd = found->second->m_hSocket;
    const bool listening = (found->second->m_lEvents & FD_ACCEPT) != 0;
    // Input goes before a hang-up, so bytes that came ahead of the peer's close can still be read,
    // and the end of the stream shows as Receive returning 0. OnClose comes when a hang-up or
    // error is reported without input.
    if (got & EPOLLIN) {
      Dispatch(id, listening ? EVENT_ACCEPT : EVENT_RECEIVE, 0);
    } else if (got & (EPOLLHUP | EPOLLERR)) {
      int error = 0;
      socklen_t length = sizeof error;
      if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      Dispatch(id, EVENT_CLOSE, (UINT)winsock::FromErrno(error ? error : ECONNRESET));
    }
    // Looked up by id once more, since the handler above may have deleted the socket.
    if (got & EPOLLOUT) Dispatch(id, EVENT_SEND, 0);
    ++dispatched;
  }
  return dispatched;
}

int PumpSocketLoop() {
  CSocketLoop* loop = CSocketLoop::Current();
  return loop ? loop->RunOnce(0) : 0;
}

// ---- socket -------------------------------------------------------------------------

CMsgSocket::CMsgSocket() : m_pLoop(CSocketLoop::Current()) {}

CMsgSocket::~CMsgSocket() {
  // Close comes first because leaving epoll needs the handle still open.
  Close();
  if (m_nId && m_pLoop) m_pLoop->Unregister(m_nId);
}

// Takes ownership of the handle: on failure it is closed here, so callers must not close it again.
// An object that is opened again after Close keeps its id, and with it its timers and messages.
BOOL CMsgSocket::Adopt(SOCKET s) {
  if (!m_pLoop) {
    closesocket(s);
    WSASetLastError(WSAEINVAL);
    return FALSE;
  }
  ULONG on = 1;
  int yes = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) {
    closesocket(s);
    return FALSE;
  }
  winsock::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  m_hSocket = s;
  if (!m_nId) m_nId = m_pLoop->Register(this);
  m_pLoop->Watch(this, true);
  return TRUE;
}

BOOL CMsgSocket::Create(UINT port, const char* address, long events) {
  if (m_hSocket != INVALID_SOCKET) {
    WSASetLastError(WSAEINVAL);
    return FALSE;
  }
  const SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return FALSE;
  int yes = 1;
  winsock::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons((u_short)port);
  where.sin_addr.s_addr = address && *address ? winsock::inet_addr(address) : htonl(INADDR_ANY);
  // inet_addr answers INADDR_NONE both for text it cannot parse and for the valid broadcast
  // address, so that one spelling is let through.
  if (where.sin_addr.s_addr == INADDR_NONE && address && strcmp(address, "255.255.255.255") != 0) {
    closesocket(s);
    WSASetLastError(WSAEINVAL);
    return FALSE;
  }
  if (winsock::bind(s, (sockaddr*)&where, sizeof where) != 0) {
    // Saved first, as closesocket may replace the last error.
    const int error = WSAGetLastError();
    closesocket(s);
    WSASetLastError(error);
    return FALSE;
  }
  m_lEvents = events;
  return Adopt(s);
}

BOOL CMsgSocket::Listen(int backlog) {
  if (m_hSocket == INVALID_SOCKET) {
    WSASetLastError(WSAENOTSOCK);
    return FALSE;
  }
  return winsock::listen(m_hSocket, backlog) == 0;
}

BOOL CMsgSocket::Accept(CMsgSocket& connection) {
  if (m_hSocket == INVALID_SOCKET || connection.m_hSocket != INVALID_SOCKET) {
    WSASetLastError(WSAEINVAL);
    return FALSE;
  }
  const SOCKET s = winsock::accept(m_hSocket, nullptr, nullptr);
  if (s == INVALID_SOCKET) return FALSE;
  if (!connection.m_pLoop) connection.m_pLoop = m_pLoop;
  connection.m_lEvents = FD_READ | FD_CLOSE;
  return connection.Adopt(s);
}

void CMsgSocket::Detach() {
  Close();
  if (m_nId && m_pLoop) m_pLoop->Unregister(m_nId);
  // With the id at 0 and the handle closed, the destructor no longer touches the loop, which may
  // be gone by then.
  m_nId = 0;
}

void CMsgSocket::AsyncSelect(long events) {
  if (events == m_lEvents) return;
  m_lEvents = events;
  if (m_pLoop) m_pLoop->Watch(this, false);
}

void CMsgSocket::Close() {
  if (m_hSocket == INVALID_SOCKET) return;
  if (m_pLoop) m_pLoop->Unwatch(this);
  closesocket(m_hSocket);
  m_hSocket = INVALID_SOCKET;
}

int CMsgSocket::Receive(void* buffer, int length) { return winsock::recv(m_hSocket, buffer, length, 0); }

int CMsgSocket::Send(const void* data, int length) { return winsock::send(m_hSocket, data, length, 0); }

BOOL CMsgSocket::GetSockName(CString& address, UINT& port) {
  sockaddr_in where{};
  int length = sizeof where;
  if (winsock::getsockname(m_hSocket, (sockaddr*)&where, &length) != 0) return FALSE;
  address = winsock::inet_ntoa(where.sin_addr);
  port = ntohs(where.sin_port);
  return TRUE;
}

void CMsgSocket::SetTimer(UINT id, DWORD milliseconds) {
  if (!m_pLoop || !m_nId) return;
  // The key is the pair of socket and timer id, so setting a timer again overwrites its deadline.
  // Before Create or Accept there is no id and the call does nothing.
  m_pLoop->m_timers[{m_nId, id}] = m_pLoop->NowMs() + milliseconds;
}

void CMsgSocket::KillTimer(UINT id) {
  if (m_pLoop && m_nId) m_pLoop->m_timers.erase({m_nId, id});
}

void CMsgSocket::PostMessage(UINT id) {
  // No wake-up is written: on the loop thread, the next RunOnce finds the queue filled and does
  // not sleep.
  if (m_pLoop && m_nId) m_pLoop->m_messages.emplace_back(m_nId, id);
}

void CMsgSocket::Destroy(CMsgSocket* socket) {
  if (!socket) return;
  if (socket->m_nDepth > 0) {
    socket->m_bDestroy = true;
    return;
  }
  delete socket;
}
