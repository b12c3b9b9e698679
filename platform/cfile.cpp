// CFile over POSIX descriptors (share modes as flock locks and marks, ranges
// as open-file-description locks), CStdioFile over C streams and CMemFile over
// a growable memory block.
#include "platform/cfile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

IMPLEMENT_DYNAMIC(CFile, CObject)
IMPLEMENT_DYNAMIC(CStdioFile, CFile)
IMPLEMENT_DYNAMIC(CMemFile, CFile)

namespace {

// One mapping of errno values to causes for the whole layer.
int CauseFromErrno(int error) { return CFileException::OsErrorToException(error); }

[[noreturn]] void ThrowErrno(int error, const char* fileName) {
  AfxThrowFileException(CauseFromErrno(error), error, fileName);
}

[[noreturn]] void ThrowNotOpen(const char* fileName) {
  AfxThrowFileException(CFileException::invalidFile, EBADF, fileName);
}

// Tells the caller's exception object, when there is one, why an open failed.
void SetOpenError(CFileException* error, int cause, LONG osError, const char* fileName) {
  if (error == nullptr) return;
  error->m_cause = cause;
  error->m_lOsError = osError;
  error->m_strFileName = fileName;  // null gives an empty name
}

bool IsReadOnlyDescriptor(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) == O_RDONLY;
}

// A failed change of the file through a read-only descriptor is a refusal of
// access, as the original reports it, not a bad file.
[[noreturn]] void ThrowWriteErrno(int error, int fd, const char* fileName) {
  if ((error == EBADF || error == EINVAL) && IsReadOnlyDescriptor(fd))
    AfxThrowFileException(CFileException::accessDenied, error, fileName);
  ThrowErrno(error, fileName);
}

off_t CheckedOffset(ULONGLONG position, const char* fileName) {
  if (position > (ULONGLONG)INT64_MAX) AfxThrowFileException(CFileException::badSeek, EINVAL, fileName);
  return (off_t)position;
}

// Marks of the share modes that flock cannot tell apart: one byte each far
// past the end of any file (open-file-description locks; the file's bytes
// never change for them).
// Opens of one kind hold their mark together, each with a read lock on it,
// so that the mark stays while any of them is open. A write-only descriptor
// cannot read-lock: it write-locks a byte of its own among the write-only
// marks, the first one no other open holds.
const off_t WRITER_MARK = 0x7FFFFFFFFFFE0000ll;       // deny-none opens that may write
const off_t DENYWRITE_MARK = 0x7FFFFFFFFFFE0001ll;    // reading opens that deny writers
const off_t WRITE_ONLY_MARKS = 0x7FFFFFFFFFFE1000ll;  // deny-none write-only opens, one byte each
const off_t WRITE_ONLY_MARK_COUNT = 4096;

// True when another open holds a lock on any of `count` bytes from `mark`.
bool MarkHeldByOther(int fd, off_t mark, off_t count = 1) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = mark;
  probe.l_len = count;
  return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// 0 when the lock is taken, else the system's error number.
int LockMark(int fd, off_t mark, short type) {
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = mark;
  range.l_len = 1;
  int rc;
  while ((rc = fcntl(fd, F_OFD_SETLK, &range)) == -1 && errno == EINTR) {
  }
  return rc == 0 ? 0 : errno;
}

// Takes the mark `mark` with a read lock, or for a write-only descriptor a
// write-only mark; false when none could be taken.
bool HoldMark(int fd, off_t mark, bool writeOnly) {
  if (!writeOnly) return LockMark(fd, mark, F_RDLCK) == 0;
  for (off_t slot = 0; slot < WRITE_ONLY_MARK_COUNT; ++slot) {
    const int error = LockMark(fd, WRITE_ONLY_MARKS + slot, F_WRLCK);
    if (error == 0) return true;
    if (error != EAGAIN && error != EACCES) return false;
  }
  return false;
}

