// One record's keys in every index of a base: the field and code indexes of
// each field, the level index (every combination of the level fields'
// values) and the uniqueness check that runs before a record is written.
#include <vector>

#include "dbcore/base/base.h"

namespace {

void AppendLine(CString& errors, const char* text) {
  errors += text ? text : "";
  errors += "\n";
}

// The level fields as the key builder takes them.
void LevelFieldList(CObList& fields, CPtrList& out) {
  for (POSITION pos = fields.GetHeadPosition(); pos;) out.AddTail(fields.GetNext(pos));
}

// Visits every combination of the level fields' values: the first field (in
// level order) that has a further value advances and all fields before it
// return to their first values. A field holding no value counts as one
// empty key. False (and no visit) when a level field is missing.
template <class TVisit>
bool ForEachLevelKey(CObList& fields, const CIndexRecord& rec, TVisit visit) {
  std::vector<const CIndexRecord::CFieldKeys*> keys;
  std::vector<std::vector<size_t>> values;  // the distinct values of each level field
  for (POSITION pos = fields.GetHeadPosition(); pos;) {
    const CFieldBase* field = static_cast<const CFieldBase*>(fields.GetNext(pos));
    const CIndexRecord::CFieldKeys* found = rec.Find(field->GetNo());
    if (!found) return false;
    keys.push_back(found);
    values.push_back(CIndexRecord::DistinctKeys(field, found));
  }
  static const CIndexItem s_empty;
  std::vector<size_t> at(keys.size(), 0);
  for (;;) {
    CPtrList items;
    for (size_t i = 0; i < keys.size(); ++i) {
      const size_t value = values[i][at[i]];
      const CIndexItem* item = value < keys[i]->m_keys.size() ? &keys[i]->m_keys[value] : &s_empty;
      items.AddTail(const_cast<CIndexItem*>(item));
    }
    visit(items);
    size_t i = 0;
    for (; i < keys.size(); ++i) {
      if (at[i] + 1 < values[i].size()) {
        ++at[i];
        for (size_t j = 0; j < i; ++j) at[j] = 0;
        break;
      }
    }
    if (i == keys.size()) return true;
  }
}

}  // namespace

// ---- level-index entries of one record ---------------------------------------------------

template <class TChange>
DBERROR CBase::ChangeLevelKeys(const CIndexRecord& rec, const char* failed, bool flush, TChange change) {
  if (!m_pLevelIndex) {
    SetError("多层索引操作失败!");
    return DBERROR_INDEX;
  }
  CPtrList fields;
  LevelFieldList(m_listLevelField, fields);
  const BOOL unique = LevelIdxUnique();
  DBERROR result = DBERROR_NULL;
  const bool complete = ForEachLevelKey(m_listLevelField, rec, [&](const CPtrList& items) {
    CMultiKey key(this);
    if (!key.SetLevelKey(fields, rec.GetRecNo(), &items, unique) || !change(key, unique)) {
      SetError(failed);
      result = DBERROR_INDEX;
    }
  });
  if (!complete) {
    SetError("多层索引操作失败!");
    return DBERROR_INDEX;
  }
  if (flush) SaveLevelIndex();
  return result;
}

DBERROR CBase::AddLevelIndex(const CIndexRecord& rec, DWORD) {
  return ChangeLevelKeys(rec, "添加层次索引出错", false, [this](CMultiKey& key, BOOL unique) {
    return m_pLevelIndex->InsertMulti(&m_fileLevel, key.Keys(), m_pathLevel.GetPaths(),
                                      unique ? BTREE_INSERT_UNIQUE : BTREE_INSERT_BYVALUE);
  });
}

DBERROR CBase::DeleteLevelIndex(const CIndexRecord& rec, DWORD flags) {
  return ChangeLevelKeys(rec, "不能删除层次索引", (flags & REC_FLAG_FLUSH) != 0, [this](CMultiKey& key, BOOL) {
    return m_pLevelIndex->DeleteMulti(&m_fileLevel, key.Keys(), m_pathLevel.GetPaths(), BTREE_DELETE_BYVALUE);
  });
}

