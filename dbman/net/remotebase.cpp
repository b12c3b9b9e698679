// The remote base: each operation one exchange on the connection; replies
// that carry a description or a record are read straight into this base or
// the caller's record.
#include "dbman/net/remotebase.h"

#include <new>

#include "dbcore/record/recbase.h"
#include "dbcore/storage/qbase.h"
#include "dbman/net/dbbody.h"
#include "dbman/net/dbclientsocket.h"
#include "query/dbf/dbf.h"
#include "query/searchprocess.h"

// Carries out table operations as packet exchanges on a client connection, while the inherited
// CBase members hold the local copy of the table's description. Open and Create prepare that copy,
// send the request through Action, which reads the reply into the base, and let Kept undo the
// preparation on failure. The table id from their replies goes into the head of later requests; 0
// means the server holds nothing open for this base. The connection is either lent by its owner or
// made by ConnectToServer, and the two are told apart by comparing with m_pOwnSocket.
IMPLEMENT_DYNAMIC(CRemoteBase, CBase)
IMPLEMENT_DYNAMIC(CRemoteQEF, CRemoteBase)
IMPLEMENT_DYNAMIC(CRemoteDBF, CRemoteBase)

namespace {

const LONG WAIT_FOREVER = -1;
const DWORD SEND_DELETED = 0x4;

DBERROR Code(WORD code) { return static_cast<DBERROR>(code); }

}  // namespace

CRemoteBase::CRemoteBase() : m_pResource(nullptr), m_pSocket(nullptr), m_dwTableID(0), m_bPreparing(false) {
  m_bRemote = 1;
}

CRemoteBase::~CRemoteBase() {
  try {
    if (m_pHead != nullptr) Close(0);
  } catch (...) {
    // a destructor never throws
  }
  // Needed even after Close, which returns early when its exchange fails. Giving a borrowed
  // connection back here keeps it from holding a pointer to a destroyed base.
  Forget();
}

void CRemoteBase::SetSocket(CDBClientSocket* socket) {
  // Setting the same connection again must not register a second loan.
  if (socket == m_pSocket) return;
  // Has to come before the assignment, because GiveBackSocket works on the old m_pSocket.
  GiveBackSocket();
  m_pSocket = socket;
  if (socket != nullptr && socket != m_pOwnSocket.get()) socket->Lend(this);
}

void CRemoteBase::GiveBackSocket() {
  if (m_pSocket != nullptr && m_pSocket != m_pOwnSocket.get()) m_pSocket->GiveBack(this);
}

void CRemoteBase::LoseSocket(CDBClientSocket* socket) {
  // A recall from a connection this base has since left is ignored. GiveBack is not called, since
  // the connection itself is ending the loan; with the id at 0, a later Close sends no request.
  if (m_pSocket != socket) return;
  m_pSocket = nullptr;
  m_dwTableID = 0;
}

void CRemoteBase::Forget() {
  // Must run before the reset below: it compares with m_pOwnSocket to tell a loan from an own
  // connection.
  GiveBackSocket();
  m_pSocket = nullptr;
  m_pOwnSocket.reset();
  m_strHost.Empty();
}

DBERROR CRemoteBase::ConnectToServer(const char* host, UINT port, BOOL startThread, const char* user,
                                     const char* password, const char* resourceGroup, const char* resourceName) {
  // The new connection stays in a local pointer until each step has worked, so a failure drops
  // only that one and leaves the present connection in place.
  auto socket = std::unique_ptr<CDBClientSocket>(new (std::nothrow) CDBClientSocket);
  if (!socket || !socket->ConnectServer(host, port, startThread)) return FormError(DBERROR_CONNECT);
  // A null or empty user, or a null password, skips the login; an empty password with a user name
  // is still sent.
  if (user != nullptr && password != nullptr && *user != '\0') {
    CUser logged;
    if (socket->Login(user, password, &logged) != DBERROR_NULL) return FormError(DBERROR_USER);
  }
  if (resourceGroup != nullptr && *resourceGroup != '\0' &&
      socket->InitResource(resourceGroup, resourceName, m_pResource, nullptr) != DBERROR_NULL) {
    SetError("不能取得资源信息");
    return DBERROR_USER;
  }
  // The old loan ends before m_pOwnSocket changes. After the move, an old own connection would be
  // destroyed and no longer match m_pOwnSocket, so it would be taken for a borrowed one and
  // called.
  GiveBackSocket();
  m_pOwnSocket = std::move(socket);
  m_pSocket = m_pOwnSocket.get();
  m_strHost = host;
  return DBERROR_NULL;
}

