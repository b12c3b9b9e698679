/*
 * Writes and reads the bodies of the packets that add, change, copy, load, delete, import and
 * export records, and add fields. One Serialize serves both directions, so the order of its values
 * is the wire format and both branches have to change together. A body that carries a field,
 * record or batch works on the caller's object if it has one; when loading without one it creates
 * its own, and the destructor deletes only that. When storing, the object must be there already,
 * or an archive exception is thrown. Lists of ranges travel as a count among the leading values,
 * with the ranges themselves after these.
 */
#include "dbman/net/recordbody.h"

#include "dbcore/field/fielddef.h"
#include "dbcore/record/recbase.h"
#include "dbman/net/bodyio.h"
#include "platform/carchive.h"

// The second name is the base class that run-time type checks climb to, so it has to match the
// class declaration: a CAddRecordReply also passes as a CRecCountReply.
IMPLEMENT_DYNAMIC(CAddField, CObject)
IMPLEMENT_DYNAMIC(CAddFieldReply, CDBError)
IMPLEMENT_DYNAMIC(CAddRecord, CObject)
IMPLEMENT_DYNAMIC(CAddRecordReply, CRecCountReply)
IMPLEMENT_DYNAMIC(CModifyRecord, CObject)
IMPLEMENT_DYNAMIC(CModifyRecordReply, CDBError)
IMPLEMENT_DYNAMIC(CUndelRec, CObject)
IMPLEMENT_DYNAMIC(CDupRec, CObject)
IMPLEMENT_DYNAMIC(CDupRecField, CObject)
IMPLEMENT_DYNAMIC(CImportLocal, CObject)
IMPLEMENT_DYNAMIC(CExportLocal, CObject)
IMPLEMENT_DYNAMIC(CNewFromLocal, CObject)
IMPLEMENT_DYNAMIC(CLoadRecs, CObject)
IMPLEMENT_DYNAMIC(CLoadRecsReply, CDBError)
IMPLEMENT_DYNAMIC(CModifyRecs, CObject)
IMPLEMENT_DYNAMIC(CRecsReply, CRecCountReply)
IMPLEMENT_DYNAMIC(CDeleteRecsReply, CRecCountReply)
IMPLEMENT_DYNAMIC(CLoadRecsByExp, CObject)
IMPLEMENT_DYNAMIC(CModifyRecsByExp, CObject)
IMPLEMENT_DYNAMIC(CModifyRecsReply, CDBError)

namespace {

// The object a body reads into: the caller's, else a new one the body owns.
CFieldBase& FieldFor(CArchive& ar, CFieldBase*& field, BOOL& owned) {
  // `field` refers to the body's own member, so the new object is kept there at once, and the
  // destructor still frees it if reading it throws. When storing, nothing is created and a null
  // would be dereferenced, which is why callers run NeedObject first.
  if (field == nullptr && ar.IsLoading()) {
    field = new CFieldBase;
    owned = TRUE;
  }
  return *field;
}

// Same contract as FieldFor: a record set by the caller is filled in place and `owned` stays as it
// was.
CRecBase& RecordFor(CArchive& ar, CRecBase*& record, BOOL& owned) {
  if (record == nullptr && ar.IsLoading()) {
    record = new CRecBase;
    owned = TRUE;
  }
  return *record;
}

// The new batch starts with null pointers and a zero; DBSerializeBatch then loads into it.
CMoreRecord& BatchFor(CArchive& ar, CMoreRecord*& batch, BOOL& owned) {
  if (batch == nullptr && ar.IsLoading()) {
    batch = new CMoreRecord(nullptr, 0, nullptr);
    owned = TRUE;
  }
  return *batch;
}

// A writer without its object has nothing it could send in its place.
void NeedObject(CArchive& ar, const void* object) {
  if (object == nullptr) AfxThrowArchiveException(CArchiveException::generic, ar.m_strFileName);
}

// Null ranges give an empty list whatever `count` says, and the count sent later is taken from the
// list, so the two always agree. The body holds a copy and does not depend on the caller's array
// afterwards.
std::vector<CRange> CopyRanges(const CRange* ranges, DWORD count) {
  return ranges != nullptr ? std::vector<CRange>(ranges, ranges + count) : std::vector<CRange>();
}

}  // namespace

// ---- fields ----------------------------------------------------------------

CAddField::~CAddField() {
  if (m_bOwned) delete m_pField;
}

void CAddField::Serialize(CArchive& ar) {
  // Declared first so that it lives through the whole body, nested Serialize calls included.
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring()) NeedObject(ar, m_pField);
  FieldFor(ar, m_pField, m_bOwned).Serialize(ar);
}

