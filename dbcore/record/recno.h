// RECNO, one entry of a result list (record number, hit count, mark), and
// CRange, an inclusive range of positions or record numbers. Owns the 9-byte
// entry form that record-number sets and stored query results write:
//
//   offset  width  field
//   0       1      mark: 0 ordinary; 1 withdrawn from a stored result
//   1       4      record number, little-endian
//   5       4      hit count, little-endian
#pragma once

#include "platform/carchive.h"
#include "platform/types.h"

constexpr int RECNO_FORM_SIZE = 9;

// In memory the fields keep their natural alignment (references to them are
// safe to take); files always get the 9-byte form through Store and Write.
struct RECNO {
  // The default entry is number 0, hit count 1, mark 0; the mark keeps the
  // low byte of `flag`.
  RECNO(DWORD no = 0, DWORD hit = 1, int flag = 0)
      : m_cFlag(static_cast<BYTE>(flag)), m_nNo(no), m_nHit(hit) {}
  RECNO(const RECNO& other) = default;
  RECNO& operator=(const RECNO& other) = default;
  // Sets the record number only; hit count and mark stay.
  RECNO& operator=(DWORD no) {
    m_nNo = no;
    return *this;
  }
  operator DWORD() const { return m_nNo; }

  // Entries compare by record number only (unsigned); hit count and mark
  // play no part.
  int operator==(const RECNO& other) const { return m_nNo == other.m_nNo; }
  int operator!=(const RECNO& other) const { return m_nNo != other.m_nNo; }
  int operator<(const RECNO& other) const { return m_nNo < other.m_nNo; }
  int operator<=(const RECNO& other) const { return m_nNo <= other.m_nNo; }
  int operator>(const RECNO& other) const { return m_nNo > other.m_nNo; }
  int operator>=(const RECNO& other) const { return m_nNo >= other.m_nNo; }

  // The 9-byte form above, field by field.
  void Store(BYTE* out) const;
  void Load(const BYTE* in);
  void Write(CArchive& ar) const;

  BYTE m_cFlag;
  DWORD m_nNo;
  DWORD m_nHit;
};

// An inclusive range; a new range is 0 to 0.
class CRange {
 public:
  CRange() : m_nStart(0), m_nEnd(0) {}
  CRange(DWORD start, DWORD end) : m_nStart(start), m_nEnd(end) {}
  CRange(const CRange& other) = default;
  CRange& operator=(const CRange& other) = default;

  void Set(DWORD start, DWORD end) {
    m_nStart = start;
    m_nEnd = end;
  }
  DWORD Start() const { return m_nStart; }
  DWORD End() const { return m_nEnd; }
  // End - start + 1 in unsigned arithmetic: 0 to 0 counts 1.
  DWORD Count() const { return m_nEnd - m_nStart + 1; }

  DWORD m_nStart;
  DWORD m_nEnd;
};
