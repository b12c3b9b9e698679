// The directory archive (see folderarchive.h).
#include "clients/gav/folderarchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "clients/gav/datastream.h"
#include "clients/gav/gavfs.h"
#include "clients/gav/gvtypes.h"
#include "commlib/src/fs.h"
#include "commlib/src/os/win32/FileFinder.h"
#include "commlib/src/text.h"

namespace {

// Size of the copy buffer in both directions. Deserialize also reads a time block of up to LIMIT -
// 1 bytes into that buffer, so LIMIT must not grow past BLOCK.
const uint32_t BLOCK = 32768;
const uint32_t LIMIT = 32768;  // names and time blocks must stay below it
#ifdef QEL_GAV_OLDER
const size_t OLDER_NAME_LIMIT = 560;
#endif
const uint32_t TYPE_FILE = 1;
const uint32_t TYPE_DIR = 2;
const char SERIALIZE[] = "CFolder::Serialize";
const char DESERIALIZE[] = "CFolder::Deserialize";

// Shifts from the top byte down: 0x0102 is appended as 00 00 01 02. The counter is signed so that
// the loop can end below zero.
void PutBE32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
}
// Used for the two file times alone, so a QEL_GAV_OLDER build has no caller for it, nor for LE32.
[[maybe_unused]] void PutLE32(std::string& out, uint32_t v) {
  for (int s = 0; s <= 24; s += 8) out.push_back(static_cast<char>(v >> s));
}
// Each byte is widened before its shift; a byte of 0x80 or more would otherwise be shifted into
// the sign bit of an int.
uint32_t BE32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
[[maybe_unused]] uint32_t LE32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// n bytes, looping over short reads: n, fewer at the end of the stream, or -1.
int ReadExact(IDataStream* stream, void* buffer, uint32_t n) {
  char* p = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < n) {
    const int got = stream->Read(p + done, n - done);
    if (got < 0) return -1;
    // Zero means the stream has ended. The short total lets Deserialize tell an end between
    // records (0) from one inside a field (1 to n - 1).
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return static_cast<int>(done);
}

// Does not loop as ReadExact does: a stream that takes only part of the data counts as failed. n
// must fit an int for the comparison to hold.
bool WriteAll(IDataStream* stream, const void* data, size_t n) {
  return stream->Write(data, static_cast<uint32_t>(n)) == static_cast<int>(n);
}

// The parts of an archive name, or false when one would leave the root.
bool SplitName(const std::string& name, std::vector<std::string>& parts) {
  parts.clear();
  // A NUL would cut the C string later given to openat, so the name checked would differ from the
  // name opened. The colon test refuses drive letters such as "c:/x".
  if (name.empty() || name.find('\0') != std::string::npos || name.find(':') != std::string::npos) return false;
  size_t i = 0;
  for (;;) {
    const size_t end = name.find_first_of("/\\", i);
    const std::string part = name.substr(i, end == std::string::npos ? std::string::npos : end - i);
    // An empty part catches a leading, doubled or trailing separator: "/abs" starts with one, "d/"
    // ends with one. On true, parts therefore holds at least one entry, which Deserialize relies
    // on for back() and size() - 1.
    if (part.empty() || part == "." || part == "..") return false;
    parts.push_back(part);
    if (end == std::string::npos) return true;
    i = end + 1;
  }
}

