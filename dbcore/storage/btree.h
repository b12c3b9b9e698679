// B-tree indexes in a block file: `CBTree` (an index of up to seven levels,
// each an ordinary B-tree) and `COneLevelBTree` (one level). This header owns
// the node block and the head block formats.
//
// Node block (tag 2), data always 32*K + 389 bytes:
//   data offset  width          content
//   0            1              count of entries, 0 to 32 (above 32: rejected)
//   1            4              leftmost child: node of the entries below entry 0; 0 in leaves
//   5            32 x (K + 12)  entries 0 to count - 1 (CNodeItem), the rest unspecified
// A node that empties or is merged away keeps tag 2 and joins its level's
// free list: its first 4 data bytes hold the next free node (0 at the end).
//
// Head block (tag 8), data 22 + 9*L bytes, L = number of levels:
//   0    1   3
//   1    3   "BTR"
//   4    2   L, unsigned 16-bit (8 or more: rejected)
//   6    4   root node of the level-0 tree, 0 while empty
//   10   4   entries of the level-0 tree
//   14   4   entries of the index (last-level entries of a multi-level index)
//   18   4   0, reserved
//   22+9i 9  descriptor of level i:
//              0  2  key size K, unsigned
//              2  4  head of the level's free node list, 0 when empty
//              6  1  32, the node capacity
//              7  2  8, the most node levels of one tree
//
// In a multi-level index an entry of level i stands for a whole tree of
// level i + 1: its value is that tree's root node and its extra field the
// number of entries in it.
//
// Results: operations return 1 for success and 0 for failure (searches -1
// when a node cannot be read); file exceptions are caught here and become
// these results. After a failure `CBTree::GetLastErrorText` says why.
#pragma once

#include "dbcore/storage/blockfile.h"
#include "dbcore/storage/compareitem.h"
#include "dbcore/storage/searchpath.h"
#include "platform/cobject.h"
#include "platform/types.h"

class CBTree;
class CIndexCursor;
class CPathHolder;

// Search flags (combined by bits; per node the precedence is 4, then 2, then 1).
enum {
  BTREE_SEARCH_EXACT = 1,      // binary search; found: entry copied to the search item
  BTREE_SEARCH_FIRST = 2,      // place the path before the first equal key
  BTREE_SEARCH_LAST = 4,       // place the path on the last equal key
  BTREE_SEARCH_WITHVALUE = 8,  // equal keys are ordered by value
  BTREE_SEARCH_FINDVALUE = 0x10  // among equal keys find the one with the search item's value
};
// Insertion flags.
enum {
  BTREE_INSERT_UNIQUE = 1,   // refuse an equal key (with 8: an equal key and value)
  BTREE_INSERT_AFTER = 2,    // behind all equal keys (insertion order kept)
  BTREE_INSERT_BEFORE = 4,   // in front of all equal keys
  BTREE_INSERT_BYVALUE = 8   // place by key and value
};
// Deletion flags.
enum {
  BTREE_DELETE_BYVALUE = 1,  // exact key and value
  BTREE_DELETE_FINDVALUE = 2 // first equal key whose value equals the search item's
};

enum {
  BTREE_HEAD_FIXED = 22,     // head bytes before the level descriptors
  BTREE_LEVEL_DESC = 9,      // bytes of one level descriptor
  BTREE_MAX_LEVELS = 7,      // levels an index may have
  BTREE_HEADEX_SIZE = 103    // head image with room for nine descriptors
};

// In-memory image of a head with room for nine level descriptors, laid out
// as the head block's data.
struct BTREE_FILEHEADEX {
  BYTE m_bytes[BTREE_HEADEX_SIZE];
  BTREE_FILEHEADEX& operator=(const BTREE_FILEHEADEX& other) = default;
};
static_assert(sizeof(BTREE_FILEHEADEX) == BTREE_HEADEX_SIZE, "the head image is 103 packed bytes");

