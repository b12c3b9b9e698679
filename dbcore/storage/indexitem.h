// Index entries of field, code and level indexes: the entry buffer
// CIndexItem, the typed key object CIndexDynamicItem, the multi-part key
// CMultiKey and the index description INDEX_INFO. Owns two fixed blocks:
//
// CIndexItem, 269 bytes (an entry header the tree reads, then the key area):
//   0   4    value: the record number in the last level; 0 in a fresh item
//   4   4    child link, kept by the tree
//   8   4    extra: entries below this key in an upper level
//   12  257  key: a signed 32-bit integer (first 4 bytes), a double (first 8)
//            or a text padded to 256 bytes with a fill byte; byte 256 is 0
//
// INDEX_INFO, 130 bytes:
//   0        103  the index head (magic, levels L at offset 4, root, counts,
//                 level descriptors); only 22 + 9*L bytes come from the index
//   103 + i  1    kind of part i (i = 0..8): INDEXTYPE_CHAR/NUMBER/FLOAT plus
//                 INDEXTYPE_ADDRESSLEVEL or INDEXTYPE_PREADDRESS
//   112 + 2i 2    field number of part i; 0 for the record-number level
// Integers little-endian.
#pragma once

#include "dbcore/field/fieldtype.h"
#include "dbcore/storage/btree.h"
#include "dbcore/storage/compareitem.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CBase;
class CFieldBase;

constexpr int INDEXITEM_KEYLEN = 256;
constexpr int INDEXITEM_SIZE = CNodeItem::HEAD_SIZE + INDEXITEM_KEYLEN + 1;
constexpr int MULTIKEY_PARTS = 9;

// One entry of an index in memory; hand it to a tree as an entry buffer for
// any key size up to 256. All 269 bytes are zero in a fresh item.
struct CIndexItem : public CNodeItem {
  CIndexItem();
  // Leaves the bytes unset: for a holder that clears many items in one go.
  enum NoInit { NOINIT };
  explicit CIndexItem(NoInit) {}
  CIndexItem(const CIndexItem& other) = default;
  CIndexItem& operator=(const CIndexItem& other) = default;

  void SetLong(LONG value);
  LONG GetLong() const;
  void SetDouble(double value);
  double GetDouble() const;
  // The key area as a zero-terminated text.
  const char* GetString() const { return reinterpret_cast<const char*>(m_key); }
  // Fills the key area with 256 `fill` bytes and copies the text (null: the
  // empty text) to its start. Refuses (FALSE, key unchanged) a text longer
  // than 256 bytes.
  BOOL SetString(const char* text, char fill);
  // The index form of a text: cut to `maxLength` bytes (at most 256), blanks
  // trimmed at both ends (space, tab, CR, LF, the GBK full-width space), the
  // rest of the key area filled with `fill`. No text: only the first key
  // byte becomes 0.
  void SetString(const char* text, int maxLength, char fill);
  // The key as text by the two low bits of `kind`: 1 text, 2 "%d", 3 the
  // double (with the field's width and decimals when it has decimals; `field`
  // may be null), 0 empty.
  CString GetText(unsigned char kind, const CFieldBase* field) const;

  // The fixed block form above.
  void Store(BYTE* out) const;
  void Load(const BYTE* in);

  BYTE m_key[INDEXITEM_KEYLEN + 1];
};
static_assert(sizeof(CIndexItem) == INDEXITEM_SIZE, "an index item is 269 packed bytes");

// A key object whose comparison is chosen at run time by the type of the
// field its key belongs to. Every embedded key object points at the same
// search item.
class CIndexDynamicItem : public CCompareItem {
 public:
  CIndexDynamicItem();
  CIndexDynamicItem(CIndexItem* item, char kind);
  CIndexDynamicItem(const CIndexDynamicItem& other);
  CIndexDynamicItem& operator=(const CIndexDynamicItem& other);

  // Binds every embedded key object to `item` and selects `kind`'s comparison.
  void SetIndexItem(CIndexItem* item, char kind);
  // Kind 0: the values only; 4, 8, 'B', 'F', 'N': double (tolerance 1e-5);
  // 6, 11, 12, 13, 'I': signed 32-bit; every other code: bytes.
  void SetItemType(char kind);
  // The base's own number indexes: float positions, unsigned record numbers.
  void SetCurNoType();
  void SetOldNoType();
  void SetUndelRecType();

  int Compare(CNodeItem* entry, int keySize, int withValue) override;
  int CompareEx(CNodeItem* entry, int keySize, int withValue, int flag) override;

  // Which comparison is active (for tests and for copies).
  enum Kind { KIND_VALUE, KIND_FLOAT, KIND_ULONG, KIND_DOUBLE, KIND_BYTES, KIND_LONG };
  Kind GetKind() const { return m_kind; }