void CRemoteBase::DisConnect() {
  if (m_pSocket != nullptr) m_pSocket->Disconnect();
}

BOOL CRemoteBase::GetIP(CString& address) {
  UINT port = 0;
  return m_pSocket != nullptr && m_pSocket->GetPeerName(address, port);
}

BOOL CRemoteBase::GetInfo(WORD op, CObject* request, CObject* reply, WORD replyOp, BOOL dispatch, LONG wait) {
  // Without a connection the result is the same FALSE as for a failed exchange, so callers handle
  // both in one branch.
  if (m_pSocket == nullptr) return FALSE;
  return m_pSocket->GetInfoEx(CPacketHead(op, m_dwTableID), request, reply, replyOp, dispatch, wait);
}

BOOL CRemoteBase::Lock(DWORD type, BOOL lock) {
  CLock request(type, lock ? 1 : 0);
  CDBError reply;
  if (!GetInfo(DBOP_LOCK, &request, &reply, DBOP_LOCK_REPLY, TRUE, WAIT_FOREVER)) {
    FormError(DBERROR_NETWORK);
    return FALSE;
  }
  SetError(reply.m_strMessage);
  return reply.m_wCode == DBERROR_NULL;
}

// ---- base actions --------------------------------------------------------------------

void CRemoteBase::Prepare(const char* path, DWORD flags) {
  m_bPreparing = true;  // a close on the way keeps the connection
  // The qualified call runs only the core's step; a plain Create would dispatch back to the remote
  // override and send a request.
  CBase::Create(path, flags, nullptr);
  m_bPreparing = false;
}

DBERROR CRemoteBase::Action(WORD action, const char* path, DWORD flags, BOOL dispatch, bool intoBase,
                            const char* first, const char* second, bool* arrived) {
  CDBAction request(path, action, flags, first, second);
  CSearchProcess progress;
  // With intoBase the reply gets this base and its resource as targets, so the description is
  // filled in while the reply is read, before its code is looked at.
  CLiFieldInfo reply(0, "", 0, 0, intoBase ? this : nullptr, intoBase ? m_pResource : nullptr, &progress);
  const BOOL came = GetInfo(DBOP_DBACTION, &request, &reply, DBOP_DBACTION_REPLY, dispatch, WAIT_FOREVER);
  // Kept apart from the code, so Save and Delete can tell a refusal by the server from an exchange
  // that never completed.
  if (arrived != nullptr) *arrived = came != FALSE;
  if (!came) return FormError(DBERROR_NETWORK);
  if (action == CDBAction::CREATE || action == CDBAction::OPEN) {
    // Taken whatever the reply's code is; Kept then uses the id to decide whether the description
    // stays.
    m_dwTableID = reply.m_dwTableID;
    if (IsQuery()) UpdateQueryInfo(&progress);
  }
  SetError(reply.m_strMessage);
  return Code(reply.m_wCode);
}

void CRemoteBase::Unprepare() {
  // The text is copied first and set again after the close, so the caller still sees why the open
  // or create failed.
  const CString message = GetError();
  m_bPreparing = true;
  CBase::Close(0);
  m_bPreparing = false;
  SetError(message);
}

DBERROR CRemoteBase::Kept(DBERROR code) {
  // Nothing is open here that the server does not hold open for us.
  if (code != DBERROR_NULL && m_dwTableID == 0) Unprepare();
  return code;
}

DBERROR CRemoteBase::Create(const char* path, DWORD flags, CLongAction*) {
  Prepare(path, flags);
  return Kept(Action(CDBAction::CREATE, path, flags, TRUE, true));
}

DBERROR CRemoteBase::Open(const char* path, DWORD flags, const char* fields, const char* expression) {
  Prepare(path, flags);
  return Kept(Action(CDBAction::OPEN, path, flags, TRUE, true, fields, expression));
}

DBERROR CRemoteBase::ReOpen(DWORD flags) {
  const CString name = FullName();
  // The table id stays as it was, since Action takes one only for CREATE and OPEN. Kept is not
  // used, so a failure does not close the local description.
  return Action(CDBAction::REOPEN, name, flags, FALSE, true);
}

