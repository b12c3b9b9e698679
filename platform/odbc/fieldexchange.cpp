// The RFX functions, CLongBinary, and the per-kind moves of a field's value
// between its member and the driver (fieldvalue.h).
#include "platform/odbc/fieldexchange.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/odbc/database.h"
#include "platform/odbc/dbexception.h"
#include "platform/odbc/fieldvalue.h"

// Describes a recordset's members as exchange items and moves their values to and from ODBC. An
// RFX call wraps a member's address, kind and ODBC types in an item, and CFieldExchange files it
// under columns or parameters according to the current field type. GetColumnData later fills the
// member from a fetched row. In the other direction StageValue copies the member into a
// CStagedValue, which BindStaged then ties to a statement parameter. ValueBytes and RestoreValue
// save a member and put it back.
IMPLEMENT_DYNAMIC(CLongBinary, CObject)

CLongBinary::CLongBinary() : m_hData(nullptr), m_dwDataLength(0) {}

CLongBinary::~CLongBinary() { Free(); }

// The new block is allocated and filled before the old one is freed. A failed allocation therefore
// leaves the former value intact, and data may even point into the block being replaced.
void CLongBinary::Assign(const void* data, DWORD length) {
  // A zero length still gets a one-byte block, because a null m_hData means a missing value and
  // not an empty one.
  void* block = malloc(length != 0 ? length : 1);
  if (block == nullptr) AfxThrowMemoryException();
  if (length != 0) memcpy(block, data, length);
  Free();
  m_hData = block;
  m_dwDataLength = length;
}

// Can be called repeatedly: free accepts null, and the members are reset so that the destructor
// does not release the block twice.
void CLongBinary::Free() {
  free(m_hData);
  m_hData = nullptr;
  m_dwDataLength = 0;
}

// Starts with noFieldType, so items are dropped until a field type is set. Both lists belong to
// the caller, and either may be null when that kind is not wanted.
CFieldExchange::CFieldExchange(CRecordset* recordset, std::vector<CFieldExchangeItem>* columns,
                               std::vector<CFieldExchangeItem>* params)
    : m_prs(recordset), m_nFieldType(noFieldType), m_columns(columns), m_params(params) {}

void CFieldExchange::Exchange(const CFieldExchangeItem& item) {
  if (m_nFieldType == outputColumn) {
    if (m_columns != nullptr) m_columns->push_back(item);
  } else if (m_nFieldType == inputParam) {
    if (m_params != nullptr) m_params->push_back(item);
  }
}

namespace {

// The item keeps the address of the member, not its value. The member must stay alive and in place
// for as long as the collected items are used.
void Add(CFieldExchange* pFX, const char* name, CFieldExchangeItem::Kind kind, void* value, int maxLength,
         SQLSMALLINT sqlType, SQLSMALLINT cType) {
  if (pFX == nullptr) return;
  CFieldExchangeItem item{name, kind, value, maxLength, sqlType, cType};
  pFX->Exchange(item);
}

}  // namespace

// The last argument is ignored. maxLength does not limit what GetColumnData reads; StageValue uses
// it as a lower bound for the parameter's column size.
void RFX_Text(CFieldExchange* pFX, const char* name, CString& value, int maxLength, int columnType, short) {
  Add(pFX, name, CFieldExchangeItem::text, &value, maxLength, static_cast<SQLSMALLINT>(columnType), SQL_C_CHAR);
}

void RFX_Long(CFieldExchange* pFX, const char* name, LONG& value) {
  Add(pFX, name, CFieldExchangeItem::longInt, &value, 0, SQL_INTEGER, SQL_C_SLONG);
}

// The kind is called shortInt, but the member is an int and travels as a 32-bit SQL_C_SLONG, so
// its values are not cut to 16 bits.
void RFX_Int(CFieldExchange* pFX, const char* name, int& value) {
  Add(pFX, name, CFieldExchangeItem::shortInt, &value, 0, SQL_INTEGER, SQL_C_SLONG);
}

