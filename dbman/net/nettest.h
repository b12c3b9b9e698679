// Test helpers of the network layer: an echo body and a server that answers
// it, a loopback socket pair, raw packet bytes. Only tests include this.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbman/net/clientsocketex.h"
#include "dbman/net/listensocketex.h"
#include "platform/carchive.h"
#include "platform/thread.h"
#include "platform/wintime.h"

namespace dbnettest {

const WORD OP_ECHO = 100;
const WORD OP_ECHO_REPLY = 101;

// DWORD sequence number, then a string.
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

// Answers OP_ECHO with OP_ECHO_REPLY carrying the same body.
class CEchoConnection : public CClientSocketEx {
 public:
  using CClientSocketEx::CClientSocketEx;
  int CreateReceiveContent(const CPacketHead& head) override {
    if (head.m_wOp != OP_ECHO) return CClientSocketEx::CreateReceiveContent(head);
    m_pReceived = new CEchoBody;
    return CONTENT_OWNED;
  }
  BOOL DealWithPacket(const CPacketHead& head, CObject* body) override {
    if (head.m_wOp != OP_ECHO) return CClientSocketEx::DealWithPacket(head, body);
    CPacketHead reply(OP_ECHO_REPLY, 0);
    return SendPacket(reply, body, TRUE);
  }
};

class CEchoListener : public CListenSocketEx {
 public:
  using CListenSocketEx::CListenSocketEx;
  ~CEchoListener() override { Terminate(); }  // before the overrides go
 protected:
  CClientSocketEx* CreateSocket() override { return new CEchoConnection(this, 4096); }
};

inline UINT LocalPort(CThreadSocket& socket) {
  CString address;
  UINT port = 0;
  EXPECT_TRUE(socket.GetSockName(address, port));
  return port;
}

// Starts `listener` on a free loopback port; returns the port.
inline UINT StartOnFreePort(CListenSocketEx& listener) {
  EXPECT_TRUE(listener.StartListen(0));
  return LocalPort(listener);
}

// A plain listening socket and one accepted connection to it.
struct CLoopback {
  CThreadSocket listener;
  CThreadSocket accepted;
  UINT port = 0;
  CLoopback() {
    EXPECT_TRUE(listener.Create(0, SOCK_STREAM, 0, "127.0.0.1"));
    EXPECT_TRUE(listener.Listen(5));
    port = LocalPort(listener);
  }
  void AcceptOne() { ASSERT_TRUE(listener.Accept(accepted)); }
};

// Little-endian byte helpers for hand-built packets.
inline void PutWord(std::vector<BYTE>& out, WORD v) {
  out.push_back((BYTE)v);
  out.push_back((BYTE)(v >> 8));
}
inline void PutDword(std::vector<BYTE>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back((BYTE)(v >> (8 * i)));
}
inline void PutShortString(std::vector<BYTE>& out, const char* text) {
  out.push_back((BYTE)strlen(text));
  out.insert(out.end(), text, text + strlen(text));
}
inline std::vector<BYTE> Head(WORD op, DWORD id, DWORD time) {
  std::vector<BYTE> out;
  PutWord(out, op);
  PutDword(out, id);
  PutDword(out, time);
  return out;
}
inline std::vector<BYTE> Hello(WORD op, WORD version, const char* text, DWORD value) {
  std::vector<BYTE> out = Head(op, 0, 0x01020304);
  PutWord(out, version);
  PutShortString(out, text);
  PutDword(out, value);
  return out;
}
inline std::vector<BYTE> Echo(WORD op, DWORD seq, const char* text) {
  std::vector<BYTE> out = Head(op, 0, 0);
  PutDword(out, seq);
  PutShortString(out, text);
  return out;
}

inline bool SendAll(CThreadSocket& socket, const std::vector<BYTE>& bytes) {
  return socket.Send(bytes.data(), (int)bytes.size()) == (int)bytes.size();
}

// Waits up to `ms` for `condition`.
template <class F>
bool WaitFor(F condition, DWORD ms) {
  ULONGLONG end = GetTickCount64() + ms;
  while (!condition()) {
    if (GetTickCount64() > end) return false;
    Sleep(5);
  }
  return true;
}

}  // namespace dbnettest
