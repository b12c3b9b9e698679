// CUserManage: the process's user manager, reached through g_pUserMan. It
// keeps users, resources and rights in four management tables and answers
// whether an account may log in, which resources a user sees and whether a
// user may work on a path (and where a resource path's real file is).
// Every control starts off, and with a control off its check passes.
//
// Resource paths: "/group/.../name\rest". A rooted path is one only when
// its first element names a resource or a resource group; any other path is
// plain. The rest may hold no "..", drive or leading separator, and the
// joined real path must lie under the resource's folder.
//
// The manager holds no lock: each table operation passes the table's gate
// in the database manager, so many threads may log in and check at once.
#pragma once

#include <atomic>
#include <string>

#include "dbcore/base/dberror.h"
#include "dbman/manager/dbconnect.h"
#include "dbman/manager/manrecord.h"
#include "dbman/manager/mantable.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CDirItemList;

// The host's answer to a question (yes/no set) or its display of a message
// (yes/no clear; the answer is not used): nonzero for yes.
typedef int (*USERMAN_QUESTION)(void* context, const char* text, int yesNo);

class CUserManage {
 public:
  CUserManage();
  ~CUserManage();
  CUserManage(const CUserManage&) = delete;
  CUserManage& operator=(const CUserManage&) = delete;

  int UserControl() const { return m_bUserControl; }
  int ResourceControl() const { return m_bResourceControl; }
  int RightControl() const { return m_bRightControl; }
  int UGroupControl() const { return m_bUGroupControl; }
  // 1 when user, resource and right control are all on.
  int Valid() const { return m_bUserControl && m_bResourceControl && m_bRightControl; }
  int AccessControl() const { return Valid(); }
  int IsAdminBusy() const { return m_bAdminBusy.load(); }
  void SetAdminBusy(int busy) { m_bAdminBusy = busy; }
  // Sets the administration-busy flag when it is clear, in one step: 1 when
  // this call set it, 0 when it was set already.
  int ClaimAdmin() {
    int clear = 0;
    return m_bAdminBusy.compare_exchange_strong(clear, 1) ? 1 : 0;
  }
  // The switches, for a host that does not read them from a profile.
  void SetControls(int user, int resource, int right) {
    m_bUserControl = user != 0;
    m_bResourceControl = resource != 0;
    m_bRightControl = right != 0;
  }

  // The password of the "admin" account of a new default user table; the
  // host supplies it (there is none built in). Null clears it.
  void SetInitialPassword(const char* password) { m_strInitialPassword = password ? password : ""; }
  const char* InitialPassword() const { return m_strInitialPassword; }
  // Where questions and messages go; without one every question is
  // answered no and a log line says what was asked.
  void SetQuestionHandler(USERMAN_QUESTION handler, void* context) {
    m_pQuestion = handler;
    m_pQuestionContext = context;
  }

  // Shows `text` to the host (see SetQuestionHandler); the host's answer.
  int Question(const char* text, int yesNo) { return Ask(text, yesNo); }
  // 1 when the absolute form of `path` lies under the drive map's or a
  // resource's folder (the folders a confined login reaches).
  int IsServedFolder(const char* path) { return IsServedPath(path); }

  // Reads the section's switches and table file names (relative to the
  // profile's folder); 1.
  int LoadFromProfile(const char* iniPath, const char* section);
  const CString& UserPath() const { return m_strUserPath; }
  const CString& ResourcePath() const { return m_strResourcePath; }
  const CString& RightPath() const { return m_strRightPath; }

