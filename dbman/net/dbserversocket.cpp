// Admission, the body factory, dispatch, the handle table and the ops the
// connection answers itself. The handlers of base operations are in
// dbserverhandlers.cpp.
#include "dbman/net/dbserversocket.h"

#include <memory>
#include <new>
#include <vector>

#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/usermanage.h"

// Takes a client's packet from admission to answer: CheckPacket lets it in or refuses it,
// CreateReceiveContent allocates the object its body is read into, and DealWithPacket hands that
// object to the op's handler. The last two are parallel switches joined by unchecked static casts,
// so the class allocated for an op must be, or derive from, the class its handler case casts to.
// Handlers find their base by the packet's id in a locked table shared with other connections'
// threads. The listener's anonymous user has a lock of its own, since each new connection may copy
// it while the host changes it.
IMPLEMENT_DYNAMIC(CAccessListenSocket, CListenSocketEx)
IMPLEMENT_DYNAMIC(CDBListenSocket, CAccessListenSocket)
IMPLEMENT_DYNAMIC(CDBServerSocket, CClientSocketEx)

// ---- listeners ----------------------------------------------------------------

CAccessListenSocket::CAccessListenSocket(int limit, int idleCheck, int idleSeconds)
    : CListenSocketEx(limit, idleCheck, idleSeconds, 4096), m_bAnonym(0) {}

CAccessListenSocket::~CAccessListenSocket() = default;

DBERROR CAccessListenSocket::SetAnonymUser(const char* account, const char* password) {
  // With no user manager there is nobody to check the account, so the call fails before the
  // current anonymous user is touched.
  if (g_pUserMan == nullptr) return DBERROR_USER;
  // The login fills a local user outside the lock: connections copying the anonymous user don't
  // wait for it, and a refused account returns before the stored user or the flag changes.
  CUser user;
  const DBERROR code = g_pUserMan->Login(&user, account, password, nullptr, nullptr);
  if (code != DBERROR_NULL) return code;
  std::lock_guard<std::mutex> hold(m_anonymLock);
  m_anonymUser.CopyFrom(&user);
  m_bAnonym = 1;
  return code;
}

// Flag and user are read under one lock, so a copy can't mix an old user with a new one. On FALSE
// `user` is left untouched, which CheckPacket relies on when it passes the connection's own login
// user.
BOOL CAccessListenSocket::CopyAnonymUser(CUser* user) {
  std::lock_guard<std::mutex> hold(m_anonymLock);
  if (!m_bAnonym) return FALSE;
  user->CopyFrom(&m_anonymUser);
  return TRUE;
}

// Gives null instead of throwing when memory runs out.
CClientSocketEx* CDBListenSocket::CreateSocket() { return new (std::nothrow) CDBServerSocket(this); }

// ---- the connection -------------------------------------------------------------

CDBServerSocket::CDBServerSocket(CListenSocketEx* listener)
    : CClientSocketEx(listener, 4096), m_bRecMsg(1), m_login(1) {
  m_login.SetConfined(1);
}

CDBServerSocket::~CDBServerSocket() {
  // The socket thread has stopped; a search of another connection may still
  // insert, so the table is emptied under its lock.
  std::vector<CClientDB*> handles;
  {
    // The lock is held just long enough to gather the pointers; closing and deleting follow once
    // it is released. A handle must stand under one id by now: if it were stored under both 5 and
    // 21, it would be gathered twice and deleted twice.
    std::lock_guard<std::mutex> hold(m_clientLock);
    POSITION pos = m_clients.GetStartPosition();
    while (pos != nullptr) {
      DWORD id = 0;
      CClientDB* handle = nullptr;
      m_clients.GetNextAssoc(pos, id, handle);
      handles.push_back(handle);
    }
    m_clients.RemoveAll();
  }
  for (CClientDB* handle : handles) {
    dbManage.Close(handle, 0);  // its errors change nothing here
    delete handle;
  }
}

// There is no separate login flag: a user record with fields counts as logged in. A successful
// login and the anonymous copy in CheckPacket both fill that record.
int CDBServerSocket::UserLogin() { return m_login.User()->NoFields() ? 0 : 1; }

