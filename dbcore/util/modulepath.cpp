// Module paths through the platform's module functions (see modulepath.h).
#include "dbcore/util/modulepath.h"

#include <strings.h>

#include <vector>

#include "platform/module.h"

namespace {

bool PathOf(HMODULE module, std::string& path) {
  std::vector<char> buf(4096);
  DWORD n = GetModuleFileName(module, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return false;
  path.assign(buf.data(), n);
  return true;
}

}  // namespace

bool GetOwnModulePath(std::string& path) {
  HMODULE self = nullptr;
  if (!GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&GetOwnModulePath), &self))
    return false;
  return PathOf(self, path);
}

bool GetProgramPath(std::string& path) { return PathOf(nullptr, path); }

bool FindModulePath(const char* name, std::string& path) {
  if (!name || !*name) return false;
  HMODULE module = GetModuleHandle(name);
  std::string n = name;
  if (!module && n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".dll") == 0)
    module = GetModuleHandle(("lib" + n.substr(0, n.size() - 4) + ".so").c_str());
  return module && PathOf(module, path);
}
