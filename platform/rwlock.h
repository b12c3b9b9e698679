// A reader/writer lock that lets a waiting writer in before new readers:
// glibc's default (behind std::shared_mutex) lets a steady stream of readers
// keep a writer out for good. Meets the Lockable and SharedLockable
// requirements, so std::unique_lock and std::shared_lock take it. Not
// re-entrant for readers while a writer waits.
#pragma once

#include <pthread.h>

class CReadWriteLock {
 public:
  CReadWriteLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&m_lock, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~CReadWriteLock() { pthread_rwlock_destroy(&m_lock); }
  CReadWriteLock(const CReadWriteLock&) = delete;
  CReadWriteLock& operator=(const CReadWriteLock&) = delete;

  void lock() { pthread_rwlock_wrlock(&m_lock); }
  bool try_lock() { return pthread_rwlock_trywrlock(&m_lock) == 0; }
  void unlock() { pthread_rwlock_unlock(&m_lock); }
  void lock_shared() { pthread_rwlock_rdlock(&m_lock); }
  bool try_lock_shared() { return pthread_rwlock_tryrdlock(&m_lock) == 0; }
  void unlock_shared() { pthread_rwlock_unlock(&m_lock); }

 private:
  pthread_rwlock_t m_lock;
};
