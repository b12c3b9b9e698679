// File-system functions of the utility library (see fs.h). Everything that
// touches the disk goes through the layer in os/win32.
#include "commlib/src/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>

#include "commlib/src/os/win32/FileFinder.h"
#include "commlib/src/os/win32/dirstream.h"
#include "commlib/src/os/win32/oslayer.h"
#include "commlib/src/text.h"

namespace {

// Works on paths as text and carries out file, directory and tree operations on disk. The text
// functions edit std::string copies; BuildFullPath and NormalizePath both pass through Normalize
// and hand the result out through Deliver. CreateDirs feeds growing prefixes to MakeDirPath, and
// CopyFileTo and CopyDirTree rely on it for their target folders. The three tree walkers recurse
// under the same guards: a link given as the top is refused, links are tested before folders, and
// a name with a backslash is never turned into a path. No state is kept between calls, but
// RenameNoReplace reports its reason through errno.
inline bool IsSep(char c) { return c == '\\' || c == '/'; }
// A name holding a backslash cannot be passed through the layer, which reads
// it as a separator; tree operations leave such entries alone.
inline bool NameIsAddressable(const std::string& name) { return name.find('\\') == std::string::npos; }
// Plain ranges instead of isalpha, whose answer depends on the locale and which must not be given
// a negative char, as a GBK byte can be.
inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True for "C:abc" as well; callers that need the separator behind the colon use IsAbsDrive.
bool HasDrive(const std::string& p) { return p.size() >= 2 && IsAsciiLetter(p[0]) && p[1] == ':'; }
bool IsAbsDrive(const std::string& p) { return HasDrive(p) && p.size() >= 3 && IsSep(p[2]); }
bool IsUnc(const std::string& p) { return p.size() >= 2 && p[0] == '\\' && p[1] == '\\'; }
// Rooted for the URL-style functions: "/" or an absolute drive path.
bool IsSlashRooted(const std::string& p) { return (!p.empty() && p[0] == '/') || IsAbsDrive(p); }

size_t LastSep(const std::string& p) { return p.find_last_of("\\/"); }

// Hands a finished text to the caller under the two buffer contracts. The size test counts the
// terminator, so "/abc" needs 5 bytes, and a buffer that is too small is left unwritten. The text
// comes from a separate string, so out may be the very buffer the input was read from.
char* Deliver(const std::string& result, char* out, size_t outSize) {
  if (!out) {
    char* block = static_cast<char*>(OsMalloc(result.size() + 1, __FILE__, __LINE__));
    if (block) memcpy(block, result.c_str(), result.size() + 1);
    return block;
  }
  if (result.size() + 1 > outSize) return nullptr;
  memcpy(out, result.c_str(), result.size() + 1);
  return out;
}

// Edits a copy until no "/./" and no "/../" is left; each pass shortens the text, so both loops
// end. root is 2 behind a drive and 0 otherwise, and nothing before it is ever erased.
std::string Normalize(const std::string& in) {
  if (!IsSlashRooted(in)) return in;
  size_t root = HasDrive(in) ? 2 : 0;
  std::string p = in;
  auto endsWith = [&p](const char* tail) {
    size_t n = strlen(tail);
    return p.size() >= n && p.compare(p.size() - n, n, tail) == 0;
  };
  // The loops look only for components closed by a slash. A closing "." or ".." therefore gets one
  // first, which is why "/a/b/.." becomes "/a/" and not "/a".
  if (endsWith("/.") || endsWith("/..")) p += '/';
  for (size_t at; (at = p.find("/./")) != std::string::npos;) p.erase(at, 2);
  for (size_t at; (at = p.find("/../")) != std::string::npos;) {
    // Finds the slash in front of the component that ".." cancels. For "/a/b/../c", at is 4 and
    // cut is 2, so five characters go and "/a/c" remains. For "C:/../x" there is no earlier slash,
    // cut becomes the root 2, and only "/.." is erased.
    size_t cut = p.rfind('/', at == 0 ? 0 : at - 1);
    if (at == 0 || cut == std::string::npos || cut < root) cut = root;
    if (cut > at) cut = at;
    p.erase(cut, at + 3 - cut);
  }
  return p;
}

}  // namespace

