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
