// CClientDB: one client's handle on one open base (a local table of any
// kind, a search result over one, or a table on a database server). Nearly
// every operation goes to the process's manager dbManage with the handle as
// first argument; the manager chooses the remote base or the local base
// behind its file's gate. The handle itself makes the base object on open
// and create, and forms the full path of a local file.
//
// A handle is used by one thread at a time; it holds no lock of its own.
// A search result made without 0x2000 reads the searching handle's base:
// it is closed with that base, and answers afterwards as a closed handle.
#pragma once

#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/record/recbase.h"
#include "dbman/manager/dbconnect.h"
#include "dbman/manager/dbstate.h"
#include "dbman/manager/manrecord.h"
#include "platform/cobject.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CBackgroundSearch;
class CDatabaseManage;
class CHandBuiltSet;
class CLongAction;
class CMoreRecord;
class CQuery;
class CRange;
class CRecConvertList;
class CTextBaseParam;
class CTextParam;

// Open-mode bits the handle reads.
constexpr DWORD CLIENT_OPEN_DBF = 0x40;
constexpr DWORD CLIENT_OPEN_QEF = 0x80;
constexpr DWORD CLIENT_OPEN_ODBC = 0x100;
constexpr DWORD CLIENT_OPEN_TEXT = 0x200;
constexpr DWORD CLIENT_OPEN_NOSTATE = 0x20000;
constexpr DWORD CLIENT_OPEN_TEXTKIND2 = 0x2000000;

// The absolute local form of `path` into `full`: "\" and "/" both
// separate, "X:\rest" goes through the core's drive map, relative paths
// resolve against the process folder, and ".", ".." and links are resolved.
// 0 for a path beginning with two separators or a drive not in the map.
int MakeLocalPath(const char* path, CString& full);

class CClientDB : public CObject {
  DECLARE_DYNAMIC(CClientDB)
 public:
  CClientDB(CDBConnect* login = nullptr, int ownsLogin = 0);
  // Closes through the manager, then frees an owned login.
  ~CClientDB() override;
  CClientDB(const CClientDB&) = delete;
  CClientDB& operator=(const CClientDB&) = delete;

  // ---- virtual operations of the handle
  // Called with a new base object before it is opened; non-zero stops the open.
  virtual DBERROR OnPreOpenDB(CBase* base);
  virtual void SetTitle(const char* title);

  // ---- lifetime
  // A local login when the handle has none: 1, or 0 out of memory.
  int CreateDBConnect();
  // Closes and deletes the base without the manager or any gate.
  void SafeReleaseDB(DWORD flags);
  CBase* operator->() { return m_pBase; }
  operator CBase*() { return m_pBase; }
  CBase* GetBase() const { return m_pBase; }
  CBase* RealBase() { return m_pBase ? m_pBase->RealBase() : nullptr; }
  int IsRemote() { return m_pBase ? m_pBase->IsRemote() : 0; }
  void SetCommInfo(CDBState* state) { m_pState = state; }
  CDBState* GetCommInfo() const { return m_pState; }
  CDBConnect* GetConnect() const { return m_pConnect; }
  WORD GetClientNo() const { return m_nClientNo; }
  const char* GetError();
  void SetError(const char* text);

  // ---- opening and creating (the manager calls OpenDB, CreateDB,
  // FormFilePath and NewState under its lock, except OpenDB of a later
  // native base of an open file, which takes the file's gates itself)
  DBERROR Open(const char* path, DWORD mode = 0, const char* fields = nullptr, const char* expression = nullptr);
  DBERROR Create(const char* path, DWORD mode = 0, CLongAction* progress = nullptr);
  // The kind of base an open or create of `path` makes, local or remote: a
  // kind bit of `mode` first (dBase, ODBC, native, text in that order), else
  // the extension; ".TAB" names a text table only to `create`.
  enum BaseKind { BASE_NONE, BASE_DBF, BASE_ODBC, BASE_QEF, BASE_TEXT };
  static BaseKind KindOf(const char* path, DWORD mode, bool create);
  // Whether an open of that kind with these arguments makes a search result.
  static bool OpensQuery(BaseKind kind, const char* fields, const char* expression);
  // True when OpenDB of `path` with `mode` makes a native base (or a
  // result over one).
  static bool OpensNativeBase(const char* path, DWORD mode);
  DBERROR OpenDB(const char* path, DWORD mode, const char* fields, const char* expression, CDBState* state);
  DBERROR CreateDB(const char* path, DWORD mode, CLongAction* progress);
  // The absolute local path of `path` into the full path: "\" and "/" both
  // separate, "X:\rest" goes through the core's drive map, relative paths
  // resolve against the process folder, and ".", ".." and links are
  // resolved. 0 for a path on a server, a drive not in the map, or a
  // resource path the user may not reach.
  int FormFilePath(const char* path, CDBRight* rights);
  // The path sent to a server for `path`; 0 outside the handle's resource.
  int FormResourcePath(const char* path);
  // A state of the kind of the open base, else of the path's extension.
  CDBState* NewState(const char* fullPath);
  const CString& FullPath() const { return m_strFullPath; }

