// The daily log (see dailylog.h).
#include "clients/gav/dailylog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "clients/gav/datastream.h"
#include "clients/gav/gavfiles.h"
#include "clients/gav/gavfs.h"
#include "clients/net/critsection.h"

namespace {

// Turns printf-style calls into text appended to a dated file. OpenDailyLog settles folder and
// name, the print functions build the whole text in memory, and WriteText opens the file when
// first needed and writes under the log's own lock. The settings are global behind a separate
// mutex, while a pending stamp belongs to one thread, so LogStamp and its LogPrint must run on the
// same thread. File names and stamps both come from FormatNow and so follow the same clock.
const size_t STAMP_SIZE = 64;
const size_t TEXT_SIZE = 4096;

std::mutex g_settingsLock;
CDailyLogSettings g_settings;

// The stamp a LogStamp left for this thread's next LogPrint.
thread_local std::string t_pendingStamp;

// Works on a copy of the settings, so a replaced clock runs without g_settingsLock held. A result
// that does not fit STAMP_SIZE makes strftime return 0 and gives an empty string.
std::string FormatNow(const char* format) {
  const CDailyLogSettings s = GetDailyLogSettings();
  const time_t now = s.m_pfnNow ? s.m_pfnNow() : time(nullptr);
  struct tm t = {};
  localtime_r(&now, &t);
  char buffer[STAMP_SIZE];
  const size_t n = strftime(buffer, sizeof buffer, format, &t);
  return std::string(buffer, n);
}

std::string FormatText(const char* format, va_list args) {
  char buffer[TEXT_SIZE];
  const int n = vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return std::string();
  // vsnprintf returns the length the full text would have had: for 10,000 characters n is 10000,
  // but only 4,095 and the terminating null are in the buffer.
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

std::string DefaultFolder() {
  const std::string profile = GetGavProfilePath();
  if (!profile.empty()) {
    CGavProfile values = ReadGavProfile(profile.c_str());
    const std::string folder = values["log"]["folder"];
    if (!folder.empty()) return folder;
  }
  // Joined without a separator, so the program folder has to end in one.
  return GetProgramFolder() + "Log";
}

}  // namespace

CDailyLogSettings GetDailyLogSettings() {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  return g_settings;
}

void SetDailyLogSettings(const CDailyLogSettings& settings) {
  std::lock_guard<std::mutex> guard(g_settingsLock);
  g_settings = settings;
}

CDailyLog::CDailyLog(const std::string& path, bool withLock)
    : m_pLock(withLock ? new CCritSection : nullptr), m_path(path) {}

CDailyLog::~CDailyLog() {
  if (m_pStream != nullptr) {
    // Fetched before the stream is deleted, since the FILE is closed here afterwards.
    FILE* file = m_pStream->File();
    delete m_pStream;
    fclose(file);
  }
  delete m_pLock;
}

int CDailyLog::WriteText(const std::string& text) {
  // Held over the opening as well, so two threads making the first write cannot both open the
  // file.
  CCritSection::CAutoLock guard(m_pLock);
  if (m_pStream == nullptr) {
    const int fd = open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 0;  // dropped; the next write tries again
    FILE* file = fdopen(fd, "a");
    if (file == nullptr) {
      close(fd);
      return 0;
    }
    m_pStream = new CFileStream(file, false);
  }
  const int n = m_pStream->Write(text.data(), static_cast<uint32_t>(text.size()));
  fflush(m_pStream->File());
  return n < 0 ? 0 : n;
}

CDailyLog* OpenDailyLog(const char* name, bool withLock) {
  std::string folder = GetDailyLogSettings().m_folder;
  if (folder.empty()) folder = DefaultFolder();
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  mkdir(folder.c_str(), 0700);  // only this last level; a failure shows at the first write
  // The date is fixed here: a process running past midnight goes on writing to the file of the day
  // it started.
  return new CDailyLog(folder + "/" + (name ? name : "") + FormatNow("%y%m%d.log"), withLock);
}

CDailyLog* GavDailyLog() {
  static CDailyLog* const s_log = OpenDailyLog("gavclient", true);
  return s_log;
}

CDailyLog* LogStamp(CDailyLog* log) {
  t_pendingStamp = FormatNow("%y-%m-%d %H:%M:%S ");
  return log;
}

int LogPrint(CDailyLog* log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatText(format, args);
  va_end(args);
  // Added after the cut, so a stamped text can reach 18 + 4,095 = 4,113 bytes, whereas
  // LogPrintStamped cuts stamp and text together to 4,095.
  text.insert(0, t_pendingStamp);
  // Cleared even when log is null, so the stamp cannot turn up on a later unstamped text.
  t_pendingStamp.clear();
  return log ? log->WriteText(text) : 0;
}

int LogPrintStamped(CDailyLog* log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatNow("%Y-%m-%d %H:%M:%S ") + FormatText(format, args);
  va_end(args);
  if (text.size() > TEXT_SIZE - 1) text.resize(TEXT_SIZE - 1);
  return log ? log->WriteText(text) : 0;
}

std::string LogArg(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, so bytes from 0x80 up, as in Chinese text, pass unchanged instead of comparing as
  // negative and being escaped.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
