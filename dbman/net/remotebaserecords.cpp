// The remote base's field changes, record writes, record copies, batches and
// the operations on the records an expression selects: each one exchange;
// the local description changes only after the server agreed, and the
// record counts follow the server's.
#include "dbcore/field/fielddef.h"
#include "dbcore/record/recbase.h"
#include "dbman/net/dbbody.h"
#include "dbman/net/dbclientsocket.h"
#include "dbman/net/recordbody.h"
#include "dbman/net/remotebase.h"

namespace {

const LONG WAIT_FOREVER = -1;

DBERROR Code(WORD code) { return static_cast<DBERROR>(code); }

// A field description sent with its number member holding a position; the
// caller's number comes back as it was.
class CNumberAs {
 public:
  // m_wOld is read in the initializer list, before the body overwrites the number.
  CNumberAs(CFieldBase* field, WORD number) : m_pField(field), m_wOld(field->GetNo()) { field->SetNo(number); }
  // Runs on the early return after a network failure too, so the caller's field is restored on
  // each way out of the block.
  ~CNumberAs() { m_pField->SetNo(m_wOld); }

 private:
  // Borrowed, not owned; the field must outlive this object.
  CFieldBase* m_pField;
  WORD m_wOld;
};

}  // namespace

// ---- fields ------------------------------------------------------------------------------

DBERROR CRemoteBase::AddFieldByOrder(CFieldBase* field, WORD order, int keep) {
  (void)keep;  // the server gives the number
  if (field == nullptr) return FormError(DBERROR_UNKNOWN);
  CAddFieldReply reply;
  {
    // The inner block must end before the server's number is stored, or the destructor would put
    // the old one back over it. A field numbered 0 added at order 3 travels as 3, returns to 0,
    // and then takes the server's number, say 17.
    CNumberAs at(field, order);
    CAddField request(field);
    if (!GetInfo(DBOP_ADDFIELD_ORDER, &request, &reply, DBOP_ADDFIELD_REPLY, TRUE, WAIT_FOREVER))
      return FormError(DBERROR_NETWORK);
  }
  // The reply carries a code and no text.
  if (reply.m_wCode != DBERROR_NULL) return FormError(Code(reply.m_wCode));
  // Clears the text of an earlier error, since this reply brings none to replace it.
  SetError("");
  field->SetNo(reply.m_wField);
  // Passes 1 for keep whatever the caller asked, because the field already carries the number the
  // server chose.
  return CBase::AddFieldByOrder(field, order, 1);
}

DBERROR CRemoteBase::ModifyFieldByOrder(CFieldBase* field, WORD order) {
  if (field == nullptr) return FormError(DBERROR_UNKNOWN);
  CDBError reply;
  {
    // Leaving this block restores the field's own number, so the base call below gets the real
    // number in the field and the position as a separate argument.
    CNumberAs at(field, order);
    CAddField request(field);
    if (!GetInfo(DBOP_MODIFYFIELD_ORDER, &request, &reply, DBOP_MODIFYFIELD_REPLY, TRUE, WAIT_FOREVER))
      return FormError(DBERROR_NETWORK);
  }
  SetError(reply.m_strMessage);
  // Returned without FormError, so the server's message set just above stays as the error text.
  if (reply.m_wCode != DBERROR_NULL) return Code(reply.m_wCode);
  return CBase::ModifyFieldByOrder(field, order);
}

// ---- single records -------------------------------------------------------------------

