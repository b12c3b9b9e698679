// The members of a base that pick their records by a search expression:
// adding or modifying uniquely, and loading, modifying and deleting every
// matching record. They stand on the single-record operations, so every
// kind of base has them; the expression and the query result they need
// belong to this room.
#include <algorithm>

#include "dbcore/base/base.h"
#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/record/recnoset.h"
#include "query/dbexpression.h"
#include "query/expressnode.h"
#include "query/result/query.h"

namespace {

const char MSG_SEARCH_FAILED[] = "查询出错!";

// The texts of the first failed records of a walk, one per line.
struct WALK_ERRORS {
  // Counts every failed record, even those whose text Add leaves out, so Report can tell a clean
  // walk from a failed one whatever the cap on texts.
  DWORD failures = 0;
  CString text;
  void Add(CBase* base) {
    if (failures < ERRORMSG_MAX_COUNT) {
      // The text is taken right after the failed call, because a later record's failure can
      // replace the base's message.
      text += base->GetError();
      text += "\n";
    }
    ++failures;
  }
  // 0 without failures; else 52 with the texts.
  DBERROR Report(CBase* base) const {
    if (failures == 0) return DBERROR_NULL;
    // A walk goes on past failures, so this result can mean partial success: with 1 failure among
    // 100 matches, the other 99 are already done.
    base->SetError(text);
    return DBERROR_UNKNOWN;
  }
};

// The matching record numbers of `expression` on `base`, ascending. 0, or
// 41 with the analyser's message or the search's text.
DBERROR Select(CBase* base, const char* expression, CDBExpression& exp, CRecNoSet& result) {
  CExpressError error;
  // A null expression becomes an empty one, so the analyser is not handed a null pointer.
  if (!exp.Analyse(expression ? expression : "", &error)) {
    base->SetError(error.GetMessage());
    return DBERROR_EXPRESSION;
  }
  CString terms;
  if (exp.Search(terms, result, nullptr) != DBERROR_NULL) {
    base->SetError(MSG_SEARCH_FAILED);
    return DBERROR_EXPRESSION;
  }
  return DBERROR_NULL;
}

// State of one LoadRecs walk. It lives on the caller's stack and reaches the callback as a
// LONG_PTR, so it must outlive the walk.
struct LOAD_WALK {
  CMoreRecord* batch;
  DWORD flags;
  WALK_ERRORS errors;
};

int LoadResultRec(LONG_PTR value, RECNO& entry, DWORD index) {
  LOAD_WALK& walk = *reinterpret_cast<LOAD_WALK*>(value);
  // Returning 0 ends the walk once the batch is full; 1 asks for the next record number.
  if (index >= walk.batch->Count()) return 0;
  CBase* base = walk.batch->GetDB();
  // The position in the result is also the slot in the batch, so a failed load keeps its slot and
  // later records don't move up.
  if (base->LoadRecByNoTo(entry.m_nNo, &(*walk.batch)[int(index)], walk.flags) != DBERROR_NULL) walk.errors.Add(base);
  return 1;
}

struct MODIFY_WALK {
  CBase* base;
  CRecBase* record;
  DWORD flags;
  WALK_ERRORS errors;
};

// Strips the flush flag from each record's call; ModifyRecs flushes once after the walk instead.
int ModifyResultRec(LONG_PTR value, RECNO& entry) {
  MODIFY_WALK& walk = *reinterpret_cast<MODIFY_WALK*>(value);
  // The modified marks stay, so every record gets the same new values.
  const DWORD flags = (walk.flags & ~REC_FLAG_FLUSH) | REC_FLAG_NOSETMODIFYFLAG;
  if (walk.base->ModifyRecordByNo(entry.m_nNo, 0, walk.record, flags) != DBERROR_NULL) walk.errors.Add(walk.base);
  return 1;
}

struct DELETE_WALK {
  CBase* base;
  DWORD flags;
  WALK_ERRORS errors;
};

int DeleteResultRec(LONG_PTR value, RECNO& entry) {
  DELETE_WALK& walk = *reinterpret_cast<DELETE_WALK*>(value);
  // As in ModifyResultRec, flushing is left to the end of the walk. REC_FLAG_NOUNDEL is added
  // whatever the caller passed.
  const DWORD flags = (walk.flags & ~REC_FLAG_FLUSH) | REC_FLAG_NOUNDEL;
  if (walk.base->DeleteRecordByNo(entry.m_nNo, flags, nullptr) != DBERROR_NULL) walk.errors.Add(walk.base);
  return 1;
}

// Does what REC_FLAG_NOSETMODIFYFLAG held back during the walk, going through each field's whole
// chain of values, not just the first.
void ClearModifyMarks(CRecBase* record) {
  for (int i = 0; i < record->GetFieldCount(); ++i)
    for (CRDFieldContent* v = (*record)[i]->GetFirstValue(); v; v = v->Next()) v->SetModify(0);
}

}  // namespace

DBERROR CBase::AddRecordUnique(const char* expression, CRecBase* record, DWORD flags) {
  CDBExpression exp(this);
  CRecNoSet result;
  DBERROR r = Select(this, expression, exp, result);
  if (r != DBERROR_NULL) return r;
  // One match is enough to refuse; the record is added only when the search finds nothing.
  if (result.GetCount() > 0) return FormError(DBERROR_RECALREADYEXIST);
  return AddRecordByOrder(0, record, flags);
}