// Opens the file as the open flags ask and applies the share mode. Returns
// the descriptor, or -1 with the cause and errno value of the failure.
int OpenDescriptor(const char* fileName, UINT openFlags, int& cause, int& osError) {
  if (fileName == nullptr || fileName[0] == '\0') {
    cause = CFileException::badPath;
    osError = ENOENT;
    return -1;
  }
  int flags = O_CLOEXEC;  // descriptors are not handed to child programs
  switch (openFlags & 3) {
    case CFile::modeRead: flags |= O_RDONLY; break;
    case CFile::modeWrite: flags |= O_WRONLY; break;
    case CFile::modeReadWrite: flags |= O_RDWR; break;
    default:
      cause = CFileException::generic;
      osError = EINVAL;
      return -1;
  }
  if (openFlags & CFile::modeCreate) flags |= O_CREAT;
  int fd;
  while ((fd = open(fileName, flags, 0666)) == -1 && errno == EINTR) {
  }
  if (fd == -1) {
    osError = errno;
    cause = CauseFromErrno(osError);
    return -1;
  }
  auto fail = [&](int newCause, int error) {
    close(fd);
    cause = newCause;
    osError = error;
    return -1;
  };
  struct stat info;
  if (fstat(fd, &info) != 0) return fail(CauseFromErrno(errno), errno);
  if (S_ISDIR(info.st_mode)) return fail(CFileException::accessDenied, EISDIR);

  int lock = 0;
  switch (openFlags & 0x70) {
    case CFile::shareExclusive:
    case CFile::shareDenyRead: lock = LOCK_EX; break;
    // Denying writers: readers share the lock, a writer holds it alone, so a
    // writer and a reader that both deny writing exclude each other.
    case CFile::shareDenyWrite: lock = (openFlags & 3) == CFile::modeRead ? LOCK_SH : LOCK_EX; break;
    // Denying nobody still needs what the other opens deny: it shares the
    // lock, so that an exclusive or deny-read holder, or a writer denying
    // writers, keeps it out (and it them).
    case CFile::shareDenyNone: lock = LOCK_SH; break;
    default: break;  // shareCompat: no lock
  }
  if (lock != 0) {
    int rc;
    while ((rc = flock(fd, lock | LOCK_NB)) == -1 && errno == EINTR) {
    }
    // Only a conflict refuses the open; a file system without flock leaves
    // the file unlocked, as the locks are advisory anyway.
    if (rc == -1 && errno == EWOULDBLOCK) return fail(CFileException::sharingViolation, EWOULDBLOCK);
  }
  // A reader denying writers and a deny-none writer both hold the shared
  // flock: their marks keep them apart. Each takes its own mark first and
  // then looks for the other's, so that of two racing opens at least one
  // is refused. Both marks are read locks, which opens of one kind share (a
  // write-only writer write-locks a mark of its own instead); the reader
  // looks for the writers' mark and every write-only one.
  const UINT share = openFlags & 0x70;
  const bool writes = (openFlags & 3) != CFile::modeRead;
  if ((share == CFile::shareDenyNone && writes) || (share == CFile::shareDenyWrite && !writes)) {
    // Where the system has no such locks the share modes stay flock's.
    const bool conflict =
        writes ? HoldMark(fd, WRITER_MARK, (flags & O_ACCMODE) == O_WRONLY) && MarkHeldByOther(fd, DENYWRITE_MARK)
               : HoldMark(fd, DENYWRITE_MARK, false) &&
                     (MarkHeldByOther(fd, WRITER_MARK) ||
                      MarkHeldByOther(fd, WRITE_ONLY_MARKS, WRITE_ONLY_MARK_COUNT));
    if (conflict) return fail(CFileException::sharingViolation, EWOULDBLOCK);
  }
  // Truncate only now, under the share lock, so that a refused open never
  // empties a file another holder has locked.
  if ((openFlags & CFile::modeCreate) && !(openFlags & CFile::modeNoTruncate) && S_ISREG(info.st_mode) &&
      info.st_size != 0) {
    int rc = (flags & O_ACCMODE) == O_RDONLY ? truncate(fileName, 0) : ftruncate(fd, 0);
    if (rc != 0) return fail(CauseFromErrno(errno), errno);
  }
  return fd;
}

