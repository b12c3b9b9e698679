// The alias of a handle's current table.
#include <cstring>

#include "dbman/manager/clientdb.h"

// Derives the alias from the handle's full path: the part after the last slash or backslash, cut
// at its last dot, so /data/a.b.qef gives a.b.
DBERROR CClientDB::GetDBAliasLocal(int, CString& alias) {
  alias.Empty();
  CString path;
  if (!GetFullPath(path) || path.IsEmpty()) return DBERROR_FILENOTEXIST;
  const char* full = path;
  const char* name = full;
  for (const char* p = full; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  const char* dot = std::strrchr(name, '.');
  alias = dot ? CString(name, static_cast<int>(dot - name)) : CString(name);
  return DBERROR_NULL;
}
