// GAVClient's transfers: single files inline or over a data connection
// with retries, and trees as the directory archive in chunks (see
// gavclient.h). A data connection carries the transfer id first, raw, then
// the bytes; its end is the sender's close (files) or the chunk framing
// (trees). Nothing is acknowledged on either connection afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <fstream>
#include <string>
#include <vector>

#include "clients/gav/dailylog.h"
#include "clients/gav/folderarchive.h"
#include "clients/gav/gavclient.h"
#include "clients/gav/gavfs.h"
#include "clients/gav/gavheld.h"
#include "clients/gav/gzstream.h"
#include "clients/gav/netstreams.h"
#include "clients/net/checkedmsg.h"
#include "clients/net/netsocket.h"
#include "commlib/src/fs.h"
#include "platform/winsock.h"

namespace {

const uint32_t BLOCK = 32768;

void Pause(DWORD milliseconds) {
  if (milliseconds > 0) usleep(static_cast<useconds_t>(milliseconds) * 1000u);
}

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

// asctime's 25 bytes ("Tue Dec 15 09:31:19 2026\n") of a local time.
std::string FileTimeText(time_t t) {
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return std::string();
  char text[64];
  const size_t n = strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &local);
  return std::string(text, n);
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
  int Fd() const { return m_fd; }
  // Every byte, or false with errno set.
  bool Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = write(m_fd, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        return false;
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  // Times from the server's text (access at the epoch), the mode a new file
  // gets, then the rename: over whatever is there with overwrite (a link is
  // replaced, never written through), else only onto a free name.
  bool Commit(const std::string& fileTime, bool overwrite, bool& existed) {
    existed = false;
    static const mode_t mask = CurrentUmask();
    fchmod(m_fd, 0666 & ~mask);
    if (!fileTime.empty()) {
      const time_t modified = ParseFileTime(fileTime);
      if (modified != -1) {
        const timespec times[2] = {{0, 0}, {modified, 0}};
        futimens(m_fd, times);
      }
    }
    const int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0) return false;
    const bool moved = overwrite ? rename(m_temp.c_str(), m_target.c_str()) == 0 : RenameNoReplace(m_temp, m_target);
    if (!moved) {
      existed = errno == EEXIST;
      return false;
    }
    m_temp.clear();
    return true;
  }

 private:
  std::string m_target;
  std::string m_temp;
  int m_fd = -1;
};

// The data socket: reset on the way out unless the transfer ended cleanly.
class CDataConnection {
 public:
  ~CDataConnection() {
    if (m_socket.m_hSocket != INVALID_SOCKET) AbortSocket(m_socket);
  }
  CNetSocket& Socket() { return m_socket; }
  void CloseCleanly() { m_socket.Close(); }

 private:
  CNetSocket m_socket;
};

// A gzip state closed exactly once; Abandon frees a writer without its trailer.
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

void Notify(IPLYNotify* notify, uint64_t done) {
  if (notify != nullptr) notify->OnProgress(done);
}
bool Cancelled(IPLYNotify* notify) { return notify != nullptr && notify->IsCancelled(); }

}  // namespace

// ---- the data connection -----------------------------------------------------

int GAVClient::OpenData(const CCheckedMsg& reply, CNetSocket& data, const char* file, int line) {
  int32_t port = 0;
  std::string id;
  if (!reply.GetValue("__gav_port", port) || port <= 0 || port > 65535) {
    Fail("没能获取__gav_port属性", file, line);
    return WORK_FAILED;
  }
  if (!reply.GetValue("__gav_id", id)) {
    FailureLine(file, line);
    return WORK_FAILED;
  }
  const CGavClientSettings settings = GetGavClientSettings();
  int budget = settings.m_dwIoTimeout > 0x7fffffffu ? -1 : static_cast<int>(settings.m_dwIoTimeout);
  if (data.CreateStream() != 0 || data.ConnectTimed(m_host.c_str(), port, nullptr, &budget) != 0) {
    FailureLine(file, line);
    return WORK_RETRY;
  }
  SetIoTimeouts(data, settings.m_dwIoTimeout);
  if (data.SendAll(id.data(), static_cast<int>(id.size()), 0) != static_cast<int>(id.size())) {
    Fail("发送数据失败", file, line);
    return WORK_RETRY;
  }
  return WORK_DONE;
}

