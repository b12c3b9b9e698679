// qelhost: the page host program. Usage: qelhost [config.ini]
// Without an ini it serves ./www on 127.0.0.1:8080 with the demo extension
// for pages ending in ".demo". Stops on SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/host/hostconfig.h"
#include "platform/host/hostserver.h"

#ifndef QELHOST_DEMO_EXTENSION
#define QELHOST_DEMO_EXTENSION "libqeldemo.so"
#endif

namespace {

const char kDefaultIni[] =
    "[Server]\n"
    "Address=127.0.0.1\n"
    "Port=8080\n"
    "DocumentRoot=www\n"
    "DefaultDocument=index.html\n"
    "MaxRequestBody=33554432\n"
    "FirstBlock=49152\n"
    "ReadBlock=65536\n"
    "MaxConnections=256\n"
    "MaxSockets=4096\n"
    "KeepAliveTimeout=5\n"
    "[VirtualRoots]\n"
    "[Extensions]\n"
    ".demo=" QELHOST_DEMO_EXTENSION "\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::fprintf(stderr, "usage: %s [config.ini]\n", argv[0]);
    return 2;
  }
  CHostConfig config;
  std::string error;
  bool ok = argc == 2 ? config.Load(argv[1], error)
                      : config.Parse(kDefaultIni, std::filesystem::current_path().string(), error);
  if (!ok) {
    std::fprintf(stderr, "qelhost: %s\n", error.c_str());
    return 1;
  }
  // Signals are taken by sigwait below, not by whichever thread they hit.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  CHostServer server(config);
  if (!server.Start(error)) {
    std::fprintf(stderr, "qelhost: %s\n", error.c_str());
    return 1;
  }
  if (server.MaxSockets() < config.maxSockets)
    std::fprintf(stderr, "qelhost: MaxSockets lowered to %d to stay under the open-file limit\n", server.MaxSockets());
  std::fprintf(stderr, "qelhost: serving %s on http://%s:%d/\n", config.documentRoot.c_str(), config.address.c_str(),
               server.Port());
  int sig = 0;
  sigwait(&stop, &sig);
  std::fprintf(stderr, "qelhost: stopping\n");
  server.Stop();
  return 0;
}
