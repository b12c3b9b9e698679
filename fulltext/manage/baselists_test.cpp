// Paging the lists of a base's full-text index: windows of an entry list,
// the words of a pattern written to a word-list file and read in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/qbase.h"
#include "dbcore/util/tempfile.h"
#include "fulltext/index/indexrecords.h"
#include "platform/testsupport.h"

namespace {

class BaseLists : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    ASSERT_EQ(base.Create(Path("lists.QEF").c_str(), 0, nullptr), DBERROR_NULL);
    CField field;
    field.SetName("body");
    field.SetWidth(400);
    base.SetFieldType(&field, 'C');
    ASSERT_EQ(base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
    ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL);
    for (const char* text : {"alpha beta 中国", "alpine gamma", "beta alpha 经济", "delta alps"}) {
      CRecBase r;
      base.InitRecord(r);
      r.ModifyFieldStringByOrder(1, const_cast<char*>(text), DWORD(strlen(text)));
      ASSERT_EQ(base.AddRecordByOrder(0, &r, REC_FLAG_TEXTINDEX_NOTADD), DBERROR_NULL);
    }
    WORD fields[1] = {base.GetFieldByOrder(1)->GetNo()};
    ASSERT_EQ(base.CreateFullTextIndexByNo(fields, 1, 0, nullptr), DBERROR_NULL) << base.GetError();
  }
  CQBase base;
};

// Token table (kind 2) windows: the whole count, a window, the last entry,
// past the end, and the refused arguments.
TEST_F(BaseLists, EntryWindows) {
  DWORD total = 0;
  ASSERT_EQ(base.GetRecordIndexItem(2, 0, 1, total, nullptr, nullptr), DBERROR_NULL);
  std::vector<ENTRYINFO> all(total + 1);
  DWORD count = total;
  ASSERT_EQ(base.GetRecordIndexItem(2, 0, 1, count, all.data(), nullptr), DBERROR_NULL);
  ASSERT_EQ(count, total);
  std::set<std::string> tokens;
  for (DWORD i = 0; i < count; i++) tokens.insert(all[i].text);
  for (const char* t : {"alpha", "alpine", "alps", "beta", "delta", "gamma"}) EXPECT_TRUE(tokens.count(t)) << t;
  for (DWORD i = 0; i < count; i++)
    if (std::string(all[i].text) == "alpha" || std::string(all[i].text) == "beta") EXPECT_EQ(all[i].documents, 2u);
  struct {
    DWORD first, count;
    DBERROR code;
    DWORD got;
  } cases[] = {
      {2, 3, DBERROR_NULL, 3}, {total, 5, DBERROR_NULL, 1}, {total + 1, 5, DBERROR_NULL, 0},
      {0, 3, DBERROR_UNKNOWN, 3}, {1, 0, DBERROR_UNKNOWN, 0},
  };
  for (const auto& c : cases) {
    std::vector<ENTRYINFO> window(8);
    DWORD n = c.count;
    EXPECT_EQ(base.GetRecordIndexItem(2, 0, c.first, n, window.data(), nullptr), c.code) << c.first;
    EXPECT_EQ(n, c.got) << c.first;
    if (c.code == DBERROR_NULL && n > 0) EXPECT_STREQ(window[0].text, all[c.first - 1].text) << c.first;
  }
}

// The words of "al*" into a list file named in the head, read in pieces;
// only a bare name is read.
TEST_F(BaseLists, WordListsInPieces) {
  tagWORDHEADINFO head;
  ASSERT_EQ(base.GetWordHeadInfo("al*", 2, 0, 1, &head), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(head.dwWordCount, 3u);
  EXPECT_EQ(head.cFlag, 1);
  ASSERT_LT(strlen(head.szFileName), sizeof head.szFileName);
  EXPECT_EQ(strchr(head.szFileName, '/'), nullptr);
  std::set<std::string> words;
  for (DWORD first = 0; first < 3; first += 2) {
    tagWORDINFO piece[2];
    DWORD count = 2;
    ASSERT_EQ(base.GetSomeWords(head.szFileName, first, count, piece, nullptr), DBERROR_NULL);
    EXPECT_EQ(count, first == 0 ? 2u : 1u);
    for (DWORD i = 0; i < count; i++) {
      words.insert(piece[i].szWord);
      EXPECT_GT(piece[i].dwCount, 0u) << piece[i].szWord;
    }
  }
  EXPECT_EQ(words, (std::set<std::string>{"alpha", "alpine", "alps"}));
  tagWORDINFO one[1];
  DWORD count = 1;
  EXPECT_EQ(base.GetSomeWords(head.szFileName, 3, count, one, nullptr), DBERROR_NULL);
  EXPECT_EQ(count, 0u) << "a first past the end";
  for (const char* bad : {"../x.tmp", "/etc/passwd", "a\\b.tmp", ""}) {
    count = 1;
    EXPECT_EQ(base.GetSomeWords(bad, 0, count, one, nullptr), DBERROR_INDEX) << bad;
    EXPECT_EQ(count, 0u);
  }
  count = 0;
  EXPECT_EQ(base.GetSomeWords(head.szFileName, 0, count, one, nullptr), DBERROR_UNKNOWN);
  // The list lives in the temporary folder; it is the caller's to remove.
  char folder[1024];
  ASSERT_TRUE(GetTempPathEx(sizeof folder, folder));
  std::string path = folder;
  if (path.back() != '/') path += '/';
  std::remove((path + head.szFileName).c_str());
}

}  // namespace
