// Request/reply pairs per second of the database network layer (a packet
// server with one thread per connection, 64-byte bodies) on 1 and on 50
// loopback connections, beside a ping-pong of the same bytes on plain
// loopback sockets with one thread per connection (the limit).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/benchclock.h"
#include "dbman/net/clientsocketex.h"
#include "dbman/net/listensocketex.h"
#include "platform/carchive.h"

namespace {

const WORD OP_ECHO = 100;
const WORD OP_ECHO_REPLY = 101;
const int BODY = 64;
const int PACKET = 10 + BODY;
const double SECONDS = 2.0;

class CBlock : public CObject {
 public:
  // No length precedes the bytes, so both ends rely on BODY being 64. A body that ends early
  // raises endOfFile instead of leaving a half-filled block.
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring()) {
      ar.Write(m_bytes, BODY);
    } else if (ar.Read(m_bytes, BODY) != (UINT)BODY) {
      AfxThrowArchiveException(CArchiveException::endOfFile);
    }
  }
  BYTE m_bytes[BODY] = {};
};

class CEchoConnection : public CClientSocketEx {
 public:
  using CClientSocketEx::CClientSocketEx;
  int CreateReceiveContent(const CPacketHead& head) override {
    if (head.m_wOp != OP_ECHO) return CClientSocketEx::CreateReceiveContent(head);
    m_pReceived = new CBlock;
    return CONTENT_OWNED;
  }
  // The received block goes straight back as the reply body, which is how byte 0 returns to the
  // client for its check. Other ops go to the base class, here and in CreateReceiveContent.
  BOOL DealWithPacket(const CPacketHead& head, CObject* body) override {
    if (head.m_wOp != OP_ECHO) return CClientSocketEx::DealWithPacket(head, body);
    CPacketHead reply(OP_ECHO_REPLY, 0);
    return SendPacket(reply, body, TRUE);
  }
};

class CEchoListener : public CListenSocketEx {
 public:
  // Terminate has to run while the object is still a CEchoListener: once this destructor has
  // ended, a virtual call to CreateSocket no longer reaches the override below.
  ~CEchoListener() override { Terminate(); }
 protected:
  CClientSocketEx* CreateSocket() override { return new CEchoConnection(this); }
};

UINT PortOf(CThreadSocket& s) {
  CString address;
  UINT port = 0;
  s.GetSockName(address, port);
  return port;
}

// Runs `connections` client threads for SECONDS; returns pairs per second.
template <class Client>
double Drive(int connections, Client client) {
  std::atomic<bool> stop{false};
  std::atomic<long> pairs{0};
  std::vector<std::thread> threads;
  double start = Now();
  // A client returns its count once, when it ends, so the threads do not contend for the shared
  // counter during the run.
  for (int i = 0; i < connections; ++i) threads.emplace_back([&] { pairs += client(stop); });
  while (Now() - start < SECONDS) usleep(10000);
  stop = true;
  for (auto& t : threads) t.join();
  // The clock is read after the joins, so the time also covers exchanges still under way when stop
  // was set.
  return pairs.load() / (Now() - start);
}

double OurPairs(int connections) {
  CEchoListener listener;
  if (!listener.StartListen(0)) return 0;
  UINT port = PortOf(listener);
  return Drive(connections, [port](std::atomic<bool>& stop) {
    CClientSocketEx client;
    // The literal is 0L because every return in a lambda with a deduced type must agree, and n is
    // long.
    if (!client.ConnectServer("127.0.0.1", port)) return 0L;
    CBlock request, reply;
    long n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      // The low byte of the counter marks each request, so a reply left over from the exchange
      // before is noticed: n = 255 sends 255, n = 256 sends 0.
      request.m_bytes[0] = (BYTE)n;
      if (!client.GetInfo(OP_ECHO, &request, &reply, OP_ECHO_REPLY, FALSE, -1) || reply.m_bytes[0] != (BYTE)n) {
        fprintf(stderr, "exchange failed\n");
        return n;
      }
      ++n;
    }
    return n;
  });
}

// TCP may deliver or accept fewer bytes than asked, so this loops until count is reached. A closed
// peer or an error gives false, and MSG_NOSIGNAL turns a send to a closed peer into an error
// instead of SIGPIPE.
bool Exactly(int fd, BYTE* buffer, int count, bool receive) {
  int done = 0;
  while (done < count) {
    ssize_t r = receive ? recv(fd, buffer + done, count - done, 0)
                        : send(fd, buffer + done, count - done, MSG_NOSIGNAL);
    if (r <= 0) return false;
    done += (int)r;
  }
  return true;
}

double PlainPairs(int connections) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(a);
  if (bind(listener, (sockaddr*)&a, sizeof(a)) != 0 || listen(listener, 64) != 0) return 0;
  // The bind left the port at zero for the system to choose. This writes the chosen port back into
  // a, which the clients then connect to.
  getsockname(listener, (sockaddr*)&a, &length);
  std::vector<std::thread> servers;
  std::thread acceptor([&] {
    for (int i = 0; i < connections; ++i) {
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      servers.emplace_back([fd] {
        BYTE packet[PACKET];
        while (Exactly(fd, packet, PACKET, true) && Exactly(fd, packet, PACKET, false)) {
        }
        close(fd);
      });
    }
  });
  double rate = Drive(connections, [&a](std::atomic<bool>& stop) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (connect(fd, (sockaddr*)&a, sizeof(a)) != 0) return 0L;
    BYTE packet[PACKET] = {};
    long n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      if (!Exactly(fd, packet, PACKET, false) || !Exactly(fd, packet, PACKET, true)) break;
      ++n;
    }
    close(fd);
    return n;
  });
  // Only the acceptor adds to servers, so it must be joined before the vector is walked. The
  // server threads end by themselves, since each client has closed its socket and recv returns 0.
  acceptor.join();
  for (auto& t : servers) t.join();
  close(listener);
  return rate;
}

}  // namespace

int main() {
  printf("request/reply pairs per second, %d-byte body, loopback, %.0f s each\n", BODY, SECONDS);
  printf("%-12s %14s %14s %8s\n", "connections", "QELDBMAN", "plain sockets", "ratio");
  for (int connections : {1, 50}) {
    double ours = OurPairs(connections);
    double plain = PlainPairs(connections);
    printf("%-12d %14.0f %14.0f %8.2f\n", connections, ours, plain, plain > 0 ? ours / plain : 0);
  }
  return 0;
}
