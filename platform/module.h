// Modules (the program and its shared libraries) in the manner of the
// original platform: module handles and file names, loading libraries by
// full path and looking up their functions, and the per-thread last error
// that these calls set (lasterror.h).
// A module handle is the address at which the module is loaded, so a handle
// that names no loaded module is refused rather than followed.
#pragma once

#include "platform/lasterror.h"
#include "platform/types.h"

#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u

typedef int (*FARPROC)();

// Writes the full path of the module into the buffer of `size` bytes; a null
// module is the executable. Returns the path's length without the zero byte.
// A path that does not fit is cut to size - 1 bytes, zero-terminated, and
// `size` is returned with ERROR_INSUFFICIENT_BUFFER. 0 with ERROR_MOD_NOT_FOUND
// when the handle names no loaded module.
DWORD GetModuleFileName(HMODULE module, LPSTR buffer, DWORD size);

// Null name: the executable's handle. Otherwise the loaded module whose file
// name (the last path component, such as "libQELBASE.so") equals `name`,
// ASCII case ignored; null with ERROR_MOD_NOT_FOUND when none is loaded.
// The module's load count is not changed.
HMODULE GetModuleHandle(LPCSTR name);

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, `nameOrAddress` is an address
// inside a module (a function or a variable of it) and *module becomes that
// module's handle; otherwise it is a name as for GetModuleHandle. Unless
// GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT is given, the module's load
// count goes up and the caller ends it with FreeLibrary. FALSE with *module
// null and ERROR_MOD_NOT_FOUND when no module matches.
BOOL GetModuleHandleEx(DWORD flags, LPCSTR nameOrAddress, HMODULE* module);

// Loads the shared library at the absolute path `path` (or counts one more
// load of it) and returns its handle. Relative names are refused with
// ERROR_INVALID_PARAMETER: a library is never looked for along search paths.
// Null with ERROR_MOD_NOT_FOUND when the file cannot be loaded.
HMODULE LoadLibrary(LPCSTR path);
// As LoadLibrary; the flags are accepted for the original signature and not
// needed here (a library finds its own dependencies through its run path).
HMODULE LoadLibraryEx(LPCSTR path, HANDLE reserved, DWORD flags);

// The address of the exported symbol `name` of the module (null module: the
// executable and the libraries loaded with it), or null with
// ERROR_PROC_NOT_FOUND; ERROR_MOD_NOT_FOUND for a handle of no module.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

// Ends one load of the module; the library is unloaded after its last one.
// FALSE with ERROR_MOD_NOT_FOUND for a handle of no module. The executable's
// handle is accepted and nothing happens.
BOOL FreeLibrary(HMODULE module);