// One level of an index: an ordinary B-tree of fixed-size entries. Level
// trees below the top are made on the stack from an upper entry (root = its
// value, count = its extra field) for the duration of one operation.
// `path` arguments: a path of the level's key size (another key size is
// given new buffers), or null for a temporary one. Out entries are buffers of
// K + 12 bytes, or null.
class COneLevelBTree : public CObject {
  DECLARE_DYNAMIC(COneLevelBTree)
 public:
  COneLevelBTree();
  COneLevelBTree(const COneLevelBTree& other) = default;
  COneLevelBTree& operator=(const COneLevelBTree& other) = default;

  // Binds the tree to an index and a level.
  void Init(CBTree* index, DWORD root, DWORD count, int level);

  // -1 when a node cannot be read; 1 when found in mode 1 or 0x10 (the entry
  // is copied into the key object's search item); 0 otherwise. The path is
  // left at the place where the key belongs. `start` 0: from the root.
  int Search(CBlockFile* file, CCompareItem* key, int flags, DWORD start, CSearchPath* path);
  // An exact search of a tree without equal keys that starts in the
  // deepest node of the path whose keys enclose the key, while every node
  // of the path is still what a cached file holds: 1 found, with the entry
  // and the path as Search leaves them; 0 when the path cannot tell or the
  // key is not there (search from the root then).
  int SearchFromLastPath(CBlockFile* file, CCompareItem* key, CSearchPath* path);
  // Inserts a copy of the key object's search item; 0 when refused by the
  // unique flag (nothing changes) or on a read or write failure.
  BOOL Insert(CBlockFile* file, CCompareItem* key, CSearchPath* path, int flags);
  // Finds one entry and deletes it (the found entry is copied into the
  // search item); 0 when not found.
  BOOL Delete(CBlockFile* file, CCompareItem* key, CSearchPath* path, int flags);
  // Inserts behind the path's current place (the path is used up). When the
  // leaf takes the entry without a split, the caller may get a copy of that
  // path node and the entry's place.
  BOOL InsertAtPath(CBlockFile* file, CNodeItem* entry, CSearchPath* path,
                    CPathNode* outNode = nullptr, int* outPlace = nullptr);
  // Deletes the current entry of the path (the path is used up).
  BOOL DeleteCurrent(CBlockFile* file, CSearchPath* path);

  // Positions on the smallest / greatest entry (of the subtree below the
  // path's current place when the path is not empty); 0 when there is none.
  BOOL GetFirst(CBlockFile* file, CNodeItem* out, CSearchPath* path);
  BOOL GetLast(CBlockFile* file, CNodeItem* out, CSearchPath* path);
  // The next / previous entry in key order; 0 at the end.
  BOOL GetNext(CBlockFile* file, CNodeItem* out, CSearchPath* path);
  BOOL GetPrev(CBlockFile* file, CNodeItem* out, CSearchPath* path);

  // Reads the node at `position` into a path node: 0 for a wrong tag, a
  // count above 32, a node cut short by the end of the file, child links
  // that are neither all 0 nor all set, a missing buffer or a file error.
  // With `once` the node is a leaf a search reads and goes past: read as
  // CBlockFile::ReadOnce reads.
  BOOL LoadNode(CBlockFile* file, DWORD position, CPathNode* node, bool once = false);
  // Writes a node: a new one (position 0) whole into a new block, an
  // existing one only in its changed parts. Clears the marks.
  BOOL SaveNode(CBlockFile* file, CPathNode* node);
  // A block for a new node: the first block of the level's free list, else a
  // new block (the free-space index's own nodes are appended at its end
  // mark). 0 on failure.
  virtual DWORD AllocNode(CBlockFile* file, DWORD length, const void* data, DWORD count);
  // With `keep`: the node block joins the level's free list; else it goes
  // back to the block file.
  virtual BOOL FreeNode(CBlockFile* file, DWORD position, BOOL keep);
  // Counts a write of one of this tree's nodes (see CBlockFile::GetTreeChanges).
  void CountNodeWrite(CBlockFile* file);
  // Frees every node of this tree and of the trees below its entries, and
  // every block of the level's free list; count and root become 0.
  BOOL FreeAll(CBlockFile* file);