void RFX_Bool(CFieldExchange* pFX, const char* name, BOOL& value) {
  Add(pFX, name, CFieldExchangeItem::boolean, &value, 0, SQL_BIT, SQL_C_BIT);
}

void RFX_Double(CFieldExchange* pFX, const char* name, double& value) {
  Add(pFX, name, CFieldExchangeItem::real, &value, 0, SQL_DOUBLE, SQL_C_DOUBLE);
}

// The types given here are the timestamp ones; StageValue changes to a date or time parameter when
// the actual column has such a type.
void RFX_Date(CFieldExchange* pFX, const char* name, TIMESTAMP_STRUCT& value) {
  Add(pFX, name, CFieldExchangeItem::timestamp, &value, 0, SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP);
}

// With SQL_C_DEFAULT as cType the choice between text and binary waits until the column's type is
// known, see LongCType.
void RFX_LongBinary(CFieldExchange* pFX, const char* name, CLongBinary& value, SQLSMALLINT cType) {
  Add(pFX, name, CFieldExchangeItem::longBinary, &value, 0, SQL_LONGVARBINARY, cType);
}

namespace qelodbc {

namespace {

bool IsTextType(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
      return true;
    default:
      return false;
  }
}

bool IsBinaryType(SQLSMALLINT sqlType) {
  return sqlType == SQL_BINARY || sqlType == SQL_VARBINARY || sqlType == SQL_LONGVARBINARY;
}

// Wide column types are sent as their narrow kind: the bytes are GBK, and a
// wide parameter type would make the driver convert them.
SQLSMALLINT NarrowType(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_WCHAR: return SQL_CHAR;
    case SQL_WVARCHAR: return SQL_VARCHAR;
    case SQL_WLONGVARCHAR: return SQL_LONGVARCHAR;
    default: return sqlType;
  }
}

// The C type a long value travels as: SQL_C_DEFAULT follows the column.
SQLSMALLINT LongCType(const CFieldExchangeItem& item, SQLSMALLINT columnType) {
  // An explicit C type wins over the column. Otherwise a text column is read as SQL_C_CHAR and a
  // column of another type as raw bytes.
  if (item.cType != SQL_C_DEFAULT) return item.cType;
  return IsTextType(columnType) ? SQL_C_CHAR : SQL_C_BINARY;
}

[[noreturn]] void Fail(SQLRETURN rc, SQLHDBC hdbc, SQLHSTMT hstmt) { AfxThrowDBException(rc, hdbc, hstmt); }

// Reads a value of any length in pieces, the first of `piece` bytes and each
// further one as large as what came so far; false for NULL.
bool GetLong(SQLHDBC hdbc, SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT cType, std::string& out,
             SQLLEN piece) {
  out.clear();
  // For SQL_C_CHAR the driver ends each piece with a zero byte, so a piece of 1024 bytes carries
  // at most 1023 bytes of data. Binary pieces have no terminator.
  const SQLLEN terminator = cType == SQL_C_CHAR ? 1 : 0;
  std::string buffer(static_cast<size_t>(piece), '\0');
  for (bool first = true;; first = false) {
    SQLLEN indicator = 0;
    SQLRETURN rc;
    // On a statement running asynchronously the same call has to be repeated with the same
    // arguments until it completes.
    do {
      rc = SQLGetData(hstmt, column, cType, buffer.data(), piece, &indicator);
    } while (rc == SQL_STILL_EXECUTING);
    if (rc == SQL_NO_DATA) return true;  // nothing (more) to read: the value is complete
    if (!SQL_SUCCEEDED(rc)) Fail(rc, hdbc, hstmt);
    // NULL can only show on the first piece; after that some data has already arrived, so the
    // value counts as present.
    if (indicator == SQL_NULL_DATA) return !first;
    SQLLEN got = indicator;
    // The indicator tells what was left before this call, or SQL_NO_TOTAL, not what fitted. For a
    // text of 3000 bytes and a piece of 1024 the first call reports 3000 and 1023 are taken; the
    // second, with a piece of 2048, reports 1977 and takes them all.
    if (rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > piece - terminator)) {
      got = piece - terminator;
    }
    if (got < 0) got = 0;
    out.append(buffer.data(), static_cast<size_t>(got));
    if (rc == SQL_SUCCESS) return true;
    // Doubling keeps the number of calls small for large values, and growth stops once a piece
    // reaches 4 MB (1 << 22).
    if (piece < (1 << 22)) {
      piece *= 2;
      buffer.resize(static_cast<size_t>(piece));
    }
  }
}

