// Path functions of QELBASE (see pathfunc.h).
#include "dbcore/util/pathfunc.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "commlib/src/fs.h"
#include "commlib/src/os/win32/oslayer.h"
#include "dbcore/util/modulepath.h"

namespace {

inline bool IsSep(char c) { return c == '\\' || c == '/'; }
inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A path cut as the C runtime's split does: drive, folder (with its trailing
// separator), file name and extension (from the last dot of the file part).
struct SplitPath {
  std::string drive, dir, fname, ext;
  // Cuts without changing a character, so drive + dir + fname + ext always gives the path back.
  // "C:\a\b.txt" becomes "C:", "\a\", "b" and ".txt".
  explicit SplitPath(const std::string& path) {
    size_t at = 0;
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
      drive = path.substr(0, 2);
      at = 2;
    }
    size_t sep = path.find_last_of("\\/");
    if (sep != std::string::npos && sep >= at) {
      dir = path.substr(at, sep + 1 - at);
      at = sep + 1;
    }
    std::string file = path.substr(at);
    // Only the file part is searched, so a dot in a folder name starts no extension. "x.tar.gz"
    // has the extension ".gz", and ".idx" has an empty name.
    size_t dot = file.rfind('.');
    fname = dot == std::string::npos ? file : file.substr(0, dot);
    ext = dot == std::string::npos ? std::string() : file.substr(dot);
  }
};

// One leading separator is enough, and so is a drive without one: "C:x" counts as rooted.
bool IsRooted(const std::string& p) {
  return (!p.empty() && IsSep(p[0])) || (p.size() >= 2 && IsLetter(p[0]) && p[1] == ':');
}

