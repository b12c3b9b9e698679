// JYSocket over the platform's socket calls.
#include "tools/misc/jysocket.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

namespace {

// A dotted IPv4 text into `address` (network order); false for anything else.
bool ParseDotted(const char* text, in_addr* address) {
  return text != nullptr && ::inet_pton(AF_INET, text, address) == 1;
}

// Takes the port in host order and keeps its low 16 bits, so 65616 becomes 80. The address must
// already be in network order, as ParseDotted and Resolve leave it.
sockaddr_in MakeAddress(UINT port, in_addr address) {
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr = address;
  return a;
}

// A dotted text or a host name; false (WSAHOST_NOT_FOUND or the lookup's own
// error) when it names no IPv4 address.
bool Resolve(const char* host, in_addr* address) {
  if (host == nullptr) {
    WSASetLastError(WSAEFAULT);
    return false;
  }
  // Dotted text is tried first, so it needs no name lookup.
  if (ParseDotted(host, address)) return true;
  const hostent* entry = winsock::gethostbyname(host);
  if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
    // Only an entry without addresses gets its error set here; after a null entry the lookup's own
    // error must stay.
    if (entry != nullptr) WSASetLastError(WSAHOST_NOT_FOUND);
    return false;
  }
  memcpy(address, entry->h_addr_list[0], sizeof(*address));
  return true;
}

// The result is always true, so GetPeerName and GetSockName can return it directly. Host points to
// the converter's text and must not be freed.
bool SplitAddress(const sockaddr_in& a, const char*& host, UINT& port) {
  host = winsock::inet_ntoa(a.sin_addr);
  port = ntohs(a.sin_port);
  return true;
}

}  // namespace

JYSocket::JYSocket() : m_hSocket(INVALID_SOCKET) {}

// The handle must be invalid before the assignment, because operator= starts with Close, which
// would otherwise act on an indeterminate descriptor number.
JYSocket::JYSocket(const JYSocket& other) : m_hSocket(INVALID_SOCKET) { *this = other; }

