// KEY=value environment: lookups, changes, archive form and the enciphered
// block in a block file.
// Invariant: while there is a buffer it holds at least m_nLength + 2 bytes and
// the two bytes at m_nLength are zero, so every walk over the pairs ends
// inside the buffer even when a stored block lacks its last zero byte.
#include "dbcore/field/dbenv.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "dbcore/field/corekey.h"
#include "dbcore/field/des.h"
#include "dbcore/storage/blockfile.h"
#include "dbcore/util/memory.h"

namespace {

// SaveEnv puts this byte first and ReadEnv tests for it; with another value, blocks already stored
// enciphered would be taken for plain pairs.
const BYTE ENCIPHERED_MARK = 0x2A;

// A zeroed buffer for `capacity` bytes plus the two guard bytes.
char* AllocBuffer(LONG capacity) {
  return static_cast<char*>(Mem_Malloc(static_cast<size_t>(capacity) + 2));
}

}  // namespace

CDBEnv::CDBEnv() : m_pBuffer(nullptr), m_nLength(0), m_nCapacity(0) {}

// Releases the buffer, so of two environments sharing one after operator=, one must be detached
// with SetNull before both are destroyed.
CDBEnv::~CDBEnv() { Free(); }

void CDBEnv::Free() {
  Mem_Free(m_pBuffer);
  SetNull();
}

void CDBEnv::SetNull() {
  m_pBuffer = nullptr;
  m_nLength = 0;
  m_nCapacity = 0;
}

CDBEnv& CDBEnv::operator=(const CDBEnv& other) {
  m_pBuffer = other.m_pBuffer;
  m_nLength = other.m_nLength;
  m_nCapacity = other.m_nCapacity;
  return *this;
}

// Steps over one pair and its zero byte: with "A=1", "B=22" and length 9, `pos` goes 0, 4, 9 and
// the next call returns null. If the last pair lacks its zero, `pos` ends one past the length,
// which also ends the walk.
const char* CDBEnv::GetNextEnvPair(int& pos) const {
  if (m_pBuffer == nullptr || pos < 0 || pos >= m_nLength) return nullptr;
  const char* pair = m_pBuffer + pos;
  pos += static_cast<int>(strnlen(pair, static_cast<size_t>(m_nLength - pos))) + 1;
  return pair;
}

int CDBEnv::FindPair(const char* key) const {
  if (m_pBuffer == nullptr || key == nullptr) return -1;
  const size_t keyLen = strlen(key);
  // Unlike GetNextEnvPair, the search stops at the first empty pair, so nothing behind a double
  // zero is found.
  for (int pos = 0; pos < m_nLength && m_pBuffer[pos] != '\0';) {
    if (strncmp(m_pBuffer + pos, key, keyLen) == 0) return pos;
    pos += static_cast<int>(strnlen(m_pBuffer + pos, static_cast<size_t>(m_nLength - pos))) + 1;
  }
  return -1;
}

const char* CDBEnv::GetEnv(const char* key) const {
  const int pos = FindPair(key);
  return pos < 0 ? nullptr : m_pBuffer + pos + strlen(key);
}

void CDBEnv::RemoveEnv(const char* key) {
  const int pos = FindPair(key);
  if (pos < 0) return;
  // The pair's size includes its zero byte, cut back to what the buffer holds when the last pair
  // has none: "KEY=value" alone with length 9 would count 10 and is cut to 9, which keeps the
  // memmove count from going negative.
  const LONG pairSize = static_cast<LONG>(
      std::min<size_t>(strnlen(m_pBuffer + pos, m_nLength - pos) + 1, static_cast<size_t>(m_nLength - pos)));
  memmove(m_pBuffer + pos, m_pBuffer + pos + pairSize, m_nLength - pos - pairSize);
  m_nLength -= pairSize;
  m_pBuffer[m_nLength] = m_pBuffer[m_nLength + 1] = '\0';
}