  // ---- file operations (the manager's of the same name)
  DBERROR ReOpen(DWORD mode);
  DBERROR Save(DWORD mode = 0, CLongAction* progress = nullptr);
  DBERROR Close(DWORD flags = 0);
  DBERROR Delete(DWORD mode = 0);
  DBERROR Clear(DWORD mode = 0, CLongAction* progress = nullptr);
  DBERROR Zap(DWORD mode = 0, CLongAction* progress = nullptr) { return Clear(mode, progress); }
  DBERROR Pack(DWORD mode = 0, CLongAction* progress = nullptr);
  DBERROR SaveAs(const char* path);
  DBERROR SaveAsWithTextIndex(const char* path, const char* current, const char* append, const char* merge);
  DBERROR Import(const char* path, DWORD position, DWORD flags);
  DBERROR Export(const char* path, CRange* ranges, LONG count, DWORD flags);
  DBERROR NewFrom(const char* path, const char* text, DWORD flags);
  DBERROR ImportRecords(CClientDB* source, CRange* ranges, DWORD count, DWORD position, DWORD flags,
                        CRecConvertList* converters, CLongAction* progress);
  DBERROR CheckDBConsistency(DWORD mode);
  int Lock(DWORD type, int lock, int wait);

  // ---- attributes
  const char* FullName() { return m_pBase ? m_pBase->FullName() : (const char*)m_strFullPath; }
  const char* Title() { return RealBase() ? RealBase()->Title() : nullptr; }
  int GetTitle(CString& title) { return m_pBase ? m_pBase->GetTitle(title) : 0; }
  int GetComputer(CString& computer) { return m_pBase ? m_pBase->GetComputer(computer) : 0; }
  int GetFullPath(CString& path) { return m_pBase ? m_pBase->GetFullPath(path) : 0; }
  DWORD GetDbType();
  DWORD GetTotalRec();
  DWORD GetRecCount();
  DWORD GetBrowseCount() { return GetRecCount(); }
  WORD GetFieldCount();
  DWORD GetMaxRecno() { return m_pBase ? m_pBase->GetMaxRecno() : 1; }
  int IsQuery() { return m_pBase ? m_pBase->IsQuery() : 0; }
  int IsAutoQuery() { return m_pBase ? m_pBase->IsAutoQuery() : 0; }
  int IsClosed() { return m_pBase ? m_pBase->IsClosed() : 1; }
  WORD GetTableCount() { return m_pBase ? m_pBase->GetTableCount() : 0; }
  int IsSearchEnd(int reload) { return m_pBase ? m_pBase->IsSearchEnd(reload) : 0; }
  DWORD GetTotalHitNum() { return m_pBase ? m_pBase->GetTotalHitNum() : 0; }
  const char* GetSearchTerm() { return m_pBase ? m_pBase->GetSearchTerm() : nullptr; }
  const char* GetSearchExp() { return m_pBase ? m_pBase->GetSearchExp() : nullptr; }
  const char* GetSearchFields() { return m_pBase ? m_pBase->GetSearchFields() : nullptr; }
  DWORD TextIndex_LastNo() { return RealBase() && RealBase()->Head() ? RealBase()->TextIndex_LastNo() : 0; }
  int TextIdx() { return RealBase() ? RealBase()->TextIdx() : 0; }
  int CanUpdate() { return RealBase() ? RealBase()->CanUpdate() : 0; }
  int CanInsert() { return RealBase() ? RealBase()->CanInsert() : 0; }
  int CanDelete() { return RealBase() ? RealBase()->CanDelete() : 0; }
  int HasIndex(WORD kind, LONG mask) { return m_pBase ? m_pBase->HasIndex(kind, mask) : 0; }
  // From or on the real base. The stored password is not handed out (the
  // core keeps it inside); a setter of a handle with a state takes the write
  // gate, since the header is shared.
  void SetPassword(const char* text, int check);
  int ComparePassword(const char* text) { return RealBase() ? RealBase()->ComparePassword(text) : 0; }
  void FormProfileName(const char* ext, CString& name) {
    if (RealBase()) RealBase()->FormProfileName(ext, name);
  }
  void ConvertRelativePath(CString& path) {
    if (RealBase()) RealBase()->ConvertRelativePath(path);
  }
  void ConvertFullPath(CString& path) {
    if (RealBase()) RealBase()->ConvertFullPath(path);
  }
  // Needs a real base with a header.
  DWORD& MinCompress() { return RealBase()->MinCompress(); }
  int LevelIdx() { return HasHead() ? RealBase()->LevelIdx() : 0; }
  int CheckPass() { return HasHead() ? RealBase()->CheckPass() : 0; }
  int LevelIdxUnique() { return HasHead() ? RealBase()->LevelIdxUnique() : 0; }
  void LevelIdx(int on);
  void CheckPass(int on);
  void LevelIdxUnique(int on);
  int HasExtInfo() { return RealBase() ? RealBase()->HasExtInfo() : 0; }
  int CanInsertField() { return m_pBase ? m_pBase->CanInsertField() : 0; }
  int CanModifyField() { return m_pBase ? m_pBase->CanModifyField() : 0; }
  WORD SortType() { return m_pBase ? m_pBase->SortType() : 0; }
  WORD MainField() { return m_pBase ? m_pBase->MainField() : 0; }
  int Decrease() { return m_pBase ? m_pBase->Decrease() : 0; }
  int ShowCode() { return m_pBase ? m_pBase->ShowCode() : 0; }
  const char* ResultFileName() { return m_pBase ? m_pBase->ResultFileName() : nullptr; }
  const char* SrcResultFileName() { return m_pBase ? m_pBase->SrcResultFileName() : nullptr; }
  WORD GetSearchedTableCount() { return m_pBase ? m_pBase->GetSearchedTableCount() : 0; }
  WORD GetTableIndex() { return m_pBase ? m_pBase->GetTableIndex() : 0; }
  DWORD GetHitNumCount() { return m_pBase ? m_pBase->GetHitNumCount() : 0; }
  void SetRecCount(DWORD total, DWORD count) {
    if (m_pBase) m_pBase->SetRecCount(total, count);
  }
  void GetSortType(WORD& kind, int& decrease, int& showCode, WORD& mainField);
  void GetTextIndexParam(CTextParam& param);
  // The search result's field list and expression: CQuery::SetExp's answer,
  // 0 for a base that is not a search result.
  DBERROR SetQueryExp(const char* fields, const char* expression);
  // On the base directly; a handle with a state takes the write gate for
  // Flush and SaveSetting and the read gate for the other two.
  DBERROR Flush();
  DBERROR SaveSetting(DWORD flags);
  DBERROR GetDBInfo(tagDBInfo* info);
  DBERROR SetSortType(WORD kind, int decrease, int showCode, WORD mainField);

