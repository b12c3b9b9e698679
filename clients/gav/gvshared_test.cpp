// The back ends' shared operations, temporary files, the file stream and the
// library's pool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "clients/gav/datastream.h"
#include "clients/gav/gavfiles.h"
#include "clients/gav/gvclient.h"
#include "clients/net/checkedmsg.h"
#include "platform/testsupport.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for a scope, then puts back what was there.
class CEnvScope {
 public:
  CEnvScope(const char* name, const char* value) : m_name(name) {
    const char* old = getenv(name);
    m_had = old != nullptr;
    if (m_had) m_old = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
    tzset();
  }
  ~CEnvScope() {
    if (m_had)
      setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      unsetenv(m_name.c_str());
    tzset();
  }

 private:
  std::string m_name, m_old;
  bool m_had;
};

TEST(GavShared, HasDriveLetter) {
  EXPECT_TRUE(HasDriveLetter("c:"));
  EXPECT_TRUE(HasDriveLetter("Z:/x"));
  EXPECT_FALSE(HasDriveLetter("1:/x"));
  EXPECT_FALSE(HasDriveLetter("\xB0:"));
  EXPECT_FALSE(HasDriveLetter("c"));
  EXPECT_FALSE(HasDriveLetter("/c:"));
}

TEST(GavShared, ParseFileTime) {
  CEnvScope tz("TZ", "UTC");
  EXPECT_EQ(ParseFileTime("Wed Jun 30 21:49:08 1993"), 741476948);
  EXPECT_EQ(ParseFileTime("Thu Jan  1 00:00:00 1970"), 0);
  EXPECT_EQ(ParseFileTime("Wed Foo 30 21:49:08 1993"), -1);  // unknown month: no time
  EXPECT_EQ(ParseFileTime("Wed jun 30 21:49:08 1993"), -1);  // case matters
  EXPECT_EQ(ParseFileTime("garbage"), -1);
  EXPECT_EQ(ParseFileTime(""), -1);
  CEnvScope east("TZ", "Asia/Shanghai");
  EXPECT_EQ(ParseFileTime("Wed Jun 30 21:49:08 1993"), 741476948 - 8 * 3600);  // local time
}

TEST(GavShared, FormatLastError) {
  errno = 0;
  EXPECT_EQ(FormatLastError(), "");
  errno = ECONNREFUSED;
  EXPECT_EQ(FormatLastError(), std::string(strerror(ECONNREFUSED)) + " (" + std::to_string(ECONNREFUSED) + ")");
}

TEST(GavShared, ReadFindEntry) {
  CCheckedMsg record;
  record.SetValue("attrib", "16");
  record.SetValue("time_create", "100");
  record.SetValue("time_access", "200");
  record.SetValue("time_write", "300");
  record.SetValue("size", "5000000000");
  record.SetValue("name", std::string(300, 'n'));
  _finddatai64_t e;
  memset(&e, 0x55, sizeof e);
  ReadFindEntry(record, &e);
  EXPECT_EQ(e.attrib, 16u);
  EXPECT_EQ(e.time_create, 100);
  EXPECT_EQ(e.time_access, 200);
  EXPECT_EQ(e.time_write, 300);
  EXPECT_EQ(e.size, 5000000000LL);
  EXPECT_EQ(strlen(e.name), 259u);

  CCheckedMsg empty;
  ReadFindEntry(empty, &e);
  EXPECT_EQ(e.attrib, 0u);
  EXPECT_EQ(e.size, 0);
  EXPECT_STREQ(e.name, "");
}

class GavTreeTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    fs::create_directories(m_dir / "t/sub/deep");
    std::ofstream(m_dir / "t/a") << std::string(10, 'a');
    std::ofstream(m_dir / "t/sub/b") << std::string(200, 'b');
    std::ofstream(m_dir / "t/sub/deep/c") << std::string(3000, 'c');
  }
  void TearDown() override {
    for (auto& e : fs::recursive_directory_iterator(m_dir))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    qeltest::TempDirTest::TearDown();
  }
  bool Writable(const char* rel) {
    struct stat st;
    return stat(Path(rel).c_str(), &st) == 0 && (st.st_mode & 0222) != 0;
  }
};

TEST_F(GavTreeTest, GetDirSize) {
  EXPECT_EQ(GetDirSize(Path("t")), 3210u);
  EXPECT_EQ(GetDirSize(Path("t") + "  "), 3210u);  // trailing blanks dropped
  EXPECT_EQ(GetDirSize(Path("t/sub")), 3200u);
  EXPECT_EQ(GetDirSize(Path("missing")), 0u);
}

