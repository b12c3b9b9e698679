// Record-number sets (see recnoset.h). Appended sets are chains as deep as
// they are long, so every walk, insertion and set operation below runs in a
// loop over an explicit stack instead of recursing; only the rebuild of a
// subtree into balance recurses, as deep as the balanced result.
#include "dbcore/record/recnoset.h"

#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "dbcore/storage/btree.h"
#include "dbcore/storage/searchpath.h"
#include "platform/cobject.h"

namespace {

CRecNoNode* NewNode() {
  try {
    return new CRecNoNode;
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  }
}

// A stack that runs out of memory the way the platform allocator does.
template <class T>
class CFrameStack {
 public:
  void Push(const T& item) {
    try {
      m_items.push_back(item);
    } catch (const std::bad_alloc&) {
      AfxThrowMemoryException();
    }
  }
  T& Top() { return m_items.back(); }
  void Pop() { m_items.pop_back(); }
  bool IsEmpty() const { return m_items.empty(); }

 private:
  std::vector<T> m_items;
};

// Frees a whole subtree without recursion: a left child is rotated up until
// the node on top has none, then that node goes and its right child follows.
void FreeSubtree(CRecNoNode* node, DWORD& entries, DWORD& hits) {
  while (node != nullptr) {
    CRecNoNode* left = node->m_pLeft;
    if (left != nullptr) {
      node->m_pLeft = left->m_pRight;
      left->m_pRight = node;
      node = left;
      continue;
    }
    CRecNoNode* right = node->m_pRight;
    entries += static_cast<DWORD>(node->m_nCount);
    hits += node->m_nHitNum;
    delete node;
    node = right;
  }
}

// The one in-order walk behind the four walks: visit(entry) returning 0
// ends it.
template <class Visit>
int WalkAscending(CRecNoNode* root, Visit visit) {
  CFrameStack<CRecNoNode*> stack;
  CRecNoNode* node = root;
  while (node != nullptr || !stack.IsEmpty()) {
    while (node != nullptr) {
      stack.Push(node);
      node = node->m_pLeft;
    }
    node = stack.Top();
    stack.Pop();
    for (int i = 0; i < node->m_nCount; i++)
      if (!visit(node->m_aNo[i])) return 0;
    node = node->m_pRight;
  }
  return 1;
}

template <class Visit>
int WalkDescending(CRecNoNode* root, Visit visit) {
  CFrameStack<CRecNoNode*> stack;
  CRecNoNode* node = root;
  while (node != nullptr || !stack.IsEmpty()) {
    while (node != nullptr) {
      stack.Push(node);
      node = node->m_pRight;
    }
    node = stack.Top();
    stack.Pop();
    for (int i = node->m_nCount - 1; i >= 0; i--)
      if (!visit(node->m_aNo[i])) return 0;
    node = node->m_pLeft;
  }
  return 1;
}

// Every node of a subtree in number order.
template <class Visit>
void WalkNodes(CRecNoNode* root, Visit visit) {
  CFrameStack<CRecNoNode*> stack;
  CRecNoNode* node = root;
  while (node != nullptr || !stack.IsEmpty()) {
    while (node != nullptr) {
      stack.Push(node);
      node = node->m_pLeft;
    }
    node = stack.Top();
    stack.Pop();
    CRecNoNode* right = node->m_pRight;
    visit(*node);
    node = right;
  }
}

DWORD FirstNo(const CRecNoNode& node) { return node.m_aNo[0].m_nNo; }
DWORD LastNo(const CRecNoNode& node) { return node.m_aNo[node.m_nCount - 1].m_nNo; }

// Inserts r into the subtree at `node` (the node algorithm of AddNo).
// Returns 0 when r is present, 1 when added, 2 when added with a new node
// (*made when given). *depth (when given) receives the number of nodes on
// the way down, the new node included.
int InsertEntry(CRecNoNode* node, RECNO r, size_t* depth, CRecNoNode** made) {
  for (;;) {
    if (depth != nullptr) ++*depth;
    int position = 0;
    if (node->Search(r, 0, &position)) return 0;
    if (node->m_nCount > 0) {
      if (r.m_nNo < FirstNo(*node) && node->m_pLeft != nullptr) {
        node = node->m_pLeft;
        continue;
      }
      if (r.m_nNo > LastNo(*node) && node->m_pRight != nullptr) {
        node = node->m_pRight;
        continue;
      }
    }
    if (node->m_nCount < RECNONODE_SIZE) {
      memmove(&node->m_aNo[position + 1], &node->m_aNo[position],
              sizeof(RECNO) * static_cast<size_t>(node->m_nCount - position));
      node->m_aNo[position] = r;
      node->m_nCount++;
      node->m_nHitNum += r.m_nHit;
      return 1;
    }
    // A full node: the smallest entry leaves for the left subtree when r
    // lands in the lower half, else the largest for the right subtree. The
    // departing entry is beyond every number on that side, so it is always
    // new where it goes.
    RECNO departing;
    CRecNoNode** child;
    if (position <= RECNONODE_HALF) {
      if (position == 0) {
        departing = r;
      } else {
        departing = node->m_aNo[0];
        memmove(&node->m_aNo[0], &node->m_aNo[1], sizeof(RECNO) * static_cast<size_t>(position - 1));
        node->m_aNo[position - 1] = r;
      }
      child = &node->m_pLeft;
    } else {
      if (position == RECNONODE_SIZE) {
        departing = r;
      } else {
        departing = node->m_aNo[RECNONODE_SIZE - 1];
        memmove(&node->m_aNo[position + 1], &node->m_aNo[position],
                sizeof(RECNO) * static_cast<size_t>(RECNONODE_SIZE - 1 - position));
        node->m_aNo[position] = r;
      }
      child = &node->m_pRight;
    }
    node->m_nHitNum += r.m_nHit;
    node->m_nHitNum -= departing.m_nHit;
    if (*child == nullptr) {
      CRecNoNode* fresh = NewNode();
      fresh->m_aNo[0] = departing;
      fresh->m_nCount = 1;
      fresh->m_nHitNum = departing.m_nHit;
      *child = fresh;
      if (made != nullptr) *made = fresh;
      if (depth != nullptr) ++*depth;
      return 2;
    }
    node = *child;
    r = departing;
  }
}

DWORD CountNodes(const CRecNoNode* root) {
  DWORD nodes = 0;
  CFrameStack<const CRecNoNode*> stack;
  if (root != nullptr) stack.Push(root);
  while (!stack.IsEmpty()) {
    const CRecNoNode* node = stack.Top();
    stack.Pop();
    nodes++;
    if (node->m_pLeft != nullptr) stack.Push(node->m_pLeft);
    if (node->m_pRight != nullptr) stack.Push(node->m_pRight);
  }
  return nodes;
}

// Links nodes[low..high] (in number order) into a balanced subtree.
CRecNoNode* LinkBalanced(std::vector<CRecNoNode*>& nodes, long low, long high) {
  if (low > high) return nullptr;
  const long middle = low + (high - low) / 2;
  CRecNoNode* node = nodes[static_cast<size_t>(middle)];
  node->m_pLeft = LinkBalanced(nodes, low, middle - 1);
  node->m_pRight = LinkBalanced(nodes, middle + 1, high);
  return node;
}

// The nodes of a subtree in number order, relinked into balance; returns
// the subtree's new top node.
CRecNoNode* RebuildSubtree(CRecNoNode* top) {
  std::vector<CRecNoNode*> nodes;
  CFrameStack<CRecNoNode*> stack;
  CRecNoNode* node = top;
  try {
    while (node != nullptr || !stack.IsEmpty()) {
      while (node != nullptr) {
        stack.Push(node);
        node = node->m_pLeft;
      }
      node = stack.Top();
      stack.Pop();
      nodes.push_back(node);
      node = node->m_pRight;
    }
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  }
  return LinkBalanced(nodes, 0, static_cast<long>(nodes.size()) - 1);
}

// Ascending walk over a subtree that stops at each entry.
class CEntryCursor {
 public:
  explicit CEntryCursor(const CRecNoNode* root) : m_pNode(nullptr), m_nIndex(0) { Descend(root); }
  // The current entry's number; false past the last entry.
  bool Current(DWORD& no) const {
    if (m_pNode == nullptr) return false;
    no = m_pNode->m_aNo[m_nIndex].m_nNo;
    return true;
  }
  void Next() {
    if (++m_nIndex < m_pNode->m_nCount) return;
    const CRecNoNode* right = m_pNode->m_pRight;
    m_pNode = nullptr;
    Descend(right);
  }

