// Page reading: the one reader of every page text the engine runs (the
// requested page, included files, pages run by the library).
#pragma once

#include <string>

#include "platform/types.h"

// Fills text with the page's plain bytes. Enciphered script files are
// deciphered under the script file key ([Encrypt] ScriptKey of JYScript.ini,
// the built-in key by default). False when the file cannot be opened or read,
// when it is enciphered and the key setting is malformed, or when it is
// damaged (its plain length exceeds its deciphered body); text is then
// unchanged. Backslashes in the path count as separators. enciphered, when
// given, tells whether the file was enciphered.
bool ReadPage(const std::string& path, std::string& text, bool* enciphered = nullptr);
// As ReadPage under the given key; a null key reads no enciphered file.
bool ReadPageWithKey(const std::string& path, std::string& text, const WORD* key, bool* enciphered = nullptr);
// Forgets the deciphered texts kept for enciphered files (engine start and end).
void ClearDecipheredPages();
