// Page reading of enciphered files: deciphered texts kept between reads
// must follow every change of the file and of the key.
#include "script/engine/pageread.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testsupport.h"
#include "tools/crypt/crypt.h"

namespace {

class PageReadTest : public qeltest::TempDirTest {
 protected:
  void Write(const std::string& bytes) { std::ofstream(Path("p.jy"), std::ios::binary) << bytes; }
};

TEST_F(PageReadTest, EncipheredFilesFollowTheirBytesAndKey) {
  WORD key[8], other[8];
  ASSERT_TRUE(ParseScriptKey(DEFAULT_SCRIPT_KEY, key));
  ASSERT_TRUE(ParseScriptKey("1 2 3 4 5 6 7 8", other));
  const std::string a(300, 'a');
  std::string b = a;
  b[150] = 'b';  // same length, one byte apart
  std::string text;
  bool enciphered = false;
  Write(EncipherScript(a, key));
  for (int round = 0; round < 2; ++round) {  // the second read comes from what was kept
    ASSERT_TRUE(ReadPageWithKey(Path("p.jy"), text, key, &enciphered));
    EXPECT_EQ(text, a);
    EXPECT_TRUE(enciphered);
  }
  ASSERT_TRUE(ReadPageWithKey(Path("p.jy"), text, other));
  EXPECT_NE(text, a);  // another key never gets the kept text
  EXPECT_FALSE(ReadPageWithKey(Path("p.jy"), text, nullptr));

  Write(EncipherScript(b, key));
  ASSERT_TRUE(ReadPageWithKey(Path("p.jy"), text, key));
  EXPECT_EQ(text, b);
  Write(b);  // plain again
  ASSERT_TRUE(ReadPageWithKey(Path("p.jy"), text, key, &enciphered));
  EXPECT_EQ(text, b);
  EXPECT_FALSE(enciphered);

  // A damaged file after a good one: false, text untouched.
  std::string damaged = EncipherScript(a, key);
  damaged[13] = 0x7f;
  Write(EncipherScript(a, key));
  ASSERT_TRUE(ReadPageWithKey(Path("p.jy"), text, key));
  Write(damaged);
  text = "untouched";
  EXPECT_FALSE(ReadPageWithKey(Path("p.jy"), text, key));
  EXPECT_EQ(text, "untouched");
  ClearDecipheredPages();
  Write(EncipherScript(a, key));
  ASSERT_TRUE(ReadPageWithKey(Path("p.jy"), text, key));
  EXPECT_EQ(text, a);
}

}  // namespace
