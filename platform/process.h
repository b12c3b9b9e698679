// Modules and processes: paths of loaded modules and of the program, and the
// name, start time and termination of a process by id. Owns no stored format.
#pragma once

#include <string>

#include "platform/types.h"

// Full path of the module (shared library or program) that holds address.
bool ProcGetModulePathOf(const void* address, std::string& path);
// Full path of a module loaded in this process under name. The file name is
// compared first exactly, then without regard to ASCII case and with a "lib"
// prefix and the extension left out on both sides, so "QELBASE.DLL" finds
// libQELBASE.so. False when no such module is loaded.
bool ProcFindModulePath(const char* name, std::string& path);
// Full path of the running program.
bool ProcGetExecutablePath(std::string& path);
// File name of the executable that process pid runs (no folder).
bool ProcGetImageName(DWORD pid, std::string& name);
// A value that differs between two processes that had the same id at
// different times (the start time in clock ticks since boot).
bool ProcGetStartTime(DWORD pid, ULONGLONG& startTime);
// Ends process pid at once. False when it cannot be signalled.
bool ProcTerminate(DWORD pid);
