// The server host: start and stop, settings, running information and the
// manager object with the database listener (see server.h).
#include "dbman/net/server.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "dbcore/util/baselog.h"
#include "dbcore/util/profile.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/autoproc.h"
#include "platform/carchive.h"
#include "platform/module.h"

IMPLEMENT_DYNAMIC(CServerDynaInfo, CObject)
IMPLEMENT_DYNAMIC(CServerDB, CDatabaseManage)
IMPLEMENT_DYNAMIC(CServer, CObject)

// In this order, so that they go in the reverse one: the action thread's
// locks outlive the host, and the manager object outlives the host's
// listeners.
CMutex CServer::s_muAccess(FALSE);
// Created signalled and manual-reset: a wait on it passes at once before any thread has run, and
// does not clear it.
CEvent CServer::s_evAutoEnd(TRUE, TRUE);
std::atomic<int> CServer::s_bAutoEnd{0};
CEvent g_autoWake(FALSE, TRUE);  // set: the action thread's sleep ends early
CServerDB serverDBManage;
// The same object under its base type, so the virtual DeleteContents called through dbManage
// reaches the CServerDB override.
CDatabaseManage& dbManage = serverDBManage;
CServer theServer;

// The event is manual-reset, so a wake that comes before the thread begins its sleep is kept until
// the event is reset.
void WakeAutoProc() { g_autoWake.SetEvent(); }

namespace {

// A number of the ini read as text of at most 18 characters; no number is 0.
UINT ReadNumber(const char* ini, const char* section, const char* key, UINT fallback) {
  // A missing key yields the fallback through its text form. Text after leading digits is ignored,
  // so "80x" gives 80.
  char value[19];
  const std::string def = std::to_string(fallback);
  CProfileBase::GetPrivateProfileStringA(section, key, def.c_str(), value, sizeof value, ini);
  return (UINT)strtoul(value, nullptr, 10);
}

bool IsLoopback(const CString& address) { return strncmp(address, "127.", 4) == 0; }

}  // namespace

// ---- running information ---------------------------------------------------------------

CServerDynaInfo::CServerDynaInfo(DWORD mask) : m_dwMask(mask), m_dwOpenTables(0), m_wReserved(0) {}

// The fields go one by one because the structs may have padding in memory. The total is 4 + 3 * 10
// + 4 + 2 = 40 bytes, the value DataSize returns; a new field would change both the wire form and
// that number.
void CServerDynaInfo::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_dwMask;
    for (const tagSERVERINFO* part : {&m_file, &m_db, &m_admin}) ar << part->m_dwPort << part->m_wFlags << part->m_dwClients;
    ar << m_dwOpenTables << m_wReserved;
    return;
  }
  ar >> m_dwMask;
  for (tagSERVERINFO* part : {&m_file, &m_db, &m_admin}) ar >> part->m_dwPort >> part->m_wFlags >> part->m_dwClients;
  ar >> m_dwOpenTables >> m_wReserved;
}

// ---- the manager object ----------------------------------------------------------------

CServerDB::CServerDB() : m_listener(-1, 0, -1) {}

// Ends the listener and its connections while the manager part of the object still exists, since
// the base destructor runs after this body.
CServerDB::~CServerDB() { m_listener.Terminate(); }

int CServerDB::StartServer(UINT port, int clientLimit, int idleCheck, int idleSeconds, int bufferSize,
                           const char* address) {
  // Options are set before listening begins, so they are in place for the first connection.
  m_listener.SetOption(clientLimit, idleCheck, idleSeconds, bufferSize);
  return m_listener.StartListen(port, 1, address) ? 1 : 0;
}

int CServerDB::IsServerStart() { return m_listener.IsStart() ? 1 : 0; }

UINT CServerDB::BoundPort() {
  CString address;
  UINT port = 0;
  // A failed address query also gives 0, which GetServerInfo takes as the sign to report the
  // configured port instead.
  if (!m_listener.IsStart() || !m_listener.GetSockName(address, port)) return 0;
  return port;
}

void CServerDB::DeleteContents() {
  m_listener.Terminate();
  CDatabaseManage::DeleteContents();
}

// ---- the host ------------------------------------------------------------------------

CServer::CServer()
    : m_nFilePort(8888), m_nDBPort(8889), m_nAdminPort(8890), m_strAddress("127.0.0.1"), m_bAllowOpen(0),
      m_bRunning(false) {}

