// The module table in its fixed order, the two registration operations and
// the marker variables that record a registered module.
#include "script/engine/modules.h"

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

// What registering every module into an empty environment defines, taken
// once per process (registrations only define names) and copied into each
// new environment without looking every name up again.
struct ModuleSymbols {
  std::vector<std::string> keys;  // ascending
  std::vector<std::string> names;
  std::vector<FunctionValue> functions;
  std::vector<bool> isFunction;
  std::vector<ScriptValue> values;
  std::vector<std::string> markerKeys;
  bool copyable = true;  // false when a module holds an object: each run registers its own

  ModuleSymbols() {
    ScriptEnvironment scratch;
    RegisterEachModule(&scratch);
    scratch.ForEachSymbol([this](const std::string& key, ScriptSymbol* symbol) {
      keys.push_back(key);
      names.push_back(symbol->GetName());
      isFunction.push_back(symbol->IsFunction());
      functions.push_back(symbol->IsFunction() ? *symbol->GetFunction() : FunctionValue(BuiltinFunction(nullptr)));
      values.push_back(symbol->IsVariable() ? *symbol->GetVariable() : ScriptValue());
      if (symbol->IsVariable() && symbol->GetVariable()->IsObject()) copyable = false;
    });
    if (!copyable) values.clear();  // no object is kept beyond the scratch run
    for (const ModuleEntry* m = ModuleTable; m->name; ++m) markerKeys.push_back(LowerName(m->name));
  }

  static ScriptSymbol* Make(size_t i, void* context) {
    auto* self = static_cast<ModuleSymbols*>(context);
    if (self->isFunction[i])
      return new ScriptSymbol(ScriptSymbol::KIND_FUNCTION, self->names[i], new FunctionValue(self->functions[i]));
    return new ScriptSymbol(ScriptSymbol::KIND_VARIABLE, self->names[i], new ScriptValue(self->values[i]));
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
  if (!modules.copyable) {
    RegisterEachModule(env);
    return;
  }
  // A marker already there skips its whole module: that takes the long way.
  for (const std::string& key : modules.markerKeys) {
    if (env->FindKey(key)) {
      RegisterEachModule(env);
      return;
    }
  }
  env->AddAbsentSorted(modules.keys, &ModuleSymbols::Make, &modules);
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