 private:
  void Descend(const CRecNoNode* node) {
    while (node != nullptr) {
      m_stack.Push(node);
      node = node->m_pLeft;
    }
    while (!m_stack.IsEmpty()) {
      const CRecNoNode* top = m_stack.Top();
      m_stack.Pop();
      if (top->m_nCount > 0) {
        m_pNode = top;
        m_nIndex = 0;
        return;
      }
      node = top->m_pRight;
      while (node != nullptr) {
        m_stack.Push(node);
        node = node->m_pLeft;
      }
    }
  }

  CFrameStack<const CRecNoNode*> m_stack;
  const CRecNoNode* m_pNode;
  int m_nIndex;
};

}  // namespace

// ---- nodes ---------------------------------------------------------------

CRecNoNode::CRecNoNode() : m_pLeft(nullptr), m_pRight(nullptr), m_nCount(0), m_nHitNum(0) {
  for (RECNO& entry : m_aNo) entry = RECNO(0, 0, 0);
}

int CRecNoNode::Search(const RECNO& r, int low, int* position) const {
  if (m_nCount > 0) {
    if (r.m_nNo < FirstNo(*this)) {
      *position = 0;
      return 0;
    }
    if (r.m_nNo > LastNo(*this)) {
      *position = m_nCount;
      return 0;
    }
  }
  int high = m_nCount - 1;
  while (low <= high) {
    const int middle = (low + high) / 2;
    const DWORD no = m_aNo[middle].m_nNo;
    if (r.m_nNo > no) {
      low = middle + 1;
    } else if (r.m_nNo < no) {
      high = middle - 1;
    } else {
      *position = middle;
      return 1;
    }
  }
  *position = high + 1;
  return 0;
}

