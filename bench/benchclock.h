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

// The best wall-clock seconds of `passes` runs of `work`.
template <class TWork>
double Best(int passes, TWork work) {
  double best = 1e30;
  for (int i = 0; i < passes; ++i) {
    double start = Now();
    work();
    double t = Now() - start;
    if (t < best) best = t;
  }
  return best;
}

// Wall and CPU seconds of one timed part.
struct CBenchSpan {
  double wall = 0, cpu = 0;
};
struct CBenchTimer {
  double wall = Now(), cpu = CpuNow();
  CBenchSpan Stop() const { return {Now() - wall, CpuNow() - cpu}; }
};

#include <cstdio>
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

// How our files were opened, for the benchmarks' output.
inline const char* BenchShareMode() {
  return BenchKeepsWritersOut() ? "keeping other writers out (cached)" : "shared (QEL_BENCH_SHARE=none)";
}

// The table of CPU and wall seconds beside SQLite's that the native-base
// benchmarks print: its head, then a row per timed part (`width`: the
// first column's).
inline void PrintSpanHead(int width) {
  printf("%-*s %12s %12s %10s %12s %12s %10s\n", width, "", "native cpu", "sqlite cpu", "ratio", "native wall",
         "sqlite wall", "ratio");
}
inline void PrintSpanRow(int width, const char* name, const CBenchSpan& ours, const CBenchSpan& peer) {
  printf("%-*s %12.3f %12.3f %10.2f %12.3f %12.3f %10.2f\n", width, name, ours.cpu, peer.cpu, ours.cpu / peer.cpu,
         ours.wall, peer.wall, ours.wall / peer.wall);
}
