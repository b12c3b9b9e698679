// The database server's handlers of field changes, single-record writes,
// record copies, settings, record batches and the operations on the records
// a search expression selects. Each looks up the handle the packet id
// names, runs the operation through the manager (field changes and
// settings through the handle's gated forms) and sends one reply; a
// missing handle gives 52 and touches no base. Record writes always ask
// the base to save its caches (flag bit 0), whatever the client sent.
#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "dbcore/base/base.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/qbase.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/net/bodyio.h"
#include "dbman/net/dbserversocket.h"
#include "platform/carchive.h"
#include "platform/cfile.h"

namespace {

// A record request whose record is read against the handle's base; null
// when memory is short.
template <class TRequest>
CObject* NewRecordRequest(CClientDB* handle) {
  // Until the request exists nobody else holds the record, so the failure path below deletes it.
  // m_bOwned then hands it to the request, and the caller has just one object to keep or drop.
  auto* record = new (std::nothrow) CRecBase;
  if (record == nullptr) return nullptr;
  // The base has to be in place before the body is read, because the record's bytes are taken
  // apart by that base's field definitions.
  record->m_pBase = handle->GetBase();
  auto* request = new (std::nothrow) TRequest(record);
  if (request == nullptr) {
    delete record;
    return nullptr;
  }
  request->m_bOwned = TRUE;
  return request;
}

// The bit is OR-ed into the client's flags, so the other bits pass through: 0x8 becomes 0x9 and
// 0x1 stays 0x1.
const DWORD WRITE_FLUSH = 0x1;

// The positions of a range the handle's order holds.
DWORD Clipped(const CRange& range, DWORD count) {
  // After these tests both the range's end and the count are at least Start, so the unsigned
  // subtraction below cannot wrap. With 6 records, 5 to 0xFFFFFFFF gives 6 - 5 + 1 = 2, while 4 to
  // 2, a start of 0 and a start of 7 give 0.
  if (range.End() < range.Start() || range.Start() == 0 || range.Start() > count) return 0;
  return std::min(range.End(), count) - range.Start() + 1;
}

}  // namespace

// Fills the two counts that go into the replies. A null handle leaves both at 0, so handlers can
// call this after a refused operation without testing the handle first.
void CDBServerSocket::CountsOf(CClientDB* handle, DWORD& total, DWORD& visible) {
  total = visible = 0;
  if (handle == nullptr) return;
  CBase* base = handle->GetBase();
  CDBState* state = handle->GetCommInfo();
  // Both counts are read inside one pass of the read gate, so that they describe the same moment
  // while other handles write. The result of Enter is kept because Leave may only follow an Enter
  // that succeeded; a null or remote base does not enter at all.
  const bool gated = base != nullptr && !base->IsRemote() && CDatabaseManage::Enter(state, CDatabaseManage::GATE_READ);
  total = handle->GetTotalRec();
  visible = handle->GetRecCount();
  if (gated) CDatabaseManage::Leave(state, CDatabaseManage::GATE_READ);
}

// ---- body factory and dispatch ---------------------------------------------------

