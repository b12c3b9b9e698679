// The memo files beside a DBF table: DBT (dBase; a memo runs from the start
// of its block to the first 0x1A) and FPT (FoxPro; each memo block starts
// with its type and length).
//
// DBT header, little-endian:          FPT header, big-endian:
//   0  4  next free block               0  4  next free block
//   4 16  kept                          4  2  kept
//  20  2  block size (0 means 512)      6  2  block size (0: unusable)
//  22  2  kept
// FPT memo block at block x block size: 0 4 record type (1 = text, not
// read), 4 4 data length (big-endian), 8 the data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// The C open-mode text of a mode whose bits are binary (1), update (2),
// read (4) and create (8).
const char* DbfOpenModeText(int mode);

class DbtMemoFile {
 public:
  DbtMemoFile() = default;
  DbtMemoFile(const DbtMemoFile&) = delete;
  DbtMemoFile& operator=(const DbtMemoFile&) = delete;
  virtual ~DbtMemoFile() { DbtMemoFile::Close(); }

  // The stream's position; 0 without a stream.
  int64_t Position() const;
  // The file's length in bytes; 0 without a stream.
  int64_t Length() const;
  // Opens `path` with `mode` (bit 1 added) and reads the header; a file that
  // cannot be opened or whose header cannot be read stays closed.
  virtual bool Open(const char* path, int mode);
  virtual void Close();
  bool IsOpen() const { return m_open; }
  virtual int Kind() const { return 1; }
  // The memo of `block` in a new buffer (one zero byte past `length`), or
  // `data` null when there is none; block 0 or a closed file reads nothing.
  virtual void ReadBlock(uint64_t block, uint32_t& length, std::unique_ptr<uint8_t[]>& data);
  // As ReadBlock into `buffer` of `capacity` bytes, memo and a zero; a memo
  // longer than the buffer is cut to fit.
  virtual void ReadBlockInto(uint64_t block, uint32_t& length, uint8_t* buffer, size_t capacity);
  // Rewrites the memo of `block` in place when it fits, else appends it and
  // answers its new block in `block`; length 0 sets `block` to 0.
  virtual void WriteBlock(uint32_t& block, uint32_t length, const uint8_t* data);
  const std::string& Path() const { return m_path; }
  virtual bool ReadHeader();
  virtual bool WriteHeader();
  int32_t BlockSize() const { return m_blockSize; }

 protected:
  bool ReadAt(int64_t offset, void* buffer, size_t count) const;
  bool WriteAt(int64_t offset, const void* buffer, size_t count);

  std::unique_ptr<uint8_t[]> m_header;  // 24 bytes once read
  FILE* m_stream = nullptr;
  std::string m_path;
  bool m_open = false;
  int32_t m_blockSize = 0;
  int64_t m_readOnlyLength = -1;  // the length of a file opened to read only
};

class FptMemoFile : public DbtMemoFile {
 public:
  ~FptMemoFile() override { FptMemoFile::Close(); }
  bool Open(const char* path, int mode) override;
  void Close() override;
  int Kind() const override { return 4; }
  void ReadBlock(uint64_t block, uint32_t& length, std::unique_ptr<uint8_t[]>& data) override;
  void ReadBlockInto(uint64_t block, uint32_t& length, uint8_t* buffer, size_t capacity) override;
  void WriteBlock(uint32_t& block, uint32_t length, const uint8_t* data) override;
  bool ReadHeader() override;
  bool WriteHeader() override;
  uint32_t NextFreeBlock() const { return m_nextFree; }

 private:
  uint32_t m_nextFree = 0;
  uint8_t m_fptHeader[8] = {};
};
