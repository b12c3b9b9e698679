// CArchive: buffered little-endian serialisation over a CFile. Owns the
// archive byte format documented in carchive.h (numbers, strings, counts,
// times and class-tagged objects).
#include "platform/carchive.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "platform/cfile.h"
#include "platform/ctime.h"

namespace {

// Object and class tags.
const WORD kNullTag = 0x0000;
const WORD kNewClassTag = 0xFFFF;
const WORD kClassTag = 0x8000;        // WORD class reference: 0x8000 | index
const WORD kBigObjectTag = 0x7FFF;    // escape: a DWORD tag follows
const DWORD kBigClassTag = 0x80000000;
// Indexes stay below 0x40000000, so the top bit of a DWORD tag is free to tell a class from an
// object.
const DWORD kMaxMapCount = 0x3FFFFFFE;
const WORD kMaxClassName = 255;       // longer names are refused both ways

// Strings longer than this are read piece by piece.
const DWORD kStringChunk = 64 * 1024;

// A reference to a class or object stored before: the WORD form while the
// index stays below the escape, else the escape and the DWORD form.
void WriteReference(CArchive& ar, DWORD index, bool isClass) {
  // Index 5 goes out as 0x8005 for a class and 0x0005 for an object. Index 0x7FFF would equal the
  // escape, so from there on the DWORD form is used: class 0x8000 becomes 0x7FFF, then 0x80008000.
  if (index < kBigObjectTag) {
    ar << (WORD)((isClass ? kClassTag : 0) | index);
  } else {
    ar << kBigObjectTag << (DWORD)((isClass ? kBigClassTag : 0) | index);
  }
}

}  // namespace

// The buffer gets at least 128 bytes whatever the caller asks, because PutLE and GetLE rely on a
// whole number of up to 8 bytes fitting in it. The map count starts at 1 since index 0 is taken by
// the null object.
CArchive::CArchive(CFile* file, UINT mode, int bufferSize, void* /*buffer*/)
    : m_pFile(file),
      m_nMode(mode),
      m_buffer((size_t)std::max(bufferSize, 128)),
      m_bufPos(0),
      m_bufEnd(0),
      m_nObjectSchema((UINT)-1),
      m_nMapCount(1),
      m_nLoadDepth(0),
      m_bLoadLimited(false),
      m_nLoadLeft(0) {
  if (file != nullptr) m_strFileName = file->GetFilePath();  // for exception texts
  // Index 0 is the null object in both directions.
  m_loadArray.push_back(nullptr);
  // Runs parallel to m_loadArray: the entry says whether the untyped pointer at the same index is
  // a class or an object. Both must grow together.
  m_loadIsClass.push_back(false);
  m_storeMap[nullptr] = 0;
}

CArchive::~CArchive() {
  try {
    if (m_pFile != nullptr && !(m_nMode & bNoFlushOnDelete)) Close();
  } catch (...) {
    // A destructor must not throw; data that could not be written is lost,
    // as it is when the caller never flushes.
  }
  m_pFile = nullptr;
}

BOOL CArchive::IsLoading() const { return (m_nMode & load) != 0; }
BOOL CArchive::IsStoring() const { return (m_nMode & load) == 0; }
BOOL CArchive::IsBufferEmpty() const { return m_bufPos == m_bufEnd; }
CFile* CArchive::GetFile() const { return m_pFile; }

void CArchive::CheckLoading() const {
  if (m_pFile == nullptr) AfxThrowArchiveException(CArchiveException::generic, m_strFileName);
  if (!IsLoading()) AfxThrowArchiveException(CArchiveException::writeOnly, m_strFileName);
}

void CArchive::CheckStoring() const {
  if (m_pFile == nullptr) AfxThrowArchiveException(CArchiveException::generic, m_strFileName);
  if (!IsStoring()) AfxThrowArchiveException(CArchiveException::readOnly, m_strFileName);
}

// ---- buffer ---------------------------------------------------------------

