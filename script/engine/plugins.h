// Plug-in libraries bound by scripts: path resolution beside the engine's
// library, loading once per process, export lookup by plain name.
#pragma once

#include <string>
#include <vector>

#include "script/engine/nativecall.h"

class ScriptEnvironment;

// Finds the export of a plug-in library. A relative library path is taken
// from the engine's own folder, first as given, then as the shared library
// "lib<name>.so" (a ".dll" suffix dropped), so "Ipkit" and "Ipkit.dll" both
// find libIpkit.so; an absolute one (or one naming a drive) is resolved like
// any script path and tried only as given. A library already loaded is reused; one
// loaded here whose export is missing is unloaded again. Null on any failure.
// Libraries stay loaded until the process ends.
NativeFunction BindPluginFunction(const std::string& library, const std::string& symbol,
                                  const ScriptEnvironment* env);
// The paths BindPluginFunction tries for a library name, in order.
std::vector<std::string> PluginLibraryCandidates(const std::string& library, const ScriptEnvironment* env);
// The first candidate that names an existing file, else the first candidate.
std::string PluginLibraryPath(const std::string& library, const ScriptEnvironment* env);
