// The display profile of a table on a server: the server keeps the profile
// file beside its table and answers ops 176 (store) and 178 (load).
#include "dbman/manager/clientdb.h"
#include "dbman/manager/faceprofile.h"
#include "dbman/net/dbbody.h"
#include "dbman/net/remotebase.h"

namespace {

CRemoteBase* RemoteOf(CClientDB* handle) {
  return handle != nullptr ? dynamic_cast<CRemoteBase*>(handle->GetBase()) : nullptr;
}

}  // namespace

BOOL CFaceProfile::LoadRemote() {
  CRemoteBase* remote = RemoteOf(m_pClient);
  // The reply is read into this profile only when the whole body arrives.
  return remote != nullptr && remote->GetInfo(DBOP_LOADPROFILE, nullptr, this, DBOP_LOADPROFILE_REPLY, TRUE);
}

BOOL CFaceProfile::SaveRemote() {
  CRemoteBase* remote = RemoteOf(m_pClient);
  return remote != nullptr && remote->GetInfo(DBOP_SAVEPROFILE, this, nullptr, DBOP_SAVEPROFILE_REPLY, TRUE);
}