// Loading: brings at least `needed` unread bytes into the buffer when the
// file has them. Reads as much as the file offers at once, but stops as soon
// as `needed` bytes are there, so a socket is never waited on for more.
void CArchive::FillBuffer(UINT needed) {
  // Moves the unread bytes to the front to make room, so positions and pointers into the buffer
  // taken before this call no longer hold.
  if (m_bufPos > 0) {
    memmove(m_buffer.data(), m_buffer.data() + m_bufPos, m_bufEnd - m_bufPos);
    m_bufEnd -= m_bufPos;
    m_bufPos = 0;
  }
  // With the request cut to the buffer size, the loop below has free space for every read and
  // cannot ask the file for zero bytes. At the end of the file it stops short without an error;
  // the callers compare what arrived.
  needed = std::min<UINT>(needed, (UINT)m_buffer.size());
  while (m_bufEnd < needed) {
    UINT got = m_pFile->Read(m_buffer.data() + m_bufEnd, (UINT)m_buffer.size() - m_bufEnd);
    if (got == 0) break;
    m_bufEnd += got;
  }
}

void CArchive::FlushBuffer() {
  if (m_bufPos > 0) {
    UINT n = m_bufPos;
    // Reset before the write: if the file throws, these bytes are dropped and the Close in the
    // destructor does not try to write them again.
    m_bufPos = 0;
    m_pFile->Write(m_buffer.data(), n);
  }
}

// Makes `count` bytes available without taking them, or throws endOfFile. `count` must not exceed
// the buffer size, as FillBuffer would cut the request and the second test would then fail on good
// input.
void CArchive::Need(UINT count) {
  CheckLoading();
  if (m_bufEnd - m_bufPos < count) FillBuffer(count);
  if (m_bufEnd - m_bufPos < count) AfxThrowArchiveException(CArchiveException::endOfFile, m_strFileName);
}

// Sets a budget of bytes that Read and GetLE draw from through Consume; a new call replaces what
// was left of the old budget.
void CArchive::SetLoadLimit(ULONGLONG bytes) {
  m_bLoadLimited = true;
  m_nLoadLeft = bytes;
}

void CArchive::ClearLoadLimit() { m_bLoadLimited = false; }

void CArchive::Consume(UINT count) {
  if (!m_bLoadLimited) return;
  // Tested before the subtraction, as the unsigned remainder would otherwise wrap to a huge
  // budget.
  if (count > m_nLoadLeft) AfxThrowArchiveException(CArchiveException::generic, m_strFileName);
  m_nLoadLeft -= count;
}

// Returns fewer bytes than asked at the end of the file instead of throwing, so callers must
// compare the result. The load limit is charged for the full count up front, even when less
// arrives.
UINT CArchive::Read(void* buffer, UINT count) {
  CheckLoading();
  Consume(count);
  BYTE* out = static_cast<BYTE*>(buffer);
  UINT done = 0;
  while (done < count) {
    UINT avail = m_bufEnd - m_bufPos;
    if (avail > 0) {
      UINT take = std::min(avail, count - done);
      memcpy(out + done, m_buffer.data() + m_bufPos, take);
      m_bufPos += take;
      done += take;
      continue;
    }
    UINT left = count - done;
    // The buffer is empty here. With a 128-byte buffer holding 10 unread bytes, a read of 300
    // takes those 10 first and then gets the other 290 straight into the caller's memory.
    if (left >= m_buffer.size()) {
      UINT got = m_pFile->Read(out + done, left);  // large reads skip the buffer
      if (got == 0) break;
      done += got;
    } else {
      FillBuffer(left);
      if (m_bufEnd == m_bufPos) break;
    }
  }
  return done;
}

