// Bit primitives and the four codes: golden bytes, round trips of every code
// at every start offset with the bits around the field untouched, and
// randomised document sets through both readers.
#include "fulltext/index/bitcode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The bits a write changed: written once over zeros and once over ones, the
// bits that agree are the field. Checks that the field is one run starting
// at `fieldStart` (a bit index) and returns the bit index where it ends
// (fieldStart when nothing was written).
size_t FieldEnd(const std::vector<BYTE>& overZeros, const std::vector<BYTE>& overOnes, size_t fieldStart) {
  size_t bits = overZeros.size() * 8;
  auto same = [&](size_t i) { return ((overZeros[i / 8] ^ overOnes[i / 8]) >> (i % 8) & 1) == 0; };
  // Whole bytes where nothing changed differ in every bit.
  auto untouchedByte = [&](size_t byte) { return (overZeros[byte] ^ overOnes[byte]) == 0xFF; };
  for (size_t i = 0; i < fieldStart; i++) {
    if (i % 8 == 0 && i + 8 <= fieldStart && untouchedByte(i / 8)) {
      i += 7;
      continue;
    }
    EXPECT_FALSE(same(i)) << "bit " << i << " before the field changed";
  }
  size_t end = fieldStart;
  while (end < bits) {
    if (end % 8 == 0 && end + 8 <= bits && overZeros[end / 8] == overOnes[end / 8]) {
      end += 8;
    } else if (same(end)) {
      end++;
    } else {
      break;
    }
  }
  for (size_t i = end; i < bits; i++) {
    if (i % 8 == 0 && untouchedByte(i / 8)) {
      i += 7;
      continue;
    }
    if (same(i)) {
      ADD_FAILURE() << "bit " << i << " after the field (ends " << end << ") changed";
      break;
    }
  }
  return end;
}

// Runs `write` on a buffer filled with `fill` starting at bit `offset` of
// byte 1; returns the buffer and the cursor's bit index afterwards.
std::vector<BYTE> WriteAt(int offset, BYTE fill, size_t size, const std::function<bool(BYTE*&, short&)>& write,
                          size_t& endBit, bool& ok) {
  std::vector<BYTE> buf(size, fill);
  BYTE* cursor = buf.data() + 1;
  short bit = (short)offset;
  ok = write(cursor, bit);
  endBit = (size_t)(cursor - buf.data()) * 8 + (size_t)bit;
  return buf;
}

std::string Hex(const BYTE* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

}  // namespace

TEST(BitCodeTest, GoldenBytes) {
  struct Case {
    const char* name;
    std::function<bool(BYTE*&, short&)> write;
    std::string hex;  // bytes written at offset 0 over zeros
    int bits;         // bits the code takes
  } cases[] = {
      {"L(3,2) 0", [](BYTE*& c, short& b) { return WritePrefixedCode(0, c, b, 3, 2); }, "00", 5},
      {"L(3,2) 5", [](BYTE*& c, short& b) { return WritePrefixedCode(5, c, b, 3, 2); }, "29", 7},
      {"S(3,2) 0", [](BYTE*& c, short& b) { return WriteSignedCode(0, c, b, 3, 2); }, "08", 6},
      {"S(3,2) -3", [](BYTE*& c, short& b) { return WriteSignedCode(-3, c, b, 3, 2); }, "38", 6},
      {"S(3,2) +3", [](BYTE*& c, short& b) { return WriteSignedCode(3, c, b, 3, 2); }, "30", 6},
      // Prefix 7 and sixteen one-bits: 0xFF 0xFF 0x07 over 19 bits (65534 = 0xFFFE).
      {"gap 65534", [](BYTE*& c, short& b) { return WriteGapCode(65534, c, b); }, "F7FF07", 19},
      {"gap 65535", [](BYTE*& c, short& b) { return WriteGapCode(65535, c, b); }, "0000", 11},
      {"gap 65536", [](BYTE*& c, short& b) { return WriteGapCode(65536, c, b); }, "0002", 11},
      {"L(4,4) 2^64-1", [](BYTE*& c, short& b) { return WritePrefixedCode(~0ull, c, b, 4, 4); },
       "FFFFFFFFFFFFFFFF0F", 68},
  };
  for (const Case& c : cases) {
    BYTE buf[16] = {};
    BYTE* cursor = buf;
    short bit = 0;
    ASSERT_TRUE(c.write(cursor, bit)) << c.name;
    EXPECT_EQ((cursor - buf) * 8 + bit, c.bits) << c.name;
    EXPECT_EQ(Hex(buf, c.hex.size() / 2), c.hex) << c.name;
  }
}

