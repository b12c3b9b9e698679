// The client library's daily log file and its clock.
#include "clients/ryn/clientlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/module.h"

namespace {

const size_t LINE_BUFFER = 1024;  // "HH:MM:SS", two blanks, at most 1013 bytes, the zero

std::string DefaultFolder() {
  const char* setting = getenv("QEL_CLIENT_LOG_DIR");
  if (setting != nullptr && *setting != '\0') return setting;
  char path[4096];
  DWORD length = GetModuleFileName(nullptr, path, sizeof(path));
  std::string exe(path, length < sizeof(path) ? length : 0);
  size_t slash = exe.rfind('/');
  return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/Log";
}

}  // namespace

CLogClock::~CLogClock() = default;

void CLogClock::FormatTime(time_t moment, char* buffer) const {
  tm local;
  localtime_r(&moment, &local);
  snprintf(buffer, 9, "%02u:%02u:%02u", (unsigned)local.tm_hour % 100, (unsigned)local.tm_min % 100,
           (unsigned)local.tm_sec % 100);
}

void CLogClock::FormatNow(char* buffer) const { FormatTime(Now(), buffer); }

void CLogClock::FormatToday(char* buffer) const {
  time_t now = Now();
  tm local;
  localtime_r(&now, &local);
  snprintf(buffer, 11, "%04u_%02u_%02u", (unsigned)(local.tm_year + 1900) % 10000, (unsigned)(local.tm_mon + 1) % 100,
           (unsigned)local.tm_mday % 100);
}

CClientLog::CClientLog() { MakePath(DefaultFolder()); }

CClientLog::CClientLog(const std::string& folder, const CLogClock& clock) : m_clock(clock) { MakePath(folder); }

CClientLog::~CClientLog() = default;

void CClientLog::MakePath(const std::string& folder) {
  m_folder = folder;
  char today[11];
  m_clock.FormatToday(today);
  m_path = folder + "/RYClient_" + today + ".log";
}

bool CClientLog::Write(const char* text) {
  if (!m_enabled) return true;
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(m_path.c_str(), flags, 0600);
  // Another thread may make the folder at the same moment: that is success too.
  if (fd < 0 && errno == ENOENT && (mkdir(m_folder.c_str(), 0700) == 0 || errno == EEXIST))
    fd = open(m_path.c_str(), flags, 0600);
  if (fd < 0) return false;
  char line[LINE_BUFFER + 1];
  m_clock.FormatNow(line);
  int length = snprintf(line + 8, LINE_BUFFER - 8, "  %.1013s", text != nullptr ? text : "");
  size_t size = 8 + (size_t)(length > 0 ? length : 0);
  if (size > LINE_BUFFER - 1) size = LINE_BUFFER - 1;
  line[size++] = '\n';
  // O_APPEND makes the one write land whole at the end, whoever else writes.
  ssize_t written = write(fd, line, size);
  close(fd);
  return written == (ssize_t)size;
}

CClientLog& TheClientLog() {
  static CClientLog log;
  return log;
}

namespace {
// Made when the library is loaded, so its name carries the load date.
struct CLogAtLoad {
  CLogAtLoad() { TheClientLog(); }
} g_logAtLoad;
}  // namespace
