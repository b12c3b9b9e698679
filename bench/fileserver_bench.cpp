// MB/s of fetching one file from the file server (1 KB packets, each
// acknowledged, all connections on one loop thread) with 1 and with 20
// clients at once, beside nginx serving the same file over loopback (one
// worker process, sendfile) and a plain loopback copy of the same bytes
// (one writer and one reader thread per connection: the limit).
// QEL_BENCH_MB sets the file size (default 100).
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchclock.h"
#include "dbcore/service/diritem.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/fileserver.h"
#include "platform/carchive.h"

extern char** environ;

namespace {

int ConnectTo(UINT port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons((u_short)port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, (sockaddr*)&where, sizeof where) != 0) {
    close(s);
    return -1;
  }
  int yes = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return s;
}

bool SendAll(int s, const void* data, size_t size) {
  const char* p = (const char*)data;
  while (size) {
    const ssize_t n = send(s, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= (size_t)n;
  }
  return true;
}

// A file-service client: sends packets, reads them back one by one.
class CClient {
 public:
  explicit CClient(UINT port) : m_fd(ConnectTo(port)) {}
  ~CClient() {
    if (m_fd >= 0) close(m_fd);
  }
  bool Send(CPacket& packet) {
    CMemFile memory;
    {
      CArchive ar(&memory, CArchive::store);
      packet.Serialize(ar);
      ar.Close();
    }
    return SendAll(m_fd, memory.GetData(), (size_t)memory.GetLength());
  }
  bool Receive(CPacket& packet) {
    for (;;) {
      const size_t have = m_in.size() - m_used;
      if (have >= 10) {
        const size_t size = 10 + (size_t)((BYTE)m_in[m_used + 2] | ((BYTE)m_in[m_used + 3] << 8));
        if (have >= size) {
          CMemFile memory((BYTE*)m_in.data() + m_used, (UINT)size);
          CArchive ar(&memory, CArchive::load);
          packet.Serialize(ar);
          packet.InitIterator();
          m_used += size;
          if (m_used == m_in.size()) {
            m_in.clear();
            m_used = 0;
          }
          return true;
        }
      }
      char buffer[65536];
      const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      m_in.append(buffer, (size_t)n);
    }
  }
  int m_fd;

 private:
  std::string m_in;
  size_t m_used = 0;
};

// One mode 2 fetch of `name` from `folder`: the bytes received, -1 on failure.
long long FetchFromFileServer(UINT port, const std::string& folder, const char* name) {
  CClient client(port);
  if (client.m_fd < 0) return -1;
  CPacket packet;
  packet.MakeDirNamePacket(2, folder.c_str(), "", "", "");
  client.Send(packet);
  if (!client.Receive(packet) || packet.GetName() != PACKET_DIRNAMEACK || packet.GetLength() != 0) return -1;
  CDirItem item;
  item.m_strName = name;
  item.m_dwItemType = DIRITEM_OTHER;
  packet.MakeRequestFilePacket(item, name);
  client.Send(packet);
  long long bytes = 0;
  CPacket ack;
  ack.Init(PACKET_ACKNOWLEDGE, 0, 0, PACKET_LAST);
  while (client.Receive(packet)) {
    if (packet.GetName() == PACKET_FILEGET) {
      if (packet.GetID() == 0) {
        CDirItem got;
        LONG depth;
        packet.GetDirItem(got);
        packet.GetLong(depth);
      }
      bytes += packet.GetUnDealedSize();
      if (packet.GetFlag() == PACKET_MORE) {
        client.Send(ack);
      } else {
        CPacket done;
        done.MakeFileGetAckPacket(0, nullptr);
        client.Send(done);
      }
    } else if (packet.GetName() == PACKET_FINISHED) {
      return bytes;
    } else if (packet.GetName() == PACKET_FILEERROR || packet.GetName() == PACKET_CANCELLED) {
      return -1;
    }
  }
  return -1;
}

// One HTTP/1.0 GET: the body bytes received, -1 on failure.
long long FetchFromHttp(UINT port, const char* path) {
  const int s = ConnectTo(port);
  if (s < 0) return -1;
  const std::string request = std::string("GET ") + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  SendAll(s, request.data(), request.size());
  std::vector<char> buffer(1 << 20);
  long long total = 0, head = -1;
  std::string start;
  for (;;) {
    const ssize_t n = recv(s, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    if (head < 0) {
      start.append(buffer.data(), (size_t)n);
      const size_t end = start.find("\r\n\r\n");
      if (end != std::string::npos) head = (long long)end + 4;
    }
    total += n;
  }
  close(s);
  return head < 0 ? -1 : total - head;
}

// The same bytes over a plain loopback connection: one writer, one reader.
long long PlainCopy(UINT port, const std::string& path) {
  const int s = ConnectTo(port);
  if (s < 0) return -1;
  std::vector<char> buffer(1 << 20);
  long long total = 0;
  for (;;) {
    const ssize_t n = recv(s, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    total += n;
  }
  close(s);
  (void)path;
  return total;
}

// Runs `clients` fetches at once; MB/s over all, 0 when one failed.
template <typename F>
double Rate(int clients, long long size, F fetch) {
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  const double start = Now();
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&] {
      if (fetch() != size) ++failed;
    });
  for (auto& t : threads) t.join();
  const double seconds = Now() - start;
  return failed ? 0.0 : (double)size * clients / (1024.0 * 1024.0) / seconds;
}

UINT FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, (sockaddr*)&where, sizeof where);
  socklen_t length = sizeof where;
  getsockname(s, (sockaddr*)&where, &length);
  close(s);
  return ntohs(where.sin_port);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  const char* mb = getenv("QEL_BENCH_MB");
  const long long size = (long long)(mb && *mb ? atol(mb) : 100) * 1024 * 1024;
  char pattern[] = "/tmp/fileserver-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::filesystem::path work(pattern);
  chmod(pattern, 0755);
  std::filesystem::create_directories(work / "www");
  chmod((work / "www").c_str(), 0755);
  const std::string file = (work / "www/big.bin").string();
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    unsigned x = 12345;
    for (long long done = 0; done < size; done += (long long)block.size()) {
      for (char& c : block) c = (char)((x = x * 1103515245u + 12345u) >> 24);
      out.write(block.data(), (std::streamsize)std::min<long long>((long long)block.size(), size - done));
    }
  }
  chmod(file.c_str(), 0644);

  // The server's user manager serves the one folder as a resource.
  CUserManage manager;
  g_pUserMan = &manager;
  manager.SetControls(0, 1, 0);
  const std::string resources = (work / "resource.qef").string();
  manager.InitResourceTable(resources.c_str());
  manager.InitResourceDefault();
  manager.InitResourceTable(nullptr);
  CResource resource;
  manager.ResourceTable().GetBase()->InitRecord(resource);
  resource.SetValue("资源组别", "G");
  resource.SetValue("资源名称", "W");
  resource.SetValue("文件路径", (work / "www").string().c_str());
  resource.SetValue("操作权限", DBRIGHT_ALL);
  if (manager.ResourceTable().AddResource(&resource) != DBERROR_NULL) {
    fprintf(stderr, "cannot set up the resource table\n");
    return 1;
  }
  CFileListeningSocket listener;
  if (!listener.Start(0)) return 1;
  const UINT filePort = listener.GetPort();
  const std::string folder = (work / "www").string();

  // nginx over the same file.
  const UINT httpPort = FreePort();
  const std::string conf = (work / "nginx.conf").string();
  {
    std::ofstream out(conf);
    out << "worker_processes 1;\ndaemon off;\npid " << work.string() << "/nginx.pid;\nerror_log "
        << work.string() << "/nginx-error.log;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
        << "  sendfile on;\n  client_body_temp_path " << work.string() << "/ct; proxy_temp_path " << work.string()
        << "/pt; fastcgi_temp_path " << work.string() << "/ft; uwsgi_temp_path " << work.string()
        << "/ut; scgi_temp_path " << work.string() << "/st;\n  server { listen 127.0.0.1:" << httpPort
        << "; root " << folder << "; }\n}\n";
  }
  pid_t nginx = 0;
  {
    std::string prefix = work.string();
    char* argv[] = {(char*)"nginx", (char*)"-c", (char*)conf.c_str(), (char*)"-p", prefix.data(), nullptr};
    if (posix_spawnp(&nginx, "nginx", nullptr, nullptr, argv, environ) != 0) nginx = 0;
  }
  bool httpUp = false;
  for (int i = 0; nginx && i < 100 && !httpUp; ++i) {
    usleep(50000);
    const int s = ConnectTo(httpPort);
    if (s >= 0) {
      close(s);
      httpUp = true;
    }
  }
  if (!httpUp) fprintf(stderr, "nginx did not start: its column is 0 (scripts/install-deps.sh bench)\n");

  // The plain copy: a listener whose threads write the file to each reader.
  const int plain = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(plain, (sockaddr*)&where, sizeof where);
  listen(plain, 64);
  socklen_t length = sizeof where;
  getsockname(plain, (sockaddr*)&where, &length);
  const UINT plainPort = ntohs(where.sin_port);
  std::atomic<bool> stop{false};
  std::thread acceptor([&] {
    std::vector<std::thread> writers;
    while (!stop) {
      pollfd p{plain, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int s = accept(plain, nullptr, nullptr);
      if (s < 0) continue;
      writers.emplace_back([s, &file] {
        const int fd = open(file.c_str(), O_RDONLY);
        std::vector<char> buffer(1 << 20);
        ssize_t n;
        while ((n = read(fd, buffer.data(), buffer.size())) > 0)
          if (!SendAll(s, buffer.data(), (size_t)n)) break;
        close(fd);
        close(s);
      });
    }
    for (auto& t : writers) t.join();
  });

  printf("fetching a %lld MB file over loopback; %u cores\n", size / (1024 * 1024),
         std::thread::hardware_concurrency());
  printf("%-8s %14s %14s %14s %12s %12s\n", "clients", "fileserver", "nginx", "plain copy", "vs nginx", "vs plain");
  for (int clients : {1, 20}) {
    const double ours = Rate(clients, size, [&] { return FetchFromFileServer(filePort, folder, "big.bin"); });
    const double peer = httpUp ? Rate(clients, size, [&] { return FetchFromHttp(httpPort, "/big.bin"); }) : 0.0;
    const double limit = Rate(clients, size, [&] { return PlainCopy(plainPort, file); });
    printf("%-8d %11.1f MB/s %9.1f MB/s %9.1f MB/s %12.3f %12.3f\n", clients, ours, peer, limit,
           peer > 0 ? ours / peer : 0.0, limit > 0 ? ours / limit : 0.0);
  }

  stop = true;
  acceptor.join();
  close(plain);
  if (nginx) {
    kill(nginx, SIGTERM);
    waitpid(nginx, nullptr, 0);
  }
  listener.DeleteContent();
  g_pUserMan = nullptr;
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  return 0;
}