// The base's Serialize is not called: the field number and then the code are all that travels.
void CAddFieldReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_wField << m_wCode;
  else
    ar >> m_wField >> m_wCode;
}

// ---- single records ----------------------------------------------------------

CAddRecord::~CAddRecord() {
  if (m_bOwned) delete m_pRecord;
}

void CAddRecord::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring()) {
    // Checked before the flags go out, so a missing record leaves nothing of this body in the
    // archive.
    NeedObject(ar, m_pRecord);
    ar << m_dwFlags;
  } else {
    ar >> m_dwFlags;
  }
  CRecBase& record = RecordFor(ar, m_pRecord, m_bOwned);
  // SerializeFull is given the record's own m_pBase, so a caller that supplies the record also
  // decides which base is used.
  record.SerializeFull(record.m_pBase, ar);
}

CAddRecordReply::CAddRecordReply(WORD code, const char* message, DWORD total, DWORD visible, DWORD record)
    : m_dwRecord(record) {
  // The counts belong to the base class under general names, total in m_dwFirst and visible in
  // m_dwSecond; inherited members cannot be set in the initialiser list.
  m_wCode = code;
  m_strMessage = message != nullptr ? message : "";
  m_dwFirst = total;
  m_dwSecond = visible;
}

void CAddRecordReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  // The base part comes first here and the record number last; CModifyRecordReply has it the other
  // way round.
  CRecCountReply::Serialize(ar);
  if (ar.IsStoring())
    ar << m_dwRecord;
  else
    ar >> m_dwRecord;
}

CModifyRecord::~CModifyRecord() {
  if (m_bOwned) delete m_pRecord;
}

void CModifyRecord::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring()) {
    NeedObject(ar, m_pRecord);
    ar << m_dwArgument << m_dwFlags;
  } else {
    ar >> m_dwArgument >> m_dwFlags;
  }
  // The flags steer how the record is serialized, so they have to be on the wire before it and
  // already read at this point.
  RecordFor(ar, m_pRecord, m_bOwned).Serialize(ar, m_dwFlags);
}

void CModifyRecordReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_dwRecord;
  else
    ar >> m_dwRecord;
  CDBError::Serialize(ar);
}

// ---- record copies and restores ------------------------------------------------

CUndelRec::CUndelRec(const CRange* ranges, DWORD count, DWORD second, DWORD third)
    : m_ranges(CopyRanges(ranges, count)), m_dwSecond(second), m_dwThird(third) {}

void CUndelRec::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  // When loading, this value is overwritten by the count from the archive, and that one tells
  // DBSerializeRanges how many to read. With two ranges the body is the number 2, the two other
  // DWORDs, then the ranges.
  DWORD count = (DWORD)m_ranges.size();
  if (ar.IsStoring())
    ar << count << m_dwSecond << m_dwThird;
  else
    ar >> count >> m_dwSecond >> m_dwThird;
  DBSerializeRanges(ar, m_ranges, count);
}

void CDupRec::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_dwFirst << m_dwSecond << m_dwThird;
  else
    ar >> m_dwFirst >> m_dwSecond >> m_dwThird;
}

CDupRecField::CDupRecField(const CRange* ranges, DWORD count, WORD field, const char* value)
    : m_ranges(CopyRanges(ranges, count)), m_wField(field), m_strValue(value != nullptr ? value : "") {}

// The value's text lies between the count and the ranges, so the ranges start at no fixed offset.
void CDupRecField::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  DWORD count = (DWORD)m_ranges.size();
  if (ar.IsStoring())
    ar << count << m_wField << m_strValue;
  else
    ar >> count >> m_wField >> m_strValue;
  DBSerializeRanges(ar, m_ranges, count);
}

// ---- import, export and new-from ---------------------------------------------

void CImportLocal::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_strPath << m_dwPosition << m_cFlags << m_cSecond;
  else
    ar >> m_strPath >> m_dwPosition >> m_cFlags >> m_cSecond;
}

CExportLocal::CExportLocal(const char* path, const CRange* ranges, DWORD count, BYTE flags, BYTE second)
    : m_strPath(path != nullptr ? path : ""), m_ranges(CopyRanges(ranges, count)), m_cFlags(flags), m_cSecond(second) {}

// The count stands between the path and the two flag bytes, not directly before the ranges it
// counts.
void CExportLocal::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  DWORD count = (DWORD)m_ranges.size();
  if (ar.IsStoring())
    ar << m_strPath << count << m_cFlags << m_cSecond;
  else
    ar >> m_strPath >> count >> m_cFlags >> m_cSecond;
  DBSerializeRanges(ar, m_ranges, count);
}

void CNewFromLocal::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_strPath << m_strText << m_cFlags;
  else
    ar >> m_strPath >> m_strText >> m_cFlags;
}

