// A native base killed (SIGKILL) at random moments: during a loop of
// flushed appends the base afterwards either opens with every record whose
// add had returned, each with its own values, or reports the damage with a
// code and a text; during Pack it never loses a record.
//
// QEL_CRASH_KILLS sets the number of kills per test (default 50);
// QEL_CRASH_SEED replays a run (the seed is printed).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/qbase.h"
#include "platform/testsupport.h"

namespace {

int Kills() {
  const char* text = getenv("QEL_CRASH_KILLS");
  const int n = text ? atoi(text) : 0;
  return n > 0 ? n : 50;
}

unsigned Seed() {
  const char* text = getenv("QEL_CRASH_SEED");
  return text ? unsigned(strtoul(text, nullptr, 10)) : std::random_device{}();
}

// The values record `no` is written with.
std::string Name(DWORD no) { return "record " + std::to_string(no); }
std::string Body(DWORD no) {
  return no % 5 == 0 ? std::string(2500 + no % 300, char('a' + no % 26)) : "body of " + std::to_string(no);
}

std::string Text(CRecBase& record, WORD order) {
  CRDFieldContent* v = record.FieldValueByOrder(order)->GetFirstValue();
  return v->AsString() ? std::string(v->AsString(), v->GetLength()) : std::string();
}

bool CreateBase(const std::string& path) {
  CQBase base;
  if (base.Create(path.c_str(), 0, nullptr) != DBERROR_NULL) return false;
  base.AddField("name", 'C', 40, 0, 1);
  base.AddField("body", 'C', 0, 0, 1);
  base.AddField("number", 'I', 10, 0, 1);
  return base.Save(0, nullptr) == DBERROR_NULL && base.Close(0) == DBERROR_NULL;
}

DBERROR AddRecord(CQBase& base, DWORD no, DWORD flags) {
  CRecBase record;
  base.InitRecord(record);
  const std::string name = Name(no), body = Body(no), number = std::to_string(no * 7);
  record.ModifyFieldStringByOrder(1, const_cast<char*>(name.c_str()), DWORD(name.size()));
  record.ModifyFieldStringByOrder(2, const_cast<char*>(body.c_str()), DWORD(body.size()));
  record.ModifyFieldStringByOrder(3, const_cast<char*>(number.c_str()), DWORD(number.size()));
  return base.AddRecordByOrder(0, &record, flags);
}

// Checks that the record at a position carries the values of its number.
void ExpectOwnValues(CQBase& base, CRecBase& record, DWORD position) {
  ASSERT_EQ(base.LoadRecByOrderTo(position, &record, REC_FLAG_READBIN), DBERROR_NULL) << position;
  const DWORD no = record.GetNo();
  EXPECT_EQ(Text(record, 1), Name(no)) << "number " << no;
  EXPECT_EQ(Text(record, 2), Body(no)) << "number " << no;
  EXPECT_EQ(Text(record, 3), std::to_string(no * 7)) << "number " << no;
}

class CrashTest : public qeltest::TempDirTest {
 protected:
  // Runs `work` in a child process, kills it after `delayMicros`, and waits.
  template <class TWork>
  void RunAndKill(TWork work, int reportFd, useconds_t delayMicros) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      work();
      _exit(0);
    }
    if (reportFd >= 0) close(reportFd);
    usleep(delayMicros);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

TEST_F(CrashTest, AppendLoopEitherKeepsEveryFlushedRecordOrReportsDamage) {
  const unsigned seed = Seed();
  printf("crash test seed %u (QEL_CRASH_SEED replays it)\n", seed);
  std::mt19937 random(seed);
  const std::string path = Path("loop.QEF");
  ASSERT_TRUE(CreateBase(path));
  std::set<DWORD> flushed;  // numbers whose add returned
  int opened = 0, damaged = 0;
  for (int round = 0; round < Kills(); ++round) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    RunAndKill(
        [&] {
          close(pipeFds[0]);
          CQBase base;
          if (base.Open(path.c_str(), 0, nullptr, nullptr) != DBERROR_NULL) _exit(3);
          for (int i = 0; i < 100000; ++i) {
            const DWORD no = base.GetMaxRecno() + 1;
            if (AddRecord(base, no, REC_FLAG_FLUSH) != DBERROR_NULL) _exit(4);
            if (write(pipeFds[1], &no, sizeof no) != sizeof no) _exit(5);
          }
        },
        pipeFds[1], 2000 + random() % 40000);
    DWORD no;
    while (read(pipeFds[0], &no, sizeof no) == sizeof no) flushed.insert(no);
    close(pipeFds[0]);

    CQBase base;
    const DBERROR r = base.Open(path.c_str(), 0, nullptr, nullptr);
    if (r != DBERROR_NULL) {
      // Damage is reported, never hidden.
      ++damaged;
      EXPECT_TRUE(r == DBERROR_FILE || r == DBERROR_INDEX) << "round " << round << ": " << r;
      EXPECT_STRNE(base.GetError(), "") << "round " << round;
      std::filesystem::remove(path);
      ASSERT_TRUE(CreateBase(path));
      flushed.clear();
      continue;
    }
    ++opened;
    CRecBase record;
    for (DWORD flushedNo : flushed) {
      ASSERT_EQ(base.LoadRecByNoTo(flushedNo, &record, REC_FLAG_READBIN), DBERROR_NULL)
          << "round " << round << ", flushed record " << flushedNo << " lost";
      EXPECT_EQ(Text(record, 1), Name(flushedNo));
    }
    const DWORD total = base.GetTotalRec();
    EXPECT_GE(total, flushed.size()) << "round " << round;
    for (DWORD p = 1; p <= total; ++p) ExpectOwnValues(base, record, p);
    if (HasFailure()) return;
    if (total > 1500) {
      base.Close(0);
      std::filesystem::remove(path);
      ASSERT_TRUE(CreateBase(path));
      flushed.clear();
    }
  }
  printf("%d kills: %d opens with every flushed record, %d reported damage\n", Kills(), opened, damaged);
}