// T must have exactly the layout cType stands for, since the driver writes a fixed-size value
// straight into it. A false result means NULL, and value is then not to be relied on.
template <typename T>
bool GetFixed(SQLHDBC hdbc, SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT cType, T& value) {
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(hstmt, column, cType, &value, sizeof value, &indicator);
  if (!SQL_SUCCEEDED(rc)) Fail(rc, hdbc, hstmt);
  return indicator != SQL_NULL_DATA;
}

template <typename T>
std::string Bytes(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A byte string of the wrong size leaves the value as it was.
template <typename T>
void FromBytes(const std::string& bytes, T& value) {
  if (bytes.size() == sizeof value) memcpy(&value, bytes.data(), sizeof value);
}

}  // namespace

// Takes a snapshot of the member that RestoreValue can read back. Numbers are copied bit for bit,
// so 0.0 and -0.0 give different snapshots although they compare equal as doubles.
std::string ValueBytes(const CFieldExchangeItem& item) {
  switch (item.kind) {
    case CFieldExchangeItem::text: {
      const CString& s = *static_cast<CString*>(item.value);
      return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
    }
    case CFieldExchangeItem::longInt: return Bytes(*static_cast<LONG*>(item.value));
    case CFieldExchangeItem::shortInt: return Bytes(*static_cast<int*>(item.value));
    case CFieldExchangeItem::boolean: return Bytes(*static_cast<BOOL*>(item.value));
    case CFieldExchangeItem::real: return Bytes(*static_cast<double*>(item.value));
    case CFieldExchangeItem::timestamp: {
      const TIMESTAMP_STRUCT& t = *static_cast<TIMESTAMP_STRUCT*>(item.value);
      // Field by field: the struct has padding bytes.
      char b[16];
      // Six two-byte fields and the four-byte fraction fill the 16 bytes; RestoreValue reads them
      // from the same offsets, so the two must change together.
      memcpy(b, &t.year, 2);
      memcpy(b + 2, &t.month, 2);
      memcpy(b + 4, &t.day, 2);
      memcpy(b + 6, &t.hour, 2);
      memcpy(b + 8, &t.minute, 2);
      memcpy(b + 10, &t.second, 2);
      memcpy(b + 12, &t.fraction, 4);
      return std::string(b, sizeof b);
    }
    case CFieldExchangeItem::longBinary: {
      const CLongBinary& v = *static_cast<CLongBinary*>(item.value);
      // A missing block and an empty one differ: a marker byte comes first.
      if (v.m_hData == nullptr) return std::string(1, '\0');
      // A block holding "ab" becomes three bytes, 1 'a' 'b'; an empty block is the single byte 1,
      // and a missing one the single byte 0.
      return std::string("\1", 1) + std::string(reinterpret_cast<const char*>(v.GetData()), v.m_dwDataLength);
    }
  }
  return std::string();
}

