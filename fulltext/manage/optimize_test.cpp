// Optimisation of whole indexes: generated GBK documents in many segments
// rewritten into one, every query answering as before, every term with one
// entry, memory within the budget; small budgets, batch limits, cancels.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dbcore/util/longaction.h"
#include "fulltext/dict/termdict.h"
#include "fulltext/index/enginemem.h"
#include "fulltext/index/indexhead.h"
#include "fulltext/index/postings.h"
#include "fulltext/manage/idb.h"
#include "fulltext/manage/textindexops.h"
#include "fulltext/testutil/searchindex_test_util.h"
#include "fulltext/text/lebytes.h"
#include "platform/testsupport.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of live user bytes (its allocator keeps freed blocks
// aside, which the C library's figures cannot see).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace fttest;

namespace {

size_t LiveBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// The highest live heap seen at an engine allocation or a progress report.
size_t g_peak = 0;
bool PeakHook(size_t bytes, void*) {
  g_peak = std::max(g_peak, LiveBytes() + bytes);
  return true;
}

std::vector<int> g_reports;
int g_stopAt = -1;  // the report (from 0) that answers 0
int RecordProgress(int percent, CLongAction*) {
  g_peak = std::max(g_peak, LiveBytes());
  g_reports.push_back(percent);
  return (int)g_reports.size() - 1 == g_stopAt ? 0 : 1;
}

// GBK ideograph number i of a small alphabet.
std::string Ideograph(int i) {
  std::string s(2, '\0');
  s[0] = (char)(0xB0 + i / 90);
  s[1] = (char)(0xA1 + i % 90);
  return s;
}

struct CORPUS {
  std::vector<SEARCH_DOC> docs;
  std::vector<std::string> cats, tags;
};

// Documents of title, body, category, tags, note: ideographs of a 70-letter
// alphabet with a few letter tokens.
CORPUS Generate(unsigned seed, int count) {
  std::mt19937 rng(seed);
  CORPUS c;
  for (int i = 0; i < 12; i++) c.cats.push_back("类" + Ideograph(i));
  for (int i = 0; i < 25; i++) c.tags.push_back("签" + Ideograph(20 + i));
  auto text = [&](int lo, int hi) {
    std::string s;
    int n = lo + (int)(rng() % (unsigned)(hi - lo + 1));
    for (int k = 0; k < n; k++) {
      if (rng() % 12 == 0)
        s += " t" + std::to_string(rng() % 400) + " ";
      else
        s += Ideograph((int)(rng() % 70));
    }
    return s;
  };
  for (int i = 0; i < count; i++) {
    SEARCH_DOC d;
    d.no = (DWORD)(i + 1);
    std::string tags;
    for (int k = 0, n = 1 + (int)(rng() % 3); k < n; k++) tags += (k ? ";" : "") + c.tags[rng() % c.tags.size()];
    d.fields = {text(3, 8), text(8, 25), c.cats[rng() % c.cats.size()], tags, text(0, 3)};
    c.docs.push_back(d);
  }
  return c;
}

// Queries over the corpus's vocabulary: words, phrases, operators, fields.
std::vector<std::string> Queries(unsigned seed, int count, const CORPUS& c) {
  std::mt19937 rng(seed);
  auto word = [&]() {
    int kind = (int)(rng() % 5);
    if (kind == 0) return "t" + std::to_string(rng() % 400);
    std::string w;
    for (int k = 0, n = 2 + (int)(rng() % 2); k < n; k++) w += Ideograph((int)(rng() % 70));
    return w;
  };
  const char* ops[] = {"AND", "OR", "SUB", "XOR", "PRE/N=6", "NEAR/N=6"};
  std::vector<std::string> out;
  for (int i = 0; i < count; i++) {
    switch (rng() % 5) {
      case 0:
        out.push_back(word());
        break;
      case 1:
      case 2:
        out.push_back(word() + " " + ops[rng() % 6] + " " + word());
        break;
      case 3:
        out.push_back("#cat=" + c.cats[rng() % c.cats.size()] + " AND " + word());
        break;
      default:
        out.push_back("(#tags=" + c.tags[rng() % c.tags.size()] + " OR " + word() + ") SUB " + word());
    }
  }
  return out;
}

unsigned Seed() {
  const char* given = getenv("QEL_OPTIMIZE_SEED");
  unsigned seed = given ? (unsigned)strtoul(given, nullptr, 10) : std::random_device()();
  printf("optimise seed %u (QEL_OPTIMIZE_SEED replays)\n", seed);
  return seed;
}

typedef std::vector<std::vector<std::pair<LONG, LONG>>> ANSWERS;

ANSWERS Answer(const std::string& folder, const char* name, const std::vector<std::string>& queries) {
  ANSWERS out;
  CSearchIndex index;
  EXPECT_EQ(index.Open(folder, name), 0);
  for (const std::string& q : queries) {
    std::unique_ptr<CTextResult> r = index.Search(q.c_str());
    EXPECT_TRUE(r || index.Core().GetSearchError() == 0) << q << ": " << index.Core().GetSearchError();
    out.push_back(r ? ResultPairs(*r) : std::vector<std::pair<LONG, LONG>>());
  }
  return out;
}

// Every term of a table, and every value of a per-field dictionary, has one
// entry with no older one behind it. The number of entries seen.
long OneEntryEach(const std::string& dictPath, const std::string& entryPath) {
  CDict_HashTable dict;
  if (!dict.Open(dictPath.c_str(), true, false)) return -1;
  std::string bytes = ReadFileBytes(entryPath);
  long seen = 0;
  if (dict.GetWordCount() == 0) return 0;
  EXPECT_TRUE(dict.Rewind());
  while (dict.HasNext()) {
    DICT_ENTRYHEAD* head = dict.Next();
    if (!head) break;
    if (head->postingBytes <= 0) continue;
    if (head->newestEntry + TERM_ENTRY_HEAD_SIZE > bytes.size()) return -1;
    TERM_ENTRY_HEAD e;
    e.Load(reinterpret_cast<const BYTE*>(bytes.data()) + head->newestEntry);
    EXPECT_EQ(e.prevEntry, 0u);
    if (dictPath.find(".f") == std::string::npos) EXPECT_EQ((LONG)e.length, head->termEntryBytes);
    seen++;
  }
  return seen;
}

class OptimizeTest : public qeltest::TempDirTest {
 protected:
  std::string Folder() const { return m_dir.string() + "/"; }
  int Rewrite(const char* source, const char* target, DWORD budget) {
    IDB index(Folder().c_str(), source);
    int rc = index.OpenForRewrite();
    if (rc) return rc;
    g_reports.clear();
    return index.RewriteTo((Folder() + target).c_str(), budget, RecordProgress, nullptr);
  }
  void TearDown() override {
    g_stopAt = -1;
    SetEngineAllocHook(nullptr, nullptr);
    qeltest::TempDirTest::TearDown();
  }
};

TEST_F(OptimizeTest, ManySegmentsBecomeOneAndAnswerAsBefore) {
  unsigned seed = Seed();
  CORPUS corpus = Generate(seed, 20000);
  std::vector<TEXT_FIELD_ITEM> items = Items();
  ASSERT_EQ(BuildSearchIndex(Folder(), "src", Options(true), items, corpus.docs, 30), 0);
  EXPECT_EQ(IDB((Folder() + "src").c_str()).GetSegmentCount(), 30);
  std::vector<std::string> queries = Queries(seed + 1, 150, corpus);
  ANSWERS before = Answer(Folder(), "src", queries);

  const DWORD budget = 1024000;
  IDB index(Folder().c_str(), "src");
  ASSERT_EQ(index.OpenForRewrite(), 0);
  // What the optimisation may hold beyond what the opened source holds.
  const size_t margin = budget + 150000 + 4 * corpus.docs.size() + 4 * 1024 * 1024;
  size_t baseline = LiveBytes();
  g_peak = baseline;
  SetEngineAllocHook(PeakHook, nullptr);
  g_reports.clear();
  int rc = index.RewriteTo((Folder() + "dst").c_str(), budget, RecordProgress, nullptr);
  SetEngineAllocHook(nullptr, nullptr);
  ASSERT_EQ(rc, 0);
  EXPECT_LE(g_peak - baseline, margin) << "peak above the opened source";
  printf("peak above the opened source: %zu bytes (allowed %zu)\n", g_peak - baseline, margin);
  EXPECT_EQ(g_reports.front(), 0);
  EXPECT_EQ(g_reports.back(), 100);
  EXPECT_TRUE(std::is_sorted(g_reports.begin(), g_reports.end()));

  EXPECT_TRUE(TextIndexExists((Folder() + "dst").c_str()));
  IDB target((Folder() + "dst").c_str());
  EXPECT_EQ(target.GetSegmentCount(), 1);
  CTextIndexCore segments;
  ASSERT_EQ(segments.LoadSegmentTable((Folder() + "dst.in2").c_str()), 0);
  ASSERT_EQ(segments.GetSegments().size(), 1u);
  EXPECT_EQ(segments.GetSegments()[0].docCount, 20000u);
  EXPECT_EQ(segments.GetSegments()[0].firstDoc, 1u);
  EXPECT_EQ(segments.GetSegments()[0].lastDoc, 20000u);
  EXPECT_GT(OneEntryEach(Folder() + "dst.cdc", Folder() + "dst.in2"), 3000);
  EXPECT_GT(OneEntryEach(Folder() + "dst.edc", Folder() + "dst.in2"), 100);
  EXPECT_EQ(OneEntryEach(Folder() + "dst.f03", Folder() + "dst.fdx"), 12);
  EXPECT_EQ(OneEntryEach(Folder() + "dst.f04", Folder() + "dst.fdx"), 25);
  // Postings are moved, never changed: the ".inx" keeps its size.
  IDB source((Folder() + "src").c_str());
  ASSERT_TRUE(source.ReadInfo());
  EXPECT_EQ(target.Info().inxEnd, source.Info().inxEnd);
  struct stat st;
  EXPECT_NE(stat((Folder() + "dst.dic").c_str(), &st), 0) << "bigrams without single ideographs copy no .dic";
  for (const char* work : {"src.1", "src.2", "src.3"}) EXPECT_NE(stat((Folder() + work).c_str(), &st), 0) << work;

  ANSWERS after = Answer(Folder(), "dst", queries);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < queries.size(); i++) EXPECT_EQ(after[i], before[i]) << queries[i];
}

