// Index entries (`CNodeItem`) and the key objects that order them. An entry is
// the same bytes in memory and on disk; this header owns its layout.
// Key objects decide the order of every B-tree: the tree itself never looks
// at a key, it asks a key object to compare its search item with an entry.
#pragma once

#include "dbcore/storage/byteorder.h"
#include "platform/types.h"

// One B-tree entry, K + 12 bytes, packed, integers little-endian:
//
//   offset  width  field
//   0       4      value: what the entry maps to (record number, address,
//                  block position; in upper levels of a multi-level index
//                  the root node of the lower tree)
//   4       4      child: block position of the node with the entries between
//                  this one and the next; 0 in leaves; kept by the tree
//   8       4      extra: the owner's; in upper levels of a multi-level index
//                  the number of entries of the lower tree
//   12      K      key, K = the level's key size (0 to 65535)
//
// A CNodeItem is only ever reached through a pointer into a buffer of at
// least K + 12 bytes (an entry buffer, a node buffer, an index item that
// starts with these 12 bytes); the key bytes follow the 12 head bytes there.
struct CNodeItem {
  enum { HEAD_SIZE = 12 };

  BYTE m_head[HEAD_SIZE];

  // Inline: every node load and search reads them.
  DWORD GetValue() const { return LoadLE32(m_head); }
  void SetValue(DWORD value) { StoreLE32(m_head, value); }
  DWORD GetChild() const { return LoadLE32(m_head + 4); }
  void SetChild(DWORD child) { StoreLE32(m_head + 4, child); }
  DWORD GetExtra() const { return LoadLE32(m_head + 8); }
  void SetExtra(DWORD extra) { StoreLE32(m_head + 8, extra); }
  // The key bytes behind the head, inside the caller's buffer.
  BYTE* GetKey() { return reinterpret_cast<BYTE*>(this) + HEAD_SIZE; }
  const BYTE* GetKey() const { return reinterpret_cast<const BYTE*>(this) + HEAD_SIZE; }
};

static_assert(sizeof(CNodeItem) == CNodeItem::HEAD_SIZE, "an entry head is 12 packed bytes");

// Size of an entry of key size K.
inline int NodeItemSize(int keySize) { return keySize + CNodeItem::HEAD_SIZE; }

// Base key object: holds a pointer to its search item (not owned) and
// compares it with tree entries. Both operations return -1 when the search
// item sorts before the entry, 0 when equal, 1 when after. This kind compares
// the values (unsigned) only.
// Keys shorter than a kind's width (a 4-byte kind over a level of key size
// 2, say) are read as far as the level's key size goes, the rest taken as 0,
// so a mismatched key object never reads outside an entry.
class CCompareItem {
 public:
  explicit CCompareItem(CNodeItem* item = nullptr) : m_pItem(item) {}
  virtual ~CCompareItem() = default;

  virtual int Compare(CNodeItem* entry, int keySize, int withValue);
  virtual int CompareEx(CNodeItem* entry, int keySize, int withValue, int flag);

  CNodeItem* GetItem() const { return m_pItem; }
  void SetItem(CNodeItem* item) { m_pItem = item; }

 protected:
  // The values of the search item and the entry, unsigned.
  int CompareValues(const CNodeItem* entry) const;

  CNodeItem* m_pItem;  // the search item
};

// Kinds below: `Compare` orders by the key, and by the value when the keys
// are equal and withValue is not 0; `CompareEx` (except for bytes) orders by
// the values only.

// The first 4 key bytes as an unsigned 32-bit number.
class CCompareULong : public CCompareItem {
 public:
  explicit CCompareULong(CNodeItem* item = nullptr) : CCompareItem(item) {}
  int Compare(CNodeItem* entry, int keySize, int withValue) override;
};

// The first 4 key bytes as a signed 32-bit number.
class CCompareLong : public CCompareItem {
 public:
  explicit CCompareLong(CNodeItem* item = nullptr) : CCompareItem(item) {}
  int Compare(CNodeItem* entry, int keySize, int withValue) override;
};

// The first 4 key bytes as a float; equal when the difference is at most the
// tolerance.
class CCompareFloat : public CCompareItem {
 public:
  explicit CCompareFloat(CNodeItem* item = nullptr, double tolerance = 0.0)
      : CCompareItem(item), m_dTolerance(tolerance) {}
  int Compare(CNodeItem* entry, int keySize, int withValue) override;

  double m_dTolerance;
};

// The first 8 key bytes as a double; equal when the difference is at most
// the tolerance.
class CCompareDouble : public CCompareItem {
 public:
  explicit CCompareDouble(CNodeItem* item = nullptr, double tolerance = 0.0)
      : CCompareItem(item), m_dTolerance(tolerance) {}
  int Compare(CNodeItem* entry, int keySize, int withValue) override;

  double m_dTolerance;
};

// The K key bytes as unsigned bytes, like memcmp. `CompareEx` takes the
// search key as a wildcard pattern ("*", "?") against the entry key, at most
// K bytes, case-sensitive when the flag is not 0.
class CCompareBytes : public CCompareItem {
 public:
  explicit CCompareBytes(CNodeItem* item = nullptr) : CCompareItem(item) {}
  int Compare(CNodeItem* entry, int keySize, int withValue) override;
  int CompareEx(CNodeItem* entry, int keySize, int withValue, int flag) override;
};

// Float keys stored in the first 4 key bytes (position keys of an index
// ordered by `CCompareFloat`), little-endian IEEE single precision.
float LoadKeyFloat(const CNodeItem* entry);
void StoreKeyFloat(CNodeItem* entry, float key);
