// Fuzz target: a database-protocol server connection. A valid hello opens
// the connection, then the input arrives as the client's bytes, and the
// connection reads and answers packets as its socket thread would until it
// ends. Nothing may crash or leak, and the connection must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dbman/net/clientsocketex.h"
#include "platform/carchive.h"
#include "platform/winsock.h"

namespace {

const WORD OP_ECHO = 100;
const WORD OP_ECHO_REPLY = 101;
const WORD OP_NOTE = 102;  // a head alone
// Replies must fit the socket pair's buffer: nobody reads them here.
const size_t LARGEST_INPUT = 16384;

class CEchoBody : public CObject {
 public:
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring()) {
      ar << m_dwSeq << m_strData;
    } else {
      ar >> m_dwSeq >> m_strData;
    }
  }
  DWORD m_dwSeq = 0;
  CString m_strData;
};

class CFuzzConnection : public CClientSocketEx {
 public:
  int CreateReceiveContent(const CPacketHead& head) override {
    if (head.m_wOp == OP_NOTE) {
      m_pReceived = nullptr;
      return CONTENT_NONE;
    }
    if (head.m_wOp != OP_ECHO) return CClientSocketEx::CreateReceiveContent(head);
    m_pReceived = new CEchoBody;
    return CONTENT_OWNED;
  }
  BOOL DealWithPacket(const CPacketHead& head, CObject* body) override {
    if (head.m_wOp == OP_NOTE) return TRUE;
    if (head.m_wOp != OP_ECHO) return CClientSocketEx::DealWithPacket(head, body);
    CPacketHead reply(OP_ECHO_REPLY, 0);
    return SendPacket(reply, body, TRUE);
  }
};

// Op 1, id 0, time 0, version 770, "QBASE_CLIENT", value 0.
const BYTE HELLO[] = {0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x03, 0x0C, 'Q', 'B', 'A', 'S', 'E', '_',
                      'C',  'L',  'I', 'E', 'N', 'T', 0, 0, 0, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > LARGEST_INPUT) return 0;
  SOCKET pair[2];
  if (winsock::socketpair(pair) != 0) return 0;
  std::vector<BYTE> wire(HELLO, HELLO + sizeof(HELLO));
  wire.insert(wire.end(), data, data + size);
  {
    CThreadSocket client;
    client.Attach(pair[1]);
    client.Send(wire.data(), (int)wire.size());
    client.ShutDown(SD_SEND);

    CFuzzConnection server;
    server.Attach(pair[0]);
    int rounds = 0;
    while (server.WaitDataArrived(-1) > 0 && server.OnReceive()) {
      // Each round consumes bytes, and the input ends: the loop is bounded.
      if (++rounds > (int)wire.size() + 1) abort();
    }
    if (!server.IsHelloDone()) abort();  // the hello in front always passes
  }
  return 0;
}
