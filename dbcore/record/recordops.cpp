// The record operations of the base over its number indexes: positions to
// numbers, loading, adding, modifying and deleting one record, handing out
// record numbers. Field, code, level and full-text index keys join through
// the hooks of indexhooks.cpp.
//
// Entries of the three number indexes (all in the information file):
//   external-number index (key 4): value = record number, key = its float
//       position key (the order users see, SORT_CURNO)
//   internal-number index (key 8): value = storage address, key = record
//       number u32, then the record's float key in the external-number index
//   deleted-record index (key 4): value = storage address, key = record number
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/base/baseguard.h"
#include "dbcore/record/recbase.h"
#include "dbcore/util/longaction.h"
#include "dbcore/storage/byteorder.h"

namespace {

// An entry buffer for a number index with its key objects.
struct CNumberEntry {
  alignas(4) BYTE bytes[CNodeItem::HEAD_SIZE + 8] = {};
  CNodeItem* Item() { return reinterpret_cast<CNodeItem*>(bytes); }
  DWORD Number() { return LoadLE32(Item()->GetKey()); }
  void SetNumber(DWORD no) { StoreLE32(Item()->GetKey(), no); }
};

}  // namespace

// ---- numbers ------------------------------------------------------------------------

DWORD CBase::AvailableNo() {
  if (!m_pHead) return 0;
  return ++m_pHead->dwMaxRecNo;
}

void CBase::RecureNo(DWORD no) {
  if (m_pHead && no != 0 && m_pHead->dwMaxRecNo == no) m_pHead->dwMaxRecNo--;
}

int CBase::GetRecNoInfo(DWORD no, CSearchPath& path) {
  if (!m_pIntNoIndex) return 0;
  CNumberEntry entry;
  entry.SetNumber(no);
  CCompareULong key(entry.Item());
  return m_pIntNoIndex->Search(&m_file, &key, BTREE_SEARCH_EXACT, 0, &path) == 1 ? 1 : 0;
}

DWORD CBase::GetRecAddr(DWORD no) {
  if (!m_bExtInfo) return no;
  CBTree* index = m_nSortType == SORT_DELETE ? m_pDelIndex : m_pIntNoIndex;
  if (!index || no == 0) return 0;
  CNumberEntry entry;
  entry.SetNumber(no);
  CCompareULong key(entry.Item());
  if (index->Search(&m_file, &key, BTREE_SEARCH_EXACT, 0, nullptr) != 1) return 0;
  return entry.Item()->GetValue();
}

DWORD CBase::ConvertOrderToNo(DWORD position) {
  if (!m_bExtInfo) return m_bDecrease ? m_dwCount - position + 1 : position;
  if (m_nSortType != SORT_DELETE && m_bDecrease) position = m_dwCount - position + 1;
  CNumberEntry entry;
  switch (m_nSortType) {
    case SORT_CURNO: {
      if (m_pHead && !(m_pHead->dwFlag & DBFLAG_ORDERCHANGED) && m_pHead->dwMaxRecNo == m_pHead->dwRecCount)
        return position <= m_pHead->dwRecCount ? position : 0;
      if (!m_pExtNoIndex) return 0;
      if (m_pExtNoIndex == m_pIntNoIndex) {
        CIndexCursor cursor(&m_file, m_pathIntNo.GetPaths(), nullptr);
        return m_pIntNoIndex->GotoOrder(cursor, position, entry.Item()) ? entry.Number() : 0;
      }
      return m_pExtNoIndex->GotoOrder(m_extNoCursor, position, entry.Item()) ? entry.Item()->GetValue() : 0;
    }
    case SORT_OLDNO: {
      if (!m_pIntNoIndex) return 0;
      CIndexCursor cursor(&m_file, m_pathIntNo.GetPaths(), nullptr);
      return m_pIntNoIndex->GotoOrder(cursor, position, entry.Item()) ? entry.Number() : 0;
    }
    case SORT_DELETE:
      if (!m_pDelIndex) return 0;
      return m_pDelIndex->GotoOrder(m_delCursor, position, entry.Item()) ? entry.Number() : 0;
    case SORT_FIELD:
    case SORT_CODE:
    case SORT_LEVEL:
      // Orders along field, code and level indexes come with those indexes;
      // without one the order falls back to record positions.
      m_nSortType = SORT_CURNO;
      return 0;
    default:
      return 0;
  }
}

