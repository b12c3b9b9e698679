// The page host's own limits over loopback, with static files only: clients
// that send half a header and wait hold no thread, a header must be whole
// within the request time-out, sockets past MaxSockets are closed at once, and
// MaxSockets is lowered to fit the open-file limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/hostserver.h"
#include "platform/registry.h"

namespace {

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads until `want` bytes, the peer's close or `seconds`; what came.
std::string ReadFor(int fd, double seconds, size_t want = SIZE_MAX, bool* closed = nullptr) {
  std::string out;
  const double until = Now() + seconds;
  if (closed) *closed = false;
  while (out.size() < want) {
    int left = static_cast<int>((until - Now()) * 1000);
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) break;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

const char kPage[] = "<p>page</p>";
const std::string kGet = "GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kGetClose = "GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

class HostLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() / ("qelhost-limits-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir / "www");
    std::ofstream(m_dir / "www" / "index.html") << kPage;
    RegUseBackingFile(nullptr);
  }
  void TearDown() override {
    for (int fd : m_fds) ::close(fd);
    m_server.reset();
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  void StartServer(const std::string& settings) {
    CHostConfig config;
    std::string error;
    ASSERT_TRUE(config.Parse("[Server]\nPort=0\nDocumentRoot=www\n" + settings, m_dir.string(), error)) << error;
    m_server = std::make_unique<CHostServer>(config);
    ASSERT_TRUE(m_server->Start(error)) << error;
  }
  // A connection kept to the end of the test.
  int Open() {
    int fd = Connect(m_server->Port());
    if (fd >= 0) m_fds.push_back(fd);
    return fd;
  }
  // One whole request on a fresh connection; the seconds its answer took.
  double TimedRequest(std::string& answer) {
    const double start = Now();
    int fd = Connect(m_server->Port());
    if (fd < 0) return 1e9;
    SendAll(fd, kGetClose);
    answer = ReadFor(fd, 10);
    ::close(fd);
    return Now() - start;
  }

  std::filesystem::path m_dir;
  std::unique_ptr<CHostServer> m_server;
  std::vector<int> m_fds;
};

// With one thread per connection, 300 such clients held every connection slot
// and a normal request waited for the 30-second request time-out.
TEST_F(HostLimits, SlowClientsDoNotStarveOthers) {
  // The clients' sockets and the server's share this process.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const int slow = static_cast<int>(std::min<rlim_t>(1000, (limit.rlim_cur - 200) / 3));
  ASSERT_GE(slow, 300) << "open-file limit too low: " << limit.rlim_cur;
  StartServer("MaxConnections=4\nRequestTimeout=30\nKeepAliveTimeout=30\n");
  ASSERT_GE(m_server->MaxSockets(), slow + 10);
  for (int i = 0; i < slow; ++i) {
    int fd = Open();
    ASSERT_GE(fd, 0) << i;
    ASSERT_TRUE(SendAll(fd, "GET /index.html HTTP/1.1\r\nHost: x\r\nX-Half: "));
  }
  std::string answer;
  const double took = TimedRequest(answer);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200");
  EXPECT_NE(answer.find(kPage), std::string::npos);
  EXPECT_LT(took, 0.5) << slow << " slow clients";
  // The slow ones are still open and can finish their requests.
  ASSERT_TRUE(SendAll(m_fds[0], "1\r\n\r\n"));
  EXPECT_EQ(ReadFor(m_fds[0], 5, 12).substr(0, 12), "HTTP/1.1 200");
}

// A client that sends a byte now and then used to keep its header open for
// ever: each wait had the whole time-out again.
TEST_F(HostLimits, HeaderNotWholeWithinRequestTimeoutIsClosed) {
  StartServer("RequestTimeout=1\nKeepAliveTimeout=5\n");
  int fd = Open();
  ASSERT_GE(fd, 0);
  const std::string header = "GET /index.html HTTP/1.1\r\nHost: x\r\nX-Trickle: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  const double start = Now();
  bool closed = false;
  for (size_t i = 0; i < header.size() && !closed; ++i) {
    if (!SendAll(fd, header.substr(i, 1))) break;
    ReadFor(fd, 0.1, SIZE_MAX, &closed);
  }
  if (!closed) ReadFor(fd, 3, SIZE_MAX, &closed);
  const double took = Now() - start;
  EXPECT_TRUE(closed);
  EXPECT_GT(took, 0.8);
  EXPECT_LT(took, 2.5);
  // An idle connection gets the keep-alive time-out, not the request one.
  int idle = Open();
  ASSERT_GE(idle, 0);
  ReadFor(idle, 1.6, SIZE_MAX, &closed);
  EXPECT_FALSE(closed);
  ASSERT_TRUE(SendAll(idle, kGet));
  EXPECT_EQ(ReadFor(idle, 5, 12).substr(0, 12), "HTTP/1.1 200");
}

TEST_F(HostLimits, SocketsPastMaxSocketsAreClosedAtOnce) {
  StartServer("MaxSockets=3\nKeepAliveTimeout=30\n");
  EXPECT_EQ(m_server->MaxSockets(), 3);
  for (int i = 0; i < 3; ++i) {
    int fd = Open();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, kGet));  // answered, so surely accepted
    ASSERT_EQ(ReadFor(fd, 5, 12).substr(0, 12), "HTTP/1.1 200") << i;
  }
  int extra = Connect(m_server->Port());
  ASSERT_GE(extra, 0);
  bool closed = false;
  const double start = Now();
  SendAll(extra, kGet);
  EXPECT_EQ(ReadFor(extra, 5, SIZE_MAX, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_LT(Now() - start, 2);
  ::close(extra);
  // One goes, and there is room again.
  ::close(m_fds.back());
  m_fds.pop_back();
  std::string answer;
  for (int tries = 0; tries < 50 && answer.empty(); ++tries) {
    ::usleep(20000);
    TimedRequest(answer);
  }
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200");
}

TEST_F(HostLimits, MaxSocketsStaysUnderTheOpenFileLimit) {
  // In a child: the lowered hard limit must not reach the other tests.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit low{200, 256};
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(10);
    CHostConfig config;
    std::string error;
    if (!config.Parse("[Server]\nPort=0\nDocumentRoot=www\nMaxSockets=4096\n", m_dir.string(), error)) ::_exit(11);
    int code = 0;
    {
      CHostServer server(config);
      if (!server.Start(error)) ::_exit(12);
      rlimit now{};
      ::getrlimit(RLIMIT_NOFILE, &now);
      if (now.rlim_cur != 256) code = 13;  // raised to the hard limit
      else if (server.MaxSockets() > 192 || server.MaxSockets() < 64) code = 14;  // room left for other files
      server.Stop();
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
