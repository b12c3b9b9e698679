// Record numbers of a base: handing out and giving back numbers, the storage
// address of a number, and the number at a position of the current order.
#include <cstring>

#include "dbcore/base/base.h"
#include "dbcore/record/recnoset.h"
#include "dbcore/storage/byteorder.h"

namespace {

// Room on the stack for one index item: the head and eight more bytes, zeroed. It is aligned to 4
// because the bytes are used through a CNodeItem pointer.
struct CNumberEntry {
  alignas(4) BYTE bytes[CNodeItem::HEAD_SIZE + 8] = {};
  CNodeItem* Item() { return reinterpret_cast<CNodeItem*>(bytes); }
};

}  // namespace

DWORD CBase::AvailableNo() {
  if (!m_pHead) return 0;
  return ++m_pHead->dwMaxRecNo;
}

// Only the newest number can be given back. With a highest number of 42, giving back 42 lowers it
// to 41, while giving back 40 changes nothing and leaves a gap.
void CBase::RecureNo(DWORD no) {
  if (m_pHead && no != 0 && m_pHead->dwMaxRecNo == no) --m_pHead->dwMaxRecNo;
}

DWORD CBase::GetRecAddr(DWORD no) {
  // Without the extra information there is no number index, and the number itself serves as the
  // address.
  if (IsNoExtInfo()) return no;
  // In the deleted order only deleted numbers are found, in all other orders only live ones.
  CBTree* index = m_nSortType == SORT_DELETE ? m_pDelIndex : m_pIntNoIndex;
  if (!index || no == 0) return 0;
  CNumberEntry entry;
  StoreLE32(entry.Item()->GetKey(), no);
  CCompareULong byNumber(entry.Item());
  CPathHolder& paths = m_nSortType == SORT_DELETE ? m_pathDel : m_pathIntNo;
  CSearchPath* path = paths.GetPaths();
  // Numbers are unique keys: the path of the last look-up may answer.
  if (index->SearchFromLastPath(&m_file, &byNumber, path) != 1 &&
      index->Search(&m_file, &byNumber, BTREE_SEARCH_EXACT, 0, path) != 1)
    return 0;
  // The searched entry doubles as the result: it went in with the key alone and holds the address
  // after a hit.
  return entry.Item()->GetValue();
}

// Leaves the caller's path standing on the entry, so a modify can read the address there and later
// write a new one into the same node.
int CBase::GetRecNoInfo(DWORD no, CSearchPath& path) {
  if (!m_pIntNoIndex || no == 0) return 0;
  CNumberEntry entry;
  StoreLE32(entry.Item()->GetKey(), no);
  CCompareULong byNumber(entry.Item());
  return m_pIntNoIndex->Search(&m_file, &byNumber, BTREE_SEARCH_EXACT, 0, &path) == 1 ? 1 : 0;
}

DBERROR CBase::GetDeleteNoSet(CRecNoSet& set) {
  if (!m_pDelIndex || m_pDelIndex->GetTotal() == 0) return DBERROR_NULL;
  CSearchPath path(m_pDelIndex->GetKeySize(0));
  CNumberEntry entry;
  CRecNoNode* last = nullptr;
  for (BOOL more = m_pDelIndex->GetFirst(&m_file, entry.Item(), &path); more;
       more = m_pDelIndex->GetNext(&m_file, entry.Item(), &path))
    set.AppendNo(RECNO(LoadLE32(entry.Item()->GetKey()), 1, 0), last);
  return DBERROR_NULL;
}

DWORD CBase::ConvertOrderToNo(DWORD position) {
  if (IsNoExtInfo()) return m_bDecrease ? m_dwCount - position + 1 : position;
  if (position == 0 || position > m_dwCount) return 0;
  // A descending view is mirrored: with 10 records, position 3 becomes 8. The deleted order is not
  // mirrored.
  if (m_nSortType != SORT_DELETE && m_bDecrease) position = m_dwCount - position + 1;
  CNumberEntry entry;
  switch (m_nSortType) {
    case SORT_FIELD:
    case SORT_CODE:
    case SORT_LEVEL: {
      CBTree* index = GetSortIndex();
      // The sort index is gone, so the base falls back to the current order with a fresh cursor
      // and count. This call still answers 0; the next one uses the new order.
      if (!index) {
        m_nSortType = SORT_CURNO;
        m_extNoCursor.Init(&m_file, m_pathExtNo.GetPaths(), m_extNoKey.m_keys);
        m_dwCount = GetTotalRec();
        return 0;
      }
      const int levels = index->LevelCount();
      if (m_bSortStart && m_nStartKeys > 0) {
        if (m_nStartKeys >= levels) {
          // The whole key is fixed: the one entry that holds it.
          if (position != 1 || index->SearchMulti(m_curCursor.m_pFile, m_sortKey.Keys(), BTREE_SEARCH_EXACT) != 1)
            return 0;
          return m_sortKey.m_items[levels - 1].GetValue();
        }
        // The fixed parts are looked up afresh: their trees may have moved.
        for (int i = 0; i < m_nStartKeys; ++i) m_sortKey.m_items[i].SetValue(0);
        CIndexItem found;
        if (!index->GetItemsAtOrder(m_curCursor, position, &found, FALSE)) return 0;
        return found.GetValue();
      }
      if (!index->GotoOrderMulti(m_curCursor, position, nullptr)) return 0;
      return m_sortKey.m_items[levels - 1].GetValue();
    }
    case SORT_OLDNO:
      if (!m_pIntNoIndex || !m_pIntNoIndex->GotoOrder(m_curCursor, position, entry.Item())) return 0;
      return LoadLE32(entry.Item()->GetKey());
    case SORT_CURNO: {
      // With the order untouched and the highest number equal to the count, the numbers run 1 to
      // count without gaps, so position 3 is record 3.
      if (m_pHead && !(m_pHead->dwFlag & DBFLAG_ORDERCHANGED) && m_pHead->dwMaxRecNo == m_pHead->dwRecCount)
        return position;
      if (!m_pExtNoIndex) return 0;
      if (m_pExtNoIndex == m_pIntNoIndex) {
        // Without an order of their own the records stand in number order.
        if (!m_pIntNoIndex->GotoOrder(m_extNoCursor, position, entry.Item())) return 0;
        return LoadLE32(entry.Item()->GetKey());
      }
      if (!m_pExtNoIndex->GotoOrder(m_extNoCursor, position, entry.Item())) return 0;
      // Here the record number is the value; in the internal-number index it is the key.
      return entry.Item()->GetValue();
    }
    case SORT_DELETE:
      if (!m_pDelIndex || !m_pDelIndex->GotoOrder(m_curCursor, position, entry.Item())) return 0;
      return LoadLE32(entry.Item()->GetKey());
    default:
      return 0;
  }
}
