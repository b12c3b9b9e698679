// The byte-stream interface's shared slots and the file stream (see datastream.h).
#include "clients/gav/datastream.h"

#include <climits>

// The counters sit in the base, but each concrete stream's Read and Write must advance them.
uint64_t IDataStream::GetReadCount() { return m_readCount; }
uint64_t IDataStream::GetWriteCount() { return m_writeCount; }

int IDataStream::ResetCounts(uint32_t flags) {
  if (flags & 1) m_readCount = 0;
  if (flags & 2) m_writeCount = 0;
  return 0;
}

CFileStream::CFileStream(FILE* file, bool ownsFile) : m_pFile(file), m_ownsFile(ownsFile) {}

CFileStream::~CFileStream() {
  if (m_ownsFile && m_pFile != nullptr) fclose(m_pFile);
}

// The result is an int, hence the INT_MAX bound. A short fread passes only at the end of the file:
// 10 bytes read with size 16 give 10, then 0. A failed call adds nothing to the count.
int CFileStream::Read(void* buffer, uint32_t size) {
  if (m_pFile == nullptr || size > INT_MAX) return -1;
  const size_t n = fread(buffer, 1, size, m_pFile);
  if (n < size && !feof(m_pFile)) return -1;
  m_readCount += n;
  return static_cast<int>(n);
}

int CFileStream::Write(const void* data, uint32_t size) {
  if (m_pFile == nullptr || size > INT_MAX) return -1;
  const size_t n = fwrite(data, 1, size, m_pFile);
  if (n < size) return -1;
  m_writeCount += n;
  return static_cast<int>(n);
}
