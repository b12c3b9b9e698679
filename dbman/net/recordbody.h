// Database-protocol bodies of field changes, single records, record
// batches, record copies and the server-side import and export. Fields of
// each body are listed beside its class in archive order (numbers
// little-endian, strings in the archive's form, ranges DWORD start and end).
//
// Pointer members (field description, record, batch) are the caller's when
// the body is built from the sender's values; a reader that finds one null
// creates the object and owns it. Every reader caps its body at
// DBBODY_MAX_BYTES and refuses counts above the caps of bodyio.h with
// CArchiveException(generic) before it allocates.
#pragma once

#include <vector>

#include "dbcore/record/recno.h"
#include "dbman/net/dbbody.h"
#include "platform/cobject.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CArchive;
class CFieldBase;
class CMoreRecord;
class CRecBase;

// ---- fields -------------------------------------------------------------
// The field description (its number member holds the requested field number
// or display position).
class CAddField : public CObject {
  DECLARE_DYNAMIC(CAddField)
 public:
  explicit CAddField(CFieldBase* field = nullptr) : m_pField(field), m_bOwned(FALSE) {}
  ~CAddField() override;
  CAddField(const CAddField&) = delete;
  CAddField& operator=(const CAddField&) = delete;
  void Serialize(CArchive& ar) override;

  CFieldBase* m_pField;
  BOOL m_bOwned;
};

// WORD field number given to the new field; WORD code (no message).
class CAddFieldReply : public CDBError {
  DECLARE_DYNAMIC(CAddFieldReply)
 public:
  CAddFieldReply(WORD field = 0, WORD code = 0) : CDBError(code, ""), m_wField(field) {}
  void Serialize(CArchive& ar) override;

  WORD m_wField;
};

// ---- single records -------------------------------------------------------
// DWORD flags; the record in full form (its record number holds the
// requested position).
class CAddRecord : public CObject {
  DECLARE_DYNAMIC(CAddRecord)
 public:
  CAddRecord(CRecBase* record = nullptr, DWORD flags = 0) : m_dwFlags(flags), m_pRecord(record), m_bOwned(FALSE) {}
  ~CAddRecord() override;
  CAddRecord(const CAddRecord&) = delete;
  CAddRecord& operator=(const CAddRecord&) = delete;
  void Serialize(CArchive& ar) override;

  DWORD m_dwFlags;
  CRecBase* m_pRecord;
  BOOL m_bOwned;
};

// The count reply's fields; DWORD record number of the new record.
class CAddRecordReply : public CRecCountReply {
  DECLARE_DYNAMIC(CAddRecordReply)
 public:
  CAddRecordReply() : m_dwRecord(0) {}
  CAddRecordReply(WORD code, const char* message, DWORD total, DWORD visible, DWORD record);
  void Serialize(CArchive& ar) override;

  DWORD m_dwRecord;
};

// DWORD the display position (op 24) or the second argument of a change by
// number (op 15); DWORD flags; the record in the value form the flags select
// (all holders with 0x80, else the modified ones).
class CModifyRecord : public CObject {
  DECLARE_DYNAMIC(CModifyRecord)
 public:
  CModifyRecord(CRecBase* record = nullptr, DWORD argument = 0, DWORD flags = 0)
      : m_dwArgument(argument), m_dwFlags(flags), m_pRecord(record), m_bOwned(FALSE) {}
  ~CModifyRecord() override;
  CModifyRecord(const CModifyRecord&) = delete;
  CModifyRecord& operator=(const CModifyRecord&) = delete;
  void Serialize(CArchive& ar) override;

  DWORD m_dwArgument;
  DWORD m_dwFlags;
  CRecBase* m_pRecord;
  BOOL m_bOwned;
};

// DWORD record number after the change; the error part.
class CModifyRecordReply : public CDBError {
  DECLARE_DYNAMIC(CModifyRecordReply)
 public:
  CModifyRecordReply() : m_dwRecord(0) {}
  CModifyRecordReply(DWORD record, WORD code, const char* message) : CDBError(code, message), m_dwRecord(record) {}
  void Serialize(CArchive& ar) override;

  DWORD m_dwRecord;
};

