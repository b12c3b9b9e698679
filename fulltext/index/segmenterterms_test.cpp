// Term production: bigrams, single characters and dictionary words for
// indexing and searching, letter words, full-width pieces, symbols and
// wildcards, and random GBK/ASCII text through every mode.
#include "fulltext/index/textsegmenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fulltext/dict/chartable.h"
#include "fulltext/dict/termdict.h"
#include "fulltext/testutil/coretest_util.h"
#include "fulltext/testutil/fttest_util.h"
#include "fulltext/text/charclass.h"
#include "platform/testsupport.h"

using namespace coretest;
namespace fs = std::filesystem;

namespace {

const DWORD K0 = TERMKIND_IDEOGRAPH, K1 = TERMKIND_FULLALNUM, K2 = TERMKIND_FULLSYMBOL, K3 = TERMKIND_ALNUM,
            K4 = TERMKIND_OTHER, K7 = TERMKIND_WILDCARD;
typedef std::vector<Term> Terms_;

// Dictionary words of the tests: A B, A B C and B C of the characters
// 甲 乙 丙 丁 (A B C D).
const char* const kWords = "甲乙\n甲乙丙\n乙丙\n";

class TermTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    m_folder = m_dir.string() + "/";
    WriteWhole(Path("words.txt"), kWords);
  }

  // Creates the index "t" with one position-indexed field (and the test's
  // words when `dictionary`); the core stays open for indexing.
  CTextSegmenter& Index(const Options& o, bool dictionary) {
    m_search.reset();
    m_core.reset();
    fs::remove(Path("t.cdc"));
    int rc;
    m_core = OpenCore(m_folder, "t", MakeInfo(o), TEXTCORE_CREATE, rc, {Field(1, 1000, true, false)}, "",
                      dictionary ? Path("words.txt").c_str() : "");
    EXPECT_EQ(rc, TEXTERR_NULL);
    EXPECT_NE(m_core->GetSegmenter(), nullptr);
    EXPECT_TRUE(m_core->GetSegmenter()->IsIndexing());
    return *m_core->GetSegmenter();
  }

  // Finishes the index and opens it for searching.
  CTextSegmenter& Search() {
    EXPECT_EQ(m_core->Finish(), TEXTERR_NULL);
    m_core.reset();
    int rc;
    m_info = StoredInfo(Path("t.inx"));
    m_core = OpenCore(m_folder, "t", m_info, TEXTCORE_SEARCH, rc);
    EXPECT_EQ(rc, TEXTERR_NULL);
    m_search = std::make_unique<CTextSegmenter>(m_core.get(), m_info);
    EXPECT_FALSE(m_search->IsIndexing());
    return *m_search;
  }

  Terms_ Query(const std::string& text, bool* endedNotFound = nullptr, bool query = false) {
    if (query)
      m_search->StartQuery(text.data(), (int)text.size());
    else
      m_search->StartText(text.data(), (int)text.size());
    return Terms(*m_search, endedNotFound);
  }

  std::string m_folder;
  TEXT_INDEX_INFO m_info;
  std::unique_ptr<CTextIndexCore> m_core;
  std::unique_ptr<CTextSegmenter> m_search;
};

TEST_F(TermTest, BigramsForIndexingAndSearching) {
  Options o;
  o.bigrams = 1;
  CTextSegmenter& seg = Index(o, false);
  EXPECT_EQ(seg.GetBigramStep(), 2);
  // The first character alone waits on the stack behind the first pair.
  EXPECT_EQ(IndexTerms(seg, "甲乙丙"), (Terms_{T("甲乙", 0), T("甲", 0), T("乙丙", 2), T("丙", 4)}));
  EXPECT_EQ(IndexTerms(seg, "甲"), (Terms_{T("甲", 0)}));
  EXPECT_EQ(IndexTerms(seg, "x 戊己"), (Terms_{T("x", 0, K3), T("戊己", 2), T("戊", 2), T("己", 4)}));
  DICT_ENTRYHEAD* head = m_core->GetWordTable()->Find("甲乙");
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->lengthHint, -4);
  EXPECT_EQ(m_core->GetWordTable()->Find("甲")->lengthHint, -4);

  CTextSegmenter& q = Search();
  EXPECT_EQ(q.GetBigramStep(), 4);
  // Pairs do not overlap; the last character pairs with the one before it.
  EXPECT_EQ(Query("甲乙丙"), (Terms_{T("甲乙", 0), T("乙丙", 2)}));
  EXPECT_EQ(Query("甲"), (Terms_{T("甲", 0)}));
  // A pair the index lacks ends the production.
  bool ended;
  EXPECT_EQ(Query("甲乙 丙甲 甲", &ended), (Terms_{T("甲乙", 0)}));
  EXPECT_TRUE(ended);
}