int CRecNoNode::SearchAll(const RECNO& r) const {
  const CRecNoNode* node = this;
  while (node != nullptr) {
    int position = 0;
    if (node->Search(r, 0, &position)) return 1;
    if (position == 0 && node->m_pLeft != nullptr)
      node = node->m_pLeft;
    else if (position == node->m_nCount && node->m_pRight != nullptr)
      node = node->m_pRight;
    else
      return 0;
  }
  return 0;
}

int CRecNoNode::AddNo(const RECNO& r) { return InsertEntry(this, r, nullptr, nullptr) != 0; }

int CRecNoNode::AppendNo(const RECNO& r, CRecNoNode*& cursor) {
  if (m_nCount > 0 && LastNo(*this) == r.m_nNo) return 0;
  if (m_nCount < RECNONODE_SIZE) {
    m_aNo[m_nCount++] = r;
    m_nHitNum += r.m_nHit;
    return 1;
  }
  CRecNoNode* made = NewNode();
  made->m_aNo[0] = r;
  made->m_nCount = 1;
  made->m_nHitNum = r.m_nHit;
  m_pRight = made;
  cursor = made;
  return 1;
}

DWORD CRecNoNode::RemoveAll(DWORD* hits) {
  DWORD entries = static_cast<DWORD>(m_nCount);
  DWORD removed = m_nHitNum;
  FreeSubtree(m_pLeft, entries, removed);
  FreeSubtree(m_pRight, entries, removed);
  m_pLeft = m_pRight = nullptr;
  for (int i = 0; i < m_nCount; i++) m_aNo[i] = RECNO(0, 0, 0);
  m_nCount = 0;
  m_nHitNum = 0;
  if (hits != nullptr) *hits += removed;
  return entries;
}

int CRecNoNode::LinearRemoveAll(DWORD* hits) { return static_cast<int>(RemoveAll(hits)); }

void CRecNoNode::SaveFile(CArchive& ar) const {
  WalkAscending(const_cast<CRecNoNode*>(this), [&ar](RECNO& entry) {
    entry.Write(ar);
    return 1;
  });
}

int CRecNoNode::GetAll(RECNOFUNC func, LONG_PTR callerValue) {
  return WalkAscending(this, [&](RECNO& entry) { return func(callerValue, entry); });
}

int CRecNoNode::GetAllEx(RECNOFUNCEX func, LONG_PTR callerValue, CArray<RECNO>* array) {
  return WalkAscending(this, [&](RECNO& entry) { return func(callerValue, entry, array); });
}

int CRecNoNode::GetAllReverse(RECNOFUNC func, LONG_PTR callerValue) {
  return WalkDescending(this, [&](RECNO& entry) { return func(callerValue, entry); });
}

int CRecNoNode::GetAllByIndex(RECNOFUNCINDEX func, DWORD& index, LONG_PTR callerValue) {
  return WalkAscending(this, [&](RECNO& entry) {
    if (!func(callerValue, entry, index)) return 0;
    index++;
    return 1;
  });
}

