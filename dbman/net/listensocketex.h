// CListenSocketEx: a listening socket with one listen thread that accepts
// connections, serves each on its own socket thread, keeps them in a client
// list and, one client per idle turn, deletes those that have finished (or
// have been idle too long, when asked).
#pragma once

#include <atomic>
#include <mutex>

#include "dbman/net/clientsocketex.h"
#include "dbman/net/threadsocket.h"
#include "platform/collections.h"
#include "platform/cstring.h"

class CListenThread;

// A connection found by GetByID, kept alive while this reference lives.
class CClientRef {
 public:
  CClientRef() : m_pClient(nullptr) {}
  explicit CClientRef(CClientSocketEx* client) : m_pClient(client) {}  // takes one reference
  CClientRef(CClientRef&& other) noexcept : m_pClient(other.m_pClient) { other.m_pClient = nullptr; }
  CClientRef& operator=(CClientRef&& other) noexcept;
  CClientRef(const CClientRef&) = delete;
  CClientRef& operator=(const CClientRef&) = delete;
  ~CClientRef() { Reset(); }

  void Reset();
  CClientSocketEx* Get() const { return m_pClient; }
  CClientSocketEx* operator->() const { return m_pClient; }
  explicit operator bool() const { return m_pClient != nullptr; }

 private:
  CClientSocketEx* m_pClient;
};

class CListenSocketEx : public CThreadSocket {
  DECLARE_DYNAMIC(CListenSocketEx)
 public:
  // limit: a new client is refused while more than this many are listed
  // (-1 none; so a limit of n admits n + 1). idleCheck: delete clients idle
  // more than idleSeconds. bufferSize: raw buffer size of every connection.
  explicit CListenSocketEx(int limit = -1, int idleCheck = 0, int idleSeconds = -1, int bufferSize = 4096);
  // Terminate. A subclass that overrides the accepting steps calls
  // Terminate in its own destructor, while its overrides still exist.
  ~CListenSocketEx() override;

  void SetOption(int limit, int idleCheck, int idleSeconds, int bufferSize);
  // Binds a stream socket to `port` on `address` (dotted; 127.0.0.1 unless
  // told otherwise) and starts the listen thread. FALSE when binding or the
  // start fails (no thread then). Port 0 takes a free port (GetSockName).
  BOOL StartListen(UINT port, int ignored = 1, const char* address = "127.0.0.1");
  BOOL Restart(UINT port);  // StopServer, then StartListen on the same address
  void StopServer() { Terminate(); }
  // Stops the listen thread: every client stopped and deleted, the
  // listening socket closed.
  void Terminate();

  virtual int ClientCount();  // listed clients, finished ones not yet deleted included
  BOOL ClientEnough();
  BOOL IsLimitClient() const { return m_nLimit.load() != -1; }
  BOOL IsAutoCheck() const { return m_bIdleCheck.load(); }
  // The first listed connection with this id, or an empty reference.
  CClientRef GetByID(DWORD id);
  CListenThread* GetListenThread() const { return m_pThread; }

  // Called by a server connection's socket thread as it ends: ClientEnding
  // before its socket closes, ClientEnded after; the listen thread then
  // turns without waiting until it has deleted it.
  void ClientEnding(CClientSocketEx* connection);
  void ClientEnded() { Wake(); }

 protected:
  friend class CListenThread;

  BOOL StartThread();
  virtual CArray<CClientSocketEx*, CClientSocketEx*>& GetClientList() { return m_clients; }
  virtual CListenThread* NewThread();
  virtual void OnAccept();
  // A new connection of the class this listener serves.
  virtual CClientSocketEx* CreateSocket();
  virtual void SaveSocket(CClientSocketEx* connection);
  virtual void OnClose() {}
  void CheckChild();

 private:
  void DeleteContent();
  // One turn's wait: 1 a connection is pending, 0 none (woken or timed out), <0 failure.
  int WaitTurn();
  void Wake();
  void CloseWake();

  // Options may change while the listen thread reads them.
  std::atomic<int> m_nBufSize;
  int m_nCheckIndex;
  std::atomic<int> m_nLimit;
  CListenThread* m_pThread;
  CArray<CClientSocketEx*, CClientSocketEx*> m_clients;
  std::atomic<BOOL> m_bIdleCheck;
  std::atomic<int> m_nIdleSeconds;
  std::mutex m_clientLock;
  CString m_strAddress;
  // A socket pair whose first end the listen thread waits on beside the
  // listening socket; a byte on the second wakes it.
  SOCKET m_wake[2];
  // Clients that told of their end and are not yet deleted: while any are,
  // the listen thread turns without waiting.
  std::atomic<LONG> m_nEnded;
};