int CDBServerSocket::CreateRecordContent(const CPacketHead& head) {
  // Makes the empty body object that the bytes of the packet are read into. It returns 1 with the
  // body left in m_pReceived, 0 when the op is not one of the record ops listed here, and -1 when
  // the body cannot be made.
  CObject* body = nullptr;
  // Bodies read against the addressed base: without a handle their bytes
  // cannot be taken apart, and the connection ends.
  auto bound = [&]() -> CClientDB* { return GetClient(head.m_dwID); };
  switch (head.m_wOp) {
    case DBOP_ADDFIELD:
    case DBOP_ADDFIELD_ORDER:
    case DBOP_MODIFYFIELD:
    case DBOP_MODIFYFIELD_ORDER: body = new (std::nothrow) CAddField; break;
    case DBOP_ADDRECORD:
    case DBOP_ADDRECORD_ORDER:
      if (bound() == nullptr || (body = NewRecordRequest<CAddRecord>(bound())) == nullptr) return -1;
      break;
    case DBOP_MODIFYRECORD:
    case DBOP_MODIFYRECORD_ORDER:
      if (bound() == nullptr || (body = NewRecordRequest<CModifyRecord>(bound())) == nullptr) return -1;
      break;
    case DBOP_UNDELREC: body = new (std::nothrow) CUndelRec; break;
    case DBOP_DUPREC:
    case DBOP_COPYREC:
    case DBOP_MOVEREC:
    case DBOP_OVERWRITEREC: body = new (std::nothrow) CDupRec; break;
    case DBOP_DUPRECFIELD: body = new (std::nothrow) CDupRecField; break;
    case DBOP_LOADRECS: body = new (std::nothrow) CLoadRecs; break;
    case DBOP_ADDRECS:
    case DBOP_MODIFYRECS: {
      CClientDB* handle = bound();
      if (handle == nullptr) return -1;
      // A batch is bound to the base like a single record and follows the same ownership rule:
      // deleted here if the request cannot be made, otherwise owned by the request through
      // m_bOwned.
      auto* batch = new (std::nothrow) CMoreRecord(handle->GetBase(), 0, nullptr);
      if (batch == nullptr) return -1;
      auto* request = new (std::nothrow) CModifyRecs(batch);
      if (request == nullptr) {
        delete batch;
        return -1;
      }
      request->m_bOwned = TRUE;
      body = request;
      break;
    }
    case DBOP_DELETERECS: body = new (std::nothrow) CDeleteRecs; break;
    case DBOP_LOADRECSBYEXP:
    case DBOP_DELETERECSBYEXP: body = new (std::nothrow) CLoadRecsByExp; break;
    // These three bodies also hold a record but are made without the handle's base. An unknown id
    // therefore does not end the connection here; DealWithModifyRecsByExp binds the record later
    // and can still send an answer.
    case DBOP_MODIFYRECSBYEXP:
    case DBOP_ADDRECORDUNIQUE:
    case DBOP_MODIFYRECORDUNIQUE: body = new (std::nothrow) CModifyRecsByExp; break;
    default: return 0;
  }
  if (body == nullptr) return -1;
  m_pReceived = body;
  return 1;
}

// The casts are unchecked and rely on CreateRecordContent having made exactly this type for the
// same op. An op moved to another body type has to change in both switches, or a handler would
// work on an object of the wrong class. FALSE means that the op does not belong to this group.
BOOL CDBServerSocket::DealWithRecordPacket(const CPacketHead& head, CObject* body) {
  switch (head.m_wOp) {
    case DBOP_ADDFIELD:
    case DBOP_ADDFIELD_ORDER: DealWithAddField(head, static_cast<CAddField*>(body)); return TRUE;
    case DBOP_MODIFYFIELD:
    case DBOP_MODIFYFIELD_ORDER: DealWithModifyField(head, static_cast<CAddField*>(body)); return TRUE;
    case DBOP_ADDRECORD:
    case DBOP_ADDRECORD_ORDER: DealWithAddRecord(head, static_cast<CAddRecord*>(body)); return TRUE;
    case DBOP_MODIFYRECORD:
    case DBOP_MODIFYRECORD_ORDER: DealWithModifyRecord(head, static_cast<CModifyRecord*>(body)); return TRUE;
    case DBOP_UNDELREC: DealWithUndelRec(head, static_cast<CUndelRec*>(body)); return TRUE;
    case DBOP_DUPREC:
    case DBOP_COPYREC:
    case DBOP_MOVEREC:
    case DBOP_OVERWRITEREC: DealWithDupRec(head, static_cast<CDupRec*>(body)); return TRUE;
    case DBOP_DUPRECFIELD: DealWithDupRecField(head, static_cast<CDupRecField*>(body)); return TRUE;
    case DBOP_LOADRECS: DealWithLoadRecs(head, static_cast<CLoadRecs*>(body)); return TRUE;
    case DBOP_ADDRECS:
    case DBOP_MODIFYRECS: DealWithAddRecs(head, static_cast<CModifyRecs*>(body)); return TRUE;
    case DBOP_DELETERECS: DealWithDeleteRecs(head, static_cast<CDeleteRecs*>(body)); return TRUE;
    case DBOP_LOADRECSBYEXP: DealWithLoadRecsByExp(head, static_cast<CLoadRecsByExp*>(body)); return TRUE;
    case DBOP_DELETERECSBYEXP: DealWithDeleteRecsByExp(head, static_cast<CLoadRecsByExp*>(body)); return TRUE;
    case DBOP_MODIFYRECSBYEXP:
    case DBOP_ADDRECORDUNIQUE:
    case DBOP_MODIFYRECORDUNIQUE: DealWithModifyRecsByExp(head, static_cast<CModifyRecsByExp*>(body)); return TRUE;
    default: return FALSE;
  }
}

// ---- fields --------------------------------------------------------------------------

