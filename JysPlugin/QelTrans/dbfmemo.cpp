// DBT and FPT memo files: block reads for the data source, block writes and
// header maintenance for completeness.
#include "JysPlugin/QelTrans/dbfmemo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

// Open sets the lowest bit of the mode before asking, so from there only the odd cases are
// reached: 2 becomes 3 ("r+b"), 4 becomes 5 ("rb"), 8 becomes 9 ("w+b").
const char* DbfOpenModeText(int mode) {
  switch (mode) {
    case 1: return "b";
    case 2: return "r+";
    case 3: return "r+b";
    case 4: return "r";
    case 5: return "rb";
    case 8: return "w+";
    case 9: return "w+b";
    default: return "r";
  }
}

namespace {

uint32_t BigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void PutBigEndian32(uint8_t* p, uint32_t value) {
  p[0] = uint8_t(value >> 24), p[1] = uint8_t(value >> 16), p[2] = uint8_t(value >> 8), p[3] = uint8_t(value);
}

}  // namespace

// Reads go through pread on the stream's descriptor (no seek, no stdio
// buffer to refill for every block); writes flush, so reads see them.
bool DbtMemoFile::ReadAt(int64_t offset, void* buffer, size_t count) const {
  if (!m_stream || offset < 0) return false;
  const int fd = fileno(m_stream);
  size_t done = 0;
  while (done < count) {
    // pread may deliver less than asked, so the loop goes on behind what it has. Zero means the
    // end of the file and fails like an error.
    const ssize_t got = pread(fd, static_cast<uint8_t*>(buffer) + done, count - done, off_t(offset + int64_t(done)));
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
}

bool DbtMemoFile::WriteAt(int64_t offset, const void* buffer, size_t count) {
  if (!m_stream || fseeko(m_stream, off_t(offset), SEEK_SET) != 0) return false;
  // The flush runs even after a short fwrite, and both must succeed. Without it ReadAt, which
  // bypasses the stream's buffer, would miss the new bytes.
  const bool ok = fwrite(buffer, 1, count, m_stream) == count;
  return fflush(m_stream) == 0 && ok;
}

// The stream's own position, which WriteAt moves and ReadAt does not.
int64_t DbtMemoFile::Position() const { return m_stream ? int64_t(ftello(m_stream)) : 0; }

int64_t DbtMemoFile::Length() const {
  if (!m_stream) return 0;
  if (m_readOnlyLength >= 0) return m_readOnlyLength;
  struct stat info;
  if (fstat(fileno(m_stream), &info) != 0) return 0;
  return int64_t(info.st_size);
}

bool DbtMemoFile::Open(const char* path, int mode) {
  if (!path) return false;
  m_path = path;
  if (m_open || m_stream) DbtMemoFile::Close();
  const char* openMode = DbfOpenModeText(mode | 1);
  m_stream = fopen(path, openMode);
  if (!m_stream) return false;
  // A file opened only to read keeps its length (one system call less per memo).
  m_readOnlyLength = -1;
  // Length() asks the system here only because the field was just set to -1; with an older value
  // in it, it would return the previous file's length.
  if (!strchr(openMode, '+') && !strchr(openMode, 'w')) m_readOnlyLength = Length();
  // A block size of zero must not get past this point, since the block reads and writes divide by
  // it.
  if (!ReadHeader() || m_blockSize <= 0) {
    fclose(m_stream);
    m_stream = nullptr;
    m_header.reset();
    return false;
  }
  m_open = true;
  return true;
}

void DbtMemoFile::Close() {
  if (m_stream) fclose(m_stream);
  m_stream = nullptr;
  m_open = false;
  m_readOnlyLength = -1;
  m_header.reset();
}

bool DbtMemoFile::ReadHeader() {
  if (!m_header) m_header = std::make_unique<uint8_t[]>(24);
  if (!ReadAt(0, m_header.get(), 24)) return false;
  // Little-endian in bytes 20 and 21: 00 04 gives 1024. Zero stands for 512.
  const int32_t size = m_header[20] | m_header[21] << 8;
  m_blockSize = size == 0 ? 512 : size;
  return true;
}

bool DbtMemoFile::WriteHeader() { return m_header && WriteAt(0, m_header.get(), 24); }

// Block 0 or a closed file leaves both outputs as they were. Any other failure gives length 0 and
// empty data.
void DbtMemoFile::ReadBlock(uint64_t block, uint32_t& length, std::unique_ptr<uint8_t[]>& data) {
  if (!m_open || block == 0) return;
  data.reset();
  const uint64_t start = block * uint64_t(m_blockSize);
  const int64_t fileLength = Length();
  // Dividing back detects a product that overflowed 64 bits, which could otherwise land on a valid
  // offset.
  if (start / uint64_t(m_blockSize) != block || start >= uint64_t(fileLength)) {
    length = 0;
    return;
  }
  // The memo ends at the first 0x1A (kept as a zero and counted) or at the
  // end of the file; it never runs past 4 GiB.
  const uint64_t available64 = uint64_t(fileLength) - start;
  // The cap keeps the memo's length within the 32 bits of `length`.
  const size_t available = available64 > 0xFFFFFFFEu ? 0xFFFFFFFEu : size_t(available64);
  // Read straight into the growing memo, a chunk at a time; one byte more
  // than the memo is kept for the terminating zero.
  const size_t chunk = size_t(m_blockSize) < 4096 ? 4096 : size_t(m_blockSize);
  size_t capacity = std::min(chunk, available) + 1;
  auto memo = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  size_t used = 0;
  while (used < available) {
    const size_t want = std::min(chunk, available - used);
    // With 512-byte blocks and 10000 bytes to the file's end, the capacity starts at 4097, grows
    // to 8194 for the second chunk and to 16388 for the third.
    if (used + want + 1 > capacity) {
      const size_t grown = std::max(capacity * 2, used + want + 1);
      auto bigger = std::make_unique_for_overwrite<uint8_t[]>(grown);
      memcpy(bigger.get(), memo.get(), used);
      memo = std::move(bigger);
      capacity = grown;
    }
    if (!ReadAt(int64_t(start + used), memo.get() + used, want)) {
      length = 0;
      return;
    }
    // Only the new chunk is searched, as the earlier ones held no end mark. "hello" and its mark
    // give a length of 6, while a memo cut by the file's end has no such extra byte.
    if (uint8_t* end = static_cast<uint8_t*>(memchr(memo.get() + used, 0x1A, want))) {
      *end = 0;
      used = size_t(end - memo.get()) + 1;
      break;
    }
    used += want;
  }
  memo[used] = 0;
  length = uint32_t(used);
  data = std::move(memo);
}

// Block 0 changes nothing. When another block yields no data, the buffer becomes an empty string
// and `length` keeps the caller's value.
void DbtMemoFile::ReadBlockInto(uint64_t block, uint32_t& length, uint8_t* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return;
  if (block != 0) buffer[0] = 0;
  std::unique_ptr<uint8_t[]> data;
  uint32_t got = 0;
  ReadBlock(block, got, data);
  if (!data) return;
  // One byte stays reserved for the zero: "hello" into a buffer of 4 gives "hel" and length 3.
  const size_t copy = std::min<size_t>(got, capacity - 1);
  memcpy(buffer, data.get(), copy);
  buffer[copy] = 0;
  length = uint32_t(copy);
}

// `block` goes in as the memo's present block, 0 for a new memo, and comes out as the block that
// holds it now. An empty memo only sets it to 0; the old text stays in the file.
void DbtMemoFile::WriteBlock(uint32_t& block, uint32_t length, const uint8_t* data) {
  if (!m_open) return;
  if (length == 0) {
    block = 0;
    return;
  }
  const uint64_t size = uint64_t(m_blockSize);
  const uint8_t end = 0x1A;
  if (block > 0) {
    std::unique_ptr<uint8_t[]> old;
    uint32_t oldLength = 0;
    ReadBlock(block, oldLength, old);
    const uint64_t room = (uint64_t(oldLength) + 1 + size - 1) / size * size - 1;
    // An old memo that could not be read leaves `old` empty, and the text then goes to new blocks
    // at the end.
    if (old && length <= room) {
      if (WriteAt(int64_t(block * size), data, length)) WriteAt(int64_t(block * size + length), &end, 1);
      return;
    }
  }
  // Read again so that the next free block comes from the file, not from a count advanced by an
  // earlier failed write.
  if (!ReadHeader()) return;
  const uint32_t next = uint32_t(m_header[0] | m_header[1] << 8 | m_header[2] << 16 | uint32_t(m_header[3]) << 24);
  // The end mark takes a byte too: with 512-byte blocks, 511 bytes of text need one block and 512
  // need two.
  const uint32_t grown = next + uint32_t((uint64_t(length) + 1 + size - 1) / size);
  for (int i = 0; i < 4; ++i) m_header[i] = uint8_t(grown >> (8 * i));
  // Text first, header after it: if this fails, the file's next free block is unchanged and the
  // caller keeps its old block number.
  if (!WriteAt(int64_t(next * size), data, length) || !WriteAt(int64_t(next * size + length), &end, 1)) return;
  WriteHeader();
  block = next;
}

bool FptMemoFile::Open(const char* path, int mode) {
  if (!path) return false;
  m_path = path;
  if (m_open) Close();
  return DbtMemoFile::Open(path, mode) && m_blockSize > 0;
}

void FptMemoFile::Close() {
  // A failed Open has already closed its stream, so there is nothing to do unless the file is
  // open.
  if (m_open) DbtMemoFile::Close();
}

bool FptMemoFile::ReadHeader() {
  if (!ReadAt(0, m_fptHeader, 8)) return false;
  m_nextFree = BigEndian32(m_fptHeader);
  // Big-endian, unlike DBT: 00 40 gives 64. Zero gets no default here.
  m_blockSize = int32_t(m_fptHeader[6] << 8 | m_fptHeader[7]);
  return true;
}

bool FptMemoFile::WriteHeader() { return WriteAt(0, m_fptHeader, 8); }

// Here the length is stored in the block's second word, so no end mark is searched for. The first
// word is not looked at.
void FptMemoFile::ReadBlock(uint64_t block, uint32_t& length, std::unique_ptr<uint8_t[]>& data) {
  if (block == 0) return;
  data.reset();
  if (!m_open) return;
  const uint64_t start = block * uint64_t(m_blockSize);
  const int64_t fileLength = Length();
  uint8_t word[4];
  if (start / uint64_t(m_blockSize) != block || start + 8 > uint64_t(fileLength) || !ReadAt(int64_t(start + 4), word, 4)) {
    length = 0;
    return;
  }
  // The stored length is signed; one past the file's end is cut to what is there.
  const int32_t stored = int32_t(BigEndian32(word));
  // An empty memo and a stored length above 0x7FFFFFFF both end here, with length 0 and no data,
  // just like a failed read.
  if (stored <= 0) {
    length = 0;
    return;
  }
  const uint64_t count = std::min<uint64_t>(uint64_t(stored), uint64_t(fileLength) - (start + 8));
  auto buffer = std::make_unique<uint8_t[]>(size_t(count) + 1);
  if (count > 0 && !ReadAt(int64_t(start + 8), buffer.get(), size_t(count))) {
    length = 0;
    return;
  }
  // The terminating zero is not counted in `length`.
  buffer[count] = 0;
  length = uint32_t(count);
  data = std::move(buffer);
}

void FptMemoFile::ReadBlockInto(uint64_t block, uint32_t& length, uint8_t* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return;
  // Cleared for block 0 too, unlike the DBT version.
  buffer[0] = 0;
  std::unique_ptr<uint8_t[]> data;
  uint32_t got = 0;
  ReadBlock(block, got, data);
  if (!data) return;
  const size_t copy = std::min<size_t>(got, capacity - 1);
  memcpy(buffer, data.get(), copy);
  buffer[copy] = 0;
  length = uint32_t(copy);
}

void FptMemoFile::WriteBlock(uint32_t& block, uint32_t length, const uint8_t* data) {
  if (!m_open) return;
  if (length == 0 || !data) {
    block = 0;
    return;
  }
  const uint64_t size = uint64_t(m_blockSize);
  uint8_t word[8];
  if (block > 0) {
    if (!ReadAt(int64_t(block * size + 4), word, 4)) return;
    const uint64_t old = BigEndian32(word);
    // The eight leading bytes share the blocks with the text: with 64-byte blocks, an old length
    // of 100 occupies two, so up to 120 bytes can be rewritten in place.
    const uint64_t room = (old + 8 + size - 1) / size * size - 8;
    if (length <= room) {
      // Only the length word is replaced; the block's first word stays as it was.
      PutBigEndian32(word, length);
      if (WriteAt(int64_t(block * size + 4), word, 4)) WriteAt(int64_t(block * size + 8), data, length);
      return;
    }
  }
  if (!ReadHeader()) return;
  const uint32_t next = m_nextFree;
  m_nextFree = next + uint32_t((uint64_t(length) + 8 + size - 1) / size);
  PutBigEndian32(m_fptHeader, m_nextFree);
  PutBigEndian32(word, 1);
  PutBigEndian32(word + 4, length);
  // As with DBT, the header follows only once the memo is written, and the next call's ReadHeader
  // discards an m_nextFree advanced in vain.
  if (!WriteAt(int64_t(next * size), word, 8) || !WriteAt(int64_t(next * size + 8), data, length)) return;
  WriteHeader();
  block = next;
}
