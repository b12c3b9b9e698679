// Decoding of one term's entry and postings per segment: the document set
// into a bitmap, the block directory into rows, and document entries on
// demand from the block that holds them. Every read is checked against the
// end of its buffer.
#include "fulltext/index/subterm.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "fulltext/index/bitcode.h"
#include "fulltext/text/textfile.h"

namespace {

inline long long BitsLeft(const BYTE* cursor, short bitPos, const BYTE* end) {
  return (long long)(end - cursor) * 8 - bitPos;
}

inline bool GetBits(const BYTE*& cursor, short& bitPos, const BYTE* end, int bits, DWORD& value) {
  return ReadBitsChecked(cursor, bitPos, end, bits, value);
}

inline void SkipBits(const BYTE*& cursor, short& bitPos, ULONGLONG bits) {
  ULONGLONG total = (ULONGLONG)bitPos + bits;
  cursor += total >> 3;
  bitPos = (short)(total & 7);
}

inline bool TestBit(const BYTE* bitmap, DWORD index) { return (bitmap[index >> 3] >> (index & 7)) & 1; }

// Set bits of a 64-bit word.
inline DWORD PopCount64(ULONGLONG x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return (DWORD)((x * 0x0101010101010101ull) >> 56);
}

// Set bits of each byte value.
struct BYTE_POPS {
  BYTE count[256];
  constexpr BYTE_POPS() : count() {
    for (int i = 0; i < 256; i++) count[i] = (BYTE)((i & 1) + ((i >> 1) & 1) + ((i >> 2) & 1) + ((i >> 3) & 1) +
                                                    ((i >> 4) & 1) + ((i >> 5) & 1) + ((i >> 6) & 1) + (i >> 7));
  }
};
constexpr BYTE_POPS BYTE_POP_TABLE;

// Set bits of `bitmap` in [from, to): partial and single bytes by table,
// runs of whole ones eight at a time.
DWORD CountBits(const BYTE* bitmap, DWORD from, DWORD to) {
  if (from >= to) return 0;
  const BYTE* pops = BYTE_POP_TABLE.count;
  DWORD first = from >> 3, last = (to - 1) >> 3;
  unsigned head = bitmap[first] & (0xFFu << (from & 7));
  const unsigned tailMask = 0xFFu >> (7 - ((to - 1) & 7));
  if (first == last) return pops[head & tailMask];
  DWORD count = pops[head];
  DWORD i = first + 1;
  for (; i + 8 <= last; i += 8) {
    ULONGLONG word;
    memcpy(&word, bitmap + i, 8);
    count += PopCount64(word);
  }
  for (; i < last; i++) count += pops[bitmap[i]];
  return count + pops[bitmap[last] & tailMask];
}

// Sums of four three-bit prefixes, by their twelve bits.
struct PREFIX_SUMS {
  BYTE sum[4096];
  constexpr PREFIX_SUMS() : sum() {
    for (int i = 0; i < 4096; i++) sum[i] = (BYTE)((i & 7) + ((i >> 3) & 7) + ((i >> 6) & 7) + ((i >> 9) & 7));
  }
};
constexpr PREFIX_SUMS PREFIX_SUM_TABLE;

// Widths in bits of the values of up to ten positions whose three-bit
// prefixes are packed in `prefixes` (the bits above them 0): each value has
// (prefix + 1) * 3 bits.
inline DWORD GroupWidths(DWORD prefixes, DWORD count) {
  const BYTE* t = PREFIX_SUM_TABLE.sum;
  return 3 * (count + t[prefixes & 0xFFF] + t[(prefixes >> 12) & 0xFFF] + t[(prefixes >> 24) & 0xFFF]);
}

// The value bits a position's three-bit prefix announces.
const DWORD VALUE_MASK[8] = {0x7, 0x3F, 0x1FF, 0xFFF, 0x7FFF, 0x3FFFF, 0x1FFFFF, 0xFFFFFF};

// Sum of up to nineteen three-bit prefixes packed in `x` (the bits above
// them 0): pairs summed in six-bit lanes, pairs of lanes in twelve-bit
// lanes, and those added up by one multiplication into bits 48..59.
inline DWORD PrefixSum(ULONGLONG x) {
  const ULONGLONG s = (x & 0x71C71C71C71C71C7ull) + ((x >> 3) & 0x71C71C71C71C71C7ull);
  const ULONGLONG t = (s + (s >> 6)) & 0xF03F03F03F03F03Full;
  return (DWORD)(((t * 0x1001001001001ull) >> 48) & 0xFFF);
}

// Bits that `count` positions take, prefixes and values, whose prefixes
// begin `at` bits past `p`. The prefixes must lie inside the block; the
// loads may reach up to eight bytes past them (the block buffer's slack).
inline ULONGLONG GroupBits(const BYTE* p, ULONGLONG at, DWORD count) {
  ULONGLONG bits = 3ull * count;
  while (count > 0) {
    const DWORD n = count < 19 ? count : 19;
    const ULONGLONG x = (LoadBitsWord(p + (at >> 3)) >> (at & 7)) & ((1ull << (3 * n)) - 1);
    bits += 3ull * (n + PrefixSum(x));
    at += 3 * n;
    count -= n;
  }
  return bits;
}

// A group head from one load on a cursor held by the caller, for field
// numbers of 1 to 24 bits, inside a block (whose buffer's slack takes the
// load): true with the field
// number (0 ends the entry) and, unless 0, the group's count as the new
// running count. False, the cursor unchanged, where the checked way must
// read it: near the end, or a count the bits left cannot hold.
inline bool GroupHeadNear(const BYTE*& cursor, short& bitPos, const BYTE* end, int fieldBits, LONG& running,
                          DWORD& fieldNo, DWORD& count) {
  if (cursor >= end) return false;
  ULONGLONG w = LoadBitsWord(cursor) >> bitPos;
  fieldNo = (DWORD)(w & ((1u << fieldBits) - 1));
  if (fieldNo == 0) {
    if (BitsLeft(cursor, bitPos, end) < fieldBits) return false;
    SkipBitsNear(cursor, bitPos, fieldBits);
    return true;
  }
  w >>= fieldBits;
  const int width = ((int)(w & 7) + 1) * 2;
  const long long magnitude = (long long)((w >> 4) & ((1u << width) - 1));
  const long long next = (long long)running + (((w >> 3) & 1) ? -magnitude : magnitude);
  const BYTE* c = cursor;
  short b = bitPos;
  SkipBitsNear(c, b, fieldBits + 4 + width);
  if (next <= 0 || next * 6 > BitsLeft(c, b, end)) return false;
  cursor = c;
  bitPos = b;
  running = (LONG)next;
  count = (DWORD)next;
  return true;
}


}  // namespace

