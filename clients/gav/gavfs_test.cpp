// Paths, the drive map, directory making and tree removal on a mapped drive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "clients/gav/gavfs.h"
#include "platform/testsupport.h"

namespace fs = std::filesystem;

namespace {

// Checks the path functions on plain text first, then the functions that touch the disk against a
// scratch folder. The disk tests share a fixture that maps drive C to a subfolder of the scratch
// folder, so the result of a "c:/" call can be looked up directly on disk. The drive map belongs
// to the whole process, so the fixture saves it and puts it back after each test.
TEST(GavPaths, JoinClientPath) {
  // With "c:/data" and three ".." parts, the first cuts back to "c:" and the others change
  // nothing, as the drive is the root part. With "/srv" the root part has no characters, so the
  // result is empty.
  const struct {
    const char* base;
    const char* path;
    const char* expected;
  } cases[] = {
      {"c:/data", "sub/../a.txt", "c:/data/a.txt"},
      {"c:/data", "/x", "c:/x"},
      {"c:/data", "a//b", "c:/b"},  // an empty part sets back to the root part
      {"c:/data", "..\\..\\..", "c:"},
      {"c:/data", "d:/y", "d:/y"},
      {"c:/data", "d:\\y\\z", "d:/y/z"},
      {"c:/data", "\\\\srv\\x", "\\\\srv\\x"},
      {"c:/data", "", "c:/data"},
      {"c:\\data\\", "./f", "c:/data/f"},
      {"/srv", "a/./b", "/srv/a/b"},
      {"/srv", "../../..", ""},
      {"", "a", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinClientPath(c.base, c.path), c.expected) << c.base << " + " << c.path;
}

TEST(GavPaths, GetParentPath) {
  EXPECT_EQ(GetParentPath("c:/x"), "c:/");
  EXPECT_EQ(GetParentPath("c:\\x"), "c:\\");
  EXPECT_EQ(GetParentPath("c:/x/y"), "c:/x");
  // Only a drive root keeps its separator; the parent of a "/"-rooted name is empty text, not "/".
  EXPECT_EQ(GetParentPath("/x"), "");
  EXPECT_EQ(GetParentPath("a\\b/c"), "a\\b");
  EXPECT_EQ(GetParentPath("name"), "name");
}

TEST(GavPaths, CopyTextBounded) {
  char buf[8];
  // Filling with 'x' first shows that the tail is really zeroed and was not null by chance.
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(CopyTextBounded(buf, "abc", sizeof buf), buf);
  EXPECT_EQ(memcmp(buf, "abc\0\0\0\0\0", 8), 0);
  memset(buf, 'x', sizeof buf);
  CopyTextBounded(buf, "0123456789", sizeof buf);
  EXPECT_EQ(memcmp(buf, "0123456\0", 8), 0);
  CopyTextBounded(buf, nullptr, sizeof buf);
  EXPECT_EQ(memcmp(buf, "\0\0\0\0\0\0\0\0", 8), 0);
  buf[0] = 'q';
  // Size 1 leaves room for the terminator alone, so no text is copied.
  CopyTextBounded(buf, "abc", 1);
  EXPECT_EQ(buf[0], '\0');
}

// Maps drive C to the scratch folder's "c" for one test. The base SetUp runs before m_dir is used
// and the base TearDown comes last, after the map is restored and write permission is given back.
class GavDriveTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    m_saved = GetGavDriveMap();
    fs::create_directories(m_dir / "c");
    SetGavDriveMap({{'C', Path("c")}});
  }
  void TearDown() override {
    SetGavDriveMap(m_saved);
    // Leave nothing read-only for the scratch removal.
    for (auto& e : fs::recursive_directory_iterator(m_dir))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    qeltest::TempDirTest::TearDown();
  }
  CGavDriveMap m_saved;
};

