// CWorkerPool: a queue of calls and the threads that take them.
#include "platform/host/workerpool.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

CWorkerPool::CWorkerPool(int maxThreads)
    : m_maxThreads(maxThreads < 1 ? 1 : maxThreads), m_waitingFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CWorkerPool::~CWorkerPool() {
  Stop();
  if (m_waitingFd >= 0) ::close(m_waitingFd);
}

void CWorkerPool::Signal() {
  const bool on = m_stopping || (m_queued > m_idle && m_started >= m_maxThreads);
  if (on == m_signaled || m_waitingFd < 0) return;
  uint64_t one = 1;
  ssize_t done = on ? ::write(m_waitingFd, &one, sizeof one) : ::read(m_waitingFd, &one, sizeof one);
  if (done == sizeof one) m_signaled = on;
}

bool CWorkerPool::Run(std::function<void()> job) {
  std::unique_lock<std::mutex> guard(m_lock);
  if (m_stopping) return false;
  m_jobs.push_back(std::move(job));
  ++m_queued;
  // A new thread only when every thread is busy with a call of its own.
  if (m_idle < static_cast<int>(m_jobs.size()) && static_cast<int>(m_threads.size()) < m_maxThreads) {
    try {
      m_threads.emplace_back(&CWorkerPool::Work, this);
      ++m_started;
      ++m_idle;
    } catch (const std::system_error&) {
      if (m_threads.empty()) {
        m_jobs.pop_back();
        --m_queued;
        return false;
      }
    }
  }
  Signal();
  guard.unlock();
  m_wake.notify_one();
  return true;
}

void CWorkerPool::Work() {
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    m_wake.wait(guard, [this] { return m_stopping || !m_jobs.empty(); });
    if (m_stopping) break;
    std::function<void()> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    --m_queued;
    --m_idle;
    Signal();
    guard.unlock();
    job();
    job = nullptr;  // what the job holds goes before the pool counts it done
    guard.lock();
    ++m_idle;
    Signal();
  }
}

void CWorkerPool::Stop() {
  std::vector<std::thread> threads;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopping = true;
    threads.swap(m_threads);
    dropped.swap(m_jobs);
    m_queued = 0;
    Signal();
  }
  m_wake.notify_all();
  for (auto& t : threads) t.join();
  dropped.clear();  // outside the lock: a job may hold what takes it
}

bool CWorkerPool::Waiting() const {
  return m_queued.load(std::memory_order_relaxed) > m_idle.load(std::memory_order_relaxed) &&
         m_started.load(std::memory_order_relaxed) >= m_maxThreads;
}
