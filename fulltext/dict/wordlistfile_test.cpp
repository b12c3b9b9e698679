// The word-list file: head, fixed records with and without values, and
// files that do not describe themselves.
#include "fulltext/dict/wordlistfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fulltext/testutil/fttest_util.h"
#include "platform/testsupport.h"

using fttest::W;

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class WordListFileTest : public qeltest::TempDirTest {};

}  // namespace

TEST_F(WordListFileTest, WordsWithValuesRoundTrip) {
  std::string path = Path("words.lst");
  CWordListFile out;
  ASSERT_TRUE(out.Create(path.c_str(), true, false));
  ASSERT_TRUE(out.SetWordWidth(8));
  EXPECT_TRUE(out.SetWordWidth(4));  // narrower: nothing changes
  EXPECT_EQ(out.GetRecordSize(), 12u);
  ASSERT_TRUE(out.Add("中文", 3));
  ASSERT_TRUE(out.Add("abcdefg", -1));
  EXPECT_FALSE(out.Add("abcdefgh", 1));  // with its terminator it needs 9 bytes
  EXPECT_FALSE(out.SetWordWidth(16));    // the width is fixed once words are in
  EXPECT_EQ(out.GetCount(), 2u);
  ASSERT_TRUE(out.Close());

  std::string bytes = ReadWhole(path);
  const char head[] = "\x02\x00\x00\x00\x01\x0C\x00\x00\x00\x08\x00\x00\x00\x00";
  ASSERT_EQ(bytes.size(), 14u + 2 * 12);
  EXPECT_EQ(bytes.substr(0, 14), std::string(head, 14));
  EXPECT_EQ(bytes.substr(14, 12), std::string("\xD6\xD0\xCE\xC4\0\0\0\0\x03\0\0\0", 12));
  EXPECT_EQ(bytes.substr(26, 12), std::string("abcdefg\0\xFF\xFF\xFF\xFF", 12));

  CWordListFile in;
  ASSERT_TRUE(in.Open(path.c_str(), true));
  EXPECT_EQ(in.GetCount(), 2u);
  EXPECT_TRUE(in.HasValue());
  CTextString word;
  LONG value = 0;
  ASSERT_TRUE(in.GetWord(1, word, &value));
  EXPECT_STREQ(word.GetBuffer(), "abcdefg");
  EXPECT_EQ(value, -1);
  ASSERT_TRUE(in.GetWord(0, word, &value));
  EXPECT_STREQ(word.GetBuffer(), "中文");
  EXPECT_EQ(value, 3);
  EXPECT_FALSE(in.GetWord(2, word, &value));
}

TEST_F(WordListFileTest, WideWordsWithoutValues) {
  std::string path = Path("wide.lst");
  CWordListFile out;
  ASSERT_TRUE(out.Create(path.c_str(), false, true));
  ASSERT_TRUE(out.SetWordWidth(6));
  EXPECT_EQ(out.GetRecordSize(), 6u);
  ASSERT_TRUE(out.Add(W(u"中文").data(), 99));
  EXPECT_FALSE(out.Add(W(u"中文字").data(), 0));  // 6 bytes and a 2-byte terminator
  ASSERT_TRUE(out.Close());

  CWordListFile in;
  ASSERT_TRUE(in.Open(path.c_str(), false));
  EXPECT_TRUE(in.IsWide());
  EXPECT_FALSE(in.HasValue());
  CTextString word;
  LONG value = 1234;
  ASSERT_TRUE(in.GetWord(0, word, &value));  // the value is ignored
  EXPECT_EQ(value, 1234);
  EXPECT_TRUE(word.IsWide());
  EXPECT_EQ(fttest::U(word.GetWide(), word.GetCharCount()), u"中文");
}

TEST_F(WordListFileTest, CountIsWrittenOnlyByClose) {
  std::string path = Path("open.lst");
  {
    CWordListFile out;
    ASSERT_TRUE(out.Create(path.c_str(), false, false));
    ASSERT_TRUE(out.SetWordWidth(4));
    ASSERT_TRUE(out.Add("ab", 0));
  }  // destroyed without Close: the head still says 0
  CWordListFile in;
  ASSERT_TRUE(in.Open(path.c_str(), true));
  EXPECT_EQ(in.GetCount(), 0u);
  CTextString word;
  EXPECT_FALSE(in.GetWord(0, word, nullptr));
}

TEST_F(WordListFileTest, DamagedHeadsAreRefused) {
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  };
  CWordListFile f;
  EXPECT_FALSE(f.Open(Path("missing.lst").c_str(), true));
  EXPECT_FALSE(f.Open(write("short", std::string("\x01\x00\x00", 3)).c_str(), true));
  // Record size 9 does not match width 4 with values.
  EXPECT_FALSE(f.Open(write("size", std::string("\x00\x00\x00\x00\x01\x09\x00\x00\x00\x04\x00\x00\x00\x00", 14)).c_str(), true));
  // One record promised, none there.
  EXPECT_FALSE(f.Open(write("count", std::string("\x01\x00\x00\x00\x00\x04\x00\x00\x00\x04\x00\x00\x00\x00", 14)).c_str(), true));
  // A huge width with nothing behind it.
  EXPECT_FALSE(f.Open(write("width", std::string("\x01\x00\x00\x00\x00\xFF\xFF\xFF\x7F\xFF\xFF\xFF\x7F\x00", 14)).c_str(), true));
  EXPECT_FALSE(f.IsOpen());
  // A record without a terminator gives its whole field.
  ASSERT_TRUE(f.Open(write("noterm", std::string("\x01\x00\x00\x00\x00\x04\x00\x00\x00\x04\x00\x00\x00\x00" "abcd", 18)).c_str(), true));
  CTextString word;
  ASSERT_TRUE(f.GetWord(0, word, nullptr));
  EXPECT_STREQ(word.GetBuffer(), "abcd");
}
