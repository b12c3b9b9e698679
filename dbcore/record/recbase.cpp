// Records, record batches and conversion lists (see recbase.h).
#include "dbcore/record/recbase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/base/dberror.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/storage/indexitem.h"
#include "dbcore/util/memory.h"

// Holds a record as an array of value holders, one for each field, and carries values from one
// record layout to another. The Init overloads that take a base or fields go through LayOut, which
// resets the record, describes new holders from the fields and passes them to the Init that takes
// holders. Lookups, modified flags, conversion and key building then walk m_pFields up to
// m_nFieldCount, so the two must change together. A conversion can follow a list of name pairs,
// read with StartWalk and then GetNextPair. A batch owns an array of records and converts those in
// use through a single scratch record.
IMPLEMENT_DYNAMIC(CRecConvertList, CObject)
IMPLEMENT_DYNAMIC(CRecBase, CObject)
IMPLEMENT_DYNAMIC(CMoreRecord, CObject)

namespace {

// Turns a failed allocation into the MFC memory exception, so callers of the layout code have one
// kind to catch. The count must be positive, because a negative one would become a huge size_t;
// the callers test for that first.
CRDField* NewHolders(int count) {
  try {
    return new CRDField[static_cast<size_t>(count)];
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  }
}

// Lays `record` out for `count` fields that `fieldAt(i)` gives.
template <typename FieldAt>
void LayOut(CRecBase& record, CBase* base, int count, FieldAt fieldAt) {
  // The old layout must go first: the Init called at the end overwrites m_pFields without freeing
  // what it pointed to.
  record.Reset();
  CBase* real = base != nullptr ? base->RealBase() : nullptr;
  // The count is kept in a WORD. With at most 0xFFFF holders, the loops that use a WORD index also
  // come to an end, since the index can reach the count before it wraps to 0.
  if (count > 0xFFFF) count = 0xFFFF;
  CRDField* holders = count > 0 ? NewHolders(count) : nullptr;
  for (int i = 0; i < count; i++) holders[i].Info().InitFromField(fieldAt(i), base);
  record.Init(real, holders, count, 0);
}

}  // namespace

// ---- CRecConvertList ----------------------------------------------------------

CRecConvertList::CRecConvertList() : m_posSource(nullptr), m_posTarget(nullptr) {}

void CRecConvertList::AddPair(const char* source, const char* target) {
  m_listSource.AddTail(CString(source));
  m_listTarget.AddTail(CString(target));
}

// One empty list is enough, since no pair can then be formed. A list with sources but no targets
// therefore makes CRecBase::Convert fall back to matching by name.
int CRecConvertList::IsEmpty() const { return m_listSource.IsEmpty() || m_listTarget.IsEmpty(); }

// The walk position lives in the list object itself, so two walks over the same list cannot
// overlap: starting one restarts the other.
void CRecConvertList::StartWalk() {
  m_posSource = m_listSource.GetHeadPosition();
  m_posTarget = m_listTarget.GetHeadPosition();
}

// GetNext moves the stored position on and leaves it null after the last name. Three sources and
// two targets give two pairs, then FALSE. Before the first StartWalk both positions are null, so
// the answer is FALSE as well.
BOOL CRecConvertList::GetNextPair(CString& source, CString& target) {
  if (m_posSource == nullptr || m_posTarget == nullptr) return FALSE;
  source = m_listSource.GetNext(m_posSource);
  target = m_listTarget.GetNext(m_posTarget);
  return TRUE;
}

// ---- CRecBase: layout ---------------------------------------------------------

CRecBase::CRecBase()
    : m_pBase(nullptr), m_bDeleted(0), m_nRecNo(0), m_nHitNum(1), m_nFieldCount(0), m_pFields(nullptr),
      m_pTempBuf(nullptr) {}

// Delegating first gives the members their empty state, which Init needs because its Reset walks
// and deletes m_pFields.
CRecBase::CRecBase(CBase* base) : CRecBase() {
  if (base != nullptr) Init(base);
}

// Virtual calls made here reach CRecBase's own Reset and FreeFields, not overrides in a derived
// class. The work buffer is freed separately because Reset leaves it alone.
CRecBase::~CRecBase() {
  Reset();
  FreeTempBuf();
}

