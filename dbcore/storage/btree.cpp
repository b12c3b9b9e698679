// The index object: head image, head block reading and writing, the top
// tree's operations with the index's entry count, and the error texts.
#include <cstring>
#include <new>

#include "dbcore/storage/btree.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/storage/indexcursor.h"
#include "dbcore/storage/scratch.h"
#include "dbcore/util/memory.h"

// Keeps an index's head as a byte image in memory, moves it to and from its block in the file, and
// passes entry operations on to the top tree. The tree's own root and count are the current ones;
// the image's copies are brought up to date when the head is written, and the total number of
// entries lives in the image alone. An index is built with its key sizes, then CreateHead or
// ReadHead ties it to a file, and FlushHead must follow changes for the head to reach the disk.
// Failures caught here return 0 or FALSE and usually leave an error text.
IMPLEMENT_DYNAMIC(CBTree, CObject)

const char* const BTREE_ERR_NODETAG = "索引节点块的标记错误";
const char* const BTREE_ERR_NODECOUNT = "索引节点的项数错误";
const char* const BTREE_ERR_NODESHORT = "索引节点超出文件末尾";
const char* const BTREE_ERR_NODELINKS = "索引节点的子节点链接错误";
// The text spells out the limit of 8, so it has to change together with BTREE_MAX_DEPTH.
const char* const BTREE_ERR_TOODEEP = "索引树的层数超过8层";
const char* const BTREE_ERR_HEAD = "索引头块错误";
const char* const BTREE_ERR_HEADLEVELS = "索引头的级数与索引定义不符";
const char* const BTREE_ERR_HEADKEYS = "索引头的键长与索引定义不符";
const char* const BTREE_ERR_FILE = "读写索引文件出错";
const char* const BTREE_ERR_MEMORY = "内存不足";
const char* const BTREE_ERR_FREELIST = "索引空闲节点链错误";
const char* const BTREE_ERR_DUPLICATE = "索引中已有相同的键";
const char* const BTREE_ERR_NOTFOUND = "索引中没有该键";
const char* const BTREE_ERR_POSITION = "索引位置超出范围";

namespace {

const BYTE HEAD_MAGIC[4] = {3, 'B', 'T', 'R'};
const BYTE NODE_CAPACITY = BTREE_NODE_ITEMS;
const WORD NODE_DEPTH = BTREE_MAX_DEPTH;

// Narrower than what MakeHead accepts: an object with 0, 8 or 9 levels can exist, but ReadHead and
// CreateHead refuse it.
bool ValidLevels(int levels) { return levels >= 1 && levels <= BTREE_MAX_LEVELS; }

}  // namespace

CBTree::CBTree(int levels, const int* keySizes)
    : m_pHead(nullptr), m_nChangeCount(0), m_bHeadChanged(FALSE), m_nHeadPos(0), m_nLevels(0), m_pszError("") {
  MakeHead(levels, keySizes);
}

CBTree::CBTree(int keySize)
    : m_pHead(nullptr), m_nChangeCount(0), m_bHeadChanged(FALSE), m_nHeadPos(0), m_nLevels(0), m_pszError("") {
  MakeHead(1, &keySize);
}

// Releases memory only. Head changes not written by FlushHead before this are lost.
CBTree::~CBTree() { Mem_Free(m_pHead); }

// The head image: "BTR", L, zero root, counts and free lists, capacity 32
// and depth 8 in every descriptor. Room for up to nine descriptors is kept
// so that a level count an index cannot have still gives a valid object.
void CBTree::MakeHead(int levels, const int* keySizes) {
  if (levels < 0) levels = 0;
  if (levels > 9) levels = 9;
  m_nLevels = levels;
  m_pHead = (BYTE*)Mem_Malloc(BTREE_HEADEX_SIZE);
  if (m_pHead) {
    memcpy(m_pHead, HEAD_MAGIC, 4);
    StoreLE16(m_pHead + 4, (WORD)levels);
    for (int i = 0; i < levels; i++) {
      BYTE* desc = m_pHead + BTREE_HEAD_FIXED + BTREE_LEVEL_DESC * i;
      int k = keySizes ? keySizes[i] : 0;
      // The field has 16 bits, so the key size is clamped and not cut off: 70000 is stored as
      // 65535, while a plain cast would give 4464. Negative sizes become 0.
      StoreLE16(desc, (WORD)(k < 0 ? 0 : (k > 0xFFFF ? 0xFFFF : k)));
      desc[6] = NODE_CAPACITY;
      StoreLE16(desc + 7, NODE_DEPTH);
    }
  } else {
    m_nLevels = 0;
  }
  m_tree.Init(m_pHead ? this : nullptr, 0, 0, 0);
}

