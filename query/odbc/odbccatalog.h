// The ODBC catalog: data sources (CDSNItem, CDSNList), the tables of a data
// source (CTableItem, CTableList), recordsets over the catalog functions
// (CTables, CColumns, CPrimaryKeys), and CODIInfo, the connection
// information of one ODBC base with the statements formed from it and its
// block in the base's ".ODI" file.
//
// Data sources come from the driver manager (SQLDataSources); "UserID" and
// "LastUser" from its profile. Listings never carry a password: an item's
// archive keeps the field but a listed item's is always empty.
//
// Table names in statements are quoted by the connection's QuoteName when a
// connection is given (the driver's identifier quote, else brackets).
#pragma once

#include "platform/cobject.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/odbc/afxdb.h"

class CBlockFile;
class CTables;

class CDSNItem : public CObject {
 public:
  CDSNItem() = default;
  CDSNItem(const char* name, const char* user, const char* password);
  bool operator==(const CDSNItem& other) const;
  void CopyFrom(const CDSNItem& other);
  // "DSN=%s", then ";UID=%s" when there is a user and ";PWD=%s" when there
  // is a password; a user or password holding ";{}=" or blanks at its ends
  // is written in braces with "}" doubled. 0 when the data-source name
  // cannot be written (it holds ";", "{", "}" or "="), else 1.
  int FormatConnect(CString& out) const;
  void Serialize(CArchive& ar) override;
  DWORD TotalSize() const;

  CString m_strName;
  CString m_strUser;
  CString m_strPassword;
};

class CDSNList : public CObList {
 public:
  ~CDSNList() override { DeleteAll(); }
  POSITION GetDSNHead() const { return GetHeadPosition(); }
  CDSNItem* GetNextDSN(POSITION& pos) { return static_cast<CDSNItem*>(GetNext(pos)); }
  void DeleteAll();
  // Hive 1: the system data sources, else the user ones. The entry count,
  // or -1 (list unchanged) when the driver manager gives no environment.
  int GetSystemDSN(unsigned long hive);
  void Serialize(CArchive& ar) override;
};

class CTableItem : public CObject {
 public:
  void InitFromTable(CTables* tables);
  void CopyFrom(const CTableItem& other);
  // Qualifier, owner and table name; type and remarks are not compared.
  bool operator==(const CTableItem& other) const;
  void Serialize(CArchive& ar) override;
  // "owner.table" when `user` is given, the owner is set and differs from
  // the user ignoring case; else the table name.
  void FormName(CString& out, const char* user) const;
  // "owner.table" splits at the first "."; else the given owner.
  void FormItem(const char* name, const char* owner, const char* qualifier);
  DWORD TotalSize() const;

  CString m_strQualifier;
  CString m_strOwner;
  CString m_strName;
  CString m_strType;
  CString m_strRemarks;
};

class CTableList : public CObList {
 public:
  ~CTableList() override { DeleteAll(); }
  POSITION GetTableHead() const { return GetHeadPosition(); }
  CTableItem* GetNextTable(POSITION& pos) const { return static_cast<CTableItem*>(const_cast<CTableList*>(this)->GetNext(pos)); }
  void DeleteAll();
  // The tables and views of a data source; the count, or -1.
  int GetFromDSN(CDSNItem* item);
  void Serialize(CArchive& ar) override;
  int Contain(const CTableList& other) const;
  int Contain(const CTableItem* item) const;
  void CopyFrom(const CTableList& other);
  void Add(const CTableItem& item);
  DWORD TotalSize() const;
};

