// CThreadSocket: a thin blocking socket with waits in microseconds, usable
// from any thread; no window or message loop behind it.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/types.h"
#include "platform/winsock.h"

class CThreadSocket : public CObject {
  DECLARE_DYNAMIC(CThreadSocket)
 public:
  // Receive and NoBlockReceive: not every byte arrived within the timeout.
  static constexpr int RECEIVE_TIMEOUT = -4;

  CThreadSocket();
  ~CThreadSocket() override;  // closes the socket
  CThreadSocket(const CThreadSocket&) = delete;
  CThreadSocket& operator=(const CThreadSocket&) = delete;

  // Results are TRUE/FALSE unless a byte count is named; a failure leaves
  // the Winsock error readable through GetError.
  // `events` is accepted for the original signature and ignored.
  BOOL Socket(int type = SOCK_STREAM, long events = 0, int protocol = 0, int family = AF_INET);
  BOOL Create(UINT port = 0, int type = SOCK_STREAM, long events = 0, const char* address = nullptr);
  // `address` a dotted IPv4 text, null for any; another text: WSAEINVAL.
  BOOL Bind(UINT port, const char* address = nullptr);
  BOOL Bind(const sockaddr* address, int length);
  BOOL Listen(int backlog = 5);
  // Also from another thread: wakes a wait or a receive on this socket,
  // which is still closed only by Close.
  BOOL ShutDown(int how = SD_SEND);
  BOOL IOCtl(long command, ULONG* argument);
  BOOL SetSockOpt(int option, const void* value, int length, int level = SOL_SOCKET);
  BOOL GetSockOpt(int option, void* value, int* length, int level = SOL_SOCKET);
  BOOL GetPeerName(sockaddr* address, int* length);
  BOOL GetSockName(sockaddr* address, int* length);
  // Dotted address and port in host order.
  BOOL GetPeerName(CString& address, UINT& port);
  BOOL GetSockName(CString& address, UINT& port);
  // `host` dotted, else resolved by name (first address); unresolved: WSAEINVAL.
  BOOL Connect(const char* host, UINT port);
  BOOL Connect(const sockaddr* address, int length);
  // Accepts one pending connection into `target` (which must hold no socket).
  BOOL Accept(CThreadSocket& target, sockaddr* address = nullptr, int* length = nullptr);
  // Shuts both directions down and closes; the object then holds no socket.
  // Safe against a ShutDown from another thread.
  void Close();

  // Sends every byte: `length`, or -1 when a send fails; 0 bytes send nothing.
  virtual int Send(const void* data, int length, int flags = 0);
  // `length` bytes: timeout < 0 waits without limit; else in microseconds for
  // the whole call. `length` when all arrived, 0 when the peer closed first,
  // -1 on failure, RECEIVE_TIMEOUT when the time ran out.
  virtual int Receive(void* buffer, int length, int flags = 0, LONG timeout = -1);
  // One wait of `timeout` µs (-1 any) and one receive: bytes received, 0 when
  // the peer closed, -1 on failure, RECEIVE_TIMEOUT when nothing came.
  int NoBlockReceive(void* buffer, int length, int flags = 0, LONG timeout = 0);
  int SendRaw(const void* data, int length, int flags = 0);
  int ReceiveRaw(void* buffer, int length, int flags = 0);
  int SendStr(const char* text, int flags = 0);
  // To the dotted or resolved `host`, or the broadcast address when null.
  int SendTo(const void* data, int length, UINT port, const char* host = nullptr, int flags = 0);
  int SendTo(const void* data, int length, const sockaddr* to, int toLength, int flags = 0);
  int ReceiveFrom(void* buffer, int length, CString& address, UINT& port, int flags = 0);
  int ReceiveFrom(void* buffer, int length, sockaddr* from, int* fromLength, int flags = 0);

  // Waits until the socket is readable / writable. `timeout` in µs, split
  // into seconds and the rest; -1 without limit. 1 ready, 0 timed out,
  // negative on failure.
  int WaitDataArrived(LONG timeout);
  int WaitDataSend(LONG timeout);

  typedef void (*EMPTYCALLBACK)(void* user, const BYTE* bytes, int count);
  // Discards (or hands to `callback`) what is queued: waits up to `timeout`
  // µs for the first piece, then takes only what is already there.
  void EmptyRecvBuf(EMPTYCALLBACK callback = nullptr, void* user = nullptr, LONG timeout = 0);

  BOOL Attach(SOCKET s);
  SOCKET Detach();
  BOOL IsStart() const { return m_hSocket.load() != INVALID_SOCKET; }
  BOOL IsValid() const { return IsStart(); }
  SOCKET GetSocketHandle() const { return m_hSocket.load(); }
  operator SOCKET() const { return m_hSocket.load(); }
  int GetRecvBufSize();  // 0 when it cannot be read
  int GetSendBufSize();

  static int GetError();
  static void SetError(int code);
  // The host entry of a dotted IPv4 address by reverse lookup; null when the
  // text is not dotted or the lookup fails. Lives until the thread's next lookup.
  static const hostent* ResolveName(const char* address);

 protected:
  virtual BOOL ConnectHelper(const sockaddr* address, int length);
  virtual int ReceiveFromHelper(void* buffer, int length, sockaddr* from, int* fromLength, int flags);
  virtual int SendToHelper(const void* data, int length, const sockaddr* to, int toLength, int flags);

 private:
  int Wait(short events, LONG timeout);
  // Fills an IPv4 address from a dotted or resolvable host; FALSE (WSAEINVAL) when not.
  static BOOL MakeAddress(const char* host, UINT port, sockaddr_in& out);

  // Read by other threads (the listener's sweep, a stopper): atomic.
  std::atomic<SOCKET> m_hSocket;
  // Close and ShutDown under this lock: a shutdown never reaches a number
  // that has been closed and handed to a new socket meanwhile.
  std::mutex m_closeLock;
};
