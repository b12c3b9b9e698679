// The link dictionaries' trie: longest match along HTML text, folding,
// line-break joining, the three wildcards and the star run, the probe order
// of wildcard children, large child tables, and the simpler engine flavour.
#include "script/bind/linkdict/wordtrie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct MatchRow {
  std::vector<const char*> words;
  int32_t insertOptions;
  const char* text;
  int32_t matchOptions;
  int32_t expected;  // bytes covered; 0 for no match
};

int32_t MatchLength(WordTrie::Flavour flavour, const MatchRow& row) {
  WordTrie trie(flavour);
  for (const char* word : row.words) EXPECT_NE(trie.Insert(word, row.insertOptions), nullptr) << word;
  int32_t length = -1;
  const WordTrie* node = trie.Match(row.text, length, row.matchOptions);
  EXPECT_EQ(node == nullptr, length == 0) << row.text;
  return node ? length : 0;
}

TEST(WordTrieTest, MatchesOfTheFullTrie) {
  const MatchRow rows[] = {
      {{"中国", "中国人"}, 3, "中国人民", 3, 6},
      {{"中国", "中国人"}, 3, "中国队", 3, 4},
      {{"中国", "中国人"}, 3, "中", 3, 0},
      {{"abc"}, 3, "ABC", 3, 3},
      {{"abc"}, 3, "abc", 3, 3},
      {{"abc"}, 3, "ＡＢＣ", 3, 6},
      {{"abc"}, 3, "ＡＢＣ", 1, 0},  // no full-width folding in the match
      {{"abc"}, 3, "ａｂｃ", 3, 6},  // full-width lower case: bit 2, then bit 1
      {{"中国"}, 3, "中<b>国</b>", 3, 7},
      {{"中国"}, 3, "中\r\n国", 7, 6},
      {{"中国"}, 3, "中\r\n国", 3, 0},
      {{"a国"}, 3, "a\r\n国", 7, 0},  // after an ASCII character a line break is a character
      {{"a?c"}, 3, "abc", 3, 3},
      {{"a?c"}, 3, "a1c", 3, 3},
      {{"a?c"}, 3, "a-c", 3, 0},
      {{"中??"}, 3, "中国", 3, 4},
      {{"a~c"}, 3, "a-c", 3, 3},
      {{"ab*"}, 3, "abcd efg", 3, 3},
      {{"ab*"}, 3, "ab", 3, 2},  // the trailing wildcard matches nothing at the end
      {{"a*z"}, 3, "a123z", 3, 5},
      {{"a*z"}, 3, "a12,3z", 3, 0},   // a comma stops the star run
      {{"a*z"}, 3, "a12，3z", 3, 0},  // so does a full-width one
      {{"a*z"}, 3, "a1<b>2</b>z", 3, 11},
      // A wildcard child earlier in the probe order wins over the exact child:
      // with "a*x" entered first, 'b' is looked up at the '*' slot.
      {{"a*x", "ab"}, 3, "ab", 3, 0},
      {{"ab", "a*x"}, 3, "ab", 3, 2},
      {{"abc"}, 3, "ab\xB0", 3, 0},  // half a character at the end is not read
      {{"a\x80"}, 3, "a\x80", 3, 2},   // 0x80 is a character of its own
  };
  for (const MatchRow& row : rows)
    EXPECT_EQ(MatchLength(WordTrie::TRIE_FULL, row), row.expected) << row.words[0] << " in " << row.text;
}

TEST(WordTrieTest, TheEngineFlavourHasNoStarRunAndAnAsciiQuestionMark) {
  const MatchRow rows[] = {
      {{"a*c"}, 3, "abc", 3, 3},
      {{"a*c"}, 3, "abbc", 3, 0},
      {{"中??"}, 3, "中ab", 3, 4},
      {{"中??"}, 3, "中国", 3, 0},
      {{"ab*"}, 3, "ab", 3, 0},  // no end-of-text rule
      {{"中国"}, 3, "中\r\n国", 7, 6},
      {{"abc"}, 3, "ＡＢＣ", 3, 6},
  };
  for (const MatchRow& row : rows)
    EXPECT_EQ(MatchLength(WordTrie::TRIE_SIMPLE, row), row.expected) << row.words[0] << " in " << row.text;
}

