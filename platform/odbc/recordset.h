// CRecordset: the rows of one statement over a CDatabase, in the manner of the
// MFC database classes. A derived class names its columns and parameters in
// DoFieldExchange (fieldexchange.h) and sets m_nFields and m_nParams to their
// counts before Open; both may change between opens.
// Snapshots scroll with the driver's static cursor; forward-only recordsets
// only move on and are read-only. Edit, AddNew and Delete build their own
// statements on a second statement handle, naming the table and columns
// through CDatabase::QuoteName and binding every value as a parameter.
// An edit or delete of the current row is positioned ("WHERE CURRENT OF")
// where the driver offers that, else searched: its WHERE binds the values the
// row was fetched with, and when that would touch more than one row nothing
// is changed and AFX_SQL_ERROR_MULTIPLE_ROWS_AFFECTED is thrown.
// Failures throw CDBException; Open closes the recordset before passing one on.
#pragma once

#include <memory>

#include "platform/odbc/odbcapi.h"
#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/odbc/database.h"
#include "platform/odbc/dbexception.h"
#include "platform/odbc/fieldexchange.h"

#define AFX_DB_USE_DEFAULT_TYPE (0xFFFFFFFFu)

// One column of a result, as the driver describes it.
struct CODBCFieldInfo {
  CString m_strName;
  SWORD m_nSQLType = 0;
  SQLULEN m_nPrecision = 0;
  SWORD m_nScale = 0;
  SWORD m_nNullability = SQL_NULLABLE_UNKNOWN;
};

struct CRecordsetData;

class CRecordset : public CObject {
  DECLARE_DYNAMIC(CRecordset)
 public:
  enum OpenType { dynaset, snapshot, forwardOnly, dynamic };  // dynaset and dynamic are refused
  enum OpenOptions {
    none = 0x0,
    readOnly = 0x0004,
    appendOnly = 0x0008,
    skipDeletedRecords = 0x0010,  // always the case here
    noDirtyFieldCheck = 0x0020,   // only fields marked dirty are written
    useBookmarks = 0x0100,
    useExtendedFetch = 0x0800,
    executeDirect = 0x2000
  };
  enum EditMode { noMode, edit, addnew };

  // On the given open connection; with none the recordset opens its own with
  // GetDefaultConnect() and closes it again.
  explicit CRecordset(CDatabase* database = nullptr);
  ~CRecordset() override;  // closes without throwing

  // Runs the statement (GetDefaultSQL() when null; a bare table name selects
  // the exchanged columns from it) with m_strFilter added as its WHERE and
  // m_strSort as its ORDER BY, and moves to the first row. TRUE when open.
  virtual BOOL Open(UINT openType = AFX_DB_USE_DEFAULT_TYPE, const char* sql = nullptr,
                    DWORD options = none);
  virtual void Close();
  BOOL IsOpen() const { return m_hstmt != SQL_NULL_HSTMT; }

  BOOL IsEOF() const { return m_bEOF; }
  BOOL IsBOF() const { return m_bBOF; }
  // The current row was deleted through this recordset (and no move since).
  BOOL IsDeleted() const { return m_bDeleted; }
  BOOL CanUpdate() const;
  BOOL CanAppend() const;
  BOOL CanScroll() const { return m_nOpenType != forwardOnly; }

  // Moves; rows deleted through this recordset are passed over and positions
  // count only the rows left. Moving on from the last row sets EOF, back from
  // the first BOF; moving further throws AFX_SQL_ERROR_NO_DATA_FOUND.
  // Anything but moving on throws AFX_SQL_ERROR_RECORDSET_FORWARD_ONLY on a
  // forward-only recordset. A move drops a pending Edit or AddNew.
  virtual void Move(long rows, WORD fetchType = SQL_FETCH_RELATIVE);
  void MoveNext() { Move(1, SQL_FETCH_NEXT); }
  void MovePrev() { Move(-1, SQL_FETCH_PRIOR); }
  void MoveFirst() { Move(1, SQL_FETCH_FIRST); }
  void MoveLast() { Move(-1, SQL_FETCH_LAST); }
  // 1-based from the first row; negative counts from the last. Past either
  // end the recordset is at EOF (or BOF) with no current row.
  void SetAbsolutePosition(long rows);

