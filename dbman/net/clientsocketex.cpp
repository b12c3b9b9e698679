// CClientSocketEx: packets through archives over the connection, the
// request/reply wait, the hello, and the buffered raw transfer.
#include "dbman/net/clientsocketex.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include "dbman/net/listensocketex.h"
#include "dbman/net/workthread.h"
#include "platform/carchive.h"

IMPLEMENT_DYNAMIC(CThreadSocketFile, CSocketFile)
IMPLEMENT_DYNAMIC(CClientSocketEx, CThreadSocket)
IMPLEMENT_DYNAMIC(CHelloBody, CObject)

namespace {

const int ARCHIVE_BUFFER = 4096;
const LONG CALLBACK_SLICE = 1000000;  // µs: the wait callback runs once a second

}  // namespace

// ---- frame ------------------------------------------------------------------

void CPacketHead::Init(WORD op, DWORD id) {
  m_wOp = op;
  m_dwID = id;
  m_dwTime = (DWORD)time(nullptr);
}

// Ten bytes on the wire: a WORD op, a DWORD id and a DWORD time. The order of the fields is the
// format, so both branches must change together.
void CPacketHead::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_wOp << m_dwID << m_dwTime;
  } else {
    ar >> m_wOp >> m_dwID >> m_dwTime;
  }
}

void CHelloBody::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << m_wVersion << m_strText << m_dwValue;
  } else {
    ar >> m_wVersion >> m_strText >> m_dwValue;
  }
}

// ---- socket file ------------------------------------------------------------

CThreadSocketFile::CThreadSocketFile(CClientSocketEx* connection)
    : CSocketFile(-1, TRUE, FALSE), m_pConnection(connection) {}

// Takes the handle afresh on each call, so the same file object goes on working after a Disconnect
// and a new ConnectSocket.
UINT CThreadSocketFile::Read(void* buffer, UINT count) {
  Attach(m_pConnection != nullptr ? m_pConnection->GetSocketHandle() : -1);
  return CSocketFile::Read(buffer, count);
}

void CThreadSocketFile::Write(const void* buffer, UINT count) {
  Attach(m_pConnection != nullptr ? m_pConnection->GetSocketHandle() : -1);
  CSocketFile::Write(buffer, count);
}

void CThreadSocketFile::Close() {
  m_pConnection = nullptr;
  Attach(-1);
}

// ---- connection -------------------------------------------------------------

CClientSocketEx::CClientSocketEx(CListenSocketEx* parent, int bufferSize)
    : m_pReceived(nullptr),
      m_pParent(parent),
      m_pThread(nullptr),
      m_nBufSize(bufferSize > 0 ? bufferSize : 4096),
      m_nSendCount(0),
      m_nRecvCount(0),
      m_nRecvPos(0),
      m_file(this),
      m_pReadArchive(nullptr),
      m_pWriteArchive(nullptr),
      m_pfnCallBack(nullptr),
      m_bHelloDone(FALSE),
      m_dwID(0),
      m_nRefs(1),
      m_bEndTold(false) {}

CClientSocketEx::~CClientSocketEx() {
  // Also for an accepted connection: its thread must not outlive it.
  Terminate();
  // Only after Terminate, since OnReceive on the socket thread works on the read archive.
  DropArchives();
  m_file.Close();
  Close();
}

void CClientSocketEx::Release() {
  // fetch_sub gives the count before the subtraction, so 1 means this was the last reference. The
  // constructor starts at 1, which belongs to the creator.
  if (m_nRefs.fetch_sub(1) == 1) delete this;
}

BOOL CClientSocketEx::ConnectSocket(const char* host, UINT port, BOOL startThread) {
  if (!Create(0, SOCK_STREAM) || !Connect(host, port)) {
    Close();
    return FALSE;
  }
  int on = 1;
  SetSockOpt(TCP_NODELAY, &on, (int)sizeof(on), IPPROTO_TCP);
  m_strPeer = host;
  if (startThread && !StartThread()) {
    Close();
    return FALSE;
  }
  return TRUE;
}

BOOL CClientSocketEx::ConnectServer(const char* host, UINT port, BOOL startThread) {
  return ConnectSocket(host, port, startThread) && CheckServer();
}

