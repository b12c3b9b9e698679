// CArchive: buffered, little-endian binary serialisation over any CFile, in
// the byte format of the MFC 4.2 archive.
//   numbers    BYTE 1, WORD 2, LONG/DWORD/int/UINT/float 4, double/64-bit 8
//              (LONGLONG is the host's 64-bit type, which is `long` here: a
//              host `long` goes out as 8 bytes, so 32-bit fields use LONG)
//   bool       one BYTE, 0 or 1
//   CString    length < 255: one BYTE; else 0xFF and a WORD < 0xFFFE; else
//              0xFF, 0xFFFF and a DWORD; then the bytes
//   CTime      its time_t as a DWORD
//   count      WORD < 0xFFFF, else 0xFFFF and a DWORD
//   CObject*   null tag 0x0000; new class 0xFFFF, schema WORD, name length
//              WORD, name; then the object. Back references to objects and
//              classes seen before in the same archive use their index
//              (WORD below 0x7FFF, class references with 0x8000 set).
//              Objects and classes share one index sequence starting at 1
//              (0 is the null object), numbered in the order they first
//              appear. An index of 0x7FFF or more is written as the WORD
//              0x7FFF and a DWORD (class references with 0x80000000 set).
// A short read throws CArchiveException(endOfFile); file errors pass through
// as CFileException. Reading never trusts a length: long strings are read
// in chunks as the data arrives, so a corrupt length ends in endOfFile, not in
// a huge allocation. Malformed object tags give badIndex, unknown or
// unwanted classes badClass, a class whose schema differs from ours
// badSchema; a WORD 0xFFFE after a string's 0xFF (a UTF-16 string, which this
// system never writes) gives generic, and so do objects nested more than
// CArchive::MAX_LOAD_DEPTH deep (each level costs stack while it loads).
#pragma once

#include <ctime>
#include <map>
#include <vector>

#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CFile;
class CTime;

class CArchive {
 public:
  enum Mode { store = 0, load = 1, bNoFlushOnDelete = 2 };

  CArchive(CFile* file, UINT mode, int bufferSize = 4096, void* buffer = nullptr);
  ~CArchive();  // flushes a storing archive unless bNoFlushOnDelete; never throws

  BOOL IsLoading() const;
  BOOL IsStoring() const;
  BOOL IsBufferEmpty() const;
  CFile* GetFile() const;

  UINT Read(void* buffer, UINT count);        // bytes read (fewer only at end)
  void Write(const void* buffer, UINT count);
  void Flush();
  void Close();   // flushes and detaches from the file (the file stays open)
  void Abort();   // detaches without flushing

  // Text lines: WriteString writes the bytes as they are; ReadString reads up
  // to a line feed, dropping "\r\n" or "\n". FALSE / null at the end.
  void WriteString(const char* text);
  BOOL ReadString(CString& line);
  char* ReadString(char* buffer, UINT maxLength);

  void WriteCount(DWORD count);
  DWORD ReadCount();

  void WriteObject(const CObject* object);
  // The next object; null for a null tag. Throws CArchiveException(badClass)
  // for an unknown class or one not derived from `requested` (when given).
  CObject* ReadObject(const CRuntimeClass* requested);
  void WriteClass(const CRuntimeClass* runtimeClass);
  CRuntimeClass* ReadClass(const CRuntimeClass* requested = nullptr, UINT* schema = nullptr);
  // Schema of the object being loaded (the stored one); (UINT)-1 after the
  // first call, as each object asks once.
  UINT GetObjectSchema();
  void SetObjectSchema(UINT schema);

