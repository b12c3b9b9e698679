// Term entry heads and fixed fields, and the field groups of document
// entries, as postings.h lays them out.
#include "fulltext/index/postings.h"

#include <cstring>

#include "fulltext/index/bitcode.h"
#include "fulltext/text/lebytes.h"

using namespace ftle;

// Turns posting data into bit-packed entries and reads their fixed part back. The writers share a
// byte cursor and a bit position, which each call leaves where the next one starts.
// CPostingBlockCutter groups document entries into blocks, and WriteTermEntry later codes those
// blocks as a directory behind the document set. The bound functions give the room an entry needs
// before it is written, and must cover whatever the writers can produce.
void TERM_ENTRY_HEAD::Store(BYTE out[TERM_ENTRY_HEAD_SIZE]) const {
  PutU32(out, length);
  PutU32(out + 4, dirOffset);
  PutU64(out + 8, prevEntry);
}

void TERM_ENTRY_HEAD::Load(const BYTE in[TERM_ENTRY_HEAD_SIZE]) {
  length = GetU32(in);
  dirOffset = GetU32(in + 4);
  prevEntry = GetU64(in + 8);
}

void WriteTermEntryFields(const TERM_ENTRY_FIELDS& fields, BYTE*& cursor, short& bitPos) {
  // A prefix of p bits selects 1 to 2^p steps of g bits, so (4,2) reaches 32 bits, (3,2) 16 bits
  // and (4,4) 64 bits, matching the field types. Readers must use the same pairs in the same
  // order.
  WritePrefixedCode(fields.docCount, cursor, bitPos, 4, 2);
  WritePrefixedCode(fields.postingBytes, cursor, bitPos, 4, 2);
  WritePrefixedCode(fields.blockCount, cursor, bitPos, 3, 2);
  WritePrefixedCode(fields.postingsStart, cursor, bitPos, 4, 4);
  AlignBits(cursor, bitPos);
}

bool ReadTermEntryFields(const BYTE*& cursor, short& bitPos, const BYTE* end, const BYTE* readable,
                         TERM_ENTRY_FIELDS& fields) {
  // The four codes from one load each, where 32 bytes can be loaded and
  // every code fits its load; they must still end by `end`. Anything else
  // goes the checked way.
  if (readable && readable - cursor >= 32) {
    const BYTE* c = cursor;
    short b = bitPos;
    ULONGLONG v[4];
    const bool quick = ReadPrefixedFromLoad(c, b, 4, 2, v[0]) && ReadPrefixedFromLoad(c, b, 4, 2, v[1]) &&
                       ReadPrefixedFromLoad(c, b, 3, 2, v[2]) && ReadPrefixedFromLoad(c, b, 4, 4, v[3]);
    // Ending exactly at `end` is allowed only with no bits used there; c == end with b == 3 would
    // mean three bits were taken from beyond the entry.
    if (quick && (c < end || (c == end && b == 0))) {
      AlignBits(c, b);
      fields.docCount = (DWORD)v[0];
      fields.postingBytes = (DWORD)v[1];
      fields.blockCount = (WORD)v[2];
      fields.postingsStart = v[3];
      cursor = c;
      bitPos = b;
      return true;
    }
  }
  return ReadTermEntryFields(cursor, bitPos, end, fields);
}

bool ReadTermEntryFields(const BYTE*& cursor, short& bitPos, const BYTE* end, TERM_ENTRY_FIELDS& fields) {
  // Works on copies, so a failure at any code leaves the caller's cursor, bit position and fields
  // as they were.
  const BYTE* c = cursor;
  short b = bitPos;
  ULONGLONG m, bytes, blocks, start;
  if (!ReadPrefixedCode(c, b, end, 4, 2, m) || !ReadPrefixedCode(c, b, end, 4, 2, bytes) ||
      !ReadPrefixedCode(c, b, end, 3, 2, blocks) || !ReadPrefixedCode(c, b, end, 4, 4, start))
    return false;
  if (m > 0xFFFFFFFFull || bytes > 0xFFFFFFFFull || blocks > 0xFFFFull) return false;
  AlignBits(c, b);
  fields.docCount = (DWORD)m;
  fields.postingBytes = (DWORD)bytes;
  fields.blockCount = (WORD)blocks;
  fields.postingsStart = start;
  cursor = c;
  bitPos = b;
  return true;
}