void CArchive::Write(const void* buffer, UINT count) {
  CheckStoring();
  const BYTE* in = static_cast<const BYTE*>(buffer);
  if (count <= m_buffer.size() - m_bufPos) {
    memcpy(m_buffer.data() + m_bufPos, in, count);
    m_bufPos += count;
    return;
  }
  // Earlier bytes must reach the file before these, or a large block written directly would
  // overtake them.
  FlushBuffer();
  if (count >= m_buffer.size()) {
    m_pFile->Write(in, count);
  } else {
    memcpy(m_buffer.data(), in, count);
    m_bufPos = count;
  }
}

void CArchive::Flush() {
  if (m_pFile == nullptr) return;
  if (IsStoring()) {
    FlushBuffer();
  } else {
    // Give the bytes read ahead back to the file.
    UINT unread = m_bufEnd - m_bufPos;
    m_bufPos = m_bufEnd = 0;
    // Widened to signed before the minus; negating the unsigned count would give a large forward
    // distance.
    if (unread > 0) m_pFile->Seek(-(LONGLONG)unread, CFile::current);
  }
}

// Detaches from the file without closing it; the file remains the caller's. A second call does
// nothing. When storing, a write error passes through to the caller, which is why a caller who
// cares about the data should call this and not leave it to the destructor.
void CArchive::Close() {
  if (m_pFile == nullptr) return;
  if (IsStoring()) {
    Flush();
  } else {
    try {
      Flush();
    } catch (const CFileException&) {
      // A stream (socket) cannot take read-ahead back; nothing is lost to
      // this archive, which is done with the file.
    }
  }
  m_pFile = nullptr;
}

// Drops buffered data unwritten. Later reads and writes then throw a generic archive exception,
// and the destructor has nothing to flush.
void CArchive::Abort() {
  m_pFile = nullptr;
  m_bufPos = m_bufEnd = 0;
}

// ---- numbers --------------------------------------------------------------

void CArchive::PutLE(ULONGLONG value, UINT width) {
  CheckStoring();
  // After a flush the whole buffer is free, so a number is not split across two buffer fills.
  if (m_buffer.size() - m_bufPos < width) FlushBuffer();
  BYTE* p = m_buffer.data() + m_bufPos;
  // Low byte first, whatever the machine's own order: 0x1234 with width 2 gives 34 12.
  for (UINT i = 0; i < width; ++i) p[i] = (BYTE)(value >> (8 * i));
  m_bufPos += width;
}

ULONGLONG CArchive::GetLE(UINT width) {
  // Both checks come before the position moves, so a number cut off by the end of the file or by
  // the load limit is not half taken. The limit is not charged when the bytes are missing.
  Need(width);
  Consume(width);
  const BYTE* p = m_buffer.data() + m_bufPos;
  ULONGLONG v = 0;
  for (UINT i = 0; i < width; ++i) v |= (ULONGLONG)p[i] << (8 * i);
  m_bufPos += width;
  return v;
}

CArchive& CArchive::operator<<(BYTE v) { PutLE(v, 1); return *this; }
CArchive& CArchive::operator<<(WORD v) { PutLE(v, 2); return *this; }
CArchive& CArchive::operator<<(LONG v) { PutLE((DWORD)v, 4); return *this; }
CArchive& CArchive::operator<<(DWORD v) { PutLE(v, 4); return *this; }
CArchive& CArchive::operator<<(float v) {
  DWORD bits;
  // Copies the bit pattern, so the value comes back exactly, with no numeric conversion.
  memcpy(&bits, &v, 4);
  PutLE(bits, 4);
  return *this;
}
CArchive& CArchive::operator<<(double v) {
  ULONGLONG bits;
  memcpy(&bits, &v, 8);
  PutLE(bits, 8);
  return *this;
}
CArchive& CArchive::operator<<(LONGLONG v) { PutLE((ULONGLONG)v, 8); return *this; }
CArchive& CArchive::operator<<(ULONGLONG v) { PutLE(v, 8); return *this; }
CArchive& CArchive::operator<<(char v) { PutLE((BYTE)v, 1); return *this; }
CArchive& CArchive::operator<<(signed char v) { PutLE((BYTE)v, 1); return *this; }
CArchive& CArchive::operator<<(short v) { PutLE((WORD)v, 2); return *this; }
CArchive& CArchive::operator<<(bool v) { PutLE(v ? 1 : 0, 1); return *this; }

