/*
 * Carries rows between an ODBC recordset and the program's records, through one value buffer for
 * each field of the base. A field's type code is reduced to a kind, and the kind picks the buffer
 * member that is bound, read and written. Opening creates the buffers and the field exchange binds
 * them; UpdateRecord then copies a fetched row into a record, and FillBuffer takes a record back
 * between AddNew or Edit and Update. Parameters run alongside in two parallel lists and as "= ?"
 * conditions in the filter. A small separate recordset reads a row count.
 */
#include "query/odbc/recordsetex.h"

#include <cstring>

#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/util/litime.h"
#include "query/odbc/odbcbase.h"

namespace {

enum class CKind { text, blob, real, small, bit, time, other };

// The one place that ties a type code to its storage. Binding and both directions of copying ask
// it, so moving a code to another kind changes them together. Codes not listed are held as a long.
CKind KindOf(char type) {
  switch (type) {
    case 'C': case 2: case 20: case 21: return CKind::text;
    case 3: case 15: case 16: case 22: case 'R': return CKind::blob;
    case 4: case 8: case 'B': case 'F': case 'N': return CKind::real;
    case 6: return CKind::small;
    case 11: return CKind::bit;
    case 'D': case 'S': case 'T': return CKind::time;
    default: return CKind::other;
  }
}

}  // namespace

// The recordset tracks null and changed state by the address of the bound member, so this must
// return the very member that TransferByType binds: for 'N' that is m_dValue. The buffer's m_cType
// must therefore not change once it is bound.
void* CODBCValueBuffer::Member() {
  switch (KindOf(m_cType)) {
    case CKind::text: return &m_strText;
    case CKind::blob: return &m_blob;
    case CKind::real: return &m_dValue;
    case CKind::small: return &m_nValue;
    case CKind::bit: return &m_bValue;
    case CKind::time: return &m_time;
    default: return &m_lValue;
  }
}

// ---- CRecordsetEx ------------------------------------------------------------------

CRecordsetEx::CRecordsetEx(CODBC* base) : CRecordset(&base->GetDatabase()), m_pBase(base) {}

CRecordsetEx::CRecordsetEx(CODBC* base, CDatabase* db) : CRecordset(db), m_pBase(base) {}

// The cursor is closed before the buffers go, because it is bound to addresses inside them. An
// exception may not leave a destructor, hence the catch.
CRecordsetEx::~CRecordsetEx() {
  try {
    CRecordset::Close();
  } catch (...) {
  }
  ReleaseBuffer();
  ResetParams();
}

// The field and parameter counts have to be right before the base class opens, since it binds by
// them. Parameters are therefore added before this call.
BOOL CRecordsetEx::Open(UINT openType, const char* sql, DWORD options) {
  if (m_buffers.empty()) InitBuffer();
  m_nParams = static_cast<UINT>(m_params.size());
  return CRecordset::Open(openType, sql, options);
}

// Runs during Open and makes new buffers, so a pointer taken from GetBuffer earlier is no longer
// valid afterwards.
void CRecordsetEx::PreBindFields() { InitBuffer(); }

// Also drops the parameters and empties the filter; both must be set again before the next Open.
void CRecordsetEx::Close() {
  CRecordset::Close();
  ReleaseBuffer();
  ResetParams();
  m_nFields = 0;
  m_nParams = 0;
}

void CRecordsetEx::InitBuffer() {
  ReleaseBuffer();
  const WORD count = m_pBase->GetFieldCount();
  m_nFields = count;
  for (WORD order = 1; order <= count; ++order) {
    CFieldBase* field = m_pBase->GetFieldByOrder(order);
    // Orders run from 1 to count, but the buffers are keyed by field number, the value
    // UpdateRecord and FillBuffer look up.
    m_buffers[field->GetNo()] = NewBufferByType(field);
  }
}

void CRecordsetEx::ReleaseBuffer() {
  for (auto& [no, buffer] : m_buffers) DeleteBufferByType(buffer, buffer->m_cType);
  m_buffers.clear();
}

CODBCValueBuffer* CRecordsetEx::GetBuffer(WORD no) {
  auto it = m_buffers.find(no);
  return it == m_buffers.end() ? nullptr : it->second;
}

