// Starting the current order of a base at a key of its field, code or level
// index, paging through the entries of one level of that index, and the
// description of the index behind the current order.
#include <vector>

#include "dbcore/base/base.h"

namespace {

// The count of the order below the fixed key parts: the entries of the level
// tree under them, or, when every part of the key is fixed, 1 or 0 as the
// index holds that key. The fixed parts are looked up afresh from the top.
DWORD CountBelow(CBTree* index, CIndexCursor& cursor, CMultiKey& key, int fixed) {
  for (int i = 0; i < fixed && i < key.GetCount(); ++i) key.m_items[i].SetValue(0);
  if (fixed < index->LevelCount()) {
    COneLevelBTree tree;
    return index->GetLevelTree(cursor, fixed, tree) ? tree.GetCount() : 0;
  }
  return index->SearchMulti(cursor.m_pFile, key.Keys(), BTREE_SEARCH_EXACT) == 1 ? 1 : 0;
}

// Copies the given keys into the parts from `first` on. A list that fills
// every part is copied too (the key is then looked up whole).
void SetStartKeys(CMultiKey& key, CPtrList& keys, int first) {
  if (first + keys.GetCount() < key.GetCount()) {
    key.SetItemList(keys, first);
    return;
  }
  int part = first;
  for (POSITION pos = keys.GetHeadPosition(); pos && part < key.GetCount(); ++part)
    key.m_items[part] = *static_cast<const CIndexItem*>(keys.GetNext(pos));
}

}  // namespace

DBERROR CBase::StartFieldSort(WORD no, CPtrList& keys) {
  if (m_nSortType != SORT_FIELD || m_nMainField != no) {
    const DBERROR r = SetSortType(SORT_FIELD, -1, -1, no);
    if (r != DBERROR_NULL) return r;
  }
  CFieldBase* field = GetFieldByNo(no);
  if (!field || !field->m_pIndex) return FormError(DBERROR_INDEX);
  m_bSortStart = 1;
  m_nStartKeys = static_cast<LONG>(keys.GetCount());
  SetStartKeys(m_sortKey, keys, 0);
  m_curCursor.Forget();
  if (keys.IsEmpty())
    m_dwCount = field->m_pIndex->GetTree().GetCount();
  else
    m_dwCount = CountBelow(field->m_pIndex, m_curCursor, m_sortKey, m_nStartKeys);
  return DBERROR_NULL;
}

DBERROR CBase::StartCodeSort(WORD no, CPtrList& keys, int first) {
  if (first < 0) return FormError(DBERROR_INDEX);
  if (m_nSortType != SORT_CODE || m_nMainField != no) {
    const DBERROR r = SetSortType(SORT_CODE, -1, -1, no);
    if (r != DBERROR_NULL) return r;
  }
  CFieldBase* field = GetFieldByNo(no);
  if (!field || !field->m_pCodeIndex) return FormError(DBERROR_CODEINDEX);
  m_bSortStart = 1;
  m_nStartKeys = first + static_cast<LONG>(keys.GetCount());
  SetStartKeys(m_sortKey, keys, first);
  m_curCursor.Forget();
  if (keys.IsEmpty())
    m_dwCount = field->m_pCodeIndex->GetTree().GetCount();
  else
    m_dwCount = CountBelow(field->m_pCodeIndex, m_curCursor, m_sortKey, m_nStartKeys);
  return DBERROR_NULL;
}

DBERROR CBase::StartLevelSort(CPtrList& keys, int first) {
  if (first < 0) return FormError(DBERROR_INDEX);
  if (m_nSortType != SORT_LEVEL) {
    const DBERROR r = SetSortType(SORT_LEVEL, -1, -1, 0);
    if (r != DBERROR_NULL) return r;
  }
  if (!m_pLevelIndex) return FormError(DBERROR_LEVELINDEX);
  m_bSortStart = 1;
  m_nStartKeys = first + static_cast<LONG>(keys.GetCount());
  SetStartKeys(m_sortKey, keys, first);
  m_curCursor.Forget();
  if (keys.IsEmpty())
    m_dwCount = m_pLevelIndex->GetTree().GetCount();
  else
    m_dwCount = CountBelow(m_pLevelIndex, m_curCursor, m_sortKey, m_nStartKeys);
  return DBERROR_NULL;
}