DWORD FieldGroupBits(int fieldBits, LONG countDelta, const DWORD* positions, DWORD count) {
  // Widened before negating, since the lowest LONG has no positive counterpart in 32 bits.
  ULONGLONG magnitude = countDelta < 0 ? (ULONGLONG)(-(long long)countDelta) : (ULONGLONG)countDelta;
  // For example, 5 field bits, a delta of 2 and positions {3, 10} take 5 + 4 + 2 + 6 bits here,
  // then 3 bits each for the values 3 and 10 - 3 - 1 = 6: 23 in all.
  DWORD bits = (DWORD)fieldBits + 4 + (DWORD)CodeWidth(magnitude, 2) + 3 * count;
  for (DWORD i = 0; i < count; i++) {
    DWORD v = i ? positions[i] - positions[i - 1] - 1 : positions[0];
    bits += (DWORD)CodeWidth(v, 3);
  }
  return bits;
}

void WriteFieldGroup(BYTE*& cursor, short& bitPos, int fieldBits, DWORD fieldNo, LONG countDelta,
                     const DWORD* positions, DWORD count) {
  PutBits(fieldNo, cursor, bitPos, fieldBits);
  WriteSignedCode(countDelta, cursor, bitPos, 3, 2);
  // The prefixes first, gathered, so that a reader can skip the group after
  // reading only them; up to ten go out in one 30-bit write.
  for (DWORD i = 0; i < count;) {
    DWORD group = count - i < 10 ? count - i : 10;
    DWORD packed = 0;
    // The inner loop advances i as well, so the difference from the previous position carries
    // across groups of ten.
    for (DWORD j = 0; j < group; j++, i++) {
      DWORD v = i ? positions[i] - positions[i - 1] - 1 : positions[0];
      packed |= (DWORD)(CodeWidth(v, 3) / 3 - 1) << (3 * j);
    }
    WriteBits32(packed, cursor, bitPos, (int)(3 * group));
  }
  for (DWORD i = 0; i < count; i++) {
    DWORD v = i ? positions[i] - positions[i - 1] - 1 : positions[0];
    WriteBits32(v, cursor, bitPos, CodeWidth(v, 3));
  }
}

void EndDocumentEntry(BYTE*& cursor, short& bitPos, int fieldBits) {
  PutBits(0, cursor, bitPos, fieldBits);
  AlignBits(cursor, bitPos);
}

void WriteFieldGroupZeroed(BYTE*& cursor, short& bitPos, int fieldBits, DWORD fieldNo, LONG countDelta,
                           const DWORD* positions, DWORD count) {
  // PutFieldGroupZeroed builds its mask by shifting 1 by fieldBits, which holds only for widths of
  // 1 to 32; other widths take the plain writer.
  if (fieldBits < 1 || fieldBits > 32) {
    WriteFieldGroup(cursor, bitPos, fieldBits, fieldNo, countDelta, positions, count);
    return;
  }
  ZEROED_BITS out{cursor, bitPos};
  PutFieldGroupZeroed(out, fieldBits, fieldNo, countDelta, positions, count);
  // Flush comes before the cursor and bit position are copied back, so that they account for the
  // bits still gathered in `out`.
  out.Flush();
  cursor = out.cursor;
  bitPos = (short)out.bitPos;
}

void EndDocumentEntryZeroed(BYTE*& cursor, short& bitPos, int fieldBits) {
  // Field number 0 on zeros: the cursor moves.
  int total = bitPos + (fieldBits > 0 ? fieldBits : 0);
  // From bit 6 with 5 field bits the total is 11: one whole byte on, at bit 3, before aligning.
  // Nothing is written, so the buffer must already be zero here.
  cursor += total >> 3;
  bitPos = (short)(total & 7);
  AlignBits(cursor, bitPos);
}

// ---- blocks ------------------------------------------------------------------

void CPostingBlockCutter::Start() {
  m_blocks.Reset();
  m_open = false;
  m_largest = 0;
}

int CPostingBlockCutter::Close() {
  m_open = false;
  // Counted before the append, so the maximum includes a block whose append fails.
  if (m_block.length > m_largest) m_largest = m_block.length;
  return m_blocks.Append(m_block);
}

int CPostingBlockCutter::AddEntry(DWORD doc, DWORD offset, DWORD bytes) {
  if (m_open) {
    // Entries of 600, 300 and 200 bytes give a block of 900 and a new one starting with the 200,
    // as 1100 is not below the target. A sum of exactly 1000 also closes the block. Only lengths
    // are added, so entries must arrive in document order and without gaps in the run.
    if (m_block.length + bytes < POSTING_BLOCK_TARGET) {
      m_block.lastDoc = doc;
      m_block.length += bytes;
      return 1;
    }
    if (!Close()) return 0;
  }
  m_block = POSTING_BLOCK{doc, doc, offset, bytes};
  m_open = true;
  return bytes >= POSTING_BLOCK_TARGET ? Close() : 1;
}

