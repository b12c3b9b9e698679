// The parts of a login (CDBConnect) and of a login state (CUserInfo) that
// may reach a database server through the client connection.
#include <new>

#include "dbcore/util/pathfunc.h"
#include "dbman/manager/dbconnect.h"
#include "dbman/manager/manrecord.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/dbclientsocket.h"

CDBConnect::~CDBConnect() { Close(); }

DBERROR CDBConnect::Login(const char* host, UINT port, const char* account, const char* password) {
  if (!account) {
    account = m_user.ID();
    password = m_user.Password();
  }
  if (host && *host) {
    if (!m_pSocket) {
      m_pSocket = new (std::nothrow) CDBClientSocket;
      if (!m_pSocket) return DBERROR_MEMORY;
      m_bOwnsSocket = 1;
    }
    // Every connect starts afresh: an earlier connection, to this host or
    // another, is closed first, and the server's tables with it. The bases
    // that borrowed it forget it: their table ids would name nothing, or
    // the tables of the new connection.
    m_pSocket->RecallLoans();
    m_pSocket->Disconnect();
    if (!m_pSocket->ConnectServer(host, port)) return DBERROR_NETWORK;
    if (!account) return DBERROR_NULL;
    return m_pSocket->Login(account, password, &m_user);
  }
  if (!account) return DBERROR_NULL;
  if (!g_pUserMan) return DBERROR_NULL;
  return g_pUserMan->Login(&m_user, account, password, nullptr, nullptr);
}

DBERROR CDBConnect::Close() {
  m_user.Reset();
  // The bases opened under the login lose the connection with it: the
  // handles that hold them may outlive this close.
  if (m_pSocket) m_pSocket->RecallLoans();
  if (m_pSocket && m_bOwnsSocket) delete m_pSocket;
  m_pSocket = nullptr;
  return DBERROR_NULL;
}

DBERROR CDBConnect::Duplicate(CDBConnect*& copy) {
  copy = new (std::nothrow) CDBConnect(1);
  if (!copy) return DBERROR_MEMORY;
  if (m_user.GetFieldCount() > 0) copy->m_user.CopyFrom(&m_user);
  copy->m_bConfined = m_bConfined;
  if (!IsRemote()) return DBERROR_NULL;
  // Its own connection to the same server, logged in with the copied user.
  CString address;
  UINT port = 0;
  const DBERROR result =
      m_pSocket->GetPeerName(address, port) ? copy->Login(address, port, nullptr, nullptr) : DBERROR_NETWORK;
  if (result != DBERROR_NULL) {
    delete copy;
    copy = nullptr;
  }
  return result;
}

DBERROR CUserInfo::Login(const char* server, const char* account, const char* password) {
  if (!server) {
    m_nPort = 0;
    if (!g_pUserMan) return DBERROR_USER;
    return g_pUserMan->Login(&m_user, account, password, &m_resources, &m_group);
  }
  CString host;
  int port = 0;
  GetAddressAndPort(server, host, port);
  if (port <= 0) port = (int)CDBClientSocket::s_nDefaultPort;
  CDBClientSocket socket;
  if (!socket.ConnectServer(host, (UINT)port)) return DBERROR_NETWORK;
  const DBERROR result = socket.Login(account, password, &m_user, &m_resources, &m_group);
  socket.Close();
  if (result == DBERROR_NULL) {
    m_strServer = host;
    m_nPort = (DWORD)port;
  }
  return result;
}
