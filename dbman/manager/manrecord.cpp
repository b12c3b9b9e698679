// Records of the management tables and rights letters (see manrecord.h).
#include "dbman/manager/manrecord.h"

#include <cstring>

const char* const DBRIGHT_ALL = "rwdceNSZFICADMLXTP";

IMPLEMENT_DYNAMIC(CManRecord, CRecBase)
IMPLEMENT_DYNAMIC(CUser, CManRecord)
IMPLEMENT_DYNAMIC(CResource, CManRecord)

void CDBRight::Add(const char* letters) {
  for (const char* p = letters; p && *p; ++p)
    if (m_strRight.Find(*p) < 0) m_strRight += *p;
}

void CDBRight::Remove(const char* letters) {
  CString kept;
  for (const char* p = m_strRight; *p; ++p)
    if (!letters || !strchr(letters, *p)) kept += *p;
  m_strRight = kept;
}

int CDBRight::Contain(const char* letters) const {
  for (const char* p = letters; p && *p; ++p)
    if (m_strRight.Find(*p) < 0) return 0;
  return 1;
}

const char* CManRecord::FieldText(const char* name) {
  CRDField* field = FieldValueByName(name);
  if (!field) return nullptr;
  CRDFieldContent* value = field->GetFirstValue();
  if (!value || value->IsNull()) return nullptr;
  return value->AsString();
}

int CManRecord::ContainRight(const char* letters) {
  if (NoFields()) return 1;
  return CDBRight(Rights()).Contain(letters);
}
