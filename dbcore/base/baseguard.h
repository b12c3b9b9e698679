// The one place where the abstract base turns platform exceptions into
// result codes: file and archive errors become DBERROR_FILE, exhausted
// memory DBERROR_MEMORY, anything else DBERROR_UNKNOWN. Internal to the
// base's own sources.
#pragma once

#include <new>

#include "dbcore/base/base.h"

template <class TBody>
DBERROR CBase::Guarded(TBody body) {
  try {
    return body();
  } catch (const CFileException&) {
    return FormError(DBERROR_FILE);
  } catch (const CArchiveException&) {
    return FormError(DBERROR_FILE);
  } catch (const CMemoryException&) {
    return FormError(DBERROR_MEMORY);
  } catch (const std::bad_alloc&) {
    return FormError(DBERROR_MEMORY);
  } catch (...) {
    return FormError(DBERROR_UNKNOWN);
  }
}

// One step in keeping with other opens of the file (CBase::BeginSync):
// what BeginSync answered, and EndSync when it held.
class CBaseSync {
 public:
  CBaseSync(CBase* base, bool change) : m_pBase(base) {
    // An open denying others anything keeps nothing in step: no call at
    // all on the way of its cached record work.
    if (base->DeniesOthers()) return;
    m_result = base->BeginSync(change);
    m_bHeld = m_result == DBERROR_NULL;
  }
  ~CBaseSync() {
    if (m_bHeld) m_pBase->EndSync();
  }
  CBaseSync(const CBaseSync&) = delete;
  CBaseSync& operator=(const CBaseSync&) = delete;
  DBERROR Result() const { return m_result; }

 private:
  CBase* m_pBase;
  DBERROR m_result = DBERROR_NULL;
  bool m_bHeld = false;
};

// A change of a base that keeps in step with other opens writes its heads
// and header inside its batch, so that the others see it whole.
template <class TBody>
DBERROR CBase::InOneBatch(TBody body) {
  CBaseSync sync(this, true);
  if (sync.Result() != DBERROR_NULL) return sync.Result();
  m_file.BeginBatch();
  DBERROR r = body();
  if (PublishesChange()) {
    SaveAllCache();
    // Only a complete flush of the heads closes the change: one left open
    // is a failed change, whatever the body answered.
    if (r == DBERROR_NULL && m_pHead && m_pHead->cChanging) r = FormError(DBERROR_FILE);
  }
  if (!m_file.EndBatch() && r == DBERROR_NULL) r = FormError(DBERROR_FILE);
  return r;
}
