// Registration of the file-transfer, message-server and metadata-search
// modules from their tables. The message server's file find module comes
// first in the module table, so its finddata functions and constants are
// the ones defined; the file-transfer module's identical ones leave them.
#include <string>
#include <vector>

#include "script/bind/bindings.h"
#include "script/bind/clientholders.h"

namespace {

void Register(const char* module, ScriptEnvironment* env) {
  size_t count = 0;
  const BindModuleTable* tables = ClientModuleTables(count);
  for (size_t i = 0; i < count; ++i) {
    if (std::string(tables[i].module) != module) continue;
    DefineConstants(tables[i].constants, tables[i].constantCount, env);
    DefineFunctions(tables[i].functions, tables[i].functionCount, env);
    return;
  }
}

}  // namespace

const BindModuleTable* ClientModuleTables(size_t& count) {
  static const std::vector<BindModuleTable> tables = [] {
    std::vector<BindModuleTable> all = {
        {"PLYPLYClient", nullptr, 0, PLYClientFunctions, PLYClientFunctionCount},
        {"PLYPLYFileFind", FileAttribConstants, FileAttribConstantCount, PLYFileFindFunctions,
         PLYFileFindFunctionCount},
        {"GAVGVClient", nullptr, 0, GVClientFunctions, GVClientFunctionCount},
        {"GAVGAVFileFind", FileAttribConstants, FileAttribConstantCount, GAVFileFindFunctions,
         GAVFileFindFunctionCount},
        {"GAVGAVFileInfo", nullptr, 0, GAVFileInfoFunctions, GAVFileInfoFunctionCount},
        {"RYNRYClient", nullptr, 0, RYClientFunctions, RYClientFunctionCount},
    };
    all.insert(all.end(), RYObjectModules, RYObjectModules + RYObjectModuleCount);
    all.push_back({"RYNRYHtmlCoder", nullptr, 0, RYHtmlCoderFunctions, RYHtmlCoderFunctionCount});
    return all;
  }();
  count = tables.size();
  return tables.data();
}

void RegisterPLYPLYClient(ScriptEnvironment* env) { Register("PLYPLYClient", env); }
void RegisterPLYPLYFileFind(ScriptEnvironment* env) { Register("PLYPLYFileFind", env); }
void RegisterGAVGVClient(ScriptEnvironment* env) { Register("GAVGVClient", env); }
void RegisterGAVGAVFileFind(ScriptEnvironment* env) { Register("GAVGAVFileFind", env); }
void RegisterGAVGAVFileInfo(ScriptEnvironment* env) { Register("GAVGAVFileInfo", env); }
void RegisterRYNRYClient(ScriptEnvironment* env) { Register("RYNRYClient", env); }
void RegisterRYNRYEngineInfo(ScriptEnvironment* env) { Register("RYNRYEngineInfo", env); }
void RegisterRYNRYFFieldDef(ScriptEnvironment* env) { Register("RYNRYFFieldDef", env); }
void RegisterRYNRYField(ScriptEnvironment* env) { Register("RYNRYField", env); }
void RegisterRYNRYFieldSet(ScriptEnvironment* env) { Register("RYNRYFieldSet", env); }
void RegisterRYNRYHttpInfo(ScriptEnvironment* env) { Register("RYNRYHttpInfo", env); }
void RegisterRYNRYInfo(ScriptEnvironment* env) { Register("RYNRYInfo", env); }
void RegisterRYNRYRecord(ScriptEnvironment* env) { Register("RYNRYRecord", env); }
void RegisterRYNRYRecordSet(ScriptEnvironment* env) { Register("RYNRYRecordSet", env); }
void RegisterRYNRYResultItem(ScriptEnvironment* env) { Register("RYNRYResultItem", env); }
void RegisterRYNRYResultSet(ScriptEnvironment* env) { Register("RYNRYResultSet", env); }
void RegisterRYNRYSchInfo(ScriptEnvironment* env) { Register("RYNRYSchInfo", env); }
void RegisterRYNRYSchStatus(ScriptEnvironment* env) { Register("RYNRYSchStatus", env); }
void RegisterRYNRYHtmlCoder(ScriptEnvironment* env) { Register("RYNRYHtmlCoder", env); }