DBERROR CBase::AddBaseIndex(DWORD no, DWORD address, DWORD position) {
  if (!m_pIntNoIndex) return FormError(DBERROR_FILE);
  CNumberEntry intEntry;
  intEntry.SetNumber(no);
  intEntry.Item()->SetValue(address);
  const bool separate = m_pExtNoIndex && m_pExtNoIndex != m_pIntNoIndex;
  DWORD extPosition = 0;
  if (separate) {
    CNumberEntry extEntry;
    extEntry.Item()->SetValue(no);
    extPosition = (position == 0 || position > m_pExtNoIndex->GetTotal()) ? m_pExtNoIndex->GetTotal() + 1 : position;
    if (!m_pExtNoIndex->InsertAtOrder(m_extNoCursor, extPosition, extEntry.Item())) {
      SetError("不能添加外部号索引");
      return DBERROR_FILE;
    }
    memcpy(intEntry.Item()->GetKey() + 4, extEntry.Item()->GetKey(), 4);
  }
  CCompareULong key(intEntry.Item());
  if (!m_pIntNoIndex->Insert(&m_file, &key, m_pathIntNo.GetPaths(), BTREE_INSERT_UNIQUE)) {
    // The number must not stay in one index only.
    if (separate) {
      CNumberEntry gone;
      m_pExtNoIndex->DeleteAt(m_extNoCursor, extPosition, gone.Item());
    }
    SetError("不能添加内部号索引");
    return DBERROR_FILE;
  }
  return DBERROR_NULL;
}

// ---- loading ------------------------------------------------------------------------

DBERROR CBase::LoadRecByOrderTo(DWORD position, CRecBase* record, DWORD flags) {
  if (m_bSorted && m_pSortFile) {
    const LONG no = GetSortNo(position);
    if (no <= 0) return FormError(DBERROR_EOF);
    return LoadRecByNoTo(static_cast<DWORD>(no), record, flags);
  }
  if (position == 0 || position > m_dwCount) return FormError(DBERROR_EOF);
  const DWORD no = ConvertOrderToNo(position);
  if (no == 0) return FormError(DBERROR_RECNOTEXIST);
  return LoadRecByNoTo(no, record, flags);
}

DBERROR CBase::LoadFullRecByOrderTo(DWORD position, CRecBase* record, DWORD flags) {
  return LoadRecByOrderTo(position, record, flags | REC_FLAG_READBIN);
}

DBERROR CBase::LoadRecByNoTo(DWORD no, CRecBase* record, DWORD flags) {
  if (!record) return FormError(DBERROR_UNKNOWN);
  return Guarded([&] {
    record->SetNo(no);
    const DWORD address = GetRecAddr(no);
    if (address == 0) return FormError(DBERROR_RECNOTEXIST);
    if (!(flags & REC_LOAD_INTO)) {
      if (record->GetFieldCount() > 0 && record->m_pBase == RealBase())
        record->FreeFields();
      else
        InitRecord(*record);
    }
    DBERROR r = ReadRecord(address, record, flags);
    record->SetModifyFlag(0);
    return r;
  });
}

DBERROR CBase::LoadFullRecByNoTo(DWORD no, CRecBase* record, DWORD flags) {
  return LoadRecByNoTo(no, record, flags | REC_FLAG_READBIN);
}

// ---- adding ------------------------------------------------------------------------

