// CListenSocketEx: accepting, the client list and its sweep.
#include "dbman/net/listensocketex.h"

#include <new>

#include "dbman/net/workthread.h"

IMPLEMENT_DYNAMIC(CListenSocketEx, CThreadSocket)

namespace {

// Connection ids: never 0 and never reused in the process. Descriptor
// numbers would not do: the system hands a closed one out again at once.
std::atomic<DWORD> g_lastConnectionId{0};

DWORD NextConnectionId() {
  DWORD id;
  do {
    id = g_lastConnectionId.fetch_add(1) + 1;
  } while (id == 0);
  return id;
}

}  // namespace

CClientRef& CClientRef::operator=(CClientRef&& other) noexcept {
  if (this != &other) {
    Reset();
    m_pClient = other.m_pClient;
    other.m_pClient = nullptr;
  }
  return *this;
}

void CClientRef::Reset() {
  if (m_pClient != nullptr) m_pClient->Release();
  m_pClient = nullptr;
}

CListenSocketEx::CListenSocketEx(int limit, int idleCheck, int idleSeconds, int bufferSize)
    : m_nBufSize(4096),
      m_nCheckIndex(0),
      m_nLimit(-1),
      m_pThread(nullptr),
      m_bIdleCheck(FALSE),
      m_nIdleSeconds(-1),
      m_wake{INVALID_SOCKET, INVALID_SOCKET},
      m_nEnded(0) {
  SetOption(limit, idleCheck, idleSeconds, bufferSize);
}

CListenSocketEx::~CListenSocketEx() { Terminate(); }

void CListenSocketEx::SetOption(int limit, int idleCheck, int idleSeconds, int bufferSize) {
  m_nLimit = limit;
  m_bIdleCheck = idleCheck;
  m_nIdleSeconds = idleSeconds;
  m_nBufSize = bufferSize;
}

BOOL CListenSocketEx::StartListen(UINT port, int, const char* address) {
  if (m_pThread != nullptr || IsStart()) {
    SetError(WSAEISCONN);
    return FALSE;
  }
  m_strAddress = address;
  if (!Socket(SOCK_STREAM)) return FALSE;
  int on = 1;
  SetSockOpt(SO_REUSEADDR, &on, (int)sizeof(on));
  if (!Bind(port, address) || !StartThread()) {
    Close();
    return FALSE;
  }
  return TRUE;
}

BOOL CListenSocketEx::Restart(UINT port) {
  StopServer();
  CString address = m_strAddress;
  return StartListen(port, 1, address.IsEmpty() ? nullptr : (const char*)address);
}

BOOL CListenSocketEx::StartThread() {
  if (winsock::socketpair(m_wake) != 0) {
    m_wake[0] = m_wake[1] = INVALID_SOCKET;
    return FALSE;
  }
  m_nEnded.store(0);
  m_nCheckIndex = 0;
  m_pThread = NewThread();
  // Waits until the thread listens, so a client may connect at once; a
  // listen that failed is a failed start.
  if (m_pThread == nullptr || !m_pThread->CreateThread(TRUE)) {
    delete m_pThread;
    m_pThread = nullptr;
    CloseWake();
    return FALSE;
  }
  if (m_pThread->GetProcess() == CWorkThread::STATE_FINISHED) {
    Terminate();
    return FALSE;
  }
  return TRUE;
}

void CListenSocketEx::Terminate() {
  if (m_pThread != nullptr) {
    if (m_pThread->IsProcessing()) m_pThread->BeginStopProcess();
    Wake();
    m_pThread->WaitStop();
    delete m_pThread;
    m_pThread = nullptr;
  }
  // Also when the thread ended early (listening failed) and never cleaned up.
  DeleteContent();
  Close();
  CloseWake();
}

void CListenSocketEx::Wake() {
  SOCKET s = m_wake[1];
  if (s != INVALID_SOCKET) winsock::send(s, "w", 1, MSG_DONTWAIT);
}

void CListenSocketEx::CloseWake() {
  for (SOCKET& s : m_wake) {
    if (s != INVALID_SOCKET) closesocket(s);
    s = INVALID_SOCKET;
  }
}

