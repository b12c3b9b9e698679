// TEMPORARY until the record classes land.
#include "dbcore/base/base.h"
CRecBase* CBase::NewRecord() { return nullptr; }
DBERROR CBase::CopyDBRec(CBase*, DWORD, CLongAction*) { return DBERROR_NOTSUPPORT; }
DWORD CBase::ConvertOrderToNo(DWORD) { return 0; }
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
DWORD CBase::AvailableNo() { return 0; }
void CBase::RecureNo(DWORD) {}
DWORD CBase::GetRecAddr(DWORD) { return 0; }
int CBase::GetRecNoInfo(DWORD, CSearchPath&) { return 0; }
DBERROR CBase::UndeleteRec(DWORD, DWORD, DWORD) { return DBERROR_NOTSUPPORT; }
DBERROR CBase::AddBaseIndex(DWORD, DWORD, DWORD) { return DBERROR_NOTSUPPORT; }
