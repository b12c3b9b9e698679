// The in-memory sort tree: the B-tree of the index code (32 entries per
// node, split 16 / 1 / 16, the same entries and key objects) with nodes on
// the heap, never stored. Sorting inserts one entry per record and walks the
// tree in key order.
//
// Node: one heap block of 32*K + 389 bytes (Mem_Malloc):
//   offset  width          content
//   0       4              leftmost child: node number (0: none, a leaf)
//   4       1              count of entries, 0 to 32
//   5       32 x (K + 12)  entries (CNodeItem layout)
// The child fields hold node numbers (1-based, in the tree's node table)
// where the stored tree holds block positions, so an entry keeps the 32-bit
// layout of CNodeItem on every host and the same key objects compare both.
#pragma once

#include <cstdio>
#include <vector>

#include "dbcore/storage/compareitem.h"
#include "dbcore/storage/searchpath.h"
#include "platform/cobject.h"
#include "platform/types.h"

class CMemBTree;

// A walk through a CMemBTree: up to eight nodes with their current places
// (BTREE_BEFORE_FIRST before entry 0). A plain value made for one walk.
class CMemPath {
 public:
  explicit CMemPath(int keySize = 0);

  // The entry at the current place of the deepest node; null when none.
  CNodeItem* CurItem();

  struct CStep {
    BYTE* m_pNode;
    BYTE m_nCurrent;
  };
  int m_nKeySize;
  CStep m_steps[BTREE_MAX_DEPTH];
  int m_nDepth;
};

class CMemBTree : public CObject {
 public:
  explicit CMemBTree(int keySize);
  ~CMemBTree() override;  // RemoveAll
  CMemBTree(const CMemBTree&) = delete;
  CMemBTree& operator=(const CMemBTree&) = delete;

  // Frees every node; the tree is empty afterwards.
  void RemoveAll();
  int GetKeySize() const { return m_nKeySize; }
  DWORD GetCount() const { return m_nCount; }

  // Inserts a copy of the key object's search item with the insertion
  // flags of the stored tree (1 unique, 2 behind equal keys, 4 in front of
  // them, 8 by key and value). FALSE when a unique insertion meets an equal
  // entry, or when memory for a node cannot be had; the tree is then
  // unchanged.
  BOOL Insert(CCompareItem* key, int flags);
  // TRUE when found in mode 1 (the entry is copied into the search item);
  // the path is left where the key belongs. Modes 1, 2, 4 and 8 as in the
  // stored tree; there is no mode 0x10.
  BOOL Search(CCompareItem* key, CMemPath& path, int flags);
  // Inserts behind the path's current place (the path is used up).
  BOOL InsertAtPath(CNodeItem* entry, CMemPath& path);
  // Positions on the smallest entry (below the path's current place when the
  // path is not empty) / the greatest entry; FALSE when there is none.
  BOOL GetFirst(CMemPath& path);
  BOOL GetLast(CMemPath& path);
  // Advances to the next entry in key order; FALSE at the end.
  BOOL GetNext(CMemPath& path);

 private:
  BYTE* NewNode();
  BYTE* NodeAt(DWORD number) const;
  DWORD ChildAt(BYTE* node, int place) const;
  CNodeItem* ItemAt(BYTE* node, int place) const;
  BOOL Descend(CMemPath& path, BYTE* node, bool last);

  BYTE* m_pRoot;
  DWORD m_nRootNumber;
  DWORD m_nCount;
  int m_nKeySize;
  std::vector<BYTE*> m_nodes;  // node number n is m_nodes[n - 1]
};

// Moves the stream to `offset` from the start and makes that the end of its
// file. FALSE when the stream cannot be flushed, moved or cut.
BOOL TruncateStream(FILE* stream, long offset);
