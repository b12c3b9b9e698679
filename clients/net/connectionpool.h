// The client libraries' connection pool: connected CNetSockets grouped by
// endpoint (lower-cased host and port), each handed to one caller at a time,
// idle ones reused oldest first after a liveness test and closed by a sweep
// once idle past the settings' limit; and CPoolLibrary, a library's one pool
// with its sweep thread.
#pragma once

#include <atomic>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "clients/net/critsection.h"
#include "clients/net/netsocket.h"
#include "platform/handle.h"

// One endpoint's sockets. Called only under the pool's lock.
class CAddressPool {
 public:
  CAddressPool(const std::string& host, int port, int limit);
  virtual ~CAddressPool();  // deletes every idle and busy socket
  CAddressPool(const CAddressPool&) = delete;
  CAddressPool& operator=(const CAddressPool&) = delete;

  // The idle socket released longest ago that passes the liveness test, made
  // busy; dead ones met on the way are deleted. Null when none is left.
  CNetSocket* TakeIdle();
  // A new unconnected socket counted busy (so the limit holds while it
  // connects); null when the busy set is full.
  CNetSocket* Reserve();
  // Busy to idle, stamped `now`; false when the socket is not busy here.
  bool Release(CNetSocket* socket, time_t now);
  // Busy removed and deleted; false when the socket is not busy here.
  bool Discard(CNetSocket* socket);
  // Closes idle sockets released more than `idleLimit` seconds before `now`
  // and writes the endpoint's two debug lines.
  void Prune(time_t now, time_t idleLimit);

  // An idle connection is alive when a peek finds nothing to read yet: end
  // of stream, bytes nobody asked for, or an error mean it is dead.
  static bool IsAlive(CNetSocket& socket);

  const std::string& Host() const { return m_host; }
  int Port() const { return m_port; }
  size_t BusyCount() const { return m_busy.size(); }
  size_t IdleCount() const { return m_idle.size(); }

 private:
  std::list<std::pair<CNetSocket*, time_t>> m_idle;  // head released first
  std::set<CNetSocket*> m_busy;
  std::string m_host;
  int m_port;
  int m_limit;
};

class CConnectionPool {
 public:
  explicit CConnectionPool(int limit);
  virtual ~CConnectionPool();  // destroys every endpoint pool, then the lock
  CConnectionPool(const CConnectionPool&) = delete;
  CConnectionPool& operator=(const CConnectionPool&) = delete;

  // A connected socket for the endpoint, the caller's alone until it calls
  // Release or Discard; null when the endpoint has `limit` busy and no live
  // idle one, or no connection can be made within the settings' connect
  // time-out (an unknown name included). Only the taking and reserving run
  // under the lock: the connect does not, so a slow endpoint stalls no one else.
  CNetSocket* Acquire(const std::string& host, int port);
  // Back to its endpoint's idle list (a socket marked broken is discarded);
  // a socket no endpoint has handed out is ignored.
  void Release(CNetSocket* socket);
  // Closed and forgotten; a socket no endpoint has handed out is ignored.
  void Discard(CNetSocket* socket);
  // Prune on every endpoint by the settings' clock and idle limit.
  void Maintain();

  // Busy and idle counts of an endpoint (zero for one never asked for).
  std::pair<size_t, size_t> Counts(const std::string& host, int port);

  // "host:port" with the host's letters A to Z lower-cased.
  static std::string EndpointKey(const std::string& host, int port, std::string* lowered = nullptr);

 private:
  int m_limit;
  std::map<std::string, std::unique_ptr<CAddressPool>> m_endpoints;
  CCritSection m_lock;
};

// A library's one pool and its sweep thread, started at load and stopped at
// unload. Constant-initialised, so it may be used from load-time code.
class CPoolLibrary {
 public:
  // Makes the pool and starts the sweep thread; false (nothing left
  // running) when either fails. Start on a started library does nothing.
  bool Start(int limit);
  // Wakes the sweep thread, joins it and destroys the pool with every
  // socket; calls made afterwards get no connection.
  void Stop();
  // The pool, null while stopped.
  CConnectionPool* Pool() const { return m_pPool.load(std::memory_order_acquire); }

 private:
  static DWORD SweepMain(LPVOID self);

  std::atomic<CConnectionPool*> m_pPool{nullptr};
  HANDLE m_hThread = nullptr;
  HANDLE m_hStop = nullptr;  // manual-reset event, set to end the sweep
};
