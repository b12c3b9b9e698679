// The frame of the database protocol: the packet head every packet begins
// with, and the hello body that opens each connection.
//
// Head, 10 bytes, little-endian, no padding; the body (at most one) follows
// at once, and nothing gives its length: the op selects the body class.
//   0  WORD   op    message kind
//   2  DWORD  id    table id on the server for base requests, else 0
//   6  DWORD  time  seconds since 1970 when the head was initialised
// Hello body (request op 1, reply op 2):
//   WORD version (770), string text ("QBASE_CLIENT" / "QBASE_SERVER"),
//   DWORD value (0 / the connection id the server gave)
// A string is the archive's: length BYTE < 255; else 0xFF and WORD < 0xFFFE;
// else 0xFF, 0xFFFF and DWORD; then the bytes.
#pragma once

#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CArchive;

#define DBNET_OP_HELLO 1
#define DBNET_OP_HELLO_REPLY 2
#define DBNET_VERSION 770
#define DBNET_CLIENT_TEXT "QBASE_CLIENT"
#define DBNET_SERVER_TEXT "QBASE_SERVER"

class CPacketHead : public CObject {
 public:
  CPacketHead() : m_wOp(0), m_dwID(0), m_dwTime(0) {}
  CPacketHead(WORD op, DWORD id) { Init(op, id); }
  CPacketHead(const CPacketHead& other) = default;
  CPacketHead& operator=(const CPacketHead& other) = default;
  CPacketHead& operator=(WORD op) {
    Init(op, 0);
    return *this;
  }

  // Op and id as given, time now.
  void Init(WORD op, DWORD id);
  void SetID(DWORD id) { m_dwID = id; }
  // Equal heads have the same op and time; the id is not compared.
  bool operator==(const CPacketHead& other) const { return m_wOp == other.m_wOp && m_dwTime == other.m_dwTime; }
  bool operator!=(const CPacketHead& other) const { return !(*this == other); }
  bool operator==(WORD op) const { return m_wOp == op; }
  bool operator!=(WORD op) const { return m_wOp != op; }

  // Writes or reads the 10 bytes.
  void Serialize(CArchive& ar) override;

  WORD m_wOp;
  DWORD m_dwID;
  DWORD m_dwTime;
};

class CHelloBody : public CObject {
  DECLARE_DYNAMIC(CHelloBody)
 public:
  CHelloBody() : m_dwValue(0), m_wVersion(DBNET_VERSION) {}
  CHelloBody(const char* text, DWORD value) : m_dwValue(value), m_wVersion(DBNET_VERSION), m_strText(text) {}
  void Serialize(CArchive& ar) override;

  DWORD m_dwValue;
  WORD m_wVersion;
  CString m_strText;
};