CSubTerm::CSubTerm()
    : m_info(nullptr),
      m_fieldBits(8),
      m_wordBytes(0),
      m_blockLength(0),
      m_positionOffset(0),
      m_cursor(nullptr),
      m_bitPos(0),
      m_inx(0),
      m_value(0),
      m_entryPos(0),
      m_nextEntry(0),
      m_entryLength(0),
      m_currentBlock(-1),
      m_groupStart(0),
      m_bitmapBytes(0),
      m_bitmapCursor(0),
      m_segmentFirst(0),
      m_segmentLast(0),
      m_runningCount(0) {}

CSubTerm::~CSubTerm() = default;

CSubTerm::CSubTerm(CSubTerm&& other) noexcept : CSubTerm() { *this = std::move(other); }

CSubTerm& CSubTerm::operator=(CSubTerm&& other) noexcept {
  if (this == &other) return *this;
  m_info = other.m_info;
  m_fieldBits = other.m_fieldBits;
  m_head = other.m_head;
  m_word = std::move(other.m_word);
  m_wordBytes = other.m_wordBytes;
  m_block = std::move(other.m_block);
  m_windowStart = other.m_windowStart;
  m_windowLength = other.m_windowLength;
  m_blockStart = other.m_blockStart;  // inside the block buffer, which moved along
  m_blockLength = other.m_blockLength;
  m_positionOffset = other.m_positionOffset;
  m_cursor = other.m_cursor;  // points into the block, which moved along
  m_bitPos = other.m_bitPos;
  m_inx = other.m_inx;
  m_value = other.m_value;
  m_entryHead = other.m_entryHead;
  m_entryPos = other.m_entryPos;
  m_nextEntry = other.m_nextEntry;
  m_fields = other.m_fields;
  m_blocks = std::move(other.m_blocks);
  m_entry = std::move(other.m_entry);
  m_entryLength = other.m_entryLength;
  m_entryAhead = other.m_entryAhead;
  m_aheadInEntry = other.m_aheadInEntry;
  m_entryBase = other.m_entryBase;
  m_entryBytesLeft = other.m_entryBytesLeft;
  if (!m_aheadInEntry) memcpy(m_ahead, other.m_ahead, m_entryAhead);
  m_currentBlock = other.m_currentBlock;
  m_groupStart = other.m_groupStart;
  m_bitmap = std::move(other.m_bitmap);
  m_bitmapBytes = other.m_bitmapBytes;
  m_bitmapCursor = other.m_bitmapCursor;
  m_segmentFirst = other.m_segmentFirst;
  m_segmentLast = other.m_segmentLast;
  m_runningCount = other.m_runningCount;
  other.m_wordBytes = other.m_blockLength = other.m_entryLength = other.m_bitmapBytes = other.m_entryAhead = 0;
  other.m_aheadInEntry = false;
  other.m_entryBase = 0;
  other.m_cursor = nullptr;
  other.m_blockStart = nullptr;
  other.m_windowLength = 0;
  other.m_currentBlock = -1;
  return *this;
}

