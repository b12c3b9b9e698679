// CNetSocket: the thin blocking socket under the client libraries (TCP and
// datagrams), with send-all and receive-all loops, waits, operations bounded
// by a time budget and an abort flag, and readable error texts.
//
// Results: 0 (or a byte count) on success, a negative value (as a rule -1) on
// failure. The plain operations leave the cause as a Winsock number in the
// calling thread's socket error (WSAGetLastError); the timed operations leave
// it in errno as MapError gives it, with 10060 for a budget that ran out and
// 22 for a peer that closed during ReceiveTimed.
// Event bits of Wait and WaitEvents: 1 readable, 2 writable, 4 exceptional.
#pragma once

#include <string>

#include "platform/types.h"
#include "platform/winsock.h"

class CNetSocket {
 public:
  static constexpr int EVENT_READ = 1;
  static constexpr int EVENT_WRITE = 2;
  static constexpr int EVENT_EXCEPT = 4;

  CNetSocket();
  virtual ~CNetSocket();  // closes the socket
  CNetSocket(const CNetSocket&) = delete;
  CNetSocket& operator=(const CNetSocket&) = delete;

  // Closes any socket held, then opens one; -1 (handle invalid) when the
  // system refuses, else 0 with the three values recorded.
  int Create(int family, int type, int protocol);
  int CreateStream();    // IPv4 stream, protocol 0
  int CreateDatagram();  // IPv4 datagram, protocol 0
  // Closes the handle when one is open (0), -1 when none was; clears family,
  // type, protocol and the broken mark.
  int Close();

  // Blocking connect: `host` is a dotted IPv4 address or a name resolved by
  // the system (its first address); a name that does not resolve fails.
  int Connect(const char* host, int port);
  // Binds to the dotted address (no name lookup; another text fails with
  // WSAEINVAL) or, for null, to every local address.
  int Bind(int port, const char* address);
  // The dotted address (valid on this thread until its next socket-library
  // call) and the port in host order.
  int GetPeerName(const char*& address, int& port);
  int GetSockName(const char*& address, int& port);

  // One datagram: its byte count, -1 on failure; sender reported when one came.
  int ReceiveFrom(void* buffer, int size, const char*& address, int& port);
  // One datagram to the host (dotted or by name) or, for null, to
  // 255.255.255.255. A host that cannot be resolved fails with -1.
  int SendTo(const void* data, int length, int port, const char* host, int flags);

  // Exactly n bytes: n, or -1 (abort flag set before a read, the peer closed,
  // a failed read). n of 0 returns 0 at once.
  int ReceiveAll(void* buffer, int n, int flags);
  // All n bytes: n, or a negative value (abort flag, a failed send, or a
  // send that gave 0 bytes twice in a row).
  int SendAll(const void* data, int n, int flags);

  // One wait: 0 when `milliseconds` ran out (negative: no limit, 0: poll),
  // -1 on failure, else the asked bits that hold.
  int Wait(int events, int milliseconds);

  // Timed forms. `abort` null: the object's abort flag; `budget` null: a copy
  // of the object's time budget for this call. A budget is milliseconds left,
  // decreased by every slice that expires; negative means no limit.
  int WaitEvents(int events, int* abort, int* budget);
  // Accepts one connection of a listening socket into `newHandle`.
  int AcceptTimed(SOCKET& newHandle, sockaddr* address, int* length, int* abort, int* budget);
  int ConnectTimed(const sockaddr* address, int length, int* abort, int* budget);
  int ConnectTimed(const char* host, int port, int* abort, int* budget);
  // One read: its byte count, or -1 (22 when the peer had closed).
  int ReceiveTimed(void* buffer, int size, int flags, int* abort, int* budget);
  int SendTimed(const void* data, int length, int flags, int* abort, int* budget);
  // n, the bytes received before the peer closed, or a negative value.
  int ReceiveAllTimed(void* buffer, int n, int flags, int* abort, int* budget);
  // n, or a negative value; a send that gave 0 bytes twice in a row fails.
  int SendAllTimed(const void* data, int n, int flags, int* abort, int* budget);

  // The system time-outs of the socket (negative counts as 0, which means none).
  int SetReceiveTimeout(int milliseconds);
  int SetSendTimeout(int milliseconds);

  // "text (0xNNNN)" for the calling thread's socket error, at most 511 bytes.
  static std::string GetErrorText();
  // errno = the socket error as the callers expect it: 10000 + k (k below
  // 35) becomes k, 10063 becomes 38, 10066 becomes 41, others unchanged.
  static void MapError();

  // A socket whose stream can no longer be trusted (a frame was left half
  // read) is marked broken; it must be closed, never reused.
  bool IsBroken() const { return m_bBroken; }
  void MarkBroken() { m_bBroken = true; }

  int m_nFamily = 0;
  int m_nType = 0;
  int m_nProtocol = 0;
  SOCKET m_hSocket = INVALID_SOCKET;
  int m_nPollInterval = 1000;  // longest single wait of the timed operations (ms)
  int* m_pAbort = nullptr;     // non-zero target: loops give up with -1
  int m_nTimeBudget = -1;      // default budget of the timed operations (ms)

  // The system calls behind the send loops and the waits; tests replace
  // them to see what is asked and to make them misbehave.
  int (*m_pfnSend)(SOCKET s, const void* data, int length, int flags) = winsock::send;
  int (*m_pfnPoll)(WSAPOLLFD* sockets, ULONG count, LONGLONG microseconds) = winsock::poll;

 private:
  // One poll for the asked events: >0 with *ready the bits, 0 timed out,
  // SOCKET_ERROR failed.
  int PollOnce(int events, int milliseconds, int* ready);

  bool m_bBroken = false;
};

// The IPv4 address of a dotted text or, failing that, the first address of
// the name; false (socket error set) when neither works.
bool ResolveIPv4(const char* host, in_addr& address);
