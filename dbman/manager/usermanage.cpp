// The user manager with its controls (see usermanage.h).
#include "dbman/manager/usermanage.h"

CUserManage* g_pUserMan = nullptr;

CUserManage::CUserManage() : m_login(1) {}

CUserManage::~CUserManage() { m_login.Close(); }

DBERROR CUserManage::Login(CUser*, const char*, const char*, void*, void*) {
  if (!m_bUserControl) return DBERROR_NULL;
  return DBERROR_USER;
}

int CUserManage::HasRight(CUser* user, const char* path, const char* letters, CResource*, CString* realPath,
                          CString* fileName) {
  if (m_bUserControl && (!user || user->NoFields())) return 0;
  if (letters && user && !user->ContainRight(letters)) return 0;
  if (!path) return 1;
  if (realPath) *realPath = path;
  if (fileName) fileName->Empty();
  if (path[0] != '/') return 1;  // a plain path
  if (!m_bResourceControl) return 0;
  return 0;
}