// Walks (making them when asked) the folders below dir, no link followed;
// the last one's descriptor or -1. The caller closes it; dir stays open.
int OpenFolders(int dir, const std::vector<std::string>& parts, size_t count, bool make) {
  // The walk closes each descriptor as it steps down, so it starts on a duplicate and leaves the
  // caller's open. With count 0 the duplicate itself is the result.
  int fd = dup(dir);
  for (size_t i = 0; fd >= 0 && i < count; ++i) {
    // EEXIST is no failure here: whether the existing entry is a real folder is decided by the
    // openat below.
    if (make && mkdirat(fd, parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
      close(fd);
      return -1;
    }
    // O_NOFOLLOW guards only the last component of a path, which is why the parts are opened one
    // at a time, each relative to the folder before it.
    const int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

}  // namespace

int RawOpen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return 0;
  int fd = -1;
  // Any other mode leaves fd at -1 and ends as the failure value 0.
  if (strcmp(mode, "rb") == 0)
    fd = open(path, O_RDONLY | O_CLOEXEC);
  else if (strcmp(mode, "wb") == 0)
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd < 0 ? 0 : fd;
}

// Zero stands for both the end of the file and an error. With size 1, as Serialize calls it, the
// result is a byte count that may be short, so the caller loops. The zero size check also guards
// the division.
size_t RawRead(void* buffer, size_t size, size_t count, int fd) {
  if (size == 0) return 0;
  ssize_t n;
  do n = read(fd, buffer, size * count);
  while (n < 0 && errno == EINTR);
  return n <= 0 ? 0 : static_cast<size_t>(n) / size;
}

size_t RawWrite(const void* data, size_t size, size_t count, int fd) {
  if (size == 0) return 0;
  ssize_t n;
  do n = write(fd, data, size * count);
  while (n < 0 && errno == EINTR);
  return n <= 0 ? 0 : static_cast<size_t>(n) / size;
}

// Takes RawOpen's failure value 0 without closing anything.
void RawClose(int fd) {
  if (fd > 0) close(fd);
}

// Compares the current offset with the file's size without reading. A descriptor that cannot seek,
// such as a pipe, reports the end at once.
int RawEof(int fd) {
  struct stat st;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0 || fstat(fd, &st) != 0) return 1;
  return at >= st.st_size ? 1 : 0;
}

void CFolder::SetPaths(const std::string& folder, const std::string& root) {
  m_folder = RTrim(folder, "/\\");
  m_root = RTrim(root, "/\\");
}

// Adds and reports first, then asks for a cancel, so a cancel raised inside OnProgress stops the
// run at that same block. Without a notify object it still counts.
bool CFolder::Progress(uint32_t bytes) {
  m_bytesDone += bytes;
  if (m_pNotify == nullptr) return true;
  m_pNotify->OnProgress(m_bytesDone);
  return !m_pNotify->IsCancelled();
}

void CFolder::Message(const char* format, ...) {
  if (m_pErrorStream == nullptr) return;
  char text[512];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have had. A message of 600 bytes is sent as
  // the 511 that fit, without the closing NUL.
  if (n > 0) m_pErrorStream->Write(text, static_cast<uint32_t>(std::min<int>(n, sizeof text - 1)));
}