void CSubTerm::Attach(int inxFile, DWORD value, const TEXT_INDEX_INFO* info) {
  if (inxFile != m_inx) m_windowLength = 0;
  m_inx = inxFile;
  m_value = value;
  m_info = info;
  m_fieldBits = info ? (int)info->fieldNoBits : 8;
}

bool CSubTerm::SetWord(const void* text, const DICT_SHORTHEAD* head) {
  bool wide = m_info && m_info->wideText;
  size_t bytes = 0;
  if (text) {
    if (wide) {
      const WCHAR* w = static_cast<const WCHAR*>(text);
      while (w[bytes / 2]) bytes += 2;
    } else {
      bytes = strlen(static_cast<const char*>(text));
    }
  }
  if (bytes > 0x7FFFFFF0u) return false;
  CEngineArray<BYTE> word;
  if (!word.Reserve(bytes + 2)) return false;
  if (bytes) memcpy(word.Data(), text, bytes);
  word[bytes] = word[bytes + 1] = 0;
  m_word = std::move(word);
  m_wordBytes = (DWORD)bytes;
  if (head) m_head = *head;
  m_nextEntry = head ? head->newestEntry : 0;
  m_entryBytesLeft = head && head->termEntryBytes > 0 ? (ULONGLONG)head->termEntryBytes : 0;
  return true;
}

// ---- term entries ------------------------------------------------------------

int CSubTerm::ReadEntryHead(int in2File) {
  ULONGLONG pos = m_nextEntry;
  m_entryAhead = 0;
  m_aheadInEntry = false;
  if (pos == 0 || pos > (ULONGLONG)INT64_MAX) return SUBTERM_BADDATA;
  BYTE small[TERM_ENTRY_HEAD_SIZE + SUBTERM_ENTRY_AHEAD];
  BYTE* raw = small;
  size_t want = sizeof small;
  // The dictionary's byte count is only a guess at this entry's length (it
  // covers the older ones too, and may be damaged): the head decides what
  // is used. A buffer that cannot be had leaves the small read.
  if (m_entryBytesLeft > want) {
    size_t more = (size_t)std::min<ULONGLONG>(m_entryBytesLeft, SUBTERM_ENTRY_READ_MOST);
    if (m_entry.ReserveUninit(more)) {
      raw = m_entry.Data();
      want = more;
    }
  }
  int got = ReadItemsAt(raw, 1, (int)want, in2File, (int64_t)pos);
  if (got < TERM_ENTRY_HEAD_SIZE) return SUBTERM_BADDATA;
  TERM_ENTRY_HEAD head;
  head.Load(raw);
  // The chain runs from newer to older segments; anything else would loop.
  if (head.length < TERM_ENTRY_HEAD_SIZE || head.dirOffset > head.length - TERM_ENTRY_HEAD_SIZE ||
      (head.prevEntry != 0 && head.prevEntry >= pos))
    return SUBTERM_BADDATA;
  m_entryAhead = std::min<DWORD>((DWORD)(got - TERM_ENTRY_HEAD_SIZE), head.length - TERM_ENTRY_HEAD_SIZE);
  if (raw == small)
    memcpy(m_ahead, raw + TERM_ENTRY_HEAD_SIZE, m_entryAhead);
  else
    m_aheadInEntry = true;
  m_entryBytesLeft = m_entryBytesLeft > head.length ? m_entryBytesLeft - head.length : 0;
  m_entryHead = head;
  m_entryPos = pos;
  m_nextEntry = head.prevEntry;
  return 0;
}

int CSubTerm::ReadEntryBody(int in2File, bool wholeBody) {
  if (m_entryPos == 0) return SUBTERM_BADDATA;
  DWORD bytes = wholeBody ? m_entryHead.length - TERM_ENTRY_HEAD_SIZE : m_entryHead.dirOffset;
  // What the head's read brought along stays; the rest is read behind it.
  DWORD have = std::min(bytes, m_entryAhead);
  BYTE* body;
  if (m_aheadInEntry) {
    // The body already follows the head in the entry buffer.
    m_aheadInEntry = false;
    m_entryAhead = 0;
    if (bytes > 0x7FFFFFFFu - TERM_ENTRY_HEAD_SIZE || !m_entry.Reserve(TERM_ENTRY_HEAD_SIZE + (size_t)bytes, true))
      return SUBTERM_NOMEMORY;
    m_entryBase = TERM_ENTRY_HEAD_SIZE;
    m_entryLength = bytes;
    body = m_entry.Data() + TERM_ENTRY_HEAD_SIZE;
  } else {
    body = EntryBuffer(bytes);
    if (!body) return SUBTERM_NOMEMORY;
    memcpy(body, m_ahead, have);
  }
  int64_t at = (int64_t)(m_entryPos + TERM_ENTRY_HEAD_SIZE + have);
  if (bytes > have && ReadItemsAt(body + have, 1, (int)(bytes - have), in2File, at) != (int)(bytes - have)) {
    m_entryLength = 0;
    return SUBTERM_BADDATA;
  }
  return 0;
}

