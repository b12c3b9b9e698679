// Little-endian loads and stores for the storage formats: every integer the
// block file and the B-tree write is little-endian, whatever the host is.
#pragma once

#include "platform/types.h"

inline WORD LoadLE16(const BYTE* p) { return (WORD)(p[0] | (p[1] << 8)); }

inline void StoreLE16(BYTE* p, WORD v) {
  p[0] = (BYTE)v;
  p[1] = (BYTE)(v >> 8);
}

inline DWORD LoadLE32(const BYTE* p) {
  return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

inline void StoreLE32(BYTE* p, DWORD v) {
  p[0] = (BYTE)v;
  p[1] = (BYTE)(v >> 8);
  p[2] = (BYTE)(v >> 16);
  p[3] = (BYTE)(v >> 24);
}

inline ULONGLONG LoadLE64(const BYTE* p) {
  return (ULONGLONG)LoadLE32(p) | ((ULONGLONG)LoadLE32(p + 4) << 32);
}

inline void StoreLE64(BYTE* p, ULONGLONG v) {
  StoreLE32(p, (DWORD)v);
  StoreLE32(p + 4, (DWORD)(v >> 32));
}
