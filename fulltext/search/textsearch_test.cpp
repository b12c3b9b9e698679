// Search executor on small built indexes: the Part's edge cases, stop-word
// reports, failures reported as errors, restrictions and field terms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fulltext/index/textindexcore.h"
#include "fulltext/search/queryitem.h"
#include "fulltext/search/textresult.h"
#include "fulltext/testutil/ftfault_test_util.h"
#include "fulltext/testutil/fttest_util.h"
#include "fulltext/testutil/searchindex_test_util.h"
#include "platform/testsupport.h"

namespace {

using fttest::Items;
using fttest::Options;

using fttest::ResultPairs;
typedef std::vector<std::pair<LONG, LONG>> PAIRS;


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
    return r ? ResultPairs(*r) : PAIRS{{-1, -1}};
  }
  fttest::CSearchIndex m_index;
};

// Doc 1 title 中国@0 经济@4, body 中国@0 的@4 经济@6 发展@10 abc@19; doc 2
// title 金融, body 金融@0 市场@4 经济@9 abc@14 def@18; doc 3 title 世界, body
// 世界@0 经济@4 中国@9 the@14 end@18; doc 4 body def@0 abc@4 abc@8.
TEST_F(TextSearchTest, OperatorsWordsAndFieldTerms) {
  Build(false, SmallDocs());
  struct Case {
    const char* query;
    PAIRS want;
  };
  const Case cases[] = {
      {"经济", {{1, 1}, {2, 1}, {3, 1}}},
      {"abc", {{1, 1}, {2, 1}, {4, 1}}},
      // One batch: every one-piece word counts 1.
      {"abc 中国", {{1, 2}}},
      {"abc AND def AND 经济", {{2, 3}}},
      {"abc OR 金融", {{1, 1}, {2, 1}, {4, 1}}},
      {"abc SUB 金融", {{1, 1}, {4, 1}}},
      {"abc XOR 经济", {{3, 1}, {4, 1}}},
      {"abc/FLD=title", {}},
      {"中国/FLD=title", {{1, 1}}},
      {"中国/FLD=1,2", {{1, 2}, {3, 1}}},
      // Distances from the left word's start plus its length.
      {"中国 PRE/N=3 经济", {{1, 2}}},
      {"经济 PRE/N=3 中国", {{3, 1}}},
      {"经济 PRE/N=0 中国", {}},
      {"经济 NEAR/N=3 中国", {{1, 2}, {3, 1}}},
      {"经济 NEAR/N=0 中国", {{1, 1}}},
      // Same field: the first word's hits in fields the others share.
      {"中国 AND/FIELD 经济", {{1, 2}, {3, 1}}},
      {"中国 AND/FIELD 发展", {{1, 1}}},
      // A SUB (B OR C): the OR first.
      {"abc SUB (金融 OR 世界)", {{1, 1}, {4, 1}}},
      // Right-nested SUB subtracts the difference, not both words.
      {"abc SUB (金融 SUB 市场)", {{1, 1}, {2, 1}, {4, 1}}},
      // A word the index lacks drops out of a batch; alone it finds nothing.
      {"abc AND zzz", {{1, 1}, {2, 1}, {4, 1}}},
      {"zzz", {}},
      // ... but it never turns a SUB into its right side.
      {"zzz SUB abc", {}},
      // Negation over the index's documents.
      {"!abc", {{3, 1}}},
      {"经济 AND !abc", {{3, 2}}},
      {"! abc AND 经济", {{3, 2}}},
      {"(abc OR 世界) AND ! 金融", {{1, 2}, {3, 2}, {4, 2}}},
      // Patterns.
      {"ab*", {{1, 1}, {2, 1}, {4, 1}}},
      {"qq*", {}},
      {"金* AND abc", {{2, 2}}},
      // A negated pattern inside a longer query keeps its negation.
      {"经济 AND !ab*", {{3, 2}}},
      // Field conditions.
      {"#cat=类a", {{1, 1}, {4, 1}}},
      {"#3<>类a", {{2, 1}, {3, 1}}},
      {"#3=类*", {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {"#3>=类a", {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {"#3>类a", {{2, 1}, {3, 1}}},
      {"#3<类b", {{1, 1}, {4, 1}}},
      {"#3<=类B", {{1, 1}, {2, 1}, {4, 1}}},
      {"#tags=t2", {{1, 1}, {2, 1}}},
      {"#4=t1,t3", {{1, 1}, {4, 1}}},
      {"! #3=类a", {{2, 1}, {3, 1}}},
      // A leading '!' makes a plain word: "#3=类a" as text is nowhere.
      {"!#3=类a", {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {"#3=类a AND abc", {{1, 2}, {4, 2}}},
      {"t2/FLD=tags,cat", {{1, 1}, {2, 1}}},
      {"t1/FLD=cat,tags", {{1, 1}}},
      // A word that can match no field matches nothing.
      {"abc/FLD=title OR def", {{2, 1}, {4, 1}}},
      {"#body>abc OR def", {{2, 1}, {4, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(c.query), c.want) << c.query;
}

TEST_F(TextSearchTest, StopWordsAreDroppedAndReported) {
  Build(false, SmallDocs());
  std::unique_ptr<CTextResult> r = m_index.Search("abc AND the");
  ASSERT_TRUE(r);
  EXPECT_EQ(ResultPairs(*r), (PAIRS{{1, 1}, {2, 1}, {4, 1}}));
  EXPECT_EQ(std::string(r->Text().GetBuffer()), "the  ");
  EXPECT_EQ(r->GetStat(0), 1u);

  r = m_index.Search("the 的");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetCount(), 0);
  EXPECT_EQ(std::string(r->Text().GetBuffer()), "the  的  ");

  r = m_index.Search("abc");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetStat(0), 0u);
  EXPECT_EQ(r->Text().GetLength(), 0);

  // A stop word inside a phrase is left out of it.
  CTextString terms;
  r = m_index.Search("中国的经济 OR abc", nullptr, &terms);
  ASSERT_TRUE(r);
  EXPECT_EQ(ResultPairs(*r), (PAIRS{{1, 1}, {2, 1}, {4, 1}}));
  EXPECT_EQ(std::string(terms.GetBuffer()), "中国的经济  abc  ");
  EXPECT_EQ(std::string(r->Text().GetBuffer()), "的  ");
}

TEST_F(TextSearchTest, FailuresAreErrorsNotEmptyResults) {
  Build(false, SmallDocs());
  struct Case {
    const char* query;
    int error;
  };
  const Case cases[] = {
      {"abc AND", TEXTERR_EXPRESSION},
      {"a ! b", TEXTERR_EXPRESSION},
      {"abc NEAR/N=x def", TEXTERR_EXPRESSION},
      {"!abc NEAR def", TEXTERR_EXPRESSION},
      {"abc NEAR (! def)", TEXTERR_EXPRESSION},
      // Nothing to search is no error.
      {"", TEXTERR_NULL},
      {"abc/FLD=99", TEXTERR_NULL},
      {"abc/FLD=note", TEXTERR_NULL},
      {"#body>abc", TEXTERR_NULL},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(m_index.Search(c.query)) << c.query;
    EXPECT_EQ(m_index.Core().GetSearchError(), c.error) << c.query;
    if (c.error) {
      EXPECT_STRNE(m_index.Core().GetSearchErrorText(), "") << c.query;
    }
  }
  // The next search starts clean.
  EXPECT_TRUE(m_index.Search("abc"));
  EXPECT_EQ(m_index.Core().GetSearchError(), TEXTERR_NULL);
}

TEST_F(TextSearchTest, RestrictionLimitsEveryWord) {
  Build(false, SmallDocs(), 2);
  CTextResult restriction;
  for (LONG d : {1, 3}) restriction.Add({d, 1});
  struct Case {
    const char* query;
    PAIRS want;
  };
  const Case cases[] = {
      {"abc", {{1, 1}}},
      {"经济", {{1, 1}, {3, 1}}},
      {"!abc", {{3, 1}}},
      {"#3=类a", {{1, 1}}},
      {"ab* OR 世界", {{1, 1}, {3, 1}}},
      {"中国 NEAR 经济", {{1, 2}, {3, 1}}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CTextResult> r = m_index.Search(c.query, &restriction);
    ASSERT_TRUE(r) << c.query;
    EXPECT_EQ(ResultPairs(*r), c.want) << c.query;
  }
  // An empty restriction restricts nothing.
  CTextResult none;
  std::unique_ptr<CTextResult> r = m_index.Search("abc", &none);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetCount(), 3);
}

TEST_F(TextSearchTest, BigramsOneIdeographFindsEveryWordBeginningWithIt) {
  Build(true, SmallDocs());
  // 中国 in docs 1 and 3; 中 alone nowhere else.
  EXPECT_EQ(Find("中"), (PAIRS{{1, 1}, {3, 1}}));
  EXPECT_EQ(Find("经 AND 金"), (PAIRS{{2, 2}}));
  EXPECT_EQ(Find("中国经济"), (PAIRS{{1, 1}}));
  EXPECT_EQ(Find("金融市场"), (PAIRS{{2, 1}}));
  EXPECT_EQ(Find("\"融市\""), (PAIRS{{2, 1}}));
}

TEST_F(TextSearchTest, UnflushedIndexGivesNoResult) {
  CTextIndexCore core;
  ASSERT_EQ(core.Open(Folder().c_str(), "idx", nullptr, nullptr, nullptr, Options(false), TEXTCORE_CREATE,
                      (int)Items().size(), Items().data()),
            0);
  ASSERT_EQ(core.Finish(), 0);
  fttest::CSearchIndex index;
  ASSERT_EQ(index.Open(Folder(), "idx"), 0);
  EXPECT_FALSE(index.Search("abc"));
  EXPECT_EQ(index.Core().GetSearchError(), TEXTERR_SHORTREAD);
}

TEST_F(TextSearchTest, DefaultOperatorByName) {
  Build(false, SmallDocs());
  CTextIndexCore& core = m_index.Core();
  char word[8] = "or";
  core.SetDefaultOperator(word);
  EXPECT_STREQ(word, "OR");
  EXPECT_EQ(core.GetDefaultOperator(), (DWORD)TEXTOP_OR);
  char other[8] = "Near";
  core.SetDefaultOperator(other);
  EXPECT_EQ(core.GetDefaultOperator(), (DWORD)TEXTOP_NEAR);
  char unknown[8] = "BOTH";
  core.SetDefaultOperator(unknown);
  EXPECT_EQ(core.GetDefaultOperator(), (DWORD)TEXTOP_NEAR);
  std::unique_ptr<CTextResult> r = m_index.Search("abc 金融", nullptr, nullptr, "or");
  ASSERT_TRUE(r);
  EXPECT_EQ(ResultPairs(*r), (PAIRS{{1, 1}, {2, 1}, {4, 1}}));
}

}  // namespace

namespace {

std::string Ucs2(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    out += (char)(c & 0xFF);
    out += (char)(c >> 8);
  }
  return out;
}

}  // namespace

// A wide index: texts, queries, values and the stop-word report in UCS-2.
TEST_F(TextSearchTest, WideIndex) {
  std::vector<TEXT_FIELD_ITEM> items = Items();
  const char16_t* names[] = {u"title", u"body", u"cat", u"tags", u"note"};
  for (int i = 0; i < 5; i++) {
    std::string n = Ucs2(names[i]);
    memset(items[i].name, 0, sizeof(items[i].name));
    memcpy(items[i].name, n.data(), n.size());
  }
  std::vector<fttest::SEARCH_DOC> docs = {
      {1, {Ucs2(u"中国经济"), Ucs2(u"中国的经济发展 abc"), Ucs2(u"类a"), Ucs2(u"t1;t2"), ""}},
      {2, {Ucs2(u"金融"), Ucs2(u"金融市场 经济 abc def"), Ucs2(u"类b"), Ucs2(u"t2"), ""}},
      {3, {Ucs2(u"世界"), Ucs2(u"世界经济 中国 end"), Ucs2(u"类c"), "", ""}},
  };
  TEXT_INDEX_INFO info = Options(true);
  info.wideText = 1;
  ASSERT_EQ(fttest::BuildSearchIndex(Folder(), "wide", info, items, docs, 2), 0);
  fttest::CSearchIndex index;
  ASSERT_EQ(index.Open(Folder(), "wide"), 0);
  struct Case {
    std::u16string query;
    PAIRS want;
  };
  const Case cases[] = {
      {u"经济", {{1, 1}, {2, 1}, {3, 1}}},
      {u"abc AND 中国", {{1, 2}}},
      {u"中", {{1, 1}, {3, 1}}},
      {u"ab* SUB 金融", {{1, 1}}},
      {u"中国 NEAR/N=4 经济", {{1, 2}, {3, 1}}},
      {u"#cat=类A", {{1, 1}}},
      {u"#3>=类b", {{2, 1}, {3, 1}}},
      {u"t2/FLD=tags", {{1, 1}, {2, 1}}},
      {u"!abc", {{3, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<WCHAR> q = fttest::W(c.query);
    std::unique_ptr<CTextResult> r = index.Search(q.data());
    ASSERT_TRUE(r) << index.Core().GetSearchError();
    EXPECT_EQ(ResultPairs(*r), c.want) << Ucs2(c.query);
  }
  CTextString terms(1);
  std::vector<WCHAR> q = fttest::W(u"abc OR 金融");
  ASSERT_TRUE(index.Search(q.data(), nullptr, &terms));
  EXPECT_EQ(fttest::U(terms.GetWide(), terms.GetCharCount()), u"abc  金融  ");
  q = fttest::W(u"abc AND");
  EXPECT_FALSE(index.Search(q.data()));
  EXPECT_EQ(index.Core().GetSearchError(), TEXTERR_EXPRESSION);
}

// Damaged postings, term entries and value entries: every query gives a
// result or an error, never a crash or a read outside the files.
TEST_F(TextSearchTest, DamagedIndexGivesResultsOrErrors) {
  const char* env = getenv("QEL_FT_SEED");
  unsigned seed = env ? (unsigned)strtoul(env, nullptr, 10) : std::random_device{}();
  printf("seed %u (QEL_FT_SEED replays)\n", seed);
  std::mt19937 rng(seed);
  std::vector<fttest::SEARCH_DOC> docs;
  for (DWORD d = 1; d <= 60; d++) {
    std::vector<fttest::SEARCH_DOC> small = SmallDocs();
    fttest::SEARCH_DOC doc = small[d % 4];
    doc.no = d;
    docs.push_back(doc);
  }
  Build(false, docs, 3);
  const char* queries[] = {"经济", "abc AND 中国", "中国 NEAR/N=3 经济", "ab* OR 世界", "#3=类a", "#3>=类b", "!abc",
                           "中国经济 SUB def", "t2/FLD=tags,cat"};
  std::map<std::string, std::string> originals;
  for (const char* ext : {".inx", ".in2", ".fdx"}) originals[ext] = fttest::ReadFileBytes(Folder() + "idx" + ext);
  for (int round = 0; round < 40; round++) {
    for (auto& [ext, bytes] : originals) {
      std::string damaged = bytes;
      // The heads stay: what is damaged is the data they point to.
      size_t from = ext == ".inx" ? TEXT_INDEX_INFO_SIZE : 64;
      for (int k = 0; k < 8 && damaged.size() > from; k++)
        damaged[from + rng() % (damaged.size() - from)] = (char)rng();
      fttest::WriteFileBytes(Folder() + "idx" + ext, damaged);
    }
    fttest::CSearchIndex index;
    ASSERT_EQ(index.Open(Folder(), "idx"), 0);
    for (const char* q : queries) {
      std::unique_ptr<CTextResult> r = index.Search(q);
      // A damaged field table can leave the index without the field a query
      // names; that query then has nothing to search, which is no error.
      bool namesField = q[0] == '#' || strstr(q, "/FLD=") != nullptr;
      if (!r && !namesField) {
        EXPECT_NE(index.Core().GetSearchError(), TEXTERR_NULL) << q;
      }
    }
  }
}

// Every allocation of the evaluation failing in turn: the search fails with
// an error and leaks nothing, or gives the full answer.
TEST_F(TextSearchTest, AllocationFailuresFailTheSearch) {
  Build(false, SmallDocs(), 2);
  const char* query = "(abc OR 世界) AND ! 金融 OR (中国 NEAR/N=3 经济) OR ab* OR #3>=类b SUB def";
  std::unique_ptr<CTextResult> full = m_index.Search(query);
  ASSERT_TRUE(full);
  PAIRS want = ResultPairs(*full);
  int failures = 0;
  bool succeeded = false;
  for (long failAt = 1; failAt < 2000 && !succeeded; failAt++) {
    fttest::AllocFault fault(failAt);
    std::unique_ptr<CTextResult> r = m_index.Search(query);
    if (fault.Failed() == 0) {
      succeeded = true;
    } else if (r) {
      EXPECT_EQ(ResultPairs(*r), want) << failAt;
    } else {
      EXPECT_NE(m_index.Core().GetSearchError(), TEXTERR_NULL) << failAt;
      failures++;
    }
  }
  EXPECT_TRUE(succeeded);
  EXPECT_GT(failures, 10);
  EXPECT_TRUE(fttest::NoLeaks());
}

// Documents "金中" + one of 600 ideographs (GB2312 rows 0xC0-0xC6), each
// with "金融" after a gap: in bigram mode "中" alone stands for 600 index
// terms (inside the run; its first and last characters are indexed alone).
std::vector<fttest::SEARCH_DOC> WideExpansionDocs() {
  std::vector<fttest::SEARCH_DOC> docs;
  for (int i = 0; i < 600; i++) {
    std::string follower{(char)(0xC0 + i / 94), (char)(0xA1 + i % 94)};
    std::string body = std::string("\xBD\xF0\xD6\xD0") + follower + " abc " + (i % 3 ? "金融" : "");
    docs.push_back({(DWORD)(i + 1), {"", body, "类a", "", ""}});
  }
  return docs;
}

// A one-ideograph word expanding past the old limit of 500 terms gives every
// document, at document level (united bitmaps), with field limits and at
// position level (united lists); an allocation failing anywhere in the
// expansion fails the search, never shortens the answer.
TEST_F(TextSearchTest, WideExpansionsAreWholeOrFail) {
  Build(true, WideExpansionDocs(), 3);
  PAIRS all, withMoney;
  for (LONG d = 1; d <= 600; d++) {
    all.push_back({d, 1});
    if ((d - 1) % 3) withMoney.push_back({d, 1});
  }
  const char* zhong = "\xD6\xD0";
  std::string inField = std::string(zhong) + "/FLD=2";
  std::string near = std::string(zhong) + " PRE/N=6 金融";
  std::string both = std::string(zhong) + " AND 金融";
  struct Case {
    std::string query;
    PAIRS want;
  };
  const Case cases[] = {{zhong, all}, {inField, all}, {near, withMoney}, {both, withMoney}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::unique_ptr<CTextResult> full = m_index.Search(c.query.c_str());
    ASSERT_TRUE(full) << m_index.Core().GetSearchErrorText();
    PAIRS got = ResultPairs(*full);
    for (auto& p : got) p.second = 1;  // hit counts differ by path; the documents are the answer
    EXPECT_EQ(got, c.want);
    int failures = 0;
    bool succeeded = false;
    for (long failAt = 1; failAt < 20000 && !succeeded; failAt += 1 + failAt / 50) {
      fttest::AllocFault fault(failAt);
      std::unique_ptr<CTextResult> r = m_index.Search(c.query.c_str());
      if (fault.Failed() == 0) {
        succeeded = true;
      } else if (r) {
        EXPECT_EQ(ResultPairs(*r), ResultPairs(*full)) << failAt;
      } else {
        EXPECT_NE(m_index.Core().GetSearchError(), TEXTERR_NULL) << failAt;
        failures++;
      }
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(failures, 5);
  }
  EXPECT_TRUE(fttest::NoLeaks());
}

// A word holding more index terms than a term can take fails with an error;
// it is not cut to its first terms (the cut word would match documents that
// hold only its beginning).
TEST_F(TextSearchTest, OverlongWordFailsInsteadOfBeingCut) {
  std::string china = "\xD6\xD0\xB9\xFA";  // "中国": every bigram of the word below is indexed
  Build(true, {{1, {"", china + china + china + " abc", "类a", "", ""}}}, 1);
  std::string word;
  for (int i = 0; i < 600; i++) word += china;  // a query cuts it into 600 bigrams
  for (const std::string& query : {word, word + "*", "abc AND " + word, word + " PRE/N=3 abc"}) {
    SCOPED_TRACE(query.size());
    std::unique_ptr<CTextResult> r = m_index.Search(query.c_str());
    EXPECT_FALSE(r);
    EXPECT_EQ(m_index.Core().GetSearchError(), TEXTERR_EXPRESSION);
  }
}
