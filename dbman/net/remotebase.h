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

  // ---- indexes, sort orders, searches and word lists (remotebasesearch.cpp)
  // Index changes reach the server first; the local description follows
  // once it agreed. At most 255 fields a list (28 otherwise, nothing sent).
  DBERROR CreateFieldIndexByNo(WORD* fields, WORD* kinds, WORD& count, CLongAction* action) override;
  DBERROR DeleteFieldIndexByNo(WORD* fields, WORD count) override;
  DBERROR CreateFullTextIndexByNo(WORD* fields, WORD count, LONG size, CLongAction* action) override;
  DBERROR DeleteTextIndex() override;
  DBERROR CreateLevelIndexByNo(WORD* fields, WORD* levels, short count, CLongAction* action) override;
  DBERROR DeleteLevelIndexEx() override;
  DBERROR CreateCodeIndexByNo(WORD* fields, CStringList& patterns, CLongAction* action) override;
  DBERROR DeleteCodeIndexByNo(WORD* fields, WORD count) override;
  DBERROR GetFieldIndexInfo(CFieldBase* field, INDEX_INFO& info) override;
  DBERROR GetCodeIndexInfo(CFieldBase* field, INDEX_INFO& info) override;
  DBERROR GetLevelIndexInfo(INDEX_INFO& info) override;
  DBERROR SetSortType(WORD kind, LONG decrease, LONG showCode, WORD mainField) override;
  using CBase::StartFieldSort;
  using CBase::StartCodeSort;
  using CBase::StartLevelSort;
  using CBase::GetSortItem;
  DBERROR StartFieldSort(WORD no, CPtrList& keys) override;
  DBERROR StartCodeSort(WORD no, CPtrList& keys, int first) override;
  DBERROR StartLevelSort(CPtrList& keys, int first) override;
  DBERROR GetSortItem(int level, DWORD position, DWORD& count, CPtrList& items) override;
  // Into `result` (a remote base on a connection of the same server, which
  // becomes the result there) or, without one, within this search result.
  DBERROR Search(const char* fields, const char* expression, DWORD flags, CBase* result, DWORD last) override;
  DBERROR GetRecordIndexItem(int kind, DWORD key, DWORD first, DWORD& count, ENTRYINFO* entries,
                             CLongAction* action) override;
  DBERROR GetWordHeadInfo(const char* word, int kind, DWORD key, int flag, tagWORDHEADINFO* info) override;
  DBERROR GetSomeWords(const char* name, DWORD first, DWORD& count, tagWORDINFO* words, CLongAction* action) override;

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
  // One exchange answered by a code and a message (remotebasesearch.cpp):
  // the code, or 36 when the exchange failed.
  DBERROR CodeExchange(WORD op, CObject* request, WORD replyOp);
  DBERROR IndexInfo(WORD kind, WORD field, INDEX_INFO& info);
  DBERROR StartSort(WORD kind, WORD field, CPtrList* keys, DWORD flag);
  void Forget();

  CResource* m_pResource;
  CDBClientSocket* m_pSocket;
  DWORD m_dwTableID;
  std::unique_ptr<CDBClientSocket> m_pOwnSocket;  // made by ConnectToServer
  CString m_strHost;                              // of the own connection
  bool m_bPreparing;
  bool m_bLocalStep = false;  // the core applies a change the server made: no exchange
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
