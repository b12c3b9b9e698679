// Paths and local files of the file-transfer client (see gavfs.h).
#include "clients/gav/gavfs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "clients/gav/gvclient.h"
#include "commlib/src/fs.h"
#include "commlib/src/os/win32/FileFinder.h"
#include "commlib/src/os/win32/oslayer.h"
#include "commlib/src/text.h"

namespace {

// Turns remote drive paths and this machine's own paths into absolute local ones, and makes, opens
// and removes local files. Drive letters are looked up by MapLocalPath in one process-wide map,
// which is read from the profile on first use unless SetGavDriveMap has supplied one before.
// JoinClientPath and NormalizeLocalPath both resolve ".." on the text alone, without looking at
// the disk, but they treat empty parts differently: the first goes back to the root part, the
// second skips them.
bool IsSep(char c) { return c == '/' || c == '\\'; }

// Guards g_mapRead and g_map together; GetGavDriveMap hands out a copy, so callers use it without
// the lock.
std::mutex g_mapLock;
bool g_mapRead = false;
CGavDriveMap g_map;

std::string OwnProfile() {
  Dl_info info;
  // dladdr names the loaded module that holds ReadGavProfile, so the ini is looked for beside that
  // module, whichever program loaded it.
  if (dladdr(reinterpret_cast<void*>(&ReadGavProfile), &info) == 0 || info.dli_fname == nullptr) return std::string();
  return ReplaceExtension(info.dli_fname, "ini");
}

bool IsSlash(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string JoinClientPath(const std::string& base, const std::string& path) {
  if (path.empty()) return base;
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return path;
  std::string b = ReplaceSeparators(base, '/');
  const std::string p = ReplaceSeparators(path, '/');
  if (p.size() >= 2 && p[1] == ':' && isalpha(static_cast<unsigned char>(p[0]))) return p;
  // Length of the root part: 2 for a drive such as "c:", else 0. Neither ".." nor an empty part
  // cuts the result shorter than this.
  const size_t root = (b.size() >= 2 && b[1] == ':' && isalpha(static_cast<unsigned char>(b[0]))) ? 2 : 0;
  if (b.size() > root && b.back() == '/') b.pop_back();
  size_t i = 0;
  for (;;) {
    size_t end = p.find('/', i);
    if (end == std::string::npos) end = p.size();
    const std::string part = p.substr(i, end - i);
    if (part.empty()) {
      // A trailing "/" also yields an empty part, but there end equals the size, so "sub/" keeps
      // what was joined.
      if (end < p.size()) b.resize(root);  // "/..." or "//": back to the root part
    } else if (part == "..") {
      const size_t up = b.rfind('/');
      b.resize(up == std::string::npos || up < root ? root : up);
    } else if (part != ".") {
      b += '/';
      b += part;
    }
    if (end == p.size()) break;
    i = end + 1;
  }
  return b;
}

std::string GetParentPath(const std::string& path) {
  const size_t pos = path.find_last_of("\\/");
  if (pos == std::string::npos) return path;
  if (pos == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, pos);
}

CGavProfile ReadGavProfile(const char* profilePath) {
  CGavProfile profile;
  std::ifstream in(profilePath ? profilePath : "");
  std::string line, section;
  while (in && std::getline(in, line)) {
    _Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // Without a closing "]" the rest of the line is taken as the section name.
      section = LCase(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), " \t"));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The line splits at its first "=", so a value may hold more of them. A repeated key replaces
    // the earlier value, and keys ahead of any section go under the empty section name.
    profile[section][LCase(Trim(line.substr(0, eq), " \t"))] = Trim(line.substr(eq + 1), " \t");
  }
  return profile;
}

std::string GetGavProfilePath() { return OwnProfile(); }

CGavDriveMap ReadGavDriveMap(const char* profilePath) {
  CGavDriveMap map;
  // Only a missing file gives the "/" default; a file without a usable drive section gives an
  // empty map, and then no drive path resolves.
  if (profilePath == nullptr || !FileExists(profilePath)) {
    map['C'] = "/";
    return map;
  }
  for (const auto& [section, values] : ReadGavProfile(profilePath)) {
    // Section names are already lower-cased, so "[Drive C]" arrives as "drive c": six characters
    // and one letter.
    if (section.size() != 7 || section.compare(0, 6, "drive ") != 0 || !isalpha(static_cast<unsigned char>(section[6])))
      continue;
    const auto folder = values.find("folder");
    if (folder == values.end() || folder->second.empty() || folder->second[0] != '/') continue;
    if (DirExists(folder->second.c_str())) map[static_cast<char>(toupper(section[6]))] = folder->second;
  }
  return map;
}

CGavDriveMap GetGavDriveMap() {
  std::lock_guard<std::mutex> guard(g_mapLock);
  if (!g_mapRead) {
    g_map = ReadGavDriveMap(OwnProfile().c_str());
    g_mapRead = true;
  }
  return g_map;
}

void SetGavDriveMap(const CGavDriveMap& map) {
  std::lock_guard<std::mutex> guard(g_mapLock);
  g_map = map;
  // Marks the map as read, so a later GetGavDriveMap does not replace it with the profile's.
  g_mapRead = true;
}

