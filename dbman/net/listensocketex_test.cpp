// The listener: many clients, stopping, reaping, limits and idle checks,
// connection ids, an idle listen thread, and a load of request/reply pairs.
#include "dbman/net/listensocketex.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <set>
#include <thread>

#include "dbman/net/nettest.h"
#include "dbman/net/workthread.h"

using namespace dbnettest;

namespace {

// Only a result of exactly 0, the stream socket's sign of an orderly end, counts as closed; a byte
// that arrives makes this false.
bool PeerClosed(CThreadSocket& socket) {
  char byte;
  return socket.Receive(&byte, 1, 0, 3000000) == 0;
}

// User plus system time of all threads in the process, not just the listener's. For example, 1 s
// 700000 us of user and 0 s 500000 us of system time give 1 + 1.2 = 2.2.
double ProcessCpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

TEST(DbNetListenTest, ServesFiftyClientsAndStopsThemAllWithinTwoSeconds) {
  CEchoListener listener;
  UINT port = StartOnFreePort(listener);
  std::vector<std::unique_ptr<CClientSocketEx>> clients;
  for (int i = 0; i < 50; ++i) {
    clients.push_back(std::make_unique<CClientSocketEx>());
    ASSERT_TRUE(clients.back()->ConnectServer("127.0.0.1", port)) << i;
  }
  // OnAccept lists a connection before it starts its thread, so a client that thread has answered
  // is already counted.
  EXPECT_EQ(listener.ClientCount(), 50);
  for (int i = 0; i < 50; ++i) {
    CEchoBody request, reply;
    request.m_dwSeq = (DWORD)i;
    ASSERT_TRUE(clients[i]->GetInfo(OP_ECHO, &request, &reply, OP_ECHO_REPLY, FALSE, -1));
    EXPECT_EQ(reply.m_dwSeq, (DWORD)i);
  }
  // The clients are stopped one after another, so 2000 ms for 50 of them leaves about 40 ms each;
  // a stop that waited out a long timeout per client would fail here.
  ULONGLONG start = GetTickCount64();
  listener.StopServer();
  EXPECT_LT(GetTickCount64() - start, 2000u);
  EXPECT_EQ(listener.ClientCount(), 0);
  EXPECT_EQ(listener.GetListenThread(), nullptr);
  EXPECT_FALSE(listener.IsStart());
  for (auto& client : clients) EXPECT_TRUE(PeerClosed(*client));
  CClientSocketEx late;
  EXPECT_FALSE(late.ConnectSocket("127.0.0.1", port));
  // And it listens again.
  ASSERT_TRUE(listener.Restart(0));
  // Port 0 may bind a different port than before, so the new one is asked from the listener
  // instead of reusing `port`.
  CClientSocketEx again;
  EXPECT_TRUE(again.ConnectServer("127.0.0.1", LocalPort(listener)));
}

TEST(DbNetListenTest, FinishedClientsAreReaped) {
  CEchoListener listener;
  UINT port = StartOnFreePort(listener);
  {
    // The inner scope ends the clients while the listener still runs, so its own sweep has to
    // remove them, not StopServer.
    std::vector<std::unique_ptr<CClientSocketEx>> clients;
    for (int i = 0; i < 20; ++i) {
      clients.push_back(std::make_unique<CClientSocketEx>());
      ASSERT_TRUE(clients.back()->ConnectServer("127.0.0.1", port));
    }
    EXPECT_EQ(listener.ClientCount(), 20);
  }  // all close their end
  // A turn deletes at most one client, so twenty need at least twenty turns. They fit into the
  // time because the listener does not wait between turns while ended clients are left.
  EXPECT_TRUE(WaitFor([&] { return listener.ClientCount() == 0; }, 2000)) << listener.ClientCount();
}

TEST(DbNetListenTest, AFoundConnectionOutlivesItsReaping) {
  CEchoListener listener;
  UINT port = StartOnFreePort(listener);
  auto client = std::make_unique<CClientSocketEx>();
  ASSERT_TRUE(client->ConnectServer("127.0.0.1", port));
  // GetByID adds a reference under the list lock, so the sweep's Release drops only the list's
  // share. Declared after the listener, `found` is destroyed first and lets go while the listener
  // still exists.
  CClientRef found = listener.GetByID(client->GetID());
  ASSERT_TRUE(found);
  client.reset();
  ASSERT_TRUE(WaitFor([&] { return listener.ClientCount() == 0; }, 2000));
  // Still ours to use (ASan would see a freed one): closed, its id kept.
  EXPECT_FALSE(found->IsStart());
  EXPECT_NE(found->GetID(), 0u);
  EXPECT_FALSE(found->SendPacket(OP_ECHO, nullptr));
}

TEST(DbNetListenTest, ALimitOfNAdmitsNPlusOne) {
  CEchoListener listener(0);
  UINT port = StartOnFreePort(listener);
  CClientSocketEx first, second;
  ASSERT_TRUE(first.ConnectServer("127.0.0.1", port));
  // A plain ConnectSocket, because the TCP connection succeeds even though the listener then drops
  // it without an answer. With limit 0 the first client passes (0 > 0 is false) and the second
  // does not (1 > 0).
  ASSERT_TRUE(second.ConnectSocket("127.0.0.1", port));
  EXPECT_TRUE(PeerClosed(second));  // closed before any answer
  EXPECT_EQ(listener.ClientCount(), 1);
  EXPECT_TRUE(listener.IsLimitClient());
  CEchoBody request, reply;
  EXPECT_TRUE(first.GetInfo(OP_ECHO, &request, &reply, OP_ECHO_REPLY, FALSE, -1));
}

TEST(DbNetListenTest, IdleCheckWithMinusOneSecondsDeletesEveryClient) {
  // A client counts as idle when its idle time exceeds the given seconds, so with -1 even one that
  // has just connected qualifies.
  CEchoListener listener(-1, 1, -1);
  EXPECT_TRUE(listener.IsAutoCheck());
  UINT port = StartOnFreePort(listener);
  CClientSocketEx client;
  ASSERT_TRUE(client.ConnectSocket("127.0.0.1", port));
  EXPECT_TRUE(PeerClosed(client));
  EXPECT_TRUE(WaitFor([&] { return listener.ClientCount() == 0; }, 2000));
}

TEST(DbNetListenTest, ConnectionIdsAreNeverGivenTwice) {
  CEchoListener listener;
  UINT port = StartOnFreePort(listener);
  std::set<DWORD> seen;
  // Stays connected through the whole loop, so its id must remain distinct and findable while 200
  // others come and go.
  std::unique_ptr<CClientSocketEx> held = std::make_unique<CClientSocketEx>();
  ASSERT_TRUE(held->ConnectServer("127.0.0.1", port));
  seen.insert(held->GetID());
  for (int i = 0; i < 200; ++i) {
    CClientSocketEx client;
    ASSERT_TRUE(client.ConnectServer("127.0.0.1", port)) << i;
    // Each client closes at the end of its round, which frees its descriptor number for the next
    // one; ids built on descriptors would repeat here. The insert reports false for a repeated id.
    EXPECT_TRUE(seen.insert(client.GetID()).second) << "id " << client.GetID() << " given twice";
    CClientRef found = listener.GetByID(client.GetID());
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->IsStart());
  }
  EXPECT_TRUE(listener.GetByID(held->GetID()));
}

