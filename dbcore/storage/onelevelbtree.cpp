// One level of a B-tree index: search, insertion with node splits, deletion
// with borrowing and merging, and walks in both directions along a path.
#include <cstring>

#include "dbcore/storage/btree.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/storage/scratch.h"

IMPLEMENT_DYNAMIC(COneLevelBTree, CObject)

namespace {

// Steps of a walk: -1 a node could not be read, 0 no entry there, 1 done.
enum { STEP_FAILED = -1, STEP_END = 0, STEP_DONE = 1 };

void CopyItem(CNodeItem* to, const CNodeItem* from, int keySize) {
  if (to != from) memcpy(to, from, NodeItemSize(keySize));
}

// Copies value, extra and key; the child link of `to` stays.
void CopyContents(CNodeItem* to, const CNodeItem* from, int keySize) {
  DWORD child = to->GetChild();
  CopyItem(to, from, keySize);
  to->SetChild(child);
}

void RemoveAt(CPathNode* node, int place) {
  int itemSize = NodeItemSize(node->m_nKeySize);
  memmove(node->Item(place), node->Item(place + 1), (node->m_nCount - place - 1) * itemSize);
  node->m_nCount--;
  node->MarkItems(place, node->m_nCount);
  node->m_nodeMarks |= NODE_MARK_COUNT;
}

}  // namespace

COneLevelBTree::COneLevelBTree()
    : m_pLevelDesc(nullptr), m_nCount(0), m_nRoot(0), m_nLevel(0), m_pIndex(nullptr), m_nKeySize(0) {}

void COneLevelBTree::Init(CBTree* index, DWORD root, DWORD count, int level) {
  m_pIndex = index;
  m_nRoot = root;
  m_nCount = count;
  m_nLevel = level;
  m_pLevelDesc = index ? index->m_pHead + BTREE_HEAD_FIXED + BTREE_LEVEL_DESC * level : nullptr;
  m_nKeySize = index ? index->GetKeySize(level) : 0;
}

BOOL COneLevelBTree::Fail(const char* text) {
  if (m_pIndex) m_pIndex->SetError(text);
  return FALSE;
}

// ---- search -----------------------------------------------------------------

int COneLevelBTree::Search(CBlockFile* file, CCompareItem* key, int flags, DWORD start, CSearchPath* path) {
  CPathArg p(path, m_nKeySize);
  return SearchIn(file, key, flags, start, p.Get(), true);
}

int COneLevelBTree::SearchFromLastPath(CBlockFile* file, CCompareItem* key, CSearchPath* path) {
  // Record numbers are looked up one after another: most are in the leaf
  // the previous look-up ended at, the rest in a subtree of a node on its
  // way down.
  return SearchFromPath(file, key, path, true) == 1 ? 1 : 0;
}

bool COneLevelBTree::PathIsCurrent(CBlockFile* file, CSearchPath* path) {
  // Without a cache another handle may have changed the file.
  if (!path || !file || !file->IsCached() || !m_pIndex) return false;
  const int depth = path->GetDepth();
  if (depth == 0) return false;
  const ULONGLONG epoch = file->GetEpoch(), changes = file->GetTreeChanges(m_pIndex->m_nHeadPos);
  // Every node of the path as this tree read it from this file, none of the
  // tree's nodes written since, each the child its parent's place leads to.
  for (int d = 0; d < depth; d++) {
    CPathNode* pn = path->At(d);
    if (pn->m_pLoadFile != file || pn->m_pLoadTree != this || pn->m_nLoadEpoch != epoch ||
        pn->m_nLoadCount != changes || pn->m_nodeMarks != 0 || pn->m_nCount == 0 || pn->m_nKeySize != m_nKeySize ||
        !pn->HasBuffer())
      return false;
    if (d == 0 ? pn->m_nPosition != m_nRoot
               : path->At(d - 1)->ChildAt(path->At(d - 1)->m_nCurrent) != pn->m_nPosition)
      return false;
  }
  return true;
}

