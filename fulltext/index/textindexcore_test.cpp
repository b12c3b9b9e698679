// Engine core: the file set that creation writes for each option set, the
// ".in2" layout, the files each core mode opens (seen through a counting file
// layer), failures when a file is missing or short, and the file copy.
#include "fulltext/index/textindexcore.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fulltext/dict/chartable.h"
#include "fulltext/dict/termdict.h"
#include "fulltext/index/fielddicts.h"
#include "fulltext/testutil/coretest_util.h"
#include "fulltext/text/lebytes.h"
#include "fulltext/text/stopwords.h"
#include "fulltext/text/textfile.h"
#include "platform/testsupport.h"

using namespace coretest;
namespace fs = std::filesystem;

namespace {

// Records every open as (file name, "r", "r+", "w" or "w+").
class CCountingLayer : public CTextFileLayer {
 public:
  // The opens are kept in call order and repeats are not merged, so a file opened twice shows up
  // as two entries.
  std::vector<std::pair<std::string, std::string>> opens;
  int Open(const char* path, int flags, int permission) override {
    std::string mode;
    // The access mode is a field of its own inside the flags and O_RDONLY is commonly zero, so it
    // has to be masked out and compared rather than tested as a bit.
    int access = flags & O_ACCMODE;
    if (access == O_RDONLY)
      mode = "r";
    else
      mode = (flags & O_TRUNC) ? (access == O_RDWR ? "w+" : "w") : "r+";
    // Recorded before the real open is tried, so a failed open counts too. An empty list therefore
    // proves that no open was even attempted through this layer.
    opens.emplace_back(fs::path(path).filename().string(), mode);
    return CTextFileLayer::Open(path, flags, permission);
  }
};

// Writes to files whose name ends with `suffix` come up short while
// `failing` is set.
class CFailingLayer : public CTextFileLayer {
 public:
  std::string suffix;
  // Stays set until AnswerDiskFull replies with retry, so an aborted run leaves the layer failing.
  bool failing = true;
  int shortWrites = 0;
  // Write receives only a descriptor, so the path is remembered here at open time. Entries stay
  // after a close; when the system hands out the same number again, the next open overwrites the
  // old path.
  std::map<int, std::string> names;
  int Open(const char* path, int flags, int permission) override {
    int fd = CTextFileLayer::Open(path, flags, permission);
    // Zero counts as "no file" in this code, as the handle checks in the tests show, so only
    // positive descriptors are recorded.
    if (fd > 0) names[fd] = path;
    return fd;
  }
  // A matching write stores nothing and returns -1 with ENOSPC, which is how a full disk looks to
  // the caller. Writes to other files go through, so one chosen file of the set can fail while the
  // rest are written.
  long long Write(int fd, const void* buffer, size_t count) override {
    const std::string& name = names[fd];
    // The length test must come first: for a name shorter than the suffix the subtraction would
    // wrap around, and compare would throw for a start position past the end.
    bool match = name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (failing && match) {
      shortWrites++;
      errno = ENOSPC;
      return -1;
    }
    return CTextFileLayer::Write(fd, buffer, count);
  }
};

// The disk-full answer: Retry once the layer stops failing, else Abort.
struct Answer {
  // Borrowed, not owned. It must be set before a retry reply is used, because AnswerDiskFull then
  // dereferences it.
  CFailingLayer* layer = nullptr;
  int reply = DISKFULL_ABORT;
  int asked = 0;
};
// Counts each question. For a retry it clears `failing` before returning, so that the repeated
// write succeeds; with the layer still failing, the same write would come up short again.
int AnswerDiskFull(void* context, const char*, const char*) {
  Answer* a = static_cast<Answer*>(context);
  a->asked++;
  if (a->reply == DISKFULL_RETRY) a->layer->failing = false;
  return a->reply;
}

// The positional field: number 1 and width 200. Being the wider of the two constants, it is the
// one that GetLargestFieldWidth must report when both are used.
const TEXT_FIELD_ITEM kPosField = Field(1, 200, true, false);
// The record-indexed field: number 2 gives the file ".f02", and ";" comes back as splitChars when
// the field table is read.
const TEXT_FIELD_ITEM kRecField = Field(2, 30, false, true, true, ";");

class CoreTest : public qeltest::TempDirTest {
 protected:
  // The base class goes first because the folders are made below its m_dir. m_folder ends in a
  // slash since File() appends the file name to it directly.
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    fs::create_directories(m_dir / "lists");
    m_folder = (m_dir / "idx").string() + "/";
    fs::create_directories(m_folder);
  }
  // Layers and answers are locals of the test bodies and are gone by now, so both registrations
  // are dropped before the base class cleans up. This also covers tests that stop early at a
  // failed ASSERT.
  void TearDown() override {
    SetTextFileLayer(nullptr);
    SetDiskFullHandler(nullptr, nullptr);
    qeltest::TempDirTest::TearDown();
  }
  std::string List(const std::string& name) const { return (m_dir / "lists" / name).string(); }
  std::string File(const std::string& ext) const { return m_folder + "books" + ext; }

