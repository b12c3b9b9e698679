// The directory archive of tree transfers and the raw file calls under it.
//
// The archive is a sequence of records, no header, no end record (it ends
// where its stream ends); integers big-endian except the two times:
//   directory record: type 2 (4), name length n (4), name ("." for the root,
//                     else the folder's path below the root)
//   file record:      type 1 (4), name length n (4), name (path below the
//                     root, "/" separators), time block length t (4; 8), last
//                     access and last change (4 each, 32-bit little-endian),
//                     data length (8: high then low 32 bits), the data
// Depth first: a folder's record, then its entries in walk order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class IDataStream;
class IPLYNotify;

// The file descriptor, or 0 when the file cannot be opened. "rb" opens for
// reading, "wb" creates or truncates for writing (mode 0666 before umask).
int RawOpen(const char* path, const char* mode);
// Whole elements moved by one read or write of size * count bytes.
size_t RawRead(void* buffer, size_t size, size_t count, int fd);
size_t RawWrite(const void* data, size_t size, size_t count, int fd);
void RawClose(int fd);
// Non-zero at the end of the file.
int RawEof(int fd);

class CFolder {
 public:
  CFolder() = default;
  CFolder(const CFolder&) = delete;
  CFolder& operator=(const CFolder&) = delete;

  // Both stored without trailing "/" and "\".
  void SetPaths(const std::string& folder, const std::string& root);
  void SetNotify(IPLYNotify* notify) { m_pNotify = notify; }
  // Receives one message per failure when set.
  void SetErrorStream(IDataStream* stream) { m_pErrorStream = stream; }
  uint64_t BytesDone() const { return m_bytesDone; }

  // Writes the folder's tree. Files are copied for exactly the length the
  // walk gave (a file that ends early fails the run); links to folders are
  // not walked, other entries that are no regular file are left out. False
  // on a failure or when the notify object cancels.
  bool Serialize(IDataStream* stream);
  // Rebuilds a tree below the root. Every name must stay inside it:
  // relative, no empty, "." or ".." part, no ":"; no symbolic link on the
  // way is followed. True at the clean end of the stream.
  bool Deserialize(IDataStream* stream);

 private:
  bool Progress(uint32_t bytes);
  void Message(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::string m_folder;
  std::string m_root;
  IPLYNotify* m_pNotify = nullptr;
  IDataStream* m_pErrorStream = nullptr;
  uint64_t m_bytesDone = 0;
};
