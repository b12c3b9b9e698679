// The operations the back ends share (see gvclient.h).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "clients/gav/gvclient.h"
#include "clients/net/checkedmsg.h"
#include "commlib/src/os/win32/FileFinder.h"
#include "commlib/src/text.h"

std::string CGVClient::GetLastError() { return m_lastError; }

#ifndef QEL_GAV_OLDER
bool CGVClient::SetReadonly(const std::string&, bool, bool) { return false; }
#endif

bool HasDriveLetter(const std::string& text) {
  if (text.size() < 2 || text[1] != ':') return false;
  const char c = text[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string FormatLastError() {
  const int code = errno;
#ifdef QEL_GAV_OLDER
  char buffer[256];
  std::string text = strerror_r(code, buffer, sizeof buffer);
  char tail[32];
  snprintf(tail, sizeof tail, " (0x%x)", static_cast<unsigned>(code));
  return text + tail;
#else
  if (code == 0) return std::string();
  char buffer[256];
  // The GNU form returns the text, which may or may not be the buffer.
  std::string text = strerror_r(code, buffer, sizeof buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  char tail[32];
  snprintf(tail, sizeof tail, " (%d)", code);
  return text + tail;
#endif
}

void ReadFindEntry(const CCheckedMsg& record, GvFindEntry* entry) {
  if (entry == nullptr) return;
  int32_t attrib = 0, created = 0, accessed = 0, written = 0;
#ifdef QEL_GAV_OLDER
  int64_t size64 = 0;  // the low 32 bits of what the server sends
  record.GetValue("size", size64);
  const uint32_t size = static_cast<uint32_t>(size64);
#else
  int64_t size = 0;
  record.GetValue("size", size);
#endif
  record.GetValue("attrib", attrib);
  record.GetValue("time_create", created);
  record.GetValue("time_access", accessed);
  record.GetValue("time_write", written);
  entry->attrib = static_cast<uint32_t>(attrib);
  entry->time_create = created;
  entry->time_access = accessed;
  entry->time_write = written;
  entry->size = size;
  memset(entry->name, 0, sizeof entry->name);
  record.GetValue("name", entry->name, sizeof entry->name);
}

uint64_t GetDirSize(const std::string& dir) {
  const std::string top = RTrim(dir, ' ');
  uint64_t total = 0;
  FileFinder finder;
  for (bool more = finder.FindFirst((top + "/*").c_str()); more; more = finder.FindNext()) {
    if (finder.IsDots() || finder.IsSymLink()) continue;  // a link is not walked into
    if (finder.IsDirectory())
      total += GetDirSize(finder.GetFilePath());
    else
      total += static_cast<uint64_t>(finder.GetFileSize());
  }
  return total;
}

bool SetDirReadonly(const std::string& dir, bool readonly) {
  if (dir.empty()) return false;
  const std::string top = RTrim(dir, "\\/");
  FileFinder finder;
  for (bool more = finder.FindFirst((top + "/*").c_str()); more; more = finder.FindNext()) {
    if (finder.IsDots() || finder.IsSymLink()) continue;
    const std::string path = finder.GetFilePath();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    // Read-only is "no write bits"; clearing it gives the owner write access.
    const mode_t mode = readonly ? (st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (st.st_mode | S_IWUSR);
    if (chmod(path.c_str(), mode & 07777) != 0) return false;
    if (finder.IsDirectory()) SetDirReadonly(path, readonly);
  }
  return true;
}

time_t ParseFileTime(const std::string& text) {
  static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char weekday[4] = "", month[4] = "";
  int day = 0, hour = 0, minute = 0, second = 0, year = 0;
  if (sscanf(text.c_str(), "%3s %3s %2d %2d:%2d:%2d %4d", weekday, month, &day, &hour, &minute, &second, &year) != 7)
    return -1;
  int index = -1;
  for (int i = 0; i < 12; ++i)
    if (strcmp(month, MONTHS[i]) == 0) {
      index = i;
      break;
    }
  if (index < 0) return -1;
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = index;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  // mktime re-reads the zone on every call; the C library locks that itself,
  // but unseen by thread checkers, so the calls are kept apart here too.
  static std::mutex s_lock;
  std::lock_guard<std::mutex> guard(s_lock);
  return mktime(&t);
}