TEST(BitCodeTest, PrimitivesTouchOnlyTheirBits) {
  // At offset 7 a 9-bit write changes bit 7 of the first byte and all of the
  // second, and ends at offset 0 of the third.
  BYTE buf[4] = {0x00, 0x00, 0xAA, 0xAA};
  BYTE* cursor = buf;
  short bit = 7;
  WriteBits16(0x1FF, cursor, bit, 9);
  EXPECT_EQ(buf[0], 0x80);
  EXPECT_EQ(buf[1], 0xFF);
  EXPECT_EQ(buf[2], 0xAA);
  EXPECT_EQ(cursor, buf + 2);
  EXPECT_EQ(bit, 0);

  // Aligning at offset 0 stays; inside a byte moves to the next one.
  BYTE* c = buf;
  bit = 0;
  AlignBits(c, bit);
  EXPECT_EQ(c, buf);
  bit = 3;
  AlignBits(c, bit);
  EXPECT_EQ(c, buf + 1);
  EXPECT_EQ(bit, 0);

  // Every width at every offset, over zeros and over ones, round-trips.
  std::mt19937_64 rng(7);
  for (int width = 1; width <= 64; width++) {
    for (int offset = 0; offset < 8; offset++) {
      ULONGLONG value = rng() & (width == 64 ? ~0ull : (1ull << width) - 1);
      auto put = [&](BYTE*& cur, short& b) {
        PutBits(value, cur, b, width);
        return true;
      };
      size_t end0, end1;
      bool ok;
      auto zeros = WriteAt(offset, 0x00, 12, put, end0, ok);
      auto ones = WriteAt(offset, 0xFF, 12, put, end1, ok);
      EXPECT_EQ(FieldEnd(zeros, ones, 8 + offset), 8 + offset + width);
      EXPECT_EQ(end0, 8u + offset + width);
      const BYTE* r = ones.data() + 1;
      short rb = (short)offset;
      EXPECT_EQ(ReadBits64(r, rb, width), value) << width << "@" << offset;
      EXPECT_EQ((size_t)(r - ones.data()) * 8 + rb, end1);
      if (width <= 32) {
        r = zeros.data() + 1;
        rb = (short)offset;
        EXPECT_EQ(ReadBits32(r, rb, width), (DWORD)value);
      }
      if (width <= 16) {
        r = zeros.data() + 1;
        rb = (short)offset;
        EXPECT_EQ(ReadBits16(r, rb, width), (WORD)value);
      }
    }
  }

  // A count of 2 in 3 bits followed by three items of 4 bits: 15 bits.
  BYTE skip[4] = {};
  BYTE* w = skip;
  bit = 5;
  WriteBits32(2, w, bit, 3);
  const BYTE* s = skip;
  short sb = 5;
  SkipCountedBits(s, sb, 3, 4);
  EXPECT_EQ((s - skip) * 8 + sb, 5 + 15);
}

