// FTPClient: the back end of CGVClient for FTP servers, over one FTP
// session (platform/ftp) kept from Connect to Disconnect. The client keeps
// its current folder itself: remote names are joined to it ("." and ".."
// resolved, never above "/") and every command names a whole server path.
// Local paths (the other side of the transfers) are made absolute against
// the process's working folder; drive paths go through the drive map.
//
// Failures of the server or the connection leave the last error as it was;
// the texts this back end sets are its own (not connected, drive letter,
// ranged upload, the local-folder texts of the tree transfers).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clients/gav/gvclient.h"
#include "platform/ftp/ftpsession.h"

// The back end's time-outs and caps; every Connect and Login reads a copy.
CFtpLimits GetFtpClientLimits();
void SetFtpClientLimits(const CFtpLimits& limits);

class FTPClient : public CGVClient {
 public:
  FTPClient() = default;
  // A copy starts unconnected: it never shares its source's session.
  FTPClient(const FTPClient& other);
  FTPClient& operator=(const FTPClient& other);
  // Disconnects and wipes the stored credentials.
  ~FTPClient() override;

  // The factory's steps.
  void SetServer(const std::string& host, int port);
  void SetUser(const std::string& user, const std::string& password);
  void SetInitialDir(const std::string& dir) { m_initialDir = dir; }

  std::string GetObjectType() override { return "ftp_client"; }
  // Logs in with the stored user (none: anonymous), then changes to the
  // initial folder unless it is "/"; false (and closed) when either fails.
  bool Connect() override;
  bool Disconnect() override;
  // "connected", or "" (closed). An empty user means the stored pair; the
  // pair used becomes the stored one on success.
  std::string Login(const std::string& user, const std::string& password, const std::string& address) override;
  void SetLoginID(const std::string& loginId, const std::string& second) override;
  bool Chdir(const std::string& dir) override;
  std::string GetCwd() override;
  // "dir/*.txt" lists dir and keeps the names the wildcard matches (Windows
  // rules: "*" and "*.*" match every name, case ignored); a name without
  // wildcards lists that folder, or gives that file's own entry. A listing
  // the server refuses (a missing folder) is empty; a failed connection, a
  // time-out or a listing past the caps gives null.
  CPLYFileFind* List(const std::string& pattern) override;
  bool Mkdir(const std::string& dir) override;
  bool Rmdir(const std::string& dir) override;
#ifdef QEL_GAV_OLDER
  bool Unlink(const std::string& name) override;
#else
  bool Unlink(const std::string& name, bool force) override;
#endif
  bool Rename(const std::string& from, const std::string& to) override;
  bool Copy(const std::string& from, const std::string& to) override;
  // The bytes of [start, end) (start below 0 counts as 0, end below 0 or past
  // the size as the size); "" for an end before the start. *eof tells
  // whether the range reached the end of the file.
  std::string Download(const std::string& name, int32_t start, int32_t end, bool* eof) override;
  // A folder is described itself (MLST, else its parent's listing).
  bool GetFileInfo(const std::string& path, tagFileInfo* info) override;
  // The tree walks fail on a listing name that holds "/", "\" or NUL or is
  // "." or "..", and on a folder the server refuses to list.
#ifdef QEL_GAV_OLDER
  bool DeleteDir(const std::string& dir) override;
#else
  bool DeleteDir(const std::string& dir, bool force) override;
#endif
  bool CopyDir(const std::string& from, const std::string& to) override;
  // Only the whole-file form: any other range is "不支持断点上传功能".
  bool Upload(const std::string& name, const std::string& data, int32_t start, int32_t end) override;
  bool Upload(const std::string& name, const std::string& data) override;
  // Downloads land in a temporary file beside the target, renamed into
  // place when complete: a failed or cancelled one leaves nothing.
  bool DownloadToFile(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                      bool overwrite) override;
#ifdef QEL_GAV_OLDER
  bool UploadFile(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress) override;
#else
  bool UploadFile(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress,
                  bool overwrite) override;
#endif
  bool DownloadDir(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                   bool overwrite) override;
#ifdef QEL_GAV_OLDER
  bool UploadDir(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress) override;
#else
  bool UploadDir(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress,
                 bool overwrite) override;
#endif

  std::string GetHost() const { return m_host; }
  int GetPort() const { return m_port; }
  std::string GetUser() const { return m_user; }
  std::string GetInitialDir() const { return m_initialDir; }

 private:
  // Listing outcomes of ListItems.
  enum { LIST_OK = 0, LIST_REFUSED = 1, LIST_FAILED = 2 };

  bool Connected();
  // The connection test, then the drive test.
  bool Check(const std::string& path);
  bool Check(const std::string& a, const std::string& b);
  // The whole server path of a name.
  std::string Remote(const std::string& name) const;
  bool Open(const std::string& user, const std::string& password);
  int ListItems(const std::string& pattern, std::vector<CFtpItem>& items);
  // A folder's items for a tree walk: false when the listing fails or a name
  // could step outside the tree.
  bool WalkItems(const std::string& dir, std::vector<CFtpItem>& items);

  bool _UploadFile(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress,
                   bool overwrite, bool outermost, uint64_t& count);
  bool _DownloadToFile(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                       bool overwrite, bool outermost, uint64_t& count);
  bool _UploadDir(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress,
                  bool overwrite, bool outermost, uint64_t& count);
  bool _DownloadDir(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                    bool overwrite, bool outermost, uint64_t& count);

  std::string m_host;
  int m_port = 21;
  std::unique_ptr<CFtpSession> m_pSession;  // null while not connected
  std::string m_user;
  std::string m_password;
  std::string m_cwd = "/";
};
