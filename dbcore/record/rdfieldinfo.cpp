// Field descriptions of values and external contents (see rdfieldinfo.h).
#include "dbcore/record/rdfieldinfo.h"

#include <cstring>
#include <utility>

#include "dbcore/base/base.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/util/memory.h"

// ---- CRDFieldInfo ------------------------------------------------------------

CRDFieldInfo::CRDFieldInfo()
    : m_cType('C'), m_dwFlags(0), m_wNo(0), m_nStoredWidth(0), m_nWidth(0), m_cDecimal(0) {}

// The default constructor runs first, so the environment is a valid empty one before CopyInfo
// copies into it.
CRDFieldInfo::CRDFieldInfo(const CRDFieldInfo& other) : CRDFieldInfo() { CopyInfo(other); }

CRDFieldInfo& CRDFieldInfo::operator=(const CRDFieldInfo& other) {
  if (&other != this) CopyInfo(other);
  return *this;
}

CRDFieldInfo::~CRDFieldInfo() { FreeInfo(); }

int CRDFieldInfo::CopyInfo(const CRDFieldInfo& other) {
  if (&other == this) return 1;
  m_cType = other.m_cType;
  m_dwFlags = other.m_dwFlags;
  m_wNo = other.m_wNo;
  m_nStoredWidth = other.m_nStoredWidth;
  m_nWidth = other.m_nWidth;
  m_cDecimal = other.m_cDecimal;
  m_strName = other.m_strName;
  // Plain assignment of an environment shares its buffer, so CopyFrom is needed for a copy of its
  // own.
  m_env.CopyFrom(other.m_env);
  return 1;
}

// Only the environment is released; kind, name, flags and widths keep their values.
void CRDFieldInfo::FreeInfo() { m_env.Free(); }

// Without a field the description stays as it was, old values included.
void CRDFieldInfo::FromField(const CFieldBase* field, LONG storedWidth) {
  if (field == nullptr) return;
  m_cType = field->GetType();
  m_strName = field->GetName();
  m_env.CopyFrom(field->Env());
  m_dwFlags = field->GetFlags();
  m_wNo = field->GetNo();
  m_nWidth = static_cast<LONG>(field->GetWidth());
  m_cDecimal = field->GetDecimal();
  m_nStoredWidth = storedWidth;
}

void CRDFieldInfo::InitFromField(CFieldBase* field, CBase* base) {
  CBase* real = base != nullptr ? base->RealBase() : nullptr;
  if (real == nullptr || field == nullptr) return;
  LONG stored = static_cast<LONG>(field->GetWidth());
  const bool native = real->GetDbType() == DWORD(DBTYPE_QEF);
  // Only the stored width depends on the base. A multi-valued field of width 20 gets
  // RDFIELD_NOWIDTH in a native base, but 20 in another base whose type map asks for a length.
  // m_nWidth is 20 in both.
  if (!field->NeedLen(real->GetTypeMap()) || (native && (!field->FixLen() || field->MultiValue())))
    stored = RDFIELD_NOWIDTH;
  FromField(field, stored);
}

void CRDFieldInfo::Exchange(CRDFieldInfo& other) {
  std::swap(m_cType, other.m_cType);
  std::swap(m_strName, other.m_strName);
  std::swap(m_dwFlags, other.m_dwFlags);
  std::swap(m_wNo, other.m_wNo);
  std::swap(m_nStoredWidth, other.m_nStoredWidth);
  std::swap(m_nWidth, other.m_nWidth);
  std::swap(m_cDecimal, other.m_cDecimal);
  // The environment's assignment shares a buffer; three of them and a
  // release of the go-between make a swap.
  CDBEnv between;
  between = m_env;
  m_env = other.m_env;
  other.m_env = between;
  // After the three assignments `between` and other.m_env name the same buffer, so `between` has
  // to let go of it before it goes out of scope.
  between.SetNull();
}

int CRDFieldInfo::IsMultiValue() const { return (m_dwFlags & FIELD_FLAG_MULTIVALUE) != 0; }

int CRDFieldInfo::IsExternFileField() const {
  return (m_dwFlags & FIELD_FLAG_EXTERN_FILE) != 0 || m_cType == FTYPE_EXTERNFILE;
}

int CRDFieldInfo::IsInternFileField() const { return (m_dwFlags & FIELD_FLAG_INTERN_FILE) != 0; }

// The setting wins over the kind, even for a kind that is no time. Kind 'D' with
// "TIMEFORM=YYYY-MM-DD" gives that form and without it "YYYYMMDD"; callers must expect null for
// other kinds.
const char* CRDFieldInfo::TimeForm() const {
  const char* form = m_env.GetEnv("TIMEFORM=");
  if (form != nullptr) return form;
  switch (m_cType) {
    case FTYPE_DATE: return "YYYYMMDD";
    case FTYPE_TIME: return "HHmmSS";
    case FTYPE_TIMESTAMP: return "YYYYMMDDHHmmSS";
    default: return nullptr;
  }
}

// The result points into the environment or to a constant, so the caller must not free it.
const char* CRDFieldInfo::ExtType() const {
  const char* type = m_env.GetEnv("EXTTYPE=");
  return type != nullptr ? type : "纯文本(*.txt)";
}

const char* CRDFieldInfo::SplitChar() const {
  const char* split = m_env.GetEnv("SPLITCHAR=");
  return split != nullptr ? split : "\n";
}

const char* CRDFieldInfo::ExtPath() const { return m_env.GetEnv("EXTPATH="); }

const char* CRDFieldInfo::Password() const { return m_env.GetEnv("ENCRYPTKEY="); }

// ---- CExternContent ----------------------------------------------------------

CExternContent::CExternContent() : m_nLength(0), m_pText(nullptr) {}

CExternContent::~CExternContent() { Free(); }

// The pointer must be null before CopyFrom, because SetValue begins by freeing the old text.
CExternContent::CExternContent(const CExternContent& other) : CExternContent() { CopyFrom(other); }

CExternContent& CExternContent::operator=(const CExternContent& other) {
  if (&other != this) CopyFrom(other);
  return *this;
}

// The old text is freed before `text` is read, so `text` must not point into this object's own
// block.
void CExternContent::SetValue(char* text, DWORD length, int copy) {
  Free();
  if (length == static_cast<DWORD>(-1)) length = text != nullptr ? static_cast<DWORD>(strlen(text)) : 0;
  if (length == 0 || text == nullptr) {
    // Ownership passes to this object even when there is nothing to keep, so the caller never
    // frees a block it handed over.
    if (!copy && text != nullptr) Mem_Free(text);
    return;
  }
  if (copy) {
    char* block = static_cast<char*>(Mem_Malloc(static_cast<size_t>(length) + 1));
    if (block == nullptr) return;
    memcpy(block, text, length);
    m_pText = block;
  } else {
    m_pText = text;
    // A block that is taken over needs room for length + 1 bytes: with length 5 the zero goes to
    // text[5].
    m_pText[length] = '\0';
  }
  m_nLength = length;
}

void CExternContent::Free() {
  Mem_Free(m_pText);
  m_pText = nullptr;
  m_nLength = 0;
}

void CExternContent::CopyFrom(const CExternContent& other) {
  // Without this check SetValue would free the text and then copy from the freed block.
  if (&other == this) return;
  SetValue(other.m_pText, other.m_nLength, 1);
}

// Writes no terminator, and leaves `out` untouched when there is no text. The result is the number
// of bytes written.
DWORD CExternContent::FillTextIndexBuf(char* out) const {
  if (m_pText == nullptr) return 0;
  memcpy(out, m_pText, m_nLength);
  return m_nLength;
}
