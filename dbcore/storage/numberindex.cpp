// The base's own number indexes for a new record: the external-number index
// (the user's order of the records: a float key per entry, the record number
// as its value) and the internal-number index (the record number, then the
// record's external key, as an 8-byte key; the storage address as value).
//
// Internal-number entry key, 8 bytes:
//   0  4  record number, unsigned, little-endian (the compared part)
//   4  4  the record's key in the external-number index, IEEE float
//
// A record inserted between two others gets the mean of their keys. When
// that mean is no longer clearly between them (the gap has been halved
// down to the float's precision), the keys of a window of entries around
// the place are spread out again, in place and in order, and the copies in
// the internal-number index follow; so positions stay exact after any
// number of insertions, and the stored form stays the same.
#include <cmath>
#include <cstring>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/storage/byteorder.h"

namespace {

// Two keys closer than this could compare equal or lose their order after
// one more halving.
float MinGap(float magnitude) {
  const float relative = std::fabs(magnitude) * (1.0f / 262144.0f);  // 2^-18: six bits to spare
  return relative > 1e-8f ? relative : 1e-8f;
}

bool ClearlyBetween(float low, float key, float high) {
  return key - low > MinGap(key) && high - key > MinGap(high);
}

struct CEntryBuffer {
  alignas(4) BYTE bytes[CNodeItem::HEAD_SIZE + 8] = {};
  CNodeItem* Item() { return reinterpret_cast<CNodeItem*>(bytes); }
};

}  // namespace

// The key the external-number index would give an entry inserted at
// `position` is clearly between its neighbours (keys all above 0).
static bool HasRoomAt(CBTree* index, CIndexCursor& cursor, DWORD position) {
  const DWORD count = index->GetTotal();
  if (count == 0) return true;
  CEntryBuffer entry;
  COneLevelBTree& tree = index->GetTree();
  if (position > count) {
    // Appending right after an append: the cursor still holds the last key.
    float last;
    if (cursor.m_ppKeys && cursor.m_nStamp > index->m_nChangeCount && cursor.m_nPosition == count) {
      last = LoadKeyFloat(cursor.m_ppKeys[0]->GetItem());
    } else {
      if (!tree.GotoOrder(cursor, count, entry.Item())) return true;  // let the insertion report it
      last = LoadKeyFloat(entry.Item());
    }
    // An append takes the last key + 1.0: spreading the last keys again
    // cannot widen that gap (the end is spread in steps of 1.0 too), so the
    // key is taken whenever it lies above the last one.
    const float key = last + 1.0f;
    return key > last;
  }
  if (!tree.GotoOrder(cursor, position, entry.Item())) return true;
  const float high = LoadKeyFloat(entry.Item());
  float low = 0.0f;
  if (position > 1) {
    if (!tree.GotoOrder(cursor, position - 1, entry.Item())) return true;
    low = LoadKeyFloat(entry.Item());
  }
  const float key = position > 1 ? (high + low) / 2 : high / 2;
  return ClearlyBetween(low, key, high);
}

// Spreads the keys of entries lo..hi (1-based) evenly between `low` and
// `high` (exclusive; `high` 0 for none: steps of 1.0), in their order, and
// writes each new key into the record's internal-number entry too.
static BOOL Relabel(CBlockFile* file, CBTree* ext, CBTree* intNo, CSearchPath* intPaths, DWORD lo, DWORD hi,
                    float low, float high) {
  const int extKey = ext->GetKeySize(0);
  CSearchPath path(extKey);
  CIndexCursor walk(file, &path, nullptr);
  CEntryBuffer entry;
  COneLevelBTree& tree = ext->GetTree();
  const DWORD n = hi - lo + 1;
  const double step = high > low ? (double(high) - low) / (n + 1) : 1.0;
  if (!tree.GotoOrder(walk, lo, entry.Item())) return FALSE;
  for (DWORD i = 0; i < n; ++i) {
    if (i > 0 && !tree.GetNext(file, entry.Item(), &path)) return FALSE;
    const float key = static_cast<float>(double(low) + step * (i + 1));
    CPathNode* node = path.Last();
    CNodeItem* current = node ? node->Current() : nullptr;
    if (!current) return FALSE;
    StoreKeyFloat(current, key);
    node->m_itemMarks[node->m_nCurrent] |= ITEM_MARK_KEY;
    node->m_nodeMarks |= NODE_MARK_ITEMS;
    if (!ext->SaveNode(file, node)) return FALSE;

    CEntryBuffer number;
    StoreLE32(number.Item()->GetKey(), current->GetValue());
    CCompareULong byNumber(number.Item());
    CSearchPath* ip = intPaths ? &intPaths[0] : nullptr;
    CSearchPath own(intNo->GetKeySize(0));
    if (!ip) ip = &own;
    if (intNo->Search(file, &byNumber, BTREE_SEARCH_EXACT, 0, ip) != 1) return FALSE;
    CPathNode* inode = ip->Last();
    CNodeItem* ientry = inode ? inode->Current() : nullptr;
    if (!ientry) return FALSE;
    memcpy(ientry->GetKey() + 4, current->GetKey(), 4);
    inode->m_itemMarks[inode->m_nCurrent] |= ITEM_MARK_KEY;
    inode->m_nodeMarks |= NODE_MARK_ITEMS;
    if (!intNo->SaveNode(file, inode)) return FALSE;
  }
  ext->Changed();
  intNo->Changed();
  return TRUE;
}