TEST(BitCodeTest, PrefixedCodesRoundTripAtTheirBoundaries) {
  struct Form {
    int p, g;
    int maxBits;
  } forms[] = {{3, 2, 16}, {4, 2, 32}, {3, 3, 24}, {4, 4, 64}};
  for (const Form& f : forms) {
    std::vector<ULONGLONG> values = {0, 1, 2, 3};
    for (int k = 2; k <= f.maxBits; k++) {
      ULONGLONG top = k == 64 ? ~0ull : (1ull << k) - 1;
      values.push_back(top);
      values.push_back(top >> 1 | 1ull << (k - 1));
      if (k < f.maxBits) values.push_back(top + 1);
    }
    for (ULONGLONG v : values) {
      int n = v ? 64 - __builtin_clzll(v) : 1;
      n = (n + f.g - 1) / f.g * f.g;
      for (int offset = 0; offset < 8; offset++) {
        auto write = [&](BYTE*& c, short& b) { return WritePrefixedCode(v, c, b, f.p, f.g); };
        size_t end0, end1;
        bool ok0, ok1;
        auto zeros = WriteAt(offset, 0x00, 16, write, end0, ok0);
        auto ones = WriteAt(offset, 0xFF, 16, write, end1, ok1);
        ASSERT_TRUE(ok0 && ok1) << "L(" << f.p << "," << f.g << ") " << v;
        EXPECT_EQ(FieldEnd(zeros, ones, 8 + offset), 8 + offset + (size_t)(f.p + n));
        for (auto* buf : {&zeros, &ones}) {
          const BYTE* r = buf->data() + 1;
          short rb = (short)offset;
          EXPECT_EQ(ReadPrefixedCode(r, rb, f.p, f.g), v);
          r = buf->data() + 1;
          rb = (short)offset;
          ULONGLONG checked = 0;
          EXPECT_TRUE(ReadPrefixedCode(r, rb, buf->data() + buf->size(), f.p, f.g, checked));
          EXPECT_EQ(checked, v);
          EXPECT_EQ((size_t)(r - buf->data()) * 8 + rb, end0);
        }
      }
    }
    if (f.maxBits < 64) {
      BYTE buf[16] = {};
      BYTE* c = buf;
      short b = 0;
      EXPECT_FALSE(WritePrefixedCode(1ull << f.maxBits, c, b, f.p, f.g)) << f.p << "," << f.g;
      EXPECT_EQ(c, buf);
      EXPECT_EQ(b, 0);
    }
  }
}

TEST(BitCodeTest, SignedCodeRoundTripsEveryValueInRange) {
  std::vector<BYTE> buf(8);
  for (LONG v = -65535; v <= 65535; v++) {
    int offset = (int)(v & 7);
    std::fill(buf.begin(), buf.end(), (BYTE)(v * 37));
    BYTE* c = buf.data();
    short b = (short)offset;
    ASSERT_TRUE(WriteSignedCode(v, c, b, 3, 2)) << v;
    size_t end = (size_t)(c - buf.data()) * 8 + b;
    const BYTE* r = buf.data();
    short rb = (short)offset;
    ASSERT_EQ(ReadSignedCode(r, rb, 3, 2), v);
    r = buf.data();
    rb = (short)offset;
    LONG checked = 0;
    ASSERT_TRUE(ReadSignedCode(r, rb, buf.data() + buf.size(), 3, 2, checked));
    ASSERT_EQ(checked, v);
    ASSERT_EQ((size_t)(r - buf.data()) * 8 + rb, end);
  }
  BYTE small[8] = {};
  BYTE* c = small;
  short b = 0;
  EXPECT_FALSE(WriteSignedCode(65536, c, b, 3, 2));
  EXPECT_FALSE(WriteSignedCode(-65536, c, b, 3, 2));
  EXPECT_EQ(c, small);
  // The widest form carries every 32-bit value.
  for (LONG v : {(LONG)0x7FFFFFFF, (LONG)-0x7FFFFFFF - 1, (LONG)-1}) {
    BYTE wide[8] = {};
    BYTE* w = wide;
    short wb = 0;
    ASSERT_TRUE(WriteSignedCode(v, w, wb, 4, 2));
    const BYTE* r = wide;
    short rb = 0;
    EXPECT_EQ(ReadSignedCode(r, rb, 4, 2), v);
  }
}

