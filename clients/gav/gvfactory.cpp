// The client factory and the one-shot transfers of CGVClient (see
// gvclient.h): the scheme of a connection URI chooses the back end.
#include <string.h>
#include <strings.h>

#include <memory>
#include <new>

#include "clients/gav/ftpclient.h"
#ifdef QEL_GAV_OLDER
#include "clients/gav/old/gavclient.h"
#else
#include "clients/gav/gavclient.h"
#endif
#include "clients/gav/gavuri.h"
#include "clients/gav/gvclient.h"
#include "clients/gav/localclient.h"

namespace {

const char* const ERR_FILE_ROOT = "在file协议下, root参数应该传递<drive:>/, 不能传递空字符串";
const char* const ERR_GAV_ROOT = "在gav协议下, root参数应该传递<drive:>/, 不能传递空字符串";
const char* const ERR_CONN = "conn参数格式错误, 没有遵循URI格式规范";
const char* const ERR_URI = "Uri参数格式错误, 没有遵循URI格式规范";
const char* const ERR_NO_PATH = "没有指定文件路径";
const char* const ERR_MEMORY = "分配内存失败";
const int32_t GAV_PORT = 1235;
const int32_t FTP_PORT = 21;
const int32_t MAX_PORT = 65535;

bool SameScheme(const std::string& scheme, const char* name) { return strcasecmp(scheme.c_str(), name) == 0; }

std::string Unsupported(const std::string& scheme) { return "未被支持的协议类型-[" + scheme + "]"; }

// The drive check of "gav" and "file": an empty root stands for "c:".
bool RootHasDrive(const std::string& root) { return HasDriveLetter(root.empty() ? std::string("c:") : root.substr(0, 2)); }

void Wipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

// Where a one-shot transfer goes: the connection text, the root for the
// factory and the path on the far side.
struct CTarget {
  std::string conn;
  std::string root;
  std::string path;
};

// Splits a URI by its scheme; false with the text of the failure.
bool SplitUri(const std::string& uri, const CUri& parsed, CTarget& target, std::string& error) {
  const std::string scheme = parsed.GetScheme();
  if (SameScheme(scheme, "ftp")) {
    const size_t slash = uri.size() > 6 ? uri.find('/', 6) : std::string::npos;
    if (slash == std::string::npos) {
      error = ERR_NO_PATH;
      return false;
    }
    target.conn = uri.substr(0, slash + 1);
    target.path = parsed.GetPath();
    return true;
  }
  if (SameScheme(scheme, "gav")) {
    // The first path segment belongs to the connection text only.
    const size_t first = uri.size() > 6 ? uri.find('/', 6) : std::string::npos;
    const size_t second = first == std::string::npos ? std::string::npos : uri.find('/', first + 1);
    if (second == std::string::npos) {
      error = ERR_NO_PATH;
      return false;
    }
    target.conn = uri.substr(0, second + 1);
    target.path = uri.substr(second);
    return true;
  }
  if (SameScheme(scheme, "file")) {
    // "file:///c:/x/y.txt": the drive's folder is the root, the rest the
    // path on it; a path without a drive is on drive c:.
    std::string path = parsed.GetPath();
    if (path.size() >= 3 && path[0] == '/' && HasDriveLetter(path.substr(1))) path.erase(0, 1);
    if (HasDriveLetter(path)) {
      target.root = path.substr(0, 2) + "/";
      path.erase(0, path.size() > 2 && (path[2] == '/' || path[2] == '\\') ? 3 : 2);
    }
    if (path.empty() || path == "/") {
      error = ERR_NO_PATH;
      return false;
    }
    target.conn = "file:///";
    target.path = path;
    return true;
  }
  error = Unsupported(scheme);
  return false;
}

// The shared road of GetFile and PutFile.
template <typename TRANSFER>
bool OneShot(const std::string& uri, std::string& error, TRANSFER transfer) {
  CUri parsed;
  if (!parsed.Parse(uri)) {
    error = ERR_URI;
    return false;
  }
  CTarget target;
  std::string reason;
  if (!SplitUri(uri, parsed, target, reason)) {
    error = reason;
    return false;
  }
  std::unique_ptr<CGVClient> client(CGVClient::CreateObject(target.conn, target.root, reason));
  if (!client) {
    error = reason;
    return false;
  }
  bool ok = client->Connect();
  std::string user = parsed.GetUser(), password = parsed.GetPassword();
  if (ok && !user.empty()) ok = !client->Login(user, password, std::string()).empty();
  Wipe(user);
  Wipe(password);
  if (ok) ok = transfer(*client, target.path);
  if (!ok) error = client->GetLastError();
  return ok;
}

}  // namespace

