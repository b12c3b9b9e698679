// The byte streams over a data connection: CSocketStream, plain bytes, and
// CChunkStream, bytes framed in chunks ("B" more follow / "E" last, a 32-bit
// big-endian length, at most 32,768 payload bytes). Both borrow their socket.
#pragma once

#include <cstdint>

#include "clients/gav/datastream.h"

class CNetSocket;

class CSocketStream final : public IDataStream {
 public:
  explicit CSocketStream(CNetSocket* socket) : m_pSocket(socket) {}
  // One receive: its count, 0 when the peer closed, -1 on failure.
  int Read(void* buffer, uint32_t size) override;
  // Sends everything: size, or -1 when a send fails.
  int Write(const void* data, uint32_t size) override;

 private:
  CNetSocket* m_pSocket;
};

class CChunkStream final : public IDataStream {
 public:
  static const uint32_t CHUNK_SIZE = 32768;
  static const int MODE_READ = 1;
  static const int MODE_WRITE = 2;

  CChunkStream(CNetSocket* socket, int mode);
  ~CChunkStream();
  CChunkStream(const CChunkStream&) = delete;
  CChunkStream& operator=(const CChunkStream&) = delete;

  // The bytes delivered: fewer than asked at the end of the data or when
  // the connection fails or sends a chunk longer than 32,768 bytes.
  int Read(void* buffer, uint32_t size) override;
  // Full chunks leave at once, the rest waits for more data or Close; the
  // bytes taken (short when a send failed).
  int Write(const void* data, uint32_t size) override;
  // Write mode: pending bytes leave as the "E" chunk. Frees the buffer.
  void Close();
  // Read mode: the data ended in a failure (a receive that failed or timed
  // out, a cut or oversized chunk), not at a chunk boundary.
  bool Failed() const { return m_failed; }

 private:
  // Sends kind and length in the 5 bytes before the payload at m_pWrite + 8.
  bool SendChunk(char kind, const void* payload, uint32_t length);

  CNetSocket* m_pSocket;
  char* m_pRead = nullptr;
  uint32_t m_readPos = CHUNK_SIZE;
  uint32_t m_readEnd = CHUNK_SIZE;
  bool m_lastSeen = false;
  bool m_failed = false;
  char* m_pWrite = nullptr;
  uint32_t m_pending = 0;
  int m_mode;
};
