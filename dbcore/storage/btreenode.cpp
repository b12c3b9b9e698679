// Node storage of the B-tree: reading and writing node blocks (only the
// changed parts of a node), the per-level free node lists, and freeing whole
// trees. The node block layout is described in btree.h.
#include <cstring>

#include "dbcore/storage/blockcache.h"
#include "dbcore/storage/btree.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/storage/scratch.h"
#include "dbcore/storage/spacebtree.h"

namespace {

// Collects the changed byte ranges of one node in ascending order and writes
// each run of touching ranges in one piece.
class CRangeWriter {
 public:
  CRangeWriter(CBlockFile* file, ULONGLONG base, const BYTE* data) : m_pFile(file), m_nBase(base), m_pData(data) {}
  void Add(DWORD offset, DWORD length) {
    if (length == 0) return;
    if (m_nLength && m_nStart + m_nLength == offset) {
      m_nLength += length;
      return;
    }
    Flush();
    m_nStart = offset;
    m_nLength = length;
  }
  void Flush() {
    if (m_nLength) m_pFile->WriteAt(m_nBase + m_nStart, m_pData + m_nStart, m_nLength);
    m_nLength = 0;
  }

 private:
  CBlockFile* m_pFile;
  ULONGLONG m_nBase;
  const BYTE* m_pData;
  DWORD m_nStart = 0, m_nLength = 0;
};

}  // namespace

BOOL COneLevelBTree::LoadNode(CBlockFile* file, DWORD position, CPathNode* node, bool once) {
  if (!node || (node->m_nKeySize != m_nKeySize && !node->Allocate(m_nKeySize)) || !node->HasBuffer())
    return Fail(BTREE_ERR_MEMORY);
  const UINT want = node->BufferSize();
  UINT got;
  try {
    if (once && want > (UINT)CBlockCache::PAGE_SIZE && file->IsCached()) {
      // A leaf of a search that takes pages of its own (a page of small
      // nodes holds others that are read soon): a full cache keeps the
      // nodes above instead.
      got = file->ReadOnce(position, node->m_pBuffer, want);
    } else if (file->IsCached()) {
      // From the cache the head comes first and then only the entries it
      // counts (a copy, not a system call, each).
      got = file->ReadAhead(position, node->m_pBuffer, CPathNode::ENTRY_OFFSET, want);
      const UINT count = got == (UINT)CPathNode::ENTRY_OFFSET ? node->m_pBuffer[2] : 0;
      if (count > 0 && count <= BTREE_NODE_ITEMS) {
        const UINT entries = count * NodeItemSize(m_nKeySize);
        got += file->ReadAt((ULONGLONG)position + CPathNode::ENTRY_OFFSET, node->m_pBuffer + CPathNode::ENTRY_OFFSET,
                            entries);
      }
    } else {
      got = file->ReadAt(position, node->m_pBuffer, want);
    }
  } catch (const CException&) {
    return Fail(BTREE_ERR_FILE);
  }
  const BYTE* b = node->m_pBuffer;
  if (got < (UINT)CPathNode::ENTRY_OFFSET) return Fail(BTREE_ERR_NODESHORT);
  if (b[0] != BLOCK_TAG_BTREENODE) return Fail(BTREE_ERR_NODETAG);
  int count = b[2];
  if (count > BTREE_NODE_ITEMS) return Fail(BTREE_ERR_NODECOUNT);
  if (got < CPathNode::ENTRY_OFFSET + (UINT)count * NodeItemSize(m_nKeySize)) return Fail(BTREE_ERR_NODESHORT);
  DWORD left = LoadLE32(b + 3);
  // A node is a leaf (every link 0) or inner (every link set); a link to
  // itself would never end a descent.
  if (left == position && left != 0) return Fail(BTREE_ERR_NODELINKS);
  for (int i = 0; i < count; i++) {
    DWORD child = node->Item(i)->GetChild();
    if ((child != 0) != (left != 0) || (child != 0 && child == position)) return Fail(BTREE_ERR_NODELINKS);
  }
  if (left != 0 && want > (UINT)CBlockCache::PAGE_SIZE && file->IsCached()) {
    // An inner node that takes pages of its own is read again and again;
    // the pages from the first that holds none of its entries (nor room for
    // one more) on hold its unused room and the blocks behind it, which a
    // full cache need not keep.
    const ULONGLONG from = (ULONGLONG)position + CPathNode::ENTRY_OFFSET + (count + 1) * NodeItemSize(m_nKeySize);
    const ULONGLONG to = (ULONGLONG)position + want;
    if (from < to) file->ForgetPast(from, UINT(to - from));
  }
  node->m_nCount = (BYTE)count;
  node->m_nLeftChild = left;
  node->m_nPosition = position;
  node->m_nCurrent = BTREE_BEFORE_FIRST;
  node->ClearMarks();
  // Only the nodes of an index count their writes.
  node->m_pLoadTree = m_pIndex ? this : nullptr;
  node->m_pLoadIndex = m_pIndex;
  node->m_pLoadFile = file;
  node->m_nLoadEpoch = file->GetEpoch();
  node->m_nLoadCount = m_pIndex ? file->GetTreeChanges(m_pIndex->m_nHeadPos) : 0;
  return TRUE;
}

