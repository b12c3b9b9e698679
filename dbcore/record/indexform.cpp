// TEMPORARY until the record classes land: reading a stored record into its
// index form goes through a record object.
#include "dbcore/base/base.h"

DBERROR CBase::ReadIndexRecord(DWORD, DWORD, CObList&, CIndexRecord&) {
  SetError("不能读取记录");
  return DBERROR_NOTSUPPORT;
}
