// Fuzz target: the database server's connection. A valid hello and a
// valid login open it, then the input arrives as the client's requests
// (base actions on a served table, record reads, writes and deletes, field
// changes, batches, writes by expression, settings, folders, file checks
// and transfers, locks), read and answered
// as the socket thread would until the connection ends. Nothing may crash
// or leak, the connection must end, and a second connection is served
// afterwards as before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dbcore/record/recbase.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/dbserversocket.h"
#include "platform/winsock.h"

namespace {

const size_t LARGEST_INPUT = 16384;
const char* const SCRATCH = "dbserver-fuzz.d";

// Locks never wait here: a request for a lock the input's own handles
// hold would stall the run.
class CFuzzServerSocket : public CDBServerSocket {
 public:
  CFuzzServerSocket() : CDBServerSocket(nullptr) {}

 protected:
  int LockWait() const override { return 0; }
};

// One scratch folder for the run, in the working folder (the seeds name
// its paths): the user tables (bob, password Pw1, may "rw" on resource
// group G, whose resource R is its folder res), a served table res/t.qef of
// five records; temporary files go there too.
struct CWorld {
  CWorld() {
    std::error_code ec;
    std::filesystem::remove_all(SCRATCH, ec);
    dir = std::filesystem::absolute(SCRATCH).string();
    std::filesystem::create_directories(dir + "/res");
    setenv("TMPDIR", dir.c_str(), 1);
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
    user.SetValue("用户帐号", "bob");
    user.SetValue("密码", "Pw1");
    user.SetValue("用户组别", "staff");
    user.SetValue("操作权限", "rwdc");
    CResource resource;
    manager.ResourceTable().GetBase()->InitRecord(resource);
    resource.SetValue("资源组别", "G");
    resource.SetValue("资源名称", "R");
    resource.SetValue("文件路径", (dir + "/res").c_str());
    resource.SetValue("操作权限", "rwdc");
    CRight right;
    manager.RightTable().GetBase()->InitRecord(right);
    right.SetValue("用户组别", "staff");
    right.SetValue("资源组别", "G");
    right.SetValue("操作权限", "rw");
    if (manager.UserTable().AddUser(&user) != DBERROR_NULL ||
        manager.ResourceTable().AddResource(&resource) != DBERROR_NULL ||
        manager.RightTable().AddRight(&right) != DBERROR_NULL)
      abort();
    MakeTable();
    std::filesystem::copy(dir + "/res", dir + "/pristine", std::filesystem::copy_options::recursive);
  }
  // The served folder as it was before the first input.
  void Restore() {
    std::error_code ec;
    std::filesystem::remove_all(dir + "/res", ec);
    std::filesystem::copy(dir + "/pristine", dir + "/res", std::filesystem::copy_options::recursive, ec);
  }
  ~CWorld() {
    g_pUserMan = saved;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The table the seeds open.
  void MakeTable() {
    CClientDB h;
    if (h.Create((dir + "/res/t.qef").c_str()) != DBERROR_NULL) abort();
    h.AddField("name", 'C', 40, 0, 1);
    h.AddField("body", 'C', 0, 0, 1);
    if (h.Save() != DBERROR_NULL) abort();
    for (int i = 1; i <= 5; ++i) {
      CRecBase record;
      h->InitRecord(record);
      std::string text = "record" + std::to_string(i);
      record.ModifyFieldStringByOrder(1, text.data(), DWORD(text.size()));
      record.ModifyFieldStringByOrder(2, text.data(), DWORD(text.size()));
      if (h.AddRecordByOrder(0, &record, 0) != DBERROR_NULL) abort();
    }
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

// Hello (op 1, version 770, "QBASE_CLIENT") and login (op 134, bob, Pw1).
std::vector<BYTE> Opening() {
  std::vector<BYTE> out = {0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x03};
  PutString(out, "QBASE_CLIENT");
  out.insert(out.end(), {0, 0, 0, 0});
  out.insert(out.end(), {0x86, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
  PutString(out, "bob");
  PutString(out, "Pw1");
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 0});
  return out;
}

// Serves `wire` on one connection while a reader drains the replies;
// FALSE when the login did not pass.
bool Serve(const std::vector<BYTE>& wire) {
  SOCKET pair[2];
  if (winsock::socketpair(pair) != 0) return true;
  CThreadSocket client;
  client.Attach(pair[1]);
  std::thread reader([&client] {
    char buffer[4096];
    while (client.Receive(buffer, sizeof buffer) > 0) {
    }
  });
  client.Send(wire.data(), (int)wire.size());
  client.ShutDown(SD_SEND);
  bool logged = false;
  {
    CFuzzServerSocket server;
    server.Attach(pair[0]);
    int rounds = 0;
    while (server.WaitDataArrived(-1) > 0 && server.OnReceive()) {
      logged = logged || server.UserLogin();
      // Each round consumes bytes, and the input ends: the loop is bounded.
      if (++rounds > (int)wire.size() + 1) abort();
    }
    logged = logged || server.UserLogin();
    if (!server.IsHelloDone()) abort();
  }  // the connection closes its handles and its socket
  reader.join();
  return logged;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > LARGEST_INPUT) return 0;
  CWorld& world = World();
  std::vector<BYTE> wire = Opening();
  const size_t opening = wire.size();
  wire.insert(wire.end(), data, data + size);
  if (!Serve(wire)) abort();  // hello and login always pass
  // Whatever the input did to the table, the next connection is served.
  wire.resize(opening);
  if (!Serve(wire)) abort();
  world.Restore();
  return 0;
}