void CRecBase::Init(CBase* base) {
  if (base == nullptr) {
    Reset();
    m_pBase = nullptr;
    m_bDeleted = 0;
    return;
  }
  CBase* real = base->RealBase();
  CBase* owner = real != nullptr ? real : base;
  // Field orders count from 1 while holders count from 0, so holder 0 is described by the field of
  // order 1.
  LayOut(*this, base, owner->GetFieldCount(),
         [owner](int i) { return owner->GetFieldByOrder(static_cast<WORD>(i + 1)); });
}

void CRecBase::Init(CBase* base, CFieldBase* fields, int count) {
  if (fields == nullptr) count = 0;
  LayOut(*this, base, count, [fields](int i) { return &fields[i]; });
}

void CRecBase::Init(CBase* base, CFieldBase** fields, int count) {
  if (fields == nullptr) count = 0;
  LayOut(*this, base, count, [fields](int i) { return fields[i]; });
}

// The list elements are cast without a check, so each must really be a CFieldBase. Their pointers
// are gathered in list order and passed to the overload for pointer arrays; an empty list ends in
// a record without holders.
void CRecBase::Init(CBase* base, CObList& fields) {
  std::vector<CFieldBase*> list;
  list.reserve(static_cast<size_t>(fields.GetCount()));
  for (POSITION pos = fields.GetHeadPosition(); pos;) list.push_back(static_cast<CFieldBase*>(fields.GetNext(pos)));
  Init(base, list.data(), static_cast<int>(list.size()));
}

// Does not release an earlier layout, so a record that already has one must be Reset before this
// call. Record number and hit count are left as they are.
void CRecBase::Init(CBase* base, CRDField* holders, int count, int copy) {
  m_pBase = base;
  m_bDeleted = 0;
  if (count < 1 || holders == nullptr) {
    // With copy 0 the array belongs to the record from the moment of the call, so it is deleted
    // even when it gives no layout.
    if (!copy) delete[] holders;
    return;
  }
  if (count > 0xFFFF) count = 0xFFFF;
  if (!copy) {
    m_pFields = holders;
  } else {
    m_pFields = NewHolders(count);
    for (int i = 0; i < count; i++) m_pFields[i] = holders[i];
  }
  m_nFieldCount = static_cast<WORD>(count);
}

// The count goes to 0 with the pointer, so that later loops do not index a null array. Whoever
// else holds the array must free it.
void CRecBase::Detach() {
  m_pFields = nullptr;
  m_nFieldCount = 0;
}

void CRecBase::DetachFields() {
  for (WORD i = 0; i < m_nFieldCount; i++) m_pFields[i].Detach();
}

void CRecBase::ClearValues() {
  for (WORD i = 0; i < m_nFieldCount; i++) m_pFields[i].GetFirstValue()->InitNoFree();
}

void CRecBase::TakeFrom(CRecBase& other) {
  // Without this test the Reset below would free the very holders that are to be taken.
  if (&other == this) return;
  Reset();
  m_pFields = other.m_pFields;
  m_nFieldCount = other.m_nFieldCount;
  m_bDeleted = other.m_bDeleted;
  m_nRecNo = other.m_nRecNo;
  m_nHitNum = other.m_nHitNum;
  // Both records point to the same array until this call; leaving it out would make both
  // destructors delete it.
  other.Detach();
}

// ---- CRecBase: virtual operations ---------------------------------------------

void CRecBase::Reset() {
  // Runs while pointer and count still describe the array, because it visits every holder.
  FreeFields();
  delete[] m_pFields;
  m_pFields = nullptr;
  m_nFieldCount = 0;
}

int CRecBase::ModifyFieldStringByOrder(WORD order, char* text, DWORD length) {
  if (order == 0 || order > m_nFieldCount || m_pFields == nullptr) return DBERROR_FIELDNOTEXIST;
  return m_pFields[order - 1].ModifyByStr(text, length, 0);
}

int CRecBase::ModifyFieldStringByNo(WORD number, char* text, DWORD length) {
  CRDField* field = GetByNo(number);
  if (field == nullptr) return m_pBase != nullptr ? m_pBase->FormError(DBERROR_FIELDNOTEXIST) : DBERROR_FIELDNOTEXIST;
  return field->ModifyByStr(text, length, 0);
}

