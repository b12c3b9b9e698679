// Value holders of one field (see rdfield.h): the chain of values, splitting
// and joining multi-values, and conversion between fields.
#include "dbcore/record/rdfield.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dbcore/base/dberror.h"
#include "dbcore/field/fielddef.h"
#include "dbcore/util/memory.h"

namespace {

// Bytes of the character at text[i] of a text of `length` bytes: a byte of
// 0x80 or above that is not the last one starts a two-byte GBK character.
int CharBytes(const char* text, DWORD i, DWORD length) {
  return static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < length ? 2 : 1;
}

// Whether the character `ch` (1 or 2 bytes) is one of the characters of
// `set`, taken character by character.
bool IsSplitChar(const char* ch, int bytes, const char* set) {
  // Stepping by whole characters keeps the second byte of a GBK character from matching a one-byte
  // split character: 0x7C is '|' on its own but can also end a two-byte character.
  const DWORD length = static_cast<DWORD>(strlen(set));
  for (DWORD i = 0; i < length;) {
    const int n = CharBytes(set, i, length);
    if (n == bytes && memcmp(set + i, ch, static_cast<size_t>(n)) == 0) return true;
    i += static_cast<DWORD>(n);
  }
  return false;
}

char* CopyToHeap(const std::string& text) {
  char* block = static_cast<char*>(Mem_Malloc(text.size() + 1));
  if (block != nullptr) memcpy(block, text.data(), text.size() + 1);
  return block;
}

}  // namespace

// The first value is a member, not a heap object, so the chain is never empty and the count starts
// at 1 even for a null field.
CRDField::CRDField() : m_value(&m_info), m_pJoined(nullptr), m_nValueCount(1) {}

CRDField::CRDField(const CRDField& other) : CRDField() { *this = other; }

CRDField& CRDField::operator=(const CRDField& other) {
  if (&other == this) return *this;
  Free();
  m_info.CopyInfo(other.m_info);
  m_value.CopyAllContent(other.m_value);
  m_nValueCount = other.m_nValueCount;
  return *this;
}

CRDField::~CRDField() { Free(); }

void CRDField::Free() {
  m_info.FreeInfo();
  m_value.FreeAllContent();
  m_nValueCount = 1;
  DropJoined();
}

void CRDField::DropJoined() {
  if (m_pJoined == nullptr) return;
  Mem_Free(m_pJoined);
  m_pJoined = nullptr;
}

// A value reaches its field's description through m_pInfo, which must therefore point to the
// m_info of the field that holds the chain.
void CRDField::BindChain() {
  for (CRDFieldContent* value = &m_value; value != nullptr; value = value->m_pNext) value->m_pInfo = &m_info;
}

// Borrows the other field's values: only pointers are copied, and m_pData may even point into the
// other's inline buffer. The other field must outlive the loan with its values unchanged, and
// Detach must end it before this field frees or changes them, or both would free the same memory.
// m_pInfo is not taken over, so the first value keeps this field's own description.
void CRDField::Attach(CRDField& other) {
  m_value.FreeAllContent();
  DropJoined();
  CRDFieldContent& mine = m_value;
  const CRDFieldContent& lent = other.m_value;
  mine.m_nNo = lent.m_nNo;
  mine.m_wFlags = lent.m_wFlags;
  mine.m_dwFileTime = lent.m_dwFileTime;
  mine.m_slot = lent.m_slot;
  mine.m_pData = lent.m_pData;
  mine.m_nLength = lent.m_nLength;
  mine.m_pExtern = lent.m_pExtern;
  memcpy(mine.m_szSeparator, lent.m_szSeparator, sizeof mine.m_szSeparator);
  mine.m_pNext = lent.m_pNext;
  mine.m_pCodeText = lent.m_pCodeText;
  m_nValueCount = other.m_nValueCount;
}

void CRDField::Detach() {
  m_value.InitNoFree();
  m_value.m_pNext = nullptr;
  m_nValueCount = 1;
}

