// CThreadSocket over the platform's Winsock calls.
#include "dbman/net/threadsocket.h"

#include "platform/wintime.h"

#include <cstring>

// Wraps one socket handle, kept in an atomic, behind methods that return TRUE/FALSE or a byte
// count and leave the reason for a failure in the Winsock error. The handle comes in through
// Socket, Accept or Attach, which refuse when one is already held, and goes out through Close or
// Detach, which swap in INVALID_SOCKET under m_closeLock. Host texts pass through MakeAddress
// before Connect and SendTo reach the virtual helpers. Timed receives poll in Wait and then read,
// while Send and Receive loop until the whole length has moved.
IMPLEMENT_DYNAMIC(CThreadSocket, CObject)

CThreadSocket::CThreadSocket() : m_hSocket(INVALID_SOCKET) {}

CThreadSocket::~CThreadSocket() { Close(); }

BOOL CThreadSocket::Socket(int type, long, int protocol, int family) {
  // Storing a new handle over an old one would leave the old socket open with nobody to close it.
  if (IsStart()) {
    SetError(WSAEINVAL);
    return FALSE;
  }
  SOCKET s = winsock::socket(family, type, protocol);
  if (s == INVALID_SOCKET) return FALSE;
  m_hSocket.store(s);
  return TRUE;
}

// When Bind fails the new socket is still held, so call Close before trying Create again.
BOOL CThreadSocket::Create(UINT port, int type, long events, const char* address) {
  if (!Socket(type, events, 0, AF_INET)) return FALSE;
  return Bind(port, address);
}

BOOL CThreadSocket::MakeAddress(const char* host, UINT port, sockaddr_in& out) {
  memset(&out, 0, sizeof(out));
  out.sin_family = AF_INET;
  out.sin_port = htons((uint16_t)port);
  if (host == nullptr) {
    SetError(WSAEINVAL);
    return FALSE;
  }
  // A dotted text is tried first and costs no lookup. Both ways give the address in network byte
  // order, so only the port needs converting.
  ULONG address = winsock::inet_addr(host);
  if (address == INADDR_NONE) {
    const hostent* entry = winsock::gethostbyname(host);
    if (entry == nullptr || entry->h_addr_list[0] == nullptr) {
      SetError(WSAEINVAL);
      return FALSE;
    }
    // Copied at once, because the entry belongs to the resolver and the next lookup may overwrite
    // it.
    memcpy(&address, entry->h_addr_list[0], sizeof(address));
  }
  out.sin_addr.s_addr = address;
  return TRUE;
}

BOOL CThreadSocket::Bind(UINT port, const char* address) {
  sockaddr_in where;
  memset(&where, 0, sizeof(where));
  where.sin_family = AF_INET;
  where.sin_port = htons((uint16_t)port);
  if (address == nullptr) {
    where.sin_addr.s_addr = htonl(INADDR_ANY);
  } else {
    // Only dotted text is accepted here; a host name is not resolved as it is in MakeAddress.
    ULONG value = winsock::inet_addr(address);
    if (value == INADDR_NONE) {
      SetError(WSAEINVAL);
      return FALSE;
    }
    where.sin_addr.s_addr = value;
  }
  return Bind(reinterpret_cast<const sockaddr*>(&where), (int)sizeof(where));
}

BOOL CThreadSocket::Bind(const sockaddr* address, int length) {
  return winsock::bind(m_hSocket.load(), address, length) == 0;
}

BOOL CThreadSocket::Listen(int backlog) { return winsock::listen(m_hSocket.load(), backlog) == 0; }

// The handle is read and used under the lock, so Close cannot come in between. It stays stored
// afterwards: IsStart remains TRUE until Close or Detach.
BOOL CThreadSocket::ShutDown(int how) {
  std::lock_guard<std::mutex> guard(m_closeLock);
  SOCKET s = m_hSocket.load();
  if (s == INVALID_SOCKET) {
    SetError(WSAENOTSOCK);
    return FALSE;
  }
  return winsock::shutdown(s, how) == 0;
}

