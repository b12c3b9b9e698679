// CCritSection, the client libraries' lock: one platform critical section on
// the heap, re-entrant for the thread that holds it; and its scope guard.
// The guard is CCritSection::CAutoLock: QELBASE exports a CAutoLock of its
// own over another lock, and both libraries live in one process.
#pragma once

#include "platform/sync.h"

class CCritSection {
 public:
  CCritSection();   // creates the section
  ~CCritSection();  // deletes it; it must not be held
  CCritSection(const CCritSection&) = delete;
  CCritSection& operator=(const CCritSection&) = delete;

  // Every Enter pairs with one Leave on the same thread.
  void Enter();
  void Leave();

  // Holds the section (none: nothing happens) for its scope, released on
  // every way out, exceptions included.
  class CAutoLock {
   public:
    explicit CAutoLock(CCritSection* section) : m_pSection(section) {
      if (m_pSection != nullptr) m_pSection->Enter();
    }
    ~CAutoLock() {
      if (m_pSection != nullptr) m_pSection->Leave();
    }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

   private:
    CCritSection* m_pSection;
  };

 private:
  CRITICAL_SECTION* m_pSection;
};
