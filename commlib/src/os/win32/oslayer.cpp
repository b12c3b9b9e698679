// The utility library's operating-system layer over POSIX calls (see oslayer.h).
#include "commlib/src/os/win32/oslayer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "commlib/src/text.h"

// Carries out file, folder, temporary-file and search operations with POSIX calls. Functions that
// receive a path pass it through here first, where a null path becomes an empty string, and they
// report failure by return value or error number. A search lives in a heap state made by
// OsFindFirst; ReadMatching then steps through the directory until a name fits the mask, and
// FillData builds the record for it. OsFindClose must end each successful search, since it
// releases both the directory and the state.
std::string OsNativePath(const char* path) {
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

bool OsGetTempPath(char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  const char* env = getenv("TMPDIR");
  std::string dir = (env && *env) ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  // The extra byte is for the terminator: "/tmp/" has 5 characters and needs a buffer of 6.
  if (dir.size() + 1 > size) {
    buffer[0] = '\0';
    return false;
  }
  memcpy(buffer, dir.c_str(), dir.size() + 1);
  return true;
}

bool OsCopyFile(const char* source, const char* destination, bool failIfExists) {
  if (!source || !destination) return false;
  std::string src = OsNativePath(source), dst = OsNativePath(destination);
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  // A directory can be opened read-only, so it has to be turned away here, before the destination
  // is created or truncated.
  if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(in);
    return false;
  }
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
  int out = open(dst.c_str(), flags, st.st_mode & 07777);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // A write may take fewer bytes than asked, so the loop goes on from the first byte not yet
    // written.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // The mode given to open is reduced by the umask and ignored for an existing file, so the
  // permission bits are set again here.
  if (ok) fchmod(out, st.st_mode & 07777);
  // Some write errors are reported only at close, so its result counts towards success.
  if (close(out) != 0) ok = false;
  close(in);
  if (!ok) unlink(dst.c_str());
  return ok;
}

