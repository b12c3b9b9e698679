// The database server's side of a connection: the listeners of the
// database port and CDBServerSocket, which admits each packet (hello first,
// then a login unless the server runs without user control), makes the
// request body its op selects, runs the op on this connection's handles
// through dbManage and answers it.
//
// Every handle a connection opens is built on the connection's own login,
// which is confined: plain paths reach only the served folders. The handle
// table maps table ids (the handles' client numbers, unique in the process)
// to the handles; the connection owns them and closes them as it ends.
#pragma once

#include <mutex>

#include "dbcore/base/dberror.h"
#include "dbman/manager/dbconnect.h"
#include "dbman/manager/manrecord.h"
#include "dbman/net/clientsocketex.h"
#include "dbman/net/dbbody.h"
#include "dbman/net/indexbody.h"
#include "dbman/net/searchbody.h"
#include "dbman/net/listensocketex.h"
#include "dbman/net/recordbody.h"
#include "platform/collections.h"
#include "query/text/textbase.h"
#include "platform/types.h"

class CClientDB;
class CClientRef;
class CSearchProcess;
class CImportLocal;
class CExportLocal;
class CNewFromLocal;
class CCreateODBC;
class CDeEn_Crypt;
class CCreateFieldIndex;
class CSaveAsTextIndex;
class CUserCodeString;

// A listener whose connections may be served as an anonymous user.
class CAccessListenSocket : public CListenSocketEx {
  DECLARE_DYNAMIC(CAccessListenSocket)
 public:
  explicit CAccessListenSocket(int limit = -1, int idleCheck = 0, int idleSeconds = -1);
  ~CAccessListenSocket() override;

  // Logs `account` in through the user manager as the user a connection is
  // served as when its client sends another op before any login. On 0 the
  // anonymous login is on; on failure it stays as it was. The login's code.
  DBERROR SetAnonymUser(const char* account, const char* password);
  int AnonymEnabled() const { return m_bAnonym; }
  // Anonymous login off again (a server started anew from another ini).
  void ClearAnonymUser() {
    std::lock_guard<std::mutex> hold(m_anonymLock);
    m_bAnonym = 0;
  }
  // Copies the anonymous user into `user`; FALSE when the anonymous login is off.
  BOOL CopyAnonymUser(CUser* user);

 private:
  int m_bAnonym;
  CUser m_anonymUser;
  std::mutex m_anonymLock;  // set by the host while connections copy it
};

class CDBListenSocket : public CAccessListenSocket {
  DECLARE_DYNAMIC(CDBListenSocket)
 public:
  explicit CDBListenSocket(int limit = -1, int idleCheck = 0, int idleSeconds = -1)
      : CAccessListenSocket(limit, idleCheck, idleSeconds) {}
  ~CDBListenSocket() override { Terminate(); }  // before the override goes

 protected:
  CClientSocketEx* CreateSocket() override;
};

class CDBServerSocket;

// A file a client sends (op 33): stored only at a path the connection's
// user may write, under its real local path.
class CServerSendFile : public CSendFile {
 public:
  explicit CServerSendFile(CDBServerSocket* connection) : m_pConnection(connection) {}

 protected:
  BOOL AcceptTarget(CString& name) override;

 private:
  CDBServerSocket* m_pConnection;
};

// A text-table parameter set a client sends (ops 210, 212): the field
// descriptions it carried are the connection's and go with it.
class CServerTextParam : public CTextBaseParam {
 public:
  CServerTextParam() : CTextBaseParam(3) {}
  ~CServerTextParam() override { DeleteFields(); }
};

class CDBServerSocket : public CClientSocketEx {
  DECLARE_DYNAMIC(CDBServerSocket)
 public:
  explicit CDBServerSocket(CListenSocketEx* listener);
  // Closes every handle still in the table through the manager and deletes it.
  ~CDBServerSocket() override;
  CDBServerSocket(const CDBServerSocket&) = delete;
  CDBServerSocket& operator=(const CDBServerSocket&) = delete;

  // 1 while a user is logged in on this connection.
  int UserLogin();
  CDBConnect& Login() { return m_login; }