void FillStatus(const struct stat& info, const char* fileName, CFileStatus& status) {
  status.m_ctime = info.st_ctime;
  status.m_mtime = info.st_mtime;
  status.m_atime = info.st_atime;
  status.m_size = (ULONGLONG)info.st_size;
  status.m_attribute = CFile::normal;
  if (S_ISDIR(info.st_mode)) status.m_attribute |= CFile::directory;
  if ((info.st_mode & 0222) == 0) status.m_attribute |= CFile::readOnly;
  const char* slash = strrchr(fileName, '/');
  if ((slash ? slash[1] : fileName[0]) == '.') status.m_attribute |= CFile::hidden;
  std::string full;
  char resolved[PATH_MAX];
  if (realpath(fileName, resolved) != nullptr) {
    full = resolved;
  } else if (fileName[0] == '/') {
    full = fileName;
  } else {
    char cwd[PATH_MAX];
    full = std::string(getcwd(cwd, sizeof(cwd)) ? cwd : ".") + "/" + fileName;
  }
  size_t length = full.size() < sizeof(status.m_szFullName) ? full.size() : sizeof(status.m_szFullName) - 1;
  memcpy(status.m_szFullName, full.data(), length);
  status.m_szFullName[length] = '\0';
}

}  // namespace

// ---- CFile -----------------------------------------------------------------------

CFile::CFile() : m_hFile(hFileNull), m_bCloseOnDelete(false) {}

CFile::CFile(int fd) : m_hFile(fd), m_bCloseOnDelete(fd != hFileNull) {}

CFile::CFile(const char* fileName, UINT openFlags) : m_hFile(hFileNull), m_bCloseOnDelete(false) {
  CFileException error;
  if (!Open(fileName, openFlags, &error))
    AfxThrowFileException(error.m_cause, error.m_lOsError, error.m_strFileName);
}

CFile::~CFile() {
  if (m_hFile != hFileNull && m_bCloseOnDelete) close(m_hFile);
}

BOOL CFile::Open(const char* fileName, UINT openFlags, CFileException* error) {
  if (m_hFile != hFileNull) Abort();
  int cause = CFileException::none, osError = 0;
  int fd = OpenDescriptor(fileName, openFlags, cause, osError);
  if (fd == -1) {
    SetOpenError(error, cause, osError, fileName);
    return FALSE;
  }
  m_hFile = fd;
  m_bCloseOnDelete = true;
  m_strFileName = fileName;
  return TRUE;
}

UINT CFile::Read(void* buffer, UINT count) {
  if (count == 0) return 0;
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  UINT done = 0;
  while (done < count) {
    ssize_t n = read(m_hFile, static_cast<char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, m_strFileName);
    }
    if (n == 0) break;  // end of file
    done += (UINT)n;
  }
  return done;
}

void CFile::Write(const void* buffer, UINT count) {
  if (count == 0) return;
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  UINT done = 0;
  while (done < count) {
    ssize_t n = write(m_hFile, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowWriteErrno(errno, m_hFile, m_strFileName);
    }
    if (n == 0) AfxThrowFileException(CFileException::diskFull, ENOSPC, m_strFileName);
    done += (UINT)n;
  }
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : from == end ? SEEK_END : -1;
  if (whence == -1) AfxThrowFileException(CFileException::badSeek, EINVAL, m_strFileName);
  off_t position = lseek(m_hFile, (off_t)offset, whence);
  if (position == (off_t)-1) {
    if (errno == EINVAL) AfxThrowFileException(CFileException::badSeek, EINVAL, m_strFileName);
    ThrowErrno(errno, m_strFileName);
  }
  return (ULONGLONG)position;
}

void CFile::SeekToBegin() { Seek(0, begin); }

ULONGLONG CFile::SeekToEnd() { return Seek(0, end); }

ULONGLONG CFile::GetPosition() const {
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  off_t position = lseek(m_hFile, 0, SEEK_CUR);
  if (position == (off_t)-1) ThrowErrno(errno, m_strFileName);
  return (ULONGLONG)position;
}