int CBTree::GetKeySize(int level) const {
  if (!m_pHead || level < 0 || level >= m_nLevels) return 0;
  return LoadLE16(m_pHead + BTREE_HEAD_FIXED + BTREE_LEVEL_DESC * level);
}

DWORD CBTree::GetTotal() const { return m_pHead ? LoadLE32(m_pHead + 14) : 0; }

void CBTree::AddTotal(int delta) {
  if (!m_pHead) return;
  // A delta of -1 becomes 0xFFFFFFFF and the unsigned sum wraps to the right result: 5 gives 4.
  StoreLE32(m_pHead + 14, GetTotal() + (DWORD)delta);
  m_bHeadChanged = TRUE;
}

// Reads into a scratch buffer and checks everything there, so a refused or unreadable head leaves
// the image and the tree as they were.
BOOL CBTree::ReadHead(CBlockFile* file, DWORD position) {
  if (!m_pHead || !ValidLevels(m_nLevels)) {
    SetError(BTREE_ERR_HEADLEVELS);
    return FALSE;
  }
  CScratch image(HeadSize());
  if (!image) {
    SetError(BTREE_ERR_MEMORY);
    return FALSE;
  }
  const BYTE* head = image.Get();
  try {
    file->Seek(position, CFile::begin);
    if (!file->ReadBlock(BLOCK_TAG_BTREEHEAD, image.Get(), HeadSize())) {
      SetError(BTREE_ERR_HEAD);
      return FALSE;
    }
  } catch (const CException&) {
    SetError(BTREE_ERR_FILE);
    return FALSE;
  }
  if (memcmp(head, HEAD_MAGIC, 4) != 0) {
    SetError(BTREE_ERR_HEAD);
    return FALSE;
  }
  if (LoadLE16(head + 4) != (WORD)m_nLevels) {
    SetError(BTREE_ERR_HEADLEVELS);
    return FALSE;
  }
  for (int i = 0; i < m_nLevels; i++) {
    // GetKeySize reads the image in memory, so this comparison has to come before the copy below;
    // afterwards the head would be compared with itself.
    if (LoadLE16(head + BTREE_HEAD_FIXED + BTREE_LEVEL_DESC * i) != (WORD)GetKeySize(i)) {
      SetError(BTREE_ERR_HEADKEYS);
      return FALSE;
    }
  }
  memcpy(m_pHead, head, HeadSize());
  m_tree.Init(this, LoadLE32(m_pHead + 6), LoadLE32(m_pHead + 10), 0);
  m_nHeadPos = position;
  m_bHeadChanged = FALSE;
  m_nChangeCount++;  // cursors made before do not describe this head
  return TRUE;
}

int CBTree::RefreshHead(CBlockFile* file, const BYTE* stored) {
  if (!m_pHead) return 0;
  // Changes of its own not yet written: the nodes on disk follow this head.
  if (m_bHeadChanged) return 1;
  BYTE read[BTREE_HEADEX_SIZE], mine[BTREE_HEADEX_SIZE];
  if (!stored) {
    try {
      file->Seek(m_nHeadPos, CFile::begin);
      if (!file->ReadBlock(BLOCK_TAG_BTREEHEAD, read, HeadSize())) return 0;
    } catch (const CException&) {
      return 0;
    }
    stored = read;
  }
  memcpy(mine, m_pHead, HeadSize());
  // The current root and count are in m_tree, so they are put into a copy of the image before the
  // bytes are compared.
  StoreLE32(mine + 6, m_tree.m_nRoot);
  StoreLE32(mine + 10, m_tree.m_nCount);
  if (memcmp(stored, mine, HeadSize()) == 0) return 1;
  // Even when the caller passed the stored bytes, the block is read again here, so that the new
  // head goes through all the checks of ReadHead.
  return ReadHead(file, m_nHeadPos) ? 2 : 0;
}

BOOL CBTree::CreateHead(CBlockFile* file, DWORD* position) {
  if (!m_pHead || !ValidLevels(m_nLevels)) {
    SetError(BTREE_ERR_HEADLEVELS);
    return FALSE;
  }
  StoreLE32(m_pHead + 6, m_tree.m_nRoot);
  StoreLE32(m_pHead + 10, m_tree.m_nCount);
  try {
    // Length and count are equal, so the whole block is data: 22 + 9 = 31 bytes for one level, 40
    // for two.
    DWORD at = file->NewBlock(BLOCK_TAG_BTREEHEAD, HeadSize(), m_pHead, HeadSize());
    m_nHeadPos = at;
    if (position) *position = at;
  } catch (const CException&) {
    SetError(BTREE_ERR_FILE);
    return FALSE;
  }
  m_bHeadChanged = FALSE;
  return TRUE;
}

