// CQuery: a base whose records are the result of a search over another
// base, its source. The found record numbers with their hit counts live in
// a query result file (queryfile.h); records are answered by position
// through a window of cached entries and loaded from the source.
#pragma once

#include <vector>

#include "dbcore/base/base.h"
#include "query/dbexpression.h"
#include "query/queryfile.h"
#include "query/searchprocess.h"

// Query mode bits (the base's open mode).
constexpr DWORD QUERY_MODE_REMOVE = 0x400;    // remove the result file when freed or searching anew
constexpr DWORD QUERY_MODE_ALL = 0x10000;     // search the whole source
constexpr DWORD QUERY_DELETE_ENTRYONLY = 0x40000000;  // DeleteRecordByOrder: mark the entry only
constexpr DWORD QUERY_COUNT_UNKNOWN = 0xFFFFFFFF;     // a table count not read yet

class CQuery : public CBase {
  DECLARE_DYNAMIC(CQuery)
 public:
  // Over `source` (not owned; its type is taken), or over a new base of
  // `type` that the query owns. `capacity` entries are cached (at least 1).
  CQuery(DWORD type, CBase* source, DWORD capacity = 1024);
  // As above; the source path becomes `name`, and so does the query's name
  // while it has none.
  CQuery(DWORD type, const char* name, CBase* source, DWORD capacity = 1024);
  ~CQuery() override;

  void SetDB(CBase* source, int owns);
  CBase* GetSource() const { return m_pSource; }

  // Searches the source (opened with `path` when it is not open) with the
  // expression, within `restrict` when given, and writes a new result file
  // or appends a table to the attached one.
  DBERROR Open(const char* path, DWORD mode, const char* fields, const char* expression, CRecNoSet* restrict);
  DBERROR Open(const char* path, DWORD flags, const char* fields = nullptr,
               const char* expression = nullptr) override;
  DBERROR ReOpen(DWORD flags) override;
  // Searches again within the current result (or the whole source with
  // QUERY_MODE_ALL), into `target` (another query) or into this query.
  DBERROR Search(const char* fields, const char* expression, DWORD mode, CBase* target, DWORD flags) override;
  DBERROR GetFields();
  // Stores the field list and the expression, then GetFields.
  DBERROR SetExp(const char* fields, const char* expression);
  // Empties the window, detaches the source (never deleting it), empties the
  // sort fields and the field list.
  void CloseCurrent();
  // The query's type table becomes a deep copy of the source's (the query's
  // own is freed first); DeleteMapDBTypes frees it.
  void CopyMapDBTypes();
  void DeleteMapDBTypes();
  // The entries of `result` in the order of the sort kind into `out`;
  // entries whose records cannot be loaded for a field sort are left out.
  // 0, or 9 when memory runs out.
  DBERROR SaveSortEx(CRecNoSet& result, std::vector<RECNO>& out);

  // Lists the index values that the expression's index conditions select
  // on the source: the number listed; 0 for an empty text, without source
  // ("缺少原始表"), when the source cannot be opened or nothing is indexed;
  // 41 when the expression is not analysable or not logical (the error text
  // tells it from a count).
  LONG SearchFieldIndex(const char* expression);
  // The value text of listed item `position` (1-based); `value` is left
  // unchanged outside 1 to the count.
  void GetItemValue(int position, CString& value);
  // The record count of listed item `position`; 0 outside the range.
  LONG GetSubitemCount(int position);
  int GetItemCount() const { return int(m_items.size()); }
  // Attaches an existing result file; it is never removed by this query.
  DBERROR InitResultFile(const char* path);
  // Makes table t current: 2 without file, 8 beyond the slots or on a file
  // error, 43 for a table still to come, 42 for a table never searched;
  // the latter two leave the record count 0.
  DBERROR ReadFromFile(WORD t);
  DBERROR ReLoadHead();
  // The record count of table t without making it current: 0, or as
  // ReadFromFile (43 still to come, 42 never searched).
  DBERROR TableCountOf(WORD t, DWORD& count);
  // Every slot still to come becomes "never searched": the search is over.
  DBERROR FinishSearch();
  int IsSearchEnd(int reload) override;
  void GetSearchProcess(CSearchProcess& process);