  // Creates the index "books" as IDB does: open in mode 0, finish, close.
  int Create(const Options& o, const std::vector<TEXT_FIELD_ITEM>& fields, const std::string& sysList = "",
             const std::string& userList = "", const std::string& stopList = "") {
    int rc;
    auto core = OpenCore(m_folder, "books", MakeInfo(o), TEXTCORE_CREATE, rc, fields, sysList.c_str(),
                         userList.c_str(), stopList.c_str());
    // When the open fails, its code is returned and Finish is not called. On success the result is
    // that of Finish, and the core is destroyed on leaving this function, so callers find the
    // index closed.
    if (rc) return rc;
    return core->Finish();
  }

  // The files of the index folder.
  std::set<std::string> Files() const {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(m_folder)) out.insert(e.path().filename().string());
    return out;
  }

  // Appends a segment table of one row to ".in2", as a first flush would.
  void AppendSegmentTable() {
    std::string in2 = ReadWhole(File(".in2"));
    TEXT_FILE_HEAD head;
    head.Load(reinterpret_cast<const BYTE*>(in2.data()));
    // The four-byte row count followed by a single segment row.
    BYTE row[4 + TEXT_SEGMENT_SIZE];
    ftle::PutU32(row, 1);
    TEXT_SEGMENT seg;
    seg.firstDoc = 1;
    seg.lastDoc = 9;
    seg.docCount = 9;
    seg.inxPos = 128;
    seg.in2Pos = head.segmentPos;
    seg.fdxPos = 64;
    seg.Store(row + 4);
    // Cutting at segmentPos drops a table that is already there, so calling this twice still
    // leaves one table of one row.
    in2.resize(head.segmentPos);
    in2.append(reinterpret_cast<const char*>(row), sizeof row);
    // endPos must be taken after the rows are appended and before the head is stored. The head is
    // then replaced by the same number of bytes, so none of the offsets it holds move.
    head.endPos = in2.size();
    BYTE raw[TEXT_FILE_HEAD_SIZE];
    head.Store(raw);
    in2.replace(0, TEXT_FILE_HEAD_SIZE, reinterpret_cast<const char*>(raw), TEXT_FILE_HEAD_SIZE);
    WriteWhole(File(".in2"), in2);
  }

  std::string m_folder;
};

// ---- creation ----------------------------------------------------------------