TEST(BitCodeTest, GapCodeRoundTripsAcrossTheEscape) {
  std::vector<ULONGLONG> gaps = {1, 2, 3, 4, 255, 256, 65533, 65534, 65535, 65536, 65537, 131070,
                                 0xFFFFFFFFull, 0x100000000ull, GAPCODE_MAX - 1, GAPCODE_MAX};
  for (ULONGLONG g : gaps) {
    for (int offset = 0; offset < 8; offset++) {
      auto write = [&](BYTE*& c, short& b) { return WriteGapCode(g, c, b); };
      size_t end0, end1;
      bool ok0, ok1;
      auto zeros = WriteAt(offset, 0x00, 16, write, end0, ok0);
      auto ones = WriteAt(offset, 0xFF, 16, write, end1, ok1);
      ASSERT_TRUE(ok0 && ok1) << g;
      EXPECT_EQ(FieldEnd(zeros, ones, 8 + offset), end0);
      const BYTE* r = ones.data() + 1;
      short rb = (short)offset;
      EXPECT_EQ(ReadGapCode(r, rb), g);
      r = zeros.data() + 1;
      rb = (short)offset;
      ULONGLONG checked = 0;
      EXPECT_TRUE(ReadGapCode(r, rb, zeros.data() + zeros.size(), checked));
      EXPECT_EQ(checked, g);
      EXPECT_EQ((size_t)(r - zeros.data()) * 8 + rb, end0);
    }
  }
  BYTE buf[16] = {};
  BYTE* c = buf;
  short b = 0;
  EXPECT_FALSE(WriteGapCode(0, c, b));
  EXPECT_FALSE(WriteGapCode(GAPCODE_MAX + 1, c, b));
  EXPECT_EQ(c, buf);
}

TEST(BitCodeTest, DocSetFormsOverARangeOfEight) {
  struct Case {
    std::vector<DWORD> docs;
    int form;
    std::string hex;  // bytes written at offset 0 over zeros
  } cases[] = {
      {{13}, DOCSET_SPARSE, "21"},                       // gap 4 = L(3,2) prefix 1, value 0100
      {{10, 11}, DOCSET_BITMAP, "03"},
      {{10, 12, 14, 15, 16, 17}, DOCSET_BITMAP, "F5"},
      {{10, 11, 12, 14, 15, 16, 17}, DOCSET_DENSE, "21"},  // missing 13: gap 4 from 9
      {{10, 11, 12, 13, 14, 15, 16, 17}, DOCSET_DENSE, ""},
      {{}, DOCSET_SPARSE, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetDocSetForm(c.docs.size(), 8), c.form);
    BYTE buf[4] = {};
    BYTE* cursor = buf;
    short bit = 0;
    ASSERT_TRUE(WriteDocSetCode(c.docs.data(), (DWORD)c.docs.size(), 10, 17, cursor, bit));
    EXPECT_EQ(bit, 0);
    EXPECT_EQ((size_t)(cursor - buf), c.hex.size() / 2);
    EXPECT_EQ(Hex(buf, c.hex.size() / 2), c.hex);
  }
  // The thresholds are R * 0.125 and R * 0.875.
  EXPECT_EQ(GetDocSetForm(125, 1000), DOCSET_SPARSE);
  EXPECT_EQ(GetDocSetForm(126, 1000), DOCSET_BITMAP);
  EXPECT_EQ(GetDocSetForm(874, 1000), DOCSET_BITMAP);
  EXPECT_EQ(GetDocSetForm(875, 1000), DOCSET_DENSE);
  EXPECT_EQ(GetDocSetForm(0, 1), DOCSET_SPARSE);
  EXPECT_EQ(GetDocSetForm(1, 1), DOCSET_DENSE);
}

TEST(BitCodeTest, DocSetWriterRefusesBadLists) {
  BYTE buf[8] = {};
  BYTE* c = buf;
  short b = 3;
  DWORD unsorted[] = {5, 4};
  DWORD outside[] = {20};
  DWORD repeated[] = {5, 5};
  EXPECT_FALSE(WriteDocSetCode(unsorted, 2, 0, 100, c, b));
  EXPECT_FALSE(WriteDocSetCode(outside, 1, 0, 10, c, b));
  EXPECT_FALSE(WriteDocSetCode(repeated, 2, 0, 100, c, b));
  EXPECT_FALSE(WriteDocSetCode(outside, 1, 30, 10, c, b));
  EXPECT_EQ(c, buf);
  EXPECT_EQ(b, 3);
}

