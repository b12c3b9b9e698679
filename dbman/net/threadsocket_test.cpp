// The blocking socket: timed and blocking receives, sends, binding,
// addresses and draining, over loopback.
#include "dbman/net/threadsocket.h"

#include <gtest/gtest.h>

#include <thread>

#include "dbman/net/nettest.h"

using namespace dbnettest;

namespace {

// A connected pair over loopback: client is the calling end, accepted the answering one. The
// CLoopback base is constructed first, so port is set before client uses it. Connect can come
// before AcceptOne on one thread because the system completes the connection in the listener's
// queue. The checks are EXPECT because ASSERT cannot be used in a constructor.
struct CConnected : CLoopback {
  CThreadSocket client;
  CConnected() {
    EXPECT_TRUE(client.Create());
    EXPECT_TRUE(client.Connect("127.0.0.1", port));
    AcceptOne();
  }
};

}  // namespace

TEST(DbNetSocketTest, TimedReceiveWaitsItsTimeThenGivesTimeout) {
  CConnected c;
  char buffer[8];
  ULONGLONG start = GetTickCount64();
  // Timeouts are in microseconds and the tick count in milliseconds: 1500000 is 1.5 s, or 1500
  // ticks.
  EXPECT_EQ(c.client.Receive(buffer, 8, 0, 1500000), CThreadSocket::RECEIVE_TIMEOUT);
  ULONGLONG spent = GetTickCount64() - start;
  EXPECT_GE(spent, 1490u);  // tick granularity
  EXPECT_LE(spent, 2500u);
}

TEST(DbNetSocketTest, TimedReceiveOfBytesThatDoNotAllArriveGivesTimeout) {
  CConnected c;
  ASSERT_EQ(c.accepted.Send("abc", 3), 3);
  std::thread late([&] {
    Sleep(300);
    c.accepted.Send("de", 2);  // still short of 8
  });
  char buffer[8];
  ULONGLONG start = GetTickCount64();
  // Only 3 + 2 = 5 of the 8 bytes come, and the result is the timeout code, not the short count 5.
  EXPECT_EQ(c.client.Receive(buffer, 8, 0, 1000000), CThreadSocket::RECEIVE_TIMEOUT);
  ULONGLONG spent = GetTickCount64() - start;
  EXPECT_GE(spent, 990u);  // one budget for all pieces, not a new one per piece
  EXPECT_LE(spent, 1800u);
  late.join();
}

TEST(DbNetSocketTest, TimedReceiveCollectsPiecesWithinItsTime) {
  CConnected c;
  std::thread writer([&] {
    c.accepted.Send("abcd", 4);
    Sleep(100);
    c.accepted.Send("efgh", 4);
  });
  // The ninth byte stays zero and ends the string for EXPECT_STREQ.
  char buffer[9] = {0};
  EXPECT_EQ(c.client.Receive(buffer, 8, 0, 2000000), 8);
  EXPECT_STREQ(buffer, "abcdefgh");
  writer.join();
}

TEST(DbNetSocketTest, ZeroTimeoutWithNothingWaitingGivesTimeoutAtOnce) {
  CConnected c;
  char buffer[4];
  ULONGLONG start = GetTickCount64();
  EXPECT_EQ(c.client.Receive(buffer, 4, 0, 0), CThreadSocket::RECEIVE_TIMEOUT);
  EXPECT_EQ(c.client.NoBlockReceive(buffer, 4, 0, 0), CThreadSocket::RECEIVE_TIMEOUT);
  EXPECT_LT(GetTickCount64() - start, 200u);
}

TEST(DbNetSocketTest, BlockingReceiveGivesZeroWhenThePeerClosesMidway) {
  CConnected c;
  ASSERT_EQ(c.accepted.Send("abc", 3), 3);
  // The 3 bytes are still delivered before the end of the stream, yet the blocking Receive reports
  // 0, not 3, when it cannot fill all 8.
  c.accepted.Close();
  char buffer[8];
  EXPECT_EQ(c.client.Receive(buffer, 8), 0);
  EXPECT_EQ(c.client.Receive(buffer, 0), 0);  // nothing asked: at once
}

TEST(DbNetSocketTest, SendDeliversEveryByteAndZeroBytesSendNothing) {
  CConnected c;
  EXPECT_EQ(c.client.Send("", 0), 0);
  std::string big(1 << 20, 'x');
  // The pattern runs 0, 7, 14 and so on modulo 256 and repeats only after 256 bytes, so pieces
  // swapped or shifted by a few bytes would show in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = (char)(i * 7);
  std::string got(big.size(), '\0');
  // The reader needs its own thread: 1 MiB may not fit in the socket buffers, and Send would then
  // wait for someone to read.
  std::thread reader([&] { EXPECT_EQ(c.accepted.Receive(got.data(), (int)got.size()), (int)got.size()); });
  EXPECT_EQ(c.client.Send(big.data(), (int)big.size()), (int)big.size());
  reader.join();
  EXPECT_EQ(got, big);
}

