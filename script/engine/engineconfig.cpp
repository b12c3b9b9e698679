// The engine's configuration file and its lazily read settings.
#include "script/engine/engineconfig.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/module.h"
#include "script/engine/value.h"
#include "tools/crypt/crypt.h"
#include "tools/misc/inifile.h"

namespace {

const char ENGINE_INI[] = "JYScript.ini";
// Unread until the first native call needs it.
constexpr int32_t UNREAD = INT32_MIN;
// Threads that race here may each read the file and store the number. Relaxed order is enough
// because no other data is published through it.
std::atomic<int32_t> g_variantClear{UNREAD};

}  // namespace

std::string EngineModuleDirectory() {
  HMODULE self = nullptr;
  // Looking up by this function's address finds the library that contains it, not the host
  // program. The unchanged reference count means no FreeLibrary is owed.
  if (!GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&EngineModuleDirectory), &self))
    return std::string();
  char buffer[4096];
  DWORD length = GetModuleFileName(self, buffer, sizeof buffer);
  // A full buffer means the path was cut short, so it counts as a failure.
  if (length == 0 || length >= sizeof buffer) return std::string();
  std::string path(buffer, length);
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string EngineIniPath() {
  std::string folder = EngineModuleDirectory();
  return folder.empty() ? std::string(ENGINE_INI) : folder + ENGINE_INI;
}

int32_t VariantClearSetting() {
  int32_t value = g_variantClear.load(std::memory_order_relaxed);
  if (value == UNREAD) {
    value = ScriptAtoL(ReadEngineSetting("Flag", "Variantclear", "1").c_str());
    // A setting equal to INT32_MIN would look unread and be fetched again on every call, so it is
    // kept as 0.
    if (value == UNREAD) value = 0;
    g_variantClear.store(value, std::memory_order_relaxed);
  }
  return value;
}

std::string ReadEngineSetting(const std::string& section, const std::string& key, const std::string& def) {
  return GetIniString(EngineIniPath(), section, key, def);
}

const WORD* ScriptFileKey() {
  static std::once_flag once;
  static WORD key[8];
  static bool valid = false;
  // Callers arriving during the first read wait for it; afterwards key and valid never change, so
  // the returned pointer can be shared between threads and kept.
  std::call_once(once, [] {
    valid = ParseScriptKey(ReadEngineSetting("Encrypt", "ScriptKey", DEFAULT_SCRIPT_KEY), key);
    if (!valid)
      std::fprintf(stderr,
                   "JYScript: ScriptKey in [Encrypt] of JYScript.ini is not eight hexadecimal words; "
                   "enciphered pages are not read\n");
  });
  return valid ? key : nullptr;
}
