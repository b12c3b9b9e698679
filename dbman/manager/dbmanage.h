// CDatabaseManage: the one place through which every database operation of
// the process passes. It keeps the client handles (numbered from 1, the
// smallest free number first) and one shared state per open local file, and
// routes each operation either to a remote base or, behind the file's gate,
// to the local base. The process holds one manager, dbManage.
//
// Routing of a gated operation: null handle 52; a remote base gets the call
// unchanged; no base 2; otherwise the operation's gate (read, write or
// exclusive) is taken without limit around the base's call, and a handle
// without a state, or an exclusive gate refused because another handle has
// the file open, gives 40 "访问冲突" on the base.
//
// Locks: the manager lock (recursive) serialises the lists and every open,
// create, close, delete and save-as; record, index and text work runs under
// the file's gate only. An open of a file under exclusive work waits outside
// the manager lock, so opens of other files go on meanwhile.
#pragma once

#include <mutex>

#include "dbcore/base/base.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbstate.h"
#include "platform/cobject.h"
#include "platform/collections.h"
#include "platform/types.h"

class CUserManage;

class CDatabaseManage : public CObject {
  DECLARE_DYNAMIC(CDatabaseManage)
 public:
  CDatabaseManage();
  ~CDatabaseManage() override;
  CDatabaseManage(const CDatabaseManage&) = delete;
  CDatabaseManage& operator=(const CDatabaseManage&) = delete;

  // Closes every handle still registered (remote ones are only dropped).
  virtual void DeleteContents();

  // ---- handles and states
  bool AddClient(CClientDB* handle);
  void DeleteClientCore(CClientDB* handle, int close, int destroy);
  void DeleteClient(CClientDB* handle) { delete handle; }
  CDBState* GetDBState(const char* path);
  void RemoveDBState(CDBState* state);
  DWORD OpenTableCount();
  DWORD ClientCount();
  int IsRemote(CClientDB* handle);

  // ---- file operations
  // Open and Create refuse a handle that holds a local base (a table or a
  // search result) with 9 and change nothing of it, its error text
  // included: it is closed first. A remote base held from an earlier open
  // goes with the next remote open or create.
  DBERROR Create(CClientDB* h, const char* path, DWORD mode, CLongAction* progress);
  DBERROR Open(CClientDB* h, const char* path, DWORD mode, const char* fields, const char* expression);
  DBERROR ReOpen(CClientDB* h, DWORD mode);
  DBERROR Save(CClientDB* h, DWORD mode, CLongAction* progress);
  DBERROR SaveAs(CClientDB* h, const char* path);
  DBERROR SaveAsWithTextIndex(CClientDB* h, const char* path, const char* current, const char* append,
                              const char* merge);
  DBERROR Close(CClientDB* h, DWORD mode);
  // The handle object is deleted by a local Delete.
  DBERROR Delete(CClientDB* h, DWORD mode);
  DBERROR Pack(CClientDB* h, DWORD mode, CLongAction* progress);
  DBERROR Clear(CClientDB* h, DWORD mode, CLongAction* progress);
  DBERROR Import(CClientDB* h, const char* path, DWORD position, DWORD flags);
  DBERROR Export(CClientDB* h, const char* path, CRange* ranges, LONG count, DWORD flags);
  DBERROR ImportRecords(CClientDB* target, CClientDB* source, CRange* ranges, DWORD count, DWORD position,
                        DWORD flags, CRecConvertList* converters, CLongAction* progress);
  DBERROR Search(CClientDB* h, const char* fields, const char* expression, DWORD flags, CClientDB* target,
                 DWORD last);
  DBERROR CompleteTextIndex(CClientDB* h, DWORD flags, CLongAction* progress);
  DBERROR OptimizeTextIndex(CClientDB* h, DWORD flags, CLongAction* progress);
  DBERROR CheckDBConsistency(CClientDB* h, DWORD mode);
  DBERROR NewFrom(CClientDB*, const char*, const char*, DWORD) { return DBERROR_NOTSUPPORT; }
  DBERROR PrepareFile(CClientDB*, const char*, DWORD) { return DBERROR_NULL; }
  DBERROR RestoreFile(CClientDB*, const char*, DWORD) { return DBERROR_NULL; }

