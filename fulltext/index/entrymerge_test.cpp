// Term-entry merging on hand-made entries: blocks joined up to 1,000 bytes,
// a term in every document, a document set whose form changes over the
// wider range, field-value entries.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fulltext/index/bitcode.h"
#include "fulltext/index/postings.h"
#include "fulltext/index/textindexcore.h"

namespace {

// Builds small entries with the real writers, merges them through CTextIndexCore and decodes the
// bytes that come out. Segments must run first, because Entries, Range and Merge take their
// document bounds from the segment table in m_core. Entries then writes each entry against its own
// segment's range, and Merge reads the result back over the range of all segments together. The
// field-value test calls the merger directly and compares single bytes, then alters one head to
// see it refused.
struct SEG_ENTRY {
  int segment;
  std::vector<DWORD> docs;
  std::vector<POSTING_BLOCK> blocks;
};

class EntryMergeTest : public ::testing::Test {
 protected:
  // Segments of `size` documents each from document 1.
  void Segments(int count, DWORD size) {
    m_core.Segments().clear();
    for (int i = 0; i < count; i++) {
      TEXT_SEGMENT s;
      // The ranges follow each other without gaps: with size 100, segment 0 covers 1 to 100 and
      // segment 1 covers 101 to 200.
      s.firstDoc = 1 + (DWORD)i * size;
      s.lastDoc = s.firstDoc + size - 1;
      s.docCount = size;
      m_core.Segments().push_back(s);
    }
    // A fatal assertion in a helper ends only the helper; the calling test runs on after it.
    ASSERT_TRUE(m_core.ReserveMergeScratch());
  }
  // The entries as the optimisation places them: segment number in the head.
  std::vector<BYTE> Entries(const std::vector<SEG_ENTRY>& in) {
    std::vector<BYTE> out;
    for (const SEG_ENTRY& e : in) {
      const TEXT_SEGMENT& s = m_core.GetSegments()[(size_t)e.segment];
      TERM_ENTRY_FIELDS f;
      f.docCount = (DWORD)e.docs.size();
      f.blockCount = (WORD)e.blocks.size();
      // The entry's fields hold the sum of the block lengths, for example 700 + 300 = 1000.
      for (const POSTING_BLOCK& b : e.blocks) f.postingBytes += b.length;
      std::vector<BYTE> one((size_t)TermEntryBound(f.docCount, f.blockCount, s.firstDoc, s.lastDoc));
      // The argument that a flush fills with the position of the value's previous entry carries
      // the segment number here, which is how the merger finds the segment's document range.
      DWORD length = WriteTermEntry(one.data(), (ULONGLONG)e.segment, f, e.docs.data(), s.firstDoc, s.lastDoc,
                                    e.blocks.data());
      EXPECT_GT(length, 0u);
      // The buffer has the size of the upper bound, so only the bytes written are appended.
      // Entries must lie end to end, since Merge steps from one to the next by the length in the
      // head.
      out.insert(out.end(), one.begin(), one.begin() + length);
    }
    return out;
  }
  DWORD Range() const { return m_core.GetSegments().back().lastDoc - m_core.GetSegments().front().firstDoc + 1; }
  // Merges and decodes the result: documents and directory rows.
  LONG Merge(const std::vector<BYTE>& entries, std::vector<DWORD>& docs, std::vector<POSTING_BLOCK>& rows,
             DWORD& setBytes) {
    DWORD m = 0;
    // A first walk sums the document counts, because both the output bound and the decoding of the
    // merged set need the total. The head's length covers the head as well, so it leads straight
    // to the next entry.
    for (size_t at = 0; at < entries.size();) {
      TERM_ENTRY_HEAD h;
      h.Load(entries.data() + at);
      const BYTE* c = entries.data() + at + TERM_ENTRY_HEAD_SIZE;
      short b = 0;
      TERM_ENTRY_FIELDS f;
      EXPECT_TRUE(ReadTermEntryFields(c, b, entries.data() + at + h.length, f));
      m += f.docCount;
      at += h.length;
    }
    std::vector<BYTE> out((size_t)CTextIndexCore::MergedEntryBound(m, 100, Range()), 0);
    BYTE* cursor = out.data();
    short bit = 0;
    TERM_ENTRY_HEAD head;
    TERM_ENTRY_FIELDS summary;
    // The call moves cursor and bit, so decoding below starts again from out.data() and cursor is
    // kept as the expected end.
    LONG largest = m_core.MergeTermEntries(cursor, bit, entries.data(), (DWORD)entries.size(), head, summary, Range());
    // On failure docs, rows and setBytes are left as the caller passed them.
    if (largest < 0) return largest;
    setBytes = head.dirOffset;
    const BYTE* c = out.data();
    short b = 0;
    DWORD first = m_core.GetSegments().front().firstDoc;
    docs.clear();
    EXPECT_TRUE(ReadDocSetToList(c, b, out.data() + out.size(), m, first, first + Range() - 1, docs));
    EXPECT_EQ((DWORD)(c - out.data()), setBytes);
    ULONGLONG prevLast = 0;
    LONG prevLength = 0;
    // Each row is stored as differences: first document from the previous last, last from its own
    // first, length from the previous length with a sign. Rows (5, 9, 600) and (150, 150, 401) are
    // read as 5, 4, +600 and 141, 0, -199.
    for (WORD k = 0; k < summary.blockCount; k++) {
      POSTING_BLOCK row = {};
      row.firstDoc = (DWORD)(prevLast + ReadPrefixedCode(c, b, 4, 2));
      row.lastDoc = row.firstDoc + (DWORD)ReadPrefixedCode(c, b, 4, 2);
      row.length = (DWORD)(prevLength + ReadSignedCode(c, b, 3, 2));
      prevLast = row.lastDoc;
      prevLength = (LONG)row.length;
      // Rows are appended without clearing, unlike docs, so the caller must pass an empty vector.
      rows.push_back(row);
    }
    // The last row can end inside a byte; the position is comparable with cursor only after moving
    // to a byte boundary.
    AlignBits(c, b);
    EXPECT_EQ(c, cursor) << "the directory ends where the merger stopped";
    return largest;
  }
  CTextIndexCore m_core;
};

POSTING_BLOCK Block(DWORD first, DWORD last, DWORD length) { return POSTING_BLOCK{first, last, 0, length}; }

// The two cases sit on either side of the limit: 600 + 400 = 1000 gives one row, 600 + 401 = 1001
// leaves two.
TEST_F(EntryMergeTest, BlocksJoinUpToOneThousandBytes) {
  struct CASE {
    DWORD second;
    size_t rows;
    LONG largest;
  } cases[] = {{400, 1, 1000}, {401, 2, 601}};
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.second);
    Segments(2, 100);
    std::vector<BYTE> in = Entries({{0, {5, 9}, {Block(5, 9, 600)}}, {1, {150}, {Block(150, 150, k.second)}}});
    std::vector<DWORD> docs;
    std::vector<POSTING_BLOCK> rows;
    DWORD set;
    LONG largest = Merge(in, docs, rows, set);
    EXPECT_EQ(docs, (std::vector<DWORD>{5, 9, 150}));
    ASSERT_EQ(rows.size(), k.rows);
    EXPECT_EQ(largest, (LONG)(k.rows == 1 ? 1000 : 600));
    if (k.rows == 1) {
      // The joined row runs from the first document of one segment to the last of the other,
      // across the boundary between 100 and 101.
      EXPECT_EQ(rows[0], Block(5, 150, 1000));
    } else {
      EXPECT_EQ(rows[0], Block(5, 9, 600));
      EXPECT_EQ(rows[1], Block(150, 150, k.second));
    }
  }
}

