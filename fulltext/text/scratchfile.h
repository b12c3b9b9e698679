// Scratch files of index building: a new file in the temporary folder,
// written in order through a buffer and read back in order from any offset.
// The file is removed when its owner goes, whatever happened before. Holds
// only what the writer put there; no stored format of the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/types.h"

class CScratchFile {
 public:
  CScratchFile() = default;
  ~CScratchFile() { Remove(); }
  CScratchFile(const CScratchFile&) = delete;
  CScratchFile& operator=(const CScratchFile&) = delete;

  // A new empty file in the temporary folder, open for reading and
  // writing; false when none can be made.
  bool Create();
  // Closes and deletes the file (nothing when there is none).
  void Remove();
  int Fd() const { return m_fd; }
  const std::string& Path() const { return m_path; }

 private:
  int m_fd = 0;
  std::string m_path;
};

// Appends from `offset` on. Put returns false after the first failed write
// (or a buffer that could not be had); later calls do nothing.
class CScratchWriter {
 public:
  CScratchWriter() = default;
  ~CScratchWriter() { delete[] m_buffer; }
  CScratchWriter(const CScratchWriter&) = delete;
  CScratchWriter& operator=(const CScratchWriter&) = delete;

  bool Start(int fd, int64_t offset, size_t bufferBytes);
  bool Put(const void* bytes, size_t count) {
    if (count <= m_size - m_used && m_ok) {
      memcpy(m_buffer + m_used, bytes, count);
      m_used += count;
      return true;
    }
    return PutSlow(bytes, count);
  }
  bool PutU8(BYTE v) { return Put(&v, 1); }
  bool PutU16(WORD v) {
    BYTE b[2] = {(BYTE)v, (BYTE)(v >> 8)};
    return Put(b, 2);
  }
  bool PutU32(DWORD v) {
    BYTE b[4] = {(BYTE)v, (BYTE)(v >> 8), (BYTE)(v >> 16), (BYTE)(v >> 24)};
    return Put(b, 4);
  }
  // Writes what is gathered; false when this or an earlier write failed.
  bool Flush();
  // The position after the last byte put.
  int64_t Position() const { return m_offset + (int64_t)m_used; }
  bool Ok() const { return m_ok; }

 private:
  bool PutSlow(const void* bytes, size_t count);

  int m_fd = 0;
  int64_t m_offset = 0;  // where the buffer's first byte goes
  BYTE* m_buffer = nullptr;
  size_t m_size = 0, m_used = 0;
  bool m_ok = false;
};

// Reads [begin, end) in order. Get fails at the end and after a failed
// read; Failed tells the two apart.
class CScratchReader {
 public:
  CScratchReader() = default;
  ~CScratchReader() { delete[] m_buffer; }
  CScratchReader(const CScratchReader&) = delete;
  CScratchReader& operator=(const CScratchReader&) = delete;

  bool Start(int fd, int64_t begin, int64_t end, size_t bufferBytes);
  bool Get(void* bytes, size_t count) {
    if (count <= m_fill - m_pos) {
      memcpy(bytes, m_buffer + m_pos, count);
      m_pos += count;
      return true;
    }
    return GetSlow(bytes, count);
  }
  bool GetU8(BYTE& v) { return Get(&v, 1); }
  bool GetU16(WORD& v) {
    BYTE b[2];
    if (!Get(b, 2)) return false;
    v = (WORD)(b[0] | (b[1] << 8));
    return true;
  }
  bool GetU32(DWORD& v) {
    BYTE b[4];
    if (!Get(b, 4)) return false;
    v = (DWORD)b[0] | ((DWORD)b[1] << 8) | ((DWORD)b[2] << 16) | ((DWORD)b[3] << 24);
    return true;
  }
  bool AtEnd() const { return m_pos == m_fill && m_next >= m_end; }
  bool Failed() const { return m_failed; }

 private:
  bool Refill();
  bool GetSlow(void* bytes, size_t count);

  int m_fd = 0;
  int64_t m_next = 0, m_end = 0;  // file range not yet read
  BYTE* m_buffer = nullptr;
  size_t m_size = 0, m_fill = 0, m_pos = 0;
  bool m_failed = false;
};