TEST(BitCodeTest, RandomDocSetsRoundTripThroughBothReaders) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  printf("doc-set round trip seed %u\n", seed);
  std::mt19937 rng(seed);
  std::vector<DWORD> docs, decoded;
  std::vector<BYTE> bitmap;
  for (int round = 0; round < 100000; round++) {
    int offset = round % 8;
    DWORD first, last;
    ULONGLONG range;
    DWORD m;
    if (round % 50 == 0) {
      // Wide ranges with a few members: long gaps through the escape.
      first = rng() % 3 == 0 ? 0 : rng();
      ULONGLONG room = 0xFFFFFFFFull - first;  // numbers above first
      last = (DWORD)(first + (rng() % 2 ? room : ((ULONGLONG)rng() << 32 | rng()) % (room + 1)));
      range = (ULONGLONG)last - first + 1;
      m = (DWORD)std::min<ULONGLONG>(rng() % 6, range / 8);
    } else {
      first = rng() % 4 == 0 ? 0 : rng() % 100000;
      range = 1 + rng() % 300;
      last = (DWORD)(first + range - 1);
      // Near the density boundaries more often than elsewhere.
      switch (rng() % 4) {
        case 0: m = (DWORD)(range / 8 + rng() % 3) - (range >= 8 ? 1 : 0); break;
        case 1: m = (DWORD)((7 * range + 7) / 8) - (DWORD)(rng() % 3); break;
        case 2: m = (DWORD)(range - rng() % 2); break;
        default: m = (DWORD)(rng() % (range + 1));
      }
      if (m > range) m = (DWORD)range;
    }
    // m distinct members of the range.
    std::set<ULONGLONG> chosen;
    if (range <= 4096 && m > range / 2) {
      std::vector<ULONGLONG> all(range);
      for (ULONGLONG i = 0; i < range; i++) all[i] = first + i;
      std::shuffle(all.begin(), all.end(), rng);
      chosen.insert(all.begin(), all.begin() + m);
    } else {
      while (chosen.size() < m) chosen.insert(first + (((ULONGLONG)rng() << 32 | rng()) % range));
    }
    docs.assign(chosen.begin(), chosen.end());

    auto write = [&](BYTE*& c, short& b) { return WriteDocSetCode(docs.data(), m, first, last, c, b); };
    // Room for the code: at most 6 bytes a gap, or the bitmap.
    size_t bound = 16 + (size_t)m * 6 + (range <= 4096 ? (size_t)range / 8 : 0);
    if (GetDocSetForm(m, range) == DOCSET_DENSE) bound += (size_t)(range - m) * 6;
    size_t end0, end1, endR;
    bool ok0, ok1, okR;
    auto zeros = WriteAt(offset, 0x00, bound, write, end0, ok0);
    auto ones = WriteAt(offset, 0xFF, bound, write, end1, ok1);
    BYTE fill = (BYTE)rng();
    auto random = WriteAt(offset, fill, bound, write, endR, okR);
    ASSERT_TRUE(ok0 && ok1 && okR) << "round " << round;
    ASSERT_EQ(end0 % 8, 0u) << "the cursor is aligned after a set";
    int form = GetDocSetForm(m, range);
    size_t fieldStart = 8 + (form == DOCSET_BITMAP && offset ? 8 : offset);
    size_t fieldEnd = FieldEnd(zeros, ones, (m == 0 || (form == DOCSET_DENSE && m == range)) ? 8 + offset : fieldStart);
    ASSERT_LE(fieldEnd, end0);
    ASSERT_GT(fieldEnd + 8, end0) << "alignment skips less than a byte";
    if (HasFailure()) FAIL() << "round " << round;

    const BYTE* end = random.data() + random.size();
    const BYTE* r = random.data() + 1;
    short rb = (short)offset;
    decoded.clear();
    ASSERT_TRUE(ReadDocSetToList(r, rb, end, m, first, last, decoded)) << "round " << round;
    ASSERT_EQ(decoded, docs) << "round " << round;
    ASSERT_EQ((size_t)(r - random.data()) * 8 + rb, end0);

    // Again from a copy that ends with the code, so any read past it is caught.
    std::vector<BYTE> tight(random.begin(), random.begin() + (long)(end0 / 8));
    r = tight.data() + 1;
    rb = (short)offset;
    decoded.clear();
    ASSERT_TRUE(ReadDocSetToList(r, rb, tight.data() + tight.size(), m, first, last, decoded)) << "round " << round;
    ASSERT_EQ(decoded.size(), docs.size());
    ASSERT_EQ(r, tight.data() + tight.size());

    if (range <= 4096) {
      bitmap.assign((size_t)DocSetBitmapBytes(first, last), (BYTE)~fill);
      r = random.data() + 1;
      rb = (short)offset;
      ASSERT_TRUE(ReadDocSetToBitmap(r, rb, end, m, first, last, bitmap.data()));
      ASSERT_EQ((size_t)(r - random.data()) * 8 + rb, end0);
      size_t next = 0;
      for (ULONGLONG i = 0; i < range; i++) {
        bool member = next < docs.size() && docs[next] == first + i;
        if (member) next++;
        ASSERT_EQ((bitmap[i / 8] >> (i % 8) & 1) != 0, member) << "round " << round << " bit " << i;
      }
    }
  }
}