// With no block open, as after an empty run or an oversized last entry, there is nothing to append
// and this succeeds.
int CPostingBlockCutter::Finish() { return m_open ? Close() : 1; }

// ---- entries -----------------------------------------------------------------

namespace {

// A gap takes at most 41 bits (the escape and L(4,2) of 32 bits).
const ULONGLONG GAP_BYTES = 6;
// The fixed fields take at most 36 + 36 + 19 + 68 bits.
const ULONGLONG FIXED_FIELD_BYTES = 20;
// A directory row takes at most 36 + 36 + 20 bits.
const ULONGLONG DIRECTORY_ROW_BYTES = 12;

}  // namespace

ULONGLONG DocSetBound(DWORD m, DWORD first, DWORD last) {
  // Computed in 64 bits, because the range 0 to 0xFFFFFFFF holds 2^32 documents; a reversed range
  // counts as empty.
  ULONGLONG range = last >= first ? (ULONGLONG)last - first + 1 : 0;
  switch (GetDocSetForm(m, range)) {
    case DOCSET_SPARSE:
      return GAP_BYTES * m + 1;
    case DOCSET_BITMAP:
      return (range + 7) / 8 + 1;
    default:
      // The remaining form is sized by the documents absent from the range: 97 of 100 leaves 3
      // gaps, so 19 bytes.
      return GAP_BYTES * (range - m) + 1;
  }
}

ULONGLONG TermEntryBound(DWORD m, DWORD blocks, DWORD first, DWORD last) {
  return TERM_ENTRY_HEAD_SIZE + FIXED_FIELD_BYTES + DocSetBound(m, first, last) + DIRECTORY_ROW_BYTES * blocks + 1;
}

DWORD WriteTermEntry(BYTE* out, ULONGLONG prevEntry, const TERM_ENTRY_FIELDS& fields, const DWORD* docs, DWORD first,
                     DWORD last, const POSTING_BLOCK* blocks) {
  memset(out, 0, (size_t)TermEntryBound(fields.docCount, fields.blockCount, first, last));
  BYTE* cursor = out + TERM_ENTRY_HEAD_SIZE;
  short bit = 0;
  WriteTermEntryFields(fields, cursor, bit);
  if (!WriteDocSetCode(docs, fields.docCount, first, last, cursor, bit)) return 0;
  TERM_ENTRY_HEAD head;
  // Taken before any directory code is written, while the cursor stands on the byte boundary where
  // the document set ends.
  head.dirOffset = (DWORD)(cursor - out - TERM_ENTRY_HEAD_SIZE);
  DWORD prevLast = 0, prevLength = 0;
  for (DWORD i = 0; i < fields.blockCount; i++) {
    // Blocks of documents 5 to 20 with 980 bytes and 21 to 40 with 700 give 5, 15, +980, then 1,
    // 19, -280. Blocks must ascend without overlap, or the unsigned differences wrap.
    WritePrefixedCode(blocks[i].firstDoc - prevLast, cursor, bit, 4, 2);
    WritePrefixedCode(blocks[i].lastDoc - blocks[i].firstDoc, cursor, bit, 4, 2);
    WriteSignedCode((LONG)blocks[i].length - (LONG)prevLength, cursor, bit, 3, 2);
    prevLast = blocks[i].lastDoc;
    prevLength = blocks[i].length;
  }
  AlignBits(cursor, bit);
  head.length = (DWORD)(cursor - out);
  head.prevEntry = prevEntry;
  // The head goes in last because its length and directory offset are known only now; a return of
  // 0 above leaves it zeroed.
  head.Store(out);
  return head.length;
}

ULONGLONG FieldValueEntryBound(DWORD m, DWORD first, DWORD last) {
  return TERM_ENTRY_HEAD_SIZE + 5 + DocSetBound(m, first, last);
}

DWORD WriteFieldValueEntry(BYTE* out, ULONGLONG prevEntry, const DWORD* docs, DWORD m, DWORD first, DWORD last) {
  memset(out, 0, (size_t)FieldValueEntryBound(m, first, last));
  BYTE* cursor = out + TERM_ENTRY_HEAD_SIZE;
  short bit = 0;
  WritePrefixedCode(m, cursor, bit, 4, 2);
  AlignBits(cursor, bit);
  if (!WriteDocSetCode(docs, m, first, last, cursor, bit)) return 0;
  // dirOffset keeps its initial 0, as this entry has no directory.
  TERM_ENTRY_HEAD head;
  head.length = (DWORD)(cursor - out);
  head.prevEntry = prevEntry;
  head.Store(out);
  return head.length;
}