DBERROR CRemoteBase::Save(DWORD flags, CLongAction*) {
  bool arrived = false;
  const DBERROR code = Action(CDBAction::SAVE, "", flags, TRUE, false, nullptr, nullptr, &arrived);
  if (arrived) PackFields();  // the removed fields are gone on the server too
  return code;
}

DBERROR CRemoteBase::Close(DWORD flags) {
  DBERROR code = DBERROR_NULL;
  CString message;
  // Only a table the server gave an id to is closed there: ids start at 1.
  if (m_pSocket != nullptr && m_dwTableID != 0) {
    CDBAction request("", CDBAction::CLOSE, flags);
    CLiFieldInfo reply;
    if (!GetInfo(DBOP_DBACTION, &request, &reply, DBOP_DBACTION_REPLY, TRUE, WAIT_FOREVER))
      return FormError(DBERROR_NETWORK);  // base and connection stay as they are
    code = Code(reply.m_wCode);
    message = reply.m_strMessage;
  }
  // Reached after any reply, even one with an error code, and also when there was nothing to close
  // on the server; the local base is closed in each case. The server's message waits in a local
  // and is set after CBase::Close.
  m_dwTableID = 0;
  CBase::Close(flags);
  SetError(message);
  return code;
}

DBERROR CRemoteBase::Delete(DWORD flags) {
  bool arrived = false;
  const DBERROR code = Action(CDBAction::REMOVE, "", flags, TRUE, false, nullptr, nullptr, &arrived);
  if (!arrived) return code;
  // The server's handle went with its files.
  m_dwTableID = 0;
  // Called on the core directly, so no CLOSE request follows for a table that has just been
  // removed.
  CBase::Close(0);
  return code;
}

DBERROR CRemoteBase::Clear(DWORD flags, CLongAction*) { return Action(CDBAction::CLEAR, "", flags, TRUE, false); }

DBERROR CRemoteBase::Pack(DWORD flags, CLongAction*) { return Action(CDBAction::PACK, "", flags, TRUE, false); }

DBERROR CRemoteBase::SaveAs(const char* path) { return Action(CDBAction::SAVEAS, path, 0, TRUE, true); }

DBERROR CRemoteBase::Flush() { return Action(CDBAction::FLUSH, "", 0, TRUE, false); }

// Import, Export and NewFrom answer at once, with no exchange and no change to the error text.
DBERROR CRemoteBase::Import(const char*, DWORD, DWORD) { return DBERROR_NOTSUPPORT; }

DBERROR CRemoteBase::Export(const char*, CRange*, LONG, DWORD) { return DBERROR_NOTSUPPORT; }

DBERROR CRemoteBase::NewFrom(const char*, const char*, DWORD) { return DBERROR_NOTSUPPORT; }

void CRemoteBase::FreeAll(DWORD flags) {
  // Prepare and Unprepare set m_bPreparing around their core calls, so the description can be
  // freed while the connection survives. Any other call lets the connection go as well.
  if (!m_bPreparing) Forget();
  CBase::FreeAll(flags);
}

// ---- fields and records ----------------------------------------------------------------

