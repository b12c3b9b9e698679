// Merging an append index into the current index: answers as one index
// of all documents, the empty current index, document order, the shared
// document, shifted postings positions, cancels and short writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbcore/util/longaction.h"
#include "fulltext/index/postings.h"
#include "fulltext/manage/idb.h"
#include "fulltext/manage/textindexops.h"
#include "fulltext/testutil/searchindex_test_util.h"
#include "fulltext/text/lebytes.h"
#include "fulltext/text/textfile.h"
#include "platform/testsupport.h"

using namespace fttest;

namespace {

// Builds the two bytes of a GB2312 ideograph with 90 second bytes to each first byte: 0 gives B0
// A1, and 95 gives B1 A6.
std::string Ideograph(int i) {
  std::string s(2, '\0');
  s[0] = (char)(0xB0 + i / 90);
  s[1] = (char)(0xA1 + i % 90);
  return s;
}

// Documents `first`.. of title, body, category, tags and note.
std::vector<SEARCH_DOC> Generate(unsigned seed, DWORD first, int count) {
  std::mt19937 rng(seed);
  auto text = [&](int lo, int hi) {
    std::string s;
    int n = lo + (int)(rng() % (unsigned)(hi - lo + 1));
    // About one piece in ten is a token such as t123 set off by spaces, the others are single
    // ideographs out of 60. Queries draws from the same ranges, so that its words can occur in the
    // documents.
    for (int k = 0; k < n; k++) s += rng() % 10 == 0 ? " t" + std::to_string(rng() % 300) + " " : Ideograph(rng() % 60);
    return s;
  };
  std::vector<SEARCH_DOC> docs;
  for (int i = 0; i < count; i++) {
    SEARCH_DOC d;
    d.no = first + (DWORD)i;
    // The two tags come from separate ranges, 0 to 8 and 10 to 18, so a document does not carry
    // the same tag twice.
    std::string tags = "签" + Ideograph(rng() % 9) + ";签" + Ideograph(10 + rng() % 9);
    d.fields = {text(2, 6), text(6, 20), "类" + Ideograph(rng() % 8), tags, text(0, 2)};
    docs.push_back(d);
  }
  return docs;
}

// The fixed seed gives the same queries on each run. They mix plain words, two words joined by an
// operator, and words combined with a category or tag value.
std::vector<std::string> Queries(unsigned seed, int count) {
  std::mt19937 rng(seed);
  auto word = [&]() {
    if (rng() % 4 == 0) return "t" + std::to_string(rng() % 300);
    return Ideograph(rng() % 60) + Ideograph(rng() % 60);
  };
  const char* ops[] = {"AND", "OR", "SUB", "XOR", "PRE/N=6", "NEAR/N=6"};
  std::vector<std::string> out;
  for (int i = 0; i < count; i++) {
    switch (rng() % 4) {
      case 0:
        out.push_back(word());
        break;
      case 1:
        out.push_back(word() + " " + ops[rng() % 6] + " " + word());
        break;
      case 2:
        out.push_back("#cat=类" + Ideograph(rng() % 8) + " AND " + word());
        break;
      default:
        out.push_back("#tags=签" + Ideograph(10 + rng() % 9) + " OR " + word());
    }
  }
  return out;
}

// For each query, a list of pairs of document number and hit count. Comparing two of these
// therefore checks documents, counts and order together.
typedef std::vector<std::vector<std::pair<LONG, LONG>>> ANSWERS;

ANSWERS Answer(const std::string& folder, const char* name, const std::vector<std::string>& queries) {
  ANSWERS out;
  CSearchIndex index;
  EXPECT_EQ(index.Open(folder, name), 0) << name;
  for (const std::string& q : queries) {
    std::unique_ptr<CTextResult> r = index.Search(q.c_str());
    // A missing result is accepted only when the search reports no error, and is then recorded as
    // an empty list.
    EXPECT_TRUE(r || index.Core().GetSearchError() == 0) << q;
    out.push_back(r ? ResultPairs(*r) : std::vector<std::pair<LONG, LONG>>());
  }
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<int> g_reports;
// The index of the report that answers with a stop; -1 matches none, since the first report has
// index 0.
int g_stopAt = -1;
int Record(int percent, CLongAction*) {
  g_reports.push_back(percent);
  return (int)g_reports.size() - 1 == g_stopAt ? 0 : 1;
}

const char* const MEMBERS[] = {".inx", ".in2", ".cdc", ".edc", ".fdx", ".f03", ".f04"};

class MergeTest : public qeltest::TempDirTest {
 protected:
  std::string Folder() const { return m_dir.string() + "/"; }
  std::string At(const char* name) const { return Folder() + name; }
  int Build(const char* name, const std::vector<SEARCH_DOC>& docs, int segments) {
    return BuildSearchIndex(Folder(), name, Options(true), Items(), docs, segments);
  }
  // Calls the engine directly, so the tests see its own codes. Unlike MergeTextIndexCore it
  // neither deletes the append index after success nor clears away a failed target.
  int Merge(const char* current, const char* append, const char* target, DWORD buffer = 65536) {
    IDB index(Folder().c_str(), target);
    index.OpenNoEngine();
    g_reports.clear();
    return index.MergeFrom(At(current).c_str(), At(append).c_str(), buffer, Record, nullptr);
  }
  void TearDown() override {
    // Reset here because a failed assertion can leave a test before it does so itself, and the
    // next merge would then be stopped.
    g_stopAt = -1;
    qeltest::TempDirTest::TearDown();
  }
};

// The append index has three segments and so goes through the work copy, which adds one row to the
// current five: six in all. The reference index, built in one go from the same documents, gives
// the expected answers.
TEST_F(MergeTest, FiveAndThreeSegmentsAnswerAsOneIndex) {
  std::vector<SEARCH_DOC> all = Generate(5, 1, 3000);
  std::vector<SEARCH_DOC> head(all.begin(), all.begin() + 2000), tail(all.begin() + 2000, all.end());
  ASSERT_EQ(Build("cur", head, 5), 0);
  ASSERT_EQ(Build("app", tail, 3), 0);
  ASSERT_EQ(Build("ref", all, 1), 0);
  std::string currentBytes = ReadFileBytes(At("cur.in2")) + ReadFileBytes(At("cur.inx"));
  std::vector<std::string> queries = Queries(6, 120);
  ANSWERS reference = Answer(Folder(), "ref", queries);

  CLongAction action;
  ASSERT_EQ(MergeTextIndexCore(At("cur").c_str(), At("app").c_str(), At("tgt").c_str(), 65536, &action),
            DBERROR_NULL);
  EXPECT_EQ(action.Process(), 100u);
  EXPECT_TRUE(TextIndexExists(At("tgt").c_str()));
  IDB merged(At("tgt").c_str());
  ASSERT_TRUE(merged.ReadInfo());
  EXPECT_EQ(merged.Info().segmentCount, 6u);
  EXPECT_EQ(merged.Info().firstDoc, 1u);
  EXPECT_EQ(merged.Info().lastDoc, 3000u);
  CTextIndexCore segments;
  ASSERT_EQ(segments.LoadSegmentTable(At("tgt.in2").c_str()), 0);
  ASSERT_EQ(segments.GetSegments().size(), 6u);
  // The last row must cover the whole append index, documents 2001 to 3000, although it was built
  // in three segments.
  EXPECT_EQ(segments.GetSegments()[5].firstDoc, 2001u);
  EXPECT_EQ(segments.GetSegments()[5].lastDoc, 3000u);
  EXPECT_EQ(segments.GetSegments()[5].docCount, 1000u);
  EXPECT_EQ(Answer(Folder(), "tgt", queries), reference);
  // The append index and its work copy are gone; the current one is as it was.
  for (const char* ext : MEMBERS) {
    EXPECT_FALSE(Exists(At("app") + ext)) << ext;
    EXPECT_FALSE(Exists(At("app_t") + ext)) << ext;
  }
  // The merge works on a copy, so the bytes of the current index must not change.
  EXPECT_EQ(ReadFileBytes(At("cur.in2")) + ReadFileBytes(At("cur.inx")), currentBytes);
  // The merged index rewrites into one segment with the same answers.
  EXPECT_EQ(OptimizeTextIndexCore(At("tgt").c_str(), At("one").c_str(), 65536, nullptr), DBERROR_NULL);
  EXPECT_EQ(Answer(Folder(), "one", queries), reference);
}

TEST_F(MergeTest, EmptyCurrentGivesACopyOfTheAppendIndex) {
  ASSERT_EQ(Build("cur", {}, 1), 0);
  ASSERT_EQ(Build("app", Generate(7, 1, 200), 2), 0);
  ASSERT_EQ(Merge("cur", "app", "tgt"), 0);
  // The copy is byte for byte and keeps both segments, as this case returns before the append
  // index would be rewritten into one.
  for (const char* ext : MEMBERS) EXPECT_EQ(ReadFileBytes(At("tgt") + ext), ReadFileBytes(At("app") + ext)) << ext;
  EXPECT_FALSE(Exists(At("app_t.inx")));
}

TEST_F(MergeTest, AppendIndexBelowTheCurrentsLastDocument) {
  ASSERT_EQ(Build("cur", Generate(8, 1, 100), 1), 0);
  // Document 99 lies below the current index's last document, 100. The order is checked before
  // anything is copied or rewritten, so neither a target nor a work copy may appear.
  ASSERT_EQ(Build("app", Generate(9, 99, 50), 2), 0);
  EXPECT_EQ(Merge("cur", "app", "tgt"), TEXTERR_MERGEORDER);
  EXPECT_EQ(MergeTextIndexCore(At("cur").c_str(), At("app").c_str(), At("tgt").c_str(), 65536, nullptr),
            DBERROR_INDEX);
  for (const char* ext : MEMBERS) EXPECT_FALSE(Exists(At("tgt") + ext)) << ext;
  EXPECT_TRUE(TextIndexExists(At("app").c_str()));
  EXPECT_FALSE(Exists(At("app_t.inx")));
  // Incomplete sources.
  EXPECT_EQ(Merge("none", "app", "tgt"), TEXTERR_INCOMPLETE);
  EXPECT_EQ(Merge("cur", "none", "tgt"), TEXTERR_INCOMPLETE);
  // A target that is one of the sources is refused and deletes nothing.
  ASSERT_EQ(Build("late", Generate(9, 101, 20), 1), 0);
  for (const char* target : {"cur", "late"}) {
    EXPECT_EQ(MergeTextIndexCore(At("cur").c_str(), At("late").c_str(), At(target).c_str(), 65536, nullptr),
              DBERROR_INDEX);
    EXPECT_TRUE(TextIndexExists(At(target).c_str())) << target;
  }
  // Indexes of another form are not merged.
  TEXT_INDEX_INFO single = Options(false);
  ASSERT_EQ(BuildSearchIndex(Folder(), "other", single, Items(), Generate(9, 101, 20), 1), 0);
  EXPECT_EQ(Merge("cur", "other", "tgt"), TEXTERR_INCOMPLETE);
}

// The append index begins at the current index's last document: that
// document is in two segments and counts once, its hits added.
TEST_F(MergeTest, SharedDocumentCountsOnce) {
  // The current index holds documents 1 to 100 and the append index 100 to 149, so current[99] and
  // append[0] are both document 100. The word is also put into documents 11 and 120.
  std::vector<SEARCH_DOC> current = Generate(10, 1, 100), append = Generate(11, 100, 50);
  current[99].fields[1] = "共同" + current[99].fields[1];
  append[0].fields[1] = "共同共同" + append[0].fields[1];
  current[10].fields[1] = "共同" + current[10].fields[1];
  append[20].fields[1] = "共同" + append[20].fields[1];
  ASSERT_EQ(Build("cur", current, 2), 0);
  ASSERT_EQ(Build("app", append, 1), 0);
  ANSWERS before = Answer(Folder(), "cur", {"共同"});
  ANSWERS added = Answer(Folder(), "app", {"共同"});
  ASSERT_EQ(Merge("cur", "app", "tgt"), 0);
  ANSWERS after = Answer(Folder(), "tgt", {"共同"});
  // Documents 11, 100 and 120. The first pair comes from the current index unchanged, the last
  // from the append index, and document 100 carries the sum of both hit counts.
  ASSERT_EQ(after[0].size(), 3u);
  EXPECT_EQ(after[0][0], before[0][0]);
  EXPECT_EQ(after[0][1].first, 100);
  EXPECT_EQ(after[0][1].second, before[0][1].second + added[0][0].second);
  EXPECT_EQ(after[0][2], added[0][1]);
  IDB merged(At("tgt").c_str());
  ASSERT_TRUE(merged.ReadInfo());
  EXPECT_EQ(merged.Info().lastDoc, 149u);
  // The rewrite into one segment cannot join two entries of one document
  // yet: it refuses, and the merged index stays as it is.
  std::string mergedBytes = ReadFileBytes(At("tgt.in2"));
  EXPECT_EQ(OptimizeTextIndexCore(At("tgt").c_str(), At("one").c_str(), 65536, nullptr), DBERROR_INDEX);
  EXPECT_FALSE(Exists(At("one.inx")));
  EXPECT_EQ(ReadFileBytes(At("tgt.in2")), mergedBytes);
  EXPECT_EQ(Answer(Folder(), "tgt", {"共同"}), after);
}

// The shifted postings positions need more bits than the append index's
// own: the term entries grow and still decode.
TEST_F(MergeTest, ShiftedPositionsNeedMoreBits) {
  std::vector<SEARCH_DOC> all = Generate(12, 1, 2400);
  std::vector<SEARCH_DOC> head(all.begin(), all.begin() + 2000), tail(all.begin() + 2000, all.end());
  ASSERT_EQ(Build("cur", head, 1), 0);
  ASSERT_EQ(Build("app", tail, 1), 0);
  ASSERT_EQ(Build("ref", all, 1), 0);
  IDB current(At("cur").c_str()), append(At("app").c_str());
  ASSERT_TRUE(current.ReadInfo());
  ASSERT_TRUE(append.ReadInfo());
  // Positions behind this end need more than 16 bits, which makes the coded fields of the shifted
  // entries longer.
  ASSERT_GT(current.Info().inxEnd, 1u << 16);
  CTextIndexCore a, c;
  ASSERT_EQ(a.LoadSegmentTable(At("app.in2").c_str()), 0);
  ASSERT_EQ(c.LoadSegmentTable(At("cur.in2").c_str()), 0);
  // The bytes from the first term entry to the segment table: the end of the file less the 4-byte
  // count, the single row and the start of the entries. The merged figure below takes off two rows
  // and starts at the second segment, so both measure the same entries.
  ULONGLONG appendEntries = append.Info().in2End - 4 - TEXT_SEGMENT_SIZE - a.GetSegments()[0].in2Pos;
  ASSERT_EQ(Merge("cur", "app", "tgt"), 0);
  CTextIndexCore t;
  ASSERT_EQ(t.LoadSegmentTable(At("tgt.in2").c_str()), 0);
  ASSERT_EQ(t.GetSegments().size(), 2u);
  IDB merged(At("tgt").c_str());
  ASSERT_TRUE(merged.ReadInfo());
  ULONGLONG mergedEntries = merged.Info().in2End - 4 - 2 * TEXT_SEGMENT_SIZE - t.GetSegments()[1].in2Pos;
  EXPECT_GT(mergedEntries, appendEntries) << "entries grew by whole bytes";
  // The append index's postings start right behind its record, and the shift moves that position
  // exactly to the old end.
  EXPECT_EQ(t.GetSegments()[1].inxPos, current.Info().inxEnd);
  std::vector<std::string> queries = Queries(13, 80);
  EXPECT_EQ(Answer(Folder(), "tgt", queries), Answer(Folder(), "ref", queries));
}

class StopNow : public CLongAction {
 public:
  // Sets the cancel flag from 30 percent on, so the merge is stopped through the action rather
  // than through the return value of Record.
  void CallBack() override {
    if (Process() >= 30) SetCancel(1);
  }
};

TEST_F(MergeTest, CancelLeavesNoTarget) {
  ASSERT_EQ(Build("cur", Generate(14, 1, 500), 2), 0);
  ASSERT_EQ(Build("app", Generate(15, 501, 500), 2), 0);
  // Stops at the sixth report. The first is the 0 sent before the copying, whose answer is not
  // looked at; the others come from the walk over the term tables.
  g_stopAt = 5;
  EXPECT_EQ(Merge("cur", "app", "tgt"), TEXTERR_CANCEL);
  g_stopAt = -1;
  // Nothing is reported after the stop, not even the final 100.
  EXPECT_EQ(g_reports.size(), 6u);
  EXPECT_FALSE(Exists(At("app_t.inx")));
  StopNow action;
  EXPECT_EQ(MergeTextIndexCore(At("cur").c_str(), At("app").c_str(), At("tgt").c_str(), 65536, &action),
            DBERROR_INDEX);
  for (const char* ext : MEMBERS) EXPECT_FALSE(Exists(At("tgt") + ext)) << ext;
  EXPECT_TRUE(TextIndexExists(At("app").c_str()));
  EXPECT_FALSE(Exists(At("app_t.inx")));
  // Progress rises from 0 to 100 and never passes it.
  ASSERT_EQ(Merge("cur", "app", "tgt"), 0);
  EXPECT_EQ(g_reports.front(), 0);
  EXPECT_EQ(g_reports.back(), 100);
  // Equal neighbours are allowed, because the walk can report 0 again after the opening 0.
  for (size_t i = 1; i < g_reports.size(); i++) EXPECT_LE(g_reports[i - 1], g_reports[i]);
}

// The first write of the appended postings comes up short once.
class CShortWriteLayer : public CTextFileLayer {
 public:
  std::string path;
  int64_t from = 0;
  int failures = 0;
  // Maps descriptors to the paths they were opened with, since Write is given only the descriptor.
  // A number used again takes the newer path.
  std::map<int, std::string> names;
  int Open(const char* p, int flags, int permission) override {
    int fd = CTextFileLayer::Open(p, flags, permission);
    if (fd > 0) names[fd] = p;
    return fd;
  }
  long long Write(int fd, const void* buffer, size_t count) override {
    // Fails one write to the chosen file at or behind `from`. Seeking by 0 from the current
    // position asks for the position without moving it. No byte is written in that case, so a
    // retry can begin at the same place.
    if (failures == 0 && names[fd] == path && CTextFileLayer::Seek(fd, 0, SEEK_CUR) >= from && count > 1) {
      failures++;
      errno = ENOSPC;
      return -1;
    }
    return CTextFileLayer::Write(fd, buffer, count);
  }
};

int g_answer = DISKFULL_RETRY;
int g_asked = 0;
// The disk-full handler. It shares its name with the search helper above, and SetDiskFullHandler
// picks this one by its parameter types.
int Answer(void*, const char*, const char*) {
  g_asked++;
  return g_answer;
}

TEST_F(MergeTest, ShortWriteRetryOrAbort) {
  std::vector<SEARCH_DOC> all = Generate(16, 1, 600);
  ASSERT_EQ(Build("cur", std::vector<SEARCH_DOC>(all.begin(), all.begin() + 400), 2), 0);
  ASSERT_EQ(Build("app", std::vector<SEARCH_DOC>(all.begin() + 400, all.end()), 1), 0);
  // Made with the fixture's Merge, which leaves the append index in place for the runs below.
  ASSERT_EQ(Merge("cur", "app", "plain"), 0);
  IDB current(At("cur").c_str());
  ASSERT_TRUE(current.ReadInfo());
  for (int answer : {DISKFULL_RETRY, DISKFULL_ABORT}) {
    SCOPED_TRACE(answer);
    CShortWriteLayer layer;
    layer.path = At("tgt.inx");
    // The copied postings end here, so the copy itself passes and the first write of appended
    // postings fails.
    layer.from = (int64_t)current.Info().inxEnd;
    g_answer = answer;
    g_asked = 0;
    CTextFileLayer* old = SetTextFileLayer(&layer);
    void* oldContext;
    DISKFULL_HANDLER oldHandler = SetDiskFullHandler(Answer, nullptr, &oldContext);
    DBERROR rc = MergeTextIndexCore(At("cur").c_str(), At("app").c_str(), At("tgt").c_str(), 65536, nullptr);
    // The old handler and layer are put back before any assertion can leave the loop, because the
    // layer is a local object.
    SetDiskFullHandler(oldHandler, oldContext);
    SetTextFileLayer(old);
    EXPECT_EQ(layer.failures, 1);
    EXPECT_EQ(g_asked, 1);
    if (answer == DISKFULL_RETRY) {
      ASSERT_EQ(rc, DBERROR_NULL);
      // After a retry the result must equal the undisturbed merge byte for byte, with no gap or
      // doubled piece.
      for (const char* ext : MEMBERS) EXPECT_EQ(ReadFileBytes(At("tgt") + ext), ReadFileBytes(At("plain") + ext)) << ext;
      // The append index is gone after a merge: build it again.
      ASSERT_EQ(Build("app", std::vector<SEARCH_DOC>(all.begin() + 400, all.end()), 1), 0);
    } else {
      EXPECT_EQ(rc, DBERROR_INDEX);
      // The files left by the retry round have the same names, so this also shows that an aborted
      // merge removes what stood at the target before.
      for (const char* ext : MEMBERS) EXPECT_FALSE(Exists(At("tgt") + ext)) << ext;
      EXPECT_TRUE(TextIndexExists(At("app").c_str()));
    }
  }
}

}  // namespace