DBERROR CRemoteBase::AddRecordByOrder(DWORD position, CRecBase* record, DWORD flags) {
  if (record == nullptr) return FormError(DBERROR_UNKNOWN);
  // The request has no position argument of its own, so the position travels as the record's
  // number. Success replaces it: a record added at position 5 may come back numbered 120.
  record->SetNo(position);
  CAddRecord request(record, flags);
  CAddRecordReply reply;
  if (!GetInfo(DBOP_ADDRECORD_ORDER, &request, &reply, DBOP_ADDRECORD_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  SetError(reply.m_strMessage);
  if (reply.m_wCode == DBERROR_NULL) {
    record->SetNo(reply.m_dwRecord);
    SetRecCount(reply.m_dwFirst, reply.m_dwSecond);
  }
  return Code(reply.m_wCode);
}

// The record is named by its number, and the position goes along as a separate value. The record
// counts are left alone, as a change adds no record.
DBERROR CRemoteBase::ModifyRecordByNo(DWORD no, DWORD position, CRecBase* record, DWORD flags) {
  if (record == nullptr) return FormError(DBERROR_UNKNOWN);
  record->SetNo(no);
  CModifyRecord request(record, position, flags);
  CModifyRecordReply reply;
  if (!GetInfo(DBOP_MODIFYRECORD, &request, &reply, DBOP_MODIFYRECORD_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  SetError(reply.m_strMessage);
  if (reply.m_wCode == DBERROR_NULL) record->SetNo(reply.m_dwRecord);
  return Code(reply.m_wCode);
}

// Unlike ModifyRecordByNo, this sends the record's number untouched and relies on position under a
// different op; both ops share one reply op. On success the record takes the number the server
// reports.
DBERROR CRemoteBase::ModifyRecordByOrder(DWORD position, CRecBase* record, DWORD flags) {
  if (record == nullptr) return FormError(DBERROR_UNKNOWN);
  CModifyRecord request(record, position, flags);
  CModifyRecordReply reply;
  if (!GetInfo(DBOP_MODIFYRECORD_ORDER, &request, &reply, DBOP_MODIFYRECORD_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  SetError(reply.m_strMessage);
  if (reply.m_wCode == DBERROR_NULL) record->SetNo(reply.m_dwRecord);
  return Code(reply.m_wCode);
}

// ---- record copies and restores ------------------------------------------------------

DBERROR CRemoteBase::UndeleteRec(CRange* ranges, DWORD rangeCount, DWORD target, DWORD flags) {
  // Null ranges are sent with a count of 0, whatever rangeCount says, so the request never reads
  // through the null pointer.
  CUndelRec request(ranges, ranges != nullptr ? rangeCount : 0, target, flags);
  CRecCountReply reply;
  if (!GetInfo(DBOP_UNDELREC, &request, &reply, DBOP_UNDELREC_REPLY, FALSE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  SetError(reply.m_strMessage);
  SetRecCount(reply.m_dwFirst, reply.m_dwSecond);  // whatever the code
  return Code(reply.m_wCode);
}

namespace {

// Keeps each request op beside the reply op it expects. Both are WORDs, so swapping them in an
// initializer would still compile.
struct CCopyOps {
  WORD request;
  WORD reply;
};

}  // namespace

// Shared by the four copy operations, which differ only in their ops and in what the third number
// means: the source for DupRec, the target for the other three.
static DBERROR CopyExchange(CRemoteBase* base, CCopyOps ops, DWORD first, DWORD second, DWORD third) {
  CDupRec request(first, second, third);
  CRecCountReply reply;
  if (!base->GetInfo(ops.request, &request, &reply, ops.reply, TRUE, WAIT_FOREVER))
    return base->FormError(DBERROR_NETWORK);
  base->SetError(reply.m_strMessage);
  // Unlike UndeleteRec, a refused copy leaves the local counts as they were.
  if (reply.m_wCode == DBERROR_NULL) base->SetRecCount(reply.m_dwFirst, reply.m_dwSecond);
  return Code(reply.m_wCode);
}

DBERROR CRemoteBase::DupRec(DWORD first, DWORD last, DWORD source) {
  return CopyExchange(this, {DBOP_DUPREC, DBOP_DUPREC_REPLY}, first, last, source);
}

DBERROR CRemoteBase::CopyRec(DWORD first, DWORD last, DWORD target) {
  return CopyExchange(this, {DBOP_COPYREC, DBOP_COPYREC_REPLY}, first, last, target);
}

DBERROR CRemoteBase::MoveRec(DWORD first, DWORD last, DWORD target) {
  return CopyExchange(this, {DBOP_MOVEREC, DBOP_MOVEREC_REPLY}, first, last, target);
}

DBERROR CRemoteBase::OverwriteRec(DWORD first, DWORD last, DWORD target) {
  return CopyExchange(this, {DBOP_OVERWRITEREC, DBOP_OVERWRITEREC_REPLY}, first, last, target);
}

DBERROR CRemoteBase::DupRecField(CRange* ranges, LONG count, short field, char* value) {
  // The count is signed here, so it is checked before the cast: -1 would otherwise become
  // 4294967295 ranges. Zero and negative counts go out as 0.
  CDupRecField request(ranges, ranges != nullptr && count > 0 ? (DWORD)count : 0, (WORD)field, value);
  CDBError reply;
  if (!GetInfo(DBOP_DUPRECFIELD, &request, &reply, DBOP_DUPRECFIELD_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  SetError(reply.m_strMessage);
  return Code(reply.m_wCode);
}

// ---- record batches ---------------------------------------------------------------------

DBERROR CRemoteBase::LoadRecs(CRange* ranges, DWORD& count, CMoreRecord* batch, DWORD flags, CLongAction*) {
  // count is ranges on the way in and records on the way out, so it is saved before being cleared.
  // Each early return then reports 0 records.
  const DWORD rangeCount = ranges != nullptr ? count : 0;
  count = 0;
  if (batch == nullptr) return FormError(DBERROR_UNKNOWN);
  // The fields of the batch's first record, when it has a layout, choose
  // what the server sends.
  CRecBase* layout = batch->GetMallocCount() > 0 && (*batch)[0].GetFieldCount() > 0 ? &(*batch)[0] : nullptr;
  CLoadRecs request(ranges, rangeCount, flags, layout);
  CLoadRecsReply reply(batch);
  if (!GetInfo(DBOP_LOADRECS, &request, &reply, DBOP_LOADRECS_REPLY, FALSE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  // Taken from the batch itself and before the code is looked at, so records that arrived with an
  // error code are still counted.
  count = batch->Count();
  SetError(reply.m_strMessage);
  return Code(reply.m_wCode);
}

// Ops 155 and 157: the count is the records the server processed; its code
// is returned (a refused batch reports why).
static DBERROR WriteBatch(CRemoteBase* base, WORD op, WORD replyOp, CMoreRecord* batch, DWORD& count,
                          DWORD position, DWORD flags) {
  // Cleared first so that a null batch or a failed exchange reports 0 records.
  count = 0;
  if (batch == nullptr) return base->FormError(DBERROR_UNKNOWN);
  CModifyRecs request(batch, position, flags);
  CRecsReply reply;
  if (!base->GetInfo(op, &request, &reply, replyOp, TRUE, WAIT_FOREVER)) return base->FormError(DBERROR_NETWORK);
  count = reply.m_dwProcessed;
  // The counts are taken without checking the code, as the server may have processed part of a
  // batch it then refused.
  base->SetRecCount(reply.m_dwFirst, reply.m_dwSecond);
  base->SetError(reply.m_strMessage);
  return Code(reply.m_wCode);
}

// Same path as ModifyAddRecs; only the op pair tells the server which is meant.
DBERROR CRemoteBase::AddRecords(CMoreRecord* batch, DWORD& count, DWORD position, DWORD flags, CLongAction*) {
  return WriteBatch(this, DBOP_ADDRECS, DBOP_ADDRECS_REPLY, batch, count, position, flags);
}

DBERROR CRemoteBase::ModifyAddRecs(CMoreRecord* batch, DWORD& count, DWORD position, DWORD flags, CLongAction*) {
  return WriteBatch(this, DBOP_MODIFYRECS, DBOP_MODIFYRECS_REPLY, batch, count, position, flags);
}

DBERROR CRemoteBase::DeleteRecs(CRange* ranges, DWORD& count, DWORD flags, CMoreRecord* batch, CLongAction*) {
  CDeleteRecs request;
  request.m_dwFlags = flags;
  // The ranges must be copied before count is cleared below, since count is their number here.
  // Null ranges leave the list as constructed and count is ignored.
  if (ranges != nullptr) request.m_ranges.assign(ranges, ranges + count);
  count = 0;
  CDeleteRecsReply reply(flags, batch);
  if (!GetInfo(DBOP_DELETERECS, &request, &reply, DBOP_DELETERECS_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  // From here count means deleted records: two ranges covering 10 and 5 records go in as 2 and
  // come back as 15 if all are deleted.
  count = reply.m_dwDeleted;
  SetRecCount(reply.m_dwFirst, reply.m_dwSecond);
  SetError(reply.m_strMessage);
  return Code(reply.m_wCode);
}

// ---- records chosen by expression ----------------------------------------------------------

DBERROR CRemoteBase::LoadRecs(const char* expression, CMoreRecord& batch, const char* fields, DWORD flags) {
  // The fields to load are named in a string here, not taken from the batch's first record as in
  // the range version. There is no count to return; the caller reads it from the batch.
  CLoadRecsByExp request(expression, fields, flags);
  CLoadRecsReply reply(&batch);
  if (!GetInfo(DBOP_LOADRECSBYEXP, &request, &reply, DBOP_LOADRECSBYEXP_REPLY, FALSE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  SetError(reply.m_strMessage);
  return Code(reply.m_wCode);
}

DBERROR CRemoteBase::ModifyRecs(const char* expression, CRecBase* record, DWORD& count, DWORD flags) {
  count = 0;
  if (record == nullptr) return FormError(DBERROR_UNKNOWN);
  CModifyRecsByExp request(expression, record, flags);
  CModifyRecsReply reply;
  if (!GetInfo(DBOP_MODIFYRECSBYEXP, &request, &reply, DBOP_MODIFYRECSBYEXP_REPLY, FALSE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  // The changed count tells what happened.
  count = reply.m_dwChanged;
  return DBERROR_NULL;
}

DBERROR CRemoteBase::DeleteRecs(const char* expression, DWORD& count, DWORD flags) {
  count = 0;
  // Borrows the load request with an empty field list, because a delete needs only the expression
  // and the flags.
  CLoadRecsByExp request(expression, "", flags);
  CRecsReply reply;
  if (!GetInfo(DBOP_DELETERECSBYEXP, &request, &reply, DBOP_DELETERECSBYEXP_REPLY, FALSE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  count = reply.m_dwProcessed;
  // count is passed on whatever the code, but the table's record counts move only on success,
  // unlike in the range version.
  if (reply.m_wCode == DBERROR_NULL) SetRecCount(reply.m_dwFirst, reply.m_dwSecond);
  SetError(reply.m_strMessage);
  return Code(reply.m_wCode);
}

// Sends the expression and the record in one request, so the server makes the uniqueness decision
// and the client does not search first. The record's number and the counts change only on success.
DBERROR CRemoteBase::AddRecordUnique(const char* expression, CRecBase* record, DWORD flags) {
  if (record == nullptr) return FormError(DBERROR_UNKNOWN);
  CModifyRecsByExp request(expression, record, flags);
  CAddRecordReply reply;
  if (!GetInfo(DBOP_ADDRECORDUNIQUE, &request, &reply, DBOP_ADDRECORDUNIQUE_REPLY, FALSE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  SetError(reply.m_strMessage);
  if (reply.m_wCode == DBERROR_NULL) {
    SetRecCount(reply.m_dwFirst, reply.m_dwSecond);
    record->SetNo(reply.m_dwRecord);
  }
  return Code(reply.m_wCode);
}

DBERROR CRemoteBase::ModifyRecordUnique(const char* expression, CRecBase* record, DWORD flags) {
  if (record == nullptr) return FormError(DBERROR_UNKNOWN);
  CModifyRecsByExp request(expression, record, flags);
  // The reply type is shared with ModifyRecs, but its changed count is not handed on; the caller
  // learns the outcome from the code and the message.
  CModifyRecsReply reply;
  if (!GetInfo(DBOP_MODIFYRECORDUNIQUE, &request, &reply, DBOP_MODIFYRECORDUNIQUE_REPLY, FALSE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  SetError(reply.m_strMessage);
  return Code(reply.m_wCode);
}
