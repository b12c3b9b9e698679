#include "clients/net/netsocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "clients/net/netpair_test.h"
#include "clients/testpeer/rightspeer.h"
#include "platform/thread.h"
#include "platform/wintime.h"

namespace {

// One list per thread: the poll runs on the thread that waits, so no lock is needed.
thread_local std::vector<LONGLONG> t_polls;

int RecordingPoll(WSAPOLLFD* sockets, ULONG count, LONGLONG microseconds) {
  t_polls.push_back(microseconds);
  return winsock::poll(sockets, count, microseconds);
}

thread_local std::vector<int> t_sendScript;  // results to give before real sends

// Uses up one scripted result per call. A result of 0 or less is returned without sending; a
// positive one caps the length, so the bytes it reports really went out.
int ScriptedSend(SOCKET s, const void* data, int length, int flags) {
  if (!t_sendScript.empty()) {
    int r = t_sendScript.front();
    t_sendScript.erase(t_sendScript.begin());
    if (r <= 0) return r;
    return winsock::send(s, data, r < length ? r : length, flags);
  }
  return winsock::send(s, data, length, flags);
}

// No data arrives, so the whole budget is spent. With an interval of 100 ms, 250 ms gives polls of
// 100, 100 and 50 ms, recorded in microseconds. A budget of 200 ends after two slices without an
// extra empty poll, and 0 still polls once.
TEST(NetSocketWait, BudgetIsSpentInSlicesOfThePollInterval) {
  struct {
    int budget;
    std::vector<LONGLONG> slices;
  } cases[] = {
      {250, {100000, 100000, 50000}},
      {200, {100000, 100000}},
      {0, {0}},
      {30, {30000}},
  };
  for (const auto& c : cases) {
    CNetPair pair;
    pair.near.m_nPollInterval = 100;
    pair.near.m_pfnPoll = RecordingPoll;
    t_polls.clear();
    // A copy, because WaitEvents counts it down while the table's value is needed for the
    // messages.
    int budget = c.budget;
    errno = 0;
    EXPECT_EQ(pair.near.WaitEvents(CNetSocket::EVENT_READ, nullptr, &budget), -1) << c.budget;
    EXPECT_EQ(errno, WSAETIMEDOUT) << c.budget;
    EXPECT_EQ(budget, 0);
    EXPECT_EQ(t_polls, c.slices) << c.budget;
  }
}

TEST(NetSocketWait, ASliceThatEndsWithAnEventCostsNothing) {
  CNetPair pair;
  pair.near.m_nPollInterval = 100;
  pair.Write("x");
  int budget = 250;
  EXPECT_EQ(pair.near.WaitEvents(CNetSocket::EVENT_READ | CNetSocket::EVENT_WRITE, nullptr, &budget),
            CNetSocket::EVENT_READ | CNetSocket::EVENT_WRITE);
  // The slice of 100 was taken off before the poll and put back when the event ended it.
  EXPECT_EQ(budget, 250);
  // Without a budget argument the object's setting serves, and is not changed.
  pair.near.m_nTimeBudget = 0;
  // The byte is already there, so the single poll that a budget of 0 allows finds it.
  EXPECT_EQ(pair.near.WaitEvents(CNetSocket::EVENT_READ, nullptr, nullptr), CNetSocket::EVENT_READ);
  EXPECT_EQ(pair.near.m_nTimeBudget, 0);
  EXPECT_EQ(pair.near.Wait(CNetSocket::EVENT_READ, 0), CNetSocket::EVENT_READ);
  char c;
  EXPECT_EQ(pair.near.ReceiveAll(&c, 1, 0), 1);
  // The byte has been read, so a poll without waiting finds nothing and gives 0, not a failure.
  EXPECT_EQ(pair.near.Wait(CNetSocket::EVENT_READ, 0), 0);
}

TEST(NetSocketWait, AbortFlagFromAnotherThreadEndsTheWaitWithinOneSlice) {
  CNetPair pair;
  pair.near.m_nPollInterval = 50;
  int abort = 0;
  pair.near.m_pAbort = &abort;
  DWORD start = GetTickCount();
  std::thread setter([&abort] {
    Sleep(100);
    __atomic_store_n(&abort, 1, __ATOMIC_RELAXED);
  });
  // The object's budget is without limit by default, so the flag is what ends this wait.
  EXPECT_EQ(pair.near.WaitEvents(CNetSocket::EVENT_READ, nullptr, nullptr), -1);
  DWORD took = GetTickCount() - start;
  // Must be reached before abort goes out of scope, and a thread destroyed unjoined would end the
  // process; hence no ASSERT above it.
  setter.join();
  // The setter sleeps 100 ms; 5 ms are allowed for the tick count's coarseness. The upper bound
  // adds one slice of 50 ms and 400 ms for a busy machine.
  EXPECT_GE(took, 95u);
  EXPECT_LT(took, 100u + 50u + 400u);  // without the flag it would wait for ever
  // The loops check it too.
  char c;
  // The flag is checked before the first read, so this returns although no byte will come.
  EXPECT_EQ(pair.near.ReceiveAll(&c, 1, 0), -1);
  EXPECT_EQ(pair.near.SendAll("x", 1, 0), -1);
  int budget = 1000;
  EXPECT_EQ(pair.near.ReceiveAllTimed(&c, 1, 0, nullptr, &budget), -1);
}

TEST(NetSocketTimed, ReceiveFromAClosedPeerGives22AndPartialCounts) {
  CNetPair pair;
  pair.Write("abc");
  pair.far.Close();
  char buffer[8];
  int budget = 1000;
  // Bytes sent before the close are still delivered; the end shows at the next read.
  EXPECT_EQ(pair.near.ReceiveTimed(buffer, 8, 0, nullptr, &budget), 3);
  errno = 0;
  EXPECT_EQ(pair.near.ReceiveTimed(buffer, 8, 0, nullptr, &budget), -1);
  EXPECT_EQ(errno, 22);

  CNetPair partial;
  partial.Write("abc");
  partial.far.Close();
  budget = 1000;
  // The closed peer makes ReceiveTimed fail, which ends the loop with it.
  EXPECT_EQ(partial.near.ReceiveAllTimed(buffer, 8, 0, nullptr, &budget), -1);
  EXPECT_EQ(partial.near.ReceiveAllTimed(buffer, 0, 0, nullptr, &budget), 0);

  CNetPair whole;
  whole.Write("abcdefgh");
  budget = 1000;
  EXPECT_EQ(whole.near.ReceiveAllTimed(buffer, 8, 0, nullptr, &budget), 8);
  EXPECT_EQ(whole.far.SendAllTimed("12345", 5, 0, nullptr, &budget), 5);
  EXPECT_EQ(whole.near.ReceiveAll(buffer, 5, 0), 5);
  EXPECT_EQ(std::string(buffer, 5), "12345");
}

TEST(NetSocketLoops, ReceiveAllAndSendAll) {
  CNetPair pair;
  char buffer[4];
  EXPECT_EQ(pair.near.ReceiveAll(buffer, 0, 0), 0);
  pair.near.m_pfnSend = ScriptedSend;
  // Played out for "abcd": 2 sends "ab", 0 sends nothing, 1 sends "c", 0 again nothing, and 5 is
  // capped to the one byte left. The zeros are not in a row, so the loop goes on.
  t_sendScript = {2, 0, 1, 0, 5};  // short sends and single zeros go on
  EXPECT_EQ(pair.near.SendAll("abcd", 4, 0), 4);
  EXPECT_EQ(pair.far.ReceiveAll(buffer, 4, 0), 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  t_sendScript = {1, 0, 0};
  EXPECT_EQ(pair.near.SendAll("abcd", 4, 0), -1);  // two zeros in a row: it would never end
  t_sendScript = {0, 0};
  int budget = 500;
  EXPECT_EQ(pair.near.SendAllTimed("abcd", 4, 0, nullptr, &budget), -1);
  t_sendScript.clear();
  // The far end still holds the one byte of the failed send unread. Whether the close then shows
  // as an end or as an error, ReceiveAll gives -1.
  pair.far.Close();
  EXPECT_EQ(pair.near.ReceiveAll(buffer, 4, 0), -1);
}

// Rows 10024 and 10035 lie on either side of the range that loses its 10000; 10063 and 10066 have
// values of their own, and the rest pass unchanged.
TEST(NetSocketErrors, MapErrorTable) {
  struct {
    int winsock;
    int mapped;
  } cases[] = {{10004, 4}, {10009, 9}, {10022, 22}, {10024, 24}, {10035, 10035}, {10060, 10060},
               {10061, 10061}, {10063, 38}, {10066, 41}, {11001, 11001}, {0, 0}};
  for (const auto& c : cases) {
    WSASetLastError(c.winsock);
    // No row expects -7, so an errno left untouched would be noticed.
    errno = -7;
    CNetSocket::MapError();
    EXPECT_EQ(errno, c.mapped) << c.winsock;
  }
}

TEST(NetSocketErrors, ErrorTextNamesTheNumber) {
  WSASetLastError(WSAECONNREFUSED);
  EXPECT_EQ(CNetSocket::GetErrorText(), "Connection refused (0x274d)");
  WSASetLastError(WSAHOST_NOT_FOUND);
  EXPECT_EQ(CNetSocket::GetErrorText(), "No such host is known. (0x2af9)");
  // No errno converts to this number, so the text is the fallback, with the number still shown in
  // hex.
  WSASetLastError(12345);
  EXPECT_EQ(CNetSocket::GetErrorText(), "Unknown error. (0x3039)");
}

TEST(NetSocketConnect, PlainAndTimedConnectsAndAccepts) {
  CNetSocket listener;
  ASSERT_EQ(listener.CreateStream(), 0);
  EXPECT_EQ(listener.m_nFamily, AF_INET);
  EXPECT_EQ(listener.m_nType, SOCK_STREAM);
  ASSERT_EQ(listener.Bind(0, "127.0.0.1"), 0);
  // Refused while the address is parsed, before the system's bind is called, so the first binding
  // stands.
  EXPECT_EQ(listener.Bind(0, "localhost"), SOCKET_ERROR);  // no name lookup for binds
  ASSERT_EQ(winsock::listen(listener.m_hSocket, 4), 0);
  const char* address = nullptr;
  int port = 0;
  ASSERT_EQ(listener.GetSockName(address, port), 0);
  EXPECT_STREQ(address, "127.0.0.1");

  SOCKET accepted = INVALID_SOCKET;
  int budget = 0;
  errno = 0;
  // Nobody has connected yet, and a budget of 0 makes this a single look at the queue.
  EXPECT_EQ(listener.AcceptTimed(accepted, nullptr, nullptr, nullptr, &budget), -1);
  EXPECT_EQ(errno, WSAETIMEDOUT);

  CNetSocket plain;
  ASSERT_EQ(plain.CreateStream(), 0);
  // The system completes the connection in the listen queue, so a blocking connect returns before
  // anything is accepted on this thread.
  EXPECT_EQ(plain.Connect("localhost", port), 0);
  budget = 1000;
  ASSERT_EQ(listener.AcceptTimed(accepted, nullptr, nullptr, nullptr, &budget), 0);
  CNetSocket server;
  // The object now owns the accepted handle and closes it in its destructor.
  server.m_hSocket = accepted;
  int peerPort = 0;
  ASSERT_EQ(server.GetPeerName(address, peerPort), 0);
  int ownPort = 0;
  plain.GetSockName(address, ownPort);
  // The port the server sees as its peer's must be the client's own.
  EXPECT_EQ(peerPort, ownPort);

  CNetSocket timed;
  timed.CreateStream();
  budget = 1000;
  EXPECT_EQ(timed.ConnectTimed("127.0.0.1", port, nullptr, &budget), 0);
  EXPECT_EQ(timed.SendAll("hi", 2, 0), 2);  // back in blocking mode

  // A port nobody listens on: refused, as a Winsock number in errno.
  CNetSocket gone;
  // Binding to port 0 and closing again yields a port that was free a moment ago.
  gone.CreateStream();
  gone.Bind(0, "127.0.0.1");
  int freePort = 0;
  gone.GetSockName(address, freePort);
  gone.Close();
  CNetSocket refused;
  refused.CreateStream();
  budget = 1000;
  errno = 0;
  // The refusal must come through as the failure's cause, not as a budget that ran out.
  EXPECT_EQ(refused.ConnectTimed("127.0.0.1", freePort, nullptr, &budget), -1);
  EXPECT_EQ(errno, WSAECONNREFUSED);
  EXPECT_EQ(refused.Close(), 0);
  EXPECT_EQ(refused.Close(), -1);
  EXPECT_EQ(refused.m_nFamily, 0);
}

TEST(NetSocketConnect, AFullAcceptQueueStallsTheConnectUntilTheBudgetEnds) {
  CStalledListener stalled;
  ASSERT_NE(stalled.Port(), 0);
  CNetSocket socket;
  socket.CreateStream();
  socket.m_nPollInterval = 100;
  int budget = 300;
  DWORD start = GetTickCount();
  errno = 0;
  // Three slices of 100 ms expire before the wait gives up. The lower bound of 290 below allows
  // for the tick count's coarseness.
  EXPECT_EQ(socket.ConnectTimed("127.0.0.1", stalled.Port(), nullptr, &budget), -1);
  EXPECT_EQ(errno, WSAETIMEDOUT);
  EXPECT_GE(GetTickCount() - start, 290u);
}

TEST(NetSocketOptions, TimeoutsAndDatagrams) {
  CNetSocket socket;
  socket.CreateStream();
  EXPECT_EQ(socket.SetReceiveTimeout(-5), 0);
  // Filled with 9s so that the zeros checked below must come from the system.
  timeval t = {9, 9};
  int size = sizeof(t);
  winsock::getsockopt(socket.m_hSocket, SOL_SOCKET, SO_RCVTIMEO, &t, &size);
  EXPECT_EQ(t.tv_sec, 0);
  EXPECT_EQ(t.tv_usec, 0);
  EXPECT_EQ(socket.SetSendTimeout(1500), 0);
  winsock::getsockopt(socket.m_hSocket, SOL_SOCKET, SO_SNDTIMEO, &t, &size);
  EXPECT_EQ(t.tv_sec, 1);
  EXPECT_EQ(t.tv_usec, 500000);

  CNetSocket receiver, sender;
  ASSERT_EQ(receiver.CreateDatagram(), 0);
  EXPECT_EQ(receiver.m_nType, SOCK_DGRAM);
  ASSERT_EQ(receiver.Bind(0, "127.0.0.1"), 0);
  const char* address = nullptr;
  int port = 0;
  receiver.GetSockName(address, port);
  ASSERT_EQ(sender.CreateDatagram(), 0);
  // Binding gives the sender a port of its own before it sends, which is compared at the end.
  ASSERT_EQ(sender.Bind(0, nullptr), 0);
  EXPECT_EQ(sender.SendTo("ping", 4, port, "127.0.0.1", 0), 4);
  char buffer[16];
  int from = 0;
  EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof(buffer), address, from), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  // Checked before the next GetSockName, because the text is valid only until this thread's next
  // call into the socket library.
  EXPECT_STREQ(address, "127.0.0.1");
  int senderPort = 0;
  const char* own = nullptr;
  sender.GetSockName(own, senderPort);
  // The sender is bound to every local address, so its port is compared and not its address.
  EXPECT_EQ(from, senderPort);
}

}  // namespace
