// CHostServer: accepting and serving connections over Boost.Asio, dispatch to
// extensions (on the worker pool) and static files.
// Each connection lives on the io thread it was given; reads and writes are
// asynchronous, so a connection waiting for its client holds no thread. A page
// request goes to a pool thread with the socket, which answers it and waits
// up to kLingerMillis for a next request before handing the socket back (at
// once when another call needs the thread). A
// sweep a few times a second closes connections past their time-out.
// This file includes Asio, which includes <chrono>: it is compiled without the
// GBK execution charset and holds no system text.
#include <utility>  // before Boost 1.74's Asio headers under C++20

#include "platform/host/hostserver.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/host/workerpool.h"
#include "platform/registry.h"

namespace net = boost::asio;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

const char kVirtualRootsKey[] = "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Virtual Roots";
const int kSweepMillis = 100;
const int kLingerMillis = 50;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

const char* ContentType(const std::string& file) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"},       {".htm", "text/html"},         {".css", "text/css"},
      {".js", "text/javascript"},   {".txt", "text/plain"},        {".xml", "text/xml"},
      {".json", "application/json"}, {".png", "image/png"},        {".gif", "image/gif"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},       {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},     {".pdf", "application/pdf"},   {".zip", "application/zip"},
  };
  std::string ext = Lower(std::filesystem::path(file).extension().string());
  for (const auto& [suffix, type] : kTypes)
    if (ext == suffix) return type;
  return "application/octet-stream";
}

std::string Plain(int status) {
  return std::string("<html><body><h1>") + std::to_string(status) + " " + CHttpWire::Reason(status) +
         "</h1></body></html>\n";
}

std::string Refusal(int status, bool keepAlive, bool headOnly, bool http11, const std::string& extra = std::string()) {
  return CHttpWire::Compose(status, "Content-Type: text/html\r\n" + extra, Plain(status), keepAlive, headOnly, http11);
}

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct CHostServer::CNet {
  CNet(CHostServer& owner, int threads, int maxCalls)
      : acceptor(MakeContexts(threads)), sweep(*ios[0]), retry(*ios[0]), pool(maxCalls), server(owner) {}

  // Declared first, so it outlives the connections the io contexts may still hold.
  std::mutex lock;
  std::unordered_map<CConnection*, std::weak_ptr<CConnection>> live;  // every open connection

  // One io context per thread: a connection's handlers all run on the thread
  // of its context, so no hand-off between io threads sits in a request's way.
  std::vector<std::unique_ptr<net::io_context>> ios;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> works;
  size_t next = 0;          // context of the next accepted connection
  tcp::acceptor acceptor;   // on the first context, as are the timers
  net::steady_timer sweep;  // closes connections past their time-out
  net::steady_timer retry;  // accepting again after the process ran out of files
  std::vector<std::thread> threads;
  CWorkerPool pool;
  CHostServer& server;

  net::io_context& MakeContexts(int count) {
    for (int i = 0; i < count; ++i) {
      ios.push_back(std::make_unique<net::io_context>(1));
      works.push_back(net::make_work_guard(*ios.back()));
    }
    return *ios[0];
  }
  // Both on the first context.
  void Accept();
  void Sweep();
};

class CHostServer::CConnection : public std::enable_shared_from_this<CConnection> {
 public:
  CConnection(CHostServer& server, tcp::socket socket)
      : m_server(server), m_socket(std::move(socket)),
        m_reader(CHttpLimits{server.m_config.maxHeader, server.m_config.maxRequestBody,
                             server.m_config.keepAliveTimeout, server.m_config.requestTimeout}) {}
  ~CConnection() {
    if (m_fd >= 0) ::close(m_fd);  // a call that never ran still held the socket
    std::lock_guard<std::mutex> guard(m_server.m_net->lock);
    m_server.m_net->live.erase(this);
  }

  net::any_io_executor Executor() { return m_socket.get_executor(); }
  int64_t Deadline() const { return m_deadline.load(std::memory_order_relaxed); }

