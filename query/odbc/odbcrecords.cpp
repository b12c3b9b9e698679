// The record hooks of an ODBC base, all through its main recordset. Direct
// access: a record's address is its row's position in the recordset.
#include <cstring>

#include "dbcore/base/dberror.h"
#include "dbcore/record/recbase.h"
#include "query/odbc/odbcbase.h"

void CODBC::OpenRecordset() {
  if (m_pRecordset->IsOpen()) return;
  CString sql;
  m_pInfo->FormatSelect(sql, &m_db);
  m_pRecordset->Open(AFX_DB_USE_DEFAULT_TYPE, sql);
}

BOOL CODBC::MoveToAddress(DWORD address) {
  if (address == 0) return FALSE;
  m_pRecordset->SetAbsolutePosition(static_cast<long>(address));
  return !m_pRecordset->IsEOF() && !m_pRecordset->IsBOF();
}

DBERROR CODBC::ReadRecord(DWORD address, CRecBase* record, DWORD flags) {
  (void)flags;
  if (m_pInfo == nullptr || record == nullptr) return FormError(DBERROR_FILE);
  if (HasExtInfo()) return FormError(DBERROR_NOTSUPPORT);
  try {
    OpenRecordset();
    if (!MoveToAddress(address)) return FormError(DBERROR_RECNOTEXIST);
    m_pRecordset->UpdateRecord(record);
  } catch (const CDBException& e) {
    // A value the driver cut still reads (as cut).
    if (e.m_nRetCode != SQL_SUCCESS_WITH_INFO && e.m_strError.Find("数据被截断") < 0) return ErrorCode(e);
    m_pRecordset->UpdateRecord(record);
  } catch (const CException& e) {
    return ErrorCode(e);
  }
  return DBERROR_NULL;
}

DBERROR CODBC::ModifyRecord(DWORD address, CRecBase* record, DWORD& newAddress, DWORD flags) {
  if (m_pInfo == nullptr || record == nullptr) return FormError(DBERROR_FILE);
  if (HasExtInfo()) return FormError(DBERROR_NOTSUPPORT);
  newAddress = address;
  CRecBase work;
  MergeMultiValues(&work, record);
  try {
    OpenRecordset();
    if (!MoveToAddress(address)) return FormError(DBERROR_RECNOTEXIST);
    m_pRecordset->Edit();
    m_pRecordset->FillBuffer(&work, flags);
    m_pRecordset->Update();
  } catch (const CException& e) {
    return ErrorCode(e);
  }
  return DBERROR_NULL;
}

DBERROR CODBC::AppendRecord(CRecBase* record, DWORD& address, DWORD flags) {
  if (m_pInfo == nullptr || record == nullptr) return FormError(DBERROR_FILE);
  if (HasExtInfo()) return FormError(DBERROR_NOTSUPPORT);
  CRecBase work;
  MergeMultiValues(&work, record);
  try {
    OpenRecordset();
    m_pRecordset->AddNew();
    m_pRecordset->FillBuffer(&work, flags | 0x80);
    if (!m_pRecordset->Update()) return FormError(DBERROR_ODBC);
    const DWORD total = m_pHead ? m_pHead->dwRecCount : GetRecCount();
    SetRecCount(total + 1, GetRecCount() + 1);
    m_pRecordset->Requery();
    // The new row is taken to be the last one.
    address = GetRecCount();
  } catch (const CException& e) {
    return ErrorCode(e);
  }
  return DBERROR_NULL;
}

DBERROR CODBC::DeleteRecord(DWORD address, CRecBase* record, DWORD flags) {
  (void)record;
  (void)flags;
  if (m_pInfo == nullptr) return FormError(DBERROR_FILE);
  if (HasExtInfo()) return FormError(DBERROR_NOTSUPPORT);
  try {
    OpenRecordset();
    if (!MoveToAddress(address)) return FormError(DBERROR_RECNOTEXIST);
    m_pRecordset->Delete();
    m_pRecordset->MoveNext();
    if (m_pRecordset->IsEOF()) m_pRecordset->MoveLast();
    m_pRecordset->Requery();
    const DWORD count = GetRecCount();
    const DWORD total = m_pHead ? m_pHead->dwRecCount : count;
    SetRecCount(total > 0 ? total - 1 : 0, count > 0 ? count - 1 : 0);
  } catch (const CException& e) {
    return ErrorCode(e);
  }
  return DBERROR_NULL;
}

DBERROR CODBC::RemoveRecord(DWORD address, CRecBase* record, DWORD flags) {
  return DeleteRecord(address, record, flags);
}
