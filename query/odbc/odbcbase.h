// CODBC, a table (or tables) of an ODBC data source presented as a base of
// kind 4, with its field class CODBCField and CGetTypeInfo, the recordset
// over the data source's type catalog. This file holds the connection, the
// process-wide maps between field type codes and SQL types, the fields built
// from the source's columns and the primary key. Driver exceptions never
// leave these operations: they become DBERROR_ODBC with the driver's text.
//
// The Access key library (libMdbkeys.so beside QELBASE) answers the key of a
// table when the driver has no primary-key catalog; it is bound once per
// process.
#pragma once

#include <vector>

#include "dbcore/base/base.h"
#include "query/odbc/odbccatalog.h"
#include "query/odbc/recordsetex.h"
#include "dbcore/util/litime.h"

class CODBCField : public CFieldBase {
  DECLARE_DYNAMIC(CODBCField)
 public:
  CODBCField() = default;
  short GetSQLType() const;
  void SetSQLType(short sqlType);
  // Name and alias, type, width, decimals, may-be-null and browse from a
  // column of the source.
  void BuildExtInfo(const CODBCFieldInfo& info);
  // The width of this field's slot in a key block; -1 when its type cannot
  // be a key. Wide slots hold every value of their type; the narrow ones
  // are those of key files written before wide slots existed.
  int GetKeySize(BOOL wide = FALSE) const { return GetKeySize(GetSQLType(), wide); }
  int GetKeySize(short sqlType, BOOL wide = FALSE) const;
};

// One row of the type catalog; -1 stands for a null size, unsigned or
// auto-unique attribute.
struct CTypeRow {
  CString m_strTypeName, m_strLocalTypeName, m_strLiteralPrefix, m_strLiteralSuffix, m_strCreateParams;
  int m_nDataType = 0;
  LONG m_nColumnSize = -1;
  int m_nNullable = 0, m_nCaseSensitive = 0, m_nSearchable = 0, m_nUnsigned = -1, m_nFixedPrecScale = 0,
      m_nAutoUnique = -1, m_nMinScale = 0, m_nMaxScale = 0;
};

class CGetTypeInfo : public CRecordset {
 public:
  explicit CGetTypeInfo(CDatabase* db);
  // FALSE when the driver has no type catalog.
  BOOL Open(short dataType, UINT openType = snapshot);
  using CRecordset::Open;
  // The type descriptions, one per type code (identity variants skipped, the
  // longer create-parameter text kept); the number of entries.
  int GetAllType(CTypeMap& map);
  // Enters `type` (owned) unless the map holds one of its code with a
  // create-parameter text as long or longer; the loser is deleted.
  static void MergeType(CTypeMap& map, CTypeData* type);
  // One catalog row into the map: identity variants skipped, the local
  // type name when it differs, then MergeType.
  static void AddTypeRow(CTypeMap& map, const CTypeRow& row);
  CString GetDefaultConnect() override { return ""; }
  CString GetDefaultSQL() override { return ""; }
  void DoFieldExchange(CFieldExchange* pFX) override;

  CString m_strTypeName;
  int m_nDataType = 0;
  LONG m_nColumnSize = 0;
  CString m_strLiteralPrefix, m_strLiteralSuffix, m_strCreateParams;
  int m_nNullable = 0, m_nCaseSensitive = 0, m_nSearchable = 0, m_nUnsigned = 0, m_nFixedPrecScale = 0,
      m_nAutoUnique = 0;
  CString m_strLocalTypeName;
  int m_nMinScale = 0, m_nMaxScale = 0;

 protected:
  void PrepareAndExecute() override;

 private:
  short m_nWanted = SQL_ALL_TYPES;
};

// The Access key library's entry: table, database path, answer buffer and
// its size; the key column's name (or nothing) in the buffer.
using GETACCESSPRIMARYKEYS = int (*)(const char* table, const char* path, char* out, int size);

class CODBC : public CBase {
  DECLARE_DYNAMIC(CODBC)
 public:
  CODBC();
  ~CODBC() override;

  // ---- the type maps (process-wide, filled once)
  static void InitTypeMap();
  static char GetFieldType(short sqlType);
  static char SQLTypeToField(short sqlType) { return GetFieldType(sqlType); }
  static short FieldTypeToSQL(char type);
  static void SetSQLType(char type, short& sqlType);

  // Copies `info` (when given) and connects when not connected yet.
  DBERROR SetODIInfo(const CODIInfo* info);
  DBERROR InitFieldInfo();
  DBERROR GetPrimaryKeys();
  void BuildExtFields();
  // Takes the driver's state and message as the error text; 49.
  DBERROR ErrorCode(const CException& e);

  CODIInfo* GetODIInfo() { return m_pInfo; }
  // Shared by the bases of one source (the database manager's file state);
  // setting it frees nothing.
  void SetODIInfoObject(CODIInfo* info) { m_pInfo = info; }
  CDatabase& GetDatabase() { return m_db; }
  // The recordset every record operation runs through.
  CRecordsetEx& GetRecordset() { return *m_pRecordset; }
  const std::vector<CODBCField*>& GetKeyList() const { return m_keys; }

  // ---- key blocks: the key fields' slots one after another, in key order,
  // each at a fixed offset (a field the record lacks leaves its slot zero).
  void SetWideKeys(BOOL wide) { m_bWideKeys = wide; }
  BOOL IsWideKeys() const { return m_bWideKeys; }
  // The sum of the key fields' slot sizes; DBERROR_INVALIDKEY when a key
  // field's type cannot be a key.
  DBERROR ComputeKeyLength();
  DWORD GetKeyLength() const { return m_dwKeyLength; }
  // Zero-fills `buffer` (the key length) and writes the record's key values;
  // DBERROR_INVALIDKEY when a number does not fit its slot (never cut into
  // another row's key).
  DBERROR FillBufferByKeyFields(char* buffer, CRecBase* record);
  void FillRecordKeyFields(const char* buffer, CRecBase* record);

