// Stopping the helper processes that document conversion leaves behind. Only
// processes that this library was told it started are ever stopped, never
// other programs that happen to share a name. Owns no stored format.
#pragma once

#include "platform/types.h"

// Notes a process that code of this library started, so the functions below
// may stop it. Its start time is kept, so a later process that reuses the id
// is not taken for it.
void RememberStartedProcess(DWORD pid);
// Drops a process from the notes (for example after it ended normally).
void ForgetStartedProcess(DWORD pid);
// Stops every noted process whose executable file name, in lower case,
// contains name in lower case, and drops it from the notes. 0 when the
// processes cannot be listed, else 1 whether or not one was stopped.
BOOL KillSpecialProc(const char* name);
// KillSpecialProc for "winword.exe", "excel.exe", "powerpnt.exe" and
// "acrobat.exe", in that order.
BOOL KillAllOleSubProc();
