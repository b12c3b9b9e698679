// CPacket: the unit of the file service, with its builders for every kind of
// request and answer and the readers of a received body; MsgLoop. This file
// owns the packet's wire form and body layout.
//
// Wire form (CPacket::Serialize, little-endian, packets back to back):
//   off  width   field
//     0  2       kind, the lower 16 bits of PACKET_NAME
//     2  2       body length, at most 1024 (more: CFileException generic,
//                raised before any body byte is read)
//     4  2       flag, the lower 16 bits of PACKET_FLAG
//     6  4       identifier, signed: number of the packet in its series
//    10  length  body
//
// Body values follow each other without alignment:
//   string          its bytes, then one zero byte
//   32- / 16-bit    little-endian integers; a handle is a 32-bit value that
//                   the answer carries back unchanged
//   folder item     name string, alias string, 32-bit type, 64-bit size,
//                   64-bit attributes, 64-bit FILETIME (low DWORD first):
//                   CDirItem::GetSize() bytes
//   drive item      1-byte letter, 32-bit type, name string
//
// A series is a run of packets of one kind numbered 0, 1, 2 ... with the
// flag 0 on all but the last, which has the flag 1.
#pragma once

#include "dbcore/service/diritem.h"
#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/types.h"

enum PACKET_NAME : DWORD {
  PACKET_ASKDRIVE = 0,
  PACKET_ASKDIR = 1,
  PACKET_BYE = 2,       // no builder: an empty body
  PACKET_SHUTDOWN = 3,  // no builder: empty, flag 1
  PACKET_DRIVE = 4,
  PACKET_DIR = 5,
  PACKET_CHANGEDIRFAILED = 6,
  PACKET_DIRNAME = 7,
  PACKET_DIRNAMEACK = 8,
  PACKET_ASKFILESTATE = 9,
  PACKET_FILESTATE = 10,
  PACKET_MKDIR = 11,
  PACKET_MKDIRACK = 12,
  PACKET_FILEGET = 13,
  PACKET_FILEGETACK = 14,
  PACKET_CANCEL = 15,
  PACKET_CANCELLED = 16,  // no builder: empty
  PACKET_REQUESTFILEDETAIL = 17,
  PACKET_FILEDETAIL = 18,
  PACKET_REQUESTFILE = 19,
  PACKET_FINISHED = 20,  // no builder: empty
  PACKET_FILEERROR = 21,
  PACKET_FILERANGE = 22,
  PACKET_PROGRESS = 23,
  PACKET_DELETEFILE = 24,
  PACKET_RENAMEFILE = 25,
  PACKET_EXECUTEFILE = 26,
  PACKET_VERIFYUSER = 27,
  PACKET_VERIFYUSERACK = 28,
  PACKET_ACKNOWLEDGE = 29  // no builder: empty, flag 1
};

enum PACKET_FLAG : DWORD {
  PACKET_MORE = 0,  // more packets of the series follow
  PACKET_LAST = 1   // the last or only packet
};

// Result codes of the file service; 0 answers carry no code and no message.
enum ERRORCODE : LONG {
  FILEERR_NONE = 0,
  FILEERR_OPENDIR = 1,
  FILEERR_MAKEDIR = 2,
  FILEERR_EXECUTE = 3,
  FILEERR_USER = 4,
  FILEERR_CREATEFILE = 5,
  FILEERR_OPENFILE = 6,
  FILEERR_DELETE = 8,
  FILEERR_RENAME = 9,
  FILEERR_READ = 10,
  FILEERR_WRITE = 11
};

constexpr int PACKET_BODY_SIZE = 1024;
constexpr int PACKET_WIRE_HEAD = 10;

class CPacket : public CObject {
  DECLARE_DYNCREATE(CPacket)
 public:
  CPacket();  // kind 0, flag 0, identifier 0, empty body, cursor 0
  ~CPacket() override;

  PACKET_NAME GetName() const { return m_nName; }
  PACKET_FLAG GetFlag() const { return m_nFlag; }
  LONG GetID() const { return m_nID; }
  int GetLength() const { return m_wLength; }
  const BYTE* GetBody() const { return m_body; }

  // Kind, identifier, body length (at most 1024; more is cut to 1024) and
  // flag; the read cursor goes to 0.
  void Init(PACKET_NAME name, LONG id, int length, PACKET_FLAG flag);
  void EndPacket() { m_nFlag = PACKET_LAST; }

  // ---- adders: 1, or 0 with nothing appended when the value does not fit ----
  int AddString(const CString& text);
  int AddString(const char* text);  // null appends only the zero byte
  int AddLong(LONG value);
  int AddWord(WORD value);
  // 0 also when the body length plus GetSize() would reach 1024.
  int AddDirItem(const CDirItem& item);
  // 0 also when the body length plus 5 would reach 1024.
  int AddDriveItem(const CDriveItem& item);

