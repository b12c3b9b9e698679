// Module table: every library module of the script language is one
// registration function; all of them are registered, in this fixed order,
// into the environment of each top-level run. The first module, OQGlobal,
// holds write and registerCFunction.
#pragma once

#include <string>

#include "script/engine/environment.h"

typedef void (*ModuleRegistration)(ScriptEnvironment* env);

struct ModuleEntry {
  const char* name;
  ModuleRegistration registration;
};

// The 58 modules in order, ended by an entry whose name and function are null.
extern const ModuleEntry ModuleTable[];

// Registers every module not yet marked in the environment; after each, a
// marker variable named like the module (value Null) is defined.
void RegisterAllModules(ScriptEnvironment* env);
// Registers the named module (any letter case). True when the name is a
// module (registered now or already marked), false for an unknown name.
bool AddModule(const std::string& name, ScriptEnvironment* env);

// Module OQGlobal: write and registerCFunction.
void RegisterOQGlobal(ScriptEnvironment* env);
