// Index positions and levels: the n-th entry of a tree with a remembered
// cursor, insertion at a position by float keys, and the operations that
// span the levels of a multi-level index.
#include <cstring>

#include "dbcore/storage/btree.h"
#include "dbcore/storage/indexcursor.h"

namespace {

// Reaches, removes and inserts index entries by their 1-based position, and carries insert, delete
// and search through the nested trees of a multi-level index. In an upper level, an entry's value
// is the root of its lower tree and its extra is that tree's entry count. Positions are found by
// stepping from an end of the tree or from the cursor's remembered entry, which is its key objects
// plus a position and a stamp. The stamp is the index's change count plus one, so the memory
// lapses once that count catches up. The CBTree calls wrap the one-level ones and adjust the index
// total after a success.
enum { STEP_FAILED = -1, STEP_END = 0, STEP_DONE = 1 };
// Results of one part of a multi-level walk.
enum { WALK_FAILED = -1, WALK_SHORT = 0, WALK_DONE = 1, WALK_LOST = 2 };

// Does nothing when either pointer is null, so callers can pass an optional output straight
// through; equal pointers are skipped because memcpy must not be given overlapping buffers.
void CopyItem(CNodeItem* to, const CNodeItem* from, int keySize) {
  if (to && from && to != from) memcpy(to, from, NodeItemSize(keySize));
}

// Subtracts the smaller from the larger because the operands are unsigned and would wrap.
DWORD Distance(DWORD a, DWORD b) { return a > b ? a - b : b - a; }

// Whether a remembered position is worth starting from: still valid, with
// key objects, and no farther from the target than either end is.
bool UseRemembered(const CIndexCursor& cursor, DWORD changeCount, DWORD position, DWORD count) {
  // A stamp of 0 means nothing is remembered. An entry remembered at change count 7 has stamp 8
  // and is refused as soon as the count reaches 8.
  if (cursor.m_nStamp == 0 || cursor.m_nStamp <= changeCount || !cursor.m_ppKeys || cursor.m_nPosition == 0)
    return false;
  DWORD d = Distance(position, cursor.m_nPosition);
  // With 100 entries and 40 remembered, target 45 is 5 away and is used; target 10 is 30 away but
  // only 10 from the front, so it is refused. The middle test keeps count - position from
  // wrapping.
  return position >= d && count >= position && count - position >= d;
}

}  // namespace

// ---- one level --------------------------------------------------------------

BOOL COneLevelBTree::WalkTo(CIndexCursor& cursor, DWORD position, CSearchPath* path) {
  // Leaves the path on entry `position`, which the caller must already have checked to lie in 1 to
  // m_nCount. Here `at` is the position the path stands on, and 0 means no starting point yet.
  CBlockFile* file = cursor.m_pFile;
  DWORD at = 0;
  if (m_pIndex && UseRemembered(cursor, m_pIndex->m_nChangeCount, position, m_nCount)) {
    int r = SearchIn(file, cursor.m_ppKeys[0], BTREE_SEARCH_FINDVALUE | BTREE_SEARCH_EXACT, 0, path);
    if (r < 0) return FALSE;
    if (r == 1) at = cursor.m_nPosition;  // else the entry is gone: start from an end
  }
  if (at == 0) {
    path->Reset();
    // Starts from the nearer end: of 9 entries, position 5 is reached from the last and position 4
    // from the first.
    if (m_nCount / 2 < position) {
      if (!GetLast(file, nullptr, path)) return FALSE;
      at = m_nCount;
    } else {
      if (!GetFirst(file, nullptr, path)) return FALSE;
      at = 1;
    }
  }
  // At most one of the two loops runs. An end met before the target means the stored count and the
  // entries disagree, which is reported as a position error.
  for (; at < position; at++)
    if (StepNext(file, path) != STEP_DONE) return Fail(BTREE_ERR_POSITION);
  for (; at > position; at--)
    if (StepPrev(file, path) != STEP_DONE) return Fail(BTREE_ERR_POSITION);
  return TRUE;
}