void CRDField::Exchange(CRDField& other) {
  if (&other == this) return;
  m_info.Exchange(other.m_info);
  m_value.SwapContent(other.m_value);
  std::swap(m_nValueCount, other.m_nValueCount);
  std::swap(m_pJoined, other.m_pJoined);
  // The m_info objects stay where they are and only their contents change places, so the swapped
  // values must be pointed at the field that now holds them.
  BindChain();
  other.BindChain();
}

int CRDField::IsModify() const {
  for (const CRDFieldContent* value = &m_value; value != nullptr; value = value->Next())
    if (value->IsModify()) return 1;
  return 0;
}

int CRDField::IsLoad() const {
  for (const CRDFieldContent* value = &m_value; value != nullptr; value = value->Next())
    if (!value->IsLoad()) return 0;
  return 1;
}

void CRDField::SetNull() {
  m_value.FreeAllContent();
  m_nValueCount = 1;
  DropJoined();
  m_value.SetModify(1);
}

CRDFieldContent* CRDField::GetValueAt(int position) {
  if (position < 0) return nullptr;
  CRDFieldContent* value = &m_value;
  for (; value != nullptr && position > 0; position--) value = value->m_pNext;
  return value;
}

CRDFieldContent* CRDField::GetValueByNo(DWORD number) {
  for (CRDFieldContent* value = &m_value; value != nullptr; value = value->m_pNext)
    if (value->m_nNo == number) return value;
  return nullptr;
}

CRDFieldContent* CRDField::GetLastValue() {
  CRDFieldContent* value = &m_value;
  while (value->m_pNext != nullptr) value = value->m_pNext;
  return value;
}

DWORD CRDField::MallocNewNo() const {
  // The answer is at most count + 1, so only numbers up to there matter.
  DWORD values = 0;
  for (const CRDFieldContent* value = &m_value; value != nullptr; value = value->Next()) values++;
  std::vector<bool> used(static_cast<size_t>(values) + 2, false);
  // Numbers above count + 1 would index past the vector and cannot affect the answer. With numbers
  // 1, 2 and 4 the answer is 3. Three values fill at most three of the slots 1 to 4, so the search
  // below is sure to find a free one.
  for (const CRDFieldContent* value = &m_value; value != nullptr; value = value->Next())
    if (value->m_nNo <= values + 1) used[value->m_nNo] = true;
  DWORD number = 1;
  while (used[number]) number++;
  return number;
}

// Takes ownership of the value. Position 0 puts it first; a negative position, or one past the
// end, puts it last. The pointer is a reference because the object may be swapped or deleted here:
// on return it points to where the content now lies, which may be the member m_value.
void CRDField::AddValue(CRDFieldContent*& value, int position) {
  DropJoined();
  value->m_pInfo = &m_info;
  value->m_pNext = nullptr;
  DWORD number = 1;
  // If the first value is null and the field is loaded, the new content goes to the first place
  // whatever the position, instead of standing behind an empty value.
  if (position != 0 && !(m_value.IsNull() && IsLoad())) {
    number = MallocNewNo();
    CRDFieldContent* behind = &m_value;
    if (position < 0) {
      behind = GetLastValue();
    } else {
      for (int i = 1; i < position && behind->m_pNext != nullptr; i++) behind = behind->m_pNext;
    }
    value->m_pNext = behind->m_pNext;
    behind->m_pNext = value;
    m_nValueCount++;
  } else if (m_value.m_pData != nullptr) {
    // The new content becomes the first value; the former first content
    // moves into the given object, with its number, right behind it.
    number = MallocNewNo();
    CRDFieldContent* rest = m_value.m_pNext;
    // With one value numbered 1, the new first value gets 2 and the moved one keeps 1, so numbers
    // need not follow the chain order.
    m_value.SwapContent(*value);
    value->m_pNext = rest;
    m_value.m_pNext = value;
    m_nValueCount++;
    value = &m_value;
  } else {
    CRDFieldContent* rest = m_value.m_pNext;
    m_value.CopyContent(*value);
    m_value.m_pNext = rest;
    delete value;
    value = &m_value;
  }
  value->m_nNo = number;
}

