// CSocketFile: a connected stream socket seen as a CFile, so that archives
// can write and read straight over a connection. It owns no format; the
// bytes are whatever the archive above it writes.
#pragma once

#include "platform/cfile.h"
#include "platform/types.h"

class CSocketFile : public CFile {
  DECLARE_DYNAMIC(CSocketFile)
 public:
  // Over a connected socket descriptor. The socket is closed by Close and
  // the destructor only when ownsSocket is set.
  // archiveCompatible: Read returns what one receive gives (what has
  // arrived); otherwise Read waits until count bytes or the peer's close.
  explicit CSocketFile(int socket, BOOL archiveCompatible = TRUE, BOOL ownsSocket = FALSE);
  ~CSocketFile() override;  // never throws

  // Bytes received, at least 1 while the connection is open; 0 once the
  // peer has closed. A socket failure throws CFileException(generic, errno).
  UINT Read(void* buffer, UINT count) override;
  // Sends all bytes or throws CFileException(generic, errno); a peer that
  // has gone away gives EPIPE, never a signal.
  void Write(const void* buffer, UINT count) override;
  void Flush() override;  // nothing to do: every Write has been sent
  // Forgets the socket (closing it only when owned). Further calls throw.
  void Close() override;
  void Abort() override;  // as Close, without throwing

  // A stream has no position or length: these throw CFileException
  // (badSeek for Seek and GetPosition, generic for the others).
  ULONGLONG Seek(LONGLONG offset, UINT from) override;
  ULONGLONG GetPosition() const override;
  ULONGLONG GetLength() const override;
  void SetLength(ULONGLONG newLength) override;
  void LockRange(ULONGLONG position, ULONGLONG count) override;
  void UnlockRange(ULONGLONG position, ULONGLONG count) override;
  BOOL Open(const char* fileName, UINT openFlags, CFileException* error = nullptr) override;  // FALSE

  // The socket, or -1 after Close. (CFile::IsOpen stays false: the base's
  // descriptor is never set, so the base can never close or seek it.)
  int GetSocket() const { return m_hSocket; }
  // Aims the file at another socket (-1 for none); the one before is closed
  // only when owned. For a file that follows the socket of its owner.
  void Attach(int socket);

 private:
  void Detach();

  int m_hSocket;
  bool m_bArchiveCompatible;
  bool m_bOwnsSocket;
};