BOOL COneLevelBTree::GotoOrderIn(CIndexCursor& cursor, DWORD position, CNodeItem* out, CSearchPath* path) {
  if (position < 1 || position > m_nCount) return Fail(BTREE_ERR_POSITION);
  if (!WalkTo(cursor, position, path)) return FALSE;
  CNodeItem* entry = path->CurItem();
  CopyItem(out, entry, m_nKeySize);
  // The key object receives the entry itself, because a later WalkTo finds its starting point by
  // searching for it. Without an owning index there is no change count, so the stamp stays 0 and
  // the memory is not used.
  if (cursor.m_ppKeys) {
    CopyItem(cursor.m_ppKeys[0]->GetItem(), entry, m_nKeySize);
    cursor.m_nPosition = position;
    cursor.m_nStamp = m_pIndex ? m_pIndex->m_nChangeCount + 1 : 0;
  }
  return TRUE;
}

BOOL COneLevelBTree::GotoOrder(CIndexCursor& cursor, DWORD position, CNodeItem* out) {
  CPathArg p(cursor.m_pPaths, m_nKeySize);
  return GotoOrderIn(cursor, position, out, p.Get());
}

// Copies a neighbour into the key object before deleting, since that neighbour will hold the
// remembered position afterwards. Of 5 entries, deleting position 2 remembers the old entry 3 at
// position 2; deleting position 5 remembers entry 4 at position 4.
BOOL COneLevelBTree::DeleteAtOrder(CIndexCursor& cursor, DWORD position, CNodeItem* out) {
  CPathArg p(cursor.m_pPaths, m_nKeySize);
  CBlockFile* file = cursor.m_pFile;
  if (!GotoOrderIn(cursor, position, out, p.Get())) return FALSE;
  DWORD remembered = 0;
  if (m_nCount > 1 && cursor.m_ppKeys) {
    // Remember the entry that takes the place: the next one, or the
    // previous one when the last entry goes.
    CNodeItem* keyItem = cursor.m_ppKeys[0]->GetItem();
    if (position == m_nCount) {
      if (StepPrev(file, p.Get()) != STEP_DONE) return FALSE;
      CopyItem(keyItem, p->CurItem(), m_nKeySize);
      // Steps back onto the doomed entry, because DeleteCurrent removes whatever the path stands
      // on.
      if (StepNext(file, p.Get()) != STEP_DONE) return FALSE;
      remembered = position - 1;
    } else {
      if (StepNext(file, p.Get()) != STEP_DONE) return FALSE;
      CopyItem(keyItem, p->CurItem(), m_nKeySize);
      if (StepPrev(file, p.Get()) != STEP_DONE) return FALSE;
      remembered = position;
    }
  }
  if (!DeleteCurrent(file, p.Get())) {
    // The key object may already hold the neighbour, which does not match the old position.
    cursor.Forget();
    return FALSE;
  }
  if (remembered) {
    cursor.m_nPosition = remembered;
    // Read after the deletion, so that a change counted by the deletion itself does not outdate
    // the new memory.
    cursor.m_nStamp = m_pIndex ? m_pIndex->m_nChangeCount + 1 : 0;
  } else {
    cursor.Forget();
  }
  return TRUE;
}

