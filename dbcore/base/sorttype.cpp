// The current order of a base: choosing it (SetSortType) and binding the
// cursor of the current order to the index that gives it.
#include "dbcore/base/base.h"

void CBase::GetSortType(WORD& kind, LONG& decrease, LONG& showCode, WORD& mainField) {
  kind = m_nSortType;
  decrease = m_bDecrease;
  showCode = m_bShowCode;
  mainField = m_nMainField;
}

// Returns null for the orders that have no index here, such as SORT_CURNO and SORT_DELETE, and
// also when the main field number matches no field. Callers must allow for null.
CBTree* CBase::GetSortIndex() {
  CFieldBase* main = GetFieldByNo(m_nMainField);
  switch (m_nSortType) {
    case SORT_FIELD: return main ? main->m_pIndex : nullptr;
    case SORT_LEVEL: return m_pLevelIndex;
    case SORT_CODE: return main ? main->m_pCodeIndex : nullptr;
    default: return nullptr;
  }
}

// Works on the order currently in force, so it has to run before m_nSortType or m_nMainField
// changes. An index kept in the base's own m_file is left open, since aborting it would close the
// base file itself.
void CBase::CloseSortIndexFile() {
  CFieldBase* main = GetFieldByNo(m_nMainField);
  CFieldPrivate p;
  switch (m_nSortType) {
    case SORT_FIELD:
      if (main && GetFieldPrivate(main, p) && p.m_pFIFile && p.m_pFIFile != &m_file) p.m_pFIFile->Abort();
      break;
    case SORT_LEVEL:
      m_fileLevel.Abort();
      break;
    case SORT_CODE:
      if (main && GetFieldPrivate(main, p) && p.m_pCIFile && p.m_pCIFile != &m_file) p.m_pCIFile->Abort();
      break;
    default:
      break;
  }
}

// In decrease and showCode -1 means keep the present value; in kind and mainField 0 does. If the
// new order cannot be bound, the old settings come back and DBERROR_INDEX is returned.
DBERROR CBase::SetSortType(WORD kind, LONG decrease, LONG showCode, WORD mainField) {
  const WORD oldKind = m_nSortType, oldMain = m_nMainField;
  const LONG oldDecrease = m_bDecrease, oldShow = m_bShowCode;
  if (decrease != -1) m_bDecrease = decrease ? 1 : 0;
  if (showCode != -1) m_bShowCode = showCode ? 1 : 0;
  // When the order stays the same the call ends here, with the two flags already updated: (0, 1,
  // -1, 0) just turns on decreasing order. While m_bSortStart is set and showCode is -1, this
  // shortcut is skipped and the order is bound regardless.
  if (!(m_bSortStart && showCode == -1)) {
    if ((kind == 0 && mainField == 0) || (kind == m_nSortType && mainField == m_nMainField)) return DBERROR_NULL;
  }
  m_bSortStart = 0;
  if (!(m_dwOpenFlags & DB_OPEN_OPENALLINDEX)) CloseSortIndexFile();
  if (mainField) m_nMainField = mainField;
  if (kind) m_nSortType = kind;
  // A remote base only records the settings; no local cursor is bound.
  if (m_bRemote) return DBERROR_NULL;
  if (BindSortOrder()) return DBERROR_NULL;

  const bool level = m_nSortType == SORT_LEVEL;
  SetError(level ? "无层次索引!" : "该字段不存在或不能打开索引文件");
  // Saved because binding again below may overwrite m_strError, and the caller should see the
  // first failure.
  const CString error = m_strError;
  // A failed level order falls back to SORT_CURNO, other kinds to the order that was in force
  // before.
  m_nSortType = level ? SORT_CURNO : oldKind;
  m_bDecrease = oldDecrease;
  m_bShowCode = oldShow;
  m_nMainField = oldMain;
  // The previous order's file was closed above: bind it again.
  BindSortOrder();
  m_strError = error;
  return DBERROR_INDEX;
}

// Sets m_dwCount and the cursor for the order in m_nSortType, returning 1 on success and 0 if its
// index or file is unavailable. Each return of 0 comes before the count or cursor is touched.
int CBase::BindSortOrder() {
  CFieldBase* main = GetFieldByNo(m_nMainField);
  switch (m_nSortType) {
    case SORT_CURNO:
      m_extNoCursor.Init(&m_file, m_pathExtNo.GetPaths(), m_extNoKey.m_keys);
      m_dwCount = m_pExtNoIndex ? m_pExtNoIndex->GetTotal() : GetTotalRec();
      return 1;
    case SORT_OLDNO:
      m_sortKey.SetRecNoKey();
      m_curCursor.Init(&m_file, m_pathIntNo.GetPaths(), m_sortKey.Keys());
      m_dwCount = GetTotalRec();
      return 1;
    case SORT_DELETE:
      // The order of deleted records is always ascending, overriding a decrease value that
      // SetSortType has just stored.
      m_bDecrease = 0;
      m_dwCount = m_pDelIndex ? m_pDelIndex->GetTotal() : 0;
      m_curCursor.Init(&m_file, m_pathDel.GetPaths(), m_delKey.m_keys);
      return 1;
    case SORT_FIELD:
    case SORT_CODE: {
      const bool code = m_nSortType == SORT_CODE;
      CFieldPrivate p;
      if (!main || !(code ? main->m_pCodeIndex : main->m_pIndex) || !GetFieldPrivate(main, p)) return 0;
      int wasOpen = 0;
      CBlockFile* file = code ? OpenCodeIndexFile(main, wasOpen) : OpenIndexFile(main, wasOpen);
      if (!file) return 0;
      if (code) {
        // The key is prepared before the cursor is initialised with it; a code key can fail, which
        // ends the binding.
        if (!m_sortKey.SetCodeKey(main, 0, nullptr, 0)) return 0;
        m_dwCount = main->m_pCodeIndex->GetTotal();
        m_curCursor.Init(file, p.m_pCIPath, m_sortKey.Keys());
      } else {
        m_sortKey.SetFieldKey(main, 0, nullptr);
        m_dwCount = main->m_pIndex->GetTotal();
        m_curCursor.Init(file, p.m_pFIPath, m_sortKey.Keys());
      }
      return 1;
    }
    case SORT_LEVEL: {
      // The level index is opened on first need, and only if level fields are defined.
      if (!m_pLevelIndex && !m_listLevelField.IsEmpty()) OpenLevelIndex(1);
      int wasOpen = 0;
      if (!m_pLevelIndex || !OpenLevelIndexFile(wasOpen)) return 0;
      CPtrList fields;
      for (POSITION pos = m_listLevelField.GetHeadPosition(); pos;) fields.AddTail(m_listLevelField.GetNext(pos));
      if (!m_sortKey.SetLevelKey(fields, 0, nullptr, LevelIdxUnique())) return 0;
      m_dwCount = m_pLevelIndex->GetTotal();
      m_curCursor.Init(&m_fileLevel, m_pathLevel.GetPaths(), m_sortKey.Keys());
      return 1;
    }
    default:
      return 1;
  }
}