void CRecBase::FreeFields() {
  m_bDeleted = 0;
  for (WORD i = 0; i < m_nFieldCount; i++) {
    CRDField& field = m_pFields[i];
    field.SetNull();
    // Comes after SetNull, so the first value ends up unmodified whatever SetNull does to the
    // flag.
    field.GetFirstValue()->SetModify(0);
  }
}

int CRecBase::CopyFrom(CRecBase* other) {
  if (other == nullptr || other == this) return 1;
  Reset();
  m_bDeleted = other->m_bDeleted;
  m_nRecNo = other->m_nRecNo;
  m_nHitNum = other->m_nHitNum;
  if (other->m_nFieldCount > 0 && other->m_pFields != nullptr) {
    // The count is set only after the allocation succeeds. If that throws, the record is left with
    // no holders and a count of 0, which is still consistent.
    m_pFields = NewHolders(other->m_nFieldCount);
    m_nFieldCount = other->m_nFieldCount;
    for (WORD i = 0; i < m_nFieldCount; i++) m_pFields[i] = other->m_pFields[i];
  }
  return 1;
}

int CRecBase::FieldValueByOrder(WORD order, CRDField* out) {
  CRDField* field = FieldValueByOrder(order);
  if (field == nullptr || out == nullptr) return 0;
  *out = *field;
  return 1;
}

int CRecBase::FieldValueByNo(WORD number, CRDField* out) {
  CRDField* field = GetByNo(number);
  if (field == nullptr || out == nullptr) return 0;
  *out = *field;
  return 1;
}

int CRecBase::FieldValueByName(const char* name, CRDField* out) {
  if (name == nullptr || out == nullptr) return 0;
  for (WORD i = 0; i < m_nFieldCount; i++) {
    // Compare is case-sensitive, unlike CompareNoCase in the overload that returns a pointer:
    // "TITLE" finds the field "Title" there but not here.
    if (m_pFields[i].Info().m_strName.Compare(name) == 0) {
      *out = m_pFields[i];
      return 1;
    }
  }
  return 0;
}

int CRecBase::NoFields() {
  for (WORD i = 0; i < m_nFieldCount; i++)
    if (!m_pFields[i].GetFirstValue()->IsNull()) return 0;
  return 1;
}

// ---- CRecBase: holders --------------------------------------------------------


CRDField* CRecBase::GetByNo(WORD number) {
  // The search runs in layout order, so when two holders share a number only the first can be
  // reached by it.
  for (WORD i = 0; i < m_nFieldCount; i++)
    if (m_pFields[i].Info().m_wNo == number) return &m_pFields[i];
  return nullptr;
}

CRDField* CRecBase::FieldValueByName(const char* name) {
  if (name == nullptr) return nullptr;
  for (WORD i = 0; i < m_nFieldCount; i++)
    if (m_pFields[i].Info().m_strName.CompareNoCase(name) == 0) return &m_pFields[i];
  return nullptr;
}

// ---- CRecBase: modification state ---------------------------------------------

int CRecBase::IsModify() const {
  for (WORD i = 0; i < m_nFieldCount; i++)
    if (m_pFields[i].IsModify()) return 1;
  return 0;
}

int CRecBase::GetModifyFieldCount() const {
  int count = 0;
  for (WORD i = 0; i < m_nFieldCount; i++)
    if (m_pFields[i].IsModify()) count++;
  return count;
}

// Touches first values only. A field holding "x;y" as two modified values still reports itself
// modified after SetModifyFlag(0), until the second value's flag is cleared too.
void CRecBase::SetModifyFlag(int flag) {
  for (WORD i = 0; i < m_nFieldCount; i++) m_pFields[i].GetFirstValue()->SetModify(flag);
}

void CRecBase::SetModifyFlagByOrder(int flag, WORD order) {
  if (order == 0) return SetModifyFlag(flag);
  if (CRDField* field = FieldValueByOrder(order)) field->GetFirstValue()->SetModify(flag);
}

