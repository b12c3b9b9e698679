// The file-transfer client's local back end beside cp on the same data in one
// run: UploadFile of one 1 GiB file (MB/s) beside `cp`, and UploadDir of
// 10,000 files of 1 KiB (files per second) beside `cp -r`. Each side runs
// twice, alternating, and the better run counts; the source is read once
// before so both find it in the page cache.
//
//   localclient_bench [SCRATCH_DIR] [MIB] [FILES]   (defaults: $TMPDIR or /tmp, 1024, 10000)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benchclock.h"
#include "bench/randomfile.h"
#include "clients/gav/gavfs.h"
#include "clients/gav/localclient.h"

namespace fs = std::filesystem;

namespace {

void ReadOnce(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size()))) {
  }
}

int Run(const std::string& command) {
  const int rc = system(command.c_str());
  if (rc != 0) fprintf(stderr, "failed: %s\n", command.c_str());
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  const std::string base = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
  const size_t mib = argc > 2 ? strtoul(argv[2], nullptr, 10) : 1024;
  const size_t files = argc > 3 ? strtoul(argv[3], nullptr, 10) : 10000;
  std::string pattern = base + "/localbench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  fs::create_directories(dir / "c");
  fs::create_directories(dir / "src/tree");
  SetGavDriveMap({{'C', (dir / "c").string()}});
  LocalClient client;
  client.SetRoot("c:/");

  const std::string big = (dir / "src/big").string();
  MakeRandomFile(big, mib);
  ReadOnce(big);
  const std::string kib(1024, 'k');
  for (size_t i = 0; i < files; ++i) {
    std::ofstream((dir / "src/tree" / ("f" + std::to_string(i))).string(), std::ios::binary) << kib;
  }

  double oursFile = 1e30, cpFile = 1e30, oursTree = 1e30, cpTree = 1e30;
  bool ok = true;
  for (int round = 0; round < 2 && ok; ++round) {
    double t = Now();
    ok = client.UploadFile(big, "big", nullptr, false, true) && ok;
    oursFile = std::min(oursFile, Now() - t);
    fs::remove(dir / "c/big");
    t = Now();
    ok = Run("cp '" + big + "' '" + (dir / "cpbig").string() + "'") == 0 && ok;
    cpFile = std::min(cpFile, Now() - t);
    fs::remove(dir / "cpbig");

    t = Now();
    ok = client.UploadDir((dir / "src/tree").string(), "tree", nullptr, false, true) && ok;
    oursTree = std::min(oursTree, Now() - t);
    fs::remove_all(dir / "c/tree");
    t = Now();
    ok = Run("cp -r '" + (dir / "src/tree").string() + "' '" + (dir / "cptree").string() + "'") == 0 && ok;
    cpTree = std::min(cpTree, Now() - t);
    fs::remove_all(dir / "cptree");
  }
  fs::remove_all(dir);
  if (!ok) {
    fprintf(stderr, "a copy failed: %s\n", client.GetLastError().c_str());
    return 1;
  }
  const double oursMBps = mib / oursFile, cpMBps = mib / cpFile;
  const double oursFps = files / oursTree, cpFps = files / cpTree;
  printf("%-34s %12s %12s %8s\n", "work", "LocalClient", "cp", "ratio");
  printf("%-34s %12.0f %12.0f %8.2f\n", ("UploadFile " + std::to_string(mib) + " MiB, MB/s").c_str(), oursMBps, cpMBps,
         oursMBps / cpMBps);
  printf("%-34s %12.0f %12.0f %8.2f\n", ("UploadDir " + std::to_string(files) + " x 1 KiB, files/s").c_str(), oursFps,
         cpFps, oursFps / cpFps);
  return 0;
}