  // ---- field definitions (on the base; changes under the exclusive gate)
  CFieldBase* GetFieldByName(const char* name) { return m_pBase ? m_pBase->GetFieldByName(name) : nullptr; }
  CFieldBase* GetFieldByOrder(WORD order) { return m_pBase ? m_pBase->GetFieldByOrder(order) : nullptr; }
  CFieldBase* GetFieldByNo(WORD no) { return m_pBase ? m_pBase->GetFieldByNo(no) : nullptr; }
  CObList* GetFieldList() { return m_pBase ? &m_pBase->GetFieldList() : nullptr; }
  POSITION InitFieldHead() { return m_pBase ? m_pBase->InitFieldHead() : nullptr; }
  CFieldBase* GetNextField(POSITION& pos) { return m_pBase->GetNextField(pos); }
  CFieldBase* NewField() { return m_pBase ? m_pBase->NewField() : nullptr; }
  int IsSupportType(char type) { return m_pBase ? m_pBase->IsSupportType(type) : 0; }
  int FieldNeedLen(char type) { return m_pBase ? m_pBase->FieldNeedLen(type) : 0; }
  int FieldNeedDecimal(char type) { return m_pBase ? m_pBase->FieldNeedDecimal(type) : 0; }
  const char* GetFieldTypeStr(char type) { return m_pBase ? m_pBase->GetFieldTypeStr(type) : nullptr; }
  DBERROR SetFieldTypeByStr(CFieldBase* field, const char* name) {
    return m_pBase ? m_pBase->SetFieldTypeByStr(field, name) : DBERROR_OPENFILE;
  }
  int ConflictFieldName(const char* name, WORD no) { return m_pBase ? m_pBase->ConflictFieldName(name, no) : 0; }
  POSITION InitSupportTypeHead() { return m_pBase ? m_pBase->InitSupportTypeHead() : nullptr; }
  CTypeData* GetNextSupportType(POSITION& pos) { return m_pBase->GetNextSupportType(pos); }
  int GetSupportType(CStringList& names) { return m_pBase ? m_pBase->GetSupportType(names) : 0; }
  DWORD TypeMaxLen(char type) { return m_pBase ? m_pBase->TypeMaxLen(type) : 0; }
  DBERROR SetFieldType(CFieldBase* field, char type);
  // Builds and appends a field to a base being created (no result).
  void AddField(const char* name, char type, DWORD width, BYTE decimals, int canNull);
  DBERROR AddFieldByOrder(CFieldBase* field, WORD order, int keep);
  DBERROR AddFieldByNo(CFieldBase* field, WORD no, int keep);
  DBERROR ModifyFieldByOrder(CFieldBase* field, WORD order);
  DBERROR ModifyFieldByNo(CFieldBase* field, WORD no);
  DBERROR DeleteFieldByOrder(WORD order);
  DBERROR DeleteFieldByNo(WORD no);

