// The database server host: CServer and its one object theServer hold the
// settings of the server's ini file, the file listener and the
// administration listener; Start also starts the database listener that
// lives in the manager object (CServerDB, which dbManage is) and the
// scheduled-action thread. CServerDynaInfo is the running information, also
// the body of the administration port's server-information reply, and owns
// its 40-byte wire form (below).
#pragma once

#include <atomic>
#include <thread>

#include "dbcore/base/dberror.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/net/dbserversocket.h"
#include "dbman/net/fileserver.h"
#include "dbman/net/sysmanage.h"
#include "platform/cobject.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/sync.h"
#include "platform/types.h"

class CArchive;
class CServerAutoAction;

// One server's part of the running information.
struct tagSERVERINFO {
  DWORD m_dwPort = 0;
  WORD m_wFlags = 0;  // SERVERINFO_LISTENING while its listener holds a socket
  DWORD m_dwClients = 0;
};
constexpr WORD SERVERINFO_LISTENING = 1;

// Masks of the server parts, added together.
enum : DWORD { SERVERPART_FILE = 1, SERVERPART_DB = 2, SERVERPART_ADMIN = 4, SERVERPART_ALL = 7 };

// Wire form, 40 bytes, little-endian, no gaps:
//   0  DWORD  mask of the parts asked for (SERVERPART_*)
//   4  10     file server           each part: 0 DWORD port, 4 WORD flags,
//  14  10     database server                  6 DWORD client connections
//  24  10     administration server
//  34  DWORD  open local files of the manager
//  38  WORD   reserved, 0
class CServerDynaInfo : public CObject {
  DECLARE_DYNAMIC(CServerDynaInfo)
 public:
  // Every field 0 but the mask.
  explicit CServerDynaInfo(DWORD mask = SERVERPART_ALL);

  static int DataSize() { return 40; }
  tagSERVERINFO& FileServerInfo() { return m_file; }
  tagSERVERINFO& DbServerInfo() { return m_db; }
  tagSERVERINFO& AdminServerInfo() { return m_admin; }
  // Writes or reads the 40 bytes, field by field.
  void Serialize(CArchive& ar) override;

  DWORD m_dwMask;
  tagSERVERINFO m_file;
  tagSERVERINFO m_db;
  tagSERVERINFO m_admin;
  DWORD m_dwOpenTables;
  WORD m_wReserved;
};

// The manager object of a database server: the process's manager with the
// database listener.
class CServerDB : public CDatabaseManage {
  DECLARE_DYNAMIC(CServerDB)
 public:
  CServerDB();
  ~CServerDB() override;

  // Sets the listener's options and starts it on `port` of `address` (0: a
  // free port): 1 when it listens, else 0.
  int StartServer(UINT port, int clientLimit, int idleCheck, int idleSeconds, int bufferSize,
                  const char* address = "127.0.0.1");
  // 1 while the database listener holds a socket.
  int IsServerStart();
  // The database connection with that id, kept alive by the reference; empty
  // when none.
  CClientRef GetByID(DWORD id) { return m_listener.GetByID(id); }
  DWORD Connections() { return (DWORD)m_listener.ClientCount(); }
  // The port the listener is bound to; 0 when it does not listen.
  UINT BoundPort();
  CDBListenSocket& Listener() { return m_listener; }

  // Stops the database listener and its connections (outside the manager
  // lock: a connection that ends closes its handles through the manager),
  // then closes every handle still registered.
  void DeleteContents() override;

 private:
  CDBListenSocket m_listener;
};

// The manager object; dbManage refers to it.
extern CServerDB serverDBManage;

class CServer : public CObject {
  DECLARE_DYNAMIC(CServer)
 public:
  CServer();  // ports 8888, 8889, 8890; no paths
  ~CServer() override;
  CServer(const CServer&) = delete;
  CServer& operator=(const CServer&) = delete;