// Gives the entry a float key that sorts at the wanted place, overwriting the key the caller
// passed. The first entry gets 1.0, an append the last key plus 1, the front half the first key,
// and a place between 1.0 and 2.0 gets 1.5. Any position past the end appends, so position 50 in a
// tree of 3 becomes 4.
BOOL COneLevelBTree::InsertAtOrder(CIndexCursor& cursor, DWORD position, CNodeItem* entry) {
  if (position < 1) return Fail(BTREE_ERR_POSITION);
  CPathArg p(cursor.m_pPaths, m_nKeySize);
  CBlockFile* file = cursor.m_pFile;
  float key;
  DWORD remembered;
  if (position > m_nCount) {
    if (m_nCount == 0) {
      p->Reset();
      key = 1.0f;
    } else {
      // Appending after an append: the path of the last insertion leads to
      // the last entry.
      if (!LastFromPath(file, p.Get())) {
        p->Reset();
        if (!GetLast(file, nullptr, p.Get())) return FALSE;
      }
      key = LoadKeyFloat(p->CurItem()) + 1.0f;
    }
    remembered = m_nCount + 1;
  } else if (position == 1) {
    p->Reset();
    if (!GetFirst(file, nullptr, p.Get())) return FALSE;
    key = LoadKeyFloat(p->CurItem()) / 2;
    // Moves the insertion point in front of the leaf's first entry; left on that entry, the path
    // would put the new one behind it.
    p->Last()->m_nCurrent = BTREE_BEFORE_FIRST;
    remembered = 1;
  } else {
    p->Reset();
    if (!GotoOrderIn(cursor, position - 1, nullptr, p.Get())) return FALSE;
    float before = LoadKeyFloat(p->CurItem());
    // A next entry is expected because position is at most m_nCount in this branch.
    if (StepNext(file, p.Get()) != STEP_DONE) return FALSE;
    key = (LoadKeyFloat(p->CurItem()) + before) / 2;
    // Between the two: behind entry n - 1 in its leaf, or, when that entry
    // is inner, in front of entry n, the first of its right subtree.
    if (StepPrev(file, p.Get()) != STEP_DONE) return FALSE;
    if (p->CurItem()->GetChild() != 0) {
      if (StepNext(file, p.Get()) != STEP_DONE) return FALSE;
      p->Last()->m_nCurrent = BTREE_BEFORE_FIRST;
    }
    remembered = position;
  }
  StoreKeyFloat(entry, key);
  if (cursor.m_ppKeys) CopyItem(cursor.m_ppKeys[0]->GetItem(), entry, m_nKeySize);
  // Taken before the insertion so that RefreshPath gets the write count from before the
  // insertion's own writes.
  const ULONGLONG before = NodeWrites(file);
  if (!InsertIn(file, entry, p.Get(), nullptr, nullptr)) {
    // The key object already holds the new entry, which did not get into the tree, so it cannot
    // serve as a starting point.
    cursor.Forget();
    return FALSE;
  }
  KeepLeaf(p.Get());
  RefreshPath(file, p.Get(), before);
  if (cursor.m_ppKeys) {
    cursor.m_nPosition = remembered;
    cursor.m_nStamp = m_pIndex ? m_pIndex->m_nChangeCount + 1 : 0;
  }
  return TRUE;
}

// ---- the index ----------------------------------------------------------------

BOOL CBTree::GotoOrder(CIndexCursor& cursor, DWORD position, CNodeItem* out) {
  return m_tree.GotoOrder(cursor, position, out);
}

// The total follows only a successful deletion, so a failed one leaves it as it was.
BOOL CBTree::DeleteAt(CIndexCursor& cursor, DWORD position, CNodeItem* out) {
  if (!m_tree.DeleteAtOrder(cursor, position, out)) return FALSE;
  AddTotal(-1);
  return TRUE;
}

BOOL CBTree::InsertAtOrder(CIndexCursor& cursor, DWORD position, CNodeItem* entry) {
  if (!m_tree.InsertAtOrder(cursor, position, entry)) return FALSE;
  AddTotal(1);
  return TRUE;
}

// Takes one key object and one path per level, supplying its own paths when the caller has none.
// The total grows by one for the whole set of keys, however many levels gain an entry.
BOOL CBTree::InsertMulti(CBlockFile* file, CCompareItem** keys, CSearchPath* paths, int flags) {
  if (m_nLevels < 1 || !keys) return FALSE;
  CPathHolder own;
  if (!paths) {
    if (!FillPathHolder(own)) {
      SetError(BTREE_ERR_MEMORY);
      return FALSE;
    }
    paths = own.GetPaths();
  }
  if (!InsertMultiAt(file, m_tree, keys, paths, flags)) return FALSE;
  AddTotal(1);
  return TRUE;
}