// Through the handle's gated forms: a field change needs the file alone (40
// while another handle has it open).
void CDBServerSocket::DealWithAddField(const CPacketHead& head, CAddField* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  CFieldBase* field = request->m_pField;
  DBERROR code = DBERROR_UNKNOWN;
  if (handle != nullptr && field != nullptr) {
    // The number in the description says where the field goes: the number of the field to insert
    // before for DBOP_ADDFIELD, a position otherwise. It is read first because a successful add
    // overwrites it with the new field's own number.
    const WORD at = field->GetNo();
    // The new field takes a fresh number, which the base gives the request's
    // description as it adds a copy of it.
    code = head.m_wOp == DBOP_ADDFIELD ? handle->AddFieldByNo(field, at, 0) : handle->AddFieldByOrder(field, at, 0);
  }
  // By now GetNo() gives the fresh number, not the place asked for: a field put before number 2 in
  // a table of two fields comes back as 3. The field is touched only on success, which also
  // implies that it is not null; a failure reports 0.
  CAddFieldReply reply(code == DBERROR_NULL ? field->GetNo() : 0, code);
  Reply(DBOP_ADDFIELD_REPLY, &reply);
}

void CDBServerSocket::DealWithModifyField(const CPacketHead& head, CAddField* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  CFieldBase* field = request->m_pField;
  DBERROR code = DBERROR_UNKNOWN;
  if (handle != nullptr && field != nullptr) {
    // The description names its own target: its number is taken as a field number for
    // DBOP_MODIFYFIELD and as a position for the order form.
    const WORD at = field->GetNo();
    code = head.m_wOp == DBOP_MODIFYFIELD ? handle->ModifyFieldByNo(field, at) : handle->ModifyFieldByOrder(field, at);
  }
  CDBError reply(code, "");
  Reply(DBOP_MODIFYFIELD_REPLY, &reply);
}

// ---- single records ---------------------------------------------------------------

void CDBServerSocket::DealWithAddRecord(const CPacketHead& head, CAddRecord* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  CRecBase* record = request->m_pRecord;
  // Both add ops end here, and the record's number is taken as the position to insert at, with 0
  // meaning the end. The reply reads GetNo() again after the call, when it holds the number the
  // record was given.
  const DBERROR code =
      dbManage.AddRecordByOrder(handle, record->GetNo(), record, request->m_dwFlags | WRITE_FLUSH);
  DWORD total, visible;
  CountsOf(handle, total, visible);
  CAddRecordReply reply(code, ErrorOf(handle), total, visible, record->GetNo());
  Reply(DBOP_ADDRECORD_REPLY, &reply);
}

void CDBServerSocket::DealWithModifyRecord(const CPacketHead& head, CModifyRecord* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  CRecBase* record = request->m_pRecord;
  const DWORD flags = request->m_dwFlags | WRITE_FLUSH;
  // By number, the record itself says which one to change and m_dwArgument goes along as an extra
  // value. By order, m_dwArgument is the position, and the number in the reply is what the record
  // holds after the call.
  const DBERROR code =
      head.m_wOp == DBOP_MODIFYRECORD
          ? dbManage.ModifyRecordByNo(handle, record->GetNo(), request->m_dwArgument, record, flags)
          : dbManage.ModifyRecordByOrder(handle, request->m_dwArgument, record, flags);
  CModifyRecordReply reply(record->GetNo(), code, ErrorOf(handle));
  Reply(DBOP_MODIFYRECORD_REPLY, &reply);
}

// ---- record copies and restores -------------------------------------------------------

namespace {

// A count reply: code, message, total, visible.
void Counts(CRecCountReply& reply, CClientDB* handle, DBERROR code, const CString& message) {
  // m_dwFirst carries the total and m_dwSecond the visible count. The counts are taken here, after
  // the operation, so a reply shows the table as the operation left it; calling this before the
  // operation would send stale numbers.
  reply.m_wCode = code;
  reply.m_strMessage = message;
  CDBServerSocket::CountsOf(handle, reply.m_dwFirst, reply.m_dwSecond);
}

}  // namespace

void CDBServerSocket::DealWithUndelRec(const CPacketHead& head, CUndelRec* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  const DBERROR code = dbManage.UndeleteRec(handle, request->m_ranges.data(), (LONG)request->m_ranges.size(),
                                            request->m_dwSecond, request->m_dwThird | WRITE_FLUSH);
  CRecCountReply reply;
  Counts(reply, handle, code, ErrorOf(handle));
  Reply(DBOP_UNDELREC_REPLY, &reply);
}

