// The ODBC database classes in one include: CDatabase, CRecordset with record
// field exchange, CDBException, CODBCFieldInfo, CLongBinary.
#pragma once

#include "platform/odbc/database.h"
#include "platform/odbc/dbexception.h"
#include "platform/odbc/fieldexchange.h"
#include "platform/odbc/recordset.h"