// Recurses to the last level first and records the result on the way back up. `flags` applies to
// the last level only; upper levels look for an exact match and reuse that entry if there is one.
BOOL CBTree::InsertMultiAt(CBlockFile* file, COneLevelBTree& tree, CCompareItem** keys, CSearchPath* paths,
                           int flags) {
  const int level = tree.m_nLevel;
  CSearchPath* path = &paths[level];
  if (level == m_nLevels - 1) return tree.Insert(file, keys[level], path, flags);
  CCompareItem* key = keys[level];
  CNodeItem* item = key->GetItem();
  int r = tree.Search(file, key, BTREE_SEARCH_EXACT, 0, path);
  if (r < 0) return FALSE;
  COneLevelBTree lower;
  // With no match the lower tree starts empty, with root 0 and count 0, and the insertion below
  // gives it a root.
  lower.Init(this, r == 1 ? item->GetValue() : 0, r == 1 ? item->GetExtra() : 0, level + 1);
  if (!InsertMultiAt(file, lower, keys, paths, flags)) return FALSE;
  // Set only after the recursion, since the insertion below can change both the root and the
  // count.
  item->SetValue(lower.m_nRoot);
  item->SetExtra(lower.m_nCount);
  // The unsuccessful search left the path at the place where the new upper entry belongs.
  if (r != 1) return tree.InsertIn(file, item, path, nullptr, nullptr);
  CPathNode* node = path->Last();
  CNodeItem* entry = node->Current();
  entry->SetValue(lower.m_nRoot);
  entry->SetExtra(lower.m_nCount);
  // These marks make SaveNode write just the two 4-byte fields, at offsets 0 and 8 of the entry.
  // Without NODE_MARK_ITEMS it would not look at the entry marks, and the file would keep the old
  // root and count.
  node->m_itemMarks[node->m_nCurrent] |= ITEM_MARK_VALUE | ITEM_MARK_EXTRA;
  node->m_nodeMarks |= NODE_MARK_ITEMS;
  return tree.SaveNode(file, node);
}

BOOL CBTree::DeleteMulti(CBlockFile* file, CCompareItem** keys, CSearchPath* paths, int flags) {
  if (m_nLevels < 1 || !keys) return FALSE;
  CPathHolder own;
  if (!paths) {
    if (!FillPathHolder(own)) {
      SetError(BTREE_ERR_MEMORY);
      return FALSE;
    }
    paths = own.GetPaths();
  }
  if (!DeleteMultiAt(file, m_tree, keys, paths, flags)) return FALSE;
  AddTotal(-1);
  return TRUE;
}

// Every upper key must match an entry on the way down. On the way back each upper entry is either
// removed or updated with its lower tree's new root and count.
BOOL CBTree::DeleteMultiAt(CBlockFile* file, COneLevelBTree& tree, CCompareItem** keys, CSearchPath* paths,
                           int flags) {
  const int level = tree.m_nLevel;
  CSearchPath* path = &paths[level];
  if (level == m_nLevels - 1) return tree.Delete(file, keys[level], path, flags);
  CNodeItem* item = keys[level]->GetItem();
  int r = tree.Search(file, keys[level], BTREE_SEARCH_EXACT, 0, path);
  if (r != 1) {
    if (r == 0) SetError(BTREE_ERR_NOTFOUND);
    return FALSE;
  }
  COneLevelBTree lower;
  lower.Init(this, item->GetValue(), item->GetExtra(), level + 1);
  if (!DeleteMultiAt(file, lower, keys, paths, flags)) return FALSE;
  // An upper entry goes when its lower tree becomes empty, and this can repeat up the levels:
  // deleting the only entry under a key removes the key too. The path still stands on it because
  // lower levels use their own paths.
  if (lower.m_nCount == 0) return tree.DeleteCurrent(file, path);
  CPathNode* node = path->Last();
  CNodeItem* entry = node->Current();
  entry->SetValue(lower.m_nRoot);
  entry->SetExtra(lower.m_nCount);
  // Keeps the key object in step with the node, since GetLevelTree opens a lower tree from the
  // values held there.
  item->SetValue(lower.m_nRoot);
  item->SetExtra(lower.m_nCount);
  node->m_itemMarks[node->m_nCurrent] |= ITEM_MARK_VALUE | ITEM_MARK_EXTRA;
  node->m_nodeMarks |= NODE_MARK_ITEMS;
  return tree.SaveNode(file, node);
}