  void Start() {
    error_code ec;
    tcp::endpoint e = m_socket.local_endpoint(ec);
    if (!ec) m_site.localAddress = e.address().to_string(ec), m_site.localPort = e.port();
    m_protocol = e.protocol();
    e = m_socket.remote_endpoint(ec);
    if (!ec) m_site.remoteAddress = e.address().to_string(ec), m_site.remotePort = e.port();
    m_socket.set_option(tcp::no_delay(true), ec);
    ReadNext();
  }

  // On the connection's thread. With `dueAt` set, only when that time-out is
  // still the one pending (the connection may have moved on since the sweep
  // saw it). A connection in an extension call belongs to its pool thread,
  // which closes it when it hands it back.
  void Close(int64_t dueAt = 0) {
    if (m_inCall || (dueAt != 0 && Deadline() != dueAt)) return;
    m_deadline = 0;
    error_code ec;
    m_socket.close(ec);
  }

 private:
  using Result = CHttpReader::Result;

  void ReadNext() {
    if (!m_socket.is_open()) return;
    if (m_server.m_stopping) return Close();
    CHttpRequest request;
    int status = 0;
    const Result result = m_reader.Parse(request, status);
    if (result != CHttpReader::MORE) return Act(result, std::move(request), status);
    const CHttpReader::Phase phase = m_reader.GetPhase();
    const CHttpLimits& limits = m_reader.Limits();
    // The header must be whole within the request time-out from its first
    // byte; each wait in a body gets the time-out afresh.
    if (phase == CHttpReader::IDLE) m_deadline = NowMillis() + 1000LL * limits.keepAliveTimeout;
    else if (phase == CHttpReader::BODY || m_phase != CHttpReader::HEADER)
      m_deadline = NowMillis() + 1000LL * limits.requestTimeout;
    m_phase = phase;
    const size_t size = phase == CHttpReader::BODY ? 65536 : 16384;
    m_socket.async_read_some(net::buffer(m_reader.Space(size), size),
                             [self = shared_from_this()](const error_code& ec, size_t got) {
                               if (ec) return self->Close();
                               self->m_reader.Commit(got);
                               self->ReadNext();
                             });
  }

  // What a parse gave, on the connection's thread.
  void Act(Result result, CHttpRequest request, int status) {
    m_deadline = 0;
    m_phase = CHttpReader::IDLE;
    if (result == CHttpReader::CONTINUE) return Write("HTTP/1.1 100 Continue\r\n\r\n", true);
    if (result == CHttpReader::REFUSED)
      return Write(Refusal(status, false, false, request.version != "HTTP/1.0"), false);
    m_request = std::move(request);
    std::string out;
    CPage page;
    bool keep = false;
    try {
      keep = m_server.Answer(m_request, out, page) && m_request.keepAlive;
    } catch (const std::exception&) {
      return Write(Refusal(500, false, false, true), false);
    }
    if (page.extension == nullptr) return Write(std::move(out), keep);
    // From here the connection belongs to a pool thread until it hands it
    // back; the socket leaves the io context meanwhile, so what the client
    // sends wakes the pool thread alone.
    error_code ec;
    m_fd = m_socket.release(ec);
    if (ec) {
      m_fd = -1;
      return Close();
    }
    m_inCall = true;
    auto self = shared_from_this();
    if (!m_server.m_net->pool.Run([self, page = std::move(page)]() mutable { self->Call(std::move(page)); })) {
      Reclaim();
      Write(Refusal(503, false, false, m_request.version != "HTTP/1.0"), false);
    }
  }

  // On the connection's thread: the socket back from the pool thread.
  bool Reclaim() {
    m_inCall = false;
    error_code ec;
    m_socket.assign(m_protocol, m_fd, ec);
    if (ec) ::close(m_fd);
    m_fd = -1;
    return !ec;
  }