// ---- retries -----------------------------------------------------------------

template <typename WORKER>
bool GAVClient::RunAttempts(WORKER worker) {
  for (int attempt = 1;; ++attempt) {
    const int result = worker();
    if (result == WORK_DONE) return true;
    if (result != WORK_RETRY) {
      FailureLine(GAV_SITE);
      return false;
    }
    if (attempt == MAX_ATTEMPTS) return Fail("重试上传失败", GAV_SITE);
    // The next attempt borrows a fresh pooled connection itself; the login
    // id and the current directory stay as they are.
    LogPrint(LogStamp(GavDailyLog()), "重试上传(第%d次)...\n", attempt);
    Pause(GetGavClientSettings().m_dwRetryPause);
  }
}

// ---- single files ------------------------------------------------------------

bool GAVClient::DownloadToFile(const std::string& remote, const std::string& local, IPLYNotify* notify,
                               bool compress, bool overwrite) {
  try {
    Entry("DownloadToFile", 2, remote, local);
    if (!CheckName(remote, GAV_SITE)) return false;
    const std::string path = Remote(remote);
    std::string full;
    if (!LocalFullPath(local, full)) {
      FailureLine(GAV_SITE);
      return false;
    }
    if (!overwrite && FileExists(full.c_str())) return Fail("文件已存在", GAV_SITE);
    return RunAttempts([&] { return _downloadFile(path, full, notify, compress, overwrite); });
  } catch (const std::exception&) {
    return false;
  }
}

int GAVClient::_downloadFile(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                             bool overwrite) {
  CHeldControl held;
  CCheckedMsg request;
  request.SetValue("command", "downloadex2");
  request.SetValue("filename", remote);
  request.SetValue("login_id", m_loginId);
  request.SetValue("compress", compress);
  CCheckedMsg reply;
  if (!Exchange(held, request, reply, GAV_SITE)) return WORK_RETRY;
  std::string id, fileTime;
  bool success = false, allow = false;
  int64_t length = 0;
  reply.GetValue("__gav_id", id);
  reply.GetValue("success", success);
  reply.GetValue("allow", allow);
  reply.GetValue("error", m_lastError);
  reply.GetValue("length", length);
  reply.GetValue("filetime", fileTime);
  if (!success || !allow) {
    FailureLine(GAV_SITE);
    held.Release();
    return WORK_FAILED;
  }
  if (notify != nullptr) notify->OnTotal(static_cast<uint64_t>(length));
  CLocalTarget target(local);
  int result = WORK_DONE;
  bool existed = false;
  if (id.empty()) {
    // The file came inline; its length is checked like a streamed one's.
    std::string data;
    reply.GetValue("data", data);
    held.Release();
    Notify(notify, static_cast<uint64_t>(length));
    if (Cancelled(notify)) return WORK_CANCELLED;
    if (!target.Create()) return Fail("打开本地文件失败", GAV_SITE), WORK_FAILED;
    if (!target.Write(data.data(), data.size())) {
      m_lastError = FormatLastError();
      FailureLine(GAV_SITE);
      return WORK_FAILED;
    }
    if (static_cast<int64_t>(data.size()) != length) {
      FailureLine(GAV_SITE);
      return WORK_RETRY;
    }
  } else {
    Pause(GetGavClientSettings().m_dwDataPause);
    int32_t port = 0;
    if (!reply.GetValue("__gav_port", port)) {
      held.Release();
      return Fail("没能获取__gav_port属性", GAV_SITE), WORK_FAILED;
    }
    if (!target.Create()) {
      held.Release();
      return Fail("打开本地文件失败", GAV_SITE), WORK_FAILED;
    }
    CDataConnection data;
    result = OpenData(reply, data.Socket(), GAV_SITE);
    if (result != WORK_DONE) {
      held.Release();
      return result;
    }
    CSocketStream socketStream(&data.Socket());
    CGzHolder gz;
    if (compress && (gz.m_pGz = GzStreamOpen(&socketStream, GZ_READ)) == nullptr) {
      FailureLine(GAV_SITE);
      held.Release();
      return WORK_FAILED;
    }
    std::vector<char> buffer(BLOCK);
    uint64_t done = 0;
    for (;;) {
      const int n = compress ? GzStreamRead(gz.m_pGz, buffer.data(), BLOCK) : socketStream.Read(buffer.data(), BLOCK);
      if (n < 0) {
        FailureLine(GAV_SITE);
        result = WORK_RETRY;
        break;
      }
      if (!target.Write(buffer.data(), static_cast<size_t>(n))) {
        m_lastError = FormatLastError();
        FailureLine(GAV_SITE);
        result = WORK_FAILED;
        break;
      }
      done += static_cast<uint32_t>(n);
      Notify(notify, done);
      if (Cancelled(notify)) {
        result = WORK_CANCELLED;
        break;
      }
      if (n == 0) break;
    }
    if (result == WORK_DONE) {
      gz.Close();
      data.CloseCleanly();
      if (done != static_cast<uint64_t>(length)) {
        FailureLine(GAV_SITE);
        result = WORK_RETRY;
      }
    }
    held.Release();
    if (result != WORK_DONE) return result;
  }
  if (!target.Commit(fileTime, overwrite, existed)) {
    if (existed) return Fail("文件已存在", GAV_SITE), WORK_FAILED;
    m_lastError = FormatLastError();
    FailureLine(GAV_SITE);
    return WORK_FAILED;
  }
  return WORK_DONE;
}

