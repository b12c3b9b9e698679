// The postings of the inverted index and the term entries that describe
// them: the one place where their layouts are written down, and the field
// readers and writers that the builder and the decoder share. Codes L(p, g),
// S(p, g), the gap code and the document-set code are those of bitcode.h.
//
// TERM_ENTRY_HEAD, 16 bytes, little-endian, heads every term entry (.in2)
// and every field-value entry (.fdx):
//   off width  field
//     0  u32   length of the whole entry, head included
//     4  u32   .in2: offset of the block directory from the first byte after
//              the head; .fdx: 0 as the builder writes it
//     8  u64   position of the previous entry of the same term or value (an
//              older segment), 0 when there is none
//
// Document entry: the postings of one term in one document, starting at a
// byte boundary; F = field-number bits of the information record:
//   per field holding the term, ascending field number:
//     field number in F bits
//     S(3,2) of its hit count c minus that of the previous group (0 first)
//     the c three-bit prefixes of the c positions
//     the c values, each (prefix + 1) x 3 bits: the first position, then
//       each next position minus the previous one minus 1 (L(3,3) split)
//   field number 0 in F bits; then align.
// The document number is not stored: entries follow the term's documents in
// ascending order, as its document set lists them.
//
// Postings of a term in a segment: its document entries in ascending
// document order, one run of bytes in .inx, cut into blocks of whole entries.
//
// Term entry (.in2), one per term and segment:
//   head       TERM_ENTRY_HEAD
//   L(4,2)     number m of documents
//   L(4,2)     byte length of the postings run
//   L(3,2)     number of blocks
//   L(4,4)     .inx position of the run
//   align
//   doc set    document-set code of the m documents over the segment's
//              range (ends aligned); the directory offset points after it
//   directory  per block: L(4,2) first document minus the previous block's
//              last (0 before the first); L(4,2) last minus first; S(3,2)
//              byte length minus the previous block's length (0 first)
//   align
// A block's offset in the run is the sum of the lengths before it.
//
// Field-value entry (.fdx), one per value of a record-indexed field and
// segment: TERM_ENTRY_HEAD, L(4,2) number of documents, align, the
// document-set code of those documents over the segment's range.
#pragma once

#include "fulltext/index/bitcode.h"
#include "fulltext/index/monoarray.h"
#include "platform/types.h"

#define TERM_ENTRY_HEAD_SIZE 16

// A block takes further document entries while it stays below this many
// bytes; an entry of this size or more forms a block of its own.
#define POSTING_BLOCK_TARGET 1000

// Limits the builder keeps so that every value fits its code:
// positions and position differences fit L(3,3);
#define POSTING_POSITION_MAX 0xFFFFFFu
// a field group's hit count keeps every S(3,2) delta of the running count
// inside +-65535;
#define POSTING_FIELD_HITS_MAX 65535u
// and every document entry, hence every block, stays short enough for the
// S(3,2) deltas of block lengths in the directory.
#define POSTING_DOC_ENTRY_MAX 65535u

struct TERM_ENTRY_HEAD {
  DWORD length = 0;
  DWORD dirOffset = 0;
  ULONGLONG prevEntry = 0;

  void Store(BYTE out[TERM_ENTRY_HEAD_SIZE]) const;
  void Load(const BYTE in[TERM_ENTRY_HEAD_SIZE]);
};

// The fixed fields of a term entry after its head.
struct TERM_ENTRY_FIELDS {
  DWORD docCount = 0;
  DWORD postingBytes = 0;
  WORD blockCount = 0;
  ULONGLONG postingsStart = 0;
};

// Writes the fixed fields and aligns (every value fits its code).
void WriteTermEntryFields(const TERM_ENTRY_FIELDS& fields, BYTE*& cursor, short& bitPos);
// Reads them and aligns; false (cursor unchanged) when they run past `end`
// or a value does not fit its field.
bool ReadTermEntryFields(const BYTE*& cursor, short& bitPos, const BYTE* end, TERM_ENTRY_FIELDS& fields);
// The same, loading from the bytes up to `readable` (at or past `end`,
// null for none) so that short entries need not go bit by bit.
bool ReadTermEntryFields(const BYTE*& cursor, short& bitPos, const BYTE* end, const BYTE* readable,
                         TERM_ENTRY_FIELDS& fields);

// Bits that one field group of `count` strictly ascending positions takes,
// with `countDelta` the S(3,2) value, for field numbers of `fieldBits` bits.
DWORD FieldGroupBits(int fieldBits, LONG countDelta, const DWORD* positions, DWORD count);
// Writes one field group. The caller has checked the limits above: field
// number below 2^fieldBits and not 0, positions ascending and at most
// POSTING_POSITION_MAX. The buffer holds FieldGroupBits bits at the cursor.
void WriteFieldGroup(BYTE*& cursor, short& bitPos, int fieldBits, DWORD fieldNo, LONG countDelta,
                     const DWORD* positions, DWORD count);
// Ends a document entry: field number 0, then align.
void EndDocumentEntry(BYTE*& cursor, short& bitPos, int fieldBits);
// The same two into a buffer that is zero from the cursor on and has eight
// bytes of room past the last bit written: the fields are ORed in up to 56
// bits at a time. The bytes come out as from the two above.
void WriteFieldGroupZeroed(BYTE*& cursor, short& bitPos, int fieldBits, DWORD fieldNo, LONG countDelta,
                           const DWORD* positions, DWORD count);
