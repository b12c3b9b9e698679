// The file-transfer server client against the stand-in server, in one run:
//   1 GiB each way raw: MB/s beside plain loopback sends of the same file
//   (read in 32 KiB blocks, sent on a fresh connection, written on the far
//   side: the limit of the work);
//   256 MiB each way gzip: MB/s beside the gzip tool on the same file
//   (compress -6 and decompress to /dev/null; the tool's figures include its
//   process start and file reads). A download is compressed by the stand-in,
//   so its figure is bounded by that side's zlib;
//   1,000 files of 1 MiB + 1 byte uploaded (each over its own data
//   connection, pauses at 0): files per second beside plain loopback sends
//   of the same files, one connection each; the run with the default pauses
//   (100 files) is printed as information.
//
//   gavclient_bench [CORPUS_DIR] [--small]   (corpus.gbk.tsv from make-corpus.sh
//                                             for the gzip data; --small: 1/16 of every size)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchclock.h"
#include "clients/gav/gavclient.h"
#include "clients/testpeer/gavpeer.h"

namespace fs = std::filesystem;

namespace {

const size_t BLOCK = 32768;

double MBps(uint64_t bytes, double seconds) { return bytes / 1048576.0 / seconds; }

void WriteData(const std::string& path, uint64_t size, uint32_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> block(BLOCK / 8);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (uint64_t done = 0; done < size; done += BLOCK) {
    for (uint64_t& v : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(std::min<uint64_t>(BLOCK, size - done)));
  }
}

void WriteText(const std::string& path, uint64_t size, const std::string& corpus) {
  std::string text = corpus;
  if (text.empty()) {
    // No corpus: words from a small vocabulary, compressible like prose.
    static const char* const WORDS[] = {"file ", "transfer ", "server ", "client ", "folder ", "archive ",
                                        "chunk ", "stream ", "gzip ", "retry ", "\n"};
    uint32_t x = 12345;
    while (text.size() < (4u << 20)) {
      x = x * 1103515245u + 12345u;
      text += WORDS[(x >> 16) % 11];
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (uint64_t done = 0; done < size;) {
    const uint64_t n = std::min<uint64_t>(text.size(), size - done);
    out.write(text.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

// Plain loopback copies: each file read in blocks, sent on a connection of
// its own and written by a receiving thread of its own. Seconds for all of them.
double PlainCopies(const std::vector<std::string>& sources, const std::string& targetFolder) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 64);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const double start = Now();
  // One thread per connection, as the stand-in server serves its data connections.
  std::thread receiver([&] {
    std::vector<std::thread> workers;
    for (size_t i = 0; i < sources.size(); ++i) {
      const int fd = accept(listener, nullptr, nullptr);
      workers.emplace_back([fd, i, &targetFolder] {
        std::vector<char> buffer(BLOCK);
        FILE* out = fopen((targetFolder + "/plain" + std::to_string(i)).c_str(), "wb");
        for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
          fwrite(buffer.data(), 1, static_cast<size_t>(n), out);
        fclose(out);
        close(fd);
      });
    }
    for (std::thread& w : workers) w.join();
  });
  std::vector<char> buffer(BLOCK);
  for (const std::string& source : sources) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    FILE* in = fopen(source.c_str(), "rb");
    for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), in)) > 0;)
      for (size_t sent = 0; sent < n;) sent += static_cast<size_t>(send(fd, buffer.data() + sent, n - sent, MSG_NOSIGNAL));
    fclose(in);
    shutdown(fd, SHUT_WR);
    close(fd);
  }
  receiver.join();
  close(listener);
  return Now() - start;
}

double Tool(const std::string& command) {
  const double start = Now();
  if (system(command.c_str()) != 0) fprintf(stderr, "failed: %s\n", command.c_str());
  return Now() - start;
}

