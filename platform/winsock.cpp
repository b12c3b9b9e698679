// Winsock calls over BSD sockets: EINTR retried, MSG_NOSIGNAL on sends,
// close-on-exec descriptors, errno turned into Winsock numbers.
#include "platform/winsock.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include "platform/lasterror.h"

namespace {

// Counts accepted WSAStartup calls that no WSACleanup has matched yet; atomic because threads may
// start and clean up at once. The socket calls below do not read it.
std::atomic<int> g_startCount{0};

// Takes an errno value, so callers pass errno before any other call can change it. The returned -1
// also equals INVALID_SOCKET, which lets socket and accept share this path.
int Fail(int error) {
  SetLastError((DWORD)winsock::FromErrno(error));
  return SOCKET_ERROR;
}

// For calls made once, without a retry loop: a result of zero or more passes through unchanged,
// and errno is read only on failure.
int Result(int rc) { return rc < 0 ? Fail(errno) : rc; }

// One host entry per thread, as the original hands out.
struct CHostEntry {
  // Holds only pointers into the fields below, so they must stay alive and unmoved while a caller
  // uses the entry.
  hostent m_entry;
  std::string m_name;
  std::vector<in_addr> m_addresses;
  std::vector<char*> m_addressList;
  // Nothing but the terminator: no aliases are reported.
  char* m_aliases[1] = {nullptr};

  // Copies both arguments first and takes pointers afterwards; a pointer taken before the copy
  // could be left dangling when the vector or string reallocates. Two addresses give a list of
  // three pointers, the last one null.
  const hostent* Fill(const std::string& name, const std::vector<in_addr>& addresses) {
    m_name = name;
    m_addresses = addresses;
    m_addressList.clear();
    for (in_addr& a : m_addresses) m_addressList.push_back(reinterpret_cast<char*>(&a));
    m_addressList.push_back(nullptr);
    m_entry.h_name = m_name.data();
    m_entry.h_aliases = m_aliases;
    m_entry.h_addrtype = AF_INET;
    m_entry.h_length = (int)sizeof(in_addr);
    m_entry.h_addr_list = m_addressList.data();
    return &m_entry;
  }
};

// Per thread, so lookups running in two threads cannot overwrite each other's entry.
thread_local CHostEntry t_host;
thread_local char t_dotted[INET_ADDRSTRLEN];

// Uses the monotonic clock, so setting the system's time neither stretches nor cuts short a wait
// in poll.
LONGLONG NowMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (LONGLONG)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

// getaddrinfo and getnameinfo return their own EAI_ codes rather than errno values, so FromErrno
// cannot translate them. Codes not listed count as "host not found".
int FromLookupError(int rc) {
  switch (rc) {
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_NODATA: return WSANO_DATA;
    default: return WSAHOST_NOT_FOUND;
  }
}

}  // namespace

int WSAStartup(WORD versionRequested, LPWSADATA data) {
  // The major version is in the low byte: 0x0202 is 2.2 and 0x0101 is 1.1. Any 1.x passes, while
  // 2.3 and 3.0 are refused. The refusal is the return value itself; the last error is not
  // touched.
  BYTE major = (BYTE)(versionRequested & 0xFF);
  BYTE minor = (BYTE)(versionRequested >> 8);
  if (major < 1 || major > 2 || (major == 2 && minor > 2)) return WSAVERNOTSUPPORTED;
  if (data != nullptr) {
    memset(data, 0, sizeof(*data));
    data->wVersion = MAKEWORD(2, 2);
    data->wHighVersion = MAKEWORD(2, 2);
    strcpy(data->szDescription, "BSD sockets");
    strcpy(data->szSystemStatus, "Running");
  }
  // Reached only for an accepted version, so a refused start must not be paired with a cleanup.
  g_startCount.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int count = g_startCount.load();
  // Lowers the count only while it is above zero, so a surplus cleanup leaves it at zero. A failed
  // exchange reloads count with the current value, which is why the loop body is empty.
  while (count > 0 && !g_startCount.compare_exchange_weak(count, count - 1)) {
  }
  return 0;
}

int WSAGetLastError() { return (int)GetLastError(); }
void WSASetLastError(int error) { SetLastError((DWORD)error); }

int closesocket(SOCKET s) {
  // Linux releases the descriptor even when close is interrupted: never retry.
  if (::close(s) < 0 && errno != EINTR) return Fail(errno);
  return 0;
}

int ioctlsocket(SOCKET s, long command, ULONG* argument) {
  if (argument == nullptr) return Fail(EFAULT);
  if (command == (long)FIONBIO) {
    // Reads the flags before writing them back, so that the other status flags of the descriptor
    // survive the change.
    int flags = fcntl(s, F_GETFL);
    if (flags < 0) return Fail(errno);
    flags = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(s, F_SETFL, flags) < 0 ? Fail(errno) : 0;
  }
  if (command == (long)FIONREAD) {
    // The system call writes an int, so it gets a local one, and the caller's value changes only
    // on success.
    int waiting = 0;
    if (::ioctl(s, FIONREAD, &waiting) < 0) return Fail(errno);
    *argument = (ULONG)waiting;
    return 0;
  }
  return Fail(EINVAL);
}

