// CDBConnect: a login, the user under which bases are opened and, for work
// on a database server, the connection to that server. A login without a
// connection is local.
#pragma once

#include "dbcore/base/dberror.h"
#include "dbman/manager/manrecord.h"
#include "platform/cobject.h"
#include "platform/types.h"

class CDBClientSocket;  // the database client connection (network layer)

class CDBConnect : public CObject {
  DECLARE_DYNAMIC(CDBConnect)
 public:
  explicit CDBConnect(int ownsConnection = 1);
  ~CDBConnect() override;
  CDBConnect(const CDBConnect&) = delete;
  CDBConnect& operator=(const CDBConnect&) = delete;

  // With a host: connects there (closing an earlier connection first; 36
  // when it fails, and the connection object stays) and, with an account,
  // logs in. Without: with an account the local check of the user manager,
  // else nothing (0). A null account takes account and password from the
  // user record.
  DBERROR Login(const char* host, UINT port, const char* account, const char* password);
  // Empties the user and lets go of the connection; 0.
  DBERROR Close();
  // A new owning login with a copy of the user (and, for a remote login,
  // its own connection); copy is null on failure.
  DBERROR Duplicate(CDBConnect*& copy);
  // 1 while a connection object is held, connected or not: bases opened
  // under the login are then remote, never local files of the same name.
  int IsRemote() const { return m_pSocket != nullptr ? 1 : 0; }
  CUser* User() { return &m_user; }
  // A confined login (the database server's connections) reaches plain
  // paths only under the folders the drive map or a resource serves. A
  // copy made by Duplicate keeps the mark.
  void SetConfined(int confined) { m_bConfined = confined != 0; }
  int IsConfined() const { return m_bConfined; }
  // 1 while nobody is logged in: handles then make no rights checks.
  int NoUserControl() { return m_user.NoFields(); }
  operator CDBClientSocket*() const { return m_pSocket; }

 private:
  CUser m_user;
  int m_bOwnsSocket;
  CDBClientSocket* m_pSocket;
  int m_bConfined = 0;
};