BOOL CThreadSocket::IOCtl(long command, ULONG* argument) {
  return ioctlsocket(m_hSocket.load(), command, argument) == 0;
}

BOOL CThreadSocket::SetSockOpt(int option, const void* value, int length, int level) {
  return winsock::setsockopt(m_hSocket.load(), level, option, value, length) == 0;
}

BOOL CThreadSocket::GetSockOpt(int option, void* value, int* length, int level) {
  return winsock::getsockopt(m_hSocket.load(), level, option, value, length) == 0;
}

BOOL CThreadSocket::GetPeerName(sockaddr* address, int* length) {
  return winsock::getpeername(m_hSocket.load(), address, length) == 0;
}

BOOL CThreadSocket::GetSockName(sockaddr* address, int* length) {
  return winsock::getsockname(m_hSocket.load(), address, length) == 0;
}

namespace {

BOOL SplitAddress(const sockaddr_in& where, CString& address, UINT& port) {
  // inet_ntoa returns a buffer it reuses, so the text goes into the caller's CString right away.
  address = winsock::inet_ntoa(where.sin_addr);
  port = ntohs(where.sin_port);
  return TRUE;
}

}  // namespace

BOOL CThreadSocket::GetPeerName(CString& address, UINT& port) {
  sockaddr_in where;
  int length = (int)sizeof(where);
  if (!GetPeerName(reinterpret_cast<sockaddr*>(&where), &length)) return FALSE;
  return SplitAddress(where, address, port);
}

BOOL CThreadSocket::GetSockName(CString& address, UINT& port) {
  sockaddr_in where;
  int length = (int)sizeof(where);
  if (!GetSockName(reinterpret_cast<sockaddr*>(&where), &length)) return FALSE;
  return SplitAddress(where, address, port);
}

BOOL CThreadSocket::Connect(const char* host, UINT port) {
  sockaddr_in where;
  if (!MakeAddress(host, port, where)) return FALSE;
  return ConnectHelper(reinterpret_cast<const sockaddr*>(&where), (int)sizeof(where));
}

BOOL CThreadSocket::Connect(const sockaddr* address, int length) { return ConnectHelper(address, length); }

BOOL CThreadSocket::ConnectHelper(const sockaddr* address, int length) {
  return winsock::connect(m_hSocket.load(), address, length) == 0;
}

BOOL CThreadSocket::Accept(CThreadSocket& target, sockaddr* address, int* length) {
  // Checked before accept: afterwards the connection would already be off the listen queue with no
  // object to hold it.
  if (target.IsStart()) {
    SetError(WSAEINVAL);
    return FALSE;
  }
  SOCKET s = winsock::accept(m_hSocket.load(), address, length);
  if (s == INVALID_SOCKET) return FALSE;
  target.m_hSocket.store(s);
  return TRUE;
}

void CThreadSocket::Close() {
  std::lock_guard<std::mutex> guard(m_closeLock);
  // The exchange lets exactly one caller obtain the handle, so a second Close, or the destructor
  // after Close or Detach, finds nothing to do.
  SOCKET s = m_hSocket.exchange(INVALID_SOCKET);
  if (s == INVALID_SOCKET) return;
  int error = GetError();  // closing keeps the error of the call that failed
  // Shutting down first ends a receive that another thread is blocked in. On a socket that was
  // never connected this call fails, which does not matter here as the old error is put back
  // below.
  winsock::shutdown(s, SD_BOTH);
  closesocket(s);
  SetError(error);
}

int CThreadSocket::Send(const void* data, int length, int flags) {
  const BYTE* bytes = static_cast<const BYTE*>(data);
  int done = 0;
  // One send may take only part of the data: if 4096 of 10000 bytes go out, the next round starts
  // at offset 4096 with 5904 left. A failure midway returns -1 without telling how much was sent,
  // so the caller can't resume the stream.
  while (done < length) {
    int sent = winsock::send(m_hSocket.load(), bytes + done, length - done, flags);
    if (sent < 0) return -1;
    done += sent;
  }
  return length < 0 ? 0 : length;
}

