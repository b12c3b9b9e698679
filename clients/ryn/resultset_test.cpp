/*
 * Checks how an entry's content is split into sub-values and how the result list is filled and
 * read. Positions count from 1 in both classes, so the tests also read at 0, below it and one past
 * the end, where empty values are expected.
 */
#include "clients/ryn/resultset.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ResultItem, SubValuesOfTheContent) {
  struct {
    std::string content;
    std::vector<std::string> subValues;
  } cases[] = {
      {"one two\nthree", {"one", "two", "three"}},
      {"  a   c  ", {"a", "c"}},
      {"word\r\nmore", {"word", "more"}},
      {"next bib", {"ext", "i"}},  // n, b, s, p, & and ; go from both ends
      {"x &nbsp; y", {"x", "y"}},
      {"snap", {"a"}},
      {"&nbsp;&nbsp;", {}},
      {"a\tz c", {"a\tz", "c"}},  // tabs do not separate, and inside a piece stay
      {"\t\xD6\xD0\xCE\xC4\t", {"\xD6\xD0\xCE\xC4"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    tagSearchResult r;
    r.Content = c.content;
    // A fresh item for each case, since Init would add to the sub-values of the case before.
    CRYResultItem item;
    item.Init(r);
    ASSERT_EQ(item.GetSubValueCount(), (long)c.subValues.size()) << c.content;
    for (size_t i = 0; i < c.subValues.size(); ++i) EXPECT_EQ(item.GetSubValue((int)i + 1), c.subValues[i]) << c.content;
    EXPECT_EQ(item.GetSubValue(0), "");
    EXPECT_EQ(item.GetSubValue(-1), "");
    EXPECT_EQ(item.GetSubValue((int)c.subValues.size() + 1), "");
  }
}

TEST(ResultItem, InitTwiceDoublesTheSubValues) {
  tagSearchResult r = {"u", "t", "a c", "ar", "cl", "su", {"c1"}};
  CRYResultItem item;
  item.Init(r);
  item.Init(r);
  EXPECT_EQ(item.GetSubValueCount(), 4);
  // The list is now a, c, a, c, so position 3 is the first piece of the second Init.
  EXPECT_EQ(item.GetSubValue(3), "a");
  // Unlike the sub-values, the entry itself is replaced by the second Init, so its texts appear
  // once.
  EXPECT_EQ(item.GetURL() + item.GetTitle() + item.GetContent() + item.GetAR() + item.GetCL() + item.GetSU(), "uta carclsu");
}

TEST(ResultSet, AppendsAndReadsFromOne) {
  tagSearchResult three[3] = {{"u1", "", "x", "", "", "", {}}, {"u2", "", "", "", "", "", {}}, {"u3", "", "", "", "", "", {}}};
  CRYResultSet set;
  set.AppendResults(3, three);
  set.AppendResults(3, three);
  set.AppendResults(0, three);
  set.AppendResults(-2, three);
  // Two calls add three records each; the counts 0 and -2 add none.
  EXPECT_EQ(set.GetResultCount(), 6);
  EXPECT_EQ(set.GetResultItem(1).GetURL(), "u1");
  EXPECT_EQ(set.GetResultItem(1).GetSubValue(1), "x");
  // Position 6 is the third record of the second call, which shows that appending keeps the order.
  EXPECT_EQ(set.GetResultItem(6).GetURL(), "u3");
  for (long n : {0L, 7L, -1L}) {
    CRYResultItem empty = set.GetResultItem(n);
    EXPECT_EQ(empty.GetURL() + empty.GetTitle() + empty.GetContent() + empty.GetAR() + empty.GetCL() + empty.GetSU(), "");
    EXPECT_EQ(empty.GetSubValueCount(), 0);
  }
}

}  // namespace
