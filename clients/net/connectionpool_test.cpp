/*
 * Checks how a connection pool hands out, takes back, discards and sweeps connections, by running
 * it against a local test peer. The fixture swaps the client settings for ones with a hand-set
 * clock, starts the peer and puts the old settings back afterwards. A test drives the pool through
 * Acquire, Release, Discard and Maintain, then compares what the pool counts with what the peer
 * saw accepted or closed. Idle time follows the fake clock, so a test sets it before the Release
 * or sweep that depends on it.
 */
#include "clients/net/connectionpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "clients/net/clientsettings.h"
#include "clients/testpeer/rightspeer.h"
#include "platform/debugout.h"
#include "platform/thread.h"
#include "platform/wintime.h"

namespace {

// Atomic because the library test changes it while a sweep runs in the background.
std::atomic<time_t> g_now{1000};
time_t FakeNow() { return g_now.load(); }

struct CLines {
  // Collect takes this lock because debug lines may come from a thread other than the test's.
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};
void Collect(void* context, const char* text) {
  CLines* lines = static_cast<CLines*>(context);
  std::lock_guard<std::mutex> guard(lines->m_lock);
  lines->m_lines.push_back(text);
}

class ConnectionPool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the step that can fail: TearDown runs even when SetUp fails, and it restores
    // m_saved.
    m_saved = GetClientSettings();
    CClientSettings s = m_saved;
    s.m_pfnNow = FakeNow;
    s.m_dwConnectTimeout = 2000;
    SetClientSettings(s);
    g_now = 1000;
    ASSERT_TRUE(m_peer.Start());
  }
  void TearDown() override {
    // A failed ASSERT returns before a test's own reset of the sink, whose context is a local of
    // that test.
    SetDebugOutputSink(nullptr, nullptr);
    SetClientSettings(m_saved);
  }
  // Waits until the peer has seen `count` connections end from our side.
  bool WaitClosed(int count) {
    // Gives up after 2000 sleeps of at least 1 ms. The final comparison is for equality, so one
    // closed connection too many fails as well.
    for (int i = 0; i < 2000 && m_peer.ClosedByClient() < count; ++i) Sleep(1);
    return m_peer.ClosedByClient() == count;
  }
  CClientSettings m_saved;
  CRightsPeer m_peer;
};

TEST_F(ConnectionPool, AtTheLimitNoneAtOnceThenTheReleasedOneComesBack) {
  CConnectionPool pool(256);
  std::vector<CNetSocket*> busy;
  for (int i = 0; i < 256; ++i) {
    CNetSocket* s = pool.Acquire("127.0.0.1", m_peer.Port());
    ASSERT_NE(s, nullptr) << i;
    busy.push_back(s);
  }
  DWORD start = GetTickCount();
  EXPECT_EQ(pool.Acquire("127.0.0.1", m_peer.Port()), nullptr);
  EXPECT_LT(GetTickCount() - start, 500u);  // no waiting, no queue
  pool.Release(busy[17]);
  // Getting the same pointer back shows reuse; the peer's total of 256 accepts at the end confirms
  // that no new connection was made.
  EXPECT_EQ(pool.Acquire("127.0.0.1", m_peer.Port()), busy[17]);
  pool.Release(busy[3]);
  pool.Release(busy[3]);  // the second does nothing
  // Counts gives the connections in use, then the idle ones. From 256 in use, one release leaves
  // 255 and 1; the discard of busy[4] below makes it 254 and 1, and the stranger changes nothing.
  EXPECT_EQ(pool.Counts("127.0.0.1", m_peer.Port()), std::make_pair((size_t)255, (size_t)1));
  CNetSocket stranger;
  pool.Release(&stranger);
  pool.Discard(&stranger);
  pool.Discard(busy[4]);
  pool.Discard(busy[4]);
  EXPECT_EQ(pool.Counts("127.0.0.1", m_peer.Port()), std::make_pair((size_t)254, (size_t)1));
  EXPECT_EQ(m_peer.WaitAccepts(256), 256);
}