JYSocket& JYSocket::operator=(const JYSocket& other) {
  // Without this test, self-assignment would close the very descriptor it is about to duplicate.
  if (this == &other) return *this;
  Close();
  if (other.m_hSocket != INVALID_SOCKET) {
    // Both descriptors refer to the same open socket, so non-blocking mode set through one object
    // holds for the other, and the connection ends only when both are closed. The duplicate is
    // closed on exec.
    int copy = ::fcntl(other.m_hSocket, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
      WSASetLastError(winsock::FromErrno(errno));
    else
      m_hSocket = copy;
  }
  return *this;
}

JYSocket::~JYSocket() { Close(); }

bool JYSocket::Create(UINT port, int type, const char* address) {
  Close();
  m_hSocket = winsock::socket(AF_INET, type, 0);
  if (m_hSocket == INVALID_SOCKET) return false;
  if (!Bind(port, address)) {
    // Close may change the last error, so the reason Bind failed is saved and put back.
    int error = WSAGetLastError();
    Close();
    WSASetLastError(error);
    return false;
  }
  return true;
}

bool JYSocket::Bind(UINT port, const char* address) {
  in_addr host;
  host.s_addr = htonl(INADDR_ANY);
  // Host names are not looked up here, unlike in Connect; null keeps the INADDR_ANY set above.
  if (address != nullptr && !ParseDotted(address, &host)) {
    WSASetLastError(WSAEINVAL);
    return false;
  }
  sockaddr_in a = MakeAddress(port, host);
  return Bind(reinterpret_cast<const sockaddr*>(&a), (int)sizeof(a));
}

bool JYSocket::Bind(const sockaddr* address, int length) {
  return winsock::bind(m_hSocket, address, length) != SOCKET_ERROR;
}

bool JYSocket::Listen(int backlog) { return winsock::listen(m_hSocket, backlog) != SOCKET_ERROR; }

// The target is closed only after a connection has arrived, so a failed accept leaves it holding
// its old socket.
bool JYSocket::Accept(JYSocket& other, sockaddr* address, int* length) {
  SOCKET handle;
  if (!Accept(handle, address, length)) return false;
  other.Close();
  other.m_hSocket = handle;
  return true;
}

// On failure the caller's handle is overwritten with INVALID_SOCKET, so it must not hold a
// descriptor still in use.
bool JYSocket::Accept(SOCKET& handle, sockaddr* address, int* length) {
  handle = winsock::accept(m_hSocket, address, length);
  return handle != INVALID_SOCKET;
}

bool JYSocket::Connect(const char* host, UINT port) {
  in_addr to;
  if (!Resolve(host, &to)) return false;
  sockaddr_in a = MakeAddress(port, to);
  return Connect(reinterpret_cast<const sockaddr*>(&a), (int)sizeof(a));
}

bool JYSocket::Connect(const sockaddr* address, int length) {
  return winsock::connect(m_hSocket, address, length) != SOCKET_ERROR;
}

int JYSocket::Send(const void* data, int length, int flags) {
  return winsock::send(m_hSocket, data, length, flags);
}

int JYSocket::Receive(void* buffer, int size, int flags) {
  return winsock::recv(m_hSocket, buffer, size, flags);
}

int JYSocket::SendAll(const void* data, int length, int flags) {
  const char* p = static_cast<const char*>(data);
  int done = 0;
  // One send may take only part of the data: of 10 bytes the first call may move 4, and the next
  // then offers the 6 from offset 4.
  while (done < length) {
    int n = Send(p + done, length - done, flags);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int JYSocket::ReceiveAll(void* buffer, int size, int flags) {
  char* p = static_cast<char*>(buffer);
  int done = 0;
  while (done < size) {
    int n = Receive(p + done, size - done, flags);
    // 0 means the peer closed, and looping on would never end. On a non-blocking socket an empty
    // queue also stops here with -1, and the bytes already read are still counted in the result.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int JYSocket::SendTo(const void* data, int length, UINT port, const char* host, int flags) {
  in_addr to;
  if (host == nullptr)
    to.s_addr = htonl(INADDR_BROADCAST);
  else if (!Resolve(host, &to))
    return -1;
  sockaddr_in a = MakeAddress(port, to);
  return SendTo(data, length, reinterpret_cast<const sockaddr*>(&a), (int)sizeof(a), flags);
}

int JYSocket::SendTo(const void* data, int length, const sockaddr* address, int addressLength, int flags) {
  return winsock::sendto(m_hSocket, data, length, flags, address, addressLength);
}

int JYSocket::ReceiveFrom(void* buffer, int size, const char*& host, UINT& port, int flags) {
  sockaddr_in from;
  int length = (int)sizeof(from);
  int n = ReceiveFrom(buffer, size, reinterpret_cast<sockaddr*>(&from), &length, flags);
  // An empty datagram gives 0 and still has a sender, so 0 counts as success. After a failure the
  // address was not filled in and must not be read.
  if (n >= 0) SplitAddress(from, host, port);
  return n;
}

int JYSocket::ReceiveFrom(void* buffer, int size, sockaddr* address, int* length, int flags) {
  return winsock::recvfrom(m_hSocket, buffer, size, flags, address, length);
}

bool JYSocket::GetPeerName(const char*& host, UINT& port) {
  sockaddr_in a;
  int length = (int)sizeof(a);
  if (!GetPeerName(reinterpret_cast<sockaddr*>(&a), &length)) return false;
  return SplitAddress(a, host, port);
}

bool JYSocket::GetSockName(const char*& host, UINT& port) {
  sockaddr_in a;
  int length = (int)sizeof(a);
  if (!GetSockName(reinterpret_cast<sockaddr*>(&a), &length)) return false;
  return SplitAddress(a, host, port);
}

bool JYSocket::GetPeerName(sockaddr* address, int* length) {
  return winsock::getpeername(m_hSocket, address, length) != SOCKET_ERROR;
}

bool JYSocket::GetSockName(sockaddr* address, int* length) {
  return winsock::getsockname(m_hSocket, address, length) != SOCKET_ERROR;
}

// The option comes before the level here, the reverse of the system call, so that the level can
// have a default.
bool JYSocket::SetSockOpt(int option, const void* value, int length, int level) {
  return winsock::setsockopt(m_hSocket, level, option, value, length) != SOCKET_ERROR;
}

bool JYSocket::GetSockOpt(int option, void* value, int* length, int level) {
  return winsock::getsockopt(m_hSocket, level, option, value, length) != SOCKET_ERROR;
}

bool JYSocket::IOCtl(long command, ULONG* argument) {
  return ioctlsocket(m_hSocket, command, argument) != SOCKET_ERROR;
}

void JYSocket::Close() {
  // This makes a second Close, or the destructor after Close, do nothing. Resetting the handle
  // below matters because the system may soon give the same number to another file or socket.
  if (m_hSocket == INVALID_SOCKET) return;
  closesocket(m_hSocket);
  m_hSocket = INVALID_SOCKET;
}