void CDBServerSocket::DealWithDupRec(const CPacketHead& head, CDupRec* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  const DWORD a = request->m_dwFirst, b = request->m_dwSecond, c = request->m_dwThird;
  DBERROR code;
  WORD replyOp;
  // Each branch sets the code and the reply op together, since the client waits for the reply op
  // that belongs to its request. The dispatcher sends only four ops here, so default stands for
  // DBOP_OVERWRITEREC.
  switch (head.m_wOp) {
    case DBOP_DUPREC: code = dbManage.DupRec(handle, a, b, c), replyOp = DBOP_DUPREC_REPLY; break;
    case DBOP_COPYREC: code = dbManage.CopyRec(handle, a, b, c), replyOp = DBOP_COPYREC_REPLY; break;
    case DBOP_MOVEREC: code = dbManage.MoveRec(handle, a, b, c), replyOp = DBOP_MOVEREC_REPLY; break;
    default: code = dbManage.OverwriteRec(handle, a, b, c), replyOp = DBOP_OVERWRITEREC_REPLY; break;
  }
  CRecCountReply reply;
  Counts(reply, handle, code, "");
  Reply(replyOp, &reply);
}

void CDBServerSocket::DealWithDupRecField(const CPacketHead& head, CDupRecField* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  std::string value(request->m_strValue);  // the manager takes a writable text
  const DBERROR code = dbManage.DupRecField(handle, request->m_ranges.data(), (LONG)request->m_ranges.size(),
                                            (short)request->m_wField, value.data());
  CDBError reply(code, "");
  Reply(DBOP_DUPRECFIELD_REPLY, &reply);
}

// ---- settings ----------------------------------------------------------------------------

// ---- record batches -------------------------------------------------------------------

void CDBServerSocket::DealWithLoadRecs(const CPacketHead& head, CLoadRecs* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  // A null handle is carried through with a null base: the counts are 0, no layout is prepared,
  // and the manager's code for the null handle goes into the normal reply.
  CBase* base = handle != nullptr ? handle->GetBase() : nullptr;
  CMoreRecord batch(base, 0, nullptr);
  CLoadRecsReply reply(&batch);
  // The batch is sized from the ranges cut to the positions the order
  // holds (one more ends a range that goes beyond).
  DWORD total, held;
  CountsOf(handle, total, held);
  // The sums are 64 bits wide because several ranges, each up to the DWORD limit, may be added.
  // Overlapping ranges count each time: 1 to 6 asked twice on six records gives 12.
  ULONGLONG wanted = 0, clipped = 0;
  for (const CRange& range : request->m_ranges) {
    if (range.End() >= range.Start()) wanted += range.Count();
    clipped += Clipped(range, held);
  }
  // The limit is tested on the clipped sum, before any memory is taken or record loaded. An
  // open-ended range on a small table therefore passes, however large the number the client wrote.
  if (clipped > DBBODY_MAX_RECORDS) {
    reply.m_wCode = DBERROR_MEMORY;
    reply.m_strMessage = DBErrorByNo(DBERROR_MEMORY);
    Reply(DBOP_LOADRECS_REPLY, &reply);
    return;
  }
  if (base != nullptr && request->m_fields.GetSize() > 0 && wanted > 0) {
    // For 5 to 0xFFFFFFFF on six records, clipped is 2 and n is 3, so the load has a slot in which
    // to meet the end. For 2 to 3 and 5 to 5, both sums are 3 and n stays 3.
    const DWORD n = (DWORD)std::min<ULONGLONG>(wanted, clipped + 1);
    if (!batch.Malloc(n)) {
      reply.m_wCode = DBERROR_MEMORY;
      reply.m_strMessage = DBErrorByNo(DBERROR_MEMORY);
      Reply(DBOP_LOADRECS_REPLY, &reply);
      return;
    }
    CObList fields;
    // Numbers the base does not know are left out. If none is left, the records are laid out
    // without a field list.
    for (INT_PTR i = 0; i < request->m_fields.GetSize(); ++i)
      if (CFieldBase* field = base->GetFieldByNo(request->m_fields.GetAt(i))) fields.AddTail(field);
    for (DWORD i = 0; i < n; ++i) {
      if (fields.IsEmpty())
        batch[(int)i].Init(base);
      else
        batch[(int)i].Init(base, fields);
    }
  }
  // Goes in as the number of ranges, as LoadRecs expects; the reply takes its records from the
  // batch.
  DWORD count = (DWORD)request->m_ranges.size();
  reply.m_wCode = dbManage.LoadRecs(handle, request->m_ranges.data(), count, &batch, request->m_dwFlags, nullptr);
  reply.m_strMessage = ErrorOf(handle);
  Reply(DBOP_LOADRECS_REPLY, &reply);
}