// On POSIX systems, writing to a connection the peer has closed raises SIGPIPE by default, which
// would end the whole test process; the failure has to come back as -1 instead.
TEST(DbNetSocketTest, SendAfterThePeerHasGoneFailsWithoutASignal) {
  CConnected c;
  c.accepted.Close();
  Sleep(20);
  std::string block(65536, 'y');
  int result = 0;
  // The first sends may still succeed, since they only fill the local buffer before the peer's
  // reset arrives. The loop stops at the first -1, so GetError below reads that call's error.
  for (int i = 0; i < 50 && result != -1; ++i) result = c.client.Send(block.data(), (int)block.size());
  EXPECT_EQ(result, -1);
  EXPECT_EQ(CThreadSocket::GetError(), WSAECONNRESET);
}

TEST(DbNetSocketTest, BindAndConnectRefuseWhatTheyCannotUse) {
  CThreadSocket s;
  ASSERT_TRUE(s.Socket());
  EXPECT_FALSE(s.Bind(0, "localhost"));  // a name, not a dotted address
  EXPECT_EQ(CThreadSocket::GetError(), WSAEINVAL);
  // Three parts are refused too, although the classic inet_aton reading would take this as
  // 127.0.0.0.
  EXPECT_FALSE(s.Bind(0, "127.0.0"));
  EXPECT_EQ(CThreadSocket::GetError(), WSAEINVAL);

  UINT freePort;
  {
    // Port 0 lets the system pick a free port. The probe lives only in this block, so nothing
    // listens on the port when the client tries it.
    CThreadSocket probe;
    ASSERT_TRUE(probe.Create(0, SOCK_STREAM, 0, "127.0.0.1"));
    freePort = LocalPort(probe);
  }
  CThreadSocket client;
  ASSERT_TRUE(client.Create());
  EXPECT_FALSE(client.Connect("127.0.0.1", freePort));
  EXPECT_EQ(CThreadSocket::GetError(), WSAECONNREFUSED);
}

TEST(DbNetSocketTest, NamesAndAddresses) {
  CConnected c;
  CString address;
  UINT port = 0;
  ASSERT_TRUE(c.client.GetPeerName(address, port));
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(port, c.port);
  // This overwrites port with the client's own port as the accepted end sees it, which must match
  // what GetSockName gives on the client.
  ASSERT_TRUE(c.accepted.GetPeerName(address, port));
  UINT clientPort = 0;
  ASSERT_TRUE(c.client.GetSockName(address, clientPort));
  EXPECT_EQ(port, clientPort);
  EXPECT_EQ(CThreadSocket::ResolveName("localhost"), nullptr);  // not dotted
  EXPECT_GT(c.client.GetRecvBufSize(), 0);
  EXPECT_GT(c.client.GetSendBufSize(), 0);
}

TEST(DbNetSocketTest, EmptyRecvBufHandsOnWhatIsQueued) {
  CConnected c;
  ASSERT_EQ(c.accepted.SendStr("queued bytes"), 12);
  std::string seen;
  // The lambda captures nothing, so it can serve as a plain function pointer; the string travels
  // through user. It appends, so the bytes may come in several calls.
  auto collect = [](void* user, const BYTE* bytes, int count) {
    static_cast<std::string*>(user)->append(reinterpret_cast<const char*>(bytes), count);
  };
  c.client.EmptyRecvBuf(collect, &seen, 1000000);
  EXPECT_EQ(seen, "queued bytes");
  // 0 means nothing to read with the connection still open; an ended stream would count as
  // readable.
  EXPECT_EQ(c.client.WaitDataArrived(0), 0);
}

TEST(DbNetSocketTest, DatagramsToAnAddress) {
  CThreadSocket receiver, sender;
  ASSERT_TRUE(receiver.Create(0, SOCK_DGRAM, 0, "127.0.0.1"));
  ASSERT_TRUE(sender.Create(0, SOCK_DGRAM, 0, "127.0.0.1"));
  EXPECT_EQ(sender.SendTo("ping", 4, LocalPort(receiver), "127.0.0.1"), 4);
  char buffer[8];
  CString from;
  UINT fromPort = 0;
  // Waiting first limits the test to one second if the datagram is lost, where ReceiveFrom could
  // block.
  ASSERT_EQ(receiver.WaitDataArrived(1000000), 1);
  EXPECT_EQ(receiver.ReceiveFrom(buffer, 8, from, fromPort), 4);
  EXPECT_EQ(from, "127.0.0.1");
  EXPECT_EQ(fromPort, LocalPort(sender));
}

TEST(DbNetSocketTest, ShutDownFromAnotherThreadWakesAWait) {
  CConnected c;
  std::thread stopper([&] {
    Sleep(100);
    c.client.ShutDown(SD_BOTH);
  });
  ULONGLONG start = GetTickCount64();
  // With -1 the wait has no time limit, so only the shutdown can end it. A shut-down socket counts
  // as readable, hence 1 and not an error.
  EXPECT_EQ(c.client.WaitDataArrived(-1), 1);
  EXPECT_LT(GetTickCount64() - start, 1000u);
  // Joined before Close, so the stopper cannot still be using the socket while it is being closed.
  stopper.join();
  EXPECT_TRUE(c.client.IsStart());  // shut down, not closed
  c.client.Close();
  EXPECT_FALSE(c.client.IsStart());
  EXPECT_FALSE(c.client.ShutDown(SD_BOTH));
}
