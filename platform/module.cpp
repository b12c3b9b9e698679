// Module handles, file names and library loading over the dynamic loader.
// A handle is the module's load address (the loader's dli_fbase); the
// loader's own handle is looked up again from it whenever one is needed.
#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The load address of the module that contains `address`, or null.
void* ModuleBaseOf(const void* address) {
  Dl_info info;
  if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

// An address inside each loaded module, the executable first, with the
// module's file name as the loader knows it ("" for the executable).
struct CLoadedModule {
  const void* m_address;
  std::string m_name;
};

int CollectModule(struct dl_phdr_info* info, size_t, void* data) {
  auto* modules = static_cast<std::vector<CLoadedModule>*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_LOAD) {
      modules->push_back({reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr),
                          info->dlpi_name ? info->dlpi_name : ""});
      break;
    }
  }
  return 0;
}

std::vector<CLoadedModule> LoadedModules() {
  std::vector<CLoadedModule> modules;
  dl_iterate_phdr(CollectModule, &modules);
  return modules;
}

void* ExecutableBase() {
  static void* base = [] {
    std::vector<CLoadedModule> modules = LoadedModules();
    return modules.empty() ? nullptr : ModuleBaseOf(modules.front().m_address);
  }();
  return base;
}

std::string ExecutablePath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return std::string();
  return std::string(path, (size_t)length);
}

// The full path of the module loaded at `base`; false when no module is.
bool ModulePath(void* base, std::string& path) {
  if (base == nullptr || base == ExecutableBase()) {
    path = ExecutablePath();
    return !path.empty();
  }
  Dl_info info;
  if (dladdr(base, &info) == 0 || info.dli_fbase != base || info.dli_fname == nullptr) return false;
  path = info.dli_fname;
  if (path.empty() || path[0] != '/') {
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return false;
    path = resolved;
  }
  return true;
}

// A new reference of the loader to the module loaded at `base` (dlclose it),
// or null when the handle names no loaded module.
void* LoaderHandle(void* base) {
  if (base == ExecutableBase()) return dlopen(nullptr, RTLD_LAZY);
  Dl_info info;
  if (base == nullptr || dladdr(base, &info) == 0 || info.dli_fbase != base || info.dli_fname == nullptr)
    return nullptr;
  return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
}

HMODULE FindModuleByName(LPCSTR name) {
  for (const CLoadedModule& module : LoadedModules()) {
    std::string path = module.m_name.empty() ? ExecutablePath() : module.m_name;
    size_t slash = path.rfind('/');
    std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!fileName.empty() && strcasecmp(fileName.c_str(), name) == 0) return ModuleBaseOf(module.m_address);
  }
  return nullptr;
}

}  // namespace

DWORD GetModuleFileName(HMODULE module, LPSTR buffer, DWORD size) {
  if (buffer == nullptr && size != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path;
  if (!ModulePath(module, path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= size) {
    memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(buffer, path.c_str(), path.size() + 1);
  return (DWORD)path.size();
}

HMODULE GetModuleHandle(LPCSTR name) {
  HMODULE module = name == nullptr ? ExecutableBase() : FindModuleByName(name);
  if (module == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

BOOL GetModuleHandleEx(DWORD flags, LPCSTR nameOrAddress, HMODULE* module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HMODULE found = (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) ? ModuleBaseOf(nameOrAddress)
                                                                   : GetModuleHandle(nameOrAddress);
  if (found != nullptr && !(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
    if (LoaderHandle(found) == nullptr) found = nullptr;  // the reference stays with the caller
  }
  *module = found;
  if (found == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

HMODULE LoadLibrary(LPCSTR path) {
  if (path == nullptr || path[0] != '/') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  struct link_map* map = nullptr;
  void* base = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) base = ModuleBaseOf(map->l_ld);
  if (base == nullptr) {
    dlclose(handle);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return base;  // the loader's reference is the caller's until FreeLibrary
}

HMODULE LoadLibraryEx(LPCSTR path, HANDLE, DWORD) { return LoadLibrary(path); }

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  // Small values stand for ordinals on the original platform; there are none here.
  if (name == nullptr || reinterpret_cast<uintptr_t>(name) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* handle = module == nullptr ? RTLD_DEFAULT : LoaderHandle(module);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(handle, name);
  if (module != nullptr) dlclose(handle);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  if (module != nullptr && module == ExecutableBase()) return TRUE;
  void* handle = LoaderHandle(module);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  dlclose(handle);  // the reference just taken
  if (dlclose(handle) != 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}
