// The core key: the cipher key of environment blocks and base passwords.
// It is the setting "CoreKey" of the section "Cipher" in the library's own
// profile file (the library's path with the extension "ini"); when that file,
// section or key is missing or empty, the built-in default, which files
// written without the setting depend on. The key is read once per process and
// never written to a log or an error text.
#pragma once

// The core key as a key text for the core's cipher. Valid for the life of
// the process; safe to call from any thread.
const char* GetCoreKey();

// Reads the setting from the profile file at `profilePath` into `key` (room
// for 9 bytes: at most 8 characters and a zero); the default when absent.
void ReadCoreKeySetting(const char* profilePath, char* key);
