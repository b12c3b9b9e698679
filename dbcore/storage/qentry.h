// The stored record of a native base: the payload of a tag-3 block, a head
// and one entry per stored field, and the item entries inside the value of
// an item-list field. This file owns that format and codes it on bytes.
//
// Record payload:
//   0  u16  total length of the payload, head included (at most 65535)
//   2  u8   number of entries that follow (at most 255)
//   3  ...  the entries, one after the other
//
// Narrow entry (a field of the record):
//   0      u8        flags (below)
//   1      u8        field number (fields 1 to 255 can be stored)
//   2      n bytes   value length L, n = (flags & 3) + 1
//   2+n    4 or L    the address of the tag-7 block holding the L value
//                    bytes (flag 0x04), else the value bytes
//
// Item entry (one value of an item-list field, inside that field's value):
//   0      u8        flags
//   1      u32       item number
//   5      n bytes   value length L
//   5+n    4 or L    block address (flag 0x04) or the value bytes
//   ...    u16       title length T
//   ...    T bytes   the item's title
//
// Flags: 0x01/0x02 size class of L (3 when L has a bit in 0xFF000000, else 2
// for 0x00FF0000, 1 for 0x0000FF00, else 0); 0x04 long value in a tag-7
// block; 0x08 stored as user code; 0x10 stored as automatic code; 0x20
// enciphered; 0x40 compressed; 0x80 the value is a list of item entries.
// All integers little-endian.
#pragma once

#include <cstring>

#include "dbcore/storage/byteorder.h"
#include "platform/types.h"

constexpr DWORD QEF_RECORD_HEADSIZE = 3;
constexpr DWORD QEF_RECORD_MAXLEN = 0xFFFF;
constexpr DWORD QEF_RECORD_MAXENTRIES = 0xFF;
constexpr DWORD QEF_MAX_FIELDNO = 0xFF;
// Values longer than these go to a block of their own.
constexpr DWORD QEF_INLINE_MAX = 2048;
constexpr DWORD QEF_ITEM_INLINE_MAX = 256;

enum : BYTE {
  QEF_ENTRY_SIZEMASK = 0x03,
  QEF_ENTRY_LONG = 0x04,
  QEF_ENTRY_USERCODE = 0x08,
  QEF_ENTRY_AUTOCODE = 0x10,
  QEF_ENTRY_ENCRYPT = 0x20,
  QEF_ENTRY_COMPRESS = 0x40,
  QEF_ENTRY_ITEMS = 0x80
};

struct QEF_RECORD_HEAD {
  WORD wLength;
  BYTE cCount;

  void Encode(BYTE* out) const;
  void Decode(const BYTE* in);
};

// One decoded entry (in memory only). The pointers point into the buffer
// that was decoded.
struct QEF_RDFIELD_HEAD {
  BYTE cFlags = 0;
  DWORD dwNo = 0;           // field number, or item number
  DWORD dwLength = 0;       // value length L
  WORD wHeadLength = 0;     // bytes before the value or address
  DWORD dwEntryLength = 0;  // bytes of the entry, the title excluded
  const BYTE* pValue = nullptr;  // the value bytes when not long
  DWORD dwAddress = 0;           // the tag-7 block when long
  WORD wTitleLength = 0;
  const BYTE* pTitle = nullptr;
  const BYTE* pEntry = nullptr;  // where the entry starts

  bool IsLong() const { return (cFlags & QEF_ENTRY_LONG) != 0; }
  bool IsItems() const { return (cFlags & QEF_ENTRY_ITEMS) != 0; }
};