TEST_F(CoreTest, CreationWritesTheFileSetOfEachOptionSet) {
  WriteWhole(List("user.txt"), "甲乙\n甲乙丙\n乙丙\n");
  WriteWhole(List("nowords.txt"), "abc def\n");
  {
    // A system dictionary: a sorted word table of its own.
    WriteWhole(List("sys.txt"), "天地\n");
    // The inner block destroys this table before any index is created from its file.
    CDict_HashTable sys;
    ASSERT_TRUE(sys.Create(List("sys.cdc").c_str(), false));
    ASSERT_EQ(sys.LoadWordList(List("sys.txt").c_str(), false), 1);
  }
  Options single, bigrams;
  single.single = 1;
  bigrams.single = 1;  // cleared by bigrams
  bigrams.bigrams = 1;
  const std::vector<TEXT_FIELD_ITEM> pos = {kPosField}, rec = {Field(1, 20, false, true), Field(3, 20, false, true)},
                                     both = {kPosField, kRecField};
  // The five bytes are the expected dictWords, singleIdeographs, ideographBigrams, perFieldFiles
  // and positional of the stored info, in that order. The rows show that ".cdc" does not imply
  // dictWords: with bigrams the file exists while dictWords is 0. They also show that a system
  // list that cannot be found is no error, and that a user list is ignored when all fields are
  // record-indexed.
  struct Case {
    const char* label;
    Options o;
    std::vector<TEXT_FIELD_ITEM> fields;
    std::string sys, user;
    std::set<std::string> files;
    BYTE b48, b51, b52, b59, b60;
  } cases[] = {
      {"bigrams without word lists", bigrams, pos, "", "", {".inx", ".in2", ".cdc", ".edc"}, 0, 0, 1, 0, 1},
      {"single ideographs", single, pos, "", "", {".inx", ".in2", ".dic", ".edc"}, 0, 1, 0, 0, 1},
      {"user word list", single, pos, "", List("user.txt"), {".inx", ".in2", ".dic", ".cdc", ".edc"}, 1, 1, 0, 0, 1},
      {"system list missing, user list", single, pos, List("none.cdc"), List("user.txt"),
       {".inx", ".in2", ".dic", ".cdc", ".edc"}, 1, 1, 0, 0, 1},
      {"system and user lists", single, pos, List("sys.cdc"), List("user.txt"),
       {".inx", ".in2", ".dic", ".cdc", ".edc"}, 1, 1, 0, 0, 1},
      {"system list only", single, pos, List("sys.cdc"), "", {".inx", ".in2", ".dic", ".cdc", ".edc"}, 1, 1, 0, 0, 1},
      {"user list without words", single, pos, "", List("nowords.txt"), {".inx", ".in2", ".dic", ".edc"}, 0, 1, 0, 0, 1},
      {"record-indexed fields only", single, rec, "", List("user.txt"), {".inx", ".in2", ".fdx", ".f01", ".f03"}, 0, 1, 0, 1, 0},
      {"both field kinds with bigrams", bigrams, both, "", "", {".inx", ".in2", ".cdc", ".edc", ".fdx", ".f02"}, 0, 0, 1, 1, 1},
  };
  // Lower bounds only, as the sizes of some files depend on their content. The lookup below uses
  // at(), which throws for an unknown extension, so a new file kind needs an entry here.
  const std::map<std::string, long long> minimum = {{".inx", 128}, {".in2", 64}, {".dic", 64}, {".cdc", 30},
                                                    {".edc", 30},  {".fdx", 64}, {".f01", 38}, {".f02", 38},
                                                    {".f03", 38}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Emptied for each case, or files of the previous option set would be counted in Files().
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    ASSERT_EQ(Create(c.o, c.fields, c.sys, c.user), TEXTERR_NULL);
    std::set<std::string> want;
    for (const std::string& ext : c.files) want.insert("books" + ext);
    EXPECT_EQ(Files(), want);
    for (const std::string& ext : c.files) EXPECT_GE(SizeOf(File(ext)), minimum.at(ext)) << ext;
    EXPECT_EQ(SizeOf(File(".inx")), 128);
    if (c.files.count(".dic")) {
      // The character table has a fixed size even when no text is indexed: 64 + 32768 * 21 =
      // 688192 bytes.
      EXPECT_EQ(SizeOf(File(".dic")), 64 + 32768 * 21);
    }
    if (c.files.count(".fdx")) {
      EXPECT_EQ(SizeOf(File(".fdx")), 64);
    }

    TEXT_INDEX_INFO info = StoredInfo(File(".inx"));
    EXPECT_EQ(info.version, 5u);
    EXPECT_EQ(info.dictWords, c.b48);
    EXPECT_EQ(info.singleIdeographs, c.b51);
    EXPECT_EQ(info.ideographBigrams, c.b52);
    EXPECT_EQ(info.perFieldFiles, c.b59);
    EXPECT_EQ(info.positional, c.b60);
    EXPECT_EQ(info.foldFullWidth, c.o.fold);
  }
}

TEST_F(CoreTest, WordTableHoldsTheSystemAndUserWords) {
  WriteWhole(List("sys.txt"), "天地\n");
  {
    // Closed at the end of the block, before Create takes the words from its file.
    CDict_HashTable sys;
    ASSERT_TRUE(sys.Create(List("sys.cdc").c_str(), false));
    ASSERT_EQ(sys.LoadWordList(List("sys.txt").c_str(), false), 1);
  }
  WriteWhole(List("user.txt"), "甲乙丙\n");
  Options o;
  o.single = 1;
  ASSERT_EQ(Create(o, {kPosField}, List("sys.cdc"), List("user.txt")), TEXTERR_NULL);
  CDict_HashTable words(File(".cdc").c_str(), false, false, true, false);
  ASSERT_TRUE(words.IsOpen());
  DICT_SHORTHEAD head;
  EXPECT_TRUE(words.GetHead("天地", head));
  EXPECT_TRUE(words.GetHead("甲乙丙", head));
  // GetHead also succeeds for a mere prefix, so a true result does not prove that a word is in the
  // table. The negative lengthHint is what tells the two apart.
  ASSERT_TRUE(words.GetHead("甲乙", head));
  EXPECT_EQ(head.lengthHint, -6);  // the prefix of a longer word, not a word itself
  // The system dictionary itself is left as it was.
  CDict_HashTable sys(List("sys.cdc").c_str(), false, false, true, false);
  EXPECT_FALSE(sys.GetHead("甲乙丙", head));
}

