// TEMPORARY until the record classes land.
#include "dbcore/base/base.h"
// Gives fixed answers for the base's record operations: a null record here and DBERROR_NOTSUPPORT
// from the others, which ignore their arguments. None sets the last-error text, so a caller has
// only the returned code to go by.
CRecBase* CBase::NewRecord() { return nullptr; }
// Pack calls this on its new copy before it closes the original, so this answer ends the pack with
// the original still open.
DBERROR CBase::CopyDBRec(CBase*, DWORD, CLongAction*) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::LoadRecByOrderTo(DWORD, CRecBase*, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::LoadFullRecByOrderTo(DWORD, CRecBase*, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::LoadRecByNoTo(DWORD, CRecBase*, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::LoadFullRecByNoTo(DWORD, CRecBase*, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::ModifyRecordByOrder(DWORD, CRecBase*, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::ModifyRecordByNo(DWORD, DWORD, CRecBase*, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::AddRecordByOrder(DWORD, CRecBase*, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::DeleteRecordByNo(DWORD, DWORD, CRecBase*) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::DeleteRecordByOrder(DWORD, DWORD, CRecBase*) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::ConvertCodeContent(CRecBase*, int*) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::UndeleteRec(DWORD, DWORD, DWORD) { return DBERROR_NOTSUPPORT; }
