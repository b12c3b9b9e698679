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

BYTE QefLengthClass(DWORD length) {
  if (length & 0xFF000000u) return 3;
  if (length & 0x00FF0000u) return 2;
  if (length & 0x0000FF00u) return 1;
  return 0;
}

DWORD QefEntrySize(bool wide, DWORD length, bool isLong, WORD titleLength) {
  const DWORD head = (wide ? 5u : 2u) + QefLengthClass(length) + 1u;
  return head + (isLong ? 4u : length) + (wide ? 2u + titleLength : 0u);
}

DWORD QefEncodeEntry(BYTE* out, bool wide, BYTE flags, DWORD no, DWORD length, const BYTE* value,
                     DWORD address, const BYTE* title, WORD titleLength) {
  const BYTE sizeClass = QefLengthClass(length);
  out[0] = static_cast<BYTE>((flags & ~QEF_ENTRY_SIZEMASK) | sizeClass);
  DWORD at = 1;
  if (wide) {
    StoreLE32(out + 1, no);
    at = 5;
  } else {
    out[1] = static_cast<BYTE>(no);
    at = 2;
  }
  for (DWORD i = 0; i <= sizeClass; ++i) out[at++] = static_cast<BYTE>(length >> (8 * i));
  if (flags & QEF_ENTRY_LONG) {
    StoreLE32(out + at, address);
    at += 4;
  } else {
    if (length) memcpy(out + at, value, length);
    at += length;
  }
  if (wide) {
    StoreLE16(out + at, titleLength);
    at += 2;
    if (titleLength) memcpy(out + at, title, titleLength);
    at += titleLength;
  }
  return at;
}

DWORD QefCopyEntry(BYTE* out, const QEF_RDFIELD_HEAD& entry, bool wide) {
  const DWORD size = entry.dwEntryLength + (wide ? 2u + entry.wTitleLength : 0u);
  memcpy(out, entry.pEntry, size);
  return size;
}
