// JYSocket: a thin, blocking wrapper of one IPv4 socket. Each operation is one
// socket call (or a loop of them); failures show as false, -1 or a short count,
// and the reason stays in the calling thread's last error (WSAGetLastError).
#pragma once

#include "platform/types.h"
#include "platform/winsock.h"

// Socket types of Create (the same numbers as the system's).
#define JYSOCK_STREAM 1
#define JYSOCK_DGRAM 2

class JYSocket {
 public:
  JYSocket();
  // A copy holds its own duplicate of the descriptor (closed when the copy
  // fails to duplicate it), so each object closes only its own.
  JYSocket(const JYSocket& other);
  JYSocket& operator=(const JYSocket& other);
  virtual ~JYSocket();

  // Closes any socket held, opens an IPv4 socket of `type` (JYSOCK_STREAM or
  // JYSOCK_DGRAM) and binds it to `port` (0: any) and the dotted `address`
  // (null: any). False, with the object closed, when either step fails.
  bool Create(UINT port = 0, int type = JYSOCK_STREAM, const char* address = nullptr);
  // `address` is a dotted IPv4 text or null for any local address; any other
  // text fails (WSAEINVAL).
  bool Bind(UINT port, const char* address = nullptr);
  bool Bind(const sockaddr* address, int length);
  bool Listen(int backlog = 5);
  // The accepted connection goes into `other`, which first closes what it held.
  bool Accept(JYSocket& other, sockaddr* address = nullptr, int* length = nullptr);
  // The accepted handle, owned by the caller; true when it is valid.
  bool Accept(SOCKET& handle, sockaddr* address = nullptr, int* length = nullptr);
  // `host` is a dotted address or a name (its first IPv4 address is used). A
  // host that does not resolve fails at once (WSAHOST_NOT_FOUND).
  bool Connect(const char* host, UINT port);
  bool Connect(const sockaddr* address, int length);

  // Bytes moved by one call, 0 from Receive when the peer closed, or -1.
  int Send(const void* data, int length, int flags = 0);
  int Receive(void* buffer, int size, int flags = 0);
  // Loop until everything is moved or a call moves nothing or fails; the count
  // moved (short means closed or failed). Zero bytes: 0, no call made.
  int SendAll(const void* data, int length, int flags = 0);
  int ReceiveAll(void* buffer, int size, int flags = 0);

  // A null host sends to the broadcast address 255.255.255.255 (the caller
  // sets SO_BROADCAST); a host that does not resolve sends nothing: -1.
  int SendTo(const void* data, int length, UINT port, const char* host = nullptr, int flags = 0);
  int SendTo(const void* data, int length, const sockaddr* address, int addressLength, int flags = 0);
  // Sender's dotted address and port, set only on success; the text lives in
  // the calling thread until its next address conversion.
  int ReceiveFrom(void* buffer, int size, const char*& host, UINT& port, int flags = 0);
  int ReceiveFrom(void* buffer, int size, sockaddr* address, int* length, int flags = 0);

  // Dotted address (per-thread text, as above) and port in host order.
  bool GetPeerName(const char*& host, UINT& port);
  bool GetSockName(const char*& host, UINT& port);
  bool GetPeerName(sockaddr* address, int* length);
  bool GetSockName(sockaddr* address, int* length);

  bool SetSockOpt(int option, const void* value, int length, int level = SOL_SOCKET);
  bool GetSockOpt(int option, void* value, int* length, int level = SOL_SOCKET);
  // FIONBIO (non-zero: non-blocking) and FIONREAD (bytes waiting).
  bool IOCtl(long command, ULONG* argument);

  // Closes the socket when open; a closed socket stays closed.
  void Close();

  SOCKET GetHandle() const { return m_hSocket; }
  bool IsOpen() const { return m_hSocket != INVALID_SOCKET; }

 private:
  SOCKET m_hSocket;
};
