// JYSocket over loopback: streams, datagrams, copies, failures.
#include "tools/misc/jysocket.h"

#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

const char* LOOPBACK = "127.0.0.1";

// A listener on loopback; its port.
UINT Listen(JYSocket& server) {
  EXPECT_TRUE(server.Create(0, JYSOCK_STREAM, LOOPBACK));
  EXPECT_TRUE(server.Listen(4));
  const char* host = nullptr;
  UINT port = 0;
  EXPECT_TRUE(server.GetSockName(host, port));
  EXPECT_STREQ(host, LOOPBACK);
  EXPECT_NE(port, 0u);
  return port;
}

// A connected pair over a fresh listener: client side, accepted side.
void Connect(JYSocket& client, JYSocket& accepted) {
  JYSocket server;
  UINT port = Listen(server);
  ASSERT_TRUE(client.Create());
  ASSERT_TRUE(client.Connect(LOOPBACK, port));
  ASSERT_TRUE(server.Accept(accepted));
}

TEST(JYSocket, StreamRoundTripAndNames) {
  JYSocket server;
  UINT port = Listen(server);
  JYSocket client;
  ASSERT_TRUE(client.Create(0, JYSOCK_STREAM, nullptr));
  ASSERT_TRUE(client.Connect("localhost", port));  // a name, resolved
  JYSocket accepted;
  sockaddr_in from;
  int fromLength = (int)sizeof(from);
  ASSERT_TRUE(server.Accept(accepted, reinterpret_cast<sockaddr*>(&from), &fromLength));
  ASSERT_TRUE(accepted.IsOpen());

  const char* host = nullptr;
  UINT clientPort = 0, peerPort = 0;
  ASSERT_TRUE(client.GetSockName(host, clientPort));
  ASSERT_TRUE(accepted.GetPeerName(host, peerPort));
  EXPECT_STREQ(host, LOOPBACK);
  EXPECT_EQ(peerPort, clientPort);
  EXPECT_EQ(ntohs(from.sin_port), clientPort);
  ASSERT_TRUE(client.GetPeerName(host, peerPort));
  EXPECT_EQ(peerPort, port);

  // Several megabytes need many sends and receives: the loops must add up.
  std::vector<char> data(4 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 131 + (i >> 12));
  std::vector<char> got(data.size());
  int received = 0;
  std::thread reader([&] { received = accepted.ReceiveAll(got.data(), (int)got.size()); });
  EXPECT_EQ(client.SendAll(data.data(), (int)data.size()), (int)data.size());
  reader.join();
  EXPECT_EQ(received, (int)data.size());
  EXPECT_TRUE(got == data);

  // Closing the client: the other side reads 0.
  client.Close();
  EXPECT_FALSE(client.IsOpen());
  char c;
  EXPECT_EQ(accepted.Receive(&c, 1), 0);
  client.Close();  // closed twice: nothing happens
}

TEST(JYSocket, ShortCountsWhenThePeerCloses) {
  JYSocket client, accepted;
  Connect(client, accepted);
  ASSERT_EQ(client.SendAll("abcdef", 6), 6);
  client.Close();
  char buffer[10];
  EXPECT_EQ(accepted.ReceiveAll(buffer, 10), 6);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");

  // Zero bytes make no call: the last error stays as it was.
  JYSocket closed;
  WSASetLastError(12345);
  EXPECT_EQ(closed.SendAll("x", 0), 0);
  EXPECT_EQ(closed.ReceiveAll(buffer, 0), 0);
  EXPECT_EQ(WSAGetLastError(), 12345);
  // A closed object fails every call.
  EXPECT_EQ(closed.SendAll("x", 1), 0);
  EXPECT_EQ(closed.Send("x", 1), -1);
  EXPECT_FALSE(closed.Listen());
  const char* host;
  UINT port;
  EXPECT_FALSE(closed.GetPeerName(host, port));
}

TEST(JYSocket, CreateClosesTheOldSocketAndFailsClosed) {
  JYSocket a;
  UINT port = Listen(a);
  // Re-creating closes the listener: a connection to its port is refused.
  ASSERT_TRUE(a.Create(0, JYSOCK_STREAM, LOOPBACK));
  JYSocket probe;
  ASSERT_TRUE(probe.Create());
  EXPECT_FALSE(probe.Connect(LOOPBACK, port));
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);

  // A port in use: false, and the object is left closed.
  JYSocket holder;
  UINT busy = Listen(holder);
  JYSocket b;
  EXPECT_FALSE(b.Create(busy, JYSOCK_STREAM, LOOPBACK));
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  EXPECT_FALSE(b.IsOpen());
  EXPECT_EQ(b.GetHandle(), INVALID_SOCKET);

  // A local address that is not dotted text is refused.
  EXPECT_FALSE(b.Create(0, JYSOCK_STREAM, "localhost"));
  EXPECT_FALSE(b.IsOpen());
}

TEST(JYSocket, UnresolvedHostFailsAtOnce) {
  JYSocket s;
  ASSERT_TRUE(s.Create());
  EXPECT_FALSE(s.Connect("no-such-host.invalid", 80));
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  EXPECT_FALSE(s.Connect(nullptr, 80));
  JYSocket d;
  ASSERT_TRUE(d.Create(0, JYSOCK_DGRAM, LOOPBACK));
  EXPECT_EQ(d.SendTo("x", 1, 9, "no-such-host.invalid"), -1);
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
}

