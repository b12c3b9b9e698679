// CSocketFile: CFile reads and writes over a connected stream socket.
// Interrupted calls are retried; a non-blocking socket is waited on with
// poll, so the caller sees blocking stream semantics either way.
#include "platform/csocketfile.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

// Presents a stream socket as a CFile whose bytes can only be read and written in order. Read and
// Write loop over recv and send with a running count, retrying after interruptions and waits, and
// throw CFileException on other errors or when no socket is attached. The destructor, Close, Abort
// and Attach let go of a socket through Detach, which alone applies the ownership flag. Calls that
// need a position or length throw, while Open reports failure by its result.
IMPLEMENT_DYNAMIC(CSocketFile, CFile)

namespace {

// Waits without a time limit. poll also returns on an error or hang-up, which the caller's next
// recv or send then reports.
void WaitFor(int socket, short events) {
  struct pollfd p = {socket, events, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

CSocketFile::CSocketFile(int socket, BOOL archiveCompatible, BOOL ownsSocket)
    : m_hSocket(socket), m_bArchiveCompatible(archiveCompatible != 0), m_bOwnsSocket(ownsSocket != 0) {
  // The base's descriptor stays null: the base must never close or seek it.
}

CSocketFile::~CSocketFile() { Detach(); }

void CSocketFile::Detach() {
  if (m_hSocket >= 0 && m_bOwnsSocket) ::close(m_hSocket);
  // The -1 makes a second Detach do nothing, so Close followed by the destructor closes an owned
  // socket once.
  m_hSocket = -1;
}

void CSocketFile::Attach(int socket) {
  // Without this check, attaching the same owned socket again would close it and then keep the
  // closed descriptor.
  if (socket == m_hSocket) return;
  Detach();
  m_hSocket = socket;
}

UINT CSocketFile::Read(void* buffer, UINT count) {
  if (m_hSocket < 0) AfxThrowFileException(CFileException::invalidFile, EBADF);
  BYTE* out = static_cast<BYTE*>(buffer);
  UINT done = 0;
  while (done < count) {
    ssize_t got = ::recv(m_hSocket, out + done, count - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitFor(m_hSocket, POLLIN);
        continue;
      }
      AfxThrowFileException(CFileException::generic, errno);
    }
    if (got == 0) break;  // orderly close by the peer
    done += (UINT)got;
    // Archive-compatible reads return what the first successful recv gave: asking for 100 bytes
    // when 30 are waiting returns 30. Otherwise the loop goes on until `count` bytes or the peer's
    // close.
    if (m_bArchiveCompatible) break;
  }
  return done;
}

void CSocketFile::Write(const void* buffer, UINT count) {
  if (m_hSocket < 0) AfxThrowFileException(CFileException::invalidFile, EBADF);
  const BYTE* in = static_cast<const BYTE*>(buffer);
  UINT done = 0;
  while (done < count) {
    // MSG_NOSIGNAL makes a closed peer show up as an EPIPE error, not as a SIGPIPE that could end
    // the process.
    ssize_t sent = ::send(m_hSocket, in + done, count - done, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitFor(m_hSocket, POLLOUT);
        continue;
      }
      AfxThrowFileException(CFileException::generic, errno);
    }
    done += (UINT)sent;
  }
}

// Write keeps no buffer of its own, so there is nothing to push out.
void CSocketFile::Flush() {}

void CSocketFile::Close() { Detach(); }

void CSocketFile::Abort() { Detach(); }

ULONGLONG CSocketFile::Seek(LONGLONG, UINT) { AfxThrowFileException(CFileException::badSeek, ESPIPE); }
ULONGLONG CSocketFile::GetPosition() const { AfxThrowFileException(CFileException::badSeek, ESPIPE); }
ULONGLONG CSocketFile::GetLength() const { AfxThrowFileException(CFileException::generic, ESPIPE); }
void CSocketFile::SetLength(ULONGLONG) { AfxThrowFileException(CFileException::generic, ESPIPE); }
void CSocketFile::LockRange(ULONGLONG, ULONGLONG) { AfxThrowFileException(CFileException::generic, ESPIPE); }
void CSocketFile::UnlockRange(ULONGLONG, ULONGLONG) { AfxThrowFileException(CFileException::generic, ESPIPE); }

BOOL CSocketFile::Open(const char*, UINT, CFileException* error) {
  if (error != nullptr) {
    error->m_cause = CFileException::generic;
    error->m_lOsError = ENOTSUP;
  }
  return FALSE;
}
