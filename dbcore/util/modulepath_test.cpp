// The library's and the program's own paths: right, and the same answer from
// every thread once looked up.
#include "dbcore/util/modulepath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

namespace {

// The file mapped at address, read from the kernel's map of this process.
std::string MappedFileAt(const void* address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  auto at = reinterpret_cast<uintptr_t>(address);
  while (std::getline(maps, line)) {
    unsigned long low = 0, high = 0;
    if (sscanf(line.c_str(), "%lx-%lx", &low, &high) != 2 || at < low || at >= high) continue;
    size_t slash = line.find('/');
    return slash == std::string::npos ? std::string() : line.substr(slash);
  }
  return std::string();
}

std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

}  // namespace

TEST(ModulePathTest, OwnAndProgramPathsAreRightAndStableAcrossThreads) {
  std::string own, program;
  ASSERT_TRUE(GetOwnModulePath(own));
  ASSERT_TRUE(GetProgramPath(program));
  std::string mapped = MappedFileAt(reinterpret_cast<const void*>(&GetOwnModulePath));
  ASSERT_FALSE(mapped.empty());
  EXPECT_EQ(Canonical(own), Canonical(mapped));
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(program, std::string(exe, static_cast<size_t>(n)));

  // Pages ask from many threads at once: each gets the same answer.
  std::vector<std::string> owns(8, "unset"), programs(8, "unset");
  std::vector<std::thread> threads;
  for (size_t i = 0; i < owns.size(); ++i)
    threads.emplace_back([&, i] {
      for (int turn = 0; turn < 200; ++turn) {
        std::string a, b;
        if (!GetOwnModulePath(a) || !GetProgramPath(b) || a != own || b != program) return;
      }
      GetOwnModulePath(owns[i]);
      GetProgramPath(programs[i]);
    });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < owns.size(); ++i) {
    EXPECT_EQ(owns[i], own) << "thread " << i;
    EXPECT_EQ(programs[i], program) << "thread " << i;
  }
}