void CRecBase::SetModifyFlagByNo(int flag, WORD number) {
  if (number == 0) return SetModifyFlag(flag);
  if (CRDField* field = GetByNo(number)) field->GetFirstValue()->SetModify(flag);
}

void CRecBase::SetModifyFlagByName(int flag, const char* name) {
  if (name == nullptr) return SetModifyFlag(flag);
  if (CRDField* field = FieldValueByName(name)) field->GetFirstValue()->SetModify(flag);
}

int CRecBase::IsModifyByOrder(WORD order) {
  if (order == 0) return IsModify();
  CRDField* field = FieldValueByOrder(order);
  return field != nullptr && field->IsModify();
}

int CRecBase::IsModifyByNo(WORD number) {
  if (number == 0) return IsModify();
  CRDField* field = GetByNo(number);
  return field != nullptr && field->IsModify();
}

int CRecBase::IsModifyByName(const char* name) {
  if (name == nullptr) return IsModify();
  CRDField* field = FieldValueByName(name);
  return field != nullptr && field->IsModify();
}

// ---- CRecBase: conversion and other operations --------------------------------

int CRecBase::ConvertByNo(CRecBase* source) {
  // Driven by the target's holders, so a null source empties the whole record, whereas Convert
  // returns at once and changes nothing for a null source.
  for (WORD i = 0; i < m_nFieldCount; i++) {
    CRDField* from = source != nullptr ? source->GetByNo(m_pFields[i].Info().m_wNo) : nullptr;
    if (from != nullptr)
      m_pFields[i].Convert(from);
    else
      m_pFields[i].SetNull();
  }
  return 1;
}

int CRecBase::Convert(CRecBase* source, CRecConvertList* list) {
  if (source == nullptr) return 1;
  // An empty list converts by name, as no list does: callers that want
  // fields taken as they are pass one.
  if (list != nullptr && !list->IsEmpty()) {
    CString from, to;
    list->StartWalk();
    while (list->GetNextPair(from, to)) {
      CRDField* target = FieldValueByName(to);
      if (target == nullptr) continue;
      CRDField* origin = source->FieldValueByName(from);
      if (origin != nullptr)
        target->Convert(origin);
      else
        target->ModifyByStr(nullptr, 0, 0);
    }
    return 1;
  }
  // Driven by the source's holders, so target fields that no source name matches keep the values
  // they had.
  for (WORD i = 0; i < source->m_nFieldCount; i++) {
    CRDField& origin = source->m_pFields[i];
    if (CRDField* target = FieldValueByName(origin.Info().m_strName)) target->Convert(&origin);
  }
  return 1;
}

void CRecBase::FreeCodeContent() {
  for (WORD i = 0; i < m_nFieldCount; i++) m_pFields[i].FreeCodeContent();
}

void CRecBase::FillCharIndexValue(CIndexItem& key) {
  // Pieces beyond the key's 256 bytes are cut; a number's text wider than
  // its field keeps its first `width` characters.
  char buffer[INDEXITEM_KEYLEN + 1];
  memset(buffer, 0, sizeof buffer);
  size_t at = 0;
  const size_t room = INDEXITEM_KEYLEN;
  auto put = [&](const char* text, size_t length) {
    // The position never passes room, so the unsigned subtraction cannot wrap. At position 201 a
    // text of 200 bytes is cut to 55, which fills the key exactly.
    const size_t n = std::min(length, room - at);
    memcpy(buffer + at, text, n);
    at += n;
  };
  for (WORD i = 0; i < m_nFieldCount && at < room; i++) {
    const CRDField& field = m_pFields[i];
    const CRDFieldContent* value = field.GetFirstValue();
    const char kind = field.Info().m_cType;
    const int width = std::max<LONG>(field.Info().m_nWidth, 0);
    char text[RDVALUE_TEXTBUF];
    if (CFieldBase::IsDoubleType(kind) || kind == 6 || kind == 11 || kind == 12 || kind == 13 || kind == 'I') {
      // Leaves space for the terminator, so the padded number fits in the text buffer.
      const int w = std::min(width, RDVALUE_TEXTBUF - 1);
      // Right-aligned with the field's decimals, so that the texts of
      // non-negative numbers sort as the numbers do.
      if (CFieldBase::IsDoubleType(kind))
        snprintf(text, sizeof text, "%*.*f", w, int(field.Info().m_cDecimal), value->AsDouble());
      else
        snprintf(text, sizeof text, "%*d", w, value->KeyInt());
      put(text, std::min(strlen(text), static_cast<size_t>(w)));
    } else if (CFieldBase::IsTimeType(kind)) {
      const int n = value->GetTimeDisplayBuf(text);
      put(text, static_cast<size_t>(n));
    } else if (value->AsString() != nullptr && !value->IsInFile()) {
      put(value->AsString(), std::min<size_t>(value->GetLength(), static_cast<size_t>(width)));
    }
    // Texts are not padded, so the separator keeps field boundaries apart: "ab" with "c" and "a"
    // with "bc" would otherwise give the same key.
    if (at < room) buffer[at++] = 0x01;
  }
  buffer[room] = '\0';
  key.SetString(buffer, 0);
}