int CListenSocketEx::WaitTurn() {
  WSAPOLLFD ready[2] = {{GetSocketHandle(), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
  // A client that has ended waits to be deleted: sweep on without waiting.
  LONGLONG wait = m_nEnded.load() > 0 ? 0 : CListenThread::TURN_WAIT;
  int rc = winsock::poll(ready, 2, wait);
  if (rc < 0) return rc;
  if (ready[1].revents != 0) {
    char drain[64];
    while (winsock::recv(m_wake[0], drain, (int)sizeof(drain), MSG_DONTWAIT) > 0) {
    }
  }
  return (ready[0].revents & POLLIN) ? 1 : 0;
}

int CListenSocketEx::ClientCount() {
  std::lock_guard<std::mutex> guard(m_clientLock);
  return (int)m_clients.GetSize();
}

BOOL CListenSocketEx::ClientEnough() {
  int limit = m_nLimit.load();
  if (limit == -1) return FALSE;
  return ClientCount() > limit;
}

CClientRef CListenSocketEx::GetByID(DWORD id) {
  std::lock_guard<std::mutex> guard(m_clientLock);
  for (INT_PTR i = 0; i < m_clients.GetSize(); ++i) {
    CClientSocketEx* client = m_clients[i];
    if (client->GetID() == id) {
      client->AddRef();
      return CClientRef(client);
    }
  }
  return CClientRef();
}

void CListenSocketEx::ClientEnding(CClientSocketEx* connection) {
  connection->m_bEndTold.store(true);
  m_nEnded.fetch_add(1);
}

CListenThread* CListenSocketEx::NewThread() { return new (std::nothrow) CListenThread(this); }

CClientSocketEx* CListenSocketEx::CreateSocket() { return new (std::nothrow) CClientSocketEx(this, m_nBufSize); }

void CListenSocketEx::SaveSocket(CClientSocketEx* connection) {
  std::lock_guard<std::mutex> guard(m_clientLock);
  m_clients.Add(connection);
}

void CListenSocketEx::OnAccept() {
  CClientSocketEx* connection = CreateSocket();
  if (connection == nullptr) return;
  sockaddr_in from;
  int length = (int)sizeof(from);
  if (!Accept(*connection, reinterpret_cast<sockaddr*>(&from), &length)) {
    connection->Release();
    return;
  }
  connection->SetID(NextConnectionId());
  if (ClientEnough()) {
    connection->Release();  // closed before any answer
    return;
  }
  int on = 1;
  connection->SetSockOpt(TCP_NODELAY, &on, (int)sizeof(on), IPPROTO_TCP);
  connection->SetPeer(winsock::inet_ntoa(from.sin_addr));
  SaveSocket(connection);
  if (!connection->StartThread()) {
    // Without its thread the connection would never finish: drop it now.
    {
      std::lock_guard<std::mutex> guard(m_clientLock);
      for (INT_PTR i = m_clients.GetSize() - 1; i >= 0; --i) {
        if (m_clients[i] == connection) {
          m_clients.RemoveAt(i);
          break;
        }
      }
    }
    connection->Release();
  }
}

void CListenSocketEx::CheckChild() {
  CClientSocketEx* removed = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_clientLock);
    if (m_nCheckIndex >= (int)m_clients.GetSize()) {
      m_nCheckIndex = 0;
      return;
    }
    CClientSocketEx* client = m_clients[m_nCheckIndex];
    CSocketThread* thread = client->m_pThread;
    bool finished = !client->IsStart() || thread == nullptr || thread->GetProcess() == CWorkThread::STATE_FINISHED;
    bool idle = m_bIdleCheck.load() && thread != nullptr && thread->TimeOut(m_nIdleSeconds.load());
    if (finished || idle) {
      m_clients.RemoveAt(m_nCheckIndex);  // the next client moves into the checked place
      removed = client;
    } else {
      ++m_nCheckIndex;
    }
  }
  if (removed == nullptr) return;
  removed->Terminate();  // an idle client's socket closes here
  if (removed->m_bEndTold.load()) m_nEnded.fetch_sub(1);
  removed->Release();
}

void CListenSocketEx::DeleteContent() {
  // Taken out under the lock, stopped outside it: a handler that looks up a
  // connection (GetByID) while its thread is being stopped must not block.
  CArray<CClientSocketEx*, CClientSocketEx*> clients;
  {
    std::lock_guard<std::mutex> guard(m_clientLock);
    for (INT_PTR i = 0; i < m_clients.GetSize(); ++i) clients.Add(m_clients[i]);
    m_clients.RemoveAll();
    m_nCheckIndex = 0;
  }
  for (INT_PTR i = 0; i < clients.GetSize(); ++i) {
    clients[i]->Terminate();
    clients[i]->Release();
  }
  m_nEnded.store(0);
}
