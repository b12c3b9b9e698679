// The record operations of the base: loading, adding, modifying, deleting
// and undeleting one record by position or by number, the check before a
// record is written, record layouts, and the record copy of a whole base.
// They work through the storage hooks of the kind of base and keep the
// base's number indexes and its field, code and level indexes in step.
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
#include "dbcore/record/recno.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/util/longaction.h"

namespace {

// Clears the modified mark of every value of every holder.
void ClearModify(CRecBase* record) {
  for (int i = 0; i < record->GetFieldCount(); ++i)
    for (CRDFieldContent* v = (*record)[i]->GetFirstValue(); v; v = v->Next()) v->SetModify(0);
}

void MarkAllModified(CRecBase* record) {
  for (int i = 0; i < record->GetFieldCount(); ++i)
    for (CRDFieldContent* v = (*record)[i]->GetFirstValue(); v; v = v->Next()) v->SetModify(1);
}

// Binds a record to a base for the time of one call.
class CBoundRecord {
 public:
  // The old base is kept and put back by the destructor, so early returns and exceptions also
  // restore it.
  CBoundRecord(CRecBase* record, CBase* base) : m_pRecord(record), m_pOld(record->m_pBase) {
    record->m_pBase = base;
  }
  ~CBoundRecord() { m_pRecord->m_pBase = m_pOld; }
  // A copy would put the old base back a second time, at a moment nobody expects.
  CBoundRecord(const CBoundRecord&) = delete;
  CBoundRecord& operator=(const CBoundRecord&) = delete;

 private:
  CRecBase* m_pRecord;
  CBase* m_pOld;
};

// The index files a write opened, closed again when it ends.
struct CIndexFiles {
  // The counts start at zero, so the closing call can be made even when the opening was skipped.
  int opened = 0, level = 0, third = 0;
};

}  // namespace

// ---- loading ------------------------------------------------------------------------

DBERROR CBase::LoadRecByOrderTo(DWORD position, CRecBase* record, DWORD flags) {
  CBaseSync sync(this, false);
  if (sync.Result() != DBERROR_NULL) return sync.Result();
  // A sorted result has its own list of numbers, so the position is looked up there and not
  // checked against m_dwCount.
  if (m_bSorted && m_pSortFile) {
    const LONG no = GetSortNo(position);
    if (no <= 0) return FormError(DBERROR_EOF);
    return LoadRecByNoTo(static_cast<DWORD>(no), record, flags);
  }
  if (position == 0 || position > m_dwCount) return FormError(DBERROR_EOF);
  // A position out of range ended above as DBERROR_EOF. A position in range that yields no number
  // is reported as a missing record instead.
  const DWORD no = ConvertOrderToNo(position);
  if (no == 0) return FormError(DBERROR_RECNOTEXIST);
  return LoadRecByNoTo(no, record, flags);
}

DBERROR CBase::LoadFullRecByOrderTo(DWORD position, CRecBase* record, DWORD flags) {
  return LoadRecByOrderTo(position, record, flags | REC_FLAG_READBIN);
}

DBERROR CBase::LoadRecByNoTo(DWORD no, CRecBase* record, DWORD flags) {
  if (!record) return FormError(DBERROR_UNKNOWN);
  CBaseSync sync(this, false);
  if (sync.Result() != DBERROR_NULL) return sync.Result();
  return Guarded([&] {
    // Set before the look-up, so after a failed load the record still carries the number that was
    // asked for.
    record->SetNo(no);
    const DWORD address = GetRecAddr(no);
    if (address == 0) return FormError(DBERROR_RECNOTEXIST);
    // REC_LOAD_OVER is decided here alone; a caller's own setting is dropped, because it holds
    // only when the layout below is really reused.
    flags &= ~REC_LOAD_OVER;
    // REC_LOAD_INTO keeps the caller's layout and values as they are, which is how LoadRecField
    // reads a single field.
    if (!(flags & REC_LOAD_INTO)) {
      // A layout is reused only if it came from the same real base; otherwise it is built anew
      // from this base's fields.
      if (record->GetFieldCount() > 0 && record->m_pBase == RealBase()) {
        // A reader that empties what it does not fill keeps the holders'
        // buffers for the values it sets again.
        if (m_bLoadsOver) {
          record->SetDeleteFlag(0);
          flags |= REC_LOAD_OVER;
        } else {
          record->FreeFields();
        }
      } else {
        InitRecord(*record);
      }
    }
    DBERROR r = ReadRecord(address, record, flags);
    // What was just loaded counts as unmodified, so a later modify sees only the values changed
    // after this point. The marks go even when the read failed.
    ClearModify(record);
    return r;
  });
}

