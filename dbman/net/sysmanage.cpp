// The administration listener, its connections and the management-state
// body (see sysmanage.h).
#include "dbman/net/sysmanage.h"

#include <new>

#include "dbman/manager/usermanage.h"
#include "dbman/net/adminbody.h"
#include "dbman/net/autoaction.h"
#include "dbman/net/bodyio.h"
#include "dbman/net/server.h"
#include "platform/carchive.h"

// Serves administration requests on top of an ordinary database connection. For an incoming op the
// connection first picks the body object to unpack, then gets that body back for dispatch, and it
// passes ops it does not know to the base class in both steps. The claim to administer is kept in
// the global user manager, while m_bAdmin remembers that this connection holds it, so the
// destructor can release it. Requests about actions and running information go to the global
// server object. The state body carries table paths to the client, which then opens the tables
// through it.
IMPLEMENT_DYNAMIC(CSysManageListenSocket, CAccessListenSocket)
IMPLEMENT_DYNAMIC(CSysManageServerSocket, CDBServerSocket)
IMPLEMENT_DYNAMIC(CSysInfo, CObject)

CClientSocketEx* CSysManageListenSocket::CreateSocket() { return new (std::nothrow) CSysManageServerSocket(this); }

// ---- the connection ----------------------------------------------------------------

CSysManageServerSocket::~CSysManageServerSocket() {
  // Only the connection that was granted the administration clears the mark; one that was refused
  // must not release another's claim when it closes.
  if (m_bAdmin && g_pUserMan != nullptr) g_pUserMan->SetAdminBusy(0);
}

// Tells the receiver what follows the head: no body, a body object made here, or, when the
// allocation gives null, unknown content. The type chosen for an op must match the cast in its
// handler.
int CSysManageServerSocket::CreateReceiveContent(const CPacketHead& head) {
  CObject* body = nullptr;
  switch (head.m_wOp) {
    case DBOP_SYSINFO:
    case DBOP_AUTOACTIONLIST: m_pReceived = nullptr; return CONTENT_NONE;
    case DBOP_GETAUTOACTION: body = new (std::nothrow) CGetAutoAction; break;
    case DBOP_SETAUTOACTION: body = new (std::nothrow) CServerAutoAction; break;
    case DBOP_GETSERVERINFO: body = new (std::nothrow) CGetServerInfo; break;
    default:
      // Requests in this range have even numbers and their replies the next odd one, so an odd op
      // is not taken as an edit.
      if (head.m_wOp >= DBOP_UPDATEAUTOACTION_FIRST && head.m_wOp <= DBOP_UPDATEAUTOACTION_LAST &&
          head.m_wOp % 2 == 0) {
        body = new (std::nothrow) CUpdateAutoAction;
        break;
      }
      return CDBServerSocket::CreateReceiveContent(head);
  }
  m_pReceived = body;
  return body != nullptr ? CONTENT_OWNED : CONTENT_UNKNOWN;
}

// The handlers cast the body without checking its type and rely on CreateReceiveContent having
// made it for the same op. An op added to one switch needs its entry in the other.
BOOL CSysManageServerSocket::DealWithPacket(const CPacketHead& head, CObject* body) {
  switch (head.m_wOp) {
    case DBOP_SYSINFO: DealWithGetSysInfo(); return TRUE;
    case DBOP_AUTOACTIONLIST: DealWithGetAutoActionList(); return TRUE;
    case DBOP_GETAUTOACTION: DealWithGetAutoAction(body); return TRUE;
    case DBOP_SETAUTOACTION: DealWithUpdateAutoAction(body); return TRUE;
    case DBOP_GETSERVERINFO: DealWithGetServerInfo(body); return TRUE;
    default:
      if (head.m_wOp >= DBOP_UPDATEAUTOACTION_FIRST && head.m_wOp <= DBOP_UPDATEAUTOACTION_LAST &&
          head.m_wOp % 2 == 0) {
        DealWithEditAutoAction(head, body);
        return TRUE;
      }
      return CDBServerSocket::DealWithPacket(head, body);
  }
}

int CSysManageServerSocket::MayAdminister() { return Login().User()->ContainRight("X") ? 1 : 0; }

void CSysManageServerSocket::ReplyCode(WORD op, DBERROR code) {
  CDBError answer((WORD)code, "");
  Reply(op, &answer);
}

void CSysManageServerSocket::DealWithGetSysInfo() {
  CUserManage* manager = g_pUserMan;
  // Both flags are 0 without a manager. The ClaimAdmin call below therefore needs no null check:
  // it is reached only when one of them is set.
  const int user = manager != nullptr && manager->UserControl();
  const int resource = manager != nullptr && manager->ResourceControl();
  CSysInfo info(nullptr, resource ? (const char*)manager->ResourcePath() : "",
                manager != nullptr && manager->Valid() ? (const char*)manager->RightPath() : "",
                user ? (const char*)manager->UserPath() : "");
  // The constructor sets the flag to 1, so it is cleared first. Each refusal below then only has
  // to add its message.
  info.m_dwGranted = 0;
  if (!MayAdminister()) {
    info.m_strMessage = "没有权限";
  } else if (!user && !resource) {
    info.m_strMessage = "不需要系统管理";
  } else if (m_bAdmin || manager->ClaimAdmin()) {
    // A holder that asks again is granted again, because m_bAdmin is tested before ClaimAdmin and
    // no second claim is made.
    m_bAdmin = 1;
    info.m_dwGranted = 1;
  } else {
    info.m_strMessage = "其它用户正在管理";
  }
  Reply(DBOP_SYSINFO_REPLY, &info);
}

