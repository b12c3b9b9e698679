// Load and unload of zorclient: its own connection pool with the sweep
// thread, started when the library is loaded and stopped when it is unloaded.
#include "clients/net/connectionpool.h"
#include "clients/zor/zorclient.h"
#include "platform/winsock.h"

namespace {

const int ZOR_POOL_LIMIT = 256;  // busy connections per endpoint

CPoolLibrary g_zorPool;  // constant-initialised: ready before the load step below

struct CZorLoad {
  CZorLoad() { ZorLibraryAttach(); }
  ~CZorLoad() { ZorLibraryDetach(); }
} g_zorLoad;

}  // namespace

CConnectionPool* ZorPool() { return g_zorPool.Pool(); }

bool ZorLibraryAttach() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return false;
  if (g_zorPool.Start(ZOR_POOL_LIMIT)) return true;
  WSACleanup();
  return false;
}

void ZorLibraryDetach() {
  if (ZorPool() == nullptr) return;
  g_zorPool.Stop();
  WSACleanup();
}
