// Standard library modules whose functions are not built yet: their entries
// keep their place in the module table and register nothing.
#include "script/lib/libmodules.h"

void RegisterJYIni(ScriptEnvironment*) {}