// Expects bytes made by ValueBytes for an item of the same kind. Numbers and timestamps whose size
// does not match are left unchanged.
void RestoreValue(const CFieldExchangeItem& item, const std::string& bytes) {
  switch (item.kind) {
    case CFieldExchangeItem::text:
      *static_cast<CString*>(item.value) = CString(bytes.data(), static_cast<int>(bytes.size()));
      break;
    case CFieldExchangeItem::longInt: FromBytes(bytes, *static_cast<LONG*>(item.value)); break;
    case CFieldExchangeItem::shortInt: FromBytes(bytes, *static_cast<int*>(item.value)); break;
    case CFieldExchangeItem::boolean: FromBytes(bytes, *static_cast<BOOL*>(item.value)); break;
    case CFieldExchangeItem::real: FromBytes(bytes, *static_cast<double*>(item.value)); break;
    case CFieldExchangeItem::timestamp: {
      if (bytes.size() != 16) break;
      TIMESTAMP_STRUCT& t = *static_cast<TIMESTAMP_STRUCT*>(item.value);
      const char* b = bytes.data();
      memcpy(&t.year, b, 2);
      memcpy(&t.month, b + 2, 2);
      memcpy(&t.day, b + 4, 2);
      memcpy(&t.hour, b + 6, 2);
      memcpy(&t.minute, b + 8, 2);
      memcpy(&t.second, b + 10, 2);
      memcpy(&t.fraction, b + 12, 4);
      break;
    }
    case CFieldExchangeItem::longBinary: {
      CLongBinary& v = *static_cast<CLongBinary*>(item.value);
      if (bytes.empty() || bytes[0] == '\0') {
        v.Free();
      } else {
        // The marker byte is skipped. A lone marker 1 gives length 0, for which Assign still makes
        // a block, so an empty value does not come back as a missing one.
        v.Assign(bytes.data() + 1, static_cast<DWORD>(bytes.size() - 1));
      }
      break;
    }
  }
}

// The cleared value alone does not say NULL: 0 or an empty text can be real data. That is why
// GetColumnData returns a flag and StageValue takes one.
void ClearValue(const CFieldExchangeItem& item) {
  switch (item.kind) {
    case CFieldExchangeItem::text: static_cast<CString*>(item.value)->Empty(); break;
    case CFieldExchangeItem::longInt: *static_cast<LONG*>(item.value) = 0; break;
    case CFieldExchangeItem::shortInt: *static_cast<int*>(item.value) = 0; break;
    case CFieldExchangeItem::boolean: *static_cast<BOOL*>(item.value) = FALSE; break;
    case CFieldExchangeItem::real: *static_cast<double*>(item.value) = 0; break;
    case CFieldExchangeItem::timestamp: *static_cast<TIMESTAMP_STRUCT*>(item.value) = TIMESTAMP_STRUCT{}; break;
    case CFieldExchangeItem::longBinary: static_cast<CLongBinary*>(item.value)->Free(); break;
  }
}

void SetPseudoNull(const CFieldExchangeItem& item) {
  // Values nobody assigns by chance; only for noticing a change, never sent.
  switch (item.kind) {
    case CFieldExchangeItem::longInt: *static_cast<LONG*>(item.value) = 0x4a4d4120; break;
    case CFieldExchangeItem::shortInt: *static_cast<int*>(item.value) = 0x7EE4; break;
    // Neither FALSE nor TRUE, so a later assignment of either one shows as a change.
    case CFieldExchangeItem::boolean: *static_cast<BOOL*>(item.value) = 2; break;
    case CFieldExchangeItem::real: *static_cast<double*>(item.value) = -9.123e19; break;
    case CFieldExchangeItem::timestamp: {
      TIMESTAMP_STRUCT& t = *static_cast<TIMESTAMP_STRUCT*>(item.value);
      // Month, day and hour 99 do not exist in a real timestamp.
      t.year = t.month = t.day = t.hour = t.minute = t.second = 99;
      t.fraction = 0;
      break;
    }
    // Text and long binary members have no special value and are simply emptied.
    default: ClearValue(item); break;
  }
}