  CArchive& operator<<(BYTE v);
  CArchive& operator<<(WORD v);
  CArchive& operator<<(LONG v);
  CArchive& operator<<(DWORD v);
  CArchive& operator<<(float v);
  CArchive& operator<<(double v);
  CArchive& operator<<(LONGLONG v);
  CArchive& operator<<(ULONGLONG v);
  CArchive& operator<<(char v);
  CArchive& operator<<(signed char v);
  CArchive& operator<<(short v);
  CArchive& operator<<(bool v);
  CArchive& operator<<(const CString& v);
  CArchive& operator<<(const CObject* v);
  CArchive& operator<<(const CTime& v);
  // A C string is written in the CString form (as it was, through CString's
  // conversion). Other untyped pointers have no form: without this deleted
  // overload they would silently convert to bool.
  CArchive& operator<<(const char* v);
  CArchive& operator<<(const void* v) = delete;

  CArchive& operator>>(BYTE& v);
  CArchive& operator>>(WORD& v);
  CArchive& operator>>(LONG& v);
  CArchive& operator>>(DWORD& v);
  CArchive& operator>>(float& v);
  CArchive& operator>>(double& v);
  CArchive& operator>>(LONGLONG& v);
  CArchive& operator>>(ULONGLONG& v);
  CArchive& operator>>(char& v);
  CArchive& operator>>(signed char& v);
  CArchive& operator>>(short& v);
  CArchive& operator>>(bool& v);
  CArchive& operator>>(CString& v);
  CArchive& operator>>(CObject*& v);
  CArchive& operator>>(CTime& v);

  // Deepest nesting of objects inside objects that loading accepts.
  static const UINT MAX_LOAD_DEPTH = 256;

  // Loading: at most `bytes` more bytes may be taken by the binary reads
  // (numbers, Read, strings, objects; not text lines). A read that would pass
  // the limit throws CArchiveException(generic) before it takes a byte, so a
  // peer cannot make a reader grow memory past the limit however it lies.
  void SetLoadLimit(ULONGLONG bytes);
  void ClearLoadLimit();
  BOOL HasLoadLimit() const { return m_bLoadLimited; }

  CString m_strFileName;

 private:
  void FillBuffer(UINT needed);
  void FlushBuffer();

  void Need(UINT count);                 // throws endOfFile when short
  void CheckLoading() const;
  void CheckStoring() const;
  void PutLE(ULONGLONG value, UINT width);
  ULONGLONG GetLE(UINT width);
  void MapStored(const void* item);
  CRuntimeClass* LoadClassTag(const CRuntimeClass* requested, UINT* schema, DWORD* objectTag);

  CFile* m_pFile;
  UINT m_nMode;
  std::vector<BYTE> m_buffer;
  UINT m_bufPos;
  UINT m_bufEnd;
  UINT m_nObjectSchema;
  // Objects and classes already written (store) or read (load), by index.
  std::map<const void*, DWORD> m_storeMap;
  std::vector<void*> m_loadArray;
  std::vector<bool> m_loadIsClass;                     // per m_loadArray entry
  std::map<const CRuntimeClass*, UINT> m_loadSchemas;  // schema each class was stored with
  DWORD m_nMapCount;
  UINT m_nLoadDepth;  // objects being loaded, one inside the other
  bool m_bLoadLimited;
  ULONGLONG m_nLoadLeft;

  void Consume(UINT count);  // counts bytes against the load limit
};

// Sets a load limit for its own lifetime when the archive loads and has none
// yet: the outermost reader sets the cap and the readers nested in it share it.
class CArchiveLoadLimit {
 public:
  CArchiveLoadLimit(CArchive& ar, ULONGLONG bytes) : m_ar(ar), m_bSet(ar.IsLoading() && !ar.HasLoadLimit()) {
    if (m_bSet) ar.SetLoadLimit(bytes);
  }
  ~CArchiveLoadLimit() {
    if (m_bSet) m_ar.ClearLoadLimit();
  }
  CArchiveLoadLimit(const CArchiveLoadLimit&) = delete;
  CArchiveLoadLimit& operator=(const CArchiveLoadLimit&) = delete;

 private:
  CArchive& m_ar;
  bool m_bSet;
};
