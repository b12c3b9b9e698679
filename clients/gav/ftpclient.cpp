// The FTP back end (see ftpclient.h).
#include "clients/gav/ftpclient.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>

#include "clients/gav/gavfiles.h"
#include "clients/gav/gavfs.h"
#include "commlib/src/fs.h"
#include "commlib/src/text.h"

namespace {

const size_t BLOCK = 32768;
const char* const ERR_NOT_CONNECTED = "尚未连接到服务器";
const char* const ERR_DRIVE = "路径不应该包含盘符";
const char* const ERR_RANGED_UPLOAD = "不支持断点上传功能";
const char* const ERR_NO_LOCAL_DIR = "本地目录不存在";
const char* const ERR_MAKE_LOCAL_DIR = "无法创建本地目录";
const char* const ERR_DIR_EXISTS = "目录已经存在, 不能覆盖";

std::mutex g_limitsLock;
CFtpLimits g_limits;

void Wipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

bool IsSep(char c) { return c == '/' || c == '\\'; }

// "/" + the parts of a server path, "." dropped, ".." never above "/".
std::string NormalizeRemote(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(i, end - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

std::string RemoteParent(const std::string& path) {
  const size_t cut = path.rfind('/');
  return cut == 0 || cut == std::string::npos ? std::string("/") : path.substr(0, cut);
}

std::string RemoteChild(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// A listing name a tree walk may use: one plain name inside the folder.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool HasWildcard(const std::string& mask) { return mask.find_first_of("*?") != std::string::npos; }

// The Windows rules of the utility library's finder.
bool MaskMatches(const std::string& mask, const std::string& name) {
  if (mask == "*" || mask == "*.*") return true;
  return WildcardMatch(mask.c_str(), name.c_str(), true);
}

std::string LocalParent(const std::string& path) {
  const size_t cut = path.rfind('/');
  return cut == 0 || cut == std::string::npos ? std::string("/") : path.substr(0, cut);
}

bool IsLocalFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsLocalDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "Umask:") == 0) return static_cast<mode_t>(strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Received bytes gathered into blocks: each full block is written, counted
// and reported; a cancel or a failed write stops the transfer.
class CBlockWriter {
 public:
  CBlockWriter(int fd, IPLYNotify* notify, uint64_t& count) : m_fd(fd), m_notify(notify), m_count(count) {
    m_block.reserve(BLOCK);
  }
  bool Put(const char* data, size_t size) {
    while (size > 0) {
      const size_t n = std::min(size, BLOCK - m_block.size());
      m_block.append(data, n);
      data += n;
      size -= n;
      if (m_block.size() == BLOCK && !Flush()) return false;
    }
    return true;
  }
  bool Flush() {
    if (m_block.empty()) return true;
    if (!WriteAll(m_fd, m_block.data(), m_block.size())) return false;
    m_count += m_block.size();
    m_block.clear();
    if (m_notify != nullptr) {
      m_notify->OnProgress(m_count);
      if (m_notify->IsCancelled()) return false;
    }
    return true;
  }

 private:
  int m_fd;
  IPLYNotify* m_notify;
  uint64_t& m_count;
  std::string m_block;
};

// A file read block by block for an upload; the block handed over before is
// counted and reported when the next one is asked for.
class CBlockReader {
 public:
  CBlockReader(int fd, IPLYNotify* notify, uint64_t& count) : m_fd(fd), m_notify(notify), m_count(count) {}
  long Next(char* buffer, size_t size) {
    if (m_pending > 0) {
      m_count += m_pending;
      m_pending = 0;
      if (m_notify != nullptr) {
        m_notify->OnProgress(m_count);
        if (m_notify->IsCancelled()) return -1;
      }
    }
    for (;;) {
      const ssize_t n = read(m_fd, buffer, std::min(size, BLOCK));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      m_pending = static_cast<uint64_t>(n);
      return static_cast<long>(n);
    }
  }

 private:
  int m_fd;
  IPLYNotify* m_notify;
  uint64_t& m_count;
  uint64_t m_pending = 0;
};

// A download's file: written under a temporary name beside the target and
// renamed into place by Commit; removed when left uncommitted.
class CLocalTarget {
 public:
  explicit CLocalTarget(const std::string& target) : m_target(target) {}
  ~CLocalTarget() {
    if (m_fd >= 0) close(m_fd);
    if (!m_temp.empty()) unlink(m_temp.c_str());
  }
  CLocalTarget(const CLocalTarget&) = delete;
  CLocalTarget& operator=(const CLocalTarget&) = delete;

  bool Create() {
    std::string pattern = LocalParent(m_target);
    if (pattern.back() != '/') pattern += '/';
    pattern += ".gavXXXXXX.tmp";
    m_fd = mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (m_fd < 0) return false;
    m_temp = pattern;
    return true;
  }
  int Fd() const { return m_fd; }
  // The mode a new file gets, then the rename: over whatever is there with
  // overwrite (a link is replaced, never written through), else only onto
  // a free name.
  bool Commit(bool overwrite) {
    static const mode_t mask = CurrentUmask();
    fchmod(m_fd, 0666 & ~mask);
    const int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0) return false;
    const bool moved = overwrite ? rename(m_temp.c_str(), m_target.c_str()) == 0 : RenameNoReplace(m_temp, m_target);
    if (!moved) return false;
    m_temp.clear();
    return true;
  }

 private:
  std::string m_target;
  std::string m_temp;
  int m_fd = -1;
};

struct CFdGuard {
  int fd;
  ~CFdGuard() {
    if (fd >= 0) close(fd);
  }
};

void FillEntry(const CFtpItem& item, GvFindEntry& entry) {
  memset(&entry, 0, sizeof entry);
  entry.attrib = item.isDir ? static_cast<uint32_t>(GV_ATTR_SUBDIR) : 0u;
  // FTP gives only the modification time; it stands for all three.
  const int32_t t = item.modified == -1 ? -1 : GvTime32(item.modified);
  entry.time_create = entry.time_access = entry.time_write = t;
  entry.size = static_cast<decltype(entry.size)>(item.size);  // the older entry keeps the low 32 bits
  CopyTextBounded(entry.name, item.name.c_str(), sizeof entry.name);
}

}  // namespace

CFtpLimits GetFtpClientLimits() {
  std::lock_guard<std::mutex> guard(g_limitsLock);
  return g_limits;
}

void SetFtpClientLimits(const CFtpLimits& limits) {
  std::lock_guard<std::mutex> guard(g_limitsLock);
  g_limits = limits;
}

// ---- state -----------------------------------------------------------------

FTPClient::FTPClient(const FTPClient& other)
    : CGVClient(other),
      m_host(other.m_host),
      m_port(other.m_port),
      m_user(other.m_user),
      m_password(other.m_password),
      m_cwd(other.m_cwd) {}

FTPClient& FTPClient::operator=(const FTPClient& other) {
  if (this == &other) return *this;
  Disconnect();
  CGVClient::operator=(other);
  m_host = other.m_host;
  m_port = other.m_port;
  Wipe(m_user);
  Wipe(m_password);
  m_user = other.m_user;
  m_password = other.m_password;
  m_cwd = other.m_cwd;
  return *this;
}

FTPClient::~FTPClient() {
  Disconnect();
  Wipe(m_user);
  Wipe(m_password);
}

void FTPClient::SetServer(const std::string& host, int port) {
  m_host = host;
  m_port = port;
}

void FTPClient::SetUser(const std::string& user, const std::string& password) {
  Wipe(m_user);
  Wipe(m_password);
  m_user = user;
  m_password = password;
}

bool FTPClient::Connected() { return m_pSession != nullptr; }

bool FTPClient::Check(const std::string& path) {
  if (!Connected()) {
    m_lastError = ERR_NOT_CONNECTED;
    return false;
  }
  if (HasDriveLetter(path)) {
    m_lastError = ERR_DRIVE;
    return false;
  }
  return true;
}

bool FTPClient::Check(const std::string& a, const std::string& b) { return Check(a) && Check(b); }

std::string FTPClient::Remote(const std::string& name) const {
  if (!name.empty() && name[0] == '/') return NormalizeRemote(name);
  return NormalizeRemote(m_cwd + "/" + name);
}

bool FTPClient::Open(const std::string& user, const std::string& password) {
  std::unique_ptr<CFtpSession> session(new (std::nothrow) CFtpSession);
  if (!session) return false;
  session->SetServer(m_host, m_port);
  session->SetLogin(user, password);
  session->SetLimits(GetFtpClientLimits());
  if (session->Open() != CFtpSession::FTP_OK) return false;
  m_cwd = session->EntryPath();
  m_pSession = std::move(session);
  return true;
}

bool FTPClient::Connect() {
  Disconnect();
  if (!Open(m_user, m_password)) return false;
  if (m_initialDir == "/") return true;
  if (!Chdir(m_initialDir)) {
    Disconnect();
    return false;
  }
  return true;
}

bool FTPClient::Disconnect() {
  m_pSession.reset();
  return true;
}

std::string FTPClient::Login(const std::string& user, const std::string& password, const std::string&) {
  Disconnect();
  std::string useUser = user.empty() ? m_user : user;
  std::string usePassword = user.empty() ? m_password : password;
  const bool opened = Open(useUser, usePassword);
  if (opened) SetUser(useUser, usePassword);
  Wipe(useUser);
  Wipe(usePassword);
  if (!opened) return std::string();
  Chdir(m_initialDir);
  return "connected";
}

void FTPClient::SetLoginID(const std::string&, const std::string&) {}

bool FTPClient::Chdir(const std::string& dir) {
  if (!Check(dir)) return false;
  const std::string path = Remote(dir);
  if (m_pSession->Command("CWD", path) != CFtpSession::FTP_OK) return false;
  m_cwd = path;
  return true;
}

std::string FTPClient::GetCwd() {
  if (!Connected()) {
    m_lastError = ERR_NOT_CONNECTED;
    return std::string();
  }
  return m_cwd;
}

// ---- names -----------------------------------------------------------------

int FTPClient::ListItems(const std::string& pattern, std::vector<CFtpItem>& items) {
  items.clear();
  if (!Connected()) return LIST_FAILED;
  auto outcome = [](int result) {
    return result == CFtpSession::FTP_OK ? LIST_OK : result == CFtpSession::FTP_REFUSED ? LIST_REFUSED : LIST_FAILED;
  };
  const size_t slash = pattern.rfind('/');
  const std::string dirPart = slash == std::string::npos ? std::string() : pattern.substr(0, slash == 0 ? 1 : slash);
  const std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  if (mask.empty() || HasWildcard(mask)) {
    const int result = outcome(m_pSession->List(Remote(dirPart), items));
    if (result != LIST_OK || mask.empty()) return result;
    std::vector<CFtpItem> kept;
    for (auto& item : items)
      if (MaskMatches(mask, item.name)) kept.push_back(std::move(item));
    items.swap(kept);
    return LIST_OK;
  }
  // A plain name: that folder's items, else that file's own entry.
  const std::string whole = Remote(pattern);
  const int result = outcome(m_pSession->List(whole, items));
  if (result != LIST_REFUSED || whole == "/") return result;
  const std::string name = whole.substr(whole.rfind('/') + 1);
  std::vector<CFtpItem> siblings;
  const int parent = outcome(m_pSession->List(RemoteParent(whole), siblings));
  if (parent != LIST_OK) return parent;
  for (auto& item : siblings)
    if (item.name == name) items.push_back(std::move(item));
  return LIST_OK;
}

CPLYFileFind* FTPClient::List(const std::string& pattern) {
  if (!Check(pattern)) return nullptr;
  std::vector<CFtpItem> items;
  if (ListItems(pattern, items) == LIST_FAILED) return nullptr;
  CPLYFileFind* list = new (std::nothrow) CPLYFileFind;
  if (list == nullptr) return nullptr;
  for (const auto& item : items) {
    GvFindEntry entry;
    FillEntry(item, entry);
    list->AddFind(entry, -1);
  }
  return list;
}

bool FTPClient::WalkItems(const std::string& dir, std::vector<CFtpItem>& items) {
  if (ListItems(RemoteChild(dir, "*"), items) != LIST_OK) return false;
  for (const auto& item : items)
    if (!IsPlainName(item.name)) return false;
  return true;
}

bool FTPClient::Mkdir(const std::string& dir) {
  return Check(dir) && m_pSession->Command("MKD", Remote(dir)) == CFtpSession::FTP_OK;
}

bool FTPClient::Rmdir(const std::string& dir) {
  return Check(dir) && m_pSession->Command("RMD", Remote(dir)) == CFtpSession::FTP_OK;
}

#ifdef QEL_GAV_OLDER
bool FTPClient::Unlink(const std::string& name) {
#else
bool FTPClient::Unlink(const std::string& name, bool) {
#endif
  return Check(name) && m_pSession->Command("DELE", Remote(name)) == CFtpSession::FTP_OK;
}

bool FTPClient::Rename(const std::string& from, const std::string& to) {
  return Check(from, to) && m_pSession->Rename(Remote(from), Remote(to)) == CFtpSession::FTP_OK;
}

bool FTPClient::Copy(const std::string& from, const std::string& to) {
  if (!Check(from, to)) return false;
  CTempFile temp("tmp", "ftp", "", true);
  if (temp.GetName().empty()) return false;
  {
    CFdGuard out{open(temp.GetName().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
    if (out.fd < 0) return false;
    bool written = true;
    const CFtpSession::CSink sink = [&](const char* data, size_t size) {
      written = WriteAll(out.fd, data, size);
      return written;
    };
    if (m_pSession->Retrieve(Remote(from), 0, -1, sink) != CFtpSession::FTP_OK || !written) return false;
  }
  CFdGuard in{open(temp.GetName().c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return false;
  const CFtpSession::CSource source = [&](char* buffer, size_t size) -> long {
    for (;;) {
      const ssize_t n = read(in.fd, buffer, std::min(size, BLOCK));
      if (n < 0 && errno == EINTR) continue;
      return static_cast<long>(n);
    }
  };
  return m_pSession->Store(Remote(to), source) == CFtpSession::FTP_OK;
}

std::string FTPClient::Download(const std::string& name, int32_t start, int32_t end, bool* eof) {
  if (!Check(name)) return std::string();
  const std::string path = Remote(name);
  int64_t size = 0;
  if (m_pSession->Size(path, size) != CFtpSession::FTP_OK) return std::string();
  const int64_t from = start < 0 ? 0 : start;
  const int64_t to = (end < 0 || end >= size) ? size : end;
  if (to < from) return std::string();
  std::string data;
  if (to > from) {
    const size_t want = static_cast<size_t>(to - from);
    std::string buffer;
    try {
      buffer.reserve(want);
    } catch (const std::bad_alloc&) {
      return std::string();
    }
    const CFtpSession::CSink sink = [&](const char* bytes, size_t n) {
      buffer.append(bytes, std::min(n, want - buffer.size()));
      return true;
    };
    if (m_pSession->Retrieve(path, from, to == size ? -1 : to - 1, sink) != CFtpSession::FTP_OK) return std::string();
    data.swap(buffer);
  }
  if (eof != nullptr) *eof = to >= size || from + static_cast<int64_t>(data.size()) >= size;
  return data;
}

bool FTPClient::GetFileInfo(const std::string& path, tagFileInfo* info) {
  if (!Check(path) || info == nullptr) return false;
  const std::string whole = Remote(path);
  CFtpItem item;
  bool found = false;
  if (m_pSession->HasMlst()) {
    const int result = m_pSession->Info(whole, item);
    if (result == CFtpSession::FTP_OK)
      found = true;
    else if (result == CFtpSession::FTP_FAILED || m_pSession->HasMlst())
      return false;
  }
  if (!found && whole == "/") {
    // The root has no parent listing: a folder if the server lets us in.
    if (m_pSession->Command("CWD", whole) != CFtpSession::FTP_OK) return false;
    item = CFtpItem();
    item.isDir = true;
    found = true;
  }
  if (!found) {
    std::vector<CFtpItem> siblings;
    if (m_pSession->List(RemoteParent(whole), siblings) != CFtpSession::FTP_OK) return false;
    const std::string name = whole.substr(whole.rfind('/') + 1);
    for (const auto& sibling : siblings) {
      if (sibling.name == name) {
        item = sibling;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  const int32_t t = item.modified == -1 ? -1 : GvTime32(item.modified);
  info->is_dir = item.isDir;
#ifndef QEL_GAV_OLDER
  info->is_readonly = false;
#endif
  info->length = item.size;
  info->create_time = info->modify_time = info->access_time = t;
  return true;
}

// ---- trees on the server ---------------------------------------------------

#ifdef QEL_GAV_OLDER
bool FTPClient::DeleteDir(const std::string& dir) {
#else
bool FTPClient::DeleteDir(const std::string& dir, bool force) {
#endif
  if (!Check(dir)) return false;
  const std::string whole = Remote(dir);
  std::vector<CFtpItem> items;
  if (!WalkItems(whole, items)) return false;
  for (const auto& item : items) {
    const std::string child = RemoteChild(whole, item.name);
#ifdef QEL_GAV_OLDER
    if (!(item.isDir ? DeleteDir(child) : Unlink(child))) return false;
#else
    if (!(item.isDir ? DeleteDir(child, force) : Unlink(child, false))) return false;
#endif
  }
  return Rmdir(whole);
}

bool FTPClient::CopyDir(const std::string& from, const std::string& to) {
  if (!Check(from, to)) return false;
  const std::string source = Remote(from), target = Remote(to);
  // A tree copied onto itself or into its own inside would never end.
  const std::string inside = source == "/" ? source : source + "/";
  if (target == source || target.compare(0, inside.size(), inside) == 0) return false;
  std::vector<CFtpItem> items;
  const int existing = ListItems(target, items);
  if (existing == LIST_FAILED || (existing == LIST_OK && !items.empty())) return false;
  if (!Mkdir(target) || !WalkItems(source, items)) return false;
  for (const auto& item : items) {
    const std::string a = RemoteChild(source, item.name), b = RemoteChild(target, item.name);
    if (!(item.isDir ? CopyDir(a, b) : Copy(a, b))) return false;
  }
  return true;
}

// ---- single requests with data ---------------------------------------------

bool FTPClient::Upload(const std::string& name, const std::string& data, int32_t start, int32_t end) {
  if (start == 0 && end == -1) return Upload(name, data);
  m_lastError = ERR_RANGED_UPLOAD;
  return false;
}

bool FTPClient::Upload(const std::string& name, const std::string& data) {
  if (!Check(name)) return false;
  size_t sent = 0;
  const CFtpSession::CSource source = [&](char* buffer, size_t size) -> long {
    const size_t n = std::min(size, data.size() - sent);
    memcpy(buffer, data.data() + sent, n);
    sent += n;
    return static_cast<long>(n);
  };
  return m_pSession->Store(Remote(name), source) == CFtpSession::FTP_OK && sent == data.size();
}

// ---- transfers -------------------------------------------------------------

bool FTPClient::DownloadToFile(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                               bool overwrite) {
  uint64_t count = 0;
  return _DownloadToFile(remote, local, notify, compress, overwrite, true, count);
}

#ifdef QEL_GAV_OLDER
bool FTPClient::UploadFile(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress) {
  const bool overwrite = true;  // not used by the workers
#else
bool FTPClient::UploadFile(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress,
                           bool overwrite) {
#endif
  if (!Connected()) {
    m_lastError = ERR_NOT_CONNECTED;
    return false;
  }
  uint64_t count = 0;
  return _UploadFile(local, remote, notify, compress, overwrite, true, count);
}

bool FTPClient::DownloadDir(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                            bool overwrite) {
  if (!Connected()) {
    m_lastError = ERR_NOT_CONNECTED;
    return false;
  }
  uint64_t count = 0;
  return _DownloadDir(remote, local, notify, compress, overwrite, true, count);
}

#ifdef QEL_GAV_OLDER
bool FTPClient::UploadDir(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress) {
  const bool overwrite = true;  // not used by the workers
#else
bool FTPClient::UploadDir(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress,
                          bool overwrite) {
#endif
  if (!Connected()) {
    m_lastError = ERR_NOT_CONNECTED;
    return false;
  }
  uint64_t count = 0;
  return _UploadDir(local, remote, notify, compress, overwrite, true, count);
}

bool FTPClient::_UploadFile(const std::string& local, const std::string& remote, IPLYNotify* notify, bool,
                            bool, bool outermost, uint64_t& count) {
  if (HasDriveLetter(remote)) {
    m_lastError = ERR_DRIVE;
    return false;
  }
  std::string source;
  if (!Connected() || !MakeLocalFullPath(local, source)) return false;
  struct stat st;
  CFdGuard in{OpenRegularFileForRead(source, st)};
  if (in.fd < 0) return false;
  if (outermost && notify != nullptr) notify->OnTotal(static_cast<uint64_t>(st.st_size));
  CBlockReader reader(in.fd, notify, count);
  const CFtpSession::CSource next = [&](char* buffer, size_t size) { return reader.Next(buffer, size); };
  return m_pSession->Store(Remote(remote), next) == CFtpSession::FTP_OK;
}

bool FTPClient::_DownloadToFile(const std::string& remote, const std::string& local, IPLYNotify* notify, bool,
                                bool overwrite, bool outermost, uint64_t& count) {
  if (HasDriveLetter(remote)) {
    m_lastError = ERR_DRIVE;
    return false;
  }
  std::string target;
  if (!Connected() || !MakeLocalFullPath(local, target)) return false;
  if (!overwrite && IsLocalFile(target)) return false;
  const std::string path = Remote(remote);
  if (outermost && notify != nullptr) {
    int64_t size = 0;
    if (m_pSession->Size(path, size) != CFtpSession::FTP_OK) return false;
    notify->OnTotal(static_cast<uint64_t>(size));
  }
  CLocalTarget file(target);
  if (!file.Create()) return false;
  CBlockWriter writer(file.Fd(), notify, count);
  const CFtpSession::CSink sink = [&](const char* data, size_t size) { return writer.Put(data, size); };
  if (m_pSession->Retrieve(path, 0, -1, sink) != CFtpSession::FTP_OK || !writer.Flush()) return false;
  return file.Commit(overwrite);
}

bool FTPClient::_UploadDir(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress,
                           bool overwrite, bool outermost, uint64_t& count) {
  std::string source;
  if (!MakeLocalFullPath(local, source)) {
    m_lastError = FormatLastError();
    return false;
  }
  if (!IsLocalDir(source)) {
    m_lastError = ERR_NO_LOCAL_DIR;
    return false;
  }
  if (!Mkdir(remote)) return false;
  const std::string target = Remote(remote);
  if (outermost && notify != nullptr) notify->OnTotal(GetDirSize(source));
  DIR* dir = opendir(source.c_str());
  if (dir == nullptr) {
    m_lastError = FormatLastError();
    return false;  // an unreadable folder is no empty success
  }
  bool ok = true;
  while (ok) {
    const struct dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string from = source + "/" + name, to = RemoteChild(target, name);
    struct stat st;
    if (lstat(from.c_str(), &st) != 0)
      ok = false;
    else if (S_ISDIR(st.st_mode))
      ok = _UploadDir(from, to, notify, compress, overwrite, false, count);
    else if (S_ISLNK(st.st_mode) && IsLocalDir(from))
      ok = false;  // a linked folder is not walked: it may lead back up the tree
    else
      ok = _UploadFile(from, to, notify, compress, overwrite, false, count);
  }
  closedir(dir);
  return ok;
}

bool FTPClient::_DownloadDir(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                             bool overwrite, bool outermost, uint64_t& count) {
  std::string target;
  if (!MakeLocalFullPath(local, target)) {
    m_lastError = FormatLastError();
    return false;
  }
  if (!overwrite && IsLocalDir(target)) {
    m_lastError = ERR_DIR_EXISTS;
    return false;
  }
  if (HasDriveLetter(remote)) {
    m_lastError = ERR_DRIVE;
    return false;
  }
  const std::string source = Remote(remote);
  std::vector<CFtpItem> items;
  if (!WalkItems(source, items)) return false;
  if (!MakeDirs(target)) {
    m_lastError = ERR_MAKE_LOCAL_DIR;
    return false;
  }
  if (outermost && notify != nullptr) notify->OnTotal(~0ull);
  for (const auto& item : items) {
    const std::string from = RemoteChild(source, item.name), to = (target == "/" ? "" : target) + "/" + item.name;
    const bool ok = item.isDir ? _DownloadDir(from, to, notify, compress, overwrite, false, count)
                               : _DownloadToFile(from, to, notify, compress, overwrite, false, count);
    if (!ok) return false;
  }
  return true;
}
