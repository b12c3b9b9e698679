// Holder classes of the database modules, shared by the modules that hand
// the same objects around (clients, logins, fields, records).
#pragma once

#include "dbcore/field/fielddef.h"
#include "dbcore/record/recbase.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbconnect.h"
#include "script/bind/bindcall.h"

typedef CBindHolderOf<CDBConnect, BIND_CONNECT> CConnectHolder;
typedef CBindHolderOf<CClientDB, BIND_CLIENT> CClientHolder;
typedef CBindHolderOf<CFieldBase, BIND_FIELD> CFieldHolder;
typedef CBindHolderOf<CRecBase, BIND_RECORD> CRecordHolder;