TEST_F(ConnectionPool, HostCaseSharesOneEndpointAndIdleOnesAreReusedOldestFirst) {
  CConnectionPool pool(8);
  CNetSocket* a = pool.Acquire("LocalHost", m_peer.Port());
  CNetSocket* b = pool.Acquire("localhost", m_peer.Port());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pool.Counts("LOCALHOST", m_peer.Port()).first, 2u);
  // b goes back before a, so b has been idle longer and must come out first.
  pool.Release(b);
  pool.Release(a);
  EXPECT_EQ(pool.Acquire("localhost", m_peer.Port()), b);
  EXPECT_EQ(pool.Acquire("localhost", m_peer.Port()), a);
  EXPECT_EQ(CConnectionPool::EndpointKey("LocalHost", 1234), "localhost:1234");
  // The hex escape ends at H because H is no hex digit; a letter from A to F there would be read
  // as part of the byte.
  EXPECT_EQ(CConnectionPool::EndpointKey("\xC4\xE3Host", 1), "\xC4\xE3host:1");  // only A to Z
}

TEST_F(ConnectionPool, DeadIdleConnectionsAreDroppedInsideAcquire) {
  struct {
    const char* what;
    int kind;  // 0 peer closed, 1 peer reset, 2 unsolicited bytes, 3 marked broken
  } cases[] = {{"closed", 0}, {"reset", 1}, {"bytes", 2}, {"broken", 3}};
  // Runs on through the cases, since one peer counts for all of them. A case adds two: the first
  // connection and its replacement.
  int accepts = 0;
  for (const auto& c : cases) {
    CConnectionPool pool(8);
    CNetSocket* s = pool.Acquire("127.0.0.1", m_peer.Port());
    ASSERT_NE(s, nullptr);
    // The peer has to hold the connection before CloseIdle can end it.
    ASSERT_EQ(m_peer.WaitAccepts(++accepts), accepts);
    if (c.kind == 3) s->MarkBroken();
    pool.Release(s);  // a broken one is discarded here
    if (c.kind == 0 || c.kind == 1) m_peer.CloseIdle(c.kind == 1);
    if (c.kind == 2) {
      // A reply nobody asked for: send a request whose answer stays unread.
      CCheckedMsg request;
      request.SetValue("command", "x");
      CNetSocket* t = pool.Acquire("127.0.0.1", m_peer.Port());
      ASSERT_EQ(t, s);
      request.Send(*t);
      // Released before the answer is awaited, so the bytes arrive on an idle connection.
      pool.Release(t);
      while (t->Wait(CNetSocket::EVENT_READ, 10) == 0) {
      }
    }
    if (c.kind == 1) Sleep(20);  // the RST travels
    CNetSocket* next = pool.Acquire("127.0.0.1", m_peer.Port());
    ASSERT_NE(next, nullptr) << c.what;
    ++accepts;
    EXPECT_EQ(m_peer.WaitAccepts(accepts), accepts) << c.what << ": a new connection in the same call";
    EXPECT_EQ(pool.Counts("127.0.0.1", m_peer.Port()), std::make_pair((size_t)1, (size_t)0)) << c.what;
    pool.Discard(next);
  }
}