// Entry i of m_params, entry i of m_paramBuffers and the i-th "?" belong together, so parameters
// are only ever appended. Adding name and then price to an empty filter gives, with bracket
// quoting, "[name] = ? AND [price] = ?". An unknown field name adds nothing and returns 0.
int CRecordsetEx::AddParamByName(const char* name) {
  CFieldBase* field = m_pBase->GetFieldByName(name);
  if (field == nullptr) return 0;
  m_params.push_back(field);
  m_paramBuffers.push_back(NewBufferByType(field));
  m_nParams = static_cast<UINT>(m_params.size());
  const CString quoted = m_pDatabase != nullptr ? m_pDatabase->QuoteName(field->GetName())
                                                : CDatabase::QuoteName(field->GetName(), "");
  if (m_strFilter.IsEmpty()) {
    m_strFilter = quoted + " = ?";
  } else {
    m_strFilter += " AND " + quoted + " = ?";
  }
  return 1;
}

void CRecordsetEx::ResetParams() {
  for (size_t i = 0; i < m_paramBuffers.size(); ++i) DeleteBufferByType(m_paramBuffers[i], m_paramBuffers[i]->m_cType);
  m_paramBuffers.clear();
  m_params.clear();
  m_nParams = 0;
  // The "?" marks must go with their parameters. A filter set by hand is lost as well.
  m_strFilter.Empty();
}

// Takes the values of all parameters from one record, matched by field name. A field that is
// absent or null makes its parameter null, and in SQL "= ?" then matches no row.
void CRecordsetEx::SetParamValues(CRecBase* record) {
  for (size_t i = 0; i < m_params.size(); ++i) {
    CODBCValueBuffer* buffer = m_paramBuffers[i];
    CRDField* value = record->FieldValueByName(m_params[i]->GetName());
    if (value == nullptr || value->GetFirstValue()->IsNull()) {
      SetParamNull(static_cast<int>(i), TRUE);
      continue;
    }
    // The parameter may still be null from the previous record, so the mark is taken off
    // explicitly.
    SetParamNull(static_cast<int>(i), FALSE);
    const CRDFieldContent* c = value->GetFirstValue();
    switch (KindOf(buffer->m_cType)) {
      case CKind::text: buffer->m_strText = CString(c->AsString(), static_cast<int>(c->GetLength())); break;
      case CKind::blob: buffer->m_blob.Assign(c->AsString(), c->GetLength()); break;
      case CKind::real: buffer->m_dValue = c->AsDouble(); break;
      case CKind::small: buffer->m_nValue = c->AsInt(); break;
      case CKind::bit: buffer->m_bValue = c->AsInt() != 0; break;
      case CKind::time: {
        CLiTime t;
        c->GetTime(&t);
        buffer->m_time = {t.m_nYear, t.m_nMonth, t.m_nDay, t.m_nHour, t.m_nMinute, t.m_nSecond, 0};
        break;
      }
      default: buffer->m_lValue = c->AsInt(); break;
    }
  }
}

// The name must match exactly, case included. Only the first parameter of that name is set; 0
// means there is none.
int CRecordsetEx::SetParamValueByName(const char* name, const char* value) {
  for (size_t i = 0; i < m_params.size(); ++i) {
    if (strcmp(m_params[i]->GetName(), name) != 0) continue;
    CODBCValueBuffer* buffer = m_paramBuffers[i];
    switch (KindOf(buffer->m_cType)) {
      case CKind::text: buffer->m_strText = value; break;
      case CKind::blob: buffer->m_blob.Assign(value, static_cast<DWORD>(strlen(value))); break;
      case CKind::real: buffer->m_dValue = atof(value); break;
      case CKind::small: buffer->m_nValue = atoi(value); break;
      case CKind::bit: buffer->m_bValue = atoi(value) != 0; break;
      case CKind::time: break;
      default: buffer->m_lValue = atol(value); break;
    }
    SetParamNull(static_cast<int>(i), FALSE);
    return 1;
  }
  return 0;
}