// ---- path text -------------------------------------------------------------

std::string GetDirPart(const std::string& path) {
  size_t cut = LastSep(path);
  if (cut == std::string::npos) return std::string();
  // Without its separator "C:" would no longer be absolute and "/" would be empty, so these two
  // roots keep it.
  if (cut == 0 || (cut == 2 && path[1] == ':')) return path.substr(0, cut + 1);
  return path.substr(0, cut);
}

std::string GetFileNamePart(const std::string& path) {
  size_t cut = LastSep(path);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool GetParentDir(const char* path, std::string& out) {
  out.clear();
  if (!path || !*path) return false;
  std::string p = path;
  // Drops one closing separator so that "/a/b/c/" and "/a/b/c" both give "/a/b/". A lone "/"
  // becomes empty here and ends as false.
  if (IsSep(p.back())) p.pop_back();
  size_t cut = LastSep(p);
  if (cut == std::string::npos) return false;
  out = p.substr(0, cut + 1);
  return true;
}

std::string SplitExtension(const std::string& path, std::string& extension) {
  size_t sep = LastSep(path);
  size_t dot = path.rfind('.');
  // A last dot in front of the last separator belongs to a folder, as in "/opt/app.d/prog", and is
  // not an extension.
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) {
    extension.clear();
    return path;
  }
  extension = path.substr(dot);
  return path.substr(0, dot);
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  std::string ext = extension;
  // Strips all leading dots: "..log" becomes "log". Text made of dots alone is erased completely
  // and then acts like an empty extension.
  ext.erase(0, ext.find_first_not_of('.') == std::string::npos ? ext.size() : ext.find_first_not_of('.'));
  std::string old;
  std::string stem = SplitExtension(path, old);
  return ext.empty() ? stem : stem + "." + ext;
}

std::string ReplaceSeparators(const std::string& path, char ch) {
  std::string p = path;
  for (char& c : p)
    if (IsSep(c)) c = ch;
  return p;
}

void ForwardSlashes(char* buffer) {
  for (; buffer && *buffer; ++buffer)
    if (*buffer == '\\') *buffer = '/';
}

// Applies name to base one component at a time. b holds the result so far and pos the length of it
// that counts; ".." moves pos back and a normal component is appended at pos. With "C:/data/in"
// and "../out/a.txt", pos goes from 10 to 7, leaving "C:/data", and then grows over "/out" and
// "/a.txt".
std::string JoinPath(const std::string& base, const std::string& name) {
  if (name.empty()) return base;
  if (IsUnc(name)) return name;
  std::string b = ReplaceSeparators(base, '/');
  std::string n = ReplaceSeparators(name, '/');
  // Any drive prefix makes the name stand alone, even "D:x" without a separator; "." and ".."
  // inside it are not resolved on this way out.
  if (HasDrive(n)) return n;
  size_t root = HasDrive(b) ? 2 : 0;
  // A relative base stays relative: no root is invented when it runs empty.
  bool relative = (b.empty() || b[0] != '/') && !HasDrive(b) && n[0] != '/';
  if (b.size() > root && b.back() == '/') b.pop_back();
  // A name with a leading separator starts from the root, so base contributes nothing but its
  // drive.
  size_t pos = n[0] == '/' ? root : b.size();
  bool first = true;
  size_t i = 0;
  while (i <= n.size()) {
    size_t end = n.find('/', i);
    if (end == std::string::npos) end = n.size();
    std::string part = n.substr(i, end - i);
    if (part.empty()) {
      if (first && end < n.size()) {  // a leading separator: back to the root
        b.resize(root);
        b += '/';
        // pos stays in front of the slash just added. The next component cuts that slash off and
        // writes its own; it survives only when nothing but separators follows, so that "/" on
        // "C:/a" gives "C:/".
        pos = root;
      }
    } else if (part == ".") {
    } else if (part == "..") {
      if (pos > root) {
        size_t up = b.rfind('/', pos - 1);
        // Clamping to root keeps the drive. It also covers a relative base without a slash, where
        // "rel" with ".." becomes empty.
        if (up == std::string::npos || up < root) up = root;
        b.resize(up);
        pos = up;
      }
    } else {
      // Cuts back to the counted part first, so a provisional root slash is not doubled.
      b.resize(pos);
      if (!(relative && b.empty())) b += '/';
      b += part;
      pos = b.size();
    }
    first = false;
    if (end == n.size()) break;
    i = end + 1;
  }
  return b;
}

