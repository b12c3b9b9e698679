// The heads of a query result file and the lock name of such a file. Owns the
// byte layout of the file (all integers little-endian, texts GBK and
// zero-terminated):
//
//   file: QUERY_FILEHEAD, string block, then per searched table, in the
//         order of searching, its QUERY_TABLEHEAD followed by its entries
//
//   QUERY_FILEHEAD (26 + 4 x n bytes for n table slots)
//   offset  width  field
//   0       1      kind, always 3
//   1       3      magic "NUV"
//   4       4      head size, 26 + 4 x n
//   8       2      tables searched so far
//   10      4      total records of the searched tables
//   14      4      total hits of the searched tables
//   18      4      offset of the string block (the head size)
//   22      4      length of the string block, its four terminators included
//   26      4 x n  slots: offset of each table's head; 0xFFFFFFFF while the
//                  table is still to come; 0 for a table never searched
//
//   string block: expression, field list, search terms, source result file
//                 name, each zero-terminated
//
//   QUERY_TABLEHEAD (408 bytes)
//   0       60     resource name, zero-terminated
//   60      256    full name of the source base, zero-terminated
//   316     64     alias of the source base, zero-terminated
//   380     4      number of entries
//   384     4      total hits
//   388     20     zero
//
//   entry k (1-based) of a table at slot offset + 408 + 9 x (k - 1): the
//   9-byte RECNO form (mark, record number, hit count)
#pragma once

#include <vector>

#include "platform/cstring.h"
#include "platform/types.h"

class CFile;

constexpr DWORD QUERY_HEAD_FIXED = 26;
constexpr DWORD QUERY_TABLEHEAD_SIZE = 408;
constexpr DWORD QUERY_SLOT_PENDING = 0xFFFFFFFF;  // the table is still to come
constexpr BYTE QUERY_FILE_KIND = 3;

struct QUERY_FILEHEAD {
  // A head of n slots, all 0, with its size, kind and magic set.
  explicit QUERY_FILEHEAD(WORD slots = 0);
  // Copies every field and every slot.
  QUERY_FILEHEAD(const QUERY_FILEHEAD& other) = default;
  QUERY_FILEHEAD& operator=(const QUERY_FILEHEAD& other) = default;

  static DWORD Size(DWORD slots) { return QUERY_HEAD_FIXED + 4 * slots; }
  DWORD Size() const { return m_nHeadSize; }
  // A new head of n slots, or null when there is no memory; the caller
  // deletes it.
  static QUERY_FILEHEAD* New(WORD slots);
  // Sets kind 3 and the magic.
  void Init();
  BOOL IsValid() const;
  // (head size - 26) / 4: the number of table slots.
  WORD SearchedTableCount() const;
  // The search is over: no slots, every table searched, or the last slot
  // holds an offset or 0.
  BOOL IsEnd() const;

  // The stored form, Size() bytes.
  void Store(BYTE* out) const;
  std::vector<BYTE> Store() const;
  // Reads the fixed 26 bytes; the slots follow with LoadSlots once the size
  // is known to fit. Nothing is checked here.
  void LoadFixed(const BYTE* in);
  // Reads (head size - 26) / 4 slots from in.
  void LoadSlots(const BYTE* in);

  BYTE m_cKind;
  char m_szMagic[3];
  DWORD m_nHeadSize;
  WORD m_nTableCount;     // tables searched so far
  DWORD m_nTotalRec;
  DWORD m_nTotalHit;
  DWORD m_nStringOffset;
  DWORD m_nStringLength;
  std::vector<DWORD> m_aTablePos;  // one per slot
};

struct QUERY_TABLEHEAD {
  // All zero.
  QUERY_TABLEHEAD();
  QUERY_TABLEHEAD(const QUERY_TABLEHEAD& other) = default;
  QUERY_TABLEHEAD& operator=(const QUERY_TABLEHEAD& other) = default;

  // The names are cut to fit their fields with the terminator, never inside
  // a two-byte GBK character.
  void SetResName(const char* name);
  void SetFullName(const char* name);
  void SetAlias(const char* name);

  void Store(BYTE* out) const;  // 408 bytes
  // Reads 408 bytes; every name gets a terminator at its field's end.
  void Load(const BYTE* in);

  char m_szResName[60];
  char m_szFullName[256];
  char m_szAlias[64];
  DWORD m_nRecCount;
  DWORD m_nHitCount;
  BYTE m_reserved[20];
};

// The lock name of a path: every "\", "/", "." and ":" becomes "-" and
// every ASCII letter upper case.
void FormLockedName(const char* path, CString& name);
// The lock name of an open file's full path; empty for a closed file.
void SetLockedNameByFile(CFile& file, CString& name);
