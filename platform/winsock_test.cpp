// The socket calls: Winsock error numbers from errno, strict dotted
// addresses, waits, signals and lookups, over loopback.
#include "platform/winsock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/lasterror.h"

namespace {

// Milliseconds for measuring spans; the monotonic clock is not moved by changes of the system's
// time.
long long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// With port 0, bind picks a free port, which PortOf then reads back, so the tests need no fixed
// port number.
sockaddr_in Loopback(UINT port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

UINT PortOf(SOCKET s) {
  sockaddr_in a = {};
  int length = (int)sizeof(a);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros work only in functions returning void.
  // After a failure the zeroed address yields port 0.
  EXPECT_EQ(winsock::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length), 0);
  return ntohs(a.sin_port);
}

}  // namespace

// Most expected values are literals, so a wrong constant in the header fails here too. EDOM stands
// for the errno values that have no Winsock number.
TEST(WinsockTest, ErrnoBecomesTheWinsockNumber) {
  struct Case {
    int error;
    int expected;
  } cases[] = {
      {EINTR, 10004},        {EAGAIN, 10035},      {EINPROGRESS, 10036}, {ECONNABORTED, 10053},
      {ECONNRESET, 10054},   {EPIPE, 10054},       {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061},
      {EADDRINUSE, 10048},   {ENOTCONN, 10057},    {EBADF, 10038},       {EINVAL, WSAEINVAL},
      {EHOSTUNREACH, 10065}, {EMSGSIZE, 10040},    {0, 0},               {EDOM, WSAEINVAL},
  };
  for (const Case& c : cases) EXPECT_EQ(winsock::FromErrno(c.error), c.expected) << c.error;
}

TEST(WinsockTest, LastErrorIsTheThreadsAndSharedWithGetLastError) {
  WSASetLastError(WSAETIMEDOUT);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  EXPECT_EQ(GetLastError(), (DWORD)WSAETIMEDOUT);
  // The length 0 passes recv's own check, so the system call runs and fails with EBADF, which
  // becomes WSAENOTSOCK.
  EXPECT_EQ(winsock::recv(-1, nullptr, 0, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(WinsockTest, StartupAcceptsVersionsUpToTwoTwo) {
  WSADATA data;
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), nullptr), 0);
  EXPECT_EQ(WSAStartup(MAKEWORD(3, 0), nullptr), WSAVERNOTSUPPORTED);
  // Two cleanups for the two accepted starts; the refused 3.0 was not counted.
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), 0);
}

TEST(WinsockTest, InetAddrTakesDottedQuadsOnly) {
  EXPECT_EQ(winsock::inet_addr("127.0.0.1"), htonl(INADDR_LOOPBACK));
  // The result is in network order, hence htonl: 0x0A010203 holds the parts 10, 1, 2 and 3.
  EXPECT_EQ(winsock::inet_addr("10.1.2.3"), htonl(0x0A010203));
  // Short and hexadecimal forms such as "127.1" and "0x7f.0.0.1" are valid for the system's
  // inet_addr but must fail here.
  for (const char* bad : {"", "1", "127.1", "0x7f.0.0.1", "1.2.3", "1.2.3.256", "localhost", " 1.2.3.4"}) {
    EXPECT_EQ(winsock::inet_addr(bad), INADDR_NONE) << bad;
  }
  EXPECT_EQ(winsock::inet_addr(nullptr), INADDR_NONE);
  in_addr a;
  a.s_addr = htonl(0xC0A80001);
  EXPECT_STREQ(winsock::inet_ntoa(a), "192.168.0.1");
}