  // The handle table: lookups, insertions and removals under one lock, as
  // another connection's thread may insert (a search into this table).
  CClientDB* GetClient(UINT id);
  // Replaces an entry of the same id; the replaced handle is not closed.
  void SetClient(UINT id, CClientDB* handle);
  // The entry's handle, neither closed nor deleted; null when none.
  CClientDB* RemoveClient(UINT id);
  int ClientTableCount();

  int CheckPacket(const CPacketHead& head) override;
  int CreateReceiveContent(const CPacketHead& head) override;
  BOOL DealWithPacket(const CPacketHead& head, CObject* body) override;

  // One record notice (op 123) when the client has armed it: 1 when not
  // armed, else the send's result.
  int SendRecMsg(long record);

  // What a file request may reach: the real local path of `path` when the
  // connection's user may use it with `letters` ("w" to store, "r" to
  // fetch) through a resource, or when it lies under a served folder;
  // empty when refused.
  CString FilePathFor(const char* path, const char* letters);

  // The handle's total and visible counts, read under its file's read gate:
  // other connections' writes change the shared header meanwhile. 0 and 0
  // without a handle.
  static void CountsOf(CClientDB* handle, DWORD& total, DWORD& visible);

 protected:
  // The handlers of the base operations; each sends exactly one reply.
  void DealWithDBAction(const CPacketHead& head, CDBAction* request);
  void DealWithDeleteField(const CPacketHead& head, CDeleteField* request);
  void DealWithGetRecord(const CPacketHead& head, CGetRecord* request);
  void DealWithDeleteRecord(const CPacketHead& head, CGetRecord* request);
  void DealWithGetDrive(const CPacketHead& head);
  void DealWithGetDir(const CPacketHead& head, CGetDir* request);
  void DealWithCheckFile(const CPacketHead& head, CCheckFile* request);
  void DealWithSendFile(const CPacketHead& head, CSendFile* request);
  void DealWithReceiveFile(const CPacketHead& head, CFileError* request);
  void DealWithLock(const CPacketHead& head, CLock* request);
  void DealWithDeleteFullTextIndex(const CPacketHead& head);
  void DealWithDeleteLevelIndex(const CPacketHead& head);

  // Schema, record, batch and by-expression writes (dbserverrecords.cpp).
  void DealWithAddField(const CPacketHead& head, CAddField* request);
  void DealWithModifyField(const CPacketHead& head, CAddField* request);
  void DealWithAddRecord(const CPacketHead& head, CAddRecord* request);
  void DealWithModifyRecord(const CPacketHead& head, CModifyRecord* request);
  void DealWithUndelRec(const CPacketHead& head, CUndelRec* request);
  void DealWithDupRec(const CPacketHead& head, CDupRec* request);
  void DealWithDupRecField(const CPacketHead& head, CDupRecField* request);
  void DealWithLoadRecs(const CPacketHead& head, CLoadRecs* request);
  void DealWithAddRecs(const CPacketHead& head, CModifyRecs* request);
  void DealWithDeleteRecs(const CPacketHead& head, CDeleteRecs* request);
  void DealWithLoadRecsByExp(const CPacketHead& head, CLoadRecsByExp* request);
  void DealWithDeleteRecsByExp(const CPacketHead& head, CLoadRecsByExp* request);
  void DealWithModifyRecsByExp(const CPacketHead& head, CModifyRecsByExp* request);
  // The request body of a record op (dbserverrecords.cpp): 1 made (it is
  // the received body), 0 not an op of these, -1 the connection must end
  // (no memory, or a body read against a base the id names no handle of).
  int CreateRecordContent(const CPacketHead& head);
  BOOL DealWithRecordPacket(const CPacketHead& head, CObject* body);
  // ---- indexes, sort orders, searches and word lists (dbserversearch.cpp)
  void DealWithCreateFieldIndex(const CPacketHead& head, CCreateFieldIndex* request);
  // Ops 50, 51, 53 and 56: a field list (and a second list) in, a code out.
  void DealWithIndexList(const CPacketHead& head, CCreateFieldIndex* request);
  void DealWithCreateCodeIndex(const CPacketHead& head, CCreateCodeIndex* request);
  void DealWithGetIndexInfo(const CPacketHead& head, CIndexType* request);
  void DealWithSetSortType(const CPacketHead& head, CSetSortType* request);
  void DealWithStartIndexSort(const CPacketHead& head, CStartIndexSort* request);
  void DealWithGetSortItem(const CPacketHead& head, CGetIndexItem* request);
  void DealWithGetRecordIndexItem(const CPacketHead& head, CGetRecordIndexItem* request);
  void DealWithGetWordHeadInfo(const CPacketHead& head, CGetWordHeadInfo* request);
  void DealWithGetSomeWords(const CPacketHead& head, CGetSomeWords* request);
  void DealWithSearch(const CPacketHead& head, CSearch* request);
  // The connection a search with target `id` puts its result in: this one,
  // or one logged in as the same account from the same peer address whose
  // socket is still open (kept alive by `ref`); null when there is none.
  CDBServerSocket* SearchTarget(DWORD id, CClientRef& ref);
  // The progress of the handle's search result; `progress` is left as it
  // is for any other base.
  static void FillSearchProcess(CClientDB* handle, CSearchProcess& progress);
  // Ops 192 and 180: a new handle with a combined result, kept while its
  // search is found or still going.
  void DealWithSearchMulti(const CPacketHead& head, CObject* body);
  void DealWithOpenQuery(const CPacketHead& head, COpenQuery* request);
  void DealWithGetDBAlias(const CPacketHead& head, CGetDBAlias* request);
  // The answer about a handle with a combined result: its base, resource,
  // number, and its progress while found or going.
  void ResultAnswer(CClientDB* handle, DBERROR code, CQueryInfoReply& answer, CSearchProcess& progress);
  // The handle stored under `id` moves to its current client number.
  void Rekey(DWORD id, CClientDB* handle);
  // The real path of a result file a client may attach: one it may read,
  // or a file directly in the server's temporary folder (where searches
  // leave their results); empty when refused.
  CString ResultFilePathFor(const char* path);