  // ---- records, batches, indexes and the full-text index (the manager's)
  DBERROR LoadRecByOrderTo(DWORD order, CRecBase* record, DWORD flags = 0);
  DBERROR LoadRecByOrderToEx(DWORD order, CRecBase* record, DWORD flags = 0) {
    return LoadRecByOrderTo(order, record, flags | 0x8000);
  }
  DBERROR LoadFullRecByOrderTo(DWORD order, CRecBase* record, DWORD flags = 0);
  DBERROR LoadRecByNoTo(DWORD no, CRecBase* record, DWORD flags = 0);
  DBERROR LoadFullRecByNoTo(DWORD no, CRecBase* record, DWORD flags = 0);
  DBERROR ModifyRecordByNo(DWORD no, DWORD position, CRecBase* record, DWORD flags = 0);
  DBERROR ModifyRecordByOrder(DWORD order, CRecBase* record, DWORD flags = 0);
  DBERROR AddRecordByOrder(DWORD order, CRecBase* record, DWORD flags = 0);
  DBERROR DeleteRecordByNo(DWORD no, DWORD flags, CRecBase* record);
  DBERROR DeleteRecordByOrder(DWORD order, DWORD flags, CRecBase* record);
  DBERROR UndeleteRec(CRange* ranges, LONG count, DWORD target, DWORD flags);
  DBERROR DupRec(DWORD first, DWORD last, DWORD source);
  DBERROR CopyRec(DWORD first, DWORD last, DWORD target);
  DBERROR MoveRec(DWORD first, DWORD last, DWORD target);
  DBERROR OverwriteRec(DWORD first, DWORD last, DWORD target);
  DBERROR DupRecField(CRange* ranges, LONG count, short field, char* value);
  DBERROR ModifyAddRecs(CMoreRecord* batch, DWORD& count, DWORD position, DWORD flags, CLongAction* progress);
  DBERROR DeleteRecs(CRange* ranges, DWORD& count, DWORD flags, CMoreRecord* batch, CLongAction* progress);
  DBERROR AddRecords(CMoreRecord* batch, DWORD& count, DWORD position, DWORD flags, CLongAction* progress);
  DBERROR LoadRecs(CRange* ranges, DWORD& count, CMoreRecord* batch, DWORD flags, CLongAction* progress);
  DBERROR LoadRecs(const char* expression, CMoreRecord& batch, const char* fields, DWORD flags);
  DBERROR ModifyRecs(const char* expression, CRecBase* record, DWORD& count, DWORD flags);
  DBERROR DeleteRecs(const char* expression, DWORD& count, DWORD flags);
  DBERROR AddRecordUnique(const char* key, CRecBase* record, DWORD flags);
  DBERROR ModifyRecordUnique(const char* key, CRecBase* record, DWORD flags);
  DBERROR UserCodeToString(WORD field, const char* code, CString& text);
  DBERROR StringToUserCode(WORD field, const char* text, CString& code);
  DBERROR CreateFieldIndexByNo(WORD* fields, WORD* kinds, WORD& count, CLongAction* progress);
  DBERROR DeleteFieldIndexByNo(WORD* fields, WORD count);
  DBERROR CreateLevelIndexByNo(WORD* fields, WORD* widths, short count, CLongAction* progress);
  DBERROR CreateCodeIndexByNo(WORD* fields, CStringList& patterns, CLongAction* progress);
  DBERROR DeleteCodeIndexByNo(WORD* fields, WORD count);
  DBERROR DeleteLevelIndex();
  DBERROR GetLevelIndexInfo(INDEX_INFO& info);
  DBERROR GetFieldIndexInfoByNo(WORD no, INDEX_INFO& info);
  DBERROR GetCodeIndexInfoByNo(WORD no, INDEX_INFO& info);
  DBERROR GetIndexInfo(INDEX_INFO& info);
  DBERROR StartFieldSort(WORD no, CIndexItem* item);
  DBERROR StartCodeSort(WORD no, CPtrList& keys, int first);
  DBERROR StartLevelSort(CPtrList& keys, int first);
  DBERROR StartIndexSort(CPtrList& keys, int first);
  DBERROR GetSortItem(int level, DWORD position, DWORD& count, CIndexItem* items);
  DBERROR GetSortItem(int level, DWORD position, DWORD& count, CPtrList& items);
  DBERROR DeEn_CryptByNo(WORD* stop, WORD* start, WORD stopCount, WORD startCount, CStringList* keys,
                         CLongAction* progress);
  DBERROR DeEn_CompressByNo(WORD* stop, WORD* start, WORD stopCount, WORD startCount, CLongAction* progress);
  DBERROR SetTextIndexParam(CTextParam& param);
  DBERROR CreateFullTextIndexByNo(WORD* fields, short count, LONG size, CLongAction* progress);
  DBERROR DeleteTextIndex();
  DBERROR CompleteTextIndex(DWORD flags, CLongAction* progress);
  DBERROR OptimizeTextIndex(DWORD flags, CLongAction* progress);
  DBERROR GetRecordIndexItem(int kind, DWORD key, DWORD first, DWORD& count, ENTRYINFO* entries,
                             CLongAction* progress);
  DBERROR GetWordHeadInfo(const char* word, int kind, DWORD key, bool flag, tagWORDHEADINFO* info);
  DBERROR GetSomeWords(const char* name, DWORD first, DWORD& count, tagWORDINFO* words, CLongAction* progress);
  DBERROR PrepareForTextBase(CTextBaseParam* param);
  DBERROR SaveTextBaseParam(CTextBaseParam* param);
  DBERROR SetTextBaseParam(CTextBaseParam* param);
  DBERROR GetTextBaseParam(CTextBaseParam* param);
  DBERROR Search(const char* fields, const char* expression, DWORD flags, CClientDB* target, DWORD last = 1);

