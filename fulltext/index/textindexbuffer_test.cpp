// The document buffer: record layout and its three limits.
#include "fulltext/index/textindexbuffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fulltext/text/lebytes.h"

namespace {

ONEDOC Doc(DWORD no, std::vector<DWORD> lens) {
  ONEDOC d;
  d.docNo = no;
  d.fieldCount = (LONG)lens.size();
  d.fieldLens = lens;
  for (DWORD l : lens) d.len += l;
  return d;
}

}  // namespace

TEST(TextIndexBufferTest, RecordsFollowOneAnother) {
  CTextIndexBuffer buf(1000);
  EXPECT_EQ(buf.GetCount(), 0);
  EXPECT_EQ(buf.GetFirstDoc(), -1);
  EXPECT_EQ(buf.GetFree(), 1000u);

  ONEDOC a = Doc(7, {3, 0, 2});
  BYTE* text = buf.AddDoc(a);
  ASSERT_NE(text, nullptr);
  memcpy(text, "abcde", 5);
  ONEDOC b;  // no field slots: one length slot is still there
  b.docNo = 9;
  b.len = 4;
  b.fieldLens = {4};
  text = buf.AddDoc(b);
  ASSERT_NE(text, nullptr);
  memcpy(text, "wxyz", 4);

  ASSERT_EQ(buf.GetCount(), 2);
  EXPECT_EQ(buf.GetFirstDoc(), 7);
  EXPECT_EQ(buf.GetDocNos()[0], 7);
  EXPECT_EQ(buf.GetDocNos()[1], 9);
  EXPECT_EQ(buf.GetOffsets()[0], 0);
  EXPECT_EQ(buf.GetOffsets()[1], 3 * 4 + 8 + 5);
  EXPECT_EQ(buf.GetFree(), 1000u - 25 - 16);

  const BYTE expect[] = {5, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 'c', 'd', 'e',
                         4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 'w', 'x', 'y', 'z'};
  EXPECT_EQ(memcmp(buf.GetData(), expect, sizeof expect), 0);

  buf.Reset();
  EXPECT_EQ(buf.GetCount(), 0);
  EXPECT_EQ(buf.GetFirstDoc(), -1);
  EXPECT_EQ(buf.GetFree(), 1000u);
}

TEST(TextIndexBufferTest, Limits) {
  // The 20,001st document is refused even with bytes free.
  CTextIndexBuffer many(20000 * 12 + 100);
  ONEDOC empty = Doc(1, {0});
  for (int i = 0; i < TEXTBUFFER_MAX_DOCS; i++) {
    empty.docNo = (DWORD)i + 1;
    ASSERT_NE(many.AddDoc(empty), nullptr) << i;
  }
  EXPECT_GT(many.GetFree(), 0u);
  EXPECT_EQ(many.AddDoc(empty), nullptr);
  EXPECT_EQ(many.GetCount(), TEXTBUFFER_MAX_DOCS);

  // A record that does not fit a buffer with documents is refused; the
  // caller flushes and adds again.
  CTextIndexBuffer small(64);
  ASSERT_NE(small.AddDoc(Doc(1, {20})), nullptr);  // 32 bytes
  EXPECT_EQ(small.AddDoc(Doc(2, {30})), nullptr);  // 42 more do not fit
  EXPECT_EQ(small.GetCount(), 1);
  ASSERT_NE(small.AddDoc(Doc(2, {20})), nullptr);  // exactly the rest
  EXPECT_EQ(small.GetFree(), 0u);

  // A first document larger than the whole block replaces the block by one
  // of the record's exact size.
  CTextIndexBuffer tiny(16);
  BYTE* text = tiny.AddDoc(Doc(5, {100, 50}));
  ASSERT_NE(text, nullptr);
  memset(text, 'q', 150);
  EXPECT_EQ(tiny.GetCapacity(), 2u * 4 + 8 + 150);
  EXPECT_EQ(tiny.GetFree(), 0u);
  EXPECT_EQ(tiny.AddDoc(Doc(6, {1})), nullptr);
  tiny.Reset();
  EXPECT_EQ(tiny.GetFree(), tiny.GetCapacity());  // the larger block stays
}

TEST(TextIndexBufferTest, InconsistentDocumentsAreRefused) {
  CTextIndexBuffer buf(1000);
  ONEDOC shortList = Doc(1, {3, 4});
  shortList.fieldCount = 3;  // three slots, two lengths
  EXPECT_EQ(buf.AddDoc(shortList), nullptr);
  ONEDOC overlong = Doc(1, {3, 4});
  overlong.len = 5;  // the fields would run past the text
  EXPECT_EQ(buf.AddDoc(overlong), nullptr);
  ONEDOC negative = Doc(1, {});
  negative.fieldCount = -1;
  EXPECT_EQ(buf.AddDoc(negative), nullptr);
  EXPECT_EQ(buf.GetCount(), 0);
  EXPECT_EQ(buf.GetFree(), 1000u);
}
