// The in-memory sort tree: insertion with splits, search and walks over heap
// nodes. Node layout in membtree.h.
#include "dbcore/storage/membtree.h"

#include <cstring>
#include <new>
#include <unistd.h>

#include "dbcore/storage/btree.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/util/memory.h"

namespace {

// The rest of the code reaches the header fields of a node through these byte offsets, and entry i
// starts at 5 + i * NodeItemSize.
enum { NODE_LEFT = 0, NODE_COUNT = 4, NODE_ITEMS = 5 };

// Each block has room for a full node from the start, so nodes never move or grow and the pointers
// in a path outlast later insertions. With 8-byte keys a node takes 32 * 20 + 5 = 645 bytes.
size_t NodeSize(int keySize) { return (size_t)BTREE_NODE_ITEMS * NodeItemSize(keySize) + NODE_ITEMS; }

BYTE Count(const BYTE* node) { return node[NODE_COUNT]; }

}  // namespace

CMemPath::CMemPath(int keySize) : m_nKeySize(keySize), m_steps{}, m_nDepth(0) {}

CNodeItem* CMemPath::CurItem() {
  if (m_nDepth == 0) return nullptr;
  CStep& step = m_steps[m_nDepth - 1];
  if (step.m_nCurrent >= Count(step.m_pNode)) return nullptr;
  return reinterpret_cast<CNodeItem*>(step.m_pNode + NODE_ITEMS + step.m_nCurrent * NodeItemSize(m_nKeySize));
}

CMemBTree::CMemBTree(int keySize)
    : m_pRoot(nullptr), m_nRootNumber(0), m_nCount(0), m_nKeySize(keySize < 0 ? 0 : keySize) {}

CMemBTree::~CMemBTree() { RemoveAll(); }

// The node table holds each block, so no walk is needed to free them. Paths made earlier still
// point into the freed blocks and must not be used again.
void CMemBTree::RemoveAll() {
  for (BYTE* node : m_nodes) Mem_Free(node);
  m_nodes.clear();
  m_pRoot = nullptr;
  m_nRootNumber = 0;
  m_nCount = 0;
}

// Sets neither the count nor the leftmost child; InsertAtPath fills both before it links the node.
// The new node's number is the table's size after the push.
BYTE* CMemBTree::NewNode() {
  BYTE* node = (BYTE*)Mem_Malloc(NodeSize(m_nKeySize));
  if (node) m_nodes.push_back(node);  // room reserved by the caller
  return node;
}

BYTE* CMemBTree::NodeAt(DWORD number) const { return number ? m_nodes[number - 1] : nullptr; }

CNodeItem* CMemBTree::ItemAt(BYTE* node, int place) const {
  return reinterpret_cast<CNodeItem*>(node + NODE_ITEMS + place * NodeItemSize(m_nKeySize));
}

// Place i stands for the subtree between entries i and i + 1, and BTREE_BEFORE_FIRST for the one
// in front of entry 0. A leaf gives 0, which NodeAt turns into null.
DWORD CMemBTree::ChildAt(BYTE* node, int place) const {
  if (place == BTREE_BEFORE_FIRST) return LoadLE32(node + NODE_LEFT);
  return place < Count(node) ? ItemAt(node, place)->GetChild() : 0;
}

