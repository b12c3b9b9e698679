// CAdminClient: the client end of the administration port's scheduled-action
// and server-information requests. Every exchange waits for its reply
// without a time limit; a request that cannot be sent or a reply that does
// not come gives 36.
#pragma once

#include "dbcore/base/dberror.h"
#include "dbman/net/dbclientsocket.h"
#include "platform/collections.h"
#include "platform/types.h"

class CServerAutoAction;
class CServerDynaInfo;

class CAdminClient : public CDBClientSocket {
  DECLARE_DYNAMIC(CAdminClient)
 public:
  // Connects (36 when that fails); with an account also logs in (the
  // server's code), with a null one 0 without a login.
  DBERROR Login(const char* host, UINT port, const char* account, const char* password);

  // The section names (request 224), appended to `list`.
  DBERROR GetAutoActionList(CStringList& list);
  // The section `name` (request 226) read into `action`.
  DBERROR GetAutoAction(const char* name, CServerAutoAction* action);
  // Stores `action` under its own section name (request 228; `name` is
  // not sent): the server's code.
  DBERROR UpdateAutoAction(const char* name, CServerAutoAction* action);
  // Requests 230 to 240: the server's code. A null key lets the server
  // choose a new one.
  DBERROR ModifyAutoActionItem(const char* name, const char* value, const char* key);
  DBERROR RemoveAutoActionItem(const char* name, const char* key);
  DBERROR UpdateActionPeriod(const char* name, const char* value, const char* key);
  DBERROR RemoveActionPeriod(const char* name, const char* key);
  DBERROR UpdatePirorDate(const char* name, const char* value);
  DBERROR EnableAutoAction(const char* name, const char* value);
  DBERROR AddAutoActionItem(const char* name, const char* value) { return ModifyAutoActionItem(name, value, nullptr); }
  DBERROR AddActionPeriod(const char* name, const char* value, const char* /*unused*/) {
    return UpdateActionPeriod(name, value, nullptr);
  }
  // The running information for `mask` (request 242) into `info`.
  DBERROR GetServerInfo(CServerDynaInfo* info, DWORD mask);

 private:
  DBERROR Edit(WORD op, const char* name, const char* key, const char* value);
};
