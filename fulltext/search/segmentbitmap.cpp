// Per-segment document bitmaps: building, copying and combining.
#include "fulltext/search/segmentbitmap.h"

#include <cstdint>
#include <cstring>

#include "fulltext/index/enginemem.h"

// The count is taken in 64 bits because a segment spanning every DWORD value has 2^32 documents,
// which would wrap to 0 in 32 bits. Documents 1 to 10 make 10 bits, and (10 + 7) / 8 gives 2
// bytes.
int SegmentBitmapBytes(const TEXT_SEGMENT& segment) {
  if (segment.lastDoc < segment.firstDoc) return 0;
  ULONGLONG bits = (ULONGLONG)segment.lastDoc - segment.firstDoc + 1;
  return (int)((bits + 7) / 8);
}

CSegmentBitmap::CSegmentBitmap()
    : m_valid(0), m_sourceCount(0), m_segmentCount(0), m_byteLengths(nullptr), m_buffers(nullptr) {}

CSegmentBitmap::~CSegmentBitmap() { Free(); }

// Also cleans up a half-done Allocate or Assign, so it copes with missing arrays and unfilled
// slots. It leaves the same state as the constructor, ready for another build.
void CSegmentBitmap::Free() {
  if (m_buffers)
    for (int s = 0; s < m_segmentCount; s++) EngineFree(m_buffers[s]);
  EngineFree(m_buffers);
  EngineFree(m_byteLengths);
  m_buffers = nullptr;
  m_byteLengths = nullptr;
  m_segmentCount = 0;
  m_valid = 0;
  m_sourceCount = 0;
}

int CSegmentBitmap::Allocate(int count, const TEXT_SEGMENT* segments) {
  Free();
  if (count < 0 || (count > 0 && !segments)) return 0;
  m_byteLengths = static_cast<int*>(EngineAlloc(sizeof(int) * (size_t)count));
  m_buffers = static_cast<BYTE**>(EngineAlloc(sizeof(BYTE*) * (size_t)count));
  if (!m_byteLengths || !m_buffers) {
    Free();
    return 0;
  }
  // Set before the buffers exist so that Free, after a failure part way, releases the ones already
  // made. The slots not reached yet must be null by then, so the pointer array has to come from an
  // allocation that clears it.
  m_segmentCount = count;
  for (int s = 0; s < count; s++) {
    m_byteLengths[s] = SegmentBitmapBytes(segments[s]);
    m_buffers[s] = static_cast<BYTE*>(EngineAlloc((size_t)m_byteLengths[s]));
    if (!m_buffers[s]) {
      Free();
      return 0;
    }
  }
  m_valid = 1;
  return 1;
}

void CSegmentBitmap::SetDocument(const TEXT_SEGMENT* segments, DWORD doc) {
  int lo = 0, hi = m_segmentCount - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    // With segments 1-10, 20-25 and 30-45, document 44 goes right from the middle one and gets
    // index 14 in the last: byte 1, bit 6. Document 15 falls between two ranges, so lo passes hi
    // and nothing is set.
    if (doc < segments[mid].firstDoc)
      hi = mid - 1;
    else if (doc > segments[mid].lastDoc)
      lo = mid + 1;
    else {
      DWORD index = doc - segments[mid].firstDoc;
      if (index / 8 < (DWORD)m_byteLengths[mid]) m_buffers[mid][index / 8] |= (BYTE)(1u << (index % 8));
      return;
    }
  }
}

int CSegmentBitmap::BuildFromList(int count, const TEXT_SEGMENT* segments, const CHitList& list) {
  if (!Allocate(count, segments)) return 0;
  int distinct = 0;
  DWORD last = 0;
  CHitList::Cursor c = list.Start();
  while (const BYTE* p = list.NextOf(c)) {
    DWORD doc = CHitList::EntryDoc(p);
    // Counts changes of document rather than keeping a set, so entries of one document must be
    // adjacent in the list: 1, 21, 21, 45 counts 3.
    if (doc != last) distinct++;
    last = doc;
    SetDocument(segments, doc);
  }
  m_sourceCount = distinct;
  return 1;
}

int CSegmentBitmap::BuildFromResult(int count, const TEXT_SEGMENT* segments, const CTextResult& result) {
  if (!Allocate(count, segments)) return 0;
  const TEXT_RESULT_ITEM* items = result.GetItems();
  for (LONG n = 0; n < result.GetCount(); n++) SetDocument(segments, (DWORD)items[n].docNo);
  // Items outside every segment set no bit but are still counted here.
  m_sourceCount = result.GetCount();
  return 1;
}

