// Test helper: one request to the page host serving a folder as /site with
// the given extension lines, on a loopback port of its own.
#pragma once

#include <httplib.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/host/hostserver.h"

namespace qeltest {

// Serves `root` as /site (and as the document root) with `extensions`
// ("[Extensions]" lines such as ".jy=/path/libJYScript.so\n"), runs
// `prepare` once the host listens, gets `url` and returns the body; the
// status must be 200. "(no answer)" when the request failed.
inline std::string ServeOnce(const std::string& root, const std::string& extensions, const std::string& url,
                             const std::function<void()>& prepare = nullptr) {
  const std::string ini = "[Server]\nAddress=127.0.0.1\nPort=0\nDocumentRoot=" + root + "\n[VirtualRoots]\n/site=" +
                          root + "\n[Extensions]\n" + extensions;
  CHostConfig config;
  std::string error;
  EXPECT_TRUE(config.Parse(ini, root, error)) << error;
  CHostServer server(config);
  EXPECT_TRUE(server.Start(error)) << error;
  if (prepare) prepare();
  httplib::Client client("127.0.0.1", server.Port());
  auto answer = client.Get(url);
  server.Stop();
  if (!answer) return "(no answer)";
  EXPECT_EQ(answer->status, 200);
  return answer->body;
}

}  // namespace qeltest
