// The user manager (see usermanage.h): logins against the user table, the
// resources a user sees, rights on paths and the default tables.
#include "dbman/manager/usermanage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "dbcore/service/diritem.h"
#include "dbcore/service/drivemap.h"
#include "dbcore/util/baselog.h"
#include "dbcore/util/pathfunc.h"
#include "dbcore/util/profile.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/password.h"

// Decides who may log in and which files and folders a user may reach, from a user, a resource, a
// right and a user group table built on one shared login. LoadFromProfile reads the switches and
// paths, StartLocal opens or creates the first three tables, and Login, HasRight and GetResource
// then work on them. The control switches steer most of these steps: where one is off, its table
// is not opened and its check is passed over. A right found for a user is combined into a copy of
// the resource record, which is then asked for the wanted letters.
CUserManage* g_pUserMan = nullptr;

namespace {

const char MSG_ADMIN_CREATED[] = "已新建用户库, 请以帐号admin和初始管理员密码登录";

bool SameNoCase(const char* a, const char* b) { return a && b && CString(a).CompareNoCase(b) == 0; }

CString UpperKey(const char* text) {
  CString key(text ? text : "");
  key.MakeUpper();
  return key;
}

// 1 when the absolute local form of `path` is `folder`'s or lies below it.
int LiesUnder(const CString& path, const char* folder) {
  CString base;
  if (!folder || !*folder || !MakeLocalPath(folder, base)) return 0;
  const int n = base.GetLength();
  // Cuts a trailing slash so that /data/ and /data compare alike; the root / is left whole.
  if (n > 1 && base[n - 1] == '/') base = base.Left(n - 1);
  if (path == base) return 1;
  // The slash at the end keeps /database from counting as below /data. The root already ends in
  // one, and a second would match nothing.
  const CString prefix = base == "/" ? base : base + "/";
  return path.GetLength() > prefix.GetLength() && strncmp(path, prefix, size_t(prefix.GetLength())) == 0;
}

// The rest of a resource path stays inside the resource: no "..", no drive
// and no leading separator.
bool IsSafeRest(const CString& rest) {
  const char* p = rest;
  if (*p == '/' || *p == '\\') return false;
  if (rest.GetLength() >= 2 && p[1] == ':') return false;
  std::string part;
  // Runs through the terminating zero so that the last part is tested too: a\.. is refused, while
  // a..b passes because just a whole part of two dots counts.
  for (const char* q = p;; ++q) {
    if (*q == '/' || *q == '\\' || *q == '\0') {
      if (part == "..") return false;
      part.clear();
      if (!*q) break;
    } else {
      part += *q;
    }
  }
  return true;
}

}  // namespace

CUserManage::CUserManage()
    : m_login(1),
      m_userTable(&m_login, 0),
      m_resourceTable(&m_login, 0),
      m_rightTable(&m_login, 0),
      m_uGroupTable(&m_login, 0) {}

CUserManage::~CUserManage() {
  m_userTable.Close();
  m_resourceTable.Close();
  m_rightTable.Close();
  m_uGroupTable.Close();
  m_login.Close();
}

// Gives 1 only for a question that a handler answers with yes; a plain message gives 0 whatever
// comes back. Without a handler the text is logged and a question counts as refused.
int CUserManage::Ask(const char* text, int yesNo) {
  if (m_pQuestion) return m_pQuestion(m_pQuestionContext, text, yesNo) != 0 && yesNo;
  LogMessage("%s: %s\n", yesNo ? "question answered no" : "message", text);
  return 0;
}

// ---- settings and tables ----------------------------------------------------------------

