// CDBClientSocket: login, resource lookup and file transfer over one
// database-protocol connection.
#include "dbman/net/dbclientsocket.h"

#include <algorithm>

#include "dbman/net/remotebase.h"

// Each request pairs a body to send with a body to receive and passes both to GetInfo with their
// op codes. A failed exchange returns a fixed code; otherwise the result comes from the received
// body or, for an upload, first from the sent one. Separately, a mutex-guarded list tracks the
// bases borrowing the connection, so they can be told when it goes.
IMPLEMENT_DYNAMIC(CDBClientSocket, CClientSocketEx)

const UINT CDBClientSocket::s_nDefaultPort = 8889;
const UINT CDBClientSocket::s_nDefaultManPort = 8890;

namespace {

const LONG WAIT_FOREVER = -1;
const int RAW_BUFFER = 4096;

}  // namespace

CDBClientSocket::CDBClientSocket() : CClientSocketEx(nullptr, RAW_BUFFER) {}

// A base that outlives the connection would otherwise keep a pointer to a deleted object.
CDBClientSocket::~CDBClientSocket() { RecallLoans(); }

void CDBClientSocket::Lend(CRemoteBase* base) {
  std::lock_guard<std::mutex> hold(m_loanLock);
  // Lending twice leaves one entry, so a single GiveBack is enough.
  if (std::find(m_loans.begin(), m_loans.end(), base) == m_loans.end()) m_loans.push_back(base);
}

void CDBClientSocket::GiveBack(CRemoteBase* base) {
  std::lock_guard<std::mutex> hold(m_loanLock);
  m_loans.erase(std::remove(m_loans.begin(), m_loans.end(), base), m_loans.end());
}

void CDBClientSocket::RecallLoans() {
  std::lock_guard<std::mutex> hold(m_loanLock);
  // Runs with m_loanLock held, and std::mutex is not recursive: LoseSocket must not call Lend or
  // GiveBack on this connection.
  for (CRemoteBase* base : m_loans) base->LoseSocket(this);
  m_loans.clear();
}

DBERROR CDBClientSocket::Login(const char* account, const char* password, CUser* user, CResourceList* list,
                               CUserGroup* group) {
  CLoginRequest request(account, password, list != nullptr ? 1 : 0, group != nullptr ? 1 : 0);
  CLoginReply reply(list, group);
  // FALSE, unlike the other requests: a record notice arriving before the reply fails the login.
  if (!GetInfo(DBOP_LOGIN, &request, &reply, DBOP_LOGIN_REPLY, FALSE, WAIT_FOREVER)) return DBERROR_NETWORK;
  if (reply.m_wCode == DBERROR_NULL && user != nullptr) {
    user->CopyFrom(&reply.m_user);
    // Kept so that the same login can be made again (a copy of a login);
    // taken from the request, as `password` may point into `user`.
    if (password != nullptr && user->UserPassword() != nullptr) user->SetValue("密码", request.m_strSecond);
  }
  return (DBERROR)reply.m_wCode;
}

DBERROR CDBClientSocket::InitResource(const char* resourceGroup, const char* resourceName, CResource* resource,
                                      CRight* right) {
  CLoginRequest request(resourceGroup, resourceName, 0, 0);
  CResourceReply reply;
  if (!GetInfo(DBOP_RESOURCE, &request, &reply, DBOP_RESOURCE_REPLY, TRUE, WAIT_FOREVER)) return DBERROR_NETWORK;
  if (reply.m_wCode == DBERROR_NULL) {
    if (resource != nullptr) resource->CopyFrom(&reply.m_resource);
    if (right != nullptr) right->CopyFrom(&reply.m_right);
  }
  return (DBERROR)reply.m_wCode;
}

FILEERROR CDBClientSocket::SendFile(const char* name, const char* source, CString* stored) {
  CSendFile body(name, source, 0);
  CFileError reply;
  if (!GetInfo(DBOP_SENDFILE, &body, &reply, DBOP_SENDFILE_REPLY, TRUE, WAIT_FOREVER)) return FILEERROR_EXCHANGE;
  // Set before either status is checked, so `stored` is overwritten even when the transfer failed.
  if (stored != nullptr) *stored = reply.m_strText;
  // The local status wins: an unopenable source returns 3 whatever the server answered.
  if (body.m_wStatus != FILEERROR_OK) return (FILEERROR)body.m_wStatus;
  return (FILEERROR)reply.m_dwCode;
}

FILEERROR CDBClientSocket::GetFile(const char* target, const char* source) {
  CFileError request(FILEERROR_OK, source, 0);
  // Roles are swapped from SendFile: the file body is now the receiver, so it takes the target as
  // its name and no source.
  CSendFile reply(target, nullptr, 0);
  if (!GetInfo(DBOP_GETFILE, &request, &reply, DBOP_GETFILE_REPLY, TRUE, WAIT_FOREVER)) return FILEERROR_EXCHANGE;
  return (FILEERROR)reply.m_wStatus;
}

int CDBClientSocket::CreateReceiveContent(const CPacketHead& head) {
  if (head.m_wOp != DBOP_RECORDNOTICE) return CClientSocketEx::CreateReceiveContent(head);
  // No caller waits with a body for a notice, so one is allocated here and reported as owned.
  m_pReceived = new CGetRecord;
  return CONTENT_OWNED;
}
