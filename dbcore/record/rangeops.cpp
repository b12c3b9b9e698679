// Record batches over positions of the current order: loading and deleting
// the records of ranges, writing a batch over consecutive positions and
// adding a batch. They change a base only through the single-record
// operations, open the index files once for the whole batch, collect the
// texts of the first failed records, and stop after the record in hand
// when the caller cancels.
#include <algorithm>

#include "dbcore/base/base.h"
#include "dbcore/record/recbase.h"
#include "dbcore/record/recno.h"
#include "dbcore/util/longaction.h"

namespace {

// The texts of the first ERRORMSG_MAX_COUNT failed records, one per line,
// and the code of the first failure.
class CBatchErrors {
 public:
  void Add(DBERROR code, const char* text) {
    if (m_nFailures == 0) m_first = code;
    if (m_nFailures < ERRORMSG_MAX_COUNT) {
      m_strText += text ? text : "";
      m_strText += "\n";
    }
    ++m_nFailures;
  }
  DWORD Failures() const { return m_nFailures; }
  // On the base: its last-error text becomes the collected texts; the
  // result is 0 without failures, else the first failure's code.
  DBERROR Report(CBase* base) const {
    if (m_nFailures == 0) return DBERROR_NULL;
    base->SetError(m_strText);
    return m_first;
  }

 private:
  DWORD m_nFailures = 0;
  DBERROR m_first = DBERROR_NULL;
  CString m_strText;
};

// The positions of a range that the order holds: its start to its end cut
// to `count`; none when the range is empty or starts beyond.
DWORD ClippedSize(const CRange& range, DWORD count) {
  if (range.End() < range.Start() || range.Start() > count || range.Start() == 0) return 0;
  return std::min(range.End(), count) - range.Start() + 1;
}

}  // namespace

DBERROR CBase::LoadRecs(CRange* ranges, DWORD& count, CMoreRecord* batch, DWORD flags, CLongAction* action) {
  ULONGLONG wanted = 0, room = 0;
  for (DWORD i = 0; ranges && i < count; ++i) {
    if (ranges[i].End() >= ranges[i].Start()) wanted += ranges[i].Count();
    room += ClippedSize(ranges[i], m_dwCount);
  }
  const DWORD rangeCount = count;
  count = 0;
  SetError("");
  if (!batch) return FormError(DBERROR_UNKNOWN);
  if (wanted == 0) {
    batch->SetTrueCount(0);
    return DBERROR_NULL;
  }
  // Positions beyond the order end the walk with their error, so room for
  // the positions the order holds (and one more) is enough.
  const DWORD size = static_cast<DWORD>(std::min<ULONGLONG>(wanted, room + 1));
  if (batch->GetMallocCount() < size && !batch->Malloc(size)) return FormError(DBERROR_MEMORY);
  DWORD loaded = 0;
  DBERROR result = DBERROR_NULL;
  for (DWORD i = 0; i < rangeCount && result == DBERROR_NULL; ++i) {
    const CRange& range = ranges[i];
    if (range.End() < range.Start()) continue;
    for (DWORD p = range.Start(); result == DBERROR_NULL; ++p) {
      if (loaded >= size) {
        result = FormError(DBERROR_EOF);
        break;
      }
      CRecBase& record = (*batch)[static_cast<int>(loaded)];
      result = LoadRecByOrderTo(p, &record, flags);
      if (result != DBERROR_NULL) break;
      ++loaded;
      if (action) {
        if (action->IsCanceled()) {
          SetError("动作被终止");
          result = DBERROR_CANCEL;
          break;
        }
        action->SetProcess(GetDbType() == DBTYPE_TEXT ? record.GetNo() : loaded);
      }
      if (p == range.End()) break;
    }
  }
  count = loaded;
  batch->SetTrueCount(loaded);
  return result;
}

