/*
 * Tests how the core key is picked from a profile file and that the process-wide key stays put.
 * The fixture writes small profiles into a temporary directory and reads them through
 * ReadCoreKeySetting. The default is not spelled out: a read with an empty path supplies it, and
 * the other fallback cases are compared with that.
 */
#include "dbcore/field/corekey.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/testsupport.h"

namespace {

class CoreKey : public qeltest::TempDirTest {
 protected:
  std::string Profile(const char* text) {
    const std::string path = Path("QELBASE.ini");
    FILE* f = fopen(path.c_str(), "wb");
    fputs(text, f);
    fclose(f);
    return path;
  }
  std::string Read(const std::string& path) {
    // Filled beforehand, so a call that left the buffer alone would show as a wrong key.
    char key[9] = "garbage";
    ReadCoreKeySetting(path.c_str(), key);
    return key;
  }
};

TEST_F(CoreKey, SettingOrBuiltInDefault) {
  const std::string fallback = Read("");
  EXPECT_EQ(fallback.size(), 8u);
  for (char c : fallback) EXPECT_TRUE(c > 0x20 && c < 0x7F);  // printable
  EXPECT_EQ(Read(Path("missing.ini")), fallback);
  EXPECT_EQ(Read(Profile("[Temp]\r\npath=/tmp\r\n")), fallback);
  EXPECT_EQ(Read(Profile("[Cipher]\r\nCoreKey=\r\n")), fallback);  // empty counts as absent
  EXPECT_EQ(Read(Profile("[Cipher]\r\nCoreKey=Site2024\r\n")), "Site2024");
  EXPECT_EQ(Read(Profile("[cipher]\r\ncorekey = short ; comment\r\n")), "short");
  EXPECT_EQ(Read(Profile("[Cipher]\r\nCoreKey=TwelveLetter\r\n")), "TwelveLe");  // the cipher uses 8
  char key[9];
  ReadCoreKeySetting(nullptr, key);
  EXPECT_EQ(std::string(key), fallback);
}

TEST_F(CoreKey, ProcessKeyIsStable) {
  const char* first = GetCoreKey();
  ASSERT_NE(first, nullptr);
  // Compares pointers, not texts.
  EXPECT_EQ(GetCoreKey(), first);
  EXPECT_GE(strlen(first), 1u);
  EXPECT_LE(strlen(first), 8u);
}

}  // namespace
