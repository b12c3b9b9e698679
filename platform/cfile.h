// CFile over POSIX descriptors with the MFC open flags; CStdioFile for text
// lines; CMemFile over a growable memory block.
// Share modes are advisory: shareExclusive and shareDenyRead take an
// exclusive flock, shareDenyWrite a shared one to read and an exclusive one
// to write, shareDenyNone a shared one (so that it meets the others); a
// reader denying writers and a deny-none writer keep each other out by marks
// (range locks past the end of the file). A conflicting second open is
// refused with sharingViolation; shareCompat takes no lock, and programs
// that ignore locks are not stopped.
// Every failing operation throws CFileException, except Open, which reports
// through its result and the optional exception object.
#pragma once

#include <cstdio>
#include <ctime>

#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/types.h"

struct CFileStatus {
  time_t m_ctime;
  time_t m_mtime;
  time_t m_atime;
  ULONGLONG m_size;
  BYTE m_attribute;   // CFile::Attribute bits
  char m_szFullName[4096];
};

class CFile : public CObject {
  DECLARE_DYNAMIC(CFile)
 public:
  enum OpenFlags {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000
  };
  enum Attribute { normal = 0x00, readOnly = 0x01, hidden = 0x02, system = 0x04, volume = 0x08, directory = 0x10, archive = 0x20 };
  enum SeekPosition { begin = 0x0, current = 0x1, end = 0x2 };
  static const int hFileNull = -1;

  CFile();
  explicit CFile(int fd);  // takes over an open descriptor
  CFile(const char* fileName, UINT openFlags);  // throws CFileException
  ~CFile() override;      // closes without throwing

  // TRUE on success. On failure fills *error (when given) and returns FALSE.
  virtual BOOL Open(const char* fileName, UINT openFlags, CFileException* error = nullptr);
  virtual UINT Read(void* buffer, UINT count);          // bytes read; 0 at end
  virtual void Write(const void* buffer, UINT count);   // all or throw (diskFull, ...)
  virtual ULONGLONG Seek(LONGLONG offset, UINT from);
  void SeekToBegin();
  ULONGLONG SeekToEnd();
  virtual ULONGLONG GetPosition() const;
  virtual ULONGLONG GetLength() const;
  virtual void SetLength(ULONGLONG newLength);
  virtual void Flush();
  virtual void Close();
  virtual void Abort();   // closes, ignoring errors
  virtual void LockRange(ULONGLONG position, ULONGLONG count);
  virtual void UnlockRange(ULONGLONG position, ULONGLONG count);
  // The one byte at `position` (which may lie past the end: the file does
  // not change) as a lock between the opens of this file, in this process
  // or another: RANGE_SHARED and RANGE_EXCLUSIVE wait until they hold it
  // (a file opened for reading holds it shared only), RANGE_FREE lets it
  // go. FALSE, never an exception, when the file is closed or the system
  // refuses.
  enum RangeHold { RANGE_FREE, RANGE_SHARED, RANGE_EXCLUSIVE };
  BOOL HoldRange(ULONGLONG position, RangeHold hold);

  // Positioned I/O that leaves the file position alone (pread/pwrite).
  UINT ReadAt(ULONGLONG position, void* buffer, UINT count);
  void WriteAt(ULONGLONG position, const void* buffer, UINT count);

  virtual CString GetFileName() const;   // last path component
  virtual CString GetFilePath() const;   // as given to Open
  virtual void SetFilePath(const char* newName);
  BOOL GetStatus(CFileStatus& status) const;
  BOOL IsOpen() const { return m_hFile != hFileNull; }

  static void Rename(const char* oldName, const char* newName);  // throws
  static void Remove(const char* fileName);                      // throws
  static BOOL GetStatus(const char* fileName, CFileStatus& status);

  int m_hFile;

 protected:
  CString m_strFileName;
  bool m_bCloseOnDelete;
};

// Text lines over a C stream, opened with the same flags, share locks and
// truncation as CFile. ReadString(CString&) drops the line feed (and a
// carriage return before it); WriteString writes the text as it is.
class CStdioFile : public CFile {
  DECLARE_DYNAMIC(CStdioFile)
 public:
  CStdioFile();
  CStdioFile(const char* fileName, UINT openFlags);  // throws
  ~CStdioFile() override;

  BOOL Open(const char* fileName, UINT openFlags, CFileException* error = nullptr) override;
  UINT Read(void* buffer, UINT count) override;
  void Write(const void* buffer, UINT count) override;
  ULONGLONG Seek(LONGLONG offset, UINT from) override;
  ULONGLONG GetPosition() const override;
  ULONGLONG GetLength() const override;
  void SetLength(ULONGLONG newLength) override;  // flushes the stream first
  void Flush() override;
  void Close() override;
  void Abort() override;

  virtual BOOL ReadString(CString& line);                 // FALSE at end
  // Reads at most maxLength - 1 bytes, up to and including a line feed,
  // which is kept (CR LF becomes LF); null at end.
  virtual char* ReadString(char* buffer, UINT maxLength);
  virtual void WriteString(const char* text);

  FILE* m_pStream;
};

// A file in memory. Grows by `growBytes` steps; GetBuffer-free access through
// Detach, which hands the block (from malloc) to the caller.
class CMemFile : public CFile {
  DECLARE_DYNAMIC(CMemFile)
 public:
  explicit CMemFile(UINT growBytes = 1024);
  CMemFile(BYTE* buffer, UINT bufferSize, UINT growBytes = 0);  // attach; grows only if growBytes
  ~CMemFile() override;

  void Attach(BYTE* buffer, UINT bufferSize, UINT growBytes = 0);
  BYTE* Detach();  // caller frees with free(); the file is empty afterwards

  BOOL Open(const char* fileName, UINT openFlags, CFileException* error = nullptr) override;  // FALSE
  UINT Read(void* buffer, UINT count) override;
  void Write(const void* buffer, UINT count) override;
  ULONGLONG Seek(LONGLONG offset, UINT from) override;
  ULONGLONG GetPosition() const override;
  ULONGLONG GetLength() const override;
  void SetLength(ULONGLONG newLength) override;
  void Flush() override;
  void Close() override;
  void Abort() override;
  void LockRange(ULONGLONG position, ULONGLONG count) override;    // throws: not supported
  void UnlockRange(ULONGLONG position, ULONGLONG count) override;  // throws: not supported

  const BYTE* GetData() const { return m_lpBuffer; }

 protected:
  void GrowFile(ULONGLONG newLength);

  UINT m_nGrowBytes;
  ULONGLONG m_nPosition;
  ULONGLONG m_nBufferSize;
  ULONGLONG m_nFileSize;
  BYTE* m_lpBuffer;
  bool m_bAutoDelete;
};