BOOL CClientSocketEx::CheckServer() {
  CHelloBody request(DBNET_CLIENT_TEXT, 0);
  CHelloBody reply;
  if (!GetInfo(DBNET_OP_HELLO, &request, &reply, DBNET_OP_HELLO_REPLY, TRUE, -1)) return FALSE;
  // Stored before the reply is judged, so the id is set even when the version or text makes the
  // result FALSE.
  m_dwID = reply.m_dwValue;
  return reply.m_wVersion == DBNET_VERSION && reply.m_strText == DBNET_SERVER_TEXT;
}

void CClientSocketEx::Disconnect() {
  Terminate();
  DropArchives();
  m_nSendCount = 0;
  m_nRecvCount = 0;
  m_nRecvPos = 0;
  Close();
}

CArchive* CClientSocketEx::ReadArchive() {
  if (m_pReadArchive == nullptr) m_pReadArchive = new CArchive(&m_file, CArchive::load, ARCHIVE_BUFFER);
  return m_pReadArchive;
}

CArchive* CClientSocketEx::WriteArchive() {
  if (m_pWriteArchive == nullptr) {
    // Deleting this archive must not send anything: SendPacket flushes each packet itself, and
    // what is left after a failure is to be dropped.
    m_pWriteArchive = new CArchive(&m_file, CArchive::store | CArchive::bNoFlushOnDelete, ARCHIVE_BUFFER);
  }
  return m_pWriteArchive;
}

void CClientSocketEx::DropReadArchiveIfEmpty() {
  // Bytes still in the buffer have already been taken off the socket and begin the next packet.
  // Deleting the archive then would lose them and put the stream out of step.
  if (m_pReadArchive != nullptr && m_pReadArchive->IsBufferEmpty()) {
    delete m_pReadArchive;
    m_pReadArchive = nullptr;
  }
}

void CClientSocketEx::DropArchives() {
  delete m_pReadArchive;
  m_pReadArchive = nullptr;
  if (m_pWriteArchive != nullptr) m_pWriteArchive->Abort();
  delete m_pWriteArchive;
  m_pWriteArchive = nullptr;
}

void CClientSocketEx::EndConnection() {
  DropArchives();
  // A running socket thread owns the close; wake it instead.
  if (m_pThread != nullptr) {
    ShutDown(SD_BOTH);
  } else {
    Close();
  }
}

BOOL CClientSocketEx::SendPacket(const CPacketHead& head, const CObject* body, BOOL release) {
  BOOL ok = TRUE;
  try {
    CArchive& ar = *WriteArchive();
    // The casts are needed because one Serialize serves both directions and so cannot be const.
    const_cast<CPacketHead&>(head).Serialize(ar);
    if (body != nullptr) const_cast<CObject*>(body)->Serialize(ar);
    ar.Flush();
  } catch (const CException&) {
    ok = FALSE;
  } catch (const std::exception&) {
    ok = FALSE;
  }
  if (!ok || release) {
    // A failed write leaves the buffer half sent: its bytes are dropped.
    if (m_pWriteArchive != nullptr) m_pWriteArchive->Abort();
    delete m_pWriteArchive;
    m_pWriteArchive = nullptr;
  }
  return ok;
}

BOOL CClientSocketEx::SendPacket(WORD op, const CObject* body) {
  CPacketHead head(op, 0);
  return SendPacket(head, body, TRUE);
}

// Reads the body even without `dispatch`, because the frame carries no length and only the body's
// own Serialize knows where the next packet starts.
int CClientSocketEx::ReadOther(CArchive& ar, const CPacketHead& head, BOOL dispatch) {
  int made = CreateReceiveContent(head);
  if (made == CONTENT_UNKNOWN) {
    m_pReceived = nullptr;
    return -1;
  }
  // Frees an owned body on every way out, a throw included. With CONTENT_NONE it stays empty, and
  // an object the subclass keeps is filled but not deleted.
  std::unique_ptr<CObject> owned(made == CONTENT_OWNED ? m_pReceived : nullptr);
  BOOL ok = TRUE;
  try {
    if (m_pReceived != nullptr) m_pReceived->Serialize(ar);
    if (dispatch) ok = DealWithPacket(head, m_pReceived);
  } catch (...) {
    m_pReceived = nullptr;
    throw;
  }
  m_pReceived = nullptr;
  return ok ? 1 : 0;
}