  // A given path replaces the stored one; with the control on and the
  // table not open, opens it: 1 on success. 1 with the control off.
  int InitUserTable(const char* path);
  int InitResourceTable(const char* path);
  int InitRightTable(const char* path);
  int InitUGroupTable(const char* path);
  // The four in this order, stopping at the first failure.
  int InitTable(const char* userPath, const char* resourcePath, const char* rightPath, const char* groupPath);
  // With the control on and the table not open, creates the default table
  // at the stored path: 1 on success; 1 with the control off.
  int InitUserDefault();
  int InitResourceDefault();
  int InitRightDefault();
  int InitUGroupDefault();
  int InitDefault();
  // Opens the tables of the controls that are on; flag 2 creates missing
  // ones, flag 1 shows failures. 1 when all could be had.
  int StartLocal(DWORD flags);
  // 1 when no table is missing, else the host's answer to the question.
  int CanNewTable();

  // The user record of the account; 1 without a search with user control off.
  int LoadUser(CUser* user, const char* account);
  // Checks account and password: 0, 37 unknown account, 38 wrong password.
  // User control off: 0 and nothing is touched. On success `user` holds the
  // account's record with the given password in upper case (never the
  // stored form); the resources and the group are filled when asked.
  DBERROR Login(CUser* user, const char* account, const char* password, CResourceList* resources,
                CUserGroup* group);
  int LoadResource(CResource* resource, const char* group, const char* name) {
    return m_resourceTable.SearchResource(resource, group, name);
  }
  // The named resource with the user's right applied: 1, 0 without either.
  int LoadUserResource(CUser* user, const char* name, CResource* resource);
  int LoadRight(CRight* right, const char* group, const char* resourceGroup) {
    return m_rightTable.SearchRight(right, group, resourceGroup);
  }
  // The user's resources: rights given to the account first, then to the
  // group; each name once (the first wins).
  void SearchAllResource(CUser* user, CResourceList* list);
  // The resource `name` with the right applied, or every member of the
  // group `name`, added to the list.
  void SearchAllResource(const char* name, CResourceList* list, CRight* right);
  // The resource keeps the right's letters it also holds; the charging mode
  // is the right's when it has one, else the resource's.
  static void CombineResourceRight(CResource* resource, CRight* right);
  static void CombineEncountWay(const char* resourceMode, const char* rightMode, char* buffer);
  // Applies the user's right on the resource or the nearest of its groups:
  // 1, or 0 when no right is found (a cycle of groups included).
  int SetUserResourceRight(CUser* user, CResource* resource);
  // May `user` do `letters` on `path`: 1 or 0. For a resource path the
  // resource, the real path and the file name are given back. A confined
  // login passes a plain path only under a folder of the drive map or of a
  // resource.
  int HasRight(CUser* user, const char* path, const char* letters, CResource* resource, CString* realPath,
               CString* fileName, int confined = 0);
  // The items `user` sees under `path` (null: the top): 1 or 0.
  int GetResource(CUser* user, CDirItemList& list, const char* path, const char* letters, const char* filter,
                  int confined = 0);

  CUserTable& UserTable() { return m_userTable; }
  CResourceTable& ResourceTable() { return m_resourceTable; }
  CRightTable& RightTable() { return m_rightTable; }
  CUserGroupTable& UGroupTable() { return m_uGroupTable; }

 private:
  int Ask(const char* text, int yesNo);
  int InitOne(CManageTable& table, CString& stored, const char* path, int control);
  // 1 when the absolute form of `path` lies under the drive map's or a
  // resource's folder.
  int IsServedPath(const char* path);

  CDBConnect m_login;
  std::atomic<int> m_bAdminBusy{0};
  CString m_strUserPath, m_strResourcePath, m_strRightPath, m_strUGroupPath;
  int m_bUserControl = 0;
  int m_bResourceControl = 0;
  int m_bRightControl = 0;
  int m_bUGroupControl = 0;
  CUserTable m_userTable;
  CResourceTable m_resourceTable;
  CRightTable m_rightTable;
  CUserGroupTable m_uGroupTable;
  int m_bUGroupPathGiven = 0;
  CString m_strInitialPassword;
  USERMAN_QUESTION m_pQuestion = nullptr;
  void* m_pQuestionContext = nullptr;
};

extern CUserManage* g_pUserMan;
