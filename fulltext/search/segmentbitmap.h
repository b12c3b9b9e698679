// CSegmentBitmap: one document bitmap per index segment, each over that
// segment's range of document numbers; the restriction set of a word
// evaluation. Bit i of buffer s stands for document (first of segment s) + i.
#pragma once

#include "fulltext/index/indexrecords.h"
#include "fulltext/search/hitlist.h"
#include "fulltext/search/textresult.h"
#include "platform/types.h"

class CSegmentBitmap {
 public:
  CSegmentBitmap();
  ~CSegmentBitmap();
  CSegmentBitmap(const CSegmentBitmap&) = delete;
  CSegmentBitmap& operator=(const CSegmentBitmap&) = delete;

  // Drops what the bitmap held and gives every one of the `count` segments a
  // cleared buffer of ceil((last - first + 1) / 8) bytes (none for a
  // segment whose last document lies below its first). Marks it valid with
  // source count 0. 0 when memory runs out: the bitmap is then empty.
  int Allocate(int count, const TEXT_SEGMENT* segments);
  // Sets the bit of `doc` in the segment whose range holds it (found by
  // binary search over `segments`, the table Allocate was given, ascending);
  // a document outside every segment is ignored.
  void SetDocument(const TEXT_SEGMENT* segments, DWORD doc);
  // Allocate, then the documents of every live entry of the list or of
  // every item of the result; the source count is the number of distinct
  // documents of the list, or the result's item count. 0 when memory runs
  // out.
  int BuildFromList(int count, const TEXT_SEGMENT* segments, const CHitList& list);
  int BuildFromResult(int count, const TEXT_SEGMENT* segments, const CTextResult& result);

  // Frees every buffer and both arrays, copies the other's flags, counts,
  // lengths and bytes. 0 when memory runs out: the bitmap is then empty.
  int Assign(const CSegmentBitmap& other);
  // Byte-wise per segment with a bitmap of the same shape; 0, nothing
  // changed, when the segment counts or lengths differ.
  int And(const CSegmentBitmap& other);
  int Or(const CSegmentBitmap& other);
  int Xor(const CSegmentBitmap& other);
  // Inverts every byte of every buffer; the bits past a segment's documents
  // in its last byte become 1, and readers never look at them.
  void Not();
  // Frees everything; the bitmap is no longer valid.
  void Free();

  // Bit `index` of segment `s`; 0 outside.
  int Test(int s, DWORD index) const;
  // Segment s's buffer and its byte length (null, 0 outside).
  const BYTE* GetBuffer(int s) const { return (s >= 0 && s < m_segmentCount) ? m_buffers[s] : nullptr; }
  BYTE* GetBuffer(int s) { return (s >= 0 && s < m_segmentCount) ? m_buffers[s] : nullptr; }
  int GetByteLength(int s) const { return (s >= 0 && s < m_segmentCount) ? m_byteLengths[s] : 0; }
  int IsValid() const { return m_valid; }
  int GetSourceCount() const { return m_sourceCount; }
  void SetSourceCount(int n) { m_sourceCount = n; }
  int GetSegmentCount() const { return m_segmentCount; }

 private:
  bool SameShape(const CSegmentBitmap& other) const;
  int m_valid;
  int m_sourceCount;
  int m_segmentCount;
  int* m_byteLengths;
  BYTE** m_buffers;
};

// Bytes of the bitmap of one segment's range.
int SegmentBitmapBytes(const TEXT_SEGMENT& segment);