  // ---- records (read: loads; write: changes; exclusive: rebuilds)
  DBERROR AddRecordByOrder(CClientDB* h, DWORD order, CRecBase* record, DWORD flags);
  DBERROR LoadRecByOrderTo(CClientDB* h, DWORD order, CRecBase* record, DWORD flags);
  DBERROR LoadFullRecByOrderTo(CClientDB* h, DWORD order, CRecBase* record, DWORD flags);
  DBERROR LoadRecByNoTo(CClientDB* h, DWORD no, CRecBase* record, DWORD flags);
  DBERROR LoadFullRecByNoTo(CClientDB* h, DWORD no, CRecBase* record, DWORD flags);
  DBERROR LoadRecs(CClientDB* h, CRange* ranges, DWORD& count, CMoreRecord* batch, DWORD flags,
                   CLongAction* progress);
  DBERROR LoadRecs(CClientDB* h, const char* expression, CMoreRecord& batch, const char* fields, DWORD flags);
  DBERROR ModifyRecordByNo(CClientDB* h, DWORD no, DWORD position, CRecBase* record, DWORD flags);
  DBERROR ModifyRecordByOrder(CClientDB* h, DWORD order, CRecBase* record, DWORD flags);
  DBERROR DeleteRecordByNo(CClientDB* h, DWORD no, DWORD flags, CRecBase* record);
  DBERROR DeleteRecordByOrder(CClientDB* h, DWORD order, DWORD flags, CRecBase* record);
  DBERROR DupRec(CClientDB* h, DWORD first, DWORD last, DWORD source);
  DBERROR CopyRec(CClientDB* h, DWORD first, DWORD last, DWORD target);
  DBERROR MoveRec(CClientDB* h, DWORD first, DWORD last, DWORD target);
  DBERROR OverwriteRec(CClientDB* h, DWORD first, DWORD last, DWORD target);
  DBERROR DupRecField(CClientDB* h, CRange* ranges, LONG count, short field, char* value);
  DBERROR ModifyAddRecs(CClientDB* h, CMoreRecord* batch, DWORD& count, DWORD position, DWORD flags,
                        CLongAction* progress);
  DBERROR DeleteRecs(CClientDB* h, CRange* ranges, DWORD& count, DWORD flags, CMoreRecord* batch,
                     CLongAction* progress);
  DBERROR AddRecords(CClientDB* h, CMoreRecord* batch, DWORD& count, DWORD position, DWORD flags,
                     CLongAction* progress);
  DBERROR ModifyRecs(CClientDB* h, const char* expression, CRecBase* record, DWORD& count, DWORD flags);
  DBERROR DeleteRecs(CClientDB* h, const char* expression, DWORD& count, DWORD flags);
  DBERROR AddRecordUnique(CClientDB* h, const char* key, CRecBase* record, DWORD flags);
  DBERROR ModifyRecordUnique(CClientDB* h, const char* key, CRecBase* record, DWORD flags);
  DBERROR SaveTextBaseParam(CClientDB* h, CTextBaseParam* param);
  DBERROR UndeleteRec(CClientDB* h, CRange* ranges, LONG count, DWORD target, DWORD flags);
  DBERROR CreateFieldIndexByNo(CClientDB* h, WORD* fields, WORD* kinds, WORD& count, CLongAction* progress);
  DBERROR CreateFullTextIndexByNo(CClientDB* h, WORD* fields, short count, LONG size, CLongAction* progress);
  DBERROR CreateLevelIndexByNo(CClientDB* h, WORD* fields, WORD* widths, short count, CLongAction* progress);
  DBERROR CreateCodeIndexByNo(CClientDB* h, WORD* fields, CStringList& patterns, CLongAction* progress);
  DBERROR DeleteFieldIndexByNo(CClientDB* h, WORD* fields, WORD count);
  DBERROR DeleteCodeIndexByNo(CClientDB* h, WORD* fields, WORD count);
  DBERROR DeleteTextIndex(CClientDB* h);
  DBERROR DeleteLevelIndexEx(CClientDB* h);
  DBERROR SetTextIndexParam(CClientDB* h, CTextParam& param);
  DBERROR DeEn_CryptByNo(CClientDB* h, WORD* stop, WORD* start, WORD stopCount, WORD startCount,
                         CStringList* keys, CLongAction* progress);
  DBERROR DeEn_CompressByNo(CClientDB* h, WORD* stop, WORD* start, WORD stopCount, WORD startCount,
                            CLongAction* progress);
  DBERROR SetTextBaseParam(CClientDB* h, CTextBaseParam* param);
  DBERROR GetLevelIndexInfo(CClientDB* h, INDEX_INFO& info);
  DBERROR GetFieldIndexInfoByNo(CClientDB* h, WORD no, INDEX_INFO& info);
  DBERROR GetCodeIndexInfoByNo(CClientDB* h, WORD no, INDEX_INFO& info);
  DBERROR StartFieldSort(CClientDB* h, WORD no, CIndexItem* item);
  DBERROR StartCodeSort(CClientDB* h, WORD no, CPtrList& keys, int first);
  DBERROR StartLevelSort(CClientDB* h, CPtrList& keys, int first);
  DBERROR StartIndexSort(CClientDB* h, CPtrList& keys, int first);
  DBERROR GetSortItem(CClientDB* h, int level, DWORD position, DWORD& count, CIndexItem* items);
  DBERROR GetSortItem(CClientDB* h, int level, DWORD position, DWORD& count, CPtrList& items);
  DBERROR GetIndexInfo(CClientDB* h, INDEX_INFO& info);
  DBERROR UserCodeToString(CClientDB* h, WORD field, const char* code, CString& text);
  DBERROR StringToUserCode(CClientDB* h, WORD field, const char* text, CString& code);
  DBERROR PrepareForTextBase(CClientDB* h, CTextBaseParam* param);
  DBERROR GetTextBaseParam(CClientDB* h, CTextBaseParam* param);
  DBERROR GetRecordIndexItem(CClientDB* h, int kind, DWORD key, DWORD first, DWORD& count, ENTRYINFO* entries,
                             CLongAction* progress);
  DBERROR GetWordHeadInfo(CClientDB* h, const char* word, int kind, DWORD key, bool flag,
                          tagWORDHEADINFO* info);
  DBERROR GetSomeWords(CClientDB* h, const char* name, DWORD first, DWORD& count, tagWORDINFO* words,
                       CLongAction* progress);