  // Runs the statement again with the parameters' current values.
  virtual BOOL Requery();

  // Edit and AddNew start a change of the current or of a new row; Update
  // sends the fields changed since (or marked dirty) and returns FALSE when
  // there were none, TRUE when exactly one row changed. An edited row shows
  // its new values at once; added rows appear after Requery. Delete removes the
  // current row. Each throws AFX_SQL_ERROR_RECORDSET_READONLY when the
  // recordset cannot update.
  virtual void AddNew();
  virtual void Edit();
  virtual BOOL Update();
  virtual void Delete();
  // Drops a pending Edit (restoring the fields) or AddNew.
  void CancelUpdate();
  int GetEditMode() const { return m_nEditMode; }

  // Status of the field whose member is at `value`; null for all fields.
  // SetFieldNull marks the field dirty too; SetFieldDirty leaves its null
  // status alone (after AddNew every field is null until given a value).
  void SetFieldDirty(void* value, BOOL dirty = TRUE);
  void SetFieldNull(void* value, BOOL null = TRUE);
  BOOL IsFieldDirty(void* value);
  BOOL IsFieldNull(void* value);
  BOOL IsFieldNullable(void* value);
  // Null status of parameter `index` (0-based), sent at the next open or requery.
  void SetParamNull(int index, BOOL null = TRUE);

  // The columns of the current result.
  short GetODBCFieldCount() const;
  void GetODBCFieldInfo(short index, CODBCFieldInfo& info) const;  // throws when out of range
  BOOL GetODBCFieldInfo(const char* name, CODBCFieldInfo& info) const;  // FALSE when no such column

  const CString& GetSQL() const { return m_strSQL; }
  // The table the statement selects from; empty when it is not one table.
  const CString& GetTableName() const { return m_strTableName; }

  virtual CString GetDefaultConnect();
  virtual CString GetDefaultSQL();
  virtual void DoFieldExchange(CFieldExchange* pFX);

  // TRUE for SQL_SUCCESS and SQL_SUCCESS_WITH_INFO.
  static BOOL Check(RETCODE retCode) { return retCode == SQL_SUCCESS || retCode == SQL_SUCCESS_WITH_INFO; }
  // Throws CDBException for the code with the records of the handle (this
  // recordset's statement when none is given).
  [[noreturn]] void ThrowDBException(RETCODE retCode, SQLHSTMT hstmt = SQL_NULL_HSTMT);

  CString m_strFilter;
  CString m_strSort;
  UINT m_nFields;
  UINT m_nParams;
  UINT m_nDefaultType;
  CDatabase* m_pDatabase;
  SQLHSTMT m_hstmt;

 protected:
  // Sets the statement's attributes before it runs (cursor kind, time-out).
  virtual void OnSetOptions(SQLHSTMT hstmt);
  // Runs m_strSQL on m_hstmt with the parameters bound. A recordset over a
  // catalog function overrides it to call that function on m_hstmt instead
  // (SQLTables, SQLColumns, SQLPrimaryKeys, SQLGetTypeInfo ...), throwing
  // through ThrowDBException on failure.
  virtual void PrepareAndExecute();
  // Called after the result's columns are described, before the fields are
  // matched to them: a recordset whose columns depend on the result sets
  // m_nFields here.
  virtual void PreBindFields();

  UINT m_nOpenType;
  DWORD m_dwOptions;
  BOOL m_bEOF;
  BOOL m_bBOF;
  BOOL m_bDeleted;
  int m_nEditMode;
  CString m_strSQL;
  CString m_strTableName;

 private:
  friend class CFieldExchange;
  friend class CDatabase;
  void DoOpen(const char* sql);
  void BuildSQL(const char* sql);
  void Execute();
  void DescribeResult();
  void CollectFields();
  void BindParameters();
  void FetchAbsolute(long row);
  void FetchNext();
  void LoadFields();
  void ThrowIfNoRow();
  void WriteRow(bool insert);
  void ChangeCurrentRow(const CString& verb, bool remove);

  std::unique_ptr<CRecordsetData> m_pData;
  std::unique_ptr<CDatabase> m_pOwnDatabase;
};