bool COneLevelBTree::NodeIsCurrent(const CPathNode* pn, CBlockFile* file, DWORD position, ULONGLONG epoch,
                                   ULONGLONG changes) const {
  // A node block is one index's node at one place: read from this file in
  // this epoch with no node of the index written since, it is what the
  // file holds, whichever level tree of the index read it.
  return pn->m_nPosition == position && pn->m_pLoadFile == file && m_pIndex && pn->m_pLoadIndex == m_pIndex &&
         pn->m_nLoadEpoch == epoch && pn->m_nLoadCount == changes &&
         pn->m_nodeMarks == 0 && pn->m_nKeySize == m_nKeySize && pn->HasBuffer();
}

ULONGLONG COneLevelBTree::NodeWrites(CBlockFile* file) const {
  return file && m_pIndex ? file->GetTreeChanges(m_pIndex->m_nHeadPos) : 0;
}

void COneLevelBTree::RefreshPath(CBlockFile* file, CSearchPath* path, ULONGLONG before) {
  if (!path || !file || !m_pIndex) return;
  const ULONGLONG epoch = file->GetEpoch(), changes = NodeWrites(file);
  for (int d = 0; d < path->GetDepth(); d++) {
    CPathNode* pn = path->At(d);
    if (pn->m_pLoadFile == file && pn->m_pLoadTree == this && pn->m_nLoadEpoch == epoch && pn->m_nLoadCount == before)
      pn->m_nLoadCount = changes;
  }
}

bool COneLevelBTree::LastFromPath(CBlockFile* file, CSearchPath* path) {
  if (!PathIsCurrent(file, path)) return false;
  // The nodes on the right edge stay, the rest is read as GetLast reads it.
  int keep = 1;
  while (keep < path->GetDepth()) {
    CPathNode* above = path->At(keep - 1);
    if (above->m_nCurrent != above->m_nCount - 1) break;
    keep++;
  }
  path->CutTo(keep);
  CPathNode* pn = path->At(keep - 1);
  pn->m_nCurrent = (BYTE)(pn->m_nCount - 1);
  const DWORD child = pn->ChildAt(pn->m_nCurrent);
  return child == 0 || Descend(file, path, child, true);
}

int COneLevelBTree::SearchFromPath(CBlockFile* file, CCompareItem* key, CSearchPath* path, bool tryNext) {
  if (!PathIsCurrent(file, path)) return -2;
  const int depth = path->GetDepth();
  const int K = m_nKeySize;
  if (tryNext) {
    // Keys looked up one after another are most often the entry after the
    // last one found, in the same node: a current node of the tree that
    // holds the key holds its one entry.
    CPathNode* last = path->At(depth - 1);
    const int next = last->m_nCurrent == BTREE_BEFORE_FIRST ? 0 : last->m_nCurrent + 1;
    if (next < last->m_nCount && key->Compare(last->Item(next), K, 0) == 0) {
      last->m_nCurrent = (BYTE)next;
      CopyItem(key->GetItem(), last->Item(next), K);
      return 1;
    }
  }
  {
    // A key after the last entry of the rightmost leaf (numbers handed out
    // one after another): every node above is at its last entry, so the
    // leaf holds every key after its last one.
    CPathNode* last = path->At(depth - 1);
    bool rightmost = last->m_nLeftChild == 0 && last->m_nCount > 0 && last->m_nCurrent == last->m_nCount - 1;
    for (int d = 0; rightmost && d + 1 < depth; d++)
      rightmost = path->At(d)->m_nCurrent == path->At(d)->m_nCount - 1;
    if (rightmost && key->Compare(last->Item(last->m_nCount - 1), K, 0) > 0) return 0;
  }
  // The deepest node whose subtree holds the key: strictly between the
  // entries around the place of every node above it (the root holds all).
  int at = 0;
  for (int d = 0; d + 1 < depth; d++) {
    CPathNode* pn = path->At(d);
    const int place = pn->m_nCurrent;
    if (place != BTREE_BEFORE_FIRST && (place >= pn->m_nCount || key->Compare(pn->Item(place), K, 0) <= 0)) break;
    const int next = place == BTREE_BEFORE_FIRST ? 0 : place + 1;
    if (next < pn->m_nCount && key->Compare(pn->Item(next), K, 0) >= 0) break;
    at = d + 1;
  }
  path->CutTo(at + 1);
  CPathNode* pn = path->At(at);
  for (;;) {
    int low = 0, high = pn->m_nCount - 1;
    while (low <= high) {
      const int middle = (low + high) / 2;
      const int r = key->Compare(pn->Item(middle), K, 0);
      if (r == 0) {
        pn->m_nCurrent = (BYTE)middle;
        CopyItem(key->GetItem(), pn->Item(middle), K);
        return 1;
      }
      if (r < 0) high = middle - 1;
      else low = middle + 1;
    }
    const int place = high >= 0 ? high : BTREE_BEFORE_FIRST;
    pn->m_nCurrent = (BYTE)place;
    const DWORD child = pn->ChildAt(place);
    if (child == 0) return 0;
    pn = path->Push();
    // A node that cannot be had: the search from the root tells.
    if (!pn || !LoadNode(file, child, pn)) return -2;
  }
}

