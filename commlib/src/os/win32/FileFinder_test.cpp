// FileFinder and the directory stream over a scratch folder.
#include "commlib/src/os/win32/FileFinder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "commlib/src/os/win32/dirstream.h"
#include "platform/testsupport.h"

namespace stdfs = std::filesystem;

// Checks the search object and the directory stream against a small real folder. SetUp fills that
// folder with four files and one subfolder, so a full listing has seven names once "." and ".."
// are added. Names gathers what a pattern selects into a set, because the system returns entries
// in no fixed order. The tests then cover wildcards, entry details, empty and missing folders, and
// reading, rewinding and closing a stream.
class FileFinderTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::ofstream(Path("one.txt")) << "12345";
    std::ofstream(Path("TWO.TXT")) << "ab";
    std::ofstream(Path("three.doc")) << "";
    std::ofstream(Path(".hidden")) << "";
    stdfs::create_directory(Path("sub"));
  }
  std::set<std::string> Names(const std::string& pattern) {
    std::set<std::string> names;
    FileFinder f;
    for (bool more = f.FindFirst(pattern.c_str()); more; more = f.FindNext()) names.insert(f.GetFileName());
    return names;
  }
};

TEST_F(FileFinderTest, PatternsSelectEntriesWithoutRegardToCase) {
  EXPECT_EQ(Names(Path("*")),
            (std::set<std::string>{".", "..", ".hidden", "TWO.TXT", "one.txt", "sub", "three.doc"}));
  // "sub" has no dot in its name, yet "*.*" must still list it.
  EXPECT_EQ(Names(Path("*.*")), Names(Path("*")));
  EXPECT_EQ(Names(Path("*.txt")), (std::set<std::string>{"TWO.TXT", "one.txt"}));
  // The "?" stands for the W, and the lower-case t and o match through case folding.
  EXPECT_EQ(Names(m_dir.string() + "\\t?o.txt"), (std::set<std::string>{"TWO.TXT"}));
  EXPECT_EQ(Names(Path("one.txt")), (std::set<std::string>{"one.txt"}));
}

TEST_F(FileFinderTest, EntryDetails) {
  FileFinder f;
  ASSERT_TRUE(f.FindFirst(Path("one.txt").c_str()));
  EXPECT_EQ(f.GetFilePath(), m_dir.string() + "/one.txt");
  EXPECT_EQ(f.GetFileSize(), 5);
  EXPECT_TRUE(f.IsFile());
  EXPECT_FALSE(f.IsDirectory());
  EXPECT_FALSE(f.IsDots());
  EXPECT_TRUE(f.IsNormal());
  EXPECT_GT(f.GetWriteTime(), 0);
  // A pattern without wildcards matches one name, so the search ends after it.
  EXPECT_FALSE(f.FindNext());

  ASSERT_TRUE(f.FindFirst(Path("sub").c_str()));  // a new search closes the old one
  EXPECT_TRUE(f.IsDirectory());
  ASSERT_TRUE(f.FindFirst(Path(".hidden").c_str()));
  EXPECT_TRUE(f.IsHidden());
  // Mode 0444 clears the owner's write bit, which sets the read-only attribute and so rules out
  // the normal one.
  chmod(Path("three.doc").c_str(), 0444);
  ASSERT_TRUE(f.FindFirst(Path("three.doc").c_str()));
  EXPECT_TRUE(f.IsReadOnly());
  EXPECT_FALSE(f.IsNormal());

  // Backslash patterns give "/" paths.
  ASSERT_TRUE(f.FindFirst((m_dir.string() + "\\sub\\..\\*.doc").c_str()));
  // The ".." stays in the path: the folder text is joined as given, not resolved.
  EXPECT_EQ(f.GetFilePath(), m_dir.string() + "/sub/../three.doc");
}

TEST_F(FileFinderTest, EmptyAndMissingFolders) {
  FileFinder f;
  EXPECT_TRUE(f.FindFirst(Path("sub/*").c_str()));  // "." and ".." are listed
  EXPECT_TRUE(f.IsDots());
  EXPECT_FALSE(f.FindFirst(Path("nowhere/*").c_str()));
  // The failed FindFirst above left no open search, so there is nothing to advance.
  EXPECT_FALSE(f.FindNext());
  EXPECT_FALSE(f.FindFirst(Path("*.none").c_str()));
  EXPECT_FALSE(f.FindFirst(nullptr));
}

TEST_F(FileFinderTest, DirectoryStreamCountsAndRewinds) {
  for (const std::string& dir : {m_dir.string(), m_dir.string() + "/", m_dir.string() + "\\"}) {
    DirStream* s = OpenDir(dir.c_str());
    ASSERT_NE(s, nullptr) << dir;
    std::set<std::string> names;
    DWORD expect = 1;
    while (DirEntry* e = ReadDir(s)) {
      EXPECT_EQ(e->d_off, expect++);
      EXPECT_EQ(e->d_ino, 1u);
      EXPECT_EQ(e->d_namlen, strlen(e->d_name));
      names.insert(e->d_name);
    }
    EXPECT_EQ(names.size(), 7u);  // five entries and the two dots
    EXPECT_EQ(ReadDir(s), nullptr);
    RewindDir(s);
    DirEntry mine;
    DirEntry* got = nullptr;
    EXPECT_EQ(ReadDirR(s, &mine, &got), 0);
    ASSERT_NE(got, nullptr);
    // Rewinding sets the count back to 0, so the first entry read afterwards is numbered 1 again.
    EXPECT_EQ(mine.d_off, 1u);
    EXPECT_STREQ(mine.d_name, got->d_name);
    EXPECT_EQ(CloseDir(s), 0);
  }
  DirStream* missing = OpenDir(Path("nowhere").c_str());
  ASSERT_NE(missing, nullptr);  // a missing folder lists nothing
  EXPECT_EQ(ReadDir(missing), nullptr);
  // Starts as a non-null value that is never dereferenced, so the null check below proves that
  // ReadDirR wrote to it.
  DirEntry* got = reinterpret_cast<DirEntry*>(1);
  DirEntry mine;
  EXPECT_EQ(ReadDirR(missing, &mine, &got), 0);
  EXPECT_EQ(got, nullptr);
  CloseDir(missing);
  EXPECT_EQ(ReadDir(nullptr), nullptr);
  EXPECT_EQ(CloseDir(nullptr), 0);
}

TEST_F(FileFinderTest, UnsearchableFolderGivesNoStream) {
  // Root could open the folder despite mode 0, and OpenDir would then succeed.
  if (geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  chmod(Path("sub").c_str(), 0);
  EXPECT_EQ(OpenDir(Path("sub").c_str()), nullptr);
  // Gives the owner access again, so that the folder can be opened after the test.
  chmod(Path("sub").c_str(), 0700);
}