DBERROR CBase::LoadFullRecByNoTo(DWORD no, CRecBase* record, DWORD flags) {
  return LoadRecByNoTo(no, record, flags | REC_FLAG_READBIN);
}

DBERROR CRecBase::LoadRecField(WORD number, DWORD valueNo) {
  CRDField* holder = GetByNo(number);
  if (!holder) return DBERROR_RDFIELDMISS;
  // A value number of 0 means the whole field; any other number picks one value of it.
  if (valueNo != 0) {
    CRDFieldContent* value = holder->GetValueByNo(valueNo);
    return value ? LoadRecField(value) : DBERROR_RDFIELDMISS;
  }
  if (!m_pBase) return DBERROR_RDFIELDMISS;
  // A record of this one field, read as it is and copied back whole.
  CRecBase one;
  one.Init(m_pBase, new CRDField[1], 1, 0);
  one[0]->Info().CopyInfo(holder->Info());
  *one[0] = *holder;
  // Loading sets the number and clears the marks of the record it is given. The separate record
  // keeps that away from the caller's other fields, and REC_LOAD_INTO keeps its one-field layout
  // from being rebuilt.
  const DBERROR r = m_pBase->LoadRecByNoTo(GetNo(), &one, REC_LOAD_INTO);
  // Copied back only on success, so a failed read leaves the old values in place.
  if (r == DBERROR_NULL) *holder = *one[0];
  return r;
}

DBERROR CRecBase::LoadRecField(CRDFieldContent* value) {
  if (!value) return DBERROR_RDFIELDMISS;
  CRDField* holder = nullptr;
  // The value does not name its field, so the holders are searched for this very pointer. A value
  // of another record is not found and gives DBERROR_RDFIELDMISS.
  for (int i = 0; i < GetFieldCount() && !holder; ++i)
    for (CRDFieldContent* v = m_pFields[i].GetFirstValue(); v; v = v->Next())
      if (v == value) holder = &m_pFields[i];
  if (!holder || !m_pBase) return DBERROR_RDFIELDMISS;
  CRecBase one;
  one.Init(m_pBase, new CRDField[1], 1, 0);
  one[0]->Info().CopyInfo(holder->Info());
  one[0]->GetFirstValue()->CopyContent(*value);
  const DBERROR r = m_pBase->LoadRecByNoTo(GetNo(), &one, REC_LOAD_INTO);
  if (r == DBERROR_NULL) value->CopyContent(*one[0]->GetFirstValue());  // its link to the next value stays
  return r;
}

// ---- the check before a write -----------------------------------------------------------

int CBase::IsRecModify(CObList& fields, CRecBase* record) {
  // One modified field of the list is enough. A field the record does not hold counts as
  // unmodified, and so does a missing record.
  if (!record) return 0;
  for (POSITION pos = fields.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(fields.GetNext(pos));
    CRDField* holder = record->GetByNo(field->GetNo());
    if (holder && holder->IsModify()) return 1;
  }
  return 0;
}

// Without an old record the check is for a new one: a field that may not be null must have a
// holder. With an old record, a missing or unmodified holder means the stored value stays, so it
// is passed over.
DBERROR CBase::RecordError(CRecBase* record, CRecBase* old) {
  if (IsNoExtInfo() || !record) return DBERROR_NULL;
  CString text;
  // Holders come in the order of the fields: the next one is tried first.
  int next = 0;
  for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
    CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
    CRDField* holder = next < record->GetFieldCount() ? (*record)[next] : nullptr;
    if (holder && holder->Info().m_wNo == field->GetNo())
      ++next;
    else
      holder = record->GetByNo(field->GetNo());
    if (!holder) {
      if (!old && !field->CanNull()) {
        text.Format("字段%s值为空", field->GetName());
        SetError(text);
        return DBERROR_RDFIELDNULL;
      }
      continue;
    }
    if (old && !holder->IsModify()) continue;
    // Only unique indexes are checked.
    if (!field->IsIndexUnique() && !field->IsCodeIndexUnique()) continue;
    const DBERROR r = CheckOneField(field, holder, record->GetNo());
    if (r != DBERROR_NULL) return r;
  }
  return DBERROR_NULL;
}