std::string MakeRelativePath(const std::string& from, const std::string& to, char sep) {
  WordList f, t;
  SplitByChar(from, sep, f, true);
  SplitByChar(to, sep, t, true);
  if (t.empty()) return std::string();
  size_t common = 0;
  while (common + 1 < f.size() && common + 1 < t.size() && f[common] == t[common]) ++common;
  std::string out;
  // One ".." for each folder of from behind the shared ones; the last component is the file itself
  // and does not count. From "a/b/page.htm" to "a/c/img.gif" one folder is shared, so the result
  // is "..", then "c", then "img.gif".
  for (size_t i = common; i + 1 < f.size(); ++i) out += std::string("..") + sep;
  for (size_t i = common; i + 1 < t.size(); ++i) out += t[i] + sep;
  return out + t.back();
}

char* BuildFullPath(const char* base, const char* name, char* out, size_t outSize, bool baseIsFile) {
  std::string n = name ? name : "";
  std::string b = base ? base : "";
  std::string result;
  if (IsSlashRooted(n)) {
    result = n;
  } else if (IsSlashRooted(b)) {
    // Keeps base up to and including its last "/", so "/site/dir/page.htm" resolves names in
    // "/site/dir/".
    if (baseIsFile) {
      size_t cut = b.rfind('/');
      b = cut == std::string::npos ? std::string() : b.substr(0, cut + 1);
    }
    if (b.empty() || b.back() != '/') b += '/';
    result = b + n;
  } else {
    result = "/" + n;
  }
  return Deliver(Normalize(result), out, outSize);
}

char* NormalizePath(const char* in, char* out, size_t outSize) {
  return Deliver(Normalize(in ? in : ""), out, outSize);
}

// ---- tests -----------------------------------------------------------------

bool IsValidPath(const std::string& path) {
  for (size_t i = 0; i < path.size(); ++i) {
    // Read as unsigned, because a GBK byte in a signed char is negative and would fail the control
    // character test.
    unsigned char c = path[i];
    if (c < 0x20) return false;
    if (c == ':' && i == 1 && IsAbsDrive(path)) continue;
    // strchr also finds the terminating zero, but a zero byte has already been refused by the test
    // above.
    if (strchr(":*?\"<>|", c)) return false;
  }
  return true;
}

bool IsAbsolutePath(const std::string& path) {
  return IsValidPath(path) && (IsAbsDrive(path) || IsUnc(path) || (!path.empty() && IsSep(path[0])));
}

bool IsRootPath(const std::string& path) {
  if (!IsValidPath(path)) return false;
  if (path.size() == 1 && IsSep(path[0])) return true;
  if (path.size() == 3 && IsAbsDrive(path)) return true;
  if (!IsUnc(path)) return false;
  // \\server\share\ : two non-empty names, each closed by one separator.
  size_t i = 2;
  for (int names = 0; names < 2; ++names) {
    size_t start = i;
    while (i < path.size() && !IsSep(path[i])) ++i;
    // An empty name, or one that runs to the end without a separator, is no root: "\\srv\share"
    // stops here on its second name.
    if (i == start || i == path.size()) return false;
    ++i;
  }
  return i == path.size();
}

bool FileExists(const char* path) { return OsFileExists(path); }

