// Position operations inside a base: copies of one record at a run of
// positions, copies and overwrites of a range of records, moving a range of
// records in the external-number order, and setting one field of the
// records of ranges.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/record/recbase.h"
#include "dbcore/record/recno.h"

namespace {

// The index files a position operation opened, closed when it ends.
struct CIndexFiles {
  int opened = 0, level = 0, third = 0;
};

}  // namespace

DBERROR CBase::DupRec(DWORD first, DWORD last, DWORD source) {
  CRecBase record;
  DBERROR r = LoadRecByOrderTo(source, &record, REC_FLAG_READBIN);
  if (r != DBERROR_NULL) return r;
  CIndexFiles files;
  r = OpenAllIndexFile(files.opened, files.level, files.third);
  if (r != DBERROR_NULL) return r;
  for (DWORD p = first; p <= last && p != 0; ++p) {
    AddRecordByOrder(p, &record, 0);  // each copy is a record of its own; a failed one does not stop the rest
    if (p == 0xFFFFFFFF) break;
  }
  SaveAllCache();
  CloseAllIndexFile(files.opened, files.level, files.third);
  return DBERROR_NULL;
}

// The record numbers at positions first to last, fixed before anything is
// copied: copies put in front of the range would otherwise shift it under
// the walk and copy one record twice.
static std::vector<DWORD> NumbersOf(CBase* base, DWORD first, DWORD last) {
  std::vector<DWORD> numbers;
  const DWORD end = std::min(last, base->GetRecCount());
  for (DWORD p = first; p <= end && p != 0; ++p) {
    numbers.push_back(base->ConvertOrderToNo(p));
    if (p == 0xFFFFFFFF) break;
  }
  return numbers;
}

DBERROR CBase::CopyRec(DWORD first, DWORD last, DWORD target) {
  CIndexFiles files;
  DBERROR r = OpenAllIndexFile(files.opened, files.level, files.third);
  if (r != DBERROR_NULL) return r;
  CRecBase record;
  InitRecord(record);
  record.MallocTempBuf(MaxRecSize() + 1);
  for (DWORD no : NumbersOf(this, first, last)) {
    // Loaded in full: a copy must not lose a long value that a lazy read
    // leaves in the store.
    if (no != 0 && LoadRecByNoTo(no, &record, REC_FLAG_READBIN) == DBERROR_NULL &&
        AddRecordByOrder(target, &record, REC_FLAG_READBIN) == DBERROR_NULL && target != 0)
      ++target;
    record.FreeFields();
  }
  record.FreeTempBuf();
  SaveAllCache();
  CloseAllIndexFile(files.opened, files.level, files.third);
  return DBERROR_NULL;
}

DBERROR CBase::OverwriteRec(DWORD first, DWORD last, DWORD target) {
  CIndexFiles files;
  DBERROR r = OpenAllIndexFile(files.opened, files.level, files.third);
  if (r != DBERROR_NULL) return r;
  CRecBase record;
  InitRecord(record);
  record.MallocTempBuf(MaxRecSize() + 1);
  for (DWORD no : NumbersOf(this, first, last)) {
    if (no != 0 && LoadRecByNoTo(no, &record, REC_FLAG_READBIN) == DBERROR_NULL) {
      if (target != 0 && target <= m_dwCount) {
        ModifyRecordByOrder(target, &record, REC_FLAG_MODIFYALL);
        ++target;
      } else if (AddRecordByOrder(target, &record, 0) == DBERROR_NULL && target != 0) {
        ++target;
      }
    }
    record.FreeFields();
  }
  record.FreeTempBuf();
  SaveAllCache();
  CloseAllIndexFile(files.opened, files.level, files.third);
  return DBERROR_NULL;
}