// The direction hangs on ShowCode(): code fields are turned into content when it is set and into
// codes when it is not. A failure does not stop the loop, so the other fields are still converted,
// and the last failure is the one returned. The count tells the caller whether there is anything
// to free with FreeCodeContent.
DBERROR CBase::ConvertCodeContent(CRecBase* record, int* converted) {
  if (converted) *converted = 0;
  if (!record) return DBERROR_NULL;
  DBERROR result = DBERROR_NULL;
  for (int i = 0; i < record->GetFieldCount(); ++i) {
    CRDField* holder = (*record)[i];
    if (!(holder->Info().m_dwFlags & FIELD_FLAG_CODE)) continue;
    if (ShowCode()) {
      if (!holder->ConvertToContent(this, converted)) result = FormError(DBERROR_CODE);
    } else if (!holder->ConvertToCode(this, converted)) {
      result = FormError(DBERROR_CONTENT);
    }
  }
  if (result != DBERROR_NULL) SetError("代码/内容转换失败");
  return result;
}

// ---- adding -------------------------------------------------------------------------------

DBERROR CBase::AddRecordByOrder(DWORD position, CRecBase* record, DWORD flags) {
  // Adds in a fixed order: check, take a number, store the data, add the field keys, add the
  // number entries, raise the counts. Each later step needs a result of an earlier one, such as
  // the address, and the undo code relies on this order.
  if (!CanUpdate()) return FormError(DBERROR_READONLY);
  return InOneBatch([&]() -> DBERROR {
    // An empty record is not an error; nothing is added.
    if (!record || record->GetFieldCount() == 0) return DBERROR_NULL;
    CBoundRecord bound(record, this);
    const bool indexes = !(flags & REC_FLAG_NOMODIFYINDEX);
    CIndexFiles files;
    int converted = 0;
    DBERROR result = Guarded([&] {
      const DWORD total = GetTotalRec();
      DWORD target = position;
      // Position 0, a position past the end, or a base without an order of its own all mean the
      // end. With 5 records, 0 and 9 both become 6.
      if (target == 0 || target > total + 1 || !m_pExtNoIndex || m_pExtNoIndex == m_pIntNoIndex) target = total + 1;
      // Turns a shown position into the stored one. With 5 records, 2 becomes 5, which in the
      // descending view of the 6 records is position 2 again; the end, 6, becomes 1.
      if (m_bDecrease) target = total + 2 - target;
      // Once a record stands anywhere but last, positions no longer equal numbers, and this flag
      // turns off the shortcut in ConvertOrderToNo.
      if (target != total + 1) Flag(DBFLAG_ORDERCHANGED, 1);
      DWORD address = 0;
      if (IsNoExtInfo()) {
        DBERROR r = AppendRecord(record, address, flags);
        if (r == DBERROR_NULL) SetRecCount(GetTotalRec() + 1, m_dwCount + 1);
        return r;
      }
      DBERROR r = DBERROR_NULL;
      // The unique check and the key changes below both work on the index files, so they are
      // opened before either.
      if (indexes && (r = OpenAllIndexFile(files.opened, files.level, files.third)) != DBERROR_NULL) return r;
      ConvertCodeContent(record, &converted);
      if (indexes && (r = RecordError(record, nullptr)) != DBERROR_NULL) return r;
      BeginChange();
      // Taken only after the check has passed, so a refused record uses up no number.
      const DWORD no = AvailableNo();
      record->SetNo(no);
      // Holders come in the order of the base's fields: the next field is
      // tried before the list is searched.
      POSITION nextField = m_listField.GetHeadPosition();
      for (int i = 0; i < record->GetFieldCount(); ++i) {
        CRDField* holder = (*record)[i];
        CFieldBase* field = NextFieldIf(nextField, holder->Info().m_wNo);
        if (!field) field = GetFieldByNo(holder->Info().m_wNo);
        if ((field && field->AutoInc()) || (holder->Info().m_dwFlags & FIELD_FLAG_AUTOINC)) {
          // An auto-increment field receives the record number. The search ends here, so only the
          // first such field is filled.
          holder->GetFirstValue()->SetInt(static_cast<LONG>(no));
          break;
        }
      }
      r = AppendRecord(record, address, flags);
      // No key has been written yet, so giving back the number is the whole undo.
      if (r != DBERROR_NULL) {
        RecureNo(no);
        return r;
      }
      CIndexRecord keys;
      if (indexes) {
        MakeIndexRecord(record, keys);
        r = AddIndex(keys, flags);
      }
      if (r == DBERROR_NULL) r = AddBaseIndex(no, address, target);
      if (r != DBERROR_NULL) {
        // Nothing of a failed add stays behind: its keys and its block go and
        // the number is given back, so the next record inherits nothing.
        const CString error = m_strError;
        // The saved error text is put back afterwards because these undo calls may set one of
        // their own.
        if (indexes) DeleteIndex(keys, 0);
        DeleteRecord(address, record, flags);
        RecureNo(no);
        m_strError = error;
        return r;
      }
      // Raised only when data, keys and number entries are all in place, so a failed add never
      // shows in the counts.
      m_pHead->dwRecCount++;
      m_dwCount++;
      return indexes ? TextIndexAfterAdd(record, flags) : DBERROR_NULL;
    });
    if (converted > 0) record->FreeCodeContent();
    if (flags & REC_FLAG_FLUSH) SaveAllCache();
    ClearModify(record);
    CloseAllIndexFile(files.opened, files.level, files.third);
    return result;
  });
}

