// Record field exchange: a recordset's DoFieldExchange names its columns and
// parameters with the RFX_* functions below, each tying a column (or a "?"
// parameter of the statement) to a member variable. The recordset calls
// DoFieldExchange whenever it needs the list and then moves values between the
// members and the driver itself.
// Null is never an in-band value: it is the recordset's null status of the
// field, sent and received as the length indicator SQL_NULL_DATA.
#pragma once

#include <vector>

#include "platform/odbc/odbcapi.h"
#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CRecordset;

// A long value (text or binary of any length) in a memory block owned by the
// object. m_hData is null when there is no block; m_dwDataLength counts the
// bytes of the value.
class CLongBinary : public CObject {
  DECLARE_DYNAMIC(CLongBinary)
 public:
  CLongBinary();
  ~CLongBinary() override;
  CLongBinary(const CLongBinary&) = delete;
  CLongBinary& operator=(const CLongBinary&) = delete;

  // Replaces the value with a copy of `length` bytes (a block is kept even for
  // length 0). Throws CMemoryException when the block cannot be had.
  void Assign(const void* data, DWORD length);
  // Drops the block: m_hData null, m_dwDataLength 0.
  void Free();
  const BYTE* GetData() const { return static_cast<const BYTE*>(m_hData); }

  void* m_hData;
  DWORD m_dwDataLength;
};

// What one RFX_* call describes (filled by the RFX functions).
struct CFieldExchangeItem {
  enum Kind { text, longInt, shortInt, boolean, real, timestamp, longBinary };
  const char* name;
  Kind kind;
  void* value;
  int maxLength;        // text: the width given; others 0
  SQLSMALLINT sqlType;  // the SQL type to send the value as
  SQLSMALLINT cType;    // long binary: SQL_C_BINARY or SQL_C_DEFAULT
};

class CFieldExchange {
 public:
  // What the RFX calls that follow SetFieldType describe.
  enum FieldType { noFieldType = -1, outputColumn = 0, param = 1, inputParam = param };

  // Collects the items of a DoFieldExchange pass into the two lists.
  CFieldExchange(CRecordset* recordset, std::vector<CFieldExchangeItem>* columns,
                 std::vector<CFieldExchangeItem>* params);

  void SetFieldType(UINT fieldType) { m_nFieldType = fieldType; }
  // Called by the RFX functions; items of no field type are ignored.
  void Exchange(const CFieldExchangeItem& item);

  CRecordset* m_prs;
  UINT m_nFieldType;

 private:
  std::vector<CFieldExchangeItem>* m_columns;
  std::vector<CFieldExchangeItem>* m_params;
};

// Text up to any length is read whole; maxLength is the column size the value
// is sent with as a parameter (at least the value's own length).
void RFX_Text(CFieldExchange* pFX, const char* name, CString& value, int maxLength = 255,
              int columnType = SQL_VARCHAR, short scale = 0);
void RFX_Long(CFieldExchange* pFX, const char* name, LONG& value);
// A small integer held in a 32-bit int, so values beyond 16 bits arrive as they are.
void RFX_Int(CFieldExchange* pFX, const char* name, int& value);
void RFX_Bool(CFieldExchange* pFX, const char* name, BOOL& value);
void RFX_Double(CFieldExchange* pFX, const char* name, double& value);
// Dates, times and timestamps all travel as a timestamp; a date sends its date
// part, a time its time part, to columns of those types.
void RFX_Date(CFieldExchange* pFX, const char* name, TIMESTAMP_STRUCT& value);
// cType SQL_C_DEFAULT takes the column's own kind: text columns (narrow, wide
// ones included) as text, every other column as binary.
void RFX_LongBinary(CFieldExchange* pFX, const char* name, CLongBinary& value,
                    SQLSMALLINT cType = SQL_C_BINARY);