BYTE* CSubTerm::EntryBuffer(DWORD bytes) {
  m_entryAhead = 0;
  m_aheadInEntry = false;
  m_entryBase = 0;
  if (bytes > 0x7FFFFFFFu || !m_entry.Reserve(bytes)) return nullptr;
  m_entryLength = bytes;
  return m_entry.Data();
}

bool CSubTerm::PrepareBuffers(DWORD bitmapBytes) {
  DWORD block = m_head.largestBlock > 0 ? (DWORD)m_head.largestBlock : 1;
  m_windowLength = 0;  // a new block buffer holds nothing read
  return m_bitmap.Reserve(bitmapBytes ? bitmapBytes : 1) && m_block.Reserve(block);
}

int CSubTerm::DocNODecoding(DWORD first, DWORD last) {
  m_currentBlock = -1;
  m_blockLength = 0;
  m_fields = TERM_ENTRY_FIELDS();
  int rc = SUBTERM_BADDATA;
  do {
    if (last < first || !m_entry.Data()) break;
    const BYTE* cursor = m_entry.Data() + m_entryBase;
    const BYTE* end = cursor + m_entryLength;
    short bit = 0;
    TERM_ENTRY_FIELDS fields;
    if (!ReadTermEntryFields(cursor, bit, end, fields)) break;
    ULONGLONG range = (ULONGLONG)last - first + 1;
    if (fields.docCount > range || (fields.blockCount == 0) != (fields.docCount == 0) ||
        fields.blockCount > fields.docCount)
      break;

    ULONGLONG bytes = DocSetBitmapBytes(first, last);
    if (!m_bitmap.Reserve((size_t)bytes)) throw CTextMemoryException(SUBTERM_DIRECTORY_MEMORY_TEXT);
    if (!ReadDocSetToBitmap(cursor, bit, end, fields.docCount, first, last, m_bitmap.Data())) break;
    if (!m_blocks.Reserve(fields.blockCount ? fields.blockCount : 1))
      throw CTextMemoryException(SUBTERM_DIRECTORY_MEMORY_TEXT);

    // Rows: first = previous last + delta, last = first + span, length =
    // previous length + S(3,2); offsets add up the lengths.
    ULONGLONG doc = 0, offset = 0;
    LONGLONG length = 0;
    bool ok = true;
    for (WORD i = 0; ok && i < fields.blockCount; i++) {
      ULONGLONG delta, span;
      LONG change;
      ok = ReadPrefixedCode(cursor, bit, end, 4, 2, delta) && ReadPrefixedCode(cursor, bit, end, 4, 2, span) &&
           ReadSignedCode(cursor, bit, end, 3, 2, change);
      if (!ok) break;
      ULONGLONG rowFirst = doc + delta, rowLast = rowFirst + span;
      length += change;
      ok = (i == 0 || delta > 0) && rowFirst >= first && rowLast <= last && length > 0 &&
           offset + (ULONGLONG)length <= fields.postingBytes;
      if (!ok) break;
      m_blocks[i] = POSTING_BLOCK{(DWORD)rowFirst, (DWORD)rowLast, (DWORD)offset, (DWORD)length};
      offset += (ULONGLONG)length;
      doc = rowLast;
    }
    if (!ok) break;
    m_fields = fields;
    m_bitmapBytes = (DWORD)bytes;
    m_segmentFirst = first;
    m_segmentLast = last;
    m_bitmapCursor = 0;
    rc = 0;
  } while (false);
  if (rc) m_fields = TERM_ENTRY_FIELDS();
  m_entry.Free();
  m_entryLength = 0;
  m_entryAhead = 0;
  m_aheadInEntry = false;
  m_entryBase = 0;
  return rc;
}

// ---- document entries --------------------------------------------------------

