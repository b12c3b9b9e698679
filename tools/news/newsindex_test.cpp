// Cases for news items, the ".NDX" record list and the sum over index files.
#include "tools/news/newsindex.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/testsupport.h"
#include "tools/news/newsmessage.h"

namespace {

// Checks the index classes against exact file bytes, a plain vector and hand-worked tables, then
// the value list of a news item. The fixture writes and reads raw files in a temporary directory,
// so that the file format is tested apart from the code that produces it.
class NewsIndex : public qeltest::TempDirTest {
 protected:
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(NewsIndex, RecordsAreLittleEndianOffsetThenLength) {
  // Record 0: offset 0x12345678, length 5; record 1: offset -2, length 0x7FFFFFFF.
  const std::string bytes("\x78\x56\x34\x12\x05\x00\x00\x00"
                          "\xFE\xFF\xFF\xFF\xFF\xFF\xFF\x7F",
                          16);
  CNewsIndex index;
  index.AddIndex(0x12345678, 5, -1);
  index.AddIndex(-2, 0x7FFFFFFF, -1);
  ASSERT_TRUE(index.MergeNewsIndexFile(Path("a.NDX")));
  // Comparing raw bytes matters: a byte order wrong in both writing and reading would still pass
  // the read-back below.
  EXPECT_EQ(Read("a.NDX"), bytes);

  CNewsIndex back;
  ASSERT_TRUE(back.ParseNewsIndexFile(Path("a.NDX")));
  ASSERT_EQ(back.CountIndex(), 2);
  EXPECT_EQ(back.GetIndex(0)->m_offset, 0x12345678);
  EXPECT_EQ(back.GetIndex(0)->m_length, 5);
  EXPECT_EQ(back.GetIndex(1)->m_offset, -2);
  EXPECT_EQ(back.GetIndex(1)->m_length, 0x7FFFFFFF);
}

TEST_F(NewsIndex, ShortTailIgnored) {
  // Two records take 16 bytes, so these sizes leave tails of 4 and 7 bytes.
  for (size_t size : {20u, 23u}) {
    Put("b.NDX", std::string(size, '\x01'));
    CNewsIndex index;
    ASSERT_TRUE(index.ParseNewsIndexFile(Path("b.NDX")));
    EXPECT_EQ(index.CountIndex(), 2) << size;
    EXPECT_EQ(index.GetIndex(1)->m_length, 0x01010101);
    CMultiNewsIndexInfo multi;
    ASSERT_TRUE(multi.AddNewsIndexFile(Path("b.NDX")));
    // The count taken from the file size has to agree with the number of records the loader
    // accepts.
    EXPECT_EQ(multi.GetIndexInfo(0)->m_count, 2) << size;
  }
}

TEST_F(NewsIndex, MissingFileKeepsRecords) {
  CNewsIndex index;
  index.AddIndex(1, 2, -1);
  EXPECT_FALSE(index.ParseNewsIndexFile(Path("none.NDX")));
  EXPECT_EQ(index.CountIndex(), 1);
  CMultiNewsIndexInfo multi;
  EXPECT_FALSE(multi.AddNewsIndexFile(Path("none.NDX")));
  EXPECT_EQ(multi.CountIndexInfo(), 0);
  // The directory does not exist, so the write has to fail.
  EXPECT_FALSE(index.MergeNewsIndexFile(Path("no/such/dir.NDX")));
}

TEST(NewsIndexList, AddAndRemoveAtEveryPosition) {
  // Against a std::vector model: front, middle, end, past the end, negative.
  struct Step {
    bool add;
    LONG position;
  };
  const Step steps[] = {{true, -1}, {true, 0},  {true, 1},  {true, 3},  {true, 99}, {true, 2},
                        {false, 0}, {false, 4}, {false, 1}, {false, 9}, {false, -1}, {true, 0}};
  CNewsIndex index;
  std::vector<LONG> model;
  LONG next = 100;
  // The adds give 101, 102, 105, 100, 103, 104. Removing positions 0, 4 and 1 leaves 102, 100,
  // 103; positions 9 and -1 change nothing, and the last add puts 106 in front.
  for (const Step& s : steps) {
    if (s.add) {
      // Every add uses a new offset, with the length one higher, so a misplaced or mixed-up record
      // shows in the full comparison after each step.
      EXPECT_TRUE(index.AddIndex(next, next + 1, s.position));
      if (s.position < 0 || s.position > static_cast<LONG>(model.size()))
        model.push_back(next);
      else
        model.insert(model.begin() + s.position, next);
      ++next;
    } else {
      CNewsIndexItem* item = index.RemoveIndex(s.position);
      if (s.position < 0 || s.position >= static_cast<LONG>(model.size())) {
        EXPECT_EQ(item, nullptr);
      } else {
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->m_offset, model[static_cast<size_t>(s.position)]);
        model.erase(model.begin() + s.position);
        // RemoveIndex passed ownership to the test; the null results of the other branch need no
        // delete.
        delete item;
      }
    }
    ASSERT_EQ(index.CountIndex(), static_cast<LONG>(model.size()));
    for (size_t k = 0; k < model.size(); ++k) {
      EXPECT_EQ(index.GetIndex(static_cast<LONG>(k))->m_offset, model[k]);
      EXPECT_EQ(index.GetIndex(static_cast<LONG>(k))->m_length, model[k] + 1);
    }
  }
  EXPECT_EQ(index.GetIndex(-1), nullptr);
  EXPECT_EQ(index.GetIndex(index.CountIndex()), nullptr);
}

TEST_F(NewsIndex, GetIndexInfoOverTwoFiles) {
  // 24 and 32 bytes count as 3 and 4 records, so items 0 to 2 fall in the first file and 3 to 6 in
  // the second.
  Put("a.NDX", std::string(24, '\0'));
  Put("b.NDX", std::string(32, '\0'));
  CMultiNewsIndexInfo multi;
  ASSERT_TRUE(multi.AddNewsIndexFile(Path("a.NDX")));
  ASSERT_TRUE(multi.AddNewsIndexFile(Path("b.NDX")));
  EXPECT_EQ(multi.TotalCount(), 7);
  struct Case {
    LONG n;
    bool atEnd, ok;
    LONG file, item;
  };
  const Case cases[] = {
      {0, false, true, 0, 0}, {2, false, true, 0, 2}, {3, false, true, 1, 0},  {3, true, true, 0, 3},
      {6, false, true, 1, 3}, {7, false, false, 2, -9}, {7, true, true, 1, 4}, {8, true, false, 2, -9},
  };
  for (const Case& c : cases) {
    // The -9 shows which outputs a failed lookup leaves alone: past the end, file becomes the
    // entry count 2 while item keeps -9.
    LONG file = -9, item = -9;
    EXPECT_EQ(multi.GetIndexInfo(c.n, file, item, c.atEnd), c.ok) << c.n << c.atEnd;
    EXPECT_EQ(file, c.file) << c.n << c.atEnd;
    EXPECT_EQ(item, c.item) << c.n << c.atEnd;
  }
  LONG file = -9, item = -9;
  EXPECT_FALSE(multi.GetIndexInfo(-1, file, item, true));
  // A negative number is refused before file is set to 0.
  EXPECT_EQ(file, -9);
  multi.Reset();
  EXPECT_EQ(multi.CountIndexInfo(), 0);
  EXPECT_EQ(multi.TotalCount(), 0);
}

TEST(NewsMessage, Values) {
  CNewsMessage item;
  item.AppendValue("t");
  item.AppendValue("b");
  // Index 5 on two values pads 2 to 4 with empty text and makes the count 6; the later -1 appends
  // as value 6.
  item.SetValue(5, "x");
  ASSERT_EQ(item.CountValue(), 6);
  for (LONG i = 2; i < 5; ++i) EXPECT_EQ(item.GetValue(i), "");
  EXPECT_EQ(item.GetValue(5), "x");
  item.SetValue(-1, "y");
  EXPECT_EQ(item.CountValue(), 7);
  EXPECT_EQ(item.GetValue(6), "y");
  item.SetValue(0, "T");
  EXPECT_EQ(item.GetValue(0), "T");
  EXPECT_EQ(item.GetValue(7), "");
  EXPECT_EQ(item.GetValue(-1), "");

  item.m_offset = 10;
  item.m_length = 20;
  // The copy constructor takes offset and length along, unlike the assignment below, which leaves
  // the target's own at 0.
  CNewsMessage copy(item);
  EXPECT_EQ(copy.m_offset, 10);
  EXPECT_EQ(copy.m_length, 20);
  EXPECT_EQ(copy.GetValue(6), "y");
  CNewsMessage other;
  other = item;  // values only
  EXPECT_EQ(other.CountValue(), 7);
  EXPECT_EQ(other.m_offset, 0);
  item.Reset();
  EXPECT_EQ(item.CountValue(), 0);
  EXPECT_EQ(item.m_offset, 0);
  EXPECT_EQ(item.m_length, 0);
}

}  // namespace