DBERROR CRemoteBase::DeleteFieldByOrder(WORD order) {
  CDeleteField request(order);
  CDBError reply;
  if (!GetInfo(DBOP_DELETEFIELD_ORDER, &request, &reply, DBOP_DELETEFIELD_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  SetError(reply.m_strMessage);
  if (reply.m_wCode != DBERROR_NULL) return Code(reply.m_wCode);
  // The local field goes only after the server agreed, so field positions in both descriptions
  // keep matching. The result returned is then that of the local step.
  return CBase::DeleteFieldByOrder(order);
}

DBERROR CRemoteBase::LoadRecord(WORD op, DWORD at, CRecBase* record, DWORD flags, int full) {
  CGetRecord request(at, full ? 1 : 0, flags, record);
  // The reply reads straight into the caller's record; nothing is kept in the base.
  CRecordReply reply(record, full);
  const BOOL arrived = GetInfo(op, &request, &reply, DBOP_GETRECORD_REPLY, TRUE, WAIT_FOREVER);
  // Only a load by number knows the record's number beforehand, and it is set even when the
  // exchange failed. For a load by position, `at` is a place in the order: position 5 may hold
  // record 9.
  if (op == DBOP_GETRECORD && record != nullptr) record->SetNo(at);
  if (!arrived) return FormError(DBERROR_NETWORK);
  SetError(reply.m_strMessage);
  return Code(reply.m_wCode);
}

DBERROR CRemoteBase::LoadRecByNoTo(DWORD no, CRecBase* record, DWORD flags) {
  return LoadRecord(DBOP_GETRECORD, no, record, flags, 0);
}

DBERROR CRemoteBase::LoadFullRecByNoTo(DWORD no, CRecBase* record, DWORD flags) {
  return LoadRecord(DBOP_GETRECORD, no, record, flags, 1);
}

DBERROR CRemoteBase::LoadRecByOrderTo(DWORD position, CRecBase* record, DWORD flags) {
  return LoadRecord(DBOP_GETRECORD_ORDER, position, record, flags, 0);
}

DBERROR CRemoteBase::LoadFullRecByOrderTo(DWORD position, CRecBase* record, DWORD flags) {
  return LoadRecord(DBOP_GETRECORD_ORDER, position, record, flags, 1);
}

DBERROR CRemoteBase::DeleteRecord(WORD op, DWORD at, DWORD flags, CRecBase* record) {
  // The server sends the deleted record back exactly when asked to.
  flags = record != nullptr ? flags | SEND_DELETED : flags & ~SEND_DELETED;
  CGetRecord request(at, 0, flags);
  CRecCountReply reply(record);
  if (!GetInfo(op, &request, &reply, DBOP_DELETERECORD_REPLY, TRUE, WAIT_FOREVER))
    return FormError(DBERROR_NETWORK);
  SetError(reply.m_strMessage);
  // The counts are the server's, not worked out here; a refused deletion leaves the local ones
  // unchanged.
  if (reply.m_wCode == DBERROR_NULL) SetRecCount(reply.m_dwFirst, reply.m_dwSecond);
  return Code(reply.m_wCode);
}

DBERROR CRemoteBase::DeleteRecordByNo(DWORD no, DWORD flags, CRecBase* record) {
  return DeleteRecord(DBOP_DELETERECORD, no, flags, record);
}

DBERROR CRemoteBase::DeleteRecordByOrder(DWORD position, DWORD flags, CRecBase* record) {
  return DeleteRecord(DBOP_DELETERECORD_ORDER, position, flags, record);
}

// ---- names -----------------------------------------------------------------------------

int CRemoteBase::GetComputer(CString& computer) {
  CString address;
  UINT port = 0;
  // Serves as the test for an open connection and supplies the port; the address itself is not
  // used.
  if (m_pSocket == nullptr || !m_pSocket->GetPeerName(address, port)) return FALSE;
  // An own connection shows the host as it was given to ConnectToServer, a borrowed one the peer
  // name it reports.
  const CString host = m_pOwnSocket ? m_strHost : m_pSocket->GetPeer();
  // Host "srv" and port 5000 give "//srv:5000\", ending in a single backslash so that GetFullPath
  // can append the table's name directly.
  computer.Format("//%s:%d\\", (const char*)host, (int)port);
  return TRUE;
}

int CRemoteBase::GetFullPath(CString& path) {
  CString computer;
  if (!GetComputer(computer)) return FALSE;
  path.Format("%s%s", (const char*)computer, FullName());
  return TRUE;
}

int CRemoteBase::GetTitle(CString& title) {
  CString address;
  UINT port = 0;
  if (m_pSocket == nullptr || !m_pSocket->GetPeerName(address, port)) return FALSE;
  const CString host = m_pOwnSocket ? m_strHost : m_pSocket->GetPeer();
  const char* own = Title();
  // Unlike GetComputer, this leaves the port out: host "srv" and title "Books" give "//srv\Books".
  title.Format("//%s\\%s", (const char*)host, own != nullptr ? own : "");
  return TRUE;
}

// ---- kinds -------------------------------------------------------------------------------

CRemoteQEF::CRemoteQEF() {
  m_nDbType = DBTYPE_QEF;
  // The supported types come from the local class of the same kind, so they are known before any
  // connection exists.
  CQBase::GetSupportType(m_mapType);
}

CRemoteDBF::CRemoteDBF() {
  m_nDbType = DBTYPE_DBF;
  CDBF::GetSupportType(m_mapType);
}
