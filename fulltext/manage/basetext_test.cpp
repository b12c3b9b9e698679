// Indexing a base's records into its full-text index: the policy's
// decisions, records added one by one against a brute-force search, the
// rebuild, direct mode and the keep-buffer mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/base/textparam.h"
#include "dbcore/record/recbase.h"
#include "dbcore/record/recnoset.h"
#include "dbcore/storage/qbase.h"
#include "dbcore/record/rdfield.h"
#include "fulltext/dict/entryhead.h"
#include "fulltext/dict/termdict.h"
#include "fulltext/index/textindexcore.h"
#include "fulltext/manage/idb.h"
#include "fulltext/text/textfile.h"
#include "dbcore/util/longaction.h"
#include "dbcore/util/tempfile.h"
#include <fstream>
#include "platform/testsupport.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two-byte GBK characters only, so a brute-force match is a substring at an
// even offset.
const char* const kWords[] = {"中国", "经济", "世界", "发展", "人民", "文化", "科学", "历史",
                              "城市", "农业", "工业", "教育", "技术", "社会", "自然", "音乐"};
const char* const kQueries[] = {"中国", "经济", "世界", "发展", "人民", "文化", "历史", "技术",
                                "国经", "音乐", "农", "学历"};

struct Rec {
  DWORD no;
  std::string title, body;
  bool live = true;
};

bool Holds(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    if (at % 2 == 0) return true;
  return false;
}

int Collect(LONG_PTR value, RECNO& entry) {
  reinterpret_cast<std::set<DWORD>*>(value)->insert(entry.m_nNo);
  return 1;
}

// Copying records is the base's own step of Pack; the test calls it directly.
class CCopyingBase : public CQBase {
 public:
  using CBase::CopyDBRec;
};

class BaseTextTest : public qeltest::TempDirTest {
 protected:
  std::string Folder() const { return m_dir.string() + "/"; }