CGVClient* CGVClient::CreateObject(const std::string& conn, const std::string& root, std::string& error) {
  if (conn.empty()) {
    if (root.empty() || !HasDriveLetter(root.substr(0, 2))) {
      error = ERR_FILE_ROOT;
      return nullptr;
    }
    LocalClient* client = new (std::nothrow) LocalClient;
    if (client == nullptr) {
      error = ERR_MEMORY;
      return nullptr;
    }
    client->SetRoot(root);
    return client;
  }
  CUri uri;
  // A port that does not fit 16 bits names no server.
  if (!uri.Parse(conn) || uri.m_port > MAX_PORT || uri.m_port < 0) {
    error = ERR_CONN;
    return nullptr;
  }
  const std::string scheme = uri.GetScheme();
  if (SameScheme(scheme, "gav")) {
    if (!RootHasDrive(root)) {
      error = ERR_GAV_ROOT;
      return nullptr;
    }
    const int32_t port = uri.m_port == 0 ? GAV_PORT : uri.m_port;
    GAVClient* client = new (std::nothrow) GAVClient(uri.GetHost(), static_cast<unsigned short>(port));
    if (client == nullptr) {
      error = ERR_MEMORY;
      return nullptr;
    }
    client->SetRoot(root);
    std::string user = uri.GetUser(), password = uri.GetPassword();
    client->SetUser(user, password);
    Wipe(user);
    Wipe(password);
    return client;
  }
  if (SameScheme(scheme, "ftp")) {
    FTPClient* client = new (std::nothrow) FTPClient;
    if (client == nullptr) {
      error = ERR_MEMORY;
      return nullptr;
    }
    client->SetServer(uri.GetHost(), uri.m_port == 0 ? FTP_PORT : uri.m_port);
    std::string user = uri.GetUser(), password = uri.GetPassword();
    client->SetUser(user, password);
    Wipe(user);
    Wipe(password);
    const size_t first = root.find_first_not_of('/');
    client->SetInitialDir("/" + (first == std::string::npos ? std::string() : root.substr(first)));
    return client;
  }
  if (SameScheme(scheme, "file")) {
    if (!RootHasDrive(root)) {
      error = ERR_FILE_ROOT;
      return nullptr;
    }
    LocalClient* client = new (std::nothrow) LocalClient;
    if (client == nullptr) {
      error = ERR_MEMORY;
      return nullptr;
    }
    client->SetRoot(root);
    return client;
  }
  error = Unsupported(scheme);
  return nullptr;
}

CGVClient* CGVClient::CreateObject(const std::string& conn, const std::string& root) {
  std::string error;
  return CreateObject(conn, root, error);
}

bool CGVClient::GetFile(const std::string& uri, const std::string& local, std::string& error) {
  return OneShot(uri, error, [&](CGVClient& client, const std::string& remote) {
    return client.DownloadToFile(remote, local, nullptr, false, false);
  });
}

bool CGVClient::PutFile(const std::string& local, const std::string& uri, std::string& error) {
  return OneShot(uri, error, [&](CGVClient& client, const std::string& remote) {
#ifdef QEL_GAV_OLDER
    return client.UploadFile(local, remote, nullptr, false);  // the older upload always replaces
#else
    return client.UploadFile(local, remote, nullptr, false, true);
#endif
  });
}
