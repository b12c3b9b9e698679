// The free-space index: best-fit taking of free blocks. Filing and joining
// are done by the block file; the index's own node blocks are appended at
// its end mark (see COneLevelBTree::AllocNode).
#include "dbcore/storage/spacebtree.h"

IMPLEMENT_DYNAMIC(CSpaceBTree, CBTree)

CSpaceBTree::CSpaceBTree(BOOL join) : CBTree(4), m_bJoin(join), m_path(4, BTREE_MAX_DEPTH), m_nFileEnd(0) {}

CSpaceBTree::~CSpaceBTree() = default;

BOOL CSpaceBTree::TakeFreeBlock(CBlockFile* file, CNodeItem* item) {
  m_path.SetKeySize(4);
  m_path.Reset();
  CCompareULong key(item);
  COneLevelBTree& tree = GetTree();
  // Exact size first (any block of that size); else the next greater entry:
  // the smallest greater size, lowest position among equals.
  int r = tree.Search(file, &key, BTREE_SEARCH_EXACT, 0, &m_path);
  if (r < 0) return FALSE;
  if (r == 0 && !tree.GetNext(file, item, &m_path)) return FALSE;
  if (!tree.DeleteCurrent(file, &m_path)) return FALSE;
  AddTotal(-1);
  return TRUE;
}
