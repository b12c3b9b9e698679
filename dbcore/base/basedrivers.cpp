// The driver constructor table (see basedrivers.h). It is constant-
// initialised, so drivers may fill it from static initialisers of any
// order; after load it is only read.
#include "dbcore/base/basedrivers.h"

namespace {

struct CDriverEntry {
  CNewTableProc m_pNewTable;
  CNewFieldProc m_pNewField;
};

constinit CDriverEntry s_drivers[BASEDRIVER_KINDS] = {};

}  // namespace

void RegisterBaseDriver(DWORD kind, CNewTableProc newTable, CNewFieldProc newField) {
  if (kind >= BASEDRIVER_KINDS) return;
  s_drivers[kind].m_pNewTable = newTable;
  s_drivers[kind].m_pNewField = newField;
}

CNewTableProc FindTableDriver(DWORD kind) { return kind < BASEDRIVER_KINDS ? s_drivers[kind].m_pNewTable : nullptr; }

CNewFieldProc FindFieldDriver(DWORD kind) { return kind < BASEDRIVER_KINDS ? s_drivers[kind].m_pNewField : nullptr; }