int CSegmentBitmap::Assign(const CSegmentBitmap& other) {
  // Without this test, Free would destroy the source before it is copied.
  if (&other == this) return 1;
  Free();
  int count = other.m_segmentCount;
  m_byteLengths = static_cast<int*>(EngineAlloc(sizeof(int) * (size_t)count));
  m_buffers = static_cast<BYTE**>(EngineAlloc(sizeof(BYTE*) * (size_t)count));
  if (!m_byteLengths || !m_buffers) {
    Free();
    return 0;
  }
  m_segmentCount = count;
  for (int s = 0; s < count; s++) {
    m_byteLengths[s] = other.m_byteLengths[s];
    m_buffers[s] = static_cast<BYTE*>(EngineAlloc((size_t)m_byteLengths[s]));
    if (!m_buffers[s]) {
      Free();
      return 0;
    }
    if (m_byteLengths[s]) memcpy(m_buffers[s], other.m_buffers[s], (size_t)m_byteLengths[s]);
  }
  // Copied last, so a failure above leaves the bitmap invalid; a copy of an invalid bitmap is
  // invalid too.
  m_valid = other.m_valid;
  m_sourceCount = other.m_sourceCount;
  return 1;
}

// Compares byte lengths only, not document ranges, so the caller must make sure both bitmaps were
// built over the same segment table.
bool CSegmentBitmap::SameShape(const CSegmentBitmap& other) const {
  if (other.m_segmentCount != m_segmentCount) return false;
  for (int s = 0; s < m_segmentCount; s++)
    if (other.m_byteLengths[s] != m_byteLengths[s]) return false;
  return true;
}

namespace {

// `to` = op(to, from) over `bytes` bytes, eight at a time and then the
// tail. The buffers are the caller's locals, so nothing is reloaded.
template <class Op>
void CombineBytes(BYTE* to, const BYTE* from, int bytes, Op op) {
  int i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t a, b;
    memcpy(&a, to + i, 8);
    memcpy(&b, from + i, 8);
    a = op(a, b);
    memcpy(to + i, &a, 8);
  }
  // The byte is widened for `op` and the cast drops the upper bits: ~0x0F ends in 0xF0, which is
  // what is stored.
  for (; i < bytes; i++) to[i] = (BYTE)op(to[i], from[i]);
}

}  // namespace

// Like Or, Xor and Not, this leaves the source count as it was; a caller that needs a new one uses
// SetSourceCount.
int CSegmentBitmap::And(const CSegmentBitmap& other) {
  if (!SameShape(other)) return 0;
  for (int s = 0; s < m_segmentCount; s++)
    CombineBytes(m_buffers[s], other.m_buffers[s], m_byteLengths[s], [](uint64_t a, uint64_t b) { return a & b; });
  return 1;
}

int CSegmentBitmap::Or(const CSegmentBitmap& other) {
  if (!SameShape(other)) return 0;
  for (int s = 0; s < m_segmentCount; s++)
    CombineBytes(m_buffers[s], other.m_buffers[s], m_byteLengths[s], [](uint64_t a, uint64_t b) { return a | b; });
  return 1;
}

int CSegmentBitmap::Xor(const CSegmentBitmap& other) {
  if (!SameShape(other)) return 0;
  for (int s = 0; s < m_segmentCount; s++)
    CombineBytes(m_buffers[s], other.m_buffers[s], m_byteLengths[s], [](uint64_t a, uint64_t b) { return a ^ b; });
  return 1;
}

void CSegmentBitmap::Not() {
  for (int s = 0; s < m_segmentCount; s++)
    CombineBytes(m_buffers[s], m_buffers[s], m_byteLengths[s], [](uint64_t a, uint64_t) { return ~a; });
}

int CSegmentBitmap::Test(int s, DWORD index) const {
  // The limit is the byte length, not the document count: with 10 documents in 2 bytes, indexes 10
  // to 15 pass and read padding bits, which are 1 after Not. Callers keep the index within the
  // segment's range.
  if (s < 0 || s >= m_segmentCount || index / 8 >= (DWORD)m_byteLengths[s]) return 0;
  return (m_buffers[s][index / 8] >> (index % 8)) & 1;
}
