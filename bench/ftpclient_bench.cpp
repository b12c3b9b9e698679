// The FTP back end beside the curl program on the same work in one run:
// UploadFile and DownloadToFile of one file (256 MiB by default) through
// FTPClient, and `curl -T` / `curl -o` of the same file, all against one
// pyftpdlib server on 127.0.0.1 (Debian's python3-pyftpdlib), which bounds
// both sides. Each side runs twice, alternating; the better run counts.
//
//   ftpclient_bench [SCRATCH_DIR] [MIB]   (defaults: $TMPDIR or /tmp, 256)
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
#define QEL_FTPPEER QEL_SOURCE_DIR "/clients/testpeer/ftppeer.py"
#include "clients/gav/ftpclient.h"
#include "clients/gav/ftppeer_fixture.h"

namespace fs = std::filesystem;

namespace {

bool SameSize(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::file_size(a, ec) == fs::file_size(b, ec) && !ec;
}

bool Run(const std::string& command) {
  const int rc = system(command.c_str());
  if (rc != 0) fprintf(stderr, "failed: %s\n", command.c_str());
  return rc == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  const std::string base = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
  const size_t mib = argc > 2 ? strtoul(argv[2], nullptr, 10) : 256;
  std::string pattern = base + "/ftpbench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  const std::string dir = pattern, root = dir + "/server", local = dir + "/local";
  fs::create_directories(root);
  fs::create_directories(local);
  const std::string source = local + "/source.bin";
  MakeRandomFile(source, mib);
  int status = 0;
  {
    ftptest::CPyFtpPeer peer(root, {"--user=bench:bench"});
    if (peer.Port() == 0) {
      fprintf(stderr, "pyftpdlib did not start (python3-pyftpdlib)\n");
      fs::remove_all(dir);
      return 1;
    }
    const std::string url = "ftp://bench:bench@127.0.0.1:" + std::to_string(peer.Port());
    FTPClient client;
    client.SetServer("127.0.0.1", peer.Port());
    client.SetUser("bench", "bench");
    client.SetInitialDir("/");
    if (!client.Connect()) {
      fprintf(stderr, "cannot connect\n");
      fs::remove_all(dir);
      return 1;
    }
    const double mb = static_cast<double>(mib) * 1048576.0 / 1e6;
    double oursUp = 0, curlUp = 0, oursDown = 0, curlDown = 0;
    for (int round = 0; round < 2; ++round) {
      double t = Now();
      if (!client.UploadFile(source, "ours.bin", nullptr, false, true) || !SameSize(source, root + "/ours.bin"))
        status = 1;
      oursUp = std::max(oursUp, mb / (Now() - t));
      t = Now();
      if (!Run("curl -s -S -T '" + source + "' '" + url + "/curl.bin'") || !SameSize(source, root + "/curl.bin"))
        status = 1;
      curlUp = std::max(curlUp, mb / (Now() - t));
      fs::remove(local + "/ours-down.bin");
      t = Now();
      if (!client.DownloadToFile("ours.bin", local + "/ours-down.bin", nullptr, false, true) ||
          !SameSize(source, local + "/ours-down.bin"))
        status = 1;
      oursDown = std::max(oursDown, mb / (Now() - t));
      t = Now();
      if (!Run("curl -s -S -o '" + local + "/curl-down.bin' '" + url + "/curl.bin'") ||
          !SameSize(source, local + "/curl-down.bin"))
        status = 1;
      curlDown = std::max(curlDown, mb / (Now() - t));
    }
    printf("FTP against pyftpdlib, %zu MiB, best of 2 (MB/s; ratio = FTPClient / curl)\n", mib);
    printf("%-10s %12s %12s %8s\n", "work", "FTPClient", "curl", "ratio");
    printf("%-10s %12.1f %12.1f %8.2f\n", "upload", oursUp, curlUp, oursUp / curlUp);
    printf("%-10s %12.1f %12.1f %8.2f\n", "download", oursDown, curlDown, oursDown / curlDown);
  }
  fs::remove_all(dir);
  return status;
}
