// CRemoteBase: a base whose table lives on a database server. It keeps a
// copy of the table's description in the core members (the open reply
// fills it) and turns each operation into one request and one reply over a
// database client connection; records are never cached. The kinds a
// client handle makes are CRemoteQEF and CRemoteDBF.
#pragma once

#include <memory>

#include "dbcore/base/base.h"
#include "dbcore/base/dberror.h"
#include "dbman/manager/manrecord.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CDBClientSocket;
class CSearchProcess;

class CRemoteBase : public CBase {
  DECLARE_DYNAMIC(CRemoteBase)
 public:
  CRemoteBase();
  // Closes the table on the server first while the base is open.
  ~CRemoteBase() override;
  CRemoteBase(const CRemoteBase&) = delete;
  CRemoteBase& operator=(const CRemoteBase&) = delete;

  // The connection and the resource record are borrowed (the login's and
  // the client handle's); set both before Open or Create.
  void SetSocket(CDBClientSocket* socket) { m_pSocket = socket; }
  void SetResource(CResource* resource) { m_pResource = resource; }
  CDBClientSocket* GetSocket() const { return m_pSocket; }
  DWORD GetTableID() const { return m_dwTableID; }

  // A connection of the base's own: 34 when the connection or the hello
  // fails; with a user, its login (37 on failure); with a resource group,
  // the resource lookup (37, "不能取得资源信息"). The base owns it and lets it
  // go when it forgets the connection.
  DBERROR ConnectToServer(const char* host, UINT port, BOOL startThread, const char* user, const char* password,
                          const char* resourceGroup, const char* resourceName);
  // Closes the connection; the base keeps pointing at it.
  void DisConnect();
  // The peer address; FALSE without an open connection.
  BOOL GetIP(CString& address);
  // Op 149: TRUE when the server granted it; FALSE on its refusal or a
  // failed exchange (the error is then 36).
  BOOL Lock(DWORD type, BOOL lock);
  // One exchange whose packet id is the table id; TRUE when the reply
  // arrived and was read. `wait` in µs, -1 without limit.
  BOOL GetInfo(WORD op, CObject* request, CObject* reply, WORD replyOp, BOOL dispatch, LONG wait = -1);
  // The search progress of a reply: only search results keep it.
  virtual void UpdateQueryInfo(CSearchProcess* progress) { (void)progress; }

  DBERROR DeleteFieldByOrder(WORD order) override;
  DBERROR LoadRecByOrderTo(DWORD position, CRecBase* record, DWORD flags) override;
  DBERROR LoadFullRecByOrderTo(DWORD position, CRecBase* record, DWORD flags) override;
  DBERROR LoadRecByNoTo(DWORD no, CRecBase* record, DWORD flags) override;
  DBERROR LoadFullRecByNoTo(DWORD no, CRecBase* record, DWORD flags) override;
  DBERROR DeleteRecordByNo(DWORD no, DWORD flags, CRecBase* record) override;
  DBERROR DeleteRecordByOrder(DWORD position, DWORD flags, CRecBase* record) override;
  int GetFullPath(CString& path) override;
  int GetTitle(CString& title) override;
  int GetComputer(CString& computer) override;
  DBERROR Create(const char* path, DWORD flags, CLongAction* action) override;
  DBERROR Open(const char* path, DWORD flags, const char* fields, const char* expression) override;
  DBERROR ReOpen(DWORD flags) override;
  DBERROR Save(DWORD flags, CLongAction* action) override;
  DBERROR Close(DWORD flags) override;
  DBERROR Delete(DWORD flags) override;
  DBERROR Clear(DWORD flags, CLongAction* action) override;
  DBERROR Pack(DWORD flags, CLongAction* action) override;
  DBERROR SaveAs(const char* path) override;
  DBERROR Flush() override;
  void FlushFile() override {}
  DBERROR Import(const char* path, DWORD arg1, DWORD arg2) override;
  DBERROR Export(const char* path, CRange* range, LONG count, DWORD flags) override;
  DBERROR NewFrom(const char* path, const char* text, DWORD flags) override;

