// CSubTerm: one dictionary term inside a query word, at a byte offset in
// it. Decodes the term's entry of one segment into a document bitmap and a
// block directory, then the postings of single documents on demand, reading
// only the blocks that hold them. Reads the layouts of postings.h; owns no
// stored form.
//
// Use per segment: ReadEntryHead and ReadEntryBody (or fill EntryBuffer),
// DocNODecoding, then DecodeOneDoc or MatchPositions for documents of the
// bitmap in ascending order. Bad data in an entry or a block gives
// SUBTERM_BADDATA and is never read past; memory exhaustion while decoding
// throws CTextMemoryException (enginemem.h) with the texts below, which the
// term evaluation catches.
#pragma once

#include "fulltext/dict/entryhead.h"
#include "fulltext/index/enginemem.h"
#include "fulltext/index/indexrecords.h"
#include "fulltext/index/monoarray.h"
#include "fulltext/index/postings.h"
#include "platform/types.h"

#define SUBTERM_DIRECTORY_MEMORY_TEXT "Memory exception in CSubTerm::DocNODecoding!"
// Bytes of a term's consecutive postings blocks read at once.
#define SUBTERM_READ_AHEAD 16384
// Zero bytes kept after the postings read, so that a decoding loop may load
// eight bytes at any cursor inside a block; what it decodes is still
// checked against the block's end.
#define SUBTERM_BLOCK_SLACK 8
// Bytes of a term entry read along with its head, which spares most short
// entries a read of their own.
#define SUBTERM_ENTRY_AHEAD 496
// A word whose entries still to come are longer than that (its dictionary
// head counts their bytes) has its entry read whole into the entry buffer
// with its head, up to this many bytes: its body then needs no read of its
// own.
#define SUBTERM_ENTRY_READ_MOST 16384
#define SUBTERM_DECODE_MEMORY_TEXT "Memory exception in CSubTerm::DecodeOneDoc!"

// Results besides 0 (engine result codes).
#define SUBTERM_BADDATA 5  // an entry or a block is malformed, or cannot be read
#define SUBTERM_NOMEMORY 24
// Internal to Locate: the document is not in the segment's bitmap.
#define SUBTERM_NOT_IN_SET (-1)

class CSubTerm {
 public:
  CSubTerm();
  ~CSubTerm();
  CSubTerm(const CSubTerm&) = delete;
  CSubTerm& operator=(const CSubTerm&) = delete;
  // Takes every scalar and the other's buffers; the other is left without
  // buffers (as a term object does when it grows its array of sub-terms).
  CSubTerm(CSubTerm&& other) noexcept;
  CSubTerm& operator=(CSubTerm&& other) noexcept;

  // Binds the index: the .inx descriptor the blocks are read from, a value
  // the term object keeps here, and the information record (its field-number
  // width and text width are used; the record must outlive the sub-term).
  void Attach(int inxFile, DWORD value, const TEXT_INDEX_INFO* info);
  // Copies the zero-terminated text (16-bit units when the index is wide),
  // at its full length, and the short head when given; the next entry to
  // read becomes the head's newest term-entry position, 0 without a head.
  // False, with the word unchanged, when memory runs out.
  bool SetWord(const void* text, const DICT_SHORTHEAD* head);
  // Bytes of the word (twice its units when wide), and the word itself,
  // terminated by two zero bytes.
  int WordLength() const { return (int)m_wordBytes; }
  const BYTE* GetWord() const { return m_word.Data(); }
  const DICT_SHORTHEAD& GetShortHead() const { return m_head; }

  void SetPositionOffset(DWORD offset) { m_positionOffset = offset; }
  DWORD GetPositionOffset() const { return m_positionOffset; }
  void SetGroupStart(DWORD flag) { m_groupStart = flag; }
  DWORD GetGroupStart() const { return m_groupStart; }
  DWORD GetValue() const { return m_value; }

  // ---- the term entry of a segment ------------------------------------------

  // Position of the next entry to read (0: the chain has ended), and its
  // reset to the head's newest entry.
  ULONGLONG GetNextEntryPos() const { return m_nextEntry; }
  void SetNextEntryPos(ULONGLONG pos) { m_nextEntry = pos; }
  void RewindEntries() { m_nextEntry = m_head.newestEntry; }
  // Position and head of the entry read last.
  ULONGLONG GetEntryPos() const { return m_entryPos; }
  const TERM_ENTRY_HEAD& GetEntryHead() const { return m_entryHead; }

  // Reads the 16-byte head of the entry at the next-entry position of .in2
  // (and, in the same read, the start of its body, kept for ReadEntryBody
  // and EntryAhead) and moves the next-entry
  // position to the entry's predecessor. 0;
  // SUBTERM_BADDATA when nothing is left to read, the read fails, or the
  // head is impossible (shorter than itself, a directory outside it, a
  // predecessor that is not older).
  int ReadEntryHead(int in2File);
  // Reads the body of the entry whose head was read last into the entry
  // buffer: the whole body, or only the part before the block directory.
  // 0, SUBTERM_BADDATA on a failed read, SUBTERM_NOMEMORY.
  int ReadEntryBody(int in2File, bool wholeBody);
  // The entry buffer with room for `bytes` bytes, for a caller that reads
  // the body itself; its length becomes `bytes`. Null on no memory.
  BYTE* EntryBuffer(DWORD bytes);
  DWORD GetEntryLength() const { return m_entryLength; }
  // The first `bytes` bytes of the body of the entry whose head was read
  // last, when that read brought them along; null otherwise.
  const BYTE* EntryAhead(DWORD bytes) const {
    if (bytes > m_entryAhead) return nullptr;
    return m_aheadInEntry ? m_entry.Data() + TERM_ENTRY_HEAD_SIZE : m_ahead;
  }