int COneLevelBTree::SearchIn(CBlockFile* file, CCompareItem* key, int flags, DWORD start, CSearchPath* path,
                             bool once) {
  if (flags & BTREE_SEARCH_FINDVALUE) flags |= BTREE_SEARCH_FIRST;
  const int K = m_nKeySize, withValue = flags & BTREE_SEARCH_WITHVALUE;
  CNodeItem* item = key->GetItem();
  // Nodes of the path that are still what a cached file holds are searched
  // where they lie (the root and the nodes near it above all).
  const int kept = file && file->IsCached() && m_pIndex ? path->GetDepth() : 0;
  const ULONGLONG epoch = kept ? file->GetEpoch() : 0, changes = kept ? NodeWrites(file) : 0;
  path->Reset();
  int foundDepth = 0;
  for (DWORD node = start ? start : m_nRoot; node != 0;) {
    CPathNode* pn = path->Push();
    if (!pn) {
      Fail(BTREE_ERR_TOODEEP);
      return -1;
    }
    if (path->GetDepth() <= kept && NodeIsCurrent(pn, file, node, epoch, changes)) {
      // Its cached pages stay as if it had been read: a change of it later
      // finds them.
      file->KeepAt(node);
      file->KeepAt((ULONGLONG)node + CPathNode::ENTRY_OFFSET + pn->m_nCount * NodeItemSize(m_nKeySize) - 1);
    } else if (!LoadNode(file, node, pn, once && path->GetDepth() == __atomic_load_n(&m_nLeafDepth, __ATOMIC_RELAXED))) {
      return -1;
    }
    if (pn->m_nLeftChild == 0) __atomic_store_n(&m_nLeafDepth, path->GetDepth(), __ATOMIC_RELAXED);
    const int count = pn->m_nCount;
    int place = BTREE_BEFORE_FIRST;
    bool found = false;
    // The entries are in order, so the key's comparison falls along them:
    // both searches halve the node.
    if (flags & BTREE_SEARCH_LAST) {
      // The last entry the key is at or after.
      int low = 0, high = count - 1, at = -1, r = -1;
      while (low <= high) {
        const int middle = (low + high) / 2;
        const int c = key->Compare(pn->Item(middle), K, withValue);
        if (c >= 0) {
          at = middle;
          r = c;
          low = middle + 1;
        } else {
          high = middle - 1;
        }
      }
      if (at >= 0) {
        found = r == 0;
        place = at;
      }
    } else if (flags & BTREE_SEARCH_FIRST) {
      // The first entry the key is at or before.
      int low = 0, high = count - 1, at = count, r = 1;
      while (low <= high) {
        const int middle = (low + high) / 2;
        const int c = key->Compare(pn->Item(middle), K, withValue);
        if (c <= 0) {
          at = middle;
          r = c;
          high = middle - 1;
        } else {
          low = middle + 1;
        }
      }
      if (at < count) {
        found = r == 0;
        place = at > 0 ? at - 1 : BTREE_BEFORE_FIRST;
      } else if (count > 0) {
        place = count - 1;
      }
    } else if (flags & BTREE_SEARCH_EXACT) {
      int low = 0, high = count - 1;
      while (low <= high) {
        int middle = (low + high) / 2;
        int r = key->Compare(pn->Item(middle), K, withValue);
        if (r == 0) {
          found = true;
          place = middle;
          break;
        }
        if (r < 0) high = middle - 1;
        else low = middle + 1;
      }
      if (!found) place = high >= 0 ? high : BTREE_BEFORE_FIRST;
    }
    pn->m_nCurrent = (BYTE)place;
    if (!found) {
      node = pn->ChildAt(place);
      continue;
    }
    foundDepth = path->GetDepth();
    if (flags & BTREE_SEARCH_LAST) {
      node = pn->Item(place)->GetChild();  // a later equal key lies to the right
    } else if (flags & BTREE_SEARCH_FIRST) {
      node = pn->ChildAt(place);  // an earlier equal key lies to the left
    } else {
      CopyItem(item, pn->Item(place), K);
      return 1;
    }
  }
  if (foundDepth == 0 || !(flags & BTREE_SEARCH_FINDVALUE)) return 0;

  // Among the equal keys from the first one on, the entry with the value.
  path->CutTo(foundDepth);
  CPathNode* pn = path->Last();
  pn->m_nCurrent = pn->m_nCurrent == BTREE_BEFORE_FIRST ? 0 : pn->m_nCurrent + 1;
  const DWORD value = item->GetValue();
  for (CNodeItem* entry = pn->Current(); entry;) {
    if (key->Compare(entry, K, 0) != 0) return 0;
    if (entry->GetValue() == value) {
      CopyItem(item, entry, K);
      return 1;
    }
    int step = StepNext(file, path);
    if (step != STEP_DONE) return step;
    entry = path->CurItem();
  }
  return 0;
}

