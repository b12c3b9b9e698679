// The index object over real file sets: completeness, size, copy and delete,
// versions, paths; the entry lists and word listing; the base members that
// open a base's indexes.
#include "fulltext/manage/idb.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/storage/qbase.h"
#include "fulltext/dict/wordlistfile.h"
#include "fulltext/testutil/searchindex_test_util.h"
#include "fulltext/text/lebytes.h"
#include "platform/testsupport.h"

using namespace fttest;

namespace {

// True for anything stat can resolve, a folder included; any stat failure counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Cuts or stretches the file to exactly `size` bytes, since truncate fills any growth with zero
// bytes. A failed ASSERT leaves only this helper, so the calling test still runs on.
void Truncate(const std::string& path, size_t size) { ASSERT_EQ(truncate(path.c_str(), (off_t)size), 0); }

// Word lists, indexes and copies all lie side by side in m_dir, so each test must give its indexes
// distinct names; Members then tells their file sets apart.
class IdbTest : public qeltest::TempDirTest {
 protected:
  std::string Folder() const { return m_dir.string() + "/"; }
  // Doc 1: 中国 twice in the title and once in the body; doc 2: 经济 and
  // the stop word 的; values in fields 3 and 4.
  void Build(const char* name, bool bigrams) {
    // Both lists must be on disk before BuildSearchIndex gets their paths. They stay in the folder
    // afterwards, but Members skips them because of their names.
    std::string words = Folder() + "words.txt", stops = Folder() + "stops.txt";
    WriteFileBytes(words, "中国\n经济\n世界\n");
    WriteFileBytes(stops, "the\n的\n");
    // Later counts rest on these texts: 类a is in documents 1 and 3, 蓝 in 1 and 2, and "红;蓝" is
    // split at the semicolon into two values. Changing a text here changes the numbers expected in
    // EntryListsAndWordListing.
    std::vector<SEARCH_DOC> docs = {
        {1, {"中国人爱中国", "中国abc", "类a", "红;蓝", ""}},
        {2, {"经济的发展", "the abc xyz", "类b", "蓝", ""}},
        {3, {"世界", "经济", "类a", "", ""}},
    };
    // A bigram index gets no system word list, only the stop words. As in Truncate, a failed
    // ASSERT returns from Build alone.
    ASSERT_EQ(BuildSearchIndex(Folder(), name, Options(bigrams), Items(), docs, 2, bigrams ? nullptr : words.c_str(),
                               stops.c_str()),
              0);
  }
  std::vector<std::string> Members(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(m_dir)) {
      std::string file = e.path().filename().string();
      // The dot belongs to the prefix, so "rec" does not pick up "rec2.inx"; rfind from position 0
      // finds a match only at the start of the name.
      if (file.rfind(name + ".", 0) == 0) out.push_back(file);
    }
    // A directory iterator gives no fixed order, and the tests compare whole vectors.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(IdbTest, FileSetAsOneObject) {
  Build("idx", false);
  const std::string idx = Folder() + "idx";
  // The two ".f" files belong to value fields 3 and 4. The ".dic" file is there because this index
  // was built with a word list; the bigram test expects none.
  EXPECT_EQ(Members("idx"), (std::vector<std::string>{"idx.cdc", "idx.dic", "idx.edc", "idx.f03", "idx.f04",
                                                      "idx.fdx", "idx.in2", "idx.inx"}));
  EXPECT_TRUE(TextIndexExists(idx.c_str()));
  // Total size: every member file.
  IDB index(idx.c_str());
  long long total = 0;
  for (const std::string& f : Members("idx")) total += (long long)std::filesystem::file_size(m_dir / f);
  EXPECT_EQ(index.GetIndexSize(), total);

