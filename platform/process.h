// Processes by id: the executable's name, a start time that tells two
// processes with the same id apart, and termination. Owns no stored format.
#pragma once

#include <string>

#include "platform/types.h"

// File name of the executable that process pid runs (no folder).
bool ProcGetImageName(DWORD pid, std::string& name);
// A value that differs between two processes that had the same id at
// different times (the start time in clock ticks since boot).
bool ProcGetStartTime(DWORD pid, ULONGLONG& startTime);
// Ends process pid at once. False when it cannot be signalled.
bool ProcTerminate(DWORD pid);
// Starts the program at `path` (absolute) as a new process with that path as
// its only argument, without a shell, and does not wait for it (it is
// reaped when it ends). False when it cannot be started.
bool ProcStartDetached(const char* path);
