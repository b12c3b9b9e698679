// Bit streams of the inverted index and the codes written into them: the
// prefixed code L(p, g), the signed prefixed code S(p, g), the gap code and
// the document-set code. Owns those bit layouts; the places where the index
// files use them belong to the writers and readers of the postings.
//
// A stream fills each byte from its least significant bit upwards; a value of
// n bits puts its bit 0 at the cursor, and a value that crosses a byte
// boundary goes on at bit 0 of the next byte. A cursor is a byte address and
// a bit offset 0..7; every operation advances it by the bits it moved, and a
// write changes exactly the bits it covers.
//
//   L(p, g)   k = n/g - 1 in p bits, then the value in n bits, n being the
//             value's significant bits (1 for 0) raised to a multiple of g
//   S(p, g)   k in p bits, a sign bit (1 for v <= 0), then |v| in n bits
//   gap       1..65534 as L(3,2); 65535 or more as L(3,2) of 0 followed by
//             L(4,2) of gap - 65535
//   doc set   m ascending numbers in [first, last], R = last - first + 1:
//             8m <= R  sparse: m gaps (d1 - first + 1, then di - d(i-1))
//             else 8m < 7R  bitmap: ceil(R/8) whole bytes, bit j of byte i
//                       for first + 8i + j, pad bits 0 (at a byte boundary)
//             else  dense: the R - m missing numbers as gaps from first - 1
//                       (nothing when m = R)
//             then the cursor is aligned. The form is not stored: a reader
//             knows m and the range and makes the same comparisons.
#pragma once

#include <cstring>
#include <vector>

#include "platform/types.h"

// ---- bit primitives (the caller guarantees the bits lie in its buffer) ----

// Writes the low `bits` bits of `value`: 1..16, 1..32 and 1..64 bits.
void WriteBits16(WORD value, BYTE*& cursor, short& bitPos, int bits);
void WriteBits32(DWORD value, BYTE*& cursor, short& bitPos, int bits);
// Overwrites `bits` (1..64) bits at the cursor with the low bits of `value`,
// keeping the bits of the first byte below the cursor and of the last byte
// above the field.
void PutBits(ULONGLONG value, BYTE*& cursor, short& bitPos, int bits);

// Reads `bits` bits; the first bit read is bit 0 of the result.
WORD ReadBits16(const BYTE*& cursor, short& bitPos, int bits);
DWORD ReadBits32(const BYTE*& cursor, short& bitPos, int bits);
ULONGLONG ReadBits64(const BYTE*& cursor, short& bitPos, int bits);

// Reads a count v of `countBits` bits and moves past it and (v + 1) *
// `itemBits` further bits.
void SkipCountedBits(const BYTE*& cursor, short& bitPos, int countBits, int itemBits);

// Moves a cursor that is inside a byte to the start of the next one; the
// high bits it leaves keep their value. A cursor at offset 0 stays.
void AlignBits(BYTE*& cursor, short& bitPos);
void AlignBits(const BYTE*& cursor, short& bitPos);

// ---- codes -----------------------------------------------------------------

// Writes L(p, g) of `value`. False, writing nothing, when the value needs
// more than 2^p * g bits or the widths are outside 1..8 (p) and 1..64 (g).
bool WritePrefixedCode(ULONGLONG value, BYTE*& cursor, short& bitPos, int p, int g);
// Reads L(p, g). The checked form fails (cursor unchanged) when the code
// would run past `end` or its width passes 64 bits.
ULONGLONG ReadPrefixedCode(const BYTE*& cursor, short& bitPos, int p, int g);
inline bool ReadPrefixedCode(const BYTE*& cursor, short& bitPos, const BYTE* end, int p, int g, ULONGLONG& value);

// S(p, g) of a signed 32-bit value; false, writing nothing, when the
// magnitude does not fit. Every caller passes p = 3, g = 2.
bool WriteSignedCode(LONG value, BYTE*& cursor, short& bitPos, int p, int g);
LONG ReadSignedCode(const BYTE*& cursor, short& bitPos, int p, int g);
inline bool ReadSignedCode(const BYTE*& cursor, short& bitPos, const BYTE* end, int p, int g, LONG& value);