BOOL CClientSocketEx::OnReceive() {
  try {
    CArchive& ar = *ReadArchive();
    do {
      CPacketHead head;
      head.Serialize(ar);
      // Both 1 and -1 let the packet through; only 0 ends the connection, before the body is read.
      if (CheckPacket(head) == 0) return FALSE;
      if (ReadOther(ar, head, TRUE) <= 0) return FALSE;
    } while (!ar.IsBufferEmpty());
    DropReadArchiveIfEmpty();
    return TRUE;
  } catch (const CException&) {
    return FALSE;
  } catch (const std::exception&) {
    return FALSE;
  }
}

BOOL CClientSocketEx::GetInfoEx(const CPacketHead& head, const CObject* request, CObject* reply, WORD replyOp,
                                BOOL dispatch, LONG timeout) {
  if (!SendPacket(head, request, FALSE)) return FALSE;
  if (replyOp == 0) return TRUE;
  try {
    for (;;) {
      // Bytes already in the archive are the start of the next packet: no wait.
      if (m_pReadArchive == nullptr || m_pReadArchive->IsBufferEmpty()) {
        if (m_pfnCallBack == nullptr) {
          // The timeout bounds this one wait; after another packet has been dispatched, the next
          // wait starts with the full value again.
          if (WaitDataArrived(timeout) <= 0) return FALSE;
        } else {
          for (;;) {
            // Waits in slices so that the callback gets its turn. A timeout of 2500000 waits 1 s,
            // 1 s and 0.5 s, leaving 1500000, 500000 and then -500000, which ends the exchange
            // after three callbacks.
            int ready = WaitDataArrived(timeout >= 0 && timeout < CALLBACK_SLICE ? timeout : CALLBACK_SLICE);
            if (ready < 0) return FALSE;
            if (ready > 0) break;
            m_pfnCallBack(this);
            if (timeout != -1) {
              timeout -= CALLBACK_SLICE;
              // Tested right after the subtraction, so a remainder that happens to be -1 (from
              // 999999, say) is not taken for "without limit".
              if (timeout <= 0) return FALSE;
            }
          }
        }
      }
      CArchive& ar = *ReadArchive();
      CPacketHead got;
      got.Serialize(ar);
      if (got.m_wOp == replyOp) {
        // With no reply object nothing after the head is read, so null suits only a reply op that
        // has no body.
        if (reply != nullptr) reply->Serialize(ar);
        DropReadArchiveIfEmpty();
        return TRUE;
      }
      int read = ReadOther(ar, got, dispatch);
      // Only -1 ends the wait here. A handler that refuses a packet (0) has still had its body
      // read, so the loop goes on to the next one, whereas OnReceive stops on it.
      if (read < 0) break;  // its body cannot be skipped
      DropReadArchiveIfEmpty();
      if (!dispatch) return FALSE;
    }
  } catch (const CException&) {
  } catch (const std::exception&) {
  }
  // A packet cut short leaves the stream out of step: the connection ends.
  EndConnection();
  return FALSE;
}

BOOL CClientSocketEx::GetInfo(WORD op, const CObject* request, CObject* reply, WORD replyOp, BOOL dispatch,
                              LONG timeout) {
  CPacketHead head(op, 0);
  return GetInfoEx(head, request, reply, replyOp, dispatch, timeout);
}

BOOL CClientSocketEx::StartThread() {
  if (m_pThread != nullptr) return FALSE;
  CSocketThread* thread = NewThread();
  if (thread == nullptr) return FALSE;
  // Set before the thread is created, so code running on it already finds m_pThread and
  // EndConnection shuts the socket down instead of closing it. A failed start takes it back.
  m_pThread = thread;
  if (!thread->CreateThread(FALSE)) {
    delete thread;
    m_pThread = nullptr;
    return FALSE;
  }
  return TRUE;
}

void CClientSocketEx::Terminate() {
  if (m_pThread == nullptr) return;
  m_pThread->TerminateThread();
  delete m_pThread;
  m_pThread = nullptr;
}

CSocketThread* CClientSocketEx::NewThread() { return new (std::nothrow) CSocketThread(this); }

// The first packet must be a hello, and later ones of whatever op are admitted. The flag goes up
// on the op alone; version and text are judged in DealWithPacket, whose FALSE makes OnReceive end
// the thread.
int CClientSocketEx::CheckPacket(const CPacketHead& head) {
  if (m_bHelloDone) return -1;
  if (head.m_wOp != DBNET_OP_HELLO) return 0;
  m_bHelloDone = TRUE;
  return 1;
}

