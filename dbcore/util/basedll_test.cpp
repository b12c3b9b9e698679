// Library start-up, the process-wide lock and the optional log.
#include "dbcore/util/basedll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "dbcore/util/baselog.h"
#include "dbcore/util/lock.h"
#include "platform/testsupport.h"

namespace {

// "YYYY-MM-DD HH:MM:SS" followed by two blanks and message, CR LF ended.
bool IsStampedLine(const std::string& line, const std::string& message) {
  // A 'd' stands for any digit and every other character for itself. The stamp is 21 characters,
  // so a line for "abc" has 21 + 3 + 2 = 26.
  const std::string shape = "dddd-dd-dd dd:dd:dd  ";
  if (line.size() != shape.size() + message.size() + 2) return false;
  for (size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
  return line.compare(shape.size(), std::string::npos, message + "\r\n") == 0;
}

}  // namespace

class BaseDllTest : public qeltest::TempDirTest {
 protected:
  void TearDown() override {
    // The log is process-wide; closing it here keeps one test's log from staying open into the
    // next, even when a test ends early.
    BaseDllDetach();
    TempDirTest::TearDown();
  }
  // Binary mode keeps CR LF as stored. A file that does not exist reads as an empty string.
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(BaseDllTest, NoLogFileMeansNothingIsWritten) {
  // The library file need not exist: only its path is used, to derive the log's name.
  EXPECT_TRUE(BaseDllAttach(Path("libQELBASE.so").c_str()));
  LogMessage("abc\n");
  BaseDllDetach();
  EXPECT_FALSE(std::filesystem::exists(Path("libQELBASE.log")));
}

TEST_F(BaseDllTest, AnExistingLogGetsOneStampedLine) {
  std::ofstream(Path("libQELBASE.log")).close();
  EXPECT_TRUE(BaseDllAttach(Path("libQELBASE.so").c_str()));
  LogMessage("abc\n");
  // Read while the log is still open, which works because each entry is flushed.
  std::string text = Read(Path("libQELBASE.log"));
  EXPECT_TRUE(IsStampedLine(text, "abc")) << text;
  LogMessage("%s=%d\n", "n", 5);
  BaseDllDetach();
  LogMessage("after close\n");  // no log any more
  text = Read(Path("libQELBASE.log"));
  // Without a line feed npos + 1 wraps to 0, the first piece is empty and the check fails. The
  // second check covers all the rest, so text logged after the close would fail it too.
  size_t cut = text.find('\n') + 1;
  EXPECT_TRUE(IsStampedLine(text.substr(0, cut), "abc")) << text;
  EXPECT_TRUE(IsStampedLine(text.substr(cut), "n=5")) << text;
}

TEST_F(BaseDllTest, AFolderOfThatNameIsNoLog) {
  std::filesystem::create_directory(Path("libQELBASE.log"));
  BaseDllAttach(Path("libQELBASE.so").c_str());
  LogMessage("abc\n");
  EXPECT_TRUE(std::filesystem::is_empty(Path("libQELBASE.log")));
  EXPECT_FALSE(OpenBaseLog(Path("libQELBASE.log").c_str()));
}

TEST_F(BaseDllTest, LogDecidedOnceAtLoad) {
  BaseDllAttach(Path("libQELBASE.so").c_str());
  std::ofstream(Path("libQELBASE.log")).close();  // created after the load step
  LogMessage("late\n");
  // The file exists by now, but no log was opened at load, so it stays empty.
  EXPECT_EQ(Read(Path("libQELBASE.log")), "");
}

TEST(BaseStartupTest, InitBaseDllRepeats) {
  EXPECT_EQ(InitBaseDll(), 1);
  EXPECT_EQ(InitBaseDll(), 1);
}

TEST(BaseLockTest, GuardsAndFillsOnce) {
  CLock lock;
  {
    CAutoLock outer(&lock);
    CAutoLock inner(&lock);  // re-entrant
  }
  { CAutoLock none(nullptr); }
  // Unwinding must release the guard. The check needs another thread, since this one could
  // re-enter a lock it still held.
  try {
    CAutoLock guard(&lock);
    throw 1;
  } catch (int) {
  }
  // The lock is free again after the exception: another thread can take it.
  std::thread([&] { CAutoLock g(&lock); }).join();

  // The first-use pattern: many threads, one fill.
  std::atomic<bool> filled{false};
  std::atomic<int> fills{0};
  auto use = [&] {
    if (filled) return;
    CAutoLock guard(&lock);
    if (!filled) {
      ++fills;
      // Holding the lock for a while lets other threads pass the first check and wait; the second
      // check, under the lock, then stops them from filling again.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      filled = true;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back(use);
  for (auto& t : threads) t.join();
  EXPECT_EQ(fills, 1);
}