  // Entry at a 1-based position, using and updating the cursor (see
  // indexcursor.h); 0 beyond either end.
  BOOL GotoOrder(CIndexCursor& cursor, DWORD position, CNodeItem* out);
  // Deletes the entry at a position; the cursor then remembers the entry
  // that takes its place (the new last one when the last was deleted).
  BOOL DeleteAtOrder(CIndexCursor& cursor, DWORD position, CNodeItem* out);
  // Inserts `entry` so that it gets the position, ordering by a float key in
  // the first 4 key bytes: the key is computed and written into `entry`.
  BOOL InsertAtOrder(CIndexCursor& cursor, DWORD position, CNodeItem* entry);

  DWORD GetCount() const { return m_nCount; }
  DWORD GetRoot() const { return m_nRoot; }
  int GetLevel() const { return m_nLevel; }
  int GetKeySize() const { return m_nKeySize; }
  CBTree* GetIndex() const { return m_pIndex; }

  BYTE* m_pLevelDesc;  // this level's descriptor inside the index's head
  DWORD m_nCount;
  DWORD m_nRoot;
  int m_nLevel;
  CBTree* m_pIndex;

 private:
  friend class CBTree;
  // With `once` (a search that changes nothing) the node at the depth the
  // last search found the leaves is read as a leaf a search goes past.
  int SearchIn(CBlockFile* file, CCompareItem* key, int flags, DWORD start, CSearchPath* path, bool once = false);
  // Path depth of the leaves the last search reached (0 not known): only a
  // hint of how to read; searches of the bases of one file share it, so it
  // is read and written whole, without a lock.
  int m_nLeafDepth = 0;
  // SearchIn with BTREE_SEARCH_EXACT in a tree without equal keys, from the
  // path of the last operation where that path is still what the file
  // holds: 1 or 0 as SearchIn, the path left as SearchIn leaves it; -2 when
  // the path cannot tell. With `tryNext` the entry after the path's place is
  // tried first (keys looked up in order).
  int SearchFromPath(CBlockFile* file, CCompareItem* key, CSearchPath* path, bool tryNext = false);
  // Every node of the path is what the file holds (a cached file, no node of
  // the index written since it was read), each the child its parent's place
  // leads to.
  bool PathIsCurrent(CBlockFile* file, CSearchPath* path);
  // The path node `pn` holds the node at `position` as the file holds it at
  // `epoch` and node write count `changes` (a cached file).
  bool NodeIsCurrent(const CPathNode* pn, CBlockFile* file, DWORD position, ULONGLONG epoch, ULONGLONG changes) const;
  // The index's count of node writes in `file` (0 without an index).
  ULONGLONG NodeWrites(CBlockFile* file) const;
  // After InsertIn: the nodes left on the path (those above the changed
  // ones) that were current at count `before` are still what the file holds.
  void RefreshPath(CBlockFile* file, CSearchPath* path, ULONGLONG before);
  // GetLast from the root, from what of a current path lies on the right
  // edge; false when the path cannot tell or a node cannot be read.
  bool LastFromPath(CBlockFile* file, CSearchPath* path);
  BOOL InsertIn(CBlockFile* file, CNodeItem* entry, CSearchPath* path, CPathNode* outNode, int* outPlace);
  // After InsertIn: when the leaf took the entry without a split, it goes
  // back on the path (which InsertIn left just above it), on the entry.
  void KeepLeaf(CSearchPath* path);
  int m_nLeafPlace = -1;  // set by InsertIn for KeepLeaf
  BOOL DeleteAtPath(CBlockFile* file, CSearchPath* path);
  BOOL Descend(CBlockFile* file, CSearchPath* path, DWORD node, bool last);
  // One step of a walk: -1 a node could not be read, 0 the end, 1 done.
  int StepNext(CBlockFile* file, CSearchPath* path);
  int StepPrev(CBlockFile* file, CSearchPath* path);
  BOOL FreeSubtree(CBlockFile* file, DWORD node, int depth);
  BOOL FreeList(CBlockFile* file);
  BOOL WalkTo(CIndexCursor& cursor, DWORD position, CSearchPath* path);
  BOOL GotoOrderIn(CIndexCursor& cursor, DWORD position, CNodeItem* out, CSearchPath* path);
  BOOL Fail(const char* text);
  DWORD FreeListHead() const;
  void SetFreeListHead(DWORD head);

