// Critical sections, events, mutexes, waits on several handles and the
// interlocked operations, each across real threads.
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/lasterror.h"
#include "platform/thread.h"
#include "platform/wintime.h"

namespace {

// Runs `body` on another thread and waits for it.
template <class F>
void OnOtherThread(F body) {
  // The thread gets its own copy of the body, but whatever the body captured by reference stays
  // valid because the join comes before the return. Checks made inside have finished before the
  // caller's next step.
  std::thread other(body);
  other.join();
}

}  // namespace

TEST(CriticalSectionTest, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  ASSERT_TRUE(TryEnterCriticalSection(&section));  // the holder may enter again
  OnOtherThread([&] { EXPECT_FALSE(TryEnterCriticalSection(&section)); });
  // The section was entered twice, so this brings the depth from 2 to 1 and the next Leave brings
  // it to 0. The other thread is refused at depths 2 and 1 and admitted only at 0.
  LeaveCriticalSection(&section);
  OnOtherThread([&] { EXPECT_FALSE(TryEnterCriticalSection(&section)); });  // still held once
  LeaveCriticalSection(&section);
  OnOtherThread([&] {
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    // The helper thread must leave before it ends, since DeleteCriticalSection below requires that
    // no thread holds the section.
    LeaveCriticalSection(&section);
  });
  DeleteCriticalSection(&section);
}

TEST(CriticalSectionTest, GuardsACounterAcrossThreads) {
  CCriticalSection lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        // The guard lives for one pass of the loop, so each thread takes and releases the lock
        // 5000 times. The counter is a plain long with no other protection; a lost update would
        // leave it below 40000.
        CSingleLock guard(&lock, TRUE);
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 8 * 5000);
}

TEST(CriticalSectionTest, TimedLockGivesUpWhileAnotherThreadHoldsIt) {
  CCriticalSection lock;
  lock.Lock();
  OnOtherThread([&] {
    ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(lock.Lock(30));
    // Only a lower bound is checked, with one millisecond of slack, so a slow machine cannot fail
    // the test by waking late.
    EXPECT_GE(GetTickCount64() - start, 29u);
    EXPECT_FALSE(lock.Lock(0));
  });
  lock.Unlock();
  OnOtherThread([&] {
    EXPECT_TRUE(lock.Lock(30));
    lock.Unlock();
  });
}

TEST(EventTest, AutoResetReleasesOneWaitManualResetStaysSignalled) {
  HANDLE autoEvent = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  HANDLE manualEvent = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(autoEvent, nullptr);
  ASSERT_NE(manualEvent, nullptr);
  // A zero timeout tests the event without blocking, yet it still counts as a wait. It uses up the
  // automatic event's signal, so the same call times out next, while the manual event answers
  // twice until ResetEvent.
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manualEvent));
  EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(autoEvent));
  EXPECT_TRUE(CloseHandle(manualEvent));
}

TEST(EventTest, WaitTimesOutAfterItsTime) {
  CEvent event;
  ULONGLONG start = GetTickCount64();
  EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
  EXPECT_GE(GetTickCount64() - start, 49u);
  EXPECT_FALSE(event.Lock(10));
}

TEST(EventTest, SetFromAnotherThreadReleasesAnEndlessWait) {
  CEvent event(FALSE, TRUE);
  // The delay lets the main thread normally start waiting first. The result is the same if it does
  // not, because a manual-reset event stays signalled.
  std::thread setter([&] {
    Sleep(20);
    event.SetEvent();
  });
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  setter.join();
}

TEST(EventTest, EachSetOfAnAutoResetEventReleasesExactlyOneWaiter) {
  CEvent event;  // auto reset, not signalled
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      // The limit of 5000 ms turns a missing signal into a wrong count instead of a test that
      // never ends.
      if (WaitForSingleObject(event, 5000) == WAIT_OBJECT_0) ++released;
    });
  }
  for (int expected = 1; expected <= 3; ++expected) {
    // Each round polls for the previous release before setting again. Two sets with no wait
    // between them would leave just one signal, and one waiter would then stay blocked.
    event.SetEvent();
    ULONGLONG start = GetTickCount64();
    while (released.load() < expected && GetTickCount64() - start < 5000) Sleep(1);
    Sleep(20);  // a second waiter must not slip through on the same signal
    EXPECT_EQ(released.load(), expected);
  }
  for (auto& waiter : waiters) waiter.join();
}

