// Processes by id over /proc and signals.
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

std::string FileNameOf(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool ReadLink(const std::string& link, std::string& out) {
  std::vector<char> buf(4096);
  // readlink adds no terminating null, so the text is taken by the returned length.
  ssize_t n = readlink(link.c_str(), buf.data(), buf.size() - 1);
  if (n <= 0) return false;
  out.assign(buf.data(), static_cast<size_t>(n));
  return true;
}

}  // namespace

bool ProcGetImageName(DWORD pid, std::string& name) {
  std::string exe;
  std::string base = "/proc/" + std::to_string(pid);
  if (ReadLink(base + "/exe", exe)) {
    const char kDeleted[] = " (deleted)";
    // Linux adds this suffix to the link once the program's file has been removed. It is cut off
    // so that the name still matches the program.
    if (exe.size() > sizeof kDeleted - 1 && exe.compare(exe.size() - (sizeof kDeleted - 1), std::string::npos, kDeleted) == 0)
      exe.resize(exe.size() - (sizeof kDeleted - 1));
    name = FileNameOf(exe);
    return true;
  }
  // The link cannot be read for every process, for instance one of another user. The command line
  // then serves; its arguments end in null bytes, so reading up to the first gives argv[0].
  std::ifstream cmd(base + "/cmdline", std::ios::binary);
  std::string argv0;
  if (!std::getline(cmd, argv0, '\0') || argv0.empty()) return false;
  name = FileNameOf(argv0);
  return true;
}

bool ProcGetStartTime(DWORD pid, ULONGLONG& startTime) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // Searching from the end finds the parenthesis that closes the name: in "7 (a) b) S 1" it is the
  // second one, and the fields start at S.
  size_t close = stat.rfind(')');  // the command name may hold blanks and parentheses
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // Fields after the name start with the state (field 3); the start time is field 22.
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return false;
  // The loop leaves the last field read, number 22, which counts clock ticks since boot.
  startTime = strtoull(field.c_str(), nullptr, 10);
  return true;
}

// Id 0 is refused because kill would then signal the caller's whole process group. TRUE means the
// signal was sent, not that the process has already ended.
bool ProcTerminate(DWORD pid) { return pid > 0 && kill(static_cast<pid_t>(pid), SIGKILL) == 0; }

bool ProcStartDetached(const char* path) {
  if (!path || path[0] != '/') return false;
  char* argv[] = {const_cast<char*>(path), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) return false;
  // The child is nobody's to wait for; a small thread reaps it.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}