int CSubTerm::LoadBlock(int row) {
  const POSTING_BLOCK& block = m_blocks[(size_t)row];
  ULONGLONG at = m_fields.postingsStart + block.offset;
  m_currentBlock = -1;
  m_blockLength = 0;
  if (at > (ULONGLONG)INT64_MAX) return SUBTERM_BADDATA;
  if (m_windowLength == 0 || at < m_windowStart || at + block.length > m_windowStart + m_windowLength) {
    // This block and the term's next ones, up to the read-ahead: they follow
    // each other in the postings run.
    ULONGLONG length = block.length;
    for (int next = row + 1; next < m_fields.blockCount; next++) {
      const POSTING_BLOCK& b = m_blocks[(size_t)next];
      if (m_fields.postingsStart + b.offset != at + length || length + b.length > SUBTERM_READ_AHEAD) break;
      length += b.length;
    }
    m_windowLength = 0;
    if (!m_block.ReserveUninit((size_t)length + SUBTERM_BLOCK_SLACK))
      throw CTextMemoryException(SUBTERM_DECODE_MEMORY_TEXT);
    if (ReadItemsAt(m_block.Data(), 1, (int)length, m_inx, (int64_t)at) != (int)length)
      return SUBTERM_BADDATA;
    memset(m_block.Data() + length, 0, SUBTERM_BLOCK_SLACK);
    m_windowStart = at;
    m_windowLength = (DWORD)length;
  }
  m_currentBlock = row;
  m_blockStart = m_block.Data() + (at - m_windowStart);
  m_blockLength = block.length;
  m_cursor = m_blockStart;
  m_bitPos = 0;
  m_bitmapCursor = block.firstDoc - m_segmentFirst;
  return 0;
}

int CSubTerm::Locate(DWORD doc, DWORD segmentFirst) {
  if (segmentFirst != m_segmentFirst || doc < m_segmentFirst || doc > m_segmentLast || !m_fields.docCount)
    return SUBTERM_NOT_IN_SET;
  DWORD index = doc - m_segmentFirst;
  if (!TestBit(m_bitmap.Data(), index)) return SUBTERM_NOT_IN_SET;
  const POSTING_BLOCK* rows = m_blocks.Data();
  if (m_currentBlock < 0 || doc < rows[m_currentBlock].firstDoc || doc > rows[m_currentBlock].lastDoc) {
    // The rows after the current one, by binary search on their last documents.
    int lo = m_currentBlock + 1, hi = m_fields.blockCount;
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (rows[mid].lastDoc < doc)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo >= m_fields.blockCount || rows[lo].firstDoc > doc) return SUBTERM_BADDATA;
    int rc = LoadBlock(lo);
    if (rc) return rc;
  }
  if (index < m_bitmapCursor) return SUBTERM_BADDATA;  // behind what was decoded
  const DWORD skip = CountBits(m_bitmap.Data(), m_bitmapCursor, index);
  return skip ? SkipDocs(skip) : 0;
}

int CSubTerm::ReadGroupHead(DWORD& fieldNo, DWORD& count) {
  if (BlockEnd() - m_cursor >= 8 && m_fieldBits >= 1 && m_fieldBits <= 24) {
    // The field number and the count's code from one load: at most
    // 7 + 24 + 4 + 16 bits.
    ULONGLONG w = LoadBitsWord(m_cursor) >> m_bitPos;
    fieldNo = (DWORD)(w & ((1u << m_fieldBits) - 1));
    if (fieldNo == 0) {
      SkipBitsNear(m_cursor, m_bitPos, m_fieldBits);
      return 0;
    }
    w >>= m_fieldBits;
    int width = ((int)(w & 7) + 1) * 2;
    long long magnitude = (long long)((w >> 4) & ((1u << width) - 1));
    long long running = (long long)m_runningCount + (((w >> 3) & 1) ? -magnitude : magnitude);
    const BYTE* c = m_cursor;
    short b = m_bitPos;
    SkipBitsNear(c, b, m_fieldBits + 4 + width);
    if (running <= 0 || running * 6 > BitsLeft(c, b, BlockEnd())) return SUBTERM_BADDATA;
    m_cursor = c;
    m_bitPos = b;
    m_runningCount = (LONG)running;
    count = (DWORD)running;
    return 0;
  }
  if (!GetBits(m_cursor, m_bitPos, BlockEnd(), m_fieldBits, fieldNo)) return SUBTERM_BADDATA;
  if (fieldNo == 0) return 0;
  LONG delta;
  if (!ReadSignedCode(m_cursor, m_bitPos, BlockEnd(), 3, 2, delta)) return SUBTERM_BADDATA;
  long long running = (long long)m_runningCount + delta;
  // Every hit takes at least six bits; a count beyond that is corrupt.
  if (running <= 0 || running * 6 > BitsLeft(m_cursor, m_bitPos, BlockEnd())) return SUBTERM_BADDATA;
  m_runningCount = (LONG)running;
  count = (DWORD)running;
  return 0;
}

int CSubTerm::SkipGroup(DWORD count) {
  // The group head has checked that the prefixes lie inside the block.
  const ULONGLONG bits = GroupBits(m_cursor, (ULONGLONG)m_bitPos, count);
  if ((ULONGLONG)BitsLeft(m_cursor, m_bitPos, BlockEnd()) < bits) return SUBTERM_BADDATA;
  SkipBits(m_cursor, m_bitPos, bits);
  return 0;
}

