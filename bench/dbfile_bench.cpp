// File transfer over the database protocol: SendFile and GetFile of a
// 100 MB file through a loopback server, in MB/s, beside a plain loopback
// copy of the same bytes (read the file, send it on one TCP connection,
// write what arrives to a file: the limit). Best of three runs each.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchclock.h"
#include "dbman/net/dbclientsocket.h"
#include "dbman/net/dbtestserver.h"

namespace {

const size_t FILE_BYTES = 100u * 1000 * 1000;
const int RUNS = 3;
const size_t CHUNK = 64 * 1024;

// Half a second gives 200 MB/s. The 0 PlainCopy returns when it cannot listen stays 0 here, and
// main then prints a ratio of 0.
double MB(double seconds) { return seconds > 0 ? FILE_BYTES / 1e6 / seconds : 0; }

// Compares chunk by chunk; a file that cannot be opened counts as different. Files of unequal
// length part at the first chunk whose counts differ, before memcmp is reached.
bool SameFiles(const std::string& a, const std::string& b) {
  FILE* fa = fopen(a.c_str(), "rb");
  FILE* fb = fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::vector<char> ba(CHUNK), bb(CHUNK);
  while (same) {
    size_t na = fread(ba.data(), 1, CHUNK, fa), nb = fread(bb.data(), 1, CHUNK, fb);
    if (na != nb || memcmp(ba.data(), bb.data(), na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa) fclose(fa);
  if (fb) fclose(fb);
  return same;
}

// write may take fewer bytes than asked, so the loop goes on from where the last call stopped.
bool WriteAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, data, count);
    if (n <= 0) return false;
    data += n;
    count -= (size_t)n;
  }
  return true;
}

// The limit: the sender reads the file in 64 KiB pieces and sends them, the
// receiver writes what arrives to its file.
double PlainCopy(const std::string& source, const std::string& target) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(a);
  // The port is still 0 here, so the system picks a free one; getsockname then puts it into a for
  // connect.
  if (bind(listener, (sockaddr*)&a, sizeof(a)) != 0 || listen(listener, 1) != 0) return 0;
  getsockname(listener, (sockaddr*)&a, &length);
  const double start = Now();
  // The socket already listens before this thread starts, so connect can succeed even if accept
  // has not been called yet.
  std::thread receiver([&] {
    int fd = accept(listener, nullptr, nullptr);
    int out = open(target.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    std::vector<char> buffer(CHUNK);
    for (;;) {
      ssize_t n = recv(fd, buffer.data(), CHUNK, 0);
      // recv returns 0 once the sender has shut down its side and all data has been read, which
      // ends the loop.
      if (n <= 0 || !WriteAll(out, buffer.data(), (size_t)n)) break;
    }
    close(out);
    close(fd);
  });
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  if (connect(fd, (sockaddr*)&a, sizeof(a)) == 0) {
    int in = open(source.c_str(), O_RDONLY);
    std::vector<char> buffer(CHUNK);
    for (;;) {
      ssize_t n = read(in, buffer.data(), CHUNK);
      if (n <= 0) break;
      size_t sent = 0;
      while (sent < (size_t)n) {
        // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE, which
        // would end the program.
        ssize_t s = send(fd, buffer.data() + sent, (size_t)n - sent, MSG_NOSIGNAL);
        if (s <= 0) break;
        sent += (size_t)s;
      }
    }
    close(in);
  }
  // Tells the receiver that no more is coming. Without it recv would keep waiting and join would
  // not return, as fd is closed only afterwards.
  shutdown(fd, SHUT_WR);
  receiver.join();
  // Taken after the join, so the time includes writing the last bytes to target.
  const double seconds = Now() - start;
  close(fd);
  close(listener);
  return seconds;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/qel-dbfile-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string dir = pattern;
  const std::string source = dir + "/source.bin", stored = dir + "/stored.bin", back = dir + "/back.bin",
                    plain = dir + "/plain.bin";
  {
    std::mt19937_64 random(43);
    FILE* f = fopen(source.c_str(), "wb");
    std::vector<unsigned long long> block(CHUNK / 8);
    for (size_t done = 0; done < FILE_BYTES; done += CHUNK) {
      for (auto& v : block) v = random();
      // The last piece is cut to size: 1525 chunks make 99,942,400 bytes, so the 1526th writes
      // only 57,600.
      fwrite(block.data(), 1, FILE_BYTES - done < CHUNK ? FILE_BYTES - done : CHUNK, f);
    }
    fclose(f);
  }

  dbnettest::CTestDBListener server;
  if (!server.StartListen(0)) return 1;
  CString address;
  UINT port = 0;
  server.GetSockName(address, port);
  CDBClientSocket client;
  if (!client.ConnectServer("127.0.0.1", port)) return 1;

  double send = 1e9, get = 1e9, copy = 1e9;
  for (int run = 0; run < RUNS; ++run) {
    double start = Now();
    // The destination comes first in both calls. GetFile fetches what SendFile has just stored, so
    // the send must go first.
    if (client.SendFile(stored.c_str(), source.c_str()) != FILEERROR_OK) return 2;
    send = std::min(send, Now() - start);
    start = Now();
    if (client.GetFile(back.c_str(), stored.c_str()) != FILEERROR_OK) return 2;
    get = std::min(get, Now() - start);
    copy = std::min(copy, PlainCopy(source, plain));
  }
  // Checks what the last run left, since each run writes to the same names.
  const bool whole = SameFiles(source, stored) && SameFiles(source, back) && SameFiles(source, plain);
  printf("file transfer of %.0f MB over loopback, best of %d runs%s\n", FILE_BYTES / 1e6, RUNS,
         whole ? "" : " (FILES DIFFER)");
  printf("%-10s %12s %18s %8s\n", "direction", "QELDBMAN MB/s", "plain copy MB/s", "ratio");
  printf("%-10s %12.1f %18.1f %8.2f\n", "SendFile", MB(send), MB(copy), MB(copy) > 0 ? MB(send) / MB(copy) : 0);
  printf("%-10s %12.1f %18.1f %8.2f\n", "GetFile", MB(get), MB(copy), MB(copy) > 0 ? MB(get) / MB(copy) : 0);
  server.Terminate();
  for (const std::string& f : {source, stored, back, plain}) unlink(f.c_str());
  rmdir(dir.c_str());
  // Exit code 1 means the setup failed, 2 a failed transfer and 3 files that differ.
  return whole ? 0 : 3;
}
