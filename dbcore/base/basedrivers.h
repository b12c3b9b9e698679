// The constructor table through which the abstract base's factories reach
// the table drivers of the query subsystem (dBase, ODBC), which live above
// the database core: each driver enters its base and field constructors for
// its kind when the library loads, so the core includes nothing of theirs.
#pragma once

#include "platform/types.h"

class CBase;
class CFieldBase;

using CNewTableProc = CBase* (*)();
using CNewFieldProc = CFieldBase* (*)();

// Enters the constructors of kind `kind` (below BASEDRIVER_KINDS); a later
// entry replaces an earlier one. Called from static initialisers at load.
void RegisterBaseDriver(DWORD kind, CNewTableProc newTable, CNewFieldProc newField);
// The constructors of a kind; null when none is entered.
CNewTableProc FindTableDriver(DWORD kind);
CNewFieldProc FindFieldDriver(DWORD kind);

constexpr DWORD BASEDRIVER_KINDS = 16;