TEST(WordTrieTest, WordsKeepTheirTextAndInsertingTwiceGivesTheSameNode) {
  WordTrie trie;
  WordTrie* first = trie.Insert("Abc", 3);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Word(), "Abc");
  EXPECT_EQ(trie.Insert("aBC", 3), first);  // folded to the same path
  EXPECT_EQ(first->Word(), "aBC");
  EXPECT_EQ(trie.Insert("ab\xB0", 3), nullptr);  // ends inside a two-byte character
  WordTrie simple(WordTrie::TRIE_SIMPLE);
  EXPECT_EQ(simple.Insert("abc", 0)->Word(), "");
  int32_t length = 0;
  EXPECT_EQ(trie.Match("", length, 3), nullptr);
  EXPECT_EQ(trie.Match(nullptr, length, 3), nullptr);
}

TEST(WordTrieTest, AllLinksOfAWordStayInOrder) {
  LinkDictionary dictionary;
  auto* node = static_cast<LinkDictionary*>(dictionary.Insert("abc", 3));
  node->AddLink("p1");
  static_cast<LinkDictionary*>(dictionary.Insert("ABC", 3))->AddLink("p1");
  ASSERT_EQ(node->Links().size(), 2u);
  // Every node of a dictionary is a dictionary node.
  int32_t length = 0;
  EXPECT_NE(dynamic_cast<const LinkDictionary*>(dictionary.Match("abc", length, 3)), nullptr);
}

// A node with thousands of next characters keeps every word (a large GBK
// dictionary has thousands of first characters).
TEST(WordTrieTest, ANodeWithThreeThousandChildrenKeepsEveryWord) {
  WordTrie trie;
  std::vector<std::string> words;
  for (int lead = 0xB0; words.size() < 3000; ++lead)
    for (int trail = 0xA1; trail <= 0xFE && words.size() < 3000; ++trail)
      words.push_back(std::string("x") + char(lead) + char(trail));
  for (const std::string& w : words) ASSERT_NE(trie.Insert(w.c_str(), 3), nullptr) << w;
  EXPECT_EQ(trie.GetChild('X')->ChildCount(), 3000);
  for (const std::string& w : words) {
    int32_t length = 0;
    ASSERT_NE(trie.Match((w + "tail").c_str(), length, 3), nullptr) << w;
    EXPECT_EQ(length, 3);
  }
}

// Many '*' in one word: the star runs' work grows polynomially with the
// text (each (node, position) is walked once), not exponentially.
TEST(WordTrieTest, ManyStarsStayPolynomial) {
  std::string word;
  for (int i = 0; i < 12; ++i) word += "*a";
  word += "z";  // never in the text: the runs fail up to the end
  WordTrie trie;
  ASSERT_NE(trie.Insert(word.c_str(), 3), nullptr);
  uint64_t steps[2];
  for (int size : {100, 200}) {
    const std::string text(size, 'a');
    const uint64_t before = WordTrie::StepsOfThisThread();
    int32_t length = 0;
    trie.Match(text.c_str(), length, 3);
    steps[size / 200] = WordTrie::StepsOfThisThread() - before;
  }
  EXPECT_LT(steps[1], 5 * steps[0]) << steps[0] << " " << steps[1];
  // Hundreds of '*' (a hostile word list) stop exploring star runs at the
  // match's work budget instead of taking minutes.
  std::string hostile;
  for (int i = 0; i < 200; ++i) hostile += "*a";
  WordTrie many;
  ASSERT_NE(many.Insert(hostile.c_str(), 3), nullptr);
  const uint64_t before = WordTrie::StepsOfThisThread();
  int32_t covered = 0;
  many.Match(std::string(300, 'a').c_str(), covered, 3);
  EXPECT_LT(WordTrie::StepsOfThisThread() - before, 200000u);
  // Twenty '*' cover exactly twenty characters of a longer text.
  WordTrie stars;
  ASSERT_NE(stars.Insert(std::string(20, '*').c_str(), 3), nullptr);
  int32_t length = 0;
  EXPECT_NE(stars.Match(std::string(25, 'a').c_str(), length, 3), nullptr);
  EXPECT_EQ(length, 20);
}

TEST(WordTrieTest, PunctuationMarks) {
  for (const char* mark : {",", ".", "?", ";", ":", "'", "\"", "!", "，", "。", "？", "；", "：", "‘", "“", "”",
                           "’", "！"})
    EXPECT_TRUE(WordTrie::IsPunctuation(reinterpret_cast<const unsigned char*>(mark))) << mark;
  for (const char* other : {"a", " ", "-", "、", "中", "\xA3", ""})
    EXPECT_FALSE(WordTrie::IsPunctuation(reinterpret_cast<const unsigned char*>(other))) << other;
}

}  // namespace