TEST_F(GavDriveTest, MapLocalPath) {
  std::string local;
  EXPECT_TRUE(MapLocalPath("c:/a/b", local));
  EXPECT_EQ(local, Path("c") + "/a/b");
  EXPECT_TRUE(MapLocalPath("C:\\a\\..\\..\\..\\etc", local));
  EXPECT_EQ(local, Path("c") + "/etc");  // ".." stays inside the folder
  EXPECT_TRUE(MapLocalPath("c:/", local));
  EXPECT_EQ(local, Path("c"));
  EXPECT_TRUE(MapLocalPath("/tmp/x", local));
  EXPECT_EQ(local, "/tmp/x");
  EXPECT_FALSE(MapLocalPath("d:/x", local));  // not mapped
  EXPECT_FALSE(MapLocalPath("\\\\srv\\x", local));
  EXPECT_FALSE(MapLocalPath("rel/x", local));
  // A bare "c:" lacks the separator that must follow the colon.
  EXPECT_FALSE(MapLocalPath("c:", local));
}

TEST_F(GavDriveTest, MakeDirsRefusalsAndSuccesses) {
  // "a:b" fails on its form and "c:/x:y" on the second colon, while "d:/nomap" passes both checks
  // and fails only at the map.
  for (const char* bad : {"", "rel/dir", "a:b", "c:/x*y", "c:/x:y", "c:/x?", "c:/x\"", "c:/x<", "c:/x>", "c:/x|",
                          "c:/x\ty", "\\\\srv\\share\\x", "d:/nomap"})
    EXPECT_FALSE(MakeDirs(bad)) << bad;
  EXPECT_TRUE(MakeDirs("c:/one/two\\three"));
  EXPECT_TRUE(fs::is_directory(m_dir / "c/one/two/three"));
  EXPECT_TRUE(MakeDirs("c:/one/two"));  // exists already
  EXPECT_TRUE(MakeDirs("c:/"));
  EXPECT_TRUE(MakeDirs("c:/../../up"));
  EXPECT_TRUE(fs::is_directory(m_dir / "c/up"));
  // Nothing was made outside the drive's folder.
  size_t top = 0;
  for (auto& e : fs::directory_iterator(m_dir)) {
    (void)e;
    ++top;
  }
  // The one entry is "c" from SetUp. The count must come before the next call, which adds "rooted"
  // beside it.
  EXPECT_EQ(top, 1u);
  EXPECT_TRUE(MakeDirs(Path("rooted/x")));  // "/"-rooted: as it is
  EXPECT_TRUE(fs::is_directory(m_dir / "rooted/x"));
}

TEST_F(GavDriveTest, RemoveLocalTreeKeepsReadOnlyFiles) {
  fs::create_directories(m_dir / "t/keep/deep");
  fs::create_directories(m_dir / "t/gone/deeper");
  std::ofstream(m_dir / "t/a.txt") << "a";
  std::ofstream(m_dir / "t/gone/deeper/b.txt") << "b";
  std::ofstream(m_dir / "t/keep/deep/ro.txt") << "r";
  // Mode 0444 clears all three write bits. RemoveLocalTree reads the bits themselves, so the file
  // stays even when the test runs as root.
  chmod((m_dir / "t/keep/deep/ro.txt").c_str(), 0444);
  EXPECT_FALSE(RemoveLocalTree(Path("t")));  // a read-only file keeps it
  EXPECT_TRUE(fs::exists(m_dir / "t/keep/deep/ro.txt"));
  EXPECT_FALSE(fs::exists(m_dir / "t/a.txt"));
  EXPECT_FALSE(fs::exists(m_dir / "t/gone"));
  chmod((m_dir / "t/keep/deep/ro.txt").c_str(), 0644);
  EXPECT_TRUE(RemoveLocalTree(Path("t") + "/"));
  EXPECT_FALSE(fs::exists(m_dir / "t"));
  EXPECT_FALSE(RemoveLocalTree(""));
}

TEST_F(GavDriveTest, ReadDriveMapProfile) {
  fs::create_directories(m_dir / "e");
  // Only E qualifies: the folder of d does not exist, that of F is relative, and "Other" is not a
  // drive section.
  std::ofstream(m_dir / "map.ini") << "[Drive E]\nFolder=" << Path("e") << "\n[drive d]\nFolder=" << Path("none")
                                   << "\n[Drive F]\nFolder=relative\n[Other]\nFolder=/\n";
  const CGavDriveMap map = ReadGavDriveMap(Path("map.ini").c_str());
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at('E'), Path("e"));
  // A missing file falls back to C alone, unlike a file whose sections are all skipped.
  const CGavDriveMap fallback = ReadGavDriveMap(Path("missing.ini").c_str());
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback.at('C'), "/");
}

}  // namespace
