// The 508-byte wire form of one full-text entry: 500 bytes of text (zero
// filled after it), then the document and hit counts, each a little-endian
// DWORD.
#pragma once

#include <cstring>

#include "dbman/net/dbbody.h"
#include "fulltext/index/indexrecords.h"
#include "platform/types.h"

static_assert(ENTRYINFO_TEXT_SIZE + 8 == DBBODY_ENTRY_SIZE, "entry block size");

inline void StoreEntry(const ENTRYINFO& entry, BYTE* out) {
  std::memcpy(out, entry.text, ENTRYINFO_TEXT_SIZE);
  out[ENTRYINFO_TEXT_SIZE - 1] = 0;
  for (int i = 0; i < 4; ++i) {
    out[ENTRYINFO_TEXT_SIZE + i] = BYTE(entry.documents >> (8 * i));
    out[ENTRYINFO_TEXT_SIZE + 4 + i] = BYTE(entry.hits >> (8 * i));
  }
}

inline void LoadEntry(const BYTE* in, ENTRYINFO& entry) {
  std::memcpy(entry.text, in, ENTRYINFO_TEXT_SIZE);
  entry.text[ENTRYINFO_TEXT_SIZE - 1] = '\0';
  entry.documents = entry.hits = 0;
  for (int i = 0; i < 4; ++i) {
    entry.documents |= DWORD(in[ENTRYINFO_TEXT_SIZE + i]) << (8 * i);
    entry.hits |= DWORD(in[ENTRYINFO_TEXT_SIZE + 4 + i]) << (8 * i);
  }
}
