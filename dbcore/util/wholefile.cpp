// Whole-file reading and writing of QELBASE (see wholefile.h).
#include "dbcore/util/wholefile.h"

#include <cstdio>
#include <memory>

#include "commlib/src/os/win32/oslayer.h"
#include "dbcore/util/memory.h"
#include "dbcore/util/tempfile.h"

namespace {

// Moves whole files between disk and memory in a single read or write and reports any failure as
// FALSE. Loading measures the file by seeking to its end, and the unique_ptr closes it on each
// return path. Saving closes the file by hand, because the result of the close is part of its
// answer.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

}  // namespace

BOOL LoadFileToMem(const char* path, char*& block, DWORD& length) {
  block = nullptr;
  length = 0;
  if (!path) return FALSE;
  FilePtr file(fopen(OsNativePath(path).c_str(), "rb"));
  if (!file || fseek(file.get(), 0, SEEK_END) != 0) return FALSE;
  long size = ftell(file.get());
  // A negative size is a failure of ftell; the upper limit keeps size + 1 within 32 bits.
  if (size < 0 || size >= 0xFFFFFFFFL || fseek(file.get(), 0, SEEK_SET) != 0) return FALSE;
  char* data = static_cast<char*>(Mem_Malloc(static_cast<size_t>(size) + 1));
  if (!data) return FALSE;
  if (size > 0 && fread(data, 1, static_cast<size_t>(size), file.get()) != static_cast<size_t>(size)) {
    Mem_Free(data);
    return FALSE;
  }
  data[size] = '\0';
  block = data;
  length = static_cast<DWORD>(size);
  return TRUE;
}

BOOL SaveMemToFile(const void* data, LONG length, const char* path) {
  if (!path || (length > 0 && !data)) return FALSE;
  FILE* file = fopen(OsNativePath(path).c_str(), "wb");
  if (!file) return FALSE;
  bool ok = length <= 0 || fwrite(data, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
  // Buffered bytes may reach the disk only in fclose, so a full disk can show up here after fwrite
  // has succeeded.
  if (fclose(file) != 0) ok = false;
  return ok;
}

BOOL SaveMemToFile(const void* data, LONG length, CString& text) {
  if (!GetTempFilePath(text, nullptr)) return FALSE;
  if (SaveMemToFile(data, length, text.GetString())) return TRUE;
  OsRemoveFile(text);
  text.Empty();
  return FALSE;
}
