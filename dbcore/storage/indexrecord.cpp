// The index form of a record: lookups by field number and modified marks.
#include "dbcore/storage/indexrecord.h"

#include "dbcore/field/fielddef.h"

const CIndexRecord::CFieldKeys* CIndexRecord::Find(WORD no) const {
  for (const CFieldKeys& keys : m_fields)
    if (keys.m_wNo == no) return &keys;
  return nullptr;
}

CIndexRecord::CFieldKeys* CIndexRecord::Find(WORD no) {
  for (CFieldKeys& keys : m_fields)
    if (keys.m_wNo == no) return &keys;
  return nullptr;
}

CIndexRecord::CFieldKeys& CIndexRecord::Add(WORD no, BOOL modified) {
  CFieldKeys* keys = Find(no);
  if (!keys) {
    m_fields.emplace_back();
    keys = &m_fields.back();
  }
  keys->m_wNo = no;
  keys->m_bModified = modified;
  keys->m_keys.clear();
  keys->m_codes.clear();
  return *keys;
}

void CIndexRecord::Remove(WORD no) {
  for (size_t i = 0; i < m_fields.size(); ++i)
    if (m_fields[i].m_wNo == no) {
      m_fields.erase(m_fields.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

int CIndexRecord::IsModified(const CObList& fields) const {
  for (POSITION pos = fields.GetHeadPosition(); pos;) {
    const CFieldBase* field = static_cast<const CFieldBase*>(fields.GetNext(pos));
    const CFieldKeys* keys = Find(field->GetNo());
    if (keys && keys->m_bModified) return 1;
  }
  return 0;
}

void CIndexRecord::SetModifyAll(BOOL modified) {
  for (CFieldKeys& keys : m_fields) keys.m_bModified = modified;
}

void CIndexRecord::TextKey(const char* text, int keySize, CIndexItem& key) {
  key = CIndexItem();
  key.SetString(text ? text : "", keySize, 0);
}
