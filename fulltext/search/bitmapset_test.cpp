// Document bitmaps and per-segment bitmaps: sizes, complements, conversions
// to and from hit lists and results, combinations and copies.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "fulltext/search/docbitmap.h"
#include "fulltext/search/segmentbitmap.h"
#include "fulltext/testutil/ftfault_test_util.h"

namespace {

// Walks the list with a cursor of its own, so a const list will do, and keeps one number per
// entry: a document with two entries would appear twice.
std::vector<DWORD> Docs(const CHitList& list) {
  std::vector<DWORD> out;
  CHitList::Cursor c = list.Start();
  while (const BYTE* p = list.NextOf(c)) out.push_back(CHitList::EntryDoc(p));
  return out;
}

}  // namespace

// Moves between 16 and 17 bits, where a third byte with a single valid bit begins, to check that
// the seven spare bits of that byte never show in a count.
TEST(DocBitmap, SizesAndComplement) {
  CDocBitmap bm(1);
  ASSERT_EQ(bm.Allocate(16), 1);
  EXPECT_EQ(bm.GetByteLength(), 2);
  // Allocating again replaces the old bits: (17 + 7) / 8 = 3 bytes.
  ASSERT_EQ(bm.Allocate(17), 1);
  EXPECT_EQ(bm.GetByteLength(), 3);
  EXPECT_EQ(bm.Count(), 0);
  bm.Not();
  EXPECT_EQ(bm.Count(), 17);
  EXPECT_EQ(bm.GetData()[2], 0x01) << "bits past the count stay 0";
  bm.Not();
  EXPECT_EQ(bm.Count(), 0);
  // Fill writes whole bytes, so the last one becomes 0xFF although only bit 0 is valid. The Not
  // that follows flips just that bit, leaving 0xFE, and the count must still be 0.
  bm.Fill(1);
  EXPECT_EQ(bm.Count(), 17) << "ones past the count are not counted";
  bm.Not();
  EXPECT_EQ(bm.Count(), 0);

  // Index 16 is the last valid one of 17, the only bit in use in the third byte.
  bm.Set(16, 1);
  EXPECT_EQ(bm.Test(16), 1);
  bm.Toggle(16);
  EXPECT_EQ(bm.Test(16), 0);
  bm.Set(17, 1);  // outside: ignored
  bm.Set(-1, 1);
  EXPECT_EQ(bm.Count(), 0);
  EXPECT_EQ(bm.Test(17), 0);

  // With no bytes there is no last byte to mask, so Not and Count have to return early. A size of
  // 0 is a success, a negative one a failure.
  CDocBitmap empty;
  ASSERT_EQ(empty.Allocate(0), 1);
  empty.Not();
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_EQ(empty.Allocate(-1), 0);
}

// The inputs 1100 and 1010 hold every pairing of two bits, so one byte tells the operators apart:
// SUB keeps what only the left has, 1100 & ~1010 = 0100. NOT and PRE are not combined here; the
// call still answers 1 and the left side stays 0x0C.
TEST(DocBitmap, CombineByOperatorCode) {
  struct Case {
    int code;
    BYTE want;
  };
  const Case cases[] = {{TEXTOP_AND, 0x08}, {TEXTOP_OR, 0x0E},  {TEXTOP_SUB, 0x04},
                        {TEXTOP_XOR, 0x06}, {TEXTOP_NOT, 0x0C}, {TEXTOP_PRE, 0x0C}};
  for (const Case& c : cases) {
    CDocBitmap a, b;
    ASSERT_EQ(a.Allocate(8), 1);
    ASSERT_EQ(b.Allocate(8), 1);
    a.GetData()[0] = 0x0C;
    b.GetData()[0] = 0x0A;
    COperatorItem op;
    op.Set(c.code, TEXTQUAL_NONE, 0, nullptr);
    EXPECT_EQ(a.Combine(op, b), 1);
    EXPECT_EQ(a.GetData()[0], c.want) << "code " << c.code;
  }
  // 8 bits take one byte and 9 take two, so the lengths differ; the refused call must leave the
  // left side untouched.
  CDocBitmap a, longer;
  ASSERT_EQ(a.Allocate(8), 1);
  ASSERT_EQ(longer.Allocate(9), 1);
  longer.Fill(1);
  EXPECT_EQ(a.Or(longer), 0) << "bitmaps of other lengths are refused";
  EXPECT_EQ(a.Count(), 0);
}