CODBCValueBuffer* CRecordsetEx::NewBufferByType(const CFieldBase* field) {
  auto* buffer = new CODBCValueBuffer;
  buffer->m_cType = field->GetType();
  return buffer;
}

void CRecordsetEx::DeleteBufferByType(CODBCValueBuffer* buffer, char) { delete buffer; }

void CRecordsetEx::TransferByType(CFieldExchange* pFX, CODBCValueBuffer* buffer, const CFieldBase* field) {
  const char* name = field->GetName();
  // A field without a width is bound with room for 255 characters.
  const int width = static_cast<int>(field->GetWidth() > 0 ? field->GetWidth() : 255);
  switch (KindOf(buffer->m_cType)) {
    case CKind::text:
      RFX_Text(pFX, name, buffer->m_strText, width,
               buffer->m_cType == 20 || buffer->m_cType == 21 ? SQL_WVARCHAR : SQL_VARCHAR);
      break;
    case CKind::blob: RFX_LongBinary(pFX, name, buffer->m_blob, SQL_C_DEFAULT); break;
    case CKind::real: RFX_Double(pFX, name, buffer->m_dValue); break;
    case CKind::small: RFX_Int(pFX, name, buffer->m_nValue); break;
    case CKind::bit: RFX_Bool(pFX, name, buffer->m_bValue); break;
    case CKind::time: RFX_Date(pFX, name, buffer->m_time); break;
    default: RFX_Long(pFX, name, buffer->m_lValue); break;
  }
}

// The base class calls this for several purposes, such as binding and building the update, and
// matches columns by their position. Fields must therefore come in the same order on each call,
// columns first and parameters after them. A changed field count rebuilds the buffers beforehand.
void CRecordsetEx::DoFieldExchange(CFieldExchange* pFX) {
  if (m_pBase->GetFieldCount() != m_buffers.size()) InitBuffer();
  pFX->SetFieldType(CFieldExchange::outputColumn);
  const WORD count = m_pBase->GetFieldCount();
  for (WORD order = 1; order <= count; ++order) {
    CFieldBase* field = m_pBase->GetFieldByOrder(order);
    TransferByType(pFX, m_buffers[field->GetNo()], field);
  }
  pFX->SetFieldType(CFieldExchange::inputParam);
  for (size_t i = 0; i < m_params.size(); ++i) TransferByType(pFX, m_paramBuffers[i], m_params[i]);
}

// Goes by the record's own fields and finds each buffer by field number, so the record may be laid
// out differently from the recordset. A field the recordset does not have becomes null, as does a
// null column.
void CRecordsetEx::UpdateRecord(CRecBase* record) {
  for (int i = 0; i < record->GetFieldCount(); ++i) {
    CRDField& value = record->ByIndex(i);
    const WORD no = value.Info().m_wNo;
    CODBCValueBuffer* buffer = GetBuffer(no);
    CFieldBase* field = m_pBase->GetFieldByNo(no);
    if (buffer == nullptr || field == nullptr || IsFieldNull(buffer->Member())) {
      value.SetNull();
      continue;
    }
    CRDFieldContent* c = value.GetFirstValue();
    switch (KindOf(field->GetType())) {
      case CKind::text:
        c->SetValue(const_cast<char*>(static_cast<const char*>(buffer->m_strText)),
                    static_cast<DWORD>(buffer->m_strText.GetLength()), 1);
        break;
      case CKind::blob:
        if (buffer->m_blob.m_hData == nullptr) {
          value.SetNull();
        } else {
          c->SetValue(reinterpret_cast<char*>(const_cast<BYTE*>(buffer->m_blob.GetData())),
                      static_cast<DWORD>(buffer->m_blob.m_dwDataLength), 1);
        }
        break;
      case CKind::real: c->SetDouble(buffer->m_dValue); break;
      case CKind::small: c->SetInt(buffer->m_nValue); break;
      case CKind::bit: c->SetInt(buffer->m_bValue ? 1 : 0); break;
      case CKind::time: {
        const TIMESTAMP_STRUCT& ts = buffer->m_time;
        CLiTime t(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second);
        // A date that CLiTime does not accept is stored as null instead of a wrong time.
        if (t.IsNull() || !t.IsValid()) {
          value.SetNull();
        } else {
          c->SetTime(&t);
        }
        break;
      }
      default: c->SetInt(buffer->m_lValue); break;
    }
  }
}

