// The engine's configuration file JYScript.ini beside the engine's own
// library, and the settings read from it lazily.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

// Folder of the engine's own library with a trailing separator, or empty
// when it cannot be found.
std::string EngineModuleDirectory();
// Path of JYScript.ini beside the engine's library; the bare file name when
// the library's folder cannot be found.
std::string EngineIniPath();
// [Flag] Variantclear (default 1), read once per process at first use.
int32_t VariantClearSetting();
// The script file key of [Encrypt] ScriptKey (eight hexadecimal words; the
// built-in key by default), read once per process; null when the setting is
// malformed (said once on standard error, without the value).
const WORD* ScriptFileKey();
// Reads a text setting of JYScript.ini; the default when absent.
std::string ReadEngineSetting(const std::string& section, const std::string& key, const std::string& def);