void CDBServerSocket::DealWithAddRecs(const CPacketHead& head, CModifyRecs* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  // Set by the manager to the number of records written and sent in the reply, so a refused batch
  // reports 0.
  DWORD count = 0;
  const DWORD flags = request->m_dwFlags | WRITE_FLUSH;
  const DBERROR code =
      head.m_wOp == DBOP_ADDRECS
          ? dbManage.AddRecords(handle, request->m_pBatch, count, request->m_dwArgument, flags, nullptr)
          : dbManage.ModifyAddRecs(handle, request->m_pBatch, count, request->m_dwArgument, flags, nullptr);
  DWORD total, visible;
  CountsOf(handle, total, visible);
  CRecsReply reply(code, ErrorOf(handle), total, visible, count);
  Reply(head.m_wOp == DBOP_ADDRECS ? DBOP_ADDRECS_REPLY : DBOP_MODIFYRECS_REPLY, &reply);
}

void CDBServerSocket::DealWithDeleteRecs(const CPacketHead& head, CDeleteRecs* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  CMoreRecord batch(handle != nullptr ? handle->GetBase() : nullptr, 0, nullptr);
  // The deleted records are collected only if the client asked for them. The reply refers to the
  // batch in both cases, so the batch has to live until Reply has run; without the flag it is
  // empty.
  const bool sendBack = (request->m_dwFlags & CDeleteRecs::SEND_DELETED) != 0;
  DWORD count = (DWORD)request->m_ranges.size();
  const DBERROR code = dbManage.DeleteRecs(handle, request->m_ranges.data(), count, request->m_dwFlags | WRITE_FLUSH,
                                           sendBack ? &batch : nullptr, nullptr);
  CDeleteRecsReply reply(request->m_dwFlags, &batch);
  // DeleteRecs has replaced the number of ranges in count by the number of records deleted.
  reply.m_dwDeleted = count;
  Counts(reply, handle, code, ErrorOf(handle));
  Reply(DBOP_DELETERECS_REPLY, &reply);
}

// ---- records chosen by expression ------------------------------------------------------

void CDBServerSocket::DealWithLoadRecsByExp(const CPacketHead& head, CLoadRecsByExp* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  CMoreRecord batch(handle != nullptr ? handle->GetBase() : nullptr, 0, nullptr);
  CLoadRecsReply reply(&batch);
  reply.m_wCode =
      dbManage.LoadRecs(handle, request->m_strExpression, batch, request->m_strFields, request->m_dwFlags);
  reply.m_strMessage = ErrorOf(handle);
  Reply(DBOP_LOADRECSBYEXP_REPLY, &reply);
}

void CDBServerSocket::DealWithDeleteRecsByExp(const CPacketHead& head, CLoadRecsByExp* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  DWORD count = 0;
  const DBERROR code = dbManage.DeleteRecs(handle, request->m_strExpression, count, request->m_dwFlags | WRITE_FLUSH);
  DWORD total, visible;
  CountsOf(handle, total, visible);
  CRecsReply reply(code, ErrorOf(handle), total, visible, count);
  Reply(DBOP_DELETERECSBYEXP_REPLY, &reply);
}

void CDBServerSocket::DealWithModifyRecsByExp(const CPacketHead& head, CModifyRecsByExp* request) {
  CClientDB* handle = GetClient(head.m_dwID);
  CRecBase* record = request->m_pRecord;
  // The record was read without a base, so it is bound here, before the manager uses it. With no
  // handle it stays unbound and the manager's refusal is sent as the answer.
  if (handle != nullptr) record->m_pBase = handle->GetBase();
  const DWORD flags = request->m_dwFlags | WRITE_FLUSH;
  const char* expression = request->m_strExpression;
  switch (head.m_wOp) {
    case DBOP_MODIFYRECSBYEXP: {
      DWORD count = 0;
      const DBERROR code = dbManage.ModifyRecs(handle, expression, record, count, flags);
      CModifyRecsReply reply(count, code, ErrorOf(handle));
      Reply(DBOP_MODIFYRECSBYEXP_REPLY, &reply);
      return;
    }
    case DBOP_ADDRECORDUNIQUE: {
      const DBERROR code = dbManage.AddRecordUnique(handle, expression, record, flags);
      DWORD total, visible;
      CountsOf(handle, total, visible);
      CAddRecordReply reply(code, ErrorOf(handle), total, visible, record->GetNo());
      Reply(DBOP_ADDRECORDUNIQUE_REPLY, &reply);
      return;
    }
    default: {
      const DBERROR code = dbManage.ModifyRecordUnique(handle, expression, record, flags);
      // A unique change touches one record or fails, so the count follows from the code alone.
      CModifyRecsReply reply(code == DBERROR_NULL ? 1 : 0, code, ErrorOf(handle));
      Reply(DBOP_MODIFYRECORDUNIQUE_REPLY, &reply);
      return;
    }
  }
}
