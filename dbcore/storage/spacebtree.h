// The free-space index of a base file: a one-level B-tree (key size 4) of
// the file's free blocks, ordered by block size and then position, kept in
// the same block file, with the file's end mark.
//
// Entry (CNodeItem, 16 bytes): value = block position, child = kept by the
// tree, extra = 0, key = the block's size S (unsigned 32-bit). The index's
// entry count (head offset 14) is the number of free blocks filed.
#pragma once

#include "dbcore/storage/btree.h"

class CSpaceBTree : public CBTree {
  DECLARE_DYNAMIC(CSpaceBTree)
 public:
  // `join`: whether CBlockFile::FreeBlock joins a freed block with free
  // neighbours.
  explicit CSpaceBTree(BOOL join);
  ~CSpaceBTree() override;

  // Finds the smallest free block of at least the size in `item`'s key,
  // removes it from the index and leaves it in `item` (value = position,
  // key = size). FALSE when none is large enough or on a read or write
  // failure.
  BOOL TakeFreeBlock(CBlockFile* file, CNodeItem* item);

  BOOL m_bJoin;
  CSearchPath m_path;  // key size 4, used for the index's own searches
  DWORD m_nFileEnd;    // where the next appended block starts; 0: not set (the file length)
};