  // On a pool thread: the extension call, its answer sent straight from here,
  // and while the client follows at once with another page request, that one
  // too. Whatever else comes is handed back to the connection's thread.
  void Call(CPage page) {
    for (;;) {
      std::string answer;
      bool keep = m_request.keepAlive;
      try {
        answer = m_server.AnswerExtension(m_request, m_site, page);
      } catch (const std::exception&) {
        answer = Refusal(500, false, false, true);
        keep = false;
      }
      const size_t sent = SendNow(answer);
      if (sent == SIZE_MAX) return HandBack([](CConnection& c) { c.Close(); });
      if (sent < answer.size()) {
        answer.erase(0, sent);
        return HandBack([answer = std::move(answer), keep](CConnection& c) mutable { c.Write(std::move(answer), keep); });
      }
      if (!keep) return HandBack([](CConnection& c) { c.Close(); });
      CHttpRequest request;
      int status = 0;
      Result result;
      if (!Linger(request, status, result)) return HandBack([](CConnection& c) { c.ReadNext(); });
      if (result == CHttpReader::REQUEST) {
        m_request = std::move(request);
        std::string out;
        page = CPage();
        bool keepNext = false;
        try {
          keepNext = m_server.Answer(m_request, out, page) && m_request.keepAlive;
        } catch (const std::exception&) {
          out = Refusal(500, false, false, true);
          keepNext = false;
        }
        if (page.extension) continue;
        return HandBack([out = std::move(out), keepNext](CConnection& c) mutable { c.Write(std::move(out), keepNext); });
      }
      return HandBack([result, request = std::move(request), status](CConnection& c) mutable {
        c.Act(result, std::move(request), status);
      });
    }
  }

  // Posts `next` to the connection's thread, where the connection is its own again.
  template <typename Next>
  void HandBack(Next next) {
    net::post(Executor(), [self = shared_from_this(), next = std::move(next)]() mutable {
      if (!self->Reclaim() || self->m_server.m_stopping) return self->Close();
      next(*self);
    });
  }

  // As much of `data` as the socket takes now; SIZE_MAX when the peer is gone.
  size_t SendNow(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      ssize_t n = ::send(m_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) return SIZE_MAX;
      sent += static_cast<size_t>(n);
    }
    return sent;
  }

  // Waits a moment on the pool thread for the next request: a client that
  // sends it at once is answered without two hand-offs between threads. Never
  // while calls wait for a thread; false when nothing whole came in time.
  bool Linger(CHttpRequest& request, int& status, Result& result) {
    const int64_t until = NowMillis() + kLingerMillis;
    while ((result = m_reader.Parse(request, status)) == CHttpReader::MORE) {
      // The pool's descriptor wakes this wait when a call needs the thread.
      const int waiting = m_server.m_net->pool.WaitingFd();
      for (;;) {
        const int64_t left = until - NowMillis();
        if (m_server.m_stopping || m_server.m_net->pool.Waiting() || left <= 0) return false;
        pollfd p[2] = {{m_fd, POLLIN, 0}, {waiting, POLLIN, 0}};
        const int ready = ::poll(p, waiting >= 0 ? 2 : 1, waiting >= 0 ? static_cast<int>(left) : 1);
        if (ready < 0) return false;
        if (p[0].revents != 0) break;
      }
      char* space = m_reader.Space(16384);
      ssize_t got = ::recv(m_fd, space, 16384, MSG_DONTWAIT);
      if (got <= 0) return false;  // the connection's thread sees the end or the error itself
      m_reader.Commit(static_cast<size_t>(got));
    }
    return true;
  }

  void Write(std::string bytes, bool keep) {
    if (m_server.m_stopping) return Close();
    m_out = std::move(bytes);
    net::async_write(m_socket, net::buffer(m_out), [self = shared_from_this(), keep](const error_code& ec, size_t) {
      if (ec || !keep) return self->Close();
      self->ReadNext();
    });
  }

  CHostServer& m_server;
  tcp::socket m_socket;
  CHttpReader m_reader;
  CHttpReader::Phase m_phase = CHttpReader::IDLE;  // of the last wait
  std::atomic<int64_t> m_deadline{0};              // steady milliseconds; 0: none
  bool m_inCall = false;                           // a pool thread has it (set and read on its own thread)
  int m_fd = -1;                                   // the socket while a pool thread has it
  tcp::socket::protocol_type m_protocol = tcp::v4();
  CCallSite m_site;
  CHttpRequest m_request;  // the one being answered
  std::string m_out;       // the answer being written
};

