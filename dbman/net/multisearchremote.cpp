// The server forms of a client handle's searches: a search over several
// tables, an attached result file, the move to another table of a combined
// result and its aliases, and a search of a remote table into a new
// result. Each is one exchange; the combined result lives on the server as
// a remote search result.
#include <memory>
#include <new>

#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/net/dbbody.h"
#include "dbman/net/dbclientsocket.h"
#include "dbman/net/remotebase.h"
#include "dbman/net/searchbody.h"
#include "query/searchprocess.h"

namespace {

const LONG WAIT_FOREVER = -1;

// A base held before a result from the server goes. A local one (opened
// before the login reached the server) goes through the manager, which
// takes the handle out of its file's state and the handle list, and leaves
// the file's shared members to its other users; login, resource record and
// groups stay, as with any result. A remote one goes at once.
void LetHeldBaseGo(CClientDB& handle) {
  CBase* held = handle.GetBase();
  if (held == nullptr) return;
  if (held->IsRemote()) {
    handle.SafeReleaseDB(0);
    return;
  }
  dbManage.Close(&handle, 2);
  dbManage.DeleteClientCore(&handle, 0, 0);
}

}  // namespace

// Ops 192 and 180 on the login's connection: the result the reply made,
// bound to the connection, the table id and the progress. 36 when the
// exchange failed (no result then).
static DBERROR ResultExchange(CClientDB& handle, CDBClientSocket* socket, WORD op, CObject* request, WORD replyOp,
                              CBase*& base, CString& message, DWORD& tableID) {
  CSearchProcess progress;
  CQueryInfoReply reply;
  reply.m_pResource = &handle.Resource();
  reply.m_pProcess = &progress;
  if (socket == nullptr || !socket->GetInfoEx(CPacketHead(op, 0), request, &reply, replyOp, FALSE, WAIT_FOREVER))
    return DBERROR_NETWORK;
  auto* result = dynamic_cast<CRemoteQuery*>(reply.TakeBase());
  if (result == nullptr) return DBERROR_MEMORY;
  result->SetSocket(socket);
  result->SetResource(&handle.Resource());
  result->AttachTable(reply.m_wQueryID);
  result->UpdateQueryInfo(&progress);
  base = result;
  message = reply.m_strMessage;
  tableID = reply.m_wQueryID;
  return static_cast<DBERROR>(reply.m_wCode);
}

DBERROR CClientDB::SearchRemote(CStringList& tables, const char* fields, const char* expression, DWORD flags,
                                DWORD n) {
  if (m_pConnect == nullptr) return DBERROR_CONNECT;
  CMultiSearch request(tables, fields, expression, flags, n);
  CBase* base = nullptr;
  CString message;
  DWORD tableID = 0;
  const DBERROR code = ResultExchange(*this, *m_pConnect, DBOP_SEARCHMULTI, &request, DBOP_SEARCHMULTI_REPLY, base,
                                      message, tableID);
  if (base == nullptr) {
    SetError(DBErrorByNo(code));
    return code;
  }
  LetHeldBaseGo(*this);
  m_pBase = base;
  m_nClientNo = WORD(tableID);
  SetError(message);
  return code;
}

DBERROR CClientDB::ReadRemoteFile(const char* path, DWORD mode) {
  if (m_pConnect == nullptr) return DBERROR_CONNECT;
  CAttachFile request(path, mode);
  CBase* base = nullptr;
  CString message;
  DWORD tableID = 0;
  const DBERROR code =
      ResultExchange(*this, *m_pConnect, DBOP_ATTACHFILE, &request, DBOP_ATTACHFILE_REPLY, base, message, tableID);
  if (base == nullptr) {
    SetError(DBErrorByNo(code));
    return code;
  }
  LetHeldBaseGo(*this);
  m_pBase = base;
  SetError(message);
  return code;
}

DBERROR CClientDB::OpenRemoteQuery(DWORD n) {
  if (m_pConnect == nullptr) return DBERROR_CONNECT;
  auto* result = dynamic_cast<CRemoteQuery*>(m_pBase);
  if (result == nullptr) return DBERROR_OPENFILE;
  // The local copies go (the connection stays); the reply brings the
  // table's. Without its id meanwhile, the reset closes nothing on the server.
  const DWORD id = result->GetTableID();
  result->AttachTable(0);
  result->PrepareLocal("temp");
  result->AttachTable(id);
  COpenQuery request(n);
  CSearchProcess progress;
  CQueryInfoReply reply;
  reply.m_pBase = result;
  reply.m_pResource = &m_resource;
  reply.m_pProcess = &progress;
  if (!result->GetInfo(DBOP_OPENQUERY, &request, &reply, DBOP_OPENQUERY_REPLY, TRUE, WAIT_FOREVER))
    return result->FormError(DBERROR_NETWORK);
  result->AttachTable(reply.m_wQueryID);
  result->UpdateQueryInfo(&progress);
  SetError(reply.m_strMessage);
  return static_cast<DBERROR>(reply.m_wCode);
}

DBERROR CClientDB::GetDBAliasRemote(int n, CString& alias) {
  alias.Empty();
  auto* result = dynamic_cast<CRemoteBase*>(m_pBase);
  CDBClientSocket* socket = m_pConnect != nullptr ? (CDBClientSocket*)*m_pConnect : nullptr;
  if (result == nullptr || socket == nullptr) return DBERROR_CONNECT;
  CGetDBAlias request(result->GetTableID(), DWORD(n));
  CDBAliasReply reply;
  if (!socket->GetInfoEx(CPacketHead(DBOP_GETDBALIAS, 0), &request, &reply, DBOP_GETDBALIAS_REPLY, FALSE,
                         WAIT_FOREVER))
    return result->FormError(DBERROR_NETWORK);
  alias = reply.m_strAlias;
  SetError("");
  return DBERROR_NULL;
}

DBERROR CClientDB::SearchRecRemote(const char* fields, const char* expression, DWORD flags, CClientDB* target,
                                   DWORD last) {
  auto* result = new (std::nothrow) CRemoteQuery;
  if (result == nullptr) return DBERROR_MEMORY;
  result->SetResource(&target->m_resource);
  result->SetSocket(target->m_pConnect != nullptr ? (CDBClientSocket*)*target->m_pConnect : nullptr);
  target->m_pBase = result;
  return m_pBase->Search(fields, expression, flags, result, last);
}