TEST_F(CoreTest, In2OfANewIndexHoldsFieldTableAndStopWords) {
  WriteWhole(List("stop.txt"), "the\nof\n");
  std::vector<TEXT_FIELD_ITEM> fields = {kPosField, kRecField, Field(7, 12, true, false)};
  Options o;
  o.bigrams = 1;
  ASSERT_EQ(Create(o, fields, "", "", List("stop.txt")), TEXTERR_NULL);

  std::string in2 = ReadWhole(File(".in2"));
  const BYTE* p = reinterpret_cast<const BYTE*>(in2.data());
  // For three fields and two stop words: 64 bytes of head, 4 of field count, 3 * 64 of fields, 4
  // of stop word count and 2 * 16 of stop words, 296 bytes in all. The stop list thus starts at
  // 260 and the segment table would start at 296.
  ASSERT_GE(in2.size(), 68u + 64 * 3 + 4 + 32);
  TEXT_FILE_HEAD head;
  head.Load(p);
  EXPECT_EQ(head.version, 5u);
  EXPECT_EQ(head.fieldTablePos, 64u);
  EXPECT_EQ(head.stopListPos, 68u + 64 * 3);
  // A new index has no segment table, not even a zero count, so its position is the end of the
  // file.
  EXPECT_EQ(head.segmentPos, in2.size());
  EXPECT_EQ(head.endPos, in2.size());
  // The rest of the 64-byte head, from byte 36 on, has to be zero.
  EXPECT_EQ(std::string(in2, 36, 28), std::string(28, '\0'));
  EXPECT_EQ(ftle::GetU32(p + 64), 3u);
  for (int i = 0; i < 3; i++) {
    BYTE want[TEXT_FIELD_ITEM_SIZE];
    fields[i].Store(want);
    EXPECT_EQ(std::string(in2, 68 + 64 * i, 64), std::string(reinterpret_cast<char*>(want), 64)) << i;
  }
  // The stop words, sorted: count 2, then "of" and "the" in 16-byte items.
  EXPECT_EQ(ftle::GetU32(p + head.stopListPos), 2u);
  // The first item follows the four-byte count and the second lies 16 bytes further, at 4 + 16 =
  // 20. The list file names "the" first, so the order here shows the sorting.
  EXPECT_STREQ(in2.c_str() + head.stopListPos + 4, "of");
  EXPECT_STREQ(in2.c_str() + head.stopListPos + 20, "the");
  EXPECT_EQ(head.segmentPos, head.stopListPos + 4 + 32);

  std::vector<TEXT_FIELD_ITEM> read;
  ASSERT_EQ(CTextIndexCore::ReadFieldTable(File(".in2").c_str(), read), TEXTERR_NULL);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[1].fieldNo, 2u);
  EXPECT_STREQ(read[1].splitChars, ";");
}

TEST_F(CoreTest, ShortWriteWhileCreatingIsReported) {
  CFailingLayer layer;
  layer.suffix = ".in2";
  Answer answer;
  answer.layer = &layer;
  SetTextFileLayer(&layer);
  SetDiskFullHandler(&AnswerDiskFull, &answer);
  Options o;
  o.bigrams = 1;
  // The handler replies abort by default, which must reach the caller as a write error and not as
  // a half-made index reported as good.
  EXPECT_EQ(Create(o, {kPosField}), TEXTERR_WRITE);
  EXPECT_GE(answer.asked, 1);

  // Retry after room was made writes the whole set.
  answer.reply = DISKFULL_RETRY;
  layer.failing = true;
  EXPECT_EQ(Create(o, {kPosField}), TEXTERR_NULL);
  SetTextFileLayer(nullptr);
  int rc;
  // Opened for adding because that mode accepts an index without a segment table; TEXTCORE_LISTS
  // would report TEXTERR_SHORTREAD here.
  auto core = OpenCore(m_folder, "books", StoredInfo(File(".inx")), TEXTCORE_ADD, rc);
  EXPECT_EQ(rc, TEXTERR_NULL);
  EXPECT_EQ(core->GetFields().size(), 1u);
}

// ---- opening -----------------------------------------------------------------

