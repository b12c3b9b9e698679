// The packet frame and the hello, both ends, against hand-built bytes on
// the other end of a loopback connection.
#include "dbman/net/clientsocketex.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "dbman/net/nettest.h"

using namespace dbnettest;

namespace {

std::vector<BYTE> ReceiveBytes(CThreadSocket& socket, int count) {
  // Sized and zeroed up front: when fewer bytes arrive the check fails, but the test can still
  // index the result.
  std::vector<BYTE> bytes((size_t)count);
  EXPECT_EQ(socket.Receive(bytes.data(), count, 0, 5000000), count);
  return bytes;
}

// A client connected to a plain socket that the test answers by hand.
struct CClientAndPeer : CLoopback {
  CClientSocketEx client;
  CClientAndPeer() {
    // The base class is built first, so its port is already listening. The connect completes in
    // the listen queue, which lets one thread connect and then accept.
    EXPECT_TRUE(client.ConnectSocket("127.0.0.1", port));
    AcceptOne();
  }
};

// The peer closes at once when it answers nothing: recv gives 0.
bool ClosedWithoutAnswer(CThreadSocket& socket) {
  char byte;
  // A single answer byte would give 1 and fail the check.
  return socket.Receive(&byte, 1, 0, 3000000) == 0;
}

std::vector<BYTE> Cut(std::vector<BYTE> bytes, size_t keep) {
  // `keep` must not exceed the size, or resize would pad with zeros instead of cutting.
  bytes.resize(keep);
  return bytes;
}

}  // namespace

TEST(DbNetPacketTest, ClientHelloBytesAndTheServersReply) {
  CClientAndPeer c;
  DWORD before = (DWORD)time(nullptr);
  BOOL checked = FALSE;
  // CheckServer blocks until a reply comes, so it runs on its own thread while the test plays the
  // server.
  std::thread hello([&] { checked = c.client.CheckServer(); });
  // A head of 10 bytes and a body of 19: version 2, text length 1, text 12, value 4.
  std::vector<BYTE> sent = ReceiveBytes(c.accepted, 29);
  DWORD after = (DWORD)time(nullptr);
  // Op 1, id 0, four time bytes, version 770, "QBASE_CLIENT", value 0.
  const BYTE expectStart[] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Little-endian: 0x02 0x03 is 0x0302, or 770, and 0x0C is the length 12 of the text that
  // follows.
  const BYTE expectBody[] = {0x02, 0x03, 0x0C, 'Q', 'B', 'A', 'S', 'E', '_', 'C', 'L', 'I', 'E', 'N', 'T',
                             0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::vector<BYTE>(sent.begin(), sent.begin() + 6), std::vector<BYTE>(expectStart, expectStart + 6));
  DWORD stamp = sent[6] | sent[7] << 8 | sent[8] << 16 | (DWORD)sent[9] << 24;
  // The stamp is taken inside CheckServer, so it is only known to lie between the two clock
  // readings around the exchange.
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(std::vector<BYTE>(sent.begin() + 10, sent.end()), std::vector<BYTE>(expectBody, expectBody + 19));
  ASSERT_TRUE(SendAll(c.accepted, Hello(2, 770, "QBASE_SERVER", 0x12345678)));
  hello.join();
  EXPECT_TRUE(checked);
  EXPECT_EQ(c.client.GetID(), 0x12345678u);
}

TEST(DbNetPacketTest, ClientRefusesAnotherServerButKeepsTheId) {
  struct Case {
    WORD version;
    // One case for the version, one with the client's own text in place of the server's, and one
    // that lacks only the last character, so a comparison by prefix would be noticed.
    const char* text;
  } cases[] = {{771, "QBASE_SERVER"}, {770, "QBASE_CLIENT"}, {770, "QBASE_SERVE"}};
  for (const Case& k : cases) {
    CClientAndPeer c;
    BOOL checked = TRUE;
    std::thread hello([&] { checked = c.client.CheckServer(); });
    ReceiveBytes(c.accepted, 29);
    ASSERT_TRUE(SendAll(c.accepted, Hello(2, k.version, k.text, 77)));
    hello.join();
    EXPECT_FALSE(checked) << k.version << " " << k.text;
    // The id is kept from the refused reply, because CheckServer stores it before it compares
    // version and text.
    EXPECT_EQ(c.client.GetID(), 77u);
  }
}