namespace winsock {

// Several errno values share one number, so the mapping cannot be reversed.
int FromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    // A descriptor that is not open is reported like one that is not a socket; this table never
    // yields WSAEBADF.
    case EBADF: return WSAENOTSOCK;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EMFILE: case ENFILE: return WSAEMFILE;
    // EWOULDBLOCK has the same value on Linux, so a second case label for it would not compile.
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: case EPIPE: return WSAECONNRESET;  // a send to a peer that has gone
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

SOCKET socket(int family, int type, int protocol) {
  // Close-on-exec is set within the creating call. A separate fcntl would leave a gap in which
  // another thread could fork and start a program that inherits the descriptor.
  return Result(::socket(family, type | SOCK_CLOEXEC, protocol));
}

int bind(SOCKET s, const struct sockaddr* address, int length) {
  return Result(::bind(s, address, (socklen_t)length));
}

int listen(SOCKET s, int backlog) { return Result(::listen(s, backlog)); }

SOCKET accept(SOCKET s, struct sockaddr* address, int* length) {
  // The system wants a socklen_t where callers hold an int, so the length goes through a local
  // that is copied back only on success.
  socklen_t size = length != nullptr ? (socklen_t)*length : 0;
  int rc;
  do {
    rc = ::accept4(s, address, length != nullptr ? &size : nullptr, SOCK_CLOEXEC);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return Fail(errno);
  if (length != nullptr) *length = (int)size;
  return rc;
}

int connect(SOCKET s, const struct sockaddr* address, int length) {
  if (::connect(s, address, (socklen_t)length) == 0) return 0;
  if (errno != EINTR) return Fail(errno);
  // The connection goes on in the background: wait for its outcome.
  WSAPOLLFD p = {s, POLLOUT, 0};
  // poll has already stored the last error when it fails, so calling Fail here could replace it
  // with a wrong one.
  if (winsock::poll(&p, 1, -1) < 0) return SOCKET_ERROR;
  // Becoming writable only tells that the attempt has ended. SO_ERROR tells how: 0 means
  // connected, and ECONNREFUSED, for instance, becomes WSAECONNREFUSED.
  int error = 0;
  socklen_t size = sizeof(error);
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return Fail(errno);
  return error != 0 ? Fail(error) : 0;
}

int send(SOCKET s, const void* data, int length, int flags) {
  // A negative length would turn into a huge size_t in the cast below.
  if (length < 0) return Fail(EINVAL);
  ssize_t rc;
  do {
    // Without MSG_NOSIGNAL, a stream send to a peer that has gone would raise SIGPIPE, which ends
    // the process by default. Only an interrupted call that sent nothing is repeated; a short
    // count goes back to the caller, who must send the rest.
    rc = ::send(s, data, (size_t)length, flags | MSG_NOSIGNAL);
  } while (rc < 0 && errno == EINTR);
  return rc < 0 ? Fail(errno) : (int)rc;
}

int recv(SOCKET s, void* buffer, int length, int flags) {
  if (length < 0) return Fail(EINVAL);
  ssize_t rc;
  do {
    rc = ::recv(s, buffer, (size_t)length, flags);
  } while (rc < 0 && errno == EINTR);
  // The count cannot exceed length, which is an int, so the narrowing loses nothing.
  return rc < 0 ? Fail(errno) : (int)rc;
}

int sendto(SOCKET s, const void* data, int length, int flags, const struct sockaddr* to, int toLength) {
  if (length < 0) return Fail(EINVAL);
  ssize_t rc;
  do {
    rc = ::sendto(s, data, (size_t)length, flags | MSG_NOSIGNAL, to, (socklen_t)toLength);
  } while (rc < 0 && errno == EINTR);
  return rc < 0 ? Fail(errno) : (int)rc;
}

int recvfrom(SOCKET s, void* buffer, int length, int flags, struct sockaddr* from, int* fromLength) {
  if (length < 0) return Fail(EINVAL);
  // On input the room in the sender's address buffer, on output the size of the address; the
  // caller's copy stays as it was on failure.
  socklen_t size = fromLength != nullptr ? (socklen_t)*fromLength : 0;
  ssize_t rc;
  do {
    rc = ::recvfrom(s, buffer, (size_t)length, flags, from, fromLength != nullptr ? &size : nullptr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return Fail(errno);
  if (fromLength != nullptr) *fromLength = (int)size;
  return (int)rc;
}

int shutdown(SOCKET s, int how) { return Result(::shutdown(s, how)); }

int getpeername(SOCKET s, struct sockaddr* address, int* length) {
  if (length == nullptr) return Fail(EFAULT);
  // The system cuts the address to the given room but reports its full size, so the length that
  // comes back can exceed the one passed in.
  socklen_t size = (socklen_t)*length;
  if (::getpeername(s, address, &size) < 0) return Fail(errno);
  *length = (int)size;
  return 0;
}

int getsockname(SOCKET s, struct sockaddr* address, int* length) {
  if (length == nullptr) return Fail(EFAULT);
  socklen_t size = (socklen_t)*length;
  if (::getsockname(s, address, &size) < 0) return Fail(errno);
  *length = (int)size;
  return 0;
}

int setsockopt(SOCKET s, int level, int option, const void* value, int length) {
  return Result(::setsockopt(s, level, option, value, (socklen_t)length));
}

int getsockopt(SOCKET s, int level, int option, void* value, int* length) {
  if (length == nullptr) return Fail(EFAULT);
  socklen_t size = (socklen_t)*length;
  if (::getsockopt(s, level, option, value, &size) < 0) return Fail(errno);
  *length = (int)size;
  return 0;
}

int socketpair(SOCKET pair[2]) { return Result(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair)); }

int poll(WSAPOLLFD* sockets, ULONG count, LONGLONG microseconds) {
  const bool limited = microseconds >= 0;
  // A fixed end point lets each round after a signal wait only for what is left. With 1500000 and
  // a signal after 400000, the next round waits 1100000: 1 s and 100000000 ns. Any negative
  // argument means no limit.
  const LONGLONG deadline = NowMicroseconds() + (limited ? microseconds : 0);
  for (;;) {
    timespec wait = {0, 0};
    if (limited) {
      LONGLONG left = deadline - NowMicroseconds();
      // ppoll rejects a negative time. Zero still checks the sockets once more, so readiness at
      // the last moment is not missed.
      if (left < 0) left = 0;
      wait.tv_sec = (time_t)(left / 1000000);
      wait.tv_nsec = (long)(left % 1000000) * 1000;
    }
    int rc = ::ppoll(sockets, (nfds_t)count, limited ? &wait : nullptr, nullptr);
    if (rc >= 0) return rc;
    if (errno != EINTR) return Fail(errno);
  }
}

ULONG inet_addr(const char* text) {
  in_addr address;
  // inet_pton takes four decimal parts only, unlike the system's inet_addr, which also accepts
  // forms such as "127.1". The last error is not set on failure.
  if (text == nullptr || ::inet_pton(AF_INET, text, &address) != 1) return INADDR_NONE;
  return address.s_addr;
}

const char* inet_ntoa(struct in_addr address) {
  if (::inet_ntop(AF_INET, &address, t_dotted, sizeof(t_dotted)) == nullptr) t_dotted[0] = '\0';
  return t_dotted;
}

const struct hostent* gethostbyname(const char* name) {
  if (name == nullptr) {
    Fail(EFAULT);
    return nullptr;
  }
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing each address once for every type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(name, nullptr, &hints, &found);
  if (rc != 0) {
    SetLastError((DWORD)FromLookupError(rc));
    return nullptr;
  }
  std::vector<in_addr> addresses;
  // Only the first result carries the canonical name. It is copied here because the list is freed
  // before Fill runs.
  std::string canonical = found->ai_canonname != nullptr ? found->ai_canonname : name;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    in_addr one = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
    bool seen = false;
    // Drops repeated addresses and keeps the resolver's order.
    for (const in_addr& b : addresses) seen = seen || b.s_addr == one.s_addr;
    if (!seen) addresses.push_back(one);
  }
  ::freeaddrinfo(found);
  return t_host.Fill(canonical, addresses);
}

const struct hostent* gethostbyaddr(const void* address, int length, int family) {
  if (address == nullptr || family != AF_INET || length != (int)sizeof(in_addr)) {
    Fail(EINVAL);
    return nullptr;
  }
  sockaddr_in where;
  memset(&where, 0, sizeof(where));
  where.sin_family = AF_INET;
  // Copied bytewise, as the caller's pointer need not be aligned for an in_addr.
  memcpy(&where.sin_addr, address, sizeof(in_addr));
  char name[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail; otherwise its dotted text would come back as
  // the name.
  int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&where), sizeof(where), name, sizeof(name), nullptr, 0,
                         NI_NAMEREQD);
  if (rc != 0) {
    SetLastError((DWORD)FromLookupError(rc));
    return nullptr;
  }
  return t_host.Fill(name, {where.sin_addr});
}

int gethostname(char* name, int length) {
  if (name == nullptr || length <= 0) return Fail(EFAULT);
  return Result(::gethostname(name, (size_t)length));
}

}  // namespace winsock
