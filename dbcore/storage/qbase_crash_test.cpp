// A native base killed (SIGKILL) at random moments: during a loop of
// flushed appends or of flushed modifies the base afterwards either opens
// with every record whose add or modify had returned, each with its own
// values (a modified record whole, old or new, never a mix), or reports the
// damage with a code and a text; during Pack it never loses a record. The
// loops run with a shared open (no cache) and an exclusive one (cached).
// After a kill during modifies no free-space entry may lie over a record.
//
// QEL_CRASH_KILLS sets the number of kills per test (default 50);
// QEL_CRASH_SEED replays a run (the seed is printed).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbcore/storage/crashloop_testutil.h"
#include "platform/testsupport.h"

namespace {

using namespace crashtest;

// Checks that the record at a position carries the values of its number.
void ExpectOwnValues(CQBase& base, CRecBase& record, DWORD position) {
  ASSERT_EQ(base.LoadRecByOrderTo(position, &record, REC_FLAG_READBIN), DBERROR_NULL) << position;
  const DWORD no = record.GetNo();
  EXPECT_EQ(Text(record, 1), Name(no)) << "number " << no;
  EXPECT_EQ(Text(record, 2), Body(no)) << "number " << no;
  EXPECT_EQ(Text(record, 3), std::to_string(no * 7)) << "number " << no;
}

class CrashTest : public qeltest::TempDirTest {};

// The open flags of the killed process: shared, or exclusive with a cache.
class CrashLoopTest : public CrashTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(CrashLoopTest, AppendLoopEitherKeepsEveryFlushedRecordOrReportsDamage) {
  const DWORD openFlags = GetParam();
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
          if (base.Open(path.c_str(), openFlags, nullptr, nullptr) != DBERROR_NULL) _exit(3);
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

TEST_P(CrashLoopTest, ModifyLoopLeavesEachRecordOldOrNewOrReportsDamage) {
  const DWORD openFlags = GetParam();
  const unsigned seed = Seed();
  printf("crash test seed %u (QEL_CRASH_SEED replays it)\n", seed);
  std::mt19937 random(seed);
  const std::string path = Path("modify.QEF");
  const DWORD records = 40;
  std::map<DWORD, DWORD> version;  // the last version whose modify returned
  FreshModifyBase(path, records, version);
  if (HasFatalFailure()) return;
  int opened = 0, damaged = 0;
  for (int round = 0; round < Kills(); ++round) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const unsigned childSeed = unsigned(random());
    std::map<DWORD, DWORD> start = version;
    RunAndKill(
        [&] {
          close(pipeFds[0]);
          std::mt19937 pick(childSeed);
          std::map<DWORD, DWORD> now = start;
          CQBase base;
          if (base.Open(path.c_str(), openFlags, nullptr, nullptr) != DBERROR_NULL) _exit(3);
          for (int i = 0; i < 100000; ++i) {
            const DWORD no = 1 + pick() % records, next = now[no] + 1;
            if (ModifyTo(base, no, next, REC_FLAG_FLUSH) != DBERROR_NULL) _exit(4);
            now[no] = next;
            const DWORD done[2] = {no, next};
            if (write(pipeFds[1], done, sizeof done) != sizeof done) _exit(5);
          }
        },
        pipeFds[1], 2000 + random() % 40000);
    DWORD done[2];
    while (read(pipeFds[0], done, sizeof done) == sizeof done) version[done[0]] = done[1];
    close(pipeFds[0]);
    int outcome = 0;
    CheckAfterModifyKill(path, records, version, 1, round, outcome);
    if (HasFailure()) return;
    (outcome ? opened : damaged)++;
  }
  printf("%d kills during modifies: %d opens with every record whole, %d reported damage\n", Kills(), opened,
         damaged);
}

INSTANTIATE_TEST_SUITE_P(OpenModes, CrashLoopTest, ::testing::Values(DWORD(0), DB_OPEN_DENYALL),
                         [](const ::testing::TestParamInfo<DWORD>& info) {
                           return std::string(info.param ? "ExclusiveCached" : "Shared");
                         });

TEST_F(CrashTest, PackNeverLosesTheBase) {
  const unsigned seed = Seed();
  printf("crash test seed %u (QEL_CRASH_SEED replays it)\n", seed);
  std::mt19937 random(seed);
  const std::string path = Path("pack.QEF");
  const std::string temp = Path("tmp");
  std::filesystem::create_directory(temp);
  // Packs write their scratch here; the process's own setting comes back
  // afterwards, as later tests in this process rely on it.
  const char* oldTmp = getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  const bool hadTmp = oldTmp != nullptr;
  struct RestoreTmp {
    const std::string& saved;
    bool had;
    ~RestoreTmp() {
      if (had)
        setenv("TMPDIR", saved.c_str(), 1);
      else
        unsetenv("TMPDIR");
    }
  } restoreTmp{savedTmp, hadTmp};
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
