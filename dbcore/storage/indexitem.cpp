// Index entries, typed key objects, multi-part keys and index descriptions.
#include "dbcore/storage/indexitem.h"

#include <cstdio>
#include <cstring>

#include "dbcore/field/fielddef.h"
#include "dbcore/util/textfunc.h"

namespace {

// Writes the low `width` bytes of v, lowest first, whatever the byte order of the host; higher
// bytes are dropped. With width 2 the value 0x0102 becomes 02 01.
void PutLE(BYTE* p, unsigned long long v, int width) {
  for (int i = 0; i < width; ++i) p[i] = BYTE(v >> (8 * i));
}
unsigned long long GetLE(const BYTE* p, int width) {
  unsigned long long v = 0;
  // Starts at the highest byte, so that each shift makes room for the next lower one: 02 01 reads
  // back as 0x0102.
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// ---- CIndexItem -------------------------------------------------------------

CIndexItem::CIndexItem() {
  memset(m_head, 0, sizeof m_head);
  memset(m_key, 0, sizeof m_key);
}

// The cast keeps the bit pattern of a negative number, so -2 is stored as FE FF FF FF. Key bytes
// from 4 onward keep what an earlier key left there.
void CIndexItem::SetLong(LONG value) { PutLE(m_key, static_cast<DWORD>(value), 4); }

LONG CIndexItem::GetLong() const { return static_cast<LONG>(static_cast<DWORD>(GetLE(m_key, 4))); }

void CIndexItem::SetDouble(double value) {
  unsigned long long bits;
  // The bits travel through memcpy because reading a double through an integer pointer would break
  // the aliasing rules of C++.
  memcpy(&bits, &value, sizeof bits);
  PutLE(m_key, bits, 8);
}

double CIndexItem::GetDouble() const {
  const unsigned long long bits = GetLE(m_key, 8);
  double value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

BOOL CIndexItem::SetString(const char* text, char fill) {
  const size_t len = text != nullptr ? strlen(text) : 0;
  // This test has to precede the fill, or a refused text would already have wiped the old key. A
  // text of exactly 256 bytes passes and leaves no room for fill bytes.
  if (len > INDEXITEM_KEYLEN) return FALSE;
  memset(m_key, static_cast<BYTE>(fill), INDEXITEM_KEYLEN);
  m_key[INDEXITEM_KEYLEN] = 0;
  if (len != 0) memcpy(m_key, text, len);
  return TRUE;
}

void CIndexItem::SetString(const char* text, int maxLength, char fill) {
  if (text == nullptr) {
    m_key[0] = 0;
    return;
  }
  // A negative maximum counts as 0, which makes the whole key area fill bytes.
  const size_t limit = maxLength < 0 ? 0 : (maxLength > INDEXITEM_KEYLEN ? INDEXITEM_KEYLEN : maxLength);
  // The scan stops at the limit, so a longer text is cut here, before blanks are trimmed: "  abc"
  // with a maximum of 3 becomes "  a" and then "a".
  const size_t len = strnlen(text, limit);
  memcpy(m_key, text, len);
  // TrimBlank works on a zero-terminated text, so the end must be marked first. For "  abc " and a
  // maximum of 10, len is 6 and kept is 3, and the fill covers bytes 3 to 255.
  m_key[len] = 0;
  const size_t kept = static_cast<size_t>(TrimBlank(reinterpret_cast<char*>(m_key)));
  memset(m_key + kept, static_cast<BYTE>(fill), INDEXITEM_KEYLEN - kept);
  m_key[INDEXITEM_KEYLEN] = 0;
}

CString CIndexItem::GetText(unsigned char kind, const CFieldBase* field) const {
  CString text;
  // The mask drops flags such as INDEXTYPE_ADDRESSLEVEL that share the byte with the key type.
  switch (kind & INDEXTYPE_TYPE) {
    case INDEXTYPE_CHAR:
      // The text ends at the first zero byte, so a key padded with blanks brings its padding
      // along.
      text = GetString();
      break;
    case INDEXTYPE_NUMBER:
      text.Format("%d", static_cast<int>(GetLong()));
      break;
    case INDEXTYPE_FLOAT:
      if (field != nullptr && field->GetDecimal() != 0) {
        // A damaged width must not ask for a huge text.
        const DWORD width = field->GetWidth() < 1024 ? field->GetWidth() : 1024;
        char format[32];
        // Builds the format at run time: width 8 and 2 decimals give "%8.2lf", which turns 3.14159
        // into "3.14" after four blanks.
        snprintf(format, sizeof format, "%c%u.%ulf", '%', static_cast<unsigned>(width),
                 static_cast<unsigned>(field->GetDecimal()));
        text.Format(format, GetDouble());
      } else {
        text.Format("%lf", GetDouble());
      }
      break;
    default:
      break;
  }
  return text;
}

void CIndexItem::Store(BYTE* out) const {
  memcpy(out, m_head, sizeof m_head);
  memcpy(out + sizeof m_head, m_key, sizeof m_key);
}

void CIndexItem::Load(const BYTE* in) {
  memcpy(m_head, in, sizeof m_head);
  memcpy(m_key, in + sizeof m_head, sizeof m_key);
  // The last byte of a stored block may hold anything; forcing it to 0 keeps GetString inside the
  // key area.
  m_key[INDEXITEM_KEYLEN] = 0;
}

// ---- CIndexDynamicItem -------------------------------------------------------

CIndexDynamicItem::CIndexDynamicItem()
    : m_pActive(&m_value), m_float(nullptr, 1e-10), m_double(nullptr, 1e-5), m_kind(KIND_VALUE) {}

CIndexDynamicItem::CIndexDynamicItem(CIndexItem* item, char kind) : CIndexDynamicItem() {
  SetIndexItem(item, kind);
}

// Starts from the default constructor and then assigns. A memberwise copy would leave m_pActive
// pointing into the other object.
CIndexDynamicItem::CIndexDynamicItem(const CIndexDynamicItem& other) : CIndexDynamicItem() {
  *this = other;
}

CIndexDynamicItem& CIndexDynamicItem::operator=(const CIndexDynamicItem& other) {
  if (&other == this) return *this;
  // Only the pointer is taken over, so both objects then read the same search item until one of
  // them is bound anew.
  Bind(other.m_pItem);
  m_float.m_dTolerance = other.m_float.m_dTolerance;
  m_double.m_dTolerance = other.m_double.m_dTolerance;
  Select(other.m_kind);  // our own embedded object of the same kind
  return *this;
}

// All six embedded objects get the item, not just the active one, so a later Select can switch the
// comparison without binding again.
void CIndexDynamicItem::Bind(CNodeItem* item) {
  m_pItem = item;
  m_float.SetItem(item);
  m_ulong.SetItem(item);
  m_double.SetItem(item);
  m_bytes.SetItem(item);
  m_long.SetItem(item);
  m_value.SetItem(item);
}

void CIndexDynamicItem::Select(Kind kind) {
  m_kind = kind;
  switch (kind) {
    case KIND_FLOAT: m_pActive = &m_float; break;
    case KIND_ULONG: m_pActive = &m_ulong; break;
    case KIND_DOUBLE: m_pActive = &m_double; break;
    case KIND_BYTES: m_pActive = &m_bytes; break;
    case KIND_LONG: m_pActive = &m_long; break;
    case KIND_VALUE: default: m_pActive = &m_value; break;
  }
}

void CIndexDynamicItem::SetIndexItem(CIndexItem* item, char kind) {
  Bind(item);
  SetItemType(kind);
}

void CIndexDynamicItem::SetItemType(char kind) {
  switch (kind) {
    case 0: Select(KIND_VALUE); break;
    case 4: case 8: case 'B': case 'F': case 'N': Select(KIND_DOUBLE); break;
    case 6: case 11: case 12: case 13: case 'I': Select(KIND_LONG); break;
    default: Select(KIND_BYTES); break;
  }
}

void CIndexDynamicItem::SetCurNoType() { Select(KIND_FLOAT); }
void CIndexDynamicItem::SetOldNoType() { Select(KIND_ULONG); }
void CIndexDynamicItem::SetUndelRecType() { Select(KIND_ULONG); }

int CIndexDynamicItem::Compare(CNodeItem* entry, int keySize, int withValue) {
  return m_pActive->Compare(entry, keySize, withValue);
}

int CIndexDynamicItem::CompareEx(CNodeItem* entry, int keySize, int withValue, int flag) {
  return m_pActive->CompareEx(entry, keySize, withValue, flag);
}

// ---- CMultiKey --------------------------------------------------------------

CMultiKey::CMultiKey(CBase* base) : m_pBase(base), m_nCount(0) {
  // The items are constructed with NOINIT, so their bytes are undefined until this call.
  ClearParts();
  for (int i = 0; i < MULTIKEY_PARTS; ++i) {
    m_keys[i].SetIndexItem(&m_items[i], 0);
    // These pointers lead into the object itself, which is why CMultiKey cannot be copied.
    m_pKeys[i] = &m_keys[i];
    m_pItems[i] = &m_items[i];
  }
}

void CMultiKey::ClearParts() {
  // What a fresh item holds, for all parts in one go.
  static_assert(sizeof m_items == sizeof(CIndexItem) * MULTIKEY_PARTS, "the parts lie side by side");
  memset(static_cast<void*>(m_items), 0, sizeof m_items);
}

void CMultiKey::SetFieldKey(const CFieldBase* field, DWORD recNo, const CIndexItem* key) {
  ClearParts();
  m_keys[0].SetItemType(field->GetType());
  // Only the key area is copied. The header of the part stays zero, so a value or child link in
  // the caller's item has no effect.
  if (key != nullptr) memcpy(m_items[0].m_key, key->m_key, sizeof m_items[0].m_key);
  const bool unique = (field->Head()->wIndexType & INDEXKIND_UNIQUE) != 0;
  m_nCount = unique ? 1 : 2;
  if (!unique) m_keys[1].SetItemType(0);
  // The last part is part 0 in a unique index, where key and record number share one item, and
  // part 1 otherwise.
  m_items[m_nCount - 1].SetValue(recNo);
}

// Walks the pattern and the code side by side; each run of one digit makes a part. Pattern
// "11-22-333" with code "0123-45-6": run 11 takes "01", "23" is skipped up to the '-', the
// pattern's '-' passes that character, run 22 takes "45", and run 333 takes the remaining "6".
BOOL CMultiKey::SetCodeKey(const CFieldBase* field, DWORD recNo, const char* code, int length) {
  ClearParts();
  m_nCount = 0;
  const char* pattern = field->GetCodeIndexPat();
  if (code == nullptr) code = "";
  const size_t textLen = length < 0 ? strlen(code) : static_cast<size_t>(length);
  const bool unique = (field->Head()->wIndexType & INDEXKIND_CODEUNIQUE) != 0;
  if (pattern == nullptr) return FALSE;
  size_t t = 0;  // text position
  for (size_t p = 0; pattern[p] != '\0';) {
    const char ch = pattern[p];
    if (ch < '0' || ch > '9') {
      if (t < textLen) ++t;  // a separator of the pattern passes one code character
      ++p;
      continue;
    }
    if (ch == '0') return FALSE;
    size_t run = 0;
    while (pattern[p + run] == ch) ++run;
    // Only a character other than a digit ends a level early. In "112233" the runs touch, so each
    // part is cut by length alone.
    const char next = pattern[p + run];
    const bool separator = next != '\0' && (next < '0' || next > '9');
    size_t take = 0;
    while (take < run && t + take < textLen && !(separator && code[t + take] == next)) ++take;
    if (m_nCount >= BTREE_MAX_LEVELS) return FALSE;
    // The digit itself picks the part: '1' is part 0 and '9' is part 8, the last one there is.
    const int part = ch - '1';
    m_keys[part].SetItemType('C');
    BYTE* key = m_items[part].m_key;
    memcpy(key, code + t, take);
    key[take] = 0;
    const size_t kept = static_cast<size_t>(TrimBlank(reinterpret_cast<char*>(key)));
    // Trimming can leave old bytes behind the new end; they are zeroed because the whole key area
    // may be compared, not just the text.
    memset(key + kept, 0, INDEXITEM_KEYLEN - kept);
    ++m_nCount;
    t += take;
    p += run;
    // Stops on the separator without passing it, since the pattern's own separator does that in
    // the next round. If the code has no further separator, t reaches textLen and the later parts
    // stay empty.
    if (separator)
      while (t < textLen && code[t] != next) ++t;
  }
  if (m_nCount == 0) return FALSE;
  if (!unique) {
    // The record-number part counts as a level too, so a pattern that already uses up the limit is
    // refused here.
    if (m_nCount >= BTREE_MAX_LEVELS) return FALSE;
    m_keys[m_nCount].SetItemType(0);
    ++m_nCount;
  }
  m_items[m_nCount - 1].SetValue(recNo);
  return TRUE;
}

BOOL CMultiKey::SetLevelKey(const CPtrList& levelFields, DWORD recNo, const CPtrList* keys,
                            BOOL unique) {
  ClearParts();
  m_nCount = 0;
  // The need is worked out before any part is written. It is 0 only for an empty list with
  // `unique`, which would leave no last part for the record number.
  const INT_PTR needed = levelFields.GetCount() + (unique ? 0 : 1);
  if (needed == 0 || needed > BTREE_MAX_LEVELS) return FALSE;
  POSITION keyPos = keys != nullptr ? keys->GetHeadPosition() : nullptr;
  for (POSITION pos = levelFields.GetHeadPosition(); pos != nullptr;) {
    const CFieldBase* field = static_cast<const CFieldBase*>(levelFields.GetNext(pos));
    m_keys[m_nCount].SetItemType(field->GetType());
    // A key list shorter than the field list, or a null entry in it, leaves the parts concerned
    // zero from ClearParts.
    if (keyPos != nullptr) {
      const CIndexItem* key = static_cast<const CIndexItem*>(keys->GetNext(keyPos));
      if (key != nullptr) memcpy(m_items[m_nCount].m_key, key->m_key, sizeof key->m_key);
    }
    ++m_nCount;
  }
  if (!unique) {
    m_keys[m_nCount].SetItemType(0);
    ++m_nCount;
  }
  m_items[m_nCount - 1].SetValue(recNo);
  return TRUE;
}

// Unlike the other key builders this one does not clear the parts, so item 0 keeps the value and
// key it had.
void CMultiKey::SetRecNoKey() {
  m_nCount = 1;
  m_keys[0].SetOldNoType();
}

void CMultiKey::SetItems(const CIndexItem* items, int first, int count) {
  if (items == nullptr) {
    for (int i = 0; i < m_nCount; ++i) m_items[i] = CIndexItem();
    return;
  }
  // The bound is strict, so the last part in use, which carries the record number, cannot be
  // overwritten. With four parts, first 1 and count 2 pass (3 < 4), but count 3 does not.
  if (first < 0 || count < 0 || first + count >= m_nCount) return;
  for (int i = 0; i < count; ++i) m_items[first + i] = items[i];
}

void CMultiKey::SetItemList(const CPtrList& items, int first) {
  if (first < 0 || first + items.GetCount() >= m_nCount) return;
  int part = first;
  for (POSITION pos = items.GetHeadPosition(); pos != nullptr; ++part)
    m_items[part] = *static_cast<const CIndexItem*>(items.GetNext(pos));
  // The clearing runs through the last part in use, so the record number there becomes 0 as well.
  for (; part < m_nCount; ++part) m_items[part] = CIndexItem();
}

// ---- INDEX_INFO ---------------------------------------------------------------

INDEX_INFO::INDEX_INFO() {
  memset(m_head.m_bytes, 0, sizeof m_head.m_bytes);
  memset(m_partKind, 0, sizeof m_partKind);
  memset(m_fieldNo, 0, sizeof m_fieldNo);
}

int INDEX_INFO::Levels() const { return static_cast<int>(GetLE(m_head.m_bytes + 4, 2)); }

void INDEX_INFO::SetHead(const CBTree& index) { index.GetInfo(m_head); }

void INDEX_INFO::Store(BYTE* out) const {
  memcpy(out, m_head.m_bytes, BTREE_HEADEX_SIZE);
  memcpy(out + 103, m_partKind, MULTIKEY_PARTS);
  // Field numbers go out byte by byte, so the block does not depend on the host's byte order. Nine
  // of them from offset 112 end at 130.
  for (int i = 0; i < MULTIKEY_PARTS; ++i) PutLE(out + 112 + 2 * i, m_fieldNo[i], 2);
}

void INDEX_INFO::Load(const BYTE* in) {
  memcpy(m_head.m_bytes, in, BTREE_HEADEX_SIZE);
  memcpy(m_partKind, in + 103, MULTIKEY_PARTS);
  for (int i = 0; i < MULTIKEY_PARTS; ++i) m_fieldNo[i] = static_cast<WORD>(GetLE(in + 112 + 2 * i, 2));
}

void DescribeLevelIndex(INDEX_INFO& info, const CBTree& index, const CFieldBase* const* fields,
                        int count) {
  info.SetHead(index);
  if (count > MULTIKEY_PARTS) count = MULTIKEY_PARTS;
  for (int i = 0; i < count; ++i) {
    info.m_partKind[i] = fields[i]->GetIndexType();
    info.m_fieldNo[i] = fields[i]->GetNo();
  }
  if (count == 0) return;
  // Two fields on a two-level index: part 1 also holds the record numbers. Two fields on a
  // three-level index: part 1 gets INDEXTYPE_PREADDRESS and part 2 describes the record-number
  // level.
  if (count == index.LevelCount()) {
    info.m_partKind[count - 1] |= INDEXTYPE_ADDRESSLEVEL;
  } else {
    info.m_partKind[count - 1] |= INDEXTYPE_PREADDRESS;
    // When the fields take all nine parts there is no slot left to describe a record-number level.
    if (count < MULTIKEY_PARTS) {
      info.m_partKind[count] = INDEXTYPE_ADDRESSLEVEL;
      info.m_fieldNo[count] = 0;
    }
  }
}
