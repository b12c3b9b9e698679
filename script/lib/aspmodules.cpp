/*
 * Gives the four ASP registration functions empty bodies that define nothing.
 */
#include "script/lib/libmodules.h"
void RegisterASPRequest(ScriptEnvironment*) {}
void RegisterASPResponse(ScriptEnvironment*) {}
void RegisterASPServer(ScriptEnvironment*) {}
void RegisterASPSession(ScriptEnvironment*) {}