TEST(BitCodeTest, DocSetReadersRefuseDamagedCodes) {
  // A sparse set cut short.
  DWORD docs[] = {100, 70000, 70001};
  BYTE buf[32] = {};
  BYTE* c = buf;
  short b = 0;
  ASSERT_TRUE(WriteDocSetCode(docs, 3, 0, 1000000, c, b));
  size_t length = (size_t)(c - buf);
  std::vector<DWORD> out = {42};
  const BYTE* r = buf;
  short rb = 0;
  EXPECT_FALSE(ReadDocSetToList(r, rb, buf + length - 1, 3, 0, 1000000, out));
  EXPECT_EQ(r, buf);
  EXPECT_EQ(out, std::vector<DWORD>{42});
  EXPECT_TRUE(ReadDocSetToList(r, rb, buf + length, 3, 0, 1000000, out));
  EXPECT_EQ(out, (std::vector<DWORD>{42, 100, 70000, 70001}));

  // The same code read over a smaller range decodes members past its end.
  std::vector<BYTE> bitmap(DocSetBitmapBytes(0, 50000));
  r = buf;
  rb = 0;
  EXPECT_FALSE(ReadDocSetToBitmap(r, rb, buf + length, 3, 0, 50000, bitmap.data()));
  out.clear();
  EXPECT_FALSE(ReadDocSetToList(r, rb, buf + length, 3, 0, 50000, out));
  EXPECT_TRUE(out.empty());

  // A bitmap whose set bits do not number m.
  BYTE map[2] = {0x0F, 0x00};
  r = map;
  rb = 0;
  EXPECT_FALSE(ReadDocSetToList(r, rb, map + 2, 5, 0, 15, out));
  // More members than the range holds.
  EXPECT_FALSE(ReadDocSetToList(r, rb, map + 2, 17, 0, 15, out));
  // A bitmap that runs past the buffer.
  EXPECT_FALSE(ReadDocSetToBitmap(r, rb, map + 1, 5, 0, 15, bitmap.data()));
}

