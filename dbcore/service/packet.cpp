// The file-service packet: wire form, body values, builders and readers
// (formats in packet.h), and MsgLoop.
#include "dbcore/service/packet.h"

#include <cstring>

#include "dbcore/storage/byteorder.h"
#include "platform/carchive.h"
#include "platform/msgsocket.h"

IMPLEMENT_DYNCREATE(CPacket, CObject)

CPacket::CPacket()
    : m_nName(PACKET_ASKDRIVE), m_wLength(0), m_nFlag(PACKET_MORE), m_nID(0), m_body{}, m_wCursor(0) {}

CPacket::~CPacket() = default;

// Only the header fields, length and cursor change; the bytes in m_body stay. With length 0 the
// adders then write from the start of the body, while a length of 2000 becomes 1024 and a negative
// one 0.
void CPacket::Init(PACKET_NAME name, LONG id, int length, PACKET_FLAG flag) {
  m_nName = name;
  m_nID = id;
  m_wLength = static_cast<WORD>(length < 0 ? 0 : (length > PACKET_BODY_SIZE ? PACKET_BODY_SIZE : length));
  m_nFlag = flag;
  m_wCursor = 0;
}

// ---- adders -------------------------------------------------------------------------

int CPacket::AddBytes(const void* data, int count) {
  // The count is compared with the room left, before anything is written, so a refused value
  // leaves body and length as they were. At length 1020 a 4-byte value fits and a 5-byte one does
  // not.
  if (count < 0 || count > PACKET_BODY_SIZE - m_wLength) return 0;
  if (count) memcpy(m_body + m_wLength, data, static_cast<size_t>(count));
  m_wLength = static_cast<WORD>(m_wLength + count);
  return 1;
}

int CPacket::AddString(const CString& text) { return AddString(static_cast<const char*>(text)); }

int CPacket::AddString(const char* text) {
  const size_t length = text ? strlen(text) : 0;
  // The extra byte is the terminating zero, which has to fit as well: "abc" needs 4 bytes.
  // Comparing as size_t before the cast to int keeps a very long string from being cut to a small
  // count.
  if (length + 1 > static_cast<size_t>(PACKET_BODY_SIZE - m_wLength)) return 0;
  return AddBytes(text ? text : "", static_cast<int>(length + 1));
}

int CPacket::AddLong(LONG value) {
  BYTE bytes[4];
  StoreLE32(bytes, static_cast<DWORD>(value));
  return AddBytes(bytes, 4);
}

int CPacket::AddWord(WORD value) {
  BYTE bytes[2];
  StoreLE16(bytes, value);
  return AddBytes(bytes, 2);
}

int CPacket::AddDirItem(const CDirItem& item) {
  // The item is accepted or refused as a whole, so a reader does not meet half an item. The test
  // is >=, so an item may not fill the body exactly: at length 900 a size of 123 is accepted and
  // 124 refused.
  if (m_wLength + item.GetSize() >= PACKET_BODY_SIZE) return 0;
  // Fits whole (checked above), so none of the appends below can fail.
  BYTE fixed[28];
  // The fixed block is 4 bytes of type, then size, attributes and time at 8 bytes each, 28 in all.
  // Each 64-bit value is stored low half first, which GetDirItem relies on.
  StoreLE32(fixed, item.m_dwItemType);
  StoreLE32(fixed + 4, static_cast<DWORD>(item.m_nSize));
  StoreLE32(fixed + 8, static_cast<DWORD>(item.m_nSize >> 32));
  StoreLE32(fixed + 12, static_cast<DWORD>(item.m_nAttributes));
  StoreLE32(fixed + 16, static_cast<DWORD>(item.m_nAttributes >> 32));
  StoreLE32(fixed + 20, item.m_time.dwLowDateTime);
  StoreLE32(fixed + 24, item.m_time.dwHighDateTime);
  // The strings go in ahead of the fixed block, although that was filled first; GetDirItem reads
  // name, alias and then the numbers in this order.
  AddString(item.m_strName);
  AddString(item.m_strAlias);
  AddBytes(fixed, sizeof fixed);
  return 1;
}