// ---- walks ------------------------------------------------------------------

// Pushes `node` and its leftmost (or last) descendants down to a leaf.
BOOL COneLevelBTree::Descend(CBlockFile* file, CSearchPath* path, DWORD node, bool last) {
  for (;;) {
    CPathNode* pn = path->Push();
    if (!pn) return Fail(BTREE_ERR_TOODEEP);
    if (!LoadNode(file, node, pn)) return FALSE;
    const int count = pn->m_nCount;
    int place = last ? (count ? count - 1 : BTREE_BEFORE_FIRST) : BTREE_BEFORE_FIRST;
    DWORD child = pn->ChildAt(place);
    if (child) {
      pn->m_nCurrent = (BYTE)place;
      node = child;
      continue;
    }
    if (count == 0) {
      path->Pop();
      return Fail(BTREE_ERR_NODECOUNT);
    }
    pn->m_nCurrent = (BYTE)(last ? count - 1 : 0);
    return TRUE;
  }
}

BOOL COneLevelBTree::GetFirst(CBlockFile* file, CNodeItem* out, CSearchPath* path) {
  CPathArg p(path, m_nKeySize);
  CPathNode* pn = p->Last();
  DWORD node = pn ? pn->ChildAt(pn->m_nCurrent) : m_nRoot;
  if (!node || !Descend(file, p.Get(), node, false)) return FALSE;
  if (out) CopyItem(out, p->CurItem(), m_nKeySize);
  return TRUE;
}

BOOL COneLevelBTree::GetLast(CBlockFile* file, CNodeItem* out, CSearchPath* path) {
  CPathArg p(path, m_nKeySize);
  CPathNode* pn = p->Last();
  DWORD node = pn ? pn->ChildAt(pn->m_nCurrent) : m_nRoot;
  if (!node || !Descend(file, p.Get(), node, true)) return FALSE;
  if (out) CopyItem(out, p->CurItem(), m_nKeySize);
  return TRUE;
}

BOOL COneLevelBTree::GetNext(CBlockFile* file, CNodeItem* out, CSearchPath* path) {
  if (!path || StepNext(file, path) != STEP_DONE) return FALSE;
  if (out) CopyItem(out, path->CurItem(), m_nKeySize);
  return TRUE;
}