  // Makes room ahead of the decoding: a document bitmap of `bitmapBytes`
  // bytes and a block buffer of the short head's largest posting block.
  // False on no memory. (Decoding grows both itself when they are short.)
  bool PrepareBuffers(DWORD bitmapBytes);

  // Decodes the entry buffer (a body beginning after the head) for the
  // segment [first, last]: fixed fields, the document set into the document
  // bitmap, the block directory. Frees the entry buffer; no block is
  // current afterwards. 0, or SUBTERM_BADDATA when the entry is malformed
  // or does not fit the range. Throws SUBTERM_DIRECTORY_MEMORY_TEXT when the
  // bitmap or the directory cannot be had.
  int DocNODecoding(DWORD first, DWORD last);

  // Appends the hits of `doc` to `hits`: {doc, field, position - offset}
  // for every position at least the position offset, fields ascending. With
  // `fieldCount` > 0 only the fields of the ascending list `fields` are
  // decoded. The document must be in the bitmap and not before a document
  // already decoded in this segment; otherwise, and on bad postings,
  // SUBTERM_BADDATA with `hits` holding what was appended. Throws
  // SUBTERM_DECODE_MEMORY_TEXT when `hits` or the block buffer cannot grow.
  int DecodeOneDoc(DWORD doc, DWORD segmentFirst, CHitArray& hits, int fieldCount, const int* fields);
  // Thins `candidates` (sorted by document, field, position) to those this
  // sub-term confirms: a candidate stays when the sub-term has a hit at
  // candidate position + offset in the same document and field. Candidates
  // of documents outside the bitmap are removed. 0 or SUBTERM_BADDATA (the
  // candidates of the bad document are removed). Throws as DecodeOneDoc.
  int MatchPositions(DWORD segmentFirst, CHitArray& candidates);
  // Moves the read cursor over one document entry of the current block.
  int SkipDoc();
  // Moves over `n` document entries: as SkipDoc n times, on the cursor held
  // in registers.
  int SkipDocs(DWORD n);

  // ---- the decoded segment ---------------------------------------------------

  const TERM_ENTRY_FIELDS& GetEntryFields() const { return m_fields; }
  DWORD GetDocCount() const { return m_fields.docCount; }
  DWORD GetPostingBytes() const { return m_fields.postingBytes; }
  WORD GetBlockCount() const { return m_fields.blockCount; }
  const POSTING_BLOCK* GetBlocks() const { return m_blocks.Data(); }
  // ceil(R / 8) bytes over the segment decoded last; bit (d - first) for
  // document d. In the dense form the pad bits of the last byte are 1.
  BYTE* GetDocBitmap() { return m_bitmap.Data(); }
  DWORD GetBitmapBytes() const { return m_bitmapBytes; }
  int GetCurrentBlock() const { return m_currentBlock; }

 private:
  void FreeBuffers();
  // 0, SUBTERM_NOT_IN_SET for a document outside the bitmap, or
  // SUBTERM_BADDATA; on 0 the read cursor stands at the document's entry.
  int Locate(DWORD doc, DWORD segmentFirst);
  int LoadBlock(int row);
  // The entry at the read cursor, for DecodeOneDoc and MatchPositions.
  int DecodeDocument(DWORD doc, CHitArray& hits, int fieldCount, const int* fields);
  int MatchDocument(DWORD doc, CHitArray& candidates);
  // Reads the next field number and, unless it is 0, the group's count.
  int ReadGroupHead(DWORD& fieldNo, DWORD& count);
  int SkipGroup(DWORD count);
  const BYTE* BlockEnd() const { return m_blockStart + m_blockLength; }

  const TEXT_INDEX_INFO* m_info;
  int m_fieldBits;
  DICT_SHORTHEAD m_head;
  CEngineArray<BYTE> m_word;  // the text and two zero bytes
  DWORD m_wordBytes;
  // The postings read last: blocks of .inx from m_windowStart on, read
  // together so that walking a term's documents costs few reads; the block
  // in hand is m_blockLength bytes at m_blockStart inside it.
  CEngineArray<BYTE> m_block;
  ULONGLONG m_windowStart = 0;
  DWORD m_windowLength = 0;
  const BYTE* m_blockStart = nullptr;
  DWORD m_blockLength;
  DWORD m_positionOffset;
  const BYTE* m_cursor;
  short m_bitPos;
  int m_inx;
  DWORD m_value;
  TERM_ENTRY_HEAD m_entryHead;
  ULONGLONG m_entryPos;
  ULONGLONG m_nextEntry;
  TERM_ENTRY_FIELDS m_fields;
  CEngineArray<POSTING_BLOCK> m_blocks;
  CEngineArray<BYTE> m_entry;
  DWORD m_entryLength;
  DWORD m_entryAhead = 0;  // bytes of the body in m_ahead, or behind the head in m_entry
  bool m_aheadInEntry = false;  // the head's read went to m_entry, head and all
  DWORD m_entryBase = 0;        // where the body starts in m_entry
  ULONGLONG m_entryBytesLeft = 0;  // the dictionary's bytes of the entries not yet read
  BYTE m_ahead[SUBTERM_ENTRY_AHEAD];
  int m_currentBlock;
  DWORD m_groupStart;
  CEngineArray<BYTE> m_bitmap;
  DWORD m_bitmapBytes;
  DWORD m_bitmapCursor;  // bit of the document after the last one decoded
  DWORD m_segmentFirst;
  DWORD m_segmentLast;
  LONG m_runningCount;
};
