// CRecNoSet: a sorted set of result entries (RECNO) kept in an unbalanced
// binary tree of nodes of 32 entries, with union, intersection, difference,
// ordered walks and the entry form of recno.h for files. CRecNoNode is one
// node of it. The tree follows the order in which numbers arrive: appending
// makes one chain of right links, and an insertion whose path grows too deep
// rebuilds the subtree that lost its balance, so that ascending or
// descending inserts cost a logarithmic walk and no more. No operation
// recurses with the depth of the tree.
#pragma once

#include "dbcore/record/recno.h"
#include "platform/carchive.h"
#include "platform/collections.h"
#include "platform/types.h"

class CBlockFile;
class COneLevelBTree;
class CSearchPath;
struct CNodeItem;

constexpr int RECNONODE_SIZE = 32;
constexpr int RECNONODE_HALF = 16;

// Walk callbacks. The caller value is whatever the caller passes through,
// often a pointer, hence pointer-wide. A 0 result ends the walk.
typedef int (*RECNOFUNC)(LONG_PTR callerValue, RECNO& entry);
typedef int (*RECNOFUNCEX)(LONG_PTR callerValue, RECNO& entry, CArray<RECNO>* array);
typedef int (*RECNOFUNCINDEX)(LONG_PTR callerValue, RECNO& entry, DWORD index);

// One node. Invariants (checked by the set's tests):
//   - entries 0 .. m_nCount-1 are strictly ascending by number;
//   - every number of the left subtree is below m_aNo[0], every number of
//     the right subtree above m_aNo[m_nCount-1];
//   - m_nHitNum is the sum of the hit counts of this node's own entries;
//   - no node but the root of a set is left without entries.
struct CRecNoNode {
  CRecNoNode();

  // Position of r in this node's entries, by binary search from `low`.
  // 1 with *position on the entry when found; else 0 with *position where r
  // would be inserted (0 below the first entry, m_nCount above the last).
  int Search(const RECNO& r, int low, int* position) const;
  // 1 when r is anywhere in this subtree.
  int SearchAll(const RECNO& r) const;
  // Inserts r into this subtree in number order (a full node hands its
  // smallest or largest entry on to a child); 1 when added, 0 when present.
  int AddNo(const RECNO& r);
  // Appends r behind this node (the cursor's node); a full node gets a new
  // right child holding r and the cursor moves to it. 0 when the node's
  // last entry already has r's number.
  int AppendNo(const RECNO& r, CRecNoNode*& cursor);
  // Frees both subtrees and empties this node (which stays allocated); adds
  // the freed hit counts, this node's included, to *hits when given.
  // Returns the number of entries removed. LinearRemoveAll is the same for
  // a subtree that is one chain of right links.
  DWORD RemoveAll(DWORD* hits = nullptr);
  int LinearRemoveAll(DWORD* hits = nullptr);
  // Every entry of the subtree in ascending order, 9 bytes each.
  void SaveFile(CArchive& ar) const;

  // Ordered walks over the subtree (see CRecNoSet).
  int GetAll(RECNOFUNC func, LONG_PTR callerValue);
  int GetAllEx(RECNOFUNCEX func, LONG_PTR callerValue, CArray<RECNO>* array);
  int GetAllReverse(RECNOFUNC func, LONG_PTR callerValue);
  int GetAllByIndex(RECNOFUNCINDEX func, DWORD& index, LONG_PTR callerValue);

  // Makes this empty node a deep copy of the source subtree.
  void Copy(const CRecNoNode& source);
  // For a node left without entries: pulls up the neighbouring node of a
  // subtree (the greatest of the left one, else the smallest of the right
  // one), or, without children, frees itself and clears the parent's link.
  // A root (no parent) without children stays as it is.
  void Adjust(CRecNoNode* parent);

  RECNO& ElementAt(int index) { return m_aNo[index]; }
  RECNO& operator[](int index) { return m_aNo[index]; }
  RECNO GetAt(int index) const { return m_aNo[index]; }

