// The code forms of coded values: a value of a user-code or auto-code field
// converted between its text and its code through the base's code tables
// (see rdcontent.h and rdfield.h). The code text is kept beside the value
// until the value changes.
#include <cstdio>
#include <cstring>
#include <memory>

#include "dbcore/base/base.h"
#include "dbcore/base/dberror.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/util/memory.h"

namespace {

// Two conversions share one result slot per value: text to code for user-code and auto-code
// fields, and user code to text. Each drops the former result, looks the field up in the base and
// keeps the new text in m_pCodeText, while RDVALUE_CODEREADY makes later calls return at once.
// CodeBuf and ContentBuf pick a form by the base's ShowCode mode and fall back to the raw data,
// ToCode and ToContent build separate values, and CRDField converts its whole chain of values.
char* HeapCopy(const CString& text) {
  const size_t n = static_cast<size_t>(text.GetLength());
  char* block = static_cast<char*>(Mem_Malloc(n + 1));
  if (block != nullptr) memcpy(block, text.GetString(), n + 1);
  return block;
}

bool IsUserCode(const CRDFieldInfo* info) { return info != nullptr && (info->m_dwFlags & FIELD_FLAG_CODE) != 0; }
bool IsAutoCode(const CRDFieldInfo* info) {
  return info != nullptr && (info->m_dwFlags & FIELD_FLAG_AUTOCODE) != 0;
}

}  // namespace

// ---- CRDFieldContent ----------------------------------------------------------------

CFieldBase* CRDFieldContent::PrepareCode(CBase* base) {
  FreeCodeContent();
  CFieldBase* field = base != nullptr && m_pInfo != nullptr ? base->GetFieldByNo(m_pInfo->m_wNo) : nullptr;
  // Set before anything is converted, so callers test m_pCodeText as well. Without a field the
  // flag stays clear and a later call tries again.
  if (field != nullptr) SetFlag(RDVALUE_CODEREADY, 1);
  return field;
}

int CRDFieldContent::ConvertToCode(CBase* base) {
  if (m_wFlags & RDVALUE_CODEREADY) return 1;
  CFieldBase* field = PrepareCode(base);
  if (field == nullptr) return 0;
  const bool empty = m_pData == nullptr || IsInFile();
  if (IsUserCode(m_pInfo)) {
    if (empty) return 1;
    CString code;
    if (base->StringToUserCode(field, m_pData, code) != DBERROR_NULL) return 0;
    if (!code.IsEmpty()) m_pCodeText = HeapCopy(code);
  } else if (IsAutoCode(m_pInfo)) {
    // A value that is null or still in the file keeps number 0 and gets the code text "0", whereas
    // a user-code field leaves m_pCodeText null for it.
    DWORD number = 0;
    if (!empty) {
      const DBERROR r = base->StringToAutoCode(field, m_pData, number);
      // A text without a code gets one; a code that could not be stored is
      // no code, so the value answers as failed rather than with a number
      // that names nothing.
      if (r == DBERROR_CONTENT && !base->AddCode(field, m_pData, number)) return 0;
      if (r != DBERROR_NULL && r != DBERROR_CONTENT) return 0;
    }
    CString code;
    code.Format("%d", static_cast<int>(number));
    m_pCodeText = HeapCopy(code);
  }
  return 1;
}

int CRDFieldContent::ConvertToContent(CBase* base) {
  if (m_wFlags & RDVALUE_CODEREADY) return 1;
  CFieldBase* field = PrepareCode(base);
  if (field == nullptr) return 0;
  if (m_pData == nullptr || IsInFile()) return 1;
  CString content;
  if (base->UserCodeToString(field, m_pData, content) != DBERROR_NULL) return 0;
  if (!content.IsEmpty()) m_pCodeText = HeapCopy(content);
  return 1;
}

const char* CRDFieldContent::CodeBuf(CBase* base) {
  if (base == nullptr) return m_pData;
  const bool user = IsUserCode(m_pInfo);
  // With ShowCode on, a user-code field's data is itself the code, so it is returned unconverted.
  // A field carrying both flags counts as user code.
  if ((user && !base->ShowCode()) || (!user && IsAutoCode(m_pInfo))) {
    ConvertToCode(base);
    if (m_pCodeText != nullptr) return m_pCodeText;
  }
  return m_pData;
}

const char* CRDFieldContent::ContentBuf(CBase* base) {
  if (base != nullptr && base->ShowCode()) {
    ConvertToContent(base);
    if (m_pCodeText != nullptr) return m_pCodeText;
  }
  return m_pData;
}

CRDFieldContent* CRDFieldContent::ToCode(CBase* base) {
  // Null also means there was no code text to hand out; otherwise the caller owns the new value.
  if (!ConvertToCode(base) || m_pCodeText == nullptr) return nullptr;
  auto value = std::make_unique<CRDFieldContent>(m_pInfo);
  value->Modify(m_pCodeText, static_cast<DWORD>(-1));
  return value.release();
}

CRDFieldContent* CRDFieldContent::ToContent(CBase* base) {
  if (!ConvertToContent(base) || m_pCodeText == nullptr) return nullptr;
  auto value = std::make_unique<CRDFieldContent>(m_pInfo);
  value->Modify(m_pCodeText, static_cast<DWORD>(-1));
  // Done after Modify, so the new value ends with this value's modified state.
  value->SetModify(IsModify());
  return value.release();
}

// ---- CRDField ---------------------------------------------------------------------------

int CRDField::ConvertToCode(CBase* base, int* converted) {
  // One failure does not stop the walk: of three values with the second failing, *converted grows
  // by 2 and the result is 0. The counter is added to, so the caller sets its start.
  int all = 1;
  for (CRDFieldContent* value = &m_value; value != nullptr; value = value->Next()) {
    if (value->ConvertToCode(base)) {
      if (converted != nullptr) ++*converted;
    } else {
      all = 0;
    }
  }
  return all;
}

int CRDField::ConvertToContent(CBase* base, int* converted) {
  int all = 1;
  for (CRDFieldContent* value = &m_value; value != nullptr; value = value->Next()) {
    if (value->ConvertToContent(base)) {
      if (converted != nullptr) ++*converted;
    } else {
      all = 0;
    }
  }
  return all;
}