TEST(DbNetListenTest, AnIdleListenerDoesNotSpin) {
  CEchoListener listener;
  StartOnFreePort(listener);
  // Lets the thread finish starting, so that its first turns and start-up cost stay out of the
  // measurement.
  ASSERT_TRUE(WaitFor([&] { return listener.GetListenThread()->GetTurns() > 0; }, 2000));
  LONG turns = listener.GetListenThread()->GetTurns();
  double cpu = ProcessCpuSeconds();
  Sleep(1000);
  EXPECT_LE(listener.GetListenThread()->GetTurns() - turns, 6);
  Sleep(9000);
  double spent = ProcessCpuSeconds() - cpu;
  // A spinning listener burns whole seconds; the margin is for a loaded
  // machine, where the sanitizers' own threads and wake-ups cost more.
  EXPECT_LT(spent, 0.5) << "CPU seconds over 10 idle seconds";
  // Counted from the same start as the check after one second, so 55 turns cover the full ten
  // seconds, not only the last nine.
  EXPECT_LE(listener.GetListenThread()->GetTurns() - turns, 55);
}

TEST(DbNetListenTest, FiftyClientsTimesAThousandPairs) {
  CEchoListener listener;
  UINT port = StartOnFreePort(listener);
  const int CLIENTS = 50, PAIRS = 1000;
  // The worker threads count failures here, and the main thread alone judges them after the joins.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < CLIENTS; ++c) {
    // `c` is captured by value because the loop changes it while the threads run; the rest may be
    // references since the joins come before those locals end.
    threads.emplace_back([&, c] {
      CClientSocketEx client;
      if (!client.ConnectServer("127.0.0.1", port)) {
        ++failures;
        return;
      }
      CEchoBody request, reply;
      for (int i = 0; i < PAIRS; ++i) {
        // Unique across all clients: client 3, pair 7 sends 3007, and the last is 49999. A reply
        // delivered to the wrong client or out of turn therefore shows as a mismatch.
        request.m_dwSeq = (DWORD)(c * PAIRS + i);
        request.m_strData.Format("client %d pair %d", c, i);
        if (!client.GetInfo(OP_ECHO, &request, &reply, OP_ECHO_REPLY, FALSE, -1) ||
            reply.m_dwSeq != request.m_dwSeq || reply.m_strData != request.m_strData) {
          ++failures;
          return;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}
