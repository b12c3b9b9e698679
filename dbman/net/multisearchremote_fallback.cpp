// Fallbacks of the server forms of the searches over several tables, for a
// library built without the network layer's own forms: each is defined weak
// so that the network layer's definition wins at link time.
#include "dbman/manager/clientdb.h"

__attribute__((weak)) DBERROR CClientDB::SearchRemote(CStringList&, const char*, const char*, DWORD, DWORD) {
  return DBERROR_CONNECT;
}
__attribute__((weak)) DBERROR CClientDB::ReadRemoteFile(const char*, DWORD) { return DBERROR_CONNECT; }
__attribute__((weak)) DBERROR CClientDB::OpenRemoteQuery(DWORD) { return DBERROR_CONNECT; }
__attribute__((weak)) DBERROR CClientDB::GetDBAliasRemote(int, CString& alias) {
  alias.Empty();
  return DBERROR_CONNECT;
}
