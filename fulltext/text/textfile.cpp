// Engine file access over POSIX descriptors, the short-write question and
// the write that asks it.
#include "fulltext/text/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

// ---- default layer ---------------------------------------------------------

int CTextFileLayer::Open(const char* path, int flags, int permission) {
  int fd;
  // A signal can interrupt the open before it finishes; that is no failure, so the call is
  // repeated.
  do fd = open(path, flags | O_CLOEXEC, permission);
  while (fd < 0 && errno == EINTR);
  if (fd == 0) {
    // 0 means "no file" to the engine: move the descriptor up.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    // Descriptor 0 is closed even if the duplication failed; the caller then gets -1 and nothing
    // stays open.
    close(fd);
    fd = moved;
  }
  return fd;
}

long long CTextFileLayer::Read(int fd, void* buffer, size_t count) {
  ssize_t n;
  do n = read(fd, buffer, count);
  while (n < 0 && errno == EINTR);
  return n;
}

long long CTextFileLayer::ReadAt(int fd, void* buffer, size_t count, int64_t offset) {
  // Two calls, so this version moves the file position and is not atomic towards other users of
  // the descriptor.
  if (Seek(fd, offset, SEEK_SET) != offset) return -1;
  return Read(fd, buffer, count);
}

long long CTextFileLayer::Write(int fd, const void* buffer, size_t count) {
  ssize_t n;
  do n = write(fd, buffer, count);
  while (n < 0 && errno == EINTR);
  return n;
}

int64_t CTextFileLayer::Seek(int fd, int64_t offset, int whence) { return lseek(fd, (off_t)offset, whence); }

int64_t CTextFileLayer::Size(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? (int64_t)st.st_size : -1;
}

int CTextFileLayer::Truncate(int fd, int64_t length) { return ftruncate(fd, (off_t)length); }

int CTextFileLayer::Close(int fd) { return close(fd); }

