// Worker threads: start with and without waiting, failing initialisation,
// stopping, and stopping a socket thread that is blocked in its wait.
#include "dbman/net/workthread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "dbman/net/nettest.h"

using namespace dbnettest;

namespace {

class CCountingThread : public CWorkThread {
 public:
  explicit CCountingThread(BOOL initResult, int stepsUntilFail = -1)
      : m_bInit(initResult), m_nFailAt(stepsUntilFail) {}
  ~CCountingThread() override { TerminateThread(); }
  std::atomic<int> m_nSteps{0};
  std::atomic<int> m_nClearUps{0};

 protected:
  BOOL OnInit() override {
    Sleep(20);  // a slow start: a waiting CreateThread must not return early
    return m_bInit;
  }
  BOOL OneStep() override {
    int n = ++m_nSteps;
    Sleep(1);
    return m_nFailAt < 0 || n < m_nFailAt;
  }
  BOOL OnClearUp() override {
    ++m_nClearUps;
    return TRUE;
  }

 private:
  BOOL m_bInit;
  int m_nFailAt;
};

}  // namespace

TEST(DbNetThreadTest, WaitingStartReturnsAfterAFailingInitToo) {
  CCountingThread thread(FALSE);
  ASSERT_TRUE(thread.CreateThread(TRUE));
  EXPECT_EQ(thread.GetProcess(), CWorkThread::STATE_FINISHED);
  thread.WaitStop();
  EXPECT_EQ(thread.m_nSteps.load(), 0);
  EXPECT_EQ(thread.m_nClearUps.load(), 0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread.m_hThread, &code));
  EXPECT_EQ(code, 0xFFFFFFFFu);
}

TEST(DbNetThreadTest, RunsStepsUntilStoppedThenCleansUp) {
  CCountingThread thread(TRUE);
  ASSERT_TRUE(thread.CreateThread(TRUE));
  EXPECT_EQ(thread.GetProcess(), CWorkThread::STATE_RUNNING);
  EXPECT_TRUE(WaitFor([&] { return thread.m_nSteps.load() >= 3; }, 2000));
  thread.TerminateThread();
  EXPECT_EQ(thread.GetProcess(), CWorkThread::STATE_FINISHED);
  EXPECT_FALSE(thread.IsProcessing());
  EXPECT_EQ(thread.m_nClearUps.load(), 1);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread.m_hThread, &code));
  EXPECT_EQ(code, 0xFFFFFFFFu);  // ended by the stop, not by a step
  thread.Reset();
  EXPECT_EQ(thread.GetProcess(), CWorkThread::STATE_NONE);
  EXPECT_EQ(thread.m_hThread, nullptr);
}

TEST(DbNetThreadTest, AFailingStepEndsTheThreadWithCodeZero) {
  CCountingThread thread(TRUE, 5);
  ASSERT_TRUE(thread.CreateThread(FALSE));
  thread.WaitStop();
  EXPECT_EQ(thread.m_nSteps.load(), 5);
  EXPECT_EQ(thread.m_nClearUps.load(), 1);
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeThread(thread.m_hThread, &code));
  EXPECT_EQ(code, 0u);
}

TEST(DbNetThreadTest, DestructorStopsARunningThread) {
  auto* thread = new CCountingThread(TRUE);
  ASSERT_TRUE(thread->CreateThread(TRUE));
  delete thread;  // must not leave a thread running on freed memory (ASan)
}

TEST(DbNetThreadTest, StoppingASocketThreadBlockedInItsWaitReturnsAtOnce) {
  CLoopback loop;
  CClientSocketEx client;
  ASSERT_TRUE(client.ConnectSocket("127.0.0.1", loop.port, TRUE));
  loop.AcceptOne();
  ASSERT_TRUE(WaitFor([&] { return client.GetThread()->GetProcess() == CWorkThread::STATE_RUNNING; }, 2000));
  Sleep(50);  // into its wait
  ULONGLONG start = GetTickCount64();
  client.Terminate();
  EXPECT_LT(GetTickCount64() - start, 500u);
  EXPECT_EQ(client.GetThread(), nullptr);
  EXPECT_FALSE(client.IsStart());  // the thread's clean-up closed it
  char byte;
  EXPECT_EQ(loop.accepted.Receive(&byte, 1, 0, 2000000), 0);  // the peer sees the close
}
