// Values and files (see rdcontent.h): loading from files, saving to files and
// the temporary files that large values lie in.
#include <cstdio>
#include <cstring>
#include <vector>

#include "dbcore/record/rdcontent.h"
#include "dbcore/record/valuetemp.h"
#include "dbcore/util/memory.h"
#include "dbcore/util/tempfile.h"

namespace {

// Deletes a file this code created unless the work on it succeeded.
class CNewFileGuard {
 public:
  // Declare the guard before the CFile that writes the path: locals are destroyed in reverse
  // order, so the file is closed before the guard removes it. With an empty path the guard does
  // nothing.
  explicit CNewFileGuard(const CString& path) : m_path(path), m_keep(false) {}
  ~CNewFileGuard() {
    if (!m_keep && !m_path.IsEmpty()) remove(m_path);
  }
  void Keep() { m_keep = true; }

 private:
  CString m_path;
  bool m_keep;
};

// Reads exactly `count` bytes or reports false.
bool ReadAll(CFile& file, void* buffer, DWORD count) {
  BYTE* at = static_cast<BYTE*>(buffer);
  while (count > 0) {
    const UINT n = file.Read(at, count);
    if (n == 0) return false;
    at += n;
    count -= n;
  }
  return true;
}

// The file's modification time as a value's file time (never 0, which
// would mean "in memory").
DWORD FileTimeOf(const char* path) {
  CFileStatus status;
  // A file whose time cannot be read gets 1, the smallest time, so LoadToMem never takes it for
  // newer than the recorded one.
  if (!CFile::GetStatus(path, status) || status.m_mtime <= 0) return 1;
  return static_cast<DWORD>(status.m_mtime);
}

}  // namespace

// From here m_pData holds the path, not the content, and the nonzero m_dwFileTime tells the two
// cases apart. The caller must set m_nLength to the content's length, not the path's.
bool CRDFieldContent::SetTempFile(const char* path) {
  const DWORD length = static_cast<DWORD>(strlen(path));
  char* buffer = MallocBuf(length + 1);
  if (buffer == nullptr) return false;
  memcpy(buffer, path, length + 1);
  m_pData = buffer;
  m_dwFileTime = FileTimeOf(path);
  return true;
}

int CRDFieldContent::LoadFromFile(CFile* file, DWORD offset, DWORD length, int inMemory) {
  FreeBuf();
  if (file == nullptr) return 0;
  if (length == 0) {
    SetModify(1);
    SetIsLoad(1);
    return 1;
  }
  try {
    file->Seek(offset, CFile::begin);
    if (length < RDVALUE_FILECHUNK || inMemory) {
      // This length would wrap to 0 once the terminator is added.
      if (length == static_cast<DWORD>(-1)) return 0;
      char* buffer = MallocBuf(length + 1);
      if (buffer == nullptr) return 0;
      if (!ReadAll(*file, buffer, length)) {
        if (buffer != m_buf) Mem_Free(buffer);
        return 0;
      }
      buffer[length] = '\0';
      m_pData = buffer;
      m_nLength = length;
    } else {
      CString path;
      if (!GetTempFilePath(path, RDVALUE_TEMPPREFIX)) return 0;
      CNewFileGuard guard(path);
      CFile out;
      if (!out.Open(path, CFile::modeCreate | CFile::modeWrite)) return 0;
      std::vector<BYTE> chunk(RDVALUE_FILECHUNK);
      for (DWORD done = 0; done < length;) {
        const DWORD want = std::min(length - done, RDVALUE_FILECHUNK);
        if (file->Read(chunk.data(), want) != want) return 0;
        out.Write(chunk.data(), want);
        done += want;
      }
      // The file must be closed before SetTempFile records its time: a later write could make it
      // look newer than recorded, and LoadToMem would then mark the value modified.
      out.Close();
      if (!SetTempFile(path)) return 0;
      ValueTempFileAdopt(path);
      guard.Keep();
      m_nLength = length;
    }
  } catch (const CException&) {
    FreeBuf();
    return 0;
  }
  SetModify(1);
  SetIsLoad(1);
  return 1;
}

int CRDFieldContent::LoadFromFile(const char* path, int inMemory) {
  CFile file;
  if (path == nullptr || !file.Open(path, CFile::modeRead)) {
    FreeBuf();
    return 0;
  }
  ULONGLONG size = 0;
  try {
    size = file.GetLength();
  } catch (const CException&) {
    FreeBuf();
    return 0;
  }
  if (size >= static_cast<DWORD>(-1)) {
    FreeBuf();
    return 0;
  }
  return LoadFromFile(&file, 0, static_cast<DWORD>(size), inMemory);
}

