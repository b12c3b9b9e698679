/*
 * Runs CClientLog against real files in a temporary folder, with the time supplied by a settable
 * clock. The tests move that clock, write lines and compare the file byte for byte. They cover the
 * date in the name, the time stamps, the cutting of long texts, files that cannot be opened and
 * writes from several threads at once.
 */
#include "clients/ryn/clientlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport.h"

namespace {

// Atomic because the writing threads read it through FakeNow.
std::atomic<time_t> g_now{0};
time_t FakeNow() { return g_now.load(); }

// Goes through local time because the log formats with localtime_r, so the expected texts hold in
// whatever zone the test runs.
time_t LocalMoment(int year, int month, int day, int hour, int minute, int second) {
  tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 lets mktime work out whether daylight saving applies on that date.
  t.tm_isdst = -1;
  return mktime(&t);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ClientLog : public qeltest::TempDirTest {};

TEST_F(ClientLog, KeepsTheLoadDatePastMidnightAndStampsEachLine) {
  g_now = LocalMoment(2026, 12, 27, 23, 59, 58);
  CClientLog log(Path("Log"), CLogClock(FakeNow));
  EXPECT_EQ(log.Path(), Path("Log") + "/RYClient_2026_12_27.log");
  EXPECT_TRUE(log.Write("first"));  // the folder is made
  // 23:59:58 plus 3 seconds is 00:00:01 of the next day; the path was fixed in the constructor and
  // must not change.
  g_now = g_now + 3;
  EXPECT_TRUE(log.Write(""));
  // The cut line fills the buffer size exactly: 8 for the time, 2 blanks, 1013 bytes and the
  // newline make 1024.
  EXPECT_TRUE(log.Write(std::string(2000, 'x').c_str()));
  EXPECT_EQ(ReadAll(log.Path()), "23:59:58  first\n00:00:01  \n00:00:01  " + std::string(1013, 'x') + "\n");
  struct stat info;
  ASSERT_EQ(stat(log.Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  char buffer[11];
  CLogClock(FakeNow).FormatToday(buffer);
  EXPECT_STREQ(buffer, "2026_12_28");
  CLogClock().FormatTime(LocalMoment(2001, 2, 3, 4, 5, 6), buffer);
  EXPECT_STREQ(buffer, "04:05:06");
}

TEST_F(ClientLog, NeverFollowsALinkAndReportsAFileItCannotOpen) {
  g_now = LocalMoment(2026, 1, 2, 10, 0, 0);
  std::string folder = Path("Log");
  mkdir(folder.c_str(), 0700);
  CClientLog log(folder, CLogClock(FakeNow));
  std::string target = Path("elsewhere");
  { std::ofstream(target) << "keep"; }
  // The link sits at the log's own path before the first Write, so O_NOFOLLOW makes the open fail.
  ASSERT_EQ(symlink(target.c_str(), log.Path().c_str()), 0);
  EXPECT_FALSE(log.Write("line"));
  EXPECT_EQ(ReadAll(target), "keep");
  // Write makes only the last folder; here its parents are missing too, so mkdir fails.
  CClientLog nowhere(Path("no/such/folder"), CLogClock(FakeNow));
  EXPECT_FALSE(nowhere.Write("line"));
}

// The first lines of all threads meet a missing folder at once: none may be lost.
TEST_F(ClientLog, LinesOfManyThreadsNeverTear) {
  g_now = LocalMoment(2026, 5, 6, 7, 8, 9);
  CClientLog log(Path("Log"), CLogClock(FakeNow));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&log, t] {
      std::string pad(t * 37, 'a' + t);  // lines of different lengths
      for (int i = 0; i < 1000; ++i) log.Write(("t" + std::to_string(t) + "-" + std::to_string(i) + pad).c_str());
    });
  for (std::thread& t : threads) t.join();
  std::istringstream lines(ReadAll(log.Path()));
  std::vector<int> next(8, 0);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_EQ(line.substr(0, 11), "07:08:09  t") << line;
    int t = line[11] - '0';
    ASSERT_TRUE(t >= 0 && t < 8) << line;
    // Column 10 follows the 8 time characters and 2 blanks. A lost, torn or reordered line breaks
    // the match with next[t].
    EXPECT_EQ(line.substr(10), "t" + std::to_string(t) + "-" + std::to_string(next[t]) + std::string(t * 37, 'a' + t));
    ++next[t];  // each thread's lines in its own order
  }
  EXPECT_EQ(count, 8000);
}

}  // namespace