int CUserManage::LoadFromProfile(const char* iniPath, const char* section) {
  char value[19];
  auto readSwitch = [&](const char* key) {
    CProfileBase::GetPrivateProfileStringA(section, key, "0", value, sizeof value, iniPath);
    return atoi(value) != 0;
  };
  if (readSwitch("ENABLE_RIGHT")) {
    m_bUserControl = m_bResourceControl = m_bRightControl = 1;
  } else {
    m_bRightControl = 0;
    m_bUserControl = readSwitch("ENABLE_USER");
    m_bResourceControl = readSwitch("ENABLE_RESOURCE");
  }
  CString folder(iniPath ? iniPath : "");
  const int slash = std::max(folder.ReverseFind('/'), folder.ReverseFind('\\'));
  folder = slash >= 0 ? folder.Left(slash) : CString(".");
  auto readPath = [&](const char* key, CString& path) {
    char name[80];
    CProfileBase::GetPrivateProfileStringA(section, key, "", name, sizeof name, iniPath);
    path = *name ? CombinePath(folder, name) : CString();
  };
  readPath("USER", m_strUserPath);
  readPath("RESOURCE", m_strResourcePath);
  readPath("RIGHT", m_strRightPath);
  return 1;
}

// A given path is stored even if the table is already open or not controlled, but an open table is
// not loaded again. The 1 means that nothing failed, not that the table is open.
int CUserManage::InitOne(CManageTable& table, CString& stored, const char* path, int control) {
  if (path) stored = path;
  if (!control || table.GetBase()) return 1;
  return table.LoadFromDB(stored);
}

int CUserManage::InitUserTable(const char* path) { return InitOne(m_userTable, m_strUserPath, path, m_bUserControl); }

int CUserManage::InitResourceTable(const char* path) {
  return InitOne(m_resourceTable, m_strResourcePath, path, m_bResourceControl);
}

int CUserManage::InitRightTable(const char* path) {
  return InitOne(m_rightTable, m_strRightPath, path, m_bRightControl);
}

// Unlike the other tables this one is left out, with success, until a path has been given once;
// later calls with null then use the stored path.
int CUserManage::InitUGroupTable(const char* path) {
  if (path) {
    m_strUGroupPath = path;
    m_bUGroupPathGiven = 1;
  }
  if (!m_bUGroupPathGiven || !m_bUGroupControl || m_uGroupTable.GetBase()) return 1;
  return m_uGroupTable.LoadFromDB(m_strUGroupPath);
}

int CUserManage::InitTable(const char* userPath, const char* resourcePath, const char* rightPath,
                           const char* groupPath) {
  return InitUserTable(userPath) && InitResourceTable(resourcePath) && InitRightTable(rightPath) &&
         InitUGroupTable(groupPath);
}

int CUserManage::InitUserDefault() {
  if (!m_bUserControl || m_userTable.GetBase()) return 1;
  return m_userTable.CreateDefault(m_strUserPath, m_strInitialPassword) == DBERROR_NULL;
}

int CUserManage::InitResourceDefault() {
  if (!m_bResourceControl || m_resourceTable.GetBase()) return 1;
  return m_resourceTable.CreateDefault(m_strResourcePath) == DBERROR_NULL;
}

int CUserManage::InitRightDefault() {
  if (!m_bRightControl || m_rightTable.GetBase()) return 1;
  return m_rightTable.CreateDefault(m_strRightPath) == DBERROR_NULL;
}

int CUserManage::InitUGroupDefault() {
  if (!m_bUGroupControl || m_uGroupTable.GetBase()) return 1;
  return m_uGroupTable.CreateDefault(m_strUGroupPath) == DBERROR_NULL;
}

int CUserManage::InitDefault() {
  return InitUserDefault() && InitResourceDefault() && InitRightDefault() && InitUGroupDefault();
}

// The value 2 in flags lets a table that fails to open be created, and the value 1 shows a message
// when the creation fails too. With flags 1 a failed open therefore ends in 0 without a message.
// Tables opened by earlier steps stay open, and the user group table is not touched.
int CUserManage::StartLocal(DWORD flags) {
  struct STEP {
    int (CUserManage::*open)(const char*);
    int (CUserManage::*create)();
    int control;
    const char* failure;
  };
  const STEP steps[] = {
      {&CUserManage::InitUserTable, &CUserManage::InitUserDefault, m_bUserControl, "不能初始化用户库"},
      {&CUserManage::InitResourceTable, &CUserManage::InitResourceDefault, m_bResourceControl, "不能初始化资源库"},
      {&CUserManage::InitRightTable, &CUserManage::InitRightDefault, m_bRightControl, "不能初始化权限库"},
  };
  for (const STEP& step : steps) {
    if (!step.control || (this->*step.open)(nullptr)) continue;
    if (!(flags & 2)) return 0;
    if (!(this->*step.create)()) {
      if (flags & 1) Ask(step.failure, 0);
      return 0;
    }
    // Relies on the user table being the first step; moving it in the list would announce the
    // account for another table.
    if (&step == &steps[0]) Ask(MSG_ADMIN_CREATED, 0);
  }
  return 1;
}

