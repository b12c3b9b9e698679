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

template <class TBody>
DBERROR CBase::InOneBatch(TBody body) {
  m_file.BeginBatch();
  DBERROR r = body();
  if (!m_file.EndBatch() && r == DBERROR_NULL) r = FormError(DBERROR_FILE);
  return r;
}