// The largest gap the gap code carries.
#define GAPCODE_MAX (65534ull + 0x100000000ull)
// Writes a gap of 1..GAPCODE_MAX; false, writing nothing, outside it.
bool WriteGapCode(ULONGLONG gap, BYTE*& cursor, short& bitPos);
ULONGLONG ReadGapCode(const BYTE*& cursor, short& bitPos);
inline bool ReadGapCode(const BYTE*& cursor, short& bitPos, const BYTE* end, ULONGLONG& gap);

enum DOCSET_FORM { DOCSET_SPARSE = 0, DOCSET_BITMAP = 1, DOCSET_DENSE = 2 };
// The form of a set of m numbers in a range of R numbers.
int GetDocSetForm(ULONGLONG m, ULONGLONG rangeSize);
// Bytes of the bitmap of a range [first, last]: ceil(R / 8).
ULONGLONG DocSetBitmapBytes(DWORD first, DWORD last);

// Writes the document-set code of the `m` strictly ascending numbers `docs`,
// all in [first, last], then aligns. A cursor inside a byte is aligned before
// a bitmap. False, writing nothing, when the list breaks those rules.
bool WriteDocSetCode(const DWORD* docs, DWORD m, DWORD first, DWORD last, BYTE*& cursor, short& bitPos);
// Reads a document-set code of m numbers over [first, last] into `bitmap` of
// DocSetBitmapBytes bytes: bit (d - first) set for each member. In the dense
// form the pad bits of the last byte are left 1. False (cursor unchanged)
// when the code runs past `end` or decodes numbers outside the range.
bool ReadDocSetToBitmap(const BYTE*& cursor, short& bitPos, const BYTE* end, DWORD m, DWORD first, DWORD last,
                        BYTE* bitmap);
// The same ORed into `bitmap`: the members' bits are set, no bit is
// cleared (a word's expansion unites the sets of many terms in one bitmap).
// On failure the bitmap may hold some of the members. Bytes up to
// `readable` (when it lies past `end`) may be loaded, not decoded: codes
// near the end then come from one load too.
bool OrDocSetIntoBitmap(const BYTE*& cursor, short& bitPos, const BYTE* end, DWORD m, DWORD first, DWORD last,
                        BYTE* bitmap, const BYTE* readable = nullptr);
// The same appending the members in ascending order to `docs`; a bitmap whose
// set bits are not m is also refused. On failure `docs` is as it was.
bool ReadDocSetToList(const BYTE*& cursor, short& bitPos, const BYTE* end, DWORD m, DWORD first, DWORD last,
                      std::vector<DWORD>& docs);

// Reader overloads for cursors held as BYTE*.
inline WORD ReadBits16(BYTE*& c, short& b, int n) {
  const BYTE* p = c;
  WORD v = ReadBits16(p, b, n);
  c = const_cast<BYTE*>(p);
  return v;
}
inline DWORD ReadBits32(BYTE*& c, short& b, int n) {
  const BYTE* p = c;
  DWORD v = ReadBits32(p, b, n);
  c = const_cast<BYTE*>(p);
  return v;
}
inline ULONGLONG ReadBits64(BYTE*& c, short& b, int n) {
  const BYTE* p = c;
  ULONGLONG v = ReadBits64(p, b, n);
  c = const_cast<BYTE*>(p);
  return v;
}

// ---- the hot paths ---------------------------------------------------------
// Decoding loops read a field with one 8-byte load wherever eight bytes are
// left before the end; the rest goes through the general readers above.