// Returns false for NULL and clears the member. A failed read throws before the member is touched.
// Call it once per column and row: SQLGetData hands out a text or binary value a single time, and
// a repeated read would look like an empty value that is present. Many drivers also want the
// columns in ascending order.
bool GetColumnData(SQLHDBC hdbc, SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT columnType,
                   const CFieldExchangeItem& item) {
  bool present = false;
  switch (item.kind) {
    case CFieldExchangeItem::text: {
      std::string text;
      present = GetLong(hdbc, hstmt, column, SQL_C_CHAR, text, 1024);
      *static_cast<CString*>(item.value) = CString(text.data(), static_cast<int>(text.size()));
      break;
    }
    case CFieldExchangeItem::longInt: {
      // The driver writes into a SQLINTEGER, the size SQL_C_SLONG calls for, and the assignment
      // then converts to the member's own type.
      SQLINTEGER v = 0;
      present = GetFixed(hdbc, hstmt, column, SQL_C_SLONG, v);
      *static_cast<LONG*>(item.value) = v;
      break;
    }
    case CFieldExchangeItem::shortInt: {
      SQLINTEGER v = 0;
      present = GetFixed(hdbc, hstmt, column, SQL_C_SLONG, v);
      *static_cast<int*>(item.value) = v;
      break;
    }
    case CFieldExchangeItem::boolean: {
      // SQL_C_BIT delivers a single byte, so it goes through a local of that size before it
      // becomes a BOOL.
      unsigned char v = 0;
      present = GetFixed(hdbc, hstmt, column, SQL_C_BIT, v);
      *static_cast<BOOL*>(item.value) = v != 0;
      break;
    }
    case CFieldExchangeItem::real: {
      double v = 0;
      present = GetFixed(hdbc, hstmt, column, SQL_C_DOUBLE, v);
      *static_cast<double*>(item.value) = v;
      break;
    }
    case CFieldExchangeItem::timestamp: {
      TIMESTAMP_STRUCT v{};
      present = GetFixed(hdbc, hstmt, column, SQL_C_TYPE_TIMESTAMP, v);
      *static_cast<TIMESTAMP_STRUCT*>(item.value) = v;
      break;
    }
    case CFieldExchangeItem::longBinary: {
      std::string bytes;
      present = GetLong(hdbc, hstmt, column, LongCType(item, columnType), bytes, 65536);
      CLongBinary& v = *static_cast<CLongBinary*>(item.value);
      // A present value of no bytes still gets a block through Assign; just NULL leaves m_hData
      // null.
      if (present) {
        v.Assign(bytes.data(), static_cast<DWORD>(bytes.size()));
      } else {
        v.Free();
      }
      break;
    }
  }
  if (!present) ClearValue(item);
  return present;
}