// Goes down from the root and records in each node the place whose subtree it enters. Only the
// exact mode stops early and returns TRUE; the other two run on to a leaf and return FALSE even
// when equal keys exist, so the path is their result.
BOOL CMemBTree::Search(CCompareItem* key, CMemPath& path, int flags) {
  const int K = m_nKeySize, withValue = flags & BTREE_SEARCH_WITHVALUE;
  path.m_nKeySize = K;
  path.m_nDepth = 0;
  for (BYTE* node = m_pRoot; node;) {
    if (path.m_nDepth >= BTREE_MAX_DEPTH) return FALSE;
    const int count = Count(node);
    int place = BTREE_BEFORE_FIRST;
    bool found = false;
    if (flags & BTREE_SEARCH_LAST) {
      // Stops at the last entry not above the key. For key 5 among 3 5 5 8 that is place 2, and
      // the search goes on between the second 5 and the 8.
      for (int i = count - 1; i >= 0; i--) {
        int r = key->Compare(ItemAt(node, i), K, withValue);
        if (r >= 0) {
          found = r == 0;
          place = i;
          break;
        }
      }
    } else if (flags & BTREE_SEARCH_FIRST) {
      // Stops in front of the first entry not below the key. For key 5 among 3 5 5 8 that is i =
      // 1, so place 0, between the 3 and the first 5.
      int i = 0;
      for (; i < count; i++) {
        int r = key->Compare(ItemAt(node, i), K, withValue);
        if (r <= 0) {
          found = r == 0;
          place = i > 0 ? i - 1 : BTREE_BEFORE_FIRST;
          break;
        }
      }
      if (i == count && count > 0) place = count - 1;
    } else if (flags & BTREE_SEARCH_EXACT) {
      int low = 0, high = count - 1;
      while (low <= high) {
        int middle = (low + high) / 2;
        int r = key->Compare(ItemAt(node, middle), K, withValue);
        if (r == 0) {
          found = true;
          place = middle;
          break;
        }
        if (r < 0) high = middle - 1;
        else low = middle + 1;
      }
      // When the halves have crossed, high is the last smaller entry: key 6 among 3 5 8 ends with
      // high = 1, and -1 means that all entries are greater.
      if (!found) place = high >= 0 ? high : BTREE_BEFORE_FIRST;
    }
    path.m_steps[path.m_nDepth++] = {node, (BYTE)place};
    if (found && !(flags & (BTREE_SEARCH_LAST | BTREE_SEARCH_FIRST))) {
      // The copy brings the stored value and child number along, which is why Insert has to
      // restore its item.
      memcpy(key->GetItem(), ItemAt(node, place), NodeItemSize(K));
      return TRUE;
    }
    // Not found, or found in modes 4 (later equal keys to the right) and 2
    // (earlier ones to the left): go on below the recorded place.
    node = NodeAt(ChildAt(node, place));
  }
  return FALSE;
}

// Appends steps down the left or right edge below `node`. Inner steps keep the place of the child
// taken, so GetNext can climb back; only the leaf step names an entry.
BOOL CMemBTree::Descend(CMemPath& path, BYTE* node, bool last) {
  while (node) {
    if (path.m_nDepth >= BTREE_MAX_DEPTH) return FALSE;
    const int count = Count(node);
    int place = last ? (count ? count - 1 : BTREE_BEFORE_FIRST) : BTREE_BEFORE_FIRST;
    BYTE* child = NodeAt(ChildAt(node, place));
    if (!child) {
      if (count == 0) return FALSE;
      path.m_steps[path.m_nDepth++] = {node, (BYTE)(last ? count - 1 : 0)};
      return TRUE;
    }
    path.m_steps[path.m_nDepth++] = {node, (BYTE)place};
    node = child;
  }
  return FALSE;
}

// Starts at the root only for an empty path; otherwise it goes below the current place and fails
// when there is no child.
BOOL CMemBTree::GetFirst(CMemPath& path) {
  path.m_nKeySize = m_nKeySize;
  BYTE* node = m_pRoot;
  if (path.m_nDepth > 0) {
    CMemPath::CStep& step = path.m_steps[path.m_nDepth - 1];
    node = NodeAt(ChildAt(step.m_pNode, step.m_nCurrent));
  }
  return node ? Descend(path, node, false) : FALSE;
}

BOOL CMemBTree::GetLast(CMemPath& path) {
  path.m_nKeySize = m_nKeySize;
  BYTE* node = m_pRoot;
  if (path.m_nDepth > 0) {
    CMemPath::CStep& step = path.m_steps[path.m_nDepth - 1];
    node = NodeAt(ChildAt(step.m_pNode, step.m_nCurrent));
  }
  return node ? Descend(path, node, true) : FALSE;
}