int CSubTerm::SkipDoc() {
  if (m_currentBlock < 0) return SUBTERM_BADDATA;
  m_runningCount = 0;
  for (;;) {
    DWORD fieldNo, count;
    int rc = ReadGroupHead(fieldNo, count);
    if (rc) return rc;
    if (fieldNo == 0) break;
    if ((rc = SkipGroup(count)) != 0) return rc;
  }
  AlignBits(m_cursor, m_bitPos);
  return 0;
}

int CSubTerm::SkipDocs(DWORD n) {
  if (m_currentBlock < 0) return n ? SUBTERM_BADDATA : 0;
  const int fieldBits = m_fieldBits;
  const bool oneLoad = fieldBits >= 1 && fieldBits <= 24;
  const ULONGLONG fieldMask = (1ull << (oneLoad ? fieldBits : 1)) - 1;
  // The cursor as one bit offset from its byte, `endBits` that of the
  // block's end: moving is one addition, the bits left one subtraction.
  const BYTE* const base = m_cursor;
  const long long endBytes = BlockEnd() - base, endBits = endBytes * 8;
  long long at = m_bitPos;
  for (; n > 0; n--) {
    // A document entry from one load per field head and per nineteen
    // prefixes; anything irregular goes again the checked way from the
    // entry's start.
    long long q = at;
    LONG running = 0;
    bool whole = oneLoad;
    while (whole) {
      if ((q >> 3) >= endBytes) {
        whole = false;
        break;
      }
      ULONGLONG w = LoadBitsWord(base + (q >> 3)) >> (q & 7);
      if ((w & fieldMask) == 0) {
        if (endBits - q < fieldBits) whole = false;
        q += fieldBits;
        break;
      }
      w >>= fieldBits;
      const int width = ((int)(w & 7) + 1) * 2;
      const long long magnitude = (long long)((w >> 4) & ((1u << width) - 1));
      const long long count = (long long)running + (((w >> 3) & 1) ? -magnitude : magnitude);
      q += fieldBits + 4 + width;
      if (count <= 0 || count * 6 > endBits - q) {
        whole = false;
        break;
      }
      running = (LONG)count;
      // Prefixes that came with the head's load are summed from it.
      const int used = fieldBits + 4 + width;
      const ULONGLONG bits = used + 3 * count <= 57
                                 ? 3ull * (2 * (ULONGLONG)count +
                                           PrefixSum((w >> (4 + width)) & ((1ull << (3 * count)) - 1)))
                                 : GroupBits(base, (ULONGLONG)q, (DWORD)count);
      if ((ULONGLONG)(endBits - q) < bits) {
        whole = false;
        break;
      }
      q += (long long)bits;
    }
    if (whole) {
      at = (q + 7) & ~7ll;  // align
      continue;
    }
    m_cursor = base + (at >> 3);
    m_bitPos = (short)(at & 7);
    int rc = SkipDoc();
    if (rc) return rc;
    at = (m_cursor - base) * 8 + m_bitPos;
  }
  m_cursor = base + (at >> 3);
  m_bitPos = (short)(at & 7);
  return 0;
}

int CSubTerm::DecodeOneDoc(DWORD doc, DWORD segmentFirst, CHitArray& hits, int fieldCount, const int* fields) {
  int rc = Locate(doc, segmentFirst);
  if (rc == 0) rc = DecodeDocument(doc, hits, fieldCount, fields);
  if (rc == SUBTERM_NOT_IN_SET) return SUBTERM_BADDATA;
  if (rc) m_currentBlock = -1;  // the block's read cursor is lost
  return rc;
}