// A term larger than the whole budget grows its batch; a one-segment index
// is rewritten as well.
TEST_F(OptimizeTest, SmallBudgetAndOneSegment) {
  CORPUS corpus = Generate(7, 3000);
  for (SEARCH_DOC& d : corpus.docs) {
    std::string many;
    for (int k = 0; k < 30; k++) many += "中国" + Ideograph(k) + Ideograph(k + 1);
    d.fields[1] += many;
  }
  std::vector<std::string> queries = Queries(8, 60, corpus);
  queries.push_back("中国");
  queries.push_back("中国 PRE/N=4 " + Ideograph(0));
  for (int segs : {6, 1}) {
    SCOPED_TRACE(segs);
    ASSERT_EQ(BuildSearchIndex(Folder(), "big", Options(true), Items(), corpus.docs, segs), 0);
    ANSWERS before = Answer(Folder(), "big", queries);
    // The postings of the common word are far larger than the budget.
    CDict_HashTable words;
    ASSERT_TRUE(words.Open((Folder() + "big.cdc").c_str(), true, false));
    DICT_SHORTHEAD head;
    ASSERT_TRUE(words.GetHead("中国", head));
    EXPECT_GT(head.postingBytes, 65536);
    words.Close();
    ASSERT_EQ(Rewrite("big", "one", 65536), 0);
    EXPECT_GT(g_reports.size(), 10u) << "small batches";
    EXPECT_EQ(IDB((Folder() + "one").c_str()).GetSegmentCount(), 1);
    EXPECT_EQ(Answer(Folder(), "one", queries), before);
    EXPECT_EQ(before[before.size() - 2].size(), 3000u);
  }
}

