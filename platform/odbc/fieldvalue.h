// Inside the ODBC library only: moving the value of one exchanged field
// between its member variable and the driver, by the field's kind.
#pragma once

#include <string>

#include "platform/odbc/odbcapi.h"
#include "platform/odbc/fieldexchange.h"

namespace qelodbc {

// The member's value as bytes, for telling changed fields and restoring them.
std::string ValueBytes(const CFieldExchangeItem& item);
void RestoreValue(const CFieldExchangeItem& item, const std::string& bytes);
// The value a field holds while its status is null: empty text, zero.
void ClearValue(const CFieldExchangeItem& item);
// The value AddNew leaves in a field, chosen so that a value the caller
// assigns afterwards is seen as a change (zero and empty text included).
void SetPseudoNull(const CFieldExchangeItem& item);

// Reads column `column` of the fetched row into the member; false when the
// column is NULL (the member then holds ClearValue's value). `columnType` is
// the column's SQL type. Throws CDBException when the driver fails.
bool GetColumnData(SQLHDBC hdbc, SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT columnType,
                   const CFieldExchangeItem& item);

// A value copied out of its member for one statement, with its indicator.
struct CStagedValue {
  std::string data;
  SQLLEN indicator = 0;
  SQLSMALLINT cType = SQL_C_CHAR;
  SQLSMALLINT sqlType = SQL_VARCHAR;
  SQLULEN columnSize = 0;
  SQLSMALLINT digits = 0;
};

// Copies the member (or NULL) for sending to a column of `columnType`
// (0: the item's own SQL type).
void StageValue(const CFieldExchangeItem& item, bool null, SQLSMALLINT columnType, CStagedValue& out);
// Binds a staged value as input parameter `number`; `value` must stay in
// place until the statement has run. Throws CDBException.
void BindStaged(SQLHDBC hdbc, SQLHSTMT hstmt, SQLUSMALLINT number, CStagedValue& value);

}  // namespace qelodbc