BOOL COneLevelBTree::GetPrev(CBlockFile* file, CNodeItem* out, CSearchPath* path) {
  if (!path || StepPrev(file, path) != STEP_DONE) return FALSE;
  if (out) CopyItem(out, path->CurItem(), m_nKeySize);
  return TRUE;
}

int COneLevelBTree::StepNext(CBlockFile* file, CSearchPath* path) {
  CPathNode* pn = path->Last();
  if (!pn) return STEP_END;
  if (DWORD child = pn->ChildAt(pn->m_nCurrent)) return Descend(file, path, child, false) ? STEP_DONE : STEP_FAILED;
  for (;;) {
    int next = pn->m_nCurrent == BTREE_BEFORE_FIRST ? 0 : pn->m_nCurrent + 1;
    if (next < pn->m_nCount) {
      pn->m_nCurrent = (BYTE)next;
      return STEP_DONE;
    }
    if (path->GetDepth() == 1) return STEP_END;  // behind the root's last entry
    path->Pop();
    pn = path->Last();
  }
}

int COneLevelBTree::StepPrev(CBlockFile* file, CSearchPath* path) {
  CPathNode* pn = path->Last();
  if (!pn) return STEP_END;
  if (pn->m_nCurrent != BTREE_BEFORE_FIRST) {
    pn->m_nCurrent = pn->m_nCurrent == 0 ? (BYTE)BTREE_BEFORE_FIRST : (BYTE)(pn->m_nCurrent - 1);
    if (DWORD child = pn->ChildAt(pn->m_nCurrent)) return Descend(file, path, child, true) ? STEP_DONE : STEP_FAILED;
  }
  while (pn->m_nCurrent == BTREE_BEFORE_FIRST || pn->m_nCurrent >= pn->m_nCount) {
    if (path->GetDepth() == 1) return STEP_END;
    path->Pop();
    pn = path->Last();
  }
  return STEP_DONE;
}

// ---- insertion ----------------------------------------------------------------

BOOL COneLevelBTree::Insert(CBlockFile* file, CCompareItem* key, CSearchPath* path, int flags) {
  int searchFlags = BTREE_SEARCH_EXACT;
  if (flags & BTREE_INSERT_BYVALUE) searchFlags |= BTREE_SEARCH_WITHVALUE;
  else if (flags & BTREE_INSERT_AFTER) searchFlags = BTREE_SEARCH_LAST;
  else if (flags & BTREE_INSERT_BEFORE) searchFlags = BTREE_SEARCH_FIRST;

  CPathArg p(path, m_nKeySize);
  CNodeItem* item = key->GetItem();
  // An exact hit copies the found entry into the search item; the entry to
  // insert is the caller's, so keep all of it.
  CScratch saved(item, NodeItemSize(m_nKeySize));
  if (!saved) return Fail(BTREE_ERR_MEMORY);
  // Unique keys (record numbers above all) come one after another: the
  // path of the last insertion may lead to the place.
  const bool unique = (flags & BTREE_INSERT_UNIQUE) && searchFlags == BTREE_SEARCH_EXACT;
  int r = unique ? SearchFromPath(file, key, p.Get()) : -2;
  if (r == -2) r = SearchIn(file, key, searchFlags, 0, p.Get());
  memcpy(item, saved.Get(), saved.Size());
  if (r < 0) return FALSE;
  if (r == 1 && (flags & BTREE_INSERT_UNIQUE)) return Fail(BTREE_ERR_DUPLICATE);
  if (r == 1 && p->CurItem()->GetChild() != 0) {
    // Right behind the hit: before the first entry of its right subtree.
    if (StepNext(file, p.Get()) != STEP_DONE) return FALSE;
    p->Last()->m_nCurrent = BTREE_BEFORE_FIRST;
  }
  const ULONGLONG before = NodeWrites(file);
  if (!InsertIn(file, item, p.Get(), nullptr, nullptr)) return FALSE;
  if (unique) {
    KeepLeaf(p.Get());
    RefreshPath(file, p.Get(), before);
  }
  return TRUE;
}

