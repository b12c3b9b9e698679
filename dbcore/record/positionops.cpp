// Position operations inside a base that work on the order itself: moving
// a range of records to another place of the external-number order.
#include <cstring>
#include <vector>

#include "dbcore/base/base.h"

DBERROR CBase::MoveRec(DWORD first, DWORD last, DWORD target) {
  if (IsNoExtInfo() || !m_pExtNoIndex || m_pExtNoIndex == m_pIntNoIndex) {
    SetError("无扩展信息");
    return DBERROR_NOTSUPPORT;
  }
  if (last < first) return DBERROR_NULL;
  struct CTaken {
    bool taken = false;
    DWORD no = 0;
  };
  // From the last to the first, so that the positions still to take stay put.
  std::vector<CTaken> kept;
  kept.reserve(last - first + 1);
  alignas(4) BYTE bytes[CNodeItem::HEAD_SIZE + 8] = {};
  CNodeItem* entry = reinterpret_cast<CNodeItem*>(bytes);
  for (DWORD p = last; p >= first && p != 0; --p) {
    CTaken one;
    if (m_pExtNoIndex->DeleteAt(m_extNoCursor, p, entry)) {
      one.taken = true;
      one.no = entry->GetValue();
    }
    kept.push_back(one);
    if (p == first) break;
  }
  const DWORD count = m_pExtNoIndex->GetTotal();
  if (target > count + 1) target = count + 1;
  if (target == 0) target = 1;
  // Back in their own order: the one taken at `first` goes in first.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (!it->taken) continue;
    BYTE key[4];
    if (!InsertOrderEntry(it->no, target, key)) continue;
    SetOrderKeyOfNo(it->no, key);
    ++target;
  }
  if (m_pHead) m_pHead->dwFlag |= DBFLAG_ORDERCHANGED;
  return DBERROR_NULL;
}