// The lock covers the lookup, not the handle. The returned pointer is used after the lock is
// released, so it must not be kept past the point where the entry is removed and its handle
// deleted.
CClientDB* CDBServerSocket::GetClient(UINT id) {
  std::lock_guard<std::mutex> hold(m_clientLock);
  CClientDB* handle = nullptr;
  return m_clients.Lookup(id, handle) ? handle : nullptr;
}

void CDBServerSocket::SetClient(UINT id, CClientDB* handle) {
  std::lock_guard<std::mutex> hold(m_clientLock);
  m_clients.SetAt(id, handle);
}

// Once the entry is out, the destructor no longer sees the handle, so closing and deleting it
// falls to the caller.
CClientDB* CDBServerSocket::RemoveClient(UINT id) {
  std::lock_guard<std::mutex> hold(m_clientLock);
  CClientDB* handle = nullptr;
  if (!m_clients.Lookup(id, handle)) return nullptr;
  m_clients.RemoveKey(id);
  if (m_clients.IsEmpty()) m_clients.RemoveAll();  // lets the bucket array go
  return handle;
}

int CDBServerSocket::ClientTableCount() {
  std::lock_guard<std::mutex> hold(m_clientLock);
  return (int)m_clients.GetCount();
}

// Answers 0 to refuse the packet; both 1 and -1 let it through. Any base result other than -1 is
// final. For example, with user control on and no anonymous user, a DBOP_GETDRIVE right after the
// hello gives 0, DBOP_LOGIN gives 1, and after a successful login DBOP_GETDRIVE gives -1.
int CDBServerSocket::CheckPacket(const CPacketHead& head) {
  const int frame = CClientSocketEx::CheckPacket(head);
  if (frame != -1) return frame;
  // Without user control every op is served without a login.
  if (g_pUserMan == nullptr || !g_pUserMan->UserControl()) return 1;
  // Must come before the anonymous branch, or each later packet would overwrite the logged-in user
  // with the anonymous one.
  if (UserLogin()) return -1;
  // A client whose first op is a login is not given the anonymous user, so a failed login leaves
  // the record empty.
  if (head.m_wOp == DBOP_LOGIN) return 1;
  // A missing listener, or one of another class, gives null here and so means no anonymous login.
  auto* listener = dynamic_cast<CAccessListenSocket*>(GetParent());
  // The copy goes straight into the connection's login, so UserLogin() is 1 from the next packet
  // on and this branch runs once. A later DBOP_LOGIN can still replace the user.
  if (listener != nullptr && listener->CopyAnonymUser(m_login.User())) return 1;
  return 0;
}