DBERROR CBase::ModifyLevelIndex(const CIndexRecord& newRec, const CIndexRecord& oldRec, DWORD flags) {
  if (!newRec.IsModified(m_listLevelField)) return DBERROR_NULL;
  // A new record that lacks some level field keeps that field's old values.
  CIndexRecord merged(newRec.GetRecNo());
  for (POSITION pos = m_listLevelField.GetHeadPosition(); pos;) {
    const CFieldBase* field = static_cast<const CFieldBase*>(m_listLevelField.GetNext(pos));
    const CIndexRecord::CFieldKeys* keys = newRec.Find(field->GetNo());
    if (!keys) keys = oldRec.Find(field->GetNo());
    if (keys) merged.m_fields.push_back(*keys);
  }
  const DBERROR removed = DeleteLevelIndex(oldRec, flags & ~REC_FLAG_FLUSH);
  const DBERROR added = AddLevelIndex(merged, flags);
  return removed != DBERROR_NULL ? removed : added;
}

// ---- all indexes of one record -----------------------------------------------------------

namespace {
enum { KEYS_ADD, KEYS_MODIFY, KEYS_DELETE };
}

// The three record writes share one walk: each field's field index, then
// its code index (skipped when the field index failed), then the level
// index. An index file opened for the step is closed again after it (kept
// open under an open that keeps other writers out).
static DBERROR KeepIndexesInStep(CBase* base, CObList& fields, int op, const CIndexRecord& rec,
                                 const CIndexRecord* old, DWORD flags, CString& errors) {
  for (POSITION pos = fields.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(fields.GetNext(pos));
    int wasOpen = 0;
    if (field->m_pIndex) {
      CBlockFile* file = base->OpenIndexFile(field, wasOpen);
      if (!file) {
        AppendLine(errors, base->GetError());
        continue;
      }
      DBERROR r = op == KEYS_ADD      ? field->AddFieldIndex(base, rec, flags)
                  : op == KEYS_MODIFY ? field->ModifyFieldIndex(base, rec, *old, flags)
                                      : field->DeleteFieldIndex(base, rec, 0);
      if (!wasOpen) base->ReleaseIndexFile(file);
      if (r != DBERROR_NULL) {
        AppendLine(errors, base->GetError());
        continue;
      }
    }
    if (field->m_pCodeIndex) {
      CBlockFile* file = base->OpenCodeIndexFile(field, wasOpen);
      if (!file) {
        AppendLine(errors, base->GetError());
        continue;
      }
      DBERROR r = op == KEYS_ADD      ? field->AddCodeIndex(base, rec, flags)
                  : op == KEYS_MODIFY ? field->ModifyCodeIndex(base, rec, *old, flags)
                                      : field->DeleteCodeIndex(base, rec, 0);
      if (!wasOpen) base->ReleaseIndexFile(file);
      if (r != DBERROR_NULL) AppendLine(errors, base->GetError());
    }
  }
  return DBERROR_NULL;
}

DBERROR CBase::FinishIndexWrite(const std::function<DBERROR()>& levelWrite, CString& errors) {
  // The level index may not have been read yet when the first write to the
  // base is a change: its entries must follow all the same.
  if (!m_pLevelIndex && !m_listLevelField.IsEmpty()) OpenLevelIndex(1);
  if (m_pLevelIndex) {
    int wasOpen = 0;
    if (!OpenLevelIndexFile(wasOpen)) {
      AppendLine(errors, m_strError);
    } else {
      const DBERROR r = levelWrite();
      if (!wasOpen) ReleaseIndexFile(&m_fileLevel);
      if (r != DBERROR_NULL) AppendLine(errors, m_strError);
    }
  }
  m_strError = errors;
  return errors.IsEmpty() ? DBERROR_NULL : DBERROR_INDEX;
}

