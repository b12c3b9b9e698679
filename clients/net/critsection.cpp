// The client libraries' critical section over the platform's.
#include "clients/net/critsection.h"

CCritSection::CCritSection() : m_pSection(new CRITICAL_SECTION) { InitializeCriticalSection(m_pSection); }

CCritSection::~CCritSection() {
  DeleteCriticalSection(m_pSection);
  delete m_pSection;
}

void CCritSection::Enter() { EnterCriticalSection(m_pSection); }
void CCritSection::Leave() { LeaveCriticalSection(m_pSection); }