void COneLevelBTree::KeepLeaf(CSearchPath* path) {
  // The leaf that took the entry is what was just written: it goes back on
  // the path, on the new entry, so that the next insertion or look-up
  // nearby need not read it again.
  if (m_nLeafPlace < 0) return;
  CPathNode* leaf = path->Push();
  if (leaf) leaf->m_nCurrent = (BYTE)m_nLeafPlace;
  m_nLeafPlace = -1;
}

BOOL COneLevelBTree::InsertAtPath(CBlockFile* file, CNodeItem* entry, CSearchPath* path, CPathNode* outNode,
                                  int* outPlace) {
  CPathArg p(path, m_nKeySize);
  return InsertIn(file, entry, p.Get(), outNode, outPlace);
}

BOOL COneLevelBTree::InsertIn(CBlockFile* file, CNodeItem* entry, CSearchPath* path, CPathNode* outNode,
                              int* outPlace) {
  const int K = m_nKeySize, itemSize = NodeItemSize(K);
  m_nLeafPlace = -1;
  if (m_pIndex) m_pIndex->Changed();
  // `all` takes the entries of a node that splits, each written before it
  // is read.
  CScratch carry(entry, itemSize), all((BTREE_NODE_ITEMS + 1) * (size_t)itemSize, CScratch::NOFILL);
  if (!carry || !all) return Fail(BTREE_ERR_MEMORY);
  reinterpret_cast<CNodeItem*>(carry.Get())->SetChild(0);

  for (bool leaf = true; path->GetDepth() > 0; leaf = false) {
    CPathNode* pn = path->Last();
    path->Pop();
    int count = pn->m_nCount;
    int place = pn->m_nCurrent == BTREE_BEFORE_FIRST ? 0 : pn->m_nCurrent + 1;
    if (place > count) place = count;
    if (count < BTREE_NODE_ITEMS) {
      memmove(pn->Item(place + 1), pn->Item(place), (count - place) * itemSize);
      memcpy(pn->Item(place), carry.Get(), itemSize);
      pn->m_nCount++;
      pn->MarkItems(place, pn->m_nCount);
      pn->m_nodeMarks |= NODE_MARK_COUNT;
      pn->m_nCurrent = (BYTE)place;
      if (!SaveNode(file, pn)) return FALSE;
      if (outNode) outNode->CopyFrom(*pn);
      if (outPlace) *outPlace = place;
      if (leaf) m_nLeafPlace = place;
      m_nCount++;
      return TRUE;
    }
    // Full: the 33 entries split 16 / separator / 16.
    memcpy(all.Get(), pn->Item(0), place * itemSize);
    memcpy(all.Get() + place * itemSize, carry.Get(), itemSize);
    memcpy(all.Get() + (place + 1) * itemSize, pn->Item(place), (count - place) * itemSize);
    CPathNode right;
    if (!right.Allocate(K)) return Fail(BTREE_ERR_MEMORY);
    memcpy(pn->Item(0), all.Get(), BTREE_NODE_HALF * itemSize);
    pn->m_nCount = BTREE_NODE_HALF;
    pn->MarkItems(place, BTREE_NODE_HALF);
    pn->m_nodeMarks |= NODE_MARK_COUNT;
    memcpy(carry.Get(), all.Get() + BTREE_NODE_HALF * itemSize, itemSize);
    CNodeItem* separator = reinterpret_cast<CNodeItem*>(carry.Get());
    memcpy(right.Item(0), all.Get() + (BTREE_NODE_HALF + 1) * itemSize, BTREE_NODE_HALF * itemSize);
    right.m_nCount = BTREE_NODE_HALF;
    right.m_nLeftChild = separator->GetChild();
    right.m_nPosition = 0;
    right.m_nodeMarks = NODE_MARK_ALL;
    if (!SaveNode(file, pn) || !SaveNode(file, &right)) return FALSE;
    separator->SetChild(right.m_nPosition);
  }
  // The root was split, or the tree was empty: a new root.
  CPathNode root;
  if (!root.Allocate(K)) return Fail(BTREE_ERR_MEMORY);
  memcpy(root.Item(0), carry.Get(), itemSize);
  root.m_nCount = 1;
  root.m_nLeftChild = m_nRoot;
  root.m_nodeMarks = NODE_MARK_ALL;
  if (!SaveNode(file, &root)) return FALSE;
  m_nRoot = root.m_nPosition;
  m_nCount++;
  return TRUE;
}