DBERROR CBase::DeleteRecs(CRange* ranges, DWORD& count, DWORD flags, CMoreRecord* batch, CLongAction* action) {
  SetError("");
  // Positions beyond the order hold no record to delete.
  DWORD sum = 0;
  for (DWORD i = 0; ranges && i < count; ++i) sum += ClippedSize(ranges[i], m_dwCount);
  const DWORD rangeCount = ranges ? count : 0;
  count = 0;
  if (batch) {
    if (batch->GetMallocCount() < sum && !batch->Malloc(sum)) return FormError(DBERROR_MEMORY);
    batch->SetTrueCount(sum);
  }
  const DWORD each = flags & ~REC_FLAG_FLUSH;
  const DWORD browse = m_dwCount;
  CBatchErrors errors;
  DWORD next = sum;  // the batch record to fill, from the end backwards
  bool cancelled = false;
  // From the last range to the first and each from its end: deleting a
  // position does not move the positions still to come.
  for (DWORD i = rangeCount; i-- > 0 && !cancelled;) {
    const DWORD size = ClippedSize(ranges[i], browse);
    for (DWORD k = 0; k < size && !cancelled; ++k) {
      const DWORD p = ranges[i].Start() + size - 1 - k;
      CRecBase* record = nullptr;
      if (batch && next > 0) {
        record = &(*batch)[static_cast<int>(--next)];
        record->m_pBase = this;
      }
      const DBERROR r = DeleteRecordByOrder(p, each, record);
      if (r != DBERROR_NULL) {
        errors.Add(r, GetError());
        if (record) record->FreeFields();
      } else {
        ++count;
      }
      if (action) {
        if (action->IsCanceled()) {
          FormError(DBERROR_CANCEL);
          cancelled = true;
        } else {
          action->SetProcess(next);
        }
      }
    }
  }
  if (flags & REC_FLAG_FLUSH) SaveAllCache();
  if (cancelled) return DBERROR_CANCEL;
  return errors.Report(this);
}

DBERROR CBase::ModifyAddRecs(CMoreRecord* batch, DWORD& count, DWORD position, DWORD flags, CLongAction* action) {
  count = 0;
  const DWORD each = (flags & ~REC_FLAG_FLUSH) | REC_FLAG_MODIFYALL | REC_FLAG_TEXTINDEX_MULTIADD;
  SetError("");
  int opened = 0, level = 0, third = 0;
  DBERROR result = OpenAllIndexFile(opened, level, third);
  if (result != DBERROR_NULL) return result;
  CBatchErrors errors;
  bool cancelled = false;
  for (DWORD i = 0; batch && i < batch->Count() && !cancelled; ++i) {
    CRecBase* record = &(*batch)[static_cast<int>(i)];
    if (record->GetFieldCount() > 0) {
      DBERROR r;
      if (position != 0 && position <= GetTotalRec())
        r = ModifyRecordByOrder(position, record, each);
      else
        r = AddRecordByOrder(0, record, each);
      if (r == DBERROR_NULL)
        ++count;
      else
        errors.Add(r, GetError());
      if (action) {
        if (action->IsCanceled()) {
          FormError(DBERROR_CANCEL);
          cancelled = true;
        } else {
          action->SetProcess(i);
        }
      }
    }
    if (position != 0) ++position;
  }
  if (flags & REC_FLAG_FLUSH) SaveAllCache();
  if (cancelled) {
    result = DBERROR_CANCEL;
  } else {
    SetError("");
    result = errors.Report(this);
  }
  CloseAllIndexFile(opened, level, third);
  return result;
}

DBERROR CBase::AddRecords(CMoreRecord* batch, DWORD& count, DWORD position, DWORD flags, CLongAction* action) {
  count = 0;
  SetError("");
  int opened = 0, level = 0, third = 0;
  DBERROR result = OpenAllIndexFile(opened, level, third);
  if (result != DBERROR_NULL) return result;
  CBase* own = batch ? batch->GetDB() : nullptr;
  if (batch && own != this) batch->SetDB(this);
  CBatchErrors errors;
  bool cancelled = false;
  for (DWORD i = 0; batch && i < batch->Count() && !cancelled; ++i) {
    CRecBase* record = &(*batch)[static_cast<int>(i)];
    if (record->GetFieldCount() == 0) continue;
    const DBERROR r = AddRecordByOrder(position, record, flags & ~REC_FLAG_FLUSH);
    if (r == DBERROR_NULL) {
      ++count;
      if (position != 0) ++position;
    } else {
      errors.Add(r, GetError());
    }
    if (action) {
      if (action->IsCanceled()) {
        FormError(DBERROR_CANCEL);
        cancelled = true;
      } else {
        action->SetProcess(i);
      }
    }
  }
  if (flags & REC_FLAG_FLUSH) SaveAllCache();
  if (cancelled) {
    result = DBERROR_CANCEL;
  } else {
    SetError("");
    result = errors.Report(this);
  }
  CloseAllIndexFile(opened, level, third);
  if (batch && own != this) batch->SetDB(own);
  return result;
}
