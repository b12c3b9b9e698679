// What the server-connection fuzz targets share: a scratch folder with a
// user manager of one account, the bytes of a valid hello and login, and
// one connection served over a socket pair as the socket thread would serve
// it while a reader drains the replies.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dbman/manager/usermanage.h"
#include "dbman/net/threadsocket.h"
#include "platform/winsock.h"

namespace serverfuzz {

// The scratch folder `name` in the working folder, made afresh, and the
// process's user manager for as long as it lives: the account (password
// Pw1, group staff, `rights`), resource R of group G on the folder res and,
// when `staffRights` is given, staff's right on G. Any failure aborts.
class CScratch {
 public:
  CScratch(const char* name, const char* account, const char* rights, const char* staffRights) {
    std::error_code ec;
    std::filesystem::remove_all(name, ec);
    m_dir = std::filesystem::absolute(name).string();
    std::filesystem::create_directories(m_dir + "/res");
    m_pSaved = g_pUserMan;
    g_pUserMan = &m_manager;
    m_manager.SetControls(1, 1, 1);
    m_manager.SetInitialPassword("Secret1");
    if (m_manager.InitUserTable((m_dir + "/user.qef").c_str()) != 0 ||
        m_manager.InitResourceTable((m_dir + "/resource.qef").c_str()) != 0 ||
        m_manager.InitRightTable((m_dir + "/right.qef").c_str()) != 0 || m_manager.InitDefault() != 1 ||
        m_manager.InitTable(nullptr, nullptr, nullptr, nullptr) != 1)
      abort();
    CUser user;
    m_manager.UserTable().GetBase()->InitRecord(user);
    user.SetValue("用户帐号", account);
    user.SetValue("密码", "Pw1");
    user.SetValue("用户组别", "staff");
    user.SetValue("操作权限", rights);
    CResource resource;
    m_manager.ResourceTable().GetBase()->InitRecord(resource);
    resource.SetValue("资源组别", "G");
    resource.SetValue("资源名称", "R");
    resource.SetValue("文件路径", (m_dir + "/res").c_str());
    resource.SetValue("操作权限", "rwdc");
    if (m_manager.UserTable().AddUser(&user) != DBERROR_NULL ||
        m_manager.ResourceTable().AddResource(&resource) != DBERROR_NULL)
      abort();
    if (staffRights) {
      CRight right;
      m_manager.RightTable().GetBase()->InitRecord(right);
      right.SetValue("用户组别", "staff");
      right.SetValue("资源组别", "G");
      right.SetValue("操作权限", staffRights);
      if (m_manager.RightTable().AddRight(&right) != DBERROR_NULL) abort();
    }
  }
  ~CScratch() {
    g_pUserMan = m_pSaved;
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  CScratch(const CScratch&) = delete;
  CScratch& operator=(const CScratch&) = delete;

  const std::string& Dir() const { return m_dir; }
  CUserManage& Manager() { return m_manager; }

 private:
  std::string m_dir;
  CUserManage m_manager;
  CUserManage* m_pSaved = nullptr;
};

inline void PutString(std::vector<BYTE>& out, const char* text) {
  const size_t n = strlen(text);
  out.push_back((BYTE)n);
  out.insert(out.end(), text, text + n);
}

// Hello (op 1, version 770, "QBASE_CLIENT") and login (op 134, `account`,
// Pw1).
inline std::vector<BYTE> Opening(const char* account) {
  std::vector<BYTE> out = {0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x03};
  PutString(out, "QBASE_CLIENT");
  out.insert(out.end(), {0, 0, 0, 0});
  out.insert(out.end(), {0x86, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
  PutString(out, account);
  PutString(out, "Pw1");
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 0});
  return out;
}

// Serves `wire` on a new connection SERVER(args...) until it ends, and
// destroys it (it closes its handles and its socket): whether the login
// passed. Aborts when the hello did not pass or the connection goes on
// without consuming bytes.
template <class SERVER, class... ARGS>
bool Serve(const std::vector<BYTE>& wire, ARGS... args) {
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
  bool logged = false;
  {
    SERVER server(args...);
    server.Attach(pair[0]);
    int rounds = 0;
    while (server.WaitDataArrived(-1) > 0 && server.OnReceive()) {
      logged = logged || server.UserLogin();
      // Each round consumes bytes, and the input ends: the loop is bounded.
      if (++rounds > (int)wire.size() + 1) abort();
    }
    logged = logged || server.UserLogin();
    if (!server.IsHelloDone()) abort();
  }
  reader.join();
  return logged;
}

}  // namespace serverfuzz