CRDFieldContent* CRDField::AddValue(const char* text, int length, int position, int fixedForm,
                                    const char* separator) {
  CRDFieldContent* value = new CRDFieldContent(&m_info);
  if (value->ModifyByStr(text, static_cast<DWORD>(length), fixedForm, separator) != DBERROR_NULL ||
      value->IsNull()) {
    delete value;
    return nullptr;
  }
  AddValue(value, position);
  return value;
}

CRDFieldContent* CRDField::RemoveAt(int position) {
  if (position < 0) return nullptr;
  DropJoined();
  if (position == 0) {
    CRDFieldContent* second = m_value.m_pNext;
    if (second == nullptr) {
      SetNull();
      return nullptr;
    }
    // The first value is a member and cannot be unlinked, so it takes over the second one's
    // content and the second object leaves the chain.
    m_value.CopyContent(*second);
    m_value.m_pNext = second->m_pNext;
    second->m_pNext = nullptr;
    m_nValueCount--;
    return second;
  }
  CRDFieldContent* before = GetValueAt(position - 1);
  if (before == nullptr || before->m_pNext == nullptr) return nullptr;
  CRDFieldContent* removed = before->m_pNext;
  before->m_pNext = removed->m_pNext;
  // The caller owns the removed value; its link is cleared so that deleting it cannot touch the
  // rest of the chain.
  removed->m_pNext = nullptr;
  m_nValueCount--;
  return removed;
}

void CRDField::DeleteAt(int position) { delete RemoveAt(position); }

int CRDField::ModifyByStr(const char* text, DWORD length, int fixedForm) {
  // A text taken from the first value itself is copied first: the value's
  // buffer goes before the text is read.
  const CRDFieldContent& first = m_value;
  // The addresses are compared as integers because ordering pointers into unrelated blocks has no
  // defined result. The copy lies elsewhere, so the nested call does not come back to this branch.
  const uintptr_t at = reinterpret_cast<uintptr_t>(text), data = reinterpret_cast<uintptr_t>(first.m_pData);
  if (text != nullptr && first.m_pData != nullptr && at >= data && at <= data + first.m_nLength) {
    const std::string copy(text, length == static_cast<DWORD>(-1) ? strlen(text) : length);
    return ModifyByStr(copy.c_str(), length == static_cast<DWORD>(-1) ? length : DWORD(copy.size()), fixedForm);
  }
  if (text != nullptr && !m_info.IsMultiValue()) return ModifyOneByStr(text, length, fixedForm);
  // The old values wait aside until every new one is accepted.
  CRDFieldContent saved(&m_info);
  saved.SwapContent(m_value);
  const LONG savedCount = m_nValueCount;
  m_nValueCount = 1;
  DropJoined();
  m_value.SetModify(1);
  int result = DBERROR_NULL;
  if (text != nullptr) {
    if (!m_info.IsMultiValue()) {
      result = m_value.ModifyByStr(text, length, fixedForm, nullptr);
      m_value.SetModify(1);
    } else {
      if (length == static_cast<DWORD>(-1)) length = static_cast<DWORD>(strlen(text));
      const char* splits = m_info.SplitChar();
      // A piece carries the separator that followed it, so joining puts the same character back;
      // the last piece has none. Empty pieces are skipped: "a;;b" split at ';' gives the ranges 0
      // to 1, 2 to 2 and 3 to 4, and only the first and last become values. After an error no
      // further piece is taken.
      auto addPiece = [&](DWORD start, DWORD end, const char* separator) {
        if (end <= start || result != DBERROR_NULL) return;
        CRDFieldContent* value = new CRDFieldContent(&m_info);
        const int rc = value->ModifyByStr(text + start, end - start, fixedForm, separator);
        if (rc != DBERROR_NULL || value->IsNull()) {
          if (rc != DBERROR_NULL) result = rc;
          delete value;
          return;
        }
        AddValue(value, -1);
      };
      DWORD pieceStart = 0;
      for (DWORD i = 0; i < length && result == DBERROR_NULL;) {
        const int n = CharBytes(text, i, length);
        if (IsSplitChar(text + i, n, splits)) {
          char separator[3] = {text[i], n == 2 ? text[i + 1] : '\0', '\0'};
          addPiece(pieceStart, i, separator);
          pieceStart = i + static_cast<DWORD>(n);
        }
        i += static_cast<DWORD>(n);
      }
      addPiece(pieceStart, length, nullptr);
    }
  }
  // One refused piece undoes the whole change: the new values are freed and the old chain returns
  // with its count.
  if (result != DBERROR_NULL) {
    m_value.FreeAllContent();
    m_value.SwapContent(saved);
    m_nValueCount = savedCount;
    return result;
  }
  saved.FreeAllContent();
  return DBERROR_NULL;
}

