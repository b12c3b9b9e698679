// The server's side of the login, resource and folder-service replies: the
// steps that fill those bodies from the user manager and the disk.
//
// Folder listing and file check work on full paths and never change the
// process folder, so one connection cannot move how another's relative
// paths resolve; where the original entered a folder, its absolute form is
// taken instead.
#include <unistd.h>

#include <memory>
#include <string>

#include "commlib/src/os/win32/oslayer.h"
#include "dbcore/base/dberror.h"
#include "dbcore/service/diritem.h"
#include "dbcore/service/drivemap.h"
#include "dbcore/util/pathfunc.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/dbbody.h"

namespace {

const int LABEL_BYTES = 50;
const int CURRENT_FOLDER_BYTES = 256;

bool EndsInSeparator(const CString& text) {
  const int n = text.GetLength();
  return n > 0 && (text[n - 1] == '\\' || text[n - 1] == '/');
}

void AddSeparator(CString& text) {
  if (!EndsInSeparator(text)) text += '\\';
}

// At most `bytes` bytes of a GBK text, never half a double-byte character.
CString CutText(const CString& text, int bytes) {
  const char* p = text;
  int end = 0;
  while (p[end] != '\0') {
    const int step = (unsigned char)p[end] >= 0x81 && p[end + 1] != '\0' ? 2 : 1;
    if (end + step > bytes) break;
    end += step;
  }
  return text.Left(end);
}

// How the user manager reads a path: a rooted path is a resource path only
// when its first element names a resource or a resource group; every other
// path, rooted Linux folders included, is plain.
struct CPathParts {
  explicit CPathParts(const char* path) {
    SpliteResourcePath(path, &groups, &name, nullptr);
    if (groups.IsEmpty() && name.IsEmpty()) return;
    const CString first = groups.IsEmpty() ? name : groups.GetHead();
    resource = g_pUserMan != nullptr && g_pUserMan->ResourceControl() && g_pUserMan->ResourceTable().GetBase() &&
               g_pUserMan->ResourceTable().IsResourceName(first);
  }
  bool HasGroups() const { return resource && !groups.IsEmpty(); }
  bool NamesResource() const { return resource && !name.IsEmpty(); }

  CStringList groups;
  CString name;
  bool resource = false;
};

// The folder a plain path names, absolute and ending in a separator; empty
// when it names no folder (where the original could not enter it).
CString FolderOf(const char* path) {
  CString full;
  if (path == nullptr || *path == '\0' || !MakeLocalPath(path, full) || !OsDirExists(full)) return CString();
  AddSeparator(full);
  return full;
}

// The top of the listing (an empty path) names no folder, so no folder
// confinement applies to it.
int ConfinedFor(const char* path, int confined) { return path == nullptr || *path == '\0' ? 0 : confined; }

}  // namespace

void CLoginReply::LoginStep(const char* account, const char* password) {
  m_user.Reset();
  m_strMessage.Empty();
  m_wCode = g_pUserMan != nullptr ? g_pUserMan->Login(&m_user, account, password, nullptr, nullptr) : DBERROR_USER;
  if (m_wCode != DBERROR_NULL) {
    m_user.Reset();
    m_strMessage = DBErrorByNo(m_wCode);
    return;
  }
  // The password never goes back over the wire.
  if (CRDField* stored = m_user.UserPassword()) stored->SetNull();
}

void CResourceReply::LoadStep(const char* resourceGroup, const char* resourceName, const char* userGroup) {
  m_resource.Reset();
  m_right.Reset();
  const bool loaded = g_pUserMan != nullptr && g_pUserMan->LoadResource(&m_resource, resourceGroup, resourceName) &&
                      g_pUserMan->LoadRight(&m_right, userGroup != nullptr ? userGroup : "", resourceGroup);
  m_wCode = loaded ? DBERROR_NULL : DBERROR_USER;
  m_strMessage = loaded ? "" : DBErrorByNo(DBERROR_USER);
}

