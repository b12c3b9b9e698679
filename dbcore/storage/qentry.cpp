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

DWORD QefDecodeEntry(const BYTE* in, DWORD available, bool wide, QEF_RDFIELD_HEAD& out) {
  out = QEF_RDFIELD_HEAD();
  const DWORD numberSize = wide ? 4 : 1;
  if (available < 1 + numberSize) return 0;
  out.pEntry = in;
  out.cFlags = in[0];
  out.dwNo = wide ? LoadLE32(in + 1) : in[1];
  const DWORD lengthSize = (out.cFlags & QEF_ENTRY_SIZEMASK) + 1u;
  DWORD at = 1 + numberSize;
  if (available - at < lengthSize) return 0;
  DWORD length = 0;
  for (DWORD i = 0; i < lengthSize; ++i) length |= DWORD(in[at + i]) << (8 * i);
  at += lengthSize;
  out.dwLength = length;
  out.wHeadLength = static_cast<WORD>(at);
  if (out.IsLong()) {
    if (available - at < 4) return 0;
    out.dwAddress = LoadLE32(in + at);
    at += 4;
  } else {
    if (available - at < length) return 0;
    out.pValue = in + at;
    at += length;
  }
  out.dwEntryLength = at;
  if (!wide) return at;
  if (available - at < 2) return 0;
  out.wTitleLength = LoadLE16(in + at);
  at += 2;
  if (available - at < out.wTitleLength) return 0;
  out.pTitle = in + at;
  return at + out.wTitleLength;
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