// Eight bytes at `p` as a little-endian number.
inline ULONGLONG LoadBitsWord(const BYTE* p) {
  ULONGLONG v;
  memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Bits of `v` without its leading zeros (1 for 0), and that in whole groups
// of `g`: the width of v's value in a prefixed code of step g.
inline int SignificantBits(ULONGLONG v) { return v ? 64 - __builtin_clzll(v) : 1; }
inline int CodeWidth(ULONGLONG v, int g) { return (SignificantBits(v) + g - 1) / g * g; }

// Gathers fields into one word and ORs them in at the cursor of a buffer that
// is zero from the cursor on, once 56 bits would not hold the next; the
// buffer has eight bytes of room past the last bit written.
struct ZEROED_BITS {
  BYTE* cursor;
  int bitPos;
  ULONGLONG pending = 0;
  int bits = 0;
  void Put(ULONGLONG value, int width) {
    if (bits + width > 56) Flush();
    pending |= value << bits;
    bits += width;
  }
  void Flush() {
    if (!bits) return;
    ULONGLONG word = LoadBitsWord(cursor) | (pending << bitPos);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    memcpy(cursor, &word, 8);
    const int total = bitPos + bits;
    cursor += total >> 3;
    bitPos = total & 7;
    pending = 0;
    bits = 0;
  }
};

inline void SkipBitsNear(const BYTE*& cursor, short& bitPos, int bits) {
  int total = bitPos + bits;
  cursor += total >> 3;
  bitPos = (short)(total & 7);
}

// `bits` bits as ReadBits32 reads them, checked against `end`: false, the
// cursor unchanged, when they run past it.
inline bool ReadBitsChecked(const BYTE*& cursor, short& bitPos, const BYTE* end, int bits, DWORD& value) {
  if (end - cursor >= 8 && bits >= 0 && bits <= 32) {
    value = (DWORD)((LoadBitsWord(cursor) >> bitPos) & ((1ull << bits) - 1));
    SkipBitsNear(cursor, bitPos, bits);
    return true;
  }
  if ((long long)(end - cursor) * 8 - bitPos < bits) return false;
  value = ReadBits32(cursor, bitPos, bits);
  return true;
}

// `bits` (0..32) bits the caller knows to lie before `end`.
inline DWORD ReadBitsInside(const BYTE*& cursor, short& bitPos, const BYTE* end, int bits) {
  if (end - cursor >= 8 && bits >= 0 && bits <= 32) {
    DWORD value = (DWORD)((LoadBitsWord(cursor) >> bitPos) & ((1ull << bits) - 1));
    SkipBitsNear(cursor, bitPos, bits);
    return value;
  }
  return ReadBits32(cursor, bitPos, bits);
}

// The general checked readers of the codes (bitcode.cpp).
bool ReadPrefixedCodeAt(const BYTE*& cursor, short& bitPos, const BYTE* end, int p, int g, ULONGLONG& value);
bool ReadSignedCodeAt(const BYTE*& cursor, short& bitPos, const BYTE* end, int p, int g, LONG& value);
bool ReadGapCodeAt(const BYTE*& cursor, short& bitPos, const BYTE* end, ULONGLONG& gap);

// L(p, g) (p 1 to 8, g at least 1) from one load at the cursor, eight
// bytes being readable there, when prefix and value fit 56 bits behind it;
// false, the cursor unchanged, otherwise.
inline bool ReadPrefixedFromLoad(const BYTE*& cursor, short& bitPos, int p, int g, ULONGLONG& value) {
  ULONGLONG w = LoadBitsWord(cursor) >> bitPos;
  int width = ((int)(w & ((1u << p) - 1)) + 1) * g;
  if (p + width > 56) return false;
  value = (w >> p) & ((1ull << width) - 1);
  SkipBitsNear(cursor, bitPos, p + width);
  return true;
}

// A code whose fields fit one load (prefix, sign and value at most 56 bits
// behind the cursor) is read from it; any other goes the general way.
inline bool ReadPrefixedCode(const BYTE*& cursor, short& bitPos, const BYTE* end, int p, int g, ULONGLONG& value) {
  if (end - cursor >= 8 && p >= 1 && p <= 8 && g >= 1 && ReadPrefixedFromLoad(cursor, bitPos, p, g, value))
    return true;
  return ReadPrefixedCodeAt(cursor, bitPos, end, p, g, value);
}

inline bool ReadSignedCode(const BYTE*& cursor, short& bitPos, const BYTE* end, int p, int g, LONG& value) {
  if (end - cursor >= 8 && p >= 1 && p <= 8 && g >= 1) {
    ULONGLONG w = LoadBitsWord(cursor) >> bitPos;
    int width = ((int)(w & ((1u << p) - 1)) + 1) * g;
    if (p + 1 + width <= 56 && width <= 31) {
      ULONGLONG magnitude = (w >> (p + 1)) & ((1ull << width) - 1);
      value = ((w >> p) & 1) ? (LONG)(0 - (long long)magnitude) : (LONG)magnitude;
      SkipBitsNear(cursor, bitPos, p + 1 + width);
      return true;
    }
  }
  return ReadSignedCodeAt(cursor, bitPos, end, p, g, value);
}

// As ReadGapCode, loading from the bytes up to `readable` (at or past
// `end`); the code must still end by `end`.
inline bool ReadGapCodeWithin(const BYTE*& cursor, short& bitPos, const BYTE* end, const BYTE* readable,
                              ULONGLONG& gap) {
  if (readable - cursor >= 8) {
    ULONGLONG w = LoadBitsWord(cursor) >> bitPos;
    int width = ((int)(w & 7) + 1) * 2;
    ULONGLONG v = (w >> 3) & ((1ull << width) - 1);
    if (v) {
      if ((long long)(end - cursor) * 8 - bitPos < 3 + width) return false;
      gap = v;
      SkipBitsNear(cursor, bitPos, 3 + width);
      return true;
    }
  }
  return ReadGapCodeAt(cursor, bitPos, end, gap);
}

inline bool ReadGapCode(const BYTE*& cursor, short& bitPos, const BYTE* end, ULONGLONG& gap) {
  if (end - cursor >= 8) {
    ULONGLONG w = LoadBitsWord(cursor) >> bitPos;
    int width = ((int)(w & 7) + 1) * 2;
    ULONGLONG v = (w >> 3) & ((1ull << width) - 1);
    if (v) {  // 0 escapes to a long gap
      gap = v;
      SkipBitsNear(cursor, bitPos, 3 + width);
      return true;
    }
  }
  return ReadGapCodeAt(cursor, bitPos, end, gap);
}

// Gap codes of at most eleven bits (k <= 3), by their first eleven bits:
// the gap in the low byte, the code's length in the high one; 0 where the
// code is longer or escapes.
struct GAP_CODE_TABLE {
  WORD entry[2048];
  constexpr GAP_CODE_TABLE() : entry() {
    for (int i = 0; i < 2048; i++) {
      const int k = i & 7;
      if (k > 3) continue;
      const int width = (k + 1) * 2;
      const int v = (i >> 3) & ((1 << width) - 1);
      if (v) entry[i] = (WORD)(v | (3 + width) << 8);
    }
  }
};
inline constexpr GAP_CODE_TABLE GAP_CODES;

// Reads `count` gap codes that must end by `end`, handing each gap to
// `take`, which returns false to stop the read. One load gives every short
// code that lies wholly in it while the bytes up to `readable` (at or past
// `end`) hold eight; escapes and the last bytes go the general way. False
// on a code that runs past `end` or a refusal by `take`; the cursor then
// stands somewhere inside the codes.
template <class TAKE>
inline bool ReadGaps(const BYTE*& cursor, short& bitPos, const BYTE* end, const BYTE* readable, ULONGLONG count,
                     TAKE&& take) {
  if (readable < end) readable = end;
  while (count > 0) {
    if (readable - cursor >= 8) {
      ULONGLONG w = LoadBitsWord(cursor) >> bitPos;
      const int avail = 64 - bitPos;
      const long long before = (long long)(end - cursor) * 8 - bitPos;  // bits up to `end`
      int used = 0;
      // A code takes at most 3 + 16 bits. When the whole load lies before
      // `end`, every code taken from it does too.
      if (before >= avail) {
        const int limit = avail - 19;
        while (count > 0 && used <= limit) {
          const unsigned e = GAP_CODES.entry[w & 0x7FF];
          ULONGLONG v;
          int length;
          if (e) {
            v = e & 0xFF;
            length = (int)(e >> 8);
          } else {
            const int width = ((int)(w & 7) + 1) * 2;
            v = (w >> 3) & ((1ull << width) - 1);
            if (!v) break;
            length = 3 + width;
          }
          if (!take(v)) return false;
          w >>= length;
          used += length;
          count--;
        }
      }
      while (count > 0 && avail - used >= 19) {
        const int width = ((int)(w & 7) + 1) * 2;
        const ULONGLONG v = (w >> 3) & ((1ull << width) - 1);
        if (!v || used + 3 + width > before) break;
        if (!take(v)) return false;
        w >>= 3 + width;
        used += 3 + width;
        count--;
      }
      if (used) {
        SkipBitsNear(cursor, bitPos, used);
        continue;
      }
    }
    ULONGLONG gap;
    if (!ReadGapCodeWithin(cursor, bitPos, end, readable, gap) || !take(gap)) return false;
    count--;
  }
  return true;
}
