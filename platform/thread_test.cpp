// Threads: start routines and exit codes, suspended starts, identifiers,
// handles that outlive or are closed before the thread, AfxBeginThread.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "platform/lasterror.h"
#include "platform/sync.h"
#include "platform/wintime.h"

namespace {

// Runs small start routines on real threads and checks what the handles, exit codes and
// identifiers report. Most tests share a CWork on their own stack, whose manual-reset event and
// atomic counter link test and thread. WaitThenCount blocks on the event, which keeps a thread
// alive while it is examined; SignalWork sets the event itself, so a test can wait for the work
// without the thread's handle. The threads hold plain pointers into the test's frame, so a test
// must outlast their last use of it.
struct CWork {
  HANDLE m_go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> m_runs{0};
  DWORD m_seenId = 0;
  ~CWork() { CloseHandle(m_go); }
};

DWORD WaitThenCount(LPVOID parameter) {
  auto* work = static_cast<CWork*>(parameter);
  WaitForSingleObject(work->m_go, INFINITE);
  // Stored before the counter goes up, so a reader that sees the new count also sees the
  // identifier.
  work->m_seenId = GetCurrentThreadId();
  ++work->m_runs;
  return 42;
}

DWORD Throws(LPVOID) { throw std::runtime_error("escapes the start routine"); }

DWORD UsesStack(LPVOID parameter) {
  // volatile keeps the writes from being optimised away, so the routine really touches 8192 bytes
  // of its stack.
  volatile char block[8192];
  for (size_t i = 0; i < sizeof(block); ++i) block[i] = (char)i;
  *static_cast<int*>(parameter) = block[100];
  return 0;
}

UINT SignalWork(LPVOID parameter) {
  auto* work = static_cast<CWork*>(parameter);
  // Counted before the event is set, so a test woken by the event already finds the count at 1.
  ++work->m_runs;
  SetEvent(work->m_go);
  return 7;
}

}  // namespace

TEST(ThreadTest, RunsTheRoutineAndKeepsItsExitCode) {
  CWork work;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitThenCount, &work, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  // The thread cannot get past m_go yet, so the answer is STILL_ACTIVE whether or not it has been
  // scheduled.
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  SetEvent(work.m_go);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // an ended thread stays signalled
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(work.m_seenId, id);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(ThreadTest, SuspendedThreadWaitsForResume) {
  CWork work;
  // With the event set beforehand, only the suspend count can hold the thread back.
  SetEvent(work.m_go);
  HANDLE thread = CreateThread(nullptr, 0, WaitThenCount, &work, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
  EXPECT_EQ(work.m_runs.load(), 0);
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(work.m_runs.load(), 1);
  // The handle still resolves after the thread has ended, and the count stays at 0.
  EXPECT_EQ(ResumeThread(thread), 0u);
  CloseHandle(thread);
}

TEST(ThreadTest, ClosingTheHandleLeavesTheThreadRunning) {
  CWork work;
  HANDLE thread = CreateThread(nullptr, 0, WaitThenCount, &work, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Closed while the thread still waits on m_go, so its state must survive on the thread's own
  // reference.
  EXPECT_TRUE(CloseHandle(thread));
  SetEvent(work.m_go);
  // No handle is left to wait on, so the counter is polled, for at most 5 seconds.
  ULONGLONG start = GetTickCount64();
  while (work.m_runs.load() == 0 && GetTickCount64() - start < 5000) Sleep(1);
  EXPECT_EQ(work.m_runs.load(), 1);
  Sleep(10);  // it only returns after counting
}

TEST(ThreadTest, StackSizesFromTinyToLargeRun) {
  // A request of 1 byte is raised to the system minimum, which must still hold the 8192-byte block
  // of UsesStack.
  for (size_t stack : {(size_t)1, (size_t)65536, (size_t)(1 << 20)}) {
    int seen = 0;
    HANDLE thread = CreateThread(nullptr, stack, UsesStack, &seen, 0, nullptr);
    ASSERT_NE(thread, nullptr) << stack;
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    // block[100] holds 100 and seen began at 0, so this shows that the routine ran to its end.
    EXPECT_EQ(seen, 100);
    CloseHandle(thread);
  }
}

TEST(ThreadTest, AnEscapingExceptionEndsOnlyThatThread) {
  HANDLE thread = CreateThread(nullptr, 0, Throws, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0xFFFFFFFFu);
  CloseHandle(thread);
}

TEST(ThreadTest, ForcedStopsAreRefusedAndPrioritiesKept) {
  CWork work;
  HANDLE thread = CreateThread(nullptr, 0, WaitThenCount, &work, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  SetLastError(0);
  EXPECT_FALSE(TerminateThread(thread, 1));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(SuspendThread(thread), 0xFFFFFFFFu);
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_BELOW_NORMAL);
  // The refused calls left the thread intact, so it still ends in the normal way once the event is
  // set.
  SetEvent(work.m_go);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
}

TEST(ThreadTest, AfxBeginThreadKeptObjectCanBeWaitedFor) {
  CWork work;
  CWinThread* thread = AfxBeginThread(SignalWork, &work, THREAD_PRIORITY_HIGHEST, 0, CREATE_SUSPENDED);
  ASSERT_NE(thread, nullptr);
  // Must happen before the thread is resumed, since Run reads the flag when the routine returns;
  // hence the suspended start.
  thread->m_bAutoDelete = FALSE;
  EXPECT_NE(thread->m_nThreadID, 0u);
  EXPECT_EQ(thread->GetThreadPriority(), THREAD_PRIORITY_HIGHEST);
  EXPECT_EQ(thread->ResumeThread(), 1u);
  EXPECT_EQ(WaitForSingleObject(*thread, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread->m_hThread, &code));
  EXPECT_EQ(code, 7u);
  // Only after the wait, because Run still reads the object once SignalWork has returned. The
  // destructor closes the handle.
  delete thread;
}

TEST(ThreadTest, AfxBeginThreadAutoDeletedObjectRuns) {
  CWork work;
  // The pointer is only compared with null, as the object may already be gone; the wait uses the
  // event in work instead.
  ASSERT_NE(AfxBeginThread(SignalWork, &work), nullptr);  // deletes itself when done
  EXPECT_EQ(WaitForSingleObject(work.m_go, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(work.m_runs.load(), 1);
  Sleep(20);  // let it finish deleting itself before the process ends
}

TEST(ThreadTest, SleepAndTickCountAgree) {
  ULONGLONG start = GetTickCount64();
  Sleep(30);
  EXPECT_GE(GetTickCount64() - start, 30u);
  Sleep(0);
  DWORD low = GetTickCount();
  // Unsigned subtraction stays right when the 32-bit count wraps: from 0xFFFFFFF0 to 0x00000010
  // gives 32.
  EXPECT_LE((DWORD)(low - (DWORD)start), 60000u);  // the 32-bit count is the low part of the 64-bit one
}