int CPacket::AddDriveItem(const CDriveItem& item) {
  // GetSize() covers the letter and type here, so the name and its zero byte are added to get the
  // full need. An empty name at length 1018 gives 1024 and just fits.
  const int whole = item.GetSize() + item.m_strName.GetLength() + 1;
  if (m_wLength + item.GetSize() >= PACKET_BODY_SIZE || m_wLength + whole > PACKET_BODY_SIZE) return 0;
  BYTE fixed[5];
  fixed[0] = static_cast<BYTE>(item.m_cLetter);
  StoreLE32(fixed + 1, item.m_dwItemType);
  AddBytes(fixed, sizeof fixed);
  AddString(item.m_strName);
  return 1;
}

int CPacket::AddBufLength(int count) {
  if (count < 0 || count > GetBufLeft()) return 0;
  // The bytes are already in m_body, put there by the caller through GetBufReadStart(); only the
  // length moves, which makes them part of the packet.
  m_wLength = static_cast<WORD>(m_wLength + count);
  return 1;
}

// ---- builders -----------------------------------------------------------------------

int CPacket::MakeAskDrivePacket(DWORD handle, const char* text) {
  m_nName = PACKET_ASKDRIVE;
  m_nFlag = PACKET_LAST;
  m_nID = 0;
  m_wLength = 0;
  // The && chain stops at the first value that does not fit. The values before it stay in the
  // body, which is why a packet whose builder returned 0 must not be sent.
  return AddLong(static_cast<LONG>(handle)) && AddString(text);
}

int CPacket::MakeAskDirPacket(DWORD handle, const char* path, const char* text2, const char* text3) {
  m_nName = PACKET_ASKDIR;
  m_nFlag = PACKET_LAST;
  m_nID = 0;
  m_wLength = 0;
  // The path comes before the handle here, while MakeAskDrivePacket puts the handle first. The
  // body carries no field tags, so a reader must take the values in exactly this order.
  return AddString(path) && AddLong(static_cast<LONG>(handle)) && AddString(text2) && AddString(text3);
}

int CPacket::MakeDrivePacketInit(DWORD handle, const char* text, LONG id) {
  m_nName = PACKET_DRIVE;
  m_nFlag = PACKET_MORE;
  m_nID = id;
  m_wLength = 0;
  return AddString(text) && AddLong(static_cast<LONG>(handle));
}

int CPacket::MakeDirPacketInit(DWORD handle, LONG id) {
  m_nName = PACKET_DIR;
  m_nFlag = PACKET_MORE;
  m_nID = id;
  m_wLength = 0;
  return AddLong(static_cast<LONG>(handle));
}

int CPacket::MakeChangeDirFailedPacket(const char* path, LONG code) {
  Init(PACKET_CHANGEDIRFAILED, 0, 0, PACKET_LAST);
  return AddString(path) && AddLong(code);
}

int CPacket::MakeDirNamePacket(LONG direction, const char* s1, const char* s2, const char* s3, const char* s4) {
  Init(PACKET_DIRNAME, 0, 0, PACKET_LAST);
  return AddLong(direction) && AddString(s1) && AddString(s2) && AddString(s3) && AddString(s4);
}

namespace {

// The answer body of the kinds 8, 14 and 21: nothing for success, else the
// code and the message.
int AddCodeAndMessage(CPacket& packet, LONG code, const char* message) {
  // Success appends nothing and still returns 1, so on the reading side GetLong returning 0 at
  // this point stands for code 0.
  if (code == FILEERR_NONE) return 1;
  return packet.AddLong(code) && packet.AddString(message);
}

}  // namespace

int CPacket::MakeDirNameAckPacket(LONG code, const char* message) {
  Init(PACKET_DIRNAMEACK, 0, 0, PACKET_LAST);
  return AddCodeAndMessage(*this, code, message);
}

int CPacket::MakeAskFileStatePacket(const CDirItem& item, const char* text, LONG opt) {
  Init(PACKET_ASKFILESTATE, 0, 0, PACKET_LAST);
  return AddDirItem(item) && AddString(text) && AddLong(opt);
}

int CPacket::MakeFileStatePacketInit(const CDirItem& item) {
  Init(PACKET_FILESTATE, 0, 0, PACKET_LAST);
  return AddDirItem(item);
}

int CPacket::MakeMkDirPacket(const CDirItem& item, LONG opt1, LONG opt2) {
  Init(PACKET_MKDIR, 0, 0, PACKET_LAST);
  return AddDirItem(item) && AddLong(opt1) && AddLong(opt2);
}

