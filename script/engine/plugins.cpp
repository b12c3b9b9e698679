// Plug-in libraries: loading by resolved path and export lookup, through the
// platform's module functions.
#include "script/engine/plugins.h"

#include "platform/module.h"
#include "script/engine/engineconfig.h"
#include "script/engine/environment.h"

std::string PluginLibraryPath(const std::string& library, const ScriptEnvironment* env) {
  bool absolute = !library.empty() && (library[0] == '/' || library[0] == '\\');
  if (absolute || library.find(':') != std::string::npos) return ResolvePath(library, env);
  std::string folder = EngineModuleDirectory();
  if (folder.empty()) return ResolvePath(library, env);
  return FullPath(folder + library);
}

NativeFunction BindPluginFunction(const std::string& library, const std::string& symbol,
                                  const ScriptEnvironment* env) {
  std::string path = PluginLibraryPath(library, env);
  // A library loaded before only gains a load here; one loaded now is
  // unloaded again when it lacks the export, the other keeps its loads.
  HMODULE module = LoadLibraryEx(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return nullptr;
  FARPROC entry = GetProcAddress(module, symbol.c_str());
  if (!entry) {
    FreeLibrary(module);
    return nullptr;
  }
  // Through void (*)(): the export's real type is the calling form's.
  return reinterpret_cast<NativeFunction>(reinterpret_cast<void (*)()>(entry));
}