// ---- record copies and restores ----------------------------------------
// DWORD range count r; DWORD second argument; DWORD third argument; r ranges.
class CUndelRec : public CObject {
  DECLARE_DYNAMIC(CUndelRec)
 public:
  CUndelRec() : m_dwSecond(0), m_dwThird(0) {}
  CUndelRec(const CRange* ranges, DWORD count, DWORD second, DWORD third);
  void Serialize(CArchive& ar) override;

  std::vector<CRange> m_ranges;
  DWORD m_dwSecond;
  DWORD m_dwThird;
};

// DWORD, DWORD, DWORD: the arguments of DupRec, CopyRec, MoveRec or
// OverwriteRec in order.
class CDupRec : public CObject {
  DECLARE_DYNAMIC(CDupRec)
 public:
  CDupRec(DWORD first = 0, DWORD second = 0, DWORD third = 0) : m_dwFirst(first), m_dwSecond(second), m_dwThird(third) {}
  void Serialize(CArchive& ar) override;

  DWORD m_dwFirst;
  DWORD m_dwSecond;
  DWORD m_dwThird;
};

// DWORD range count r; WORD field number; string value; r ranges.
class CDupRecField : public CObject {
  DECLARE_DYNAMIC(CDupRecField)
 public:
  CDupRecField() : m_wField(0) {}
  CDupRecField(const CRange* ranges, DWORD count, WORD field, const char* value);
  void Serialize(CArchive& ar) override;

  std::vector<CRange> m_ranges;
  WORD m_wField;
  CString m_strValue;
};

// ---- import, export and new-from on the server's disk -------------------
// string path; DWORD position; BYTE flags; BYTE second byte.
class CImportLocal : public CObject {
  DECLARE_DYNAMIC(CImportLocal)
 public:
  CImportLocal(const char* path = nullptr, DWORD position = 0, BYTE flags = 0, BYTE second = 0)
      : m_strPath(path != nullptr ? path : ""), m_dwPosition(position), m_cFlags(flags), m_cSecond(second) {}
  void Serialize(CArchive& ar) override;

  CString m_strPath;
  DWORD m_dwPosition;
  BYTE m_cFlags;
  BYTE m_cSecond;
};

// string path; DWORD range count r; BYTE flags; BYTE second byte; r ranges.
class CExportLocal : public CObject {
  DECLARE_DYNAMIC(CExportLocal)
 public:
  CExportLocal() : m_cFlags(0), m_cSecond(0) {}
  CExportLocal(const char* path, const CRange* ranges, DWORD count, BYTE flags, BYTE second = 0);
  void Serialize(CArchive& ar) override;

  CString m_strPath;
  std::vector<CRange> m_ranges;
  BYTE m_cFlags;
  BYTE m_cSecond;
};

// string path; string text; BYTE flags.
class CNewFromLocal : public CObject {
  DECLARE_DYNAMIC(CNewFromLocal)
 public:
  CNewFromLocal(const char* path = nullptr, const char* text = nullptr, BYTE flags = 0)
      : m_strPath(path != nullptr ? path : ""), m_strText(text != nullptr ? text : ""), m_cFlags(flags) {}
  void Serialize(CArchive& ar) override;

  CString m_strPath;
  CString m_strText;
  BYTE m_cFlags;
};

// ---- record batches ---------------------------------------------------------
// WORD n; n WORD field numbers (the fields of the template record; none
// without one); DWORD flags; DWORD range count r; DWORD 0; DWORD 0; r ranges.
class CLoadRecs : public CObject {
  DECLARE_DYNAMIC(CLoadRecs)
 public:
  CLoadRecs() : m_dwFlags(0) {}
  CLoadRecs(const CRange* ranges, DWORD count, DWORD flags, CRecBase* fields = nullptr);
  void Serialize(CArchive& ar) override;

  CWordArray m_fields;
  DWORD m_dwFlags;
  std::vector<CRange> m_ranges;
};

// The error part; the record batch.
class CLoadRecsReply : public CDBError {
  DECLARE_DYNAMIC(CLoadRecsReply)
 public:
  explicit CLoadRecsReply(CMoreRecord* batch = nullptr) : m_pBatch(batch), m_bOwned(FALSE) {}
  ~CLoadRecsReply() override;
  CLoadRecsReply(const CLoadRecsReply&) = delete;
  CLoadRecsReply& operator=(const CLoadRecsReply&) = delete;
  void Serialize(CArchive& ar) override;

