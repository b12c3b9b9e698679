// CDBClientSocket: the client end of the database protocol, as a login, a
// remote base or the administration client holds it. On top of the packet
// connection it logs in, looks up one resource with the user's right on it
// and moves one file to or from the server. The bodies are in dbbody.h.
#pragma once

#include <mutex>
#include <vector>

#include "dbcore/base/dberror.h"
#include "dbman/manager/manrecord.h"
#include "dbman/net/clientsocketex.h"
#include "dbman/net/dbbody.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CRemoteBase;

class CDBClientSocket : public CClientSocketEx {
  DECLARE_DYNAMIC(CDBClientSocket)
 public:
  static const UINT s_nDefaultPort;     // 8889, when a server path names no port
  static const UINT s_nDefaultManPort;  // 8890, the administration port

  // Unconnected; connect with ConnectServer.
  CDBClientSocket();
  // Recalls the bases that still borrow the connection.
  ~CDBClientSocket() override;

  // The remote bases that borrow this connection (CRemoteBase::SetSocket
  // lends it, the base's FreeAll and destructor give it back). Before the
  // connection is deleted or connected afresh its owner recalls them: each
  // forgets the connection and its table id, and answers afterwards as a
  // base whose connection is gone.
  void Lend(CRemoteBase* base);
  void GiveBack(CRemoteBase* base);
  void RecallLoans();

  // Logs in (op 134, reply 135, other packets fail the wait): 36 when the
  // exchange fails, else the server's code (37 unknown account, 38 wrong
  // password). On 0 `user` gets the server's user record with the password
  // sent kept in it (the server sends none back); `list` and `group` are
  // asked for when given and filled only when the server sends them.
  DBERROR Login(const char* account, const char* password, CUser* user, CResourceList* list = nullptr,
                CUserGroup* group = nullptr);
  // The resource `resourceName` of `resourceGroup` and the logged-in user's
  // right on the group (op 136, reply 137): 36 when the exchange fails, else
  // the server's code (37 when either is missing); `resource` and `right`
  // are filled only on 0.
  DBERROR InitResource(const char* resourceGroup, const char* resourceName, CResource* resource, CRight* right);
  // Copies the local file `source` to the server, stored under `name` (an
  // empty name: a new temporary file there). `stored`, when given, gets the
  // path the server wrote. 1 when the exchange fails, 3 when `source` cannot
  // be opened (the server creates nothing), else the transfer's result.
  FILEERROR SendFile(const char* name, const char* source, CString* stored = nullptr);
  // Copies the server file `source` into the local file `target`: 1 when
  // the exchange fails, 3 when the server cannot open it (no local file),
  // 2 or 5 when the target cannot be made or written, else 0.
  FILEERROR GetFile(const char* target, const char* source);

  // Op 123 (a record notice) is read into a record request and dropped.
  int CreateReceiveContent(const CPacketHead& head) override;

 private:
  std::mutex m_loanLock;
  std::vector<CRemoteBase*> m_loans;
};