 private:
  void Select(Kind kind);
  void Bind(CNodeItem* item);

  CCompareItem* m_pActive;
  CCompareFloat m_float;
  CCompareULong m_ulong;
  CCompareDouble m_double;
  CCompareBytes m_bytes;
  CCompareLong m_long;
  CCompareItem m_value;
  Kind m_kind;
};

// The key of one entry of a multi-level index, up to nine parts; part key
// object i is bound to item i. The two pointer arrays are the keys that the
// multi-level tree operations take, one per level.
class CMultiKey {
 public:
  explicit CMultiKey(CBase* base = nullptr);
  CMultiKey(const CMultiKey&) = delete;
  CMultiKey& operator=(const CMultiKey&) = delete;

  // The field-index entry of one value whose key is already filled (`key`
  // null: an empty key): one part compared by the field's type for a unique
  // index (index kinds bit 0x4), else that part and an empty part of kind 0.
  // The record number goes into the last part's value.
  void SetFieldKey(const CFieldBase* field, DWORD recNo, const CIndexItem* key);
  // The code-index entry of a code text (null: empty) of `length` bytes
  // (negative: its own length), cut into the levels of the field's code
  // pattern, plus a part of kind 0 unless the code index is unique. FALSE
  // when the pattern gives no level, holds a digit 0, or needs more levels
  // than an index holds (the key is then not to be used).
  BOOL SetCodeKey(const CFieldBase* field, DWORD recNo, const char* code, int length);
  // The level-index entry: one part per field of `levelFields` (CFieldBase
  // pointers in level order) compared by its type, the keys from `keys`
  // (CIndexItem pointers, one per field) or empty when `keys` is null, plus
  // a part of kind 0 unless `unique`. FALSE when that needs more levels than
  // an index holds.
  BOOL SetLevelKey(const CPtrList& levelFields, DWORD recNo, const CPtrList* keys, BOOL unique);
  // One part compared as unsigned record numbers (the record-number order).
  void SetRecNoKey();
  // Copies `count` items into parts `first` onward when first >= 0 and
  // first + count is below the parts in use; null items clear every part in use.
  void SetItems(const CIndexItem* items, int first, int count);
  // Copies the listed items (CIndexItem pointers) into parts `first` onward
  // and clears the later parts in use, when first >= 0 and first + the list's
  // length is below the parts in use; else does nothing.
  void SetItemList(const CPtrList& items, int first);

  int GetCount() const { return m_nCount; }
  CCompareItem** Keys() { return m_pKeys; }
  CNodeItem** Items() { return m_pItems; }

  CBase* m_pBase;
  int m_nCount;
  CCompareItem* m_pKeys[MULTIKEY_PARTS];
  CNodeItem* m_pItems[MULTIKEY_PARTS];
  CIndexDynamicItem m_keys[MULTIKEY_PARTS];
  // Cleared in one go by the constructor (one initializer per part).
  static_assert(MULTIKEY_PARTS == 9, "an initializer per part");
  CIndexItem m_items[MULTIKEY_PARTS] = {
      CIndexItem(CIndexItem::NOINIT), CIndexItem(CIndexItem::NOINIT), CIndexItem(CIndexItem::NOINIT),
      CIndexItem(CIndexItem::NOINIT), CIndexItem(CIndexItem::NOINIT), CIndexItem(CIndexItem::NOINIT),
      CIndexItem(CIndexItem::NOINIT), CIndexItem(CIndexItem::NOINIT), CIndexItem(CIndexItem::NOINIT)};

 private:
  void ClearParts();
};

// The description of one index.
struct INDEX_INFO {
  INDEX_INFO();
  INDEX_INFO& operator=(const INDEX_INFO& other) = default;

  // L, the number of levels (u16 at head offset 4).
  int Levels() const;
  // Copies the index's head into the head part.
  void SetHead(const CBTree& index);
  // The fixed block form above.
  void Store(BYTE* out) const;
  void Load(const BYTE* in);

  BTREE_FILEHEADEX m_head;
  BYTE m_partKind[MULTIKEY_PARTS];
  WORD m_fieldNo[MULTIKEY_PARTS];
};

constexpr int INDEX_INFO_SIZE = 130;

// The description of a level index over `fields` (in level order): its head,
// each field's key kind and number per part; the last field part also holds
// the record numbers when the index has as many levels as fields, else it
// gets INDEXTYPE_PREADDRESS and the following record-number part
// INDEXTYPE_ADDRESSLEVEL with field number 0.
void DescribeLevelIndex(INDEX_INFO& info, const CBTree& index, const CFieldBase* const* fields,
                        int count);