// Removes the old pair, then appends the new one at the end, so a replaced pair changes its place.
// `key` and `value` must not point into this buffer: the removal shifts its bytes and growing
// frees it before they are copied.
int CDBEnv::AddEnv(const char* key, const char* value) {
  if (key == nullptr) return 0;
  if (value == nullptr) value = "";
  const int pos = FindPair(key);
  if (pos >= 0) {
    const LONG pairSize =
        static_cast<LONG>(std::min<size_t>(strnlen(m_pBuffer + pos, m_nLength - pos) + 1,
                                           static_cast<size_t>(m_nLength - pos)));
    memmove(m_pBuffer + pos, m_pBuffer + pos + pairSize, m_nLength - pos - pairSize);
    m_nLength -= pairSize;
    m_pBuffer[m_nLength] = m_pBuffer[m_nLength + 1] = '\0';
  }
  const size_t keyLen = strlen(key), valueLen = strlen(value);
  // Counted in 64 bits so that the sum cannot wrap before the limit is tested. For "A=" and "1" in
  // an empty environment it is 0 + 2 + 1 + 2 = 5, which gives a capacity of 261 and a final length
  // of 4.
  const long long needed = static_cast<long long>(m_nLength) + keyLen + valueLen + 2;
  // Leaves room for the 256 spare bytes and the two guard bytes below INT_MAX.
  if (needed > INT_MAX - 256 - 2) return 0;
  if (m_nCapacity < needed) {
    const LONG capacity = static_cast<LONG>(needed + 256);
    char* grown = AllocBuffer(capacity);
    if (grown == nullptr) return 0;
    if (m_pBuffer != nullptr) memcpy(grown, m_pBuffer, m_nLength);
    Mem_Free(m_pBuffer);
    m_pBuffer = grown;
    m_nCapacity = capacity;
  }
  memcpy(m_pBuffer + m_nLength, key, keyLen);
  memcpy(m_pBuffer + m_nLength + keyLen, value, valueLen);
  m_nLength += static_cast<LONG>(keyLen + valueLen);
  m_pBuffer[m_nLength++] = '\0';
  m_pBuffer[m_nLength] = m_pBuffer[m_nLength + 1] = '\0';
  return 1;
}

int CDBEnv::CopyFrom(const CDBEnv& other) {
  // Without this test a self-copy would free its own source.
  if (&other == this) return 1;
  Free();
  if (other.m_pBuffer == nullptr) return 1;
  const LONG capacity = std::max(other.m_nCapacity, other.m_nLength);
  char* copy = AllocBuffer(capacity);
  if (copy == nullptr) return 0;
  memcpy(copy, other.m_pBuffer, other.m_nLength);
  m_pBuffer = copy;
  m_nLength = other.m_nLength;
  m_nCapacity = capacity;
  return 1;
}

void CDBEnv::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_nCapacity << m_nLength;
    if (m_nLength > 0) ar.Write(m_pBuffer, static_cast<UINT>(m_nLength));
    return;
  }
  // The members stay empty until the whole text has been read and copied, so an exception on the
  // way leaves an empty environment.
  Free();
  LONG capacity = 0, length = 0;
  ar >> capacity >> length;
  if (capacity < 0 || length < 0) AfxThrowArchiveException(CArchiveException::generic);
  if (length == 0) return;
  // Read in pieces before allocating the whole, so that a hostile length
  // costs no more memory than the bytes the stream really holds.
  std::vector<char> bytes;
  for (LONG done = 0; done < length;) {
    const UINT piece = static_cast<UINT>(std::min<LONG>(length - done, 65536));
    bytes.resize(static_cast<size_t>(done) + piece);
    if (ar.Read(bytes.data() + done, piece) != piece)
      AfxThrowArchiveException(CArchiveException::endOfFile);
    done += static_cast<LONG>(piece);
  }
  // The stored capacity is only spare room; keep it within reason.
  const long long spare = std::min<long long>(capacity, static_cast<long long>(length) + 65536);
  // With a stored capacity of 0x7F000000 and length 4 this keeps 4 + 65536 = 65540 bytes; a stored
  // capacity below the length is raised to the length.
  const LONG keep = static_cast<LONG>(std::max<long long>(length, spare));
  char* buffer = AllocBuffer(keep);
  if (buffer == nullptr) AfxThrowMemoryException();
  memcpy(buffer, bytes.data(), static_cast<size_t>(length));
  m_pBuffer = buffer;
  m_nLength = length;
  m_nCapacity = keep;
}