void COneLevelBTree::CountNodeWrite(CBlockFile* file) {
  if (m_pIndex && file) file->CountTreeChange(m_pIndex->m_nHeadPos);
}

BOOL COneLevelBTree::SaveNode(CBlockFile* file, CPathNode* node) {
  if (!node || !node->HasBuffer()) return Fail(BTREE_ERR_MEMORY);
  CountNodeWrite(file);
  BYTE* b = node->m_pBuffer;
  const int itemSize = NodeItemSize(m_nKeySize);
  b[0] = BLOCK_TAG_BTREENODE;
  b[2] = node->m_nCount;
  StoreLE32(b + 3, node->m_nLeftChild);
  BYTE* data = b + CPathNode::BLOCK_PREFIX;
  try {
    if (node->m_nPosition == 0) {
      DWORD length = NodeDataSize(m_nKeySize);
      memset(b + CPathNode::ENTRY_OFFSET + node->m_nCount * itemSize, 0,
             (BTREE_NODE_ITEMS - node->m_nCount) * itemSize);
      DWORD position = AllocNode(file, length, data, length);
      if (position == 0) return FALSE;
      node->m_nPosition = position;
    } else if (node->m_nodeMarks == NODE_MARK_ALL) {
      file->WriteAt((ULONGLONG)node->m_nPosition + 2, data, CPathNode::DATA_HEAD + node->m_nCount * itemSize);
    } else {
      CRangeWriter out(file, (ULONGLONG)node->m_nPosition + 2, data);
      if (node->m_nodeMarks & NODE_MARK_COUNT) out.Add(0, 1);
      if (node->m_nodeMarks & NODE_MARK_LEFT) out.Add(1, 4);
      if (node->m_nodeMarks & NODE_MARK_ITEMS) {
        for (int i = 0; i < node->m_nCount; i++) {
          if ((i & 7) == 0 && i + 8 <= node->m_nCount) {
            // Eight unmarked entries at once (an insertion marks only the
            // entries from its place on).
            ULONGLONG eight;
            memcpy(&eight, node->m_itemMarks + i, sizeof eight);
            if (eight == 0) {
              i += 7;
              continue;
            }
          }
          BYTE marks = node->m_itemMarks[i];
          if (marks == 0) continue;
          DWORD at = CPathNode::DATA_HEAD + i * itemSize;
          if (marks == ITEM_MARK_ALL) {
            out.Add(at, itemSize);
            continue;
          }
          if (marks & ITEM_MARK_VALUE) out.Add(at, 4);
          if (marks & ITEM_MARK_CHILD) out.Add(at + 4, 4);
          if (marks & ITEM_MARK_EXTRA) out.Add(at + 8, 4);
          if ((marks & ITEM_MARK_KEY) && m_nKeySize > 0) out.Add(at + 12, m_nKeySize);
        }
      }
      out.Flush();
    }
  } catch (const CException&) {
    return Fail(BTREE_ERR_FILE);
  }
  node->ClearMarks();
  return TRUE;
}

DWORD COneLevelBTree::FreeListHead() const { return m_pLevelDesc ? LoadLE32(m_pLevelDesc + 2) : 0; }

void COneLevelBTree::SetFreeListHead(DWORD head) {
  if (!m_pLevelDesc) return;
  StoreLE32(m_pLevelDesc + 2, head);
  if (m_pIndex) m_pIndex->m_bHeadChanged = TRUE;
}