// One value set in place: a value's setters refuse a text before they
// change anything, so only what a fresh value would not carry (number,
// flags, title, separator) is put aside, and the values behind go once the
// text is taken. Every record read and written passes here.
int CRDField::ModifyOneByStr(const char* text, DWORD length, int fixedForm) {
  DropJoined();
  CRDFieldContent& value = m_value;
  const DWORD no = value.m_nNo;
  const WORD flags = value.m_wFlags;
  CExternContent* title = value.m_pExtern;
  char separator[sizeof value.m_szSeparator];
  memcpy(separator, value.m_szSeparator, sizeof separator);
  value.m_nNo = 1;
  value.m_wFlags = RDVALUE_MODIFY;
  // With the pointer cleared, the title stays out of the setter's reach and can be put back if the
  // text is refused.
  value.m_pExtern = nullptr;
  memset(value.m_szSeparator, 0, sizeof value.m_szSeparator);
  const int result = value.ModifyByStr(text, length, fixedForm, nullptr);
  if (result != DBERROR_NULL) {
    value.m_nNo = no;
    value.m_wFlags = flags;
    value.m_pExtern = title;
    memcpy(value.m_szSeparator, separator, sizeof separator);
    return result;
  }
  delete title;
  CRDFieldContent* next = value.m_pNext;
  // The chain is cut first and each value is unlinked before it is deleted, so a deletion cannot
  // run on into the values still waiting.
  value.m_pNext = nullptr;
  while (next != nullptr) {
    CRDFieldContent* after = next->m_pNext;
    next->m_pNext = nullptr;
    delete next;
    next = after;
  }
  m_nValueCount = 1;
  value.SetModify(1);
  return DBERROR_NULL;
}

// Does the work of ModifyOneByStr for stored text but sets no modified mark here. It returns false
// for a multi-value field or a text the value will not take, and the values behind, the count and
// the joined text then stay as they were.
bool CRDField::TakeStored(const char* text, DWORD length) {
  if ((m_info.m_dwFlags & FIELD_FLAG_MULTIVALUE) || !m_value.TakeStoredText(text, length)) return false;
  m_value.m_nNo = 1;
  CRDFieldContent* next = m_value.m_pNext;
  m_value.m_pNext = nullptr;
  while (next != nullptr) {
    CRDFieldContent* after = next->m_pNext;
    next->m_pNext = nullptr;
    delete next;
    next = after;
  }
  m_nValueCount = 1;
  DropJoined();
  return true;
}

CString CRDField::DefaultSeparator() const {
  const char* splits = m_info.SplitChar();
  const DWORD length = static_cast<DWORD>(strlen(splits));
  if (length == 0) return CString();
  return CString(splits, CharBytes(splits, 0, length));
}

const char* CRDField::GetMultiValueBuf() {
  if (!m_info.IsMultiValue()) return m_value.AsString();
  // A value can be changed through its own pointer without the field noticing, so the kept text is
  // used only while no value is marked modified. While one is, each call frees the last text and
  // builds a new one, so a pointer returned earlier is no longer valid.
  if (m_pJoined != nullptr && !IsModify()) return m_pJoined;
  DropJoined();
  char* text = nullptr;
  DWORD length = 0;
  if (GetMultiValueBuf(text, length, 0, 0, nullptr)) m_pJoined = text;
  return m_pJoined;
}

