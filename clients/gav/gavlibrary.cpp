// Load and unload of gavclient: its own connection pool with the sweep
// thread, started when the library is loaded and stopped when it is unloaded.
#include "clients/gav/gvclient.h"
#include "clients/net/connectionpool.h"
#include "platform/winsock.h"

namespace {

const int GAV_POOL_LIMIT = 256;  // busy connections per endpoint

CPoolLibrary g_gavPool;  // constant-initialised: ready before the load step below

struct CGavLoad {
  CGavLoad() { GavLibraryAttach(); }
  ~CGavLoad() { GavLibraryDetach(); }
} g_gavLoad;

}  // namespace

CConnectionPool* GavPool() { return g_gavPool.Pool(); }

bool GavLibraryAttach() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return false;
  if (g_gavPool.Start(GAV_POOL_LIMIT)) return true;
  WSACleanup();
  return false;
}

void GavLibraryDetach() {
  if (GavPool() == nullptr) return;
  g_gavPool.Stop();
  WSACleanup();
}