DBERROR CBase::AddIndex(const CIndexRecord& rec, DWORD flags) {
  CString errors;
  KeepIndexesInStep(this, m_listField, KEYS_ADD, rec, nullptr, flags, errors);
  return FinishIndexWrite([&] { return AddLevelIndex(rec, 0); }, errors);
}

DBERROR CBase::ModifyIndex(const CIndexRecord& newRec, const CIndexRecord& oldRec, DWORD flags) {
  CString errors;
  KeepIndexesInStep(this, m_listField, KEYS_MODIFY, newRec, &oldRec, flags, errors);
  return FinishIndexWrite([&] { return ModifyLevelIndex(newRec, oldRec, flags); }, errors);
}

DBERROR CBase::DeleteIndex(const CIndexRecord& rec, DWORD) {
  CString errors;
  KeepIndexesInStep(this, m_listField, KEYS_DELETE, rec, nullptr, 0, errors);
  return FinishIndexWrite([&] { return DeleteLevelIndex(rec, 0); }, errors);
}

// ---- uniqueness --------------------------------------------------------------------------

DBERROR CBase::CheckOneField(CFieldBase* field, const CIndexRecord::CFieldKeys& keys, DWORD no) {
  CString text;
  if (field->IsIndexUnique()) {
    int wasOpen = 0;
    CBlockFile* file = field->m_pIndex ? OpenIndexFile(field, wasOpen) : nullptr;
    if (!file) return FormError(DBERROR_FIELDINDEX);
    CFieldPrivate p;
    GetFieldPrivate(field, p);
    DBERROR result = DBERROR_NULL;
    for (size_t i : CIndexRecord::DistinctKeys(field, &keys)) {
      if (result != DBERROR_NULL || i >= keys.m_keys.size()) break;
      CMultiKey key(this);
      key.SetFieldKey(field, no, &keys.m_keys[i]);
      const int found = field->m_pIndex->Search(file, key.Keys()[0], BTREE_SEARCH_EXACT, 0,
                                                p.m_pFIPath ? &p.m_pFIPath[0] : nullptr);
      if (found < 0) {
        SetError(field->m_pIndex->GetLastErrorText());
        result = DBERROR_INDEX;
      } else if (found == 1 && key.m_items[0].GetValue() != no) {
        text.Format("字段%s值重复", field->GetName());
        SetError(text);
        result = DBERROR_RDFIELDREP;
      }
    }
    if (!wasOpen) ReleaseIndexFile(file);
    if (result != DBERROR_NULL) return result;
  }
  if (field->IsCodeIndexUnique()) {
    int wasOpen = 0;
    CBlockFile* file = field->m_pCodeIndex ? OpenCodeIndexFile(field, wasOpen) : nullptr;
    if (!file) return FormError(DBERROR_CODEINDEX);
    DBERROR result = DBERROR_NULL;
    for (size_t i : CIndexRecord::DistinctCodes(field, keys)) {
      if (result != DBERROR_NULL) break;
      CMultiKey key(this);
      if (!key.SetCodeKey(field, no, CIndexRecord::CodeText(keys, i), -1)) continue;
      const int found = field->m_pCodeIndex->SearchMulti(file, key.Keys(), BTREE_SEARCH_EXACT);
      if (found < 0) {
        SetError(field->m_pCodeIndex->GetLastErrorText());
        result = DBERROR_INDEX;
      } else if (found == 1 && key.m_items[key.GetCount() - 1].GetValue() != no) {
        text.Format("字段%s值重复", field->GetName());
        SetError(text);
        result = DBERROR_RDFIELDREP;
      }
    }
    if (!wasOpen) ReleaseIndexFile(file);
    if (result != DBERROR_NULL) return result;
  }
  return DBERROR_NULL;
}