std::string Slashes(std::string p) {
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// Copies text with its closing zero, so a size of 10 takes 9 characters. Text that is too long is
// not cut: the buffer becomes empty and the answer is false.
bool Fits(const std::string& text, char* buffer, int size) {
  if (!buffer || size <= 0) return false;
  if (text.size() + 1 > static_cast<size_t>(size)) {
    buffer[0] = '\0';
    return false;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// The absolute form of path against reference's folder; withBaseName applies
// the side-file rule of GetFullName.
std::string MakeFull(const char* reference, const std::string& path, bool withBaseName) {
  // A rooted path is returned as it stands, backslashes included; only joined paths get forward
  // slashes.
  if (IsRooted(path)) return path;
  SplitPath ref(reference ? reference : "");
  SplitPath p(path);
  std::string folder = ref.dir;
  if (!folder.empty() && IsSep(folder.back())) folder.pop_back();
  std::string rest = p.dir;
  // Each leading ".." removes one folder of the reference. With "C:\data\base\main.db" and
  // "..\x\t.idx" the folder "\data\base" shrinks to "\data" and the result is "C:/data/x/t.idx". A
  // ".." further inside the path is kept as text.
  while (rest.size() >= 3 && rest[0] == '.' && rest[1] == '.' && IsSep(rest[2])) {
    rest.erase(0, 3);
    size_t cut = folder.find_last_of("\\/");
    if (cut != std::string::npos) folder.resize(cut);
  }
  std::string fname = p.fname;
  // An empty name or one starting with "_" is completed from the reference: beside "main.db",
  // "_1.idx" becomes "main_1.idx" and ".idx" becomes "main.idx".
  if (withBaseName && (fname.empty() || fname[0] == '_')) fname = ref.fname + fname;
  return Slashes(ref.drive + folder + "/" + rest + fname + p.ext);
}

// The relative form of path against reference's folder; withBaseName applies
// the side-file rule of GetRelativeName.
std::string MakeRelative(const char* reference, const std::string& path, bool withBaseName) {
  SplitPath ref(reference ? reference : "");
  SplitPath p(path);
  // Without two rooted paths on the same drive there is no common start, so the path is returned
  // unchanged.
  if (!IsRooted(path) || !IsRooted(reference ? reference : "")) return path;
  if (strcasecmp(ref.drive.c_str(), p.drive.c_str()) != 0) return path;
  const std::string& a = p.dir;
  const std::string& b = ref.dir;
  size_t i = 0, lastSep = std::string::npos;
  // Letters must match in case, but the two separators count as equal. lastSep remembers the last
  // common folder end, so "/data/x1/" and "/data/x2/" share only "/data/", not "/data/x".
  while (i < a.size() && i < b.size() && (a[i] == b[i] || (IsSep(a[i]) && IsSep(b[i])))) {
    if (IsSep(a[i])) lastSep = i;
    ++i;
  }
  size_t from = lastSep == std::string::npos ? 0 : lastSep + 1;
  std::string up;
  // One step up for each folder left in the reference, written with the separator the reference
  // uses there. From "/data/x2/y/" to "/data/x1/" this gives "../../", and rest is "x1/".
  for (size_t k = from; k < b.size(); ++k) {
    if (b[k] == '\\') up += "..\\";
    if (b[k] == '/') up += "../";
  }
  std::string rest = a.substr(from);
  while (!rest.empty() && IsSep(rest[0])) rest.erase(0, 1);
  std::string fname = p.fname;
  // Only a file in the reference's own folder loses the base name. Beside "main.db", "main_1.idx"
  // becomes "_1.idx", but "mainly.idx" stays whole because GetFullName would not restore "ly".
  if (withBaseName && up.empty() && rest.empty() && fname.compare(0, ref.fname.size(), ref.fname) == 0) {
    std::string tail = fname.substr(ref.fname.size());
    if (tail.empty() || tail[0] == '_') fname = tail;  // exactly what GetFullName puts back
  }
  return up + rest + fname + p.ext;
}

}  // namespace

BOOL GetDir(const char* path, char* buffer, int size) {
  SplitPath p(path ? path : "");
  return Fits(p.drive + p.dir, buffer, size);
}

void GetDirEx(const char* path, CString& text) {
  SplitPath p(path ? path : "");
  text = p.drive + p.dir;
}

BOOL GetNameWithoutExt(const char* path, char* buffer, int size, char* extension, int extSize) {
  SplitPath p(path ? path : "");
  if (!Fits(p.drive + p.dir + p.fname, buffer, size)) return FALSE;
  // The name is already in buffer at this point, so an answer of 0 can also mean that only the
  // extension did not fit.
  return extension ? Fits(p.ext, extension, extSize) : TRUE;
}

void GetNameWithoutExtEx(const char* path, CString& text, CString* extension) {
  SplitPath p(path ? path : "");
  text = p.drive + p.dir + p.fname;
  if (extension) *extension = p.ext;
}

// Works on a copy of path, which is overwritten last. "a/b.txt" leaves "a/" in path and "b.txt" in
// name; without a separator both arguments keep their values.
void SplitPathName(CString& path, CString& name) {
  std::string p = path.ToStd();
  size_t cut = p.find_last_of("\\/");
  if (cut == std::string::npos) return;
  name = p.substr(cut + 1);
  path = p.substr(0, cut + 1);
}

CString GetModuleDir(const char* moduleName) {
  std::string full;
  // A module that is not found gives an empty string, not the current folder.
  if (!FindModulePath(moduleName, full)) return CString();
  SplitPath p(full);
  return CString(p.drive + p.dir);
}

void GetFullPath(const char* reference, CString& path) { path = MakeFull(reference, path.ToStd(), false); }

void GetFullName(const char* reference, CString& name) { name = MakeFull(reference, name.ToStd(), true); }

void GetRelativePath(const char* reference, CString& path) {
  path = MakeRelative(reference, path.ToStd(), false);
}

void GetRelativeName(const char* reference, CString& name) {
  name = MakeRelative(reference, name.ToStd(), true);
}

BOOL MakeDir(const char* path) {
  if (!path || !*path) return FALSE;
  std::string p = path;
  auto ensure = [](const std::string& part) {
    if (part.empty() || part == "." || (part.size() == 2 && part[1] == ':')) return true;  // the root, a drive
    if (OsFileExists(part.c_str()) || OsDirExists(part.c_str())) return true;
    int err = OsMakeDir(part.c_str());
    // Looks again after a failure, because another thread or process may have created the folder
    // since the first test.
    return err == 0 || OsDirExists(part.c_str());
  };
  // Creates parents before children by taking the text before each separator: "/a/b" tries the
  // empty root, then "/a", and the call after the loop makes "/a/b". Folders already made stay
  // when a later one fails.
  for (size_t i = 0; i < p.size(); ++i)
    if (IsSep(p[i]) && !ensure(p.substr(0, i))) return FALSE;
  if (!IsSep(p.back()) && !ensure(p)) return FALSE;
  return TRUE;
}

void GetAddressAndPort(const char* text, CString& host, int& port) {
  std::string t = text ? text : "";
  size_t colon = t.find(':');
  if (colon == std::string::npos) {
    host = t;
    port = 0;
    return;
  }
  host = t.substr(0, colon);
  // atoi gives 0 when no digits follow the colon, the same port as for a text without a colon.
  port = atoi(t.c_str() + colon + 1);
}

BOOL SpliteNetPath(const char* path, CString& host, int& port, CString& localPath) {
  std::string p = path ? path : "";
  // Only a leading "//" marks a remote base: "//" inside a local path is
  // just a doubled separator here.
  if (p.compare(0, 2, "//") != 0) {
    host.Empty();
    port = 0;
    localPath = p;
    return FALSE;
  }
  std::string rest = p.substr(2);
  // "//srv:9000/db/x" gives host "srv", port 9000 and local path "db/x", without its leading
  // separator. With no further separator, as in "//db", host is empty, port is 0 and "db" is the
  // local path.
  size_t sep = rest.find_first_of("\\/");
  std::string server = sep == std::string::npos ? std::string() : rest.substr(0, sep);
  localPath = sep == std::string::npos ? rest : rest.substr(sep + 1);
  GetAddressAndPort(server.c_str(), host, port);
  return TRUE;
}

// "/a/b/n\r" appends "a" and "b" to folders and sets name to "n" and rest to "r". Outputs may be
// null, and those a path has no part for are left untouched, not cleared.
void SpliteResourcePath(const char* path, CStringList* folders, CString* name, CString* rest) {
  std::string p = path ? path : "";
  if (p.empty() || p[0] != '/') {
    if (rest) *rest = p;
    return;
  }
  size_t last = p.rfind('/');
  // While from is not past the last slash, find must succeed, so to is never npos. For "/x" the
  // loop does not run.
  for (size_t from = 1; from <= last;) {
    size_t to = p.find('/', from);
    if (folders) folders->AddTail(CString(p.substr(from, to - from)));
    from = to + 1;
  }
  std::string tail = p.substr(last + 1);
  size_t back = tail.find('\\');
  if (back == std::string::npos) {
    if (rest) *rest = tail;
    return;
  }
  if (name) *name = tail.substr(0, back);
  if (rest) *rest = tail.substr(back + 1);
}

CString CombinePath(const char* folder, const char* path) {
  const std::string dir = folder ? folder : "";
  const std::string rel = path ? path : "";
  // A path with its own drive or a double leading separator ignores the folder and is returned
  // unchanged.
  if ((rel.size() >= 2 && IsLetter(rel[0]) && rel[1] == ':') || (rel.size() >= 2 && IsSep(rel[0]) && IsSep(rel[1])))
    return CString(rel.c_str());
  std::string drive, joined;
  std::string base = dir;
  if (base.size() >= 2 && IsLetter(base[0]) && base[1] == ':') {
    drive = base.substr(0, 2);
    base = base.substr(2);
  }
  // A single leading separator replaces the folder but keeps its drive: "C:\a" with "\b" gives
  // "C:/b".
  if (!rel.empty() && IsSep(rel[0]))
    joined = rel;
  else
    joined = base + "/" + rel;
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&] {
    // A ".." with no folder left is dropped, so the result cannot climb above the root. "C:\a\b"
    // with "..\c" gives "C:/a/c".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (char c : joined) {
    if (IsSep(c))
      flush();
    else
      part += c;
  }
  // The last part has no separator after it, so the loop has not stored it yet.
  flush();
  std::string out = drive;
  for (const std::string& p : parts) out += "/" + p;
  // When every part cancels out, the root remains: "/" or, with a drive, "C:/".
  if (out.size() == drive.size()) out += "/";
  return CString(out.c_str());
}