// ---- modifying ----------------------------------------------------------------------------

DBERROR CBase::ModifyRecordByOrder(DWORD position, CRecBase* record, DWORD flags) {
  const DWORD no = ConvertOrderToNo(position);
  if (no == 0) return DBERROR_RECNOTEXIST;
  return ModifyRecordByNo(no, position, record, flags);
}

// Works in one of two ways. Usually the stored data and the changed keys are rewritten under the
// same number. If a text field changed and the text index already covers the record, it is deleted
// and added again, and the caller's record then carries a new number.
DBERROR CBase::ModifyRecordByNo(DWORD no, DWORD position, CRecBase* record, DWORD flags) {
  if (!CanUpdate()) return FormError(DBERROR_READONLY);
  return InOneBatch([&]() -> DBERROR {
    if (!record || record->GetFieldCount() == 0) return DBERROR_NULL;
    record->SetNo(no);
    // Such a base has no indexes to follow, and the number is passed on as the address.
    if (IsNoExtInfo()) {
      CBoundRecord bound(record, this);
      DWORD newAddress = 0;
      DBERROR r = Guarded([&] { return ModifyRecord(no, record, newAddress, flags); });
      if (!(flags & REC_FLAG_NOSETMODIFYFLAG)) ClearModify(record);
      if (flags & REC_FLAG_FLUSH) WriteDBHead();
      return r;
    }
    // This path is kept to the end of the modify: if the record moves, its new address is written
    // through it.
    CSearchPath path(m_pIntNoIndex ? m_pIntNoIndex->GetKeySize(0) : 8);
    if (!GetRecNoInfo(no, path)) return FormError(DBERROR_RECNOTEXIST);
    const DWORD address = path.CurItem()->GetValue();
    if (flags & REC_FLAG_MODIFYALL) MarkAllModified(record);

    const bool levelModified = IsRecModify(m_listLevelField, record) != 0;
    // Only records the text index has reached need replacing. If its last number is 100, record 40
    // is added again, while record 120 is modified in place.
    const bool reAdd = IsRecModify(m_listTextField, record) && no <= TextIndex_LastNo();
    // The stored values that the indexes need, and only those.
    CObList needed;
    for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
      CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
      CRDField* holder = record->GetByNo(field->GetNo());
      // Loaded are: for a re-add, the fields the caller did not supply; for a changed level field,
      // the whole level key; key fields in every case; and other indexed fields only when
      // modified.
      const bool want = (reAdd && !holder) || (levelModified && field->LevelIndex()) || field->IsKey() ||
                        ((field->m_pIndex || field->m_pCodeIndex) && holder && holder->IsModify());
      if (want) needed.AddTail(field);
    }
    CRecBase old;
    if (!needed.IsEmpty()) {
      InitRecord(old, needed);
      old.SetNo(no);
      // Read before anything is written, since afterwards the old keys could no longer be found.
      if (Guarded([&] { return ReadRecord(address, &old, REC_FLAG_READBIN); }) != DBERROR_NULL)
        return FormError(DBERROR_RECNOTEXIST);
    }

    if (reAdd) {
      // A full-text index cannot change a document in place: the record is
      // replaced by a new one, and the old number stays among the deleted.
      CRecBase fresh;
      InitRecord(fresh);
      for (int i = 0; i < fresh.GetFieldCount(); ++i) {
        CRDField* target = fresh[i];
        CRDField* mine = record->GetByNo(target->Info().m_wNo);
        CRDField* stored = old.GetByNo(target->Info().m_wNo);
        // The caller's value goes before the stored one; a field found in neither stays empty.
        if (mine)
          target->Attach(*mine);
        else if (stored)
          target->Attach(*stored);
      }
      MarkAllModified(&fresh);
      // The delete comes first, because the old record's own unique keys would otherwise make the
      // check in AddRecordByOrder refuse the new one.
      DBERROR r = DeleteRecordByNo(no, 0, nullptr);
      if (r == DBERROR_NULL) {
        r = AddRecordByOrder(position, &fresh, flags);
        if (r == DBERROR_NULL) {
          record->SetNo(fresh.GetNo());
        } else {
          // The live record is never lost: it comes back where it was.
          const CString error = m_strError;
          DWORD at = 0;
          if (TakeOutDeletedNo(no, at) == DBERROR_NULL) {
            int o = 0, l = 0, t = 0;
            OpenAllIndexFile(o, l, t);
            CIndexRecord keys;
            CRecBase back;
            InitRecord(back);
            back.SetNo(no);
            if (ReadRecord(at, &back, REC_FLAG_READBIN) == DBERROR_NULL) {
              // The delete removed the field keys, so they are made again from the full stored
              // record.
              MakeIndexRecord(&back, keys);
              AddIndex(keys, 0);
            }
            if (UndelRec(at, 0) == DBERROR_NULL && AddBaseIndex(no, at, position) == DBERROR_NULL) {
              // DeleteRecordByNo has lowered both counts, so they are raised again once the record
              // and its number entries are back.
              m_pHead->dwRecCount++;
              m_dwCount++;
            }
            CloseAllIndexFile(o, l, t);
          }
          m_strError = error;
        }
      }
      // The attached contents belong to the caller's record and to the old one, so they are
      // released before the fresh record is destroyed.
      for (int i = 0; i < fresh.GetFieldCount(); ++i) fresh[i]->Detach();
      if (!(flags & REC_FLAG_NOSETMODIFYFLAG)) ClearModify(record);
      return r;
    }

    CIndexFiles files;
    int converted = 0;
    CBoundRecord bound(record, this);
    DBERROR result = Guarded([&] {
      DBERROR r = OpenAllIndexFile(files.opened, files.level, files.third);
      if (r != DBERROR_NULL) return r;
      ConvertCodeContent(record, &converted);
      // The old values must be in the same form as the new ones, or ModifyIndex would look for
      // keys that are not in the index.
      if (ShowCode()) ConvertCodeContent(&old, nullptr);
      old.SetNo(no);
      BeginChange();
      // Starts as the present address; a different, nonzero address after ModifyRecord means that
      // the record has moved.
      DWORD newAddress = address;
      r = RecordError(record, &old);
      if (r == DBERROR_NULL) r = ModifyRecord(address, record, newAddress, flags);
      if (r == DBERROR_NULL && !(flags & REC_FLAG_NOMODIFYINDEX)) r = ModifyIndex(record, &old, flags);
      // Done even if ModifyIndex failed, since the data already lies at the new address and the
      // old entry would point to a freed block.
      if (newAddress != 0 && newAddress != address) {
        // The record moved: its entry follows in place.
        CPathNode* node = path.Last();
        node->Current()->SetValue(newAddress);
        // The key, the record number, stays the same, so the entry keeps its place in the tree.
        // The marks note that the value of this one item changed.
        node->m_itemMarks[node->m_nCurrent] |= ITEM_MARK_VALUE;
        node->m_nodeMarks |= NODE_MARK_ITEMS;
        if (!m_pIntNoIndex->SaveNode(&m_file, node)) r = FormError(DBERROR_FILE);
        if (flags & REC_FLAG_FLUSH) FlushIndexHead(m_pIntNoIndex);
      }
      return r;
    });
    if (converted > 0) record->FreeCodeContent();
    // Moving a record frees its old block, so the free-space index changed
    // too: a flushed modify writes every cache, not the header alone.
    if (flags & REC_FLAG_FLUSH) SaveAllCache();
    CloseAllIndexFile(files.opened, files.level, files.third);
    if (!(flags & REC_FLAG_NOSETMODIFYFLAG)) ClearModify(record);
    return result;
  });
}