// ---- deletion -----------------------------------------------------------------

BOOL COneLevelBTree::Delete(CBlockFile* file, CCompareItem* key, CSearchPath* path, int flags) {
  int searchFlags = BTREE_SEARCH_EXACT;
  if (flags & BTREE_DELETE_BYVALUE) searchFlags |= BTREE_SEARCH_WITHVALUE;
  else if (flags & BTREE_DELETE_FINDVALUE) searchFlags = BTREE_SEARCH_FINDVALUE | BTREE_SEARCH_EXACT;
  CPathArg p(path, m_nKeySize);
  int r = SearchIn(file, key, searchFlags, 0, p.Get());
  if (r != 1) return r == 0 ? Fail(BTREE_ERR_NOTFOUND) : FALSE;
  return DeleteCurrent(file, p.Get());
}

BOOL COneLevelBTree::DeleteCurrent(CBlockFile* file, CSearchPath* path) {
  if (!path) return FALSE;
  CPathNode* pn = path->Last();
  if (!pn || !pn->Current()) return Fail(BTREE_ERR_NOTFOUND);
  if (pn->Current()->GetChild() != 0) {
    // An inner entry trades places with its in-order successor in a leaf.
    int inner = path->GetDepth() - 1, place = pn->m_nCurrent;
    if (!GetFirst(file, nullptr, path)) return FALSE;
    CNodeItem* a = path->At(inner)->Item(place);
    CNodeItem* b = path->CurItem();
    CScratch tmp(NodeItemSize(m_nKeySize));
    if (!tmp) return Fail(BTREE_ERR_MEMORY);
    CNodeItem* t = reinterpret_cast<CNodeItem*>(tmp.Get());
    CopyItem(t, a, m_nKeySize);
    CopyContents(a, b, m_nKeySize);
    CopyContents(b, t, m_nKeySize);
    CPathNode* node = path->At(inner);
    node->m_itemMarks[place] |= ITEM_MARK_VALUE | ITEM_MARK_EXTRA | ITEM_MARK_KEY;
    node->m_nodeMarks |= NODE_MARK_ITEMS;
    if (!SaveNode(file, node)) return FALSE;
  }
  return DeleteAtPath(file, path);
}

