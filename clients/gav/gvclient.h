// CGVClient, the file-transfer client's one interface over its back ends
// (file-transfer server, FTP, local disk), and the small operations the back
// ends share. Texts are GBK; remote paths keep their drive form ("c:/data").
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "clients/gav/gvtypes.h"

class CCheckedMsg;
class CConnectionPool;

class CGVClient {
 public:
  CGVClient() = default;
  CGVClient(const CGVClient& other) = default;
  CGVClient& operator=(const CGVClient& other) = default;
  virtual ~CGVClient() = default;

  // The client for a connection URI: "gav" (file-transfer server), "ftp",
  // "file", or an empty text for the local disk. A new client the caller
  // deletes, not yet connected; null with the reason in error (written only
  // then).
  static CGVClient* CreateObject(const std::string& conn, const std::string& root, std::string& error);
  static CGVClient* CreateObject(const std::string& conn, const std::string& root);
  // One file named by a URI moved in one call: a client from the factory,
  // Connect, Login when the URI names a user, the transfer, and the client
  // deleted. GetFile never replaces an existing local file; PutFile
  // replaces the remote one. False with the reason in error.
  static bool GetFile(const std::string& uri, const std::string& local, std::string& error);
  static bool PutFile(const std::string& local, const std::string& uri, std::string& error);

  virtual std::string GetObjectType() = 0;
  virtual bool Connect() = 0;
  virtual bool Disconnect() = 0;
  virtual std::string Login(const std::string& user, const std::string& password, const std::string& address) = 0;
  virtual void SetLoginID(const std::string& loginId, const std::string& second) = 0;
  virtual bool Chdir(const std::string& dir) = 0;
  virtual std::string GetCwd() = 0;
  virtual CPLYFileFind* List(const std::string& pattern) = 0;
  virtual bool Mkdir(const std::string& dir) = 0;
  virtual bool Rmdir(const std::string& dir) = 0;
#ifdef QEL_GAV_OLDER
  virtual bool Unlink(const std::string& name) = 0;
#else
  virtual bool Unlink(const std::string& name, bool force) = 0;
#endif
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  virtual bool Copy(const std::string& from, const std::string& to) = 0;
  virtual std::string Download(const std::string& name, int32_t start, int32_t end, bool* eof) = 0;
  virtual bool GetFileInfo(const std::string& path, tagFileInfo* info) = 0;
#ifdef QEL_GAV_OLDER
  virtual bool DeleteDir(const std::string& dir) = 0;
#else
  virtual bool DeleteDir(const std::string& dir, bool force) = 0;
#endif
  virtual bool CopyDir(const std::string& from, const std::string& to) = 0;
  virtual bool Upload(const std::string& name, const std::string& data, int32_t start, int32_t end) = 0;
  virtual bool Upload(const std::string& name, const std::string& data) = 0;
  virtual bool DownloadToFile(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                              bool overwrite) = 0;
#ifdef QEL_GAV_OLDER
  virtual bool UploadFile(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress) = 0;
#else
  virtual bool UploadFile(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress,
                          bool overwrite) = 0;
#endif
  virtual bool DownloadDir(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                           bool overwrite) = 0;
#ifdef QEL_GAV_OLDER
  virtual bool UploadDir(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress) = 0;
#else
  virtual bool UploadDir(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress,
                         bool overwrite) = 0;
#endif
  // Shared by every back end: a copy of the last error.
  virtual std::string GetLastError();
#ifndef QEL_GAV_OLDER
  // Only the file-transfer server client sets read-only bits; the others
  // keep this one, which does nothing and returns false.
  virtual bool SetReadonly(const std::string& path, bool readonly, bool children);
#endif

 protected:
  std::string m_initialDir;  // FTP clients change to it after connecting
  std::string m_lastError;
};

// ---- operations the back ends share ----------------------------------------

// An ASCII letter followed by ":".
bool HasDriveLetter(const std::string& text);
// The calling thread's last system error (errno) as "<text> (<code>)"; ""
// for 0. Only trailing CR and LF of the text are dropped. The older build:
// "<text> (0x<hex code>)", 0 included.
std::string FormatLastError();
// Fills the entry from a reply record ("attrib", the three times, "size",
// "name" cut to 259 bytes); missing keys leave 0 and an empty name.
// The older build keeps the low 32 bits of "size".
void ReadFindEntry(const CCheckedMsg& record, GvFindEntry* entry);
// Total size of the files below a local directory; 0 when it cannot be opened.
uint64_t GetDirSize(const std::string& dir);
// Sets (or clears) the read-only state of everything below a local
// directory, the directory itself excepted. False for an empty text or when
// one entry cannot be changed.
bool SetDirReadonly(const std::string& dir, bool readonly);
// Reads an asctime text ("Wed Jun 30 21:49:08 1993") as local time; -1 when
// the text does not follow that form or names no known month.
time_t ParseFileTime(const std::string& text);

// The file-transfer server client's connection pool, null while the library
// is not loaded (the older build has none).
CConnectionPool* GavPool();
// Load and unload steps, run by the library itself.
bool GavLibraryAttach();
void GavLibraryDetach();
