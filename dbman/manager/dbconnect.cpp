// A login (see dbconnect.h). The connection to a database server belongs
// to the network layer's client connection; until a login can make one, a
// login with a host answers that it cannot connect.
#include "dbman/manager/dbconnect.h"

#include <new>

#include "dbman/manager/usermanage.h"

IMPLEMENT_DYNAMIC(CDBConnect, CObject)

CDBConnect::CDBConnect(int ownsConnection) : m_bOwnsSocket(ownsConnection), m_pSocket(nullptr) {}

CDBConnect::~CDBConnect() { Close(); }

DBERROR CDBConnect::Login(const char* host, UINT, const char* account, const char* password) {
  if (!account) {
    account = m_user.ID();
    password = m_user.Password();
  }
  if (host && *host) return DBERROR_CONNECT;
  if (!account) return DBERROR_NULL;
  if (!g_pUserMan) return DBERROR_NULL;
  return g_pUserMan->Login(&m_user, account, password, nullptr, nullptr);
}

DBERROR CDBConnect::Close() {
  m_user.Reset();
  m_pSocket = nullptr;  // never made here, so never owned
  return DBERROR_NULL;
}

DBERROR CDBConnect::Duplicate(CDBConnect*& copy) {
  copy = new (std::nothrow) CDBConnect(1);
  if (!copy) return DBERROR_MEMORY;
  if (m_user.GetFieldCount() > 0) copy->m_user.CopyFrom(&m_user);
  copy->m_bConfined = m_bConfined;
  if (!IsRemote()) return DBERROR_NULL;
  delete copy;
  copy = nullptr;
  return DBERROR_CONNECT;
}
