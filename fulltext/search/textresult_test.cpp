// The result set of a search: growth and its out-of-memory rule, sorting,
// the saved form and the range comparison.
#include "fulltext/search/textresult.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fulltext/text/textfile.h"
#include "platform/testsupport.h"

namespace {

// Exercises the result set through its public calls, with small capacities so that a few items
// force growth, and with real files in the fixture's temporary directory for the saved form.
// Expected values are worked out by hand, down to the bytes in the file.
class TextResultTest : public qeltest::TempDirTest {};

std::vector<LONG> Docs(const CTextResult& r) {
  std::vector<LONG> out;
  for (LONG i = 0; i < r.GetCount(); i++) out.push_back(r.GetItems()[i].docNo);
  return out;
}

}  // namespace

// Capacity goes from 2 to 5 at the third item and to 8 at the sixth.
TEST_F(TextResultTest, GrowsByItsStepAndDropsWhenItCannot) {
  CTextResult r(2, 3);
  for (LONG i = 1; i <= 6; i++) r.Add({i, (LONG)(10 * i)});
  EXPECT_EQ(r.GetCount(), 6);
  EXPECT_EQ(r.GetCapacity(), 2 + 3 + 3);
  TEXT_RESULT_ITEM item;
  ASSERT_TRUE(r.GetAt(6, item));
  EXPECT_EQ(item.hits, 60);
  EXPECT_FALSE(r.GetAt(0, item));
  EXPECT_FALSE(r.GetAt(7, item));
  EXPECT_TRUE(r.SetAt(8, {99, 1}));  // within the capacity
  EXPECT_FALSE(r.SetAt(9, {99, 1}));
  // 10 + 20 + ... + 60 = 210; the item just set in slot 8 lies past the count of 6 and adds
  // nothing.
  EXPECT_EQ(r.SumHits(), 210u);
  EXPECT_FALSE(r.IsOutOfMemory());

  // A result with no growth step keeps what fits and sets the flag.
  CTextResult fixed(1, 0);
  fixed.Add({1, 1});
  fixed.Add({2, 1});
  EXPECT_TRUE(fixed.IsOutOfMemory());
  EXPECT_EQ(fixed.GetCount(), 1);

  ASSERT_TRUE(r.Resize(3));
  EXPECT_EQ(r.GetCount(), 3);
  ASSERT_TRUE(r.ShrinkToFit());
  EXPECT_EQ(r.GetCapacity(), 3);
  // The array is exactly full after shrinking, so this append has to grow it again.
  r.Add({4, 4});
  EXPECT_EQ(r.GetCount(), 4);

  CTextResult defaults;
  EXPECT_EQ(defaults.GetCapacity(), 10000);
}

TEST_F(TextResultTest, Sorting) {
  CTextResult r;
  LONG docs[] = {5, 1, 9, 3};
  LONG hits[] = {2, 7, 2, 1};
  for (int i = 0; i < 4; i++) r.Add({docs[i], hits[i]});
  r.SortByDocAscending();
  EXPECT_EQ(Docs(r), (std::vector<LONG>{1, 3, 5, 9}));
  r.SortByDocDescending();
  EXPECT_EQ(Docs(r), (std::vector<LONG>{9, 5, 3, 1}));
  // Sorting starts from the order 9, 5, 3, 1 left by the previous call, so documents 9 and 5, with
  // 2 hits each, stay in that order.
  r.SortByHits();
  EXPECT_EQ(Docs(r), (std::vector<LONG>{3, 9, 5, 1}));  // equal hits keep their order
}

TEST_F(TextResultTest, SavedFormRoundTrips) {
  CTextResult r(4, 4);
  r.Name() = "result";
  r.Add({3, 2});
  // Four different bytes in the number make the byte order visible: it must be stored as 4, 3, 2,
  // 1.
  r.Add({0x01020304, 5});
  std::string path = Path("r.bin");
  int fd = OpenFile(path.c_str(), "wb+");
  ASSERT_GT(fd, 0);
  ASSERT_EQ(r.Save(fd), 0);
  EXPECT_EQ(r.GetTotalHits(), 7u);  // computed because it was 0
  EXPECT_EQ(FileSize64(fd), 256 + 8 + 16);
  // Skips the name; the 24 bytes that follow are the count, the total and two items.
  Seek64(fd, 256, 0);
  BYTE tail[24];
  ASSERT_EQ(ReadItems(tail, 24, 1, fd), 1);
  const BYTE expect[] = {2, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 4, 3, 2, 1, 5, 0, 0, 0};
  EXPECT_EQ(memcmp(tail, expect, sizeof expect), 0);

  CTextResult back;
  Seek64(fd, 0, 0);
  ASSERT_EQ(back.Load(fd), 0);
  EXPECT_STREQ(back.Name().GetBuffer(), "result");
  EXPECT_EQ(back.GetCount(), 2);
  EXPECT_EQ(back.GetTotalHits(), 7u);
  TEXT_RESULT_ITEM item;
  ASSERT_TRUE(back.GetAt(2, item));
  EXPECT_EQ(item.docNo, 0x01020304);

  // A count the file cannot hold is refused and the result stays.
  Seek64(fd, 256, 0);
  // Overwrites the count with 65535, which would need 524280 bytes of items where only 16 follow
  // the head.
  BYTE big[4] = {0xFF, 0xFF, 0x00, 0x00};
  WriteItems(big, 4, 1, fd);
  Seek64(fd, 0, 0);
  EXPECT_EQ(back.Load(fd), 11);
  EXPECT_EQ(back.GetCount(), 2);
  CloseFile(fd);

  EXPECT_EQ(r.Save(0), 12);
  EXPECT_EQ(back.Load(0), 11);
  // 256 characters fill the field and leave no room for the terminator that Save counts in.
  std::string longName(256, 'n');
  r.Name() = longName.c_str();
  fd = OpenFile(Path("n.bin").c_str(), "wb");
  EXPECT_EQ(r.Save(fd), 12);  // the name does not fit its 256 bytes
  CloseFile(fd);
}

TEST_F(TextResultTest, RangeComparison) {
  EXPECT_EQ(CompareDocRange(1, 4, 5, 9), -1);
  EXPECT_EQ(CompareDocRange(10, 12, 5, 9), 1);
  // The key's last number equals the item's first, which already counts as overlap.
  EXPECT_EQ(CompareDocRange(4, 5, 5, 9), 0);
  EXPECT_EQ(CompareDocRange(9, 9, 5, 9), 0);
  EXPECT_EQ(CompareDocRange(0, 100, 5, 9), 0);
}
