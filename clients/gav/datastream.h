// IDataStream, the file-transfer client's byte-stream interface, and
// CFileStream, its form over a C runtime file. No virtual destructor: each
// owner destroys the concrete stream it made.
#pragma once

#include <cstdint>
#include <cstdio>

class IDataStream {
 public:
  // Bytes placed in the buffer / taken, or -1.
  virtual int Read(void* buffer, uint32_t size) = 0;
  virtual int Write(const void* data, uint32_t size) = 0;
  virtual uint64_t GetReadCount();
  virtual uint64_t GetWriteCount();
  // Flag 1 clears the read count, flag 2 the write count; returns 0.
  virtual int ResetCounts(uint32_t flags);

 protected:
  IDataStream() = default;
  ~IDataStream() = default;

  uint64_t m_readCount = 0;
  uint64_t m_writeCount = 0;
};

class CFileStream final : public IDataStream {
 public:
  // With ownsFile the stream closes the file when it is destroyed.
  CFileStream(FILE* file, bool ownsFile);
  ~CFileStream();
  CFileStream(const CFileStream&) = delete;
  CFileStream& operator=(const CFileStream&) = delete;

  // A short read before the end of the file, or a short write, gives -1.
  int Read(void* buffer, uint32_t size) override;
  int Write(const void* data, uint32_t size) override;
  FILE* File() const { return m_pFile; }

 private:
  FILE* m_pFile;
  bool m_ownsFile;
};
