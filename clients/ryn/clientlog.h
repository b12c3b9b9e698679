// CClientLog, the metadata-search client library's daily log: one file
// "RYClient_YYYY_MM_DD.log" named with the date the library was loaded, in
// the folder "Log" beside the executable (or the folder the environment
// variable QEL_CLIENT_LOG_DIR names); each line "HH:MM:SS  text\n". CLogClock
// formats its dates and times in local time.
#pragma once

#include <ctime>
#include <string>

class CLogClock {
 public:
  // `now` stands in for the system clock (tests); null is time().
  explicit CLogClock(time_t (*now)() = nullptr) : m_pfnNow(now) {}
  virtual ~CLogClock();

  // "%02d:%02d:%02d" of the moment; the buffer holds at least 9 bytes.
  void FormatTime(time_t moment, char* buffer) const;
  void FormatNow(char* buffer) const;
  // "%04d_%02d_%02d" of today; the buffer holds at least 11 bytes.
  void FormatToday(char* buffer) const;
  time_t Now() const { return m_pfnNow != nullptr ? m_pfnNow() : time(nullptr); }

 private:
  time_t (*m_pfnNow)();
};

class CClientLog {
 public:
  // The library's log: folder from the setting, else "Log" beside the executable.
  CClientLog();
  // A log in `folder`, dated and stamped by `clock`.
  CClientLog(const std::string& folder, const CLogClock& clock);
  virtual ~CClientLog();

  // Appends one line (the folder is made when missing; the file is created
  // 0600 and never followed through a symbolic link); true when written or
  // when the log is off, false when the file cannot be opened. A text of
  // more than 1013 bytes keeps its first 1013. Each line is one write, so
  // lines of several threads never mix.
  bool Write(const char* text);
  const std::string& Path() const { return m_path; }

 private:
  void MakePath(const std::string& folder);

  std::string m_folder;
  std::string m_path;
  CLogClock m_clock;
  bool m_enabled = true;
};

// The one log of the library, made when it is loaded.
CClientLog& TheClientLog();
