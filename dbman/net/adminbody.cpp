/*
 * Carries the administration port's request and reply bodies through an archive, storing or
 * loading by its direction. Both branches must keep the same field order, because that order is
 * the wire layout.
 */
#include "dbman/net/adminbody.h"

#include "dbman/net/bodyio.h"
#include "platform/carchive.h"

IMPLEMENT_DYNAMIC(CUpdateAutoAction, CObject)
IMPLEMENT_DYNAMIC(CAutoActionList, CObject)
IMPLEMENT_DYNAMIC(CGetAutoAction, CObject)
IMPLEMENT_DYNAMIC(CGetServerInfo, CObject)

void CGetAutoAction::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_strName;
  else
    ar >> m_strName;
}

// The body is one fixed-size DWORD, so unlike the string bodies it sets no load limit.
void CGetServerInfo::Serialize(CArchive& ar) {
  if (ar.IsStoring())
    ar << m_dwMask;
  else
    ar >> m_dwMask;
}

void CUpdateAutoAction::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_strName << m_strKey << m_strValue;
  else
    ar >> m_strName >> m_strKey >> m_strValue;
}

CAutoActionList::CAutoActionList(const CStringList& names) {
  POSITION pos = names.GetHeadPosition();
  while (pos != nullptr) m_names.AddTail(names.GetNext(pos));
}

void CAutoActionList::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring()) {
    ar << (DWORD)m_names.GetCount();
    POSITION pos = m_names.GetHeadPosition();
    while (pos != nullptr) ar << m_names.GetNext(pos);
    return;
  }
  DWORD n = 0;
  ar >> n;
  // The count is checked before the list is cleared, so a refused count throws with the old names
  // still in place.
  DBCheckCount(ar, n, DBBODY_MAX_ITEMS);
  m_names.RemoveAll();
  for (DWORD i = 0; i < n; i++) {
    CString name;
    ar >> name;
    m_names.AddTail(name);
  }
}
