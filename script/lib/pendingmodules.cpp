// Standard library modules whose functions are not built yet: their entries
// keep their place in the module table and register nothing.
#include "script/lib/libmodules.h"

void RegisterJSGlobal(ScriptEnvironment*) {}
void RegisterJSMath(ScriptEnvironment*) {}
void RegisterJSString(ScriptEnvironment*) {}
void RegisterVBSGlobal(ScriptEnvironment*) {}
void RegisterVBSMath(ScriptEnvironment*) {}
void RegisterVBSString(ScriptEnvironment*) {}
void RegisterVBSDate(ScriptEnvironment*) {}
void RegisterCStdIO(ScriptEnvironment*) {}
void RegisterCStdLib(ScriptEnvironment*) {}
void RegisterCString(ScriptEnvironment*) {}
void RegisterCLLIO(ScriptEnvironment*) {}
void RegisterJYGlobal(ScriptEnvironment*) {}
void RegisterJYIni(ScriptEnvironment*) {}
void RegisterJYArray(ScriptEnvironment*) {}
void RegisterJYMap(ScriptEnvironment*) {}
void RegisterADOConnection(ScriptEnvironment*) {}
void RegisterADORecordset(ScriptEnvironment*) {}
void RegisterMFCFileFind(ScriptEnvironment*) {}
