// gavpeer: the file-transfer server stand-in as a program of its own, for
// trying a client by hand. Serves the sandbox folder on 127.0.0.1 until
// standard input ends or a signal stops it.
//   gavpeer <sandbox> [--port N] [--older] [--user uid:password]...
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "clients/testpeer/gavpeer.h"

namespace {
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <sandbox> [--port N] [--older] [--user uid:password]...\n", argv[0]);
    return 2;
  }
  int port = 0;
  CGavPeer::MODE mode = CGavPeer::MODE_CURRENT;
  std::vector<std::pair<std::string, std::string>> users;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--older") == 0) {
      mode = CGavPeer::MODE_OLDER;
    } else if (strcmp(argv[i], "--user") == 0 && i + 1 < argc) {
      const std::string pair = argv[++i];
      const size_t colon = pair.find(':');
      users.emplace_back(pair.substr(0, colon), colon == std::string::npos ? "" : pair.substr(colon + 1));
    } else {
      fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  CGavPeer peer(argv[1], mode);
  for (const auto& [uid, password] : users) peer.AddUser(uid, password);
  peer.SetRecording(false);
  if (!peer.Start(port)) {
    fprintf(stderr, "cannot listen\n");
    return 1;
  }
  printf("port %d\n", peer.Port());
  fflush(stdout);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  char byte;
  while (!g_stop && read(0, &byte, 1) > 0) {
  }
  peer.Stop();
  return 0;
}