// Needs exactly one match: 0 gives DBERROR_RECNOTEXIST, 2 or more DBERROR_RECALREADYEXIST, and
// neither touches a record.
DBERROR CBase::ModifyRecordUnique(const char* expression, CRecBase* record, DWORD flags) {
  CDBExpression exp(this);
  CRecNoSet result;
  DBERROR r = Select(this, expression, exp, result);
  if (r != DBERROR_NULL) return r;
  if (result.GetCount() > 1) return FormError(DBERROR_RECALREADYEXIST);
  if (result.GetCount() == 0) return FormError(DBERROR_RECNOTEXIST);
  DWORD only = 0;
  // The set holds a single number here, so the callback stores it through the passed address and
  // stops with 0.
  result.GetAll(
      [](LONG_PTR value, RECNO& entry) {
        *reinterpret_cast<DWORD*>(value) = entry.m_nNo;
        return 0;
      },
      reinterpret_cast<LONG_PTR>(&only));
  return ModifyRecordByNo(only, 0, record, flags);
}

// Does the steps of Select itself, because the same expression object must also analyse the field
// list before the search runs.
DBERROR CBase::LoadRecs(const char* expression, CMoreRecord& batch, const char* fields, DWORD flags) {
  CDBExpression exp(this);
  CExpressError error;
  if (!exp.Analyse(expression ? expression : "", &error)) {
    SetError(error.GetMessage());
    return DBERROR_EXPRESSION;
  }
  CObList listed;
  const bool someFields = fields && *fields;
  if (someFields && !exp.AnalyseFieldEx(fields, listed, &error)) {
    SetError(error.GetMessage());
    return DBERROR_EXPRESSION;
  }
  CString terms;
  CRecNoSet result;
  if (exp.Search(terms, result, nullptr) != DBERROR_NULL) {
    SetError(MSG_SEARCH_FAILED);
    return DBERROR_EXPRESSION;
  }
  // Comes before the count is read, so the batch is sized from the set as FormResult leaves it.
  if (IsQuery()) static_cast<CQuery*>(this)->FormResult(result);
  const DWORD found = DWORD(result.GetCount());
  if (found == 0) {
    batch.SetTrueCount(0);
    return DBERROR_NULL;
  }
  // Memory the caller already allocated is kept and acts as a limit: with 10 matches and room for
  // 4, the first 4 are loaded and the result is still 0. Only an unallocated batch is sized to fit
  // all matches.
  if (batch.GetMallocCount() == 0 && !batch.Malloc(found)) return FormError(DBERROR_MEMORY);
  batch.SetTrueCount(std::min(found, batch.GetMallocCount()));
  for (DWORD i = 0; i < batch.Count(); ++i) {
    if (someFields)
      InitRecord(batch[int(i)], listed);
    else
      InitRecord(batch[int(i)]);
  }
  // Must precede the walk, since LoadResultRec gets its base from the batch.
  batch.SetDB(this);
  LOAD_WALK walk{&batch, flags, {}};
  result.GetAllByIndex(LoadResultRec, reinterpret_cast<LONG_PTR>(&walk));
  return walk.errors.Report(this);
}

DBERROR CBase::ModifyRecs(const char* expression, CRecBase* record, DWORD& count, DWORD flags) {
  count = 0;
  if (!record) return FormError(DBERROR_UNKNOWN);
  CDBExpression exp(this);
  CRecNoSet result;
  DBERROR r = Select(this, expression, exp, result);
  if (r != DBERROR_NULL) return r;
  // Counts the matches, not the successes: records that fail to be modified stay included.
  count = DWORD(result.GetCount());
  int opened = 0, level = 0, third = 0;
  // One open and one close enclose the whole walk; the three values filled in here are handed back
  // to CloseAllIndexFile.
  r = OpenAllIndexFile(opened, level, third);
  if (r != DBERROR_NULL) return r;
  CBase* own = record->m_pBase;
  // The caller's record is tied to this base only for the walk; its own base is put back
  // afterwards.
  record->m_pBase = this;
  MODIFY_WALK walk{this, record, flags, {}};
  result.GetAll(ModifyResultRec, reinterpret_cast<LONG_PTR>(&walk));
  // Only after the last record: clearing earlier would leave the remaining matches without marks
  // showing which values to write.
  ClearModifyMarks(record);
  record->m_pBase = own;
  // The single flush that the callback held back, done while the index files are still open.
  if (flags & REC_FLAG_FLUSH) SaveAllCache();
  CloseAllIndexFile(opened, level, third);
  return walk.errors.Report(this);
}

// All matching numbers are gathered before the first deletion, so deleting can't disturb the
// search. As in ModifyRecs, count is the number of matches, and failures show only in the result
// and the error text.
DBERROR CBase::DeleteRecs(const char* expression, DWORD& count, DWORD flags) {
  count = 0;
  CDBExpression exp(this);
  CRecNoSet result;
  DBERROR r = Select(this, expression, exp, result);
  if (r != DBERROR_NULL) return r;
  count = DWORD(result.GetCount());
  int opened = 0, level = 0, third = 0;
  r = OpenAllIndexFile(opened, level, third);
  if (r != DBERROR_NULL) return r;
  DELETE_WALK walk{this, flags, {}};
  result.GetAll(DeleteResultRec, reinterpret_cast<LONG_PTR>(&walk));
  if (flags & REC_FLAG_FLUSH) SaveAllCache();
  CloseAllIndexFile(opened, level, third);
  return walk.errors.Report(this);
}
