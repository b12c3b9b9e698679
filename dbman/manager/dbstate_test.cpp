// The file state's gate and user list: writer preference, the exclusive
// gate's refusal, time-outs, and the user numbers.
#include "dbman/manager/dbstate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "platform/wintime.h"

namespace {

// Polls in 1 ms steps and gives up after 5000 turns, so a stuck thread cannot hang this wait. It
// does not report which happened; the checks after it must show that.
void WaitUntil(const std::atomic<int>& flag) {
  for (int i = 0; i < 5000 && !flag; ++i) Sleep(1);
}

TEST(DBStateGate, WaitingWriterHoldsBackNewReaders) {
  CDBState state("/x/a.QEF");
  std::atomic<int> inside{0}, release{0}, writerIn{0}, fourthIn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      ASSERT_EQ(state.WaitRead(int(INFINITE)), 1);
      ++inside;
      while (!release) Sleep(1);
      state.StopRead();
    });
  while (inside < 3) Sleep(1);
  std::thread writer([&] {
    ASSERT_EQ(state.WaitWrite(int(INFINITE)), 1);
    writerIn = 1;
    EXPECT_EQ(state.ReadCount(), 0u);  // only after the three have left
    // The writer lingers inside so that a reader admitted beside it would have time to set
    // fourthIn.
    Sleep(20);
    EXPECT_EQ(fourthIn.load(), 0);
    state.StopWrite();
  });
  // Lets the writer queue up first. A fourth reader arriving before it could simply join the
  // three, and the test would show nothing.
  Sleep(30);
  std::thread fourth([&] {
    ASSERT_EQ(state.WaitRead(int(INFINITE)), 1);
    fourthIn = 1;
    EXPECT_EQ(writerIn.load(), 1);
    state.StopRead();
  });
  Sleep(30);
  // Only readers are inside at this point, so it is the waiting writer that holds the fourth
  // reader back.
  EXPECT_EQ(fourthIn.load(), 0);
  EXPECT_EQ(writerIn.load(), 0);
  release = 1;
  for (std::thread& t : readers) t.join();
  writer.join();
  fourth.join();
  EXPECT_EQ(fourthIn.load(), 1);
}

TEST(DBStateGate, TimeoutsAndTheExclusiveGate) {
  CDBState state("/x/a.QEF");
  std::atomic<int> held{0}, release{0};
  std::thread writer([&] {
    ASSERT_EQ(state.WaitWrite(int(INFINITE)), 1);
    held = 1;
    while (!release) Sleep(1);
    state.StopWrite();
  });
  WaitUntil(held);
  EXPECT_EQ(state.WaitRead(0), 0);
  EXPECT_EQ(state.WaitWrite(10), 0);
  EXPECT_TRUE(state.TryLockState());  // a refused reader holds nothing
  state.UnlockState();
  release = 1;
  writer.join();

  state.AddUser(1, 2);
  state.AddUser(2, 2);
  // With INFINITE, a call that waited for the second user to leave would hang here.
  EXPECT_EQ(state.WaitUniqueWrite(int(INFINITE)), 0);  // two users: at once
  // The refused request must leave the gate free for readers.
  EXPECT_EQ(state.WaitRead(0), 1);
  state.StopRead();
  state.RemoveUser(2);
  ASSERT_EQ(state.WaitUniqueWrite(0), 1);
  // The writer may read its own file, and take its gate again.
  EXPECT_EQ(state.WaitRead(0), 1);
  state.StopRead();
  EXPECT_EQ(state.WaitWrite(0), 1);
  state.StopWrite();
  // Starts at -1 so that a 0 can only come from WaitRead. It takes another thread, since the one
  // holding the gate is let in again.
  std::atomic<int> otherRead{-1};
  std::thread other([&] { otherRead = state.WaitRead(0); });
  other.join();
  EXPECT_EQ(otherRead.load(), 0);
  state.StopUniqueWrite();
  EXPECT_EQ(state.WaitRead(0), 1);
  state.StopRead();
}

TEST(DBStateUsers, NumbersAndMatches) {
  CDBState state("/x/a.QEF");
  EXPECT_EQ(state.IsOpen(), 0);
  EXPECT_EQ(state.GetKind(), 2u);
  EXPECT_EQ(CDBState("/x/b.dbf").GetKind(), 1u);
  EXPECT_EQ(CDBState("/x/c.ODI").GetKind(), 4u);
  // The dot belongs to the directory, so the name has no extension and the kind is 0.
  EXPECT_EQ(CDBState("/x.y/c").GetKind(), 0u);
  state.AddUser(3, 2);
  state.AddUser(0, 1);
  state.AddUser(1, 2);
  state.AddUser(1, 4);  // present: unchanged
  EXPECT_EQ(state.UserCount(), 3);
  // 0, 1 and 3 are taken, so the lowest free number is 2, not 4.
  EXPECT_EQ(state.AllocNewUserID(), 2);
  EXPECT_EQ(state.SearchUser(1)->m_wAction, 2);
  EXPECT_EQ(state.MatchAction(1), 1);
  EXPECT_EQ(state.MatchAction(4), 0);
  EXPECT_EQ(state.MatchAction(0x1000), 1);
  EXPECT_EQ(state.MatchOtherUserAction(0, 1), 0);
  state.ModifyUserRecAction(3, 17, 8);
  EXPECT_EQ(state.SearchUser(3)->m_nRecNo, 17);
  state.RemoveUser(0);
  state.RemoveUser(3);
  state.RemoveUser(9);
  // 0x1000 matched while three users were listed; with only user 1 left it no longer does.
  EXPECT_EQ(state.MatchAction(0x1000), 0);
  CDBState other("/x/a.QEF");
  other.AddUser(1, 2);
  other.AddUser(2, 2);
  EXPECT_EQ(other.AllocNewUserID(), 0);
  other.RemoveUser(1);
  other.RemoveUser(2);
  EXPECT_EQ(other.NoUser(), 1);
}

}  // namespace
