// GAVClient's transfers in the older build: every file over a data
// connection (raw or gzip until the sender closes), trees as the older
// directory archive in chunks. The control connection is the client's own
// and stays open before and after.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "clients/gav/folderarchive.h"
#include "clients/gav/gavfs.h"
#include "clients/gav/gzstream.h"
#include "clients/gav/netstreams.h"
#include "clients/gav/old/gavclient.h"
#include "clients/net/checkedmsg.h"
#include "clients/net/netsocket.h"
#include "commlib/src/fs.h"
#include "platform/winsock.h"

namespace {

const uint32_t BLOCK = 32768;
const char TEXT_NOT_CONNECTED[] = "尚未连接到服务器";
const char TEXT_DRIVE[] = "路径不应该包含盘符";
const char TEXT_NOT_ALLOWED[] = "权限不够或无法创建文件";

// The local path a caller's name stands for: relative names below the
// current folder, drive names through the drive map.
bool LocalFullPath(const std::string& name, std::string& full) {
  full.clear();
  if (name.empty() || (name.size() >= 2 && name[0] == '\\' && name[1] == '\\')) {
    errno = EINVAL;
    return false;
  }
  std::string path = name;
  if (!HasDriveLetter(name) && name[0] != '/' && name[0] != '\\') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    path = std::string(cwd) + "/" + name;
  }
  if (!MapLocalPath(path, full)) {
    errno = EINVAL;
    return false;
  }
  return true;
}

mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "Umask:") == 0) return static_cast<mode_t>(strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}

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
    std::string name = GetParentPath(m_target);
    if (name == m_target) name = ".";
    if (name.empty()) name = "/";
    if (name.back() != '/') name += '/';
    name += ".gavXXXXXX.tmp";
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    m_fd = mkostemps(pattern.data(), 4, O_CLOEXEC);
    if (m_fd < 0) return false;
    m_temp = pattern.data();
    return true;
  }
  bool Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = write(m_fd, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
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

// The data socket: reset on the way out unless the transfer ended cleanly,
// so the far side sees a broken stream, not its end.
class CDataConnection {
 public:
  ~CDataConnection() { Abort(); }
  CNetSocket& Socket() { return m_socket; }
  void CloseCleanly() { m_socket.Close(); }
  void Abort() {
    if (m_socket.m_hSocket != INVALID_SOCKET) {
      linger reset = {1, 0};
      setsockopt(static_cast<int>(m_socket.m_hSocket), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      m_socket.Close();
    }
  }

 private:
  CNetSocket m_socket;
};

class CGzHolder {
 public:
  ~CGzHolder() { Close(); }
  GzStream* m_pGz = nullptr;
  int Close() {
    GzStream* gz = m_pGz;
    m_pGz = nullptr;
    return gz != nullptr ? GzStreamClose(gz) : 0;
  }
};

class CFdCloser {
 public:
  explicit CFdCloser(int fd) : m_fd(fd) {}
  ~CFdCloser() { RawClose(m_fd); }

 private:
  int m_fd;
};

void Notify(IPLYNotify* notify, uint64_t done) {
  if (notify != nullptr) notify->OnProgress(done);
}
bool Cancelled(IPLYNotify* notify) { return notify != nullptr && notify->IsCancelled(); }

}  // namespace

// ---- the data connection -----------------------------------------------------

int GAVClient::OpenData(const CCheckedMsg& reply, CNetSocket& data) {
  int32_t port = 0;
  std::string id;
  if (!reply.GetValue("__gav_port", port) || port <= 0 || port > 65535) return WORK_FAILED;
  if (!reply.GetValue("__gav_id", id)) return WORK_FAILED;  // an empty id is sent as no bytes
  const CGavClientSettings settings = GetGavClientSettings();
  int budget = settings.m_dwIoTimeout > 0x7fffffffu ? -1 : static_cast<int>(settings.m_dwIoTimeout);
  if (data.CreateStream() != 0 || data.ConnectTimed(m_host.c_str(), port, nullptr, &budget) != 0) return WORK_RETRY;
  const int ms = settings.m_dwIoTimeout > 0x7fffffffu ? 0x7fffffff : static_cast<int>(settings.m_dwIoTimeout);
  data.SetReceiveTimeout(ms);
  data.SetSendTimeout(ms);
  if (!id.empty() && data.SendAll(id.data(), static_cast<int>(id.size()), 0) != static_cast<int>(id.size()))
    return WORK_RETRY;
  return WORK_DONE;
}

template <typename WORKER>
bool GAVClient::RunAttempts(WORKER worker) {
  for (int attempt = 1;; ++attempt) {
    const int result = worker();
    if (result == WORK_DONE) return true;
    if (result != WORK_RETRY || attempt == MAX_ATTEMPTS) return false;
    if (m_pSocket == nullptr) {
      m_lastError = TEXT_NOT_CONNECTED;
      return false;
    }
  }
}

// ---- single files ------------------------------------------------------------

bool GAVClient::DownloadToFile(const std::string& remote, const std::string& local, IPLYNotify* notify,
                               bool compress, bool overwrite) {
  try {
    if (m_pSocket == nullptr) {
      m_lastError = TEXT_NOT_CONNECTED;
      return false;
    }
    if (HasDriveLetter(remote)) {
      m_lastError = TEXT_DRIVE;
      return false;
    }
    const std::string path = Remote(remote);
    std::string full;
    if (!LocalFullPath(local, full)) return false;
    return RunAttempts([&] { return DownloadOnce(path, full, notify, compress, overwrite); });
  } catch (const std::exception&) {
    return false;
  }
}

int GAVClient::DownloadOnce(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                            bool overwrite) {
  struct stat st;
  if (!overwrite && stat(local.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return WORK_FAILED;
  // The file is made beside the target first and replaces it only when
  // complete: a refused download leaves an existing file as it was.
  CLocalTarget target(local);
  if (!target.Create()) return WORK_FAILED;
  CCheckedMsg request;
  request.SetValue("command", "downloadex2");
  request.SetValue("filename", remote);
  request.SetValue("login_id", m_loginId);
  request.SetValue("compress", compress);
  CCheckedMsg reply;
  Exchange(request, reply);
  bool success = false;
  reply.GetValue("success", success);
  if (!success) return WORK_FAILED;
  int64_t length = 0;
  reply.GetValue("length", length);
  CDataConnection data;
  const int opened = OpenData(reply, data.Socket());
  if (opened != WORK_DONE) return WORK_RETRY;
  CSocketStream socketStream(&data.Socket());
  CGzHolder gz;
  if (compress && (gz.m_pGz = GzStreamOpen(&socketStream, GZ_READ)) == nullptr) return WORK_RETRY;
  if (notify != nullptr) notify->OnTotal(static_cast<uint64_t>(length));
  std::vector<char> buffer(BLOCK);
  uint64_t done = 0;
  for (;;) {
    const int n = compress ? GzStreamRead(gz.m_pGz, buffer.data(), BLOCK) : socketStream.Read(buffer.data(), BLOCK);
    if (n < 0) return WORK_RETRY;
    if (!target.Write(buffer.data(), static_cast<size_t>(n))) return WORK_RETRY;
    done += static_cast<uint32_t>(n);
    Notify(notify, done);
    if (Cancelled(notify)) return WORK_FAILED;  // at once, no further attempt
    if (n == 0) break;
  }
  gz.Close();
  data.CloseCleanly();
  if (done != static_cast<uint64_t>(length)) return WORK_RETRY;
  return target.Commit(overwrite) ? WORK_DONE : WORK_FAILED;
}

bool GAVClient::UploadFile(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress) {
  try {
    if (m_pSocket == nullptr) {
      m_lastError = TEXT_NOT_CONNECTED;
      return false;
    }
    if (HasDriveLetter(remote)) {
      m_lastError = TEXT_DRIVE;
      return false;
    }
    const std::string path = Remote(remote);
    std::string full;
    if (!LocalFullPath(local, full)) return false;
    return RunAttempts([&] { return UploadOnce(full, path, notify, compress); });
  } catch (const std::exception&) {
    return false;
  }
}

int GAVClient::UploadOnce(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress) {
  struct stat st;
  if (stat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return WORK_FAILED;
  const int fd = RawOpen(local.c_str(), "rb");
  if (fd == 0) return WORK_FAILED;
  CFdCloser closer(fd);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  CCheckedMsg request;
  request.SetValue("command", "uploadex2");
  request.SetValue("filename", remote);
  request.SetValue("login_id", m_loginId);
  request.SetValue("compress", compress);
  request.SetValue("filesize", static_cast<int64_t>(size));
  CCheckedMsg reply;
  Exchange(request, reply);
  bool allow = false;
  reply.GetValue("allow", allow);
  if (!allow) {
    m_lastError = TEXT_NOT_ALLOWED;
    return WORK_FAILED;
  }
  CDataConnection data;
  if (OpenData(reply, data.Socket()) != WORK_DONE) return WORK_RETRY;
  CSocketStream socketStream(&data.Socket());
  CGzHolder gz;
  if (compress && (gz.m_pGz = GzStreamOpen(&socketStream, GZ_WRITE)) == nullptr) return WORK_RETRY;
  if (notify != nullptr) notify->OnTotal(size);
  std::vector<char> buffer(BLOCK);
  uint64_t done = 0;
  for (;;) {
    // Exactly the announced bytes go: a block shorter than BLOCK (an empty
    // one included) is the last.
    const uint32_t want = size - done < BLOCK ? static_cast<uint32_t>(size - done) : BLOCK;
    const size_t n = want == 0 ? 0 : RawRead(buffer.data(), 1, want, fd);
    if (n < want) return WORK_RETRY;  // the file shrank or cannot be read
    if (n > 0) {
      const int sent = compress ? GzStreamWrite(gz.m_pGz, buffer.data(), static_cast<uint32_t>(n))
                                : socketStream.Write(buffer.data(), static_cast<uint32_t>(n));
      if (sent != static_cast<int>(n)) return WORK_RETRY;
    }
    done += n;
    Notify(notify, done);
    if (Cancelled(notify)) return WORK_FAILED;  // reset without the trailer, no further attempt
    if (n < BLOCK) break;
  }
  // The trailer, then the close that ends the data for the server.
  if (gz.Close() != 0) return WORK_RETRY;
  data.CloseCleanly();
  return WORK_DONE;
}

// ---- trees -------------------------------------------------------------------

bool GAVClient::DownloadDir(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                            bool overwrite) {
  try {
    if (m_pSocket == nullptr) {
      m_lastError = TEXT_NOT_CONNECTED;
      return false;
    }
    if (HasDriveLetter(remote)) {
      m_lastError = TEXT_DRIVE;
      return false;
    }
    const std::string path = Remote(remote);
    std::string full;
    errno = 0;
    if (!LocalFullPath(local, full)) {
      m_lastError = FormatLastError();
      return false;
    }
    if (!overwrite && DirExists(full.c_str())) {
      m_lastError = "目录已经存在";
      return false;
    }
    CCheckedMsg request;
    request.SetValue("command", "downloaddir");
    request.SetValue("dir", path);
    request.SetValue("login_id", m_loginId);
    request.SetValue("compress", compress);
    request.SetValue("tell_totalsize", notify != nullptr);
    CCheckedMsg reply;
    Exchange(request, reply);
    bool success = false;
    int64_t total = 0;
    reply.GetValue("success", success);
    reply.GetValue("total_size", total);
    if (notify != nullptr) notify->OnTotal(static_cast<uint64_t>(total));
    if (!success) {
      m_lastError = "服务器不允许下载该目录";
      return false;
    }
    CDataConnection data;
    if (OpenData(reply, data.Socket()) != WORK_DONE) return false;
    CChunkStream chunks(&data.Socket(), CChunkStream::MODE_READ);
    CGzHolder gz;
    if (compress && (gz.m_pGz = GzStreamOpen(&chunks, GZ_READ)) == nullptr) return false;
    CGzipStream gzip(gz.m_pGz);
    CFolder folder;
    folder.SetPaths(full, full);
    folder.SetNotify(notify);
    // Only an archive whose chunks ended at a boundary is whole.
    const bool done = folder.Deserialize(compress ? static_cast<IDataStream*>(&gzip) : &chunks) && !chunks.Failed();
    gz.Close();
    if (done) data.CloseCleanly();
    chunks.Close();
    return done;
  } catch (const std::exception&) {
    return false;
  }
}

bool GAVClient::UploadDir(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress) {
  try {
    if (m_pSocket == nullptr) {
      m_lastError = TEXT_NOT_CONNECTED;
      return false;
    }
    if (HasDriveLetter(remote)) {
      m_lastError = TEXT_DRIVE;
      return false;
    }
    const std::string path = Remote(remote);
    std::string full;
    errno = 0;
    if (!LocalFullPath(local, full)) {
      m_lastError = FormatLastError();
      return false;
    }
    if (!DirExists(full.c_str())) return false;
    // The total is the caller's only: nothing sends it to the server.
    if (notify != nullptr) notify->OnTotal(GetDirSize(full));
    CCheckedMsg request;
    request.SetValue("command", "uploaddir");
    request.SetValue("dir", path);
    request.SetValue("login_id", m_loginId);
    request.SetValue("compress", compress);
    CCheckedMsg reply;
    Exchange(request, reply);
    bool allow = false;
    reply.GetValue("allow", allow);
    if (!allow) {
      m_lastError = TEXT_NOT_ALLOWED;
      return false;
    }
    CDataConnection data;
    if (OpenData(reply, data.Socket()) != WORK_DONE) return false;
    CChunkStream chunks(&data.Socket(), CChunkStream::MODE_WRITE);
    CGzHolder gz;
    if (compress && (gz.m_pGz = GzStreamOpen(&chunks, GZ_WRITE)) == nullptr) return false;
    CGzipStream gzip(gz.m_pGz);
    CFolder folder;
    folder.SetPaths(full, full);
    folder.SetNotify(notify);
    bool done = folder.Serialize(compress ? static_cast<IDataStream*>(&gzip) : &chunks);
    if (done) {
      // The gzip trailer goes through the chunks; pending bytes leave as the
      // 'E' chunk.
      done = gz.Close() == 0;
      chunks.Close();
      if (done) data.CloseCleanly();
    } else {
      // A tree that could not be written whole must not reach the server as
      // a complete archive: the data connection is reset before anything
      // pending could leave as the last chunk.
      data.Abort();
      chunks.Close();
    }
    return done;
  } catch (const std::exception&) {
    return false;
  }
}