int CUserManage::CanNewTable() {
  const int groupMissing = m_bUGroupPathGiven && !m_bUGroupControl;
  if (m_bUserControl && m_bResourceControl && m_bRightControl && !groupMissing) return 1;
  CString text;
  if (!m_bUserControl) text += "用户库 ";
  if (!m_bResourceControl) text += "资源库 ";
  if (!m_bRightControl) text += "权限库";
  if (groupMissing) text += "用户组库";
  text += "将要被新建\n您想新建吗?";
  return Ask(text, 1);
}

// ---- logins -------------------------------------------------------------------------------

int CUserManage::LoadUser(CUser* user, const char* account) {
  if (!m_bUserControl) return 1;
  return user && m_userTable.SearchUser(user, account);
}

// The outputs are written only once account and password have passed, so a failed login leaves
// user as it was. With user control off it succeeds and touches none of them.
DBERROR CUserManage::Login(CUser* user, const char* account, const char* password, CResourceList* resources,
                           CUserGroup* group) {
  if (!m_bUserControl) return DBERROR_NULL;
  if (!user || !account) return DBERROR_USER;
  // The texts may lie in `user` itself (a login repeated from its record).
  const CString wanted(account), given(password ? password : "");
  CUser found;
  if (!m_userTable.SearchUser(&found, wanted)) return DBERROR_USER;
  if (const char* stored = found.Password()) {
    if (!CheckPassword(stored, given)) return DBERROR_PASSWORD;
    // The record keeps what was given, never the stored form.
    const CString upper = UpperKey(given);
    found.SetValue("密码", upper);
    // Reads the value back because the field may not hold the text whole; a changed copy is
    // dropped for null.
    const char* kept = found.Password();
    if (!kept || upper != kept) found.UserPassword()->SetNull();
  }
  user->CopyFrom(&found);
  // Needs user filled, since its ID and group lead to the rights. The list is added to, not
  // cleared, whereas group is reset first.
  if (resources) SearchAllResource(user, resources);
  if (group) {
    group->Reset();
    if (m_uGroupTable.GetBase()) m_uGroupTable.SearchGroup(group, user->Group());
  }
  return DBERROR_NULL;
}

// ---- resources and rights -----------------------------------------------------------

int CUserManage::LoadUserResource(CUser* user, const char* name, CResource* resource) {
  if (!resource || !LoadResource(resource, nullptr, name)) return 0;
  return SetUserResourceRight(user, resource);
}

void CUserManage::SearchAllResource(CUser* user, CResourceList* list) {
  if (!user || !list) return;
  // The account comes first because a resource already in the list is skipped: where account and
  // group both hold a right on it, the account's applies.
  for (const char* holder : {user->ID(), user->Group()}) {
    if (!holder) continue;
    CMoreRight rights(m_rightTable.GetBase());
    const int n = m_rightTable.SearchRight(&rights, CString(holder));
    for (int i = 0; i < n; ++i) {
      CRight right;
      right = *rights.GetAt(i);
      SearchAllResource(right.RGroup(), list, &right);
    }
  }
}

// Tries name as a single resource and only then as a group whose members are added. Members are
// not searched further, and a null right adds the records unchanged.
void CUserManage::SearchAllResource(const char* name, CResourceList* list, CRight* right) {
  if (!name || !list) return;
  auto add = [&](CResource& resource) {
    if (list->SearchResource(resource.Name() ? resource.Name() : "")) return;
    if (right) CombineResourceRight(&resource, right);
    list->AddResource(&resource);
  };
  CResource found;
  if (m_resourceTable.SearchResource(&found, nullptr, name)) {
    add(found);
    return;
  }
  CMoreResource members(m_resourceTable.GetBase());
  const int n = m_resourceTable.SearchResource(&members, name);
  for (int i = 0; i < n; ++i) {
    CResource member;
    member = *members.GetAt(i);
    add(member);
  }
}