TEST(MutexTest, OwnerMayReenterOthersWaitUntilFullyReleased) {
  HANDLE mutex = CreateMutex(nullptr, TRUE, nullptr);
  ASSERT_NE(mutex, nullptr);
  // CreateMutex gave the first level, so two releases are needed below and a third must fail.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // second level
  OnOtherThread([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 20), WAIT_TIMEOUT);
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  });
  EXPECT_TRUE(ReleaseMutex(mutex));
  OnOtherThread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT); });
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));  // no level left
  OnOtherThread([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
  });
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(MutexTest, ClassFormsLockAndUnlock) {
  CMutex mutex;
  {
    CSingleLock guard(&mutex);
    EXPECT_FALSE(guard.IsLocked());
    EXPECT_TRUE(guard.Lock(0));
    EXPECT_TRUE(guard.IsLocked());
    // The attempt has to come from another thread; on this one the mutex would simply be entered
    // again and Lock would succeed.
    OnOtherThread([&] { EXPECT_FALSE(mutex.Lock(0)); });
  }  // the guard releases
  OnOtherThread([&] {
    EXPECT_TRUE(mutex.Lock(0));
    EXPECT_TRUE(mutex.Unlock());
  });
}

// A writer gate: the mutex may be taken only at a moment when the
// no-readers event is signalled too, and a failed wait takes nothing.
TEST(WaitTest, WaitForAllTakesEveryObjectAtOnceOrNone) {
  HANDLE noReaders = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE writer = CreateMutex(nullptr, FALSE, nullptr);
  HANDLE pair[2] = {noReaders, writer};
  // The mutex is free but the event is not signalled, so the wait for both must time out.
  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 20), WAIT_TIMEOUT);
  OnOtherThread([&] {  // the timed-out wait left the mutex free
    EXPECT_EQ(WaitForSingleObject(writer, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(writer));
  });
  std::thread reader([&] {
    Sleep(20);
    SetEvent(noReaders);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 5000), WAIT_OBJECT_0);
  reader.join();
  // The successful wait made this thread the mutex's owner, which only another thread can observe
  // as a timeout.
  OnOtherThread([&] { EXPECT_EQ(WaitForSingleObject(writer, 0), WAIT_TIMEOUT); });
  EXPECT_TRUE(ReleaseMutex(writer));
  CloseHandle(noReaders);
  CloseHandle(writer);
}

TEST(WaitTest, WaitForAnyReportsTheFirstSignalledObject) {
  HANDLE events[3];
  for (HANDLE& event : events) event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // The events are set in reverse order to show that the lowest index wins, not the earliest
  // signal. Each wait resets the event it reports, giving index 1, then 2, then a timeout.
  SetEvent(events[2]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
  for (HANDLE event : events) CloseHandle(event);
}

TEST(WaitTest, BadHandlesAndArgumentsAreRefused) {
  // The event is already signalled, so the refusals below cannot be mistaken for timeouts.
  HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  HANDLE twice[2] = {event, event};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
  // The array has two entries, so this call relies on the count being refused before the handles
  // are read.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, twice, FALSE, 0), WAIT_FAILED);

  EXPECT_TRUE(CloseHandle(event));
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);  // closed handles never come back
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);

  HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
  EXPECT_FALSE(SetEvent(mutex));  // not an event
  CloseHandle(mutex);

  SetLastError(0);
  EXPECT_EQ(CreateEvent(nullptr, FALSE, FALSE, "Global\\shared"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(InterlockedTest, CountsExactlyAcrossThreads) {
  LONG counter = 0;
  DWORD unsignedCounter = 0;
  LONG total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        InterlockedIncrement(&counter);
        InterlockedIncrement(&unsignedCounter);
        InterlockedExchangeAdd(&total, 3);
        // Odd passes undo their increment, so each thread adds 20000 - 10000 = 10000 to the signed
        // counter, 80000 over eight threads.
        if (i % 2) InterlockedDecrement(&counter);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 8 * 10000);
  EXPECT_EQ(unsignedCounter, 8u * 20000u);
  EXPECT_EQ(total, 8 * 20000 * 3);
}

TEST(InterlockedTest, ResultsFollowTheWin32Contract) {
  LONG value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 2), 9);
  // The value went 5, 6, 5, 9, 11, so comparand 7 does not match. A caller recognises success by a
  // result equal to the comparand, as in the next exchange with 11.
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 11);  // no match: unchanged
  EXPECT_EQ(value, 11);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 11), 11);
  EXPECT_EQ(value, 1);
  LONG top = 0x7FFFFFFF;
  EXPECT_EQ(InterlockedIncrement(&top), (LONG)0x80000000);  // wraps
  DWORD size = 10;
  EXPECT_EQ(InterlockedExchange(&size, 64u), 10u);
  EXPECT_EQ(size, 64u);
}

TEST(InterlockedTest, CompareExchangeMakesOneWinner) {
  LONG state = 0;
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Only the thread that changes 0 to 2 gets 0 back; later ones get 2 and store nothing.
      if (InterlockedCompareExchange(&state, 2, 0) == 0) ++winners;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(state, 2);
}