bool GAVClient::UploadFile(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress,
                           bool overwrite) {
  try {
    Entry("UploadFile", 2, local, remote);
    if (!CheckName(remote, GAV_SITE)) return false;
    const std::string path = Remote(remote);
    std::string full;
    struct stat st;
    if (!LocalFullPath(local, full) || stat(full.c_str(), &st) != 0) {
      FailureLine(GAV_SITE);
      return false;
    }
    const int64_t size = st.st_size;
    if (size > INLINE_LIMIT) {
      Pause(GetGavClientSettings().m_dwDataPause);
      return RunAttempts([&] { return _uploadFile(full, path, size, notify, compress, overwrite); });
    }
    if (notify != nullptr) notify->OnTotal(static_cast<uint64_t>(size));
    std::string data;
    data.resize(static_cast<size_t>(size));
    FILE* in = fopen(full.c_str(), "rb");
    if (in == nullptr) return Fail(("打开本地文件失败: " + local).c_str(), GAV_SITE);
    const size_t got = data.empty() ? 0 : fread(data.data(), 1, data.size(), in);
    fclose(in);
    if (got != data.size()) return Fail("读取本地文件失败", GAV_SITE);
    CCheckedMsg request;
    request.SetValue("command", "upload");
    request.SetValue("filename", path);
    request.SetValue("data", data);
    request.SetValue("overwrite", overwrite);
    request.SetValue("login_id", m_loginId);
    request.SetValue("filetime", FileTimeText(st.st_mtime));
    CHeldControl held;
    CCheckedMsg reply;
    if (!Exchange(held, request, reply, GAV_SITE)) return false;
    reply.GetValue("error", m_lastError);
    bool success = false;
    reply.GetValue("success", success);
    held.Release();
    if (!success) {
      FailureLine(GAV_SITE);
      return false;
    }
    Notify(notify, static_cast<uint64_t>(size));
    return true;
  } catch (const std::bad_alloc&) {
    return Fail("内存不足", GAV_SITE);
  } catch (const std::exception&) {
    return false;
  }
}

