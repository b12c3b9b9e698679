// CRemoteBase: a base whose table lives on a database server. It keeps a
// copy of the table's description in the core members (the open reply
// fills it) and turns each operation into one request and one reply over a
// database client connection; records are never cached. The kinds a
// client handle makes are CRemoteQEF, CRemoteDBF, CRemoteODBC,
// CRemoteTextTable and, for search results, CRemoteQuery.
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
  // the client handle's); set both before Open or Create. The connection
  // knows its borrowers: when its login lets it go (a close, a connect
  // afresh, the login's end) the base forgets it and its table id, keeps
  // its description, and then answers as over a lost connection: 36 with
  // its text, while a close closes it here only (0).
  void SetSocket(CDBClientSocket* socket);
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

  // ---- settings, full-text parameters, enciphering, coded texts
  // (remotebasesettings.cpp)
  DBERROR SaveAsWithTextIndex(const char* path, const char* current, const char* append,
                              const char* merge) override;
  // 0 when the reply arrived (36 when not); the info is the server's.
  DBERROR GetDBInfo(tagDBInfo* info) override;
  // Sends the description's parts that `mask` selects; 0 when the reply
  // arrived, whatever its code.
  DBERROR SaveSetting(DWORD mask) override;
  // Set here first; sent (SaveSetting(0x600)) only when that worked.
  DBERROR SetTextIndexParam(CTextParam& param) override;
  DBERROR DeEn_CryptByNo(WORD* stop, WORD* start, WORD stopCount, WORD startCount, CStringList& keys,
                         CLongAction* action) override;
  DBERROR DeEn_CompressByNo(WORD* stop, WORD* start, WORD stopCount, WORD startCount,
                            CLongAction* action) override;
  DBERROR UserCodeToString(WORD no, const char* code, CString& text) override;
  DBERROR StringToUserCode(WORD no, const char* text, CString& code) override;
  // 0, or 36 without touching the error text.
  DBERROR GetTextBaseParam(CTextBaseParam* param) override;
  DBERROR SaveTextBaseParam(CTextBaseParam* param) override;

 protected:
  // The table id the server gave (a result's, or an ODBC create's).
  void SetTableID(DWORD id) { m_dwTableID = id; }
  // Prepares the local description for `path` keeping the connection.
  void PrepareFor(const char* path, DWORD flags) { Prepare(path, flags); }
  // `code` of an open or create; when it failed and the server gave no
  // table id, the prepared description goes again (the base is closed),
  // the connection and the error text stay.
  DBERROR Kept(DBERROR code);
  CResource* Resource() const { return m_pResource; }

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
  // Closes the local description only, keeping connection and error text.
  void Unprepare();
  DBERROR LoadRecord(WORD op, DWORD at, CRecBase* record, DWORD flags, int full);
  DBERROR DeleteRecord(WORD op, DWORD at, DWORD flags, CRecBase* record);
  // One exchange answered by a code and a message (remotebasesearch.cpp):
  // the code, or 36 when the exchange failed.
  DBERROR CodeExchange(WORD op, CObject* request, WORD replyOp);
  DBERROR IndexInfo(WORD kind, WORD field, INDEX_INFO& info);
  DBERROR StartSort(WORD kind, WORD field, CPtrList* keys, DWORD flag);
  void Forget();
  // Takes this base off the borrowers of a borrowed connection.
  void GiveBackSocket();
  // The connection recalls its loan (under its own lock): it is forgotten
  // with the table id, the server's table went with it.
  friend class CDBClientSocket;
  void LoseSocket(CDBClientSocket* socket);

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

// ---- the other kinds (remotebasekinds.cpp) ----------------------------------

// An ODBC source described on a server. It cannot update or change fields
// until its open or create reply says otherwise.
class CRemoteODBC : public CRemoteBase {
  DECLARE_DYNAMIC(CRemoteODBC)
 public:
  CRemoteODBC();
  // `path` is a CODIInfo whose path member names the ".ODI" file (op 151).
  // 36 without touching the error text when the exchange fails; the
  // reply's message is not taken.
  DBERROR Create(const char* path, DWORD flags, CLongAction* action) override;
};

// A text table on a server.
class CRemoteTextTable : public CRemoteBase {
 public:
  CRemoteTextTable();
  // Op 212; copies of the set's field descriptions then replace the local
  // field list. 36 without touching the error text when the exchange fails.
  DBERROR SetTextBaseParam(CTextBaseParam* param) override;
};

// A search result kept on a server: its description comes with the search
// progress of the open, search and search-end replies.
class CRemoteQuery : public CRemoteBase {
  DECLARE_DYNAMIC(CRemoteQuery)
 public:
  CRemoteQuery();

  const char* SrcResultFileName() override { return m_strSrcResult; }
  const char* FullName() override { return m_strSearchedName; }
  int IsQuery() override { return TRUE; }
  // The remote title with "--Seek Result"; FALSE without a connection.
  int GetTitle(CString& title) override;
  DWORD GetTotalHitNum() override { return m_dwTotalHits; }
  DWORD GetHitNumCount() override { return m_dwHitCount; }
  const char* GetSearchTerm() override { return m_strTerms; }
  const char* GetSearchExp() override { return m_strExpression; }
  const char* GetSearchFields() override { return m_strFields; }
  WORD GetTableCount() override { return m_wTableCount; }
  WORD GetSearchedTableCount() override { return m_wSearched; }
  WORD GetTableIndex() override { return m_wTableIndex; }
  // With `ask` 0 the last known state, never a request; otherwise, while
  // the search runs, one progress request (op 214). A failed one changes
  // nothing.
  int IsSearchEnd(int ask) override;
  void UpdateQueryInfo(CSearchProcess* progress) override;
  // Takes a table id given by a reply read elsewhere (a search's).
  void AttachTable(DWORD id) { SetTableID(id); }
  // The local description made ready for `path`; nothing is sent.
  void PrepareLocal(const char* path) { PrepareFor(path, 0); }

 private:
  CString m_strExpression;
  CString m_strFields;
  CString m_strTerms;
  CString m_strSrcResult;
  CString m_strSearchedName;
  WORD m_wSearched;
  WORD m_wTableIndex;
  WORD m_wTableCount;
  DWORD m_dwTotalHits;
  DWORD m_dwHitCount;
  DWORD m_bSearchEnd;
};
