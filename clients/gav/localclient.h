// LocalClient: the local-disk back end of CGVClient. "Remote" paths name
// places on the drive of the client's root ("c:/data"), reached through the
// library's drive map; the transfers copy between that drive and any local
// path. There is no connection and no login.
//
// Paths for the client's side: a drive letter is refused ("路径不应该包含盘符"),
// anything else is joined to the current directory with JoinClientPath; "/"
// and ".." reach the whole drive but never leave the folder it maps to.
// Local paths (the other side of the transfers) are made absolute against
// the process's working folder; a drive path among them is mapped too.
//
// Read-only is "no write bits": such a file is not written, replaced or
// deleted here, as the system's own calls would refuse it. Every copy goes to
// a temporary file beside its target and is renamed into place, so a failed
// or cancelled copy leaves no partial file.
#pragma once

#include <cstdint>
#include <string>

#include "clients/gav/gvclient.h"

class LocalClient : public CGVClient {
 public:
  LocalClient() = default;
  LocalClient(const LocalClient& other) = default;
  LocalClient& operator=(const LocalClient& other) = default;
  ~LocalClient() override = default;

  // The factory's step: root and current directory both become root. An
  // empty root behaves as "c:/".
  void SetRoot(const std::string& root);

  std::string GetObjectType() override;
  bool Connect() override;
  bool Disconnect() override;
  std::string Login(const std::string& user, const std::string& password, const std::string& address) override;
  void SetLoginID(const std::string& loginId, const std::string& second) override;
  bool Chdir(const std::string& dir) override;
  std::string GetCwd() override;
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
  std::string Download(const std::string& name, int32_t start, int32_t end, bool* eof) override;
  bool GetFileInfo(const std::string& path, tagFileInfo* info) override;
#ifdef QEL_GAV_OLDER
  bool DeleteDir(const std::string& dir) override;
#else
  bool DeleteDir(const std::string& dir, bool force) override;
#endif
  bool CopyDir(const std::string& from, const std::string& to) override;
  bool Upload(const std::string& name, const std::string& data, int32_t start, int32_t end) override;
  bool Upload(const std::string& name, const std::string& data) override;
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

 private:
  // The current directory, "c:/" for a client without a root.
  std::string CurrentDir() const;
  // The path rule: a drive letter refused (when checked), then joined to the
  // current directory. joined gets the drive form, local the mapped path.
  bool Resolve(const std::string& path, bool checkDrive, std::string& joined, std::string& local);
  bool Resolve(const std::string& path, std::string& local);
  // count runs on across the files of one outer call; only the outermost
  // call reports a total.
  bool _CopyFile(const std::string& source, const std::string& target, IPLYNotify* notify, bool outermost,
                 uint64_t& count);
  bool _CopyDir(const std::string& source, const std::string& target, IPLYNotify* notify, bool outermost,
                uint64_t& count);

  std::string m_root;
  std::string m_cwd;
};
