// Coding of the native record's head and entries (format in qentry.h).
#include "dbcore/storage/qentry.h"

#include <cstring>

#include "dbcore/storage/byteorder.h"

void QEF_RECORD_HEAD::Encode(BYTE* out) const {
  StoreLE16(out, wLength);
  out[2] = cCount;
}

void QEF_RECORD_HEAD::Decode(const BYTE* in) {
  wLength = LoadLE16(in);
  cCount = in[2];
}

DWORD QefCopyEntry(BYTE* out, const QEF_RDFIELD_HEAD& entry, bool wide) {
  const DWORD size = entry.dwEntryLength + (wide ? 2u + entry.wTitleLength : 0u);
  memcpy(out, entry.pEntry, size);
  return size;
}