  // ---- without gate
  DWORD GetFieldCount(CClientDB* h) { return h ? h->GetFieldCount() : 0; }
  DWORD GetTotalRec(CClientDB* h) { return h ? h->GetTotalRec() : 0; }
  DWORD GetRecCount(CClientDB* h) { return h ? h->GetRecCount() : 0; }
  DWORD GetBrowseCount(CClientDB* h) { return h && h->GetBase() ? h->GetBase()->GetBrowseCount() : 0; }
  int GetExtRootPath(CClientDB* h, int order, CString& path) { return h ? h->GetExtRootPath(order, path) : 0; }
  int GetExtRootPath(CClientDB* h, const char* field, CString& path) {
    return h ? h->GetExtRootPath(field, path) : 0;
  }
  int GetExtFullPath(CClientDB* h, int order, LONG position, CString& path) {
    return h ? h->GetExtFullPath(order, position, path) : 0;
  }
  int GetExtFullPath(CClientDB* h, const char* field, LONG position, CString& path) {
    return h ? h->GetExtFullPath(field, position, path) : 0;
  }
  CFieldBase* GetFieldByName(CClientDB* h, const char* name) { return h ? h->GetFieldByName(name) : nullptr; }
  CFieldBase* GetFieldByOrder(CClientDB* h, WORD order) { return h ? h->GetFieldByOrder(order) : nullptr; }
  CFieldBase* GetFieldByNo(CClientDB* h, WORD no) { return h ? h->GetFieldByNo(no) : nullptr; }
  POSITION InitFieldHead(CClientDB* h) { return h ? h->InitFieldHead() : nullptr; }
  CFieldBase* GetNextField(CClientDB* h, POSITION& pos) { return h ? h->GetNextField(pos) : nullptr; }
  int HasIndex(CClientDB* h, WORD kind, LONG mask) { return h ? h->HasIndex(kind, mask) : 0; }
  void SetRecCount(CClientDB* h, DWORD total, DWORD count) {
    if (h) h->SetRecCount(total, count);
  }
  // Field changes, sort settings and the base information go through the
  // handle, which takes the gates these shared members need.
  DBERROR AddFieldByOrder(CClientDB* h, CFieldBase* field, WORD order, int keep) {
    return h ? h->AddFieldByOrder(field, order, keep) : DBERROR_UNKNOWN;
  }
  DBERROR AddFieldByNo(CClientDB* h, CFieldBase* field, WORD no, int keep) {
    return h ? h->AddFieldByNo(field, no, keep) : DBERROR_UNKNOWN;
  }
  DBERROR ModifyFieldByOrder(CClientDB* h, CFieldBase* field, WORD order) {
    return h ? h->ModifyFieldByOrder(field, order) : DBERROR_UNKNOWN;
  }
  DBERROR ModifyFieldByNo(CClientDB* h, CFieldBase* field, WORD no) {
    return h ? h->ModifyFieldByNo(field, no) : DBERROR_UNKNOWN;
  }
  DBERROR DeleteFieldByOrder(CClientDB* h, WORD order) { return h ? h->DeleteFieldByOrder(order) : DBERROR_UNKNOWN; }
  DBERROR DeleteFieldByNo(CClientDB* h, WORD no) { return h ? h->DeleteFieldByNo(no) : DBERROR_UNKNOWN; }
  DBERROR SetSortType(CClientDB* h, WORD kind, int decrease, int showCode, WORD mainField) {
    return h ? h->SetSortType(kind, decrease, showCode, mainField) : DBERROR_UNKNOWN;
  }
  DBERROR GetDBInfo(CClientDB* h, tagDBInfo* info) { return h ? h->GetDBInfo(info) : DBERROR_UNKNOWN; }