// A term in every document of every segment: the dense form, no bytes.
TEST_F(EntryMergeTest, EveryDocumentGivesAnEmptyDenseSet) {
  Segments(3, 40);
  std::vector<SEG_ENTRY> in;
  for (int s = 0; s < 3; s++) {
    SEG_ENTRY e{s, {}, {}};
    // Segment 1, for instance, yields documents 41 to 80.
    for (DWORD d = 1 + 40 * (DWORD)s; d <= 40 * (DWORD)(s + 1); d++) e.docs.push_back(d);
    e.blocks.push_back(Block(e.docs.front(), e.docs.back(), 300));
    in.push_back(e);
  }
  std::vector<DWORD> docs;
  std::vector<POSTING_BLOCK> rows;
  // Starts at a value other than 0, so that the 0 expected below must have been set by Merge.
  DWORD set = 99;
  // Three blocks of 300 bytes stay under the limit and end up as one of 900.
  ASSERT_EQ(Merge(Entries(in), docs, rows, set), 900);
  EXPECT_EQ(set, 0u);
  EXPECT_EQ(docs.size(), 120u);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], Block(1, 120, 900));
}

// A bitmap over one segment becomes a sparse set over the whole range.
TEST_F(EntryMergeTest, DocumentSetChangesFormOverTheWiderRange) {
  Segments(10, 16);
  std::vector<DWORD> some = {33, 35, 38, 40, 41, 44};  // 6 of 16: a bitmap in segment 2
  EXPECT_EQ(GetDocSetForm(6, 16), DOCSET_BITMAP);
  EXPECT_EQ(GetDocSetForm(6, 160), DOCSET_SPARSE);
  std::vector<DWORD> docs;
  std::vector<POSTING_BLOCK> rows;
  DWORD set;
  // Both blocks belong to one entry, so this also shows joining inside an entry, at exactly 700 +
  // 300 = 1000.
  ASSERT_EQ(Merge(Entries({{2, some, {Block(33, 40, 700), Block(41, 44, 300)}}}), docs, rows, set), 1000);
  EXPECT_EQ(docs, some);
  // Sparse gaps from document 0: 33 (L(3,2) of 6 bits: 3 + 6), then 2, 3,
  // 2, 1, 3 (3 + 2 each): 9 + 5 x 5 = 34 bits, 5 bytes.
  EXPECT_EQ(set, 5u);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], Block(33, 44, 1000));
}

