// The temporary folder of QELBASE and unique temporary files in it. The
// folder is the key "path" of the section "Temp" in the library's profile
// (the library's path with the extension "ini"), else, when that file does
// not exist, in the program's profile, else the system's temporary folder.
// Owns no stored format.
#pragma once

#include "platform/cstring.h"
#include "platform/types.h"

// The temporary folder into buffer (created when it comes from a profile;
// returned as written there). Non-zero on success: 1 for a profile folder,
// the length for the system's folder. 0 when nothing fits in size bytes.
DWORD GetTempPathEx(DWORD size, char* buffer);
// The same decision over named profiles (either may be null: treated as
// missing); the library's own lookup calls this.
DWORD GetTempPathFromProfiles(const char* libraryProfile, const char* programProfile, DWORD size, char* buffer);
// Three characters for temporary names: the UTC month as "A" (January) to
// "L" (December) and the day as two digits; 6 May gives "E06".
void GetTempFileNameHead(CString& text);
// Creates a new empty file in the temporary folder named from the first
// three characters of prefix (GetTempFileNameHead when null), six unique
// characters and ".tmp"; the file is created exclusively, so every caller
// gets its own. TRUE with its full path; FALSE (text empty) when no file can
// be created. Separators in prefix become "_".
BOOL GetTempFilePath(CString& text, const char* prefix = nullptr);
// The same into buffer; FALSE (and no file left) when the path does not fit.
BOOL GetTempFilePath(char* buffer, int size, const char* prefix);
// As GetTempFilePath, with "." and extension (a leading "." of it skipped) in
// place of ".tmp". The empty file stays, reserving the name for the caller.
BOOL GetTempFilePathWithExt(CString& text, const char* extension);
BOOL GetTempFilePathWithExt(CString& text, const char* prefix, const char* extension);