TEST_F(CoreTest, EachModeOpensExactlyItsFiles) {
  WriteWhole(List("user.txt"), "甲乙丙\n");
  Options o;
  o.single = 1;
  ASSERT_EQ(Create(o, {kPosField, kRecField}, "", List("user.txt")), TEXTERR_NULL);
  // TEXTCORE_LISTS needs a segment table, and the checks below expect one segment in each mode
  // that reads ".in2".
  AppendSegmentTable();
  TEXT_INDEX_INFO info = StoredInfo(File(".inx"));
  ASSERT_EQ(info.dictWords, 1);

  typedef std::vector<std::pair<std::string, std::string>> Opens;
  // The expected opens must be written in sorted order, by name and then by mode, because the
  // recorded ones are sorted before the comparison. The four flags say which handles and whether a
  // segmenter remain after opening: adding reads ".in2" but keeps no handle to it.
  struct Case {
    DWORD mode;
    Opens opens;
    bool inx, in2, fdx, segmenter;
  } cases[] = {
      {TEXTCORE_MERGEBASE,
       {{"books.cdc", "r"}, {"books.dic", "r"}, {"books.edc", "r"}, {"books.in2", "r"}, {"books.inx", "r"}},
       true, true, false, false},
      {TEXTCORE_ADD, {{"books.cdc", "r+"}, {"books.dic", "r"}, {"books.edc", "r+"}, {"books.in2", "r"}}, false,
       false, false, true},
      {TEXTCORE_REWRITE,
       {{"books.cdc", "r+"}, {"books.dic", "r"}, {"books.edc", "r+"}, {"books.fdx", "r+"}, {"books.in2", "r+"},
        {"books.inx", "r+"}},
       true, true, true, false},
      {TEXTCORE_SEARCH, {}, false, false, false, false},
      {TEXTCORE_LISTS,
       {{"books.cdc", "r"}, {"books.dic", "r"}, {"books.edc", "r"}, {"books.fdx", "r"}, {"books.in2", "r"},
        {"books.inx", "r"}},
       true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CCountingLayer layer;
    SetTextFileLayer(&layer);
    int rc;
    auto core = OpenCore(m_folder, "books", info, c.mode, rc);
    // Copied right after opening, so files opened later, by Finish for example, do not count.
    Opens seen = layer.opens;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(rc, TEXTERR_NULL);
    EXPECT_EQ(seen, c.opens);
    EXPECT_EQ(core->GetInxFile() != 0, c.inx);
    EXPECT_EQ(core->GetIn2File() != 0, c.in2);
    EXPECT_EQ(core->GetFdxFile() != 0, c.fdx);
    EXPECT_EQ(core->GetSegmenter() != nullptr, c.segmenter);
    // Searching opens no file here, so it has no field or segment table to compare.
    if (c.mode != TEXTCORE_SEARCH) {
      EXPECT_EQ(core->GetFields().size(), 2u);
      EXPECT_EQ(core->GetSegments().size(), 1u);
      EXPECT_EQ(core->GetLargestFieldWidth(), 200u);
    }
    // As the index object does before closing a core that adds documents.
    EXPECT_EQ(core->Finish(), TEXTERR_NULL);
    // The core is closed while the layer that opened its files is still registered; the layer
    // itself ends with this pass of the loop.
    core.reset();
    SetTextFileLayer(nullptr);
  }
}

TEST_F(CoreTest, MissingFilesFailAsEachModeSays) {
  WriteWhole(List("user.txt"), "甲乙丙\n");
  Options o;
  o.single = 1;
  ASSERT_EQ(Create(o, {kPosField, kRecField}, "", List("user.txt")), TEXTERR_NULL);
  AppendSegmentTable();
  TEXT_INDEX_INFO info = StoredInfo(File(".inx"));
  // An intact copy beside the index folder, from which each case is restored.
  fs::path whole = m_dir / "whole";
  fs::copy(m_folder, whole);

  // A dictionary that cannot be found gives TEXTERR_NOLIST when reading lists, but TEXTERR_NOTABLE
  // in the adding and merging modes. For ".in2", ".inx" and ".fdx" the code is TEXTERR_OPEN in
  // each mode tried.
  struct Case {
    DWORD mode;
    const char* missing;
    int rc;
  } cases[] = {
      {TEXTCORE_LISTS, ".edc", TEXTERR_NOLIST}, {TEXTCORE_LISTS, ".cdc", TEXTERR_NOLIST},
      {TEXTCORE_LISTS, ".dic", TEXTERR_NOLIST}, {TEXTCORE_LISTS, ".in2", TEXTERR_OPEN},
      {TEXTCORE_LISTS, ".inx", TEXTERR_OPEN},   {TEXTCORE_LISTS, ".fdx", TEXTERR_OPEN},
      {TEXTCORE_ADD, ".edc", TEXTERR_NOTABLE},  {TEXTCORE_ADD, ".cdc", TEXTERR_NOTABLE},
      {TEXTCORE_ADD, ".dic", TEXTERR_NOTABLE},  {TEXTCORE_ADD, ".in2", TEXTERR_OPEN},
      {TEXTCORE_MERGEBASE, ".edc", TEXTERR_NOTABLE}, {TEXTCORE_MERGEBASE, ".inx", TEXTERR_OPEN},
      {TEXTCORE_REWRITE, ".edc", TEXTERR_NOTABLE}, {TEXTCORE_REWRITE, ".fdx", TEXTERR_OPEN},
      {TEXTCORE_REWRITE, ".in2", TEXTERR_OPEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + c.missing);
    // Restored in full each time, so that exactly one file is gone and nothing done by an earlier
    // mode carries over.
    fs::remove_all(m_folder);
    fs::copy(whole, m_folder);
    fs::remove(File(c.missing));
    int rc;
    auto core = OpenCore(m_folder, "books", info, c.mode, rc);
    EXPECT_EQ(rc, c.rc);
  }

  // Searching touches no file at all, even where there is none.
  fs::remove_all(m_folder);
  CCountingLayer layer;
  SetTextFileLayer(&layer);
  int rc;
  auto core = OpenCore(m_folder, "books", info, TEXTCORE_SEARCH, rc);
  EXPECT_EQ(rc, TEXTERR_NULL);
  EXPECT_TRUE(layer.opens.empty());
}

TEST_F(CoreTest, ModesThatDoNotExistFailWithoutOpeningAnything) {
  Options o;
  o.bigrams = 1;
  ASSERT_EQ(Create(o, {kPosField}), TEXTERR_NULL);
  for (DWORD mode : {4u, 7u, 100u, 0xFFFFFFFFu}) {
    CCountingLayer layer;
    SetTextFileLayer(&layer);
    int rc;
    // StoredInfo runs while the counting layer is set, so the check below also relies on its
    // reading ".inx" without going through that layer.
    auto core = OpenCore(m_folder, "books", StoredInfo(File(".inx")), mode, rc);
    EXPECT_EQ(rc, TEXTERR_OPEN) << mode;
    EXPECT_TRUE(layer.opens.empty()) << mode;
    core.reset();
    SetTextFileLayer(nullptr);
  }
}

TEST_F(CoreTest, NewIndexWithoutSegmentTable) {
  WriteWhole(List("stop.txt"), "and\n");
  Options o;
  o.bigrams = 1;
  ASSERT_EQ(Create(o, {kPosField, kRecField}, "", "", List("stop.txt")), TEXTERR_NULL);
  TEXT_INDEX_INFO info = StoredInfo(File(".inx"));

  // LoadIndexHead reads the field table and the stop words, then finds no
  // segment count.
  CTextIndexCore bare;
  int fd = OpenFile(File(".in2").c_str(), "rb");
  ASSERT_NE(fd, 0);
  // The file ends exactly at segmentPos, so reading the count falls short. What was read before
  // stays in the object, and the checks below depend on that.
  EXPECT_EQ(bare.LoadIndexHead(fd), TEXTERR_SHORTREAD);
  CloseFile(fd);
  EXPECT_EQ(bare.GetFields().size(), 2u);
  ASSERT_NE(bare.GetStopList(), nullptr);
  // The list holds "and"; finding "AND" shows that the lookup ignores case.
  EXPECT_TRUE(bare.GetStopList()->Contains("AND"));

  int rc;
  auto lists = OpenCore(m_folder, "books", info, TEXTCORE_LISTS, rc);
  EXPECT_EQ(rc, TEXTERR_SHORTREAD);
  lists.reset();
  // These modes take an absent segment table as an index with no segments yet, where
  // TEXTCORE_LISTS fails.
  for (DWORD mode : {TEXTCORE_MERGEBASE, TEXTCORE_ADD, TEXTCORE_REWRITE}) {
    auto core = OpenCore(m_folder, "books", info, mode, rc);
    EXPECT_EQ(rc, TEXTERR_NULL) << mode;
    EXPECT_TRUE(core->GetSegments().empty()) << mode;
    EXPECT_EQ(core->GetFields().size(), 2u) << mode;
  }

  AppendSegmentTable();
  lists = OpenCore(m_folder, "books", info, TEXTCORE_LISTS, rc);
  ASSERT_EQ(rc, TEXTERR_NULL);
  ASSERT_EQ(lists->GetSegments().size(), 1u);
  EXPECT_EQ(lists->GetSegments()[0].lastDoc, 9u);
  CTextIndexCore other;
  ASSERT_EQ(other.LoadSegmentTable(File(".in2").c_str()), TEXTERR_NULL);
  ASSERT_EQ(other.GetSegments().size(), 1u);
  // AppendSegmentTable put the table's own position into in2Pos, so a row read from a wrong offset
  // would not match.
  EXPECT_EQ(other.GetSegments()[0].in2Pos, lists->GetIndexHead().segmentPos);
}

TEST_F(CoreTest, DamagedIn2IsRefusedWithoutReadingPastIt) {
  Options o;
  o.bigrams = 1;
  ASSERT_EQ(Create(o, {kPosField}), TEXTERR_NULL);
  AppendSegmentTable();
  const std::string good = ReadWhole(File(".in2"));
  std::vector<TEXT_FIELD_ITEM> items;
  CTextIndexCore core;

  EXPECT_EQ(CTextIndexCore::ReadFieldTable(File(".none").c_str(), items), TEXTERR_NOLIST);
  EXPECT_EQ(core.LoadSegmentTable(File(".none").c_str()), TEXTERR_NOLIST);

  // 40 bytes are less than the 64 of the head. The two readers that take a path report
  // TEXTERR_LISTREAD for a short file and TEXTERR_NOLIST for one that is not there.
  WriteWhole(File(".in2"), good.substr(0, 40));  // short head
  EXPECT_EQ(CTextIndexCore::ReadFieldTable(File(".in2").c_str(), items), TEXTERR_LISTREAD);
  EXPECT_EQ(core.LoadSegmentTable(File(".in2").c_str()), TEXTERR_LISTREAD);

  // Counts far beyond the file.
  for (size_t at : {(size_t)64, good.size() - 4 - TEXT_SEGMENT_SIZE}) {
    std::string bad = good;
    // Numbers are stored low byte first, so this changes the highest byte: a count of 1 becomes
    // 0x7F000001, over two thousand million rows. It must be refused by comparison with what the
    // file holds.
    bad[at + 3] = '\x7F';
    WriteWhole(File(".in2"), bad);
    int fd = OpenFile(File(".in2").c_str(), "rb");
    EXPECT_EQ(core.LoadIndexHead(fd), TEXTERR_SHORTREAD) << at;
    CloseFile(fd);
  }
  std::string bad = good;
  bad[64 + 3] = '\x7F';
  WriteWhole(File(".in2"), bad);
  // The same damage that LoadIndexHead reports as TEXTERR_SHORTREAD is TEXTERR_LISTREAD here.
  EXPECT_EQ(CTextIndexCore::ReadFieldTable(File(".in2").c_str(), items), TEXTERR_LISTREAD);
}

// The search reads the head with its field table and stop words, and the
// segment table, in one read each where they fit; tables too long for that
// are read the other way. Both give what the table readers give.
TEST_F(CoreTest, SearchHeadReadsMatchTheTableReaders) {
  WriteWhole(List("stop.txt"), "and\nthe\n");
  // Two fields take 128 bytes of table and 70 take 4480. Crossed with 1 and 70 segments, this
  // covers each table short and long, independently of the other.
  for (int fieldCount : {2, 70}) {
    for (int segmentCount : {1, 70}) {
      SCOPED_TRACE(testing::Message() << fieldCount << " fields, " << segmentCount << " segments");
      std::vector<TEXT_FIELD_ITEM> fields;
      for (int i = 1; i <= fieldCount; i++) fields.push_back(Field((DWORD)i, 20, true, false));
      Options o;
      o.bigrams = 1;
      ASSERT_EQ(Create(o, fields, "", "", List("stop.txt")), TEXTERR_NULL);
      // A segment table of distinct rows at the end.
      std::string in2 = ReadWhole(File(".in2"));
      TEXT_FILE_HEAD head;
      head.Load(reinterpret_cast<const BYTE*>(in2.data()));
      // The head is left as created, so its endPos still equals segmentPos; both readers are
      // expected to find the rows from segmentPos and the count.
      in2.resize(head.segmentPos);
      BYTE count[4];
      ftle::PutU32(count, (DWORD)segmentCount);
      in2.append(reinterpret_cast<const char*>(count), 4);
      // Rows differ in documents and positions, so a shifted or repeated row shows up: row 0
      // covers documents 1 to 9 with inxPos 128, row 1 covers 11 to 19 with inxPos 129.
      for (int i = 0; i < segmentCount; i++) {
        TEXT_SEGMENT seg;
        seg.firstDoc = 10 * i + 1;
        seg.lastDoc = 10 * i + 9;
        seg.docCount = 9;
        seg.inxPos = 128 + i;
        seg.in2Pos = head.segmentPos;
        seg.fdxPos = 64 + i;
        BYTE row[TEXT_SEGMENT_SIZE];
        seg.Store(row);
        in2.append(reinterpret_cast<const char*>(row), sizeof row);
      }
      WriteWhole(File(".in2"), in2);

      // One object is filled through the open file as a search does, the other by the segment
      // table reader; the two are then compared row by row.
      CTextIndexCore searched, tables;
      std::vector<TEXT_FIELD_ITEM> items;
      ASSERT_EQ(CTextIndexCore::ReadFieldTable(File(".in2").c_str(), items), TEXTERR_NULL);
      ASSERT_EQ(tables.LoadSegmentTable(File(".in2").c_str()), TEXTERR_NULL);
      int fd = OpenFile(File(".in2").c_str(), "rb");
      ASSERT_NE(fd, 0);
      ASSERT_EQ(searched.LoadIndexHead(fd), TEXTERR_NULL);
      CloseFile(fd);
      EXPECT_EQ(searched.GetIndexHead().segmentPos, head.segmentPos);
      ASSERT_EQ(searched.GetFields().size(), items.size());
      for (size_t i = 0; i < items.size(); i++) {
        EXPECT_EQ(searched.GetFields()[i].fieldNo, items[i].fieldNo);
        EXPECT_EQ(searched.GetFields()[i].fieldWidth, items[i].fieldWidth);
      }
      EXPECT_EQ(searched.GetLargestFieldWidth(), 20u);
      ASSERT_EQ(searched.GetSegments().size(), tables.GetSegments().size());
      for (size_t i = 0; i < tables.GetSegments().size(); i++) {
        EXPECT_EQ(searched.GetSegments()[i].firstDoc, tables.GetSegments()[i].firstDoc);
        EXPECT_EQ(searched.GetSegments()[i].inxPos, tables.GetSegments()[i].inxPos);
        EXPECT_EQ(searched.GetSegments()[i].fdxPos, tables.GetSegments()[i].fdxPos);
      }
      ASSERT_NE(searched.GetStopList(), nullptr);
      EXPECT_EQ(searched.GetStopList()->GetCount(), 2u);
      EXPECT_TRUE(searched.GetStopList()->Contains("THE"));
      // Each combination starts from an empty folder, since Create uses the same index name every
      // time.
      fs::remove_all(m_folder);
      fs::create_directories(m_folder);
    }
  }
}

TEST_F(CoreTest, WritingModesSaveTheCharacterTable) {
  Options o;
  o.single = 1;
  ASSERT_EQ(Create(o, {kPosField}), TEXTERR_NULL);
  TEXT_INDEX_INFO info = StoredInfo(File(".inx"));
  const BYTE ch[3] = {0xB0, 0xA1, 0};
  int rc;
  // The order matters: adding changes the table, then a merge base is opened and closed on the
  // same files and must not lose the change.
  for (DWORD mode : {TEXTCORE_ADD, TEXTCORE_MERGEBASE}) {
    auto core = OpenCore(m_folder, "books", info, mode, rc);
    ASSERT_EQ(rc, TEXTERR_NULL);
    // Finish is not called here. The core is destroyed at the end of each pass, and the value must
    // reach ".dic" by then.
    if (mode == TEXTCORE_ADD) core->GetCharTable()->SlotOf(ch)->postingBytes = 77;
  }
  CCharTable table;
  ASSERT_TRUE(table.Load(File(".dic").c_str(), true));
  EXPECT_EQ(table.SlotOf(ch)->postingBytes, 77);
}

// ---- the file copy -----------------------------------------------------------

TEST_F(CoreTest, CopyIndexFile) {
  std::string data;
  // 10000 bytes are two pieces of 4096 and a rest of 1808, so the copy has to handle a last piece
  // that is not full.
  for (int i = 0; i < 10000; i++) data.push_back((char)(i * 7));
  WriteWhole(Path("src"), data);
  EXPECT_EQ(CTextIndexCore::CopyIndexFile(Path("src").c_str(), Path("dst").c_str(), 4096), TEXTERR_NULL);
  EXPECT_EQ(ReadWhole(Path("dst")), data);
  EXPECT_EQ(CTextIndexCore::CopyIndexFile(Path("none").c_str(), Path("dst2").c_str(), 4096), TEXTERR_OPEN);
  // The source has to be opened before the target is created, or a failed copy would leave an
  // empty file behind.
  EXPECT_FALSE(fs::exists(Path("dst2")));
  // The folder "no" does not exist, so this time it is the target that cannot be opened.
  EXPECT_EQ(CTextIndexCore::CopyIndexFile(Path("src").c_str(), Path("no/dst").c_str(), 4096), TEXTERR_OPEN);

  CFailingLayer layer;
  layer.suffix = "dst3";
  Answer answer;
  answer.layer = &layer;
  SetTextFileLayer(&layer);
  SetDiskFullHandler(&AnswerDiskFull, &answer);
  EXPECT_EQ(CTextIndexCore::CopyIndexFile(Path("src").c_str(), Path("dst3").c_str(), 4096), TEXTERR_WRITE);
  // An abort ends the copy at once, without a second question for the remaining pieces.
  EXPECT_EQ(answer.asked, 1);
  answer.reply = DISKFULL_RETRY;
  layer.failing = true;
  EXPECT_EQ(CTextIndexCore::CopyIndexFile(Path("src").c_str(), Path("dst3").c_str(), 4096), TEXTERR_NULL);
  // Comparing the whole content shows that the repeated piece was written once, with nothing lost
  // or doubled.
  EXPECT_EQ(ReadWhole(Path("dst3")), data);
}

}  // namespace
