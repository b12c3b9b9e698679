// Object modules of the script bindings whose functions are not built yet:
// their entries keep their place in the module table and register nothing.
#include "script/bind/bindings.h"

void RegisterPLYPLYClient(ScriptEnvironment*) {}
void RegisterPLYPLYFileFind(ScriptEnvironment*) {}
void RegisterGAVGVClient(ScriptEnvironment*) {}
void RegisterGAVGAVFileFind(ScriptEnvironment*) {}
void RegisterGAVGAVFileInfo(ScriptEnvironment*) {}
void RegisterRYNRYClient(ScriptEnvironment*) {}
void RegisterRYNRYEngineInfo(ScriptEnvironment*) {}
void RegisterRYNRYFFieldDef(ScriptEnvironment*) {}
void RegisterRYNRYField(ScriptEnvironment*) {}
void RegisterRYNRYFieldSet(ScriptEnvironment*) {}
void RegisterRYNRYHttpInfo(ScriptEnvironment*) {}
void RegisterRYNRYInfo(ScriptEnvironment*) {}
void RegisterRYNRYRecord(ScriptEnvironment*) {}
void RegisterRYNRYRecordSet(ScriptEnvironment*) {}
void RegisterRYNRYResultItem(ScriptEnvironment*) {}
void RegisterRYNRYResultSet(ScriptEnvironment*) {}
void RegisterRYNRYSchInfo(ScriptEnvironment*) {}
void RegisterRYNRYSchStatus(ScriptEnvironment*) {}
void RegisterRYNRYHtmlCoder(ScriptEnvironment*) {}