DBERROR CBase::MoveRec(DWORD first, DWORD last, DWORD target) {
  if (IsNoExtInfo() || !m_pExtNoIndex || m_pExtNoIndex == m_pIntNoIndex) {
    SetError("无扩展信息");
    return DBERROR_NOTSUPPORT;
  }
  if (last < first) return DBERROR_NULL;
  struct CTaken {
    bool taken = false;
    DWORD no = 0;
  };
  // From the last to the first, so that the positions still to take stay put.
  std::vector<CTaken> kept;
  kept.reserve(std::min<DWORD>(last - first + 1, m_pExtNoIndex->GetTotal() + 1));
  alignas(4) BYTE bytes[CNodeItem::HEAD_SIZE + 8] = {};
  CNodeItem* entry = reinterpret_cast<CNodeItem*>(bytes);
  const DWORD end = std::min(last, m_pExtNoIndex->GetTotal());
  for (DWORD p = end; p >= first && p != 0; --p) {
    CTaken one;
    if (m_pExtNoIndex->DeleteAt(m_extNoCursor, p, entry)) {
      one.taken = true;
      one.no = entry->GetValue();
    }
    kept.push_back(one);
    if (p == first) break;
  }
  const DWORD count = m_pExtNoIndex->GetTotal();
  if (target > count + 1) target = count + 1;
  if (target == 0) target = 1;
  // Back in their own order: the one taken at `first` goes in first.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (!it->taken) continue;
    BYTE key[4];
    if (!InsertOrderEntry(it->no, target, key)) continue;
    SetOrderKeyOfNo(it->no, key);
    ++target;
  }
  if (m_pHead) m_pHead->dwFlag |= DBFLAG_ORDERCHANGED;
  return DBERROR_NULL;
}

DBERROR CBase::DupRecField(CRange* ranges, LONG count, short no, char* value) {
  CFieldBase* field = GetFieldByNo(static_cast<WORD>(no));
  if (!field) return FormError(DBERROR_FIELDNOTEXIST);
  // The field's index files, open for the whole run.
  CFieldPrivate handles;
  GetFieldPrivate(field, handles);
  int fieldOpened = 0, codeOpened = 0, levelOpened = 0;
  CBlockFile* fieldFile = nullptr;
  CBlockFile* codeFile = nullptr;
  auto closeAll = [&] {
    if (fieldFile && !fieldOpened && fieldFile != &m_file) fieldFile->Abort();
    if (codeFile && !codeOpened) codeFile->Abort();
    if (levelOpened == 0 && field->LevelIndex() && m_pLevelIndex) m_fileLevel.Abort();
  };
  if (field->m_pIndex && !(fieldFile = OpenIndexFile(field, fieldOpened))) {
    SetError("不能打开字段索引");
    return DBERROR_INDEX;
  }
  if (field->m_pCodeIndex && !(codeFile = OpenCodeIndexFile(field, codeOpened))) {
    closeAll();
    SetError("不能打开代码索引");
    return DBERROR_INDEX;
  }
  levelOpened = 1;
  if (field->LevelIndex() && !m_listLevelField.IsEmpty()) {
    if (!m_pLevelIndex) OpenLevelIndex(1);
    if (!m_pLevelIndex || !OpenLevelIndexFile(levelOpened)) {
      levelOpened = 1;
      closeAll();
      SetError("不能层次字段索引");
      return DBERROR_INDEX;
    }
  }
  CObList one;
  one.AddTail(field);
  CRecBase record;
  InitRecord(record, one);
  record[0]->ModifyByStr(value ? value : "", value ? DWORD(strlen(value)) : 0, 0);
  for (LONG i = 0; ranges && i < count; ++i) {
    const DWORD browse = m_dwCount;
    if (ranges[i].Start() > browse || ranges[i].End() < ranges[i].Start() || ranges[i].Start() == 0) continue;
    const DWORD end = std::min(ranges[i].End(), browse);
    // Numbers first: a change that gives a record a new number must not
    // shift the walk.
    std::vector<std::pair<DWORD, DWORD>> targets;
    for (DWORD p = ranges[i].Start(); p <= end; ++p) targets.emplace_back(ConvertOrderToNo(p), p);
    for (const auto& [number, position] : targets)
      if (number != 0) ModifyRecordByNo(number, position, &record, REC_FLAG_MODIFYALL);
  }
  SaveAllCache();
  closeAll();
  return DBERROR_NULL;
}
