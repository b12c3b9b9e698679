// Start-up and shut-down of the QELBASE library: what happens when it is
// loaded into a process and unloaded, and the start-up call that libraries
// using its classes make first.
#pragma once

#include "platform/types.h"

// Links the library's classes into the caller's module; callable any number
// of times. The run-time class records of this platform are process-wide
// from load on, so there is nothing to allocate: the result is always 1.
extern "C" int InitBaseDll();

// The load step for the library at modulePath: opens the log beside it (the
// path with its extension replaced by "log") when that file exists, then
// loads the document converters from the library's folder. Returns TRUE.
// Run once by the loader; tests may call it with another path.
BOOL BaseDllAttach(const char* modulePath);
// The unload step: frees the document converters and closes the log.
void BaseDllDetach();