int CDBServerSocket::CreateReceiveContent(const CPacketHead& head) {
  // Cleared first, so that a return without a body leaves no pointer from the packet before.
  m_pReceived = nullptr;
  // Schema, record, batch and by-expression ops.
  switch (CreateRecordContent(head)) {
    case 1: return CONTENT_OWNED;
    case -1: return CONTENT_UNKNOWN;
    default: break;
  }
  // Any value but FILE_CONTENT_NOT_MINE is that factory's final answer, including no body or a
  // failure; an op such as DBOP_SEARCH gets it and goes on to the switch below.
  if (const int made = CreateFileContent(head); made != FILE_CONTENT_NOT_MINE) return made;
  CObject* body = nullptr;
  switch (head.m_wOp) {
    case DBOP_DBACTION: body = new (std::nothrow) CDBAction; break;
    // indexes, sort orders, searches and word lists
    case DBOP_CREATEFIELDINDEX:
    case DBOP_DELETEFIELDINDEX:
    case DBOP_CREATETEXTINDEX:
    case DBOP_CREATELEVELINDEX:
    case DBOP_DELETECODEINDEX: body = new (std::nothrow) CCreateFieldIndex; break;
    case DBOP_CREATECODEINDEX: body = new (std::nothrow) CCreateCodeIndex; break;
    case DBOP_SETSORTTYPE: body = new (std::nothrow) CSetSortType; break;
    case DBOP_SEARCH: body = new (std::nothrow) CSearch; break;
    case DBOP_GETINDEXINFO: body = new (std::nothrow) CIndexType; break;
    case DBOP_STARTINDEXSORT: body = new (std::nothrow) CStartIndexSort; break;
    case DBOP_GETSORTITEM: body = new (std::nothrow) CGetIndexItem; break;
    case DBOP_GETRECORDINDEXITEM: body = new (std::nothrow) CGetRecordIndexItem; break;
    case DBOP_GETWORDHEADINFO: body = new (std::nothrow) CGetWordHeadInfo; break;
    case DBOP_GETSOMEWORDS: body = new (std::nothrow) CGetSomeWords; break;
    case DBOP_SEARCHMULTI: body = new (std::nothrow) CMultiSearch; break;
    case DBOP_ATTACHFILE: body = new (std::nothrow) CAttachFile; break;
    case DBOP_OPENQUERY: body = new (std::nothrow) COpenQuery; break;
    case DBOP_GETDBALIAS: body = new (std::nothrow) CGetDBAlias; break;
    case DBOP_DELETEFIELD:
    case DBOP_DELETEFIELD_ORDER: body = new (std::nothrow) CDeleteField; break;
    case DBOP_GETRECORD:
    case DBOP_GETRECORD_ORDER:
    case DBOP_DELETERECORD:
    case DBOP_DELETERECORD_ORDER: body = new (std::nothrow) CGetRecord; break;
    // These ops consist of the head alone. Their handlers must work without a body:
    // DBOP_GETTEXTPARAM shares a handler with two ops that have one, and its branch there doesn't
    // touch the received set.
    case DBOP_GETDRIVE:
    case DBOP_RECORDNOTICE:
    case DBOP_DELETETEXTINDEX:
    case DBOP_DELETELEVELINDEX:
    case DBOP_GETTEXTPARAM: return CONTENT_NONE;
    case DBOP_SAVETEXTPARAM:
    case DBOP_SETTEXTPARAM: body = new (std::nothrow) CServerTextParam; break;
    case DBOP_GETDIR: body = new (std::nothrow) CGetDir; break;
    case DBOP_CHECKFILE: body = new (std::nothrow) CCheckFile; break;
    // The body gets the connection because the target path is checked against this connection's
    // user by the body itself, through AcceptTarget.
    case DBOP_SENDFILE: body = new (std::nothrow) CServerSendFile(this); break;
    case DBOP_GETFILE: body = new (std::nothrow) CFileError; break;
    // Both ops send two strings; DealWithLogin and DealWithResource give them their different
    // meanings.
    case DBOP_LOGIN:
    case DBOP_RESOURCE: body = new (std::nothrow) CLoginRequest; break;
    case DBOP_LOCK: body = new (std::nothrow) CLock; break;
    default:
      // Ops of the protocol whose bodies this server cannot read yet end the
      // connection (their bytes cannot be skipped); ops outside it carry no
      // body and are ignored.
      return DBReplyOp(head.m_wOp) != 0 ? CClientSocketEx::CreateReceiveContent(head) : CONTENT_NONE;
  }
  // A body that cannot be allocated cannot be read: the connection ends.
  if (body == nullptr) return CONTENT_UNKNOWN;
  // Set only after the allocation is known to have succeeded, together with the result that
  // announces a body.
  m_pReceived = body;
  return CONTENT_OWNED;
}

