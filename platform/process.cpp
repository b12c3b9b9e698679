// Modules and processes over dladdr, the dynamic loader's object list and /proc.
#include "platform/process.h"

#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

std::string FileNameOf(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// "libQELBASE.so.1" and "QELBASE.DLL" both give "qelbase".
std::string Stem(std::string name) {
  if (name.size() > 3 && strncasecmp(name.c_str(), "lib", 3) == 0) name.erase(0, 3);
  size_t so = name.find(".so");
  if (so != std::string::npos) name.resize(so);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return name;
}

bool ReadLink(const std::string& link, std::string& out) {
  std::vector<char> buf(4096);
  ssize_t n = readlink(link.c_str(), buf.data(), buf.size() - 1);
  if (n <= 0) return false;
  out.assign(buf.data(), static_cast<size_t>(n));
  return true;
}

}  // namespace

bool ProcGetModulePathOf(const void* address, std::string& path) {
  Dl_info info;
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return false;
  char* real = realpath(info.dli_fname, nullptr);
  path = real ? real : info.dli_fname;
  free(real);
  return true;
}

bool ProcFindModulePath(const char* name, std::string& path) {
  if (!name || !*name) return false;
  struct Search {
    std::string want;
    std::vector<std::string> paths;
  } search{name, {}};
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) -> int {
        if (info->dlpi_name && *info->dlpi_name) static_cast<Search*>(data)->paths.push_back(info->dlpi_name);
        return 0;
      },
      &search);
  std::string exe;
  if (ProcGetExecutablePath(exe)) search.paths.push_back(exe);
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& p : search.paths) {
      std::string file = FileNameOf(p);
      bool hit = pass == 0 ? file == search.want : Stem(file) == Stem(search.want);
      if (!hit) continue;
      char* real = realpath(p.c_str(), nullptr);
      path = real ? real : p;
      free(real);
      return true;
    }
  }
  return false;
}

bool ProcGetExecutablePath(std::string& path) { return ReadLink("/proc/self/exe", path); }

bool ProcGetImageName(DWORD pid, std::string& name) {
  std::string exe;
  std::string base = "/proc/" + std::to_string(pid);
  if (ReadLink(base + "/exe", exe)) {
    const char kDeleted[] = " (deleted)";
    if (exe.size() > sizeof kDeleted - 1 && exe.compare(exe.size() - (sizeof kDeleted - 1), std::string::npos, kDeleted) == 0)
      exe.resize(exe.size() - (sizeof kDeleted - 1));
    name = FileNameOf(exe);
    return true;
  }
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
  size_t close = stat.rfind(')');  // the command name may hold blanks and parentheses
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // Fields after the name start with the state (field 3); the start time is field 22.
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return false;
  startTime = strtoull(field.c_str(), nullptr, 10);
  return true;
}

bool ProcTerminate(DWORD pid) { return pid > 0 && kill(static_cast<pid_t>(pid), SIGKILL) == 0; }
