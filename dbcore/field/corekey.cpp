// The core key setting, read once from the library's profile file.
#include "dbcore/field/corekey.h"

#include <cstring>
#include <mutex>
#include <string>

#include "dbcore/util/profile.h"
#include "platform/module.h"

namespace {

// Part of the stored format: environment blocks and base passwords written
// without the setting are enciphered with it.
const char DEFAULT_CORE_KEY[] = "Qel!Core";
const char CORE_KEY_SECTION[] = "Cipher";
const char CORE_KEY_NAME[] = "CoreKey";
const size_t CORE_KEY_LEN = 8;

char s_coreKey[CORE_KEY_LEN + 1];
std::once_flag s_coreKeyRead;

// The library's own path with its extension replaced by "ini" (appended
// when it has none); empty when the library's path cannot be had.
std::string LibraryProfilePath() {
  HMODULE module = nullptr;
  if (!GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&GetCoreKey), &module))
    return std::string();
  char path[4096];
  const DWORD length = GetModuleFileName(module, path, sizeof path);
  if (length == 0 || length >= sizeof path) return std::string();
  std::string profile(path, length);
  const size_t slash = profile.find_last_of("\\/");
  const size_t dot = profile.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    profile += ".ini";
  else
    profile.replace(dot, std::string::npos, ".ini");
  return profile;
}

}  // namespace

void ReadCoreKeySetting(const char* profilePath, char* key) {
  strcpy(key, DEFAULT_CORE_KEY);
  if (profilePath == nullptr || profilePath[0] == '\0') return;
  char value[256] = "";
  CProfileBase profile(profilePath);
  profile.GetString(CORE_KEY_SECTION, CORE_KEY_NAME, value, sizeof value, "");
  if (value[0] == '\0') return;
  // The cipher takes the first eight bytes of a key text.
  strncpy(key, value, CORE_KEY_LEN);
  key[CORE_KEY_LEN] = '\0';
}

const char* GetCoreKey() {
  std::call_once(s_coreKeyRead, [] { ReadCoreKeySetting(LibraryProfilePath().c_str(), s_coreKey); });
  return s_coreKey;
}