int CSubTerm::DecodeDocument(DWORD doc, CHitArray& hits, int fieldCount, const int* fields) {
  int rc;
  m_runningCount = 0;
  // The cursor and the running count stay in registers; the checked group
  // head and SkipGroup work on the members, which are set around them.
  const BYTE* const end = BlockEnd();
  const bool near = m_fieldBits >= 1 && m_fieldBits <= 24;
  const BYTE* c = m_cursor;
  short b = m_bitPos;
  LONG running = 0;
  int wanted = 0;
  for (;;) {
    DWORD fieldNo, count;
    if (!near || !GroupHeadNear(c, b, end, m_fieldBits, running, fieldNo, count)) {
      m_cursor = c;
      m_bitPos = b;
      m_runningCount = running;
      if ((rc = ReadGroupHead(fieldNo, count)) != 0) return rc;
      c = m_cursor;
      b = m_bitPos;
      running = m_runningCount;
    }
    if (fieldNo == 0) break;
    bool decode = true;
    if (fieldCount > 0) {
      while (wanted < fieldCount && fields[wanted] < (int)fieldNo) wanted++;
      decode = wanted < fieldCount && fields[wanted] == (int)fieldNo;
    }
    if (!decode) {
      m_cursor = c;
      m_bitPos = b;
      m_runningCount = running;
      if ((rc = SkipGroup(count)) != 0) return rc;
      c = m_cursor;
      b = m_bitPos;
      continue;
    }
    // Prefixes ten at a time from the group's start, values from after the
    // last prefix; the hits go straight into room made for all of them.
    TERM_HIT* out = count <= 0x7FFFFFFF ? hits.Extend((int)count) : nullptr;
    if (!out) throw CTextMemoryException(SUBTERM_DECODE_MEMORY_TEXT);
    int taken = 0;
    const WORD field = (WORD)fieldNo;
    const DWORD offset = m_positionOffset;
    // The whole group inside the block (surely so when even the widest
    // values would fit): every value from one load, unchecked. Positions
    // are running sums of value + 1 from -1.
    const long long left = BitsLeft(c, b, end);
    if (27ll * count <= left || GroupBits(c, (ULONGLONG)b, count) <= (ULONGLONG)left) {
      ULONGLONG pp = (ULONGLONG)b, vp = pp + 3ull * count;
      DWORD position = (DWORD)-1;
      TERM_HIT* o = out;
      for (DWORD i = 0; i < count; i += 10) {
        const DWORD group = count - i < 10 ? count - i : 10;
        DWORD packed = (DWORD)((LoadBitsWord(c + (pp >> 3)) >> (pp & 7)) & ((1u << (3 * group)) - 1));
        pp += 3 * group;
        if (offset == 0) {  // every position is a hit
          for (DWORD j = 0; j < group; j++) {
            const DWORD prefix = packed & 7;
            packed >>= 3;
            const DWORD value = (DWORD)(LoadBitsWord(c + (vp >> 3)) >> (vp & 7)) & VALUE_MASK[prefix];
            vp += 3 * prefix + 3;
            position += value + 1;
            *o++ = TERM_HIT{doc, field, position};
          }
          continue;
        }
        for (DWORD j = 0; j < group; j++) {
          const DWORD prefix = packed & 7;
          packed >>= 3;
          const DWORD value = (DWORD)(LoadBitsWord(c + (vp >> 3)) >> (vp & 7)) & VALUE_MASK[prefix];
          vp += 3 * prefix + 3;
          position += value + 1;
          *o = TERM_HIT{doc, field, position - offset};
          o += position >= offset;
        }
      }
      hits.Commit((int)(o - out));
      c += vp >> 3;
      b = (short)(vp & 7);
      continue;
    }
    const BYTE* prefixes = c;
    short pbit = b;
    const BYTE* values = c;
    short vbit = b;
    SkipBits(values, vbit, 3ull * count);
    DWORD position = 0;
    for (DWORD i = 0; i < count; i += 10) {
      DWORD group = count - i < 10 ? count - i : 10;
      DWORD packed = ReadBitsInside(prefixes, pbit, end, (int)(3 * group));
      for (DWORD j = 0; j < group; j++) {
        DWORD value;
        if (!GetBits(values, vbit, end, (int)((((packed >> (3 * j)) & 7) + 1) * 3), value)) {
          hits.Commit(taken);
          m_cursor = c;
          m_bitPos = b;
          m_runningCount = running;
          return SUBTERM_BADDATA;
        }
        position = (i + j == 0) ? value : position + value + 1;
        if (position < offset) continue;
        out[taken++] = TERM_HIT{doc, field, position - offset};
      }
    }
    hits.Commit(taken);
    c = values;
    b = vbit;
  }
  c += b != 0;  // align
  m_cursor = c;
  m_bitPos = 0;
  m_runningCount = running;
  m_bitmapCursor = doc - m_segmentFirst + 1;
  return 0;
}

