// CDocBitmap: one bit per document over a contiguous range of document
// numbers, for complements and for joining the documents of several words
// when hit counts do not matter. Bit i stands for document base + i and lives
// in byte i / 8 at bit i % 8, counted from the least significant bit.
#pragma once

#include "fulltext/search/hitlist.h"
#include "fulltext/search/queryitem.h"
#include "fulltext/search/textresult.h"
#include "platform/types.h"

class CDocBitmap : public CQueryItem {
 public:
  // An empty bitmap (no bytes) whose bit 0 will stand for `base`.
  explicit CDocBitmap(DWORD base = 0);
  ~CDocBitmap() override;

  // Drops the old bits and makes `bits` cleared bits (ceil(bits / 8) bytes).
  // 0 when the bytes cannot be had (the bitmap is then empty) or bits < 0.
  int Allocate(int bits);

  // Byte-wise &=, |=, &= ~ and ^= with a bitmap of the same byte length; 0,
  // nothing changed, when the lengths differ.
  int And(const CDocBitmap& other);
  int Or(const CDocBitmap& other);
  int AndNot(const CDocBitmap& other);
  int Xor(const CDocBitmap& other);
  // By the operator code: AND, OR, SUB (and not) or XOR; any other code
  // changes nothing (1). 0 when the lengths differ.
  int Combine(const COperatorItem& op, const CDocBitmap& other);

  // Inverts the valid bits; the bits past the bit count stay 0.
  void Not();
  // One bit by its index (document - base); indexes outside the bit count
  // are ignored and test as 0.
  void Set(int index, int on);
  int Test(int index) const;
  void Toggle(int index);
  // Every byte 0xFF or 0; filling with ones also sets the bits past the
  // count, which Count and the conversions never look at.
  void Fill(int on);
  // Set bits among the valid ones.
  int Count() const;

  // Clears every bit, then sets the bit of every live entry's document;
  // documents outside the range are ignored.
  void FromList(const CHitList& list);
  // Sets the bits of the list's documents, clearing none.
  void OrList(const CHitList& list);
  // Empties the list (keeping its first block) and appends one entry of the
  // list's level per set bit, ascending: document base + index, hits 1,
  // field, position and length 0. 0 when an append fails.
  int ToList(CHitList& list) const;
  // Clears every bit, then sets the bit of every document of the result
  // (outside the range: ignored).
  void FromResult(const CTextResult& result);
  // Appends (base + index, hits 1) for every set bit in ascending order; 0
  // when the result ran out of memory.
  int ToResult(CTextResult& result) const;

  int GetByteLength() const { return m_byteLength; }
  int GetBitCount() const { return m_bitCount; }
  BYTE* GetData() { return m_data; }
  const BYTE* GetData() const { return m_data; }
  DWORD GetBase() const { return m_base; }
  void SetBase(DWORD base) { m_base = base; }

 private:
  BYTE LastByteMask() const;
  int m_byteLength;
  int m_bitCount;
  BYTE* m_data;
  DWORD m_base;
};
