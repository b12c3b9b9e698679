// Search paths through one B-tree: a copy of every node on the way from the
// root to the current entry, with the current place in each and the marks of
// what changed since the node was read.
#pragma once

#include <optional>

#include "dbcore/storage/compareitem.h"
#include "platform/types.h"

// Node shape shared by the stored and the in-memory trees.
enum {
  BTREE_NODE_ITEMS = 32,   // entries per node
  BTREE_NODE_HALF = 16,    // every node but the root holds at least this many
  BTREE_MAX_DEPTH = 8,     // node levels one path can hold
  BTREE_BEFORE_FIRST = 255 // a current place before entry 0 (at the leftmost child)
};

// Per-entry change marks (which parts of an entry changed).
enum { ITEM_MARK_CHILD = 1, ITEM_MARK_EXTRA = 2, ITEM_MARK_VALUE = 4, ITEM_MARK_KEY = 8, ITEM_MARK_ALL = 15 };
// Per-node change marks.
enum { NODE_MARK_COUNT = 1, NODE_MARK_LEFT = 2, NODE_MARK_ITEMS = 4, NODE_MARK_ALL = 15 };

// Bytes of node data in a node block for key size K: count, leftmost child
// and room for 32 entries.
inline DWORD NodeDataSize(int keySize) { return 32u * (DWORD)keySize + 389u; }

// The in-memory copy of one node. The buffer holds the node block as read
// from the file, tag and slack bytes included, so that a node is read and
// written in one piece:
//
//   buffer offset  width          content
//   0              1              tag (2)
//   1              1              slack
//   2              1              count, 0 to 32
//   3              4              leftmost child
//   7              32 x (K + 12)  entries 0 to count - 1, then unused room
class CPathNode {
 public:
  enum { BLOCK_PREFIX = 2, DATA_HEAD = 5, ENTRY_OFFSET = BLOCK_PREFIX + DATA_HEAD };

  CPathNode();
  ~CPathNode();
  CPathNode(const CPathNode&) = delete;
  CPathNode& operator=(const CPathNode&) = delete;

  // Gives the node a buffer for key size K (FALSE when memory is short; the
  // node then has no buffer and cannot be read).
  BOOL Allocate(int keySize);
  void Release();
  BOOL HasBuffer() const { return m_pBuffer != nullptr; }
  DWORD BufferSize() const { return ENTRY_OFFSET + BTREE_NODE_ITEMS * (DWORD)NodeItemSize(m_nKeySize); }

  CNodeItem* Item(int index) {
    return reinterpret_cast<CNodeItem*>(m_pBuffer + ENTRY_OFFSET + index * NodeItemSize(m_nKeySize));
  }
  // The child link under a place: the leftmost child for BTREE_BEFORE_FIRST,
  // else the child of that entry.
  // A place behind the entries has no child.
  DWORD ChildAt(int place) {
    if (place == BTREE_BEFORE_FIRST) return m_nLeftChild;
    return place < m_nCount ? Item(place)->GetChild() : 0;
  }
  CNodeItem* Current() { return m_nCurrent < m_nCount ? Item(m_nCurrent) : nullptr; }

  // Copies another node's contents (count, links, entries, position, place).
  void CopyFrom(CPathNode& other);
  // Marks entries first..last-1 wholly changed.
  void MarkItems(int first, int last);
  void ClearMarks();

  DWORD m_nLeftChild;
  BYTE m_nCount;
  BYTE* m_pBuffer;         // owned, Mem_Malloc
  int m_nKeySize;
  DWORD m_nPosition;       // block position; 0 for a node not yet written
  BYTE m_itemMarks[BTREE_NODE_ITEMS];
  BYTE m_nodeMarks;
  BYTE m_nCurrent;         // current entry; BTREE_BEFORE_FIRST before entry 0
  // Set by a load: the tree, its index and the file it was read from, the
  // file's epoch and the index's count of node writes then (no file: not
  // known to match the file).
  const void* m_pLoadTree = nullptr;
  const void* m_pLoadIndex = nullptr;
  const void* m_pLoadFile = nullptr;
  ULONGLONG m_nLoadEpoch = 0;
  ULONGLONG m_nLoadCount = 0;
};

// A walk through one tree: up to eight path nodes, one per node level.
class CSearchPath {
 public:
  explicit CSearchPath(int keySize = 0, int entries = BTREE_MAX_DEPTH);
  ~CSearchPath();
  CSearchPath(const CSearchPath&) = delete;
  CSearchPath& operator=(const CSearchPath&) = delete;

  // Gives every path node a buffer for another key size (and empties the
  // path); nothing when the key size is already that.
  void SetKeySize(int keySize);
  int GetKeySize() const { return m_nKeySize; }

  void Reset() { m_nDepth = 0; }
  int GetDepth() const { return m_nDepth; }
  // The current entry of the deepest path node; null when the path is empty
  // or not on an entry.
  CNodeItem* CurItem();
  // The deepest path node, null when the path is empty.
  CPathNode* Last() { return m_nDepth > 0 ? &m_nodes[m_nDepth - 1] : nullptr; }
  CPathNode* At(int depth) { return &m_nodes[depth]; }
  // The next free path node (made the deepest one), or null when the path
  // is full or that node has no buffer.
  CPathNode* Push();
  void Pop() {
    if (m_nDepth > 0) m_nDepth--;
  }
  void CutTo(int depth) {
    if (depth < m_nDepth) m_nDepth = depth;
  }

 private:
  CPathNode m_nodes[BTREE_MAX_DEPTH];
  int m_nDepth;      // path nodes in use
  int m_nBuffered;   // path nodes that have a buffer
  int m_nKeySize;
};

// A caller's path made ready for a key size, or a temporary one when the
// caller gave none.
class CPathArg {
 public:
  CPathArg(CSearchPath* given, int keySize) {
    if (given) {
      if (given->GetKeySize() != keySize) given->SetKeySize(keySize);
      m_pPath = given;
    } else {
      m_own.emplace(keySize);
      m_pPath = &*m_own;
    }
  }
  CSearchPath* Get() { return m_pPath; }
  CSearchPath* operator->() { return m_pPath; }

 private:
  std::optional<CSearchPath> m_own;
  CSearchPath* m_pPath;
};
