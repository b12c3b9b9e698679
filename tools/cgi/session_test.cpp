// Sessions: ids, items, expiry on a test clock, removal while in use and
// many threads on the table at once.
#include "tools/cgi/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

std::atomic<time_t> g_now{1000000};
time_t TestClock() { return g_now.load(); }

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { SessionTable::SetClock(&TestClock); }
  void TearDown() override { SessionTable::SetClock(nullptr); }

  static void* Block(const char* text) {
    void* b = std::malloc(std::strlen(text) + 1);
    std::strcpy(static_cast<char*>(b), text);
    return b;
  }
  static bool Alive(const std::string& id) {
    Session probe(id);
    return probe.GetSessionID() == id;
  }
};

TEST_F(SessionTest, IdsAreSixteenCapitalsAndDistinct) {
  std::set<std::string> ids;
  std::vector<Session*> held;
  for (int i = 0; i < 200; ++i) {
    held.push_back(new Session(""));
    std::string id = held.back()->GetSessionID();
    ASSERT_EQ(id.size(), 16u);
    for (char c : id) ASSERT_TRUE(c >= 'A' && c <= 'Z') << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 200u);
  for (Session* s : held) delete s;
}

TEST_F(SessionTest, ItemsInsertReplaceDelete) {
  std::string id;
  {
    Session s("");
    id = s.GetSessionID();
    EXPECT_FALSE(s.Insert("Key", Block("one")));
    EXPECT_TRUE(s.Insert("KEY", Block("two")));  // a replacement answers true; "one" was freed
    EXPECT_TRUE(s.Exist("key"));
    EXPECT_STREQ(static_cast<const char*>(s["kEy"]), "two");
    EXPECT_FALSE(s.Delete("missing"));
    EXPECT_EQ(s.Get("missing"), nullptr);
    EXPECT_FALSE(s.Insert("other", Block("x")));
    EXPECT_TRUE(s.Delete("OTHER"));
    EXPECT_EQ(s.GetTimeout(), 20);
  }
  Session again(id);
  EXPECT_EQ(again.GetSessionID(), id);
  EXPECT_STREQ(static_cast<const char*>(again.Get("key")), "two");
  again.Delete("key");
}

TEST_F(SessionTest, EmptySessionIsDroppedAtHandleEnd) {
  std::string id;
  {
    Session s("");
    id = s.GetSessionID();
  }
  EXPECT_FALSE(Alive(id));
}

TEST_F(SessionTest, IdleExpiryCountsItemOperationsOnly) {
  std::string id;
  {
    Session s("");
    id = s.GetSessionID();
    s.Insert("v", Block("1"));
  }
  g_now += 19 * 60;
  { Session look(id); }  // a lookup does not touch
  g_now += 60 - 1;
  EXPECT_TRUE(Alive(id));
  g_now += 1;  // 20 minutes since the last item operation
  EXPECT_FALSE(Alive(id));

  {
    Session s("");
    id = s.GetSessionID();
    s.Insert("v", Block("1"));
    s.SetTimeout(0);
  }
  EXPECT_FALSE(Alive(id));  // timeout 0: gone at the next lookup
}

TEST_F(SessionTest, AbandonStartsOver) {
  Session s("");
  const std::string old = s.GetSessionID();
  s.Insert("v", Block("1"));
  s.Abandon();
  EXPECT_NE(s.GetSessionID(), old);
  EXPECT_EQ(s.Get("v"), nullptr);
  EXPECT_EQ(s.GetTimeout(), 20);
  EXPECT_FALSE(Alive(old));
}

TEST_F(SessionTest, RemovedWhileHeldStaysUsable) {
  // One call holds the session while another abandons it and a third purges:
  // the first keeps working on its values until its handle ends.
  Session a("");
  const std::string id = a.GetSessionID();
  a.Insert("v", Block("kept"));
  {
    Session b(id);
    b.Abandon();
  }
  EXPECT_FALSE(Alive(id));
  EXPECT_STREQ(static_cast<const char*>(a.Get("v")), "kept");
  a.SetTimeout(0);
  { Session c(""); }  // purges everything with timeout 0
  EXPECT_TRUE(a.Insert("v", Block("still")));
  EXPECT_STREQ(static_cast<const char*>(a.Get("v")), "still");
}

TEST_F(SessionTest, StoreByOneHandleSurvivesOtherHandleEnd) {
  // Handle A ends while the session is still empty, B then stores: the value
  // must not be dropped with A.
  Session* a = new Session("");
  const std::string id = a->GetSessionID();
  Session b(id);
  delete a;
  b.Insert("v", Block("1"));
  EXPECT_TRUE(Alive(id));
}

TEST_F(SessionTest, ManyThreadsOwnCounters) {
  const int kThreads = 8, kRounds = 500;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&wrong] {
      std::string id;
      for (int i = 0; i < kRounds; ++i) {
        Session s(id);
        if (!id.empty() && s.GetSessionID() != id) ++wrong;
        id = s.GetSessionID();
        int* count = static_cast<int*>(s.Get("count"));
        int next = count ? *count + 1 : 1;
        if (next != i + 1) ++wrong;
        int* block = static_cast<int*>(std::malloc(sizeof(int)));
        *block = next;
        s.Insert("count", block);
      }
      Session last(id);
      last.Abandon();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