bool CFolder::Serialize(IDataStream* stream) {
  if (stream == nullptr) return false;
  FileFinder finder;
  // The search starts before the record is written, so a folder that cannot be listed leaves no
  // record behind.
  if (!finder.FindFirst((m_folder + "/*").c_str())) return false;
  // With root "/a/src", folder "/a/src/d" gives "/d" and then "d"; the root itself gives an empty
  // name and becomes ".".
  std::string name = m_folder.size() > m_root.size() ? m_folder.substr(m_root.size()) : std::string();
  name = LTrim(name, "/\\");
  if (name.empty()) name = ".";
  std::string record;
  PutBE32(record, TYPE_DIR);
  PutBE32(record, static_cast<uint32_t>(name.size()));
  record += name;
  if (!WriteAll(stream, record.data(), record.size())) {
    Message("向pStream写入数据时发生错误: function: %s\n", SERIALIZE);
    return false;
  }
  std::vector<char> block(BLOCK);
  for (bool more = true; more; more = finder.FindNext()) {
    if (finder.IsDots()) continue;
    const std::string path = finder.GetFilePath();
    if (finder.IsDirectory()) {
      if (finder.IsSymLink()) continue;  // a link to a folder could loop
      // Each subfolder gets its own CFolder with the same root, so its names stay relative to the
      // top. The byte total is handed down and taken back, which keeps progress rising across the
      // whole tree.
      CFolder child;
      child.SetPaths(path, m_root);
      child.SetNotify(m_pNotify);
      child.SetErrorStream(m_pErrorStream);
      child.m_bytesDone = m_bytesDone;
      const bool ok = child.Serialize(stream);
      m_bytesDone = child.m_bytesDone;
      if (!ok) return false;
      continue;
    }
    struct stat st;
    // stat follows links, so a link to a regular file passes, while a dangling link, a pipe or a
    // device is skipped without failing the run.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The extra 1 skips the separator after the root: "/a/src/d/f" under "/a/src" becomes "d/f".
    const std::string fileName = ReplaceSeparators(path.substr(m_root.size() + 1), '/');
    if (fileName.size() >= LIMIT) return false;  // no reader would take it
#ifdef QEL_GAV_OLDER
    // The older record buffer holds a 16-byte head and the name in 576 bytes.
    if (fileName.size() > OLDER_NAME_LIMIT) {
      Message("文件名太长: %s; function: %s\n", fileName.c_str(), SERIALIZE);
      return false;
    }
#endif
    // This length goes out ahead of the data, so exactly this many bytes must follow or the reader
    // would take file data for the next record.
    uint64_t left = static_cast<uint64_t>(finder.GetFileSize());
    record.clear();
    PutBE32(record, TYPE_FILE);
    PutBE32(record, static_cast<uint32_t>(fileName.size()));
    record += fileName;
#ifndef QEL_GAV_OLDER  // the older file record has no time block
    PutBE32(record, 8);
    PutLE32(record, static_cast<uint32_t>(GvTime32(st.st_atime)));
    PutLE32(record, static_cast<uint32_t>(GvTime32(st.st_mtime)));
#endif
    PutBE32(record, static_cast<uint32_t>(left >> 32));
    PutBE32(record, static_cast<uint32_t>(left));
    const int fd = RawOpen(path.c_str(), "rb");
    if (fd == 0) return false;
    bool ok = true, first = true;
    // The body runs once even for an empty file, because the record's head is written inside it. A
    // file of 100000 bytes takes three blocks of 32768 and one of 1696.
    do {
      const uint32_t want = left < BLOCK ? static_cast<uint32_t>(left) : BLOCK;
      uint32_t got = 0;
      while (got < want) {
        const size_t n = RawRead(block.data() + got, 1, want - got, fd);
        if (n == 0) break;
        got += static_cast<uint32_t>(n);
      }
      if (got < want) {  // the file ended before its announced length
        Message("读取文件数据时出错: function: %s; errno: %d\n", SERIALIZE, errno);
        ok = false;
        break;
      }
      left -= got;
      // Reported after the read but before the write, so a cancel at the first block leaves
      // nothing of this file in the stream.
      if (!Progress(got)) {
        ok = false;
        break;
      }
      // The head waits for the first block and goes out with it in one Write; a file whose first
      // block cannot be read adds no bytes.
      if (first) {
        record.append(block.data(), got);
        ok = WriteAll(stream, record.data(), record.size());
        first = false;
      } else {
        ok = WriteAll(stream, block.data(), got);
      }
      if (!ok) Message("向pStream写数据时出错: function: %s\n", SERIALIZE);
    } while (ok && left > 0);
    RawClose(fd);
    if (!ok) return false;
  }
  return true;
}

