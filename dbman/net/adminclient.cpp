// The administration client (see adminclient.h).
#include "dbman/net/adminclient.h"

#include "dbman/net/adminbody.h"
#include "dbman/net/autoaction.h"
#include "dbman/net/server.h"

IMPLEMENT_DYNAMIC(CAdminClient, CDBClientSocket)

namespace {

const LONG WAIT_FOREVER = -1;

}  // namespace

// Any current connection is dropped first. With a null account the call stops after connecting, so
// DBERROR_NULL then means connected, not logged in.
DBERROR CAdminClient::Login(const char* host, UINT port, const char* account, const char* password) {
  Disconnect();
  if (!ConnectServer(host, port)) return DBERROR_NETWORK;
  if (account == nullptr) return DBERROR_NULL;
  return CDBClientSocket::Login(account, password, nullptr);
}

DBERROR CAdminClient::GetAutoActionList(CStringList& list) {
  CAutoActionList reply;
  if (!GetInfo(DBOP_AUTOACTIONLIST, nullptr, &reply, DBOP_AUTOACTIONLIST_REPLY, FALSE, WAIT_FOREVER))
    return DBERROR_NETWORK;
  // Names are appended and the caller's list is not cleared, so a second call with the same list
  // repeats them. A failed exchange leaves it untouched, as the reply is read into a local body.
  for (POSITION pos = reply.m_names.GetHeadPosition(); pos != nullptr;) list.AddTail(reply.m_names.GetNext(pos));
  return DBERROR_NULL;
}

DBERROR CAdminClient::GetAutoAction(const char* name, CServerAutoAction* action) {
  CGetAutoAction request(name);
  // Takes the reply when the caller passes no action, so GetInfo still has a body to load into.
  CServerAutoAction scratch;
  if (!GetInfo(DBOP_GETAUTOACTION, &request, action != nullptr ? action : &scratch, DBOP_GETAUTOACTION_REPLY, FALSE,
               WAIT_FOREVER))
    return DBERROR_NETWORK;
  return DBERROR_NULL;
}

// The name argument is ignored; only the action is sent, a default-constructed one when null. The
// result is the server's own code, or DBERROR_NETWORK when the exchange fails.
DBERROR CAdminClient::UpdateAutoAction(const char* /*name*/, CServerAutoAction* action) {
  CServerAutoAction empty;
  CDBError reply;
  if (!GetInfo(DBOP_SETAUTOACTION, action != nullptr ? action : &empty, &reply, DBOP_SETAUTOACTION_REPLY, FALSE,
               WAIT_FOREVER))
    return DBERROR_NETWORK;
  return (DBERROR)reply.m_wCode;
}

// Shared exchange for the edit requests below. The reply code must be the request's plus one, so
// op 230 waits for 231. A null key or value travels as an empty string.
DBERROR CAdminClient::Edit(WORD op, const char* name, const char* key, const char* value) {
  CUpdateAutoAction request(name, key, value);
  CDBError reply;
  if (!GetInfo(op, &request, &reply, (WORD)(op + 1), FALSE, WAIT_FOREVER)) return DBERROR_NETWORK;
  return (DBERROR)reply.m_wCode;
}

// Takes value before key, while Edit takes key before value; both are plain strings, so the
// compiler would not catch a swap.
DBERROR CAdminClient::ModifyAutoActionItem(const char* name, const char* value, const char* key) {
  return Edit(230, name, key, value);
}
DBERROR CAdminClient::RemoveAutoActionItem(const char* name, const char* key) { return Edit(232, name, key, nullptr); }
DBERROR CAdminClient::UpdateActionPeriod(const char* name, const char* value, const char* key) {
  return Edit(234, name, key, value);
}
DBERROR CAdminClient::RemoveActionPeriod(const char* name, const char* key) { return Edit(236, name, key, nullptr); }
DBERROR CAdminClient::UpdatePirorDate(const char* name, const char* value) { return Edit(238, name, nullptr, value); }
DBERROR CAdminClient::EnableAutoAction(const char* name, const char* value) { return Edit(240, name, nullptr, value); }

// The mask adds up the parts wanted: 3 asks for file (1) and database (2).
DBERROR CAdminClient::GetServerInfo(CServerDynaInfo* info, DWORD mask) {
  CGetServerInfo request(mask);
  CServerDynaInfo scratch;
  if (!GetInfo(DBOP_GETSERVERINFO, &request, info != nullptr ? info : &scratch, DBOP_GETSERVERINFO_REPLY, FALSE,
               WAIT_FOREVER))
    return DBERROR_NETWORK;
  return DBERROR_NULL;
}
