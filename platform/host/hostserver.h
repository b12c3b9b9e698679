// CHostServer: the page host. It listens on the configured address, serves
// each connection on a thread of its own, hands pages whose suffix names an
// extension to that extension and serves other files under the roots as
// static files. Start loads the extensions and records the virtual roots in
// the registry where the request layer looks for them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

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

  // Loads every extension, writes the registry, binds and starts accepting.
  // False with `error` set when any of it fails (nothing is left running).
  bool Start(std::string& error);
  // The port actually bound (the configured one, or the one picked for 0).
  int Port() const { return m_port; }
  // Stops accepting, ends every connection, waits for their threads, then
  // terminates and unloads the extensions. Safe to call twice.
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);
  // Answers one request; false when the connection must close afterwards.
  bool Answer(CHttpConnection& connection, const CHttpRequest& request, const CCallSite& site);
  bool AnswerExtension(CHttpConnection& connection, const CHttpRequest& request, const CCallSite& site,
                       const CExtension& extension, const std::string& path, const std::string& physical);
  bool AnswerFile(CHttpConnection& connection, const CHttpRequest& request, const std::string& path,
                  const std::string& physical, const std::string& rootFolder);
  const CExtension* ExtensionFor(const std::string& path) const;
  bool WriteRegistry(std::string& error);

  CHostConfig m_config;
  CPathMap m_map;
  std::map<std::string, std::unique_ptr<CExtension>> m_extensions;  // suffix -> loaded library
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_acceptor;
  std::mutex m_lock;
  std::condition_variable m_idle;
  std::set<int> m_connections;  // sockets being served
};
