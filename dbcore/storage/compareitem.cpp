// Index entries and key objects: the field accessors of `CNodeItem` and the
// comparison of each key kind.
#include "dbcore/storage/compareitem.h"

#include <cmath>
#include <cstring>

#include "dbcore/storage/byteorder.h"
#include "dbcore/storage/scratch.h"
#include "dbcore/util/pattern.h"


namespace {

// Answers what a B-tree search asks of a key object: does the search item sort before, with or
// after an entry. The numeric kinds read both keys through the helpers here, which zero-fill short
// keys, and return at the first difference; on a tie CompareValues decides if the caller asks for
// it. Byte keys alone give CompareEx a meaning of its own, pattern matching.
int Sign(long long d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// The first `width` key bytes, as far as the key size reaches; missing bytes
// read as 0.
void KeyBytes(const CNodeItem* entry, int keySize, BYTE* out, int width) {
  memset(out, 0, width);
  if (keySize > 0) memcpy(out, entry->GetKey(), keySize < width ? keySize : width);
}

// With key size 2 and key bytes 02 00 the buffer becomes 02 00 00 00, which reads as 2.
DWORD KeyULong(const CNodeItem* entry, int keySize) {
  if (keySize >= 4) return LoadLE32(entry->GetKey());
  BYTE b[4];
  KeyBytes(entry, keySize, b, 4);
  return LoadLE32(b);
}

double KeyDouble(const CNodeItem* entry, int keySize) {
  BYTE b[8];
  KeyBytes(entry, keySize, b, 8);
  ULONGLONG bits = LoadLE64(b);
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

float KeyFloat(const CNodeItem* entry, int keySize) {
  DWORD bits = KeyULong(entry, keySize);
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

// A difference of exactly the tolerance counts as equal, and so does a NaN, since both tests are
// then false. Equality does not chain: with tolerance 1, 0 equals 1 and 1 equals 2, yet 0 sorts
// before 2.
int CompareWithTolerance(double a, double b, double tolerance) {
  double d = a - b;
  if (d > tolerance) return 1;
  if (d < -tolerance) return -1;
  return 0;
}

}  // namespace

float LoadKeyFloat(const CNodeItem* entry) { return KeyFloat(entry, 4); }

// Writes four bytes without knowing the level's key size, so the entry's buffer must have room for
// them.
void StoreKeyFloat(CNodeItem* entry, float key) {
  DWORD bits;
  memcpy(&bits, &key, sizeof bits);
  StoreLE32(entry->GetKey(), bits);
}

int CCompareItem::CompareValues(const CNodeItem* entry) const {
  DWORD a = m_pItem->GetValue(), b = entry->GetValue();
  // Compared, not subtracted: unsigned 1 - 2 would wrap to 4294967295 and look like "after".
  return a < b ? -1 : (a > b ? 1 : 0);
}

int CCompareItem::Compare(CNodeItem* entry, int, int) { return CompareValues(entry); }

int CCompareItem::CompareEx(CNodeItem* entry, int, int, int) { return CompareValues(entry); }

int CCompareULong::Compare(CNodeItem* entry, int keySize, int withValue) {
  DWORD a = KeyULong(m_pItem, keySize), b = KeyULong(entry, keySize);
  if (a != b) return a < b ? -1 : 1;
  return withValue ? CompareValues(entry) : 0;
}

int CCompareLong::Compare(CNodeItem* entry, int keySize, int withValue) {
  // The cast makes 0x80000000 the lowest key, before 1; CCompareULong sorts it after.
  LONG a = (LONG)KeyULong(m_pItem, keySize), b = (LONG)KeyULong(entry, keySize);
  if (a != b) return a < b ? -1 : 1;
  return withValue ? CompareValues(entry) : 0;
}

int CCompareFloat::Compare(CNodeItem* entry, int keySize, int withValue) {
  int r = CompareWithTolerance(KeyFloat(m_pItem, keySize), KeyFloat(entry, keySize), m_dTolerance);
  if (r != 0) return r;
  return withValue ? CompareValues(entry) : 0;
}

int CCompareDouble::Compare(CNodeItem* entry, int keySize, int withValue) {
  int r = CompareWithTolerance(KeyDouble(m_pItem, keySize), KeyDouble(entry, keySize), m_dTolerance);
  if (r != 0) return r;
  return withValue ? CompareValues(entry) : 0;
}

int CCompareBytes::Compare(CNodeItem* entry, int keySize, int withValue) {
  int r = keySize > 0 ? memcmp(m_pItem->GetKey(), entry->GetKey(), keySize) : 0;
  // memcmp fixes only the sign of its result, so it is narrowed to -1 or 1.
  if (r != 0) return r < 0 ? -1 : 1;
  return withValue ? CompareValues(entry) : 0;
}

int CCompareBytes::CompareEx(CNodeItem* entry, int keySize, int, int flag) {
  // The search key may fill all K bytes: the matcher gets a terminated copy.
  if (keySize < 0) keySize = 0;
  CScratch pattern(m_pItem->GetKey(), keySize + 1);
  if (!pattern) return Compare(entry, keySize, 0);
  pattern.Get()[keySize] = 0;
  return Sign(CompareByBytes(reinterpret_cast<const char*>(pattern.Get()),
                             reinterpret_cast<const char*>(entry->GetKey()), flag, keySize));
}