// The mode of the right wins over that of the resource, and neither gives an empty text. The
// buffer needs 8 bytes: a mode of 10 bytes is cut to 7 and the zero.
void CUserManage::CombineEncountWay(const char* resourceMode, const char* rightMode, char* buffer) {
  const char* mode = rightMode && *rightMode ? rightMode : resourceMode && *resourceMode ? resourceMode : "";
  strncpy(buffer, mode, 7);
  buffer[7] = '\0';
}

// Changes the record in memory, so a later ContainRight on it asks for the combined letters and no
// longer for those of the table.
void CUserManage::CombineResourceRight(CResource* resource, CRight* right) {
  if (!resource || !right) return;
  CDBRight letters(resource->Rights());
  letters &= right->GetValue("操作权限");
  resource->SetValue("操作权限", letters);
  char mode[8];
  CombineEncountWay(resource->GetValue("记费方式"), right->GetValue("记费方式"), mode);
  resource->SetValue("记费方式", mode);
}

// The nearest name wins: first the resource itself, then its type, then the type of that. The
// account goes before the group only within one step, so the group's right on the resource beats
// the account's right on its type.
int CUserManage::SetUserResourceRight(CUser* user, CResource* resource) {
  if (!user || !resource) return 0;
  const CString account(user->ID() ? user->ID() : ""), group(user->Group() ? user->Group() : "");
  CMoreRight groupRights(m_rightTable.GetBase()), accountRights(m_rightTable.GetBase());
  const int groupCount = m_rightTable.SearchRight(&groupRights, group);
  const int accountCount = SameNoCase(account, group) ? 0 : m_rightTable.SearchRight(&accountRights, account);
  // The account's right on `name`, else the group's: applied, 1.
  auto apply = [&](const char* name) {
    for (auto [set, count] : {std::pair{&accountRights, accountCount}, std::pair{&groupRights, groupCount}}) {
      for (int i = 0; i < count; ++i) {
        CRight* right = set->GetAt(i);
        if (SameNoCase(right->RGroup(), name)) {
          CombineResourceRight(resource, right);
          return 1;
        }
      }
    }
    return 0;
  };
  if (apply(resource->Name())) return 1;
  std::set<std::string> seen;  // a chain of groups that comes back ends
  CString next(resource->Type() ? resource->Type() : "");
  while (!next.IsEmpty()) {
    // If A has type B and B has type A, the second visit to A ends with no right. Upper case makes
    // the test ignore case, as apply does.
    if (!seen.insert(std::string(UpperKey(next))).second) return 0;
    if (apply(next)) return 1;
    CResource parent;
    if (!m_resourceTable.SearchResource(&parent, nullptr, next)) return 0;
    next = parent.Type() ? parent.Type() : "";
  }
  return 0;
}

int CUserManage::IsServedPath(const char* path) {
  CString full;
  if (!MakeLocalPath(path, full)) return 0;
  // Folders of the drive map count even with resource control off; those of the resource table are
  // added only when it is on and the table open.
  for (const CDriveMapEntry& drive : ReadDriveMap(GetDriveMapProfile().c_str()))
    if (LiesUnder(full, drive.m_strFolder)) return 1;
  if (!m_bResourceControl || !m_resourceTable.GetBase()) return 0;
  CStringList folders;
  m_resourceTable.SearchUnique(folders, "文件路径");
  for (POSITION pos = folders.GetHeadPosition(); pos;)
    if (LiesUnder(full, folders.GetNext(pos))) return 1;
  return 0;
}

