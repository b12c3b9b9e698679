// Plug-in libraries bound by scripts: path resolution beside the engine's
// library, loading once per process, export lookup by plain name.
#pragma once

#include <string>

#include "script/engine/nativecall.h"

class ScriptEnvironment;

// Finds the export of a plug-in library. A relative library path is taken
// from the engine's own folder; an absolute one (or one naming a drive) is
// resolved like any script path. A library already loaded is reused; one
// loaded here whose export is missing is unloaded again. Null on any failure.
// Libraries stay loaded until the process ends.
NativeFunction BindPluginFunction(const std::string& library, const std::string& symbol,
                                  const ScriptEnvironment* env);
// The path BindPluginFunction loads for a library name.
std::string PluginLibraryPath(const std::string& library, const ScriptEnvironment* env);