TEST_F(ConnectionPool, SweepClosesIdleConnectionsPastTheLimitOnly) {
  CLines lines;
  SetDebugOutputSink(Collect, &lines);
  CConnectionPool pool(8);
  CNetSocket* kept = pool.Acquire("127.0.0.1", m_peer.Port());
  CNetSocket* old1 = pool.Acquire("127.0.0.1", m_peer.Port());
  CNetSocket* old2 = pool.Acquire("127.0.0.1", m_peer.Port());
  CNetSocket* busy = pool.Acquire("127.0.0.1", m_peer.Port());
  ASSERT_TRUE(kept && old1 && old2 && busy);
  g_now = 1000;
  pool.Release(old1);
  pool.Release(old2);
  g_now = 1001;
  pool.Release(kept);
  // A port where nothing listens still gets an endpoint pool, which stays.
  CNetSocket gone;
  gone.CreateStream();
  gone.Bind(0, "127.0.0.1");
  const char* address = nullptr;
  int freePort = 0;
  gone.GetSockName(address, freePort);
  gone.Close();
  // The failed Acquire leaves an endpoint with no connections, which the sweeps below still report
  // with zero counts.
  EXPECT_EQ(pool.Acquire("127.0.0.1", freePort), nullptr);

  g_now = 1300;  // exactly at the limit: kept
  pool.Maintain();
  EXPECT_EQ(pool.Counts("127.0.0.1", m_peer.Port()), std::make_pair((size_t)1, (size_t)3));
  // The numbers fit an idle limit of 300 seconds: old1 and old2, released at 1000, are now idle
  // for 301 and go, while kept, released at 1001, is at exactly 300 and stays.
  g_now = 1301;
  pool.Maintain();
  EXPECT_EQ(pool.Counts("127.0.0.1", m_peer.Port()), std::make_pair((size_t)1, (size_t)1));
  EXPECT_TRUE(WaitClosed(2)) << "the peer sees the end of two connections";
  g_now = 100000;
  pool.Maintain();
  EXPECT_EQ(pool.Counts("127.0.0.1", m_peer.Port()), std::make_pair((size_t)1, (size_t)0));
  EXPECT_TRUE(WaitClosed(3));
  EXPECT_EQ(pool.Acquire("127.0.0.1", m_peer.Port()) != busy, true);

  SetDebugOutputSink(nullptr, nullptr);
  // Endpoints in key order: "127.0.0.1:<free>" and "127.0.0.1:<peer>" as texts.
  std::string peerHead = "Address: 127.0.0.1; Port: " + std::to_string(m_peer.Port()) + "\n";
  std::string goneHead = "Address: 127.0.0.1; Port: " + std::to_string(freePort) + "\n";
  std::vector<std::string> expected;
  const char* counts[] = {"Used: 1;    Unused: 3\n", "Used: 1;    Unused: 1\n", "Used: 1;    Unused: 0\n"};
  // Ports are compared as text, as in the keys: "10000" sorts before "9999".
  bool goneFirst = std::to_string(freePort) < std::to_string(m_peer.Port());
  // One round for each of the three Maintain calls. The counts are those left after that sweep
  // closed its connections.
  for (const char* c : counts) {
    if (goneFirst) expected.insert(expected.end(), {goneHead, "Used: 0;    Unused: 0\n"});
    expected.insert(expected.end(), {peerHead, c});
    if (!goneFirst) expected.insert(expected.end(), {goneHead, "Used: 0;    Unused: 0\n"});
  }
  EXPECT_EQ(lines.m_lines, expected);
}

TEST_F(ConnectionPool, TheLibraryPoolStartsAndStopsItsSweep) {
  CClientSettings s = GetClientSettings();
  s.m_dwSweepPeriod = 100;
  s.m_dwIdleLimit = 0;
  SetClientSettings(s);
  CPoolLibrary library;
  ASSERT_TRUE(library.Start(4));
  ASSERT_NE(library.Pool(), nullptr);
  CNetSocket* socket = library.Pool()->Acquire("127.0.0.1", m_peer.Port());
  ASSERT_NE(socket, nullptr);
  g_now = 1000;
  library.Pool()->Release(socket);
  // At 1000 the idle time would be 0, which is not past a limit of 0, so the clock has to move.
  g_now = 1001;  // idle for more than 0 seconds: the next sweep closes it
  EXPECT_TRUE(WaitClosed(1));
  DWORD start = GetTickCount();
  library.Stop();
  EXPECT_LT(GetTickCount() - start, 200u);
  EXPECT_EQ(library.Pool(), nullptr);
}

}  // namespace