// The base is 1000 with 20 bits, so the bitmap covers documents 1000 to 1019 and bit 9 is document
// 1009.
TEST(DocBitmap, ListsAndResults) {
  CDocBitmap bm(1000);
  ASSERT_EQ(bm.Allocate(20), 1);
  CHitList list;
  ASSERT_EQ(list.Init(TEXTLEVEL_FIELD, 100), 1);
  EXPECT_EQ(bm.ToList(list), 1) << "an empty bitmap gives an empty list";
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.GetBlockCount(), 1);

  bm.Set(0, 1);
  bm.Set(9, 1);
  ASSERT_EQ(bm.ToList(list), 1);
  EXPECT_EQ(Docs(list), (std::vector<DWORD>{1000, 1009}));
  list.Rewind();
  HIT_ENTRY e;
  // A bit carries no position or count, so its entry gets one hit and field 0, even in a
  // field-level list.
  list.Read(list.Next(), e);
  EXPECT_EQ(e.hits, 1u);
  EXPECT_EQ(e.fieldNo, 0);

  // The last valid bit comes back from a list; documents outside are ignored.
  CHitList docs;
  ASSERT_EQ(docs.Init(TEXTLEVEL_DOC, 100), 1);
  HIT_ENTRY d;
  d.hits = 1;
  // 999 and 1020 lie one step outside the range on either side, 1019 is its last document.
  for (DWORD n : {999u, 1003u, 1019u, 1020u}) {
    d.docNo = n;
    ASSERT_EQ(docs.Append(d), 1);
  }
  bm.FromList(docs);
  EXPECT_EQ(bm.Count(), 2);
  EXPECT_EQ(bm.Test(19), 1);
  EXPECT_EQ(bm.Test(3), 1);

  CTextResult result;
  ASSERT_EQ(bm.ToResult(result), 1);
  ASSERT_EQ(result.GetCount(), 2);
  EXPECT_EQ(result.GetItems()[0].docNo, 1003);
  EXPECT_EQ(result.GetItems()[1].docNo, 1019);
  EXPECT_EQ(result.GetItems()[1].hits, 1);
  CDocBitmap back(1000);
  ASSERT_EQ(back.Allocate(20), 1);
  // Starting from all ones shows that FromResult clears the old bits before it sets its own.
  back.Fill(1);
  back.FromResult(result);
  EXPECT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Test(3), 1);

  // A bitmap filled with ones lists only its valid bits.
  back.Fill(1);
  // The 20 bits lie in three bytes, 24 ones after the fill; the four spare ones must not become
  // documents 1020 to 1023.
  ASSERT_EQ(back.ToList(list), 1);
  EXPECT_EQ(list.GetCount(), 20u);
  EXPECT_EQ(Docs(list).back(), 1019u);
}

// A complement over a wide document range grew its result by the step, one
// full copy per step: millions of documents took hours, not a moment.
TEST(DocBitmap, LargeResultIsMadeInOneAllocation) {
  CDocBitmap bm(5);
  ASSERT_EQ(bm.Allocate(3000003), 1);
  bm.Fill(1);
  CTextResult result;
  TEXT_RESULT_ITEM first;
  first.docNo = 1;
  first.hits = 2;
  // An item already present shows that ToResult appends: it stays first, with its 2 hits, and
  // counts towards the 3000004.
  result.Add(first);
  ASSERT_EQ(bm.ToResult(result), 1);
  ASSERT_EQ(result.GetCount(), 3000004);
  EXPECT_EQ(result.GetCapacity(), result.GetCount());
  EXPECT_EQ(result.GetItems()[0].hits, 2);
  // The last bit is 3000002, and with the base 5 that is document 3000007.
  EXPECT_EQ(result.GetItems()[3000003].docNo, 3000007);
}

