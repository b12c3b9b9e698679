// The multi-value forms of a record's text fields: splitting the first
// value's text into the field's values, and joining a copy's values into one.
#include <cstring>
#include <string>

#include "dbcore/base/base.h"
#include "dbcore/record/recbase.h"
#include "dbcore/util/memory.h"

namespace {

// Both conversions walk the record's fields and touch only character fields marked as
// multi-valued. The mark comes from the base's field definition, or from the record's own field
// flags when the base has no such field. Splitting rewrites the given record in place; merging
// works on the target's copy, so the source keeps its values.
bool IsMultiText(CBase* base, CRDField* holder) {
  CFieldBase* field = base->GetFieldByNo(holder->Info().m_wNo);
  const char type = holder->Info().m_cType;
  const bool multi = field ? field->MultiValue() != 0 : (holder->Info().m_dwFlags & FIELD_FLAG_MULTIVALUE) != 0;
  return multi && (type == FTYPE_CHAR || type == FTYPE_VARCHAR);
}

}  // namespace

void CBase::Split2MultiValues(CRecBase* record) {
  if (!record) return;
  for (int i = 0; i < record->GetFieldCount(); ++i) {
    CRDField* holder = (*record)[i];
    if (!IsMultiText(this, holder)) continue;
    const CRDFieldContent* first = holder->GetFirstValue();
    if (!first->AsString()) continue;
    // Copied first, because these bytes belong to the holder that ModifyByStr is about to change.
    const std::string copy(first->AsString(), first->GetLength());
    holder->ModifyByStr(copy.c_str(), DWORD(copy.size()), 1);
  }
}

void CBase::MergeMultiValues(CRecBase* target, CRecBase* source) {
  if (!target || !source) return;
  target->CopyFrom(source);
  for (int i = 0; i < target->GetFieldCount(); ++i) {
    CRDField* holder = (*target)[i];
    if (!IsMultiText(this, holder) || holder->GetValueCount() < 2) continue;
    char* joined = nullptr;
    DWORD length = 0;
    // The text must be joined while all values still exist; on failure the field keeps them
    // separate.
    if (!holder->GetMultiValueBuf(joined, length, 0, 0, this) || !joined) continue;
    while (holder->GetValueCount() > 1) holder->DeleteAt(static_cast<int>(holder->GetValueCount()) - 1);
    holder->GetFirstValue()->SetValue(joined, length, 1);
    Mem_Free(joined);
  }
}
