// The client socket over the platform's Winsock calls; waits are poll.
#include "clients/net/netsocket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The flag may be set by another thread, hence the atomic load. Relaxed order is enough because
// the flag carries no other data with it. A null flag means there is nothing to abort on.
bool Aborted(const int* flag) { return flag != nullptr && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0; }

int Fail(int winsockError) {
  WSASetLastError(winsockError);
  return SOCKET_ERROR;
}

// The address comes in network order and is copied as it is; the port comes in host order and is
// converted here, keeping its low 16 bits.
sockaddr_in MakeAddress(in_addr address, int port) {
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr = address;
  return a;
}

// The system's text of a Winsock number: that of the errno it stands for.
std::string SystemText(int error) {
  // The name lookup numbers are answered here by fixed texts; other numbers go through the errno
  // search below.
  switch (error) {
    case 0: return "The operation completed successfully.";
    case WSAHOST_NOT_FOUND: return "No such host is known.";
    case WSATRY_AGAIN: return "This is usually a temporary error during hostname resolution.";
    case WSANO_RECOVERY: return "A non-recoverable error occurred during a database lookup.";
    case WSANO_DATA: return "The requested name is valid, but no data of the requested type was found.";
    default: break;
  }
  // Where several errno values share one number, the first named here speaks for it.
  static const int PREFERRED[] = {EINVAL, ECONNRESET, EACCES, EMFILE, ENOBUFS, ENOTSOCK};
  char buffer[256];
  for (int e : PREFERRED)
    if (winsock::FromErrno(e) == error) return strerror_r(e, buffer, sizeof(buffer));
  // Searches the errno values upwards for one that converts to this number. The result is copied
  // into the returned string, so the local buffer may go out of scope.
  for (int e = 1; e < 200; ++e)
    if (winsock::FromErrno(e) == error) return strerror_r(e, buffer, sizeof(buffer));
  return "Unknown error.";
}

}  // namespace

bool ResolveIPv4(const char* host, in_addr& address) {
  if (host == nullptr) {
    WSASetLastError(WSAEFAULT);
    return false;
  }
  // A dotted address is settled here without a name lookup.
  if (inet_pton(AF_INET, host, &address) == 1) return true;
  const hostent* entry = winsock::gethostbyname(host);
  if (entry == nullptr || entry->h_addr_list[0] == nullptr) return false;
  // Copied out because the entry belongs to the socket library, which may overwrite it on a later
  // call.
  memcpy(&address, entry->h_addr_list[0], sizeof(address));
  return true;
}

CNetSocket::CNetSocket() = default;

CNetSocket::~CNetSocket() { Close(); }

int CNetSocket::Create(int family, int type, int protocol) {
  // Closing first means that a refused socket call leaves the object empty, not holding its old
  // handle. The poll interval, abort flag and time budget survive.
  Close();
  SOCKET s = winsock::socket(family, type, protocol);
  if (s == INVALID_SOCKET) return -1;
  m_hSocket = s;
  m_nFamily = family;
  m_nType = type;
  m_nProtocol = protocol;
  return 0;
}

int CNetSocket::CreateStream() { return Create(AF_INET, SOCK_STREAM, 0); }
int CNetSocket::CreateDatagram() { return Create(AF_INET, SOCK_DGRAM, 0); }

int CNetSocket::Close() {
  m_nFamily = m_nType = m_nProtocol = 0;
  m_bBroken = false;
  if (m_hSocket == INVALID_SOCKET) return -1;
  closesocket(m_hSocket);
  // Forgetting the handle keeps a second Close, or the destructor, from closing a number the
  // system may have given to another socket by then.
  m_hSocket = INVALID_SOCKET;
  return 0;
}

