// The local-disk back end (see localclient.h).
#include "clients/gav/localclient.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "clients/gav/gavfs.h"
#include "commlib/src/fs.h"
#include "commlib/src/os/win32/oslayer.h"

namespace {

const size_t BLOCK = 32768;
const size_t QUIET_BLOCK = 1 << 20;  // kernel copies without progress reports
const char* const ERR_DRIVE = "路径不应该包含盘符";
const char* const ERR_NO_LOCAL_DIR = "本地目录不存在";
const char* const ERR_DIR_EXISTS = "目录已经存在, 不能覆盖";
const char* const ERR_MAKE_DIR = "创建目录失败";

bool IsSep(char c) { return c == '/' || c == '\\'; }

// "c:" or "c:/": the drive's own folder, which is never removed or moved.
bool IsDriveRoot(const std::string& joined) {
  return HasDriveLetter(joined) && (joined.size() == 2 || (joined.size() == 3 && IsSep(joined[2])));
}

bool NoWriteBits(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// A regular file with no write bits (links followed).
bool IsReadOnlyFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && NoWriteBits(st);
}

std::string ParentOf(const std::string& path) {
  const size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

// The real path of a place that need not exist yet: its deepest existing
// ancestor resolved, the rest appended.
std::string RealPlace(const std::string& path) {
  std::string head = path, tail;
  for (;;) {
    char* real = realpath(head.c_str(), nullptr);
    if (real != nullptr) {
      std::string out = real;
      free(real);
      if (out == "/" && !tail.empty()) return tail;
      return out + tail;
    }
    const size_t cut = head.rfind('/');
    if (cut == std::string::npos || head == "/") return path;
    tail = head.substr(cut) + tail;
    head = cut == 0 ? "/" : head.substr(0, cut);
  }
}

// A tree copied onto itself or into its own inside would never end.
bool TargetInsideSource(const std::string& source, const std::string& target) {
  const std::string s = RealPlace(source), t = RealPlace(target);
  if (t == s) return true;
  const std::string prefix = s == "/" ? s : s + "/";
  return t.compare(0, prefix.size(), prefix) == 0;
}

ssize_t ReadBlock(int fd, char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool WriteAll(int fd, const char* data, size_t size, off_t at, bool positioned) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = positioned ? pwrite(fd, data + done, size - done, at + static_cast<off_t>(done))
                                 : write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies source to target in blocks through a temporary file beside the
// target, renamed into place at the end (replacing, or only onto a free
// name). A source and target that are one file, a target folder and a
// read-only target are refused. Nothing of the copy remains when it fails.
bool CopyFileBlocks(const std::string& source, const std::string& target, IPLYNotify* notify, bool reportTotal,
                    uint64_t& count, bool replace, bool keepMode) {
  struct stat st;
  const int in = OpenRegularFileForRead(source, st);
  if (in < 0) return false;
  struct stat old;
  if (lstat(target.c_str(), &old) == 0 &&
      ((old.st_dev == st.st_dev && old.st_ino == st.st_ino) || S_ISDIR(old.st_mode) ||
       (S_ISREG(old.st_mode) && NoWriteBits(old)))) {
    close(in);
    return false;
  }
  std::string temp = ParentOf(target) + "/.gavXXXXXX.tmp";
  const int out = mkostemps(temp.data(), 4, O_CLOEXEC);
  if (out < 0) {
    close(in);
    return false;
  }
  if (reportTotal && notify != nullptr) notify->OnTotal(static_cast<uint64_t>(st.st_size));
  bool ok = true;
  // The kernel copies each block where it can; else one buffer carries them.
  std::unique_ptr<char[]> block;
  uint64_t copied = 0;
  for (;;) {
    ssize_t n = -1;
    if (!block) {
      // Without anyone to report to, blocks are no matter: larger ones.
      n = copy_file_range(in, nullptr, out, nullptr, notify != nullptr ? BLOCK : QUIET_BLOCK, 0);
      if (n < 0 && errno == EINTR) continue;
      // Not offered here, or a file whose size the system does not know.
      if ((n < 0 && copied == 0 && errno != EIO && errno != ENOSPC && errno != EDQUOT) || (n == 0 && copied == 0))
        block.reset(new char[BLOCK]);
    }
    if (block) {
      n = ReadBlock(in, block.get(), BLOCK);
      if (n > 0 && !WriteAll(out, block.get(), static_cast<size_t>(n), 0, false)) n = -1;
    }
    if (n < 0) {
      ok = false;
      break;
    }
    if (n > 0) {
      copied += static_cast<uint64_t>(n);
      count += static_cast<uint64_t>(n);
      if (notify != nullptr) {
        notify->OnProgress(count);
        if (notify->IsCancelled()) {
          ok = false;
          break;
        }
      }
    }
    // A short block ends the copy, unless the file's known size is not
    // reached yet (a read may come back short without being at the end).
    if (static_cast<size_t>(n) < (block || notify != nullptr ? BLOCK : QUIET_BLOCK) &&
        (n == 0 || copied >= static_cast<uint64_t>(st.st_size)))
      break;
  }
  close(in);
  // A plain copy keeps the source's bits; a transfer makes a normal file,
  // never a read-only one.
  const mode_t mode = keepMode ? (st.st_mode & 0777) : ((st.st_mode & 0777) | S_IWUSR);
  if (ok && fchmod(out, mode) != 0) ok = false;
  if (close(out) != 0) ok = false;
  if (ok) ok = replace ? rename(temp.c_str(), target.c_str()) == 0 : RenameNoReplace(temp.c_str(), target.c_str());
  if (!ok) unlink(temp.c_str());
  return ok;
}

// A link inside a tree is copied as a link, whatever stood at its name.
bool CopyLink(const std::string& source, const std::string& target) {
  struct stat old;
  if (lstat(target.c_str(), &old) == 0) {
    if (S_ISDIR(old.st_mode) || unlink(target.c_str()) != 0) return false;
  }
  std::string text(PATH_MAX, '\0');
  const ssize_t n = readlink(source.c_str(), text.data(), text.size());
  if (n < 0 || static_cast<size_t>(n) >= text.size()) return false;
  text.resize(static_cast<size_t>(n));
  return symlink(text.c_str(), target.c_str()) == 0;
}

// One level of a tree's target: made, or already a real folder (a link in
// the way is not written through).
bool MakeTreeLevel(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  struct stat st;
  return errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// ---- state -----------------------------------------------------------------

void LocalClient::SetRoot(const std::string& root) {
  m_root = root;
  m_cwd = root;
}

std::string LocalClient::CurrentDir() const { return m_cwd.empty() ? std::string("c:/") : m_cwd; }

bool LocalClient::Resolve(const std::string& path, bool checkDrive, std::string& joined, std::string& local) {
  joined.clear();
  local.clear();
  if (checkDrive && HasDriveLetter(path)) {
    m_lastError = ERR_DRIVE;
    return false;
  }
  joined = JoinClientPath(CurrentDir(), path);
  // Only drive paths reach the disk, each inside the folder its drive maps to.
  if (!HasDriveLetter(joined) || (joined.size() > 2 && !IsSep(joined[2]))) return false;
  joined = ReplaceSeparators(joined, '/');
  return MapLocalPath(joined.size() == 2 ? joined + "/" : joined, local);
}

bool LocalClient::Resolve(const std::string& path, std::string& local) {
  std::string joined;
  return Resolve(path, true, joined, local);
}

std::string LocalClient::GetObjectType() { return "local_client"; }

bool LocalClient::Connect() {
  std::string joined, local;
  return Resolve("", false, joined, local) && DirExists(local.c_str());
}

bool LocalClient::Disconnect() {
  m_cwd = m_root;
  return true;
}

std::string LocalClient::Login(const std::string&, const std::string&, const std::string&) { return "connected"; }

void LocalClient::SetLoginID(const std::string&, const std::string&) {}

bool LocalClient::Chdir(const std::string& dir) {
  std::string joined, local;
  if (!Resolve(dir, true, joined, local) || !DirExists(local.c_str())) return false;
  m_cwd = joined;
  return true;
}

std::string LocalClient::GetCwd() {
  const std::string cwd = CurrentDir();
  // The drive's own folder ("c:") reads as "/".
  return cwd.size() <= 2 ? std::string("/") : cwd.substr(2);
}

// ---- names -----------------------------------------------------------------

CPLYFileFind* LocalClient::List(const std::string& pattern) {
  std::string local;
  if (!Resolve(pattern, local)) return nullptr;
  CPLYFileFind* list = new (std::nothrow) CPLYFileFind;
  if (list == nullptr) return nullptr;
  OsFindData data;
  int error = 0;
  OsFindHandle find = OsFindFirst(local.c_str(), data, &error);
  for (bool more = find != nullptr; more; more = OsFindNext(find, data)) {
    GvFindEntry entry;
    memset(&entry, 0, sizeof entry);
    entry.attrib = data.attrib == OS_ATTR_NORMAL ? 0 : data.attrib;
    entry.time_create = GvTime32(data.createTime);
    entry.time_access = GvTime32(data.accessTime);
    entry.time_write = GvTime32(data.writeTime);
    entry.size = static_cast<decltype(entry.size)>(data.size);  // the older entry keeps the low 32 bits
    CopyTextBounded(entry.name, data.name.c_str(), sizeof entry.name);
    list->AddFind(entry, -1);
  }
  OsFindClose(find);
  return list;
}

bool LocalClient::Mkdir(const std::string& dir) {
  std::string local;
  if (!Resolve(dir, local)) return false;
  return DirExists(local.c_str()) || mkdir(local.c_str(), 0777) == 0;
}

bool LocalClient::Rmdir(const std::string& dir) {
  std::string joined, local;
  if (!Resolve(dir, true, joined, local) || IsDriveRoot(joined)) return false;
  if (!DirExists(local.c_str())) return true;
  return rmdir(local.c_str()) == 0;
}

#ifdef QEL_GAV_OLDER
bool LocalClient::Unlink(const std::string& name) {
#else
bool LocalClient::Unlink(const std::string& name, bool) {
#endif
  std::string local;
  if (!Resolve(name, local)) return false;
  if (!FileExists(local.c_str())) return true;
  // A link goes whatever it points at; a read-only file stays.
  struct stat st;
  if (lstat(local.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && NoWriteBits(st))) return false;
  return unlink(local.c_str()) == 0;
}

bool LocalClient::Rename(const std::string& from, const std::string& to) {
  std::string joinedFrom, localFrom, joinedTo, localTo;
  if (!Resolve(from, true, joinedFrom, localFrom) || !Resolve(to, true, joinedTo, localTo)) return false;
  if (IsDriveRoot(joinedFrom) || IsDriveRoot(joinedTo)) return false;
  return RenameNoReplace(localFrom.c_str(), localTo.c_str());
}

bool LocalClient::Copy(const std::string& from, const std::string& to) {
  std::string localFrom, localTo;
  if (!Resolve(from, localFrom) || !Resolve(to, localTo)) return false;
  uint64_t count = 0;
  return CopyFileBlocks(localFrom, localTo, nullptr, false, count, true, true);
}

// ---- byte ranges -----------------------------------------------------------

std::string LocalClient::Download(const std::string& name, int32_t start, int32_t end, bool* eof) {
  std::string local;
  if (!Resolve(name, local)) return std::string();
  if (end < -1) end = -1;
  struct stat st;
  const int fd = OpenRegularFileForRead(local, st);
  if (fd < 0) return std::string();
  const int64_t size = st.st_size;
  int64_t from = start < 0 ? 0 : start;
  int64_t to = (end == -1 || end > size) ? size : end;
  std::string out;
  if (from < size && to >= from) {
    out.resize(static_cast<size_t>(to - from));
    size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got);  // only the bytes read, never padding
    if (eof != nullptr) *eof = to >= size;
  }
  close(fd);
  return out;
}

bool LocalClient::Upload(const std::string& name, const std::string& data, int32_t start, int32_t end) {
  std::string local;
  if (!Resolve(name, local)) return false;
  if (end < -1) end = -1;
  const int64_t from = start < 0 ? 0 : start;
  const int64_t to = end == -1 ? from + static_cast<int64_t>(data.size()) : end;
  // An inverted range or one longer than the data is refused before the file is touched.
  if (to < from || to - from > static_cast<int64_t>(data.size())) return false;
  if (IsReadOnlyFile(local)) return false;
  const bool exists = FileExists(local.c_str());
  const int fd = open(local.c_str(), (exists ? O_RDWR : O_WRONLY | O_CREAT | O_TRUNC) | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            WriteAll(fd, data.data(), static_cast<size_t>(to - from), static_cast<off_t>(from), true);
  if (close(fd) != 0) ok = false;
  return ok;
}

bool LocalClient::Upload(const std::string& name, const std::string& data) {
  std::string local;
  if (!Resolve(name, local) || IsReadOnlyFile(local)) return false;
  const int fd = open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && WriteAll(fd, data.data(), data.size(), 0, false);
  if (close(fd) != 0) ok = false;
  return ok;
}

bool LocalClient::GetFileInfo(const std::string& path, tagFileInfo* info) {
  std::string local;
  if (!Resolve(path, local) || info == nullptr) return false;
  struct stat st;
  if (stat(local.c_str(), &st) != 0) return false;
  info->is_dir = S_ISDIR(st.st_mode);
#ifndef QEL_GAV_OLDER
  info->is_readonly = NoWriteBits(st);
#endif
  info->length = static_cast<int64_t>(st.st_size);
  info->create_time = GvTime32(st.st_ctime);  // status change: no creation time is kept
  info->modify_time = GvTime32(st.st_mtime);
  info->access_time = GvTime32(st.st_atime);
  return true;
}

// ---- trees -----------------------------------------------------------------

#ifdef QEL_GAV_OLDER
bool LocalClient::DeleteDir(const std::string& dir) {
  const bool force = false;  // the older build has no read-only pass
#else
bool LocalClient::DeleteDir(const std::string& dir, bool force) {
#endif
  std::string joined, local;
  if (!Resolve(dir, true, joined, local) || IsDriveRoot(joined)) return false;
  if (OsIsSymLink(local.c_str())) return false;  // neither walked nor removed through
  if (force) SetDirReadonly(local, false);
  return RemoveLocalTree(local);
}

bool LocalClient::CopyDir(const std::string& from, const std::string& to) {
  std::string localFrom, localTo;
  if (!Resolve(from, localFrom) || !Resolve(to, localTo)) return false;
  DIR* probe = opendir(localFrom.c_str());
  if (probe == nullptr) {
    m_lastError = FormatLastError();
    return false;
  }
  closedir(probe);
  if (DirExists(localTo.c_str()) || TargetInsideSource(localFrom, localTo) || !CreateDirs(localTo.c_str()))
    return false;
  uint64_t count = 0;
  return _CopyDir(localFrom, localTo, nullptr, false, count);
}

bool LocalClient::_CopyFile(const std::string& source, const std::string& target, IPLYNotify* notify,
                            bool outermost, uint64_t& count) {
  return CopyFileBlocks(source, target, notify, outermost, count, true, false);
}

bool LocalClient::_CopyDir(const std::string& source, const std::string& target, IPLYNotify* notify,
                           bool outermost, uint64_t& count) {
  DIR* dir = opendir(source.c_str());
  if (dir == nullptr) {
    m_lastError = FormatLastError();
    return false;  // an unreadable source is no empty success
  }
  if (outermost && TargetInsideSource(source, target)) {
    closedir(dir);
    return false;
  }
  if (outermost && notify != nullptr) notify->OnTotal(GetDirSize(source));
  if (!(outermost ? CreateDirs(target.c_str()) : MakeTreeLevel(target))) {
    closedir(dir);
    m_lastError = ERR_MAKE_DIR;
    return false;
  }
  bool ok = true;
  while (ok) {
    const struct dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string from = source + "/" + name, to = target + "/" + name;
    struct stat st;
    if (lstat(from.c_str(), &st) != 0)
      ok = false;
    else if (S_ISDIR(st.st_mode))
      ok = _CopyDir(from, to, notify, false, count);
    else if (S_ISLNK(st.st_mode))
      ok = CopyLink(from, to);
    else
      ok = _CopyFile(from, to, notify, false, count);
  }
  closedir(dir);
  return ok;
}

// ---- transfers -------------------------------------------------------------

bool LocalClient::DownloadToFile(const std::string& remote, const std::string& local, IPLYNotify* notify, bool,
                                 bool overwrite) {
  std::string source, target;
  if (!Resolve(remote, source) || !MakeLocalFullPath(local, target)) return false;
  if (!overwrite && FileExists(target.c_str())) return false;
  uint64_t count = 0;
  return CopyFileBlocks(source, target, notify, true, count, overwrite, false);
}

#ifdef QEL_GAV_OLDER
bool LocalClient::UploadFile(const std::string& local, const std::string& remote, IPLYNotify* notify, bool) {
#else
bool LocalClient::UploadFile(const std::string& local, const std::string& remote, IPLYNotify* notify, bool, bool) {
#endif
  std::string target, source;
  if (!Resolve(remote, target) || !MakeLocalFullPath(local, source) || !FileExists(source.c_str())) return false;
  uint64_t count = 0;
  return _CopyFile(source, target, notify, true, count);
}

bool LocalClient::DownloadDir(const std::string& remote, const std::string& local, IPLYNotify* notify, bool,
                              bool overwrite) {
  std::string joined, source, target;
  // No drive test here: a drive path names that directory itself.
  if (!Resolve(remote, false, joined, source)) return false;
  if (!MakeLocalFullPath(local, target)) {
    m_lastError = FormatLastError();
    return false;
  }
  if (!overwrite && DirExists(target.c_str())) {
    m_lastError = ERR_DIR_EXISTS;
    return false;
  }
  uint64_t count = 0;
  return _CopyDir(source, target, notify, true, count);
}

#ifdef QEL_GAV_OLDER
bool LocalClient::UploadDir(const std::string& local, const std::string& remote, IPLYNotify* notify, bool) {
#else
bool LocalClient::UploadDir(const std::string& local, const std::string& remote, IPLYNotify* notify, bool, bool) {
#endif
  std::string source, target;
  if (!MakeLocalFullPath(local, source)) {
    m_lastError = FormatLastError();
    return false;
  }
  if (!DirExists(source.c_str())) {
    m_lastError = ERR_NO_LOCAL_DIR;
    return false;
  }
  if (!Mkdir(remote) || !Resolve(remote, target)) return false;
  uint64_t count = 0;
  return _CopyDir(source, target, notify, true, count);
}