// The checked readers take a field from one load where eight bytes remain
// and go the general way otherwise: a random stream of mixed codes and
// fields, read back with its end at every byte, gives the same values,
// cursors and refusals on both ways.
TEST(BitCodeTest, OneLoadReadersAgreeWithTheGeneralOnes) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  printf("one-load readers seed %u\n", seed);
  std::mt19937 rng(seed);
  struct ITEM {
    int kind;  // 0 L(p, g), 1 S(3, 2), 2 gap, 3 plain bits
    int p, g, bits;
  };
  const ITEM shapes[] = {{0, 3, 2, 0}, {0, 4, 2, 0}, {0, 4, 4, 0}, {0, 8, 1, 0}, {1, 3, 2, 0},
                         {2, 0, 0, 0}, {3, 0, 0, 8}, {3, 0, 0, 24}, {3, 0, 0, 32}, {3, 0, 0, 3}};
  for (int round = 0; round < 40; round++) {
    std::vector<BYTE> buf(160, 0);
    BYTE* w = buf.data();
    short wb = (short)(rng() % 8);
    const BYTE* start = w;
    const short startBit = wb;
    std::vector<ITEM> items;
    while (w - buf.data() < 120) {
      ITEM it = shapes[rng() % (sizeof shapes / sizeof shapes[0])];
      int magnitudeBits = (int)(rng() % 33);
      ULONGLONG v = magnitudeBits ? (rng() | ((ULONGLONG)rng() << 32)) & ((1ull << magnitudeBits) - 1) : 0;
      bool ok = true;
      if (it.kind == 0) ok = WritePrefixedCode(v, w, wb, it.p, it.g);
      if (it.kind == 1) ok = WriteSignedCode((LONG)(v & 0xFFFF) * (rng() % 2 ? -1 : 1), w, wb, 3, 2);
      if (it.kind == 2) ok = WriteGapCode(v ? v : 1, w, wb);
      if (it.kind == 3) WriteBits32((DWORD)v, w, wb, it.bits);
      if (ok) items.push_back(it);
    }
    for (size_t length = 0; length <= (size_t)(w - buf.data()) + 1; length++) {
      const BYTE* end = buf.data() + length;
      const BYTE *fast = start, *slow = start;
      short fb = startBit, sb = startBit;
      for (const ITEM& it : items) {
        bool okFast, okSlow;
        ULONGLONG vf = 0, vs = 0;
        if (it.kind == 0) {
          okFast = ReadPrefixedCode(fast, fb, end, it.p, it.g, vf);
          okSlow = ReadPrefixedCodeAt(slow, sb, end, it.p, it.g, vs);
        } else if (it.kind == 1) {
          LONG lf = 0, ls = 0;
          okFast = ReadSignedCode(fast, fb, end, 3, 2, lf);
          okSlow = ReadSignedCodeAt(slow, sb, end, 3, 2, ls);
          vf = (ULONGLONG)(long long)lf;
          vs = (ULONGLONG)(long long)ls;
        } else if (it.kind == 2) {
          okFast = ReadGapCode(fast, fb, end, vf);
          okSlow = ReadGapCodeAt(slow, sb, end, vs);
        } else {
          DWORD df = 0, ds = 0;
          okFast = ReadBitsChecked(fast, fb, end, it.bits, df);
          okSlow = (long long)(end - slow) * 8 - sb >= it.bits;
          if (okSlow) ds = ReadBits32(slow, sb, it.bits);
          vf = df;
          vs = ds;
        }
        ASSERT_EQ(okFast, okSlow) << "round " << round << " end " << length << " kind " << it.kind;
        ASSERT_EQ(fast, slow);
        ASSERT_EQ(fb, sb);
        if (!okFast) break;
        ASSERT_EQ(vf, vs) << "round " << round << " kind " << it.kind;
      }
    }
  }
}