  // The ini file beside the host module (IniPathOf its path), then the
  // start below.
  int Start(HINSTANCE module);
  // A module's path with its extension replaced by ".ini", or ".ini"
  // appended to a name without one; empty for an empty path.
  static CString IniPathOf(const char* modulePath);
  // Starts the server from `iniPath`: the user manager's settings and
  // tables, the anonymous login, the file, administration and database
  // listeners on "ADDRESS" (127.0.0.1 by default) and the scheduled-action
  // thread. 1 when all three listen; 0 otherwise, and then whatever this
  // call started is stopped again. Refused (0) while the server runs, for
  // an address other than a loopback one while user control is off (unless
  // "ALLOW_OPEN" is 1), and when the user tables cannot be opened.
  int Start(const char* iniPath);
  // Stops the action thread (joined), the administration listener, the
  // database listener with every handle of the manager, and the file
  // server. Nothing running: nothing to do.
  void Terminate();
  int IsRunning() const { return m_bRunning.load() ? 1 : 0; }

  // The user manager's access control and the ports, address and open flag
  // from the ini file.
  void LoadQelSetting();
  // Fills `info` for the parts of `mask`: clients, port (the bound one while
  // listening) and the listening flag; always the open-file count. 0.
  DBERROR GetServerInfo(DWORD mask, CServerDynaInfo* info);

  // ---- scheduled actions (autoedit.cpp, autoproc.cpp) ----
  // The kind code of a section name (case ignored): 1 "AUTODELETE",
  // 2 "AUTOIMPORT", 32 "AUTOEXPORT", 4 "AUTOTEXTINDEX", 8 "AUTOBACKUP"; 0 none.
  static int IsAutoTypeSupport(const char* section);
  // Appends the five section names in that order. 0.
  static DBERROR GetAutoActionList(CStringList& names);
  // The editing operations: 51 for a section name that is no kind, 40 when
  // the ini lock cannot be had, 8 when the ini file or the section is
  // missing or a value names a folder outside the served ones; else 0.
  DBERROR EnableAutoAction(const char* section, const char* value);
  DBERROR GetAutoAction(const char* section, CServerAutoAction* action);
  DBERROR UpdateAutoAction(const char* section, CServerAutoAction* action);
  // A null key: "ACTION" and one more than the highest number of the
  // section's "ACTION" keys (1 when there is none).
  DBERROR ModifyAutoActionItem(const char* section, const char* value, const char* key);
  DBERROR RemoveAutoActionItem(const char* section, const char* key);
  DBERROR UpdateActionPeriod(const char* section, const char* value, const char* key);
  DBERROR RemoveActionPeriod(const char* section, const char* key);
  DBERROR UpdatePirorDate(const char* section, const char* value);
  // The action thread over the ini file `iniPath` (a const char*, copied at
  // once); runs until s_bAutoEnd is set. 0.
  static DWORD AutoProc(void* iniPath);

  const CString& IniPath() const { return m_strIniPath; }
  // The ini path the editing operations use, for a host that edits actions
  // without starting the server.
  void SetIniPath(const char* path) { m_strIniPath = path ? path : ""; }
  CFileListeningSocket& FileListener() { return m_fileListener; }
  CSysManageListenSocket& AdminListener() { return m_adminListener; }

  static CMutex s_muAccess;           // every read-modify-write of the ini's action sections
  static CEvent s_evAutoEnd;          // signalled while no action thread runs
  static std::atomic<int> s_bAutoEnd;  // 1 asks the action thread to stop

 private:
  // Every part that runs stopped, in the order of Terminate.
  void StopAll();

  CFileListeningSocket m_fileListener;
  CSysManageListenSocket m_adminListener;
  CString m_strIniPath;
  CString m_strHostFolder;
  UINT m_nFilePort;
  UINT m_nDBPort;
  UINT m_nAdminPort;
  CString m_strAddress;
  int m_bAllowOpen;
  std::thread m_autoThread;
  std::atomic<bool> m_bRunning;
};

extern CServer theServer;
