// Records in the form the indexes take them: the index key of every value
// of every indexed field a record holds, and the record forms of the index
// bookkeeping, which go through that form.
#include <memory>

#include "dbcore/base/base.h"
#include "dbcore/record/recbase.h"

namespace {

// Fills the keys of one value: a user-code field while the base does not
// show codes is indexed by its code form when it has one, every other value
// by itself.
void AddValueKeys(CBase* base, CFieldBase* field, CRDFieldContent* value, CIndexRecord::CFieldKeys& keys) {
  std::unique_ptr<CRDFieldContent> code;
  const CRDFieldContent* keyed = value;
  if (field->Code() && !base->ShowCode()) {
    code.reset(value->ToCode(base));
    if (code) keyed = code.get();
  }
  CIndexItem key;
  keyed->FillIndexValue(key);
  keys.m_keys.push_back(key);
  if (field->CodeIndex()) keys.m_codes.push_back(CString(keyed->AsString() ? keyed->AsString() : ""));
}

}  // namespace

void CBase::MakeIndexRecord(CRecBase* record, CIndexRecord& out) {
  out.RemoveAll();
  out.SetRecNo(record ? record->GetNo() : 0);
  if (!record) return;
  // Holders come in the order of the base's fields: the next field is tried
  // before the list is searched.
  POSITION nextField = m_listField.GetHeadPosition();
  for (int i = 0; i < record->GetFieldCount(); ++i) {
    CRDField* holder = (*record)[i];
    CFieldBase* field = NextFieldIf(nextField, holder->Info().m_wNo);
    if (!field) field = GetFieldByNo(holder->Info().m_wNo);
    if (!field || !(field->Index() || field->CodeIndex() || field->LevelIndex())) continue;
    CIndexRecord::CFieldKeys& keys = out.Add(field->GetNo(), holder->IsModify());
    for (CRDFieldContent* value = holder->GetFirstValue(); value; value = value->Next())
      AddValueKeys(this, field, value, keys);
  }
}

DBERROR CBase::ReadIndexRecord(DWORD address, DWORD no, CObList& fields, CIndexRecord& out) {
  CRecBase record;
  InitRecord(record, fields);
  record.SetNo(no);
  const DBERROR r = ReadRecord(address, &record, REC_FLAG_READBIN);
  if (r != DBERROR_NULL) return r;
  MakeIndexRecord(&record, out);
  return DBERROR_NULL;
}

// ---- the record forms ----------------------------------------------------------------

DBERROR CBase::AddIndex(CRecBase* record, DWORD flags) {
  CIndexRecord rec;
  MakeIndexRecord(record, rec);
  return AddIndex(rec, flags);
}

DBERROR CBase::ModifyIndex(CRecBase* record, CRecBase* old, DWORD flags) {
  CIndexRecord now, before;
  MakeIndexRecord(record, now);
  MakeIndexRecord(old, before);
  return ModifyIndex(now, before, flags);
}

DBERROR CBase::DeleteIndex(CRecBase* record, DWORD flags) {
  CIndexRecord rec;
  MakeIndexRecord(record, rec);
  return DeleteIndex(rec, flags);
}

DBERROR CBase::AddLevelIndex(CRecBase* record, DWORD flags) {
  CIndexRecord rec;
  MakeIndexRecord(record, rec);
  return AddLevelIndex(rec, flags);
}

DBERROR CBase::ModifyLevelIndex(CRecBase* record, CRecBase* old, DWORD flags) {
  CIndexRecord now, before;
  MakeIndexRecord(record, now);
  MakeIndexRecord(old, before);
  return ModifyLevelIndex(now, before, flags);
}

DBERROR CBase::DeleteLevelIndex(CRecBase* record, DWORD flags) {
  CIndexRecord rec;
  MakeIndexRecord(record, rec);
  return DeleteLevelIndex(rec, flags);
}

DBERROR CBase::CheckOneField(CFieldBase* field, CRDField* value, DWORD no) {
  if (!field || !value) return DBERROR_NULL;
  // Only unique indexes are checked: no keys to make for the other fields.
  if (!field->IsIndexUnique() && !field->IsCodeIndexUnique()) return DBERROR_NULL;
  CIndexRecord rec(no);
  CIndexRecord::CFieldKeys& keys = rec.Add(field->GetNo(), value->IsModify());
  for (CRDFieldContent* v = value->GetFirstValue(); v; v = v->Next()) AddValueKeys(this, field, v, keys);
  return CheckOneField(field, keys, no);
}

// ---- the field's record forms -----------------------------------------------------------

namespace {

CBase* BaseOf(CRecBase* rec) { return rec ? rec->m_pBase : nullptr; }

}  // namespace

DBERROR CFieldBase::AddFieldIndex(CRecBase* rec, DWORD flags) {
  CBase* base = BaseOf(rec);
  if (!base) return DBERROR_INDEX;
  CIndexRecord keys;
  base->MakeIndexRecord(rec, keys);
  return AddFieldIndex(base, keys, flags);
}

DBERROR CFieldBase::AddCodeIndex(CRecBase* rec, DWORD flags) {
  CBase* base = BaseOf(rec);
  if (!base) return DBERROR_INDEX;
  CIndexRecord keys;
  base->MakeIndexRecord(rec, keys);
  return AddCodeIndex(base, keys, flags);
}

DBERROR CFieldBase::ModifyFieldIndex(CRecBase* newRec, CRecBase* oldRec, DWORD flags) {
  CBase* base = BaseOf(newRec);
  if (!base) return DBERROR_INDEX;
  CIndexRecord now, before;
  base->MakeIndexRecord(newRec, now);
  base->MakeIndexRecord(oldRec, before);
  return ModifyFieldIndex(base, now, before, flags);
}

DBERROR CFieldBase::ModifyCodeIndex(CRecBase* newRec, CRecBase* oldRec, DWORD flags) {
  CBase* base = BaseOf(newRec);
  if (!base) return DBERROR_INDEX;
  CIndexRecord now, before;
  base->MakeIndexRecord(newRec, now);
  base->MakeIndexRecord(oldRec, before);
  return ModifyCodeIndex(base, now, before, flags);
}

DBERROR CFieldBase::DeleteFieldIndex(CRecBase* rec, DWORD flags) {
  CBase* base = BaseOf(rec);
  if (!base) return DBERROR_INDEX;
  CIndexRecord keys;
  base->MakeIndexRecord(rec, keys);
  return DeleteFieldIndex(base, keys, flags);
}

DBERROR CFieldBase::DeleteCodeIndex(CRecBase* rec, DWORD flags) {
  CBase* base = BaseOf(rec);
  if (!base) return DBERROR_INDEX;
  CIndexRecord keys;
  base->MakeIndexRecord(rec, keys);
  return DeleteCodeIndex(base, keys, flags);
}