// Makes room for an insertion at `position`: widens a window around it
// (doubling) until its keys can be spread with room to spare, then spreads
// them. A window that reaches the end can always be spread in steps of 1.
static BOOL MakeRoomAt(CBlockFile* file, CBTree* ext, CBTree* intNo, CSearchPath* intPaths, DWORD position) {
  const DWORD count = ext->GetTotal();
  CSearchPath path(ext->GetKeySize(0));
  CIndexCursor probe(file, &path, nullptr);
  CEntryBuffer entry;
  COneLevelBTree& tree = ext->GetTree();
  for (DWORD width = 4;; width *= 2) {
    DWORD lo = position > width / 2 ? position - width / 2 : 1;
    DWORD hi = lo + width - 1;
    if (hi >= count || width >= count) {
      hi = count;
      if (width >= count) lo = 1;
    }
    float low = 0.0f;
    if (lo > 1) {
      if (!tree.GotoOrder(probe, lo - 1, entry.Item())) return FALSE;
      low = LoadKeyFloat(entry.Item());
    }
    if (hi == count) {
      // Steps of 1.0 after `low`: fine while the keys stay exact.
      if (low + float(count - lo + 2) < 8388608.0f || lo == 1) return Relabel(file, ext, intNo, intPaths, lo, hi, low, 0.0f);
      continue;
    }
    if (!tree.GotoOrder(probe, hi + 1, entry.Item())) return FALSE;
    const float high = LoadKeyFloat(entry.Item());
    const double step = (double(high) - low) / (hi - lo + 2);
    // Room for several more halvings of every new gap.
    if (step > 64.0 * MinGap(high)) return Relabel(file, ext, intNo, intPaths, lo, hi, low, high);
    if (lo == 1 && hi == count) return FALSE;
  }
}

BOOL CBase::InsertOrderEntry(DWORD no, DWORD position, BYTE* extKey) {
  const DWORD count = m_pExtNoIndex->GetTotal();
  if (position == 0 || position > count + 1) position = count + 1;
  if (!HasRoomAt(m_pExtNoIndex, m_extNoCursor, position) &&
      !MakeRoomAt(&m_file, m_pExtNoIndex, m_pIntNoIndex, m_pathIntNo.GetPaths(), position))
    return FALSE;
  CEntryBuffer ext;
  ext.Item()->SetValue(no);
  if (!m_pExtNoIndex->InsertAtOrder(m_extNoCursor, position, ext.Item())) return FALSE;
  memcpy(extKey, ext.Item()->GetKey(), 4);
  return TRUE;
}

BOOL CBase::SetOrderKeyOfNo(DWORD no, const BYTE* extKey) {
  CEntryBuffer entry;
  StoreLE32(entry.Item()->GetKey(), no);
  CCompareULong byNumber(entry.Item());
  CSearchPath* path = m_pathIntNo.GetPaths();
  CSearchPath own(m_pIntNoIndex->GetKeySize(0));
  if (!path) path = &own;
  if (m_pIntNoIndex->Search(&m_file, &byNumber, BTREE_SEARCH_EXACT, 0, path) != 1) return FALSE;
  CPathNode* node = path->Last();
  CNodeItem* current = node ? node->Current() : nullptr;
  if (!current) return FALSE;
  memcpy(current->GetKey() + 4, extKey, 4);
  node->m_itemMarks[node->m_nCurrent] |= ITEM_MARK_KEY;
  node->m_nodeMarks |= NODE_MARK_ITEMS;
  return m_pIntNoIndex->SaveNode(&m_file, node);
}