int CRDFieldContent::SaveToFile(const char* path) {
  CString target = path != nullptr ? CString(path) : CString();
  if (path == nullptr && !GetTempFilePath(target)) return 0;
  // Only a temporary file made here is removed on failure. For a path the caller named, the guard
  // gets an empty path and leaves the file alone.
  CNewFileGuard guard(path == nullptr ? target : CString());
  try {
    CFile out;
    if (!out.Open(target, CFile::modeCreate | CFile::modeWrite)) return 0;
    if (IsInFile()) {
      CFile in;
      if (!in.Open(m_pData, CFile::modeRead)) return 0;
      std::vector<BYTE> chunk(RDVALUE_FILECHUNK);
      for (DWORD done = 0; done < m_nLength;) {
        const UINT n = in.Read(chunk.data(), std::min(m_nLength - done, RDVALUE_FILECHUNK));
        if (n == 0) return 0;
        out.Write(chunk.data(), n);
        done += n;
      }
    } else if (m_nLength > 0) {
      out.Write(m_pData, m_nLength);
    }
    out.Close();
  } catch (const CException&) {
    return 0;
  }
  if (path != nullptr) return 1;
  // The value now lies in the new file; a file it lay in before goes.
  const DWORD length = m_nLength;
  // FreeBuf runs before the new path is set, so length and flags are put aside. Restoring the
  // flags keeps a mere change of place from counting as a change of the value.
  const WORD flags = m_wFlags;
  FreeBuf();
  if (!SetTempFile(target)) return 0;
  ValueTempFileAdopt(target);
  guard.Keep();
  m_nLength = length;
  m_wFlags = flags;
  return 1;
}

int CRDFieldContent::LoadToMem() {
  if (!IsInFile()) return 1;
  // A copy is needed because m_pData is replaced below, while the path is still used to check the
  // time and release the file.
  const CString path(m_pData);
  char* bytes = nullptr;
  DWORD size = 0;
  try {
    CFile file;
    if (!file.Open(path, CFile::modeRead)) return 0;
    const ULONGLONG length = file.GetLength();
    if (length >= static_cast<DWORD>(-1)) return 0;
    size = static_cast<DWORD>(length);
    bytes = static_cast<char*>(Mem_Malloc(static_cast<size_t>(size) + 1));
    if (bytes == nullptr) return 0;
    if (!ReadAll(file, bytes, size)) {
      Mem_Free(bytes);
      return 0;
    }
    bytes[size] = '\0';
  } catch (const CException&) {
    Mem_Free(bytes);
    return 0;
  }
  // Changed on disk since the value was written there: the value changed.
  const bool changed = FileTimeOf(path) > m_dwFileTime;
  const bool keep = NoDelTempFile() != 0;
  if (m_pData != m_buf) Mem_Free(m_pData);
  // A short content moves into the inline buffer. This must wait until the old m_pData is done
  // with, since a short path may lie in that same buffer.
  if (size + 1 < static_cast<DWORD>(RDVALUE_INLINE)) {
    memcpy(m_buf, bytes, static_cast<size_t>(size) + 1);
    Mem_Free(bytes);
    bytes = m_buf;
  }
  m_pData = bytes;
  m_nLength = size;
  m_dwFileTime = 0;
  if (changed) SetModify(1);
  // The file is released last, once the value no longer depends on it, so each failure above
  // leaves the value still in its file.
  ValueTempFileRelease(path, keep);
  return 1;
}

// Gives a copy and leaves the value in its file; a value already in memory gives null. Without a
// buffer the caller gets a block to free with Mem_Free. A caller's buffer must hold m_nLength + 1
// bytes: with 70000 recorded and a file grown to 80000, it gets the first 70000.
char* CRDFieldContent::LoadToMem(DWORD& length, char* buffer) {
  if (!IsInFile()) return nullptr;
  char* out = buffer;
  try {
    CFile file;
    if (!file.Open(m_pData, CFile::modeRead)) return nullptr;
    const ULONGLONG size = file.GetLength();
    if (size >= static_cast<DWORD>(-1)) return nullptr;
    length = static_cast<DWORD>(size);
    // A caller's buffer was sized by the length the value recorded.
    if (buffer != nullptr && length > m_nLength) length = m_nLength;
    if (out == nullptr) out = static_cast<char*>(Mem_Malloc(static_cast<size_t>(length) + 1));
    if (out == nullptr) return nullptr;
    if (!ReadAll(file, out, length)) {
      if (buffer == nullptr) Mem_Free(out);
      return nullptr;
    }
    out[length] = '\0';
  } catch (const CException&) {
    if (buffer == nullptr) Mem_Free(out);
    return nullptr;
  }
  return out;
}