// TRUE keeps the connection going even when the operation failed, since the failure travels in the
// reply. FALSE ends it.
BOOL CDBServerSocket::DealWithPacket(const CPacketHead& head, CObject* body) {
  if (DealWithRecordPacket(head, body)) return TRUE;  // schema, records, batches
  if (DealWithFilePacket(head, body)) return TRUE;
  switch (head.m_wOp) {
    case DBOP_DBACTION: DealWithDBAction(head, static_cast<CDBAction*>(body)); return TRUE;
    // indexes, sort orders, searches and word lists
    case DBOP_CREATEFIELDINDEX: DealWithCreateFieldIndex(head, static_cast<CCreateFieldIndex*>(body)); return TRUE;
    case DBOP_DELETEFIELDINDEX:
    case DBOP_CREATETEXTINDEX:
    case DBOP_CREATELEVELINDEX:
    case DBOP_DELETECODEINDEX: DealWithIndexList(head, static_cast<CCreateFieldIndex*>(body)); return TRUE;
    case DBOP_CREATECODEINDEX: DealWithCreateCodeIndex(head, static_cast<CCreateCodeIndex*>(body)); return TRUE;
    case DBOP_SETSORTTYPE: DealWithSetSortType(head, static_cast<CSetSortType*>(body)); return TRUE;
    case DBOP_SEARCH: DealWithSearch(head, static_cast<CSearch*>(body)); return TRUE;
    case DBOP_GETINDEXINFO: DealWithGetIndexInfo(head, static_cast<CIndexType*>(body)); return TRUE;
    case DBOP_STARTINDEXSORT: DealWithStartIndexSort(head, static_cast<CStartIndexSort*>(body)); return TRUE;
    case DBOP_GETSORTITEM: DealWithGetSortItem(head, static_cast<CGetIndexItem*>(body)); return TRUE;
    case DBOP_GETRECORDINDEXITEM:
      DealWithGetRecordIndexItem(head, static_cast<CGetRecordIndexItem*>(body));
      return TRUE;
    case DBOP_GETWORDHEADINFO: DealWithGetWordHeadInfo(head, static_cast<CGetWordHeadInfo*>(body)); return TRUE;
    case DBOP_GETSOMEWORDS: DealWithGetSomeWords(head, static_cast<CGetSomeWords*>(body)); return TRUE;
    // The two ops have different body classes, so the body is passed on uncast and the handler
    // tells them apart by the op.
    case DBOP_SEARCHMULTI:
    case DBOP_ATTACHFILE: DealWithSearchMulti(head, body); return TRUE;
    case DBOP_OPENQUERY: DealWithOpenQuery(head, static_cast<COpenQuery*>(body)); return TRUE;
    case DBOP_GETDBALIAS: DealWithGetDBAlias(head, static_cast<CGetDBAlias*>(body)); return TRUE;
    case DBOP_DELETEFIELD:
    case DBOP_DELETEFIELD_ORDER: DealWithDeleteField(head, static_cast<CDeleteField*>(body)); return TRUE;
    case DBOP_GETRECORD:
    case DBOP_GETRECORD_ORDER: DealWithGetRecord(head, static_cast<CGetRecord*>(body)); return TRUE;
    case DBOP_DELETERECORD:
    case DBOP_DELETERECORD_ORDER: DealWithDeleteRecord(head, static_cast<CGetRecord*>(body)); return TRUE;
    case DBOP_GETDRIVE: DealWithGetDrive(head); return TRUE;
    case DBOP_GETDIR: DealWithGetDir(head, static_cast<CGetDir*>(body)); return TRUE;
    case DBOP_CHECKFILE: DealWithCheckFile(head, static_cast<CCheckFile*>(body)); return TRUE;
    case DBOP_SENDFILE: DealWithSendFile(head, static_cast<CSendFile*>(body)); return TRUE;
    case DBOP_GETFILE: DealWithReceiveFile(head, static_cast<CFileError*>(body)); return TRUE;
    case DBOP_LOCK: DealWithLock(head, static_cast<CLock*>(body)); return TRUE;
    case DBOP_DELETETEXTINDEX: DealWithDeleteFullTextIndex(head); return TRUE;
    case DBOP_DELETELEVELINDEX: DealWithDeleteLevelIndex(head); return TRUE;
    case DBOP_GETTEXTPARAM:
    case DBOP_SAVETEXTPARAM:
    case DBOP_SETTEXTPARAM: DealWithTextParam(head, static_cast<CTextBaseParam*>(body)); return TRUE;
    // Arms the next notice of SendRecMsg; this op gets no reply.
    case DBOP_RECORDNOTICE: m_bRecMsg = 1; return TRUE;
    // Unlike the handlers above, login and resource return their own result, so a refused one ends
    // the connection.
    case DBOP_LOGIN: return DealWithLogin(static_cast<CLoginRequest*>(body));
    case DBOP_RESOURCE: return DealWithResource(static_cast<CLoginRequest*>(body));
    default: return CClientSocketEx::DealWithPacket(head, body);
  }
}

