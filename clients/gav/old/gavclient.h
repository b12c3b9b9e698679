// GAVClient of the older build: each client object opens and keeps its own
// connection to the file-transfer server (Connect opens it, Disconnect and
// the destructor close it). Every request is one checked message and one
// reply on it; files and trees always move over a second TCP connection the
// server names in its reply. No reply's "error" is read, nothing is logged.
// An exchange that fails closes the connection, so what is left of a broken
// reply is never read as the next one: later requests answer "尚未连接到服务器"
// until Connect.
#pragma once

#include <cstdint>
#include <string>

#include "clients/gav/gvclient.h"
#include "platform/types.h"

class CCheckedMsg;
class CNetSocket;

// The back end's I/O time-out and listing bound; every operation reads a copy.
struct CGavClientSettings {
  // Longest wait for progress on either connection (milliseconds).
  DWORD m_dwIoTimeout = 120000;
  // Most entries a listing may hold; a longer one fails.
  DWORD m_dwMaxListing = 1000000;
};
CGavClientSettings GetGavClientSettings();
void SetGavClientSettings(const CGavClientSettings& settings);

class GAVClient : public CGVClient {
 public:
  // Attempts of a single-file transfer whose data phase failed.
  static const int MAX_ATTEMPTS = 4;

  GAVClient(const std::string& host, unsigned short port);
  // A copy starts unconnected: a connection is closed by its one owner.
  GAVClient(const GAVClient& other);
  GAVClient& operator=(const GAVClient& other);
  // Disconnects, then wipes the stored credentials and the login id.
  ~GAVClient() override;

  std::string GetObjectType() override { return "gav_client"; }
  // A fresh connection (the old one closed first); with a stored user a
  // login on it, false and disconnected when no login id comes back.
  bool Connect() override;
  // Without a connection nothing changes; else the connection is closed,
  // the login id emptied and the current directory set back to the root.
  bool Disconnect() override;
  std::string Login(const std::string& user, const std::string& password, const std::string& address) override;
  void SetLoginID(const std::string& loginId, const std::string& note) override;
  bool Chdir(const std::string& dir) override;
  std::string GetCwd() override;
  // Null when refused or when the listing broke off or ran past the bound.
  CPLYFileFind* List(const std::string& pattern) override;
  bool Mkdir(const std::string& dir) override;
  bool Rmdir(const std::string& dir) override;
  bool Unlink(const std::string& name) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool Copy(const std::string& from, const std::string& to) override;
  std::string Download(const std::string& name, int32_t start, int32_t end, bool* eof) override;
  // The record is cleared, then filled from the reply even when it refuses.
  bool GetFileInfo(const std::string& path, tagFileInfo* info) override;
  bool DeleteDir(const std::string& dir) override;
  bool CopyDir(const std::string& from, const std::string& to) override;
  bool Upload(const std::string& name, const std::string& data, int32_t start, int32_t end) override;
  bool Upload(const std::string& name, const std::string& data) override;

  // Single files over a data connection; a data phase that fails is tried
  // again at once, MAX_ATTEMPTS in all. A download lands in a temporary file
  // beside the target that replaces it only when complete. A cancel ends
  // the transfer at once with false.
  bool DownloadToFile(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                      bool overwrite) override;
  bool UploadFile(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress) override;
  // Trees as the older directory archive; no retries.
  bool DownloadDir(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                   bool overwrite) override;
  bool UploadDir(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress) override;

  // Set by the client factory: the server folder the URI names (also made
  // the current directory), and the user and password for Connect.
  void SetRoot(const std::string& root);
  void SetUser(const std::string& user, const std::string& password);
  std::string GetLoginID() const { return m_loginId; }
  bool IsConnected() const { return m_pSocket != nullptr; }

 private:
  enum { WORK_DONE = 0, WORK_FAILED = -1, WORK_RETRY = -2 };

  void Close();
  // The connection test, then the drive test of each name given.
  bool Check(const std::string& a, const std::string* b = nullptr);
  std::string Remote(const std::string& name) const;
  // Sends the request and reads the reply; a failure closes the connection
  // (last error unchanged) and leaves the reply empty.
  bool Exchange(const CCheckedMsg& request, CCheckedMsg& reply);
  // A request whose reply's "success" decides.
  bool Simple(const CCheckedMsg& request);
  // The data connection of a granting reply, its id sent.
  int OpenData(const CCheckedMsg& reply, CNetSocket& data);
  template <typename WORKER>
  bool RunAttempts(WORKER worker);
  int DownloadOnce(const std::string& remote, const std::string& local, IPLYNotify* notify, bool compress,
                   bool overwrite);
  int UploadOnce(const std::string& local, const std::string& remote, IPLYNotify* notify, bool compress);

  std::string m_host;
  unsigned short m_port = 0;
  std::string m_root;
  std::string m_cwd;
  std::string m_user;
  std::string m_password;
  CNetSocket* m_pSocket = nullptr;
  std::string m_loginId;
  std::string m_loginNote;
};
