// The core key setting, read once from the library's profile file.
#include "dbcore/field/corekey.h"

#include <cstring>
#include <mutex>
#include <string>

#include "commlib/src/fs.h"
#include "dbcore/util/modulepath.h"
#include "dbcore/util/profile.h"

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
  std::string path;
  if (!GetOwnModulePath(path)) return std::string();
  return ReplaceExtension(path, "ini");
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