  int m_nKeySize;
};

// An index: a head and a stack of up to seven levels. The caller makes it
// with the level key sizes of its definition and then creates a new head or
// reads an existing one. Insertions and deletions change nodes on disk at
// once; the head (top root and count, entry count, free lists) changes in
// memory and reaches the disk with FlushHead.
class CBTree : public CObject {
  DECLARE_DYNAMIC(CBTree)
 public:
  // L levels of the given key sizes; a new, empty head in memory. An index
  // of no level or more than seven cannot be created or read.
  CBTree(int levels, const int* keySizes);
  explicit CBTree(int keySize);
  ~CBTree() override;
  CBTree(const CBTree&) = delete;
  CBTree& operator=(const CBTree&) = delete;

  // Reads the head block at `position`: 0 when the tag is not 8, the first
  // byte not 3, the magic not "BTR", or the stored level count or a stored
  // key size differs from this index's; the head in memory is then unchanged.
  BOOL ReadHead(CBlockFile* file, DWORD position);
  // Reads the head block at the head's position (0 is the first block of
  // a file of the index's own) again and takes it when it
  // differs from the head in memory (as ReadHead, so cursors made before
  // become stale): 2 taken, 1 the same, 0 when it cannot be read or is
  // not this index's (the head in memory is then unchanged). A head with
  // changes not yet written stays (1). For a file that another open may
  // have written.
  // `stored`, when given, holds the head block's data as just read.
  int RefreshHead(CBlockFile* file, const BYTE* stored = nullptr);
  // Writes the head as a new block; remembers and returns its position.
  BOOL CreateHead(CBlockFile* file, DWORD* position = nullptr);
  // Rewrites the head block in place when the head changed; 1 also when
  // nothing changed.
  BOOL FlushHead(CBlockFile* file);
  // Frees every node of every level, then the head block.
  BOOL Destroy(CBlockFile* file);
  // Copies the head (22 + 9*L bytes) into the start of `head`; the rest of
  // `head` keeps what it had.
  void GetInfo(BTREE_FILEHEADEX& head) const;

  // The top tree's operations; Insert and Delete keep the index's entry count.
  int Search(CBlockFile* file, CCompareItem* key, int flags, DWORD start = 0, CSearchPath* path = nullptr);
  int SearchFromLastPath(CBlockFile* file, CCompareItem* key, CSearchPath* path) {
    return m_tree.SearchFromLastPath(file, key, path);
  }
  BOOL Insert(CBlockFile* file, CCompareItem* key, CSearchPath* path, int flags);
  BOOL Delete(CBlockFile* file, CCompareItem* key, CSearchPath* path, int flags);
  BOOL GetFirst(CBlockFile* file, CNodeItem* out, CSearchPath* path);
  BOOL GetNext(CBlockFile* file, CNodeItem* out, CSearchPath* path);
  BOOL GetLast(CBlockFile* file, CNodeItem* out, CSearchPath* path);
  BOOL SaveNode(CBlockFile* file, CPathNode* node);
  COneLevelBTree& GetTree() { return m_tree; }

