// The registry of the system, stood in for by an ini-style file: keys are
// sections named by their full path ("[HKEY_LOCAL_MACHINE\SYSTEM\...]"), values
// are typed entries. The file format is owned by registry.cpp. Without a
// backing file (no RegUseBackingFile, no QEL_REGISTRY in the environment) the
// registry lives in memory only. Key and value names compare without regard to
// ASCII case and keep the case they were created with. Thread-safe.
#pragma once

#include "platform/lasterror.h"
#include "platform/types.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef DWORD LSTATUS;  // unsigned, like the codes it carries

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003u)

// Result codes are those of lasterror.h, plus the few only the registry gives.
#ifndef ERROR_WRITE_FAULT
#define ERROR_WRITE_FAULT 29u
#endif
#ifndef ERROR_MORE_DATA
#define ERROR_MORE_DATA 234u
#endif
#ifndef ERROR_NO_MORE_ITEMS
#define ERROR_NO_MORE_ITEMS 259u
#endif
#ifndef ERROR_KEY_HAS_CHILDREN
#define ERROR_KEY_HAS_CHILDREN 1020u
#endif

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

// Selects the file that holds the registry (null: memory only, emptied) and
// loads it; a missing file is an empty registry that is created by the first
// write. Answers FALSE when an existing file cannot be read. Handles opened
// before stay valid and see the new contents.
BOOL RegUseBackingFile(LPCSTR path);

// Opens an existing key below `key` (a root or an open handle). The handle is
// the caller's and is closed with RegCloseKey. ERROR_FILE_NOT_FOUND when the
// key does not exist. `access` limits what the handle may do (KEY_QUERY_VALUE
// for reading and enumerating values, KEY_SET_VALUE for writing them).
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
// Opens the key, creating it and its missing parents first. `disposition`
// (may be null) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                        void* security, PHKEY result, LPDWORD disposition);
LSTATUS RegCloseKey(HKEY key);
// Deletes a key that has no subkeys, with its values.
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);

// Reads a value. `type` and `data` may be null. With `data` null, `*size`
// receives the value's size; with a buffer too small, ERROR_MORE_DATA and
// `*size` the size needed, nothing written.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
// Stores `size` bytes of `data` as they are (a REG_SZ caller includes the
// terminating zero). A null or empty name is the key's default value.
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR name);
// The index-th value in the order of creation. `*nameSize` is the buffer size
// in bytes and receives the name's length without its zero; a name that does
// not fit gives ERROR_MORE_DATA. ERROR_NO_MORE_ITEMS past the last value.
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize);
// The index-th direct subkey name (sorted without regard to case).
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR keyClass,
                      LPDWORD classSize, void* lastWriteTime);
