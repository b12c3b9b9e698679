// The daily log with an injected folder and clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "clients/gav/dailylog.h"
#include "platform/testsupport.h"

namespace fs = std::filesystem;

namespace {

// 2009-12-15 10:20:30 in UTC, the zone these tests fix.
time_t FixedClock() { return 1260872430; }

// Checks names, stamps, cutting, retries and threading of the log against real files in a
// temporary folder. The fixture points the global settings at that folder and a fixed clock and
// sets the time zone to UTC, so the tests can compare whole lines byte for byte. Settings and time
// zone belong to the process, so SetUp saves both and TearDown puts them back.
class DailyLogTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    const char* tz = getenv("TZ");
    m_hadTz = tz != nullptr;
    // Copied at once because the setenv below may invalidate the pointer from getenv. m_hadTz
    // keeps an unset TZ apart from an empty one, so TearDown can restore either.
    if (m_hadTz) m_tz = tz;
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new zone; localtime_r need not reread TZ by itself.
    tzset();
    m_saved = GetDailyLogSettings();
    CDailyLogSettings s;
    s.m_folder = Path("Log");
    s.m_pfnNow = &FixedClock;
    SetDailyLogSettings(s);
  }
  void TearDown() override {
    SetDailyLogSettings(m_saved);
    if (m_hadTz)
      setenv("TZ", m_tz.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    qeltest::TempDirTest::TearDown();
  }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  CDailyLogSettings m_saved;
  bool m_hadTz = false;
  std::string m_tz;
};

TEST_F(DailyLogTest, NameLinesAndFailureReport) {
  CDailyLog* log = OpenDailyLog("gavclient", true);
  EXPECT_EQ(log->Path(), Path("Log") + "/gavclient091215.log");
  EXPECT_TRUE(fs::is_directory(m_dir / "Log"));
  EXPECT_FALSE(fs::exists(log->Path()));  // opened at the first write

  const std::string line = "09-12-15 10:20:30 GAVClient::Mkdir('x')\n";
  EXPECT_EQ(LogPrint(LogStamp(log), "%s('%s')\n", "GAVClient::Mkdir", "x"), (int)line.size());
  const std::string report = "2009-12-15 10:20:30 function call failed. reason: no\n    at gav.cpp (12).\n\n";
  EXPECT_EQ(LogPrintStamped(log, "function call failed. reason: %s\n    at %s (%d).\n\n", "no", "gav.cpp", 12),
            (int)report.size());
  // The newline and the 0x01 byte must come out as four visible characters each, leaving only the
  // newline of the format to end the line.
  LogPrint(LogStamp(log), "%s('%s')\n", "GAVClient::Mkdir", LogArg("a\nb\x01").c_str());
  EXPECT_EQ(ReadAll(log->Path()), line + report + "09-12-15 10:20:30 GAVClient::Mkdir('a\\x0Ab\\x01')\n");
  struct stat st;
  ASSERT_EQ(stat(log->Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  delete log;
}

TEST_F(DailyLogTest, LongTextIsCutAtTheBuffer) {
  CDailyLog* log = OpenDailyLog("cut", false);
  const std::string big(10000, 'a');
  EXPECT_EQ(LogPrint(log, "%s", big.c_str()), 4095);
  // The 20-byte stamp counts towards the limit here, so 4,075 letters remain; the two writes
  // together make the 8,190 bytes checked below.
  EXPECT_EQ(LogPrintStamped(log, "%s", big.c_str()), 4095);
  EXPECT_EQ(ReadAll(log->Path()).size(), 8190u);
  delete log;
}

TEST_F(DailyLogTest, UnopenableFileDropsTheLineAndRetries) {
  // Made by hand because the link has to be in place before the log first opens its file; the
  // mkdir in OpenDailyLog then simply finds the folder there.
  fs::create_directories(m_dir / "Log");
  fs::create_directory_symlink(m_dir, m_dir / "Log/link091215.log");  // a link is never followed
  CDailyLog* log = OpenDailyLog("link", true);
  EXPECT_EQ(LogPrint(log, "dropped\n"), 0);
  fs::remove(m_dir / "Log/link091215.log");
  // Uses the same log object: the failed open left it without a stream, so this write opens the
  // file anew.
  EXPECT_EQ(LogPrint(log, "kept\n"), 5);
  EXPECT_EQ(ReadAll(log->Path()), "kept\n");
  delete log;
}

// Eight threads write 1,000 stamped lines each through one log. A torn line fails the scan, and a
// lost, doubled or reordered one breaks its thread's running number: after
// 'GAVClient::List('3-0')' the next line of thread 3 must carry 1.
TEST_F(DailyLogTest, ThreadsNeverTearLines) {
  CDailyLog* log = OpenDailyLog("threads", true);
  const int THREADS = 8, LINES = 1000;
  std::vector<std::thread> workers;
  for (int t = 0; t < THREADS; ++t)
    workers.emplace_back([log, t] {
      for (int i = 0; i < LINES; ++i) LogPrint(LogStamp(log), "%s('%d-%d')\n", "GAVClient::List", t, i);
    });
  for (auto& w : workers) w.join();
  std::ifstream in(log->Path());
  std::string line;
  std::vector<int> next(THREADS, 0);
  int count = 0;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(line.c_str(), "09-12-15 10:20:30 GAVClient::List('%d-%d')", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < THREADS);
    EXPECT_EQ(i, next[t]++);  // each thread's lines in its order
    ++count;
  }
  EXPECT_EQ(count, THREADS * LINES);
  delete log;
}

// Compares pointers only and writes nothing. The shared log lives until the process ends and keeps
// the path it got at its first call, so later tests in the same process would still see this
// test's folder in it.
TEST_F(DailyLogTest, OneSharedLogWhenMadeAtOnce) {
  std::vector<std::thread> workers;
  std::vector<CDailyLog*> seen(8, nullptr);
  for (int t = 0; t < 8; ++t) workers.emplace_back([&seen, t] { seen[t] = GavDailyLog(); });
  for (auto& w : workers) w.join();
  for (CDailyLog* l : seen) EXPECT_EQ(l, seen[0]);
  ASSERT_NE(seen[0], nullptr);
}

}  // namespace