CArchive& CArchive::operator>>(BYTE& v) { v = (BYTE)GetLE(1); return *this; }
CArchive& CArchive::operator>>(WORD& v) { v = (WORD)GetLE(2); return *this; }
// The step through DWORD keeps the 32 bits as stored, so FF FF FF FF comes back as -1.
CArchive& CArchive::operator>>(LONG& v) { v = (LONG)(DWORD)GetLE(4); return *this; }
CArchive& CArchive::operator>>(DWORD& v) { v = (DWORD)GetLE(4); return *this; }
CArchive& CArchive::operator>>(float& v) {
  DWORD bits = (DWORD)GetLE(4);
  memcpy(&v, &bits, 4);
  return *this;
}
CArchive& CArchive::operator>>(double& v) {
  ULONGLONG bits = GetLE(8);
  memcpy(&v, &bits, 8);
  return *this;
}
CArchive& CArchive::operator>>(LONGLONG& v) { v = (LONGLONG)GetLE(8); return *this; }
CArchive& CArchive::operator>>(ULONGLONG& v) { v = GetLE(8); return *this; }
CArchive& CArchive::operator>>(char& v) { v = (char)GetLE(1); return *this; }
CArchive& CArchive::operator>>(signed char& v) { v = (signed char)GetLE(1); return *this; }
CArchive& CArchive::operator>>(short& v) { v = (short)(WORD)GetLE(2); return *this; }
CArchive& CArchive::operator>>(bool& v) { v = GetLE(1) != 0; return *this; }

// ---- strings, times, counts -----------------------------------------------

CArchive& CArchive::operator<<(const CString& v) {
  // The length prefix grows with the text: 254 is the byte FE, 255 is FF then FF 00, and 65534 is
  // FF, FF FF, then FE FF 00 00. The WORD 0xFFFE is not used as a length, because loading refuses
  // it.
  DWORD len = (DWORD)v.GetLength();
  if (len < 0xFF) {
    *this << (BYTE)len;
  } else if (len < 0xFFFE) {
    *this << (BYTE)0xFF << (WORD)len;
  } else {
    *this << (BYTE)0xFF << (WORD)0xFFFF << len;
  }
  Write(v.GetString(), len);
  return *this;
}

CArchive& CArchive::operator<<(const char* v) { return *this << CString(v); }

CArchive& CArchive::operator>>(CString& v) {
  DWORD len;
  BYTE b;
  *this >> b;
  if (b < 0xFF) {
    len = b;
  } else {
    WORD w;
    *this >> w;
    if (w < 0xFFFE) {
      len = w;
    } else if (w == 0xFFFF) {
      *this >> len;
    } else {
      AfxThrowArchiveException(CArchiveException::generic, m_strFileName);
    }
  }
  // Keeps the length within what a signed int can hold.
  if (len > (DWORD)INT_MAX) AfxThrowArchiveException(CArchiveException::generic, m_strFileName);
  std::string text;
  while (text.size() < len) {
    // The length comes from the stream and may be false. Growing by pieces means a claim of 2 GB
    // over a short input fails at the first missing piece, before the full size is allocated.
    size_t piece = std::min<size_t>(len - text.size(), kStringChunk);
    size_t old = text.size();
    text.resize(old + piece);
    if (Read(&text[old], (UINT)piece) != piece) {
      AfxThrowArchiveException(CArchiveException::endOfFile, m_strFileName);
    }
  }
  // Assigned last, so the caller's string keeps its old value when the load throws.
  v = CString(text);
  return *this;
}

CArchive& CArchive::operator<<(const CTime& v) { return *this << (DWORD)v.GetTime(); }

CArchive& CArchive::operator>>(CTime& v) {
  DWORD seconds;
  *this >> seconds;
  // The stored seconds are unsigned, so with a 64-bit time_t values from 0x80000000 up read as
  // dates after January 2038, not as dates before 1970.
  v = CTime((time_t)seconds);
  return *this;
}