// A batch closes at its 3,000th term: 3,000 tokens go in one batch, 3,001
// in two. Without per-field files the target's ".fdx" end is 0.
TEST_F(OptimizeTest, BatchClosesAtTheThreeThousandthTerm) {
  std::vector<TEXT_FIELD_ITEM> items(1);
  items[0].fieldNo = 1;
  items[0].fieldWidth = 100;
  items[0].posIndex = 1;
  for (int tokens : {3000, 3001}) {
    SCOPED_TRACE(tokens);
    std::vector<SEARCH_DOC> docs;
    for (int i = 0; i < tokens; i++) docs.push_back({(DWORD)(i + 1), {"w" + std::to_string(10000 + i)}});
    ASSERT_EQ(BuildSearchIndex(Folder(), "tok", Options(true), items, docs, 3), 0);
    ASSERT_EQ(Rewrite("tok", "out", 1024000), 0);
    // 0 %, one report per batch, 100 %.
    EXPECT_EQ(g_reports.size(), tokens == 3000 ? 3u : 4u);
    IDB out((Folder() + "out").c_str());
    ASSERT_TRUE(out.ReadInfo());
    EXPECT_EQ(out.Info().fdxEnd, 0u);
    EXPECT_EQ(OneEntryEach(Folder() + "out.edc", Folder() + "out.in2"), tokens);
    std::string probe = "w" + std::to_string(10000 + tokens - 1);
    EXPECT_EQ(Answer(Folder(), "out", {probe}), Answer(Folder(), "tok", {probe}));
  }
}

