// Object modules of the script bindings whose functions are not built yet:
// their entries keep their place in the module table and register nothing.
#include "script/bind/bindings.h"

void RegisterQELMultiQuery(ScriptEnvironment*) {}
void RegisterQELRecord(ScriptEnvironment*) {}
void RegisterQELField(ScriptEnvironment*) {}
void RegisterQELRDField(ScriptEnvironment*) {}
void RegisterQELHelper(ScriptEnvironment*) {}
