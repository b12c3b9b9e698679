// CFtpSession: one FTP client session over libcurl, the stand-in for the
// original platform's FTP functions. One curl handle per session, kept so
// its control connection is reused (and opened again, with a new login,
// when the server or a failure closed it). Always binary and passive (EPSV,
// else PASV); the data connection goes to the control connection's peer,
// whatever address a PASV reply names.
//
// Paths are absolute server paths ("/pub/a.txt"); the session keeps no
// current folder of its own and sends every path whole. A path holding a
// control byte is refused before anything is sent, so no path can add a
// command of its own.
#pragma once

#include <ctime>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"

// One item of a listing, as the server described it.
struct CFtpItem {
  std::string name;
  bool isDir = false;
  int64_t size = 0;
  time_t modified = -1;  // -1: the server gave no time
};

// Time-outs and caps of a session.
struct CFtpLimits {
  DWORD connectTimeout = 30000;     // ms for the TCP connect of either connection
  DWORD ioTimeout = 120000;         // ms without progress on either connection
  DWORD maxReplyLine = 16384;       // bytes of one reply line
  DWORD maxReplyBytes = 1 << 20;    // bytes of all reply lines in one operation
  DWORD maxListingBytes = 64 << 20; // bytes of one listing
  DWORD maxListingItems = 1000000;  // items of one listing
};

class CFtpSession {
 public:
  // Outcomes: done; the server answered no (4xx/5xx) or the path was
  // refused before sending; the connection failed, timed out or went past a
  // cap; the caller's sink or source stopped the transfer.
  enum { FTP_OK = 0, FTP_REFUSED = 1, FTP_FAILED = 2, FTP_STOPPED = 3 };
  // Receives downloaded bytes; false stops the transfer.
  typedef std::function<bool(const char* data, size_t size)> CSink;
  // Fills the buffer with upload bytes: the count, 0 at the end, -1 stops.
  typedef std::function<long(char* buffer, size_t size)> CSource;

  CFtpSession();
  // Closes the connection; the stored password is wiped.
  ~CFtpSession();
  CFtpSession(const CFtpSession&) = delete;
  CFtpSession& operator=(const CFtpSession&) = delete;

  void SetServer(const std::string& host, int port);
  // An empty user logs in as anonymous.
  void SetLogin(const std::string& user, const std::string& password);
  void SetLimits(const CFtpLimits& limits) { m_limits = limits; }

  // Connects and logs in; the server's folder after the login is EntryPath.
  int Open();
  // Drops the connection (the next operation opens a new one).
  void Close();
  // The folder the server reported after the login; "/" when it gave none.
  std::string EntryPath() const { return m_entryPath; }

  // A command that takes one path ("CWD", "MKD", "RMD", "DELE"); a reply of
  // 400 or above is FTP_REFUSED.
  int Command(const std::string& verb, const std::string& path);
  int Rename(const std::string& from, const std::string& to);
  // SIZE of a file.
  int Size(const std::string& path, int64_t& size);
  // MLST of one path. FTP_REFUSED when the server has no such path or does
  // not offer MLST (then HasMlst() turns false).
  int Info(const std::string& path, CFtpItem& item);
  bool HasMlst() const { return m_mlst; }
  // The items of a folder: MLSD, or LIST when the server does not offer
  // MLSD. "." and ".." entries are left out; names are kept as sent.
  int List(const std::string& dir, std::vector<CFtpItem>& items);
  // The bytes of a file from `from` up to and including `last` (-1: to the
  // end). The data connection is read to its end and the final reply checked.
  int Retrieve(const std::string& path, int64_t from, int64_t last, const CSink& sink);
  // Stores a file (replacing it) from the source.
  int Store(const std::string& path, const CSource& source);

  // Parsers of listing lines (without their line break). False for a line
  // that describes no item; skip is set for "." and "..".
  static bool ParseMlsxLine(const std::string& line, CFtpItem& item, bool& skip);
  static bool ParseListLine(const std::string& line, time_t now, CFtpItem& item, bool& skip);
  // "%"-encoding of every byte but letters, digits, "-", "_" and "~".
  static std::string EncodePath(const std::string& path);

 private:
  struct CReply {
    std::string command;
    std::vector<std::string> lines;
  };
  typedef std::function<void(void* curl)> CSetup;

  static bool PathIsSafe(const std::string& path);
  std::string Url(const std::string& path) const;
  // One curl transfer with the session's options and the given ones.
  int Perform(const std::string& url, const CSetup& setup);
  // The reply lines to the last time this command was sent.
  const CReply* ReplyTo(const std::string& command) const;
  // Runs the commands in order; FTP_REFUSED at the first reply of 400 or
  // above (its code in m_lastCode).
  int RunQuotes(const std::vector<std::string>& commands);
  static int ReplyCode(const CReply& reply);
  int ListWith(const char* command, const std::string& dir, std::string& text);

  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnWrite(char* data, size_t size, size_t count, void* self);
  static size_t OnRead(char* buffer, size_t size, size_t count, void* self);
  static int OnProgress(void* self, int64_t dlTotal, int64_t dlNow, int64_t ulTotal, int64_t ulNow);
  static int OnDebug(void* curl, int type, char* data, size_t size, void* self);

  void* m_curl = nullptr;
  std::string m_host;
  int m_port = 21;
  std::string m_user;
  std::string m_password;
  CFtpLimits m_limits;
  std::string m_entryPath = "/";
  bool m_mlsd = true;
  bool m_mlst = true;
  int m_lastCode = 0;

  // State of the running operation.
  std::vector<CReply> m_replies;
  uint64_t m_replyBytes = 0;
  bool m_overLimit = false;
  bool m_stalled = false;
  bool m_stopped = false;
  int64_t m_lastDown = 0;
  int64_t m_lastUp = 0;
  int64_t m_lastActivityMs = 0;
  const CSink* m_sink = nullptr;
  const CSource* m_source = nullptr;
  std::string* m_text = nullptr;  // listing text, capped
};