void CRecNoNode::Copy(const CRecNoNode& source) {
  struct Pair {
    CRecNoNode* target;
    const CRecNoNode* source;
  };
  CFrameStack<Pair> stack;
  stack.Push({this, &source});
  while (!stack.IsEmpty()) {
    const Pair pair = stack.Top();
    stack.Pop();
    CRecNoNode& target = *pair.target;
    memcpy(target.m_aNo, pair.source->m_aNo, sizeof target.m_aNo);
    target.m_nCount = pair.source->m_nCount;
    target.m_nHitNum = pair.source->m_nHitNum;
    if (pair.source->m_pLeft != nullptr) {
      target.m_pLeft = NewNode();
      stack.Push({target.m_pLeft, pair.source->m_pLeft});
    }
    if (pair.source->m_pRight != nullptr) {
      target.m_pRight = NewNode();
      stack.Push({target.m_pRight, pair.source->m_pRight});
    }
  }
}

void CRecNoNode::Adjust(CRecNoNode* parent) {
  if (m_pLeft != nullptr) {
    CRecNoNode* above = this;
    CRecNoNode* greatest = m_pLeft;
    while (greatest->m_pRight != nullptr) {
      above = greatest;
      greatest = greatest->m_pRight;
    }
    if (above == this)
      m_pLeft = greatest->m_pLeft;
    else
      above->m_pRight = greatest->m_pLeft;
    memcpy(m_aNo, greatest->m_aNo, sizeof m_aNo);
    m_nCount = greatest->m_nCount;
    m_nHitNum = greatest->m_nHitNum;
    delete greatest;
  } else if (m_pRight != nullptr) {
    CRecNoNode* above = this;
    CRecNoNode* smallest = m_pRight;
    while (smallest->m_pLeft != nullptr) {
      above = smallest;
      smallest = smallest->m_pLeft;
    }
    if (above == this)
      m_pRight = smallest->m_pRight;
    else
      above->m_pLeft = smallest->m_pRight;
    memcpy(m_aNo, smallest->m_aNo, sizeof m_aNo);
    m_nCount = smallest->m_nCount;
    m_nHitNum = smallest->m_nHitNum;
    delete smallest;
  } else if (parent != nullptr) {
    if (parent->m_pLeft == this)
      parent->m_pLeft = nullptr;
    else if (parent->m_pRight == this)
      parent->m_pRight = nullptr;
    delete this;
  }
}

// ---- sets ----------------------------------------------------------------

CRecNoSet::CRecNoSet() : m_nCount(0), m_nHitNum(0), m_pRoot(nullptr), m_bLinear(1) {}

CRecNoSet::~CRecNoSet() { FreeAll(); }

void CRecNoSet::FreeAll() {
  if (m_pRoot != nullptr) {
    // One loop frees any shape; a chain of right links is its cheapest case.
    if (m_bLinear)
      m_pRoot->LinearRemoveAll();
    else
      m_pRoot->RemoveAll();
    delete m_pRoot;
    m_pRoot = nullptr;
  }
  m_nCount = 0;
  m_nHitNum = 0;
}

void CRecNoSet::RemoveAll() {
  if (m_pRoot != nullptr) m_pRoot->RemoveAll();
  m_nCount = 0;
  m_nHitNum = 0;
}

void CRecNoSet::Exchange(CRecNoSet& other) {
  std::swap(m_nCount, other.m_nCount);
  std::swap(m_nHitNum, other.m_nHitNum);
  std::swap(m_pRoot, other.m_pRoot);
  std::swap(m_bLinear, other.m_bLinear);
}

int CRecNoSet::AddNo(const RECNO& r) {
  if (m_pRoot == nullptr) m_pRoot = NewNode();
  m_bLinear = 0;
  size_t depth = 0;
  CRecNoNode* made = nullptr;
  if (!InsertEntry(m_pRoot, r, &depth, &made)) return 0;
  m_nCount++;
  m_nHitNum += r.m_nHit;
  Rebalance(depth, made);
  return 1;
}