TEST(WinsockTest, ConnectRefusedAndSendToAGonePeer) {
  // Binding and closing a probe socket finds a port on which nobody listens, so the connect below
  // is refused. This relies on no other program taking the port in between.
  SOCKET probe = winsock::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any = Loopback(0);
  ASSERT_EQ(winsock::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
  sockaddr_in target = Loopback(PortOf(probe));
  closesocket(probe);
  SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(winsock::connect(s, reinterpret_cast<sockaddr*>(&target), sizeof(target)), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(s);

  SOCKET pair[2];
  ASSERT_EQ(winsock::socketpair(pair), 0);
  // With the other end closed, send fails with EPIPE, which shares WSAECONNRESET with ECONNRESET.
  closesocket(pair[1]);
  // No SIGPIPE: the process lives on and sees the error.
  EXPECT_EQ(winsock::send(pair[0], "x", 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  closesocket(pair[0]);
}

TEST(WinsockTest, PollWaitsItsTimeInMicroseconds) {
  SOCKET pair[2];
  ASSERT_EQ(winsock::socketpair(pair), 0);
  WSAPOLLFD p = {pair[0], POLLIN, 0};
  long long start = NowMs();
  EXPECT_EQ(winsock::poll(&p, 1, 1500000), 0);  // 1.5 s: seconds and the rest
  long long spent = NowMs() - start;
  // Both readings are rounded down, which cannot make a full 1500 ms look shorter. The upper bound
  // leaves a second for a busy machine.
  EXPECT_GE(spent, 1500);
  EXPECT_LT(spent, 2500);
  ASSERT_EQ(winsock::send(pair[1], "ab", 2, 0), 2);
  // Two bytes are already queued, so even the wait without limit returns at once.
  EXPECT_EQ(winsock::poll(&p, 1, -1), 1);
  EXPECT_TRUE(p.revents & POLLIN);
  ULONG waiting = 0;
  EXPECT_EQ(ioctlsocket(pair[0], FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 2u);
  // Needed for the second recv below: the first takes both bytes, and on a blocking socket the
  // next would hang instead of failing.
  ULONG on = 1;
  EXPECT_EQ(ioctlsocket(pair[0], FIONBIO, &on), 0);
  char buffer[4];
  EXPECT_EQ(winsock::recv(pair[0], buffer, 4, 0), 2);
  EXPECT_EQ(winsock::recv(pair[0], buffer, 4, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_EQ(ioctlsocket(pair[0], 0x1234, &on), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  closesocket(pair[0]);
  closesocket(pair[1]);
}

TEST(WinsockTest, AcceptedSocketsAndNames) {
  SOCKET listener = winsock::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any = Loopback(0);
  ASSERT_EQ(winsock::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
  ASSERT_EQ(winsock::listen(listener, 5), 0);
  sockaddr_in target = Loopback(PortOf(listener));
  SOCKET client = winsock::socket(AF_INET, SOCK_STREAM, 0);
  // The system completes the handshake for a listening socket by itself, so one thread can connect
  // first and accept afterwards.
  ASSERT_EQ(winsock::connect(client, reinterpret_cast<sockaddr*>(&target), sizeof(target)), 0);
  sockaddr_in from = {};
  int length = (int)sizeof(from);
  SOCKET accepted = winsock::accept(listener, reinterpret_cast<sockaddr*>(&from), &length);
  ASSERT_NE(accepted, INVALID_SOCKET);
  // The address accept reports is the client's own end of the connection.
  EXPECT_EQ(ntohs(from.sin_port), PortOf(client));
  EXPECT_TRUE(fcntl(accepted, F_GETFD) & FD_CLOEXEC);
  int on = 1, value = 0;
  int size = (int)sizeof(value);
  EXPECT_EQ(winsock::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)), 0);
  EXPECT_EQ(winsock::getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &value, &size), 0);
  // Only non-zero is promised for an option that is on, not the 1 that was set.
  EXPECT_NE(value, 0);
  // Ends the client's sending side only; the accepted socket then reads 0, the mark of an orderly
  // end.
  EXPECT_EQ(winsock::shutdown(client, SD_SEND), 0);
  char byte;
  EXPECT_EQ(winsock::recv(accepted, &byte, 1, 0), 0);
  for (SOCKET s : {listener, client, accepted}) closesocket(s);
}

// A numeric address is parsed without asking a name server, so the test also passes offline.
TEST(WinsockTest, NumericLookupsNeedNoNetwork) {
  const hostent* entry = winsock::gethostbyname("127.0.0.1");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->h_addrtype, AF_INET);
  ASSERT_NE(entry->h_addr_list[0], nullptr);
  in_addr first;
  // Taken as a copy, because the next successful lookup in this thread refills the entry.
  memcpy(&first, entry->h_addr_list[0], sizeof(first));
  EXPECT_EQ(first.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(entry->h_addr_list[1], nullptr);
  EXPECT_EQ(winsock::gethostbyaddr(&first, 3, AF_INET), nullptr);  // wrong length
  char name[256];
  EXPECT_EQ(winsock::gethostname(name, (int)sizeof(name)), 0);
}