  // Keyed access maps record numbers to key blocks; direct access takes a
  // record's address as its row's 1-based position in the main recordset.
  void SetKeyedAccess(BOOL keyed) { m_bExtInfo = keyed ? 1 : 0; }

  // ---- key blocks in the ".ODI" file (tag 3, the key length each)
  // The block at `address` into the record's key values; 0 also when it
  // cannot be read (the values stay).
  DBERROR LoadKeyField(DWORD address, CRecBase* record);
  // The key block of the record at `position` of the current order, trimmed
  // of blanks and zero-filled; `buffer` holds the key length plus one.
  DBERROR LoadKeyFieldByOrder(DWORD position, char* buffer, DWORD length);
  DBERROR AddKeyField(CRecBase* record, DWORD& address);
  DBERROR ModifyKeyField(DWORD address, CRecBase* record);
  // Empties the key list and the main recordset's parameters, then takes
  // every field marked as a key, writing their numbers into the header.
  // Keyed access exactly when a key results.
  DBERROR RebuildKeyList();

  // ---- table statements
  // Form bit 1: every key field in the PRIMARY KEY clause, else the first.
  BOOL FormatCreateSQL(CString& sql, int form);
  static void FormatOneColSQL(const CFieldBase* field, const CTypeData* type, CString& text,
                              const CDatabase* db = nullptr);
  void FormatKeyName(CString& text);
  void FormatIndexSQL(CString& sql);
  // The settings a table statement asks of the connection (failures ignored).
  void ApplyConnectionSettings(const char* sql);
  // Those settings: identity inserts on `tables`, and no abort on numeric
  // overflow where the driver has the key catalog.
  static void FormSettingStatements(const char* sql, BOOL keyCatalog, const char* tables, CStringList& out);
  // Copies this base's table into the one `target` names.
  DBERROR CopyODBCTable(const CODIInfo* target, CLongAction* action);
  // "QB" and the hour, minute and second of `time`, two digits each.
  static void FormTempTableName(CLiTime time, CString& name);
  // The rows of the information's table on a connection of its own; -1
  // when it cannot be counted.
  LONG GetTableRowCount();
  // Whether this base made its table (only then does deleting it drop it).
  BOOL CreatedTable();

  // The rebuild of every key block, the take-in of rows added by other
  // programs, the pack.
  DBERROR ConvertDBData(DWORD flags, CLongAction* action) override;
  DBERROR CheckDBConsistency(DWORD flags) override;
  DBERROR Pack(DWORD flags, CLongAction* action) override;
  DBERROR DeleteHelper(DWORD flags) override;

  // `path` is a CODIInfo: its path is the ".ODI" file.
  DBERROR Create(const char* path, DWORD flags, CLongAction* action) override;
  int IsClosed() override;
  int IsOpened() override;
  DBERROR OnPreClose() override;

  // Binds the Access key library at `path` instead of the one beside QELBASE
  // (tests); an empty path unbinds it.
  static void BindAccessKeys(const char* path);
  // Tests: the connect string the key fallback searches for "DBQ=".
  static const char* s_pszConnectForTest;
  // Tests: a column of this name is reported as SQL_WVARCHAR (the test
  // drivers answer narrow types through the narrow calls).
  static const char* s_pszWideColumnForTest;
  // Tests: the connect string the table statement reads the source type from.
  static const char* s_pszConnectTypeForTest;

 protected:
  void InitDBInfo(const char* path, DWORD flags) override;
  void FreeAll(DWORD flags) override;
  DBERROR UndelRec(DWORD address, DWORD flags) override;
  DBERROR ReadRecord(DWORD address, CRecBase* record, DWORD flags) override;
  DBERROR ModifyRecord(DWORD address, CRecBase* record, DWORD& newAddress, DWORD flags) override;
  DBERROR DeleteRecord(DWORD address, CRecBase* record, DWORD flags) override;
  DBERROR RemoveRecord(DWORD address, CRecBase* record, DWORD flags) override;
  DBERROR AppendRecord(CRecBase* record, DWORD& address, DWORD flags) override;
  DBERROR ReadDBInfo(int firstTime, const char* text, DWORD flags) override;
  DBERROR SaveHelper(DWORD flags, CLongAction* action) override;
  DBERROR CopyDBFile(const char* path, const char* table, WORD flags) override;
  void GetTempDBName(CString& path, CString& name) override;
  DBERROR CreateNewTable(CLongAction* action);
  DBERROR ConvertODBCRec(CODBC* source, CLongAction* action);

 private:
  // Opens the main recordset on the information's select statement.
  void OpenRecordset();
  // Moves to the row at `address`; FALSE past the end.
  BOOL MoveToAddress(DWORD address);
  // Keyed access: the key values of the block at `address` as the main
  // recordset's parameters, the recordset opened or requeried on them.
  void SelectByKeyBlock(DWORD address);
  void SelectByKeys(CRecBase* keys);
  // Opens the main recordset on the select statement, counts it and reads
  // it in direct access.
  DBERROR OpenDirect();
  DBERROR WriteDirectHead();
  DBERROR ReadInfoBlock();

 protected:

  CDatabase m_db;
  CRecordsetEx* m_pRecordset;
  CODIInfo* m_pInfo = nullptr;
  std::vector<CODBCField*> m_keys;
  DWORD m_dwKeyLength = 0;
  BOOL m_bWideKeys = FALSE;
  CString m_strColumnDefs;
};