// The successor of an inner entry is the leftmost entry of the subtree behind it. In a leaf it is
// the next entry, or the first one found to the right while climbing. At the end the path is cut
// back to the root step, so a new walk needs a fresh path.
BOOL CMemBTree::GetNext(CMemPath& path) {
  if (path.m_nDepth == 0) return FALSE;
  CMemPath::CStep* step = &path.m_steps[path.m_nDepth - 1];
  if (BYTE* child = NodeAt(ChildAt(step->m_pNode, step->m_nCurrent))) return Descend(path, child, false);
  for (;;) {
    // A parent left through its leftmost child holds BTREE_BEFORE_FIRST, so its entry 0 is due
    // next.
    int next = step->m_nCurrent == BTREE_BEFORE_FIRST ? 0 : step->m_nCurrent + 1;
    if (next < Count(step->m_pNode)) {
      step->m_nCurrent = (BYTE)next;
      return TRUE;
    }
    if (path.m_nDepth == 1) return FALSE;
    path.m_nDepth--;
    step = &path.m_steps[path.m_nDepth - 1];
  }
}

// With BTREE_INSERT_BYVALUE the AFTER and BEFORE flags are not looked at. Without any of the
// three, an equal key goes directly behind the one the exact search hit.
BOOL CMemBTree::Insert(CCompareItem* key, int flags) {
  int searchFlags = BTREE_SEARCH_EXACT;
  if (flags & BTREE_INSERT_BYVALUE) searchFlags |= BTREE_SEARCH_WITHVALUE;
  else if (flags & BTREE_INSERT_AFTER) searchFlags = BTREE_SEARCH_LAST;
  else if (flags & BTREE_INSERT_BEFORE) searchFlags = BTREE_SEARCH_FIRST;
  CNodeItem* item = key->GetItem();
  const int itemSize = NodeItemSize(m_nKeySize);
  // An exact hit copies the found entry into the search item; the entry to
  // insert is the caller's, so keep all of it.
  std::vector<BYTE> saved;
  try {
    saved.assign((const BYTE*)item, (const BYTE*)item + itemSize);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  CMemPath path(m_nKeySize);
  BOOL hit = Search(key, path, searchFlags);
  memcpy(item, saved.data(), itemSize);
  if (hit && (flags & BTREE_INSERT_UNIQUE)) return FALSE;
  // New entries go into leaves. After a hit in an inner node the place right behind it is the
  // front of the leaf that holds its successor, so step there and then back before entry 0.
  if (hit && path.CurItem()->GetChild() != 0) {
    if (!GetNext(path)) return FALSE;
    path.m_steps[path.m_nDepth - 1].m_nCurrent = BTREE_BEFORE_FIRST;
  }
  return InsertAtPath(item, path);
}

// The path must end in a leaf. The entry goes in there; each full node splits and hands its middle
// entry up to the step above.
BOOL CMemBTree::InsertAtPath(CNodeItem* entry, CMemPath& path) {
  const int K = m_nKeySize, itemSize = NodeItemSize(K);
  // Make every node the insertion needs first, so that a shortage of memory
  // leaves the tree as it was: one per full node from the leaf up, and a new
  // root when all of them are full.
  int splits = 0;
  while (splits < path.m_nDepth && Count(path.m_steps[path.m_nDepth - 1 - splits].m_pNode) >= BTREE_NODE_ITEMS)
    splits++;
  // An empty path counts as all full, so the first insertion makes the root here.
  int needed = splits + (splits == path.m_nDepth ? 1 : 0);
  std::vector<BYTE> carry, all;
  std::vector<BYTE*> fresh;  // made here; node number = first + index
  try {
    carry.assign((const BYTE*)entry, (const BYTE*)entry + itemSize);
    all.resize((BTREE_NODE_ITEMS + 1) * (size_t)itemSize);
    // With the room reserved, the push_back calls below cannot throw and lose a block.
    m_nodes.reserve(m_nodes.size() + needed);
    fresh.reserve(needed);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  for (int i = 0; i < needed; i++) {
    BYTE* node = NewNode();
    if (!node) {
      for (BYTE* made : fresh) {
        Mem_Free(made);
        m_nodes.pop_back();
      }
      return FALSE;
    }
    fresh.push_back(node);
  }
  // With 3 nodes before and 2 made here, the table holds 5 and the new ones are numbers 4 and 5.
  const DWORD firstFresh = (DWORD)(m_nodes.size() - fresh.size()) + 1;
  size_t nextFresh = 0;
  reinterpret_cast<CNodeItem*>(carry.data())->SetChild(0);

  while (path.m_nDepth > 0) {
    CMemPath::CStep step = path.m_steps[--path.m_nDepth];
    BYTE* node = step.m_pNode;
    int count = Count(node);
    int place = step.m_nCurrent == BTREE_BEFORE_FIRST ? 0 : step.m_nCurrent + 1;
    if (place > count) place = count;
    if (count < BTREE_NODE_ITEMS) {
      memmove(ItemAt(node, place + 1), ItemAt(node, place), (count - place) * itemSize);
      memcpy(ItemAt(node, place), carry.data(), itemSize);
      node[NODE_COUNT]++;
      m_nCount++;
      return TRUE;
    }
    // Lay out all 33 entries in order, then deal them out: 0 to 15 stay, 16 goes up and 17 to 32
    // move right. The carried entry must be copied here before the separator overwrites it.
    memcpy(all.data(), ItemAt(node, 0), place * itemSize);
    memcpy(all.data() + place * itemSize, carry.data(), itemSize);
    memcpy(all.data() + (place + 1) * itemSize, ItemAt(node, place), (count - place) * itemSize);
    DWORD rightNumber = firstFresh + (DWORD)nextFresh;
    BYTE* right = fresh[nextFresh++];
    memcpy(ItemAt(node, 0), all.data(), BTREE_NODE_HALF * itemSize);
    node[NODE_COUNT] = BTREE_NODE_HALF;
    memcpy(carry.data(), all.data() + BTREE_NODE_HALF * itemSize, itemSize);
    CNodeItem* separator = reinterpret_cast<CNodeItem*>(carry.data());
    memcpy(ItemAt(right, 0), all.data() + (BTREE_NODE_HALF + 1) * itemSize, BTREE_NODE_HALF * itemSize);
    right[NODE_COUNT] = BTREE_NODE_HALF;
    // The separator's old subtree lies between it and the right half, so it becomes that half's
    // leftmost child. This must come before SetChild replaces the number.
    StoreLE32(right + NODE_LEFT, separator->GetChild());
    separator->SetChild(rightNumber);
  }
  // Reached when the root itself was split or the tree was empty. The old root keeps its number
  // and becomes the leftmost child.
  DWORD rootNumber = firstFresh + (DWORD)nextFresh;
  BYTE* root = fresh[nextFresh++];
  memcpy(ItemAt(root, 0), carry.data(), itemSize);
  root[NODE_COUNT] = 1;
  StoreLE32(root + NODE_LEFT, m_pRoot ? m_nRootNumber : 0);
  m_pRoot = root;
  m_nRootNumber = rootNumber;
  m_nCount++;
  return TRUE;
}

BOOL TruncateStream(FILE* stream, long offset) {
  if (!stream || offset < 0) return FALSE;
  // Flush first, or buffered bytes could be written behind the cut later. The seek is needed
  // because ftruncate leaves the file position where it was.
  if (fflush(stream) != 0 || fseek(stream, offset, SEEK_SET) != 0) return FALSE;
  return ftruncate(fileno(stream), offset) == 0;
}