// ---- record batches ------------------------------------------------------------

CLoadRecs::CLoadRecs(const CRange* ranges, DWORD count, DWORD flags, CRecBase* fields)
    : m_dwFlags(flags), m_ranges(CopyRanges(ranges, count)) {
  // Without a record the list of fields stays empty; ranges and flags are already set by then.
  if (fields == nullptr) return;
  // Takes each field's own number and not its position: fields numbered 3 and 7 are asked for as 3
  // and 7, not 0 and 1.
  for (int i = 0; i < fields->GetFieldCount(); i++) m_fields.Add(fields->ByIndex(i).Info().m_wNo);
}

void CLoadRecs::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  WORD n = (WORD)m_fields.GetSize();
  if (ar.IsStoring())
    ar << n;
  else
    ar >> n;
  DBSerializeWords(ar, m_fields, n, DBBODY_MAX_FIELDS);
  // The two zeros hold places in the format: written as 0, read and dropped. Without them the
  // ranges would be looked for 8 bytes too early.
  DWORD count = (DWORD)m_ranges.size(), zero1 = 0, zero2 = 0;
  if (ar.IsStoring())
    ar << m_dwFlags << count << zero1 << zero2;
  else
    ar >> m_dwFlags >> count >> zero1 >> zero2;
  DBSerializeRanges(ar, m_ranges, count);
}

CLoadRecsReply::~CLoadRecsReply() {
  if (m_bOwned) delete m_pBatch;
}

void CLoadRecsReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  CDBError::Serialize(ar);
  // The batch follows whatever code the error part carries, so a reply that reports a failure
  // needs a batch object too.
  if (ar.IsStoring()) NeedObject(ar, m_pBatch);
  DBSerializeBatch(ar, BatchFor(ar, m_pBatch, m_bOwned));
}

CModifyRecs::~CModifyRecs() {
  if (m_bOwned) delete m_pBatch;
}

void CModifyRecs::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring()) {
    NeedObject(ar, m_pBatch);
    ar << m_dwArgument << m_dwFlags;
  } else {
    ar >> m_dwArgument >> m_dwFlags;
  }
  DBSerializeBatch(ar, BatchFor(ar, m_pBatch, m_bOwned));
}

// Total and visible go to the base's two counters as in CAddRecordReply; only the processed count
// is this class's own.
CRecsReply::CRecsReply(WORD code, const char* message, DWORD total, DWORD visible, DWORD processed)
    : m_dwProcessed(processed) {
  m_wCode = code;
  m_strMessage = message != nullptr ? message : "";
  m_dwFirst = total;
  m_dwSecond = visible;
}

void CRecsReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  CRecCountReply::Serialize(ar);
  if (ar.IsStoring())
    ar << m_dwProcessed;
  else
    ar >> m_dwProcessed;
}

CDeleteRecsReply::~CDeleteRecsReply() {
  if (m_bOwned) delete m_pBatch;
}

void CDeleteRecsReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_dwDeleted;
  else
    ar >> m_dwDeleted;
  // These flags are not part of the reply. The reader must set them to the sender's value before
  // loading; otherwise the bytes of a batch would be taken for the record counts that follow, or
  // the other way round.
  if (m_dwFlags & CDeleteRecs::SEND_DELETED) {
    if (ar.IsStoring()) NeedObject(ar, m_pBatch);
    DBSerializeBatch(ar, BatchFor(ar, m_pBatch, m_bOwned));
  }
  CRecCountReply::Serialize(ar);
}

// ---- records chosen by expression --------------------------------------------

void CLoadRecsByExp::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_strExpression << m_strFields << m_dwFlags;
  else
    ar >> m_strExpression >> m_strFields >> m_dwFlags;
}

CModifyRecsByExp::~CModifyRecsByExp() {
  if (m_bOwned) delete m_pRecord;
}

void CModifyRecsByExp::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring()) {
    NeedObject(ar, m_pRecord);
    ar << m_strExpression << m_dwFlags;
  } else {
    ar >> m_strExpression >> m_dwFlags;
  }
  // The flags just sent do not shape the record here, unlike in CModifyRecord: it always travels
  // with REC_SERIALIZE_ALL.
  RecordFor(ar, m_pRecord, m_bOwned).Serialize(ar, REC_SERIALIZE_ALL);
}

void CModifyRecsReply::Serialize(CArchive& ar) {
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  // Written as 0 and ignored when read; it keeps the error part 8 bytes into the body.
  DWORD reserved = 0;
  if (ar.IsStoring())
    ar << m_dwChanged << reserved;
  else
    ar >> m_dwChanged >> reserved;
  CDBError::Serialize(ar);
}