int CDBEnv::ReadEnv(CBlockFile* file, unsigned char tag, DWORD address, WORD size) {
  if (address == 0 || size == 0) return 1;
  if (m_nCapacity < size + 2 || m_pBuffer == nullptr) {
    char* buffer = AllocBuffer(size + 2);
    if (buffer == nullptr) return 0;
    Mem_Free(m_pBuffer);
    m_pBuffer = buffer;
    m_nCapacity = size + 2;
  }
  // A reused buffer may hold older, longer content; clearing it with its guard bytes leaves only
  // zeros behind the block's `size` bytes.
  memset(m_pBuffer, 0, static_cast<size_t>(m_nCapacity) + 2);
  m_nLength = size;
  bool read = false;
  try {
    file->Seek(address, CFile::begin);
    read = file->ReadBlock(tag, m_pBuffer, size) != 0;
  } catch (const CException&) {
    read = false;
  }
  if (!read) {
    // Wipes whatever a failed read may have left in the buffer.
    memset(m_pBuffer, 0, static_cast<size_t>(m_nCapacity) + 2);
    m_nLength = 0;
    return 0;
  }
  if (static_cast<BYTE>(m_pBuffer[0]) == ENCIPHERED_MARK) {
    // Goes in as the count of bytes after the mark, block slack included, and comes back as the
    // length of the plain pairs.
    DWORD plainLength = static_cast<DWORD>(size) - 1;
    BYTE* plain = DeEnCrypt(GetCoreKey(), reinterpret_cast<const BYTE*>(m_pBuffer + 1),
                            plainLength, 0);
    if (plain == nullptr) {
      m_pBuffer[0] = '\0';
      m_nLength = 0;
      return 0;
    }
    // The plain length is below the frame's length, so it fits the buffer.
    memset(m_pBuffer, 0, static_cast<size_t>(m_nCapacity) + 2);
    memcpy(m_pBuffer, plain, plainLength);
    Mem_Free(plain);
    m_nLength = static_cast<LONG>(plainLength);
  }
  // Two leading zeros mean an empty block. Otherwise the padding is trimmed down to one closing
  // zero: "A=1", "B=22" and padding in a block of 15 bytes end with length 9.
  if (m_pBuffer[0] == '\0' && m_pBuffer[1] == '\0')
    m_nLength = 0;
  else
    while (m_nLength >= 3 && m_pBuffer[m_nLength - 1] == '\0' && m_pBuffer[m_nLength - 2] == '\0')
      --m_nLength;
  return 1;
}

int CDBEnv::SaveEnv(CBlockFile* file, unsigned char tag, DWORD& address, WORD& size) {
  BYTE* frame = nullptr;
  BYTE* data = nullptr;
  int result = 0;
  try {
    // The zeros make a later ReadEnv report an empty environment; address and size stay, so the
    // block can be used again. Without a block there is nothing to write and the save still
    // succeeds.
    if (m_nLength == 0) {
      if (address != 0 && size != 0) {
        const std::vector<BYTE> zeros(size, 0);
        file->Seek(address, CFile::begin);
        file->WriteData(zeros.data(), size);
      }
      return 1;
    }
    DWORD frameLength = static_cast<DWORD>(m_nLength);
    frame = DeEnCrypt(GetCoreKey(), reinterpret_cast<const BYTE*>(m_pBuffer), frameLength, 1);
    // Mark plus frame: 4 plain bytes are padded to 8 and get a 4-byte length, so n is 1 + 4 + 8 =
    // 13. The owner's size field has 16 bits; a larger n leaves `data` null and the result 0.
    const DWORD n = frameLength + 1;
    if (frame != nullptr && n <= 0xFFFF) data = static_cast<BYTE*>(Mem_Malloc(n));
    if (data != nullptr) {
      data[0] = ENCIPHERED_MARK;
      memcpy(data + 1, frame, frameLength);
      // `size` keeps the allocated length here, not n, so a later, longer text can still use the
      // whole block.
      if (address != 0 && n < size) {
        file->Seek(address, CFile::begin);
        file->WriteData(data, n);
      } else if (address != 0) {
        address = file->RewriteBlock(tag, data, n, address, size);
        size = static_cast<WORD>(n);
      } else {
        // The minimum leaves room to grow: a first n of 13 gets 128 bytes, and later saves up to n
        // = 127 are written in place.
        const DWORD blockLength = std::max<DWORD>(n, DBENV_MINBLOCK);
        address = file->NewBlock(tag, blockLength, data, n);
        size = static_cast<WORD>(blockLength);
      }
      // An address of 0 from RewriteBlock or NewBlock counts as a failed save.
      result = address != 0;
    }
  } catch (const CException&) {
    result = 0;
  }
  // Both buffers are declared outside the try block so that they are released here after an
  // exception too.
  Mem_Free(frame);
  Mem_Free(data);
  return result;
}