// ---- deleting -------------------------------------------------------------------------------

DBERROR CBase::DeleteRecordByOrder(DWORD position, DWORD flags, CRecBase* record) {
  const DWORD no = ConvertOrderToNo(position);
  if (no == 0) return DBERROR_RECNOTEXIST;
  return DeleteRecordByNo(no, flags, record);
}

// The number entry goes first and yields the address. The stored values are then read to find the
// field keys, and only after that is the block removed and the number filed among the deleted.
// Later errors do not stop the run; the first one is returned.
DBERROR CBase::DeleteRecordByNo(DWORD no, DWORD flags, CRecBase* record) {
  if (!CanUpdate() || !CanDelete()) return FormError(DBERROR_READONLY);
  return InOneBatch([&]() -> DBERROR {
    if (IsNoExtInfo()) return Guarded([&] { return DeleteRecord(no, nullptr, flags); });
    return Guarded([&] {
      DWORD address = 0;
      DBERROR result = TakeOutBaseIndex(no, address, flags);
      // Nothing has been changed for an unknown number, so this is the one error that ends the
      // delete here.
      if (result == DBERROR_RECNOTEXIST) return result;
      BeginChange();
      // A deleted number leaves a gap, so positions and numbers may no longer be taken as equal.
      Flag(DBFLAG_ORDERCHANGED, 1);
      // The values every index and key needs, loaded in full.
      CObList layout;
      for (POSITION pos = m_listField.GetHeadPosition(); pos;) {
        CFieldBase* field = static_cast<CFieldBase*>(m_listField.GetNext(pos));
        if (field->IsKey() || field->Index() || field->CodeIndex() || field->LevelIndex() || field->TextIndex())
          layout.AddTail(field);
      }
      // A caller's record without a layout gets every field: it keeps the
      // deleted record whole. Otherwise the indexed and key fields are enough.
      CRecBase own;
      CRecBase* old = record ? record : &own;
      // A record that already has a layout is used with just the fields it holds.
      if (old->GetFieldCount() == 0) {
        if (record)
          InitRecord(*old);
        else
          InitRecord(*old, layout);
      }
      old->SetNo(no);
      // Must come before RemoveRecord, since the keys to delete are made from these values.
      DBERROR r = ReadRecord(address, old, REC_FLAG_READBIN);
      if (r == DBERROR_NULL) {
        CIndexFiles files;
        r = OpenAllIndexFile(files.opened, files.level, files.third);
        if (r == DBERROR_NULL) r = DeleteIndex(old, flags);
        CloseAllIndexFile(files.opened, files.level, files.third);
      }
      if (result == DBERROR_NULL) result = r;
      // REC_FLAG_NOUNDEL is kept from RemoveRecord and goes only to FileDeletedNo.
      r = RemoveRecord(address, old, flags & ~REC_FLAG_NOUNDEL);
      if (r == DBERROR_NULL) r = FileDeletedNo(no, address, flags);
      if (result == DBERROR_NULL) result = r;
      // The counts are unsigned, so the test keeps them from wrapping round below zero.
      if (m_pHead->dwRecCount) m_pHead->dwRecCount--;
      if (m_dwCount) m_dwCount--;
      if (flags & REC_FLAG_FLUSH) {
        SaveAllCache();
        FlushFile();
      }
      ClearModify(old);
      return result;
    });
  });
}