// The size class of a length (0 to 3).
inline BYTE QefLengthClass(DWORD length);
// Bytes an entry takes: narrow without title, wide with it.
inline DWORD QefEntrySize(bool wide, DWORD length, bool isLong, WORD titleLength);
// Decodes the entry at `in`, of which `available` bytes may be read. The
// number of bytes consumed (an item's title included), or 0 when the entry
// does not lie wholly inside those bytes (`out` then holds nothing of use).
inline DWORD QefDecodeEntry(const BYTE* in, DWORD available, bool wide, QEF_RDFIELD_HEAD& out);
// Writes an entry: `flags` without the size class (it is added here), the
// value bytes (or `address` with QEF_ENTRY_LONG) and for an item its title.
// `out` has room for QefEntrySize bytes. Returns the bytes written.
inline DWORD QefEncodeEntry(BYTE* out, bool wide, BYTE flags, DWORD no, DWORD length, const BYTE* value,
                     DWORD address, const BYTE* title, WORD titleLength);
// The head of a narrow entry with its value inline (the value follows it;
// `flags` without QEF_ENTRY_LONG, as for QefEncodeEntry): `out` has room for
// 6 bytes. Returns the bytes written.
inline DWORD QefEncodeNarrowHead(BYTE* out, BYTE flags, DWORD no, DWORD length);
// Copies a decoded entry unchanged; returns the bytes written (its own size).
DWORD QefCopyEntry(BYTE* out, const QEF_RDFIELD_HEAD& entry, bool wide);

inline DWORD QefDecodeEntry(const BYTE* in, DWORD available, bool wide, QEF_RDFIELD_HEAD& out) {
  // Every member is set on success (no clearing first: each record read
  // decodes all its entries here).
  const DWORD numberSize = wide ? 4 : 1;
  if (available < 1 + numberSize) return 0;
  const BYTE flags = in[0];
  const DWORD lengthSize = (flags & QEF_ENTRY_SIZEMASK) + 1u;
  DWORD at = 1 + numberSize;
  if (available - at < lengthSize) return 0;
  DWORD length = in[at];
  for (DWORD i = 1; i < lengthSize; ++i) length |= DWORD(in[at + i]) << (8 * i);
  at += lengthSize;
  out.pEntry = in;
  out.cFlags = flags;
  out.dwNo = wide ? LoadLE32(in + 1) : in[1];
  out.dwLength = length;
  out.wHeadLength = static_cast<WORD>(at);
  if (flags & QEF_ENTRY_LONG) {
    if (available - at < 4) return 0;
    out.dwAddress = LoadLE32(in + at);
    out.pValue = nullptr;
    at += 4;
  } else {
    if (available - at < length) return 0;
    out.pValue = in + at;
    out.dwAddress = 0;
    at += length;
  }
  out.dwEntryLength = at;
  if (!wide) {
    out.wTitleLength = 0;
    out.pTitle = nullptr;
    return at;
  }
  if (available - at < 2) return 0;
  out.wTitleLength = LoadLE16(in + at);
  at += 2;
  if (available - at < out.wTitleLength) return 0;
  out.pTitle = in + at;
  return at + out.wTitleLength;
}

// Every entry of every record read or written passes here: inline.
inline BYTE QefLengthClass(DWORD length) {
  if (length & 0xFF000000u) return 3;
  if (length & 0x00FF0000u) return 2;
  if (length & 0x0000FF00u) return 1;
  return 0;
}

inline DWORD QefEntrySize(bool wide, DWORD length, bool isLong, WORD titleLength) {
  const DWORD head = (wide ? 5u : 2u) + QefLengthClass(length) + 1u;
  return head + (isLong ? 4u : length) + (wide ? 2u + titleLength : 0u);
}

inline DWORD QefEncodeEntry(BYTE* out, bool wide, BYTE flags, DWORD no, DWORD length, const BYTE* value,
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

inline DWORD QefEncodeNarrowHead(BYTE* out, BYTE flags, DWORD no, DWORD length) {
  const BYTE sizeClass = QefLengthClass(length);
  out[0] = static_cast<BYTE>((flags & ~QEF_ENTRY_SIZEMASK) | sizeClass);
  out[1] = static_cast<BYTE>(no);
  DWORD at = 2;
  for (DWORD i = 0; i <= sizeClass; ++i) out[at++] = static_cast<BYTE>(length >> (8 * i));
  return at;
}