BOOL CBTree::FlushHead(CBlockFile* file) {
  if (!m_bHeadChanged) return TRUE;
  if (!m_pHead) return FALSE;
  StoreLE32(m_pHead + 6, m_tree.m_nRoot);
  StoreLE32(m_pHead + 10, m_tree.m_nCount);
  try {
    // The 2 skips the block's tag and slack byte, which stay as they are. The cast comes before
    // the addition so that a position near 4 GB does not wrap.
    file->WriteAt((ULONGLONG)m_nHeadPos + 2, m_pHead, HeadSize());
  } catch (const CException&) {
    SetError(BTREE_ERR_FILE);
    return FALSE;
  }
  m_bHeadChanged = FALSE;
  return TRUE;
}

// Nodes go first and the head block last, because the roots of the free lists are in the head. A
// failure on the way stops before the head block is freed.
BOOL CBTree::Destroy(CBlockFile* file) {
  if (!m_pHead) return FALSE;
  BOOL ok = m_tree.FreeAll(file);
  // Lower levels may hold free nodes even when no upper entry names a tree.
  for (int level = 1; ok && level < m_nLevels; level++) {
    COneLevelBTree tree;
    // Root 0 and count 0 describe an empty tree, so FreeAll has only this level's free list to
    // release.
    tree.Init(this, 0, 0, level);
    ok = tree.FreeAll(file);
  }
  if (!ok) return FALSE;
  StoreLE32(m_pHead + 14, 0);
  try {
    file->FreeBlock(m_nHeadPos, HeadSize());
  } catch (const CException&) {
    SetError(BTREE_ERR_FILE);
    return FALSE;
  }
  m_nHeadPos = 0;
  Changed();
  // Changed makes cursors stale but also marks the head for writing. The mark is taken back
  // because the head block is gone: with the position now 0, FlushHead would write into the file's
  // first block.
  m_bHeadChanged = FALSE;
  return TRUE;
}

void CBTree::GetInfo(BTREE_FILEHEADEX& head) const {
  if (!m_pHead) return;
  memcpy(head.m_bytes, m_pHead, HeadSize());
  StoreLE32(head.m_bytes + 6, m_tree.m_nRoot);
  StoreLE32(head.m_bytes + 10, m_tree.m_nCount);
}

int CBTree::Search(CBlockFile* file, CCompareItem* key, int flags, DWORD start, CSearchPath* path) {
  return m_tree.Search(file, key, flags, start, path);
}

BOOL CBTree::Insert(CBlockFile* file, CCompareItem* key, CSearchPath* path, int flags) {
  // The total moves only after the tree succeeded, so an entry refused as a duplicate is not
  // counted.
  if (!m_tree.Insert(file, key, path, flags)) return FALSE;
  AddTotal(1);
  return TRUE;
}

BOOL CBTree::Delete(CBlockFile* file, CCompareItem* key, CSearchPath* path, int flags) {
  if (!m_tree.Delete(file, key, path, flags)) return FALSE;
  AddTotal(-1);
  return TRUE;
}

BOOL CBTree::GetFirst(CBlockFile* file, CNodeItem* out, CSearchPath* path) { return m_tree.GetFirst(file, out, path); }

BOOL CBTree::GetNext(CBlockFile* file, CNodeItem* out, CSearchPath* path) { return m_tree.GetNext(file, out, path); }

BOOL CBTree::GetLast(CBlockFile* file, CNodeItem* out, CSearchPath* path) { return m_tree.GetLast(file, out, path); }

BOOL CBTree::SaveNode(CBlockFile* file, CPathNode* node) { return m_tree.SaveNode(file, node); }

int CBTree::FillPathHolder(CPathHolder& holder) {
  // The old paths go first, so the holder is left empty when this returns 0.
  holder.Free();
  if (m_nLevels <= 0) return 0;
  CSearchPath* paths = new (std::nothrow) CSearchPath[m_nLevels];
  if (!paths) return 0;
  for (int i = 0; i < m_nLevels; i++) paths[i].SetKeySize(GetKeySize(i));
  holder.Attach(paths);
  return m_nLevels;
}