// The outputs hold an answer only after 1, as realPath is already set before the checks on the
// path. A null path asks just about the user's own letters.
int CUserManage::HasRight(CUser* user, const char* path, const char* letters, CResource* resource,
                          CString* realPath, CString* fileName, int confined) {
  if (m_bUserControl && (!user || user->IsNull())) return 0;
  if (letters && user && !user->ContainRight(letters)) return 0;
  if (!path) return 1;
  if (realPath) *realPath = path;
  if (fileName) fileName->Empty();
  CStringList groups;
  CString name, rest;
  SpliteResourcePath(path, &groups, &name, &rest);
  // The outermost part decides whether this is a resource path. Any other path passes, or with
  // confined only if a served folder holds it.
  const CString first = groups.IsEmpty() ? name : groups.GetHead();
  const bool resourcePath = (!groups.IsEmpty() || !name.IsEmpty()) && m_bResourceControl &&
                            m_resourceTable.GetBase() && m_resourceTable.IsResourceName(first);
  if (!resourcePath) return !confined || IsServedPath(path);

  if (name.IsEmpty()) {  // a path into group folders: there is no file
    if (realPath) realPath->Empty();
    CResource made;
    m_resourceTable.GetBase()->InitRecord(made);
    made.SetValue("资源名称", groups.GetTail());
    if (m_bRightControl) {
      CRight right;
      if (!LoadRight(&right, user ? user->Group() : "", first)) return 0;
      if (letters && !right.ContainRight(letters)) return 0;
      made.SetValue("操作权限", right.GetValue("操作权限") ? right.GetValue("操作权限") : "");
    } else {
      made.SetValue("操作权限", DBRIGHT_ALL);
    }
    if (resource) *resource = made;
    return 1;
  }

  CResource found;
  if (!m_resourceTable.SearchResource(&found, nullptr, name)) return 0;
  // Has to come before the test of letters, because it combines the letters in found with the
  // right this user has.
  if (Valid() && !SetUserResourceRight(user, &found)) return 0;
  if (letters && !found.ContainRight(letters)) return 0;
  CString real;
  if (const char* folder = found.Path()) {
    if (!IsSafeRest(rest)) return 0;
    real = folder;
    if (real.IsEmpty() || real[real.GetLength() - 1] != '\\') real += '\\';
    real += rest;
    CString local;
    // Tests the resolved form as well, since the text of rest alone does not show where the path
    // leads.
    if (!MakeLocalPath(real, local) || !LiesUnder(local, folder)) return 0;
    if (fileName) *fileName = found.Filter() ? found.Filter() : "";
  }
  if (realPath) *realPath = real;
  if (resource) *resource = found;
  return 1;
}

int CUserManage::GetResource(CUser* user, CDirItemList& list, const char* path, const char* letters,
                             const char* filter, int confined) {
  CResource resource;
  CString real, file;
  if (!HasRight(user, path, letters, &resource, &real, &file, confined)) return 0;
  if (path && *path) {
    // HasRight leaves the record unfilled for a plain path and fills in a folder for a resource
    // that has one; both are listed from disk. A name without a folder stands for a group, so its
    // members are listed instead.
    if (resource.Path() || !resource.Name()) {
      CString local;
      if (!MakeLocalPath(real, local)) return 0;
      return list.InitFromPath(local, file.IsEmpty() ? "*.*" : (const char*)file, filter);
    }
    CMoreResource members(m_resourceTable.GetBase());
    if (!m_resourceTable.SearchResource(&members, resource.Name())) return 0;
    members.ExportToDirList(list, letters);
    return 1;
  }
  // With no path the listing starts at the top: the rights of the user's group, else with resource
  // control alone the resources found for a null group, else a fixed start name.
  if (m_bResourceControl && m_bRightControl) {
    CMoreRight rights(m_rightTable.GetBase());
    const char* group = user ? user->Group() : nullptr;
    if (!m_rightTable.SearchRight(&rights, group ? group : "")) return 0;
    rights.ExportToDirList(list, letters);
    return 1;
  }
  if (m_bResourceControl) {
    CMoreResource roots(m_resourceTable.GetBase());
    if (!m_resourceTable.SearchResource(&roots, nullptr)) return 0;
    roots.ExportToDirList(list, letters);
    return 1;
  }
  list.InitFromPath("--DRV--", nullptr, nullptr);
  return 1;
}