// Returns the result of the first upper level that does not match, otherwise that of the last
// level, where alone `flags` applies.
int CBTree::SearchMulti(CBlockFile* file, CCompareItem** keys, int flags) {
  if (m_nLevels < 1 || !keys) return 0;
  // A copy, because the loop points it at one lower tree after another and m_tree must keep its
  // own root.
  COneLevelBTree tree = m_tree;
  for (int level = 0; level < m_nLevels - 1; level++) {
    int r = tree.Search(file, keys[level], BTREE_SEARCH_EXACT, 0, nullptr);
    if (r != 1) return r;
    CNodeItem* item = keys[level]->GetItem();
    tree.Init(this, item->GetValue(), item->GetExtra(), level + 1);
  }
  return tree.Search(file, keys[m_nLevels - 1], flags, 0, nullptr);
}

// Walks `steps` last-level entries forward (or backward) through the trees
// below `tree`: from the cursor's remembered entries when `fromKeys`, else
// from before the first (behind the last) entry of the tree. WALK_SHORT
// means the tree ran out, with `steps` reduced by what it gave.
int CBTree::WalkMulti(CBlockFile* file, COneLevelBTree& tree, CCompareItem** keys, CSearchPath* paths,
                      DWORD& steps, bool fromKeys, bool backward) {
  const int level = tree.m_nLevel;
  CSearchPath* path = &paths[level];
  // The paths can come from the caller's cursor, so their key size is matched to this level before
  // use.
  if (path->GetKeySize() != tree.GetKeySize()) path->SetKeySize(tree.GetKeySize());
  auto step = [&]() { return backward ? tree.StepPrev(file, path) : tree.StepNext(file, path); };

  if (level == m_nLevels - 1) {
    if (fromKeys) {
      int r = tree.SearchIn(file, keys[level], BTREE_SEARCH_FINDVALUE | BTREE_SEARCH_EXACT, 0, path);
      if (r < 0) return WALK_FAILED;
      if (r == 0) return WALK_LOST;
      // From a remembered entry, steps counts moves. A move that hits the end is not deducted,
      // because it becomes the landing on the next tree's first entry: with 3 steps from the
      // second-last entry, one is used here and 2 remain, reaching entry 2 of the next tree.
      for (; steps > 0; steps--) {
        int s = step();
        if (s != STEP_DONE) return s == STEP_END ? WALK_SHORT : WALK_FAILED;
      }
      return WALK_DONE;
    }
    // Skips the tree by its count without reading a node: 7 steps over a tree of 5 leave 2 for the
    // next.
    if (steps > tree.m_nCount) {  // this whole tree is passed over
      steps -= tree.m_nCount;
      return WALK_SHORT;
    }
    path->Reset();
    if (!(backward ? tree.GetLast(file, nullptr, path) : tree.GetFirst(file, nullptr, path))) return WALK_FAILED;
    // Landing on the first or last entry already used one step.
    for (steps--; steps > 0; steps--)
      if (step() != STEP_DONE) return WALK_FAILED;  // fewer entries than the tree's count
    return WALK_DONE;
  }

  if (fromKeys) {
    int r = tree.SearchIn(file, keys[level], BTREE_SEARCH_EXACT, 0, path);
    if (r < 0) return WALK_FAILED;
    if (r == 0) return WALK_LOST;
  } else {
    if (tree.m_nCount == 0) return WALK_SHORT;
    path->Reset();
    if (!(backward ? tree.GetLast(file, nullptr, path) : tree.GetFirst(file, nullptr, path))) return WALK_FAILED;
  }
  for (bool first = true;; first = false) {
    CNodeItem* entry = path->CurItem();
    COneLevelBTree lower;
    lower.Init(this, entry->GetValue(), entry->GetExtra(), level + 1);
    // Only the first lower tree can hold the remembered entry; the trees after it are entered from
    // their end. `steps` is shared by reference, so each call continues with what the last one
    // left.
    int r = WalkMulti(file, lower, keys, paths, steps, fromKeys && first, backward);
    if (r != WALK_SHORT) return r;
    int s = step();
    if (s != STEP_DONE) return s == STEP_END ? WALK_SHORT : WALK_FAILED;
  }
}

