// File access of the full-text engine: descriptors with 64-bit offsets over
// the POSIX low-level calls, opened with C-library mode letters, and the
// question asked when a write to an index file falls short. Index files are
// read and written only through these functions.
//
// A descriptor is a positive number; 0 stands for no file. Text mode ("b"
// absent) reads and writes the bytes unchanged, as binary mode does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

// Opens `path`. Mode letters count wherever they stand in `mode`:
//   "r" read only (the file must exist)   "r+" read and write
//   "w" write only, create, truncate      "w+" read and write, create, truncate
//   "a" write only, append, create        "a+" read and write, append, create
//   "b" binary
// "r" with "w", "a" with "r" or "w", or none of the three is invalid.
// Returns the descriptor, or 0 when the mode is invalid or the open fails.
int OpenFile(const char* path, const char* mode);
// Reads (writes) size * count bytes; returns the bytes moved divided by
// `size`. Bad arguments or descriptor 0 give 0.
int ReadItems(void* buffer, int size, int count, int fd);
int WriteItems(const void* buffer, int size, int count, int fd);
// Reads size * count bytes from `offset` on, as a seek there and a read do,
// except that the file position afterwards is not defined (the default layer
// leaves it alone). Returns the bytes moved divided by `size`; bad
// arguments, descriptor 0 or a failed seek give 0.
int ReadItemsAt(void* buffer, int size, int count, int fd, int64_t offset);
// 64-bit seek (origin 0 start, 1 current, 2 end); the new position or -1.
int64_t Seek64(int fd, int64_t offset, int origin);
int64_t Tell64(int fd);
// The file's size, or -1; the position does not move.
int64_t FileSize64(int fd);
// 0 on success, -1 on failure (descriptor 0 included).
int CloseFile(int fd);
// 1 at or past the end, 0 before it, -1 on failure.
int AtEof(int fd);

// ---- the short-write question ---------------------------------------------

#define DISKFULL_ABORT 1
#define DISKFULL_RETRY 2
#define DISKFULL_IGNORE 3

// Answers the question with DISKFULL_ABORT, DISKFULL_RETRY or
// DISKFULL_IGNORE; any other answer counts as Abort. `context` is the value
// given with the handler.
typedef int (*DISKFULL_HANDLER)(void* context, const char* text, const char* caption);

// Installs the process-wide handler (null restores the default, which
// answers Abort) and returns the previous one (null for the default), with
// its context in *oldContext when asked.
DISKFULL_HANDLER SetDiskFullHandler(DISKFULL_HANDLER handler, void* context, void** oldContext = nullptr);
// Asks "文件写错误,可能是磁盘已满" titled "警告" through the handler: 2 Retry,
// 3 Ignore, 1 Abort.
int AskDiskFull();

// Writes `count` bytes at the current position, asking AskDiskFull after
// every short write: Retry seeks back to where the write began and writes the
// same bytes again; any other answer puts the file back as it was before the
// write (bytes overwritten restored, growth cut off), leaves the position at
// the start of the write and returns false. True when everything was written.
bool WriteOrAskDiskFull(int fd, const void* buffer, size_t count);

// ---- replaceable file layer ------------------------------------------------

// The calls under the functions above. Tests replace it to make writes fail;
// the default goes to POSIX. Swapped only while no engine file is in use.
class CTextFileLayer {
 public:
  virtual ~CTextFileLayer() = default;
  virtual int Open(const char* path, int flags, int permission);
  virtual long long Read(int fd, void* buffer, size_t count);
  // A read at `offset`: here a Seek and a Read through this layer, so a
  // layer that replaces those sees it; the default layer reads in one call.
  virtual long long ReadAt(int fd, void* buffer, size_t count, int64_t offset);
  virtual long long Write(int fd, const void* buffer, size_t count);
  virtual int64_t Seek(int fd, int64_t offset, int whence);
  virtual int64_t Size(int fd);
  virtual int Truncate(int fd, int64_t length);
  virtual int Close(int fd);
};

// Installs `layer` (null restores the default) and returns the previous one
// (null for the default).
CTextFileLayer* SetTextFileLayer(CTextFileLayer* layer);