int CThreadSocket::Receive(void* buffer, int length, int flags, LONG timeout) {
  if (length <= 0) return length;
  BYTE* out = static_cast<BYTE*>(buffer);
  int done = 0;
  if (timeout < 0) {
    while (done < length) {
      int got = winsock::recv(m_hSocket.load(), out + done, length - done, flags);
      // The peer closing midway also gives 0; bytes that did arrive are in the buffer but are not
      // reported.
      if (got == 0) return 0;
      if (got < 0) return -1;
      done += got;
    }
    return length;
  }
  // One budget for every piece: each wait gets what is left of it.
  const LONGLONG start = (LONGLONG)GetTickCount64();
  while (done < length) {
    // The tick count is in milliseconds and the timeout in microseconds: with 500000 allowed and
    // 120 ms gone, 380000 are left. A used-up budget becomes 0 and not a negative number, which
    // Wait would take as no limit; data already queued is still read.
    LONGLONG left = (LONGLONG)timeout - ((LONGLONG)GetTickCount64() - start) * 1000;
    int ready = WaitDataArrived(left > 0 ? (LONG)left : 0);
    if (ready < 0) return -1;
    if (ready == 0) return RECEIVE_TIMEOUT;
    int got = winsock::recv(m_hSocket.load(), out + done, length - done, flags);
    if (got == 0) return 0;
    if (got < 0) return -1;
    done += got;
  }
  return length;
}

// Unlike Receive this reads once, so fewer than `length` bytes is a normal result. A negative
// timeout waits without limit.
int CThreadSocket::NoBlockReceive(void* buffer, int length, int flags, LONG timeout) {
  int ready = WaitDataArrived(timeout);
  if (ready < 0) return -1;
  if (ready == 0) return RECEIVE_TIMEOUT;
  int got = winsock::recv(m_hSocket.load(), buffer, length, flags);
  return got < 0 ? -1 : got;
}

int CThreadSocket::SendRaw(const void* data, int length, int flags) {
  return winsock::send(m_hSocket.load(), data, length, flags);
}

int CThreadSocket::ReceiveRaw(void* buffer, int length, int flags) {
  return winsock::recv(m_hSocket.load(), buffer, length, flags);
}

// The terminating zero is not sent, so the receiver needs another way to find the end of the text.
int CThreadSocket::SendStr(const char* text, int flags) {
  if (text == nullptr) return 0;
  return Send(text, (int)strlen(text), flags);
}

int CThreadSocket::SendTo(const void* data, int length, UINT port, const char* host, int flags) {
  sockaddr_in where;
  if (host == nullptr) {
    // Winsock refuses a broadcast unless SO_BROADCAST has been set on the socket beforehand,
    // through SetSockOpt for instance.
    memset(&where, 0, sizeof(where));
    where.sin_family = AF_INET;
    where.sin_port = htons((uint16_t)port);
    where.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  } else if (!MakeAddress(host, port, where)) {
    // An unknown host gives 0 and not -1, with WSAEINVAL set by MakeAddress.
    return 0;
  }
  return SendToHelper(data, length, reinterpret_cast<const sockaddr*>(&where), (int)sizeof(where), flags);
}

int CThreadSocket::SendTo(const void* data, int length, const sockaddr* to, int toLength, int flags) {
  return SendToHelper(data, length, to, toLength, flags);
}

int CThreadSocket::ReceiveFrom(void* buffer, int length, CString& address, UINT& port, int flags) {
  sockaddr_in from;
  memset(&from, 0, sizeof(from));
  int size = (int)sizeof(from);
  int got = ReceiveFromHelper(buffer, length, reinterpret_cast<sockaddr*>(&from), &size, flags);
  // An empty datagram has length 0 and still has a sender, so only -1 leaves address and port
  // unchanged.
  if (got != -1) SplitAddress(from, address, port);
  return got;
}

int CThreadSocket::ReceiveFrom(void* buffer, int length, sockaddr* from, int* fromLength, int flags) {
  return ReceiveFromHelper(buffer, length, from, fromLength, flags);
}