DBERROR CBase::AddBaseIndex(DWORD no, DWORD address, DWORD position) {
  if (!m_pIntNoIndex) return FormError(DBERROR_FILE);
  BYTE extKey[4] = {};
  const bool separate = m_pExtNoIndex && m_pExtNoIndex != m_pIntNoIndex;
  if (separate && !InsertOrderEntry(no, position, extKey)) {
    SetError("不能添加外部号索引");
    return DBERROR_FILE;
  }
  CEntryBuffer entry;
  StoreLE32(entry.Item()->GetKey(), no);
  memcpy(entry.Item()->GetKey() + 4, extKey, 4);
  entry.Item()->SetValue(address);
  CCompareULong byNumber(entry.Item());
  if (!m_pIntNoIndex->Insert(&m_file, &byNumber, m_pathIntNo.GetPaths(), BTREE_INSERT_UNIQUE)) {
    SetError("不能添加内部号索引");
    if (separate) {
      // Nothing of a refused record stays in the order.
      CEntryBuffer ext;
      memcpy(ext.Item()->GetKey(), extKey, 4);
      ext.Item()->SetValue(no);
      CCompareFloat byKey(ext.Item(), 1e-10);
      m_pExtNoIndex->Delete(&m_file, &byKey, m_pathExtNo.GetPaths(), BTREE_DELETE_FINDVALUE);
    }
    return DBERROR_FILE;
  }
  return DBERROR_NULL;
}

DBERROR CBase::TakeOutBaseIndex(DWORD no, DWORD& address, DWORD flags) {
  address = 0;
  if (!m_pIntNoIndex || no == 0) return FormError(DBERROR_RECNOTEXIST);
  CEntryBuffer entry;
  StoreLE32(entry.Item()->GetKey(), no);
  CCompareULong byNumber(entry.Item());
  if (!m_pIntNoIndex->Delete(&m_file, &byNumber, m_pathIntNo.GetPaths(), 0)) return FormError(DBERROR_RECNOTEXIST);
  address = entry.Item()->GetValue();
  if (flags & REC_FLAG_FLUSH) FlushIndexHead(m_pIntNoIndex);
  if (!m_pExtNoIndex || m_pExtNoIndex == m_pIntNoIndex) return DBERROR_NULL;
  CEntryBuffer ext;
  memcpy(ext.Item()->GetKey(), entry.Item()->GetKey() + 4, 4);
  ext.Item()->SetValue(no);
  CCompareFloat byKey(ext.Item(), 1e-10);
  DBERROR result = DBERROR_NULL;
  if (!m_pExtNoIndex->Delete(&m_file, &byKey, m_pathExtNo.GetPaths(), BTREE_DELETE_FINDVALUE))
    result = FormError(DBERROR_FILE);
  if (flags & REC_FLAG_FLUSH) FlushIndexHead(m_pExtNoIndex);
  return result;
}

DBERROR CBase::FileDeletedNo(DWORD no, DWORD address, DWORD flags) {
  if (!m_pDelIndex) return FormError(DBERROR_FILE);
  CEntryBuffer entry;
  StoreLE32(entry.Item()->GetKey(), no);
  entry.Item()->SetValue(address);
  CCompareULong byNumber(entry.Item());
  if (!m_pDelIndex->Insert(&m_file, &byNumber, m_pathDel.GetPaths(), BTREE_INSERT_UNIQUE))
    return FormError(DBERROR_FILE);
  if (flags & REC_FLAG_FLUSH) FlushIndexHead(m_pDelIndex);
  return DBERROR_NULL;
}

DBERROR CBase::TakeOutDeletedAt(DWORD position, DWORD& no, DWORD& address, DWORD flags) {
  no = address = 0;
  CEntryBuffer entry;
  if (!m_pDelIndex || !m_pDelIndex->DeleteAt(m_delCursor, position, entry.Item())) return FormError(DBERROR_FILE);
  no = LoadLE32(entry.Item()->GetKey());
  address = entry.Item()->GetValue();
  if (flags & REC_FLAG_FLUSH) FlushIndexHead(m_pDelIndex);
  return DBERROR_NULL;
}

DBERROR CBase::TakeOutDeletedNo(DWORD no, DWORD& address) {
  address = 0;
  CEntryBuffer entry;
  StoreLE32(entry.Item()->GetKey(), no);
  CCompareULong byNumber(entry.Item());
  if (!m_pDelIndex || !m_pDelIndex->Delete(&m_file, &byNumber, m_pathDel.GetPaths(), 0))
    return FormError(DBERROR_RECNOTEXIST);
  address = entry.Item()->GetValue();
  return DBERROR_NULL;
}
