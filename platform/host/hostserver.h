// CHostServer: the page host. It listens on the configured address, reads
// and writes every connection without holding a thread (Boost.Asio beneath),
// runs each extension call on a thread of a bounded pool, hands pages whose
// suffix names an extension to that extension and serves other files under
// the roots as static files. Start loads the extensions and records the
// virtual roots in the registry where the request layer looks for them.
// No Boost type appears here: sources compiled with the GBK execution charset
// include this header.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "platform/host/extcall.h"
#include "platform/host/extension.h"
#include "platform/host/hostconfig.h"
#include "platform/host/httpwire.h"
#include "platform/host/pathmap.h"

class CHostServer {
 public:
  explicit CHostServer(const CHostConfig& config);
  ~CHostServer();  // Stop
  CHostServer(const CHostServer&) = delete;
  CHostServer& operator=(const CHostServer&) = delete;

  // Loads every extension, writes the registry, raises the open-file limit
  // as far as the system allows, binds and starts accepting. False with
  // `error` set when any of it fails (nothing is left running).
  bool Start(std::string& error);
  // The port actually bound (the configured one, or the one picked for 0).
  int Port() const { return m_port; }
  // Open sockets allowed: MaxSockets, lowered at Start to stay well under
  // the open-file limit.
  int MaxSockets() const { return m_maxSockets; }
  // Stops accepting, closes every connection, waits for the extension calls
  // in flight, then terminates and unloads the extensions. Safe to call twice.
  void Stop();

 private:
  class CConnection;
  struct CNet;

  // What one request asks for, decided on the connection's strand: either
  // `out` already holds the whole answer, or `extension` is to be called.
  struct CPage {
    const CExtension* extension = nullptr;
    std::string path, physical;
  };
  // Answers what needs no extension into `out`; false when the connection
  // must close after it.
  bool Answer(const CHttpRequest& request, std::string& out, CPage& page);
  // The extension call itself, on a thread of the pool.
  std::string AnswerExtension(const CHttpRequest& request, const CCallSite& site, const CPage& page);
  std::string AnswerFile(const CHttpRequest& request, const std::string& physical, const std::string& rootFolder);
  const CExtension* ExtensionFor(const std::string& path) const;
  bool WriteRegistry(std::string& error);
  void FitSocketsToFileLimit();

  CHostConfig m_config;
  CPathMap m_map;
  std::map<std::string, std::unique_ptr<CExtension>> m_extensions;  // suffix -> loaded library
  int m_port = 0;
  int m_maxSockets = 0;
  std::atomic<bool> m_stopping{false};
  std::unique_ptr<CNet> m_net;
};
