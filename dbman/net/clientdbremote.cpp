// The remote branches of CClientDB::OpenDB and CreateDB: the base is a
// remote base on the login's connection. They live here because the
// remote bases are of the network layer.
#include <new>

#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbconnect.h"
#include "dbman/net/dbclientsocket.h"
#include "dbman/net/remotebase.h"
#include "query/odbc/odbccatalog.h"

namespace {

// The remote object of a base of `kind` (a search result when
// `wantsQuery`); null with `code` 51 for no kind, 9 when memory is
// exhausted.
CRemoteBase* MakeRemoteBase(CClientDB::BaseKind kind, bool wantsQuery, DBERROR& code) {
  code = DBERROR_NOTSUPPORT;
  CRemoteBase* base = nullptr;
  switch (kind) {
    case CClientDB::BASE_DBF:
      base = wantsQuery ? static_cast<CRemoteBase*>(new (std::nothrow) CRemoteQuery) : new (std::nothrow) CRemoteDBF;
      break;
    case CClientDB::BASE_ODBC:
      base = wantsQuery ? static_cast<CRemoteBase*>(new (std::nothrow) CRemoteQuery) : new (std::nothrow) CRemoteODBC;
      break;
    case CClientDB::BASE_QEF:
      base = wantsQuery ? static_cast<CRemoteBase*>(new (std::nothrow) CRemoteQuery) : new (std::nothrow) CRemoteQEF;
      break;
    case CClientDB::BASE_TEXT:
      base = new (std::nothrow) CRemoteTextTable;
      break;
    default:
      return nullptr;
  }
  code = base != nullptr ? DBERROR_NULL : DBERROR_MEMORY;
  return base;
}

// A path that names a server other than the one the login is connected to.
bool OtherServer(CDBClientSocket* socket, const CString& host, int port) {
  if (host.IsEmpty()) return false;
  CString address;
  UINT peerPort = 0;
  if (socket == nullptr || !socket->GetPeerName(address, peerPort)) return true;
  const UINT wanted = port > 0 ? (UINT)port : CDBClientSocket::s_nDefaultPort;
  return peerPort != wanted || (host.CompareNoCase(socket->GetPeer()) != 0 && host != address);
}

}  // namespace

void CClientDB::ReleaseRemoteBase() {
  // A failed remote open leaves its base attached; the next open or create
  // lets it go (and closes one the server still holds).
  if (m_pBase != nullptr && m_pBase->IsRemote()) SafeReleaseDB(0);
}

DBERROR CClientDB::OpenRemoteDB(const char* path, const CString& host, int port, const CString& local, DWORD mode,
                                const char* fields, const char* expression) {
  CDBClientSocket* socket = *m_pConnect;
  if (OtherServer(socket, host, port)) {
    SetError("不能连接服务器");
    return DBERROR_CONNECT;
  }
  if (!FormResourcePath(local)) {
    CString text;
    text.Format("%s无效路径", path != nullptr ? path : "");
    SetError(text);
    return DBERROR_FILE;
  }
  const BaseKind kind = KindOf(local, mode, false);
  DBERROR code;
  CRemoteBase* base = MakeRemoteBase(kind, OpensQuery(kind, fields, expression), code);
  if (base == nullptr) return code;
  ReleaseRemoteBase();
  m_pBase = base;
  if (DBERROR r = OnPreOpenDB(base); r != DBERROR_NULL) return r;
  base->SetSocket(socket);
  base->SetResource(&m_resource);
  return base->Open(m_strFullPath, mode, fields, expression);
}

DBERROR CClientDB::CreateRemoteDB(const char* path, const CString& host, int port, const CString& local, DWORD mode,
                                  CLongAction* progress, const CODIInfo* info) {
  CDBClientSocket* socket = *m_pConnect;
  if (OtherServer(socket, host, port)) {
    SetError("不能连接服务器");
    return DBERROR_CONNECT;
  }
  if (!FormResourcePath(local)) {
    CString text;
    text.Format("%s无效路径", path != nullptr ? path : "");
    SetError(text);
    return DBERROR_FILE;
  }
  // An ODBC source needs its description.
  if ((mode & CLIENT_OPEN_ODBC) && info == nullptr) return DBERROR_NOTSUPPORT;
  DBERROR code;
  CRemoteBase* base = MakeRemoteBase(KindOf(local, mode, true), false, code);
  if (base == nullptr) return code;
  ReleaseRemoteBase();
  base->SetSocket(socket);
  base->SetResource(&m_resource);
  m_pBase = base;
  if ((mode & CLIENT_OPEN_ODBC) != 0 && dynamic_cast<CRemoteODBC*>(base) != nullptr) {
    CODIInfo record;
    record.CopyFrom(*info);
    record.m_strInfoPath = m_strFullPath;
    return base->Create(reinterpret_cast<const char*>(&record), mode, progress);
  }
  return base->Create(m_strFullPath, mode, progress);
}