TEST_F(TermTest, SingleCharactersThenDictionaryWords) {
  Options o;
  o.single = 1;
  CTextSegmenter& seg = Index(o, true);
  EXPECT_EQ(m_core->GetInfo().dictWords, 1);
  EXPECT_EQ(IndexTerms(seg, "甲乙丙"),
            (Terms_{T("甲", 0), T("乙", 2), T("丙", 4), T("甲乙", 0), T("甲乙丙", 0), T("乙丙", 2)}));
  // Single characters count in their slot of the character table.
  seg.StartText("丁", 2);
  TEXT_TERM term;
  ASSERT_TRUE(seg.NextTerm(term));
  EXPECT_EQ(term.entryHead, m_core->GetCharTable()->SlotOf(term.text));

  // Searching takes the longest word; an unmatched character is looked up
  // in the character table, which has every character.
  Search();
  EXPECT_EQ(Query("戊甲乙丙丁"), (Terms_{T("戊", 0), T("甲乙丙", 2), T("丁", 8)}));
  EXPECT_EQ(Query("乙丙甲"), (Terms_{T("乙丙", 0), T("甲", 4)}));
}

TEST_F(TermTest, AllWordsAtOnePosition) {
  struct Case {
    const char* label;
    BYTE continueLongest, unmatched;
    Terms_ terms;
  } cases[] = {
      {"go on after the start character", 0, 0, {T("甲乙", 0), T("甲乙丙", 0), T("乙丙", 2)}},
      {"go on after the longest word", 1, 1, {T("甲乙", 0), T("甲乙丙", 0), T("丁", 6)}},
      {"unmatched characters as terms", 0, 1,
       {T("甲乙", 0), T("甲乙丙", 0), T("乙丙", 2), T("丙", 4), T("丁", 6)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Options o;
    o.continueLongest = c.continueLongest;
    o.unmatched = c.unmatched;
    EXPECT_EQ(IndexTerms(Index(o, true), "甲乙丙丁"), c.terms);
  }
  // The last index (unmatched characters in the word table) searched.
  Search();
  EXPECT_EQ(Query("甲乙丙丁"), (Terms_{T("甲乙丙", 0), T("丁", 6)}));
  EXPECT_EQ(Query("乙丙丁"), (Terms_{T("乙丙", 0), T("丁", 4)}));
  EXPECT_EQ(Query("戊"), (Terms_{T("戊", 0, K0, true)}));
}

TEST_F(TermTest, BigramsWithDictionaryWords) {
  Options o;
  o.bigrams = 1;
  // A pair that is a dictionary word comes from the dictionary pass.
  EXPECT_EQ(IndexTerms(Index(o, true), "甲乙丙丁"),
            (Terms_{T("丙丁", 4), T("甲", 0), T("丁", 6), T("甲乙", 0), T("甲乙丙", 0), T("乙丙", 2)}));
  Search();
  // An unmatched last character pairs with the one before it.
  EXPECT_EQ(Query("乙丙丁"), (Terms_{T("乙丙", 0), T("丙丁", 2)}));
  EXPECT_EQ(Query("丁甲"), (Terms_{T("丁甲", 0, K0, true)}));
}

TEST_F(TermTest, LettersDigitsAndFullWidthPieces) {
  const std::string full20 = "ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯＰＱＲＳＴ";
  struct Case {
    const char* label;
    Options o;
    std::string text;
    Terms_ terms;
  } cases[] = {
      {"letter word cut at 16 bytes", {.lower = 1}, "ABCDEFGHIJKLMNOPQRST", {T("abcdefghijklmnop", 0, K3)}},
      {"letters kept in their case", {}, "Ab1 x", {T("Ab1", 0, K3), T("x", 4, K3)}},
      {"full-width pieces of 16 bytes", {}, full20,
       {T(full20.substr(0, 16), 0, K1), T(full20.substr(16, 16), 16, K1), T(full20.substr(32), 32, K1)}},
      {"folded pieces of 32 bytes", {.fold = 1, .lower = 1}, full20, {T("abcdefghijklmnop", 0, K3), T("qrst", 32, K3)}},
      {"one letter per term", {.oneLetter = 1}, "Ab", {T("A", 0, K3), T("b", 1, K3)}},
      {"one full-width letter per term, folded", {.fold = 1, .lower = 1, .oneLetter = 1}, "ＡＢ",
       {T("a", 0, K3), T("b", 2, K3)}},
      {"letters and ideographs", {.bigrams = 1, .lower = 1}, "ABC中文",
       {T("abc", 0, K3), T("中文", 3), T("中", 3), T("文", 5)}},
      {"joined letter run", {.join = 1, .joinChars = "."}, "a.b c.", {T("a.b", 0, K3), T("c", 4, K3), T(".", 5, K4)}},
      {"symbols are terms", {}, ",.!，！", {T(",", 0, K4), T(".", 1, K4), T("!", 2, K4), T("，", 3, K2), T("！", 5, K2)}},
      {"symbols dropped", {.dropSymbols = 1}, ",.! ，！x", {T("x", 8, K3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CTextSegmenter& seg = Index(c.o, false);
    EXPECT_EQ(IndexTerms(seg, c.text), c.terms);
    // Every such term has its head in the token table.
    for (const Term& t : c.terms)
      if (t.kind != K0) {
        EXPECT_NE(m_core->GetTokenTable()->Find(t.text.c_str()), nullptr) << t.text;
      }
  }
}

TEST_F(TermTest, SearchingTokensAndWildcards) {
  Options o;
  o.bigrams = 1;
  IndexTerms(Index(o, false), "hello, 中文");
  Search();
  // A word the token table lacks is still returned, marked.
  EXPECT_EQ(Query("hello world"), (Terms_{T("hello", 0, K3), T("world", 6, K3, true)}));
  EXPECT_EQ(Query("hello*", nullptr, true), (Terms_{T("hello", 0, K3), T("*", 5, K7, true)}));
  EXPECT_EQ(Query(",", nullptr, true), (Terms_{T(",", 0, K4)}));
  EXPECT_EQ(Query("中文"), (Terms_{T("中文", 0)}));
  // The search opened the tables it needed and gave them to the core.
  EXPECT_NE(m_core->GetWordTable(), nullptr);
  EXPECT_NE(m_core->GetTokenTable(), nullptr);
  EXPECT_EQ(m_core->GetCharTable(), nullptr);
}

TEST_F(TermTest, SearchWithoutTermTables) {
  // No table opens: ideographs give nothing, other terms are not found.
  Options o;
  o.bigrams = 1;
  int rc;
  m_core = OpenCore(m_folder, "none", MakeInfo(o), TEXTCORE_SEARCH, rc);
  ASSERT_EQ(rc, TEXTERR_NULL);
  m_search = std::make_unique<CTextSegmenter>(m_core.get(), MakeInfo(o));
  EXPECT_EQ(Query("中文 ab"), (Terms_{T("ab", 5, K3, true)}));
}

TEST_F(TermTest, WideLetterWordIsCutAt32Bytes) {
  TEXT_INDEX_INFO info;
  info.wideText = 1;
  CTextSegmenter seg(nullptr, info);
  auto text = fttest::W(u"ABCDEFGHIJKLMNOPQRST x");
  ASSERT_TRUE(seg.StartText(text.data(), (int)(text.size() - 1) * 2));
  Terms_ terms = Terms(seg);
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0].text, std::string(reinterpret_cast<const char*>(text.data()), 32));
  EXPECT_EQ(terms[1].position, 42u);
}

// ---- random text -------------------------------------------------------------

// Text of ASCII letters, digits, punctuation and separators, GB2312
// ideographs from a small set (so that dictionary words recur), full-width
// letters and symbols, the GBK space, and stray high bytes; often ending
// with a lone lead byte.
std::string RandomText(std::mt19937& rng, const std::vector<std::string>& ideographs) {
  std::uniform_int_distribution<int> kind(0, 99), len(0, 400);
  std::string text;
  for (int n = len(rng); n > 0; n--) {
    int k = kind(rng);
    if (k < 45)
      text += ideographs[rng() % ideographs.size()];
    else if (k < 65)
      text.push_back("abcXYZ019"[rng() % 9]);
    else if (k < 72)
      text.push_back(" \r\n"[rng() % 3]);
    else if (k < 80)
      text.push_back(",.;!-_*?"[rng() % 8]);
    else if (k < 86)
      text += std::string("\xA3") + (char)(0xC1 + rng() % 26);  // full-width letter
    else if (k < 90)
      text += "\xA3\xAC";  // full-width comma
    else if (k < 93)
      text += "\xA1\xA1";
    else
      text.push_back((char)(0x80 + rng() % 128));
  }
  if (rng() % 3 == 0) text.push_back((char)(0x81 + rng() % 126));
  return text;
}

// The terms of one run in the bigram mode without other options, as the
// rules give them; positions are absolute.
void ExpectedBigramTerms(const std::string& text, const TEXT_RUN& run, Terms_& out) {
  LONG n = run.end + 1 - run.start;
  auto at = [&](LONG pos, LONG len) { return text.substr((size_t)pos, (size_t)len); };
  switch (run.charClass) {
    case CHARCLASS_IDEOGRAPH:
      if (n >= 4) out.push_back(T(at(run.start, 2), run.start));
      for (LONG p = run.start; p <= run.end; p += 2) out.push_back(T(at(p, run.end + 1 - p >= 4 ? 4 : 2), p));
      break;
    case CHARCLASS_FULLALNUM:
      for (LONG p = run.start; p <= run.end; p += 16) out.push_back(T(at(p, std::min<LONG>(16, run.end + 1 - p)), p, K1));
      break;
    case CHARCLASS_ALNUM:
      out.push_back(T(at(run.start, std::min<LONG>(16, n)), run.start, K3));
      break;
    case CHARCLASS_FULLSYMBOL:
      for (LONG p = run.start; p <= run.end; p += 2) out.push_back(T(at(p, 2), p, K2));
      break;
    default:
      for (LONG p = run.start; p <= run.end; p++) out.push_back(T(at(p, 1), p, K4));
      break;
  }
}

// Runs cover every character except separators, in order, each of one class.
void CheckRuns(const std::string& text, const CTextSegmenter& seg) {
  const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
  LONG size = (LONG)text.size(), pos = 0;
  for (int i = 0; i < seg.GetRunCount(); i++) {
    const TEXT_RUN& run = seg.GetRuns()[i];
    ASSERT_LE(pos, run.start);
    ASSERT_LE(run.start, run.end);
    ASSERT_LT(run.end, size);
    for (; pos < run.start;) {
      int len, cls = GetCharClass(p + pos, size - pos, len);
      ASSERT_TRUE(cls == CHARCLASS_LINEBREAK || cls == CHARCLASS_SPACE) << pos;
      pos += len;
    }
    for (; pos <= run.end;) {
      int len, cls = GetCharClass(p + pos, size - pos, len);
      ASSERT_EQ(cls, run.charClass) << pos;
      pos += len;
    }
    ASSERT_EQ(pos, run.end + 1);
    if (i + 1 < seg.GetRunCount() && seg.GetRuns()[i + 1].start == pos) {
      ASSERT_NE(seg.GetRuns()[i + 1].charClass, run.charClass);
    }
  }
  for (; pos < size;) {
    int len, cls = GetCharClass(p + pos, size - pos, len);
    ASSERT_TRUE(cls == CHARCLASS_LINEBREAK || cls == CHARCLASS_SPACE) << pos;
    pos += len;
  }
}

void CheckInside(const std::string& text, const Terms_& terms) {
  for (const Term& t : terms) {
    ASSERT_LT(t.position, text.size());
    ASSERT_FALSE(t.text.empty());
    ASSERT_LE(t.text.size(), (size_t)TEXT_TERM_MAXLEN);
    if (t.kind == K0 || t.kind == K2 || t.kind == K4) {
      // Unchanged bytes of the text (a search pair may start one character back).
      ASSERT_LE(t.position + t.text.size(), text.size());
      ASSERT_EQ(text.compare(t.position, t.text.size(), t.text), 0);
    }
  }
}

TEST_F(TermTest, RandomTextThroughEveryMode) {
  // QEL_SEED replays a run.
  const char* fixed = std::getenv("QEL_SEED");
  unsigned seed = fixed ? (unsigned)std::strtoul(fixed, nullptr, 10) : std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  printf("RandomTextThroughEveryMode seed %u (QEL_SEED replays)\n", seed);
  std::mt19937 rng(seed);
  std::vector<std::string> ideographs;
  for (int i = 0; i < 12; i++) ideographs.push_back(std::string("\xB0") + (char)(0xA1 + i));
  // Dictionary words over those characters, some of them prefixes of others.
  std::string words;
  for (int i = 0; i < 40; i++) {
    std::string w;
    for (int n = 2 + (int)(rng() % 5); n > 0; n--) w += ideographs[rng() % ideographs.size()];
    words += w + "\n";
  }
  WriteWhole(Path("words.txt"), words);

  std::vector<std::string> texts;
  for (int i = 0; i < 60; i++) texts.push_back(RandomText(rng, ideographs));

  struct Mode {
    const char* label;
    Options o;
    bool dictionary;
  } modes[] = {
      {"bigrams", {.bigrams = 1}, false},
      {"single characters and words", {.single = 1, .continueLongest = 1}, true},
      {"words with unmatched characters", {.unmatched = 1}, true},
      {"bigrams and words, folded and lower-cased", {.fold = 1, .bigrams = 1, .lower = 1, .join = 1, .joinChars = ".-"},
       true},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.label);
    CTextSegmenter& seg = Index(m.o, m.dictionary);
    for (const std::string& text : texts) {
      ASSERT_TRUE(seg.StartText(text.data(), (int)text.size()));
      if (!m.o.join) CheckRuns(text, seg);
      Terms_ terms = Terms(seg);
      CheckInside(text, terms);
      if (m.label == modes[0].label) {
        Terms_ want;
        for (int r = 0; r < seg.GetRunCount(); r++) ExpectedBigramTerms(text, seg.GetRuns()[r], want);
        Terms_ got = terms;
        auto order = [](const Term& a, const Term& b) {
          return std::tie(a.position, a.text, a.kind) < std::tie(b.position, b.text, b.kind);
        };
        std::sort(got.begin(), got.end(), order);
        std::sort(want.begin(), want.end(), order);
        ASSERT_EQ(got, want);
      }
    }
    // Searching the same texts finds every term they were indexed with.
    CTextSegmenter& q = Search();
    for (const std::string& text : texts) {
      ASSERT_TRUE(q.StartText(text.data(), (int)text.size()));
      bool ended;
      Terms_ terms = Terms(q, &ended);
      CheckInside(text, terms);
      ASSERT_FALSE(ended);
      for (const Term& t : terms) ASSERT_FALSE(t.notFound) << t.position;
      // Queries: wildcards are terms of their own.
      ASSERT_TRUE(q.StartQuery(text.data(), (int)text.size()));
      CheckInside(text, Terms(q));
    }
  }
}

}  // namespace