  // ---- builders: 1, or 0 when a value did not fit (the packet is not to be
  // sent then). Every builder empties the body first. ----
  int MakeAskDrivePacket(DWORD handle, const char* text);
  int MakeAskDirPacket(DWORD handle, const char* path, const char* text2, const char* text3);
  // Flag 0 until EndPacket; AddDriveItem / AddDirItem append the entries.
  int MakeDrivePacketInit(DWORD handle, const char* text, LONG id);
  int MakeDirPacketInit(DWORD handle, LONG id);
  int MakeChangeDirFailedPacket(const char* path, LONG code);
  int MakeDirNamePacket(LONG direction, const char* s1, const char* s2, const char* s3, const char* s4);
  // Code 0: an empty body; else the code and the message ("" when null).
  int MakeDirNameAckPacket(LONG code, const char* message);
  int MakeAskFileStatePacket(const CDirItem& item, const char* text, LONG opt);
  int MakeFileStatePacketInit(const CDirItem& item);
  int MakeMkDirPacket(const CDirItem& item, LONG opt1, LONG opt2);
  int MakeMkDirAckPacket(LONG code, const char* text);
  int MakeMkDirAckPacket(LONG code, const CDirItem& item, LONG opt);
  // Flag 0, empty body: the caller appends file content (buffer access).
  int MakeFileGetPacketInit(LONG id);
  int MakeFileGetAckPacket(LONG code, const char* message);  // as kind 8
  int MakeCancelPacket(LONG opt);
  int MakeRequestFileDetailPacket(const char* s1, const char* s2);
  int MakeFileDetailPacketInit(const char* text, LONG id);
  int MakeRequestFilePacket(const CDirItem& item, const char* text);
  int MakeFileErrorPacket(LONG code, const char* message);  // as kind 8
  int MakeFileRangePacket(const CDirItem& item, WORD count, LONG opt);
  int MakeProgressPacket(WORD progress);
  int MakeDeleteFilePacket(const char* path, LONG opt);
  int MakeRenameFilePacket(const char* s1, const char* s2, const char* s3);
  int MakeExecuteFilePacket(const char* path);
  int MakeVerifyUserPacket(const char* user, const char* password);
  // The user; then, when the code is not 0, the code and the message.
  int MakeVerifyUserAckPacket(const char* user, LONG code, const char* message);

  // ---- readers: never past the body length. A fixed-width value is taken
  // only when its whole width remains; otherwise it stays unchanged and the
  // cursor goes to the end of the body. ----
  // Sets the read cursor to 0; loading does not move it.
  void InitIterator() { m_wCursor = 0; }
  // The string at the cursor, which moves past its zero byte; null at the end
  // of the body. A string without its zero byte ends with the body. The text
  // stays valid until the next read or change of the packet.
  const char* GetString();
  int GetString(CString& text);  // 1, or 0 at the end
  int GetLong(LONG& value);      // 1, or 0 when not taken
  int GetWord(WORD& value);
  // 0 at the end. Otherwise name and alias, then type, size, attributes and
  // time each while its whole width remains; 1.
  int GetDirItem(CDirItem& item);
  // 0 at the end. Otherwise letter and type each while its whole width
  // remains, then the name; 1.
  int GetDriveItem(CDriveItem& item);

  // ---- buffer access for raw content ----
  void InitBuf() { m_wLength = 0; }
  // Just behind the used body, where received bytes are put; GetBufLeft()
  // bytes may be written there, then AddBufLength makes them part of it.
  BYTE* GetBufReadStart() { return m_body + m_wLength; }
  // The bytes at the read cursor, GetUnDealedSize() of them.
  const BYTE* GetBufWriteStart() const { return m_body + m_wCursor; }
  int GetBufLeft() const { return PACKET_BODY_SIZE - m_wLength; }
  int GetUnDealedSize() const { return m_wLength - m_wCursor; }
  // Takes count bytes put at GetBufReadStart() into the body; 0 and nothing
  // taken when count is negative or more than GetBufLeft().
  int AddBufLength(int count);

  // The four fixed fields as the original held them in memory, and that
  // plus the body length; the wire head is PACKET_WIRE_HEAD bytes.
  static int HeadSize() { return 14; }
  int Size() const { return m_wLength + HeadSize(); }

  // The wire form above. Loading a body length above 1024 throws
  // CFileException(generic) and leaves the packet unchanged; a short archive
  // throws the archive's endOfFile.
  void Serialize(CArchive& ar) override;

 private:
  int AddBytes(const void* data, int count);
  bool Take(void* out, int width);
  void SkipToEnd() { m_wCursor = m_wLength; }

  PACKET_NAME m_nName;
  WORD m_wLength;
  PACKET_FLAG m_nFlag;
  LONG m_nID;
  BYTE m_body[PACKET_BODY_SIZE];
  WORD m_wCursor;
  CString m_strUnended;  // the last string that ran to the end of the body
};

// Handles one pending event of the calling thread's socket loop
// (platform/msgsocket.h) and returns the number handled; 0 at once when none
// waits or the thread runs no loop.
extern "C" int MsgLoop();
