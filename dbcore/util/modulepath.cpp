// Module paths through the platform's module functions (see modulepath.h).
#include "dbcore/util/modulepath.h"

#include <strings.h>

#include <optional>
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

// The module's path, or none when the lookup failed.
std::optional<std::string> FoundPath(HMODULE module) {
  std::string path;
  if (!PathOf(module, path)) return std::nullopt;
  return path;
}

}  // namespace

// A loaded module's file and the program's file stay the same while it runs,
// and the lookups take the loader's lock (every temporary file asks), so each
// is looked up once, on first use.
bool GetOwnModulePath(std::string& path) {
  static const std::optional<std::string> own = []() -> std::optional<std::string> {
    HMODULE self = nullptr;
    if (!GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&GetOwnModulePath), &self))
      return std::nullopt;
    return FoundPath(self);
  }();
  if (own) path = *own;
  return own.has_value();
}

bool GetProgramPath(std::string& path) {
  static const std::optional<std::string> program = FoundPath(nullptr);
  if (program) path = *program;
  return program.has_value();
}

bool FindModulePath(const char* name, std::string& path) {
  if (!name || !*name) return false;
  HMODULE module = GetModuleHandle(name);
  std::string n = name;
  if (!module && n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".dll") == 0)
    module = GetModuleHandle(("lib" + n.substr(0, n.size() - 4) + ".so").c_str());
  return module && PathOf(module, path);
}