ULONGLONG CFile::GetLength() const {
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  struct stat info;
  if (fstat(m_hFile, &info) != 0) ThrowErrno(errno, m_strFileName);
  return (ULONGLONG)info.st_size;
}

void CFile::SetLength(ULONGLONG newLength) {
  if (m_hFile == hFileNull) ThrowNotOpen(m_strFileName);
  off_t length = CheckedOffset(newLength, m_strFileName);
  int rc;
  while ((rc = ftruncate(m_hFile, length)) == -1 && errno == EINTR) {
  }
  if (rc != 0) ThrowWriteErrno(errno, m_hFile, m_strFileName);
  // The original moves the file position to the new end as it cuts or grows.
  if (lseek(m_hFile, length, SEEK_SET) == (off_t)-1) ThrowErrno(errno, m_strFileName);
}

void CFile::Flush() {
  if (m_hFile == hFileNull) return;
  // Data and the size reach the disk; pipes and the like have nothing to sync.
  if (fdatasync(m_hFile) != 0 && errno != EINVAL && errno != EROFS) ThrowErrno(errno, m_strFileName);
}

void CFile::Close() {
  if (m_hFile == hFileNull) return;
  int fd = m_hFile;
  CString name = m_strFileName;
  m_hFile = hFileNull;
  m_bCloseOnDelete = false;
  m_strFileName.Empty();
  // The descriptor is gone after close whatever it reports; EINTR is no error.
  if (close(fd) != 0 && errno != EINTR) ThrowErrno(errno, name);
}

void CFile::Abort() {
  if (m_hFile != hFileNull) close(m_hFile);
  m_hFile = hFileNull;
  m_bCloseOnDelete = false;
  m_strFileName.Empty();
}

namespace {

// Locks or unlocks a byte range. Open-file-description locks conflict
// between two opens of a file even in one process, as the original's do.
void ChangeRangeLock(int fd, short type, ULONGLONG position, ULONGLONG count, const char* fileName) {
  if (fd == CFile::hFileNull) ThrowNotOpen(fileName);
  if (count == 0) return;
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = CheckedOffset(position, fileName);
  // A range that runs past the largest offset ends there (length 0 would
  // mean "to the end of the file and beyond").
  ULONGLONG room = (ULONGLONG)INT64_MAX - position;
  range.l_len = (off_t)(count < room ? count : (room == 0 ? 1 : room));
  int rc;
  while ((rc = fcntl(fd, F_OFD_SETLK, &range)) == -1 && errno == EINTR) {
  }
  if (rc == -1 && errno == EINVAL) {
    while ((rc = fcntl(fd, F_SETLK, &range)) == -1 && errno == EINTR) {
    }
  }
  if (rc == -1) {
    int error = errno;
    if (error == EAGAIN || error == EACCES || error == ENOLCK)
      AfxThrowFileException(CFileException::lockViolation, error, fileName);
    ThrowErrno(error, fileName);
  }
}

}  // namespace

void CFile::LockRange(ULONGLONG position, ULONGLONG count) {
  // A read-only descriptor can only take a shared range lock.
  short type = m_hFile != hFileNull && IsReadOnlyDescriptor(m_hFile) ? F_RDLCK : F_WRLCK;
  ChangeRangeLock(m_hFile, type, position, count, m_strFileName);
}

void CFile::UnlockRange(ULONGLONG position, ULONGLONG count) {
  ChangeRangeLock(m_hFile, F_UNLCK, position, count, m_strFileName);
}

BOOL CFile::HoldRange(ULONGLONG position, RangeHold hold) {
  if (m_hFile == hFileNull || position > (ULONGLONG)INT64_MAX - 1) return FALSE;
  struct flock range = {};
  range.l_type = hold == RANGE_FREE ? F_UNLCK : (hold == RANGE_SHARED ? F_RDLCK : F_WRLCK);
  range.l_whence = SEEK_SET;
  range.l_start = (off_t)position;
  range.l_len = 1;
  // Open-file-description locks: two opens in one process exclude each
  // other too; a waiter signalled in between waits again.
  int rc;
  while ((rc = fcntl(m_hFile, hold == RANGE_FREE ? F_OFD_SETLK : F_OFD_SETLKW, &range)) == -1 && errno == EINTR) {
  }
  return rc == 0;
}