  // Positions and levels (see indexcursor.h for the cursor). Keys are arrays
  // of L key-object pointers, one per level; paths L consecutive paths.
  BOOL GotoOrder(CIndexCursor& cursor, DWORD position, CNodeItem* out);
  BOOL DeleteAt(CIndexCursor& cursor, DWORD position, CNodeItem* out);
  BOOL InsertAtOrder(CIndexCursor& cursor, DWORD position, CNodeItem* entry);
  // Inserts / deletes one last-level entry under the keys of all levels.
  BOOL InsertMulti(CBlockFile* file, CCompareItem** keys, CSearchPath* paths, int flags);
  BOOL DeleteMulti(CBlockFile* file, CCompareItem** keys, CSearchPath* paths, int flags);
  // Finds the last-level tree under the upper keys and searches it with
  // `flags`: the result of the search that decided (-1, 0 or 1).
  int SearchMulti(CBlockFile* file, CCompareItem** keys, int flags);
  // The last-level entry at a 1-based position counted over all last-level
  // trees in key order; `out` (null or L entry buffers) gets the current
  // entry of every level.
  BOOL GotoOrderMulti(CIndexCursor& cursor, DWORD position, CNodeItem** out);
  // The entry at a position of the last-level tree below the cursor's keys
  // (counted from its end with `reverse`); when the last level has a key,
  // only position 1 is valid and gives the cursor's current entry.
  BOOL GetItemsAtOrder(CIndexCursor& cursor, DWORD position, CNodeItem* out, BOOL reverse);
  // Up to `count` entries of the level tree below the cursor's keys from a
  // position into list[0..count-1]; `count` returns how many were delivered.
  BOOL GetSortRun(CIndexCursor& cursor, int level, DWORD position, DWORD& count, CNodeItem** list,
                  BOOL reverse);
  // The tree of a level below the cursor's keys; 0 when level >= L or an
  // upper key is missing.
  BOOL GetLevelTree(CIndexCursor& cursor, int level, COneLevelBTree& tree);
  // Fills a holder with a new array of L paths, path i for level i's key
  // size; returns L (0 when memory is short).
  int FillPathHolder(CPathHolder& holder);

  DWORD HeadSize() const { return BTREE_HEAD_FIXED + BTREE_LEVEL_DESC * (DWORD)m_nLevels; }
  int LevelCount() const { return m_nLevels; }
  DWORD GetTotal() const;
  int GetKeySize(int level) const;

  // Why the last failed operation of this index failed (GBK text; empty
  // while nothing failed). SetError keeps the pointer: give it a constant.
  const char* GetLastErrorText() const { return m_pszError; }
  void SetError(const char* text) { m_pszError = text ? text : ""; }
  // Counts one change: every cursor of the index becomes stale.
  void Changed() {
    m_nChangeCount++;
    m_bHeadChanged = TRUE;
  }
  void AddTotal(int delta);

  BYTE* m_pHead;          // head image, HeadSize() bytes, Mem_Malloc, owned
  DWORD m_nChangeCount;   // insertions and deletions in any level
  BOOL m_bHeadChanged;
  COneLevelBTree m_tree;  // level 0
  DWORD m_nHeadPos;       // head block position; 0 until created or read

 private:
  void MakeHead(int levels, const int* keySizes);
  BOOL InsertMultiAt(CBlockFile* file, COneLevelBTree& tree, CCompareItem** keys, CSearchPath* paths,
                     int flags);
  BOOL DeleteMultiAt(CBlockFile* file, COneLevelBTree& tree, CCompareItem** keys, CSearchPath* paths,
                     int flags);
  int WalkMulti(CBlockFile* file, COneLevelBTree& tree, CCompareItem** keys, CSearchPath* paths,
                DWORD& steps, bool fromKeys, bool backward);

  int m_nLevels;
  const char* m_pszError;
};

// Error texts of the index code.
extern const char* const BTREE_ERR_NODETAG;
extern const char* const BTREE_ERR_NODECOUNT;
extern const char* const BTREE_ERR_NODESHORT;
extern const char* const BTREE_ERR_NODELINKS;
extern const char* const BTREE_ERR_TOODEEP;
extern const char* const BTREE_ERR_HEAD;
extern const char* const BTREE_ERR_HEADLEVELS;
extern const char* const BTREE_ERR_HEADKEYS;
extern const char* const BTREE_ERR_FILE;
extern const char* const BTREE_ERR_MEMORY;
extern const char* const BTREE_ERR_FREELIST;
extern const char* const BTREE_ERR_DUPLICATE;
extern const char* const BTREE_ERR_NOTFOUND;
extern const char* const BTREE_ERR_POSITION;
