// The connection pool, its endpoint pools and the sweep thread.
#include "clients/net/connectionpool.h"

#include <exception>
#include <new>

#include "clients/net/clientsettings.h"
#include "platform/debugout.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/wintime.h"

CAddressPool::CAddressPool(const std::string& host, int port, int limit)
    : m_host(host), m_port(port), m_limit(limit) {}

// Busy sockets are deleted too, so no caller may still be using one when the endpoint goes.
CAddressPool::~CAddressPool() {
  for (auto& entry : m_idle) delete entry.first;
  for (CNetSocket* socket : m_busy) delete socket;
}

bool CAddressPool::IsAlive(CNetSocket& socket) {
  if (socket.IsBroken() || socket.m_hSocket == INVALID_SOCKET) return false;
  char byte;
  // The peek leaves any byte in place and the call returns at once even on a blocking socket. A
  // result of 0 is end of stream; a positive one is stray data that the next caller would take for
  // its reply.
  int n = winsock::recv(socket.m_hSocket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
}

CNetSocket* CAddressPool::TakeIdle() {
  while (!m_idle.empty()) {
    // Release appends at the back, so the front has been idle longest. Every pass either returns a
    // socket or shortens the list.
    CNetSocket* socket = m_idle.front().first;
    m_idle.pop_front();
    if (!IsAlive(*socket)) {
      delete socket;
      continue;
    }
    m_busy.insert(socket);
    return socket;
  }
  return nullptr;
}

CNetSocket* CAddressPool::Reserve() {
  // Acquire reserves only after TakeIdle has emptied the idle list, so busy and idle sockets
  // together stay within a positive limit.
  if (m_busy.size() >= (size_t)m_limit) return nullptr;
  CNetSocket* socket = new CNetSocket;
  m_busy.insert(socket);
  return socket;
}

bool CAddressPool::Release(CNetSocket* socket, time_t now) {
  auto it = m_busy.find(socket);
  if (it == m_busy.end()) return false;
  // Added to the idle list before leaving the busy set, so a failed allocation leaves the socket
  // busy and still owned.
  m_idle.emplace_back(socket, now);
  m_busy.erase(it);
  return true;
}

bool CAddressPool::Discard(CNetSocket* socket) {
  auto it = m_busy.find(socket);
  if (it == m_busy.end()) return false;
  m_busy.erase(it);
  delete socket;
  return true;
}

void CAddressPool::Prune(time_t now, time_t idleLimit) {
  for (auto it = m_idle.begin(); it != m_idle.end();) {
    // The comparison is strict: with a limit of 300, a socket released at 1000 survives a sweep at
    // 1300 and is closed at 1301.
    if (now - it->second > idleLimit) {
      delete it->first;
      it = m_idle.erase(it);
    } else {
      ++it;
    }
  }
  std::string line = "Address: " + m_host + "; Port: " + std::to_string(m_port) + "\n";
  OutputDebugStringA(line.c_str());
  line = "Used: " + std::to_string(m_busy.size()) + ";    Unused: " + std::to_string(m_idle.size()) + "\n";
  OutputDebugStringA(line.c_str());
}

CConnectionPool::CConnectionPool(int limit) : m_limit(limit) {}

// Members are destroyed in reverse order, which would take the lock first; clearing here makes the
// endpoints go before it.
CConnectionPool::~CConnectionPool() { m_endpoints.clear(); }

// Example.COM with port 80 gives "example.com:80", so spellings that differ only in ASCII case
// share one endpoint.
std::string CConnectionPool::EndpointKey(const std::string& host, int port, std::string* lowered) {
  std::string low = host;
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  std::string key = low + ":" + std::to_string(port);
  if (lowered != nullptr) *lowered = low;
  return key;
}

CNetSocket* CConnectionPool::Acquire(const std::string& host, int port) {
  CAddressPool* endpoint = nullptr;
  CNetSocket* socket = nullptr;
  std::string lowered;
  {
    CCritSection::CAutoLock guard(&m_lock);
    try {
      std::string key = EndpointKey(host, port, &lowered);
      auto it = m_endpoints.find(key);
      if (it == m_endpoints.end())
        it = m_endpoints.emplace(key, std::make_unique<CAddressPool>(lowered, port, m_limit)).first;
      // Stays valid after the lock is released, because endpoints are removed only when the pool
      // is destroyed.
      endpoint = it->second.get();
      socket = endpoint->TakeIdle();
      if (socket != nullptr) return socket;
      socket = endpoint->Reserve();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    if (socket == nullptr) return nullptr;  // at the limit: no waiting, no queue
  }
  // The reserved socket is this caller's: resolve and connect without the lock.
  int budget = (int)GetClientSettings().m_dwConnectTimeout;
  bool connected = socket->CreateStream() == 0 && socket->ConnectTimed(lowered.c_str(), port, nullptr, &budget) == 0;
  if (connected) return socket;
  CCritSection::CAutoLock guard(&m_lock);
  // Frees the slot that Reserve took; without this, failed connects would use up the limit.
  endpoint->Discard(socket);
  return nullptr;
}

void CConnectionPool::Release(CNetSocket* socket) {
  if (socket == nullptr) return;
  CCritSection::CAutoLock guard(&m_lock);
  time_t now = ClientSettingsNow(GetClientSettings());
  for (auto& entry : m_endpoints) {
    CAddressPool& endpoint = *entry.second;
    // A socket does not record its endpoint, so each busy set is asked in turn and false means to
    // try the next. IsBroken reads the socket, so the pointer must still be valid here.
    if (socket->IsBroken() ? endpoint.Discard(socket) : endpoint.Release(socket, now)) return;
  }
}

void CConnectionPool::Discard(CNetSocket* socket) {
  if (socket == nullptr) return;
  CCritSection::CAutoLock guard(&m_lock);
  for (auto& entry : m_endpoints)
    if (entry.second->Discard(socket)) return;
}

void CConnectionPool::Maintain() {
  // One copy supplies both the clock and the idle limit, so a change made meanwhile cannot mix the
  // two.
  CClientSettings settings = GetClientSettings();
  CCritSection::CAutoLock guard(&m_lock);
  time_t now = ClientSettingsNow(settings);
  for (auto& entry : m_endpoints) entry.second->Prune(now, (time_t)settings.m_dwIdleLimit);
}

std::pair<size_t, size_t> CConnectionPool::Counts(const std::string& host, int port) {
  CCritSection::CAutoLock guard(&m_lock);
  // Looks up without inserting, so asking for counts creates no endpoint.
  auto it = m_endpoints.find(EndpointKey(host, port));
  if (it == m_endpoints.end()) return {0, 0};
  return {it->second->BusyCount(), it->second->IdleCount()};
}

bool CPoolLibrary::Start(int limit) {
  if (Pool() != nullptr) return true;
  CConnectionPool* pool = new (std::nothrow) CConnectionPool(limit);
  if (pool == nullptr) return false;
  m_hStop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (m_hStop == nullptr) {
    delete pool;
    return false;
  }
  // Published before the thread starts, because SweepMain reads the pool once and ends if it is
  // null.
  m_pPool.store(pool, std::memory_order_release);
  m_hThread = CreateThread(nullptr, 0, SweepMain, this, 0, nullptr);
  if (m_hThread == nullptr) {
    m_pPool.store(nullptr, std::memory_order_release);
    delete pool;
    CloseHandle(m_hStop);
    m_hStop = nullptr;
    return false;
  }
  return true;
}

void CPoolLibrary::Stop() {
  if (m_hThread != nullptr) {
    SetEvent(m_hStop);
    // The sweep thread uses the pool and the event without owning them, so it must have ended
    // before either is destroyed.
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  if (m_hStop != nullptr) {
    CloseHandle(m_hStop);
    m_hStop = nullptr;
  }
  delete m_pPool.exchange(nullptr, std::memory_order_acq_rel);
}

DWORD CPoolLibrary::SweepMain(LPVOID self) {
  CPoolLibrary* library = static_cast<CPoolLibrary*>(self);
  CConnectionPool* pool = library->Pool();
  if (pool == nullptr) return 0;
  // Counting starts here, so the first sweep comes a full period after the start.
  DWORD noted = GetTickCount();
  // Looks every 50 ms whether a sweep is due (the period may be changed at
  // any time); a stop wakes it at once.
  while (WaitForSingleObject(library->m_hStop, 50) == WAIT_TIMEOUT) {
    DWORD now = GetTickCount();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is 512
    // ms.
    if (now - noted >= GetClientSettings().m_dwSweepPeriod) {
      pool->Maintain();
      noted = now;
    }
  }
  return 0;
}
