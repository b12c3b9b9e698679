// The daily log of the file-transfer server client: one file per process
// start, "<name>yymmdd.log" in the folder "Log" beside the executable (or
// the folder of the "[Log] Folder=" setting in libgavclient.ini). The file
// is opened at the first write, append-only, mode 0600, no link followed,
// and stays open; a line that cannot be written is dropped.
#pragma once

#include <cstdarg>
#include <ctime>
#include <string>

class CCritSection;
class CFileStream;

class CDailyLog {
 public:
  CDailyLog(const std::string& path, bool withLock);
  ~CDailyLog();
  CDailyLog(const CDailyLog&) = delete;
  CDailyLog& operator=(const CDailyLog&) = delete;

  const std::string& Path() const { return m_path; }
  // Writes the bytes in one locked write and flushes; the count, or 0.
  int WriteText(const std::string& text);

 private:
  CFileStream* m_pStream = nullptr;
  CCritSection* m_pLock = nullptr;
  std::string m_path;
};

// What tests change: the folder of new logs (empty: the default) and the
// clock (null: time()).
struct CDailyLogSettings {
  std::string m_folder;
  time_t (*m_pfnNow)() = nullptr;
};
CDailyLogSettings GetDailyLogSettings();
void SetDailyLogSettings(const CDailyLogSettings& settings);

// A new log for name, dated today; its folder is made when missing.
CDailyLog* OpenDailyLog(const char* name, bool withLock);
// The file-transfer server client's one log ("gavclient"), made at the first
// call even when several threads make it at once; never freed.
CDailyLog* GavDailyLog();

// Prepares the stamp "%y-%m-%d %H:%M:%S " for the calling thread's next
// LogPrint, which writes stamp and text in one write; returns log.
CDailyLog* LogStamp(CDailyLog* log);
// Writes one formatted text (4,096 bytes at most, longer cut); bytes written.
int LogPrint(CDailyLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The stamp "%Y-%m-%d %H:%M:%S " and a formatted text in one write.
int LogPrintStamped(CDailyLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
// An argument as it goes into a log line: control bytes as \xNN, so a
// logged name never breaks its line.
std::string LogArg(const std::string& text);