DBERROR CBase::AddRecordByOrder(DWORD position, CRecBase* record, DWORD flags) {
  if (!m_bCanUpdate) return FormError(DBERROR_READONLY);
  if (!record || record->GetFieldCount() == 0) return DBERROR_NULL;
  return Guarded([&] {
    const DWORD total = GetTotalRec();
    DWORD target = position;
    if (target == 0 || target > total + 1 || !m_pExtNoIndex || m_pExtNoIndex == m_pIntNoIndex) target = total + 1;
    if (m_bDecrease) target = total + 2 - target;
    if (target != total + 1) Flag(DBFLAG_ORDERCHANGED, 1);
    DWORD address = 0;
    DBERROR r = DBERROR_NULL;
    int converted = 0;
    const bool indexes = !(flags & REC_FLAG_NOMODIFYINDEX);
    if (!m_bExtInfo) {
      r = AppendRecord(record, address, flags);
      if (r == DBERROR_NULL) SetRecCount(GetTotalRec() + 1, m_dwCount + 1);
    } else {
      if (indexes) r = OpenAllIndexFile();
      if (r == DBERROR_NULL) {
        ConvertCodeContent(record, &converted);
        if (indexes) r = RecordError(record, nullptr);
      }
      if (r == DBERROR_NULL) {
        const DWORD no = AvailableNo();
        record->SetNo(no);
        for (int i = 0; i < record->GetFieldCount(); ++i) {
          CRDField* holder = (*record)[i];
          if (holder->Info().m_dwFlags & FIELD_FLAG_AUTOINC) {
            holder->GetFirstValue()->SetInt(static_cast<LONG>(no));
            break;
          }
        }
        r = AppendRecord(record, address, flags);
        if (r == DBERROR_NULL && indexes) r = AddIndex(record, flags);
        if (r == DBERROR_NULL) r = AddBaseIndex(no, address, target);
        if (r != DBERROR_NULL) {
          // Nothing of a failed add stays behind: its block goes and the
          // number is given back.
          if (address) {
            const CString error = m_strError;
            DeleteRecord(address, record, flags);
            m_strError = error;
          }
          RecureNo(no);
        } else {
          m_pHead->dwRecCount++;
          m_dwCount++;
        }
      }
    }
    if (converted > 0) record->FreeCodeContent();
    if (flags & REC_FLAG_FLUSH) SaveAllCache();
    record->SetModifyFlag(0);
    if (indexes) CloseAllIndexFile();
    return r;
  });
}

// ---- modifying ---------------------------------------------------------------------

DBERROR CBase::ModifyRecordByOrder(DWORD position, CRecBase* record, DWORD flags) {
  const DWORD no = ConvertOrderToNo(position);
  if (no == 0) return DBERROR_RECNOTEXIST;
  return ModifyRecordByNo(no, position, record, flags);
}

DBERROR CBase::ModifyRecordByNo(DWORD no, DWORD, CRecBase* record, DWORD flags) {
  if (!m_bCanUpdate) return FormError(DBERROR_READONLY);
  if (!record || record->GetFieldCount() == 0) return DBERROR_NULL;
  return Guarded([&] {
    record->SetNo(no);
    DWORD newAddress = 0;
    if (!m_bExtInfo) {
      DBERROR r = ModifyRecord(no, record, newAddress, flags);
      if (!(flags & REC_FLAG_NOSETMODIFYFLAG)) record->SetModifyFlag(0);
      if (flags & REC_FLAG_FLUSH) WriteDBHead();
      return r;
    }
    CSearchPath path(m_pIntNoIndex ? m_pIntNoIndex->GetKeySize(0) : 8);
    if (!GetRecNoInfo(no, path)) return FormError(DBERROR_RECNOTEXIST);
    const DWORD address = path.CurItem()->GetValue();
    if (flags & REC_FLAG_MODIFYALL)
      for (int i = 0; i < record->GetFieldCount(); ++i)
        for (CRDFieldContent* value = (*record)[i]->GetFirstValue(); value; value = value->Next())
          value->SetModify(1);
    int converted = 0;
    DBERROR r = OpenAllIndexFile();
    if (r == DBERROR_NULL) {
      ConvertCodeContent(record, &converted);
      r = RecordError(record, nullptr);
      if (r == DBERROR_NULL) r = ModifyRecord(address, record, newAddress, flags);
      if (r == DBERROR_NULL && !(flags & REC_FLAG_NOMODIFYINDEX)) r = ModifyIndex(record, nullptr, flags);
      if (newAddress != 0 && newAddress != address) {
        // The record moved: its entry follows in place.
        CPathNode* node = path.Last();
        node->Current()->SetValue(newAddress);
        node->m_itemMarks[node->m_nCurrent] |= ITEM_MARK_VALUE;
        node->m_nodeMarks |= NODE_MARK_ITEMS;
        if (!m_pIntNoIndex->SaveNode(&m_file, node)) r = FormError(DBERROR_FILE);
      }
    }
    if (converted > 0) record->FreeCodeContent();
    // Moving a record frees its old block, so the free-space index changed
    // too: a flushed modify writes every cache, not the header alone.
    if (flags & REC_FLAG_FLUSH) SaveAllCache();
    if (!(flags & REC_FLAG_NOMODIFYINDEX)) CloseAllIndexFile();
    if (!(flags & REC_FLAG_NOSETMODIFYFLAG)) record->SetModifyFlag(0);
    return r;
  });
}