// Each segment has its own run of bits, counted from its firstDoc: document 33 is bit 33 - 17 = 16
// of segment 1.
TEST(SegmentBitmap, BuildCombineCopy) {
  TEXT_SEGMENT segs[3];
  segs[0].firstDoc = 1;
  segs[0].lastDoc = 16;
  segs[1].firstDoc = 17;
  segs[1].lastDoc = 33;
  segs[2].firstDoc = 40;
  segs[2].lastDoc = 39;  // a segment without documents
  CSegmentBitmap a;
  ASSERT_EQ(a.Allocate(3, segs), 1);
  EXPECT_EQ(a.IsValid(), 1);
  EXPECT_EQ(a.GetByteLength(0), 2);
  EXPECT_EQ(a.GetByteLength(1), 3);
  EXPECT_EQ(a.GetByteLength(2), 0);

  CTextResult result;
  // Document 35 falls between the segments and gets no bit, yet the source count below includes
  // it.
  for (LONG doc : {1, 16, 17, 33, 35}) result.Add({doc, 1});
  ASSERT_EQ(a.BuildFromResult(3, segs, result), 1);
  EXPECT_EQ(a.GetSourceCount(), 5);
  EXPECT_EQ(a.Test(0, 0), 1);
  EXPECT_EQ(a.Test(0, 15), 1);
  EXPECT_EQ(a.Test(1, 0), 1);
  EXPECT_EQ(a.Test(1, 16), 1);
  EXPECT_EQ(a.Test(1, 1), 0);

  CHitList list;
  ASSERT_EQ(list.Init(TEXTLEVEL_FIELD, 100), 1);
  HIT_ENTRY e;
  e.hits = 1;
  // Document 2 comes twice, in fields 1 and 3, and must count once.
  for (auto [doc, field] : std::vector<std::pair<DWORD, WORD>>{{2, 1}, {2, 3}, {17, 1}}) {
    e.docNo = doc;
    e.fieldNo = field;
    ASSERT_EQ(list.Append(e), 1);
  }
  CSegmentBitmap b;
  ASSERT_EQ(b.BuildFromList(3, segs, list), 1);
  EXPECT_EQ(b.GetSourceCount(), 2) << "documents, not entries";
  EXPECT_EQ(b.Test(0, 1), 1);

  // By documents, a holds 1, 16, 17, 33 and b holds 2, 17. And leaves 17; Or gives 1, 2, 16, 17,
  // 33; Xor with b then takes 2 and 17 out again, leaving 1, 16, 33.
  CSegmentBitmap c;
  ASSERT_EQ(c.Assign(a), 1);
  ASSERT_EQ(c.And(b), 1);
  EXPECT_EQ(c.Test(1, 0), 1);
  EXPECT_EQ(c.Test(0, 0), 0);
  ASSERT_EQ(c.Assign(a), 1);
  ASSERT_EQ(c.Or(b), 1);
  EXPECT_EQ(c.Test(0, 1), 1);
  ASSERT_EQ(c.Xor(b), 1);
  EXPECT_EQ(c.Test(0, 1), 0);
  EXPECT_EQ(c.Test(1, 0), 0);
  c.Not();
  EXPECT_EQ(c.Test(1, 0), 1);
  EXPECT_EQ(c.Test(0, 0), 0);
  // Document 33 is the only valid bit of this byte, so 0x01 turns into 0xFE. CDocBitmap::Not keeps
  // its spare bits, this one flips them too.
  EXPECT_EQ(c.GetBuffer(1)[2], 0xFE) << "bits past the documents become 1";

  CSegmentBitmap other;
  ASSERT_EQ(other.Allocate(2, segs), 1);
  EXPECT_EQ(c.And(other), 0) << "another shape is refused";

  // Allocation failures while copying leave an empty bitmap and no blocks.
  for (long failAt = 1;; failAt++) {
    bool failed;
    {
      CSegmentBitmap copy;
      fttest::AllocFault fault(failAt);
      int ok = copy.Assign(a);
      failed = fault.Failed() != 0;
      EXPECT_EQ(ok, failed ? 0 : 1);
      if (failed) {
        EXPECT_EQ(copy.GetSegmentCount(), 0);
        EXPECT_EQ(copy.IsValid(), 0);
      }
    }
    if (!failed) break;
  }
  EXPECT_TRUE(fttest::NoLeaks());
}

// The combinations go eight bytes at a time and then byte by byte: segments
// of every length up to three words and a long one agree with a plain
// byte-by-byte model.
TEST(SegmentBitmap, CombinationsOfLongSegmentsAgreeWithBytes) {
  std::vector<TEXT_SEGMENT> segs;
  DWORD first = 1;
  for (int bytes : {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 130}) {
    TEXT_SEGMENT s;
    s.firstDoc = first;
    // The ranges follow on from each other: 0 bytes give 1 to 0, 1 byte gives 1 to 8, 7 bytes give
    // 9 to 64. Whole bytes leave no spare bits, so full bytes can be compared.
    s.lastDoc = first + 8 * (DWORD)bytes - 1;  // lastDoc < firstDoc when empty
    segs.push_back(s);
    first += 8 * (DWORD)bytes;
  }
  const int n = (int)segs.size();
  CSegmentBitmap a, b;
  ASSERT_EQ(a.Allocate(n, segs.data()), 1);
  ASSERT_EQ(b.Allocate(n, segs.data()), 1);
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int s = 0; s < n; s++)
    for (int i = 0; i < a.GetByteLength(s); i++) {
      a.GetBuffer(s)[i] = (BYTE)rng();
      b.GetBuffer(s)[i] = (BYTE)rng();
    }
  struct Case {
    const char* what;
    int (CSegmentBitmap::*op)(const CSegmentBitmap&);
    BYTE (*model)(BYTE, BYTE);
  };
  // Not takes no second bitmap and so does not fit the member pointer; a null op selects it below.
  const Case cases[] = {
      {"and", &CSegmentBitmap::And, [](BYTE x, BYTE y) { return (BYTE)(x & y); }},
      {"or", &CSegmentBitmap::Or, [](BYTE x, BYTE y) { return (BYTE)(x | y); }},
      {"xor", &CSegmentBitmap::Xor, [](BYTE x, BYTE y) { return (BYTE)(x ^ y); }},
      {"not", nullptr, [](BYTE x, BYTE) { return (BYTE)~x; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSegmentBitmap got;
    ASSERT_EQ(got.Assign(a), 1);
    if (c.op)
      ASSERT_EQ((got.*c.op)(b), 1);
    else
      got.Not();
    for (int s = 0; s < n; s++) {
      ASSERT_EQ(got.GetByteLength(s), a.GetByteLength(s));
      for (int i = 0; i < got.GetByteLength(s); i++)
        ASSERT_EQ(got.GetBuffer(s)[i], c.model(a.GetBuffer(s)[i], b.GetBuffer(s)[i])) << s << " " << i;
    }
  }
}