int GAVClient::_uploadFile(const std::string& local, const std::string& remote, int64_t size, IPLYNotify* notify,
                           bool compress, bool overwrite) {
  struct stat st;
  if (stat(local.c_str(), &st) != 0) {
    FailureLine(GAV_SITE);
    return WORK_FAILED;
  }
  // The size announced is the one the caller saw: exactly that many bytes go.
  const int fd = RawOpen(local.c_str(), "rb");
  if (fd == 0) return Fail("打开文件失败", GAV_SITE), WORK_FAILED;
  struct CFileCloser {
    int fd;
    ~CFileCloser() { RawClose(fd); }
  } closer{fd};
  CHeldControl held;
  CCheckedMsg request;
  request.SetValue("command", "uploadex2");
  request.SetValue("filename", remote);
  request.SetValue("login_id", m_loginId);
  request.SetValue("compress", compress);
  request.SetValue("filesize", size);
  request.SetValue("filetime", FileTimeText(st.st_mtime));
  request.SetValue("overwrite", overwrite);
  CCheckedMsg reply;
  if (!Exchange(held, request, reply, GAV_SITE)) return WORK_RETRY;
  reply.GetValue("error", m_lastError);
  bool allow = false, success = false;
  reply.GetValue("allow", allow);
  reply.GetValue("success", success);
  if (!allow || !success) {
    FailureLine(GAV_SITE);
    held.Release();
    return WORK_FAILED;
  }
  CDataConnection data;
  int result = OpenData(reply, data.Socket(), GAV_SITE);
  if (result != WORK_DONE) {
    held.Release();
    return result;
  }
  CSocketStream socketStream(&data.Socket());
  CGzHolder gz;
  if (compress && (gz.m_pGz = GzStreamOpen(&socketStream, GZ_WRITE)) == nullptr) {
    FailureLine(GAV_SITE);
    held.Release();
    return WORK_FAILED;
  }
  if (notify != nullptr) notify->OnTotal(static_cast<uint64_t>(size));
  std::vector<char> buffer(BLOCK);
  uint64_t done = 0;
  const uint64_t total = static_cast<uint64_t>(size);
  while (result == WORK_DONE) {
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(BLOCK, total - done));
    const size_t n = want == 0 ? 0 : RawRead(buffer.data(), 1, want, fd);
    if (n < want) {
      m_lastError = "读取本地文件失败";  // the file shrank or cannot be read
      FailureLine(GAV_SITE);
      result = WORK_FAILED;
      break;
    }
    if (n > 0) {
      const int sent = compress ? GzStreamWrite(gz.m_pGz, buffer.data(), static_cast<uint32_t>(n))
                                : socketStream.Write(buffer.data(), static_cast<uint32_t>(n));
      if (sent != static_cast<int>(n)) {
        FailureLine(GAV_SITE);
        result = WORK_RETRY;
        break;
      }
    }
    done += n;
    Notify(notify, done);
    if (Cancelled(notify)) {
      result = WORK_CANCELLED;
      break;
    }
    if (done == total) break;
  }
  if (result == WORK_DONE) {
    // The trailer, then the close that ends the data for the server.
    if (gz.Close() != 0) {
      FailureLine(GAV_SITE);
      result = WORK_RETRY;
    } else {
      data.CloseCleanly();
    }
  } else {
    // A broken-off upload must not look complete: reset without the trailer.
    AbortSocket(data.Socket());
  }
  held.Release();
  return result;
}

// ---- trees -------------------------------------------------------------------

