// Checked writes, replacement by rename and per-operation news file locks.
#include "tools/news/newsfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace newsfile {

// Gives news operations writes that finish or report failure, and a lock on the file a path
// currently names. WriteAt continues after partial writes and retries interrupted ones.
// ReplaceFile uses it to fill a file from CreateTemp before renaming it into place. CLockedFile
// expects such renames and checks for them after it gets the lock.
bool WriteAt(int fd, const std::string& data, off_t offset) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int CreateTemp(const std::string& path, std::string& tempPath) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The process id separates processes and the atomic counter separates threads; O_EXCL catches
    // names left over from earlier runs.
    tempPath = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool ReplaceFile(const std::string& path, const std::string& data) {
  std::string temp;
  int fd = CreateTemp(path, temp);
  if (fd < 0) return false;
  bool ok = WriteAt(fd, data, 0);
  // close can report a delayed write error, so it counts before the rename.
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool CLockedFile::Open(const std::string& path, int flags, bool exclusive) {
  Close();
  for (;;) {
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    int rc;
    do {
      rc = flock(fd, exclusive ? LOCK_EX : LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      close(fd);
      return false;
    }
    struct stat held, named;
    // The lock belongs to the opened file, not to its name. Different device or inode numbers mean
    // that the path now names another file.
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      m_fd = fd;
      return true;
    }
    close(fd);  // replaced (or removed) while we waited: lock the file the path names now
    if ((flags & O_CREAT) == 0 && access(path.c_str(), F_OK) != 0) return false;
  }
}

void CLockedFile::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

}  // namespace newsfile
