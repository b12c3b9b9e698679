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

// A found path, or none when the lookup failed.
struct CFoundPath {
  bool m_found = false;
  std::string m_path;
};

}  // namespace

// A loaded module's file and the program's file stay the same while it runs,
// and the lookups take the loader's lock (every temporary file asks), so each
// is looked up once, on first use.
bool GetOwnModulePath(std::string& path) {
  static const CFoundPath own = [] {
    CFoundPath found;
    HMODULE self = nullptr;
    if (GetModuleHandleEx(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&GetOwnModulePath), &self))
      found.m_found = PathOf(self, found.m_path);
    return found;
  }();
  if (own.m_found) path = own.m_path;
  return own.m_found;
}

bool GetProgramPath(std::string& path) {
  static const CFoundPath program = [] {
    CFoundPath found;
    found.m_found = PathOf(nullptr, found.m_path);
    return found;
  }();
  if (program.m_found) path = program.m_path;
  return program.m_found;
}

bool FindModulePath(const char* name, std::string& path) {
  if (!name || !*name) return false;
  HMODULE module = GetModuleHandle(name);
  std::string n = name;
  if (!module && n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".dll") == 0)
    module = GetModuleHandle(("lib" + n.substr(0, n.size() - 4) + ".so").c_str());
  return module && PathOf(module, path);
}
