// The temporary folder's lookup order and unique temporary files.
#include "dbcore/util/tempfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "platform/testsupport.h"

namespace stdfs = std::filesystem;

// Fixture that points TMPDIR at a folder "system" of the test's own directory and puts the
// variable back afterwards. The tests can thus predict the system's folder and count the files in
// it. Profile writes the ini files that Lookup then names, both relative to the same directory.
class TempFileTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const char* old = getenv("TMPDIR");
    m_hadTmp = old != nullptr;
    // Copied, because the pointer from getenv may not survive the setenv below. The separate flag
    // tells an unset variable from an empty one, so TearDown can restore either state.
    if (old) m_oldTmp = old;
    stdfs::create_directory(Path("system"));
    setenv("TMPDIR", Path("system").c_str(), 1);
  }
  void TearDown() override {
    if (m_hadTmp)
      setenv("TMPDIR", m_oldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
    TempDirTest::TearDown();
  }
  void Profile(const std::string& name, const std::string& body) {
    // Binary mode keeps the "\r\n" of the body as given. The stream is a temporary, so the file is
    // closed and complete when the statement ends.
    std::ofstream(Path(name), std::ios::binary) << body;
  }
  std::string Lookup(const char* lib, const char* prog) {
    char buf[512];
    // The strings made by Path live until the end of this full expression, so their pointers stay
    // valid during the call.
    DWORD got = GetTempPathFromProfiles(lib ? Path(lib).c_str() : nullptr, prog ? Path(prog).c_str() : nullptr,
                                        sizeof buf, buf);
    return got ? std::string(buf) : std::string("(failed)");
  }
  bool m_hadTmp = false;
  std::string m_oldTmp;
};

TEST_F(TempFileTest, FolderComesFromLibraryThenProgramThenSystem) {
  std::string libDir = Path("fromlib/deep"), progDir = Path("fromprog");
  // The system's folder comes back with a trailing slash, while a profile's folder is returned as
  // written.
  std::string system = Path("system") + "/";
  Profile("lib.ini", "[Temp]\r\npath=" + libDir + "\r\n");
  Profile("prog.ini", "[Temp]\r\npath=" + progDir + "\r\n");
  Profile("lib-nokey.ini", "[Temp]\r\nother=1\r\n");
  EXPECT_EQ(Lookup("lib.ini", "prog.ini"), libDir);
  EXPECT_TRUE(stdfs::is_directory(libDir));  // created on the way
  EXPECT_EQ(Lookup("missing.ini", "prog.ini"), progDir);
  EXPECT_EQ(Lookup(nullptr, "prog.ini"), progDir);
  EXPECT_EQ(Lookup("missing.ini", "missing2.ini"), system);
  // The library's profile exists but has no folder: the system's, not the program's.
  EXPECT_EQ(Lookup("lib-nokey.ini", "prog.ini"), system);
  Profile("lib-bad.ini", "[Temp]\r\npath=" + Path("afile") + "/sub\r\n");
  // With "afile" a regular file, no folder "sub" can be created below it.
  std::ofstream(Path("afile")) << "x";
  EXPECT_EQ(Lookup("lib-bad.ini", nullptr), system);  // the folder cannot be made
  // Four bytes cannot hold the system's path, so the lookup gives 0 and not a shortened path.
  char tiny[4];
  EXPECT_EQ(GetTempPathFromProfiles(nullptr, nullptr, sizeof tiny, tiny), 0u);
  char buf[512];
  // Checked for non-zero only, since the answer depends on profiles beside the running modules.
  EXPECT_NE(GetTempPathEx(sizeof buf, buf), 0u);
}

TEST_F(TempFileTest, NameHead) {
  CString head;
  GetTempFileNameHead(head);
  ASSERT_EQ(head.GetLength(), 3);
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  char want[8];
  snprintf(want, sizeof want, "%c%02d", 'A' + tm.tm_mon, tm.tm_mday);
  EXPECT_EQ(head, want);
}

TEST_F(TempFileTest, FilesAreCreatedInTheFolderWithTheirEndings) {
  CString a, b, c, d;
  ASSERT_TRUE(GetTempFilePath(a, "qeltest"));
  EXPECT_EQ(stdfs::path(a.GetString()).parent_path(), stdfs::path(Path("system")));
  // Three bytes of the prefix are used, so "qeltest" shows up as "qel".
  EXPECT_EQ(stdfs::path(a.GetString()).filename().string().substr(0, 3), "qel");
  EXPECT_EQ(stdfs::path(a.GetString()).extension(), ".tmp");
  EXPECT_TRUE(stdfs::is_regular_file(a.GetString()));
  EXPECT_EQ(stdfs::file_size(a.GetString()), 0u);
  ASSERT_TRUE(GetTempFilePathWithExt(b, ".txt"));
  ASSERT_TRUE(GetTempFilePathWithExt(c, "txt"));
  EXPECT_EQ(stdfs::path(b.GetString()).extension(), ".txt");
  EXPECT_EQ(stdfs::path(c.GetString()).extension(), ".txt");
  EXPECT_NE(b, c);
  EXPECT_TRUE(stdfs::exists(b.GetString()));  // the name stays reserved
  // The prefix is cut to "../" and becomes ".._", and the extension becomes "_etc".
  ASSERT_TRUE(GetTempFilePathWithExt(d, "../x", "/etc"));
  EXPECT_EQ(stdfs::path(d.GetString()).parent_path(), stdfs::path(Path("system")));  // no way out of the folder

  char buf[512], small[8];
  ASSERT_TRUE(GetTempFilePath(buf, sizeof buf, nullptr));
  EXPECT_TRUE(stdfs::exists(buf));
  // Equal counts before and after show that the file made for the too small buffer was removed
  // again.
  size_t before = static_cast<size_t>(std::distance(stdfs::directory_iterator(Path("system")), {}));
  EXPECT_FALSE(GetTempFilePath(small, sizeof small, nullptr));
  EXPECT_EQ(static_cast<size_t>(std::distance(stdfs::directory_iterator(Path("system")), {})), before);

  // No file can be created in a folder that does not exist; TearDown still restores the value
  // saved in SetUp.
  setenv("TMPDIR", Path("no/such/folder").c_str(), 1);
  CString none;
  EXPECT_FALSE(GetTempFilePath(none, nullptr));  // no shared fallback name
  EXPECT_TRUE(none.IsEmpty());
}

TEST_F(TempFileTest, NamesStayUniqueAcrossThreads) {
  const int kThreads = 8, kCalls = 1000;
  // Sized before the threads start, and each thread appends to its own inner vector, so no lock is
  // needed.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  // The lambda takes t by value, because the loop changes it while the threads run.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        CString path;
        if (GetTempFilePath(path, "thr")) made[t].push_back(path.ToStd());
      }
    });
  // All threads must have ended before their vectors are read.
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (auto& list : made) {
    EXPECT_EQ(list.size(), static_cast<size_t>(kCalls));
    all.insert(list.begin(), list.end());
  }
  // The set merges equal paths, so 8 * 1000 = 8000 entries prove that no path was given out twice.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kCalls));
  for (const std::string& p : all) ASSERT_TRUE(stdfs::is_regular_file(p)) << p;
}