int CSubTerm::MatchDocument(DWORD doc, CHitArray& candidates) {
  m_runningCount = 0;
  const bool near = m_fieldBits >= 1 && m_fieldBits <= 24;
  auto inDoc = [&]() { return !candidates.AtEnd() && candidates.Current().docNo == doc; };
  for (;;) {
    DWORD fieldNo, count;
    if (!near || !GroupHeadNear(m_cursor, m_bitPos, BlockEnd(), m_fieldBits, m_runningCount, fieldNo, count)) {
      int rc = ReadGroupHead(fieldNo, count);
      if (rc) return rc;
    }
    if (fieldNo == 0) break;
    // Nothing left to confirm in this document, or the next candidate lies
    // in a later field: the group is passed over on its prefixes.
    if (!inDoc() || candidates.Current().fieldNo > fieldNo) {
      if (int rc = SkipGroup(count)) return rc;
      continue;
    }
    const ULONGLONG groupBits = GroupBits(m_cursor, (ULONGLONG)m_bitPos, count);
    if (groupBits <= (ULONGLONG)BitsLeft(m_cursor, m_bitPos, BlockEnd())) {
      // The whole group lies inside the block: values from one load each,
      // unchecked, until no candidate of this field is left.
      const BYTE* const c = m_cursor;
      ULONGLONG pp = (ULONGLONG)m_bitPos, vp = pp + 3ull * count;
      const DWORD offset = m_positionOffset;
      DWORD position = (DWORD)-1;
      // Candidates of earlier fields can no longer be confirmed.
      TERM_HIT next = candidates.Current();
      while (next.fieldNo < fieldNo) {
        candidates.RemoveCurrent();
        candidates.Next();
        if (!inDoc()) break;
        next = candidates.Current();
      }
      for (DWORD i = 0; i < count && inDoc() && next.fieldNo == fieldNo; i += 10) {
        const DWORD group = count - i < 10 ? count - i : 10;
        DWORD packed = (DWORD)((LoadBitsWord(c + (pp >> 3)) >> (pp & 7)) & ((1u << (3 * group)) - 1));
        pp += 3 * group;
        DWORD j = 0;
        for (; j < group; j++) {
          const DWORD prefix = packed & 7;
          packed >>= 3;
          const DWORD value = (DWORD)(LoadBitsWord(c + (vp >> 3)) >> (vp & 7)) & VALUE_MASK[prefix];
          vp += 3 * prefix + 3;
          position += value + 1;
          if (position < offset) continue;
          const DWORD q = position - offset;
          // `next` is a candidate of this document and field here (the
          // loop ends as soon as it is not): a position short of it
          // changes nothing.
          if (q < next.position) continue;
          // Candidates before (doc, field, q) can no longer be confirmed.
          while (next.fieldNo == fieldNo && next.position < q) {
            candidates.RemoveCurrent();
            candidates.Next();
            if (!inDoc()) break;
            next = candidates.Current();
          }
          if (!inDoc() || next.fieldNo != fieldNo) break;
          if (next.position == q) {
            candidates.Next();
            if (!inDoc()) break;
            next = candidates.Current();
            if (next.fieldNo != fieldNo) break;
          }
        }
        if (j < group) break;
      }
      SkipBits(m_cursor, m_bitPos, groupBits);
      continue;
    }
    const BYTE* prefixes = m_cursor;
    short pbit = m_bitPos;
    const BYTE* values = m_cursor;
    short vbit = m_bitPos;
    SkipBits(values, vbit, 3ull * count);
    DWORD position = 0;
    bool comparing = true;
    for (DWORD i = 0; i < count; i += 10) {
      DWORD group = count - i < 10 ? count - i : 10;
      DWORD packed = ReadBitsInside(prefixes, pbit, BlockEnd(), (int)(3 * group));
      if (!comparing) {  // the rest of the field needs no comparison
        DWORD widths = GroupWidths(packed, group);
        if (BitsLeft(values, vbit, BlockEnd()) < widths) return SUBTERM_BADDATA;
        SkipBits(values, vbit, widths);
        continue;
      }
      for (DWORD j = 0; j < group; j++) {
        DWORD value;
        if (!GetBits(values, vbit, BlockEnd(), (int)((((packed >> (3 * j)) & 7) + 1) * 3), value))
          return SUBTERM_BADDATA;
        position = (i + j == 0) ? value : position + value + 1;
        if (!comparing || position < m_positionOffset) continue;
        DWORD q = position - m_positionOffset;
        // Candidates before (doc, field, q) can no longer be confirmed.
        while (inDoc() && (candidates.Current().fieldNo < fieldNo ||
                           (candidates.Current().fieldNo == fieldNo && candidates.Current().position < q))) {
          candidates.RemoveCurrent();
          candidates.Next();
        }
        if (inDoc() && candidates.Current().fieldNo == fieldNo && candidates.Current().position == q) candidates.Next();
        if (!inDoc() || candidates.Current().fieldNo > fieldNo) comparing = false;
      }
    }
    m_cursor = values;
    m_bitPos = vbit;
  }
  AlignBits(m_cursor, m_bitPos);
  m_bitmapCursor = doc - m_segmentFirst + 1;
  return 0;
}

int CSubTerm::MatchPositions(DWORD segmentFirst, CHitArray& candidates) {
  int result = 0;
  candidates.First();
  while (!candidates.AtEnd()) {
    DWORD doc = candidates.Current().docNo;
    int rc = Locate(doc, segmentFirst);
    if (rc == 0) rc = MatchDocument(doc, candidates);
    // Whatever of this document was not passed over is not confirmed.
    while (!candidates.AtEnd() && candidates.Current().docNo == doc) {
      candidates.RemoveCurrent();
      candidates.Next();
    }
    if (rc == SUBTERM_BADDATA) result = rc;
    if (rc > 0) m_currentBlock = -1;  // the block's cursor is lost
  }
  return result;
}