void CHostServer::CNet::Accept() {
  net::io_context& target = *ios[next++ % ios.size()];
  acceptor.async_accept(target, [this](const error_code& ec, tcp::socket socket) {
    if (server.m_stopping || ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of files (or another passing failure): try again shortly, not at once.
      retry.expires_after(std::chrono::milliseconds(50));
      retry.async_wait([this](const error_code& e) {
        if (!e) Accept();
      });
      return;
    }
    std::shared_ptr<CConnection> connection;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (!server.m_stopping && static_cast<int>(live.size()) < server.m_maxSockets) {
        connection = std::make_shared<CConnection>(server, std::move(socket));
        live.emplace(connection.get(), connection);
      }
    }
    if (connection) net::dispatch(connection->Executor(), [connection] { connection->Start(); });
    else socket.close();  // past MaxSockets: closed at once
    Accept();
  });
}

void CHostServer::CNet::Sweep() {
  sweep.expires_after(std::chrono::milliseconds(kSweepMillis));
  sweep.async_wait([this](const error_code& ec) {
    if (ec || server.m_stopping) return;
    const int64_t now = NowMillis();
    std::vector<std::pair<std::shared_ptr<CConnection>, int64_t>> due;
    {
      std::lock_guard<std::mutex> guard(lock);
      for (const auto& [raw, weak] : live) {
        int64_t at = raw->Deadline();
        if (at == 0 || at > now) continue;
        if (auto c = weak.lock()) due.emplace_back(std::move(c), at);
      }
    }
    for (auto& [c, at] : due) net::post(c->Executor(), [c = c, at = at] { c->Close(at); });
    Sweep();
  });
}

CHostServer::CHostServer(const CHostConfig& config)
    : m_config(config), m_map(config.documentRoot, config.virtualRoots) {}

CHostServer::~CHostServer() { Stop(); }

bool CHostServer::WriteRegistry(std::string& error) {
  if (!m_config.registryFile.empty() && !RegUseBackingFile(m_config.registryFile.c_str())) {
    error = "cannot read the registry file " + m_config.registryFile;
    return false;
  }
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kVirtualRootsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    error = "cannot write the virtual roots to the registry";
    return false;
  }
  // Roots of an earlier run go; the request layer reads only the names.
  char name[MAX_PATH + 1];
  DWORD size = MAX_PATH;
  while (RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    RegDeleteValueA(key, name);
    size = MAX_PATH;
  }
  bool ok = true;
  for (const auto& [url, folder] : m_map.Roots()) {
    std::string data = folder + ",,1";
    ok = RegSetValueExA(key, url.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>(data.size() + 1)) == ERROR_SUCCESS && ok;
  }
  RegCloseKey(key);
  if (!ok) error = "cannot write the virtual roots to the registry";
  return ok;
}

void CHostServer::FitSocketsToFileLimit() {
  rlimit limit{};
  m_maxSockets = m_config.maxSockets;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return;
  // A quarter of the files (at least 64) stays for the extensions and the host.
  const int64_t files = static_cast<int64_t>(limit.rlim_cur);
  const int64_t room = std::max<int64_t>(files - std::max<int64_t>(files / 4, 64), 1);
  if (m_maxSockets > room) m_maxSockets = static_cast<int>(room);
}

bool CHostServer::Start(std::string& error) {
  for (const auto& [suffix, path] : m_config.extensions) {
    auto extension = std::make_unique<CExtension>();
    if (!extension->Load(path, error)) {
      Stop();
      return false;
    }
    m_extensions[suffix] = std::move(extension);
  }
  if (!WriteRegistry(error)) {
    Stop();
    return false;
  }
  FitSocketsToFileLimit();

  error_code ec;
  const net::ip::address address = net::ip::make_address(m_config.address, ec);
  if (ec) {
    error = "bad listen address " + m_config.address;
    Stop();
    return false;
  }
  const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 8);
  m_net = std::make_unique<CNet>(*this, threads, m_config.maxConnections);
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(m_config.port));
  tcp::acceptor& acceptor = m_net->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + m_config.address + ":" + std::to_string(m_config.port) + ": " + ec.message();
    Stop();
    return false;
  }
  m_port = acceptor.local_endpoint(ec).port();
  m_stopping = false;

  // The accept chain and the sweep both live on the acceptor's strand.
  net::dispatch(acceptor.get_executor(), [this] {
    m_net->Accept();
    m_net->Sweep();
  });
  for (auto& io : m_net->ios) m_net->threads.emplace_back([&io = *io] { io.run(); });
  return true;
}

