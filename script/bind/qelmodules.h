// The tables the database modules register from, in registration order
// (the generated argument tests walk them).
#pragma once

#include <cstddef>

#include "script/bind/bindcall.h"

extern const BindConstant QELGlobalConstants[];
extern const size_t QELGlobalConstantCount;
extern const BindFunction QELGlobalFunctions[];
extern const size_t QELGlobalFunctionCount;
extern const BindFunction QELConnectFunctions[];
extern const size_t QELConnectFunctionCount;
extern const BindFunction QELClientFunctions[];
extern const size_t QELClientFunctionCount;

// The QELClient functions over several tables, registered by QELClient's
// registration after its own.
extern const BindFunction QELClientMultiFunctions[];
extern const size_t QELClientMultiFunctionCount;
void RegisterQELClientMulti(ScriptEnvironment* env);
extern const BindFunction QELRecordFunctions[];
extern const size_t QELRecordFunctionCount;
extern const BindFunction QELFieldFunctions[];
extern const size_t QELFieldFunctionCount;
extern const BindFunction QELRDFieldFunctions[];
extern const size_t QELRDFieldFunctionCount;
extern const BindFunction QELHelperFunctions[];
extern const size_t QELHelperFunctionCount;
// The client functions over index walks, base information, aliases and
// record imports, registered by QELClient's registration.
extern const BindFunction QELClientInfoFunctions[];
extern const size_t QELClientInfoFunctionCount;
void RegisterQELClientInfo(ScriptEnvironment* env);
extern const BindFunction QELMultiQueryFunctions[];
extern const size_t QELMultiQueryFunctionCount;
