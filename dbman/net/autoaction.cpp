// The administration form of one scheduled-action section (see autoaction.h).
#include "dbman/net/autoaction.h"

#include "dbman/net/bodyio.h"
#include "platform/carchive.h"

// Moves one scheduled-action section through an archive: both directions of Serialize follow the
// same field order, with the four item counts sent ahead of the items so that the reader knows how
// often to loop.
IMPLEMENT_DYNAMIC(CServerAutoAction, CObject)

CServerAutoAction::CServerAutoAction(const char* section)
    : m_dwKind(0), m_strSection(section != nullptr ? section : "") {}

namespace {

void StorePairs(CArchive& ar, const CMapStringToString& map) {
  POSITION pos = map.GetStartPosition();
  while (pos != nullptr) {
    CString key, value;
    map.GetNextAssoc(pos, key, value);
    ar << key << value;
  }
}

void StoreList(CArchive& ar, const CStringList& list) {
  POSITION pos = list.GetHeadPosition();
  while (pos != nullptr) ar << list.GetNext(pos);
}

}  // namespace

void CServerAutoAction::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring()) {
    ar << m_dwKind << m_strSection << m_strEnabled << m_strPirorDate;
    // This order of counts must match the reading half below: periods, actions, added periods,
    // added actions. A section with two periods and one added action sends 2, 0, 0, 1, then two
    // key/value pairs and one lone string.
    ar << (DWORD)m_periods.GetCount() << (DWORD)m_actions.GetCount() << (DWORD)m_addedPeriods.GetCount()
       << (DWORD)m_addedActions.GetCount();
    StorePairs(ar, m_periods);
    StorePairs(ar, m_actions);
    StoreList(ar, m_addedPeriods);
    StoreList(ar, m_addedActions);
    return;
  }
  DWORD periods = 0, actions = 0, addedPeriods = 0, addedActions = 0;
  ar >> m_dwKind >> m_strSection >> m_strEnabled >> m_strPirorDate;
  ar >> periods >> actions >> addedPeriods >> addedActions;
  // The four counts are checked before the first item is read, so an oversized one fails before
  // the maps and lists have changed.
  for (DWORD count : {periods, actions, addedPeriods, addedActions}) DBCheckCount(ar, count, DBBODY_MAX_ITEMS);
  CString key, value;
  for (DWORD i = 0; i < periods; i++) {
    ar >> key >> value;
    m_periods.SetAt(key, value);
  }
  for (DWORD i = 0; i < actions; i++) {
    ar >> key >> value;
    m_actions.SetAt(key, value);
  }
  for (DWORD i = 0; i < addedPeriods; i++) {
    ar >> value;
    m_addedPeriods.AddTail(value);
  }
  for (DWORD i = 0; i < addedActions; i++) {
    ar >> value;
    m_addedActions.AddTail(value);
  }
}