// The user is replaced only on success, and before the reply goes out, so a client that has read a
// success code finds its login in force. The reply is also sent on failure, ahead of the FALSE
// that ends the connection, so the client learns the code.
BOOL CDBServerSocket::DealWithLogin(CLoginRequest* request) {
  CLoginReply answer;
  answer.LoginStep(request->m_strFirst, request->m_strSecond);
  const BOOL ok = answer.m_wCode == DBERROR_NULL;
  if (ok) m_login.User()->CopyFrom(&answer.m_user);
  Reply(DBOP_LOGIN_REPLY, &answer);
  return ok;
}

// The resource is looked up with the group of the connection's current user. The result goes into
// the reply and is not kept on the connection.
BOOL CDBServerSocket::DealWithResource(CLoginRequest* request) {
  CResourceReply answer;
  answer.LoadStep(request->m_strFirst, request->m_strSecond, m_login.User()->Group());
  Reply(DBOP_RESOURCE_REPLY, &answer);
  return answer.m_wCode == DBERROR_NULL;
}

// Text-table parameters: 208 answers the handle's set (no field
// descriptions; an empty set without a handle), 210 stores the received set
// beside the table, 212 applies it; neither sends a code.
void CDBServerSocket::DealWithTextParam(const CPacketHead& head, CTextBaseParam* received) {
  // An unknown id gives null here; each branch then skips the manager call but still replies, so
  // the client isn't left waiting.
  CClientDB* handle = GetClient(head.m_dwID);
  switch (head.m_wOp) {
    case DBOP_GETTEXTPARAM: {
      CTextBaseParam set(1);
      if (handle != nullptr) dbManage.GetTextBaseParam(handle, &set);
      set.m_dwFlags &= ~TEXTBASE_FIELDLIST;  // the reply never carries fields
      Reply(DBOP_GETTEXTPARAM_REPLY, &set);
      return;
    }
    case DBOP_SAVETEXTPARAM:
      if (handle != nullptr) dbManage.SaveTextBaseParam(handle, received);
      Reply(DBOP_SAVETEXTPARAM_REPLY, nullptr);
      return;
    default:
      if (handle != nullptr) dbManage.SetTextBaseParam(handle, received);
      Reply(DBOP_SETTEXTPARAM_REPLY, nullptr);
      // Runs with or without a handle. The body's destructor calls DeleteFields again, so it has
      // to bear a second call; the save branch leaves the freeing to that destructor.
      received->DeleteFields();
      return;
  }
}

// The connection starts armed, and each notice uses that up until the client sends
// DBOP_RECORDNOTICE. With no peer, record 7 gives 0 (a failed send), record 8 gives 1 (not armed),
// and after a re-arm record 9 is tried again.
int CDBServerSocket::SendRecMsg(long record) {
  if (!m_bRecMsg) return 1;
  CGetRecord notice((DWORD)record, 0, 0);
  // Disarmed before the send: cleared afterwards, it could wipe out a re-arm the client sends as
  // soon as it has the notice. A failed send therefore uses up the notice too.
  m_bRecMsg = 0;
  CPacketHead head(DBOP_RECORDNOTICE, 0);
  return SendPacket(head, &notice, TRUE);
}

void CDBServerSocket::Reply(WORD op, const CObject* body) {
  CPacketHead head(op, 0);
  (void)SendPacket(head, body, TRUE);
}

// A handle without an error text also gives an empty string, so callers need no null test.
CString CDBServerSocket::ErrorOf(CClientDB* handle) {
  if (handle == nullptr) return CString();
  const char* text = handle->GetError();
  return text != nullptr ? CString(text) : CString();
}