bool OsFileExists(const char* path) {
  struct stat st;
  return path && stat(OsNativePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool OsDirExists(const char* path) {
  struct stat st;
  return path && stat(OsNativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool OsRemoveDir(const char* path) { return path && rmdir(OsNativePath(path).c_str()) == 0; }

int OsMakeDir(const char* path) {
  if (!path) return EINVAL;
  return mkdir(OsNativePath(path).c_str(), 0777) == 0 ? 0 : errno;
}

bool OsRemoveFile(const char* path) { return path && unlink(OsNativePath(path).c_str()) == 0; }

bool OsIsSymLink(const char* path) {
  struct stat st;
  return path && lstat(OsNativePath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool OsCopySymLink(const char* source, const char* destination) {
  if (!source || !destination) return false;
  std::string src = OsNativePath(source);
  std::vector<char> target(4096);
  ssize_t n = readlink(src.c_str(), target.data(), target.size() - 1);
  // readlink neither terminates the text nor reports a cut. A result that fills all 4095 bytes may
  // be incomplete and is refused, so the longest accepted target has 4094 bytes.
  if (n < 0 || static_cast<size_t>(n) >= target.size() - 1) return false;
  target[static_cast<size_t>(n)] = '\0';
  return symlink(target.data(), OsNativePath(destination).c_str()) == 0;
}

bool OsStatus(const char* path, LONGLONG* size, time_t* writeTime, bool* isDir, bool* isFile) {
  struct stat st;
  if (!path || stat(OsNativePath(path).c_str(), &st) != 0) return false;
  if (size) *size = st.st_size;
  if (writeTime) *writeTime = st.st_mtime;
  if (isDir) *isDir = S_ISDIR(st.st_mode);
  if (isFile) *isFile = S_ISREG(st.st_mode);
  return true;
}

namespace {

// The process's file-creation mask, read without changing it (umask() would
// briefly widen it for every other thread).
mode_t CurrentUmask() {
  FILE* f = fopen("/proc/self/status", "r");
  // Used when the status file cannot be opened or has no such line.
  mode_t mask = 022;
  if (!f) return mask;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    unsigned value;
    // The value is octal: a line with 0022 gives 022, and a new file then gets 0666 & ~022 = 0644.
    if (sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value);
      break;
    }
  }
  fclose(f);
  return mask;
}

}  // namespace

bool OsWriteFileAtomic(const char* path, const void* data, size_t size) {
  // Null data is accepted with size 0, which produces an empty file.
  if (!path || (!data && size)) return false;
  std::string target = OsNativePath(path);
  size_t cut = target.rfind('/');
  std::string folder = cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? target : target.substr(cut + 1);
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  // For "a/b.txt" the template is "a/.b.txt.XXXXXX".
  std::string temp = folder + "." + name + ".XXXXXX";
  // mkstemp replaces the X characters in place, so temp holds the real name from here on.
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  struct stat st;
  mode_t mode;
  if (stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {  // a new file gets the mode open() would give it
    mode = 0666 & ~CurrentUmask();
  }
  bool ok = true;
  const char* p = static_cast<const char*>(data);
  for (size_t done = 0; ok && done < size;) {
    ssize_t w = write(fd, p + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false;
    else done += static_cast<size_t>(w);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // incomplete content.
  ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp.c_str(), target.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

bool OsCreateUniqueFile(const char* folder, const char* prefix, const char* suffix, std::string& out) {
  out.clear();
  std::string path = OsNativePath(folder ? folder : "");
  if (!path.empty() && path.back() != '/') path += '/';
  std::string sfx = suffix ? suffix : "";
  path += std::string(prefix ? prefix : "") + "XXXXXX" + sfx;
  // The suffix length tells the call where the six X characters end: for "abXXXXXX.tmp" it is 4.
  int fd = mkostemps(path.data(), static_cast<int>(sfx.size()), O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  out = path;
  return true;
}

// malloc(0) may return null, so asking for at least one byte keeps null as a sign of failure only.
void* OsMalloc(size_t size, const char* /*sourceFile*/, int /*line*/) { return malloc(size ? size : 1); }

void OsFree(void* block) { free(block); }

// ---- find-first / find-next -------------------------------------------------

struct OsFindState {
  DIR* dir = nullptr;
  std::string folder;  // native form, with a trailing "/" unless empty
  std::string mask;
};

namespace {

bool NameMatches(const std::string& mask, const std::string& name) {
  // Matched as a plain wildcard, "*.*" would demand a dot and miss names such as "sub".
  if (mask == "*" || mask == "*.*") return true;
  return WildcardMatch(mask.c_str(), name.c_str(), true);
}

void FillData(const OsFindState& s, const char* name, OsFindData& data) {
  // The caller reuses the record, so the bits and times of the previous entry must be cleared
  // first.
  data = OsFindData();
  data.name = name;
  std::string full = s.folder + name;
  struct stat lst, st;
  bool haveL = lstat(full.c_str(), &lst) == 0;
  bool link = haveL && S_ISLNK(lst.st_mode);
  bool haveT = link ? stat(full.c_str(), &st) == 0 : false;
  // A link that resolves is described by its target; a dangling one falls back to the link's own
  // status. If neither can be read, size and times stay 0.
  const struct stat* use = haveT ? &st : (haveL ? &lst : nullptr);
  if (use) {
    if (S_ISDIR(use->st_mode)) data.attrib |= OS_ATTR_DIRECTORY;
    // Only the owner's write bit is looked at, whoever runs the process.
    if (!(use->st_mode & S_IWUSR)) data.attrib |= OS_ATTR_READONLY;
    data.createTime = use->st_ctime;
    data.accessTime = use->st_atime;
    data.writeTime = use->st_mtime;
    data.size = static_cast<ULONGLONG>(use->st_size);
  }
  if (link) data.attrib |= OS_ATTR_SYMLINK;
  if (name[0] == '.' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0) data.attrib |= OS_ATTR_HIDDEN;
  // Must come last, since it depends on no other bit having been set.
  if (data.attrib == 0) data.attrib = OS_ATTR_NORMAL;
}

bool ReadMatching(OsFindState& s, OsFindData& data) {
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(s.dir);
    if (!e) return false;
    if (NameMatches(s.mask, e->d_name)) {
      FillData(s, e->d_name, data);
      return true;
    }
  }
}

}  // namespace

OsFindHandle OsFindFirst(const char* pattern, OsFindData& data, int* error) {
  int dummy;
  if (!error) error = &dummy;
  *error = 0;
  std::string p = OsNativePath(pattern);
  if (p.empty()) {
    *error = ENOENT;
    return nullptr;
  }
  auto* s = new OsFindState;
  size_t cut = p.rfind('/');
  if (cut == std::string::npos) {
    s->mask = p;
  } else {
    s->folder = p.substr(0, cut + 1);
    s->mask = p.substr(cut + 1);
  }
  s->dir = opendir(s->folder.empty() ? "." : s->folder.c_str());
  // A path that runs through a non-directory is reported as a missing folder; other errors pass
  // through unchanged.
  if (!s->dir) {
    *error = (errno == ENOTDIR) ? ENOENT : errno;
    delete s;
    return nullptr;
  }
  // The folder opened but no name fits, so the half-made search is closed here and the caller has
  // nothing to release.
  if (!ReadMatching(*s, data)) {
    *error = ENOENT;
    OsFindClose(s);
    return nullptr;
  }
  return s;
}

bool OsFindNext(OsFindHandle handle, OsFindData& data) { return handle && ReadMatching(*handle, data); }

void OsFindClose(OsFindHandle handle) {
  if (!handle) return;
  if (handle->dir) closedir(handle->dir);
  delete handle;
}