bool DirExists(const char* path) { return OsDirExists(path); }

int32_t FileSizeOf(const std::string& path) {
  LONGLONG size = 0;
  // A file of 2147483648 bytes or more gives -1 instead of a wrapped number.
  if (!OsStatus(path.c_str(), &size, nullptr, nullptr, nullptr) || size > INT32_MAX) return -1;
  return static_cast<int32_t>(size);
}

time_t FileModifyTime(const char* path) {
  time_t t = 0;
  return OsStatus(path, nullptr, &t, nullptr, nullptr) ? t : static_cast<time_t>(-1);
}

// ---- operations ------------------------------------------------------------

bool CreateDirs(const char* path) {
  if (!path || !*path) return false;
  std::string p = path;
  if (!IsAbsolutePath(p) || IsUnc(p)) return false;  // no shares on this system
  if (DirExists(path)) return true;
  size_t rootLen = IsAbsDrive(p) ? 3 : 1;
  // A missing drive root is refused before anything is created.
  if (!DirExists(p.substr(0, rootLen).c_str())) return false;
  if (IsRootPath(p)) return true;
  // MakeDirPath splits only at "/", so each prefix up to a separator of either kind is passed on
  // its own. For "/s/a\b" the prefixes are "/s/" and "/s/a\", and the full path follows after the
  // loop.
  for (size_t i = rootLen; i < p.size(); ++i)
    if (IsSep(p[i]) && MakeDirPath(p.substr(0, i + 1).c_str(), nullptr, 1, 0777) != 0) return false;
  return MakeDirPath(p.c_str(), nullptr, 1, 0777) == 0;
}

int MakeDirPath(const char* path, const char* base, int /*recursive*/, int /*mode*/) {
  if (!path) return -1;
  std::string p = path;
  std::string b = base ? base : "";
  std::string work;
  size_t start;
  if (IsSlashRooted(p) || (!p.empty() && p[0] == '\\')) {
    work = p;
    size_t slash = work.find('/');
    if (slash == std::string::npos) slash = work.find('\\');
    if (slash == std::string::npos) return -1;
    start = slash + 1;
  } else if (IsSlashRooted(b)) {
    work = b;
    if (work.back() != '/') work += '/';
    // The walk starts behind base, so its own folders are not created here and a missing base
    // makes the first step fail.
    start = work.size();
    work += p;
  } else {
    work = "/" + p;
    start = 1;
  }
  auto make = [](const std::string& dir) {
    int err = OsMakeDir(dir.c_str());
    // An existing name is accepted, since the walk starts at the root and normally meets folders
    // that are already there.
    return err == 0 || err == EEXIST;
  };
  size_t last = start;
  for (size_t i = start; i < work.size(); ++i) {
    if (work[i] != '/') continue;
    if (i > 0 && !make(work.substr(0, i))) return -1;
    last = i + 1;
  }
  // Creates a last component that has no closing slash; with one, last equals the size and the
  // loop has already made it.
  if (last < work.size() && !make(work)) return -1;
  return 0;
}

bool CopyFileTo(const std::string& source, const std::string& destination, bool overwrite) {
  if (!overwrite && FileExists(destination.c_str())) return false;
  // The result is not checked: a bare or relative destination gives false here although its folder
  // may exist. The copy itself decides.
  CreateDirs(GetDirPart(destination).c_str());
  return OsCopyFile(source.c_str(), destination.c_str(), !overwrite);
}