  void MakeBase(DWORD openFlags = 0) {
    ASSERT_EQ(base.Create((Folder() + "books.QEF").c_str(), openFlags, nullptr), DBERROR_NULL);
    for (const char* name : {"title", "body", "note"}) {
      CField field;
      field.SetName(name);
      field.SetWidth(4000);
      base.SetFieldType(&field, 'C');
      ASSERT_EQ(base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
    }
    ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
  }
  void TextFields() {
    WORD numbers[2] = {base.GetFieldByName("title")->GetNo(), base.GetFieldByName("body")->GetNo()};
    ASSERT_EQ(base.CreateFullTextIndexByNo(numbers, 2, 0, nullptr), DBERROR_NULL) << base.GetError();
  }
  void Settings(WORD startIndex, WORD startMerge, WORD startOpt, DWORD setFlags = 0, DWORD clearFlags = 0) {
    CTextParam param;
    base.GetTextIndexParam(param);
    param.m_wStartIndexCount = startIndex;
    param.m_wStartMergeCount = startMerge;
    param.m_wStartOptCount = startOpt;
    param.m_dwFlag = (param.m_dwFlag | setFlags) & ~clearFlags;
    ASSERT_EQ(base.SetTextIndexParam(param), DBERROR_NULL);
  }

  std::string Text(std::mt19937& rng, int words) {
    std::string out;
    for (int i = 0; i < words; i++) out += kWords[rng() % (sizeof kWords / sizeof *kWords)];
    return out;
  }
  void Add(std::mt19937& rng, DWORD flags = 0) {
    Rec r;
    r.title = Text(rng, 1 + rng() % 3);
    r.body = Text(rng, rng() % 6);
    CRecBase record;
    base.InitRecord(record);
    record.ModifyFieldStringByOrder(1, r.title.data(), DWORD(r.title.size()));
    if (!r.body.empty()) record.ModifyFieldStringByOrder(2, r.body.data(), DWORD(r.body.size()));
    record.ModifyFieldStringByOrder(3, "中国", 4);  // not text-indexed
    ASSERT_EQ(base.AddRecordByOrder(0, &record, flags), DBERROR_NULL) << base.GetError();
    r.no = record.GetNo();
    recs.push_back(r);
  }

  std::unique_ptr<IDB> Current() { return std::unique_ptr<IDB>(base.OpenTextIndex(IDB_SEARCH)); }
  LONGLONG Segments() {
    auto index = Current();
    return index ? index->GetSegmentCount() : -1;
  }

  // Every query through the base equals the brute force over the live
  // records the current and the append index cover.
  void CheckSearch(const char* where) { CheckSearchOf(base, recs, where); }
  void CheckSearchOf(CBase& of, const std::vector<Rec>& model, const char* where, bool titleOnly = false) {
    std::unique_ptr<IDB> index(of.OpenTextIndex(IDB_SEARCH));
    ASSERT_TRUE(index) << where;
    DWORD last = (DWORD)index->GetLastDocNo();
    index.reset(of.OpenAppendIndex(IDB_SEARCH));
    if (index && index->GetLastDocNo() > 0) last = std::max(last, (DWORD)index->GetLastDocNo());
    index.reset();
    for (const char* q : kQueries) {
      std::set<DWORD> want, got;
      for (const Rec& r : model)
        if (r.live && r.no <= last && (Holds(r.title, q) || (!titleOnly && Holds(r.body, q)))) want.insert(r.no);
      CString terms;
      CRecNoSet result;
      ASSERT_EQ(of.SearchForText(q, terms, result, nullptr), DBERROR_NULL) << where << " " << of.GetError();
      result.GetAll(Collect, reinterpret_cast<LONG_PTR>(&got));
      ASSERT_EQ(got, want) << where << " query " << q;
    }
  }

  CQBase base;
  std::vector<Rec> recs;
};

// The decisions of the policy, one table.
TEST_F(BaseTextTest, PolicyTable) {
  MakeBase();
  // A new base's defaults and paths.
  CTextParam param;
  base.GetTextIndexParam(param);
  EXPECT_EQ(param.m_cRecNoBit, 20);
  EXPECT_EQ(param.m_cFieldNoBit, 8);
  EXPECT_EQ(param.m_wStartIndexCount, 1000);
  EXPECT_EQ(param.m_dwBufSize, 1024000u);
  EXPECT_EQ(param.m_wStartMergeCount, 10);
  EXPECT_EQ(param.m_wStartOptCount, 10);
  EXPECT_EQ(param.m_dwFlag, 0xB380u);
  // Stored relative to the base file; read in full beside it.
  EXPECT_STREQ(param.m_strCurPath, "");
  EXPECT_STREQ(param.m_strAppendPath, "_a");
  EXPECT_STREQ(param.m_strMergePath, "_m");
  CString full;
  base.GetCurTextIndexPath(full, 1);
  EXPECT_EQ(std::string(full), Folder() + "books");
  base.GetAppendTextIndexPath(full, 1);
  EXPECT_EQ(std::string(full), Folder() + "books_a");
  base.GetMergeTextIndexPath(full, 1);
  EXPECT_EQ(std::string(full), Folder() + "books_m");
  EXPECT_STREQ(param.m_strTextConj, "_.-");
  CTextParam plain;
  EXPECT_EQ(plain.m_cRecNoBit, 20);
  EXPECT_EQ(plain.m_cFieldNoBit, 3);
  EXPECT_EQ(plain.m_wStartIndexCount, 100);
  EXPECT_EQ(plain.m_dwBufSize, 1000u);
  EXPECT_EQ(plain.m_dwFlag, 0xB380u);
  plain.InitPath("/x/y");
  EXPECT_STREQ(plain.m_strMergePath, "/x/y_m");

  EXPECT_EQ(base.MaxValidTextIndexNo(), 1048575u);
  EXPECT_FALSE(base.TextIndex_NeedAppend(5, REC_FLAG_TEXTINDEX_DIRECTLY)) << "no full-text index yet";
  TextFields();
  struct {
    DWORD lastNo, no, flags;
    int want;
  } cases[] = {
      {1048572, 1048573, 0, 1}, {1048573, 1048574, REC_FLAG_TEXTINDEX_DIRECTLY, 0}, {0, 1048575, 0, 0},
      {100, 1099, 0, 0},        {100, 1100, 0, 1},                                  {100, 1100, 0x800, 0},
      {100, 101, 0x1000, 1},    {100, 101, 0x1800, 0},
  };
  for (const auto& c : cases) {
    base.TextIndex_LastNo() = c.lastNo;
    if (c.lastNo == 1048572) base.TextIndex_StartIndexCount() = 1;
    EXPECT_EQ(base.TextIndex_NeedAppend(c.no, c.flags), c.want) << c.no << " " << c.flags;
    base.TextIndex_StartIndexCount() = 1000;
  }
  base.TextIndex_LastNo() = 0;
  CTextParam wide;
  base.GetTextIndexParam(wide);
  wide.m_cRecNoBit = 32;
  ASSERT_EQ(base.SetTextIndexParam(wide), DBERROR_NULL);
  EXPECT_EQ(base.MaxValidTextIndexNo(), 0xFFFFFFFFu) << "all 32 bits";
  wide.m_cRecNoBit = 20;
  ASSERT_EQ(base.SetTextIndexParam(wide), DBERROR_NULL);

  // Merging: counter 10 with the automatic bit or 0x10000; 0x200 asks the
  // append index; direct mode never merges.
  base.TextIndex_AppendTimes() = 10;
  EXPECT_TRUE(base.TextIndex_NeedMerge(0));
  Settings(1000, 10, 10, 0, DBFLAG_TEXT_AUTOMERGE);
  EXPECT_FALSE(base.TextIndex_NeedMerge(0));
  EXPECT_TRUE(base.TextIndex_NeedMerge(0x10000));
  EXPECT_FALSE(base.TextIndex_NeedMerge(0x200)) << "no append index";
  base.TextIndex_AppendTimes() = 0;
  Settings(1000, 10, 10, DBFLAG_TEXT_AUTOMERGE);

  // 0x400 and 0x20000 on an index of one segment: nothing to optimise.
  std::mt19937 rng(7);
  for (int i = 0; i < 5; i++) Add(rng, REC_FLAG_TEXTINDEX_NOTADD);
  ASSERT_EQ(base.CompleteTextIndex(0x200, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(Segments(), 1);
  base.TextIndex_MergeTimes() = 10;
  EXPECT_FALSE(base.TextIndex_NeedOpt(0x400));
  EXPECT_FALSE(base.TextIndex_NeedOpt(0x20000));
  CheckSearch("completed");

  // 0x4000: the add is flushed but neither merged nor optimised; the next
  // add merges.
  base.TextIndex_MergeTimes() = 0;
  Settings(1, 10, 10);
  base.TextIndex_AppendTimes() = 9;
  Add(rng, REC_FLAG_TEXTINDEX_NOMERGEOPT);
  EXPECT_EQ(base.TextIndex_AppendTimes(), 10) << "flushed, not merged";
  EXPECT_EQ(base.TextIndex_LastNo(), 6u);
  Add(rng);
  EXPECT_EQ(base.TextIndex_AppendTimes(), 0) << "merged";
  EXPECT_EQ(Segments(), 2);
  CheckSearch("merged after 0x4000");

  // Direct mode: 0x200 still gives no merge, and every add goes in at once.
  Settings(1000, 10, 10, DBFLAG_TEXT_DIRECT);
  EXPECT_FALSE(base.TextIndex_NeedMerge(0x200));
  EXPECT_TRUE(base.TextIndex_NeedAppend(6, 0));
  const WORD before = base.TextIndex_MergeTimes() = 0;
  for (int i = 0; i < 3; i++) Add(rng);
  EXPECT_EQ(base.TextIndex_MergeTimes(), before + 3);
  EXPECT_EQ(base.TextIndex_LastNo(), 10u);
  EXPECT_EQ(Segments(), 5);
  EXPECT_FALSE(TextIndexExists((Folder() + "books_a").c_str())) << "no append index in direct mode";
  CheckSearch("direct");
  EXPECT_TRUE(base.TextIndex_NeedOpt(0x400));
  ASSERT_EQ(base.OptimizeTextIndex(0x400, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(Segments(), 1);
  CheckSearch("optimised");
}

// Records one by one with start counts 100, 10 and 3: appends, merges and
// the optimisation where the counters say, and the search right after each.
TEST_F(BaseTextTest, RecordsOneByOne) {
  const unsigned seed = std::random_device{}();
  std::printf("BaseTextTest.RecordsOneByOne seed %u (QEL_BASETEXT_SEED replays)\n", seed);
  const char* fixed = std::getenv("QEL_BASETEXT_SEED");
  std::mt19937 rng(fixed ? (unsigned)std::strtoul(fixed, nullptr, 10) : seed);
  MakeBase();
  TextFields();
  Settings(100, 10, 3);
  DWORD lastNo = 0, appends = 0, merges = 0;
  int stepsSeen = 0;
  for (DWORD n = 1; n <= 3500; n++) {
    ASSERT_NO_FATAL_FAILURE(Add(rng));
    bool step = false;
    if (n - lastNo >= 100) {
      lastNo = n;
      appends++;
      step = true;
      if (appends == 10) {
        appends = 0;
        merges++;
        if (merges == 3) merges = 0;
      }
    }
    ASSERT_EQ(base.TextIndex_LastNo(), lastNo) << n;
    ASSERT_EQ(base.TextIndex_AppendTimes(), appends) << n;
    ASSERT_EQ(base.TextIndex_MergeTimes(), merges) << n;
    if (step && n % 1000 == 0) {
      // The first merge copies the append index's 10 segments, the second
      // adds its 10 as one more; the third merge is optimised into one.
      EXPECT_EQ(Segments(), n == 1000 ? 10 : n == 2000 ? 11 : 1) << n;
    }
    if (n >= 1000 && (step || n % 97 == 0)) {
      ASSERT_NO_FATAL_FAILURE(CheckSearch(("record " + std::to_string(n)).c_str()));
      stepsSeen++;
    }
  }
  EXPECT_GT(stepsSeen, 25);
  // Completing merges the rest; then every record is found.
  ASSERT_EQ(base.CompleteTextIndex(0x200, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(base.TextIndex_LastNo(), 3500u);
  CheckSearch("completed");
}

// Records indexed since the last merge lie in the append index: a search
// finds them beside the current index's ones, with the answers and hit
// counts the merged index gives afterwards (complements and restrictions
// over both indexes included).
TEST_F(BaseTextTest, AppendIndexIsSearchedBesideTheCurrent) {
  MakeBase();
  TextFields();
  Settings(1, 100, 100);
  const char* const texts[][2] = {{"中国经济", "世界发展"}, {"文化", "中国历史"}, {"音乐", ""},
                                  {"科学技术", "中国"},     {"中国音乐", "文化"}, {"经济", "历史"},
                                  {"中国", "中国中国"}};
  for (int i = 0; i < 7; i++) {
    CRecBase record;
    base.InitRecord(record);
    std::string title = texts[i][0], body = texts[i][1];
    record.ModifyFieldStringByOrder(1, title.data(), DWORD(title.size()));
    if (!body.empty()) record.ModifyFieldStringByOrder(2, body.data(), DWORD(body.size()));
    ASSERT_EQ(base.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << base.GetError();
    if (i == 3) {
      ASSERT_EQ(base.CompleteTextIndex(0x200, nullptr), DBERROR_NULL) << base.GetError();
    }
  }
  ASSERT_EQ(Current()->GetLastDocNo(), 4);
  std::unique_ptr<IDB> append(base.OpenAppendIndex(IDB_SEARCH));
  ASSERT_TRUE(append);
  ASSERT_EQ(append->GetFirstDocNo(), 5);
  ASSERT_EQ(append->GetLastDocNo(), 7);
  append.reset();

  struct Query {
    const char* expression;
    std::vector<DWORD> restriction, docs;
  };
  const Query queries[] = {
      {"中国", {}, {1, 2, 4, 5, 7}},
      {"中国 OR 音乐", {}, {1, 2, 3, 4, 5, 7}},
      {"中国 SUB 文化", {}, {1, 4, 7}},
      {"!中国", {}, {3, 6}},
      {"中国/FLD=title", {}, {1, 5, 7}},
      {"中国", {2, 6, 7}, {2, 7}},
  };
  auto run = [&](const Query& q, std::map<DWORD, DWORD>& hits) {
    CRecNoSet restriction, result;
    for (DWORD no : q.restriction) restriction.AddNo(RECNO(no, 1, 0));
    CString terms;
    ASSERT_EQ(base.SearchForText(q.expression, terms, result, &restriction), DBERROR_NULL) << base.GetError();
    EXPECT_FALSE(terms.IsEmpty());
    result.GetAll(
        [](LONG_PTR value, RECNO& entry) {
          (*reinterpret_cast<std::map<DWORD, DWORD>*>(value))[entry.m_nNo] = entry.m_nHit;
          return 1;
        },
        reinterpret_cast<LONG_PTR>(&hits));
  };
  std::vector<std::map<DWORD, DWORD>> before;
  for (const Query& q : queries) {
    SCOPED_TRACE(q.expression);
    std::map<DWORD, DWORD> hits;
    ASSERT_NO_FATAL_FAILURE(run(q, hits));
    std::vector<DWORD> docs;
    for (const auto& [no, count] : hits) docs.push_back(no);
    EXPECT_EQ(docs, q.docs);
    before.push_back(hits);
  }
  ASSERT_EQ(base.CompleteTextIndex(0x200, nullptr), DBERROR_NULL) << base.GetError();
  ASSERT_EQ(Current()->GetLastDocNo(), 7);
  for (size_t i = 0; i < std::size(queries); i++) {
    SCOPED_TRACE(queries[i].expression);
    std::map<DWORD, DWORD> hits;
    ASSERT_NO_FATAL_FAILURE(run(queries[i], hits));
    EXPECT_EQ(hits, before[i]) << "the merged index answers otherwise";
  }
}

// With the defaults nothing is indexed before record 1000.
TEST_F(BaseTextTest, DefaultsWaitForAThousand) {
  MakeBase();
  TextFields();
  std::mt19937 rng(11);
  for (int n = 1; n < 1000; n++) Add(rng);
  EXPECT_EQ(base.TextIndex_LastNo(), 0u);
  EXPECT_FALSE(TextIndexExists((Folder() + "books_a").c_str()));
  Add(rng);
  EXPECT_EQ(base.TextIndex_LastNo(), 1000u);
  EXPECT_EQ(base.TextIndex_AppendTimes(), 1);
  IDB append((Folder() + "books_a").c_str());
  EXPECT_EQ(append.GetSegmentCount(), 1);
  EXPECT_EQ(append.GetFirstDocNo(), 1);
  EXPECT_EQ(append.GetLastDocNo(), 1000);
}

// The rebuild and the choice of fields give one segment, the same answers
// and the log beside the base.
TEST_F(BaseTextTest, RebuildAndCreateByNumber) {
  MakeBase();
  std::mt19937 rng(5);
  for (int n = 0; n < 2000; n++) Add(rng);
  TextFields();
  EXPECT_EQ(Segments(), 1);
  CheckSearch("created");
  EXPECT_TRUE(Exists(Folder() + "books.log"));
  for (int n = 0; n < 300; n++) Add(rng, REC_FLAG_TEXTINDEX_NOTADD);
  ASSERT_EQ(base.RebuildTextIndex(nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(Segments(), 1);
  EXPECT_EQ(base.TextIndex_LastNo(), 2300u);
  EXPECT_EQ(base.TextIndex_AppendTimes(), 0);
  EXPECT_EQ(base.TextIndex_MergeTimes(), 1) << "the build's one flush is a direct write";
  CheckSearch("rebuilt");
  // Deleting removes all three indexes.
  ASSERT_EQ(base.DeleteTextIndex(), DBERROR_NULL);
  EXPECT_FALSE(base.TextIdx());
  EXPECT_FALSE(TextIndexExists((Folder() + "books").c_str()));
  EXPECT_FALSE(TextIndexExists((Folder() + "books_a").c_str()));
  EXPECT_FALSE(base.GetFieldByName("title")->TextIndex());
}

// Keep-buffer mode with writes that skip indexing in between never indexes
// a document twice; closing the base flushes the buffer.
TEST_F(BaseTextTest, KeepBufferNeverTwice) {
  MakeBase(DB_OPEN_TEXTINDEX_USEBUF);
  TextFields();
  Settings(50, 100, 100, DBFLAG_TEXT_DIRECT);
  std::mt19937 rng(3);
  for (int n = 1; n <= 400; n++) {
    Add(rng, (n % 7 == 0) ? REC_FLAG_TEXTINDEX_NOTADD : REC_FLAG_TEXTINDEX_USEBUF);
    // Deleted records leave gaps in the numbers the walks meet. A record
    // already handed to the buffer keeps its document (documents are never
    // taken out); one written with 0x800 is never indexed.
    if (n % 11 == 0) {
      ASSERT_EQ(base.DeleteRecordByNo(recs.back().no, 0, nullptr), DBERROR_NULL);
      if (n % 7 == 0) recs.back().live = false;
    }
  }
  ASSERT_EQ(base.FlushTextIndexBuf(0, nullptr), DBERROR_NULL);
  EXPECT_EQ(base.TextIndex_LastNo(), 400u);
  // Every document once: segments in ascending, disjoint ranges whose
  // documents add up to the records handed over.
  auto once = [&](const char* where) {
    CString path;
    base.GetCurTextIndexPath(path, 1);
    CTextIndexCore core;
    ASSERT_EQ(core.LoadSegmentTable((std::string(path) + ".in2").c_str()), 0) << where;
    DWORD docs = 0, last = 0;
    for (const TEXT_SEGMENT& segment : core.GetSegments()) {
      EXPECT_GT(segment.firstDoc, last) << where;
      EXPECT_LE(segment.firstDoc, segment.lastDoc) << where;
      last = segment.lastDoc;
      docs += segment.docCount;
    }
    DWORD want = 0;
    for (const Rec& r : recs) want += r.live && r.no <= last;
    EXPECT_EQ(docs, want) << where;
  };
  once("kept buffer");
  CheckSearch("kept buffer");
  ASSERT_EQ(base.AppendAllTextIndex(0, nullptr), DBERROR_NULL);
  once("appended");
  CheckSearch("appended");
  ASSERT_EQ(base.OptimizeTextIndex(0x400, nullptr), DBERROR_NULL) << base.GetError();
  CheckSearch("optimised");
}

// Every write fails while armed; the disk-full question is answered Abort.
class CFullDisk : public CTextFileLayer {
 public:
  bool armed = false;
  long long Write(int fd, const void* buffer, size_t count) override {
    if (armed) {
      errno = ENOSPC;
      return -1;
    }
    return CTextFileLayer::Write(fd, buffer, count);
  }
};

class CCancelAfter : public CLongAction {
 public:
  explicit CCancelAfter(DWORD n) : m_n(n) {}
  void CallBack() override {
    if (Process() > m_n) SetCancel(1);
  }
  DWORD m_n;
};

// A disk-full answered Abort gives 31 and keeps the documents and the
// counters; the next flush writes them. A cancel during the walk gives 50.
TEST_F(BaseTextTest, DiskFullAndCancel) {
  MakeBase(DB_OPEN_TEXTINDEX_USEBUF);
  TextFields();
  std::mt19937 rng(9);
  for (int n = 0; n < 10; n++) Add(rng, REC_FLAG_TEXTINDEX_NOTADD);
  ASSERT_EQ(base.AppendAllTextIndex(0, nullptr), DBERROR_NULL);
  ASSERT_EQ(base.TextIndex_LastNo(), 10u);
  for (int n = 0; n < 50; n++) Add(rng, REC_FLAG_TEXTINDEX_NOTADD);
  // The append index's files before the failed flush.
  const std::string stem = Folder() + "books_a";
  std::map<std::string, std::string> before;
  for (const char* ext : {".inx", ".in2", ".dic", ".cdc", ".edc"})
    if (Exists(stem + ext)) before[ext] = ReadAll(stem + ext);
  ASSERT_GE(before.size(), 3u);
  CFullDisk disk;
  CTextFileLayer* old = SetTextFileLayer(&disk);
  disk.armed = true;
  const DBERROR failed = base.AppendAllTextIndex(0, nullptr);
  disk.armed = false;
  SetTextFileLayer(old);
  EXPECT_EQ(failed, DBERROR_TEXTINDEX);
  EXPECT_STREQ(base.GetError(), "添加全文索引出错");
  EXPECT_EQ(base.TextIndex_LastNo(), 10u);
  EXPECT_EQ(base.TextIndex_AppendTimes(), 1);
  // Regression: closing after the failed flush saved the term tables while
  // writes still failed, which cut them and lost the first segment's terms.
  for (const auto& [ext, bytes] : before) EXPECT_EQ(ReadAll(stem + ext), bytes) << ext;
  // Walking again buffers nothing twice; the flush now succeeds.
  ASSERT_EQ(base.AppendAllTextIndex(0, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(base.TextIndex_LastNo(), 60u);
  EXPECT_EQ(base.TextIndex_AppendTimes(), 2);
  // Both segments answer once merged.
  ASSERT_EQ(base.CompleteTextIndex(0x200, nullptr), DBERROR_NULL) << base.GetError();
  CheckSearch("after the disk-full");

  for (int n = 0; n < 100; n++) Add(rng, REC_FLAG_TEXTINDEX_NOTADD);
  CCancelAfter cancel(30);
  EXPECT_EQ(base.AppendAllTextIndex(0, &cancel), DBERROR_CANCEL);
  EXPECT_EQ(base.TextIndex_LastNo(), 60u);
}

// Turning direct mode on merges a non-empty append index first.
TEST_F(BaseTextTest, DirectModeAndFieldChange) {
  MakeBase();
  TextFields();
  Settings(20, 10, 10);
  std::mt19937 rng(13);
  for (int n = 0; n < 45; n++) Add(rng);
  ASSERT_EQ(base.TextIndex_AppendTimes(), 2);
  EXPECT_TRUE(base.TextIndex_NeedMerge(0x200));
  Settings(20, 10, 10, DBFLAG_TEXT_DIRECT);
  EXPECT_EQ(base.TextIndex_AppendTimes(), 0) << "merged";
  EXPECT_EQ(base.TextIndex_LastNo(), 45u) << "completed";
  CheckSearch("direct on");
  for (int n = 0; n < 5; n++) Add(rng);
  CheckSearch("direct adds");
}

// A stored path over ordinary files: nothing there is deleted or
// overwritten. A word list outside the base's folder is still used.
TEST_F(BaseTextTest, StoredPathBounds) {
  MakeBase();
  const std::string stem = Folder() + "other";
  for (const char* ext : {".inx", ".in2", ".dic"}) std::ofstream(stem + ext) << "mine, not an index";
  base.SetCurTextIndexPath(stem.c_str());
  WORD numbers[1] = {base.GetFieldByName("title")->GetNo()};
  base.CreateFullTextIndexByNo(numbers, 1, 0, nullptr);
  for (const char* ext : {".inx", ".in2", ".dic"}) {
    std::ifstream in(stem + ext);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "mine, not an index") << ext;
  }
  base.DeleteTextIndex();
  for (const char* ext : {".inx", ".in2", ".dic"}) EXPECT_TRUE(Exists(stem + ext)) << ext;

}

// Word lists outside the base's folder: a dictionary file as the system
// list, a text as the user's. Their words become terms with postings; a
// run of the same length that neither list holds does not.
TEST_F(BaseTextTest, WordListOutsideTheFolder) {
  char outside[] = "/tmp/qelwordsXXXXXX";
  ASSERT_NE(mkdtemp(outside), nullptr);
  const std::string sysText = std::string(outside) + "/sys.txt", sysDict = std::string(outside) + "/sys.cdc",
                    userText = std::string(outside) + "/user.txt";
  std::ofstream(sysText) << "中国经济\n";
  std::ofstream(userText) << "世界历史\n";
  ASSERT_GT(ProcessTextDict(sysText.c_str(), sysDict.c_str()), 0);
  MakeBase();
  base.SetSysSmpItemForm(sysDict.c_str());
  base.SetUserSmpItemForm(userText.c_str());
  std::mt19937 rng(17);
  for (int n = 0; n < 200; n++) Add(rng);
  // Records that hold both words and one that holds neither list's run.
  for (const char* title : {"中国经济发展", "世界历史文化", "经济世界"}) {
    CRecBase record;
    base.InitRecord(record);
    record.ModifyFieldStringByOrder(1, const_cast<char*>(title), DWORD(strlen(title)));
    ASSERT_EQ(base.AddRecordByOrder(0, &record, 0), DBERROR_NULL);
    recs.push_back(Rec{record.GetNo(), title, ""});
  }
  TextFields();
  CheckSearch("with word lists");
  CDict_HashTable words;
  ASSERT_TRUE(words.Open((Folder() + "books.cdc").c_str(), true, true)) << "no word table";
  for (const char* word : {"中国经济", "世界历史"}) {
    DICT_ENTRYHEAD* head = words.Find(word);
    ASSERT_NE(head, nullptr) << word;
    EXPECT_GT(head->postingBytes, 0) << word << " has no postings";
  }
  EXPECT_EQ(words.Find("经济世界"), nullptr);
  words.Close();
  for (const std::string& f : {sysText, sysDict, userText}) std::remove(f.c_str());
  rmdir(outside);
}

// A change of text-indexed fields saved through the base drops the three
// indexes; the build that follows covers the fields still marked.
TEST_F(BaseTextTest, FieldChangeThroughSave) {
  MakeBase();
  TextFields();
  Settings(20, 10, 10);
  std::mt19937 rng(19);
  for (int n = 0; n < 45; n++) Add(rng);
  CString current, append, merge;
  base.GetCurTextIndexPath(current, 1);
  base.GetAppendTextIndexPath(append, 1);
  base.GetMergeTextIndexPath(merge, 1);
  ASSERT_TRUE(TextIndexExists(append));
  ASSERT_TRUE(CopyTextIndexFiles(append, merge)) << "a merge index left behind";
  CField changed;
  changed.CopyFrom(base.GetFieldByName("body"));
  changed.TextIndex(0);
  ASSERT_EQ(base.ModifyFieldByOrder(&changed, 2), DBERROR_NULL);
  ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_FALSE(TextIndexExists(append));
  EXPECT_FALSE(TextIndexExists(merge));
  EXPECT_EQ(base.TextIndex_AppendTimes(), 0);
  ASSERT_EQ(Segments(), 1);
  ASSERT_NO_FATAL_FAILURE(CheckSearchOf(base, recs, "title only", true));
  EXPECT_EQ(base.TextIndex_LastNo(), 45u);
}

// Copying records into a base with a full-text index, and packing a base
// with deleted records: one segment over the copied records, deleted ones
// never found, the index under the base's own paths.
TEST_F(BaseTextTest, CopyAndPack) {
  MakeBase();
  TextFields();
  std::mt19937 rng(23);
  for (int n = 0; n < 1300; n++) Add(rng);
  ASSERT_EQ(base.TextIndex_AppendTimes(), 1);
  for (Rec& r : recs)
    if (r.no % 5 == 0) {
      ASSERT_EQ(base.DeleteRecordByNo(r.no, 0, nullptr), DBERROR_NULL) << r.no;
      r.live = false;
    }
  // The live records in order, numbered again from 1.
  std::vector<Rec> packed;
  for (const Rec& r : recs)
    if (r.live) packed.push_back(Rec{DWORD(packed.size() + 1), r.title, r.body});

  CCopyingBase copy;
  ASSERT_EQ(copy.Create((Folder() + "copy.QEF").c_str(), 0, nullptr), DBERROR_NULL);
  for (const char* name : {"title", "body", "note"}) {
    CField field;
    field.SetName(name);
    field.SetWidth(4000);
    copy.SetFieldType(&field, 'C');
    ASSERT_EQ(copy.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
  }
  ASSERT_EQ(copy.Save(0, nullptr), DBERROR_NULL);
  WORD numbers[2] = {copy.GetFieldByName("title")->GetNo(), copy.GetFieldByName("body")->GetNo()};
  ASSERT_EQ(copy.CreateFullTextIndexByNo(numbers, 2, 0, nullptr), DBERROR_NULL);
  ASSERT_EQ(copy.CopyDBRec(&base, 0, nullptr), DBERROR_NULL) << copy.GetError();
  EXPECT_EQ(copy.GetTotalRec(), packed.size());
  std::unique_ptr<IDB> copied(copy.OpenTextIndex(IDB_SEARCH));
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->GetSegmentCount(), 1);
  EXPECT_EQ(copied->GetLastDocNo(), (LONGLONG)packed.size());
  copied.reset();
  ASSERT_NO_FATAL_FAILURE(CheckSearchOf(copy, packed, "copied"));
  copy.Close(0);

  ASSERT_EQ(base.Pack(0, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(base.GetTotalRec(), packed.size());
  // The packed copy was built in the temporary folder, indexing log
  // beside it: nothing of it stays there.
  {
    char folder[1024];
    ASSERT_TRUE(GetTempPathEx(sizeof folder, folder));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty()) << left.front();
  }
  CString current;
  base.GetCurTextIndexPath(current, 1);
  EXPECT_EQ(std::string(current), Folder() + "books") << "the index under the old paths";
  EXPECT_FALSE(TextIndexExists((Folder() + "books_a").c_str()));
  EXPECT_EQ(Segments(), 1);
  recs = packed;
  CheckSearch("packed");
  // Adds go on from the packed numbers.
  Settings(10, 10, 10);
  for (int n = 0; n < 10; n++) Add(rng);
  ASSERT_EQ(base.CompleteTextIndex(0x200, nullptr), DBERROR_NULL) << base.GetError();
  CheckSearch("packed and added");
}

// An environment that cannot be saved (here one too large for its block)
// leaves every setting as it was, in memory and on disk.
TEST_F(BaseTextTest, SettingsNotSaved) {
  MakeBase();
  TextFields();
  CTextParam before, param;
  base.GetTextIndexParam(before);
  base.GetTextIndexParam(param);
  param.m_wStartIndexCount = 5;
  param.m_wStartMergeCount = 2;
  param.m_cRecNoBit = 24;
  param.m_dwBufSize = 4096;
  param.m_dwFlag &= ~DBFLAG_TEXT_AUTOMERGE;
  param.m_strAppendPath = "elsewhere_a";
  param.m_strUserSmpItemForm = CString(std::string(70000, 'w').c_str());
  EXPECT_EQ(base.SetTextIndexParam(param), DBERROR_FILE);
  auto same = [&](const char* where) {
    CTextParam now;
    base.GetTextIndexParam(now);
    EXPECT_EQ(now.m_wStartIndexCount, before.m_wStartIndexCount) << where;
    EXPECT_EQ(now.m_wStartMergeCount, before.m_wStartMergeCount) << where;
    EXPECT_EQ(now.m_cRecNoBit, before.m_cRecNoBit) << where;
    EXPECT_EQ(now.m_dwBufSize, before.m_dwBufSize) << where;
    EXPECT_EQ(now.m_dwFlag, before.m_dwFlag) << where;
    EXPECT_STREQ(now.m_strAppendPath, before.m_strAppendPath) << where;
    EXPECT_STREQ(now.m_strUserSmpItemForm, before.m_strUserSmpItemForm) << where;
  };
  same("in memory");
  ASSERT_EQ(base.Close(0), DBERROR_NULL);
  ASSERT_EQ(base.Open((Folder() + "books.QEF").c_str(), 0, nullptr, nullptr), DBERROR_NULL) << base.GetError();
  same("read again");
}

// 20,000 records whose text comes through the HTML filter and through the
// document converter: the build and the rebuild give one segment, the same
// answers, and the log beside the base.
TEST_F(BaseTextTest, RebuildConvertedAndHtml) {
  ASSERT_EQ(base.Create((Folder() + "books.QEF").c_str(), 0, nullptr), DBERROR_NULL);
  {
    CField title, page, doc;
    title.SetName("title");
    title.SetWidth(200);
    base.SetFieldType(&title, 'C');
    ASSERT_EQ(base.AddFieldByOrder(&title, 0, 0), DBERROR_NULL);
    page.SetName("body");
    page.SetWidth(4000);
    base.SetFieldType(&page, 'C');
    page.NoHtml(1);
    ASSERT_EQ(base.AddFieldByOrder(&page, 0, 0), DBERROR_NULL);
    doc.SetName("doc");
    base.SetFieldType(&doc, 'R');
    ASSERT_EQ(base.AddFieldByOrder(&doc, 0, 0), DBERROR_NULL);
    ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
  }
  std::mt19937 rng(29);
  for (DWORD n = 1; n <= 20000; n++) {
    Rec r;
    r.no = n;
    r.title = Text(rng, 1 + rng() % 2);
    const std::string body = Text(rng, rng() % 4);
    // Tag text never reaches the index: "秘密" only inside a tag.
    const std::string page = "<p class=\"秘密\">" + body + "</p><br>";
    r.body = body;
    CRecBase record;
    base.InitRecord(record);
    record.ModifyFieldStringByOrder(1, r.title.data(), DWORD(r.title.size()));
    record.ModifyFieldStringByOrder(2, const_cast<char*>(page.data()), DWORD(page.size()));
    if (n % 10 == 0) {
      const std::string words = Text(rng, 2);
      const std::string html = "<html><body><b>" + words + "</b></body></html>";
      CRDFieldContent* value = record[2]->GetFirstValue();
      value->SetData(html.data(), DWORD(html.size()));
      value->SetTitle(const_cast<char*>("page(HTM 文件)"), -1, 1);
      value->SetModify(1);
      r.body += "。" + words;  // another field: no word across the join
    }
    ASSERT_EQ(base.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << base.GetError();
    ASSERT_EQ(record.GetNo(), n);
    recs.push_back(r);
  }
  // The model drops the tag words; a query for them finds nothing.
  WORD numbers[3] = {1, 2, 3};
  for (WORD& no : numbers) no = base.GetFieldByOrder(no)->GetNo();
  ASSERT_EQ(base.CreateFullTextIndexByNo(numbers, 3, 0, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(Segments(), 1);
  EXPECT_TRUE(Exists(Folder() + "books.log"));
  ASSERT_NO_FATAL_FAILURE(CheckSearch("created"));
  auto none = [&](const char* where) {
    CString terms;
    CRecNoSet result;
    ASSERT_EQ(base.SearchForText("秘密", terms, result, nullptr), DBERROR_NULL);
    EXPECT_EQ(result.GetCount(), 0) << where << ": tag text was indexed";
  };
  none("created");
  ASSERT_EQ(base.RebuildTextIndex(nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(Segments(), 1);
  ASSERT_NO_FATAL_FAILURE(CheckSearch("rebuilt"));
  none("rebuilt");
}

}  // namespace
