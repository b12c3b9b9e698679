// The base header record: defaults, the 256-byte stored form, the check and
// the date stamps (format table in basehead.h).
#include "dbcore/base/basehead.h"

#include <cstring>

#include "dbcore/storage/byteorder.h"
#include "dbcore/util/litime.h"

namespace {

// Writes or reads consecutive little-endian fields of one fixed record.
struct CHeadWriter {
  BYTE* p;
  void U8(BYTE v) { *p++ = v; }
  // StoreLE16 and StoreLE32 fix the byte order and take any address, so the stored form depends
  // neither on the host nor on how the compiler pads BASE_HEAD.
  void U16(WORD v) { StoreLE16(p, v); p += 2; }
  void U32(DWORD v) { StoreLE32(p, v); p += 4; }
  void Bytes(const void* v, size_t n) { memcpy(p, v, n); p += n; }
};

// The mirror of CHeadWriter: each call moves p on by the width it read, so the order of the calls
// alone decides which offset a field comes from. The buffer must hold every byte asked for.
struct CHeadReader {
  const BYTE* p;
  BYTE U8() { return *p++; }
  WORD U16() { WORD v = LoadLE16(p); p += 2; return v; }
  DWORD U32() { DWORD v = LoadLE32(p); p += 4; return v; }
  void Bytes(void* v, size_t n) { memcpy(v, p, n); p += n; }
};

}  // namespace

void BASE_HEAD::InitDefault() {
  BYTE zero[BASEHEAD_SIZE] = {};
  // Decoding 256 zero bytes clears every member, wStoredFields included, so only the non-zero
  // defaults have to be set below.
  Decode(zero);
  cVersion = BASEHEAD_VERSION;
  // szSign has three bytes and no terminator; compare it by length, never as a string.
  memcpy(szSign, "NUV", 3);
  wHeadSize = BASEHEAD_SIZE;
  dwFlag = DBFLAG_DEFAULT;
  cRecNoBit = 20;
  cFieldNoBit = 3;
  wStartIndexCount = 1000;
  dwTextBufSize = 65536;
  wStartMergeCount = 100;
  wStartOptCount = 10;
}

// The order of the calls is the format: moving one shifts all fields after it, and Decode has to
// change in step. wStoredFields is left out because it has no place in the 256 bytes.
void BASE_HEAD::Encode(BYTE* out) const {
  CHeadWriter w{out};
  w.U8(cVersion);
  w.Bytes(szSign, 3);
  w.U16(wHeadSize);
  w.U8(cChanging);
  w.Bytes(reserved5, sizeof reserved5);
  w.U16(wCreateYear);
  w.U8(cCreateMonth);
  w.U8(cCreateDay);
  w.U16(wModifyYear);
  w.U8(cModifyMonth);
  w.U8(cModifyDay);
  w.U32(dwFileLength);
  w.U32(dwRecCount);
  w.U32(dwMaxRecNo);
  w.U32(dwMaxRecSize);
  w.U32(dwFirstField);
  w.U16(wFieldCount);
  w.U16(wReserved1);
  w.U16(wReserved2);
  w.U16(wEnvSize);
  w.U32(dwEnvAddress);
  w.U32(dwExtNoIndex);
  w.U32(dwIntNoIndex);
  w.U32(dwSpaceIndex);
  w.U32(dwDelIndex);
  w.U32(dwMinCompress);
  w.U32(dwFlag);
  w.Bytes(szTitle, sizeof szTitle);
  w.Bytes(password, sizeof password);
  // All ten slots are written whatever cKeyCount says. They start at 145 and end at 145 + 10 * 2 =
  // 165, where the count follows.
  for (WORD key : wKeyFields) w.U16(key);
  w.U8(cKeyCount);
  w.Bytes(reserved8, sizeof reserved8);
  w.U8(cRecNoBit);
  w.U8(cFieldNoBit);
  w.U16(wStartIndexCount);
  w.U32(dwTextBufSize);
  w.U16(wStartMergeCount);
  w.U16(wAppendTimes);
  w.U32(dwTextLastNo);
  w.U16(wStartOptCount);
  w.U16(wMergeTimes);
  w.Bytes(reserved62, sizeof reserved62);
}

// Accepts any 256 bytes and judges none of them; CheckBaseHead does that on the raw bytes.
void BASE_HEAD::Decode(const BYTE* in) {
  CHeadReader r{in};
  cVersion = r.U8();
  r.Bytes(szSign, 3);
  wHeadSize = r.U16();
  cChanging = r.U8();
  r.Bytes(reserved5, sizeof reserved5);
  wCreateYear = r.U16();
  cCreateMonth = r.U8();
  cCreateDay = r.U8();
  wModifyYear = r.U16();
  cModifyMonth = r.U8();
  cModifyDay = r.U8();
  dwFileLength = r.U32();
  dwRecCount = r.U32();
  dwMaxRecNo = r.U32();
  dwMaxRecSize = r.U32();
  dwFirstField = r.U32();
  wFieldCount = r.U16();
  wReserved1 = r.U16();
  wReserved2 = r.U16();
  wEnvSize = r.U16();
  dwEnvAddress = r.U32();
  dwExtNoIndex = r.U32();
  dwIntNoIndex = r.U32();
  dwSpaceIndex = r.U32();
  dwDelIndex = r.U32();
  dwMinCompress = r.U32();
  dwFlag = r.U32();
  r.Bytes(szTitle, sizeof szTitle);
  // A title of 59 bytes survives whole; one that fills all 60 loses its last byte.
  szTitle[BASEHEAD_TITLELEN - 1] = '\0';
  r.Bytes(password, sizeof password);
  for (WORD& key : wKeyFields) key = r.U16();
  cKeyCount = r.U8();
  r.Bytes(reserved8, sizeof reserved8);
  cRecNoBit = r.U8();
  cFieldNoBit = r.U8();
  wStartIndexCount = r.U16();
  dwTextBufSize = r.U32();
  wStartMergeCount = r.U16();
  wAppendTimes = r.U16();
  dwTextLastNo = r.U32();
  wStartOptCount = r.U16();
  wMergeTimes = r.U16();
  r.Bytes(reserved62, sizeof reserved62);
  wStoredFields = wFieldCount;
}

void BASE_HEAD::StampCreate() {
  CLiTime today;
  today.Today();
  wCreateYear = static_cast<WORD>(today.m_nYear);
  cCreateMonth = static_cast<BYTE>(today.m_nMonth);
  cCreateDay = static_cast<BYTE>(today.m_nDay);
}

void BASE_HEAD::StampModify() {
  CLiTime today;
  today.Today();
  wModifyYear = static_cast<WORD>(today.m_nYear);
  cModifyMonth = static_cast<BYTE>(today.m_nMonth);
  cModifyDay = static_cast<BYTE>(today.m_nDay);
}

// The version is tested first, so a header wrong in every respect gives DBERROR_VERSION. Only the
// first six bytes are read.
DBERROR CheckBaseHead(const BYTE* bytes) {
  if (bytes[0] != BASEHEAD_VERSION) return DBERROR_VERSION;
  if (LoadLE16(bytes + 4) != BASEHEAD_SIZE || memcmp(bytes + 1, "NUV", 3) != 0) return DBERROR_FILE;
  return DBERROR_NULL;
}