TEST(DbNetPacketTest, ServerAnswersAHelloWithTheConnectionId) {
  CListenSocketEx listener;
  UINT port = StartOnFreePort(listener);
  CThreadSocket raw;
  ASSERT_TRUE(raw.Create());
  ASSERT_TRUE(raw.Connect("127.0.0.1", port));
  ASSERT_TRUE(SendAll(raw, Hello(1, 770, "QBASE_CLIENT", 0)));
  std::vector<BYTE> reply = ReceiveBytes(raw, 29);
  EXPECT_EQ(reply[0], 0x02);
  EXPECT_EQ(reply[1], 0x00);
  EXPECT_EQ(std::vector<BYTE>(reply.begin() + 2, reply.begin() + 6), std::vector<BYTE>(4, 0));  // id 0
  const BYTE body[] = {0x02, 0x03, 0x0C, 'Q', 'B', 'A', 'S', 'E', '_', 'S', 'E', 'R', 'V', 'E', 'R'};
  EXPECT_EQ(std::vector<BYTE>(reply.begin() + 10, reply.begin() + 25), std::vector<BYTE>(body, body + 15));
  // The value follows 10 head bytes, 2 of version, 1 of length and 12 of text, hence offset 25.
  DWORD id = reply[25] | reply[26] << 8 | reply[27] << 16 | (DWORD)reply[28] << 24;
  EXPECT_NE(id, 0u);
  CClientRef found = listener.GetByID(id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetPeer(), "127.0.0.1");
  EXPECT_TRUE(found->IsHelloDone());
  EXPECT_FALSE(listener.GetByID(id + 1000));
  // A second hello later is admitted like any other packet.
  ASSERT_TRUE(SendAll(raw, Hello(1, 770, "QBASE_CLIENT", 0)));
  EXPECT_EQ(ReceiveBytes(raw, 29).size(), 29u);
}

TEST(DbNetPacketTest, ServerEndsAConnectionWhoseFirstPacketIsNoGoodHello) {
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"other version", Hello(1, 769, "QBASE_CLIENT", 0)},
      {"other text", Hello(1, 770, "QBASE_CLIENX", 0)},
      {"server's hello first", Hello(2, 770, "QBASE_CLIENT", 0)},
      {"other op first", Echo(OP_ECHO, 1, "x")},
      {"head cut short", {0x01, 0x00, 0x00}},
  };
  CEchoListener listener;
  UINT port = StartOnFreePort(listener);
  for (const Case& k : cases) {
    CThreadSocket raw;
    ASSERT_TRUE(raw.Create());
    ASSERT_TRUE(raw.Connect("127.0.0.1", port));
    ASSERT_TRUE(SendAll(raw, k.bytes));
    // A whole packet is refused as soon as it is read. A cut head would leave the server waiting
    // for the rest, so the end of the stream has to be signalled.
    if (k.bytes.size() < 10) raw.ShutDown(SD_SEND);
    EXPECT_TRUE(ClosedWithoutAnswer(raw)) << k.what;
  }
}

TEST(DbNetPacketTest, ServerEndsAConnectionOnAnUnknownOpOrABodyCutShort) {
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"unknown op", Head(77, 0, 0)},
      {"body cut short", Cut(Echo(OP_ECHO, 3, "abcdef"), 17)},
  };
  CEchoListener listener;
  UINT port = StartOnFreePort(listener);
  for (const Case& k : cases) {
    CThreadSocket raw;
    ASSERT_TRUE(raw.Create());
    ASSERT_TRUE(raw.Connect("127.0.0.1", port));
    ASSERT_TRUE(SendAll(raw, Hello(1, 770, "QBASE_CLIENT", 0)));
    EXPECT_EQ(ReceiveBytes(raw, 29).size(), 29u);
    // A good exchange first shows that the connection works, so the close that follows comes from
    // the bad bytes alone.
    ASSERT_TRUE(SendAll(raw, Echo(OP_ECHO, 2, "fine")));
    EXPECT_EQ(ReceiveBytes(raw, 19).size(), 19u);  // the echo of a whole packet
    ASSERT_TRUE(SendAll(raw, k.bytes));
    raw.ShutDown(SD_SEND);
    EXPECT_TRUE(ClosedWithoutAnswer(raw)) << k.what;
  }
  // The listener lets its connections go on its own time, after the peer has seen the close, so
  // the count is polled.
  EXPECT_TRUE(WaitFor([&] { return listener.ClientCount() == 0; }, 2000));
}