TEST_F(GavTreeTest, SetDirReadonly) {
  EXPECT_FALSE(SetDirReadonly("", true));
  EXPECT_TRUE(SetDirReadonly(Path("t") + "/", true));
  EXPECT_TRUE(Writable("t"));  // the directory itself keeps its bits
  for (const char* rel : {"t/a", "t/sub", "t/sub/b", "t/sub/deep", "t/sub/deep/c"}) EXPECT_FALSE(Writable(rel)) << rel;
  EXPECT_TRUE(SetDirReadonly(Path("t"), false));
  for (const char* rel : {"t/a", "t/sub", "t/sub/b", "t/sub/deep", "t/sub/deep/c"}) EXPECT_TRUE(Writable(rel)) << rel;
  EXPECT_TRUE(SetDirReadonly(Path("missing"), true));  // nothing to open: the walk ends at once
}

TEST_F(GavTreeTest, TempFilesAreUniqueAndGone) {
  const std::string folder = Path("tmp");
  fs::create_directories(folder);
  std::mutex lock;
  std::set<std::string> names;
  {
    std::vector<std::thread> workers;
    std::vector<std::unique_ptr<CTempFile>> files(8 * 20);
    for (int t = 0; t < 8; ++t)
      workers.emplace_back([&, t] {
        for (int i = 0; i < 20; ++i) {
          files[t * 20 + i] = std::make_unique<CTempFile>("..tmp", "ftp", folder + "\\", true);
          std::lock_guard<std::mutex> g(lock);
          names.insert(files[t * 20 + i]->GetName());
        }
      });
    for (auto& w : workers) w.join();
    EXPECT_EQ(names.size(), 160u);
    for (const std::string& n : names) {
      const std::string base = fs::path(n).filename().string();
      EXPECT_EQ(fs::path(n).parent_path().string(), folder);
      ASSERT_EQ(base.size(), 3u + 6u + 4u) << base;
      EXPECT_EQ(base.substr(0, 3), "ftp");
      EXPECT_EQ(base.substr(9), ".tmp");
      struct stat st;
      ASSERT_EQ(stat(n.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
  EXPECT_TRUE(fs::is_empty(folder));  // every file deleted with its object
  std::string kept;
  {
    CTempFile file("tmp", "k", folder, false);
    kept = file.GetName();
  }
  EXPECT_TRUE(fs::exists(kept));
}

TEST_F(GavTreeTest, Folders) {
  {
    CEnvScope temp("temp", (Path("x") + "/\\/").c_str());
    EXPECT_EQ(GetTempFolder(), Path("x"));
  }
  {
    CEnvScope temp("temp", nullptr);
    CEnvScope tmpdir("TMPDIR", (Path("y") + "/").c_str());
    EXPECT_EQ(GetTempFolder(), Path("y"));
  }
  {
    CEnvScope temp("temp", nullptr);
    CEnvScope tmpdir("TMPDIR", nullptr);
    EXPECT_EQ(GetTempFolder(), fs::current_path().string());
  }
  const std::string program = GetProgramFolder();
  EXPECT_EQ(program.back(), '/');
  EXPECT_EQ(fs::path(program), fs::canonical("/proc/self/exe").parent_path() / "");
}

TEST_F(GavTreeTest, FileStream) {
  FILE* f = fopen(Path("s").c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  {
    CFileStream stream(f, false);
    EXPECT_EQ(stream.Write("hello", 5), 5);
    EXPECT_EQ(stream.GetWriteCount(), 5u);
    rewind(f);
    char buf[16];
    EXPECT_EQ(stream.Read(buf, 3), 3);
    EXPECT_EQ(stream.Read(buf, 16), 2);  // short at the end of the file: not an error
    EXPECT_EQ(stream.GetReadCount(), 5u);
    EXPECT_EQ(stream.ResetCounts(1), 0);
    EXPECT_EQ(stream.GetReadCount(), 0u);
    EXPECT_EQ(stream.GetWriteCount(), 5u);
    stream.ResetCounts(2);
    EXPECT_EQ(stream.GetWriteCount(), 0u);
  }
  EXPECT_EQ(fputc('!', f), '!');  // not owned: still open
  fclose(f);
  FILE* ro = fopen(Path("s").c_str(), "rb");
  CFileStream owned(ro, true);
  EXPECT_EQ(owned.Write("x", 1), -1);  // a file opened for reading takes nothing
  EXPECT_EQ(owned.GetWriteCount(), 0u);
}

TEST(GavLibrary, PoolRunsWhileLoaded) { EXPECT_NE(GavPool(), nullptr); }

}  // namespace
