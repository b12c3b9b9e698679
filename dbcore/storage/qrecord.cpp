// TEMPORARY until the record classes land.
#include "dbcore/storage/qbase.h"
DBERROR CQBase::ReadRecord(DWORD, CRecBase*, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CQBase::ModifyRecord(DWORD, CRecBase*, DWORD&, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CQBase::DeleteRecord(DWORD, CRecBase*, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CQBase::RemoveRecord(DWORD, CRecBase*, DWORD) { return DBERROR_NULL; }
DBERROR CQBase::AppendRecord(CRecBase*, DWORD&, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CQBase::UndelRec(DWORD, DWORD) { return DBERROR_NULL; }
DBERROR CQBase::ReBuildRecord(DWORD&) { return DBERROR_NOTSUPPORT; }
