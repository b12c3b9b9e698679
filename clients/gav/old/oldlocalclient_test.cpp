// The older build's local back end: DeleteDir without the read-only pass,
// file information without the read-only flag, 32-bit listing sizes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "clients/gav/gavfs.h"
#include "clients/gav/localclient.h"
#include "platform/testsupport.h"

namespace {

namespace fs = std::filesystem;

// Runs the local back end on a temporary folder tree that plays the part of a drive. SetUp maps
// drive C to the folder "c" and roots the client at "c:/data", so the client path "t/ro.txt" is
// "c/data/t/ro.txt" on disk. The tests lay out files directly, act through m_client and then look
// at the disk again. The drive map is shared beyond the fixture, so SetUp saves it before changing
// it and TearDown puts it back.
class OldLocalClientTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    m_saved = GetGavDriveMap();
    fs::create_directories(m_dir / "c/data");
    SetGavDriveMap({{'C', Path("c")}});
    m_client.SetRoot("c:/data");
  }
  void TearDown() override {
    SetGavDriveMap(m_saved);
    // fs::permissions follows links, so symlinks are skipped to keep the change inside the tree.
    for (auto& e : fs::recursive_directory_iterator(m_dir))
      if (!fs::is_symlink(e.symlink_status())) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    qeltest::TempDirTest::TearDown();
  }
  void Write(const std::string& rel, const std::string& body) {
    fs::create_directories(fs::path(Path(rel)).parent_path());
    std::ofstream(Path(rel), std::ios::binary) << body;
  }

  CGavDriveMap m_saved;
  LocalClient m_client;
};

TEST_F(OldLocalClientTest, DeleteDirKeepsReadOnlyFilesAndInfoLeavesTheFlag) {
  Write("c/data/t/a.txt", "a");
  Write("c/data/t/ro.txt", "r");
  // On POSIX a file's own mode does not stop its removal, so the refusal expected next has to come
  // from the client.
  chmod(Path("c/data/t/ro.txt").c_str(), 0444);
  // No read-only pass: the read-only file and its folder stay.
  EXPECT_FALSE(m_client.DeleteDir("t"));
  EXPECT_TRUE(fs::exists(Path("c/data/t/ro.txt")));
  EXPECT_FALSE(fs::exists(Path("c/data/t/a.txt")));
  tagFileInfo info;
  memset(&info, 0, sizeof info);
  info.is_readonly = true;
  ASSERT_TRUE(m_client.GetFileInfo("t/ro.txt", &info));
  EXPECT_TRUE(info.is_readonly);  // left as the caller had it
  // The same file is asked again from the opposite start value; one value alone could not tell an
  // untouched flag from one written with that value.
  info.is_readonly = false;
  ASSERT_TRUE(m_client.GetFileInfo("t/ro.txt", &info));
  EXPECT_FALSE(info.is_readonly);
  EXPECT_EQ(info.length, 1);
  chmod(Path("c/data/t/ro.txt").c_str(), 0644);
  EXPECT_TRUE(m_client.DeleteDir("t"));
  EXPECT_FALSE(fs::exists(Path("c/data/t")));
}

TEST_F(OldLocalClientTest, ListingsKeepTheLowHalfOfTheSize) {
  Write("c/data/l/small", "12345");
  {
    std::ofstream big(Path("c/data/l/big"), std::ios::binary);
  }
  // A sparse file of 4 GiB + 3 bytes.
  ASSERT_EQ(truncate(Path("c/data/l/big").c_str(), 0x100000003LL), 0);
  std::unique_ptr<CPLYFileFind> list(m_client.List("l/*"));
  ASSERT_NE(list, nullptr);
  int seen = 0;
  for (long i = 0; i < list->CountFind(); ++i) {
    const _finddata_t* e = list->GetFind(i);
    if (strcmp(e->name, "big") == 0) {
      // 0x100000003 cut to its low 32 bits is 3.
      EXPECT_EQ(e->size, 3u);
      ++seen;
    } else if (strcmp(e->name, "small") == 0) {
      EXPECT_EQ(e->size, 5u);
      ++seen;
    }
  }
  // Without this count, an entry absent from the listing would skip its size check unnoticed.
  EXPECT_EQ(seen, 2);
  // Uploads take no overwrite flag and replace.
  Write("local.txt", "new");
  Write("c/data/up.txt", "old");
  EXPECT_TRUE(m_client.UploadFile(Path("local.txt"), "up.txt", nullptr, false));
  std::ifstream in(Path("c/data/up.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
}

}  // namespace
