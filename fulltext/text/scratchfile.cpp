// Scratch files of index building (see scratchfile.h).
#include "fulltext/text/scratchfile.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "dbcore/util/tempfile.h"
#include "fulltext/text/textfile.h"

// Makes a temporary file, deletes it again, and moves bytes to and from it through memory buffers.
// The writer gathers bytes until its buffer is full or Flush is called, then writes them at an
// offset it tracks itself; the reader fetches one bufferful at a time from a fixed range. Both
// borrow the descriptor without closing it and need Start first. After the last Put, Flush must
// run, or the bytes still gathered never reach the file.
bool CScratchFile::Create() {
  Remove();
  CString made;
  if (!GetTempFilePath(made, "ftb")) return false;
  try {
    m_path = static_cast<const char*>(made);
  } catch (const std::bad_alloc&) {
    // m_path does not hold the name yet, so Remove could not delete this file later; it has to go
    // here.
    std::remove(static_cast<const char*>(made));
    return false;
  }
  m_fd = OpenFile(m_path.c_str(), "wb+");
  if (!m_fd) {
    std::remove(m_path.c_str());
    m_path.clear();
    return false;
  }
  return true;
}

void CScratchFile::Remove() {
  if (m_fd) CloseFile(m_fd);
  m_fd = 0;
  if (!m_path.empty()) std::remove(m_path.c_str());
  m_path.clear();
}

// ---- writing ---------------------------------------------------------------

bool CScratchWriter::Start(int fd, int64_t offset, size_t bufferBytes) {
  if (m_size < bufferBytes || !m_buffer) {
    delete[] m_buffer;
    m_buffer = new (std::nothrow) BYTE[bufferBytes ? bufferBytes : 1];
    m_size = m_buffer ? (bufferBytes ? bufferBytes : 1) : 0;
  }
  m_fd = fd;
  m_offset = offset;
  m_used = 0;
  m_ok = m_buffer != nullptr && fd != 0;
  return m_ok;
}

bool CScratchWriter::Flush() {
  if (!m_ok) return false;
  if (m_used) {
    // The seek before each write lets other users of the same descriptor move its position between
    // flushes.
    if (Seek64(m_fd, m_offset, 0) != m_offset || WriteItems(m_buffer, (int)m_used, 1, m_fd) != 1) {
      m_ok = false;
      return false;
    }
    m_offset += (int64_t)m_used;
    m_used = 0;
  }
  return true;
}

bool CScratchWriter::PutSlow(const void* bytes, size_t count) {
  const BYTE* p = static_cast<const BYTE*>(bytes);
  while (count && m_ok) {
    if (m_used == m_size && !Flush()) return false;
    // With a buffer of 8 holding 6, a put of 5 copies 2, flushes, then copies 3.
    size_t n = count < m_size - m_used ? count : m_size - m_used;
    memcpy(m_buffer + m_used, p, n);
    m_used += n;
    p += n;
    count -= n;
  }
  return m_ok;
}

// ---- reading ---------------------------------------------------------------

bool CScratchReader::Start(int fd, int64_t begin, int64_t end, size_t bufferBytes) {
  if (m_size < bufferBytes || !m_buffer) {
    delete[] m_buffer;
    m_buffer = new (std::nothrow) BYTE[bufferBytes ? bufferBytes : 1];
    m_size = m_buffer ? (bufferBytes ? bufferBytes : 1) : 0;
  }
  m_fd = fd;
  m_next = begin;
  m_end = end;
  m_fill = m_pos = 0;
  m_failed = m_buffer == nullptr || end < begin;
  return !m_failed;
}

bool CScratchReader::Refill() {
  if (m_failed || m_next >= m_end) return false;
  // The last fill is cut to what remains of the range, so bytes past m_end are never read.
  size_t n = m_end - m_next < (int64_t)m_size ? (size_t)(m_end - m_next) : m_size;
  if (ReadItemsAt(m_buffer, (int)n, 1, m_fd, m_next) != 1) {
    m_failed = true;
    return false;
  }
  m_next += (int64_t)n;
  m_fill = n;
  m_pos = 0;
  return true;
}

bool CScratchReader::GetSlow(void* bytes, size_t count) {
  BYTE* p = static_cast<BYTE*>(bytes);
  while (count) {
    if (m_pos == m_fill && !Refill()) {
      // Ending inside a record is a damaged file, not its end.
      m_failed = true;
      return false;
    }
    size_t n = count < m_fill - m_pos ? count : m_fill - m_pos;
    memcpy(p, m_buffer + m_pos, n);
    m_pos += n;
    p += n;
    count -= n;
  }
  return true;
}

