// The client session table with a fake millisecond clock: expiry at the
// timeout's edge, tick wrap-around, the limit, sweeps and concurrent adds.
#include "JysPlugin/Ipkit/ipsession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The tests drive the process-wide session table through its public functions, with m_now in place
// of the system tick count until the last test brings the real clock back. The table, the limit
// and the clock outlive a single test, so SetUp and TearDown both reset them. AddSession and
// IsSessionActive sweep expired sessions, while SessionCount only counts, so an expiry shows in
// the count after one of those two calls. IsSessionActive also restarts the idle time of the
// session it finds, so the order of checks inside a test matters.
class IpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearSession();
    SettingSessionCount(10);
    SetSessionClock([this] { return m_now.load(); });
  }
  void TearDown() override {
    // The installed clock holds the fixture's this pointer, so it has to go before the fixture and
    // m_now are destroyed.
    SetSessionClock(nullptr);
    ClearSession();
    SettingSessionCount(10);
  }
  std::atomic<uint32_t> m_now{5000};
};

TEST_F(IpSessionTest, AliveAtTheTimeoutGoneOneMillisecondLater) {
  ASSERT_EQ(AddSession("10.0.0.1", 1000), 1);
  m_now += 1000;
  EXPECT_EQ(IsSessionActive("10.0.0.1"), 1);  // refreshed at 6000
  m_now += 1000;
  EXPECT_EQ(IsSessionActive("10.0.0.1"), 1);
  // The last check refreshed the session at 7000, so at 8001 it has been idle for 1001 ms, and
  // 1001 > 1000 removes it.
  m_now += 1001;
  EXPECT_EQ(IsSessionActive("10.0.0.1"), 0);
  EXPECT_EQ(SessionCount(), 0u);
}

TEST_F(IpSessionTest, TickWrapAround) {
  m_now = 0xFFFFFF00u;
  ASSERT_EQ(AddSession("10.0.0.1", 1000), 1);
  // In 32-bit arithmetic 0x2E8 - 0xFFFFFF00 is 0x3E8, or 1000, which does not exceed the timeout.
  m_now = 0x000002E8u;  // 1000 ms later, past the wrap
  EXPECT_EQ(IsSessionActive("10.0.0.1"), 1);
  m_now = 0x000002E8u + 1001;
  EXPECT_EQ(IsSessionActive("10.0.0.1"), 0);
}

TEST_F(IpSessionTest, AnExistingSessionKeepsItsTimeout) {
  ASSERT_EQ(AddSession("10.0.0.1", 100), 1);
  // This call finds the live session, so it returns 1 without storing 100000; 101 ms of idle time
  // then exceeds the 100 kept from the first call.
  EXPECT_EQ(AddSession("10.0.0.1", 100000), 1);
  m_now += 101;
  EXPECT_EQ(IsSessionActive("10.0.0.1"), 0);
}

TEST_F(IpSessionTest, TheEleventhWaitsUntilOneExpires) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(AddSession("10.0.0." + std::to_string(i), i == 3 ? 50 : 10000), 1) << i;
  EXPECT_EQ(AddSession("10.0.1.1", 10000), 0);
  EXPECT_EQ(SessionCount(), 10u);
  m_now += 51;
  // AddSession sweeps before it tests the limit: session 3, idle 51 ms against 50, leaves and
  // frees the tenth place.
  EXPECT_EQ(AddSession("10.0.1.1", 10000), 1);
  EXPECT_EQ(IsSessionActive("10.0.0.3"), 0);
  // A lowered limit refuses new ones until enough end; 0 refuses all.
  SettingSessionCount(5);
  EXPECT_EQ(AddSession("10.0.2.1", 10000), 0);
  EXPECT_EQ(IsSessionActive("10.0.0.0"), 1);  // the others stay
  ClearSession();
  SettingSessionCount(0);
  EXPECT_EQ(AddSession("10.0.2.1", 10000), 0);
}

TEST_F(IpSessionTest, AdjacentExpiredSessionsGoInOneSweep) {
  ASSERT_EQ(AddSession("a", 10000), 1);
  ASSERT_EQ(AddSession("b", 10), 1);
  ASSERT_EQ(AddSession("c", 10), 1);
  ASSERT_EQ(AddSession("d", 10000), 1);
  m_now += 11;
  // An address without a session still causes the sweep, which drops b and c, both idle 11 ms
  // against 10.
  EXPECT_EQ(IsSessionActive("zz"), 0);
  EXPECT_EQ(SessionCount(), 2u);
  EXPECT_EQ(IsSessionActive("a"), 1);
  EXPECT_EQ(IsSessionActive("d"), 1);
}

TEST_F(IpSessionTest, DeleteRemovesOnlyThatAddress) {
  for (const char* a : {"a", "b", "c"}) ASSERT_EQ(AddSession(a, 10000), 1);
  DeleteSession("b");
  DeleteSession("nobody");
  EXPECT_EQ(SessionCount(), 2u);
  EXPECT_EQ(IsSessionActive("a"), 1);
  EXPECT_EQ(IsSessionActive("b"), 0);
  EXPECT_EQ(IsSessionActive("c"), 1);
}

TEST_F(IpSessionTest, TimeoutZeroAndExactAddresses) {
  ASSERT_EQ(AddSession("10.0.0.1", 0), 1);
  // An idle time of 0 is not greater than a timeout of 0, so the session lives until the tick
  // changes.
  EXPECT_EQ(IsSessionActive("10.0.0.1"), 1);  // the tick has not moved
  EXPECT_EQ(IsSessionActive("10.0.0.01"), 0);
  ASSERT_EQ(AddSession("10.0.0.01", 1000), 1);
  EXPECT_EQ(SessionCount(), 2u);
  m_now += 1;
  EXPECT_EQ(IsSessionActive("10.0.0.1"), 0);
  EXPECT_EQ(IsSessionActive("10.0.0.01"), 1);
  // The stored address holds 51 bytes.
  EXPECT_EQ(AddSession(std::string(51, 'x'), 1000), 1);
  EXPECT_EQ(AddSession(std::string(52, 'x'), 1000), 0);
  EXPECT_EQ(IsSessionActive(std::string(51, 'x')), 1);
}

TEST_F(IpSessionTest, EightThreadsAddingOneAddressMakeOneSession) {
  SetSessionClock(nullptr);  // the real clock, read from many threads
  std::vector<std::thread> threads;
  std::atomic<int> ones{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&ones] {
      // A call returns 1 whether it adds the session or refreshes it, so 8 threads with 200 calls
      // each sum to 1600.
      for (int i = 0; i < 200; ++i) ones += AddSession("10.9.9.9", 60000);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ones.load(), 1600);
  EXPECT_EQ(SessionCount(), 1u);
}

}  // namespace