// Copies the member together with the types and sizes that SQLBindParameter needs, so later
// changes to the member do not reach the staged value. The reset at the start removes the digits
// and indicator of an earlier use.
void StageValue(const CFieldExchangeItem& item, bool null, SQLSMALLINT columnType, CStagedValue& out) {
  out = CStagedValue();
  switch (item.kind) {
    case CFieldExchangeItem::text: {
      const CString& s = *static_cast<CString*>(item.value);
      out.data.assign(s.GetString(), static_cast<size_t>(s.GetLength()));
      out.cType = SQL_C_CHAR;
      // A text column decides the parameter type. For another column type, or an unknown one, the
      // type from the RFX call is used, narrowed in the same way.
      out.sqlType = NarrowType(IsTextType(columnType) ? columnType : item.sqlType);
      // The largest of the three counts: 5 bytes with maxLength 255 give 255, 300 bytes give 300,
      // and an empty text with no maxLength gives 1, because a driver may refuse a column size of
      // 0.
      out.columnSize = std::max<SQLULEN>({out.data.size(), 1, item.maxLength > 0 ? SQLULEN(item.maxLength) : 1});
      break;
    }
    case CFieldExchangeItem::longInt:
    case CFieldExchangeItem::shortInt: {
      SQLINTEGER v = item.kind == CFieldExchangeItem::longInt ? *static_cast<LONG*>(item.value)
                                                             : *static_cast<int*>(item.value);
      out.data = Bytes(v);
      out.cType = SQL_C_SLONG;
      out.sqlType = SQL_INTEGER;
      // The digits of the largest value, 2147483647.
      out.columnSize = 10;
      break;
    }
    case CFieldExchangeItem::boolean: {
      unsigned char v = *static_cast<BOOL*>(item.value) ? 1 : 0;
      out.data = Bytes(v);
      out.cType = SQL_C_BIT;
      out.sqlType = SQL_BIT;
      out.columnSize = 1;
      break;
    }
    case CFieldExchangeItem::real: {
      out.data = Bytes(*static_cast<double*>(item.value));
      out.cType = SQL_C_DOUBLE;
      out.sqlType = SQL_DOUBLE;
      out.columnSize = 15;
      break;
    }
    case CFieldExchangeItem::timestamp: {
      const TIMESTAMP_STRUCT& t = *static_cast<TIMESTAMP_STRUCT*>(item.value);
      // The column may report its type with the ODBC 3 or the older ODBC 2 code, so both are
      // tested, here and for times. The sizes are display lengths: 10 for yyyy-mm-dd and 8 for
      // hh:mm:ss.
      if (columnType == SQL_TYPE_DATE || columnType == SQL_DATE) {
        DATE_STRUCT d{t.year, t.month, t.day};
        out.data = Bytes(d);
        out.cType = SQL_C_TYPE_DATE;
        out.sqlType = SQL_TYPE_DATE;
        out.columnSize = 10;
      } else if (columnType == SQL_TYPE_TIME || columnType == SQL_TIME) {
        TIME_STRUCT d{t.hour, t.minute, t.second};
        out.data = Bytes(d);
        out.cType = SQL_C_TYPE_TIME;
        out.sqlType = SQL_TYPE_TIME;
        out.columnSize = 8;
      } else {
        out.data = Bytes(t);
        out.cType = SQL_C_TYPE_TIMESTAMP;
        out.sqlType = SQL_TYPE_TIMESTAMP;
        // yyyy-mm-dd hh:mm:ss takes 19 characters. The fraction counts billionths of a second, so
        // a non-zero one adds a point and nine digits, 29 in total.
        out.columnSize = t.fraction != 0 ? 29 : 19;
        out.digits = t.fraction != 0 ? 9 : 0;
      }
      break;
    }
    case CFieldExchangeItem::longBinary: {
      const CLongBinary& v = *static_cast<CLongBinary*>(item.value);
      if (v.m_hData != nullptr) out.data.assign(reinterpret_cast<const char*>(v.GetData()), v.m_dwDataLength);
      // A column type of 0 means unknown, and the item's own type stands in.
      SQLSMALLINT column = columnType != 0 ? columnType : item.sqlType;
      out.cType = LongCType(item, column);
      // The SQL type has to agree with the C type chosen above: a column from the other family is
      // replaced by the long type of the matching one.
      if (out.cType == SQL_C_CHAR) {
        out.sqlType = IsTextType(column) ? NarrowType(column) : SQL_LONGVARCHAR;
      } else {
        out.sqlType = IsBinaryType(column) ? column : SQL_LONGVARBINARY;
      }
      out.columnSize = std::max<SQLULEN>(out.data.size(), 1);
      break;
    }
  }
  // The length is given explicitly because data carries no terminator and may contain zero bytes.
  // The null flag alone decides about NULL, whatever the member holds.
  out.indicator = null ? SQL_NULL_DATA : static_cast<SQLLEN>(out.data.size());
}

// SQLBindParameter stores the addresses of the data and the indicator, and the driver reads them
// when the statement is executed. The staged value must therefore stay alive, unmoved and
// unchanged until then; a growing vector of staged values would leave the driver with stale
// pointers. Parameter numbers start at 1.
void BindStaged(SQLHDBC hdbc, SQLHSTMT hstmt, SQLUSMALLINT number, CStagedValue& value) {
  SQLRETURN rc = SQLBindParameter(hstmt, number, SQL_PARAM_INPUT, value.cType, value.sqlType, value.columnSize,
                                  value.digits, value.data.data(), static_cast<SQLLEN>(value.data.size()),
                                  &value.indicator);
  if (!SQL_SUCCEEDED(rc)) Fail(rc, hdbc, hstmt);
}

}  // namespace qelodbc