// Loading past the end of a document set (the bytes are there, they only
// belong to something else) changes no answer: the same members, cursor
// and refusals as when the set ends the buffer, for every end.
TEST(BitCodeTest, DocSetReadPastItsEndGivesTheSameAnswer) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  printf("doc-set readable seed %u\n", seed);
  std::mt19937 rng(seed);
  for (int round = 0; round < 200; round++) {
    DWORD first = rng() % 1000, last = first + 1 + rng() % 3000;
    std::set<DWORD> chosen;
    DWORD wanted = rng() % 4 == 0 ? (last - first) - rng() % 20 : 1 + rng() % 40;
    while (chosen.size() < wanted && chosen.size() < last - first + 1) chosen.insert(first + rng() % (last - first + 1));
    std::vector<DWORD> docs(chosen.begin(), chosen.end());
    std::vector<BYTE> buf(8192, 0xA5);  // what follows the set is not zero
    BYTE* w = buf.data();
    short wb = 0;
    ASSERT_TRUE(WriteDocSetCode(docs.data(), (DWORD)docs.size(), first, last, w, wb));
    size_t length = (size_t)(w - buf.data());
    for (size_t cut : {length, length ? length - 1 : 0, length > 8 ? length - 8 : 0, (size_t)0}) {
      std::vector<BYTE> a(DocSetBitmapBytes(first, last), 0), b(a.size(), 0);
      const BYTE *ca = buf.data(), *cb = buf.data();
      short ba = 0, bb = 0;
      bool okA = OrDocSetIntoBitmap(ca, ba, buf.data() + cut, (DWORD)docs.size(), first, last, a.data());
      bool okB = OrDocSetIntoBitmap(cb, bb, buf.data() + cut, (DWORD)docs.size(), first, last, b.data(),
                                    buf.data() + buf.size());
      ASSERT_EQ(okA, okB) << "round " << round << " cut " << cut;
      ASSERT_EQ(okA, cut == length || length == 0) << "round " << round << " cut " << cut;
      if (okA) {
        EXPECT_EQ(ca, cb);
        EXPECT_EQ(ba, bb);
        EXPECT_EQ(a, b);
      }
    }
  }
}

// Sparse sets whose gaps cross every width of the short gap codes (2, 4, 6
// and 8 value bits), the longer ones and the escape, from every start bit:
// all three readers give the documents back, the one that may load past
// the end included.
TEST(BitCodeTest, GapsOfEveryWidthReadBack) {
  const std::vector<ULONGLONG> widths = {1, 2, 3, 4, 15, 16, 63, 64, 255, 256, 1023, 1024, 65534, 65535, 70000};
  for (size_t rotate = 0; rotate < widths.size(); rotate++) {
    std::vector<DWORD> docs;
    DWORD first = 10, d = first - 1;
    for (size_t i = 0; i < 3 * widths.size(); i++) {
      d += (DWORD)widths[(i + rotate) % widths.size()];
      docs.push_back(d);
    }
    DWORD last = d + 8 * (DWORD)docs.size();  // sparse: 8m <= R
    ASSERT_EQ(GetDocSetForm(docs.size(), (ULONGLONG)last - first + 1), DOCSET_SPARSE);
    for (short start = 0; start < 8; start++) {
      SCOPED_TRACE(testing::Message() << "rotate " << rotate << " start " << start);
      std::vector<BYTE> buf(1024, 0xC3);
      BYTE* w = buf.data();
      short wb = start;
      ASSERT_TRUE(WriteDocSetCode(docs.data(), (DWORD)docs.size(), first, last, w, wb));
      const BYTE* end = w;
      std::vector<BYTE> bitmap(DocSetBitmapBytes(first, last), 0), ored(bitmap.size(), 0);
      const BYTE* c = buf.data();
      short b = start;
      ASSERT_TRUE(ReadDocSetToBitmap(c, b, end, (DWORD)docs.size(), first, last, bitmap.data()));
      EXPECT_EQ(c, end);
      c = buf.data();
      b = start;
      ASSERT_TRUE(OrDocSetIntoBitmap(c, b, end, (DWORD)docs.size(), first, last, ored.data(), buf.data() + buf.size()));
      EXPECT_EQ(c, end);
      EXPECT_EQ(ored, bitmap);
      std::vector<DWORD> listed, fromBits;
      c = buf.data();
      b = start;
      ASSERT_TRUE(ReadDocSetToList(c, b, end, (DWORD)docs.size(), first, last, listed));
      EXPECT_EQ(listed, docs);
      for (size_t i = 0; i < bitmap.size() * 8; i++)
        if ((bitmap[i / 8] >> (i % 8)) & 1) fromBits.push_back(first + (DWORD)i);
      EXPECT_EQ(fromBits, docs);
    }
  }
}