// ---- deleting ------------------------------------------------------------------------

DBERROR CBase::DeleteRecordByOrder(DWORD position, DWORD flags, CRecBase* record) {
  const DWORD no = ConvertOrderToNo(position);
  if (no == 0) return DBERROR_RECNOTEXIST;
  return DeleteRecordByNo(no, flags, record);
}

DBERROR CBase::DeleteRecordByNo(DWORD no, DWORD flags, CRecBase* record) {
  if (!m_bExtInfo) return Guarded([&] { return DeleteRecord(no, nullptr, flags); });
  return Guarded([&] {
    if (!m_pIntNoIndex) return FormError(DBERROR_RECNOTEXIST);
    CNumberEntry entry;
    entry.SetNumber(no);
    CCompareULong key(entry.Item());
    if (m_pIntNoIndex->Search(&m_file, &key, BTREE_SEARCH_EXACT, 0, nullptr) != 1)
      return FormError(DBERROR_RECNOTEXIST);
    BeginChange();
    Flag(DBFLAG_ORDERCHANGED, 1);
    DBERROR result = DBERROR_NULL;
    if (!m_pIntNoIndex->Delete(&m_file, &key, m_pathIntNo.GetPaths(), 0)) return FormError(DBERROR_FILE);
    const DWORD address = entry.Item()->GetValue();
    if (m_pExtNoIndex && m_pExtNoIndex != m_pIntNoIndex) {
      BYTE* item = m_extNoKey.m_entry;
      memset(item, 0, sizeof m_extNoKey.m_entry);
      m_extNoKey.Item()->SetValue(no);
      memcpy(m_extNoKey.Item()->GetKey(), entry.Item()->GetKey() + 4, 4);
      m_extNoCursor.Forget();
      if (!m_pExtNoIndex->Delete(&m_file, &m_extNoKey.m_key, m_pathExtNo.GetPaths(), BTREE_DELETE_FINDVALUE))
        result = FormError(DBERROR_FILE);
    }
    CRecBase own;
    CRecBase* old = record ? record : &own;
    if (old->GetFieldCount() == 0) InitRecord(*old);
    old->SetNo(no);
    if (ReadRecord(address, old, REC_FLAG_READBIN) == DBERROR_NULL) {
      if (OpenAllIndexFile() == DBERROR_NULL) {
        DBERROR r = DeleteIndex(old, flags);
        if (result == DBERROR_NULL) result = r;
        if (!(flags & REC_FLAG_NOMODIFYINDEX)) CloseAllIndexFile();
      }
    }
    DBERROR r = RemoveRecord(address, old, flags & ~REC_FLAG_NOUNDEL);
    if (r == DBERROR_NULL && m_pDelIndex) {
      CNumberEntry deleted;
      deleted.SetNumber(no);
      deleted.Item()->SetValue(address);
      CCompareULong byNo(deleted.Item());
      if (!m_pDelIndex->Insert(&m_file, &byNo, m_pathDel.GetPaths(), BTREE_INSERT_UNIQUE)) r = FormError(DBERROR_FILE);
    }
    if (result == DBERROR_NULL) result = r;
    if (m_pHead->dwRecCount) m_pHead->dwRecCount--;
    if (m_dwCount) m_dwCount--;
    if (flags & REC_FLAG_FLUSH) {
      SaveAllCache();
      FlushFile();
    }
    old->SetModifyFlag(0);
    return result;
  });
}