  // ---- operations of the handle itself
  // A search on the base into `target` (a handle without a base), or, with
  // no target, within this search result.
  DBERROR SearchRec(const char* fields, const char* expression, DWORD flags, CClientDB* target, DWORD last);
  // Fills a text-table handle's parameters from this handle's fields.
  DBERROR PrepareForImpExpText(CClientDB* textTable, int import);
  // Index rebuilds from the field definitions (at most 255 fields each).
  DBERROR ReCreateAllFieldIndex(CLongAction* progress);
  DBERROR ReCreateAllCodeIndex(CLongAction* progress);
  DBERROR ReCreateAllLevelIndex(CLongAction* progress);
  DBERROR ReCreateAllTextIndex(CLongAction* progress);
  // Runs every rebuild and returns the first error.
  DBERROR ReCreateAllIndex(CLongAction* progress);
  DBERROR DeleteAllFieldIndex();
  DBERROR DeleteAllCodeIndex();
  // Runs every removal and returns the first error.
  DBERROR DeleteAllIndex();
  // The root folder of a field's external files ("EXTPATH=" made absolute
  // against the handle's full path, trimmed): 1, or 0 when the field is
  // missing or holds no external files.
  int GetExtRootPath(int order, CString& path);
  int GetExtRootPath(const char* field, CString& path);
  // The root folder followed by the field's value in the record at
  // `position`: 1, or 0 (path empty) when there is none.
  int GetExtFullPath(int order, LONG position, CString& path);
  int GetExtFullPath(const char* field, LONG position, CString& path);
  // Lists the index values the expression's index conditions select, in a
  // new index query over the handle's full path: their number (0 without a
  // base). Runs under the read gate of a handle with a state.
  LONG SearchFieldIndex(const char* expression);
  // The n-th listed value (1-based) and its record count; nothing and 0
  // before the first SearchFieldIndex.
  void GetItemValue(LONG n, CString& value);
  LONG GetSubitemCount(LONG n);
  // Loads every field of the record not loaded yet, one field at a time;
  // all are tried, the first error is returned.
  DBERROR LoadRecFields(CRecBase* record);
  // One value of record `no` loaded again through the manager (22 for no
  // value or no field); its chain position and description stay.
  DBERROR LoadRecField(DWORD no, CRDFieldContent* value);
  // Field `fieldNo` of the record: all its values (valueNo 0) or the value
  // with that number; 22 when the record has no such field or value.
  DBERROR LoadRecField(CRecBase* record, WORD fieldNo, DWORD valueNo);
  // ---- searches over several tables and the moves between the tables of a
  // combined result (multisearch.cpp; the remote forms are the network
  // layer's)
  // A login first (34); then the search on the server when the login is
  // connected, else here.
  DBERROR Open(CStringList& tables, DWORD flags, const char* fields, const char* expression, DWORD n);
  DBERROR Open(const char** tables, DWORD count, DWORD flags, const char* fields, const char* expression,
               DWORD n);
  // Attaches a saved result file (on the server when connected).
  DBERROR AttachFile(const char* path, DWORD mode);
  // Makes table n (0-based) of the combined result current.
  DBERROR GetQuery(DWORD n);
  DBERROR MoveNext() { return GetQuery(DWORD(m_pBase ? GetTableIndex() : 0) + 1); }
  DBERROR MovePrev() { return GetQuery(DWORD(m_pBase ? GetTableIndex() : 0) - 1); }
  DBERROR GetDBAlias(int n, CString& alias);
  // The alias of the current table, whatever n is: 1 (alias empty) when
  // the base has no full path.
  DBERROR GetDBAliasLocal(int n, CString& alias);
  DBERROR GetDBAliasRemote(int n, CString& alias);
  // The alias the groups give a table path, else its file name without
  // extension; empty for an empty path.
  void GetDBAlias(const char* path, CString& alias);
  // The index of a table path among the searched tables of the combined
  // result (among the groups' tables for a remote one); -1 when absent.
  int GetDBIndex(const char* path);
  DBERROR SearchMulti(CStringList& tables, const char* fields, const char* expression, DWORD flags, DWORD n);
  DBERROR SearchRemote(CStringList& tables, const char* fields, const char* expression, DWORD flags, DWORD n);
  // A search within every table of this local combined result into a new
  // combined result: this handle's (the old one is closed) or target's.
  DBERROR SearchAgain(const char* fields, const char* expression, DWORD flags, CClientDB* target, DWORD n);
  DBERROR ReadFromFile(const char* path, DWORD mode);
  DBERROR ReadRemoteFile(const char* path, DWORD mode);
  DBERROR OpenQuery(DWORD n);
  DBERROR OpenRemoteQuery(DWORD n);
  // The table groups, owned (CTableGroup).
  CObList& TableGroups() { return m_listGroup; }
  void FreeTableGroups();
  // Cancels the background part of the search that fills the current
  // combined result and waits for it to end.
  void StopBackgroundSearch();

