// JYSEncrypt: enciphers script files in place so that the engine runs them
// and their source cannot be read on the server.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commlib/src/os/win32/FileFinder.h"
#include "tools/crypt/crypt.h"
#include "tools/misc/inifile.h"

namespace {

// Enciphers in place the script files that match one pattern, with the key from the setting beside
// the program or the default one. The last argument that is not an option is the pattern; it is
// split into a folder and a name, and the walk passes each file it finds through reading, the
// marker check and replacement. A failed file sets a flag shared by the whole walk, which still
// goes on to the next file, and the exit status becomes 1. Files that already carry the marker
// count as success, so a second run over the same folder does no harm.
void Usage() {
  std::fputs("Usage: JYSEncrypt <options> file[s]\n", stdout);
  std::fputs("Available options:\n", stdout);
  std::fputs("\t-h:\tThis message\n", stdout);
  std::fputs("\t-d:\tEncrypt in subdirectory\n", stdout);
}

// JYSEncrypt.ini beside the program.
std::string IniPath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "JYSEncrypt.ini";
  // readlink adds no closing zero, so the string is built from the returned length.
  std::string self(path, static_cast<size_t>(n));
  size_t slash = self.rfind('/');
  return self.substr(0, slash + 1) + "JYSEncrypt.ini";
}

bool ReadWhole(const std::string& path, std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes.clear();
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
  // fread returns 0 at the end and on an error alike. Without this test a partly read file would
  // be enciphered over the whole one.
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write may take fewer bytes than asked, and the loop goes on from there.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The new file is written beside the old one and renamed over it, so a
// failed write leaves the old file as it was.
bool Replace(const std::string& path, const std::string& bytes) {
  char resolved[PATH_MAX];
  // Renaming over a symbolic link would replace the link itself. The resolved path also puts the
  // temporary file in the real file's folder, as rename cannot cross file systems.
  std::string target = realpath(path.c_str(), resolved) ? std::string(resolved) : path;
  struct stat st;
  if (stat(target.c_str(), &st) != 0) return false;
  std::string temp = target + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  // mkstemp makes the file with mode 0600, so the old mode is copied over. The data is synced
  // before the rename, so that after a crash the name does not lead to unwritten contents.
  bool ok = fchmod(fd, st.st_mode & 07777) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
  // close stands first so that it also runs when an earlier step has failed.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = std::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  size_t slash = target.rfind('/');
  int dir = ::open(slash == std::string::npos ? "." : target.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return true;
}

// Enciphers one file; false when it failed.
bool EncryptFile(const std::string& path, const WORD key[8]) {
  std::printf("Encrypting %s", path.c_str());
  std::string bytes;
  if (!ReadWhole(path, bytes)) {
    std::fputs("\tread file error\n", stdout);
    return false;
  }
  if (IsEncipheredScript(bytes)) {
    std::fputs("\talready encrypted\n", stdout);
    return true;
  }
  // The header keeps the length in 32 bits, so a longer text is refused before anything is
  // written.
  if (bytes.size() > UINT32_MAX || !Replace(path, EncipherScript(bytes, key))) {
    std::fputs("\twrite file error\n", stdout);
    return false;
  }
  std::fputs("\tsuccessfully encrypted\n", stdout);
  return true;
}

// The files of folder matching name, then (recursive) its subfolders; linked
// folders are not followed.
void Walk(const std::string& folder, const std::string& name, bool recursive, const WORD key[8], bool& failed) {
  FileFinder finder;
  if (finder.FindFirst((folder + "/" + name).c_str())) {
    do {
      if (!finder.IsDirectory() && !EncryptFile(finder.GetFilePath(), key)) failed = true;
      std::fflush(stdout);
    } while (finder.FindNext());
  }
  if (!recursive) return;
  FileFinder folders;
  // Subfolders need a search of their own: with "*.jy" as name, a folder called "deep" would not
  // be found.
  if (!folders.FindFirst((folder + "/*.*").c_str())) return;
  do {
    if (folders.IsDirectory() && !folders.IsDots() && !folders.IsSymLink())
      Walk(folders.GetFilePath(), name, recursive, key, failed);
  } while (folders.FindNext());
}

}  // namespace

int main(int argc, char** argv) {
  bool recursive = false;
  std::string pattern;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // "/x" is an option; a longer argument starting with '/' is an absolute path.
    bool option = !arg.empty() && (arg[0] == '-' || (arg[0] == '/' && arg.size() <= 2));
    if (!option) {
      pattern = arg;
      continue;
    }
    if (arg.size() == 2 && (arg[1] == 'd' || arg[1] == 'D')) {
      recursive = true;
      continue;
    }
    Usage();
    return 0;
  }
  if (pattern.empty()) {
    Usage();
    return 0;
  }
  WORD key[8];
  if (!ParseScriptKey(GetIniString(IniPath(), "Encrypt", "ScriptKey", DEFAULT_SCRIPT_KEY), key)) {
    std::fputs("JYSEncrypt: ScriptKey in [Encrypt] of JYSEncrypt.ini is not eight hexadecimal words\n", stderr);
    return 1;
  }
  for (char& c : pattern)
    if (c == '\\') c = '/';
  size_t slash = pattern.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "" : pattern.substr(0, slash);
  std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  bool failed = false;
  Walk(folder, name, recursive, key, failed);
  return failed ? 1 : 0;
}
