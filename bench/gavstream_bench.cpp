// The file-transfer client's streams against their peers in one run:
//   gzip stream compress / decompress MB/s beside the gzip tool (level 6, the
//   default of both) on the GBK corpus repeated to 64 MiB and on 64 MiB of
//   random bytes; the tool's figures include reading and writing its files
//   on the temporary folder;
//   chunk stream MB/s over a loopback TCP connection beside plain sends of
//   the same bytes (the loopback limit).
//
//   gavstream_bench CORPUS_DIR         (corpus.gbk.tsv from make-corpus.sh)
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
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "bench/benchclock.h"
#include "clients/gav/gzstream.h"
#include "clients/gav/netstreams.h"
#include "clients/net/netsocket.h"

namespace fs = std::filesystem;

namespace {

const size_t DATA_SIZE = 64u << 20;
const size_t NET_SIZE = 512u << 20;
const uint32_t PIECE = 32768;

double MBps(size_t bytes, double seconds) { return bytes / 1048576.0 / seconds; }

class CSink final : public IDataStream {
 public:
  int Read(void* buffer, uint32_t size) override {
    const size_t n = std::min<size_t>(size, m_bytes.size() - m_at);
    memcpy(buffer, m_bytes.data() + m_at, n);
    m_at += n;
    return static_cast<int>(n);
  }
  int Write(const void* data, uint32_t size) override {
    m_bytes.append(static_cast<const char*>(data), size);
    return static_cast<int>(size);
  }
  std::string m_bytes;
  size_t m_at = 0;
};

void Gzip(const char* label, const std::string& data, const fs::path& work) {
  CSink packed;
  double t0 = Now();
  GzStream* w = GzStreamOpen(&packed, GZ_WRITE);
  for (size_t at = 0; at < data.size(); at += PIECE)
    GzStreamWrite(w, data.data() + at, std::min<size_t>(PIECE, data.size() - at));
  GzStreamClose(w);
  const double ourPack = Now() - t0;

  std::string back(PIECE, '\0');
  size_t total = 0;
  t0 = Now();
  GzStream* r = GzStreamOpen(&packed, GZ_READ);
  int n;
  while ((n = GzStreamRead(r, back.data(), PIECE)) > 0) total += n;
  GzStreamClose(r);
  const double ourUnpack = Now() - t0;
  if (total != data.size()) fprintf(stderr, "%s: round trip gave %zu bytes\n", label, total);

  const fs::path in = work / "in", gz = work / "in.gz";
  std::ofstream(in, std::ios::binary) << data;
  t0 = Now();
  if (system(("gzip -6 -c '" + in.string() + "' > '" + gz.string() + "'").c_str()) != 0) return;
  const double toolPack = Now() - t0;
  t0 = Now();
  if (system(("gzip -dc '" + gz.string() + "' > /dev/null").c_str()) != 0) return;
  const double toolUnpack = Now() - t0;
  printf("%-8s compress   ours %7.1f MB/s  gzip %7.1f MB/s  ratio %.2f  (sizes %zu / %ju)\n", label,
         MBps(data.size(), ourPack), MBps(data.size(), toolPack), toolPack / ourPack, packed.m_bytes.size(),
         static_cast<uintmax_t>(fs::file_size(gz)));
  printf("%-8s decompress ours %7.1f MB/s  gzip %7.1f MB/s  ratio %.2f\n", label, MBps(data.size(), ourUnpack),
         MBps(data.size(), toolUnpack), toolUnpack / ourUnpack);
}

// A connected loopback TCP pair.
bool Connect(CNetSocket& client, CNetSocket& server) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  client.CreateStream();
  if (client.Connect("127.0.0.1", ntohs(a.sin_port)) != 0) return false;
  server.m_hSocket = accept(listener, nullptr, nullptr);
  close(listener);
  return server.m_hSocket >= 0;
}

double Transfer(bool chunked, const std::string& block) {
  CNetSocket client, server;
  if (!Connect(client, server)) return 0;
  const double t0 = Now();
  std::thread writer([&] {
    CChunkStream out(&client, CChunkStream::MODE_WRITE);
    for (size_t at = 0; at < NET_SIZE; at += block.size()) {
      if (chunked)
        out.Write(block.data(), block.size());
      else
        client.SendAll(block.data(), static_cast<int>(block.size()), 0);
    }
    out.Close();
    client.Close();
  });
  std::string buf(PIECE, '\0');
  size_t got = 0;
  CChunkStream in(&server, CChunkStream::MODE_READ);
  for (;;) {
    const int n = chunked ? in.Read(buf.data(), PIECE) : winsock::recv(server.m_hSocket, buf.data(), PIECE, 0);
    if (n <= 0) break;
    got += n;
  }
  writer.join();
  const double seconds = Now() - t0;
  if (got != NET_SIZE) fprintf(stderr, "transfer got %zu bytes\n", got);
  return MBps(NET_SIZE, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "";
  if (dir.empty() || !fs::exists(dir + "/corpus.gbk.tsv")) {
    fprintf(stderr, "usage: gavstream_bench CORPUS_DIR (corpus.gbk.tsv from make-corpus.sh)\n");
    return 2;
  }
  std::ifstream in(dir + "/corpus.gbk.tsv", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string one = s.str();
  std::string text;
  while (text.size() < DATA_SIZE) text += one;
  text.resize(DATA_SIZE);
  std::string noise(DATA_SIZE, '\0');
  std::mt19937_64 rng(51);
  for (size_t i = 0; i + 8 <= noise.size(); i += 8) {
    const uint64_t v = rng();
    memcpy(&noise[i], &v, 8);
  }
  const fs::path work = fs::temp_directory_path() / ("gavstream_bench." + std::to_string(getpid()));
  fs::create_directories(work);
  Gzip("corpus", text, work);
  Gzip("random", noise, work);
  fs::remove_all(work);
  for (size_t size : {size_t(32768), size_t(4096)}) {
    const std::string block(size, 'x');
    const double chunk = Transfer(true, block), plain = Transfer(false, block);
    printf("loopback %zu-byte writes: chunk stream %7.1f MB/s  plain sends %7.1f MB/s  ratio %.2f\n", size, chunk,
           plain, chunk / plain);
  }
  return 0;
}
