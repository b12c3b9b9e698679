// Socket and chunk streams (see netstreams.h).
#include "clients/gav/netstreams.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "clients/net/netsocket.h"
#include "platform/winsock.h"

namespace {

// A full payload starts at offset 8 and ends at 8 + 32768 = 32776, so this size must stay at or
// above that when the chunk size or the offset changes.
const uint32_t BUFFER_SIZE = 33792;
const uint32_t PAYLOAD_OFFSET = 8;  // the header goes into the 5 bytes before it
const uint32_t HEADER_SIZE = 5;

}  // namespace

int CSocketStream::Read(void* buffer, uint32_t size) {
  if (m_pSocket == nullptr) return -1;
  const int n = winsock::recv(m_pSocket->m_hSocket, buffer, size > INT_MAX ? INT_MAX : static_cast<int>(size), 0);
  if (n < 0) return -1;
  m_readCount += static_cast<uint32_t>(n);
  return n;
}

int CSocketStream::Write(const void* data, uint32_t size) {
  // The result is an int, so a size above INT_MAX could not be reported and is refused before
  // anything is sent.
  if (m_pSocket == nullptr || size > INT_MAX) return -1;
  const char* p = static_cast<const char*>(data);
  uint32_t left = size;
  while (left > 0) {
    const int n = winsock::send(m_pSocket->m_hSocket, p, static_cast<int>(left), 0);
    // A result of 0 also counts as failure, since the loop would otherwise make no progress. Bytes
    // sent before the failure are not added to m_writeCount.
    if (n <= 0) return -1;
    p += n;
    left -= static_cast<uint32_t>(n);
  }
  m_writeCount += size;
  return static_cast<int>(size);
}

CChunkStream::CChunkStream(CNetSocket* socket, int mode) : m_pSocket(socket), m_mode(mode) {
  // Only the buffer of the chosen mode exists. Read and Write take a null buffer to mean the wrong
  // mode or a closed stream and return 0.
  if (mode == MODE_READ) m_pRead = new char[BUFFER_SIZE];
  if (mode == MODE_WRITE) m_pWrite = new char[BUFFER_SIZE];
}

// Only frees memory: pending bytes go out in Close, so a writer has to call that first.
CChunkStream::~CChunkStream() {
  delete[] m_pRead;
  delete[] m_pWrite;
}

// Header and payload leave in one SendAll. A length of 32768 is written as the bytes 0, 0, 128, 0.
// A payload from outside the buffer is copied over the gathering area, so m_pending must be 0 by
// then; Write sends the gathered bytes first for that reason.
bool CChunkStream::SendChunk(char kind, const void* payload, uint32_t length) {
  char* head = m_pWrite + PAYLOAD_OFFSET - HEADER_SIZE;
  head[0] = kind;
  head[1] = static_cast<char>(length >> 24);
  head[2] = static_cast<char>(length >> 16);
  head[3] = static_cast<char>(length >> 8);
  head[4] = static_cast<char>(length);
  if (payload != m_pWrite + PAYLOAD_OFFSET) memcpy(m_pWrite + PAYLOAD_OFFSET, payload, length);
  const int total = static_cast<int>(HEADER_SIZE + length);
  return m_pSocket != nullptr && m_pSocket->SendAll(head, total, 0) == total;
}

int CChunkStream::Write(const void* data, uint32_t size) {
  if (m_pWrite == nullptr) return 0;
  const char* p = static_cast<const char*>(data);
  uint32_t taken = 0;
  for (;;) {
    // The sum is taken in 64 bits because a size near 4 GB would wrap to a small number and pass
    // the test. The strict comparison keeps m_pending below CHUNK_SIZE: exactly 32768 bytes are
    // sent, not held.
    if (static_cast<uint64_t>(m_pending) + size < CHUNK_SIZE) {
      memcpy(m_pWrite + PAYLOAD_OFFSET + m_pending, p, size);
      m_pending += size;
      taken += size;
      break;
    }
    if (m_pending > 0) {
      const uint32_t pending = m_pending;
      // Cleared before the send, so a failed send drops these bytes and Close does not send them
      // again.
      m_pending = 0;
      if (!SendChunk('B', m_pWrite + PAYLOAD_OFFSET, pending)) break;
    }
    if (size >= CHUNK_SIZE) {
      if (!SendChunk('B', p, CHUNK_SIZE)) break;
      p += CHUNK_SIZE;
      size -= CHUNK_SIZE;
      taken += CHUNK_SIZE;
    }
  }
  m_writeCount += taken;
  return static_cast<int>(taken > INT_MAX ? INT_MAX : taken);
}

int CChunkStream::Read(void* buffer, uint32_t size) {
  if (m_pRead == nullptr) return 0;
  char* out = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    if (m_readPos >= m_readEnd) {
      // Checked only once the buffer is used up, so the payload of an "E" chunk is still delivered
      // before the data ends.
      if (m_lastSeen || m_pSocket == nullptr) break;
      unsigned char head[HEADER_SIZE];
      // The first byte alone tells the end of the data (the writer closed
      // between chunks) from a connection that failed.
      const bool aborted = m_pSocket->m_pAbort != nullptr && *m_pSocket->m_pAbort != 0;
      const int first = aborted ? -1 : winsock::recv(m_pSocket->m_hSocket, head, 1, 0);
      if (first != 1) {
        if (first < 0) m_failed = true;
        m_lastSeen = true;
        break;
      }
      if (m_pSocket->ReceiveAll(head + 1, 4, 0) != 4) {
        m_failed = m_lastSeen = true;
        break;
      }
      // The bytes are unsigned, so 128 in the third place gives 32768 and is not sign-extended.
      const uint32_t length = (uint32_t(head[1]) << 24) | (uint32_t(head[2]) << 16) | (uint32_t(head[3]) << 8) | head[4];
      if (length > CHUNK_SIZE) {  // a writer never sends more: refused, nothing read past the buffer
        m_failed = m_lastSeen = true;
        m_readPos = m_readEnd = 0;
        break;
      }
      // A payload that arrives incomplete is dropped whole; the caller still gets what earlier
      // chunks supplied.
      if (m_pSocket->ReceiveAll(m_pRead, static_cast<int>(length), 0) != static_cast<int>(length)) {
        m_failed = m_lastSeen = true;
        m_readPos = m_readEnd = 0;
        break;
      }
      m_readEnd = length;
      m_readPos = 0;
      // Any kind other than 'E' means more follows. An empty chunk leaves position and end equal,
      // so the loop goes on to the next header.
      m_lastSeen = head[0] == 'E';
      continue;
    }
    const uint32_t n = std::min(m_readEnd - m_readPos, size - done);
    memcpy(out + done, m_pRead + m_readPos, n);
    m_readPos += n;
    done += n;
  }
  m_readCount += done;
  return static_cast<int>(done > INT_MAX ? INT_MAX : done);
}

void CChunkStream::Close() {
  // With nothing pending no "E" chunk goes out, and the reader learns of the end only when the
  // connection closes. The socket itself stays open here.
  if (m_mode == MODE_WRITE && m_pWrite != nullptr && m_pending > 0) {
    SendChunk('E', m_pWrite + PAYLOAD_OFFSET, m_pending);
    m_pending = 0;
  }
  delete[] m_pRead;
  m_pRead = nullptr;
  delete[] m_pWrite;
  m_pWrite = nullptr;
}