void Row(const char* work, double ours, double peer, const char* unit, const char* peerName) {
  printf("%-44s ours %9.1f %s   %-16s %9.1f %s   ratio %.2f\n", work, ours, unit, peerName, peer, unit, ours / peer);
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus;
  uint64_t scale = 1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--small") == 0)
      scale = 16;
    else
      corpus = std::string(argv[i]) + "/corpus.gbk.tsv";
  }
  std::string pattern = (fs::temp_directory_path() / "gavbench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string scratch = pattern, sandbox = scratch + "/server", local = scratch + "/local";
  fs::create_directories(sandbox);
  fs::create_directories(local);

  CGavPeer peer(sandbox);
  peer.SetRecording(false);
  peer.SetChecksums(false);
  if (!peer.Start()) return 1;
  GAVClient client("127.0.0.1", static_cast<unsigned short>(peer.Port()));
  client.SetRoot("c:/");

  // ---- 1 GiB each way raw ----
  const uint64_t big = (1ull << 30) / scale;
  WriteData(local + "/big.bin", big, 1);
  const double plain = PlainCopies({local + "/big.bin"}, sandbox);
  double start = Now();
  bool ok = client.UploadFile(local + "/big.bin", "/big.bin", nullptr, false, true);
  peer.WaitTransfers(1, 600000);
  const double up = Now() - start;
  start = Now();
  ok = client.DownloadToFile("/big.bin", local + "/back.bin", nullptr, false, true) && ok;
  const double down = Now() - start;
  if (!ok) fprintf(stderr, "raw transfer failed: %s\n", client.GetLastError().c_str());
  char work[128];
  snprintf(work, sizeof work, "upload %llu MiB raw", static_cast<unsigned long long>(big >> 20));
  Row(work, MBps(big, up), MBps(big, plain), "MB/s", "plain loopback");
  snprintf(work, sizeof work, "download %llu MiB raw", static_cast<unsigned long long>(big >> 20));
  Row(work, MBps(big, down), MBps(big, plain), "MB/s", "plain loopback");
  fs::remove(local + "/back.bin");
  fs::remove(sandbox + "/big.bin");
  fs::remove(sandbox + "/plain0");

  // ---- 256 MiB each way gzip ----
  const uint64_t text = (256ull << 20) / scale;
  std::string corpusText;
  if (!corpus.empty()) {
    std::ifstream in(corpus, std::ios::binary);
    corpusText.assign(std::istreambuf_iterator<char>(in), {});
  }
  WriteText(local + "/text.txt", text, corpusText);
  const double toolCompress = Tool("gzip -6 -c " + local + "/text.txt > " + local + "/text.txt.gz");
  const double toolDecompress = Tool("gzip -d -c " + local + "/text.txt.gz > /dev/null");
  start = Now();
  ok = client.UploadFile(local + "/text.txt", "/text.txt", nullptr, true, true);
  peer.WaitTransfers(2, 600000);
  const double gzUp = Now() - start;
  start = Now();
  ok = client.DownloadToFile("/text.txt", local + "/text.back", nullptr, true, true) && ok;
  const double gzDown = Now() - start;
  if (!ok) fprintf(stderr, "gzip transfer failed: %s\n", client.GetLastError().c_str());
  snprintf(work, sizeof work, "upload %llu MiB gzip (%s)", static_cast<unsigned long long>(text >> 20),
           corpusText.empty() ? "word text" : "corpus");
  Row(work, MBps(text, gzUp), MBps(text, toolCompress), "MB/s", "gzip -6");
  snprintf(work, sizeof work, "download %llu MiB gzip", static_cast<unsigned long long>(text >> 20));
  Row(work, MBps(text, gzDown), MBps(text, toolDecompress), "MB/s", "gzip -d");
  fs::remove(local + "/text.back");

  // ---- 1,000 files of 1 MiB + 1 byte ----
  const int files = static_cast<int>(1000 / scale);
  std::vector<std::string> sources;
  fs::create_directories(local + "/many");
  for (int i = 0; i < files; ++i) {
    sources.push_back(local + "/many/f" + std::to_string(i));
    WriteData(sources.back(), 1048577, 100 + i);
  }
  fs::create_directories(sandbox + "/many");
  fs::create_directories(sandbox + "/plain");
  const double plainFiles = PlainCopies(sources, sandbox + "/plain");
  CGavClientSettings settings = GetGavClientSettings();
  const CGavClientSettings defaults = settings;
  settings.m_dwDataPause = 0;
  settings.m_dwRetryPause = 0;
  SetGavClientSettings(settings);
  const size_t before = peer.Transfers().size();
  start = Now();
  ok = true;
  for (int i = 0; i < files; ++i) ok = client.UploadFile(sources[i], "/many/f" + std::to_string(i), nullptr, false, true) && ok;
  peer.WaitTransfers(before + files, 600000);
  const double manyUp = Now() - start;
  if (!ok) fprintf(stderr, "file upload failed: %s\n", client.GetLastError().c_str());
  snprintf(work, sizeof work, "upload %d files of 1 MiB + 1, no pauses", files);
  Row(work, files / manyUp, files / plainFiles, "files/s", "plain loopback");
  SetGavClientSettings(defaults);
  const int paused = files / 10;
  start = Now();
  for (int i = 0; i < paused; ++i) client.UploadFile(sources[i], "/many/p" + std::to_string(i), nullptr, false, true);
  peer.WaitTransfers(before + files + paused, 600000);
  printf("(information) upload %d files, default pauses: %.1f files/s\n", paused, paused / (Now() - start));

  peer.Stop();
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