bool CFolder::Deserialize(IDataStream* stream) {
  if (stream == nullptr) return false;
  int rootFd = -1;
  // Holds a reference, not a copy, since rootFd is still -1 here and is set later by openRoot.
  struct CCloser {
    int& fd;
    ~CCloser() {
      if (fd >= 0) close(fd);
    }
  } closer{rootFd};
  // The root exists (made when missing) and is held open: every name is
  // resolved below this descriptor.
  auto openRoot = [&]() -> bool {
    // Opened on the first valid record, so an empty archive, or one whose first name is refused,
    // creates no root folder.
    if (rootFd >= 0) return true;
    const std::string root = m_root.empty() ? "/" : m_root;
    if (!DirExists(root.c_str()) && !CreateDirs(root.c_str())) return false;
    rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return rootFd >= 0;
  };
  std::vector<char> buffer(BLOCK);
  std::vector<std::string> parts;
  for (;;) {
    unsigned char word[8];
    const int typeBytes = ReadExact(stream, word, 4);
    if (typeBytes == 0) return true;  // the archive is complete
    if (typeBytes != 4) return false;
    const uint32_t type = BE32(word);
    // An unknown type has no length to skip by, so reading goes on with the next four bytes as a
    // type.
    if (type != TYPE_DIR && type != TYPE_FILE) continue;
    if (ReadExact(stream, word, 4) != 4) return false;
    const uint32_t nameLength = BE32(word);
    // Checked before the string is allocated, so a corrupt length cannot ask for gigabytes.
    if (nameLength >= LIMIT) return false;
    std::string name(nameLength, '\0');
    if (ReadExact(stream, name.data(), nameLength) != static_cast<int>(nameLength)) return false;
    const std::string shown = m_root + "/" + name;
    if (type == TYPE_DIR) {
      // SplitName refuses ".", so the root's own record is told apart first; openRoot has then
      // done all it needs.
      const bool isRoot = name == ".";
      if ((!isRoot && !SplitName(name, parts)) || !openRoot()) {
        Message("创建目录失败: %s; function: %s\n", shown.c_str(), DESERIALIZE);
        return false;
      }
      if (isRoot) continue;
      const int fd = OpenFolders(rootFd, parts, parts.size(), true);
      if (fd < 0) {
        Message("创建目录失败: %s; function: %s\n", shown.c_str(), DESERIALIZE);
        return false;
      }
      close(fd);
      continue;
    }
    if (!SplitName(name, parts) || !openRoot()) {
      Message("以二进制写方式打开文件失败: %s; function: %s\n", shown.c_str(), DESERIALIZE);
      return false;
    }
    // All parts but the last are folders. They are made when missing, so a file record needs no
    // directory record before it.
    const int dirFd = OpenFolders(rootFd, parts, parts.size() - 1, true);
    if (dirFd < 0) {
      Message("创建目录失败: %s; function: %s\n", GetParentPath(shown).c_str(), DESERIALIZE);
      return false;
    }
    struct CDirCloser {
      int fd;
      ~CDirCloser() { close(fd); }
    } dirCloser{dirFd};
#ifndef QEL_GAV_OLDER  // the older file record has no time block
    if (ReadExact(stream, word, 4) != 4) return false;
    const uint32_t timeLength = BE32(word);
    // The lower bound covers the two times read below, the upper one keeps the block inside the
    // buffer. Bytes after the first eight are read and ignored.
    if (timeLength < 8 || timeLength >= LIMIT) return false;
    if (ReadExact(stream, buffer.data(), timeLength) != static_cast<int>(timeLength)) return false;
    const unsigned char* times = reinterpret_cast<const unsigned char*>(buffer.data());
    const int32_t accessed = static_cast<int32_t>(LE32(times));
    const int32_t modified = static_cast<int32_t>(LE32(times + 4));
#endif
    if (ReadExact(stream, word, 8) != 8) return false;
    uint64_t left = (static_cast<uint64_t>(BE32(word)) << 32) | BE32(word + 4);
    // O_NOFOLLOW makes a link under the final name an error instead of writing through it. An
    // existing regular file is emptied before its data arrives.
    const int fd = openat(dirFd, parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      Message("以二进制写方式打开文件失败: %s; function: %s\n", shown.c_str(), DESERIALIZE);
      return false;
    }
    bool ok = true;
    while (left > 0) {
      const uint32_t want = left < BLOCK ? static_cast<uint32_t>(left) : BLOCK;
      const int got = ReadExact(stream, buffer.data(), want);
      // Comes before the length check, so the bytes of a cut last block still count as progress.
      if (got > 0 && !Progress(static_cast<uint32_t>(got))) {
        ok = false;
        break;
      }
      if (got != static_cast<int>(want)) {
        Message("从pStream读数据时发生错误: function: %s\n", DESERIALIZE);
        ok = false;
        break;
      }
      if (RawWrite(buffer.data(), 1, want, fd) != want) {
        Message("写文件时出错: function: %s\n", DESERIALIZE);
        ok = false;
        break;
      }
      left -= want;
    }
#ifndef QEL_GAV_OLDER  // older files keep the time of their writing
    // Set after the last write, which would otherwise move the change time again; access time
    // first, then change time.
    const struct timespec stamps[2] = {{accessed, 0}, {modified, 0}};
    futimens(fd, stamps);
#endif
    close(fd);
    if (!ok) return false;
  }
}
