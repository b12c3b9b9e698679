// CLock and CAutoLock (see lock.h).
#include "dbcore/util/lock.h"

CLock::CLock() : m_lock(OsCreateLock()) {}

CLock::~CLock() {
  if (m_lock) OsDestroyLock(m_lock);
  m_lock = nullptr;
}

// A lock whose creation found no memory guards nothing; no exception leaves
// the library for it.
void CLock::Lock() {
  if (m_lock) OsLock(m_lock);
}

void CLock::Unlock() {
  if (m_lock) OsUnlock(m_lock);
}

CAutoLock::CAutoLock(CLock* lock) : m_pLock(lock) {
  if (m_pLock) m_pLock->Lock();
}

CAutoLock::~CAutoLock() {
  if (m_pLock) m_pLock->Unlock();
}