void CArchive::WriteCount(DWORD count) {
  // 65534 still fits the short form as FE FF; 65535 is the escape itself and becomes FF FF, then
  // FF FF 00 00.
  if (count < 0xFFFF) {
    *this << (WORD)count;
  } else {
    *this << (WORD)0xFFFF << count;
  }
}

DWORD CArchive::ReadCount() {
  WORD w;
  *this >> w;
  if (w != 0xFFFF) return w;
  DWORD d;
  *this >> d;
  // Returned as stored, with no upper bound, so a caller must check it before sizing memory by it.
  return d;
}

// ---- text lines -----------------------------------------------------------

void CArchive::WriteString(const char* text) {
  // Writes the bare characters, with no length, terminator or line end; text meant for ReadString
  // needs its own "\n".
  if (text != nullptr) Write(text, (UINT)strlen(text));
}

// FALSE means that nothing was left to read; an empty line gives TRUE and an empty string. A last
// line without "\n" still counts as a line. "ab\r\n" gives "ab".
BOOL CArchive::ReadString(CString& line) {
  CheckLoading();
  std::string text;
  bool any = false;
  for (;;) {
    if (m_bufPos == m_bufEnd) FillBuffer(1);
    if (m_bufPos == m_bufEnd) break;
    any = true;
    char c = (char)m_buffer[m_bufPos++];
    if (c == '\n') break;
    text += c;
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  line = CString(text);
  return any ? TRUE : FALSE;
}

// Stores at most maxLength - 1 characters and a terminator; the rest of a longer line stays for
// the next call. Returns null when no input was left, and unlike the CString form keeps a "\r"
// that no "\n" follows.
char* CArchive::ReadString(char* buffer, UINT maxLength) {
  CheckLoading();
  if (buffer == nullptr || maxLength == 0) return nullptr;
  // Takes the line end at `m_bufPos` ("\n" or "\r\n") when there is one.
  auto takeLineEnd = [this]() {
    if (m_buffer[m_bufPos] == '\n') {
      m_bufPos += 1;
      return true;
    }
    if (m_buffer[m_bufPos] != '\r') return false;
    // The "\r" may be the last buffered byte, so one more is needed to decide. FillBuffer can move
    // the data, hence the fresh look through m_bufPos below.
    if (m_bufEnd - m_bufPos < 2) FillBuffer(2);
    if (m_bufEnd - m_bufPos >= 2 && m_buffer[m_bufPos + 1] == '\n') {
      m_bufPos += 2;
      return true;
    }
    return false;
  };
  UINT n = 0;
  bool any = false;
  for (;;) {
    if (m_bufPos == m_bufEnd) FillBuffer(1);
    if (m_bufPos == m_bufEnd) break;
    any = true;
    // Tested before the full check: "abc\n" with maxLength 4 gives "abc" and takes the "\n" too,
    // so the next call does not report an extra empty line.
    if (takeLineEnd()) break;
    if (n + 1 >= maxLength) break;  // full; a line end right here is taken above
    buffer[n++] = (char)m_buffer[m_bufPos++];
  }
  buffer[n] = 0;
  return any ? buffer : nullptr;
}

// ---- objects --------------------------------------------------------------

void CArchive::MapStored(const void* item) {
  if (m_nMapCount >= kMaxMapCount) AfxThrowArchiveException(CArchiveException::badIndex, m_strFileName);
  // Classes and objects share one numbering, which loading repeats by appending in the same order.
  // For two objects of one class, the class is 1, the first object 2, and the second is written as
  // 0x8001 and becomes 3.
  m_storeMap[item] = m_nMapCount++;
}

void CArchive::WriteClass(const CRuntimeClass* runtimeClass) {
  CheckStoring();
  if (runtimeClass == nullptr || runtimeClass->m_wSchema == 0xFFFF) {
    AfxThrowArchiveException(CArchiveException::badClass, m_strFileName);  // not serialisable
  }
  auto it = m_storeMap.find(runtimeClass);
  if (it != m_storeMap.end()) {
    WriteReference(*this, it->second, true);
    return;
  }
  size_t nameLength = strlen(runtimeClass->m_lpszClassName);
  if (nameLength > kMaxClassName) AfxThrowArchiveException(CArchiveException::badClass, m_strFileName);
  *this << kNewClassTag << (WORD)runtimeClass->m_wSchema << (WORD)nameLength;
  Write(runtimeClass->m_lpszClassName, (UINT)nameLength);
  MapStored(runtimeClass);
}

void CArchive::WriteObject(const CObject* object) {
  CheckStoring();
  if (object == nullptr) {
    *this << kNullTag;
    return;
  }
  // Objects are known by address. They must stay alive and in place while the archive stores, or a
  // new object at a reused address would be written as a reference to the old one.
  auto it = m_storeMap.find(object);
  if (it != m_storeMap.end()) {
    WriteReference(*this, it->second, false);
    return;
  }
  WriteClass(object->GetRuntimeClass());
  MapStored(object);  // before Serialize, so the object may refer to itself
  const_cast<CObject*>(object)->Serialize(*this);
}

// Reads one tag. A class tag (new or back reference) gives its class and the
// schema it was stored with; an object tag gives null and *objectTag.
CRuntimeClass* CArchive::LoadClassTag(const CRuntimeClass* requested, UINT* schema, DWORD* objectTag) {
  WORD tag;
  *this >> tag;
  CRuntimeClass* cls;
  UINT storedSchema;
  if (tag == kNewClassTag) {
    WORD wSchema, nameLength;
    *this >> wSchema >> nameLength;
    if (nameLength > kMaxClassName) AfxThrowArchiveException(CArchiveException::badClass, m_strFileName);
    char name[kMaxClassName + 1];
    if (Read(name, nameLength) != nameLength) {
      AfxThrowArchiveException(CArchiveException::endOfFile, m_strFileName);
    }
    name[nameLength] = 0;
    cls = CRuntimeClass::FromName(name);
    if (cls == nullptr) AfxThrowArchiveException(CArchiveException::badClass, m_strFileName);
    storedSchema = wSchema;
    // The schema must match exactly; a class stored under another schema is refused here, before
    // its Serialize can see the data.
    if ((WORD)cls->m_wSchema != wSchema) AfxThrowArchiveException(CArchiveException::badSchema, m_strFileName);
    if (m_nMapCount >= kMaxMapCount) AfxThrowArchiveException(CArchiveException::badIndex, m_strFileName);
    // The class takes its index before the object that follows it, mirroring WriteClass and then
    // MapStored in WriteObject.
    m_loadArray.push_back(cls);
    m_loadIsClass.push_back(true);
    // A back reference carries no schema, so it is kept here for later objects of the class.
    m_loadSchemas[cls] = storedSchema;
    ++m_nMapCount;
  } else {
    DWORD fullTag;
    if (tag == kBigObjectTag) {
      *this >> fullTag;
    } else {
      // Brings the WORD form to the DWORD layout by moving the class bit to the top: 0x8005
      // becomes 0x80000005, while 0x0005 stays 5. The null tag passes through as object index 0.
      fullTag = ((DWORD)(tag & kClassTag) << 16) | (tag & ~kClassTag);
    }
    if (!(fullTag & kBigClassTag)) {
      *objectTag = fullTag;
      return nullptr;
    }
    DWORD index = fullTag & ~kBigClassTag;
    // The index must name a class entry before the cast below, since treating an object's pointer
    // as a class would be undefined behaviour.
    if (index == 0 || index >= m_loadArray.size() || !m_loadIsClass[index]) {
      AfxThrowArchiveException(CArchiveException::badIndex, m_strFileName);
    }
    cls = static_cast<CRuntimeClass*>(m_loadArray[index]);
    storedSchema = m_loadSchemas[cls];
  }
  if (requested != nullptr && !cls->IsDerivedFrom(requested)) {
    AfxThrowArchiveException(CArchiveException::badClass, m_strFileName);
  }
  if (schema != nullptr) *schema = storedSchema;
  return cls;
}

CRuntimeClass* CArchive::ReadClass(const CRuntimeClass* requested, UINT* schema) {
  CheckLoading();
  DWORD objectTag = 0;
  UINT storedSchema = (UINT)-1;
  CRuntimeClass* cls = LoadClassTag(requested, &storedSchema, &objectTag);
  // A class is required here, so an object reference or the null tag is refused.
  if (cls == nullptr) AfxThrowArchiveException(CArchiveException::badIndex, m_strFileName);
  if (schema != nullptr) *schema = storedSchema;
  return cls;
}

CObject* CArchive::ReadObject(const CRuntimeClass* requested) {
  CheckLoading();
  DWORD objectTag = 0;
  UINT schema = (UINT)-1;
  CRuntimeClass* cls = LoadClassTag(requested, &schema, &objectTag);
  if (cls == nullptr) {
    // Index 0 passes this test and yields null, which is how a stored null object comes back.
    if (objectTag >= m_loadArray.size() || m_loadIsClass[objectTag]) {
      AfxThrowArchiveException(CArchiveException::badIndex, m_strFileName);
    }
    CObject* seen = static_cast<CObject*>(m_loadArray[objectTag]);
    if (seen != nullptr && requested != nullptr && !seen->IsKindOf(requested)) {
      AfxThrowArchiveException(CArchiveException::badClass, m_strFileName);
    }
    // The same pointer as on the first load, possibly of an object still inside its own Serialize.
    // Callers who delete what they read must allow for such sharing.
    return seen;
  }
  // A hostile stream can nest lists in lists a few bytes per level; without
  // a bound that ends in a stack overflow, not in an error.
  if (m_nLoadDepth >= MAX_LOAD_DEPTH) AfxThrowArchiveException(CArchiveException::generic, m_strFileName);
  CObject* object = cls->CreateObject();
  if (object == nullptr) AfxThrowArchiveException(CArchiveException::badClass, m_strFileName);
  if (m_nMapCount >= kMaxMapCount) {
    // Not in the table yet, so nothing else would free it.
    delete object;
    AfxThrowArchiveException(CArchiveException::badIndex, m_strFileName);
  }
  size_t slot = m_loadArray.size();
  // Entered before Serialize so that references to itself resolve and nested objects get the
  // indexes they had when stored.
  m_loadArray.push_back(object);
  m_loadIsClass.push_back(false);
  ++m_nMapCount;
  // Nested loads overwrite this, so a Serialize that needs its schema must call GetObjectSchema
  // before it reads any object.
  m_nObjectSchema = schema;
  ++m_nLoadDepth;
  try {
    object->Serialize(*this);
  } catch (...) {
    // The half-read object is nobody's yet: free it and forget its index.
    --m_nLoadDepth;
    // The slot is nulled, not removed, because nested loads may have added entries behind it whose
    // indexes must not shift.
    m_loadArray[slot] = nullptr;
    delete object;
    throw;
  }
  --m_nLoadDepth;
  return object;
}

UINT CArchive::GetObjectSchema() {
  // Gives the schema once; a second call returns (UINT)-1 until another load or SetObjectSchema
  // sets it.
  UINT schema = m_nObjectSchema;
  m_nObjectSchema = (UINT)-1;
  return schema;
}

void CArchive::SetObjectSchema(UINT schema) { m_nObjectSchema = schema; }

CArchive& CArchive::operator<<(const CObject* v) {
  WriteObject(v);
  return *this;
}

CArchive& CArchive::operator>>(CObject*& v) {
  // No class is asked for, so any class that can be found by name and created is accepted; the
  // caller must check the type before casting down.
  v = ReadObject(nullptr);
  return *this;
}