TEST_F(CrashTest, PackNeverLosesTheBase) {
  const unsigned seed = Seed();
  printf("crash test seed %u (QEL_CRASH_SEED replays it)\n", seed);
  std::mt19937 random(seed);
  const std::string path = Path("pack.QEF");
  const std::string temp = Path("tmp");
  std::filesystem::create_directory(temp);
  setenv("TMPDIR", temp.c_str(), 1);
  ASSERT_TRUE(CreateBase(path));
  std::vector<std::string> live;  // names in their order
  {
    CQBase base;
    ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
    for (DWORD no = 1; no <= 240; ++no) ASSERT_EQ(AddRecord(base, no, 0), DBERROR_NULL);
    for (DWORD no = 3; no <= 240; no += 3) ASSERT_EQ(base.DeleteRecordByNo(no, 0, nullptr), DBERROR_NULL);
    for (DWORD no = 1; no <= 240; ++no)
      if (no % 3) live.push_back(Name(no));
    base.Close(0);
  }
  // How long one pack takes here, so that the kills fall inside it.
  useconds_t span = 20000;
  {
    timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    const std::string probe = Path("probe.QEF");
    std::filesystem::copy_file(path, probe);
    CQBase base;
    ASSERT_EQ(base.Open(probe.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
    ASSERT_EQ(base.Pack(0, nullptr), DBERROR_NULL) << base.GetError();
    base.Delete(0);
    clock_gettime(CLOCK_MONOTONIC, &b);
    span = useconds_t((b.tv_sec - a.tv_sec) * 1000000 + (b.tv_nsec - a.tv_nsec) / 1000) + 1000;
  }
  for (int round = 0; round < Kills(); ++round) {
    // The child packs again and again, so that a kill lands inside a pack
    // (in any of its steps) or between two.
    RunAndKill(
        [&] {
          CQBase base;
          if (base.Open(path.c_str(), 0, nullptr, nullptr) != DBERROR_NULL) _exit(3);
          for (int i = 0; i < 10000; ++i)
            if (base.Pack(0, nullptr) != DBERROR_NULL) _exit(4);
          _exit(0);
        },
        -1, random() % (3 * span));
    CQBase base;
    ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL)
        << "round " << round << ": " << base.GetError();
    ASSERT_EQ(base.GetTotalRec(), live.size()) << "round " << round;
    CRecBase record;
    for (DWORD p = 1; p <= live.size(); ++p) {
      ASSERT_EQ(base.LoadRecByOrderTo(p, &record, REC_FLAG_READBIN), DBERROR_NULL) << "round " << round;
      ASSERT_EQ(Text(record, 1), live[p - 1]) << "round " << round << ", position " << p;
    }
    base.Close(0);
    // What a killed pack leaves behind is its own scratch, never the base.
    std::filesystem::remove_all(temp);
    std::filesystem::create_directory(temp);
    std::filesystem::remove(path + ".~new");
  }
  printf("%d kills during packs: the base always opened whole\n", Kills());
}

}  // namespace