int CNetSocket::Connect(const char* host, int port) {
  in_addr address;
  if (!ResolveIPv4(host, address)) return -1;
  sockaddr_in a = MakeAddress(address, port);
  return winsock::connect(m_hSocket, reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

int CNetSocket::Bind(int port, const char* address) {
  in_addr where;
  where.s_addr = htonl(INADDR_ANY);
  // For a null address the wildcard set above stays in place. Port 0 lets the system choose, and
  // GetSockName then tells which port it was.
  if (address != nullptr && inet_pton(AF_INET, address, &where) != 1) return Fail(WSAEINVAL);
  sockaddr_in a = MakeAddress(where, port);
  return winsock::bind(m_hSocket, reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

int CNetSocket::GetPeerName(const char*& address, int& port) {
  sockaddr_in a;
  int length = sizeof(a);
  int rc = winsock::getpeername(m_hSocket, reinterpret_cast<sockaddr*>(&a), &length);
  // On failure the caller's address and port keep their old values.
  if (rc != 0) return rc;
  address = winsock::inet_ntoa(a.sin_addr);
  port = ntohs(a.sin_port);
  return 0;
}

int CNetSocket::GetSockName(const char*& address, int& port) {
  sockaddr_in a;
  int length = sizeof(a);
  int rc = winsock::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&a), &length);
  if (rc != 0) return rc;
  address = winsock::inet_ntoa(a.sin_addr);
  port = ntohs(a.sin_port);
  return 0;
}

int CNetSocket::ReceiveFrom(void* buffer, int size, const char*& address, int& port) {
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  int length = sizeof(a);
  int n = winsock::recvfrom(m_hSocket, buffer, size, 0, reinterpret_cast<sockaddr*>(&a), &length);
  // A count of 0 is an empty datagram and passes as success.
  if (n < 0) return -1;
  address = winsock::inet_ntoa(a.sin_addr);
  port = ntohs(a.sin_port);
  return n;
}

int CNetSocket::SendTo(const void* data, int length, int port, const char* host, int flags) {
  in_addr address;
  if (host == nullptr) {
    address.s_addr = htonl(INADDR_BROADCAST);
  } else if (!ResolveIPv4(host, address)) {
    return -1;
  }
  sockaddr_in a = MakeAddress(address, port);
  return winsock::sendto(m_hSocket, data, length, flags, reinterpret_cast<sockaddr*>(&a), sizeof(a));
}

int CNetSocket::ReceiveAll(void* buffer, int n, int flags) {
  char* p = static_cast<char*>(buffer);
  int done = 0;
  while (done < n) {
    // The flag is looked at between reads, so a read that is already blocking is not cut short by
    // it.
    if (Aborted(m_pAbort)) return -1;
    int got = winsock::recv(m_hSocket, p + done, n - done, flags);
    if (got > 0) {
      done += got;
    } else if (got == 0) {
      return -1;  // the peer closed
    } else if (WSAGetLastError() != WSAEINTR) {
      return got;
    }
  }
  return n;
}

int CNetSocket::SendAll(const void* data, int n, int flags) {
  const char* p = static_cast<const char*>(data);
  int done = 0;
  int zeros = 0;
  while (done < n) {
    if (Aborted(m_pAbort)) return -1;
    int sent = m_pfnSend(m_hSocket, p + done, n - done, flags);
    if (sent > 0) {
      done += sent;
      // Progress resets the count, so results of 2, 0, 1, 0, 1 still send four bytes, while 1, 0,
      // 0 fails.
      zeros = 0;
    } else if (sent == 0) {
      // A stream send never gives 0 for bytes offered; twice means it never will.
      if (++zeros >= 2) return Fail(WSAECONNABORTED);
    } else if (WSAGetLastError() != WSAEINTR) {
      return sent;
    }
  }
  return n;
}

int CNetSocket::PollOnce(int events, int milliseconds, int* ready) {
  WSAPOLLFD p;
  p.fd = m_hSocket;
  p.events = (short)(((events & EVENT_READ) ? POLLIN : 0) | ((events & EVENT_WRITE) ? POLLOUT : 0) |
                     ((events & EVENT_EXCEPT) ? POLLPRI : 0));
  p.revents = 0;
  // Poll takes microseconds. The product is formed in 64 bits because an int would overflow from
  // about 2.1 million milliseconds, roughly 36 minutes.
  int rc = m_pfnPoll(&p, 1, milliseconds < 0 ? -1 : (LONGLONG)milliseconds * 1000);
  if (rc <= 0) return rc;
  // A handle that is not open shows up in the result bits, not as a failed poll, and is turned
  // into an ordinary socket error here.
  if (p.revents & POLLNVAL) return Fail(WSAENOTSOCK);
  int bits = 0;
  // An error or a hang-up counts for every asked condition, as select
  // reports such a socket in each of its sets.
  bool broken = (p.revents & (POLLERR | POLLHUP)) != 0;
  if ((events & EVENT_READ) && ((p.revents & POLLIN) || broken)) bits |= EVENT_READ;
  if ((events & EVENT_WRITE) && ((p.revents & POLLOUT) || broken)) bits |= EVENT_WRITE;
  if ((events & EVENT_EXCEPT) && ((p.revents & POLLPRI) || broken)) bits |= EVENT_EXCEPT;
  *ready = bits;
  // With none of the asked conditions met the result is 0, which callers treat like a time-out.
  return bits != 0 ? 1 : 0;
}

// A single poll without the abort flag or slices. An interrupted poll comes back as -1, where
// WaitEvents would go on.
int CNetSocket::Wait(int events, int milliseconds) {
  int ready = 0;
  int rc = PollOnce(events, milliseconds, &ready);
  if (rc <= 0) return rc;
  return ready;
}

// Waits in slices of at most m_nPollInterval so that the abort flag is seen between them. The
// slice is taken from the budget before the poll and given back unless it expired: with 250 ms
// left and an interval of 100, the slices are 100, 100 and 50. Without a budget argument a local
// copy is used up, so the object's setting stays as it was.
int CNetSocket::WaitEvents(int events, int* abort, int* budget) {
  int* flag = abort != nullptr ? abort : m_pAbort;
  int own = m_nTimeBudget;
  int* left = budget != nullptr ? budget : &own;
  int ready = 0;
  for (;;) {
    if (Aborted(flag)) return -1;
    int slice = m_nPollInterval;
    if (*left >= 0) {
      // A negative interval means one wait for the whole budget; with no budget limit either, the
      // poll has no end and the abort flag is not looked at during it.
      if (slice < 0 || slice > *left) slice = *left;
      *left -= slice;
    }
    int rc = PollOnce(events, slice, &ready);
    if (rc == 0) {
      // Tested after the poll, so a budget of 0 still gets one look at the socket.
      if (*left == 0) {
        errno = WSAETIMEDOUT;
        return -1;
      }
      continue;
    }
    if (*left >= 0) *left += slice;  // only slices that expired count
    if (rc < 0) {
      MapError();
      // 4 is the interrupted call as MapError gives it. The slice was already given back, so the
      // retry costs no budget.
      if (errno == 4) continue;
      return rc;
    }
    break;
  }
  int pending = 0;
  int size = sizeof(pending);
  // A socket with an error also polls as ready, so the pending error decides whether the wait
  // succeeded. This is how ConnectTimed tells a refused connection from an open one. Reading the
  // option also clears the error.
  int rc = winsock::getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &pending, &size);
  if (rc != 0) {
    MapError();
    return rc;
  }
  if (pending != 0) {
    // The option holds a system errno, which is converted so that callers find a Winsock number,
    // such as 10061 for a refused connection.
    errno = winsock::FromErrno(pending);
    return -1;
  }
  return ready;
}

int CNetSocket::AcceptTimed(SOCKET& newHandle, sockaddr* address, int* length, int* abort, int* budget) {
  int* flag = abort != nullptr ? abort : m_pAbort;
  int own = m_nTimeBudget;
  int* left = budget != nullptr ? budget : &own;
  for (;;) {
    if (Aborted(flag)) return -1;
    // Flag and budget are passed on already resolved, so further rounds draw on one budget instead
    // of starting a fresh copy.
    int rc = WaitEvents(EVENT_READ, flag, left);
    if (rc < 0) return rc;
    SOCKET s = winsock::accept(m_hSocket, address, length);
    if (s != INVALID_SOCKET) {
      newHandle = s;
      return 0;
    }
    MapError();
    // These values mean that the connection went away between the wait and the accept, or that the
    // call was interrupted; the loop waits for another one.
    if (errno != 4 && errno != WSAEWOULDBLOCK && errno != WSAECONNABORTED && errno != 0) return -1;
  }
}

// Starts the connect in non-blocking mode so that it returns at once, then spends the budget
// waiting for the socket to become writable. Blocking mode is restored before the wait, since the
// plain operations rely on it. When the budget runs out the handle stays open and closing it is
// left to the caller.
int CNetSocket::ConnectTimed(const sockaddr* address, int length, int* abort, int* budget) {
  ULONG on = 1;
  ULONG off = 0;
  int rc = ioctlsocket(m_hSocket, FIONBIO, &on);
  if (rc != 0) return rc;
  rc = winsock::connect(m_hSocket, address, length);
  if (rc == 0) return ioctlsocket(m_hSocket, FIONBIO, &off);
  MapError();
  if (errno != WSAEWOULDBLOCK && errno != WSAEINPROGRESS) {
    int saved = errno;
    ioctlsocket(m_hSocket, FIONBIO, &off);  // leave the socket blocking as it came
    // The call that restores blocking mode may change errno, and the caller needs the reason the
    // connect failed.
    errno = saved;
    return rc;
  }
  rc = ioctlsocket(m_hSocket, FIONBIO, &off);
  if (rc != 0) return rc;
  rc = WaitEvents(EVENT_WRITE, abort, budget);
  return rc < 0 ? rc : 0;
}

int CNetSocket::ConnectTimed(const char* host, int port, int* abort, int* budget) {
  in_addr where;
  if (!ResolveIPv4(host, where)) {
    MapError();
    return -1;
  }
  sockaddr_in a = MakeAddress(where, port);
  return ConnectTimed(reinterpret_cast<sockaddr*>(&a), sizeof(a), abort, budget);
}

int CNetSocket::ReceiveTimed(void* buffer, int size, int flags, int* abort, int* budget) {
  int rc = WaitEvents(EVENT_READ, abort, budget);
  if (rc < 0) return rc;
  int got = winsock::recv(m_hSocket, buffer, size, flags);
  if (got < 0) {
    MapError();
    return got;
  }
  // A result of 0 is taken as the peer's close, so size must be above 0.
  if (got == 0) {
    errno = 22;
    return -1;
  }
  return got;
}

int CNetSocket::SendTimed(const void* data, int length, int flags, int* abort, int* budget) {
  int rc = WaitEvents(EVENT_WRITE, abort, budget);
  if (rc < 0) return rc;
  // May send less than length; SendAllTimed loops over the rest.
  int sent = m_pfnSend(m_hSocket, data, length, flags);
  if (sent < 0) MapError();
  return sent;
}

int CNetSocket::ReceiveAllTimed(void* buffer, int n, int flags, int* abort, int* budget) {
  if (n <= 0) return n;
  int* flag = abort != nullptr ? abort : m_pAbort;
  // Copied once for the whole call, so the pieces share one budget.
  int own = m_nTimeBudget;
  int* left = budget != nullptr ? budget : &own;
  char* p = static_cast<char*>(buffer);
  int done = 0;
  while (done < n) {
    if (Aborted(flag)) return -1;
    int got = ReceiveTimed(p + done, n - done, flags, flag, left);
    if (got < 0) return got;
    if (got == 0) return done;
    done += got;
  }
  return n;
}

int CNetSocket::SendAllTimed(const void* data, int n, int flags, int* abort, int* budget) {
  if (n <= 0) return n;
  int* flag = abort != nullptr ? abort : m_pAbort;
  int own = m_nTimeBudget;
  int* left = budget != nullptr ? budget : &own;
  const char* p = static_cast<const char*>(data);
  int done = 0;
  int zeros = 0;
  while (done < n) {
    if (Aborted(flag)) return -1;
    int sent = SendTimed(p + done, n - done, flags, flag, left);
    if (sent < 0) return sent;
    if (sent == 0) {
      if (++zeros >= 2) {
        // Set directly because a send that gives 0 leaves no socket error for MapError to read.
        errno = WSAECONNABORTED;
        return -1;
      }
      continue;
    }
    zeros = 0;
    done += sent;
  }
  return n;
}

int CNetSocket::SetReceiveTimeout(int milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  // Splits into seconds and microseconds: 1500 becomes 1 and 500000.
  timeval t = {milliseconds / 1000, (milliseconds % 1000) * 1000};
  return winsock::setsockopt(m_hSocket, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof(t));
}

int CNetSocket::SetSendTimeout(int milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  timeval t = {milliseconds / 1000, (milliseconds % 1000) * 1000};
  return winsock::setsockopt(m_hSocket, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof(t));
}

std::string CNetSocket::GetErrorText() {
  int error = WSAGetLastError();
  char text[512];
  // Longer texts are cut to fit the buffer.
  snprintf(text, sizeof(text), "%s (0x%x)", SystemText(error).c_str(), (unsigned)error);
  return text;
}

void CNetSocket::MapError() {
  int error = WSAGetLastError();
  // The upper bound leaves 10035 unchanged, which AcceptTimed and ConnectTimed compare against,
  // while 10004 becomes the 4 that WaitEvents retries on.
  if (error >= 10000 && error < 10035) {
    errno = error - 10000;
  } else if (error == WSAENAMETOOLONG) {
    errno = 38;
  } else if (error == 10066) {
    errno = 41;
  } else {
    errno = error;
  }
}
