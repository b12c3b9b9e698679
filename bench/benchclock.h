// Wall-clock seconds for the benchmark programs, from the monotonic clock
// (<chrono> does not compile under the GBK execution character set).
#pragma once

#include <ctime>

inline double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}
