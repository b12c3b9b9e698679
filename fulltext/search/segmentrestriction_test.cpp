/*
 * Builds a small index with gaps between its segments' document ranges and checks the bitmaps made
 * from it. A result and a hit list are each turned into a CSegmentBitmap by the index core, then
 * read back bit by bit as document numbers. The same calls are repeated with engine allocation
 * failing, where both must return null.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fulltext/index/enginemem.h"
#include "fulltext/index/textindexbuffer.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/search/hitlist.h"
#include "fulltext/search/segmentbitmap.h"
#include "fulltext/search/textresult.h"
#include "platform/testsupport.h"

namespace {

class SegmentRestrictionTest : public qeltest::TempDirTest {
 protected:
  // An index of three segments: documents 1-10, 20-25, 30-45.
  void SetUp() override {
    TempDirTest::SetUp();
    TEXT_INDEX_INFO info;
    info.recNoBits = 20;
    info.fieldNoBits = 8;
    info.ideographBigrams = 1;
    TEXT_FIELD_ITEM item;
    item.fieldNo = 1;
    item.fieldWidth = 100;
    item.posIndex = 1;
    ASSERT_EQ(m_core.Open((m_dir.string() + "/").c_str(), "idx", nullptr, nullptr, nullptr, info, TEXTCORE_CREATE, 1,
                          &item),
              0);
    // Each buffer is added by its own call and becomes its own segment. The gaps 11-19 and 26-29
    // provide document numbers that no segment covers.
    for (auto range : {std::pair<DWORD, DWORD>{1, 10}, {20, 25}, {30, 45}}) {
      CTextIndexBuffer buffer(4096);
      for (DWORD d = range.first; d <= range.second; d++) {
        ONEDOC doc;
        doc.docNo = d;
        doc.len = 1;
        doc.fieldCount = 1;
        doc.fieldLens = {1};
        memcpy(buffer.AddDoc(doc), "a", 1);
      }
      ASSERT_EQ(m_core.AddDocuments(&buffer), 0);
    }
    ASSERT_EQ(m_core.GetSegments().size(), 3u);
  }

  // The set bits of every segment, as document numbers.
  std::vector<DWORD> Documents(const CSegmentBitmap& b) {
    std::vector<DWORD> out;
    for (int s = 0; s < b.GetSegmentCount(); s++) {
      const TEXT_SEGMENT& seg = m_core.GetSegments()[s];
      for (DWORD d = seg.firstDoc; d <= seg.lastDoc; d++)
        if (b.Test(s, d - seg.firstDoc)) out.push_back(d);
    }
    return out;
  }

  CTextIndexCore m_core;
};

// As an allocation hook, this refuses every request whatever its size.
bool FailAll(size_t, void*) { return false; }

TEST_F(SegmentRestrictionTest, ResultAndHitListGiveOneBitmapPerSegment) {
  CTextResult result;
  for (LONG d : {3, 10, 15, 20, 44, 50}) result.Add(TEXT_RESULT_ITEM{d, 2});
  std::unique_ptr<CSegmentBitmap> r(m_core.ResultToSegmentBitmaps(result));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->IsValid(), 1);
  EXPECT_EQ(r->GetSegmentCount(), 3);
  // All six items count, including 15 and 50, which set no bit. The lengths that follow come from
  // 10, 6 and 16 documents rounded up to whole bytes.
  EXPECT_EQ(r->GetSourceCount(), 6);
  EXPECT_EQ(r->GetByteLength(0), 2);
  EXPECT_EQ(r->GetByteLength(1), 1);
  EXPECT_EQ(r->GetByteLength(2), 2);
  EXPECT_EQ(Documents(*r), (std::vector<DWORD>{3, 10, 20, 44}));  // 15 and 50 lie in no segment

  // A document that repeats in the list sets its bit once.
  CHitList list;
  ASSERT_EQ(list.Init(18, 4800), 1);
  // Document 21 appears at two positions, one after the other, so four entries give three distinct
  // documents.
  for (auto [d, p] : {std::pair<DWORD, DWORD>{1, 0}, {21, 0}, {21, 4}, {45, 1}}) {
    HIT_ENTRY e;
    e.docNo = d;
    e.hits = 1;
    e.fieldNo = 1;
    e.position = p;
    ASSERT_EQ(list.Append(e), 1);
  }
  std::unique_ptr<CSegmentBitmap> h(m_core.HitListToSegmentBitmaps(list));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Documents(*h), (std::vector<DWORD>{1, 21, 45}));
  EXPECT_EQ(h->GetSourceCount(), 3);

  ENGINE_ALLOC_HOOK old = SetEngineAllocHook(FailAll, nullptr);
  EXPECT_EQ(m_core.ResultToSegmentBitmaps(result), nullptr);
  EXPECT_EQ(m_core.HitListToSegmentBitmaps(list), nullptr);
  // The former hook goes back before the fixture is torn down, so later allocations work again.
  SetEngineAllocHook(old, nullptr);
}

}  // namespace