BOOL CBTree::GotoOrderMulti(CIndexCursor& cursor, DWORD position, CNodeItem** out) {
  const DWORD total = GetTotal();
  if (m_nLevels < 1 || position < 1 || position > total) {
    SetError(BTREE_ERR_POSITION);
    return FALSE;
  }
  CPathHolder own;
  CSearchPath* paths = cursor.m_pPaths;
  if (!paths) {
    if (!FillPathHolder(own)) {
      SetError(BTREE_ERR_MEMORY);
      return FALSE;
    }
    paths = own.GetPaths();
  }
  CBlockFile* file = cursor.m_pFile;
  // Starting as WALK_LOST sends an unusable memory into the walk from an end below.
  int r = WALK_LOST;
  if (UseRemembered(cursor, m_nChangeCount, position, total)) {
    DWORD steps = Distance(position, cursor.m_nPosition);
    r = WalkMulti(file, m_tree, cursor.m_ppKeys, paths, steps, true, position < cursor.m_nPosition);
  }
  // A remembered walk that fell short has already reduced its steps, so the distance is worked out
  // afresh.
  if (r == WALK_LOST || r == WALK_SHORT) {
    bool backward = position > total / 2;
    // Landing on the last entry counts as a step: position 8 of 10 takes 3, over entries 10, 9 and
    // 8.
    DWORD steps = backward ? total - position + 1 : position;
    r = WalkMulti(file, m_tree, cursor.m_ppKeys, paths, steps, false, backward);
  }
  if (r != WALK_DONE) {
    if (r == WALK_SHORT) SetError(BTREE_ERR_POSITION);
    return FALSE;
  }
  // After WALK_DONE the path of each level stands on the entry that leads to the target, so
  // together they give the full set of keys.
  for (int level = 0; level < m_nLevels; level++) {
    CNodeItem* entry = paths[level].CurItem();
    if (out && out[level]) CopyItem(out[level], entry, GetKeySize(level));
    if (cursor.m_ppKeys) CopyItem(cursor.m_ppKeys[level]->GetItem(), entry, GetKeySize(level));
  }
  if (cursor.m_ppKeys) {
    cursor.m_nPosition = position;
    cursor.m_nStamp = m_nChangeCount + 1;
  }
  return TRUE;
}

// Opens the tree at `level` that lies under the cursor's current upper entries. Level 0 needs no
// key objects; deeper levels do.
BOOL CBTree::GetLevelTree(CIndexCursor& cursor, int level, COneLevelBTree& tree) {
  if (level < 0 || level >= m_nLevels) return FALSE;
  if (level == 0) {
    tree = m_tree;
    return TRUE;
  }
  CCompareItem** keys = cursor.m_ppKeys;
  if (!keys) {
    SetError(BTREE_ERR_NOTFOUND);
    return FALSE;
  }
  CNodeItem* upper = keys[level - 1]->GetItem();
  // A nonzero value already names the lower root, so no search is needed.
  if (upper->GetValue() != 0) {
    tree.Init(this, upper->GetValue(), upper->GetExtra(), level);
    return TRUE;
  }
  COneLevelBTree at = m_tree;
  for (int i = 0; i < level; i++) {
    CNodeItem* item = keys[i]->GetItem();
    // Only levels whose key object lacks a root are searched by key; a match supplies the root and
    // count for the next level.
    if (item->GetValue() == 0) {
      int r = at.Search(cursor.m_pFile, keys[i], BTREE_SEARCH_EXACT, 0, cursor.m_pPaths ? &cursor.m_pPaths[i] : nullptr);
      if (r != 1) {
        if (r == 0) SetError(BTREE_ERR_NOTFOUND);
        return FALSE;
      }
    }
    at.Init(this, item->GetValue(), item->GetExtra(), i + 1);
  }
  // The key objects were placed by key here, not by position, so the old position is dropped.
  cursor.Forget();
  tree = at;
  return TRUE;
}