namespace {

// The POSIX calls; a positioned read is one call that leaves the position.
class CPosixFileLayer : public CTextFileLayer {
 public:
  // pread takes the offset with the call, so a sequential reader of the same descriptor keeps its
  // place.
  long long ReadAt(int fd, void* buffer, size_t count, int64_t offset) override {
    ssize_t n;
    do n = pread(fd, buffer, count, (off_t)offset);
    while (n < 0 && errno == EINTR);
    return n;
  }
};

CPosixFileLayer g_defaultLayer;
// The functions below reach files through this pointer, apart from one fcntl query; it is never
// null, as SetTextFileLayer puts the default back for null.
CTextFileLayer* g_layer = &g_defaultLayer;

int AnswerAbort(void*, const char*, const char*) { return DISKFULL_ABORT; }

// Guards the handler and its context together, so that a handler is never called with another
// one's context.
std::mutex g_handlerLock;
DISKFULL_HANDLER g_handler = &AnswerAbort;
void* g_handlerContext = nullptr;

// Moves count bytes, going on after partial transfers; the bytes moved.
template <class Op>
size_t MoveAll(Op op, size_t count) {
  // `op` gets the bytes already done and the bytes left. For 10 bytes, a transfer of 6 is followed
  // by a call with (6, 4). Zero or a negative result ends the loop, so callers see an error only
  // as a smaller total.
  size_t done = 0;
  while (done < count) {
    long long n = op(done, count - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
  return done;
}

size_t ReadAll(int fd, void* buffer, size_t count) {
  char* p = static_cast<char*>(buffer);
  return MoveAll([&](size_t at, size_t left) { return g_layer->Read(fd, p + at, left); }, count);
}

size_t ReadAllAt(int fd, void* buffer, size_t count, int64_t offset) {
  char* p = static_cast<char*>(buffer);
  // A positioned read of a file that comes back short has met its end.
  bool ended = false;
  // Remembering the short read saves the extra call that would only return 0 at the end of the
  // file.
  return MoveAll(
      [&](size_t at, size_t left) -> long long {
        if (ended) return 0;
        long long n = g_layer->ReadAt(fd, p + at, left, offset + (int64_t)at);
        ended = n >= 0 && (size_t)n < left;
        return n;
      },
      count);
}

size_t WriteAll(int fd, const void* buffer, size_t count) {
  const char* p = static_cast<const char*>(buffer);
  return MoveAll([&](size_t at, size_t left) { return g_layer->Write(fd, p + at, left); }, count);
}

}  // namespace

CTextFileLayer* SetTextFileLayer(CTextFileLayer* layer) {
  CTextFileLayer* old = g_layer;
  g_layer = layer ? layer : &g_defaultLayer;
  // The default layer is reported as null, so the result can be handed back to this function to
  // restore the earlier state.
  return old == &g_defaultLayer ? nullptr : old;
}

// ---- descriptors -------------------------------------------------------------

int OpenFile(const char* path, const char* mode) {
  if (!path || !mode) return 0;
  bool r = strchr(mode, 'r') != nullptr;
  bool w = strchr(mode, 'w') != nullptr;
  bool a = strchr(mode, 'a') != nullptr;
  bool plus = strchr(mode, '+') != nullptr;
  // Exactly one of r, w and a must be given; "rw" or "+" alone opens nothing.
  if ((r && w) || (a && (r || w)) || !(r || w || a)) return 0;
  int flags;
  if (r)
    flags = plus ? O_RDWR : O_RDONLY;
  else if (w)
    flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
  else
    flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
  // Created files get the ordinary permissions, narrowed by the umask.
  int fd = g_layer->Open(path, flags, 0666);
  // Failure becomes 0, the engine's "no file", which the functions below turn away.
  return fd > 0 ? fd : 0;
}

int ReadItems(void* buffer, int size, int count, int fd) {
  if (fd <= 0 || !buffer || size <= 0 || count <= 0) return 0;
  size_t total = (size_t)size * (size_t)count;
  // Only whole items count: 40 bytes read of 3 items of 16 give 2, though the position has moved
  // by all 40.
  return (int)(ReadAll(fd, buffer, total) / (size_t)size);
}

int ReadItemsAt(void* buffer, int size, int count, int fd, int64_t offset) {
  if (fd <= 0 || !buffer || size <= 0 || count <= 0 || offset < 0) return 0;
  size_t total = (size_t)size * (size_t)count;
  return (int)(ReadAllAt(fd, buffer, total, offset) / (size_t)size);
}

int WriteItems(const void* buffer, int size, int count, int fd) {
  if (fd <= 0 || !buffer || size <= 0 || count <= 0) return 0;
  size_t total = (size_t)size * (size_t)count;
  return (int)(WriteAll(fd, buffer, total) / (size_t)size);
}

int64_t Seek64(int fd, int64_t offset, int origin) {
  if (fd <= 0) return -1;
  // Maps the engine's 0, 1 and 2 to the system's names; any other origin fails without moving the
  // position.
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  return g_layer->Seek(fd, offset, whence);
}

int64_t Tell64(int fd) { return fd > 0 ? g_layer->Seek(fd, 0, SEEK_CUR) : -1; }

int64_t FileSize64(int fd) { return fd > 0 ? g_layer->Size(fd) : -1; }

int CloseFile(int fd) { return fd > 0 && g_layer->Close(fd) == 0 ? 0 : -1; }

// Compares position and size without reading, so it can tell the end before a read has failed; -1
// means that either is unknown.
int AtEof(int fd) {
  int64_t pos = Tell64(fd);
  int64_t size = FileSize64(fd);
  if (pos < 0 || size < 0) return -1;
  return pos >= size ? 1 : 0;
}

// ---- short writes --------------------------------------------------------------

DISKFULL_HANDLER SetDiskFullHandler(DISKFULL_HANDLER handler, void* context, void** oldContext) {
  std::lock_guard<std::mutex> hold(g_handlerLock);
  // As with the file layer, the built-in answer is reported as null, so passing the result back
  // restores it.
  DISKFULL_HANDLER old = g_handler == &AnswerAbort ? nullptr : g_handler;
  if (oldContext) *oldContext = g_handlerContext;
  g_handler = handler ? handler : &AnswerAbort;
  g_handlerContext = handler ? context : nullptr;
  return old;
}

int AskDiskFull() {
  DISKFULL_HANDLER handler;
  void* context;
  {
    // Copies the pair and releases the lock before the call. A handler may thus take its time or
    // call SetDiskFullHandler itself without a deadlock.
    std::lock_guard<std::mutex> hold(g_handlerLock);
    handler = g_handler;
    context = g_handlerContext;
  }
  int answer = handler(context, "文件写错误,可能是磁盘已满", "警告");
  // An answer other than retry or ignore counts as abort.
  return (answer == DISKFULL_RETRY || answer == DISKFULL_IGNORE) ? answer : DISKFULL_ABORT;
}

bool WriteOrAskDiskFull(int fd, const void* buffer, size_t count) {
  if (fd <= 0 || (!buffer && count)) return false;
  if (count == 0) return true;
  int64_t size = FileSize64(fd);
  int flags = fcntl(fd, F_GETFL);
  // An appending descriptor writes at the end of the file wherever its position is, so the start
  // is the size there.
  int64_t start = (flags >= 0 && (flags & O_APPEND)) ? size : Tell64(fd);
  if (start < 0 || size < 0) return false;

  // Bytes this write may overwrite, kept so that giving up can put them back.
  std::vector<char> old;
  if (start < size) {
    // With a size of 100 and a start of 90, a write of 25 bytes overlaps 10 old ones, and a write
    // of 4 overlaps 4.
    int64_t overlap = size - start;
    if ((uint64_t)overlap > count) overlap = (int64_t)count;
    try {
      old.resize((size_t)overlap);
    } catch (const std::bad_alloc&) {
      return false;
    }
    // Reading the old bytes moved the position, so it goes back to the start. If they cannot be
    // kept, nothing is written at all.
    if (ReadAll(fd, old.data(), old.size()) != old.size() || Seek64(fd, start, 0) != start) return false;
  }

  for (;;) {
    if (WriteAll(fd, buffer, count) == count) return true;
    // Ignore is handled like abort here: both leave the loop, undo the write and return false.
    if (AskDiskFull() != DISKFULL_RETRY) break;
    // Drop what the short write added, so that an appending descriptor
    // writes the bytes once more at the same place.
    if (FileSize64(fd) > size && g_layer->Truncate(fd, size) != 0) break;
    // The retry writes the whole buffer again from the start, not just the part that was missing.
    if (Seek64(fd, start, 0) != start) break;
  }
  // Giving up puts the overwritten bytes back, then cuts off what was added past the old size,
  // then restores the position. Each step is tried even if an earlier one failed.
  if (!old.empty() && Seek64(fd, start, 0) == start) WriteAll(fd, old.data(), old.size());
  if (FileSize64(fd) > size) g_layer->Truncate(fd, size);
  Seek64(fd, start, 0);
  return false;
}
