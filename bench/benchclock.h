// Wall-clock seconds for the benchmark programs, from the monotonic clock
// (<chrono> does not compile under the GBK execution character set).
#pragma once

#include <ctime>

inline double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// CPU seconds of this process (user and system): on a loaded machine the
// fairer measure of single-threaded work than the wall clock.
inline double CpuNow() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// Wall and CPU seconds of one timed part.
struct CBenchSpan {
  double wall = 0, cpu = 0;
};
struct CBenchTimer {
  double wall = Now(), cpu = CpuNow();
  CBenchSpan Stop() const { return {Now() - wall, CpuNow() - cpu}; }
};

#include <cstdlib>
#include <cstring>

// How the benchmarks open our files: by default keeping other writers out
// (exclusive to write, deny-write to read), as SQLite's one transaction
// does, which lets the block files cache; QEL_BENCH_SHARE=none opens them
// shared, where every read and write goes to the file.
inline bool BenchKeepsWritersOut() {
  const char* mode = getenv("QEL_BENCH_SHARE");
  return !(mode && strcmp(mode, "none") == 0);
}

// QEL_BENCH_CACHE_KB sets the block cache size of the run (else the
// library's setting).
#define QEL_BENCH_CACHE_SETTING()                                              \
  do {                                                                         \
    const char* kb = getenv("QEL_BENCH_CACHE_KB");                             \
    if (kb && *kb) CBlockFile::SetCachePages(DWORD(strtoul(kb, nullptr, 10) / 4)); \
  } while (0)
