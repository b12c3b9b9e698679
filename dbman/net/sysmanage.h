// The administration port: CSysManageListenSocket accepts connections that
// are full database server connections (CSysManageServerSocket) and also
// serve the administration requests: the management state (138, which
// grants the administration to one connection at a time), the scheduled
// actions (224 to 241) and the server's running information (242). CSysInfo
// is the body of the management-state reply and, on the client side, opens
// the management tables it names.
//
// CSysInfo body: DWORD granted flag; string resource-table path; string
// right-table path; string user-table path; string message.
#pragma once

#include "dbcore/base/dberror.h"
#include "dbman/manager/dbconnect.h"
#include "dbman/manager/mantable.h"
#include "dbman/net/dbserversocket.h"
#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CArchive;

class CSysManageListenSocket : public CAccessListenSocket {
  DECLARE_DYNAMIC(CSysManageListenSocket)
 public:
  CSysManageListenSocket() : CAccessListenSocket(-1, 0, -1) {}
  ~CSysManageListenSocket() override { Terminate(); }  // before the override goes

 protected:
  CClientSocketEx* CreateSocket() override;
};

class CSysManageServerSocket : public CDBServerSocket {
  DECLARE_DYNAMIC(CSysManageServerSocket)
 public:
  explicit CSysManageServerSocket(CListenSocketEx* listener) : CDBServerSocket(listener) {}
  // Gives the administration back when this connection held it.
  ~CSysManageServerSocket() override;

  int CreateReceiveContent(const CPacketHead& head) override;
  BOOL DealWithPacket(const CPacketHead& head, CObject* body) override;
  int HoldsAdmin() const { return m_bAdmin; }

 protected:
  void DealWithGetSysInfo();
  void DealWithGetAutoActionList();
  void DealWithGetAutoAction(CObject* body);
  void DealWithUpdateAutoAction(CObject* body);
  // 230 to 240: the edit the op names, with the CUpdateAutoAction body.
  void DealWithEditAutoAction(const CPacketHead& head, CObject* body);
  void DealWithGetServerInfo(CObject* body);

 private:
  // 1 when the connection's user holds "X" (an empty user holds every letter).
  int MayAdminister();
  void ReplyCode(WORD op, DBERROR code);

  int m_bAdmin = 0;
};

class CSysInfo : public CObject {
  DECLARE_DYNAMIC(CSysInfo)
 public:
  // The three tables are handles on `login` (null: local, no login).
  explicit CSysInfo(CDBConnect* login = nullptr, const char* resourcePath = nullptr, const char* rightPath = nullptr,
                    const char* userPath = nullptr);

  void Serialize(CArchive& ar) override;
  // Opens each table whose path is not empty (resource, right, user); at the
  // first that fails its message goes to the user manager's question
  // handler and the result is 0. 1 when all opened.
  int OpenTables();
  // The table when it has an open base, else null.
  CUserTable* GetUserTable() { return m_userTable.GetBase() ? &m_userTable : nullptr; }
  CRightTable* GetRightTable() { return m_rightTable.GetBase() ? &m_rightTable : nullptr; }
  CResourceTable* GetResourceTable() { return m_resourceTable.GetBase() ? &m_resourceTable : nullptr; }

  CString m_strResourcePath;
  CString m_strRightPath;
  CString m_strUserPath;
  DWORD m_dwGranted;
  CString m_strMessage;
  CResourceTable m_resourceTable;
  CRightTable m_rightTable;
  CUserTable m_userTable;
};
