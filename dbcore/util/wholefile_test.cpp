// Whole files to memory and back.
#include "dbcore/util/wholefile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dbcore/util/memory.h"
#include "platform/testsupport.h"

// Runs the whole-file helpers on real files in the fixture's temporary folder: content with a zero
// byte, an empty file, paths that cannot be read or created, and a save to a generated path.
class WholeFileTest : public qeltest::TempDirTest {};

TEST_F(WholeFileTest, LoadAndSave) {
  const char data[] = {'a', 0, 'b', '\xC4'};
  ASSERT_TRUE(SaveMemToFile(data, sizeof data, Path("f.bin").c_str()));
  // Both outputs start with bogus values, so the checks show that the call sets them.
  char* block = reinterpret_cast<char*>(1);
  DWORD length = 99;
  ASSERT_TRUE(LoadFileToMem(Path("f.bin").c_str(), block, length));
  ASSERT_EQ(length, sizeof data);
  EXPECT_EQ(std::string(block, length), std::string(data, sizeof data));
  EXPECT_EQ(block[length], '\0');
  Mem_Free(block);

  ASSERT_TRUE(SaveMemToFile(data, 0, Path("empty").c_str()));
  ASSERT_TRUE(LoadFileToMem(Path("empty").c_str(), block, length));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(block[0], '\0');
  Mem_Free(block);

  EXPECT_FALSE(LoadFileToMem(Path("missing").c_str(), block, length));
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(length, 0u);
  // On Linux fopen can open a folder for reading, so the refusal comes from a later step of the
  // load.
  EXPECT_FALSE(LoadFileToMem(m_dir.c_str(), block, length));  // a folder is no file
  EXPECT_EQ(block, nullptr);
  EXPECT_FALSE(SaveMemToFile(data, sizeof data, Path("no/folder/x").c_str()));
}

TEST_F(WholeFileTest, SaveToATemporaryFile) {
  const char* old = getenv("TMPDIR");
  std::string saved = old ? old : "";
  // The parent folder check below relies on temporary files following TMPDIR; the former value, or
  // its absence, is put back after the checks.
  setenv("TMPDIR", m_dir.c_str(), 1);
  CString path;
  ASSERT_TRUE(SaveMemToFile("hello", 5, path));
  std::ifstream in(path.GetString(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello");
  EXPECT_EQ(std::filesystem::path(path.GetString()).parent_path(), m_dir);
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}
