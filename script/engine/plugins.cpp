// Plug-in libraries: loading by resolved path and export lookup, through the
// platform's module functions.
#include "script/engine/plugins.h"

#include <strings.h>
#include <unistd.h>

#include "platform/module.h"
#include "script/engine/engineconfig.h"
#include "script/engine/environment.h"

namespace {

// "Ipkit.dll" -> "libIpkit.so", "Ipkit" -> "libIpkit.so".
std::string SharedLibraryName(const std::string& name) {
  std::string stem = name;
  if (stem.size() > 4 && strcasecmp(stem.c_str() + stem.size() - 4, ".dll") == 0) stem.resize(stem.size() - 4);
  return "lib" + stem + ".so";
}

}  // namespace

std::vector<std::string> PluginLibraryCandidates(const std::string& library, const ScriptEnvironment* env) {
  bool absolute = !library.empty() && (library[0] == '/' || library[0] == '\\');
  if (absolute || library.find(':') != std::string::npos) return {ResolvePath(library, env)};
  std::string folder = EngineModuleDirectory();
  if (folder.empty()) return {ResolvePath(library, env)};
  std::vector<std::string> paths{FullPath(folder + library)};
  // A name inside a subfolder keeps its folder: "sub/X" -> "sub/libX.so".
  size_t slash = library.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? std::string() : library.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? library : library.substr(slash + 1);
  if (!base.empty()) {
    std::string other = FullPath(folder + dir + SharedLibraryName(base));
    if (other != paths[0]) paths.push_back(other);
  }
  return paths;
}

std::string PluginLibraryPath(const std::string& library, const ScriptEnvironment* env) {
  std::vector<std::string> paths = PluginLibraryCandidates(library, env);
  for (const std::string& path : paths)
    if (access(path.c_str(), F_OK) == 0) return path;
  return paths.front();
}

NativeFunction BindPluginFunction(const std::string& library, const std::string& symbol,
                                  const ScriptEnvironment* env) {
  // A library loaded before only gains a load here; one loaded now is
  // unloaded again when it lacks the export, the other keeps its loads.
  HMODULE module = nullptr;
  for (const std::string& path : PluginLibraryCandidates(library, env)) {
    module = LoadLibraryEx(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module) break;
  }
  if (!module) return nullptr;
  FARPROC entry = GetProcAddress(module, symbol.c_str());
  if (!entry) {
    FreeLibrary(module);
    return nullptr;
  }
  // Through void (*)(): the export's real type is the calling form's.
  return reinterpret_cast<NativeFunction>(reinterpret_cast<void (*)()>(entry));
}
