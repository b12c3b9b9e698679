// Where the field, code, level and full-text indexes join the lifecycle and
// the record operations of the base. These bodies cover a base whose fields
// carry no such index: every hook reports success when it has nothing to
// do, and the operations that would have to build or open an index fail.
// The index code itself replaces them.
#include <filesystem>
#include <system_error>

#include "dbcore/base/base.h"
#include "dbcore/base/baseguard.h"

DBERROR CBase::OpenAllIndexFile() { return DBERROR_NULL; }
void CBase::CloseAllIndexFile() {}

int CBase::OpenFieldIndex(CFieldBase* field) { return field->m_pIndex != nullptr; }
int CBase::OpenCodeIndex(CFieldBase* field) { return field->m_pCodeIndex != nullptr; }
int CBase::OpenAutoCode(CFieldBase* field) { return field->m_pCodeTree != nullptr && field->m_pTextTree != nullptr; }
int CBase::CreateAutoCode(CFieldBase*) { return 0; }

int CBase::OpenLevelIndex(int) { return m_pLevelIndex != nullptr; }

void CBase::CloseLevelIndex() {
  m_fileLevel.Abort();
  delete m_pLevelIndex;
  m_pLevelIndex = nullptr;
}

DBERROR CBase::DeleteLevelIndex() {
  if (m_pLevelIndex) {
    m_listLevelField.RemoveAll();
    CloseLevelIndex();
  }
  CString name;
  FormLevelIndexName(name);
  std::error_code ec;
  std::filesystem::remove(static_cast<const char*>(name), ec);
  return DBERROR_NULL;
}

DBERROR CBase::DeleteTextIndexCore() { return DBERROR_NULL; }

void CBase::DeleteFieldIndexOf(CFieldBase* field) {
  delete field->m_pIndex;
  field->m_pIndex = nullptr;
}

void CBase::DeleteCodeIndexOf(CFieldBase* field) {
  delete field->m_pCodeIndex;
  field->m_pCodeIndex = nullptr;
}

void CBase::SaveFieldCaches(CFieldBase*) {}

DBERROR CBase::BuildAllNewIndex(DWORD, CLongAction*) { return DBERROR_NULL; }
DBERROR CBase::AddIndex(CRecBase*, DWORD) { return DBERROR_NULL; }
DBERROR CBase::DeleteIndex(CRecBase*, DWORD) { return DBERROR_NULL; }
DBERROR CBase::ModifyIndex(CRecBase*, CRecBase*, DWORD) { return DBERROR_NULL; }
DBERROR CBase::RecordError(CRecBase*, CRecBase*) { return DBERROR_NULL; }