BOOL CBTree::GetItemsAtOrder(CIndexCursor& cursor, DWORD position, CNodeItem* out, BOOL reverse) {
  if (m_nLevels < 1) return FALSE;
  const int last = m_nLevels - 1;
  if (GetKeySize(last) != 0) {
    // Entries with a key: only the cursor's current entry is reachable.
    if (position != 1) {
      SetError(BTREE_ERR_POSITION);
      return FALSE;
    }
    CNodeItem* current = cursor.m_ppKeys ? cursor.m_ppKeys[last]->GetItem()
                                         : (cursor.m_pPaths ? cursor.m_pPaths[last].CurItem() : nullptr);
    if (!current) {
      SetError(BTREE_ERR_POSITION);
      return FALSE;
    }
    CopyItem(out, current, GetKeySize(last));
    return TRUE;
  }
  COneLevelBTree tree;
  if (!GetLevelTree(cursor, last, tree)) return FALSE;
  if (reverse) {
    // Checked before mirroring, as the unsigned subtraction would wrap for a position past the
    // end. Of 5 entries, reverse position 1 becomes 5.
    if (position < 1 || position > tree.m_nCount) {
      SetError(BTREE_ERR_POSITION);
      return FALSE;
    }
    position = tree.m_nCount - position + 1;
  }
  if (last == 0) return tree.GotoOrder(cursor, position, out);
  // Positions inside one level tree are not positions of the index: the
  // shifted cursor remembers nothing, and the cursor forgets its own
  // position because its key objects now hold other entries.
  CIndexCursor shifted(cursor.m_pFile, cursor.m_pPaths ? cursor.m_pPaths + last : nullptr,
                       cursor.m_ppKeys ? cursor.m_ppKeys + last : nullptr);
  BOOL ok = tree.GotoOrder(shifted, position, out);
  cursor.Forget();
  return ok;
}

// `count` comes in as the number wanted and goes out as the number delivered; it is zeroed first
// so that an early failure reports none.
BOOL CBTree::GetSortRun(CIndexCursor& cursor, int level, DWORD position, DWORD& count, CNodeItem** list,
                        BOOL reverse) {
  DWORD wanted = count;
  count = 0;
  COneLevelBTree tree;
  if (!list || !GetLevelTree(cursor, level, tree)) return FALSE;
  if (reverse) {
    if (position < 1 || position > tree.m_nCount) {
      SetError(BTREE_ERR_POSITION);
      return FALSE;
    }
    position = tree.m_nCount - position + 1;
  }
  if (wanted == 0) return TRUE;
  const bool own = m_nLevels == 1;  // one level: the cursor's positions are this tree's
  CIndexCursor shifted(cursor.m_pFile, cursor.m_pPaths ? cursor.m_pPaths + level : nullptr,
                       cursor.m_ppKeys ? cursor.m_ppKeys + level : nullptr);
  CIndexCursor& use = own ? cursor : shifted;
  CPathArg path(use.m_pPaths, tree.GetKeySize());
  // Only the first entry is found by position; the rest follow by stepping along the same path.
  BOOL ok = tree.GotoOrderIn(use, position, list[0], path.Get());
  // Done before the result is checked, because even a failed lookup may have changed the shared
  // key objects.
  if (!own) cursor.Forget();
  if (!ok) return FALSE;
  // Reaching the end of the tree is still a success with a smaller count: asking for 10 from
  // position 4 of 5 gives 2.
  for (count = 1; count < wanted; count++) {
    BOOL more = reverse ? tree.GetPrev(cursor.m_pFile, list[count], path.Get())
                        : tree.GetNext(cursor.m_pFile, list[count], path.Get());
    if (!more) break;
  }
  return TRUE;
}