// The record must contain field `no`, which FillBuffer has checked. Null text and blobs are
// emptied here so that nothing of the previous row remains; for the other kinds the null mark set
// by FillBuffer is what counts.
void CRecordsetEx::StoreValue(CODBCValueBuffer* buffer, CRecBase* record, WORD no) {
  const CRDFieldContent* c = record->GetByNo(no)->GetFirstValue();
  switch (KindOf(buffer->m_cType)) {
    case CKind::text:
      buffer->m_strText = c->IsNull() ? CString() : CString(c->AsString(), static_cast<int>(c->GetLength()));
      break;
    case CKind::blob:
      if (c->IsNull()) {
        buffer->m_blob.Free();
      } else {
        buffer->m_blob.Assign(c->AsString(), c->GetLength());
      }
      break;
    case CKind::real: buffer->m_dValue = c->AsDouble(); break;
    case CKind::small: buffer->m_nValue = c->AsInt(); break;
    case CKind::bit: buffer->m_bValue = c->AsInt() != 0; break;
    case CKind::time: {
      CLiTime t;
      c->GetTime(&t);
      buffer->m_time = {t.m_nYear, t.m_nMonth, t.m_nDay, t.m_nHour, t.m_nMinute, t.m_nSecond, 0};
      break;
    }
    default: buffer->m_lValue = c->AsInt(); break;
  }
}

// With 0x80 every column is written, and one missing from the record goes out as null, as a new
// row needs. Without it only modified values are marked dirty, so an update leaves the other
// columns alone.
void CRecordsetEx::FillBuffer(CRecBase* record, DWORD flags) {
  const bool all = (flags & 0x80) != 0;
  for (auto& [no, buffer] : m_buffers) {
    CRDField* value = record->GetByNo(no);
    void* member = buffer->Member();
    if (value == nullptr) {
      if (all) {
        SetFieldDirty(member, TRUE);
        SetFieldNull(member, TRUE);
      } else {
        SetFieldDirty(member, FALSE);
      }
      continue;
    }
    if (all || value->IsModify()) {
      // The value is stored before the marks are set, so that the null mark has the last word over
      // what was stored.
      StoreValue(buffer, record, no);
      SetFieldDirty(member, TRUE);
      SetFieldNull(member, value->GetFirstValue()->IsNull() ? TRUE : FALSE);
    } else {
      SetFieldDirty(member, FALSE);
    }
  }
}

// ---- CGetCountSet --------------------------------------------------------------------

CGetCountSet::CGetCountSet(CODBC* base) : CRecordset(&base->GetDatabase()), m_pBase(base) {
  m_nFields = 1;
  m_nDefaultType = snapshot;
}

void CGetCountSet::PreBindFields() {
  m_nFields = 1;
  CODBCFieldInfo info;
  // The source chooses the name of the count column, so it is asked for here, before
  // DoFieldExchange binds the column by that name.
  GetODBCFieldInfo(static_cast<short>(0), info);
  m_strColumn = info.m_strName;
}

void CGetCountSet::DoFieldExchange(CFieldExchange* pFX) {
  pFX->SetFieldType(CFieldExchange::outputColumn);
  RFX_Long(pFX, m_strColumn.IsEmpty() ? "count" : static_cast<const char*>(m_strColumn), m_nCount);
}

// Counts the rows that pass the information block's filter, not the whole table. Every failure,
// and an empty result, gives -1, so 0 is a true count.
LONG CGetCountSet::GetCount() {
  CODIInfo* info = m_pBase->GetODIInfo();
  if (info == nullptr) return -1;
  CString tables;
  info->FormatTables(tables, m_pDatabase);
  m_strFilter = info->m_strFilter;
  try {
    if (!Open(AFX_DB_USE_DEFAULT_TYPE, "select Count(*) from " + tables, readOnly)) return -1;
    const LONG count = IsEOF() ? -1 : m_nCount;
    Close();
    return count;
  } catch (const CException&) {
    return -1;
  }
}
