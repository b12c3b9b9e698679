#include "dbcore/util/longaction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace {

class CCountingAction : public CLongAction {
 public:
  void CallBack() override { ++calls; }
  int calls = 0;
};

TEST(LongAction, CountersPromptAndCallBacks) {
  CCountingAction a;
  EXPECT_EQ(a.Process(), 1u);
  EXPECT_EQ(a.IsCanceled(), 0);
  EXPECT_EQ(a.m_dwTotal, 0u);
  EXPECT_TRUE(a.m_strPrompt.IsEmpty());

  a.ReStart("正在复制记录...", 500);
  EXPECT_EQ(a.m_dwTotal, 500u);
  EXPECT_STREQ(a.m_strPrompt, "正在复制记录...");
  a.Increase(5);
  a.SetProcess(40);
  EXPECT_EQ(a.Process(), 40u);
  EXPECT_EQ(a.calls, 2);
  a.SetCancel(7);
  EXPECT_EQ(a.IsCanceled(), 7);  // stored unchanged

  // A new phase without a total keeps the old one, resets counter and flag.
  a.ReStart("正在创建索引...", 0);
  EXPECT_EQ(a.m_dwTotal, 500u);
  EXPECT_EQ(a.Process(), 1u);
  EXPECT_EQ(a.IsCanceled(), 0);
  a.ReStart(nullptr, 0);
  EXPECT_TRUE(a.m_strPrompt.IsEmpty());
  a.SetPrompt("正在加/解密...");
  EXPECT_EQ(a.calls, 2);  // ReStart and SetPrompt never call back

  a.SetProcess(0);
  a.Increase(-1);  // wraps modulo 2^32 and still calls back
  EXPECT_EQ(a.Process(), 0xFFFFFFFFu);
  EXPECT_EQ(a.calls, 4);
  EXPECT_TRUE(a.IsKindOf(RUNTIME_CLASS(CLongAction)));
}

// An operation on one thread polls the flag between units; another thread
// watches the progress and cancels once it has passed a mark.
TEST(LongAction, CancelAndProgressAcrossThreads) {
  CCountingAction action;
  action.ReStart("work", 1000000);
  std::atomic<bool> started{false};
  DWORD stoppedAt = 0;
  std::thread worker([&] {
    started = true;
    for (DWORD unit = 0; unit < 100000000; ++unit) {
      if (action.IsCanceled()) {
        stoppedAt = action.Process();
        return;
      }
      action.Increase(1);
    }
  });
  while (!started) std::this_thread::yield();
  while (action.Process() < 1000) std::this_thread::yield();  // progress is visible here
  action.SetCancel(1);
  worker.join();
  EXPECT_GE(stoppedAt, 1000u);
  EXPECT_LT(stoppedAt, 100000000u);
  EXPECT_EQ(DWORD(action.calls) + 1, stoppedAt);  // one call back per unit
}

class CCounted : public CObject {
 public:
  explicit CCounted(int* deleted) : m_deleted(deleted) {}
  ~CCounted() override { ++*m_deleted; }
  int* m_deleted;
};

TEST(AutoObList, OwnsItsObjectsButNotAfterOrdinaryRemoval) {
  int deleted = 0;
  {
    CAutoObList list;
    for (int i = 0; i < 3; ++i) list.AddTail(new CCounted(&deleted));
    list.AddTail(static_cast<CObject*>(nullptr));  // skipped when deleting
  }
  EXPECT_EQ(deleted, 3);

  deleted = 0;
  CCounted kept(&deleted);
  {
    CAutoObList list;
    list.AddTail(&kept);
    list.RemoveAll();  // forgets without deleting
    list.AddTail(new CCounted(&deleted));
    list.DeleteAll();
    EXPECT_TRUE(list.IsEmpty());
  }
  EXPECT_EQ(deleted, 1);
}

TEST(StringItem, FixedWidthKeyWithFill) {
  CStringItem item("AB", ' ');
  EXPECT_EQ(item.GetValue(), 0u);
  EXPECT_EQ(item.GetChild(), 0u);
  EXPECT_EQ(item.GetExtra(), 0u);
  EXPECT_EQ(strlen(item.GetKey()), 256u);
  EXPECT_EQ(std::string(item.GetKey()), "AB" + std::string(254, ' '));
  EXPECT_EQ(item.m_cEnd, 0);

  CStringItem zero("xyz");
  EXPECT_STREQ(zero.GetKey(), "xyz");
  zero.SetValue(42);
  EXPECT_TRUE(zero.SetKey("Q", '-'));
  EXPECT_EQ(zero.GetValue(), 42u);  // the entry header stays
  EXPECT_EQ(std::string(zero.GetKey()), "Q" + std::string(255, '-'));

  CStringItem copy;
  copy = zero;
  EXPECT_EQ(copy.GetValue(), 42u);
  EXPECT_EQ(memcmp(copy.m_szKey, zero.m_szKey, 256), 0);

  const std::string exact(256, 'k'), tooLong(257, 'k');
  EXPECT_TRUE(copy.SetKey(exact.c_str()));
  EXPECT_EQ(std::string(copy.GetKey()), exact);
  EXPECT_FALSE(copy.SetKey(tooLong.c_str()));  // refused, never cut or overrun
  EXPECT_EQ(std::string(copy.GetKey()), exact);
  CStringItem refused(tooLong.c_str(), ' ');
  EXPECT_EQ(std::string(refused.GetKey()), std::string(256, ' '));
}

}  // namespace