CServer::~CServer() {
  // The action thread must not outlive the object that joins it.
  if (m_autoThread.joinable()) {
    s_bAutoEnd = 1;
    WakeAutoProc();
    // Destroying a std::thread that is still joinable ends the process, so the join has to happen
    // before the members go.
    m_autoThread.join();
  }
}

// Keys missing from the ini file give the constructor's defaults. A null user manager is tolerated
// here; Start tests for it afterwards.
void CServer::LoadQelSetting() {
  if (g_pUserMan != nullptr) g_pUserMan->LoadFromProfile(m_strIniPath, "ACCESSCONTROL");
  m_nFilePort = ReadNumber(m_strIniPath, "SERVICE", "FILEPORT", 8888);
  m_nDBPort = ReadNumber(m_strIniPath, "SERVICE", "DBPORT", 8889);
  m_nAdminPort = ReadNumber(m_strIniPath, "SERVICE", "ADMINPORT", 8890);
  char address[64];
  CProfileBase::GetPrivateProfileStringA("SERVICE", "ADDRESS", "127.0.0.1", address, sizeof address, m_strIniPath);
  // An "ADDRESS" key that is present but empty also falls back to the loopback address.
  m_strAddress = *address ? address : "127.0.0.1";
  // Exactly 1 opens the server; any other number counts as off.
  m_bAllowOpen = ReadNumber(m_strIniPath, "SERVICE", "ALLOW_OPEN", 0) == 1;
}

CString CServer::IniPathOf(const char* modulePath) {
  const CString file(modulePath != nullptr ? modulePath : "");
  if (file.IsEmpty()) return CString();
  const int dot = file.ReverseFind('.');
  // The last separator of either kind is found so that a dot in a folder name is not taken for an
  // extension. "/srv/host.exe" gives "/srv/host.ini", while "/srv.d/host" has its dot before the
  // slash and gives "/srv.d/host.ini".
  const int slash = std::max(file.ReverseFind('/'), file.ReverseFind('\\'));
  // A program without an extension (the rule here) gets ".ini" after its name.
  return (dot > slash ? file.Left(dot) : file) + ".ini";
}

int CServer::Start(HINSTANCE module) {
  char path[4096];
  const DWORD length = GetModuleFileName(module, path, sizeof path);
  // A length equal to the buffer size means the path was cut off, so it is treated like a failed
  // query and an empty path is used.
  return Start(IniPathOf(length > 0 && length < sizeof path ? path : ""));
}

int CServer::Start(const char* iniPath) {
  // The thread is tested as well as the flag, because assigning a new std::thread over a joinable
  // one ends the process.
  if (m_bRunning.load() || m_autoThread.joinable()) return 0;
  m_strIniPath = iniPath != nullptr ? iniPath : "";
  const int slash = std::max(m_strIniPath.ReverseFind('/'), m_strIniPath.ReverseFind('\\'));
  // A bare file name without a separator leaves the host folder empty.
  m_strHostFolder = slash >= 0 ? m_strIniPath.Left(slash) : CString();
  LoadQelSetting();
  if (g_pUserMan == nullptr) return 0;

  // An open address is refused while anybody may come in unchecked.
  if (!IsLoopback(m_strAddress) && !g_pUserMan->UserControl() && !m_bAllowOpen) {
    // Reached when three things hold together: the address does not begin with "127.", user
    // control is off and ALLOW_OPEN is not 1. The user manager's settings were loaded above, so
    // the test sees the values of this ini file.
    LogMessage("server not started: address %s without user control (set ALLOW_OPEN=1 to allow)\n",
               (const char*)m_strAddress);
    return 0;
  }
  if (!g_pUserMan->InitTable(nullptr, nullptr, nullptr, nullptr)) {
    LogMessage("server not started: the user tables cannot be opened\n");
    return 0;
  }

  // Nothing of an earlier start's anonymous login stays.
  m_fileListener.m_bAnonymous = 0;
  m_adminListener.ClearAnonymUser();
  serverDBManage.Listener().ClearAnonymUser();
  if (ReadNumber(m_strIniPath, "LOGIN", "ANONYM_ENABLE", 0) != 0) {
    // Each buffer holds at most 19 characters and the terminator; longer values are cut.
    char account[20], password[20];
    CProfileBase::GetPrivateProfileStringA("LOGIN", "ANONYM_USER", "", account, sizeof account, m_strIniPath);
    CProfileBase::GetPrivateProfileStringA("LOGIN", "ANONYM_PASS", "", password, sizeof password, m_strIniPath);
    // An empty account name leaves the login off on all three listeners, while the start itself
    // goes on.
    if (!*account) {
      LogMessage("anonymous login left off: no ANONYM_USER\n");
    } else {
      m_fileListener.SetAnonymUser(account, password);
      m_adminListener.SetAnonymUser(account, password);
      serverDBManage.Listener().SetAnonymUser(account, password);
    }
  }

  m_fileListener.LoadSettings(m_strIniPath);
  const char* address = m_strAddress;
  // The chain stops at the first listener that fails, so the later ones are not started. StopAll
  // below then runs for all of them, whichever had come up.
  const bool started = m_fileListener.Start(m_nFilePort, address) &&
                       m_adminListener.StartListen(m_nAdminPort, 1, address) &&
                       serverDBManage.StartServer(m_nDBPort, -1, 0, -1, 4096, address);
  // Set before the result is tested; on failure StopAll puts it back to false.
  m_bRunning = true;
  if (!started) {
    LogMessage("server not started: a port cannot be listened on\n");
    StopAll();
    return 0;
  }
  // StopAll leaves this flag at 1, so it has to be cleared before the new thread can read it, or a
  // restarted server's action thread would be told to end at once.
  s_bAutoEnd = 0;
  // The lambda owns a copy of the path, so the pointer given to AutoProc stays valid for the whole
  // call even if m_strIniPath changes.
  m_autoThread = std::thread([path = std::string((const char*)m_strIniPath)] { AutoProc((void*)path.c_str()); });
  return 1;
}