BOOL COneLevelBTree::DeleteAtPath(CBlockFile* file, CSearchPath* path) {
  const int K = m_nKeySize, itemSize = NodeItemSize(K);
  CPathNode* pn = path->Last();
  if (!pn || !pn->Current()) return Fail(BTREE_ERR_NOTFOUND);
  if (m_pIndex) m_pIndex->Changed();
  RemoveAt(pn, pn->m_nCurrent);
  CPathNode sibling;
  if (!sibling.Allocate(K)) return Fail(BTREE_ERR_MEMORY);

  for (;;) {
    const bool isRoot = path->GetDepth() == 1 || pn->m_nPosition == m_nRoot;
    if (pn->m_nCount >= BTREE_NODE_HALF || isRoot) {
      if (isRoot && pn->m_nCount == 0) {
        m_nRoot = pn->m_nLeftChild;
        if (!FreeNode(file, pn->m_nPosition, TRUE)) return FALSE;
      } else if (!SaveNode(file, pn)) {
        return FALSE;
      }
      break;
    }
    CPathNode* parent = path->At(path->GetDepth() - 2);
    const int c = parent->m_nCurrent;  // this node is the child after place c
    const bool hasLeft = c != BTREE_BEFORE_FIRST && c < parent->m_nCount;
    const int s = c == BTREE_BEFORE_FIRST ? 0 : c + 1;
    const bool hasRight = s < parent->m_nCount;

    if (hasLeft) {
      if (!LoadNode(file, parent->ChildAt(c == 0 ? BTREE_BEFORE_FIRST : c - 1), &sibling)) return FALSE;
      CPathNode& left = sibling;
      CNodeItem* separator = parent->Item(c);
      if (left.m_nCount > BTREE_NODE_HALF) {
        // Borrow the left sibling's last entry through the separator.
        CNodeItem* last = left.Item(left.m_nCount - 1);
        memmove(pn->Item(1), pn->Item(0), pn->m_nCount * itemSize);
        CopyItem(pn->Item(0), separator, K);
        pn->Item(0)->SetChild(pn->m_nLeftChild);
        pn->m_nLeftChild = last->GetChild();
        pn->m_nCount++;
        pn->MarkItems(0, pn->m_nCount);
        pn->m_nodeMarks |= NODE_MARK_COUNT | NODE_MARK_LEFT;
        CopyContents(separator, last, K);
        parent->m_itemMarks[c] |= ITEM_MARK_VALUE | ITEM_MARK_EXTRA | ITEM_MARK_KEY;
        parent->m_nodeMarks |= NODE_MARK_ITEMS;
        left.m_nCount--;
        left.m_nodeMarks |= NODE_MARK_COUNT;
        if (!SaveNode(file, &left) || !SaveNode(file, parent) || !SaveNode(file, pn)) return FALSE;
        break;
      }
      if (!hasRight) {
        // Merge into the left sibling: separator (over this node's leftmost
        // child), then this node's entries.
        int at = left.m_nCount;
        CopyItem(left.Item(at), separator, K);
        left.Item(at)->SetChild(pn->m_nLeftChild);
        memcpy(left.Item(at + 1), pn->Item(0), pn->m_nCount * itemSize);
        left.m_nCount = (BYTE)(at + 1 + pn->m_nCount);
        left.MarkItems(at, left.m_nCount);
        left.m_nodeMarks |= NODE_MARK_COUNT;
        if (!FreeNode(file, pn->m_nPosition, TRUE) || !SaveNode(file, &left)) return FALSE;
        path->Pop();
        pn = parent;
        RemoveAt(pn, c);
        continue;
      }
    }
    if (!hasRight) {  // no sibling at all: only a damaged parent looks like this
      if (!SaveNode(file, pn)) return FALSE;
      break;
    }
    parent->m_nCurrent = (BYTE)s;
    if (!LoadNode(file, parent->Item(s)->GetChild(), &sibling)) return FALSE;
    CPathNode& right = sibling;
    CNodeItem* separator = parent->Item(s);
    if (right.m_nCount > BTREE_NODE_HALF) {
      // Borrow the right sibling's first entry through the separator.
      int at = pn->m_nCount;
      CopyItem(pn->Item(at), separator, K);
      pn->Item(at)->SetChild(right.m_nLeftChild);
      pn->m_nCount++;
      pn->MarkItems(at, pn->m_nCount);
      pn->m_nodeMarks |= NODE_MARK_COUNT;
      CNodeItem* first = right.Item(0);
      CopyContents(separator, first, K);
      parent->m_itemMarks[s] |= ITEM_MARK_VALUE | ITEM_MARK_EXTRA | ITEM_MARK_KEY;
      parent->m_nodeMarks |= NODE_MARK_ITEMS;
      right.m_nLeftChild = first->GetChild();
      RemoveAt(&right, 0);
      right.m_nodeMarks |= NODE_MARK_LEFT;
      if (!SaveNode(file, pn) || !SaveNode(file, parent) || !SaveNode(file, &right)) return FALSE;
      break;
    }
    // Merge the right sibling into this node.
    int at = pn->m_nCount;
    CopyItem(pn->Item(at), separator, K);
    pn->Item(at)->SetChild(right.m_nLeftChild);
    memcpy(pn->Item(at + 1), right.Item(0), right.m_nCount * itemSize);
    pn->m_nCount = (BYTE)(at + 1 + right.m_nCount);
    pn->MarkItems(at, pn->m_nCount);
    pn->m_nodeMarks |= NODE_MARK_COUNT;
    if (!FreeNode(file, right.m_nPosition, TRUE) || !SaveNode(file, pn)) return FALSE;
    path->Pop();
    pn = parent;
    RemoveAt(pn, s);
  }
  if (m_nCount) m_nCount--;
  return TRUE;
}
