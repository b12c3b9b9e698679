// CUserManage: the process's user manager, reached through g_pUserMan. It
// answers whether an account may log in and whether a user may work on a
// path. Every control starts off, and with a control off its check passes;
// the management tables that the controls read are not part of this file.
#pragma once

#include "dbcore/base/dberror.h"
#include "dbman/manager/dbconnect.h"
#include "dbman/manager/manrecord.h"
#include "platform/cstring.h"
#include "platform/types.h"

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
  int IsAdminBusy() const { return m_bAdminBusy; }
  void SetAdminBusy(int busy) { m_bAdminBusy = busy; }

  // User control off: 0, and nothing is filled. With the control on the
  // user table decides, which this build does not hold: 37.
  DBERROR Login(CUser* user, const char* account, const char* password, void* resources, void* group);
  // May `user` do `letters` on `path`; 1 or 0. A plain path passes; a
  // resource path (beginning with "/") needs resource control, off here: 0.
  // `realPath` receives the path, `fileName` is emptied.
  int HasRight(CUser* user, const char* path, const char* letters, CResource* resource, CString* realPath,
               CString* fileName);

 private:
  CDBConnect m_login;
  int m_bAdminBusy = 0;
  CString m_strUserPath, m_strResourcePath, m_strRightPath, m_strUGroupPath;
  int m_bUserControl = 0;
  int m_bResourceControl = 0;
  int m_bRightControl = 0;
  int m_bUGroupControl = 0;
  int m_bUGroupPathGiven = 0;
};

extern CUserManage* g_pUserMan;