int CRDField::GetMultiValueBuf(char*& text, DWORD& length, char /*separator*/, int codes, CBase* base) {
  const char kind = m_info.m_cType;
  // This is success without a text: text and length are not touched, so callers must start with a
  // null pointer. Otherwise the caller owns the block, and 0 means that its allocation failed.
  if (CFieldBase::IsBinType(kind) || kind == 'X') return 1;
  const bool coded = codes && base != nullptr && (m_info.m_dwFlags & (FIELD_FLAG_CODE | FIELD_FLAG_AUTOCODE)) != 0;
  const CString fallback = DefaultSeparator();
  auto separatorOf = [&](const CRDFieldContent* value) {
    return value->m_szSeparator[0] != '\0' ? CString(value->m_szSeparator) : fallback;
  };
  std::string joined;
  const bool timeKind = CFieldBase::IsTimeType(kind), doubleKind = CFieldBase::IsDoubleType(kind);
  for (CRDFieldContent* value = &m_value; value != nullptr; value = value->Next()) {
    if (timeKind || doubleKind) {
      // Every value, an empty one too, gives its text and its separator.
      char piece[RDVALUE_TEXTBUF];
      if (timeKind) {
        if (codes)
          value->GetTimeWriteBuf(piece);
        else
          value->GetTimeBuf(piece);
      } else if (value->AsString() != nullptr) {
        value->GetDoubleWriteBuf(piece);
      } else {
        piece[0] = '\0';
      }
      joined += piece;
      if (value->Next() != nullptr) joined += separatorOf(value).GetString();
      continue;
    }
    if (coded) {
      // CodeBuf decides whether this base stores the code or the text.
      const char* piece = value->CodeBuf(base);
      if (piece == nullptr) continue;
      joined += piece;
      if (value->Next() != nullptr) joined += separatorOf(value).GetString();
      continue;
    }
    DWORD bytes = 0;
    bool owned = false;
    char* data = value->ContentBytes(bytes, owned);
    // A value without data is left out together with its separator, so "a", no data, "b" joined by
    // ';' gives "a;b". Times and doubles keep both separators.
    if (data == nullptr) continue;
    joined.append(data, bytes);
    if (owned) Mem_Free(data);
    if (value->Next() != nullptr) joined += separatorOf(value).GetString();
  }
  char* block = CopyToHeap(joined);
  if (block == nullptr) return 0;
  text = block;
  length = static_cast<DWORD>(joined.size());
  return 1;
}

// The source must be another field, since this one's values go first; a null source just leaves it
// empty. Multi to multi goes value by value. A multi-value source that is not binary reaches a
// single character, 'X' or binary field as one joined text. In the other cases only the first
// value is converted.
int CRDField::Convert(CRDField* source) {
  m_value.FreeAllContent();
  m_nValueCount = 1;
  DropJoined();
  if (source == nullptr) return 1;
  const bool sourceMulti = source->m_info.IsMultiValue() != 0;
  const char kind = m_info.m_cType;
  if (sourceMulti && m_info.IsMultiValue()) {
    m_value.ConvertContent(source->m_value);
    for (const CRDFieldContent* from = source->m_value.Next(); from != nullptr; from = from->Next()) {
      CRDFieldContent* value = new CRDFieldContent(&m_info);
      value->ConvertContent(*from);
      AddValue(value, -1);
    }
  } else if (sourceMulti && !CFieldBase::IsBinType(source->m_info.m_cType) &&
             (CFieldBase::IsCharType(kind) || kind == 'X' || CFieldBase::IsBinType(kind))) {
    char* text = nullptr;
    DWORD length = 0;
    if (source->GetMultiValueBuf(text, length, 0, 0, nullptr) && text != nullptr) m_value.SetValue(text, length, 0);
  } else {
    m_value.ConvertContent(source->m_value);
  }
  return 1;
}

void CRDField::FreeCodeContent() {
  // The joined text can stay, because GetMultiValueBuf builds it without codes.
  for (CRDFieldContent* value = &m_value; value != nullptr; value = value->m_pNext) value->FreeCodeContent();
}