  CMoreRecord* m_pBatch;
  BOOL m_bOwned;
};

// DWORD the third argument of AddRecords or ModifyAddRecs; DWORD flags; the
// record batch.
class CModifyRecs : public CObject {
  DECLARE_DYNAMIC(CModifyRecs)
 public:
  CModifyRecs(CMoreRecord* batch = nullptr, DWORD argument = 0, DWORD flags = 0)
      : m_dwArgument(argument), m_dwFlags(flags), m_pBatch(batch), m_bOwned(FALSE) {}
  ~CModifyRecs() override;
  CModifyRecs(const CModifyRecs&) = delete;
  CModifyRecs& operator=(const CModifyRecs&) = delete;
  void Serialize(CArchive& ar) override;

  DWORD m_dwArgument;
  DWORD m_dwFlags;
  CMoreRecord* m_pBatch;
  BOOL m_bOwned;
};

// The count reply's fields; DWORD number of records processed.
class CRecsReply : public CRecCountReply {
  DECLARE_DYNAMIC(CRecsReply)
 public:
  CRecsReply() : m_dwProcessed(0) {}
  CRecsReply(WORD code, const char* message, DWORD total, DWORD visible, DWORD processed);
  void Serialize(CArchive& ar) override;

  DWORD m_dwProcessed;
};

// DWORD number of records deleted; the deleted records as a batch only when
// the request set flag 0x4 (m_dwFlags holds the request's flags on both
// ends; it is not sent); then the count reply's fields.
class CDeleteRecsReply : public CRecCountReply {
  DECLARE_DYNAMIC(CDeleteRecsReply)
 public:
  CDeleteRecsReply(DWORD flags = 0, CMoreRecord* batch = nullptr)
      : m_dwDeleted(0), m_dwFlags(flags), m_pBatch(batch), m_bOwned(FALSE) {}
  ~CDeleteRecsReply() override;
  CDeleteRecsReply(const CDeleteRecsReply&) = delete;
  CDeleteRecsReply& operator=(const CDeleteRecsReply&) = delete;
  void Serialize(CArchive& ar) override;

  DWORD m_dwDeleted;
  DWORD m_dwFlags;
  CMoreRecord* m_pBatch;
  BOOL m_bOwned;
};

// ---- records chosen by expression -----------------------------------------
// string expression; string second text (field list for loads, empty for
// deletes); DWORD flags.
class CLoadRecsByExp : public CObject {
  DECLARE_DYNAMIC(CLoadRecsByExp)
 public:
  CLoadRecsByExp(const char* expression = nullptr, const char* fields = nullptr, DWORD flags = 0)
      : m_strExpression(expression != nullptr ? expression : ""), m_strFields(fields != nullptr ? fields : ""),
        m_dwFlags(flags) {}
  void Serialize(CArchive& ar) override;

  CString m_strExpression;
  CString m_strFields;
  DWORD m_dwFlags;
};

// string expression; DWORD flags; the record in value form 0x80.
class CModifyRecsByExp : public CObject {
  DECLARE_DYNAMIC(CModifyRecsByExp)
 public:
  CModifyRecsByExp(const char* expression = nullptr, CRecBase* record = nullptr, DWORD flags = 0)
      : m_strExpression(expression != nullptr ? expression : ""), m_dwFlags(flags), m_pRecord(record),
        m_bOwned(FALSE) {}
  ~CModifyRecsByExp() override;
  CModifyRecsByExp(const CModifyRecsByExp&) = delete;
  CModifyRecsByExp& operator=(const CModifyRecsByExp&) = delete;
  void Serialize(CArchive& ar) override;

  CString m_strExpression;
  DWORD m_dwFlags;
  CRecBase* m_pRecord;
  BOOL m_bOwned;
};

// DWORD number of records changed; DWORD reserved (sent as 0); the error part.
class CModifyRecsReply : public CDBError {
  DECLARE_DYNAMIC(CModifyRecsReply)
 public:
  CModifyRecsReply() : m_dwChanged(0) {}
  CModifyRecsReply(DWORD changed, WORD code, const char* message) : CDBError(code, message), m_dwChanged(changed) {}
  void Serialize(CArchive& ar) override;

  DWORD m_dwChanged;
};
