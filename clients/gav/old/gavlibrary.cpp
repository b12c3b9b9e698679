// Load and unload of the older build: only the socket layer is started;
// there is no connection pool, no thread and no log.
#include "clients/gav/gvclient.h"
#include "platform/winsock.h"

namespace {

bool g_started = false;

struct COlderLoad {
  COlderLoad() { GavLibraryAttach(); }
  ~COlderLoad() { GavLibraryDetach(); }
} g_olderLoad;

}  // namespace

CConnectionPool* GavPool() { return nullptr; }

bool GavLibraryAttach() {
  WSADATA data;
  g_started = WSAStartup(MAKEWORD(1, 1), &data) == 0;
  return true;  // loading succeeds whatever the start-up gave
}

void GavLibraryDetach() {
  if (g_started) WSACleanup();
  g_started = false;
}