void EndDocumentEntryZeroed(BYTE*& cursor, short& bitPos, int fieldBits);
// One field group put into `out` as WriteFieldGroupZeroed writes it, for
// field numbers of 1 to 32 bits; the bits it took.
inline long long PutFieldGroupZeroed(ZEROED_BITS& out, int fieldBits, DWORD fieldNo, LONG countDelta,
                                     const DWORD* positions, DWORD count) {
  out.Put(fieldNo & (DWORD)((1ull << fieldBits) - 1), fieldBits);
  long long bits = fieldBits + 3ll * count;
  // S(3,2): k, the sign (1 for v <= 0), the magnitude; nothing when it does
  // not fit, as WriteSignedCode does.
  const ULONGLONG magnitude = countDelta < 0 ? (ULONGLONG)(-(long long)countDelta) : (ULONGLONG)countDelta;
  const int width = CodeWidth(magnitude, 2);
  if (width <= 16) {
    out.Put((ULONGLONG)(width / 2 - 1) | ((ULONGLONG)(countDelta <= 0) << 3), 4);
    out.Put(magnitude, width);
    bits += 4 + width;
  }
  if (count <= 10) {
    // One word of prefixes, then the values: each width worked out once.
    DWORD v[10];
    int w[10];
    DWORD packed = 0;
    for (DWORD j = 0; j < count; j++) {
      v[j] = j ? positions[j] - positions[j - 1] - 1 : positions[0];
      w[j] = CodeWidth(v[j], 3);
      packed |= (DWORD)(w[j] / 3 - 1) << (3 * j);
    }
    out.Put(packed, (int)(3 * count));
    for (DWORD j = 0; j < count; j++) {
      const int wj = w[j] > 32 ? 32 : w[j];
      out.Put(w[j] >= 32 ? v[j] : v[j] & (DWORD)((1ull << w[j]) - 1), wj);
      bits += wj;
    }
    return bits;
  }
  for (DWORD k = 0; k < count;) {
    const DWORD group = count - k < 10 ? count - k : 10;
    DWORD packed = 0;
    for (DWORD j = 0; j < group; j++, k++) {
      const DWORD v = k ? positions[k] - positions[k - 1] - 1 : positions[0];
      packed |= (DWORD)(CodeWidth(v, 3) / 3 - 1) << (3 * j);
    }
    out.Put(packed, (int)(3 * group));
  }
  for (DWORD k = 0; k < count; k++) {
    const DWORD v = k ? positions[k] - positions[k - 1] - 1 : positions[0];
    const int w = CodeWidth(v, 3);
    out.Put(w >= 32 ? v : v & (DWORD)((1ull << w) - 1), w > 32 ? 32 : w);
    bits += w > 32 ? 32 : w;
  }
  return bits;
}

// ---- blocks ------------------------------------------------------------------

// The block rule over the document entries of one term's run, appending a
// POSTING_BLOCK per closed block: an entry joins the open block while the
// block stays below POSTING_BLOCK_TARGET bytes with it; otherwise it opens
// a new one; an entry of POSTING_BLOCK_TARGET bytes or more is closed at
// once as a block of its own.
class CPostingBlockCutter {
 public:
  // Blocks go to `blocks`, which the caller has given room and a step.
  explicit CPostingBlockCutter(CBlockArray& blocks) : m_blocks(blocks) {}
  // Empties the block list for a new term.
  void Start();
  // The entry of `doc` that begins at `offset` of the run and takes
  // `bytes`. 0 when a closed block cannot be appended (no memory).
  int AddEntry(DWORD doc, DWORD offset, DWORD bytes);
  // Closes the open block; 0 on no memory.
  int Finish();
  // Length of the longest block closed since Start.
  DWORD Largest() const { return m_largest; }

 private:
  int Close();

  CBlockArray& m_blocks;
  bool m_open = false;
  POSTING_BLOCK m_block = {};
  DWORD m_largest = 0;
};

// ---- entries -----------------------------------------------------------------

// Bytes a document-set code of m documents over [first, last] can take,
// alignment included.
ULONGLONG DocSetBound(DWORD m, DWORD first, DWORD last);
// Bytes a term entry of m documents and `blocks` blocks over [first, last]
// can take, head included.
ULONGLONG TermEntryBound(DWORD m, DWORD blocks, DWORD first, DWORD last);
// Writes a whole term entry into `out` (TermEntryBound bytes, cleared here):
// the head with `prevEntry`, the fixed fields, the document set of the
// m = fields.docCount strictly ascending `docs` over [first, last] and the
// directory of the fields.blockCount `blocks`. Returns its length; 0 when
// the documents break the document-set rules.
DWORD WriteTermEntry(BYTE* out, ULONGLONG prevEntry, const TERM_ENTRY_FIELDS& fields, const DWORD* docs, DWORD first,
                     DWORD last, const POSTING_BLOCK* blocks);
// Bytes of a field-value entry of m documents, head included.
ULONGLONG FieldValueEntryBound(DWORD m, DWORD first, DWORD last);
// Writes a field-value entry (head with directory offset 0, L(4,2) count,
// align, document set) into `out` (FieldValueEntryBound bytes, cleared
// here). Returns its length; 0 when the documents break the rules.
DWORD WriteFieldValueEntry(BYTE* out, ULONGLONG prevEntry, const DWORD* docs, DWORD m, DWORD first, DWORD last);
