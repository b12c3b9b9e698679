// The database server the network benchmarks run against: on 127.0.0.1 at
// a free port, with one user "bench" (password "Pw1", group "staff") and one
// resource G/R over a folder. The user tables go in the current folder.
#pragma once

#include <memory>
#include <string>

#include "dbman/manager/usermanage.h"
#include "dbman/net/dbserversocket.h"

class CBenchServer {
 public:
  // The user manager with the user and the resource, both with `rights`;
  // with `groupRights` also a right of group staff on G. False when a
  // table cannot be made.
  bool MakeUsers(const std::string& folder, const char* rights, const char* groupRights = nullptr) {
    m_users = std::make_unique<CUserManage>();
    g_pUserMan = m_users.get();
    CUserManage& m = *m_users;
    m.SetControls(1, 1, 1);
    m.SetInitialPassword("Secret1");
    if (m.InitUserTable("user.qef") != 0 || m.InitResourceTable("resource.qef") != 0 ||
        m.InitRightTable("right.qef") != 0 || m.InitDefault() != 1 || m.InitTable(nullptr, nullptr, nullptr, nullptr) != 1)
      return false;
    CUser u;
    m.UserTable().GetBase()->InitRecord(u);
    u.SetValue("用户帐号", "bench");
    u.SetValue("密码", "Pw1");
    u.SetValue("用户组别", "staff");
    u.SetValue("操作权限", rights);
    if (m.UserTable().AddUser(&u) != DBERROR_NULL) return false;
    CResource r;
    m.ResourceTable().GetBase()->InitRecord(r);
    r.SetValue("资源组别", "G");
    r.SetValue("资源名称", "R");
    r.SetValue("文件路径", folder.c_str());
    r.SetValue("操作权限", rights);
    if (m.ResourceTable().AddResource(&r) != DBERROR_NULL) return false;
    if (!groupRights) return true;
    CRight right;
    m.RightTable().GetBase()->InitRecord(right);
    right.SetValue("用户组别", "staff");
    right.SetValue("资源组别", "G");
    right.SetValue("操作权限", groupRights);
    return m.RightTable().AddRight(&right) == DBERROR_NULL;
  }
  // Starts listening; false when it cannot.
  bool Listen() {
    m_server = std::make_unique<CDBListenSocket>();
    if (!m_server->StartListen(0)) return false;
    CString address;
    m_server->GetSockName(address, m_port);
    return true;
  }
  void Stop() {
    if (m_server) m_server->Terminate();
    m_server.reset();
    g_pUserMan = nullptr;
    m_users.reset();
  }
  UINT Port() const { return m_port; }
  int Connections() { return m_server ? m_server->ClientCount() : 0; }

 private:
  std::unique_ptr<CUserManage> m_users;
  std::unique_ptr<CDBListenSocket> m_server;
  UINT m_port = 0;
};
