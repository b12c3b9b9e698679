// The module table in its fixed order, the two registration operations and
// the marker variables that record a registered module.
#include "script/engine/modules.h"

#include "script/bind/bindings.h"
#include "script/lib/libmodules.h"

const ModuleEntry ModuleTable[] = {
    {"OQGlobal", RegisterOQGlobal},
    {"ASPRequest", RegisterASPRequest},
    {"ASPResponse", RegisterASPResponse},
    {"ASPServer", RegisterASPServer},
    {"ASPSession", RegisterASPSession},
    {"JSGlobal", RegisterJSGlobal},
    {"JSMath", RegisterJSMath},
    {"JSString", RegisterJSString},
    {"VBSGlobal", RegisterVBSGlobal},
    {"VBSMath", RegisterVBSMath},
    {"VBSString", RegisterVBSString},
    {"VBSDate", RegisterVBSDate},
    {"CStdIO", RegisterCStdIO},
    {"CStdLib", RegisterCStdLib},
    {"CString", RegisterCString},
    {"CLLIO", RegisterCLLIO},
    {"JYGlobal", RegisterJYGlobal},
    {"JYIni", RegisterJYIni},
    {"JYArray", RegisterJYArray},
    {"JYMap", RegisterJYMap},
    {"ADOConnection", RegisterADOConnection},
    {"ADORecordset", RegisterADORecordset},
    {"QELGlobal", RegisterQELGlobal},
    {"QELConnect", RegisterQELConnect},
    {"QELClient", RegisterQELClient},
    {"QELMultiQuery", RegisterQELMultiQuery},
    {"QELRecord", RegisterQELRecord},
    {"QELField", RegisterQELField},
    {"QELRDField", RegisterQELRDField},
    {"QELHelper", RegisterQELHelper},
    {"MFCFileFind", RegisterMFCFileFind},
    {"ZORGlobal", RegisterZORGlobal},
    {"ZORZORClient", RegisterZORZORClient},
    {"ZORZORClientEx", RegisterZORZORClientEx},
    {"MAILMailMessage", RegisterMAILMailMessage},
    {"MAILSMTP", RegisterMAILSMTP},
    {"MAILPOP3", RegisterMAILPOP3},
    {"NEWSNewsMessage", RegisterNEWSNewsMessage},
    {"NEWSNewsContent", RegisterNEWSNewsContent},
    {"PLYPLYClient", RegisterPLYPLYClient},
    {"PLYPLYFileFind", RegisterPLYPLYFileFind},
    {"GAVGVClient", RegisterGAVGVClient},
    {"GAVGAVFileFind", RegisterGAVGAVFileFind},
    {"GAVGAVFileInfo", RegisterGAVGAVFileInfo},
    {"RYNRYClient", RegisterRYNRYClient},
    {"RYNRYEngineInfo", RegisterRYNRYEngineInfo},
    {"RYNRYFFieldDef", RegisterRYNRYFFieldDef},
    {"RYNRYField", RegisterRYNRYField},
    {"RYNRYFieldSet", RegisterRYNRYFieldSet},
    {"RYNRYHttpInfo", RegisterRYNRYHttpInfo},
    {"RYNRYInfo", RegisterRYNRYInfo},
    {"RYNRYRecord", RegisterRYNRYRecord},
    {"RYNRYRecordSet", RegisterRYNRYRecordSet},
    {"RYNRYResultItem", RegisterRYNRYResultItem},
    {"RYNRYResultSet", RegisterRYNRYResultSet},
    {"RYNRYSchInfo", RegisterRYNRYSchInfo},
    {"RYNRYSchStatus", RegisterRYNRYSchStatus},
    {"RYNRYHtmlCoder", RegisterRYNRYHtmlCoder},
    {nullptr, nullptr},
};

void RegisterAllModules(ScriptEnvironment* env) {
  if (!env) return;
  for (const ModuleEntry* m = ModuleTable; m->name; ++m) {
    if (env->Exists(m->name)) continue;
    m->registration(env);
    DefineVariable(m->name, ScriptValue(), env, false);
  }
}

bool AddModule(const std::string& name, ScriptEnvironment* env) {
  std::string key = LowerName(name);
  for (const ModuleEntry* m = ModuleTable; m->name; ++m) {
    if (LowerName(m->name) != key) continue;
    if (env && !env->Exists(name)) {
      m->registration(env);
      DefineVariable(name, ScriptValue(), env, false);
    }
    return true;
  }
  return false;
}
