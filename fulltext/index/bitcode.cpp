// Bit primitives and the prefixed, signed, gap and document-set codes of the
// inverted index. Values move a byte at a time with shifts and masks.
#include "fulltext/index/bitcode.h"

#include <cstring>
#include <new>

namespace {

// These limits keep a g of 0 away from the division in CodeWidth and bound the width a prefix can
// announce to 256 * 64 = 16384 bits, which an int holds easily.
inline bool ValidWidths(int p, int g) { return p >= 1 && p <= 8 && g >= 1 && g <= 64; }

// Bits from the cursor to `end`; negative when the cursor is already past it.
inline long long BitsLeft(const BYTE* cursor, short bitPos, const BYTE* end) {
  return (long long)(end - cursor) * 8 - bitPos;
}

// Reads up to 64 bits; wider fields keep their low 64 bits and the cursor
// moves past the whole field.
inline ULONGLONG ReadField(const BYTE*& cursor, short& bitPos, int bits) {
  ULONGLONG result = 0;
  const BYTE* p = cursor;
  int bit = bitPos;
  if (bits > 0 && bit + bits <= 64) {
    // The bytes the field touches, and no further, in one word.
    int total = bit + bits;
    // Only the touched bytes are loaded, so a field that ends at the end of the buffer reads
    // nothing behind it. With bit = 5 and bits = 7, total is 12: two bytes are joined, the word is
    // shifted by 5 and cut to 7 bits, and the cursor ends one byte on at bit 4.
    int n = (total + 7) >> 3;
    ULONGLONG word = 0;
    for (int i = 0; i < n; i++) word |= (ULONGLONG)p[i] << (8 * i);
    result = word >> bit;
    // A shift by 64 is undefined, so a full 64-bit field, which gets here only at bit 0, is left
    // as it is.
    if (bits < 64) result &= (1ull << bits) - 1;
    cursor = p + (total >> 3);
    bitPos = (short)(total & 7);
    return result;
  }
  // Fields that reach into a ninth byte or are wider than 64 bits are gathered piece by piece. A
  // width of 0 or less also lands here, runs no round and gives 0 with the cursor unmoved.
  for (int shift = 0; shift < bits;) {
    int take = 8 - bit;
    if (take > bits - shift) take = bits - shift;
    // Pieces from bit 64 on are dropped because the shift would be undefined, but the cursor still
    // passes them.
    if (shift < 64) result |= (ULONGLONG)((*p >> bit) & ((1u << take) - 1)) << shift;
    shift += take;
    bit += take;
    if (bit == 8) {
      bit = 0;
      p++;
    }
  }
  cursor = p;
  bitPos = (short)bit;
  return result;
}

// Writes the low `bits` (1..64) bits of `value`, changing no other bit.
inline void PutField(ULONGLONG value, BYTE*& cursor, short& bitPos, int bits) {
  if (bits < 64) value &= (1ull << bits) - 1;
  BYTE* p = cursor;
  int bit = bitPos;
  int left = bits;
  // With bit = 6 and bits = 5, take is 2 and the mask 0xC0; the other three bits go to the low end
  // of the next byte. A field that ends inside this byte leaves left at 0, and the two later steps
  // do nothing.
  if (bit) {  // the rest of a started byte
    int take = 8 - bit < left ? 8 - bit : left;
    unsigned mask = ((1u << take) - 1) << bit;
    *p = (BYTE)((*p & ~mask) | ((unsigned)(value << bit) & mask));
    value >>= take;
    left -= take;
    bit += take;
    if (bit == 8) {
      bit = 0;
      p++;
    }
  }
  // Here the cursor is at bit 0 or nothing is left to write, so whole bytes can be stored without
  // a mask.
  for (; left >= 8; left -= 8) {  // whole bytes
    *p++ = (BYTE)value;
    value >>= 8;
  }
  if (left > 0) {  // the low bits of a last byte
    unsigned mask = (1u << left) - 1;
    *p = (BYTE)((*p & ~mask) | ((unsigned)value & mask));
    bit = left;
  }
  cursor = p;
  bitPos = (short)bit;
}

inline ULONGLONG Mask(int bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

// Eight bytes as a little-endian number; the checked reads use it only where
// at least that many bytes remain.
inline ULONGLONG Load64(const BYTE* p) {
  ULONGLONG v;
  memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline void Skip(const BYTE*& cursor, short& bitPos, int bits) {
  int total = bitPos + bits;
  cursor += total >> 3;
  bitPos = (short)(total & 7);
}

inline bool WritePrefixedImpl(ULONGLONG value, BYTE*& cursor, short& bitPos, int p, int g) {
  // For value 9 and g = 2 the four significant bits give width 4 and k = 1; with p = 3 the field
  // is 1 | 9 << 3 = 73 in seven bits.
  int width = CodeWidth(value, g);
  int k = width / g - 1;
  // Rounding up to a multiple of g can pass 64: a 64-bit value with g = 5 needs 65. Both refusals
  // come before the first write, so a failure leaves the stream untouched.
  if (width > 64 || k >= (1 << p)) return false;
  // One combined field saves a write, but past 64 bits the shift by p would push the value's top
  // bits out of the word.
  if (p + width <= 64) {
    PutField((ULONGLONG)k | (value << p), cursor, bitPos, p + width);
  } else {
    PutField((ULONGLONG)k, cursor, bitPos, p);
    PutField(value, cursor, bitPos, width);
  }
  return true;
}

inline void WriteGapImpl(ULONGLONG gap, BYTE*& cursor, short& bitPos) {
  // A real gap is at least 1, so 0 is free to serve as the escape. Below 65535 the value fits the
  // 16 bits that L(3,2) can carry, and L(4,2) carries 32, so the results of WritePrefixedImpl need
  // no test for gaps up to GAPCODE_MAX. A gap of 70000 becomes five zero bits, then 4465 in 4 + 14
  // bits.
  if (gap >= 65535) {
    PutField(0, cursor, bitPos, 5);  // L(3,2) of 0
    WritePrefixedImpl(gap - 65535, cursor, bitPos, 4, 2);
  } else {
    WritePrefixedImpl(gap, cursor, bitPos, 3, 2);
  }
}

// The checked reads of the codes, sharing one shape: every field is tested
// against `end` before it is read, and a failure leaves the cursor alone.
// With 16 bytes or more left every field of one code lies in reach of an
// 8-byte load.
inline bool CheckedPrefixed(const BYTE*& cursor, short& bitPos, const BYTE* end, int p, int g, bool withSign,
                            ULONGLONG& value, bool& negative) {
  if (!ValidWidths(p, g)) return false;
  const BYTE* c = cursor;
  short b = bitPos;
  // An offset of up to 7, a prefix of 8, a sign and 64 value bits make at most 80 bits, or 10
  // bytes, and even the last 8-byte load stays within the 16. No field needs its own test against
  // the end here.
  if (end - c >= 16) {
    int width = ((int)((Load64(c) >> b) & Mask(p)) + 1) * g;
    if (width > 64) return false;
    Skip(c, b, p);
    negative = false;
    if (withSign) {
      negative = ((Load64(c) >> b) & 1) != 0;
      Skip(c, b, 1);
    }
    // A value that starts inside a byte may spill into a ninth byte, which one load cannot hold;
    // ReadField takes over then.
    if (b + width <= 64) {
      value = (Load64(c) >> b) & Mask(width);
      Skip(c, b, width);
    } else {
      value = ReadField(c, b, width);
    }
  } else {
    if (BitsLeft(c, b, end) < p) return false;
    int width = ((int)ReadField(c, b, p) + 1) * g;
    if (width > 64) return false;
    // The width is known only once the prefix has been read, so the sign and the value are tested
    // together in this second step.
    if (BitsLeft(c, b, end) < width + (withSign ? 1 : 0)) return false;
    negative = withSign && ReadField(c, b, 1) != 0;
    value = ReadField(c, b, width);
  }
  cursor = c;
  bitPos = b;
  return true;
}

inline bool CheckedGap(const BYTE*& cursor, short& bitPos, const BYTE* end, ULONGLONG& gap) {
  const BYTE* c = cursor;
  short b = bitPos;
  bool unused;
  if (!CheckedPrefixed(c, b, end, 3, 2, false, gap, unused)) return false;
  // The 0 is the escape of WriteGapImpl. If the second code fails, gap already holds this 0, so
  // callers must go by the return value. The cursor is handed back only after both parts, never
  // between them.
  if (gap == 0) {
    if (!CheckedPrefixed(c, b, end, 4, 2, false, gap, unused)) return false;
    gap += 65535;
  }
  cursor = c;
  bitPos = b;
  return true;
}

inline void SetBit(BYTE* bitmap, ULONGLONG index) { bitmap[index >> 3] |= (BYTE)(1u << (index & 7)); }
// Sets the bits [from, to), whole bytes at once.
inline void SetBits(BYTE* bitmap, ULONGLONG from, ULONGLONG to) {
  while (from < to && (from & 7)) SetBit(bitmap, from++);
  // The loop above has brought `from` to a byte boundary or to the end. For 5 to 30 it sets bits 5
  // to 7, memset fills bytes 1 and 2, and the last loop sets bits 24 to 29.
  if (from < to && to - from >= 8) {
    memset(bitmap + (from >> 3), 0xFF, (size_t)((to - from) >> 3));
    from += (to - from) & ~7ull;
  }
  while (from < to) SetBit(bitmap, from++);
}
inline void ClearBit(BYTE* bitmap, ULONGLONG index) { bitmap[index >> 3] &= (BYTE) ~(1u << (index & 7)); }

}  // namespace

// ---- bit primitives --------------------------------------------------------

void PutBits(ULONGLONG value, BYTE*& cursor, short& bitPos, int bits) {
  if (bits > 0) PutField(value, cursor, bitPos, bits > 64 ? 64 : bits);
}

void WriteBits16(WORD value, BYTE*& cursor, short& bitPos, int bits) {
  if (bits > 0) PutField(value, cursor, bitPos, bits > 16 ? 16 : bits);
}

void WriteBits32(DWORD value, BYTE*& cursor, short& bitPos, int bits) {
  if (bits > 0) PutField(value, cursor, bitPos, bits > 32 ? 32 : bits);
}

WORD ReadBits16(const BYTE*& cursor, short& bitPos, int bits) {
  return (WORD)ReadField(cursor, bitPos, bits > 16 ? 16 : bits);
}

DWORD ReadBits32(const BYTE*& cursor, short& bitPos, int bits) {
  return (DWORD)ReadField(cursor, bitPos, bits > 32 ? 32 : bits);
}

ULONGLONG ReadBits64(const BYTE*& cursor, short& bitPos, int bits) {
  return ReadField(cursor, bitPos, bits > 64 ? 64 : bits);
}

void SkipCountedBits(const BYTE*& cursor, short& bitPos, int countBits, int itemBits) {
  ULONGLONG v = ReadField(cursor, bitPos, countBits);
  // The offset left by reading the count is added in, so the sum runs from the start of the
  // cursor's byte. A count of 2 with items of 3 bits skips 9 bits. The 64-bit product leaves room
  // for large counts.
  ULONGLONG skip = (v + 1) * (ULONGLONG)itemBits + (ULONGLONG)bitPos;
  cursor += skip >> 3;
  bitPos = (short)(skip & 7);
}

void AlignBits(BYTE*& cursor, short& bitPos) {
  if (bitPos) {
    cursor++;
    bitPos = 0;
  }
}

void AlignBits(const BYTE*& cursor, short& bitPos) {
  if (bitPos) {
    cursor++;
    bitPos = 0;
  }
}

// ---- prefixed and signed codes --------------------------------------------

bool WritePrefixedCode(ULONGLONG value, BYTE*& cursor, short& bitPos, int p, int g) {
  return ValidWidths(p, g) && WritePrefixedImpl(value, cursor, bitPos, p, g);
}

ULONGLONG ReadPrefixedCode(const BYTE*& cursor, short& bitPos, int p, int g) {
  // Neither the widths nor the end of the buffer are tested here; the caller must know that the
  // code is whole. A width above 64 yields the low 64 bits and still moves past all of them.
  int width = ((int)ReadField(cursor, bitPos, p) + 1) * g;
  return ReadField(cursor, bitPos, width);
}

bool ReadPrefixedCodeAt(const BYTE*& cursor, short& bitPos, const BYTE* end, int p, int g, ULONGLONG& value) {
  bool unused;
  return CheckedPrefixed(cursor, bitPos, end, p, g, false, value, unused);
}

bool WriteSignedCode(LONG value, BYTE*& cursor, short& bitPos, int p, int g) {
  if (!ValidWidths(p, g)) return false;
  // The negation is done in 64 bits because the magnitude of the lowest LONG, 2^31, does not fit a
  // LONG.
  ULONGLONG magnitude = value < 0 ? (ULONGLONG)(-(long long)value) : (ULONGLONG)value;
  int width = CodeWidth(magnitude, g);
  int k = width / g - 1;
  if (width > 64 || k >= (1 << p)) return false;
  // With p = 3 and g = 2, -5 has width 4 and k = 1; the fields 1, 1 and 5 fill one byte from
  // offset 0 as 0x59.
  PutField((ULONGLONG)k, cursor, bitPos, p);
  PutField(value <= 0 ? 1 : 0, cursor, bitPos, 1);
  PutField(magnitude, cursor, bitPos, width);
  return true;
}

LONG ReadSignedCode(const BYTE*& cursor, short& bitPos, int p, int g) {
  int width = ((int)ReadField(cursor, bitPos, p) + 1) * g;
  bool negative = ReadField(cursor, bitPos, 1) != 0;
  ULONGLONG magnitude = ReadField(cursor, bitPos, width);
  // Negating as a DWORD wraps instead of overflowing, so a magnitude of 0x80000000 comes back as
  // the lowest LONG.
  return (LONG)(negative ? (DWORD)(0u - (DWORD)magnitude) : (DWORD)magnitude);
}

bool ReadSignedCodeAt(const BYTE*& cursor, short& bitPos, const BYTE* end, int p, int g, LONG& value) {
  const BYTE* c = cursor;
  short b = bitPos;
  ULONGLONG magnitude;
  bool negative;
  if (!CheckedPrefixed(c, b, end, p, g, true, magnitude, negative)) return false;
  // The negative side reaches one further than the positive. The test is needed because the prefix
  // can announce up to 64 bits, far more than a LONG holds.
  if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
  value = negative ? (LONG)(0 - (long long)magnitude) : (LONG)magnitude;
  cursor = c;
  bitPos = b;
  return true;
}

// ---- gap code --------------------------------------------------------------

bool WriteGapCode(ULONGLONG gap, BYTE*& cursor, short& bitPos) {
  // A gap of 0 would read back as the escape, and above GAPCODE_MAX the remainder needs more than
  // the 32 bits of L(4,2).
  if (gap < 1 || gap > GAPCODE_MAX) return false;
  WriteGapImpl(gap, cursor, bitPos);
  return true;
}

ULONGLONG ReadGapCode(const BYTE*& cursor, short& bitPos) {
  ULONGLONG gap = ReadPrefixedCode(cursor, bitPos, 3, 2);
  if (gap == 0) gap = ReadPrefixedCode(cursor, bitPos, 4, 2) + 65535;
  return gap;
}

bool ReadGapCodeAt(const BYTE*& cursor, short& bitPos, const BYTE* end, ULONGLONG& gap) {
  return CheckedGap(cursor, bitPos, end, gap);
}

// ---- document-set code -----------------------------------------------------

int GetDocSetForm(ULONGLONG m, ULONGLONG rangeSize) {
  // Integer forms of m <= R * 0.125 and m >= R * 0.875.
  if (8 * m <= rangeSize) return DOCSET_SPARSE;
  // For a range of 100, up to 12 members are sparse, 13 to 87 a bitmap and 88 or more dense (8 *
  // 88 = 704 against 700). Ranges of DWORD numbers have at most 2^32 members, so the products
  // cannot overflow 64 bits.
  if (8 * m >= 7 * rangeSize) return DOCSET_DENSE;
  return DOCSET_BITMAP;
}

ULONGLONG DocSetBitmapBytes(DWORD first, DWORD last) {
  if (last < first) return 0;
  // Widening before the subtraction matters for the full range 0 to 0xFFFFFFFF, whose size 2^32
  // would wrap to 0 in a DWORD.
  return ((ULONGLONG)last - first + 1 + 7) / 8;
}

bool WriteDocSetCode(const DWORD* docs, DWORD m, DWORD first, DWORD last, BYTE*& cursor, short& bitPos) {
  if (last < first || (m && !docs)) return false;
  ULONGLONG range = (ULONGLONG)last - first + 1;
  // The whole list is checked before the first bit is written. Strict order inside the range also
  // makes each gap 1 to 2^32, which WriteGapImpl relies on since it checks nothing.
  for (DWORD i = 0; i < m; i++) {
    if (docs[i] < first || docs[i] > last) return false;
    if (i && docs[i] <= docs[i - 1]) return false;
  }
  switch (GetDocSetForm(m, range)) {
    case DOCSET_SPARSE: {
      // Starting one below `first` gives a member equal to `first` the gap 1 rather than the
      // escape 0; the signed 64-bit type holds -1 when `first` is 0. In the range 10 to 49 the
      // members 12 and 20 give the gaps 3 and 8.
      long long prev = (long long)first - 1;
      for (DWORD i = 0; i < m; i++) {
        WriteGapImpl((ULONGLONG)((long long)docs[i] - prev), cursor, bitPos);
        prev = docs[i];
      }
      break;
    }
    case DOCSET_BITMAP: {
      AlignBits(cursor, bitPos);
      ULONGLONG bytes = (range + 7) / 8;
      // SetBit only ORs, so old buffer contents must be cleared first; this also makes the pad
      // bits 0, which ReadDocSetToList insists on.
      memset(cursor, 0, (size_t)bytes);
      for (DWORD i = 0; i < m; i++) SetBit(cursor, (ULONGLONG)docs[i] - first);
      cursor += bytes;
      break;
    }
    default: {
      long long prev = (long long)first - 1;
      DWORD next = 0;
      if (m < range) {
        // x is 64 bits wide because a DWORD could never exceed a `last` of 0xFFFFFFFF and the loop
        // would not end. In the range 1 to 10 with only 4 missing, the single gap written is 4.
        for (ULONGLONG x = first; x <= last; x++) {
          if (next < m && docs[next] == x) {
            next++;
            continue;
          }
          WriteGapImpl((ULONGLONG)((long long)x - prev), cursor, bitPos);
          prev = (long long)x;
        }
      }
      break;
    }
  }
  AlignBits(cursor, bitPos);
  return true;
}

bool ReadDocSetToBitmap(const BYTE*& cursor, short& bitPos, const BYTE* end, DWORD m, DWORD first, DWORD last,
                        BYTE* bitmap) {
  if (last < first || !bitmap) return false;
  ULONGLONG range = (ULONGLONG)last - first + 1;
  // This also keeps range - m, the number of gaps in the dense form, from wrapping.
  if (m > range) return false;
  ULONGLONG bytes = (range + 7) / 8;
  const BYTE* c = cursor;
  short b = bitPos;
  switch (GetDocSetForm(m, range)) {
    case DOCSET_SPARSE: {
      // The output is overwritten before the first gap is decoded, so after a failure the bitmap's
      // contents are not usable, although the cursor is unchanged.
      memset(bitmap, 0, (size_t)bytes);
      // Bit indexes from -1 on (wrapping): a sum past the range fails.
      ULONGLONG index = (ULONGLONG)-1;
      if (!ReadGaps(c, b, end, end, m, [&](ULONGLONG gap) {
            index += gap;
            if (index >= range) return false;
            SetBit(bitmap, index);
            return true;
          }))
        return false;
      break;
    }
    case DOCSET_BITMAP:
      AlignBits(c, b);
      if (BitsLeft(c, b, end) < (long long)(bytes * 8)) return false;
      memcpy(bitmap, c, (size_t)bytes);
      c += bytes;
      break;
    default: {
      memset(bitmap, 0xFF, (size_t)bytes);
      // For a `first` of 0 this wraps to the highest number, and adding the first gap wraps back:
      // a gap of 1 gives document 0.
      ULONGLONG prev = (ULONGLONG)first - 1;
      if (!ReadGaps(c, b, end, end, range - m, [&](ULONGLONG gap) {
            ULONGLONG doc = prev + gap;
            if (gap > range || doc - first >= range) return false;
            ClearBit(bitmap, doc - first);
            prev = doc;
            return true;
          }))
        return false;
      break;
    }
  }
  AlignBits(c, b);
  cursor = c;
  bitPos = b;
  return true;
}

bool OrDocSetIntoBitmap(const BYTE*& cursor, short& bitPos, const BYTE* end, DWORD m, DWORD first, DWORD last,
                        BYTE* bitmap, const BYTE* readable) {
  // The null default and any address before `end` both mean that nothing beyond the code may be
  // loaded.
  if (!readable || readable < end) readable = end;
  if (last < first || !bitmap) return false;
  ULONGLONG range = (ULONGLONG)last - first + 1;
  if (m > range) return false;
  ULONGLONG bytes = (range + 7) / 8;
  const BYTE* c = cursor;
  short b = bitPos;
  switch (GetDocSetForm(m, range)) {
    case DOCSET_SPARSE: {
      // Bit indexes from -1 on (wrapping): a sum past the range fails.
      ULONGLONG index = (ULONGLONG)-1;
      if (!ReadGaps(c, b, end, readable, m, [&](ULONGLONG gap) {
            index += gap;
            if (index >= range) return false;
            SetBit(bitmap, index);
            return true;
          }))
        return false;
      break;
    }
    case DOCSET_BITMAP:
      AlignBits(c, b);
      if (BitsLeft(c, b, end) < (long long)(bytes * 8)) return false;
      for (ULONGLONG i = 0; i < bytes; i++) bitmap[i] |= c[i];
      c += bytes;
      break;
    default: {
      // The gaps name the documents left out: every other one is set.
      ULONGLONG next = 0;  // first index not yet set
      ULONGLONG prev = (ULONGLONG)first - 1;
      if (!ReadGaps(c, b, end, readable, range - m, [&](ULONGLONG gap) {
            ULONGLONG doc = prev + gap;
            if (gap > range || doc - first >= range) return false;
            // Setting everything and clearing the missing numbers, as ReadDocSetToBitmap does,
            // would wipe out members from sets ORed in earlier. Only the runs between missing
            // numbers are set: for the range 1 to 10 without 4, first indexes 0 to 2, then 4 to 9
            // after the loop.
            SetBits(bitmap, next, doc - first);
            next = doc - first + 1;
            prev = doc;
            return true;
          }))
        return false;
      // This is the run behind the last missing number, or the whole range when m equals it. Pad
      // bits are not touched.
      SetBits(bitmap, next, range);
      break;
    }
  }
  AlignBits(c, b);
  cursor = c;
  bitPos = b;
  return true;
}

bool ReadDocSetToList(const BYTE*& cursor, short& bitPos, const BYTE* end, DWORD m, DWORD first, DWORD last,
                      std::vector<DWORD>& docs) {
  if (last < first) return false;
  ULONGLONG range = (ULONGLONG)last - first + 1;
  if (m > range) return false;
  size_t before = docs.size();
  const BYTE* c = cursor;
  short b = bitPos;
  bool ok = true;
  try {
    // Each form appends at most m numbers, so this is the one place where the vector has to grow.
    docs.reserve(before + m);
    switch (GetDocSetForm(m, range)) {
      case DOCSET_SPARSE: {
        ULONGLONG prev = (ULONGLONG)first - 1;
        for (DWORD i = 0; ok && i < m; i++) {
          ULONGLONG gap;
          ok = ReadGapCode(c, b, end, gap);
          ULONGLONG doc = prev + gap;
          ok = ok && gap <= range && doc - first < range;
          if (ok) docs.push_back((DWORD)doc);
          prev = doc;
        }
        break;
      }
      case DOCSET_BITMAP: {
        AlignBits(c, b);
        ULONGLONG bytes = (range + 7) / 8;
        if (BitsLeft(c, b, end) < (long long)(bytes * 8)) {
          ok = false;
          break;
        }
        ULONGLONG found = 0;
        for (ULONGLONG i = 0; ok && i < bytes; i++) {
          unsigned byte = c[i];
          while (byte) {
            int j = __builtin_ctz(byte);
            // This removes the lowest set bit, the one just found, so members come out in
            // ascending order: 0x14 gives bit 2, then bit 4.
            byte &= byte - 1;
            ULONGLONG index = i * 8 + (ULONGLONG)j;
            // A set pad bit lies outside the range and is refused. Stopping at the member after
            // the m-th keeps the list within the reserved room; the comparison after the loop
            // catches too few.
            if (index >= range || ++found > m) {
              ok = false;
              break;
            }
            docs.push_back((DWORD)(first + index));
          }
        }
        ok = ok && found == m;
        c += bytes;
        break;
      }
      default: {
        // Every number of the range between the decoded missing numbers.
        ULONGLONG next = first;  // the lowest number not yet handed out
        ULONGLONG prev = (ULONGLONG)first - 1;
        for (ULONGLONG i = 0; ok && i < range - m; i++) {
          ULONGLONG gap;
          ok = ReadGapCode(c, b, end, gap);
          ULONGLONG missing = prev + gap;
          ok = ok && gap <= range && missing - first < range;
          if (!ok) break;
          for (; next < missing; next++) docs.push_back((DWORD)next);
          next = missing + 1;
          prev = missing;
        }
        // The 64-bit `next` lets the loop end when `last` is 0xFFFFFFFF. With no missing numbers
        // it hands out the whole range.
        for (; ok && next <= last; next++) docs.push_back((DWORD)next);
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    // Shrinking drops just the numbers appended here and needs no memory, so it also works after a
    // failed reserve.
    docs.resize(before);
    return false;
  }
  AlignBits(c, b);
  cursor = c;
  bitPos = b;
  return true;
}