bool MapLocalPath(const std::string& path, std::string& local) {
  local.clear();
  if (path.empty() || (path.size() >= 2 && IsSlash(path[0]) && IsSlash(path[1]) && path[0] == '\\')) return false;
  if (path[0] == '/') {
    local = JoinClientPath("/", path);
    // JoinClientPath drops the base's slash, so the root itself comes back as an empty string.
    if (local.empty()) local = "/";
    return true;
  }
  if (path.size() < 3 || path[1] != ':' || !isalpha(static_cast<unsigned char>(path[0])) || !IsSlash(path[2]))
    return false;
  const CGavDriveMap map = GetGavDriveMap();
  const auto it = map.find(static_cast<char>(toupper(static_cast<unsigned char>(path[0]))));
  if (it == map.end()) return false;
  // Resolved as a "/"-rooted path first, so ".." stays inside the folder.
  const std::string rest = JoinClientPath("/", path.substr(2));
  std::string folder = it->second;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // With the folder "/srv/x", "c:/a" gives "/srv/x/a" and "c:/" the folder itself. For the folder
  // "/" rest is used alone, which avoids a doubled slash.
  local = rest.empty() ? folder : (folder == "/" ? rest : folder + rest);
  return true;
}

bool MakeDirs(const std::string& path) {
  if (path.empty()) return false;
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return false;  // no shares here
  size_t start;
  if (path.size() >= 3 && path[1] == ':' && isalpha(static_cast<unsigned char>(path[0])) && IsSlash(path[2]))
    start = 2;
  else if (path[0] == '/')
    start = 0;
  else
    return false;
  // Starts after the drive's colon, which would otherwise be refused. The byte is taken as
  // unsigned so that those from 0x80 up pass, and a null byte is caught by the range test before
  // strchr could match its own terminator.
  for (size_t i = start; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || strchr(":*?\"<>|", c) != nullptr) return false;
  }
  std::string local;
  if (!MapLocalPath(path, local)) return false;
  if (DirExists(local.c_str())) return true;
  return CreateDirs(local.c_str());
}

bool RemoveLocalTree(const std::string& dir) {
  if (dir.empty()) return false;
  std::string top = RTrim(dir, "\\/");
  if (top.empty()) top = "/";
  if (OsIsSymLink(top.c_str())) return false;
  {
    // The inner block ends the finder's life before the folder it was listing is removed.
    FileFinder finder;
    for (bool more = finder.FindFirst((top + "/*").c_str()); more; more = finder.FindNext()) {
      if (finder.IsDots()) continue;
      const std::string entry = top + "/" + finder.GetFileName();
      // Tested before IsDirectory, so a link to a folder is not descended into.
      if (finder.IsSymLink()) {
        OsRemoveFile(entry.c_str());  // the link itself, never what it points at
        continue;
      }
      if (finder.IsDirectory()) {
        // The result can be ignored: a subfolder that stays keeps this folder from being empty, so
        // the removal at the end reports it.
        RemoveLocalTree(entry);
        continue;
      }
      struct stat st;
      if (stat(entry.c_str(), &st) != 0) continue;
      // Any one write bit is enough for removal: mode 0444 stays, 0420 goes.
      if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) continue;  // read-only stays
      RemoveFile(entry);
    }
  }
  return OsRemoveDir(top.c_str());
}

char* CopyTextBounded(char* dest, const char* source, size_t size) {
  if (dest == nullptr || size == 0) return dest;
  size_t n = 0;
  if (source != nullptr)
    while (n + 1 < size && source[n] != '\0') ++n;
  memcpy(dest, source ? source : "", n);
  memset(dest + n, 0, size - n);
  return dest;
}

std::string NormalizeLocalPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t end = i;
    while (end < path.size() && !IsSep(path[end])) ++end;
    const std::string part = path.substr(i, end - i);
    if (part == "..") {
      // At the root there is nothing to pop, so "/a/../../b" becomes "/b".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

bool MakeLocalFullPath(const std::string& path, std::string& out) {
  out.clear();
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    errno = EINVAL;  // no shares here
    return false;
  }
  if (HasDriveLetter(path)) {
    if (path.size() > 2 && !IsSep(path[2])) {
      errno = EINVAL;  // "c:name" has no current folder to go by
      return false;
    }
    // Normalizing first turns a bare "c:" into "c:/", which MapLocalPath accepts, and folds
    // doubled separators: "c:/a//b" maps as "c:/a/b" instead of going back to the drive root.
    if (!MapLocalPath(path.substr(0, 2) + NormalizeLocalPath(path.substr(2)), out)) {
      errno = ENOENT;  // a drive the map does not know
      return false;
    }
    return true;
  }
  if (IsSep(path[0])) {
    out = NormalizeLocalPath(path);
    return true;
  }
  char cwd[PATH_MAX];
  // Here errno is the one getcwd set, and out stays empty.
  if (getcwd(cwd, sizeof cwd) == nullptr) return false;
  out = NormalizeLocalPath(std::string(cwd) + "/" + path);
  return true;
}

int OpenRegularFileForRead(const std::string& path, struct stat& st) {
  // Without O_NONBLOCK, opening a pipe that has no writer would wait. The type is then checked on
  // the open descriptor, so the answer holds for the very file that is returned, even if the path
  // is replaced meanwhile. The caller closes the descriptor.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}
