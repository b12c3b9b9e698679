// Document bitmaps over one range of document numbers.
#include "fulltext/search/docbitmap.h"

#include <cstring>

// Holds one bit per document of a consecutive range: bit i stands for document m_base + i, the
// lowest bit of a byte first. Allocate has to succeed before bits can be stored; until then the
// lengths are 0 and nothing is touched. Hit lists and results are turned into bits, combined byte
// by byte with bitmaps of equal length, and turned back into document numbers. The last byte may
// hold ones past m_bitCount, so counting and listing must leave them out.
CDocBitmap::CDocBitmap(DWORD base) : m_byteLength(0), m_bitCount(0), m_data(nullptr), m_base(base) {
  m_kind = QITEM_DOCBITMAP;
}

CDocBitmap::~CDocBitmap() { EngineFree(m_data); }

// The old bits go first, so a failed call leaves an empty bitmap, not the former one.
int CDocBitmap::Allocate(int bits) {
  EngineFree(m_data);
  m_data = nullptr;
  m_byteLength = m_bitCount = 0;
  if (bits < 0) return 0;
  // Widened before the addition, which would overflow an int for sizes near its maximum.
  int bytes = (int)(((long long)bits + 7) / 8);
  m_data = static_cast<BYTE*>(EngineAlloc((size_t)bytes));
  if (!m_data) return 0;
  m_byteLength = bytes;
  m_bitCount = bits;
  return 1;
}

// For 17 bits, 17 % 8 = 1 gives 0x01. A remainder of 0 means a full last byte, hence 0xFF and not
// 0.
BYTE CDocBitmap::LastByteMask() const {
  int valid = m_bitCount % 8;
  return valid ? (BYTE)((1u << valid) - 1) : (BYTE)0xFF;
}

int CDocBitmap::And(const CDocBitmap& other) {
  // Only byte lengths are compared: 9 and 16 bits pass as equal, and so do different bases. The
  // caller must pair bitmaps of the same range.
  if (other.m_byteLength != m_byteLength) return 0;
  for (int i = 0; i < m_byteLength; i++) m_data[i] &= other.m_data[i];
  return 1;
}

int CDocBitmap::Or(const CDocBitmap& other) {
  if (other.m_byteLength != m_byteLength) return 0;
  for (int i = 0; i < m_byteLength; i++) m_data[i] |= other.m_data[i];
  return 1;
}

int CDocBitmap::AndNot(const CDocBitmap& other) {
  if (other.m_byteLength != m_byteLength) return 0;
  for (int i = 0; i < m_byteLength; i++) m_data[i] &= (BYTE)~other.m_data[i];
  return 1;
}

int CDocBitmap::Xor(const CDocBitmap& other) {
  if (other.m_byteLength != m_byteLength) return 0;
  for (int i = 0; i < m_byteLength; i++) m_data[i] ^= other.m_data[i];
  return 1;
}

int CDocBitmap::Combine(const COperatorItem& op, const CDocBitmap& other) {
  switch (op.GetCode()) {
    case TEXTOP_AND:
      return And(other);
    case TEXTOP_OR:
      return Or(other);
    case TEXTOP_SUB:
      return AndNot(other);
    case TEXTOP_XOR:
      return Xor(other);
    // Other operators leave the bits as they are and still report success.
    default:
      return 1;
  }
}

void CDocBitmap::Not() {
  if (m_byteLength == 0) return;
  for (int i = 0; i < m_byteLength - 1; i++) m_data[i] = (BYTE)~m_data[i];
  // Exclusive-or with the mask flips the valid bits alone, so clear spare bits stay clear.
  m_data[m_byteLength - 1] ^= LastByteMask();
}

void CDocBitmap::Set(int index, int on) {
  if (index < 0 || index >= m_bitCount) return;
  BYTE bit = (BYTE)(1u << (index % 8));
  if (on)
    m_data[index / 8] |= bit;
  else
    m_data[index / 8] &= (BYTE)~bit;
}

int CDocBitmap::Test(int index) const {
  if (index < 0 || index >= m_bitCount) return 0;
  return (m_data[index / 8] >> (index % 8)) & 1;
}

void CDocBitmap::Toggle(int index) {
  if (index < 0 || index >= m_bitCount) return;
  m_data[index / 8] ^= (BYTE)(1u << (index % 8));
}

void CDocBitmap::Fill(int on) {
  if (m_byteLength) memset(m_data, on ? 0xFF : 0, (size_t)m_byteLength);
}

int CDocBitmap::Count() const {
  if (m_byteLength == 0) return 0;
  int n = 0;
  for (int i = 0; i < m_byteLength - 1; i++) n += __builtin_popcount(m_data[i]);
  return n + __builtin_popcount(m_data[m_byteLength - 1] & LastByteMask());
}

void CDocBitmap::FromList(const CHitList& list) {
  Fill(0);
  OrList(list);
}

void CDocBitmap::OrList(const CHitList& list) {
  CHitList::Cursor c = list.Start();
  while (const BYTE* p = list.NextOf(c)) {
    // A document below the base wraps round to a huge unsigned index, so the single comparison
    // rejects both sides of the range.
    DWORD index = CHitList::EntryDoc(p) - m_base;
    if (index < (DWORD)m_bitCount) m_data[index / 8] |= (BYTE)(1u << (index % 8));
  }
}

int CDocBitmap::ToList(CHitList& list) const {
  list.Empty();
  if (m_byteLength <= 0) return 1;
  return list.AppendBitmapDocs(m_data, m_byteLength, (ULONGLONG)m_bitCount, m_base);
}

void CDocBitmap::FromResult(const CTextResult& result) {
  Fill(0);
  const TEXT_RESULT_ITEM* items = result.GetItems();
  for (LONG n = 0; n < result.GetCount(); n++) {
    DWORD index = (DWORD)items[n].docNo - m_base;
    if (index < (DWORD)m_bitCount) m_data[index / 8] |= (BYTE)(1u << (index % 8));
  }
}

// Appends to what the result already holds, one item with one hit per set bit, in ascending
// document order.
int CDocBitmap::ToResult(CTextResult& result) const {
  // Room for every set bit at once: growing by the result's step would copy
  // the result once per step, which a range of millions turns into a hang.
  const long long needed = (long long)result.GetCount() + Count();
  if (needed > result.GetCapacity() && !result.IsOutOfMemory()) {
    // The division keeps the size in bytes within a signed 32-bit number.
    if (needed > 0x7FFFFFFF / (long long)sizeof(TEXT_RESULT_ITEM) || !result.Resize((LONG)needed)) {
      result.SetOutOfMemory();
      return 0;
    }
  }
  for (int i = 0; i < m_byteLength; i++) {
    BYTE b = m_data[i];
    if (i == m_byteLength - 1) b &= LastByteMask();
    while (b) {
      int bit = __builtin_ctz(b);
      // b & (b - 1) clears the lowest set bit: 0x0A yields bit 1, becomes 0x08, then yields bit 3.
      // The loop runs once per set bit.
      b &= (BYTE)(b - 1);
      TEXT_RESULT_ITEM item;
      item.docNo = (LONG)(m_base + (DWORD)(8 * i + bit));
      item.hits = 1;
      result.Add(item);
    }
  }
  return result.IsOutOfMemory() ? 0 : 1;
}
