// CHitList: the value of every full-text evaluation step, an ordered list of
// hit entries at document, field or position level kept in large blocks, and
// its combinations AND, OR, XOR, SUB, PRE, NEAR and its reduction to a
// coarser level. In memory only; a search result leaves it as a CTextResult.
#pragma once

#include "fulltext/search/queryitem.h"
#include "fulltext/search/textresult.h"
#include "platform/types.h"

// One entry as callers read and append it. Which fields a list keeps depends
// on its level; the others read as 0.
//   level 16   u32 document, u32 hits                            (8 bytes)
//   level 17   ... then u16 field                                (10 bytes)
//   level 18   ... then u32 position, u16 length of the word     (16 bytes)
// The length is what a PRE or NEAR measures its distance from: a right hit
// matches a left one when it starts within the left word's length plus the
// distance, so that a word list built by OR keeps each word's own length.
struct HIT_ENTRY {
  DWORD docNo = 0;
  DWORD hits = 0;
  WORD fieldNo = 0;
  DWORD position = 0;
  WORD length = 0;
};

#define HITLIST_WIDTH_DOC 8
#define HITLIST_WIDTH_FIELD 10
#define HITLIST_WIDTH_POS 16
// The block size most callers give (60,000 document entries).
#define HITLIST_BLOCK 480000

// Entries compare on document, then field, then position, each ascending and
// unsigned; a comparison at a lower level looks at fewer keys, so entries of
// different levels can be compared at the lower one. Document 0 marks a
// removed entry, which every walk skips.
struct HITBLOCK;

class CHitList : public CQueryItem {
 public:
  // An unusable list until Init: no blocks, level 16, no width.
  CHitList();
  ~CHitList() override;

  // Level 16, 17 or 18; blocks of `bytes` rounded down to whole entries (at
  // least one entry). Drops any entries held. 0 for another level or when
  // the first block cannot be had.
  int Init(int level, int bytes);
  // Blocks chained from now on hold `bytes` rounded down to whole entries
  // (at least one); the blocks held stay as they are.
  void SetBlockBytes(int bytes);

  // Copies the entry's fields of this level behind the last entry, chaining
  // a new block when the last one is full. 0 when that block cannot be had
  // (the list unchanged). Entries must come in ascending order with no two
  // equal at the list's level; the list does not check it.
  int Append(const HIT_ENTRY& entry);
  // Appends, as Append would one by one, an entry of document firstDoc + i
  // with hits 1 for every set bit i below `bits` of the `bytes` bytes of
  // `bitmap` (bit i in byte i / 8, from the least significant). 0 when a
  // block cannot be had (what was appended stays).
  int AppendBitmapDocs(const BYTE* bitmap, int bytes, ULONGLONG bits, DWORD firstDoc);

  // Cursor walk over the live entries: Rewind, then Next until null.
  // Next returns the address of the entry inside its block, valid until the
  // list changes its blocks.
  void Rewind();
  BYTE* Next();
  // Reads an entry address given by Next.
  void Read(const BYTE* entry, HIT_ENTRY& out) const;
  static DWORD EntryDoc(const BYTE* entry);
  // Marks the entry removed (document 0) and lowers the live count.
  void Remove(BYTE* entry);

  // Appends every live entry of `other` in order, converted to this level;
  // 0 at the first append that fails. The other's incomplete mark carries
  // over.
  int AppendAll(const CHitList& other);
  // Chains the blocks of `other` behind this list's (entries of the same
  // width only) and adds its counts; `other` is left with no blocks. 0,
  // nothing moved, when the widths differ.
  int Adopt(CHitList& other);
  // Frees every block; the list holds no blocks until the next Append.
  void RemoveAll();
  // Keeps the first block, emptied, and frees the others.
  void Empty();
  // A new list of the same level and block size with every live entry, or
  // null when memory runs out. The caller owns it.
  CHitList* Clone() const;

  // Turns the list into one of a coarser level (17 or 16): one entry per key
  // of that level, with the hits of its entries added up. Nothing for the
  // list's own level; 0 for a finer or unknown level, or when the new blocks
  // cannot be had (the list unchanged).
  int Reduce(int level);

  // Combinations: this list is the left operand and receives the result;
  // `other` is only read. `level` (16..18, not above either list's level)
  // is the level the operands are compared at and the level of the result;
  // entries of one key at that level count as one entry with their hits
  // added. All return 0, the list unchanged, for a bad level or when memory
  // runs out; OR and XOR also set the incomplete mark then.
  //   And  keeps the keys present in both, adding the other's hits.
  //   Or   every key of either, hits added where both have it.
  //   Xor  the keys present in exactly one.
  //   Sub  keeps the keys the other does not have.
  int And(const CHitList& other, int level);
  int Or(const CHitList& other, int level);
  int Xor(const CHitList& other, int level);
  int Sub(const CHitList& other, int level);
  // Both lists at position level. A left entry survives when the other list
  // has an entry in the same document and field starting in its window:
  // PRE from the left position to the left position + its length + d; NEAR
  // the same reach on either side (|d| is taken). The survivor adds the hits
  // of the first entry in its window. Then the list is reduced to `level`;
  // when only that reduction fails the result is 0 and the list keeps the
  // survivors at position level.
  int Pre(const CHitList& other, int distance, int level);
  int Near(const CHitList& other, int distance, int level);

  // A new result (caller owns it) with one (document, hits) pair per
  // document in list order, the hits of the document's entries added; its
  // out-of-memory mark is set when this list is incomplete. Null when the
  // result cannot be made.
  CTextResult* ToResult() const;

  DWORD GetCount() const { return m_count; }
  int GetBlockCount() const { return m_blockCount; }
  int GetEntryWidth() const { return m_width; }
  int GetBlockSize() const { return m_blockSize; }
  int IsIncomplete() const { return m_incomplete; }
  // A list's level follows its entries: Init, Reduce and the combinations
  // set it.
  void SetLevel(int level) = delete;
  void SetIncomplete(int on) { m_incomplete = on; }

  // A walk of its own that leaves the list's cursor alone: Start, then
  // NextOf until null. Walks stay valid while entries are only removed.
  struct Cursor {
    const HITBLOCK* block;
    int offset;
  };
  Cursor Start() const;
  BYTE* NextOf(Cursor& c) const;

 private:
  HITBLOCK* NewBlock(int size);
  void FreeBlocks();
  void TakeOver(CHitList& other);
  int MergeInto(const CHitList& other, int level, bool keepCommon);
  int Proximity(const CHitList& other, long long distance, bool near, int level);
  void ApplyMatch(const CHitList& other, int level, bool keepCommon);
  void Write(BYTE* at, const HIT_ENTRY& entry) const;

  int m_blockCount;
  DWORD m_count;
  int m_width;
  int m_blockSize;
  HITBLOCK* m_first;
  HITBLOCK* m_last;
  int m_incomplete;
  Cursor m_cursor;
};

// Width of a level's entries; 0 for another level.
int HitEntryWidth(int level);