DBERROR CBase::UndeleteRec(DWORD, DWORD, DWORD) { return DBERROR_NOTSUPPORT; }

// ---- coded values ----------------------------------------------------------------

DBERROR CBase::ConvertCodeContent(CRecBase*, int* converted) {
  // The code texts of coded values are made where a value is stored (the
  // native record store asks the code tables itself); nothing is held.
  if (converted) *converted = 0;
  return DBERROR_NULL;
}

// ---- records and copies ---------------------------------------------------------------

CRecBase* CBase::NewRecord() {
  try {
    CRecBase* record = new CRecBase;
    InitRecord(*record);
    return record;
  } catch (...) {
    return nullptr;
  }
}

void CBase::InitFromField(CRDFieldInfo& info, CFieldBase* field) {
  CBase* real = RealBase();
  if (!real || !field) return;
  LONG stored = static_cast<LONG>(field->GetWidth());
  const bool native = real->GetDbType() == DWORD(DBTYPE_QEF);
  if (!field->NeedLen(real->GetTypeMap()) || (native && !field->FixLen()) || (native && field->MultiValue()))
    stored = RDFIELD_NOWIDTH;
  info.FromField(field, stored);
}

void CBase::InitRecord(CRecBase& record, CObList& fields) {
  record.Reset();
  const int count = static_cast<int>(fields.GetCount());
  CRDField* holders = count > 0 ? new CRDField[static_cast<size_t>(count)] : nullptr;
  int i = 0;
  for (POSITION pos = fields.GetHeadPosition(); pos; ++i)
    InitFromField(holders[i].Info(), static_cast<CFieldBase*>(fields.GetNext(pos)));
  record.Init(RealBase(), holders, count, 0);
}

void CBase::InitRecord(CRecBase& record) {
  CBase* real = RealBase();
  InitRecord(record, real ? real->m_listField : m_listField);
}

DBERROR CBase::CopyDBRec(CBase* source, DWORD flags, CLongAction* action) {
  DBERROR result = OpenAllIndexFile();
  if (result != DBERROR_NULL) return result;
  CRecBase record;
  source->InitRecord(record);
  record.MallocTempBuf(source->MaxRecSize() + 1);
  const DWORD total = source->GetTotalRec();
  if (action) action->ReStart("正在复制记录...", total);
  // Source field numbers against this base's, matched by name.
  std::vector<std::pair<WORD, WORD>> numbers;
  for (int i = 0; i < record.GetFieldCount(); ++i) {
    CRDField* holder = record[i];
    CFieldBase* mine = holder ? GetFieldByName(holder->Info().m_strName) : nullptr;
    numbers.emplace_back(holder ? holder->Info().m_wNo : 0, mine ? mine->GetNo() : 0);
  }
  for (DWORD position = 1; position <= total; ++position) {
    result = source->LoadRecByOrderTo(position, &record, REC_FLAG_READBIN);
    if (result != DBERROR_NULL) {
      SetError(source->GetError());
      break;
    }
    if (record.IsDeleted() || record.GetFieldCount() == 0) continue;
    for (int i = 0; i < record.GetFieldCount(); ++i) record[i]->Info().m_wNo = numbers[i].second;
    result = AddRecordByOrder(0, &record, flags | REC_FLAG_TEXTINDEX_DIRECTLYMULTIADD);
    for (int i = 0; i < record.GetFieldCount(); ++i) record[i]->Info().m_wNo = numbers[i].first;
    if (result != DBERROR_NULL) break;
    if (action) {
      action->Increase(1);
      if (action->IsCanceled()) {
        result = FormError(DBERROR_CANCEL);
        break;
      }
    }
  }
  record.FreeTempBuf();
  CloseAllIndexFile();
  SaveAllCache();
  return result;
}