int CThreadSocket::ReceiveFromHelper(void* buffer, int length, sockaddr* from, int* fromLength, int flags) {
  return winsock::recvfrom(m_hSocket.load(), buffer, length, flags, from, fromLength);
}

int CThreadSocket::SendToHelper(const void* data, int length, const sockaddr* to, int toLength, int flags) {
  return winsock::sendto(m_hSocket.load(), data, length, flags, to, toLength);
}

int CThreadSocket::Wait(short events, LONG timeout) {
  // The handle is loaded once, so the check and the poll see the same value even if another thread
  // closes the socket.
  WSAPOLLFD p = {m_hSocket.load(), events, 0};
  if (p.fd == INVALID_SOCKET) {
    SetError(WSAENOTSOCK);
    return SOCKET_ERROR;
  }
  int rc = winsock::poll(&p, 1, timeout < 0 ? -1 : (LONGLONG)timeout);
  // WSAEINPROGRESS is reported as a timeout, so Receive and NoBlockReceive return RECEIVE_TIMEOUT
  // for it.
  if (rc < 0) return GetError() == WSAEINPROGRESS ? 0 : rc;
  // poll counts an invalid handle as ready; without this check the callers would go on to read
  // from it.
  if (rc > 0 && (p.revents & POLLNVAL)) {
    SetError(WSAENOTSOCK);
    return SOCKET_ERROR;
  }
  // An error or hang-up counts as ready: the next call reports it.
  return rc;
}

int CThreadSocket::WaitDataArrived(LONG timeout) { return Wait(POLLIN, timeout); }

int CThreadSocket::WaitDataSend(LONG timeout) { return Wait(POLLOUT, timeout); }

void CThreadSocket::EmptyRecvBuf(EMPTYCALLBACK callback, void* user, LONG timeout) {
  BYTE buffer[4096];
  LONG wait = timeout;
  while (WaitDataArrived(wait) > 0) {
    int got = winsock::recv(m_hSocket.load(), buffer, (int)sizeof(buffer), 0);
    // A socket closed by the peer stays readable and yields 0 each time, so without this break the
    // loop would never end.
    if (got <= 0) break;
    // The buffer is reused for the next piece, so the callback must copy whatever it wants to
    // keep.
    if (callback != nullptr) callback(user, buffer, got);
    // Only the first piece is worth waiting for; from here on an empty queue ends the loop at
    // once.
    wait = 0;
  }
}

// On success the object owns the handle and Close will close it; on failure it stays with the
// caller.
BOOL CThreadSocket::Attach(SOCKET s) {
  if (s == INVALID_SOCKET || IsStart()) {
    SetError(WSAEINVAL);
    return FALSE;
  }
  m_hSocket.store(s);
  return TRUE;
}

// Gives the handle away without a shutdown, and closing it is then the caller's job. The lock lets
// a ShutDown in progress finish first.
SOCKET CThreadSocket::Detach() {
  std::lock_guard<std::mutex> guard(m_closeLock);
  return m_hSocket.exchange(INVALID_SOCKET);
}

int CThreadSocket::GetRecvBufSize() {
  int size = 0;
  int length = (int)sizeof(size);
  return GetSockOpt(SO_RCVBUF, &size, &length) ? size : 0;
}

int CThreadSocket::GetSendBufSize() {
  int size = 0;
  int length = (int)sizeof(size);
  return GetSockOpt(SO_SNDBUF, &size, &length) ? size : 0;
}

// Winsock keeps the error per thread, so read it on the thread whose call failed and before its
// next socket call.
int CThreadSocket::GetError() { return WSAGetLastError(); }

void CThreadSocket::SetError(int code) { WSASetLastError(code); }

const hostent* CThreadSocket::ResolveName(const char* address) {
  ULONG value = winsock::inet_addr(address);
  if (value == INADDR_NONE) return nullptr;
  return winsock::gethostbyaddr(&value, (int)sizeof(value), AF_INET);
}
