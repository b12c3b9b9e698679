// Registration functions of the standard library modules (web objects,
// JavaScript, VBScript and C-library functions, arrays, maps, ini, ODBC,
// file search). Each defines its functions and constants without overwriting.
#pragma once

class ScriptEnvironment;

void RegisterASPRequest(ScriptEnvironment* env);
void RegisterASPResponse(ScriptEnvironment* env);
void RegisterASPServer(ScriptEnvironment* env);
void RegisterASPSession(ScriptEnvironment* env);
void RegisterJSGlobal(ScriptEnvironment* env);
void RegisterJSMath(ScriptEnvironment* env);
void RegisterJSString(ScriptEnvironment* env);
void RegisterVBSGlobal(ScriptEnvironment* env);
void RegisterVBSMath(ScriptEnvironment* env);
void RegisterVBSString(ScriptEnvironment* env);
void RegisterVBSDate(ScriptEnvironment* env);
void RegisterCStdIO(ScriptEnvironment* env);
void RegisterCStdLib(ScriptEnvironment* env);
void RegisterCString(ScriptEnvironment* env);
void RegisterCLLIO(ScriptEnvironment* env);
void RegisterJYGlobal(ScriptEnvironment* env);
void RegisterJYIni(ScriptEnvironment* env);
void RegisterJYArray(ScriptEnvironment* env);
void RegisterJYMap(ScriptEnvironment* env);
void RegisterADOConnection(ScriptEnvironment* env);
void RegisterADORecordset(ScriptEnvironment* env);
void RegisterMFCFileFind(ScriptEnvironment* env);

// Closes the descriptors and streams pages left open (engine shut-down).
void CloseScriptFiles();