UINT CFile::ReadAt(ULONGLONG position, void* buffer, UINT count) {
  if (m_hFile == hFileNull || dynamic_cast<CStdioFile*>(this) != nullptr) {
    // Files without a plain descriptor go through their own Seek and Read.
    ULONGLONG saved = GetPosition();
    Seek((LONGLONG)CheckedOffset(position, m_strFileName), begin);
    UINT done = Read(buffer, count);
    Seek((LONGLONG)saved, begin);
    return done;
  }
  off_t offset = CheckedOffset(position, m_strFileName);
  UINT done = 0;
  while (done < count) {
    ssize_t n = pread(m_hFile, static_cast<char*>(buffer) + done, count - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, m_strFileName);
    }
    if (n == 0) break;
    done += (UINT)n;
  }
  return done;
}

void CFile::WriteAt(ULONGLONG position, const void* buffer, UINT count) {
  if (m_hFile == hFileNull || dynamic_cast<CStdioFile*>(this) != nullptr) {
    ULONGLONG saved = GetPosition();
    Seek((LONGLONG)CheckedOffset(position, m_strFileName), begin);
    Write(buffer, count);
    Seek((LONGLONG)saved, begin);
    return;
  }
  off_t offset = CheckedOffset(position, m_strFileName);
  UINT done = 0;
  while (done < count) {
    ssize_t n = pwrite(m_hFile, static_cast<const char*>(buffer) + done, count - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowWriteErrno(errno, m_hFile, m_strFileName);
    }
    if (n == 0) AfxThrowFileException(CFileException::diskFull, ENOSPC, m_strFileName);
    done += (UINT)n;
  }
}

CString CFile::GetFileName() const {
  int slash = m_strFileName.ReverseFind('/');
  return slash < 0 ? m_strFileName : m_strFileName.Mid(slash + 1);
}

CString CFile::GetFilePath() const { return m_strFileName; }

void CFile::SetFilePath(const char* newName) { m_strFileName = newName; }

BOOL CFile::GetStatus(CFileStatus& status) const {
  memset(&status, 0, sizeof(status));
  struct stat info;
  if (m_hFile == hFileNull || fstat(m_hFile, &info) != 0) return FALSE;
  FillStatus(info, m_strFileName, status);
  if (m_strFileName.IsEmpty()) status.m_szFullName[0] = '\0';
  return TRUE;
}

BOOL CFile::GetStatus(const char* fileName, CFileStatus& status) {
  memset(&status, 0, sizeof(status));
  struct stat info;
  if (fileName == nullptr || fileName[0] == '\0' || stat(fileName, &info) != 0) return FALSE;
  FillStatus(info, fileName, status);
  return TRUE;
}

void CFile::Rename(const char* oldName, const char* newName) {
  if (oldName == nullptr || newName == nullptr || oldName[0] == '\0' || newName[0] == '\0')
    AfxThrowFileException(CFileException::badPath, ENOENT, oldName);
  // As on the original platform, an existing target is not replaced.
  if (renameat2(AT_FDCWD, oldName, AT_FDCWD, newName, RENAME_NOREPLACE) == 0) return;
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {  // file system without the no-replace form
    struct stat info;
    if (lstat(newName, &info) == 0) ThrowErrno(EEXIST, oldName);
    if (rename(oldName, newName) == 0) return;
    error = errno;
  }
  ThrowErrno(error, oldName);
}

void CFile::Remove(const char* fileName) {
  if (fileName == nullptr || fileName[0] == '\0') AfxThrowFileException(CFileException::badPath, ENOENT, fileName);
  if (unlink(fileName) != 0) ThrowErrno(errno, fileName);
}

// ---- CStdioFile --------------------------------------------------------------------

CStdioFile::CStdioFile() : m_pStream(nullptr) {}

CStdioFile::CStdioFile(const char* fileName, UINT openFlags) : m_pStream(nullptr) {
  CFileException error;
  if (!Open(fileName, openFlags, &error))
    AfxThrowFileException(error.m_cause, error.m_lOsError, error.m_strFileName);
}

