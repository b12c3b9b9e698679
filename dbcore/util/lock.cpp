// CLock and CAutoLock (see lock.h).
#include "dbcore/util/lock.h"

#include "platform/cobject.h"

CLock::CLock() : m_lock(OsCreateLock()) {
  if (!m_lock) AfxThrowMemoryException();
}

CLock::~CLock() {
  OsDestroyLock(m_lock);
  m_lock = nullptr;
}

void CLock::Lock() { OsLock(m_lock); }

void CLock::Unlock() { OsUnlock(m_lock); }

CAutoLock::CAutoLock(CLock* lock) : m_pLock(lock) {
  if (m_pLock) m_pLock->Lock();
}

CAutoLock::~CAutoLock() {
  if (m_pLock) m_pLock->Unlock();
}
