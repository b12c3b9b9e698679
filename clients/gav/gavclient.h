// GAVClient, the back end of CGVClient for the maker's file-transfer server.
// Every request is one checked message and one reply on a connection
// borrowed from the library's pool for that exchange; files and trees move
// over a second TCP connection that the server names in its reply (a file's
// bytes raw or gzip until the sender closes, a tree as the directory archive
// in chunks). Remote names are joined to the current directory and go out
// as full paths with the root's drive ("c:/data/a.txt").
#pragma once

#include <cstdint>
#include <string>

#include "clients/gav/gvclient.h"
#include "platform/types.h"

class CCheckedMsg;
class CNetSocket;
class CHeldControl;

// The back end's time-outs, pauses and limits; every operation reads a copy.
struct CGavClientSettings {
  // Longest wait for progress on either connection (milliseconds); a wait
  // that runs out fails the exchange or the transfer (a transfer may retry).
  DWORD m_dwIoTimeout = 120000;
  // Pause before a download's data connection and before a large upload.
  DWORD m_dwDataPause = 100;
  // Pause between two attempts of a single-file transfer.
  DWORD m_dwRetryPause = 1000;
  // Most entries a listing may hold; a longer one fails.
  DWORD m_dwMaxListing = 1000000;
};
CGavClientSettings GetGavClientSettings();
void SetGavClientSettings(const CGavClientSettings& settings);

class GAVClient : public CGVClient {
 public:
  // Files of at most this many bytes move inline in the request or reply.
  static const int64_t INLINE_LIMIT = 1048576;
  // Attempts of a single-file transfer whose failure may pass.
  static const int MAX_ATTEMPTS = 10;

  GAVClient(const std::string& host, unsigned short port);
  GAVClient(const GAVClient& other);
  GAVClient& operator=(const GAVClient& other);
  // Disconnects, then wipes the stored credentials and the login id.
  ~GAVClient() override;

  std::string GetObjectType() override { return "gav_client"; }
  // With a stored user: logs in (false and disconnected when no login id
  // comes back). Without one: true when a pooled connection can be had.
  bool Connect() override;
  // Forgets the login id and goes back to the root; always true.
  bool Disconnect() override;
  // The login id, empty on failure. An empty user means the stored pair; the
  // pair used becomes the stored one when a login id came back.
  std::string Login(const std::string& user, const std::string& password, const std::string& address) override;
  void SetLoginID(const std::string& loginId, const std::string& note) override;
  bool Chdir(const std::string& dir) override;
  // The current directory without its drive ("c:/data" gives "/data").
  std::string GetCwd() override;
  // A new listing owned by the caller, or null: refused, or the listing
  // broke off or ran past the settings' limit (never a partial list).
  CPLYFileFind* List(const std::string& pattern) override;
  bool Mkdir(const std::string& dir) override;
  bool Rmdir(const std::string& dir) override;
  bool Unlink(const std::string& name, bool force) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool Copy(const std::string& from, const std::string& to) override;
  // The bytes of the range, empty on failure; *eof (when given) receives
  // the reply's "eof" whatever the outcome of a reply that came.
  std::string Download(const std::string& name, int32_t start, int32_t end, bool* eof) override;
  // The record is cleared, then filled from the reply even when it refuses.
  bool GetFileInfo(const std::string& path, tagFileInfo* info) override;
  bool DeleteDir(const std::string& dir, bool force) override;
  bool CopyDir(const std::string& from, const std::string& to) override;
  bool Upload(const std::string& name, const std::string& data, int32_t start, int32_t end) override;
  bool Upload(const std::string& name, const std::string& data) override;
  bool SetReadonly(const std::string& path, bool readonly, bool children) override;

  // Single files: at most INLINE_LIMIT bytes inline, larger ones over a data
  // connection with up to MAX_ATTEMPTS attempts. A download lands in a
  // temporary file beside the target that replaces it only when complete
  // and of the announced length; nothing partial stays. A cancel ends the
  // transfer at once with false and no further attempt.
  bool DownloadToFile(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                      bool overwrite) override;
  bool UploadFile(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress,
                  bool overwrite) override;
  // Trees as the directory archive; no retries. Without overwrite an
  // existing local folder fails before anything is sent.
  bool DownloadDir(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                   bool overwrite) override;
  bool UploadDir(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress,
                 bool overwrite) override;

  std::string GetAddress() { return m_host; }
  int GetPort() const { return m_port; }

  // Set by the client factory: the server folder the URI names (also made
  // the current directory), and the user and password for Connect.
  void SetRoot(const std::string& root);
  void SetUser(const std::string& user, const std::string& password);
  std::string GetLoginID() const { return m_loginId; }

 private:
  // Worker results: done, failed for good, failed in a way a new attempt
  // may cure, cancelled by the caller.
  enum { WORK_DONE = 0, WORK_FAILED = -1, WORK_RETRY = -2, WORK_CANCELLED = -3 };

  int _downloadFile(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                    bool overwrite);
  int _uploadFile(const std::string& local, const std::string& remote, int64_t size, IPLYNotify* notify,
                  bool compress, bool overwrite);
  template <typename WORKER>
  bool RunAttempts(WORKER worker);

  // The entry line of an operation with `count` arguments (0 to 3).
  void Entry(const char* method, int count, const std::string& a = std::string(), const std::string& b = std::string(),
             const std::string& c = std::string());
  // The failure line with the last error and the site (file, line).
  void FailureLine(const char* file, int line);
  // Sets the last error, writes the failure line; false.
  bool Fail(const char* text, const char* file, int line);
  // False (last error and failure line) when the name has a drive letter.
  bool CheckName(const std::string& name, const char* file, int line);
  std::string Remote(const std::string& name) const;
  // Borrows a connection, sends the request and reads the reply. False with
  // the last error and a failure line when either step fails.
  bool Exchange(CHeldControl& held, const CCheckedMsg& request, CCheckedMsg& reply, const char* file, int line);
  // The frame of the one-request operations: "error" read when asked, then
  // "success" decides. The reply is left in replyOut when given.
  bool Simple(const CCheckedMsg& request, bool readError, const char* file, int line, CCheckedMsg* replyOut = nullptr);
  // The data connection of a granting reply, its id sent: WORK_DONE,
  // WORK_FAILED (a key missing or unusable), WORK_RETRY (cannot connect).
  int OpenData(const CCheckedMsg& reply, CNetSocket& data, const char* file, int line);

  std::string m_host;
  unsigned short m_port = 0;
  std::string m_root;
  std::string m_cwd;
  std::string m_user;
  std::string m_password;
  std::string m_loginId;
  std::string m_loginNote;
};