void CRecNoSet::Rebalance(size_t depth, CRecNoNode* made) {
  // A tree whose every subtree is balanced in the weight sense below (no
  // child above 7/10 of its parent's nodes) is at most 1.95 log2(nodes)
  // deep, and there are never more nodes than entries; so a new node beyond
  // the soft limit always has such an unbalanced subtree above it, and
  // rebuilding the lowest one keeps insertions logarithmic. Only a chain
  // that appending made passes the hard limit; it is rebuilt whole, once.
  const size_t soft = 2 * static_cast<size_t>(std::bit_width(m_nCount + 1)) + 4, hard = 2 * soft;
  if (depth > hard) {
    m_pRoot = RebuildSubtree(m_pRoot);
    return;
  }
  if (made == nullptr || depth <= soft) return;
  // The way down again, to the parent of the new node: the entry that the
  // new node took is the one that went furthest.
  const DWORD no = made->m_aNo[0].m_nNo;
  std::vector<CRecNoNode*> path;
  try {
    for (CRecNoNode* node = m_pRoot; node != made; node = no < FirstNo(*node) ? node->m_pLeft : node->m_pRight)
      path.push_back(node);
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  }
  const CRecNoNode* child = made;
  DWORD childNodes = 1;
  for (size_t i = path.size(); i-- > 0;) {
    CRecNoNode* parent = path[i];
    const CRecNoNode* sibling = parent->m_pLeft == child ? parent->m_pRight : parent->m_pLeft;
    const DWORD parentNodes = childNodes + CountNodes(sibling) + 1;
    if (childNodes * 10 > parentNodes * 7) {
      CRecNoNode* rebuilt = RebuildSubtree(parent);
      if (i == 0) {
        m_pRoot = rebuilt;
      } else if (path[i - 1]->m_pLeft == parent) {
        path[i - 1]->m_pLeft = rebuilt;
      } else {
        path[i - 1]->m_pRight = rebuilt;
      }
      return;
    }
    child = parent;
    childNodes = parentNodes;
  }
}

int CRecNoSet::AppendNo(const RECNO& r, CRecNoNode*& last) {
  if (m_pRoot == nullptr) {
    m_pRoot = NewNode();
    last = m_pRoot;
  }
  if (last == nullptr) return 0;
  // A number that does not go behind the cursor's node (the caller broke
  // the ascending order, or the cursor is not on the last node) is inserted
  // in order instead, so the set stays a valid tree.
  if (last->m_pRight != nullptr || (last->m_nCount > 0 && r.m_nNo < LastNo(*last))) return AddNo(r);
  if (!last->AppendNo(r, last)) return 0;
  m_nCount++;
  m_nHitNum += r.m_nHit;
  return 1;
}

int CRecNoSet::Search(const RECNO& r) const { return m_pRoot != nullptr && m_pRoot->SearchAll(r); }

RECNO CRecNoSet::GetHead() const {
  const CRecNoNode* node = m_pRoot;
  if (node == nullptr) return RECNO();
  while (node->m_pLeft != nullptr) node = node->m_pLeft;
  return node->m_nCount > 0 ? node->m_aNo[0] : RECNO();
}

int CRecNoSet::GetAll(RECNOFUNC func, LONG_PTR callerValue) {
  return m_pRoot == nullptr ? 1 : m_pRoot->GetAll(func, callerValue);
}

int CRecNoSet::GetAllEx(RECNOFUNCEX func, LONG_PTR callerValue, CArray<RECNO>* array) {
  return m_pRoot == nullptr ? 1 : m_pRoot->GetAllEx(func, callerValue, array);
}

int CRecNoSet::GetAllReverse(RECNOFUNC func, LONG_PTR callerValue) {
  return m_pRoot == nullptr ? 1 : m_pRoot->GetAllReverse(func, callerValue);
}

int CRecNoSet::GetAllByIndex(RECNOFUNCINDEX func, LONG_PTR callerValue) {
  DWORD index = 0;
  return m_pRoot == nullptr ? 1 : m_pRoot->GetAllByIndex(func, index, callerValue);
}

int CRecNoSet::SaveFile(CArchive& ar) const {
  if (m_pRoot != nullptr) m_pRoot->SaveFile(ar);
  return 1;
}

// A root left without entries (after RemoveAll) counts as an empty set in
// the operators below.

void CRecNoSet::operator|=(const CRecNoSet& other) {
  if (&other == this || other.IsEmpty()) return;
  if (IsEmpty()) {
    FreeAll();
    m_pRoot = NewNode();
    m_pRoot->Copy(*other.m_pRoot);
    m_nCount = other.m_nCount;
    m_nHitNum = other.m_nHitNum;
    m_bLinear = other.m_bLinear;
    return;
  }
  WalkAscending(other.m_pRoot, [this](RECNO& entry) {
    AddNo(entry);
    return 1;
  });
  m_bLinear = 0;
}