// ---- undeleting ---------------------------------------------------------------------------

DBERROR CBase::UndeleteRec(DWORD deletedPosition, DWORD target, DWORD flags) {
  // The first position counts within the deleted records, the target within the live order, where
  // 0 means the end. The entry leaves the deleted index first and is filed there again if a later
  // step fails.
  if (!CanUpdate()) return FormError(DBERROR_READONLY);
  return InOneBatch([&] {
    return Guarded([&] {
      DWORD no = 0, address = 0;
      DBERROR r = TakeOutDeletedAt(deletedPosition, no, address, flags);
      if (r != DBERROR_NULL) return r;
      // Every failure below puts the entry back: the record stays deleted.
      auto putBack = [&](DBERROR error) {
        const CString text = m_strError;
        FileDeletedNo(no, address, 0);
        m_strError = text;
        return error;
      };
      CRecBase record;
      InitRecord(record);
      record.SetNo(no);
      r = ReadRecord(address, &record, 0);
      if (r != DBERROR_NULL) return putBack(r);
      // In the deleted view m_dwCount counts deleted records, so an undelete lowers it; in other
      // views it is raised, and only on success.
      const bool deletedView = m_nSortType == SORT_DELETE;
      if (deletedView && m_dwCount) m_dwCount--;
      CIndexFiles files;
      r = OpenAllIndexFile(files.opened, files.level, files.third);
      // Checked like a new record, because another one may have taken a unique key while this one
      // was deleted.
      if (r == DBERROR_NULL) r = RecordError(&record, nullptr);
      CIndexRecord keys;
      bool keysAdded = false;
      if (r == DBERROR_NULL) {
        BeginChange();
        r = UndelRec(address, flags);
        // With 7 live records the end is position 8.
        if (target == 0) target = m_pHead->dwRecCount + 1;
        if (r == DBERROR_NULL) {
          MakeIndexRecord(&record, keys);
          r = AddIndex(keys, flags);
          // Set even if AddIndex failed, since it may have added some of the keys before that.
          keysAdded = true;
        }
        if (r == DBERROR_NULL) r = AddBaseIndex(no, address, target);
        if (r == DBERROR_NULL) {
          m_pHead->dwRecCount++;
          // The count is already raised here: from 7 to 8, a target of 8 is the end and leaves the
          // order as it was.
          if (target != m_pHead->dwRecCount) Flag(DBFLAG_ORDERCHANGED, 1);
          if (!deletedView) m_dwCount++;
        }
      }
      if (r != DBERROR_NULL) {
        if (keysAdded) {
          const CString text = m_strError;
          DeleteIndex(keys, 0);
          m_strError = text;
        }
        if (deletedView) m_dwCount++;
        putBack(r);
      }
      if (flags & REC_FLAG_FLUSH) SaveAllCache();
      CloseAllIndexFile(files.opened, files.level, files.third);
      return r;
    });
  });
}

