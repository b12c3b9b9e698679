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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "dbman/manager/usermanage.h"
#include "dbman/net/autoaction.h"
#include "dbman/net/server.h"
#include "dbman/net/sysmanage.h"
#include "platform/winsock.h"

namespace {

const size_t LARGEST_INPUT = 16384;
const char* const SCRATCH = "admin-fuzz.d";
const char* const INI =
    "[SERVICE]\r\nFILEPORT=0\r\n[AUTOBACKUP]\r\nENABLED=0\r\nACTION1=res/in/*.doc,res/bak\r\nPERIOD1=8-9\r\n";

// The scratch folder, also the working folder (the seeds name its paths):
// user tables with adm (password Pw1, rights "rwdcX"), resource G/R on the
// folder res, and the server's ini file.
struct CWorld {
  CWorld() {
    std::error_code ec;
    std::filesystem::remove_all(SCRATCH, ec);
    dir = std::filesystem::absolute(SCRATCH).string();
    std::filesystem::create_directories(dir + "/res/in");
    saved = g_pUserMan;
    g_pUserMan = &manager;
    manager.SetControls(1, 1, 1);
    manager.SetInitialPassword("Secret1");
    if (manager.InitUserTable((dir + "/user.qef").c_str()) != 0 ||
        manager.InitResourceTable((dir + "/resource.qef").c_str()) != 0 ||
        manager.InitRightTable((dir + "/right.qef").c_str()) != 0 || manager.InitDefault() != 1 ||
        manager.InitTable(nullptr, nullptr, nullptr, nullptr) != 1)
      abort();
    CUser user;
    manager.UserTable().GetBase()->InitRecord(user);
    user.SetValue("用户帐号", "adm");
    user.SetValue("密码", "Pw1");
    user.SetValue("用户组别", "staff");
    user.SetValue("操作权限", "rwdcX");
    CResource resource;
    manager.ResourceTable().GetBase()->InitRecord(resource);
    resource.SetValue("资源组别", "G");
    resource.SetValue("资源名称", "R");
    resource.SetValue("文件路径", (dir + "/res").c_str());
    resource.SetValue("操作权限", "rwdc");
    if (manager.UserTable().AddUser(&user) != DBERROR_NULL ||
        manager.ResourceTable().AddResource(&resource) != DBERROR_NULL)
      abort();
    theServer.SetIniPath((dir + "/server.ini").c_str());
    Restore();
  }
  void Restore() {
    FILE* file = fopen((dir + "/server.ini").c_str(), "wb");
    if (file == nullptr) abort();
    fputs(INI, file);
    fclose(file);
  }
  ~CWorld() {
    g_pUserMan = saved;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::string dir;
  CUserManage manager;
  CUserManage* saved = nullptr;
};

CWorld& World() {
  static CWorld world;
  return world;
}

void PutString(std::vector<BYTE>& out, const char* text) {
  const size_t n = strlen(text);
  out.push_back((BYTE)n);
  out.insert(out.end(), text, text + n);
}

// Hello (op 1, version 770, "QBASE_CLIENT") and login (op 134, adm, Pw1).
std::vector<BYTE> Opening() {
  std::vector<BYTE> out = {0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x03};
  PutString(out, "QBASE_CLIENT");
  out.insert(out.end(), {0, 0, 0, 0});
  out.insert(out.end(), {0x86, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
  PutString(out, "adm");
  PutString(out, "Pw1");
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 0});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > LARGEST_INPUT) return 0;
  CWorld& world = World();
  // The seeds' relative paths are the scratch folder's; the driver's own
  // folder comes back before it writes anything.
  char home[4096];
  if (getcwd(home, sizeof home) == nullptr || chdir(world.dir.c_str()) != 0) abort();
  std::vector<BYTE> wire = Opening();
  wire.insert(wire.end(), data, data + size);
  SOCKET pair[2];
  if (winsock::socketpair(pair) != 0) abort();
  CThreadSocket client;
  client.Attach(pair[1]);
  std::thread reader([&client] {
    char buffer[4096];
    while (client.Receive(buffer, sizeof buffer) > 0) {
    }
  });
  client.Send(wire.data(), (int)wire.size());
  client.ShutDown(SD_SEND);
  {
    CSysManageServerSocket server(nullptr);
    server.Attach(pair[0]);
    int rounds = 0;
    bool logged = false;
    while (server.WaitDataArrived(-1) > 0 && server.OnReceive()) {
      logged = logged || server.UserLogin();
      if (++rounds > (int)wire.size() + 1) abort();  // each round consumes bytes
    }
    logged = logged || server.UserLogin();
    if (!server.IsHelloDone() || !logged) abort();  // hello and login always pass
  }
  reader.join();
  if (world.manager.IsAdminBusy()) abort();  // the connection gave it back
  // Whatever was written, the section still reads back (no edit removes it).
  CServerAutoAction action;
  if (theServer.GetAutoAction("AUTOBACKUP", &action) != DBERROR_NULL) abort();
  world.Restore();
  if (chdir(home) != 0) abort();
  return 0;
}
