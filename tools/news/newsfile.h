// File helpers shared by the news operations: checked writes, files replaced
// through a temporary file and rename, and the advisory lock that one news
// file operation holds for its whole read-modify-write.
#pragma once

#include <sys/types.h>

#include <string>

namespace newsfile {

// Writes all of data at offset; false on any short or failed write.
bool WriteAt(int fd, const std::string& data, off_t offset);

// A new file beside `path` for writing (mode 0666 less the umask); -1 on
// failure. `tempPath` receives its name.
int CreateTemp(const std::string& path, std::string& tempPath);

// Writes data to a temporary file and renames it over path; false (path
// untouched, temporary removed) when anything fails.
bool ReplaceFile(const std::string& path, const std::string& data);

// An open descriptor of a news file holding a flock lock on it. Each
// operation opens its own descriptor so that threads exclude each other too;
// a lock won on a file that was meanwhile replaced by rename is dropped and
// taken again on the new file.
class CLockedFile {
 public:
  CLockedFile() = default;
  CLockedFile(const CLockedFile&) = delete;
  CLockedFile& operator=(const CLockedFile&) = delete;
  ~CLockedFile() { Close(); }

  // flags as for open(2); false when the file cannot be opened or locked.
  bool Open(const std::string& path, int flags, bool exclusive);
  void Close();
  int Fd() const { return m_fd; }
  // Gives the descriptor (and its lock) to the caller.
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd = -1;
};

}  // namespace newsfile
