// Stored forms of the term entry head, written and read field by field.
#include "fulltext/dict/entryhead.h"

#include "fulltext/text/lebytes.h"

using namespace ftle;

// The struct's order in memory differs from the stored order, so each field goes to its own
// offset; copying the struct would also bring in the host's padding.
void DICT_ENTRYHEAD::Store(BYTE out[DICT_HEAD_SIZE]) const {
  PutU32(out + 0, (uint32_t)postingBytes);
  PutU32(out + 4, (uint32_t)largestBlock);
  PutU32(out + 8, (uint32_t)termEntryBytes);
  PutU64(out + 12, newestEntry);
  PutU32(out + 20, (uint32_t)localNo);
  PutU32(out + 24, (uint32_t)flushHits);
  out[28] = (BYTE)lengthHint;
}

void DICT_ENTRYHEAD::Load(const BYTE in[DICT_HEAD_SIZE]) {
  postingBytes = (LONG)GetU32(in + 0);
  largestBlock = (LONG)GetU32(in + 4);
  termEntryBytes = (LONG)GetU32(in + 8);
  newestEntry = GetU64(in + 12);
  localNo = (LONG)GetU32(in + 20);
  flushHits = (LONG)GetU32(in + 24);
  // The cast through signed char restores the sign: a stored FD becomes -3 again, where a plain
  // byte would give 253.
  lengthHint = (signed char)in[28];
}

DICT_SHORTHEAD DICT_ENTRYHEAD::Short() const {
  DICT_SHORTHEAD s;
  s.postingBytes = postingBytes;
  s.termEntryBytes = termEntryBytes;
  s.newestEntry = newestEntry;
  s.largestBlock = largestBlock;
  s.lengthHint = lengthHint;
  return s;
}

void DICT_ENTRYHEAD::SetFromShort(const DICT_SHORTHEAD& head) {
  postingBytes = head.postingBytes;
  largestBlock = head.largestBlock;
  termEntryBytes = head.termEntryBytes;
  newestEntry = head.newestEntry;
  // The short form does not carry the two working fields, so they are cleared rather than left
  // with the counts of an earlier flush.
  localNo = 0;
  flushHits = 0;
  lengthHint = head.lengthHint;
}

// Here termEntryBytes comes second and largestBlock moves behind the 64-bit position, so the two
// stored forms cannot be read by each other's Load.
void DICT_SHORTHEAD::Store(BYTE out[DICT_SHORTHEAD_SIZE]) const {
  PutU32(out + 0, (uint32_t)postingBytes);
  PutU32(out + 4, (uint32_t)termEntryBytes);
  PutU64(out + 8, newestEntry);
  PutU32(out + 16, (uint32_t)largestBlock);
  out[20] = (BYTE)lengthHint;
}

void DICT_SHORTHEAD::Load(const BYTE in[DICT_SHORTHEAD_SIZE]) {
  postingBytes = (LONG)GetU32(in + 0);
  termEntryBytes = (LONG)GetU32(in + 4);
  newestEntry = GetU64(in + 8);
  largestBlock = (LONG)GetU32(in + 16);
  lengthHint = (signed char)in[20];
}