// A cancel at the first report lets the first table finish, then ends with
// 25; the work files go; the exported operation deletes the target.
class StopAfterFirst : public CLongAction {
 public:
  void CallBack() override { SetCancel(1); }
};

TEST_F(OptimizeTest, CancelAtTheFirstReport) {
  CORPUS corpus = Generate(11, 2000);
  ASSERT_EQ(BuildSearchIndex(Folder(), "src", Options(true), Items(), corpus.docs, 4), 0);
  g_stopAt = 0;
  EXPECT_EQ(Rewrite("src", "dst", 16384), TEXTERR_CANCEL);
  g_stopAt = -1;
  // The word table was finished batch by batch; the token table not begun.
  EXPECT_GT(g_reports.size(), 2u);
  struct stat st;
  for (const char* work : {"src.1", "src.2", "src.3"}) EXPECT_NE(stat((Folder() + work).c_str(), &st), 0) << work;
  IDB partial((Folder() + "dst").c_str());
  ASSERT_TRUE(partial.ReadInfo()) << "the head and record are still written";
  EXPECT_EQ(partial.Info().segmentCount, 1u);

  // A stop in the per-field pass ends at once with 25.
  ASSERT_EQ(Rewrite("src", "all", 16384), 0);
  std::vector<int> full = g_reports;
  ASSERT_GT(full.size(), 3u);
  g_stopAt = (int)full.size() - 2;  // the last report before 100 %: a value batch
  EXPECT_EQ(Rewrite("src", "cut", 16384), TEXTERR_CANCEL);
  g_stopAt = -1;
  EXPECT_EQ(g_reports.size(), full.size() - 1);
  for (const char* work : {"src.1", "src.2", "src.3"}) EXPECT_NE(stat((Folder() + work).c_str(), &st), 0) << work;

  StopAfterFirst action;
  EXPECT_EQ(OptimizeTextIndexCore((Folder() + "src").c_str(), (Folder() + "gone").c_str(), 16384, &action),
            DBERROR_INDEX);
  for (const char* ext : {".inx", ".in2", ".cdc", ".edc", ".fdx", ".f03", ".f04"})
    EXPECT_NE(stat((Folder() + "gone" + ext).c_str(), &st), 0) << ext;
  EXPECT_TRUE(TextIndexExists((Folder() + "src").c_str())) << "the source stays";
  CLongAction plain;
  EXPECT_EQ(OptimizeTextIndexCore((Folder() + "src").c_str(), (Folder() + "fine").c_str(), 16384, &plain),
            DBERROR_NULL);
  EXPECT_EQ(plain.Process(), 100u);
  EXPECT_EQ(OptimizeTextIndexCore((Folder() + "none").c_str(), (Folder() + "x").c_str(), 16384, nullptr),
            DBERROR_TEXTINDEX);
}

}  // namespace

namespace {

// A rewrite onto its own source is refused; one that fails before the
// target's record exists still leaves no copies behind.
TEST_F(OptimizeTest, FailuresLeaveNoTarget) {
  CORPUS corpus = Generate(13, 300);
  ASSERT_EQ(BuildSearchIndex(Folder(), "src", Options(true), Items(), corpus.docs, 2), 0);
  std::string before = ReadFileBytes(Folder() + "src.inx");
  EXPECT_EQ(OptimizeTextIndexCore((Folder() + "src").c_str(), (Folder() + "src").c_str(), 65536, nullptr),
            DBERROR_INDEX);
  EXPECT_EQ(ReadFileBytes(Folder() + "src.inx"), before);
  EXPECT_TRUE(TextIndexExists((Folder() + "src").c_str()));

  // A work file that cannot be made: a folder stands in its way.
  ASSERT_EQ(mkdir((Folder() + "src.2").c_str(), 0777), 0);
  WriteFileBytes(Folder() + "src.2/keep", "x");
  EXPECT_EQ(Rewrite("src", "dst", 65536), TEXTERR_WORKFILE);
  EXPECT_EQ(OptimizeTextIndexCore((Folder() + "src").c_str(), (Folder() + "dst").c_str(), 65536, nullptr),
            DBERROR_INDEX);
  struct stat st;
  for (const char* ext : {".inx", ".in2", ".cdc", ".edc", ".fdx", ".f03", ".f04"})
    EXPECT_NE(stat((Folder() + "dst" + ext).c_str(), &st), 0) << ext;
  EXPECT_NE(stat((Folder() + "src.1").c_str(), &st), 0);
}

}  // namespace
