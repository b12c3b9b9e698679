// Search paths: path-node buffers and the path stack.
#include "dbcore/storage/searchpath.h"

#include <cstring>

#include "dbcore/util/memory.h"

// Manages the node copies that make up a walk down a B-tree. A path allocates its node buffers up
// front for one key size, and Push then hands them out from the root downwards without allocating.
// Emptying or shortening a path only lowers its depth, so buffers and old contents stay for reuse.
CPathNode::CPathNode()
    : m_nLeftChild(0), m_nCount(0), m_pBuffer(nullptr), m_nKeySize(0), m_nPosition(0),
      m_itemMarks{}, m_nodeMarks(0), m_nCurrent(BTREE_BEFORE_FIRST) {}

CPathNode::~CPathNode() { Release(); }

// The old buffer is gone even when the new size is refused or memory runs short.
BOOL CPathNode::Allocate(int keySize) {
  Release();
  m_pLoadFile = nullptr;
  if (keySize < 0 || keySize > 0xFFFF) return FALSE;
  m_nKeySize = keySize;
  m_pBuffer = (BYTE*)Mem_Malloc(BufferSize());
  return m_pBuffer != nullptr;
}

void CPathNode::Release() {
  m_pLoadFile = nullptr;
  Mem_Free(m_pBuffer);
  m_pBuffer = nullptr;
  m_nCount = 0;
  m_nLeftChild = 0;
  m_nPosition = 0;
}

void CPathNode::CopyFrom(CPathNode& other) {
  // The copy is no longer known to match a file, whatever the source was loaded from.
  m_pLoadFile = nullptr;
  m_nLeftChild = other.m_nLeftChild;
  m_nCount = other.m_nCount;
  m_nPosition = other.m_nPosition;
  m_nCurrent = other.m_nCurrent;
  memcpy(m_itemMarks, other.m_itemMarks, sizeof m_itemMarks);
  m_nodeMarks = other.m_nodeMarks;
  // Entries are copied only between buffers of equal key size, and only the used part.
  if (m_pBuffer && other.m_pBuffer && m_nKeySize == other.m_nKeySize)
    memcpy(m_pBuffer, other.m_pBuffer, ENTRY_OFFSET + other.m_nCount * NodeItemSize(m_nKeySize));
}

void CPathNode::MarkItems(int first, int last) {
  // The range is clipped to the node: 30 to 33 marks entries 30 and 31.
  for (int i = first; i < last && i < BTREE_NODE_ITEMS; i++) m_itemMarks[i] = ITEM_MARK_ALL;
  if (first < last) m_nodeMarks |= NODE_MARK_ITEMS;
}

void CPathNode::ClearMarks() {
  memset(m_itemMarks, 0, sizeof m_itemMarks);
  m_nodeMarks = 0;
}

CSearchPath::CSearchPath(int keySize, int entries) : m_nDepth(0), m_nBuffered(0), m_nKeySize(keySize) {
  if (entries > BTREE_MAX_DEPTH) entries = BTREE_MAX_DEPTH;
  // Stopping at the first failure keeps the buffered nodes an unbroken run from 0, which Push
  // relies on.
  for (int i = 0; i < entries; i++)
    if (m_nodes[i].Allocate(keySize)) m_nBuffered = i + 1;
    else break;
}

CSearchPath::~CSearchPath() = default;

void CSearchPath::SetKeySize(int keySize) {
  // A path with fewer than eight buffers goes on, even at the same key size.
  if (keySize == m_nKeySize && m_nBuffered == BTREE_MAX_DEPTH) return;
  m_nDepth = 0;
  m_nBuffered = 0;
  m_nKeySize = keySize;
  // Releasing all nodes first leaves no buffer of the old size behind a failed allocation.
  for (int i = 0; i < BTREE_MAX_DEPTH; i++) m_nodes[i].Release();
  for (int i = 0; i < BTREE_MAX_DEPTH; i++)
    if (m_nodes[i].Allocate(keySize)) m_nBuffered = i + 1;
    else break;
}

CNodeItem* CSearchPath::CurItem() {
  CPathNode* node = Last();
  return node ? node->Current() : nullptr;
}

CPathNode* CSearchPath::Push() {
  if (m_nDepth >= m_nBuffered) return nullptr;
  CPathNode* node = &m_nodes[m_nDepth++];
  // Only the place is reset; count and entries remain from earlier use until the caller fills the
  // node.
  node->m_nCurrent = BTREE_BEFORE_FIRST;
  return node;
}