void CRecBase::Format(CString& out) {
  out.Empty();
  for (WORD i = 0; i < m_nFieldCount; i++) {
    const char* text = m_pFields[i].GetFirstValue()->AsString();
    out += text != nullptr ? text : "(NONE)";
    out += ";";
  }
}

char* CRecBase::MallocTempBuf(DWORD size) {
  // Frees the previous buffer, so a pointer from an earlier call or from GetTempBuf is invalid
  // after this.
  FreeTempBuf();
  m_pTempBuf = static_cast<char*>(Mem_Malloc(size));
  return m_pTempBuf;
}

void CRecBase::FreeTempBuf() {
  Mem_Free(m_pTempBuf);
  m_pTempBuf = nullptr;
}

// ---- CMoreRecord ----------------------------------------------------------------

CMoreRecord::CMoreRecord(CBase* base, int convert, CRecConvertList* list)
    : m_pBase(base), m_pRecords(nullptr), m_nCount(0), m_nAllocated(0), m_bConvert(convert), m_pConvertList(list) {}

CMoreRecord::~CMoreRecord() { Free(); }

int CMoreRecord::Malloc(DWORD n) {
  // Either branch leaves the count at 0, so the caller sets it again with SetTrueCount. Kept
  // records still hold their old layouts and values; newly made ones have no base until SetDB
  // gives them one.
  if (m_nAllocated < n) {
    Free();
    try {
      m_pRecords = new CRecBase[n];
      m_nAllocated = n;
    } catch (const std::bad_alloc&) {
      // Free has already set the allocated count to 0, so a failed growth leaves an empty batch
      // and the result 0.
      m_pRecords = nullptr;
    }
  } else {
    m_nCount = 0;
  }
  return m_pRecords != nullptr;
}

void CMoreRecord::Free() {
  delete[] m_pRecords;
  m_pRecords = nullptr;
  m_nCount = 0;
  m_nAllocated = 0;
}

void CMoreRecord::SetDB(CBase* base) {
  m_pBase = base;
  // Goes over all allocated records, not just those in use, so that raising the count later
  // exposes no record with an old base.
  for (DWORD i = 0; i < m_nAllocated; i++) m_pRecords[i].m_pBase = base;
}

int CMoreRecord::Convert(CBase* base, CRecConvertList* list) {
  if (base == nullptr) return 0;
  // One layout, reused record after record: each record converts into it
  // and takes a copy of the result. The record keeps its number, hit count
  // and deleted mark, as a batch converted from an archive does.
  CRecBase converted(base);
  // SetTrueCount accepts any number, so the second test keeps the loop inside the array.
  for (DWORD i = 0; i < m_nCount && i < m_nAllocated; i++) {
    CRecBase& record = m_pRecords[i];
    converted.Convert(&record, list);
    converted.m_nRecNo = record.m_nRecNo;
    converted.m_nHitNum = record.m_nHitNum;
    converted.m_bDeleted = record.m_bDeleted;
    record.CopyFrom(&converted);
    // CopyFrom leaves the base member alone, so it has to be set separately.
    record.m_pBase = base;
    // Fields that a conversion does not reach keep their values, so without this one record's
    // values would show up in the next.
    converted.FreeFields();
  }
  m_pBase = base;
  return 1;
}