void CGetDriveAck::GetDriveInfo(const char* profilePath) {
  RemoveAll();
  const std::string map = profilePath != nullptr ? std::string(profilePath) : GetDriveMapProfile();
  for (const CDriveMapEntry& drive : ReadDriveMap(map.c_str())) {
    auto item = std::make_unique<CDriveItem>();
    item->m_cLetter = drive.m_cLetter;
    item->m_dwItemType = drive.m_dwKind;
    switch (drive.m_dwKind) {
      case DIRITEM_REMOVABLE: item->m_strName = "软盘"; break;
      case DIRITEM_FIXED: item->m_strName = CutText(drive.m_strLabel, LABEL_BYTES); break;
      case DIRITEM_CDROM: item->m_strName = "光驱"; break;
      default: item->m_strName = "网络盘"; break;
    }
    m_drives.AddTail(item.release());
  }
  char folder[CURRENT_FOLDER_BYTES + 1];
  if (getcwd(folder, sizeof folder) == nullptr) {
    m_strCurrent = "c:\\";
    return;
  }
  m_strCurrent = folder;
  AddSeparator(m_strCurrent);
}

DWORD CGetDirAck::GetDirContent(CUser* user, const char* path, const char* filter, const char* rights, int confined) {
  m_pItems->Release();
  m_strFolder.Empty();
  m_strSecond.Empty();
  m_dwResult = 0;
  if (g_pUserMan == nullptr) return 0;
  const CPathParts parts(path);
  if (!g_pUserMan->GetResource(user, *m_pItems, path, rights, filter, ConfinedFor(path, confined))) return 0;
  m_dwResult = 1;
  m_strFolder = parts.HasGroups() ? CString(path) : FolderOf(path);
  return 1;
}

DWORD CCheckFileAck::GetResult(CUser* user, const char* path, const char* name, const char* filter,
                               const char* rights, int confined) {
  m_pItems->Release();
  *m_pItem = CDirItem();
  m_right.Reset();
  m_resource.Reset();
  m_dwResult = 0;
  if (g_pUserMan == nullptr) return 0;
  const CPathParts parts(path);
  if (parts.HasGroups()) {
    if (parts.NamesResource() && !g_pUserMan->LoadResource(&m_resource, parts.groups.GetTail(), parts.name))
      return 0;
    // With right control off there is no right to load: every check passes.
    if (g_pUserMan->RightControl() &&
        !g_pUserMan->LoadRight(&m_right, user != nullptr && user->Group() ? user->Group() : "",
                               parts.groups.GetHead()))
      return 0;
  }
  if (!g_pUserMan->GetResource(user, *m_pItems, path, rights, name, ConfinedFor(path, confined))) return 0;
  m_dwResult = 1;
  if (m_pItems->GetCount() != 1) {
    m_pItem->m_dwItemType = DIRITEM_OTHER;
    m_pItem->m_strName.Empty();
    return 1;
  }
  const CDirItem* found = static_cast<CDirItem*>(m_pItems->GetHead());
  *m_pItem = *found;
  if (found->m_dwItemType != DIRITEM_FOLDER || found->m_strName.CompareNoCase(name != nullptr ? name : "") != 0)
    return 1;
  // A folder of that name: its full path, and its content instead.
  CString full;
  if (parts.HasGroups() || parts.NamesResource()) {
    full = path;
    full += found->m_strName;
    full += parts.HasGroups() ? "\\" : "/";
  } else {
    full = FolderOf(path);
    if (full.IsEmpty()) {
      full = found->m_strName;
    } else {
      full += found->m_strName;
      AddSeparator(full);
    }
  }
  m_pItem->m_strName = full;
  m_pItems->Release();
  m_dwResult = g_pUserMan->GetResource(user, *m_pItems, full, rights, filter, confined) ? 1 : 0;
  return m_dwResult;
}