// Works from the last range to the first and downwards in each, because an undelete moves later
// deleted positions up by one place. For 2 to 4 it takes 4, 3, 2; starting with 2 would turn 3
// into 2. The ranges must therefore come in rising order.
DBERROR CBase::UndeleteRec(CRange* ranges, DWORD rangeCount, DWORD target, DWORD flags) {
  CIndexFiles files;
  DBERROR result = OpenAllIndexFile(files.opened, files.level, files.third);
  if (result != DBERROR_NULL) return result;
  // The flush is held back from the single steps and done once at the end.
  const DWORD each = flags & ~REC_FLAG_FLUSH;
  for (DWORD i = rangeCount; ranges && i-- > 0;) {
    const CRange& range = ranges[i];
    if (range.End() < range.Start()) continue;
    for (DWORD p = range.End();; --p) {
      // Without the extra information the position is passed on directly as the address.
      const DBERROR r = HasExtInfo() ? UndeleteRec(p, target, each) : UndelRec(p, each);
      // A failure does not stop the remaining records; the last error is returned.
      if (r != DBERROR_NULL) result = r;
      // With target 5 and range 2 to 4, the record at 4 goes to 5, the one at 3 to 6 and the one
      // at 2 to 7. A target of 0 stays 0, so each goes to the end.
      if (target != 0) ++target;
      // Tested before the step down, so a range that starts at 0 ends without wrapping round.
      if (p == range.Start()) break;
    }
  }
  if (flags & REC_FLAG_FLUSH) SaveAllCache();
  CloseAllIndexFile(files.opened, files.level, files.third);
  return result;
}