DWORD COneLevelBTree::AllocNode(CBlockFile* file, DWORD length, const void* data, DWORD count) {
  CountNodeWrite(file);
  try {
    DWORD head = FreeListHead();
    if (head != 0) {
      BYTE next[4];
      file->Seek(head, CFile::begin);
      if (!file->ReadBlock(BLOCK_TAG_BTREENODE, next, 4) || LoadLE32(next) == head) {
        Fail(BTREE_ERR_FREELIST);
        return 0;
      }
      file->WriteAt((ULONGLONG)head + 2, data, count);
      SetFreeListHead(LoadLE32(next));
      return head;
    }
    if (m_pIndex && m_pIndex->IsKindOf(RUNTIME_CLASS(CSpaceBTree))) {
      // The free-space index must not allocate through itself: its nodes are
      // appended at its end mark, tag, slack 0, the data, tag.
      CSpaceBTree* space = static_cast<CSpaceBTree*>(m_pIndex);
      DWORD at = space->m_nFileEnd ? space->m_nFileEnd : (DWORD)file->GetLength();
      if ((ULONGLONG)at + length + 3 > 0xFFFFFFFFull) {
        Fail(BTREE_ERR_FILE);
        return 0;
      }
      CScratch block(length + 3);
      if (!block) {
        Fail(BTREE_ERR_MEMORY);
        return 0;
      }
      block.Get()[0] = block.Get()[length + 2] = BLOCK_TAG_BTREENODE;
      if (count > length) count = length;
      if (count) memcpy(block.Get() + 2, data, count);
      file->WriteAt(at, block.Get(), (UINT)block.Size());
      space->m_nFileEnd = (DWORD)file->GetLength();
      return at;
    }
    DWORD position = file->NewBlock(BLOCK_TAG_BTREENODE, length, data, count);
    if (position == 0) Fail(BTREE_ERR_FILE);
    return position;
  } catch (const CException&) {
    Fail(BTREE_ERR_FILE);
    return 0;
  }
}

BOOL COneLevelBTree::FreeNode(CBlockFile* file, DWORD position, BOOL keep) {
  CountNodeWrite(file);
  try {
    if (keep) {
      BYTE next[4];
      StoreLE32(next, FreeListHead());
      file->WriteAt((ULONGLONG)position + 2, next, 4);
      SetFreeListHead(position);
    } else {
      file->FreeBlock(position, NodeDataSize(m_nKeySize));
    }
    return TRUE;
  } catch (const CException&) {
    return Fail(BTREE_ERR_FILE);
  }
}

// Depth first: the subtree under the leftmost child, then for each entry the
// lower tree it names (upper levels only) and the subtree under its child,
// then the node block itself.
BOOL COneLevelBTree::FreeSubtree(CBlockFile* file, DWORD position, int depth) {
  if (depth >= BTREE_MAX_DEPTH) return Fail(BTREE_ERR_TOODEEP);
  CPathNode node;
  if (!node.Allocate(m_nKeySize)) return Fail(BTREE_ERR_MEMORY);
  if (!LoadNode(file, position, &node)) return FALSE;
  if (node.m_nLeftChild && !FreeSubtree(file, node.m_nLeftChild, depth + 1)) return FALSE;
  bool upper = m_pIndex && m_nLevel + 1 < m_pIndex->LevelCount();
  for (int i = 0; i < node.m_nCount; i++) {
    CNodeItem* entry = node.Item(i);
    if (upper && entry->GetValue() != 0) {
      COneLevelBTree lower;
      lower.Init(m_pIndex, entry->GetValue(), entry->GetExtra(), m_nLevel + 1);
      if (!lower.FreeAll(file)) return FALSE;
    }
    if (entry->GetChild() && !FreeSubtree(file, entry->GetChild(), depth + 1)) return FALSE;
  }
  try {
    file->FreeBlock(position, NodeDataSize(m_nKeySize));
  } catch (const CException&) {
    return Fail(BTREE_ERR_FILE);
  }
  return TRUE;
}

BOOL COneLevelBTree::FreeList(CBlockFile* file) {
  DWORD blockSize = NodeDataSize(m_nKeySize) + 3;
  try {
    // A list longer than the file could hold is a loop.
    ULONGLONG limit = file->GetLength() / blockSize + 1;
    for (DWORD head = FreeListHead(); head != 0; limit--) {
      BYTE next[4];
      file->Seek(head, CFile::begin);
      if (limit == 0 || !file->ReadBlock(BLOCK_TAG_BTREENODE, next, 4)) return Fail(BTREE_ERR_FREELIST);
      file->FreeBlock(head, NodeDataSize(m_nKeySize));
      head = LoadLE32(next);
      SetFreeListHead(head);
    }
  } catch (const CException&) {
    return Fail(BTREE_ERR_FILE);
  }
  return TRUE;
}

BOOL COneLevelBTree::FreeAll(CBlockFile* file) {
  BOOL ok = m_nRoot ? FreeSubtree(file, m_nRoot, 0) : TRUE;
  if (ok) ok = FreeList(file);
  m_nRoot = 0;
  m_nCount = 0;
  return ok;
}
