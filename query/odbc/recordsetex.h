// CRecordsetEx, the recordset an ODBC base reads and writes rows through:
// one value buffer per field of the base, bound by the field's name (or by
// position when the names do not all name result columns), the key
// parameters of keyed access, and the moves of values between the buffers
// and the core's records. CGetCountSet counts the rows of a base's tables.
//
// Buffers by field type code: 'C', 2, 20, 21 text; 3, 15, 16, 22, 'R' long
// values (the driver's default C type); 4, 8, 'B', 'F', 'N' double; 6 small
// integer; 11 bit; 'D', 'S', 'T' timestamp; others 32-bit integer. Doubles
// and small integers are read whole, so a full rewrite writes back what was
// read.
#pragma once

#include <map>
#include <vector>

#include "platform/odbc/afxdb.h"

class CBase;
class CFieldBase;
class CRecBase;
class CODBC;

// One value of a column or parameter; only the member of its kind is used.
struct CODBCValueBuffer {
  char m_cType = 0;
  CString m_strText;
  CLongBinary m_blob;
  double m_dValue = 0;
  int m_nValue = 0;
  BOOL m_bValue = FALSE;
  LONG m_lValue = 0;
  TIMESTAMP_STRUCT m_time{};
  // The member the exchange binds, for the recordset's dirty and null marks.
  void* Member();
};

class CRecordsetEx : public CRecordset {
 public:
  explicit CRecordsetEx(CODBC* base);
  CRecordsetEx(CODBC* base, CDatabase* db);
  ~CRecordsetEx() override;

  BOOL Open(UINT openType = AFX_DB_USE_DEFAULT_TYPE, const char* sql = nullptr, DWORD options = none) override;
  void Close() override;

  void InitBuffer();
  void ReleaseBuffer();
  // 1, or 0 (nothing changed) when the base has no such field.
  int AddParamByName(const char* name);
  void SetParamValues(CRecBase* record);
  int SetParamValueByName(const char* name, const char* value);
  void ResetParams();
  void DoFieldExchange(CFieldExchange* pFX) override;

  static CODBCValueBuffer* NewBufferByType(const CFieldBase* field);
  static void DeleteBufferByType(CODBCValueBuffer* buffer, char type);
  static void TransferByType(CFieldExchange* pFX, CODBCValueBuffer* buffer, const CFieldBase* field);

  // The current row into `record` (values of fields without a buffer null).
  void UpdateRecord(CRecBase* record);
  // `record` into the buffers before Update: flag 0x80 writes every field
  // (a field the record lacks as NULL), else only modified values.
  void FillBuffer(CRecBase* record, DWORD flags);

  CODBCValueBuffer* GetBuffer(WORD no);
  int GetParamCount() const { return static_cast<int>(m_params.size()); }

 protected:
  void PreBindFields() override;

 private:
  static void StoreValue(CODBCValueBuffer* buffer, CRecBase* record, WORD no);
  CODBC* m_pBase;
  std::map<WORD, CODBCValueBuffer*> m_buffers;
  std::vector<CFieldBase*> m_params;
  std::vector<CODBCValueBuffer*> m_paramBuffers;
};

class CGetCountSet : public CRecordset {
 public:
  explicit CGetCountSet(CODBC* base);
  // The row count of the base's tables under its filter; -1 on failure.
  LONG GetCount();
  CString GetDefaultConnect() override { return "ODBC;DSN="; }
  CString GetDefaultSQL() override { return ""; }
  void DoFieldExchange(CFieldExchange* pFX) override;

  LONG m_nCount = 0;

 protected:
  void PreBindFields() override;

 private:
  CODBC* m_pBase;
  CString m_strColumn;
};