TEST(DbNetPacketTest, TwoRepliesInOneSegmentComeFromTwoCallsTheSecondWithoutWaiting) {
  CClientAndPeer c;
  CEchoBody first, second;
  std::thread peer([&] {
    // A null request sends no body, which leaves the 10 bytes of the head.
    ReceiveBytes(c.accepted, 10);  // request head alone
    std::vector<BYTE> both = Echo(OP_ECHO_REPLY, 1, "one");
    std::vector<BYTE> next = Echo(OP_ECHO_REPLY, 2, "two");
    both.insert(both.end(), next.begin(), next.end());
    SendAll(c.accepted, both);
  });
  ASSERT_TRUE(c.client.GetInfo(OP_ECHO, nullptr, &first, OP_ECHO_REPLY, FALSE, 5000000));
  peer.join();
  EXPECT_EQ(first.m_dwSeq, 1u);
  EXPECT_EQ(first.m_strData, "one");
  // Nothing more comes on the socket: a wait here could only time out.
  ULONGLONG start = GetTickCount64();
  // The first call left the second packet in the read archive, which is kept while it holds bytes,
  // and GetInfoEx skips the wait for it. The limit below is half the timeout.
  ASSERT_TRUE(c.client.GetInfo(OP_ECHO, nullptr, &second, OP_ECHO_REPLY, FALSE, 2000000));
  EXPECT_LT(GetTickCount64() - start, 1000u);
  EXPECT_EQ(second.m_dwSeq, 2u);
  EXPECT_EQ(second.m_strData, "two");
}

TEST(DbNetPacketTest, FailedExchangesEndTheConnection) {
  struct Case {
    const char* what;
    std::vector<BYTE> answer;
    BOOL dispatch;
  } cases[] = {
      {"unknown op", Head(77, 0, 0), TRUE},
      {"body cut short", Cut(Echo(OP_ECHO_REPLY, 5, "abcdef"), 16), TRUE},
      {"head cut short", {0x65, 0x00, 0x00}, FALSE},
  };
  for (const Case& k : cases) {
    CClientAndPeer c;
    CEchoBody reply;
    std::thread peer([&] {
      ReceiveBytes(c.accepted, 10);
      SendAll(c.accepted, k.answer);
      // Without the end of the stream the cut packets would block the client for good, as the call
      // below has no timeout.
      c.accepted.ShutDown(SD_SEND);
    });
    EXPECT_FALSE(c.client.GetInfo(OP_ECHO, nullptr, &reply, OP_ECHO_REPLY, k.dispatch, -1)) << k.what;
    peer.join();
    // No socket thread runs here, so EndConnection closes the socket itself, and a further request
    // already fails at its send.
    EXPECT_FALSE(c.client.IsStart()) << k.what;
    EXPECT_FALSE(c.client.GetInfo(OP_ECHO, nullptr, &reply, OP_ECHO_REPLY, TRUE, -1)) << k.what;
  }
}

TEST(DbNetPacketTest, OtherPacketsWhileWaiting) {
  // A hello from the peer while waiting: dispatched (answered) with
  // dispatch, a failure without it; the connection stays in step.
  CClientAndPeer c;
  CEchoBody reply;
  std::thread peer([&] {
    ReceiveBytes(c.accepted, 10);
    std::vector<BYTE> bytes = Hello(1, 770, "QBASE_CLIENT", 0);
    std::vector<BYTE> echo = Echo(OP_ECHO_REPLY, 9, "after");
    bytes.insert(bytes.end(), echo.begin(), echo.end());
    SendAll(c.accepted, bytes);
    // Sent from inside the wait: the 29 bytes come from DealWithPacket, after which GetInfoEx goes
    // on to the echo reply.
    ReceiveBytes(c.accepted, 29);  // the client answered the hello
  });
  ASSERT_TRUE(c.client.GetInfo(OP_ECHO, nullptr, &reply, OP_ECHO_REPLY, TRUE, -1));
  peer.join();
  EXPECT_EQ(reply.m_dwSeq, 9u);

  std::thread peer2([&] {
    ReceiveBytes(c.accepted, 10);
    std::vector<BYTE> bytes = Hello(1, 770, "QBASE_CLIENT", 0);
    std::vector<BYTE> echo = Echo(OP_ECHO_REPLY, 10, "later");
    bytes.insert(bytes.end(), echo.begin(), echo.end());
    SendAll(c.accepted, bytes);
  });
  // Without dispatch the hello is read but not answered and the call fails. The echo reply with
  // sequence 10 stays unread.
  EXPECT_FALSE(c.client.GetInfo(OP_ECHO, nullptr, &reply, OP_ECHO_REPLY, FALSE, -1));
  peer2.join();
  EXPECT_TRUE(c.client.IsStart());
  // The stray packet was read whole: the next exchange finds its reply.
  std::thread peer3([&] { ReceiveBytes(c.accepted, 10); });
  ASSERT_TRUE(c.client.GetInfo(OP_ECHO, nullptr, &reply, OP_ECHO_REPLY, FALSE, 2000000));
  peer3.join();
  EXPECT_EQ(reply.m_dwSeq, 10u);
}

