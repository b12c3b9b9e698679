// Test helper: a CFile over a std::vector, optionally handing out at most a
// few bytes per Read (as a socket does), and archive round-trip helpers.
// Only tests include this header.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/carchive.h"
#include "platform/cfile.h"

namespace qeltest {

class CVecFile : public CFile {
 public:
  CVecFile() = default;
  explicit CVecFile(std::vector<BYTE> data, UINT maxRead = 0) : m_data(std::move(data)), m_maxRead(maxRead) {}

  UINT Read(void* buffer, UINT count) override {
    size_t n = std::min<size_t>(count, m_data.size() - m_pos);
    if (m_maxRead != 0) n = std::min<size_t>(n, m_maxRead);
    if (n > 0) memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    ++m_reads;
    return (UINT)n;
  }
  void Write(const void* buffer, UINT count) override {
    const BYTE* p = static_cast<const BYTE*>(buffer);
    if (m_pos + count > m_data.size()) m_data.resize(m_pos + count);
    std::copy(p, p + count, m_data.begin() + (std::ptrdiff_t)m_pos);
    m_pos += count;
    ++m_writes;
  }
  ULONGLONG Seek(LONGLONG offset, UINT from) override {
    LONGLONG base = from == begin ? 0 : from == current ? (LONGLONG)m_pos : (LONGLONG)m_data.size();
    if (base + offset < 0) AfxThrowFileException(CFileException::badSeek);
    m_pos = (size_t)(base + offset);
    return m_pos;
  }
  ULONGLONG GetPosition() const override { return m_pos; }
  ULONGLONG GetLength() const override { return m_data.size(); }
  void Flush() override {}
  void Close() override {}

  std::vector<BYTE> m_data;
  size_t m_pos = 0;
  UINT m_maxRead = 0;
  int m_reads = 0;
  int m_writes = 0;
};

// The bytes a storing archive produces.
inline std::vector<BYTE> Store(const std::function<void(CArchive&)>& write) {
  CVecFile file;
  {
    CArchive ar(&file, CArchive::store);
    write(ar);
  }
  return file.m_data;
}

// Runs read over a loading archive of the bytes.
inline void Load(const std::vector<BYTE>& bytes, const std::function<void(CArchive&)>& read,
                 UINT maxRead = 0) {
  CVecFile file(bytes, maxRead);
  CArchive ar(&file, CArchive::load);
  read(ar);
}

inline std::vector<BYTE> Bytes(std::initializer_list<int> values) {
  std::vector<BYTE> out;
  for (int v : values) out.push_back((BYTE)v);
  return out;
}

inline void Append(std::vector<BYTE>& out, const std::vector<BYTE>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

inline void AppendText(std::vector<BYTE>& out, const char* text) {
  out.insert(out.end(), text, text + strlen(text));
}

}  // namespace qeltest