  // ---- imports and exports on the server's disk, settings, ODBC sources,
  // profiles, base information, enciphering, compression, saves with the
  // full-text index, search progress and coded texts (dbserverfiles.cpp).
  enum { FILE_CONTENT_NOT_MINE = 2 };
  // The body of one of those ops, or FILE_CONTENT_NOT_MINE for other ops.
  int CreateFileContent(const CPacketHead& head);
  // Runs one of those ops: false for other ops.
  bool DealWithFilePacket(const CPacketHead& head, CObject* body);
  void DealWithImportLocal(const CPacketHead& head, CImportLocal* request);
  void DealWithExportLocal(const CPacketHead& head, CExportLocal* request);
  void DealWithNewFromLocal(const CPacketHead& head, CNewFromLocal* request);
  void DealWithUpdateSetting(const CPacketHead& head, CLiFieldInfo* received);
  void DealWithCreateODBC(const CPacketHead& head, CCreateODBC* request);
  void DealWithGetDBInfo(const CPacketHead& head);
  void DealWithDecrypt(const CPacketHead& head, CDeEn_Crypt* request);
  void DealWithCompress(const CPacketHead& head, CCreateFieldIndex* request);
  void DealWithSaveAsTextIndex(const CPacketHead& head, CSaveAsTextIndex* request);
  void DealWithSearchProcess(const CPacketHead& head);
  void DealWithUserCode(const CPacketHead& head, CUserCodeString* request);
  // A save to `path` (as another table): a resource path, which the handle
  // tests against the user's rights, or any path for a user holding "X".
  bool SaveAsAllowed(const char* path);

  // A reply with the reply op, id 0 and the time now; a failed send is not
  // looked at.
  void Reply(WORD op, const CObject* body);
  // How long a lock request waits for the lock, in milliseconds.
  virtual int LockWait() const { return 30000; }

 private:
  BOOL DealWithLogin(CLoginRequest* request);
  BOOL DealWithResource(CLoginRequest* request);
  void DealWithTextParam(const CPacketHead& head, CTextBaseParam* received);
  // The handle's last error text, empty without a handle.
  static CString ErrorOf(CClientDB* handle);

  int m_bRecMsg;  // a record notice may be sent
  CDBConnect m_login;
  CMap<DWORD, DWORD, CClientDB*, CClientDB*> m_clients;
  std::mutex m_clientLock;
};