TEST(DbNetPacketTest, NoReplyOpReturnsRightAfterTheSend) {
  CClientAndPeer c;
  EXPECT_TRUE(c.client.GetInfo(OP_ECHO, nullptr, nullptr, 0, FALSE, -1));
  EXPECT_EQ(ReceiveBytes(c.accepted, 10)[0], OP_ECHO);
}

TEST(DbNetPacketTest, WaitCallbackRunsOncePerSecondAndTheTimeoutCounts) {
  CClientAndPeer c;
  static std::atomic<int> calls;
  calls = 0;
  c.client.SetCallBack([](CClientSocketEx*) { ++calls; });
  CEchoBody reply;
  ULONGLONG start = GetTickCount64();
  // The slices end at about 2.5 s; the bounds below allow for a coarse clock and a slow machine.
  EXPECT_FALSE(c.client.GetInfo(OP_ECHO, nullptr, &reply, OP_ECHO_REPLY, TRUE, 2500000));
  ULONGLONG spent = GetTickCount64() - start;
  EXPECT_EQ(calls.load(), 3);  // after 1 s, 2 s and the last half second
  EXPECT_GE(spent, 2490u);
  EXPECT_LE(spent, 3500u);
}

TEST(DbNetPacketTest, ConnectServerAgainstTheListener) {
  CEchoListener listener;
  UINT port = StartOnFreePort(listener);
  CClientSocketEx client;
  ASSERT_TRUE(client.ConnectServer("127.0.0.1", port));
  EXPECT_NE(client.GetID(), 0u);
  EXPECT_TRUE(listener.GetByID(client.GetID()));
  CEchoBody request, reply;
  request.m_dwSeq = 42;
  // The length does not fit in 16 bits either, so the long form of the string's count is used as
  // well.
  request.m_strData = CString('z', 70000);  // a long string, several archive buffers
  ASSERT_TRUE(client.GetInfo(OP_ECHO, &request, &reply, OP_ECHO_REPLY, FALSE, -1));
  EXPECT_EQ(reply.m_dwSeq, 42u);
  EXPECT_EQ(reply.m_strData, request.m_strData);
  CClientSocketEx refused;
  // Counts on nothing listening on port 1 of the local machine.
  EXPECT_FALSE(refused.ConnectServer("127.0.0.1", 1));
}

TEST(DbNetPacketTest, BufferedRawTransfer) {
  CClientAndPeer c;
  CClientSocketEx reader;
  // The accepted socket moves into a CClientSocketEx, the class that has BufRecv.
  ASSERT_TRUE(reader.Attach(c.accepted.Detach()));
  std::string data;
  for (int i = 0; i < 10000; ++i) data += (char)('a' + i % 26);
  EXPECT_EQ(c.client.BufSend(data.data(), 5000), 5000);  // one full buffer sent, the rest kept
  EXPECT_EQ(c.client.BufSend(data.data() + 5000, 5000), 5000);
  // The two sends above filled the 4096-byte buffer twice, so 8192 bytes are gone and 1808 remain
  // for the flush.
  EXPECT_EQ(c.client.FlushSendBuf(FALSE), 10000 - 8192);
  EXPECT_EQ(c.client.FlushSendBuf(TRUE), 0);
  std::string got(10000, '\0');
  EXPECT_EQ(reader.BufRecv(got.data(), 10, FALSE), 10);
  // More than one buffer, yet it starts with what the 10-byte read left behind, so the comparison
  // at the end also proves the order.
  EXPECT_EQ(reader.BufRecv(got.data() + 10, 4990, FALSE), 4990);
  EXPECT_EQ(reader.BufRecv(got.data() + 5000, 5000, TRUE), 5000);
  EXPECT_EQ(got, data);
}
