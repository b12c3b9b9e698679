// Large-stack worker threads for page runs, through the platform's threads.
// Workers are kept between runs: making a thread with a 256 MB stack maps
// and unmaps that much address space for every request, and the unmapping
// stops every other thread of the process for a moment.
#include "script/engine/largestack.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/handle.h"
#include "platform/thread.h"

namespace {

// Idle workers kept at most; more finish after their run.
constexpr size_t MAX_IDLE_WORKERS = 32;

struct Worker {
  std::mutex lock;
  std::condition_variable wake;
  const std::function<void()>* work = nullptr;  // set: run it; done: null again
  bool quit = false;
  HANDLE thread = nullptr;
};

struct WorkerPool {
  std::mutex lock;
  std::vector<Worker*> idle;
};

WorkerPool& Pool() {
  static WorkerPool pool;  // emptied at engine shut-down
  return pool;
}

DWORD WorkerLoop(LPVOID parameter) {
  auto* worker = static_cast<Worker*>(parameter);
  std::unique_lock<std::mutex> guard(worker->lock);
  for (;;) {
    worker->wake.wait(guard, [worker] { return worker->work || worker->quit; });
    if (worker->work) {
      const std::function<void()>* work = worker->work;
      guard.unlock();
      (*work)();
      guard.lock();
      worker->work = nullptr;
      worker->wake.notify_all();
    } else {
      return 0;
    }
  }
}

DWORD Trampoline(LPVOID parameter) {
  (*static_cast<const std::function<void()>*>(parameter))();
  return 0;
}

void StopWorker(Worker* worker) {
  {
    std::lock_guard<std::mutex> guard(worker->lock);
    worker->quit = true;
  }
  worker->wake.notify_all();
  WaitForSingleObject(worker->thread, INFINITE);
  CloseHandle(worker->thread);
  delete worker;
}

}  // namespace

void RunOnLargeStack(const std::function<void()>& work, size_t stackSize) {
  if (stackSize != PAGE_RUN_STACK) {
    HANDLE thread =
        CreateThread(nullptr, stackSize, Trampoline, const_cast<std::function<void()>*>(&work), 0, nullptr);
    if (!thread) {
      work();
      return;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return;
  }
  WorkerPool& pool = Pool();
  Worker* worker = nullptr;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    if (!pool.idle.empty()) {
      worker = pool.idle.back();
      pool.idle.pop_back();
    }
  }
  if (!worker) {
    worker = new Worker;
    worker->thread = CreateThread(nullptr, stackSize, WorkerLoop, worker, 0, nullptr);
    if (!worker->thread) {
      delete worker;
      work();
      return;
    }
  }
  {
    std::unique_lock<std::mutex> guard(worker->lock);
    worker->work = &work;
    worker->wake.notify_all();
    worker->wake.wait(guard, [worker] { return worker->work == nullptr; });
  }
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    if (pool.idle.size() < MAX_IDLE_WORKERS) {
      pool.idle.push_back(worker);
      return;
    }
  }
  StopWorker(worker);
}

void StopLargeStackWorkers() {
  std::vector<Worker*> idle;
  {
    std::lock_guard<std::mutex> guard(Pool().lock);
    idle.swap(Pool().idle);
  }
  for (Worker* worker : idle) StopWorker(worker);
}
