// The record hooks of an ODBC base, all through its main recordset. Keyed
// access: a record's address is its key block, and its row is the one whose
// key columns equal the block's values. Direct access: a record's address is
// its row's position in the recordset.
#include <cstring>
#include <vector>

#include "dbcore/base/dberror.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "query/odbc/odbcbase.h"

namespace {

// A requery that fails with the code the hook answers for it.
struct CRequeryFailed {
  DBERROR code;
};

}  // namespace

void CODBC::OpenRecordset() {
  if (HasExtInfo() && m_pRecordset->GetParamCount() != static_cast<int>(m_keys.size())) {
    // Closing drops the parameters: a keyed recordset gets them back.
    if (m_pRecordset->IsOpen()) m_pRecordset->Close();
    m_pRecordset->ResetParams();
    for (CODBCField* field : m_keys) m_pRecordset->AddParamByName(field->GetName());
    CRecBase none;
    InitRecord(none);
    m_pRecordset->SetParamValues(&none);
  }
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

void CODBC::SelectByKeys(CRecBase* keys) {
  if (m_pRecordset->IsOpen() && m_pRecordset->GetParamCount() == static_cast<int>(m_keys.size())) {
    m_pRecordset->SetParamValues(keys);
    if (!m_pRecordset->Requery()) throw CRequeryFailed{DBERROR_ODBC};
    return;
  }
  OpenRecordset();  // with the key parameters, all null
  m_pRecordset->SetParamValues(keys);
  if (!m_pRecordset->Requery()) throw CRequeryFailed{DBERROR_ODBC};
}

void CODBC::SelectByKeyBlock(DWORD address) {
  CRecBase keys;
  InitRecord(keys);
  LoadKeyField(address, &keys);
  SelectByKeys(&keys);
}

DBERROR CODBC::ReadRecord(DWORD address, CRecBase* record, DWORD flags) {
  (void)flags;
  if (m_pInfo == nullptr || record == nullptr) return FormError(DBERROR_FILE);
  if (HasExtInfo()) {
    try {
      SelectByKeyBlock(address);
      // A row another program deleted is no record (never an empty one).
      if (m_pRecordset->IsEOF()) return FormError(DBERROR_RECNOTEXIST);
      m_pRecordset->UpdateRecord(record);
      m_pRecordset->MoveNext();
      if (!m_pRecordset->IsEOF()) return FormError(DBERROR_KEYNOTUNIQUE);
    } catch (const CRequeryFailed& f) {
      return FormError(f.code);
    } catch (const CException& e) {
      return ErrorCode(e);
    }
    Split2MultiValues(record);
    return DBERROR_NULL;
  }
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
  newAddress = address;
  CRecBase work;
  MergeMultiValues(&work, record);
  if (HasExtInfo()) {
    try {
      // The new key must fit before the row changes.
      std::vector<char> check(m_dwKeyLength + 1, 0);
      DBERROR r = FillBufferByKeyFields(check.data(), &work);
      if (r != DBERROR_NULL) return r;
      SelectByKeyBlock(address);
      if (m_pRecordset->IsEOF()) {
        // The row went away: the record comes back as a new row.
        r = AppendRecord(record, newAddress, flags);
        if (r == DBERROR_NULL && newAddress != address && IsBlockAt(address, BLOCK_TAG_RECORD, m_dwKeyLength))
          m_file.FreeBlock(address, m_dwKeyLength);
        return r;
      }
      m_pRecordset->MoveNext();
      if (!m_pRecordset->IsEOF()) return FormError(DBERROR_KEYNOTUNIQUE);
      m_pRecordset->MoveFirst();
      m_pRecordset->Edit();
      m_pRecordset->FillBuffer(&work, flags);
      // An update that reaches no row throws: 49.
      m_pRecordset->Update();
    } catch (const CRequeryFailed&) {
      return FormError(DBERROR_FILE);
    } catch (const CException& e) {
      return ErrorCode(e);
    }
    return ModifyKeyField(address, &work);
  }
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
  CRecBase work;
  MergeMultiValues(&work, record);
  work.SetNo(record->GetNo());
  if (HasExtInfo()) {
    try {
      std::vector<char> check(m_dwKeyLength + 1, 0);
      DBERROR r = FillBufferByKeyFields(check.data(), &work);
      if (r != DBERROR_NULL) return r;
      OpenRecordset();
      m_pRecordset->AddNew();
      m_pRecordset->FillBuffer(&work, flags | 0x80);
      if (!m_pRecordset->Update()) return FormError(DBERROR_ODBC);
      if (!m_pRecordset->Requery()) return FormError(DBERROR_ODBC);
    } catch (const CException& e) {
      return ErrorCode(e);
    }
    return AddKeyField(&work, address);
  }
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
  (void)flags;
  if (m_pInfo == nullptr) return FormError(DBERROR_FILE);
  if (HasExtInfo()) {
    try {
      OpenRecordset();
      // The record's own key values, or its block's when it brings none.
      CRecBase keys;
      InitRecord(keys);
      LoadKeyField(address, &keys);
      if (record != nullptr) {
        for (CODBCField* field : m_keys) {
          CRDField* mine = record->GetByNo(field->GetNo());
          CRDField* into = keys.GetByNo(field->GetNo());
          if (mine != nullptr && into != nullptr && !mine->GetFirstValue()->IsNull()) *into = *mine;
        }
      }
      SelectByKeys(&keys);
      if (m_pRecordset->IsEOF()) return FormError(DBERROR_RECNOTEXIST);
      m_pRecordset->MoveNext();
      if (!m_pRecordset->IsEOF()) return FormError(DBERROR_KEYNOTUNIQUE);
      m_pRecordset->MoveFirst();
      m_pRecordset->Delete();
    } catch (const CRequeryFailed&) {
      return FormError(DBERROR_FILE);
    } catch (const CException& e) {
      return ErrorCode(e);
    }
    if (IsBlockAt(address, BLOCK_TAG_RECORD, m_dwKeyLength)) m_file.FreeBlock(address, m_dwKeyLength);
    return DBERROR_NULL;
  }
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
