// The 9-byte entry form of RECNO (see recno.h).
#include "dbcore/record/recno.h"

#include "dbcore/storage/byteorder.h"

// Converts entries to and from bytes: Store and Load must use the same offsets, and Write sends
// the archive exactly what Store produces.
void RECNO::Store(BYTE* out) const {
  out[0] = m_cFlag;
  StoreLE32(out + 1, m_nNo);
  StoreLE32(out + 5, m_nHit);
}

void RECNO::Load(const BYTE* in) {
  m_cFlag = in[0];
  m_nNo = LoadLE32(in + 1);
  m_nHit = LoadLE32(in + 5);
}

void RECNO::Write(CArchive& ar) const {
  BYTE form[RECNO_FORM_SIZE];
  Store(form);
  ar.Write(form, RECNO_FORM_SIZE);
}
