// The debug log of a plug-in library: lines appended to a file named like the
// library with the extension ".dbg" in the library's folder (libIpkit.so ->
// libIpkit.dbg; a name without an extension gets ".dbg" added). The log is
// switched on by creating that file and off by removing it: nothing here
// creates it, and every write looks again, so no restart is needed.
//
// Use: one object per plug-in (a static one will do), then
//   static CPluginDebugLog g_log;
//   g_log.Write("iplist: %s\n", list);   // printf-style, written as given
// The log finds its library from the address of its own code, which this
// static library keeps hidden inside each plug-in that links it, so every
// plug-in gets its own file. Writes of one object are serialised; nothing is
// reported when the file cannot be written.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

class CPluginDebugLog {
 public:
  CPluginDebugLog() = default;
  CPluginDebugLog(const CPluginDebugLog&) = delete;
  CPluginDebugLog& operator=(const CPluginDebugLog&) = delete;

  // The log file's full path; empty when the library's path is unknown.
  const std::string& Path();
  // True while the log file exists.
  bool IsOn();
  // Appends the formatted text when the log is on.
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Empties the file when it is on and larger than `bytes`.
  void EmptyIfLarger(long bytes);

 private:
  std::once_flag m_pathOnce;
  std::string m_path;
  std::mutex m_lock;
};