  // Field changes, record writes, copies, batches and the operations on the
  // records an expression selects (remotebaserecords.cpp).
  DBERROR AddFieldByOrder(CFieldBase* field, WORD order, int keep) override;
  DBERROR ModifyFieldByOrder(CFieldBase* field, WORD order) override;
  DBERROR AddRecordByOrder(DWORD position, CRecBase* record, DWORD flags) override;
  DBERROR ModifyRecordByNo(DWORD no, DWORD position, CRecBase* record, DWORD flags) override;
  DBERROR ModifyRecordByOrder(DWORD position, CRecBase* record, DWORD flags) override;
  DBERROR UndeleteRec(CRange* ranges, DWORD rangeCount, DWORD target, DWORD flags) override;
  DBERROR DupRec(DWORD first, DWORD last, DWORD source) override;
  DBERROR CopyRec(DWORD first, DWORD last, DWORD target) override;
  DBERROR MoveRec(DWORD first, DWORD last, DWORD target) override;
  DBERROR OverwriteRec(DWORD first, DWORD last, DWORD target) override;
  DBERROR DupRecField(CRange* ranges, LONG count, short field, char* value) override;
  DBERROR LoadRecs(CRange* ranges, DWORD& count, CMoreRecord* batch, DWORD flags, CLongAction* action) override;
  DBERROR LoadRecs(const char* expression, CMoreRecord& batch, const char* fields, DWORD flags) override;
  DBERROR AddRecords(CMoreRecord* batch, DWORD& count, DWORD position, DWORD flags, CLongAction* action) override;
  DBERROR ModifyAddRecs(CMoreRecord* batch, DWORD& count, DWORD position, DWORD flags,
                        CLongAction* action) override;
  DBERROR DeleteRecs(CRange* ranges, DWORD& count, DWORD flags, CMoreRecord* batch, CLongAction* action) override;
  DBERROR DeleteRecs(const char* expression, DWORD& count, DWORD flags) override;
  DBERROR ModifyRecs(const char* expression, CRecBase* record, DWORD& count, DWORD flags) override;
  DBERROR AddRecordUnique(const char* expression, CRecBase* record, DWORD flags) override;
  DBERROR ModifyRecordUnique(const char* expression, CRecBase* record, DWORD flags) override;

 protected:
  // Forgets the connection (an own one is let go) and frees the description.
  void FreeAll(DWORD flags) override;

 private:
  // Op 3 with `action`; the reply's description and resource read into
  // this base when `intoBase`. 36 when the exchange fails.
  DBERROR Action(WORD action, const char* path, DWORD flags, BOOL dispatch, bool intoBase,
                 const char* first = nullptr, const char* second = nullptr, bool* arrived = nullptr);
  // The local description made ready for `path` without losing the
  // connection.
  void Prepare(const char* path, DWORD flags);
  DBERROR LoadRecord(WORD op, DWORD at, CRecBase* record, DWORD flags, int full);
  DBERROR DeleteRecord(WORD op, DWORD at, DWORD flags, CRecBase* record);
  void Forget();

  CResource* m_pResource;
  CDBClientSocket* m_pSocket;
  DWORD m_dwTableID;
  std::unique_ptr<CDBClientSocket> m_pOwnSocket;  // made by ConnectToServer
  CString m_strHost;                              // of the own connection
  bool m_bPreparing;
};

// A native table on a server.
class CRemoteQEF : public CRemoteBase {
  DECLARE_DYNAMIC(CRemoteQEF)
 public:
  CRemoteQEF();
};

// A dBase table on a server.
class CRemoteDBF : public CRemoteBase {
  DECLARE_DYNAMIC(CRemoteDBF)
 public:
  CRemoteDBF();
};
