// Plug-in libraries: loading by resolved path and export lookup.
#include "script/engine/plugins.h"

#include <dlfcn.h>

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
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  bool loadedHere = false;
  if (!handle) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    loadedHere = true;
  }
  if (!handle) return nullptr;
  void* entry = dlsym(handle, symbol.c_str());
  if (!entry && loadedHere) dlclose(handle);
  return reinterpret_cast<NativeFunction>(entry);
}