BOOL CClientSocketEx::DealWithPacket(const CPacketHead& head, CObject* body) {
  if (head.m_wOp != DBNET_OP_HELLO) return TRUE;
  const CHelloBody* hello = dynamic_cast<const CHelloBody*>(body);
  if (hello == nullptr || hello->m_wVersion != DBNET_VERSION || hello->m_strText != DBNET_CLIENT_TEXT) return FALSE;
  // The hello's value carries this connection's id, which CheckServer at the other end stores as
  // its own.
  CHelloBody answer(DBNET_SERVER_TEXT, m_dwID);
  CPacketHead reply(DBNET_OP_HELLO_REPLY, 0);
  return SendPacket(reply, &answer, TRUE);
}

int CClientSocketEx::CreateReceiveContent(const CPacketHead& head) {
  m_pReceived = nullptr;
  if (head.m_wOp != DBNET_OP_HELLO) return CONTENT_UNKNOWN;
  m_pReceived = new CHelloBody;
  return CONTENT_OWNED;
}

// ---- buffered raw transfer --------------------------------------------------

int CClientSocketEx::BufSend(const void* data, int length) {
  if (length <= 0) return 0;
  if (m_sendBuf.empty()) {
    try {
      m_sendBuf.resize((size_t)m_nBufSize);
    } catch (const std::bad_alloc&) {
      // Sending directly keeps the order, since an empty vector means that no bytes are waiting in
      // it.
      return Send(data, length);
    }
  }
  const BYTE* in = static_cast<const BYTE*>(data);
  int taken = 0;
  while (taken < length) {
    // At least 1 here, because a full buffer is sent and its count reset at once. With 4096 bytes,
    // a first call of 5000 sends 4096 and keeps 904; a second fills the 3192 left, sends again and
    // keeps 1808.
    int room = m_nBufSize - m_nSendCount;
    int take = length - taken < room ? length - taken : room;
    memcpy(m_sendBuf.data() + m_nSendCount, in + taken, (size_t)take);
    m_nSendCount += take;
    taken += take;
    if (m_nSendCount == m_nBufSize) {
      int sent = Send(m_sendBuf.data(), m_nSendCount);
      m_nSendCount = 0;
      if (sent < 0) return sent;
    }
  }
  return taken;
}

int CClientSocketEx::FlushSendBuf(BOOL release) {
  if (m_sendBuf.empty()) return 0;
  if (m_nSendCount > 0) {
    int sent = Send(m_sendBuf.data(), m_nSendCount);
    m_nSendCount = 0;
    return sent;
  }
  if (release) std::vector<BYTE>().swap(m_sendBuf);
  return 0;
}

int CClientSocketEx::BufRecv(void* buffer, int length, BOOL release) {
  if (length <= 0) return 0;
  BYTE* out = static_cast<BYTE*>(buffer);
  // The buffer is bypassed only when nothing is left in it, as older bytes must come out first.
  // With 4096 bytes, a request for 5000 goes straight to the socket when it is empty, but through
  // the loop when 10 bytes remain.
  if (m_nRecvCount == 0 && (length >= m_nBufSize || m_recvBuf.empty())) {
    if (length >= m_nBufSize) return Receive(buffer, length, 0, -1);
    try {
      m_recvBuf.resize((size_t)m_nBufSize);
    } catch (const std::bad_alloc&) {
      return Receive(buffer, length, 0, -1);
    }
  }
  int given = 0;
  while (given < length) {
    if (m_nRecvCount == 0) {
      m_nRecvPos = 0;
      int got = ReceiveRaw(m_recvBuf.data(), m_nBufSize);
      // The result is either the full length or this value, even when the first part of `buffer`
      // has already been filled.
      if (got <= 0) return got;
      m_nRecvCount = got;
    }
    int take = length - given < m_nRecvCount ? length - given : m_nRecvCount;
    memcpy(out + given, m_recvBuf.data() + m_nRecvPos, (size_t)take);
    m_nRecvPos += take;
    m_nRecvCount -= take;
    given += take;
  }
  // Bytes not yet handed out keep the buffer alive even when release is asked for.
  if (m_nRecvCount == 0 && release) std::vector<BYTE>().swap(m_recvBuf);
  return length;
}
