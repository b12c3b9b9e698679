// CHostServer: accepting, per-connection threads, dispatch to extensions and
// static files.
#include "platform/host/hostserver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host/extcall.h"
#include "platform/registry.h"

namespace {

const char kVirtualRootsKey[] = "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Virtual Roots";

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

std::string Address(const sockaddr_storage& a, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  return text;
}

std::string Plain(int status) {
  return std::string("<html><body><h1>") + std::to_string(status) + " " + CHttpConnection::Reason(status) +
         "</h1></body></html>\n";
}

}  // namespace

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
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string port = std::to_string(m_config.port);
  if (getaddrinfo(m_config.address.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    error = "bad listen address " + m_config.address;
    Stop();
    return false;
  }
  m_listen = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  int on = 1;
  if (m_listen >= 0) ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  bool bound = m_listen >= 0 && ::bind(m_listen, found->ai_addr, found->ai_addrlen) == 0 && ::listen(m_listen, 512) == 0;
  freeaddrinfo(found);
  if (!bound) {
    error = "cannot listen on " + m_config.address + ":" + port + ": " + std::strerror(errno);
    Stop();
    return false;
  }
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&local), &len);
  Address(local, m_port);
  m_stopping = false;
  m_acceptor = std::thread(&CHostServer::AcceptLoop, this);
  return true;
}

void CHostServer::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopping = true;
  }
  m_idle.notify_all();
  if (m_listen >= 0) ::shutdown(m_listen, SHUT_RDWR);
  if (m_acceptor.joinable()) m_acceptor.join();
  if (m_listen >= 0) {
    ::close(m_listen);
    m_listen = -1;
  }
  {
    std::unique_lock<std::mutex> guard(m_lock);
    for (int fd : m_connections) ::shutdown(fd, SHUT_RDWR);
    m_idle.wait(guard, [this] { return m_connections.empty(); });
  }
  for (auto& [suffix, extension] : m_extensions) extension->Unload();
  m_extensions.clear();
}

void CHostServer::AcceptLoop() {
  while (!m_stopping) {
    pollfd p{m_listen, POLLIN, 0};
    int ready = ::poll(&p, 1, 200);
    if (ready <= 0 || m_stopping) continue;
    int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::unique_lock<std::mutex> guard(m_lock);
      m_idle.wait(guard, [this] {
        return m_stopping || static_cast<int>(m_connections.size()) < m_config.maxConnections;
      });
      if (m_stopping) {
        ::close(fd);
        break;
      }
      m_connections.insert(fd);
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    try {
      std::thread(&CHostServer::Serve, this, fd).detach();
    } catch (const std::exception&) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_connections.erase(fd);
      ::close(fd);
      m_idle.notify_all();
    }
  }
}

void CHostServer::Serve(int fd) {
  CCallSite site;
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) site.localAddress = Address(a, site.localPort);
  len = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) site.remoteAddress = Address(a, site.remotePort);
  CHttpConnection connection(fd);
  const CHttpLimits limits{m_config.maxHeader, m_config.maxRequestBody, m_config.keepAliveTimeout,
                           m_config.requestTimeout};
  while (!m_stopping) {
    CHttpRequest request;
    int status = 0;
    CHttpConnection::Result result = connection.ReadRequest(limits, request, status);
    if (result == CHttpConnection::CLOSED) break;
    if (result == CHttpConnection::REFUSED) {
      connection.Send(CHttpConnection::Compose(status, "Content-Type: text/html\r\n", Plain(status), false, false,
                                               request.version != "HTTP/1.0"));
      break;
    }
    bool keep = false;
    try {
      keep = Answer(connection, request, site) && request.keepAlive;
    } catch (const std::exception&) {
      connection.Send(CHttpConnection::Compose(500, "Content-Type: text/html\r\n", Plain(500), false, false, true));
    }
    if (!keep) break;
  }
  std::lock_guard<std::mutex> guard(m_lock);
  ::close(fd);
  m_connections.erase(fd);
  m_idle.notify_all();
}

const CExtension* CHostServer::ExtensionFor(const std::string& path) const {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  auto it = m_extensions.find(Lower(path.substr(dot)));
  return it == m_extensions.end() ? nullptr : it->second.get();
}

bool CHostServer::Answer(CHttpConnection& connection, const CHttpRequest& request, const CCallSite& site) {
  const bool http11 = request.version == "HTTP/1.1";
  auto refuse = [&](int status, const std::string& extra = std::string()) {
    connection.Send(CHttpConnection::Compose(status, "Content-Type: text/html\r\n" + extra, Plain(status),
                                             request.keepAlive, request.method == "HEAD", http11));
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
  if (const CExtension* extension = ExtensionFor(path))
    return AnswerExtension(connection, request, site, *extension, path, physical);
  return AnswerFile(connection, request, path, physical, rootFolder);
}

bool CHostServer::AnswerExtension(CHttpConnection& connection, const CHttpRequest& request, const CCallSite& site,
                                  const CExtension& extension, const std::string& path,
                                  const std::string& physical) {
  CExtensionCall call(request, site, path, physical, m_map, m_config.firstBlock, m_config.readBlock);
  DWORD result = extension.HttpExtensionProc(call.Block());
  const bool http11 = request.version == "HTTP/1.1";
  const bool head = request.method == "HEAD";
  if (!call.HeaderSent() && !call.Wrote() && result == HSE_STATUS_ERROR) {
    connection.Send(CHttpConnection::Compose(500, "Content-Type: text/html\r\n", Plain(500), request.keepAlive, head,
                                             http11));
    return true;
  }
  return connection.Send(
      CHttpConnection::Compose(call.Status(), call.HeaderLines(), call.Body(), request.keepAlive, head, http11));
}

bool CHostServer::AnswerFile(CHttpConnection& connection, const CHttpRequest& request, const std::string&,
                             const std::string& physical, const std::string& rootFolder) {
  const bool http11 = request.version == "HTTP/1.1";
  const bool head = request.method == "HEAD";
  auto status = [&](int code, const std::string& extra = std::string()) {
    return connection.Send(CHttpConnection::Compose(code, "Content-Type: text/html\r\n" + extra, Plain(code),
                                                    request.keepAlive, head, http11));
  };
  if (request.method != "GET" && !head) return status(405, "Allow: GET, HEAD\r\n");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(physical, ec) || !CPathMap::Contains(rootFolder, physical)) return status(404);
  std::ifstream in(physical, std::ios::binary);
  if (!in) return status(403);
  std::stringstream data;
  data << in.rdbuf();
  return connection.Send(CHttpConnection::Compose(200, std::string("Content-Type: ") + ContentType(physical) + "\r\n",
                                                  data.str(), request.keepAlive, head, http11));
}