void CRecNoSet::operator&=(const CRecNoSet& other) {
  if (&other == this || m_pRoot == nullptr) return;
  if (other.IsEmpty() || IsEmpty()) {
    FreeAll();
    return;
  }
  Filter(other, true);
}

void CRecNoSet::operator-=(const CRecNoSet& other) {
  if (&other == this) {
    FreeAll();
    return;
  }
  if (IsEmpty() || other.IsEmpty()) return;
  Filter(other, false);
}

void CRecNoSet::Filter(const CRecNoSet& other, bool keep) {
  // One ascending walk over both sets marks and closes up each node, one
  // move per run of survivors.
  CEntryCursor cursor(other.m_pRoot);
  DWORD count = 0, hits = 0;
  WalkNodes(m_pRoot, [&](CRecNoNode& node) {
    int kept = 0;
    DWORD keptHits = 0;
    for (int i = 0; i < node.m_nCount;) {
      const int runStart = i;
      bool survives = false;
      while (i < node.m_nCount) {
        const DWORD no = node.m_aNo[i].m_nNo;
        DWORD at = 0;
        while (cursor.Current(at) && at < no) cursor.Next();
        const bool inOther = cursor.Current(at) && at == no;
        if (i == runStart) survives = inOther == keep;
        if ((inOther == keep) != survives) break;
        i++;
      }
      if (!survives) continue;
      const int run = i - runStart;
      if (kept != runStart)
        memmove(&node.m_aNo[kept], &node.m_aNo[runStart], sizeof(RECNO) * static_cast<size_t>(run));
      for (int k = kept; k < kept + run; k++) keptHits += node.m_aNo[k].m_nHit;
      kept += run;
    }
    for (int k = kept; k < node.m_nCount; k++) node.m_aNo[k] = RECNO(0, 0, 0);
    node.m_nCount = kept;
    node.m_nHitNum = keptHits;
    count += static_cast<DWORD>(kept);
    hits += keptHits;
  });
  m_nCount = count;
  m_nHitNum = hits;
  // Children before parents: a node left without entries pulls up the
  // neighbouring node of its subtree, whose own subtrees are already whole.
  struct Frame {
    CRecNoNode* node;
    int phase;
  };
  CFrameStack<Frame> stack;
  stack.Push({m_pRoot, 0});
  while (!stack.IsEmpty()) {
    Frame& frame = stack.Top();
    CRecNoNode* node = frame.node;
    if (frame.phase == 0) {
      frame.phase = 1;
      if (node->m_pLeft != nullptr) stack.Push({node->m_pLeft, 0});
    } else if (frame.phase == 1) {
      frame.phase = 2;
      if (node->m_pRight != nullptr) stack.Push({node->m_pRight, 0});
    } else {
      stack.Pop();
      if (node->m_pLeft != nullptr && node->m_pLeft->m_nCount == 0) node->m_pLeft->Adjust(node);
      if (node->m_pRight != nullptr && node->m_pRight->m_nCount == 0) node->m_pRight->Adjust(node);
    }
  }
  if (m_pRoot->m_nCount == 0) m_pRoot->Adjust(nullptr);
  if (m_pRoot->m_nCount == 0) FreeAll();
}

int CRecNoSet::AddFromIndexItem(CBlockFile* file, CNodeItem* item, COneLevelBTree* tree,
                                CSearchPath* paths) {
  if (item == nullptr || tree == nullptr || tree->GetIndex() == nullptr) return 1;
  CBTree* index = tree->GetIndex();
  if (tree->GetLevel() == index->LevelCount() - 1) {
    AddNo(RECNO(item->GetValue(), 1, 0));
    return 1;
  }
  // The item stands for the tree of the next level: its value is that
  // tree's root, its extra field the number of entries in it.
  COneLevelBTree lower;
  lower.Init(index, item->GetValue(), item->GetExtra(), tree->GetLevel() + 1);
  CSearchPath own;
  CSearchPath* cursor = paths != nullptr ? &paths[1] : &own;
  cursor->Reset();
  std::vector<BYTE> entry(static_cast<size_t>(NodeItemSize(lower.GetKeySize())));
  CNodeItem* out = reinterpret_cast<CNodeItem*>(entry.data());
  CRecNoSet numbers;
  CRecNoNode* last = nullptr;
  for (BOOL more = lower.GetFirst(file, out, cursor); more; more = lower.GetNext(file, out, cursor))
    numbers.AppendNo(RECNO(out->GetValue(), 1, 0), last);
  *this |= numbers;
  return 1;
}
