// Search executor on small built indexes: the Part's edge cases, stop-word
// reports, failures reported as errors, restrictions and field terms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fulltext/searchindex_test_util.h"
#include "fulltext/textindexcore.h"
#include "fulltext/textresult.h"
#include "platform/testsupport.h"

namespace {

using fttest::ResultPairs;
typedef std::vector<std::pair<LONG, LONG>> PAIRS;

// Fields: 1 title and 2 body hold text, 3 category values only, 4 tags
// values and text (multi-valued on ';'), 5 neither.
std::vector<TEXT_FIELD_ITEM> Items() {
  std::vector<TEXT_FIELD_ITEM> items(5);
  const char* names[] = {"title", "body", "cat", "tags", "note"};
  for (int i = 0; i < 5; i++) {
    items[i].fieldNo = (DWORD)(i + 1);
    items[i].fieldWidth = 200;
    items[i].SetName(names[i]);
  }
  // Indexes here are zero-based while field numbers start at 1, so items[3] is field 4, the one
  // with both kinds of index.
  items[0].posIndex = items[1].posIndex = items[3].posIndex = 1;
  items[2].recIndex = items[3].recIndex = 1;
  items[3].multiValue = 1;
  items[3].SetSplitChars(";");
  return items;
}

TEXT_INDEX_INFO Options(bool bigrams) {
  TEXT_INDEX_INFO info;
  info.recNoBits = 20;
  info.fieldNoBits = 8;
  info.lowerCase = 1;
  // Exactly one of the two ideograph options is set; Build passes a word list only when bigrams
  // are off.
  if (bigrams)
    info.ideographBigrams = 1;
  else
    info.singleIdeographs = 1;
  return info;
}

// The five texts of a document stand in the field order of Items().
std::vector<fttest::SEARCH_DOC> SmallDocs() {
  return {
      {1, {"中国经济", "中国的经济发展很快 abc", "类a", "t1;t2", "x"}},
      {2, {"金融", "金融市场 经济 abc def", "类b", "t2", ""}},
      {3, {"世界", "世界经济 中国 the end", "类c", "", ""}},
      {4, {"", "def abc abc", "类a", "t3", ""}},
  };
}

class TextSearchTest : public qeltest::TempDirTest {
 protected:
  std::string Folder() const { return m_dir.string() + "/"; }
  // Both files are written in either mode, and the index must be built before it is opened. A
  // failed ASSERT returns from Build only, so the test itself goes on to its searches.
  void Build(bool bigrams, const std::vector<fttest::SEARCH_DOC>& docs, int flushes = 1) {
    std::string words = Folder() + "words.txt", stops = Folder() + "stops.txt";
    fttest::WriteFileBytes(words, "中国\n经济\n金融\n世界\n发展\n市场\n");
    fttest::WriteFileBytes(stops, "the\n的\n");
    ASSERT_EQ(fttest::BuildSearchIndex(Folder(), "idx", Options(bigrams), Items(), docs, flushes,
                                       bigrams ? nullptr : words.c_str(), stops.c_str()),
              0);
    ASSERT_EQ(m_index.Open(Folder(), "idx"), 0);
  }
  PAIRS Find(const char* query) {
    std::unique_ptr<CTextResult> r = m_index.Search(query);
    EXPECT_TRUE(r) << query << ": " << m_index.Core().GetSearchError() << " "
                   << m_index.Core().GetSearchErrorText();
    // A failed search gives the pair -1, -1, so it cannot be mistaken for a search that found
    // nothing.
    return r ? ResultPairs(*r) : PAIRS{{-1, -1}};
  }
  fttest::CSearchIndex m_index;
};

TEST_F(TextSearchTest, SmokeDictionaryMode) {
  Build(false, SmallDocs());
  EXPECT_EQ(Find("经济"), (PAIRS{{1, 1}, {2, 1}, {3, 1}}));
  // Document 4 holds abc twice and still gets 1, so the second number does not count occurrences.
  EXPECT_EQ(Find("abc"), (PAIRS{{1, 1}, {2, 1}, {4, 1}}));
  // Documents 1, 2 and 4 hold abc, 1 and 3 the other word, so only 1 is left, now with 2.
  EXPECT_EQ(Find("abc AND 中国"), (PAIRS{{1, 2}}));
  EXPECT_EQ(Find("abc OR 金融"), (PAIRS{{1, 1}, {2, 1}, {4, 1}}));
  // SUB takes document 2 out of the abc hits because it also holds the second word.
  EXPECT_EQ(Find("abc SUB 金融"), (PAIRS{{1, 1}, {4, 1}}));
}

}  // namespace
