// A native table killed (SIGKILL) while two handles of the manager modify
// its records beside a reader, all three sharing the file's trees and
// header: afterwards each record is whole, old or new (never a mix), and no
// free block lies over a record, or the base reports the damage. The reader
// never sees a torn record or a version older than one already returned.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "dbcore/storage/crashloop_testutil.h"
#include "dbman/manager/clientdb.h"
#include "platform/testsupport.h"

namespace {

using namespace crashtest;

class SharedCrashTest : public qeltest::InTempDirTest {};

// What a writer reports after each returned modify; a reader reports a
// bad read with record number 0.
struct CDone {
  DWORD no, version;
};

TEST_F(SharedCrashTest, ModifiesThroughSharedHandlesLeaveEachRecordOldOrNew) {
  const unsigned seed = Seed();
  printf("crash test seed %u (QEL_CRASH_SEED replays it)\n", seed);
  std::mt19937 random(seed);
  const std::string path = Path("shared.QEF");
  const DWORD records = 40;
  const int writers = 2;
  std::map<DWORD, DWORD> version;
  FreshModifyBase(path, records, version);
  if (HasFatalFailure()) return;
  int opened = 0, damaged = 0;
  long modifies = 0;
  for (int round = 0; round < Kills(); ++round) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const unsigned childSeed = unsigned(random());
    const std::map<DWORD, DWORD> start = version;
    RunAndKill(
        [&] {
          close(pipeFds[0]);
          auto report = [&](DWORD no, DWORD v) {
            const CDone done{no, v};
            if (write(pipeFds[1], &done, sizeof done) != sizeof done) _exit(5);
          };
          // Versions returned so far, for the reader's check.
          std::mutex lock;
          std::map<DWORD, DWORD> returned = start;
          std::atomic<bool> ready{false};
          // Writer w modifies the records w+1, w+1+writers, ... through its
          // own handle.
          auto writer = [&](int w) {
            CClientDB h;
            if (h.Open(path.c_str()) != DBERROR_NULL) _exit(3);
            std::mt19937 pick(childSeed + unsigned(w));
            std::map<DWORD, DWORD> now = start;
            while (!ready) std::this_thread::yield();
            for (;;) {
              const DWORD no = 1 + DWORD(w) + DWORD(pick() % (records / writers)) * writers, next = now[no] + 1;
              if (ModifyTo(h, no, next, REC_FLAG_FLUSH) != DBERROR_NULL) _exit(4);
              now[no] = next;
              {
                std::lock_guard<std::mutex> guard(lock);
                returned[no] = next;
              }
              report(no, next);
            }
          };
          auto reader = [&] {
            CClientDB h;
            if (h.Open(path.c_str()) != DBERROR_NULL) _exit(3);
            std::mt19937 pick(childSeed ^ 0x5bd1e995u);
            CRecBase record;
            while (!ready) std::this_thread::yield();
            for (;;) {
              const DWORD no = 1 + pick() % records;
              DWORD least;
              {
                std::lock_guard<std::mutex> guard(lock);
                least = returned[no];
              }
              if (h.LoadRecByNoTo(no, &record, REC_FLAG_READBIN) != DBERROR_NULL) {
                report(0, no);
                continue;
              }
              const DWORD v = DWORD(strtoul(Text(record, 3).c_str(), nullptr, 10));
              if (Text(record, 1) != Name(no) || Text(record, 2) != Version(no, v) || v < least) report(0, no);
            }
          };
          std::thread a(writer, 0), b(writer, 1), c(reader);
          ready = true;
          a.join();
        },
        pipeFds[1], 5000 + random() % 40000);
    CDone done;
    int badReads = 0;
    while (read(pipeFds[0], &done, sizeof done) == sizeof done) {
      if (done.no == 0) {
        ++badReads;
      } else {
        version[done.no] = done.version;
        ++modifies;
      }
    }
    close(pipeFds[0]);
    EXPECT_EQ(badReads, 0) << "round " << round;
    int outcome = 0;
    CheckAfterModifyKill(path, records, version, writers, round, outcome);
    if (HasFailure()) return;
    (outcome ? opened : damaged)++;
  }
  printf("%d kills during %ld shared modifies: %d opens with every record whole, %d reported damage\n", Kills(),
         modifies, opened, damaged);
  EXPECT_GT(modifies, 0);
}

}  // namespace
