// CBase::Search, the base's hand-over of a search to a query base; defined
// beside CQuery so the core includes nothing of the query room.
#include "query/result/query.h"

DBERROR CBase::Search(const char* fields, const char* expression, DWORD flags, CBase* result, DWORD) {
  if (!result || !result->IsQuery()) {
    SetError("缺少目标记录集");
    return DBERROR_UNKNOWN;
  }
  CQuery* query = dynamic_cast<CQuery*>(result);
  // A started order (keys fixed in an index) restricts the search to the
  // records under those keys; without one the whole base is searched.
  if (query && m_bSortStart && m_nStartKeys > 0) {
    CRecNoSet set;
    if (GetSortSet(set) == DBERROR_NULL) return query->Open(m_strFullName, flags, fields, expression, &set);
  }
  return result->Open(m_strFullName, flags, fields, expression);
}
