// CSearchProcess: the description and progress of a search, sent between the
// database server and its clients. Owns its archive form, in this order:
//   six texts (archive text form): source base full name, result file name,
//   search terms, expression, field list, source result file name; then
//   WORD current table (0-based), WORD tables searched, LONG search over,
//   DWORD total hits, DWORD hits of the current table, WORD table slots,
//   DWORD total records, DWORD records of the current table.
#pragma once

#include "platform/carchive.h"
#include "platform/cobject.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CSearchProcess : public CObject {
  DECLARE_DYNCREATE(CSearchProcess)
 public:
  // Empty texts, one table searched, search over, every other counter 0.
  CSearchProcess();
  // Writes or reads the fields above; archive errors are the archive's
  // exceptions.
  void Serialize(CArchive& ar) override;

  CString m_strBaseName;
  CString m_strResultFile;
  CString m_strTerms;
  CString m_strExpression;
  CString m_strFields;
  CString m_strSrcResultFile;
  WORD m_nCurTable;
  WORD m_nTableCount;
  LONG m_bSearchEnd;
  DWORD m_nTotalHit;
  DWORD m_nCurHit;
  WORD m_nSlotCount;
  DWORD m_nTotalRec;
  DWORD m_nCurRec;
};