CStdioFile::~CStdioFile() {
  if (m_pStream != nullptr && m_bCloseOnDelete) fclose(m_pStream);
  m_pStream = nullptr;
  m_hFile = hFileNull;  // closed with the stream
}

BOOL CStdioFile::Open(const char* fileName, UINT openFlags, CFileException* error) {
  if (m_pStream != nullptr || m_hFile != hFileNull) Abort();
  int cause = CFileException::none, osError = 0;
  int fd = OpenDescriptor(fileName, openFlags, cause, osError);
  FILE* stream = nullptr;
  if (fd != -1) {
    const char* mode = (openFlags & 3) == modeRead ? "r" : (openFlags & 3) == modeWrite ? "w" : "r+";
    stream = fdopen(fd, mode);  // "w" here does not truncate: the descriptor is open already
    if (stream == nullptr) {
      osError = errno;
      cause = CauseFromErrno(osError);
      close(fd);
    }
  }
  if (stream == nullptr) {
    SetOpenError(error, cause, osError, fileName);
    return FALSE;
  }
  m_pStream = stream;
  m_hFile = fd;
  m_bCloseOnDelete = true;
  m_strFileName = fileName;
  return TRUE;
}

UINT CStdioFile::Read(void* buffer, UINT count) {
  if (count == 0) return 0;
  if (m_pStream == nullptr) ThrowNotOpen(m_strFileName);
  size_t done = fread(buffer, 1, count, m_pStream);
  if (done < count && ferror(m_pStream)) {
    int error = errno;
    clearerr(m_pStream);
    ThrowErrno(error, m_strFileName);
  }
  return (UINT)done;
}

void CStdioFile::Write(const void* buffer, UINT count) {
  if (count == 0) return;
  if (m_pStream == nullptr) ThrowNotOpen(m_strFileName);
  if (fwrite(buffer, 1, count, m_pStream) != count) {
    int error = errno;
    clearerr(m_pStream);
    ThrowWriteErrno(error, m_hFile, m_strFileName);
  }
}

ULONGLONG CStdioFile::Seek(LONGLONG offset, UINT from) {
  if (m_pStream == nullptr) ThrowNotOpen(m_strFileName);
  int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : from == end ? SEEK_END : -1;
  if (whence == -1 || fseeko(m_pStream, (off_t)offset, whence) != 0)
    AfxThrowFileException(CFileException::badSeek, whence == -1 ? EINVAL : errno, m_strFileName);
  return GetPosition();
}

ULONGLONG CStdioFile::GetPosition() const {
  if (m_pStream == nullptr) ThrowNotOpen(m_strFileName);
  off_t position = ftello(m_pStream);
  if (position == (off_t)-1) ThrowErrno(errno, m_strFileName);
  return (ULONGLONG)position;
}

ULONGLONG CStdioFile::GetLength() const {
  if (m_pStream == nullptr) ThrowNotOpen(m_strFileName);
  // Written bytes may still sit in the stream's buffer: ask the stream.
  off_t position = ftello(m_pStream);
  if (position == (off_t)-1 || fseeko(m_pStream, 0, SEEK_END) != 0) ThrowErrno(errno, m_strFileName);
  off_t length = ftello(m_pStream);
  if (length == (off_t)-1 || fseeko(m_pStream, position, SEEK_SET) != 0) ThrowErrno(errno, m_strFileName);
  return (ULONGLONG)length;
}

void CStdioFile::SetLength(ULONGLONG newLength) {
  if (m_pStream == nullptr) ThrowNotOpen(m_strFileName);
  Flush();
  CFile::SetLength(newLength);
  if (fseeko(m_pStream, (off_t)newLength, SEEK_SET) != 0) ThrowErrno(errno, m_strFileName);
}

void CStdioFile::Flush() {
  if (m_pStream != nullptr && fflush(m_pStream) != 0) ThrowErrno(errno, m_strFileName);
}

