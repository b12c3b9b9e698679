// The plug-in debug log: its file name from the library's own path, and
// appends while the file exists.
#include "JysPlugin/common/debuglog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "platform/module.h"

namespace {

// An address inside the library that linked this code.
void Anchor() {}

std::string LogPathOf(const std::string& library) {
  size_t slash = library.find_last_of('/');
  size_t dot = library.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return library + ".dbg";
  return library.substr(0, dot) + ".dbg";
}

}  // namespace

const std::string& CPluginDebugLog::Path() {
  std::call_once(m_pathOnce, [this] {
    HMODULE self = nullptr;
    if (!GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&Anchor), &self))
      return;
    char buffer[4096];
    DWORD length = GetModuleFileName(self, buffer, sizeof buffer);
    if (length == 0 || length >= sizeof buffer) return;
    m_path = LogPathOf(std::string(buffer, length));
  });
  return m_path;
}

bool CPluginDebugLog::IsOn() {
  const std::string& path = Path();
  return !path.empty() && access(path.c_str(), F_OK) == 0;
}

void CPluginDebugLog::Write(const char* format, ...) {
  if (!IsOn()) return;
  char buffer[2048];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  size_t length = static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
  std::lock_guard<std::mutex> hold(m_lock);
  // Appending is one step with the write, so lines of other processes that
  // share the file never overwrite each other; without O_CREAT a file that
  // vanished since IsOn is not made again.
  const int file = open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (file < 0) return;
  ssize_t written = write(file, buffer, length);
  (void)written;
  close(file);
}

void CPluginDebugLog::EmptyIfLarger(long bytes) {
  if (!IsOn()) return;
  std::lock_guard<std::mutex> hold(m_lock);
  struct stat info;
  if (stat(m_path.c_str(), &info) == 0 && info.st_size > bytes) truncate(m_path.c_str(), 0);
}