class CODIInfo : public CObject {
 public:
  int FormatConnect(CString& out) const { return m_dsn.FormatConnect(out); }
  void Release() { m_tables.DeleteAll(); }
  int TableCount() const { return static_cast<int>(m_tables.GetCount()); }
  POSITION GetTableHead() const { return m_tables.GetTableHead(); }
  CTableItem* GetNextTable(POSITION& pos) const { return m_tables.GetNextTable(pos); }
  // Statements; `db` quotes the names (null: brackets with "]" doubled).
  void FormatDrop(CString& out, const CDatabase* db = nullptr) const;
  void FormatCreate(CString& out, const CDatabase* db = nullptr) const;
  // The quoted names of the entries joined by ",", or the quoted table.
  void FormatTables(CString& out, const CDatabase* db = nullptr) const;
  // "Select <columns> from <tables>"; each name of the comma-separated
  // column list is quoted, "*" when the list is empty.
  void FormatSelect(CString& out, const CDatabase* db = nullptr) const;
  // "dsn:" and the unquoted table names joined by ",".
  void FormName(CString& out) const;
  bool operator==(const CODIInfo& other) const;
  int Contain(const CODIInfo& other) const;
  void CopyFrom(const CODIInfo& other);
  DWORD TotalSize() const;
  void Serialize(CArchive& ar) override;
  // The information block (tag 9) replacing the one at position/length
  // (position 0: a new block); both updated. 1, or 0 when it cannot be
  // written. The password is stored protected.
  int Save(CBlockFile* file, unsigned long& position, unsigned long& length);
  // The block of `length` data bytes at the file's current position; 1, or
  // 0 (this information unchanged) when it cannot be read.
  int ReadFromFile(CBlockFile* file, unsigned long length);

  CDSNItem m_dsn;
  CString m_strTable;
  CTableList m_tables;
  CString m_strInfoPath;  // the ".ODI" file
  CString m_strColumns;
  CString m_strFilter;
  CString m_strExtra;
};

// Quotes one name by the connection (null: brackets, "]" doubled).
CString QuoteODBCName(const char* name, const CDatabase* db);

class CTables : public CRecordset {
 public:
  explicit CTables(CDatabase* db);
  BOOL Open(UINT openType = forwardOnly, const char* sql = nullptr, DWORD options = readOnly) override;
  CString GetDefaultConnect() override { return "ODBC;"; }
  CString GetDefaultSQL() override { return "!"; }
  void DoFieldExchange(CFieldExchange* pFX) override;

  CString m_strQualifier, m_strOwner, m_strName, m_strType, m_strRemarks;
  CString m_strQualifierParam, m_strOwnerParam, m_strNameParam, m_strTypeParam;

 protected:
  void PrepareAndExecute() override;
};

class CColumns : public CRecordset {
 public:
  explicit CColumns(CDatabase* db);
  // 0 when the driver lacks SQLColumns.
  BOOL Open(const char* qualifier, const char* owner, const char* table, const char* column,
            UINT openType = forwardOnly);
  BOOL GetColumns(const CTableItem& item);
  // Name forms: 1 "q.o.t.", 2 "o.t.", 4 "t." before the column name.
  void GetInfo(CODBCFieldInfo& info, unsigned short nameForm) const;
  CString GetDefaultConnect() override { return ""; }
  CString GetDefaultSQL() override { return ""; }
  void DoFieldExchange(CFieldExchange* pFX) override;

  CString m_strQualifier, m_strOwner, m_strTableName, m_strColumnName;
  int m_nDataType = 0;
  CString m_strTypeName;
  LONG m_nPrecision = 0, m_nLength = 0;
  int m_nScale = 0, m_nRadix = 0, m_nNullable = 0;
  CString m_strRemarks;

  BOOL Open(UINT openType, const char* sql, DWORD options) override;
  // Every move applies the scale rule: 0 unless the type is 2, 3 or 91.
  void Move(long rows, WORD fetchType = SQL_FETCH_RELATIVE) override;

 protected:
  void PrepareAndExecute() override;

 private:
  CString m_q, m_o, m_t, m_c;
};

class CPrimaryKeys : public CRecordset {
 public:
  explicit CPrimaryKeys(CDatabase* db);
  BOOL IsSupport();
  BOOL Open(const char* qualifier, const char* owner, const char* table, UINT openType = forwardOnly);
  BOOL GetPrimaryKeys(const CTableItem& item);
  CString GetDefaultConnect() override { return ""; }
  CString GetDefaultSQL() override { return ""; }
  void DoFieldExchange(CFieldExchange* pFX) override;

  CString m_strQualifier, m_strOwner, m_strTableName, m_strColumnName;
  int m_nKeySeq = 0;
  CString m_strPKName;

  // Test seam: a process-wide switch that makes IsSupport answer FALSE.
  static bool s_bHideForTest;

 protected:
  void PrepareAndExecute() override;

 private:
  CString m_q, m_o, m_t;
};
