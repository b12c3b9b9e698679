// CWorkerPool: the threads that run extension calls for qelhost. At most
// `maxThreads` calls run at once, each wholly on one thread of the pool (the
// extension interface expects a call to stay on its thread); further calls
// wait their turn in order. Threads start as calls need them and stay.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CWorkerPool {
 public:
  explicit CWorkerPool(int maxThreads);
  ~CWorkerPool();  // Stop, then the descriptor goes
  CWorkerPool(const CWorkerPool&) = delete;
  CWorkerPool& operator=(const CWorkerPool&) = delete;

  // Queues `job`; false (and the job is dropped) once the pool is stopping
  // or when no thread can be started and none is there to run it.
  bool Run(std::function<void()> job);
  // Drops the calls that have not started, waits for the running ones and
  // ends the threads. Safe to call twice.
  void Stop();
  // True when queued calls wait for a thread: every thread is busy and no
  // other may start.
  bool Waiting() const;
  // A descriptor that polls readable while Waiting (or the pool stops), so a
  // thread that waits on a socket of its own can give way at once; -1 when
  // the system gave none.
  int WaitingFd() const { return m_waitingFd; }

 private:
  void Work();
  void Signal();  // under the lock: WaitingFd follows the state

  const int m_maxThreads;
  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;
  std::vector<std::thread> m_threads;
  // Kept under the lock, read without it by Waiting.
  std::atomic<int> m_queued{0};   // m_jobs.size()
  std::atomic<int> m_idle{0};     // threads waiting for a call
  std::atomic<int> m_started{0};  // m_threads.size()
  bool m_stopping = false;
  int m_waitingFd = -1;   // an eventfd
  bool m_signaled = false;
};