void CStdioFile::Close() {
  if (m_pStream == nullptr) return;
  FILE* stream = m_pStream;
  CString name = m_strFileName;
  m_pStream = nullptr;
  m_hFile = hFileNull;
  m_bCloseOnDelete = false;
  m_strFileName.Empty();
  if (fclose(stream) != 0) ThrowErrno(errno, name);
}

void CStdioFile::Abort() {
  if (m_pStream != nullptr) fclose(m_pStream);
  m_pStream = nullptr;
  m_hFile = hFileNull;
  m_bCloseOnDelete = false;
  m_strFileName.Empty();
}

BOOL CStdioFile::ReadString(CString& line) {
  line.Empty();
  if (m_pStream == nullptr) ThrowNotOpen(m_strFileName);
  char* text = nullptr;
  size_t capacity = 0;
  ssize_t length = getline(&text, &capacity, m_pStream);
  if (length < 0) {
    int error = errno;
    free(text);
    if (ferror(m_pStream)) {
      clearerr(m_pStream);
      ThrowErrno(error, m_strFileName);
    }
    return FALSE;
  }
  if (length > 0 && text[length - 1] == '\n') --length;
  if (length > 0 && text[length - 1] == '\r') --length;
  if (length > INT_MAX) length = INT_MAX;
  line = CString(text, (int)length);
  free(text);
  return TRUE;
}

char* CStdioFile::ReadString(char* buffer, UINT maxLength) {
  if (m_pStream == nullptr) ThrowNotOpen(m_strFileName);
  if (buffer == nullptr || maxLength == 0) return nullptr;
  int size = maxLength > (UINT)INT_MAX ? INT_MAX : (int)maxLength;
  if (fgets(buffer, size, m_pStream) == nullptr) {
    if (ferror(m_pStream)) {
      int error = errno;
      clearerr(m_pStream);
      ThrowErrno(error, m_strFileName);
    }
    return nullptr;
  }
  // The line feed stays, as the text mode of the original gives it: "\r\n" becomes "\n".
  size_t length = strlen(buffer);
  if (length >= 2 && buffer[length - 2] == '\r' && buffer[length - 1] == '\n') {
    buffer[length - 2] = '\n';
    buffer[length - 1] = '\0';
  }
  return buffer;
}

void CStdioFile::WriteString(const char* text) {
  if (m_pStream == nullptr) ThrowNotOpen(m_strFileName);
  if (text == nullptr || text[0] == '\0') return;
  if (fputs(text, m_pStream) == EOF) {
    int error = errno;
    clearerr(m_pStream);
    ThrowWriteErrno(error, m_hFile, m_strFileName);
  }
}

// ---- CMemFile ------------------------------------------------------------------------

CMemFile::CMemFile(UINT growBytes)
    : m_nGrowBytes(growBytes), m_nPosition(0), m_nBufferSize(0), m_nFileSize(0), m_lpBuffer(nullptr),
      m_bAutoDelete(true) {}

CMemFile::CMemFile(BYTE* buffer, UINT bufferSize, UINT growBytes) : CMemFile(growBytes) {
  Attach(buffer, bufferSize, growBytes);
}

CMemFile::~CMemFile() { Close(); }

void CMemFile::Attach(BYTE* buffer, UINT bufferSize, UINT growBytes) {
  Close();
  m_lpBuffer = buffer;
  m_nBufferSize = buffer ? bufferSize : 0;
  // A fixed block holds the file's content; a growable one is only room.
  m_nFileSize = growBytes == 0 ? m_nBufferSize : 0;
  m_nGrowBytes = growBytes;
  m_nPosition = 0;
  m_bAutoDelete = false;
}

BYTE* CMemFile::Detach() {
  BYTE* buffer = m_lpBuffer;
  m_lpBuffer = nullptr;
  m_nBufferSize = 0;
  m_nFileSize = 0;
  m_nPosition = 0;
  return buffer;
}

BOOL CMemFile::Open(const char* fileName, UINT, CFileException* error) {
  SetOpenError(error, CFileException::generic, EINVAL, fileName);
  return FALSE;
}