void CServer::StopAll() {
  // The flag is set before the wake: woken in the other order, the thread could still read 0 and
  // go back to sleep, and the join would wait for it.
  s_bAutoEnd = 1;
  WakeAutoProc();
  if (m_autoThread.joinable()) m_autoThread.join();
  s_evAutoEnd.Lock();  // signalled already when no thread ran
  m_adminListener.Terminate();
  // Runs the CServerDB override, which ends the database listener before the manager's remaining
  // handles are closed.
  dbManage.DeleteContents();
  m_fileListener.DeleteContent();
  m_fileListener.Stop();
  // Cleared last, so Start keeps refusing while parts are still being stopped.
  m_bRunning = false;
}

// Does nothing when the server is not running, so it can be called repeatedly.
void CServer::Terminate() {
  if (!m_bRunning.load() && !m_autoThread.joinable()) return;
  StopAll();
}

// A null `info` is accepted and does nothing. Parts outside `mask` keep what the object already
// held, so a fresh object shows them as 0.
DBERROR CServer::GetServerInfo(DWORD mask, CServerDynaInfo* info) {
  if (info == nullptr) return DBERROR_NULL;
  info->m_dwMask = mask;
  // Sets or clears the listening bit alone; the other bits of the flags are kept.
  auto fill = [](tagSERVERINFO& part, DWORD clients, UINT port, int listening) {
    part.m_dwClients = clients;
    part.m_dwPort = port;
    if (listening)
      part.m_wFlags |= SERVERINFO_LISTENING;
    else
      part.m_wFlags &= (WORD)~SERVERINFO_LISTENING;
  };
  if (mask & SERVERPART_FILE) {
    const int listening = m_fileListener.IsListening();
    fill(info->m_file, (DWORD)m_fileListener.ClientCount(), listening ? m_fileListener.GetPort() : m_nFilePort,
         listening);
  }
  if (mask & SERVERPART_DB) {
    const int listening = serverDBManage.IsServerStart();
    // With DBPORT set to 0 the listener takes a free port, so the bound number is what a client
    // needs. The configured one is reported when nothing is bound.
    const UINT bound = serverDBManage.BoundPort();
    fill(info->m_db, serverDBManage.Connections(), bound != 0 ? bound : m_nDBPort, listening);
  }
  if (mask & SERVERPART_ADMIN) {
    CString address;
    UINT bound = 0;
    const int listening = m_adminListener.IsStart() ? 1 : 0;
    // Reset to 0 when the listener is off or its address cannot be read, so that the line below
    // falls back to the configured port.
    if (!listening || !m_adminListener.GetSockName(address, bound)) bound = 0;
    fill(info->m_admin, (DWORD)m_adminListener.ClientCount(), bound != 0 ? bound : m_nAdminPort, listening);
  }
  // Filled whatever the mask says, since it belongs to the manager and not to one of the three
  // parts.
  info->m_dwOpenTables = dbManage.OpenTableCount();
  info->m_wReserved = 0;
  return DBERROR_NULL;
}