bool RenameNoReplace(const char* from, const char* to) {
  if (!from || !to || !*from || !*to) {
    errno = EINVAL;
    return false;
  }
  const std::string src = OsNativePath(from), dst = OsNativePath(to);
  if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These two codes can mean that the flag is not supported; other errors, EEXIST among them, are
  // final answers.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // No atomic refusal on this file system: a hard link refuses an existing
  // name just as well, for files (folders cannot be linked).
  if (link(src.c_str(), dst.c_str()) != 0) return false;
  if (unlink(src.c_str()) != 0) {
    // Undoing the link may overwrite errno, so the reason for the failed unlink is kept for the
    // caller.
    const int error = errno;
    unlink(dst.c_str());
    errno = error;
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path) {
  return FileExists(path.c_str()) && OsRemoveFile(path.c_str());
}

bool RemoveDirTree(const char* path) {
  if (!path || !*path) return false;
  // With a closing separator the system would look at a link's target instead of the link, so it
  // is trimmed before the test.
  std::string top = RTrim(std::string(path), "\\/");
  if (top.empty()) top = "/";
  if (OsIsSymLink(top.c_str())) return false;
  {
    // The inner block destroys the finder before the directory it was reading is removed.
    FileFinder finder;
    for (bool more = finder.FindFirst((top + "/*").c_str()); more; more = finder.FindNext()) {
      if (finder.IsDots() || !NameIsAddressable(finder.GetFileName())) continue;
      std::string entry = top + "/" + finder.GetFileName();
      if (finder.IsSymLink()) {
        OsRemoveFile(entry.c_str());  // the link itself, never what it points at
        continue;
      }
      if (finder.IsDirectory()) RemoveDirTree(entry.c_str());
      if (finder.IsFile()) RemoveFile(entry);
    }
  }
  // The results of the entries were dropped on purpose: whatever is left makes this last removal
  // fail, and so reaches the caller through each level.
  return OsRemoveDir(top.c_str());
}

int RemoveDirAll(const char* path) {
  if (!path || !*path) return -1;
  std::string dir = path;
  if (!IsSep(dir.back())) dir += '/';
  // The link test needs the name without its closing separator, while the entry paths below need
  // it with one; "/" stays as it is.
  std::string self = dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
  if (OsIsSymLink(self.c_str())) return -1;
  DirStream* stream = OpenDir(dir.c_str());
  if (!stream) return -1;
  int result = 0;
  while (DirEntry* e = ReadDir(stream)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (!NameIsAddressable(e->d_name)) {
      result = -1;
      break;
    }
    std::string full = dir + e->d_name;
    if (OsIsSymLink(full.c_str())) {
      if (!OsRemoveFile(full.c_str())) result = -1;
    } else {
      bool isDir = false, isFile = false;
      // An entry whose status cannot be read is passed over; if it is still there, removing the
      // directory fails at the end.
      if (!OsStatus(full.c_str(), nullptr, nullptr, &isDir, &isFile)) continue;
      if (isDir) result = RemoveDirAll((full + "/").c_str());
      else if (isFile && !OsRemoveFile(full.c_str())) result = -1;
    }
    if (result != 0) break;
  }
  // Errors leave the loop by break, not by return, so the stream is closed on failure as well.
  CloseDir(stream);
  if (result != 0) return result;
  return OsRemoveDir(dir.c_str()) ? 0 : -1;
}

bool CopyDirTree(const char* source, const char* destination) {
  if (!source || !destination) return false;
  std::string src = RTrim(std::string(source), "\\/");
  if (src.empty()) src = "/";
  if (OsIsSymLink(src.c_str())) return false;  // a link is not a tree to walk
  // The existence test has to come first, because CreateDirs reports success for a folder that is
  // already there. CreateDirs also makes a relative destination fail.
  if (DirExists(destination) || !CreateDirs(destination)) return false;
  std::string dst = destination;
  FileFinder finder;
  for (bool more = finder.FindFirst((src + "/*").c_str()); more; more = finder.FindNext()) {
    // Following ".." would lead the recursion out of the source tree.
    if (finder.IsDots() || !NameIsAddressable(finder.GetFileName())) continue;
    std::string from = src + "/" + finder.GetFileName();
    std::string to = dst + "/" + finder.GetFileName();
    if (finder.IsSymLink())
      OsCopySymLink(from.c_str(), to.c_str());
    else if (finder.IsDirectory())
      CopyDirTree(from.c_str(), to.c_str());
    else
      CopyFileTo(from, to, false);
  }
  return true;
}