  // ".edc" of 29 bytes makes the index incomplete, 30 does not.
  std::string edc = ReadFileBytes(idx + ".edc");
  Truncate(idx + ".edc", 29);
  EXPECT_FALSE(TextIndexExists(idx.c_str()));
  // The file is 29 bytes long by now, so this call adds one zero byte. The index counts as
  // complete again with its old content gone, which shows that only the size is judged.
  Truncate(idx + ".edc", 30);
  EXPECT_TRUE(TextIndexExists(idx.c_str()));
  WriteFileBytes(idx + ".edc", edc);

  // Version 6: every opening answers 13, the existence test judges sizes.
  std::string inx = ReadFileBytes(idx + ".inx");
  std::string six = inx;
  // Only the first byte changes; the record keeps its length, so it can still be read and the
  // openings fail on the version alone.
  six[0] = 6;
  WriteFileBytes(idx + ".inx", six);
  // Each pass opens a fresh temporary IDB that is destroyed at the end of the statement, so no
  // state carries over from one mode to the next.
  for (int mode : {IDB_ADD, IDB_REWRITE, IDB_SEARCH, IDB_LISTS}) EXPECT_EQ(IDB(idx.c_str()).Open(mode), 13) << mode;
  EXPECT_EQ(IDB(idx.c_str()).OpenForMerge(), 13);
  // Opening without an engine makes no core and so does not look at the version.
  EXPECT_EQ(IDB(idx.c_str()).Open(IDB_NOENGINE), 0);
  EXPECT_EQ(IDB(idx.c_str()).Open(7), TEXTERR_OPEN);
  EXPECT_TRUE(TextIndexExists(idx.c_str()));
  WriteFileBytes(idx + ".inx", inx);

  // Copy of the whole set, byte for byte; a failed member removes the copy.
  ASSERT_EQ(CopyTextIndexFiles(idx.c_str(), (Folder() + "copy").c_str()), 1);
  EXPECT_TRUE(TextIndexExists((Folder() + "copy").c_str()));
  // substr(3) drops the letters "idx": "idx.cdc" becomes ".cdc", compared as "copy.cdc".
  for (const std::string& f : Members("idx"))
    EXPECT_EQ(ReadFileBytes(Folder() + "copy" + f.substr(3)), ReadFileBytes(Folder() + f)) << f;
  std::string f04 = ReadFileBytes(idx + ".f04");
  // With one member missing the copy has to fail as a whole, and the files already copied to
  // "part" must be gone again.
  std::remove((idx + ".f04").c_str());
  EXPECT_EQ(CopyTextIndexFiles(idx.c_str(), (Folder() + "part").c_str()), 0);
  EXPECT_TRUE(Members("part").empty());
  WriteFileBytes(idx + ".f04", f04);
  EXPECT_EQ(CopyTextIndexFiles((Folder() + "none").c_str(), (Folder() + "x").c_str()), 0);