TEST(JYSocket, Datagrams) {
  JYSocket receiver, sender;
  ASSERT_TRUE(receiver.Create(0, JYSOCK_DGRAM, LOOPBACK));
  ASSERT_TRUE(sender.Create(0, JYSOCK_DGRAM, LOOPBACK));
  const char* host = nullptr;
  UINT port = 0, senderPort = 0;
  ASSERT_TRUE(receiver.GetSockName(host, port));
  ASSERT_TRUE(sender.GetSockName(host, senderPort));

  EXPECT_EQ(sender.SendTo("hello", 5, port, LOOPBACK), 5);
  char buffer[16];
  host = nullptr;
  UINT from = 0;
  EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof(buffer), host, from), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_STREQ(host, LOOPBACK);
  EXPECT_EQ(from, senderPort);

  // Flags reach the call: a peek leaves the datagram for the next read.
  EXPECT_EQ(sender.SendTo("abc", 3, port, "localhost"), 3);
  EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof(buffer), host, from, MSG_PEEK), 3);
  EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof(buffer), host, from), 3);

  // Host and port stay untouched when the call fails.
  ULONG on = 1;
  ASSERT_TRUE(receiver.IOCtl(FIONBIO, &on));
  host = "unchanged";
  from = 77;
  EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof(buffer), host, from), -1);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_STREQ(host, "unchanged");
  EXPECT_EQ(from, 77u);

  // A null host means the broadcast address: refused while SO_BROADCAST is
  // off, so nothing leaves the machine.
  EXPECT_EQ(sender.SendTo("x", 1, port, nullptr), -1);
  EXPECT_EQ(WSAGetLastError(), WSAEACCES);
}

TEST(JYSocket, CopiesHoldTheirOwnDescriptor) {
  JYSocket client, accepted;
  Connect(client, accepted);
  {
    JYSocket copy(client);
    ASSERT_TRUE(copy.IsOpen());
    EXPECT_NE(copy.GetHandle(), client.GetHandle());
    EXPECT_EQ(copy.SendAll("ab", 2), 2);
  }  // the copy's destruction leaves the original open
  EXPECT_EQ(client.SendAll("cd", 2), 2);
  JYSocket assigned;
  assigned = client;
  client.Close();
  EXPECT_EQ(assigned.SendAll("ef", 2), 2);
  char buffer[6];
  EXPECT_EQ(accepted.ReceiveAll(buffer, 6), 6);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  JYSocket closedCopy(client);
  EXPECT_FALSE(closedCopy.IsOpen());
}

TEST(JYSocket, AcceptReplacesWhatTheTargetHeld) {
  JYSocket server;
  UINT port = Listen(server);
  JYSocket first, second, accepted;
  ASSERT_TRUE(first.Create());
  ASSERT_TRUE(first.Connect(LOOPBACK, port));
  ASSERT_TRUE(second.Create());
  ASSERT_TRUE(second.Connect(LOOPBACK, port));
  ASSERT_TRUE(server.Accept(accepted));
  ASSERT_TRUE(server.Accept(accepted));  // the first connection is closed
  char c;
  EXPECT_EQ(first.Receive(&c, 1), 0);
  ASSERT_EQ(second.SendAll("z", 1), 1);
  EXPECT_EQ(accepted.Receive(&c, 1), 1);
  EXPECT_EQ(c, 'z');

  // The handle form hands the caller a descriptor of its own.
  JYSocket third;
  ASSERT_TRUE(third.Create());
  ASSERT_TRUE(third.Connect(LOOPBACK, port));
  SOCKET handle = INVALID_SOCKET;
  ASSERT_TRUE(server.Accept(handle));
  EXPECT_NE(handle, INVALID_SOCKET);
  closesocket(handle);
  server.Close();
  EXPECT_FALSE(server.Accept(handle));
  EXPECT_EQ(handle, INVALID_SOCKET);
}

TEST(JYSocket, OptionsAndControl) {
  JYSocket client, accepted;
  Connect(client, accepted);
  int on = 1, value = 0, length = (int)sizeof(value);
  ASSERT_TRUE(client.SetSockOpt(TCP_NODELAY, &on, sizeof(on), IPPROTO_TCP));
  ASSERT_TRUE(client.GetSockOpt(TCP_NODELAY, &value, &length, IPPROTO_TCP));
  EXPECT_NE(value, 0);
  EXPECT_EQ(length, (int)sizeof(value));
  ASSERT_TRUE(client.SetSockOpt(SO_KEEPALIVE, &on, sizeof(on)));  // level defaults to the socket
  value = 0;
  ASSERT_TRUE(client.GetSockOpt(SO_KEEPALIVE, &value, &length));
  EXPECT_NE(value, 0);

  ULONG nonBlocking = 1;
  ASSERT_TRUE(accepted.IOCtl(FIONBIO, &nonBlocking));
  char buffer[8];
  EXPECT_EQ(accepted.Receive(buffer, 8), -1);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_EQ(client.SendAll("1234", 4), 4);
  ULONG waiting = 0;
  for (int i = 0; i < 200 && waiting < 4; ++i) {
    ASSERT_TRUE(accepted.IOCtl(FIONREAD, &waiting));
    if (waiting < 4) usleep(5000);
  }
  EXPECT_EQ(waiting, 4u);
  EXPECT_FALSE(accepted.IOCtl(12345, &waiting));
}

}  // namespace