// ---- records and copies ---------------------------------------------------------------

CRecBase* CBase::NewRecord() {
  // The caller owns the record and must delete it; null means that it could not be made.
  try {
    CRecBase* record = new CRecBase;
    InitRecord(*record);
    return record;
  } catch (...) {
    return nullptr;
  }
}

// The record classes hold the layout rules; the base only names itself.
void CBase::InitFromField(CRDFieldInfo& info, CFieldBase* field) { info.InitFromField(field, this); }

void CBase::InitRecord(CRecBase& record, CObList& fields) { record.Init(this, fields); }

void CBase::InitRecord(CRecBase& record) { record.Init(this); }

// Appends the live records of the source to this base, matching fields by name. One record in the
// source's layout serves for the whole run, so its buffers are used again. A cancel or an error
// ends the loop, but the text copy is still ended, the files closed and the caches saved.
DBERROR CBase::CopyDBRec(CBase* source, DWORD flags, CLongAction* action) {
  CIndexFiles files;
  DBERROR result = OpenAllIndexFile(files.opened, files.level, files.third);
  if (result != DBERROR_NULL) return result;
  int textOpened = 0, textMade = 0;
  result = BeginTextCopy(textOpened, textMade);
  if (result != DBERROR_NULL) {
    CloseAllIndexFile(files.opened, files.level, files.third);
    return result;
  }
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
    // A source field with no namesake here gets number 0.
    numbers.emplace_back(holder ? holder->Info().m_wNo : 0, mine ? mine->GetNo() : 0);
  }
  for (DWORD position = 1; position <= total; ++position) {
    result = source->LoadRecByOrderTo(position, &record, REC_FLAG_READBIN);
    if (result != DBERROR_NULL) {
      // The load failed in the source, so its error text is carried over to this base.
      SetError(source->GetError());
      break;
    }
    if (record.IsDeleted() || record.GetFieldCount() == 0) continue;
    // AddRecordByOrder finds fields by this base's numbers, while the source reads by its own. A
    // field numbered 3 there and 7 here is set to 7 for the add and back to 3 before the next
    // load.
    for (int i = 0; i < record.GetFieldCount(); ++i) record[i]->Info().m_wNo = numbers[i].second;
    result = AddRecordByOrder(0, &record, flags | REC_FLAG_TEXTINDEX_DIRECTLYMULTIADD);
    // Runs before the result is tested, so the source's numbers are restored after a failed add
    // too.
    for (int i = 0; i < record.GetFieldCount(); ++i) record[i]->Info().m_wNo = numbers[i].first;
    if (result != DBERROR_NULL) break;
    if (action) {
      action->Increase(1);
      // Asked only after a whole record is in, so a cancel falls between two records.
      if (action->IsCanceled()) {
        result = FormError(DBERROR_CANCEL);
        break;
      }
    }
  }
  record.FreeTempBuf();
  // Takes the result so far and returns the final one, so a failed or canceled copy is closed here
  // as well.
  result = EndTextCopy(textOpened, textMade, result);
  CloseAllIndexFile(files.opened, files.level, files.third);
  SaveAllCache();
  return result;
}