int CPacket::MakeMkDirAckPacket(LONG code, const char* text) {
  Init(PACKET_MKDIRACK, 0, 0, PACKET_LAST);
  // Unlike the answers built with AddCodeAndMessage, this one writes the code even when it is 0.
  // The other overload puts an item and a number after the code, and nothing else in the body
  // tells the two shapes apart.
  return AddLong(code) && AddString(text);
}

int CPacket::MakeMkDirAckPacket(LONG code, const CDirItem& item, LONG opt) {
  Init(PACKET_MKDIRACK, 0, 0, PACKET_LAST);
  return AddLong(code) && AddDirItem(item) && AddLong(opt);
}

int CPacket::MakeFileGetPacketInit(LONG id) {
  // The flag stays PACKET_MORE, so the last packet of the series needs EndPacket() before it is
  // sent.
  Init(PACKET_FILEGET, id, 0, PACKET_MORE);
  return 1;
}

int CPacket::MakeFileGetAckPacket(LONG code, const char* message) {
  Init(PACKET_FILEGETACK, 0, 0, PACKET_LAST);
  return AddCodeAndMessage(*this, code, message);
}

int CPacket::MakeCancelPacket(LONG opt) {
  Init(PACKET_CANCEL, 0, 0, PACKET_LAST);
  return AddLong(opt);
}

int CPacket::MakeRequestFileDetailPacket(const char* s1, const char* s2) {
  Init(PACKET_REQUESTFILEDETAIL, 0, 0, PACKET_LAST);
  return AddString(s1) && AddString(s2);
}

int CPacket::MakeFileDetailPacketInit(const char* text, LONG id) {
  Init(PACKET_FILEDETAIL, id, 0, PACKET_LAST);
  return AddString(text);
}

int CPacket::MakeRequestFilePacket(const CDirItem& item, const char* text) {
  Init(PACKET_REQUESTFILE, 0, 0, PACKET_LAST);
  return AddDirItem(item) && AddString(text);
}

int CPacket::MakeFileErrorPacket(LONG code, const char* message) {
  Init(PACKET_FILEERROR, 0, 0, PACKET_LAST);
  return AddCodeAndMessage(*this, code, message);
}

int CPacket::MakeFileRangePacket(const CDirItem& item, WORD count, LONG opt) {
  Init(PACKET_FILERANGE, 0, 0, PACKET_LAST);
  return AddDirItem(item) && AddWord(count) && AddLong(opt);
}

int CPacket::MakeProgressPacket(WORD progress) {
  Init(PACKET_PROGRESS, 0, 0, PACKET_LAST);
  return AddWord(progress);
}

int CPacket::MakeDeleteFilePacket(const char* path, LONG opt) {
  Init(PACKET_DELETEFILE, 0, 0, PACKET_LAST);
  return AddString(path) && AddLong(opt);
}

int CPacket::MakeRenameFilePacket(const char* s1, const char* s2, const char* s3) {
  Init(PACKET_RENAMEFILE, 0, 0, PACKET_LAST);
  return AddString(s1) && AddString(s2) && AddString(s3);
}

int CPacket::MakeExecuteFilePacket(const char* path) {
  Init(PACKET_EXECUTEFILE, 0, 0, PACKET_LAST);
  return AddString(path);
}

int CPacket::MakeVerifyUserPacket(const char* user, const char* password) {
  Init(PACKET_VERIFYUSER, 0, 0, PACKET_LAST);
  return AddString(user) && AddString(password);
}

int CPacket::MakeVerifyUserAckPacket(const char* user, LONG code, const char* message) {
  Init(PACKET_VERIFYUSERACK, 0, 0, PACKET_LAST);
  // The user is written in either case, so on success the body holds that string alone and not
  // nothing.
  return AddString(user) && AddCodeAndMessage(*this, code, message);
}

// ---- readers ------------------------------------------------------------------------

bool CPacket::Take(void* out, int width) {
  // When too few bytes remain, the rest is given up: with length 10 and cursor 8, a 4-byte read
  // fails and moves the cursor to 10. Later reads then fail too, instead of taking leftover bytes
  // for another field.
  if (m_wLength - m_wCursor < width) {
    SkipToEnd();
    return false;
  }
  memcpy(out, m_body + m_wCursor, static_cast<size_t>(width));
  m_wCursor = static_cast<WORD>(m_wCursor + width);
  return true;
}

