// CClientSocketEx: one database-protocol connection, either end. Packets go
// out and come in through archives over the connection's socket file; the
// frame and the hello are in packet.h. CThreadSocketFile is that file.
#pragma once

#include <atomic>
#include <vector>

#include "dbman/net/packet.h"
#include "dbman/net/threadsocket.h"
#include "platform/csocketfile.h"

class CArchive;
class CClientSocketEx;
class CListenSocketEx;
class CSocketThread;

// The platform's socket file (archive-compatible: a read gives what one
// receive gives) over whatever socket its connection holds at the moment,
// so a closed connection reads and writes nothing (invalidFile).
class CThreadSocketFile : public CSocketFile {
  DECLARE_DYNAMIC(CThreadSocketFile)
 public:
  explicit CThreadSocketFile(CClientSocketEx* connection);

  UINT Read(void* buffer, UINT count) override;
  void Write(const void* buffer, UINT count) override;
  void Close() override;  // forgets the connection; the socket stays open
  void Flush() override {}
  ULONGLONG Seek(LONGLONG, UINT) override { return 0; }

 private:
  CClientSocketEx* m_pConnection;  // not owned
};

typedef void (*SOCKETWAITCALLBACK)(CClientSocketEx* connection);

class CClientSocketEx : public CThreadSocket {
  DECLARE_DYNAMIC(CClientSocketEx)
 public:
  // CreateReceiveContent results.
  enum { CONTENT_NONE = 0, CONTENT_OWNED = 1, CONTENT_UNKNOWN = -1 };

  explicit CClientSocketEx(CListenSocketEx* parent = nullptr, int bufferSize = 4096);
  // Stops the socket thread when one runs, frees the buffers and archives,
  // closes the socket.
  ~CClientSocketEx() override;

  // A stream socket bound to any local port, connected to `host` (dotted or
  // resolved) and `port`, with TCP_NODELAY; starts the socket thread when
  // asked. FALSE on failure (no socket kept).
  BOOL ConnectSocket(const char* host, UINT port, BOOL startThread = FALSE);
  // ConnectSocket and the hello; FALSE when either fails.
  BOOL ConnectServer(const char* host, UINT port, BOOL startThread = FALSE);
  // The client side of the hello: TRUE when the server answered as a
  // database server of this version. The connection id is the reply's value.
  BOOL CheckServer();
  // Stops the socket thread, drops every buffered byte and closes the
  // socket, so the object can connect afresh without a stale stream.
  void Disconnect();

  // Writes one packet. FALSE when the write fails (unsent bytes dropped).
  // `release` discards the writing archive afterwards.
  BOOL SendPacket(const CPacketHead& head, const CObject* body, BOOL release);
  BOOL SendPacket(WORD op, const CObject* body);
  // Sends `head` and `request`, then waits for the packet with `replyOp` and
  // reads its body into `reply` (when given). Other packets meanwhile: with
  // `dispatch` they are read and handed to DealWithPacket, else the
  // exchange fails. `timeout` in µs, -1 without limit. Bytes that arrived
  // with an earlier packet are read before any wait. A packet of an op this
  // connection cannot read, or one whose read fails, ends the connection.
  // TRUE on success (at once after the send when replyOp is 0).
  BOOL GetInfoEx(const CPacketHead& head, const CObject* request, CObject* reply, WORD replyOp, BOOL dispatch,
                 LONG timeout);
  BOOL GetInfo(WORD op, const CObject* request, CObject* reply, WORD replyOp, BOOL dispatch, LONG timeout);

  BOOL StartThread();  // starts the socket thread without waiting; the start result
  void Terminate();    // stops and deletes the socket thread
  BOOL IsAuto() const { return m_pParent != nullptr; }
  CSocketThread* GetThread() const { return m_pThread; }
  CListenSocketEx* GetParent() const { return m_pParent; }

  // The wait callback runs about once a second while a request waits.
  void SetCallBack(SOCKETWAITCALLBACK callback) { m_pfnCallBack = callback; }
  void ResetCallBack() { m_pfnCallBack = &CClientSocketEx::DoWaitCallBack; }
  // There are no windows to repaint: nothing to do.
  static void DoWaitCallBack(CClientSocketEx*) {}

  // Buffered raw bytes outside the packet frame.
  int BufSend(const void* data, int length);
  int FlushSendBuf(BOOL release);
  int BufRecv(void* buffer, int length, BOOL release);

  DWORD GetID() const { return m_dwID; }
  void SetID(DWORD id) { m_dwID = id; }
  const CString& GetPeer() const { return m_strPeer; }
  void SetPeer(const char* peer) { m_strPeer = peer; }
  BOOL IsHelloDone() const { return m_bHelloDone; }

  // Counted references: a listener holds one for each connection in its
  // list; GetByID hands out more. The last Release deletes the object.
  void AddRef() { m_nRefs.fetch_add(1); }
  void Release();

  // Admission of a received packet on a server connection: -1 admit; 1 the
  // first packet, a hello request; 0 refuse (ends the connection).
  virtual int CheckPacket(const CPacketHead& head);
  virtual BOOL OnConnect() { return TRUE; }
  // Reads and dispatches every packet that has arrived; FALSE ends the thread.
  virtual BOOL OnReceive();
  virtual void OnClose() {}
  virtual CSocketThread* NewThread();
  // Answers a hello request; every other op: TRUE.
  virtual BOOL DealWithPacket(const CPacketHead& head, CObject* body);
  // Makes the received body for the head's op: CONTENT_OWNED (deleted after
  // dispatch), CONTENT_NONE (a head alone, or a body the subclass keeps),
  // CONTENT_UNKNOWN (an op this end cannot read: the connection ends, as its
  // body could not be skipped). The base knows op 1.
  virtual int CreateReceiveContent(const CPacketHead& head);

 protected:
  CObject* m_pReceived;  // body of the packet being dispatched

 private:
  friend class CListenSocketEx;
  friend class CSocketThread;

  CArchive* ReadArchive();
  CArchive* WriteArchive();
  void DropReadArchiveIfEmpty();
  void DropArchives();
  // Ends a connection whose stream can no longer be read in step.
  void EndConnection();
  // Reads one non-reply packet's body and, when asked, dispatches it:
  // 1 done, 0 the handler refused, -1 an op this end cannot read.
  int ReadOther(CArchive& ar, const CPacketHead& head, BOOL dispatch);

  CListenSocketEx* m_pParent;
  CSocketThread* m_pThread;
  std::vector<BYTE> m_sendBuf;
  std::vector<BYTE> m_recvBuf;
  int m_nBufSize;
  int m_nSendCount;
  int m_nRecvCount;
  int m_nRecvPos;
  CThreadSocketFile m_file;
  CArchive* m_pReadArchive;
  CArchive* m_pWriteArchive;
  SOCKETWAITCALLBACK m_pfnCallBack;
  BOOL m_bHelloDone;
  CString m_strPeer;
  DWORD m_dwID;
  std::atomic<LONG> m_nRefs;
  // Set by the socket thread as it ends, before its socket closes, once it
  // has told the listener (see CListenSocketEx::ClientEnded).
  std::atomic<bool> m_bEndTold;
};