bool GAVClient::DownloadDir(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                            bool overwrite) {
  try {
    Entry("DownloadDir", 2, remote, local);
    if (!CheckName(remote, GAV_SITE)) return false;
    const std::string path = Remote(remote);
    std::string full;
    if (!LocalFullPath(local, full)) {
      m_lastError = FormatLastError();
      FailureLine(GAV_SITE);
      return false;
    }
    if (!overwrite && DirExists(full.c_str())) return Fail("目录已存在", GAV_SITE);
    CHeldControl held;
    CCheckedMsg request;
    request.SetValue("command", "downloaddir");
    request.SetValue("dir", path);
    request.SetValue("login_id", m_loginId);
    request.SetValue("compress", compress);
    request.SetValue("tell_totalsize", notify != nullptr);
    CCheckedMsg reply;
    if (!Exchange(held, request, reply, GAV_SITE)) return false;
    bool success = false;
    int64_t total = 0;
    reply.GetValue("success", success);
    reply.GetValue("error", m_lastError);
    reply.GetValue("total_size", total);
    if (notify != nullptr) notify->OnTotal(static_cast<uint64_t>(total));
    if (!success) {
      held.Release();
      return Fail("服务器不允许下载该目录", GAV_SITE);
    }
    CDataConnection data;
    if (OpenData(reply, data.Socket(), GAV_SITE) != WORK_DONE) {
      held.Release();
      return false;
    }
    CChunkStream chunks(&data.Socket(), CChunkStream::MODE_READ);
    CGzHolder gz;
    if (compress && (gz.m_pGz = GzStreamOpen(&chunks, GZ_READ)) == nullptr) {
      held.Release();
      FailureLine(GAV_SITE);
      return false;
    }
    CGzipStream gzip(gz.m_pGz);
    CFolder folder;
    folder.SetPaths(full, full);
    folder.SetNotify(notify);
    // An archive is only whole when its chunks ended at a boundary: a
    // connection that failed between two records must not pass for the end.
    const bool done = folder.Deserialize(compress ? static_cast<IDataStream*>(&gzip) : &chunks) && !chunks.Failed();
    gz.Close();
    if (done) data.CloseCleanly();
    chunks.Close();
    held.Release();
    if (!done) FailureLine(GAV_SITE);
    return done;
  } catch (const std::exception&) {
    return false;
  }
}

bool GAVClient::UploadDir(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress,
                          bool overwrite) {
  try {
    Entry("UploadDir", 2, local, remote);
    if (!CheckName(remote, GAV_SITE)) return false;
    const std::string path = Remote(remote);
    std::string full;
    if (!LocalFullPath(local, full)) {
      m_lastError = FormatLastError();
      FailureLine(GAV_SITE);
      return false;
    }
    if (!DirExists(full.c_str())) {
      FailureLine(GAV_SITE);
      return false;
    }
    const uint64_t total = GetDirSize(full);
    if (notify != nullptr) notify->OnTotal(total);
    CHeldControl held;
    CCheckedMsg request;
    request.SetValue("command", "uploaddir");
    request.SetValue("dir", path);
    request.SetValue("login_id", m_loginId);
    request.SetValue("compress", compress);
    request.SetValue("overwrite", overwrite);
    request.SetValue("total_size", static_cast<int64_t>(total));
    CCheckedMsg reply;
    if (!Exchange(held, request, reply, GAV_SITE)) return false;
    reply.GetValue("error", m_lastError);
    bool allow = false, success = false;
    reply.GetValue("allow", allow);
    reply.GetValue("success", success);
    if (!allow || !success) {
      held.Release();
      FailureLine(GAV_SITE);
      return false;
    }
    CDataConnection data;
    if (OpenData(reply, data.Socket(), GAV_SITE) != WORK_DONE) {
      held.Release();
      return false;
    }
    CChunkStream chunks(&data.Socket(), CChunkStream::MODE_WRITE);
    CGzHolder gz;
    if (compress && (gz.m_pGz = GzStreamOpen(&chunks, GZ_WRITE)) == nullptr) {
      held.Release();
      FailureLine(GAV_SITE);
      return false;
    }
    CGzipStream gzip(gz.m_pGz);
    CFolder folder;
    folder.SetPaths(full, full);
    folder.SetNotify(notify);
    bool done = folder.Serialize(compress ? static_cast<IDataStream*>(&gzip) : &chunks);
    if (done) {
      // The gzip trailer goes through the chunks, then the last chunk.
      done = gz.Close() == 0;
      chunks.Close();
      if (done) data.CloseCleanly();
    } else {
      // A tree that could not be written whole must not reach the server as
      // a complete archive: the data connection is reset, nothing closed.
      AbortSocket(data.Socket());
      chunks.Close();
    }
    held.Release();
    if (!done) FailureLine(GAV_SITE);
    return done;
  } catch (const std::exception&) {
    return false;
  }
}