void CMemFile::GrowFile(ULONGLONG newLength) {
  if (newLength <= m_nBufferSize) return;
  // A caller's fixed block cannot grow: the file is full.
  if (m_nGrowBytes == 0) AfxThrowFileException(CFileException::diskFull, ENOSPC, m_strFileName);
  // Whole steps of m_nGrowBytes, and at least half again the old size, so
  // that many small writes copy the block only a few times.
  ULONGLONG wanted = m_nBufferSize + m_nBufferSize / 2;
  if (wanted < newLength) wanted = newLength;
  if (wanted > (ULONGLONG)SIZE_MAX - m_nGrowBytes) AfxThrowMemoryException();
  wanted = (wanted + m_nGrowBytes - 1) / m_nGrowBytes * m_nGrowBytes;
  BYTE* block;
  if (m_bAutoDelete) {
    block = static_cast<BYTE*>(realloc(m_lpBuffer, (size_t)wanted));
  } else {
    // The attached block belongs to the caller: move to a block of our own.
    block = static_cast<BYTE*>(malloc((size_t)wanted));
    if (block != nullptr && m_lpBuffer != nullptr) memcpy(block, m_lpBuffer, (size_t)m_nFileSize);
  }
  if (block == nullptr) AfxThrowMemoryException();
  m_lpBuffer = block;
  m_bAutoDelete = true;
  m_nBufferSize = wanted;
}

UINT CMemFile::Read(void* buffer, UINT count) {
  if (count == 0 || m_nPosition >= m_nFileSize) return 0;
  ULONGLONG available = m_nFileSize - m_nPosition;
  UINT done = available < count ? (UINT)available : count;
  memcpy(buffer, m_lpBuffer + m_nPosition, done);
  m_nPosition += done;
  return done;
}

void CMemFile::Write(const void* buffer, UINT count) {
  if (count == 0) return;
  ULONGLONG end = m_nPosition + count;
  if (end < m_nPosition) AfxThrowMemoryException();
  GrowFile(end);
  if (m_nPosition > m_nFileSize) memset(m_lpBuffer + m_nFileSize, 0, (size_t)(m_nPosition - m_nFileSize));
  memcpy(m_lpBuffer + m_nPosition, buffer, count);
  m_nPosition = end;
  if (end > m_nFileSize) m_nFileSize = end;
}

ULONGLONG CMemFile::Seek(LONGLONG offset, UINT from) {
  LONGLONG base = from == begin ? 0 : from == current ? (LONGLONG)m_nPosition : from == end ? (LONGLONG)m_nFileSize : -1;
  if (base < 0) AfxThrowFileException(CFileException::badSeek, EINVAL, m_strFileName);
  LONGLONG position;
  if (__builtin_add_overflow(base, offset, &position) || position < 0)
    AfxThrowFileException(CFileException::badSeek, EINVAL, m_strFileName);
  m_nPosition = (ULONGLONG)position;  // may lie past the end; a write fills the gap with zeros
  return m_nPosition;
}

ULONGLONG CMemFile::GetPosition() const { return m_nPosition; }

ULONGLONG CMemFile::GetLength() const { return m_nFileSize; }

void CMemFile::SetLength(ULONGLONG newLength) {
  GrowFile(newLength);
  if (newLength > m_nFileSize) memset(m_lpBuffer + m_nFileSize, 0, (size_t)(newLength - m_nFileSize));
  m_nFileSize = newLength;
  if (m_nPosition > newLength) m_nPosition = newLength;
}

void CMemFile::Flush() {}

void CMemFile::Close() {
  if (m_lpBuffer != nullptr && m_bAutoDelete) free(m_lpBuffer);
  m_lpBuffer = nullptr;
  m_nBufferSize = 0;
  m_nFileSize = 0;
  m_nPosition = 0;
  m_bAutoDelete = true;
}

void CMemFile::Abort() { Close(); }

void CMemFile::LockRange(ULONGLONG, ULONGLONG) {
  AfxThrowFileException(CFileException::generic, ENOTSUP, m_strFileName);
}

void CMemFile::UnlockRange(ULONGLONG, ULONGLONG) {
  AfxThrowFileException(CFileException::generic, ENOTSUP, m_strFileName);
}
