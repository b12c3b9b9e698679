// The stop-word list: loading and reloading, case-insensitive search and the
// stored form.
#include "fulltext/text/stopwords.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fulltext/testutil/fttest_util.h"
#include "fulltext/text/textfile.h"
#include "platform/testsupport.h"

using fttest::W;

namespace {

// Runs the stop-word list against real files in a temporary folder. The fixture writes word-list
// files byte for byte; the tests load them, search the list, and check its order and stored bytes.
// The stored-form tests keep one descriptor open and rewind it between writing and reading,
// because both work at the current file position.
class StopWordListTest : public qeltest::TempDirTest {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }
};

std::string Item(const CStopWordList& list, DWORD n) {
  // Reads up to the zero that ends each narrow item; n must be below the count, as GetItem gives
  // null otherwise.
  return reinterpret_cast<const char*>(list.GetItem(n));
}

}  // namespace

TEST_F(StopWordListTest, LoadKeepsRepeatsOfOneFileAndReloadAddsNothing) {
  // Covers a leading blank, a CR before the line end, a trailing blank, an empty line and a line
  // of blanks only.
  std::string path = Write("stop.txt", "the\n THE\r\nthe \n\n   \nof\n");
  CStopWordList list(false);
  EXPECT_EQ(list.Load(path.c_str()), 4);  // the, THE, the, of
  EXPECT_EQ(list.GetCount(), 4u);
  // All four words are found by Contains this time, so nothing is added.
  EXPECT_EQ(list.Load(path.c_str()), 0);
  EXPECT_EQ(list.GetCount(), 4u);
  for (const char* w : {"the", "THE", "tHe", "Of"}) EXPECT_TRUE(list.Contains(w)) << w;
  // "th" and "thee" make sure that neither a prefix nor a longer word counts as a match.
  for (const char* w : {"th", "thee", "", "off"}) EXPECT_FALSE(list.Contains(w)) << w;

  EXPECT_EQ(list.Load(nullptr), 1);
  EXPECT_EQ(list.Load(""), 1);
  EXPECT_EQ(list.Load(Path("missing.txt").c_str()), 0);
  EXPECT_EQ(list.GetCount(), 4u);
}

TEST_F(StopWordListTest, SortedCaseInsensitivelyAndCutToTheItem) {
  std::string path = Write("s.txt", "zeta\nAlpha\nbeta\nalphabet\n" + std::string(20, 'x') + "\n的\n");
  CStopWordList list(false);
  ASSERT_EQ(list.Load(path.c_str()), 6);
  list.Sort();
  ASSERT_TRUE(list.IsSorted());
  EXPECT_EQ(Item(list, 0), "Alpha");  // a prefix sorts first
  EXPECT_EQ(Item(list, 1), "alphabet");
  EXPECT_EQ(Item(list, 2), "beta");
  EXPECT_EQ(Item(list, 3), std::string(15, 'x'));
  EXPECT_EQ(Item(list, 4), "zeta");
  // In UTF-8 this character starts with byte 0xE7, which compares as unsigned and so comes after
  // "zeta".
  EXPECT_EQ(Item(list, 5), "的");  // bytes of 0x80 and above sort last
  EXPECT_TRUE(list.Contains(std::string(15, 'x').c_str()));
  // A long word reloaded is recognised by its stored form.
  EXPECT_EQ(list.Load(path.c_str()), 0);

  // A long line is one word, not several.
  std::string longLine(3000, 'y');
  CStopWordList other(false);
  // All 3000 letters lie on one line, which is cut to 15 when stored.
  EXPECT_EQ(other.Load(Write("long.txt", longLine + "\n").c_str()), 1);
}

