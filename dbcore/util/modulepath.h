// Full paths of QELBASE's own file, of the running program and of a module
// loaded under a name, for the functions that name files after them (the
// log, the temporary-folder profiles, GetModuleDir). Owns no stored format.
#pragma once

#include <string>

// The file of this library (libQELBASE.so or whatever it was loaded as).
bool GetOwnModulePath(std::string& path);
// The running program's file.
bool GetProgramPath(std::string& path);
// A module loaded under name, ASCII case ignored; a name in the original
// platform's form, "X.DLL", also finds libX.so.
bool FindModulePath(const char* name, std::string& path);