  // The entry at a 1-based position of the current table: 1, or 0 outside.
  int GetNoInfo(DWORD position, RECNO& entry);
  void LoadCache(DWORD first, DWORD count);
  int NoResult() const { return m_nCacheFirst == 0; }
  DWORD CacheFirst() const { return m_nCacheFirst; }
  DWORD CacheLast() const { return m_nCacheLast; }
  // Live entries of the current table.
  void FormResult(CRecNoSet& set);

  // ---- the base interface
  const char* ResultFileName() override { return m_strFullName; }
  const char* SrcResultFileName() override { return m_strSrcResultFile; }
  const char* FullName() override;
  const char* Title() override;
  int GetFullPath(CString& path) override;
  int GetTitle(CString& title) override;
  int GetComputer(CString& computer) override;
  DWORD ConvertOrderToNo(DWORD position) override;
  DBERROR LoadRecByOrderTo(DWORD position, CRecBase* record, DWORD flags) override;
  DBERROR LoadRecByNoTo(DWORD no, CRecBase* record, DWORD flags) override;
  DBERROR ModifyRecordByNo(DWORD no, DWORD position, CRecBase* record, DWORD flags) override;
  DBERROR AddRecordByOrder(DWORD position, CRecBase* record, DWORD flags) override;
  DBERROR DeleteRecordByNo(DWORD no, DWORD flags, CRecBase* record) override;
  DBERROR DeleteRecordByOrder(DWORD position, DWORD flags, CRecBase* record) override;
  int IsQuery() override { return 1; }
  int IsAutoQuery() override { return m_bOwnSource; }
  DWORD GetDbType() override;
  DWORD GetTotalRec() override;
  DWORD GetTotalHitNum() override;
  DWORD GetHitNumCount() override { return m_tableHead.m_nHitCount; }
  DBERROR Pack(DWORD flags, CLongAction* action) override;
  DBERROR SetSortType(WORD kind, LONG decrease, LONG showCode, WORD mainField) override;
  void FreeAll(DWORD flags) override;
  DBERROR OnPreClose() override;
  int IsClosed() override { return !m_file.IsOpen(); }
  int IsOpened() override { return m_file.IsOpen(); }
  DBERROR GetDBInfo(tagDBInfo* info) override;
  DBERROR Flush() override;
  void FlushFile() override;
  CBase* RealBase() override { return m_pSource; }
  const char* GetSearchTerm() override { return m_strTerms; }
  const char* GetSearchExp() override { return m_strExp; }
  const char* GetSearchFields() override { return m_strFields; }
  WORD GetTableCount() override { return m_file.IsOpen() ? m_file.GetTableCount() : 0; }
  WORD GetSearchedTableCount() override { return m_file.IsOpen() ? m_file.GetSlotCount() : 0; }
  WORD GetTableIndex() override { return WORD(m_nCurTable); }
  DBERROR GetTextBaseParam(CTextBaseParam* param) override;
  DBERROR SaveTextBaseParam(CTextBaseParam* param) override;

  // What a query does not offer: DBERROR_NOTSUPPORT.
  DBERROR CreateFieldIndexByNo(WORD* fields, WORD* kinds, WORD& count, CLongAction* action) override;
  DBERROR DeleteFieldIndexByNo(WORD* fields, WORD count) override;
  DBERROR CreateLevelIndexByNo(WORD* fields, WORD* levels, short count, CLongAction* action) override;
  DBERROR CreateCodeIndexByNo(WORD* fields, CStringList& patterns, CLongAction* action) override;
  DBERROR DeleteCodeIndexByNo(WORD* fields, WORD count) override;
  DBERROR CreateFullTextIndexByNo(WORD* fields, WORD count, LONG arg, CLongAction* action) override;
  DBERROR Create(const char* path, DWORD flags, CLongAction* action) override;
  DBERROR Save(DWORD flags, CLongAction* action) override;
  DBERROR Delete(DWORD flags) override;
  DBERROR Clear(DWORD flags, CLongAction* action) override;
  DBERROR SaveAs(const char* path) override;
  DBERROR SaveAsWithTextIndex(const char* path, const char* current, const char* append,
                              const char* merge) override;
  DBERROR DupRec(DWORD first, DWORD last, DWORD source) override;
  DBERROR CopyRec(DWORD first, DWORD last, DWORD target) override;
  DBERROR MoveRec(DWORD first, DWORD last, DWORD target) override;
  DBERROR OverwriteRec(DWORD first, DWORD last, DWORD target) override;
  DBERROR DupRecField(CRange* ranges, LONG count, short field, char* value) override;
  DBERROR DeEn_CryptByNo(WORD* stop, WORD* start, WORD stopCount, WORD startCount, CStringList& keys,
                         CLongAction* action) override;
  DBERROR DeEn_CompressByNo(WORD* stop, WORD* start, WORD stopCount, WORD startCount,
                            CLongAction* action) override;

