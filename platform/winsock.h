// Sockets in the manner of the original platform, over BSD sockets: socket
// handles, the calls of the same names in namespace winsock (so they do not
// hide the system's), SOCKET_ERROR results and the calling thread's last
// error as a Winsock number (WSAGetLastError, shared with GetLastError).
// Every call retries when a signal interrupts it; sends never raise SIGPIPE;
// new descriptors are not inherited by programs this process starts.
// Option, level and ioctl names are the system's (SOL_SOCKET, SO_REUSEADDR,
// IPPROTO_TCP, TCP_NODELAY, FIONBIO, FIONREAD ...); their values differ from
// the original's, so code uses the names only.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "platform/types.h"

typedef int SOCKET;
#define INVALID_SOCKET (-1)  // all bits set, as the original's
#define SOCKET_ERROR (-1)

#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETOOMANYREFS 10059
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAELOOP 10062
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSAVERNOTSUPPORTED 10092
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

#define MAKEWORD(low, high) ((WORD)(((BYTE)(low)) | ((WORD)((BYTE)(high))) << 8))

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
};
typedef WSADATA* LPWSADATA;

typedef struct pollfd WSAPOLLFD;

// Socket support needs no start here; kept for callers written against the
// original. 0 for versions 1.0 to 2.2 (data filled with 2.2), else
// WSAVERNOTSUPPORTED. Every WSAStartup is matched by one WSACleanup.
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();

// The calling thread's last error, a Winsock number; set by every failing
// call below.
int WSAGetLastError();
void WSASetLastError(int error);

// Closes the handle (once: the number may belong to a new socket at once).
int closesocket(SOCKET s);
// FIONBIO (non-zero *argument: non-blocking) and FIONREAD (bytes waiting);
// other commands fail with WSAEINVAL.
int ioctlsocket(SOCKET s, long command, ULONG* argument);

namespace winsock {

// The Winsock number for an errno value (WSAEINVAL for those without one).
int FromErrno(int error);

SOCKET socket(int family, int type, int protocol);
int bind(SOCKET s, const struct sockaddr* address, int length);
int listen(SOCKET s, int backlog);
// The accepted socket, INVALID_SOCKET on failure. `address` and `length` may be null.
SOCKET accept(SOCKET s, struct sockaddr* address, int* length);
// A connect that a signal interrupts is waited for to the end.
int connect(SOCKET s, const struct sockaddr* address, int length);
// One call of each: the byte count or SOCKET_ERROR (recv: 0 when the peer closed).
int send(SOCKET s, const void* data, int length, int flags);
int recv(SOCKET s, void* buffer, int length, int flags);
int sendto(SOCKET s, const void* data, int length, int flags, const struct sockaddr* to, int toLength);
int recvfrom(SOCKET s, void* buffer, int length, int flags, struct sockaddr* from, int* fromLength);
int shutdown(SOCKET s, int how);
int getpeername(SOCKET s, struct sockaddr* address, int* length);
int getsockname(SOCKET s, struct sockaddr* address, int* length);
int setsockopt(SOCKET s, int level, int option, const void* value, int length);
int getsockopt(SOCKET s, int level, int option, void* value, int* length);
// Two connected local stream sockets (for waking a waiting thread).
int socketpair(SOCKET pair[2]);

// Readiness of `count` sockets (events POLLIN, POLLOUT, results in revents):
// the number ready, 0 when `microseconds` passed first (-1: no limit),
// SOCKET_ERROR on failure. A signal does not shorten the wait.
int poll(WSAPOLLFD* sockets, ULONG count, LONGLONG microseconds);

// The address of a dotted IPv4 text ("a.b.c.d", nothing else) in network
// order, INADDR_NONE when the text is not one.
ULONG inet_addr(const char* text);
// The dotted text of an address; the text lives in the calling thread until
// its next call.
const char* inet_ntoa(struct in_addr address);

// Host entries (IPv4 only). Each lives in the calling thread until its next
// call of either function; null with WSAHOST_NOT_FOUND (or WSATRY_AGAIN,
// WSANO_RECOVERY) when the lookup fails.
const struct hostent* gethostbyname(const char* name);
const struct hostent* gethostbyaddr(const void* address, int length, int family);
int gethostname(char* name, int length);

}  // namespace winsock