void CSysManageServerSocket::DealWithGetAutoActionList() {
  CStringList names;
  CServer::GetAutoActionList(names);
  CAutoActionList answer(names);
  Reply(DBOP_AUTOACTIONLIST_REPLY, &answer);
}

void CSysManageServerSocket::DealWithGetAutoAction(CObject* body) {
  auto* request = static_cast<CGetAutoAction*>(body);
  // The answer is made with the requested name before the lookup, and it is sent whatever the
  // lookup returns.
  CServerAutoAction action(request->m_strName);
  theServer.GetAutoAction(request->m_strName, &action);
  Reply(DBOP_GETAUTOACTION_REPLY, &action);
}

void CSysManageServerSocket::DealWithUpdateAutoAction(CObject* body) {
  auto* action = static_cast<CServerAutoAction*>(body);
  // The body supplies both the section to update and its new content. Without the right, the
  // server object is not called and the reply carries DBERROR_RIGHT.
  ReplyCode(DBOP_SETAUTOACTION_REPLY,
            MayAdminister() ? theServer.UpdateAutoAction(action->m_strSection, action) : DBERROR_RIGHT);
}

void CSysManageServerSocket::DealWithEditAutoAction(const CPacketHead& head, CObject* body) {
  auto* request = static_cast<CUpdateAutoAction*>(body);
  // The reply op is the request op plus one, so request 230 is answered by 231, also when it is
  // refused.
  const WORD reply = (WORD)(head.m_wOp + 1);
  if (!MayAdminister()) {
    ReplyCode(reply, DBERROR_RIGHT);
    return;
  }
  const char* name = request->m_strName;
  // An empty key is passed on as null, meaning that none was given, while an empty value is passed
  // as it is.
  const char* key = request->m_strKey.IsEmpty() ? nullptr : (const char*)request->m_strKey;
  const char* value = request->m_strValue;
  // This stays the answer for an even op that is in the range but has no case below, so the client
  // still gets a reply.
  DBERROR code = DBERROR_NOTSUPPORT;
  switch (head.m_wOp) {
    case 230: code = theServer.ModifyAutoActionItem(name, value, key); break;
    case 232: code = theServer.RemoveAutoActionItem(name, key); break;
    case 234: code = theServer.UpdateActionPeriod(name, value, key); break;
    case 236: code = theServer.RemoveActionPeriod(name, key); break;
    case 238: code = theServer.UpdatePirorDate(name, value); break;
    case 240: code = theServer.EnableAutoAction(name, value); break;
  }
  ReplyCode(reply, code);
}

void CSysManageServerSocket::DealWithGetServerInfo(CObject* body) {
  auto* request = static_cast<CGetServerInfo*>(body);
  // Parts outside the requested mask keep the values the constructor gave them, since the server
  // fills in only what is asked for.
  CServerDynaInfo info(SERVERPART_ALL);
  theServer.GetServerInfo(request->m_dwMask, &info);
  Reply(DBOP_GETSERVERINFO_REPLY, &info);
}

// ---- the management-state body ------------------------------------------------------

CSysInfo::CSysInfo(CDBConnect* login, const char* resourcePath, const char* rightPath, const char* userPath)
    : m_strResourcePath(resourcePath != nullptr ? resourcePath : ""),
      m_strRightPath(rightPath != nullptr ? rightPath : ""),
      m_strUserPath(userPath != nullptr ? userPath : ""),
      m_dwGranted(1),
      m_resourceTable(login, 0),
      m_rightTable(login, 0),
      m_userTable(login, 0) {}

void CSysInfo::Serialize(CArchive& ar) {
  // The cap stays in force until the function returns, so it covers all the strings read below.
  // Loading must keep the order used for storing, as the fields carry no names.
  CArchiveLoadLimit cap(ar, DBBODY_MAX_BYTES);
  if (ar.IsStoring())
    ar << m_dwGranted << m_strResourcePath << m_strRightPath << m_strUserPath << m_strMessage;
  else
    ar >> m_dwGranted >> m_strResourcePath >> m_strRightPath >> m_strUserPath >> m_strMessage;
}

int CSysInfo::OpenTables() {
  struct {
    CManageTable* table;
    const CString* path;
    const char* message;
  } const tables[] = {{&m_resourceTable, &m_strResourcePath, "不能打开资源表"},
                      {&m_rightTable, &m_strRightPath, "不能打开权限表"},
                      {&m_userTable, &m_strUserPath, "不能打开用户表"}};
  for (const auto& one : tables) {
    // An empty path means the server named no such table, so it is skipped and does not count as a
    // failure. With all three empty the result is 1.
    if (one.path->IsEmpty()) continue;
    if (one.table->Open(*one.path) != DBERROR_NULL) {
      if (g_pUserMan != nullptr) g_pUserMan->Question(one.message, 0);
      // Tables opened earlier in the loop stay open. If the right table fails, the resource table
      // can still be had from its getter.
      return 0;
    }
  }
  return 1;
}