  // ---- members a query answers from its source, or refuses
  CFieldBase* NewField() { return m_pSource ? m_pSource->NewField() : nullptr; }
  CRecBase* NewRecord() { return m_pSource ? m_pSource->NewRecord() : nullptr; }
  int GetSupportType(CStringList& names) { return m_pSource ? m_pSource->GetSupportType(names) : 0; }
  int FieldNeedLen(char type) { return m_pSource ? m_pSource->FieldNeedLen(type) : 0; }
  int FieldNeedDecimal(char type) { return m_pSource ? m_pSource->FieldNeedDecimal(type) : 0; }
  DWORD TypeMaxLen(char type) { return m_pSource ? m_pSource->TypeMaxLen(type) : 0; }
  int CanInsertField() const { return m_pSource ? m_pSource->CanInsertField() : 0; }
  int CanUpdate() const { return m_pSource ? m_pSource->CanUpdate() : 0; }
  int CanDelete() const { return m_pSource ? m_pSource->CanDelete() : 0; }
  int CanInsert() const { return 0; }
  int HasIndex(WORD, LONG) { return 0; }
  const char* GetSourceDBPath() const { return m_strSrcPath; }
  // The current table stands for every record of the source.
  int IsAll() const { return m_tableHead.m_nRecCount == 0xFFFFFFFFu; }
  using CBase::UndeleteRec;
  DBERROR UndeleteRec(DWORD, DWORD, DWORD) { return FormError(DBERROR_NOTSUPPORT); }
  using CBase::DeleteLevelIndex;
  DBERROR DeleteLevelIndex() { return FormError(DBERROR_NOTSUPPORT); }

  int IsDescending() const { return m_bDecrease != 0 && m_bDecrease != -1; }
  // One count per slot, QUERY_COUNT_UNKNOWN while the table was not read.
  const std::vector<DWORD>& TableCounts() const { return m_tableCounts; }
  void SetTableCounts(const std::vector<DWORD>& counts) { m_tableCounts = counts; }
  const QUERY_FILEHEAD& GetFileHead() const { return m_file.GetHead(); }
  const QUERY_TABLEHEAD& GetTableHead() const { return m_tableHead; }
  void SetOpenFlags(DWORD flags) { m_dwOpenFlags = flags; }
  // Written into the head of the next table searched into the file.
  CString m_strSrcAlias;
  CString m_strResName;

 private:
  // Loads record `no` of the source into `record`.
  DBERROR LoadFromSource(DWORD no, CRecBase* record, DWORD flags);
  DWORD Reverse(DWORD position) const;
  DBERROR FileError(DBERROR code);
  // Field-sort keys (kind 3) of the entries' records, in index key form.
  DBERROR SortByFields(std::vector<RECNO>& entries);
  // The result file may be removed by FreeAll: this query wrote it, or it
  // lies in the core's temporary folder.
  bool MayRemoveFile() const;
  void TextParamProfile(CString& path);

  CString m_strSrcPath;
  CString m_strExp;
  CString m_strFields;
  CString m_strTerms;
  CString m_strSrcResultFile;
  CQueryFile m_file;
  CDBExpression m_expression;
  std::vector<DWORD> m_tableCounts;
  QUERY_TABLEHEAD m_tableHead;
  short m_nCurTable;
  std::vector<RECNO> m_cache;
  DWORD m_nCacheFirst;
  DWORD m_nCacheLast;
  DWORD m_nCapacity;
  CBase* m_pSource;
  int m_bOwnSource;
  int m_bCreatedFile;
  std::vector<FIELDITEM> m_items;
};
