// Fuzz target: the administration port's connection. A valid hello and a
// login of a user with "X" open it, then the input arrives as the client's
// requests (the management state, the scheduled-action list, reads and
// edits of the actions, the server information, and any database request),
// read and answered as the socket thread would until the connection ends.
// Nothing may crash or leak, the connection must end, the administration
// it held is given back, and the ini file stays one the profile reader
// reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "dbman/net/autoaction.h"
#include "dbman/net/server.h"
#include "dbman/net/sysmanage.h"
#include "fuzz/serverharness.h"

namespace {

const size_t LARGEST_INPUT = 16384;
const char* const INI =
    "[SERVICE]\r\nFILEPORT=0\r\n[AUTOBACKUP]\r\nENABLED=0\r\nACTION1=res/in/*.doc,res/bak\r\nPERIOD1=8-9\r\n";

// The scratch folder, also the working folder (the seeds name its paths):
// user tables with adm (password Pw1, rights "rwdcX"), resource G/R on the
// folder res, and the server's ini file.
struct CWorld : serverfuzz::CScratch {
  CWorld() : CScratch("admin-fuzz.d", "adm", "rwdcX", nullptr) {
    std::filesystem::create_directories(Dir() + "/res/in");
    theServer.SetIniPath((Dir() + "/server.ini").c_str());
    Restore();
  }
  void Restore() {
    FILE* file = fopen((Dir() + "/server.ini").c_str(), "wb");
    if (file == nullptr) abort();
    fputs(INI, file);
    fclose(file);
  }

};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > LARGEST_INPUT) return 0;
  static CWorld world;
  // The seeds' relative paths are the scratch folder's; the driver's own
  // folder comes back before it writes anything.
  char home[4096];
  if (getcwd(home, sizeof home) == nullptr || chdir(world.Dir().c_str()) != 0) abort();
  std::vector<BYTE> wire = serverfuzz::Opening("adm");
  wire.insert(wire.end(), data, data + size);
  if (!serverfuzz::Serve<CSysManageServerSocket>(wire, nullptr)) abort();  // hello and login always pass
  if (world.Manager().IsAdminBusy()) abort();  // the connection gave it back
  // Whatever was written, the section still reads back (no edit removes it).
  CServerAutoAction action;
  if (theServer.GetAutoAction("AUTOBACKUP", &action) != DBERROR_NULL) abort();
  world.Restore();
  if (chdir(home) != 0) abort();
  return 0;
}
