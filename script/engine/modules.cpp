// The module table in its fixed order, the two registration operations and
// the marker variables that record a registered module.
#include "script/engine/modules.h"

#include <memory>
#include <vector>

#include "script/bind/bindings.h"
#include "script/engine/function.h"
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

namespace {

void RegisterEachModule(ScriptEnvironment* env) {
  for (const ModuleEntry* m = ModuleTable; m->name; ++m) {
    if (env->Exists(m->name)) continue;
    m->registration(env);
    DefineVariable(m->name, ScriptValue(), env, false);
  }
}

// What registering every module into an empty environment defines, made
// once per process (registrations only define names) and laid under each
// new environment as shared symbols, so a run makes none of them.
struct ModuleSymbols {
  std::unique_ptr<SharedSymbols> shared;  // null when a module holds an object: each run registers its own
  std::vector<std::string> markerKeys;

  ModuleSymbols() {
    ScriptEnvironment scratch;
    RegisterEachModule(&scratch);
    bool copyable = true;
    std::vector<std::pair<std::string, ScriptSymbol*>> symbols;
    scratch.ForEachSymbol([&](const std::string& key, ScriptSymbol* symbol) {
      if (symbol->IsVariable() && symbol->GetVariable()->IsObject()) copyable = false;
      ScriptItem* value = symbol->IsFunction() ? static_cast<ScriptItem*>(new FunctionValue(*symbol->GetFunction()))
                                               : new ScriptValue(*symbol->GetVariable());
      symbols.emplace_back(key, new ScriptSymbol(symbol->IsFunction() ? ScriptSymbol::KIND_FUNCTION
                                                                      : ScriptSymbol::KIND_VARIABLE,
                                                 symbol->GetName(), value));
    });
    shared = std::make_unique<SharedSymbols>(std::move(symbols));
    if (!copyable) shared.reset();  // no object is kept beyond the scratch run
    for (const ModuleEntry* m = ModuleTable; m->name; ++m) markerKeys.push_back(LowerName(m->name));
  }
};

ModuleSymbols& Modules() {
  static ModuleSymbols symbols;  // freed when the engine is unloaded
  return symbols;
}

}  // namespace

void RegisterAllModules(ScriptEnvironment* env) {
  if (!env) return;
  ModuleSymbols& modules = Modules();
  if (!modules.shared) {
    RegisterEachModule(env);
    return;
  }
  // A marker already there skips its whole module: that takes the long way.
  for (const std::string& key : modules.markerKeys) {
    if (env->HasKey(key)) {
      RegisterEachModule(env);
      return;
    }
  }
  // Names the environment defined already hide the modules' own, as
  // defining only the absent ones would leave them.
  env->SetShared(modules.shared.get());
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
