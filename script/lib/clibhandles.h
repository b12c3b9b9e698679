// The descriptors and streams that pages open through CLLIO and CStdIO: one
// table for the process, so handles outlive the request that opened them (a
// later request may use them) and only what pages opened can be reached by
// the numbers pages pass. A call holds what it uses, so a close by another
// request never frees a file under a running call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace clib {

struct Descriptor {
  explicit Descriptor(int descriptor) : fd(descriptor) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
  bool binary = false;  // the translation mode pages set; nothing is translated
};

struct Stream {
  explicit Stream(FILE* f) : file(f) {}
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  FILE* file;
};

// Whether one more handle may be opened ([CLib] MaxOpen of JYScript.ini, 256
// by default, descriptors and streams together).
bool HasRoom();
// Puts an open descriptor into the table; closes it and gives -1 when the
// table is full.
int AddDescriptor(int fd, bool binary);
// The descriptor of that number when a page opened it, else null.
std::shared_ptr<Descriptor> FindDescriptor(int32_t fd);
// Takes the descriptor out of the table: 0, or -1 when pages did not open it.
// The file is closed when the last call using it ends.
int RemoveDescriptor(int32_t fd);

// A new stream handle (small, never 0), or 0 when the table is full (the
// stream is closed then).
int32_t AddStream(FILE* file);
std::shared_ptr<Stream> FindStream(int32_t handle);
// Takes the stream out: fclose's result when no call is using it, else 0
// (closed when that call ends); EOF for an unknown handle.
int RemoveStream(int32_t handle);

// Closes everything pages left open (engine shut-down).
void CloseAll();

// Random file-name characters from the system's secure source.
std::string RandomNameCharacters(size_t count);

}  // namespace clib
