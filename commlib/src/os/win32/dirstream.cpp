// Directory stream over the utility library's find-first/find-next search.
#include "commlib/src/os/win32/dirstream.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "commlib/src/os/win32/oslayer.h"

struct DirStream {
  OsFindHandle hFind = nullptr;
  WORD count = 0;
  WORD ended = 0;
  OsFindData data;
  std::string path;  // as passed to OpenDir
  DirEntry entry;
};

namespace {

// Starts the search on the stored path; false only for a failure other than
// "no such folder", which instead leaves the stream ended.
bool StartSearch(DirStream& s) {
  std::string pattern = s.path;
  if (!pattern.empty() && (pattern.back() == '/' || pattern.back() == '\\')) pattern.pop_back();
  pattern += "/*";
  int error = 0;
  s.hFind = OsFindFirst(pattern.c_str(), s.data, &error);
  if (s.hFind) return true;
  s.ended = 1;
  return error == ENOENT;
}

}  // namespace

DirStream* OpenDir(const char* path) {
  if (!path) return nullptr;
  auto* s = new DirStream;
  s->path = path;
  memset(&s->entry, 0, sizeof s->entry);
  if (!StartSearch(*s)) {
    delete s;
    return nullptr;
  }
  return s;
}

DirEntry* ReadDir(DirStream* s) {
  if (!s || s->ended) return nullptr;
  if (s->count > 0 && !OsFindNext(s->hFind, s->data)) {
    s->ended = 1;
    return nullptr;
  }
  ++s->count;
  size_t n = s->data.name.size();
  if (n > 256) n = 256;
  memcpy(s->entry.d_name, s->data.name.data(), n);
  s->entry.d_name[n] = '\0';
  s->entry.d_ino = 1;
  s->entry.d_off = s->count;
  s->entry.d_namlen = static_cast<WORD>(n);
  return &s->entry;
}

int ReadDirR(DirStream* s, DirEntry* entry, DirEntry** result) {
  DirEntry* e = ReadDir(s);
  if (e && entry) *entry = *e;
  if (result) *result = e;
  return 0;
}

int CloseDir(DirStream* s) {
  if (!s) return 0;
  OsFindClose(s->hFind);
  delete s;
  return 0;
}

void RewindDir(DirStream* s) {
  if (!s) return;
  OsFindClose(s->hFind);
  s->hFind = nullptr;
  s->count = 0;
  s->ended = 0;
  StartSearch(*s);
}