void CHostServer::Stop() {
  m_stopping = true;
  if (m_net) {
    CNet& n = *m_net;
    net::post(n.acceptor.get_executor(), [&n] {
      error_code ec;
      n.acceptor.close(ec);
      n.sweep.cancel();
      n.retry.cancel();
    });
    // Taken under the lock, let go outside it: the last reference may be
    // ours, and a connection's end takes the lock.
    std::vector<std::shared_ptr<CConnection>> open;
    {
      std::lock_guard<std::mutex> guard(n.lock);
      for (const auto& [raw, weak] : n.live)
        if (auto c = weak.lock()) open.push_back(std::move(c));
    }
    for (auto& c : open) net::post(c->Executor(), [c] { c->Close(); });
    open.clear();
    n.works.clear();
    for (auto& t : n.threads) t.join();
    n.threads.clear();
    // The calls in flight end; what they hand back is run here and closes
    // their sockets, so every connection is gone before the extensions.
    n.pool.Stop();
    for (auto& io : n.ios) {
      io->restart();
      io->run();
    }
    m_net.reset();
  }
  for (auto& [suffix, extension] : m_extensions) extension->Unload();
  m_extensions.clear();
}

const CExtension* CHostServer::ExtensionFor(const std::string& path) const {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  auto it = m_extensions.find(Lower(path.substr(dot)));
  return it == m_extensions.end() ? nullptr : it->second.get();
}

bool CHostServer::Answer(const CHttpRequest& request, std::string& out, CPage& page) {
  const bool http11 = request.version == "HTTP/1.1";
  auto refuse = [&](int status, const std::string& extra = std::string()) {
    out = Refusal(status, request.keepAlive, request.method == "HEAD", http11, extra);
    return true;
  };
  std::string path;
  if (!CPathMap::DecodePath(request.rawPath, path)) return refuse(400);
  std::string rootFolder;
  std::string physical = m_map.Map(path, &rootFolder);

  // A folder is answered by its default document, which may be a page.
  std::error_code ec;
  if (std::filesystem::is_directory(physical, ec)) {
    if (path.back() != '/') {
      std::string location = request.rawPath + "/" + (request.rawQuery.empty() ? "" : "?" + request.rawQuery);
      return refuse(301, "Location: " + location + "\r\n");
    }
    path += m_config.defaultDocument;
    physical = m_map.Map(path, &rootFolder);
  }
  if (const CExtension* extension = ExtensionFor(path)) {
    page.extension = extension;
    page.path = std::move(path);
    page.physical = std::move(physical);
    return true;
  }
  out = AnswerFile(request, physical, rootFolder);
  return true;
}

std::string CHostServer::AnswerExtension(const CHttpRequest& request, const CCallSite& site, const CPage& page) {
  CExtensionCall call(request, site, page.path, page.physical, m_map, m_config.firstBlock, m_config.readBlock);
  DWORD result = page.extension->HttpExtensionProc(call.Block());
  const bool http11 = request.version == "HTTP/1.1";
  const bool head = request.method == "HEAD";
  if (!call.HeaderSent() && !call.Wrote() && result == HSE_STATUS_ERROR)
    return Refusal(500, request.keepAlive, head, http11);
  return CHttpWire::Compose(call.Status(), call.HeaderLines(), call.Body(), request.keepAlive, head, http11);
}

std::string CHostServer::AnswerFile(const CHttpRequest& request, const std::string& physical,
                                    const std::string& rootFolder) {
  const bool http11 = request.version == "HTTP/1.1";
  const bool head = request.method == "HEAD";
  if (request.method != "GET" && !head) return Refusal(405, request.keepAlive, head, http11, "Allow: GET, HEAD\r\n");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(physical, ec) || !CPathMap::Contains(rootFolder, physical))
    return Refusal(404, request.keepAlive, head, http11);
  std::ifstream in(physical, std::ios::binary);
  if (!in) return Refusal(403, request.keepAlive, head, http11);
  std::stringstream data;
  data << in.rdbuf();
  return CHttpWire::Compose(200, std::string("Content-Type: ") + ContentType(physical) + "\r\n", data.str(),
                            request.keepAlive, head, http11);
}
