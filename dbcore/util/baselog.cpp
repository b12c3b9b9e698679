// The optional log of QELBASE (see baselog.h).
#include "dbcore/util/baselog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "commlib/src/fs.h"
#include "commlib/src/os/win32/oslayer.h"

namespace {

// Appends time-stamped entries to one process-wide log file. The stream is null while no log is
// open, and LogMessage then returns at once; OpenBaseLog and CloseBaseLog set and clear it.
FILE* g_log = nullptr;

// The stream writes text as a text-mode stream of the original platform did.
void WriteText(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  fwrite(out.data(), 1, out.size(), g_log);
}

}  // namespace

bool OpenBaseLog(const char* path) {
  CloseBaseLog();
  if (!path || !FileExists(path)) return false;
  // Binary mode, since WriteText adds the CR itself.
  g_log = fopen(OsNativePath(path).c_str(), "ab");
  return g_log != nullptr;
}

void CloseBaseLog() {
  if (g_log) fclose(g_log);
  g_log = nullptr;
}

void LogMessage(const char* format, ...) {
  if (!g_log || !format) return;
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char stamp[64];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S  ", &tm);
  va_list args;
  va_start(args, format);
  // Measuring the length uses up an argument list, so it works on a copy and the formatting takes
  // the original.
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message;
  if (n > 0) {
    message.resize(static_cast<size_t>(n) + 1);
    vsnprintf(message.data(), message.size(), format, args);
    message.resize(static_cast<size_t>(n));
  }
  va_end(args);
  WriteText(stamp);
  WriteText(message);
  // Makes the entry readable in the file before the log is closed.
  fflush(g_log);
}