TEST_F(EntryMergeTest, FieldValueEntriesAndDamage) {
  Segments(2, 8);
  std::vector<BYTE> in;
  for (int s = 0; s < 2; s++) {
    // Segment 0 gets documents 2 and 7, segment 1 gets 10 and 15.
    std::vector<DWORD> docs = {(DWORD)(2 + 8 * s), (DWORD)(7 + 8 * s)};
    const TEXT_SEGMENT& seg = m_core.GetSegments()[(size_t)s];
    std::vector<BYTE> one((size_t)FieldValueEntryBound(2, seg.firstDoc, seg.lastDoc));
    DWORD length = WriteFieldValueEntry(one.data(), (ULONGLONG)s, docs.data(), 2, seg.firstDoc, seg.lastDoc);
    in.insert(in.end(), one.begin(), one.begin() + length);
  }
  std::vector<BYTE> out(64, 0);
  short bit = 0;
  TERM_ENTRY_HEAD head;
  BYTE* end = m_core.MergeFieldEntries(out.data(), bit, in.data(), (DWORD)in.size(), head, 16);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(head.dirOffset, (DWORD)(end - out.data()));
  // L(4,2) of 4 in 4 + 4 bits, then 4 of 16 documents: a bitmap of 2 bytes
  // (bits 1, 6, 9, 14).
  ASSERT_EQ(end - out.data(), 3);
  EXPECT_EQ(out[0], 0x41);  // k = 1, value 4 (4 bits: 0100)
  // Bits count from the high end and from document 1: documents 2 and 7 are bits 1 and 6, 0x40 +
  // 0x02. Documents 10 and 15 give the same pattern in the next byte.
  EXPECT_EQ(out[1], 0x42);
  EXPECT_EQ(out[2], 0x42);
  // A segment number the table lacks is damage.
  TERM_ENTRY_HEAD bad;
  bad.Load(in.data());
  // The table holds segments 0 and 1 only. The head is changed in place, so both mergers below
  // meet the same damaged first entry.
  bad.prevEntry = 7;
  bad.Store(in.data());
  bit = 0;
  EXPECT_EQ(m_core.MergeFieldEntries(out.data(), bit, in.data(), (DWORD)in.size(), head, 16), nullptr);
  TERM_ENTRY_FIELDS summary;
  BYTE* cursor = out.data();
  EXPECT_EQ(m_core.MergeTermEntries(cursor, bit, in.data(), (DWORD)in.size(), head, summary, 16), -1);
}

}  // namespace