const char* CPacket::GetString() {
  if (m_wCursor >= m_wLength) return nullptr;
  const char* text = reinterpret_cast<const char*>(m_body + m_wCursor);
  const size_t room = static_cast<size_t>(m_wLength - m_wCursor);
  // The search for the zero byte is limited to the bytes left in the body, so stale bytes behind
  // m_wLength are not read as text.
  const size_t length = strnlen(text, room);
  if (length == room) {
    // The sender did not end it: the end of the body ends it.
    m_strUnended = CString(text, static_cast<int>(length));
    m_wCursor = m_wLength;
    // The text is copied into a member because the body has no room for a zero byte when it is
    // full, and a local copy would be gone on return. The next unterminated string replaces it.
    return m_strUnended;
  }
  // The step is the text plus its zero byte: "abc" read at cursor 0 leaves the cursor at 4. The
  // returned pointer points into m_body itself.
  m_wCursor = static_cast<WORD>(m_wCursor + length + 1);
  return text;
}

int CPacket::GetString(CString& text) {
  const char* found = GetString();
  // At the end of the body the caller's string keeps its old value.
  if (!found) return 0;
  text = found;
  return 1;
}

int CPacket::GetLong(LONG& value) {
  BYTE bytes[4];
  if (!Take(bytes, 4)) return 0;
  value = static_cast<LONG>(LoadLE32(bytes));
  return 1;
}

int CPacket::GetWord(WORD& value) {
  BYTE bytes[2];
  if (!Take(bytes, 2)) return 0;
  value = LoadLE16(bytes);
  return 1;
}

int CPacket::GetDirItem(CDirItem& item) {
  if (m_wCursor >= m_wLength) return 0;
  GetString(item.m_strName);
  GetString(item.m_strAlias);
  BYTE bytes[8];
  // Each field is taken on its own. Once one is cut short, Take has moved the cursor to the end,
  // so that field and the ones after it keep what the caller's item held, and the result is still
  // 1.
  if (Take(bytes, 4)) item.m_dwItemType = LoadLE32(bytes);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // Low 0 and high 1 give 4294967296.
  if (Take(bytes, 8)) item.m_nSize = LoadLE32(bytes) | static_cast<ULONGLONG>(LoadLE32(bytes + 4)) << 32;
  if (Take(bytes, 8)) item.m_nAttributes = LoadLE32(bytes) | static_cast<ULONGLONG>(LoadLE32(bytes + 4)) << 32;
  if (Take(bytes, 8)) {
    item.m_time.dwLowDateTime = LoadLE32(bytes);
    item.m_time.dwHighDateTime = LoadLE32(bytes + 4);
  }
  return 1;
}

int CPacket::GetDriveItem(CDriveItem& item) {
  if (m_wCursor >= m_wLength) return 0;
  BYTE bytes[4];
  if (Take(bytes, 1)) item.m_cLetter = static_cast<char>(bytes[0]);
  if (Take(bytes, 4)) item.m_dwItemType = LoadLE32(bytes);
  GetString(item.m_strName);
  return 1;
}

// ---- wire form ----------------------------------------------------------------------

void CPacket::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    // Kind and flag are 32-bit enums in memory and are narrowed to 16 bits here, which makes the
    // head 2 + 2 + 2 + 4 = 10 bytes. Loading must read the same widths in the same order.
    ar << static_cast<WORD>(m_nName) << m_wLength << static_cast<WORD>(m_nFlag) << m_nID;
    ar.Write(m_body, m_wLength);
    return;
  }
  WORD name = 0, length = 0, flag = 0;
  LONG id = 0;
  ar >> name >> length >> flag >> id;
  // This has to come before the read, because the length comes from the archive and the buffer
  // below holds only PACKET_BODY_SIZE bytes.
  if (length > PACKET_BODY_SIZE) AfxThrowFileException(CFileException::generic);
  BYTE body[PACKET_BODY_SIZE];
  // The body is read into a local buffer and the members are set only after the last step that can
  // throw, so a short archive also leaves the packet as it was.
  if (ar.Read(body, length) != length) AfxThrowArchiveException(CArchiveException::endOfFile);
  memcpy(m_body, body, length);
  // Kind and flag are stored as received, even when the enums have no name for the value, so code
  // that switches on them needs a default case.
  m_nName = static_cast<PACKET_NAME>(name);
  m_wLength = length;
  m_nFlag = static_cast<PACKET_FLAG>(flag);
  m_nID = id;
}

// ---- event loop ---------------------------------------------------------------------

extern "C" int MsgLoop() { return PumpSocketLoop(); }