DBERROR CBase::StartIndexSort(CPtrList& keys, int first) {
  switch (m_nSortType) {
    case SORT_FIELD: return StartFieldSort(m_nMainField, keys);
    case SORT_LEVEL: return StartLevelSort(keys, first);
    case SORT_CODE: return StartCodeSort(m_nMainField, keys, first);
    default: return FormError(DBERROR_INDEX);
  }
}

DBERROR CBase::StartFieldSort(WORD no, CIndexItem* item) {
  CPtrList keys;
  if (item) keys.AddTail(item);
  return StartFieldSort(no, keys);
}

DBERROR CBase::StartCodeSort(WORD no, CIndexItem* items, int first, int count) {
  CPtrList keys;
  for (int i = 0; items && i < count; ++i) keys.AddTail(&items[i]);
  return StartCodeSort(no, keys, first);
}

DBERROR CBase::StartLevelSort(CIndexItem* items, int first, int count) {
  CPtrList keys;
  for (int i = 0; items && i < count; ++i) keys.AddTail(&items[i]);
  return StartLevelSort(keys, first);
}

DBERROR CBase::GetSortItem(int level, DWORD position, DWORD& count, CPtrList& items) {
  if (!m_bSortStart) {
    count = 0;
    return DBERROR_INDEX;
  }
  CBTree* index = nullptr;
  CFieldBase* main = GetFieldByNo(m_nMainField);
  switch (m_nSortType) {
    case SORT_FIELD:
      index = main ? main->m_pIndex : nullptr;
      if (!index) return DBERROR_INDEX;
      break;
    case SORT_LEVEL:
      index = m_pLevelIndex;
      if (!index) return DBERROR_LEVELINDEX;
      break;
    case SORT_CODE:
      index = main ? main->m_pCodeIndex : nullptr;
      if (!index) return DBERROR_CODEINDEX;
      break;
    default:
      count = 0;
      return FormError(DBERROR_INDEX);
  }
  std::vector<CNodeItem*> list;
  for (POSITION pos = items.GetHeadPosition(); pos;) list.push_back(static_cast<CNodeItem*>(items.GetNext(pos)));
  if (count > list.size()) count = static_cast<DWORD>(list.size());
  // The upper keys of the level are looked up afresh: their trees may have
  // moved since the start.
  for (int i = 0; i < level && i < m_sortKey.GetCount(); ++i) m_sortKey.m_items[i].SetValue(0);
  if (count == 0) return DBERROR_NULL;
  if (!index->GetSortRun(m_curCursor, level, position, count, list.data(), m_bDecrease)) {
    count = 0;
    return FormError(DBERROR_INDEX);
  }
  return DBERROR_NULL;
}

DBERROR CBase::GetSortItem(int level, DWORD position, DWORD& count, CIndexItem* items) {
  CPtrList list;
  for (DWORD i = 0; items && i < count; ++i) list.AddTail(&items[i]);
  return GetSortItem(level, position, count, list);
}

DBERROR CBase::GetLevelIndexInfo(INDEX_INFO& info) {
  if (!m_pLevelIndex) return FormError(DBERROR_INDEX);
  std::vector<const CFieldBase*> fields;
  for (POSITION pos = m_listLevelField.GetHeadPosition(); pos;)
    fields.push_back(static_cast<const CFieldBase*>(m_listLevelField.GetNext(pos)));
  DescribeLevelIndex(info, *m_pLevelIndex, fields.data(), static_cast<int>(fields.size()));
  return DBERROR_NULL;
}

DBERROR CBase::GetIndexInfo(INDEX_INFO& info) {
  switch (m_nSortType) {
    case SORT_FIELD: return GetFieldIndexInfoByNo(m_nMainField, info);
    case SORT_LEVEL: return GetLevelIndexInfo(info);
    case SORT_CODE: return GetCodeIndexInfoByNo(m_nMainField, info);
    default: return FormError(DBERROR_INDEX);
  }
}
