// The search-progress record and its archive form (see searchprocess.h).
#include "query/searchprocess.h"

// Gives a search-progress object its starting state and moves it through an archive, whose
// direction decides whether the fields are stored or loaded.
IMPLEMENT_DYNCREATE(CSearchProcess, CObject)

CSearchProcess::CSearchProcess()
    : m_nCurTable(0),
      m_nTableCount(1),
      m_bSearchEnd(1),
      m_nTotalHit(0),
      m_nCurHit(0),
      m_nSlotCount(0),
      m_nTotalRec(0),
      m_nCurRec(0) {}

// The archive gets bare values with no version number, so both branches must keep the same
// members, types and order.
void CSearchProcess::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_strBaseName << m_strResultFile << m_strTerms << m_strExpression << m_strFields
       << m_strSrcResultFile;
    ar << m_nCurTable << m_nTableCount << m_bSearchEnd << m_nTotalHit << m_nCurHit << m_nSlotCount
       << m_nTotalRec << m_nCurRec;
  } else {
    ar >> m_strBaseName >> m_strResultFile >> m_strTerms >> m_strExpression >> m_strFields >>
        m_strSrcResultFile;
    ar >> m_nCurTable >> m_nTableCount >> m_bSearchEnd >> m_nTotalHit >> m_nCurHit >> m_nSlotCount >>
        m_nTotalRec >> m_nCurRec;
  }
}