TEST_F(StopWordListTest, StoredFormRoundTrips) {
  CStopWordList list(false);
  CTextStringList words;
  for (const char* w : {"of", "AND", "an"}) words.Add(CTextString(w, 0));
  ASSERT_EQ(list.AddWords(words), 3);
  // AddWords leaves the words in the order given; the Write below is what sorts them.
  EXPECT_FALSE(list.IsSorted());

  std::string path = Path("in2");
  int fd = OpenFile(path.c_str(), "wb+");
  ASSERT_GT(fd, 0);
  ASSERT_TRUE(list.Write(fd));
  EXPECT_EQ(FileSize64(fd), 4 + 3 * 16);
  Seek64(fd, 0, 0);
  BYTE bytes[4 + 48];
  ASSERT_EQ(ReadItems(bytes, sizeof bytes, 1, fd), 1);
  EXPECT_EQ(std::string((char*)bytes, 4), std::string("\x03\0\0\0", 4));
  // Items follow the count at offsets 4, 20 and 36, in the order an, AND, of.
  EXPECT_EQ(std::string((char*)bytes + 4, 16), std::string("an\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(std::string((char*)bytes + 20, 3), std::string("AND", 3));
  EXPECT_EQ(std::string((char*)bytes + 36, 3), std::string("of\0", 3));

  CStopWordList back(false);
  Seek64(fd, 0, 0);
  ASSERT_TRUE(back.Read(fd));
  EXPECT_TRUE(back.IsSorted());
  EXPECT_EQ(back.GetCount(), 3u);
  EXPECT_TRUE(back.Contains("And"));

  // An empty list writes only its count and reads back empty.
  CStopWordList none(false), noneBack(false);
  Seek64(fd, 0, 0);
  ASSERT_TRUE(none.Write(fd));
  EXPECT_EQ(Tell64(fd), 4);
  Seek64(fd, 0, 0);
  // The 48 item bytes of the earlier list still follow the count; bytes left over do not make Read
  // fail.
  ASSERT_TRUE(noneBack.Read(fd));
  EXPECT_EQ(noneBack.GetCount(), 0u);
  EXPECT_FALSE(noneBack.Contains("an"));

  // A count larger than the file can hold is refused; the list stays.
  Seek64(fd, 0, 0);
  // This is the count 0x0FFFFFFF, little-endian; at 16 bytes each it asks for almost 4 GB where 48
  // bytes follow.
  BYTE huge[4] = {0xFF, 0xFF, 0xFF, 0x0F};
  WriteItems(huge, 4, 1, fd);
  Seek64(fd, 0, 0);
  EXPECT_FALSE(back.Read(fd));
  EXPECT_EQ(back.GetCount(), 3u);
  CloseFile(fd);

  ASSERT_TRUE(back.Resize(1));
  EXPECT_EQ(back.GetCount(), 1u);
  // Item 0 is "an", the first in sorted order, so it is the one that stays.
  EXPECT_TRUE(back.Contains("AN"));
  EXPECT_FALSE(back.Contains("of"));
}

TEST_F(StopWordListTest, WideList) {
  std::u16string text = u"Ｔhe\n the\r\n中文 \n";
  std::string bytes;
  // Writes each unit low byte first, the order in which a wide list reads its text.
  for (char16_t u : text) {
    bytes += (char)(u & 0xFF);
    bytes += (char)(u >> 8);
  }
  CStopWordList list(true);
  EXPECT_EQ(list.GetItemWidth(), 32);
  ASSERT_EQ(list.Load(Write("w.txt", bytes).c_str()), 3);
  EXPECT_TRUE(list.Contains(W(u"THE").data()));
  EXPECT_TRUE(list.Contains(W(u"中文").data()));
  EXPECT_FALSE(list.Contains(W(u"ｔhe").data()));  // only ASCII letters fold
  EXPECT_TRUE(list.Contains(W(u"Ｔhe").data()));

  int fd = OpenFile(Path("w.in2").c_str(), "wb+");
  ASSERT_TRUE(list.Write(fd));
  EXPECT_EQ(FileSize64(fd), 4 + 3 * 32);
  Seek64(fd, 0, 0);
  CStopWordList back(true);
  ASSERT_TRUE(back.Read(fd));
  EXPECT_TRUE(back.Contains(W(u"the").data()));
  CloseFile(fd);
}