  // ---- hand-built result sets and the multi-table sort table (resultset.cpp)
  // Starts a set in a new temporary result file, whose path comes back.
  DBERROR NewResultset(CString& path, const char* expression, const char* fields, LONG value);
  DBERROR AddRecnoByOrder(LONG position);
  DBERROR AddRecnoByNo(LONG recno, LONG hits);
  // Writes the set to its file and ends it.
  DBERROR SaveResultFile();
  DBERROR CreateMultiSortFile(CString& path);
  DBERROR AddMultiSortField(CClientDB* source, UINT table, UINT order);
  DBERROR AddMultiSortField(CClientDB* source, UINT table, const char* name);
  DBERROR GetMultiSortRecords(CClientDB* source);
  DBERROR GetOriginSortRec(CRecBase* sortRecord, CRecBase* out);
  const CStringArray& SortKeys() const { return m_arSortKey; }

  int ContainRight(const char* letters) { return m_resource.ContainRight(letters); }
  int LoadResource(const char*, const char*) { return 1; }
  CResource& Resource() { return m_resource; }

 private:
  friend class CDatabaseManage;
  friend class CClientDBTestAccess;
  friend class CDBServerSocket;  // swaps in a result's source for the entry lists
  int HasHead() { return RealBase() && RealBase()->Head(); }
  // The base object of the rule that applies; null with `code` set.
  CBase* MakeBase(const CString& localPath, DWORD& mode, bool query, bool create, DBERROR& code);
  // The remote branches of OpenDB and CreateDB, defined with the remote
  // bases in the network layer; `host` is the server the path names (empty
  // when it names none).
  DBERROR OpenRemoteDB(const char* path, const CString& host, int port, const CString& local, DWORD mode,
                       const char* fields, const char* expression);
  // `info`: the ODBC description of a create with mode bit 0x100.
  DBERROR CreateRemoteDB(const char* path, const CString& host, int port, const CString& local, DWORD mode,
                         CLongAction* progress, const CODIInfo* info = nullptr);
  // Lets go of a remote base held from an earlier open before another one.
  void ReleaseRemoteBase();
  // SearchRec on a remote base into `target` (a new remote result on the
  // target's login), defined with the remote bases in the network layer.
  DBERROR SearchRecRemote(const char* fields, const char* expression, DWORD flags, CClientDB* target, DWORD last);
  // Records that `result` reads the real base of this handle (or of the
  // handle whose base this one reads), so that it closes before that base.
  void LendRealBase(CClientDB* result);
  // Before this handle's base goes: every result that reads it is closed
  // (when the handle has no local base, each only stops being tracked), and
  // this handle stops reading its lender's base.
  void EndLoans();
  // Opens the own source of a new search result on the file of `real` with
  // this handle's shared members: 0, or the open's code (members taken back).
  DBERROR OpenOwnSource(CQuery& result, CBase& real);
  int ExtRootOf(CFieldBase* field, CString& path);
  int ExtFullOf(CFieldBase* field, LONG position, CString& path);

  WORD m_nClientNo = 0;
  CString m_strFullPath;
  CString m_strError;
  CBase* m_pBase = nullptr;
  CDBConnect* m_pConnect;
  int m_bOwnsConnect;
  CDBState* m_pState = nullptr;
  CResource m_resource;
  CQuery* m_pIndexQuery = nullptr;  // owned; made by SearchFieldIndex
  CObList m_listGroup;               // CTableGroup, owned
  CBackgroundSearch* m_pBackground = nullptr;  // owned; fills m_pBase
  CHandBuiltSet* m_pHandSet = nullptr;         // owned; NewResultset to SaveResultFile
  CStringArray m_arSortKey;
  // Guarded by one lock of all handles (clientdb.cpp).
  CClientDB* m_pLender = nullptr;        // whose base this result reads
  std::vector<CClientDB*> m_borrowers;  // results that read this handle's base
};