  // ---- the multi-table sort table (each step of the fill takes the gate
  // it needs; no gate is held around the whole)
  DBERROR CreateMultiSortFile(CClientDB* h, CString& path) { return h ? h->CreateMultiSortFile(path) : DBERROR_UNKNOWN; }
  DBERROR AddMultiSortField(CClientDB* h, CClientDB* source, UINT table, UINT order) {
    return h ? h->AddMultiSortField(source, table, order) : DBERROR_UNKNOWN;
  }
  DBERROR AddMultiSortField(CClientDB* h, CClientDB* source, UINT table, const char* name) {
    return h ? h->AddMultiSortField(source, table, name) : DBERROR_UNKNOWN;
  }
  DBERROR GetMultiSortRecords(CClientDB* h, CClientDB* source);
  // The record a sort-table record was copied from, through its "@DBNAME"
  // and "@RECNO" values, out of the combined result `h`.
  DBERROR GetOriginSortRec(CClientDB* h, CRecBase* record, CRecBase* out);

  // ---- explicit locks: type 1 exclusive, 2 write, 4 read
  int Lock(CClientDB* h, DWORD type, int lock, int wait);
  int LockUnique(CClientDB* h, int wait);
  int LockWrite(CClientDB* h, int wait);
  int LockRead(CClientDB* h, int wait);
  void UnLock(CClientDB* h, DWORD type);
  // A remote base's lock request (op 149): 1 when the server granted it.
  // Defined in the network layer, beside the remote bases.
  static int RemoteLock(CBase* base, DWORD type, int lock);

 private:
  static int NoStateToLock(CClientDB* h);
  static bool HoldsLocalBase(CClientDB* h);

 public:

  // Gate kinds of the routing rule.
  enum { GATE_READ = 1, GATE_WRITE = 2, GATE_UNIQUE = 3 };
  // Takes and gives back a handle's gate (used by the handle's own gated
  // members); Enter is 0 without a state or when refused.
  static int Enter(CDBState* state, int gate);
  static void Leave(CDBState* state, int gate);

 private:
  // The routing rule around `op`(base).
  template <class TOp>
  DBERROR Route(CClientDB* h, int gate, bool refresh, TOp op);
  // The state of `path`, made when missing, returned with its state lock
  // held; waits for exclusive work on it outside the manager lock. Null out
  // of memory.
  CDBState* AcquireState(CClientDB* h, const CString& path, std::unique_lock<std::recursive_mutex>& lock);
  void Unpin(CDBState* state);
  // After a failed open or create (`r` not 0) the handle is closed, its
  // error text kept; answers `r`.
  DBERROR CloseFailed(CClientDB* h, DBERROR r);
  // Takes a state out of the list, the manager lock and its state lock
  // held; true when no open is pinned on it, so the caller deletes it after
  // giving its lock back.
  bool DetachDBState(CDBState* state);
  // Makes `h` a user of the state of its file when a native base of that
  // file is open here, waiting for the state lock without the manager lock;
  // no lock is held on return. Null when the file is not open (the open
  // then takes the full way).
  CDBState* JoinOpenState(CClientDB* h);
  // Called by JoinOpenState between the pin and the state lock, no lock
  // held; null but in tests.
  static void (*s_pAfterPin)(CDBState* state);
  // Called by a local search into a target once it is inside the read gate,
  // before the search proper; null but in tests.
  static void (*s_pInSearchGate)(CDBState* state);
  friend class CManagerTestAccess;
  // LoadRecByOrderTo over the tables of a combined result.
  DBERROR LoadRecsOneByOne(CClientDB* h, CRange* ranges, DWORD& count, CMoreRecord* batch, DWORD flags,
                           CLongAction* progress);

  std::recursive_mutex m_lock;
  CObList m_listState;   // CDBState*, owned
  // The handle list has a lock of its own, innermost: searches register
  // their results without the manager lock.
  std::mutex m_clientsLock;
  CObList m_listClient;  // CClientDB*, ascending client numbers
};

// The process's manager, constructed when the library is loaded. It is the
// database server's manager object (CServerDB, which adds the database
// listener), defined with the server host.
extern CDatabaseManage& dbManage;

// Adds the database core's resources for a program that uses the library:
// InitBaseDll; 0 when that fails.
extern "C" int InitDbManDll();