  // Delete: the whole set; with ".in2" lost the ".f" files still go.
  EXPECT_EQ(DeleteTextIndexFiles((Folder() + "copy").c_str()), 1);
  EXPECT_TRUE(Members("copy").empty());
  // The first call removed the information record, so the second finds no index to delete and
  // answers 0.
  EXPECT_EQ(DeleteTextIndexFiles((Folder() + "copy").c_str()), 0);
  std::remove((idx + ".in2").c_str());
  // The same object answered with the full size earlier; it looks at the disk on each call.
  // Measuring needs ".in2", while deleting needs only a readable information record.
  EXPECT_EQ(index.GetIndexSize(), -1);
  EXPECT_EQ(DeleteTextIndexFiles(idx.c_str()), 1);
  EXPECT_TRUE(Members("idx").empty());
}

TEST_F(IdbTest, BigramIndexHasNoCharacterTable) {
  Build("bi", true);
  EXPECT_FALSE(Exists(Folder() + "bi.dic"));
  EXPECT_TRUE(TextIndexExists((Folder() + "bi").c_str()));
  IDB index((Folder() + "bi").c_str());
  EXPECT_GT(index.GetIndexSize(), 0);
  EXPECT_EQ(index.GetSegmentCount(), 2);
  EXPECT_EQ(index.GetFirstDocNo(), 1);
  EXPECT_EQ(index.GetLastDocNo(), 3);
  // The number is not checked against the three documents in the index. GetLastDocNo reads the
  // record from disk again, so getting 9 back proves that the change was written.
  EXPECT_EQ(index.SetLastDocNo(9), 1);
  EXPECT_EQ(index.GetLastDocNo(), 9);
  EXPECT_EQ(IDB((Folder() + "missing").c_str()).GetLastDocNo(), -1);
  // The field table, capped as stored.
  int count;
  TEXT_FIELD_ITEM* items;
  ASSERT_EQ(index.ReadFieldItems(count, items), 0);
  EXPECT_EQ(count, 5);
  EXPECT_STREQ(items[3].name, "tags");
  // The array belongs to the caller after an answer of 0. The failing call below reuses the
  // variables, and nothing is freed after it.
  delete[] items;
  EXPECT_EQ(IDB((Folder() + "missing").c_str()).ReadFieldItems(count, items), 1);
}

// An index of record-indexed fields only keeps its information record: it
// is complete, measured, opened, copied and deleted like any other.
TEST_F(IdbTest, IndexWithoutPositionalFields) {
  std::vector<TEXT_FIELD_ITEM> items(1);
  items[0].fieldNo = 3;
  items[0].fieldWidth = 20;
  items[0].recIndex = 1;
  // The texts are matched to fields by position, so the value stands third to reach field 3, and
  // the two slots before it stay empty.
  ASSERT_EQ(BuildSearchIndex(Folder(), "rec", Options(true), items, {{1, {"", "", "类a"}}, {2, {"", "", "类b"}}}, 1), 0);
  // There is no ".edc" here and the index still counts as complete, so the 30-byte minimum applies
  // only where positional fields call for that file.
  EXPECT_EQ(Members("rec"), (std::vector<std::string>{"rec.f03", "rec.fdx", "rec.in2", "rec.inx"}));
  const std::string rec = Folder() + "rec";
  EXPECT_TRUE(TextIndexExists(rec.c_str()));
  IDB index(rec.c_str());
  EXPECT_GT(index.GetIndexSize(), 0);
  EXPECT_EQ(index.OpenForLists(), 0);
  EXPECT_EQ(index.GetEntryCount(3, 3), 2);
  // `index` is still open for its lists while its files are copied and then deleted.
  EXPECT_EQ(CopyTextIndexFiles(rec.c_str(), (Folder() + "rec2").c_str()), 1);
  EXPECT_EQ(Members("rec2").size(), 4u);
  EXPECT_EQ(DeleteTextIndexFiles(rec.c_str()), 1);
  EXPECT_TRUE(Members("rec").empty());
}

TEST_F(IdbTest, Paths) {
  // Paths are split as plain text, so the drive-letter cases work on any system and no such folder
  // has to exist. The "my.data" cases check that a dot in a folder is not taken for the start of
  // an extension.
  struct CASE {
    const char* path;
    const char* folder;
    const char* name;
  } cases[] = {
      {"C:\\data\\books.txt", "C:\\data\\", "books"},
      {"C:\\my.data\\books", "C:\\my.data\\", "books"},
      {"/data/books.txt", "/data/", "books"},
      {"/my.data/books", "/my.data/", "books"},
      {"\\data\\books", "\\data\\", "books"},
  };
  for (const CASE& c : cases) {
    IDB index(c.path);
    EXPECT_EQ(index.GetFolder(), c.folder) << c.path;
    EXPECT_EQ(index.GetName(), c.name) << c.path;
  }
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  std::string here = cwd;
  EXPECT_EQ(IDB("books.txt").GetFolder(), here + "/");
  // The "." is dropped and ".." removes "b", which leaves "a" as the folder and "idx" as the name.
  EXPECT_EQ(IDB("a/./b/../idx").GetFolder(), here + "/a/");
  // Cuts the working folder after its last separator: "/home/work" gives "/home/".
  EXPECT_EQ(IDB("../idx").GetFolder(), here.substr(0, here.find_last_of('/') + 1));
  // The folder part of the name is thrown away, not joined to the folder, so "sub" appears in
  // neither result.
  EXPECT_EQ(IDB("/x", "sub/name").GetFolder(), "/x/");
  EXPECT_EQ(IDB("/x", "sub/name").GetName(), "name");
}

// Entry lists of kinds 0 to 3 and the word listing.
TEST_F(IdbTest, EntryListsAndWordListing) {
  Build("idx", false);
  IDB index((Folder() + "idx").c_str());
  ASSERT_EQ(index.OpenForLists(), 0);
  // Kind 0 counts all character slots, used or not, so three short documents do not affect the
  // number.
  EXPECT_EQ(index.GetEntryCount(0, 0), 32768);
  EXPECT_EQ(index.GetEntryCount(1, 0), 3);   // 世界 中国 经济
  EXPECT_GE(index.GetEntryCount(2, 0), 2);   // abc, xyz, the
  EXPECT_EQ(index.GetEntryCount(3, 3), 2);   // 类a 类b
  EXPECT_EQ(index.GetEntryCount(3, 4), 2);   // 红 蓝
  EXPECT_EQ(index.GetEntryCount(3, 1), 0);   // no value dictionary

  // Entries by number: the word table is sorted; 中国 twice in one field and
  // once in another of document 1: one document, three hits.
  auto find = [&](int kind, const std::string& text, DWORD field = 0) {
    LONG count = index.GetEntryCount(kind, field);
    for (LONG n = 1; n <= count; n++) {
      ENTRYINFO e;
      if (index.GetEntryInfo(kind, n, 1, e, field) == 0 && text == e.text) return n;
    }
    // The cast keeps both returns of the lambda at type LONG, as return type deduction requires.
    return (LONG)0;
  };
  LONG china = find(1, "中国");
  ASSERT_GT(china, 0);
  ENTRYINFO e;
  ASSERT_EQ(index.GetEntryInfo(1, china, 1, e, 0), 0);
  EXPECT_EQ(e.documents, 1u);
  EXPECT_EQ(e.hits, 3u);
  // Without hit counting, hits comes back as 1, equal to the documents, instead of the 3 found
  // above.
  ASSERT_EQ(index.GetEntryInfo(1, china, 0, e, 0), 0);
  EXPECT_EQ(e.documents, 1u);
  EXPECT_EQ(e.hits, 1u);
  // A stop word's entry has no postings.
  LONG the = find(2, "the");
  ASSERT_GT(the, 0);
  ASSERT_EQ(index.GetEntryInfo(2, the, 1, e, 0), 0);
  EXPECT_EQ(e.documents, 0u);
  EXPECT_EQ(e.hits, 0u);
  LONG abc = find(2, "abc");
  ASSERT_EQ(index.GetEntryInfo(2, abc, 1, e, 0), 0);
  EXPECT_EQ(e.documents, 2u);
  // A value counts its documents as hits.
  LONG cat = find(3, "类a", 3);
  ASSERT_GT(cat, 0);
  ASSERT_EQ(index.GetEntryInfo(3, cat, 1, e, 3), 0);
  EXPECT_EQ(e.documents, 2u);
  EXPECT_EQ(e.hits, 2u);
  // A character slot.
  LONG ren = find(0, "人");
  ASSERT_GT(ren, 0);
  ASSERT_EQ(index.GetEntryInfo(0, ren, 0, e, 0), 0);
  EXPECT_EQ(e.documents, 1u);
  // Field 1 has no value dictionary, which is a different error from a number beyond the end of an
  // existing list, as 99 is among three words.
  EXPECT_EQ(index.GetEntryInfo(3, 1, 0, e, 1), TEXTERR_NOLIST);
  EXPECT_EQ(index.GetEntryInfo(1, 99, 0, e, 0), TEXTERR_LISTREAD);

  // Listing into a word-list file, read back.
  auto listed = [&](const char* text, int kind, DWORD field = 0) {
    std::string path = Folder() + "list.wl";
    std::unique_ptr<CWordListFile> made(index.ListWords(text, kind, 1, path.c_str(), field));
    std::vector<std::pair<std::string, LONG>> out;
    if (!made) {
      out.push_back({"<none>", -1});
      return out;
    }
    CWordListFile back;
    EXPECT_TRUE(back.Open(path.c_str(), true));
    for (DWORD i = 0; i < back.GetCount(); i++) {
      CTextString word;
      LONG value = 0;
      EXPECT_TRUE(back.GetWord(i, word, &value));
      out.push_back({word.GetBuffer(), value});
    }
    return out;
  };
  typedef std::vector<std::pair<std::string, LONG>> LIST;
  // GBK byte order.
  EXPECT_EQ(listed("*", 1), (LIST{{"经济", 2}, {"世界", 1}, {"中国", 1}}));
  EXPECT_EQ(listed("中*", 1), (LIST{{"中国", 1}}));
  EXPECT_EQ(listed("经济", 1), (LIST{{"经济", 2}}));
  // The semicolon is the separator in document 1's "红;蓝", indexed as a term of its own. The stop
  // word stays in the list with no documents.
  EXPECT_EQ(listed("*", 2), (LIST{{";", 1}, {"abc", 2}, {"the", 0}, {"xyz", 1}}));
  EXPECT_EQ(listed("ab*", 2), (LIST{{"abc", 2}}));
  EXPECT_EQ(listed("xyz", 2), (LIST{{"xyz", 1}}));
  EXPECT_EQ(listed("人", 0), (LIST{{"人", 1}}));
  // Characters are listed singly; a pattern gives an empty list here, not a null result.
  EXPECT_EQ(listed("人*", 0), LIST{});
  EXPECT_EQ(listed("类*", 3, 3), (LIST{{"类a", 2}, {"类b", 1}}));
  EXPECT_EQ(listed("蓝", 3, 4), (LIST{{"蓝", 2}}));
  EXPECT_EQ(listed("*", 3, 4), (LIST{{"红", 1}, {"蓝", 2}}));
  EXPECT_EQ(listed("*", 3, 1), (LIST{{"<none>", -1}}));
}

// A long entry text is cut at a character boundary.
TEST(EntryInfo, TextCutAtACharacterBoundary) {
  // A Chinese character takes two bytes: 497 + 2 = 499 fits, and the second one would end at 501.
  std::string text(497, 'a');
  text += "中国";
  ENTRYINFO e;
  e.SetText(text.data(), text.size(), false);
  EXPECT_EQ(strlen(e.text), 499u);
  // 498 + 2 = 500 would leave no room for the closing zero. The same `e` is reused, so the shorter
  // text must also be ended correctly over the longer one.
  std::string odd(498, 'a');
  odd += "中";
  e.SetText(odd.data(), odd.size(), false);
  EXPECT_EQ(strlen(e.text), 498u) << "a character that does not fit is left out whole";
  // Wide text is cut in two-byte units: 498 bytes, or 249 units, are kept, and a two-byte zero
  // fills positions 498 and 499.
  std::vector<BYTE> wide(600, 0x41);
  e.SetText(wide.data(), wide.size(), true);
  EXPECT_EQ(e.text[497], 0x41);
  EXPECT_EQ(e.text[498], 0);
  EXPECT_EQ(e.text[499], 0);
}

// The base's members: the field table handed to a new index, modes 1 to 6.
TEST_F(IdbTest, BaseOpensItsIndexes) {
  CQBase base;
  ASSERT_EQ(base.Create(Path("books.QEF").c_str(), 0, nullptr), DBERROR_NULL);
  struct FIELD {
    const char* name;
    int text;
    WORD kind;
    // "plain" is not text-indexed at all, while "neither" is switched on without a kind; the two
    // must come out differently in the field table.
    int multi;
  } fields[] = {
      {"plain", 0, 0, 0},        {"pos", 1, TEXTINDEX_POSITION, 0},  {"rec", 1, TEXTINDEX_RECORD, 1},
      {"both", 1, TEXTINDEX_POSITION | TEXTINDEX_RECORD, 0},          {"neither", 1, 0, 0},
  };
  for (const FIELD& f : fields) {
    CField field;
    field.SetName(f.name);
    field.SetWidth(40);
    base.SetFieldType(&field, 'C');
    field.TextIndex(f.text);
    // Both kind bits are cleared first so that only f.kind decides them; the other bits of
    // IndexType are kept.
    field.IndexType() = (WORD)((field.IndexType() & ~(TEXTINDEX_POSITION | TEXTINDEX_RECORD)) | f.kind);
    field.MultiValue(f.multi);
    ASSERT_EQ(base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
  }
  // The ASCII part is 3 + 16 = 19 bytes, so the cut checked below falls just before 中国.
  base.SetTextConjChar("_.-abcdefghijklmnop中国");
  std::string path = Folder() + "ft";
  EXPECT_EQ(base.OpenTextIndexCore(path.c_str(), 0), nullptr);
  EXPECT_EQ(base.OpenTextIndexCore(path.c_str(), 7), nullptr);
  EXPECT_EQ(base.OpenTextIndexCore(path.c_str(), IDB_LISTS), nullptr) << "nothing there yet";
  std::unique_ptr<IDB> made(base.OpenTextIndexCore(path.c_str(), IDB_CREATE));
  ASSERT_TRUE(made);
  // Destroying the object finishes the new index, so this must come before the files are tested.
  made.reset();
  EXPECT_TRUE(TextIndexExists(path.c_str()));
  IDB index(path.c_str());
  int count;
  TEXT_FIELD_ITEM* items;
  ASSERT_EQ(index.ReadFieldItems(count, items), 0);
  // Takes over the array at once, so it is freed even when a later ASSERT leaves the test.
  std::unique_ptr<TEXT_FIELD_ITEM[]> owner(items);
  ASSERT_EQ(count, 5);
  // record-index, position-index, multi-value per field kind.
  DWORD expect[5][3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 0}, {0, 1, 0}};
  for (int i = 0; i < 5; i++) {
    EXPECT_STREQ(items[i].name, fields[i].name);
    EXPECT_EQ(items[i].fieldWidth, 40u);
    EXPECT_EQ(items[i].recIndex, expect[i][0]) << i;
    EXPECT_EQ(items[i].posIndex, expect[i][1]) << i;
    EXPECT_EQ(items[i].multiValue, expect[i][2]) << i;
  }
  ASSERT_TRUE(index.ReadInfo());
  EXPECT_EQ(index.Info().perFieldFiles, 1);
  EXPECT_EQ(index.Info().recNoBits, 20u);
  EXPECT_STREQ(index.Info().joinChars, "_.-abcdefghijklmnop") << "cut to 19 bytes";
  // (The lists need a written segment; a new index has none.)
  for (int mode : {IDB_ADD, IDB_REWRITE, IDB_SEARCH, IDB_NOENGINE}) {
    std::unique_ptr<IDB> opened(base.OpenTextIndexCore(path.c_str(), mode));
    EXPECT_TRUE(opened) << mode;
  }

  // Adding to a missing current index creates it.
  base.SetCurTextIndexPath((Folder() + "cur").c_str());
  std::unique_ptr<IDB> current(base.OpenTextIndex(IDB_ADD));
  CString stored;
  base.GetCurTextIndexPath(stored, 1);
  ASSERT_TRUE(current) << (const char*)stored;
  // The index is closed, and so finished, before its files are looked for.
  current.reset();
  EXPECT_TRUE(TextIndexExists((Folder() + "cur").c_str()));
  base.SetMergeTextIndexPath((Folder() + "mrg").c_str());
  EXPECT_EQ(base.OpenMergeIndex(IDB_ADD), nullptr) << "the merge index is never created by adding";
}

}  // namespace
