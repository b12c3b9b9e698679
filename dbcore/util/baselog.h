// The optional log of QELBASE: a file named like the library with the
// extension "log", used only when it already exists when the library is
// loaded. Each entry is "YYYY-MM-DD HH:MM:SS", two blanks and the message;
// line feeds in messages are written as CR LF.
#pragma once

#include "platform/types.h"

// Writes one entry when a log is open; does nothing otherwise. The caller's
// format supplies any line break.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Opens path for appending as the log when it names an existing file (not a
// folder); otherwise there is no log. A log already open is closed first.
// Returns whether a log is open afterwards. The library's load step calls it.
bool OpenBaseLog(const char* path);
// Closes the log; the library's unload step calls it.
void CloseBaseLog();