  CRecNoNode* m_pLeft;
  CRecNoNode* m_pRight;
  int m_nCount;
  DWORD m_nHitNum;
  RECNO m_aNo[RECNONODE_SIZE];
};

class CRecNoSet {
 public:
  // An empty set: no root, counts 0, linear.
  CRecNoSet();
  // Frees every node.
  ~CRecNoSet();
  CRecNoSet(const CRecNoSet&) = delete;
  CRecNoSet& operator=(const CRecNoSet&) = delete;

  // Frees every node, the root included.
  void FreeAll();
  // Frees every node below the root and empties the root, which stays.
  void RemoveAll();
  // Swaps the whole contents with another set.
  void Exchange(CRecNoSet& other);

  DWORD GetCount() const { return m_nCount; }
  DWORD GetHitNum() const { return m_nHitNum; }

  // Inserts the entry in number order: 1 when added, 0 when the number is
  // present (the stored entry keeps its hit count and mark).
  int AddNo(const RECNO& r);
  // Appends an entry whose number is above every number in the set, in
  // constant time through the caller's cursor (a node pointer, null before
  // the first append into an empty set). 0 when the set has entries but the
  // cursor is null, or when the number equals the last one appended. The
  // order is the caller's promise; it is not checked.
  int AppendNo(const RECNO& r, CRecNoNode*& last);
  int Search(const RECNO& r) const;
  // The entry with the smallest number; (0, 1, 0) for an empty set.
  RECNO GetHead() const;

  // Call func with each entry in ascending (GetAllReverse: descending)
  // order; stop at the first 0 and return 0, else 1. GetAllByIndex passes
  // the 0-based index of the entry; GetAllEx passes `array` through.
  int GetAll(RECNOFUNC func, LONG_PTR callerValue);
  int GetAllEx(RECNOFUNCEX func, LONG_PTR callerValue, CArray<RECNO>* array);
  int GetAllReverse(RECNOFUNC func, LONG_PTR callerValue);
  int GetAllByIndex(RECNOFUNCINDEX func, LONG_PTR callerValue);

  // Every entry in ascending order in the 9-byte form, no count; 1. Archive
  // errors are the archive's exceptions.
  int SaveFile(CArchive& ar) const;

  // Union, intersection and difference with another set. For a number in
  // both, the receiving set's entry stays. Intersection and difference walk
  // both sets once in number order; the union inserts the other set's
  // entries (into an empty set it copies the other's tree).
  void operator|=(const CRecNoSet& other);
  void operator&=(const CRecNoSet& other);
  void operator-=(const CRecNoSet& other);

  // Adds the record numbers filed under one entry `item` of the level
  // `tree` of a field index: the entry's value itself on the index's last
  // level, else every number of the next level's tree below it, walked with
  // paths[1] as cursor (a temporary path when `paths` is null). A tree that
  // cannot be read ends the walk with what was read. Always 1.
  int AddFromIndexItem(CBlockFile* file, CNodeItem* item, COneLevelBTree* tree, CSearchPath* paths);

  // For tests and diagnostics.
  const CRecNoNode* GetRoot() const { return m_pRoot; }
  int IsLinear() const { return m_bLinear; }

 private:
  int IsEmpty() const { return m_pRoot == nullptr || m_pRoot->m_nCount == 0; }
  // Keeps (intersection) or drops (difference) the entries that `other`
  // holds, then removes the nodes left without entries.
  void Filter(const CRecNoSet& other, bool keep);
  // After an insertion that went `depth` nodes deep (and hung the new node
  // `made` when not null): when that is too deep for the set's size,
  // rebuilds the lowest subtree above the new node that is out of balance,
  // or the whole tree when the way was far too deep (an appended chain).
  void Rebalance(size_t depth, CRecNoNode* made);

  DWORD m_nCount;
  DWORD m_nHitNum;
  CRecNoNode* m_pRoot;
  int m_bLinear;
};
