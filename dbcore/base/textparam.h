// CTextParam: the full-text settings that a base and the full-text engine
// exchange as a whole. A plain record; the base keeps its numbers in the
// header and its texts in the environment block.
#pragma once

#include "platform/cstring.h"
#include "platform/types.h"

class CTextParam {
 public:
  CTextParam()
      : m_dwFlag(0),
        m_cRecNoBit(0),
        m_cFieldNoBit(0),
        m_wStartIndexCount(0),
        m_dwBufSize(0),
        m_wStartMergeCount(0),
        m_wStartOptCount(0) {}

  DWORD m_dwFlag;            // only bits 0x10 to 0x8000 count
  BYTE m_cRecNoBit;          // record-number bits of a posting
  BYTE m_cFieldNoBit;        // field-number bits of a posting
  WORD m_wStartIndexCount;   // new records that start an append run
  DWORD m_dwBufSize;         // document buffer size in bytes
  WORD m_wStartMergeCount;   // append runs that start a merge
  WORD m_wStartOptCount;     // merges that start an optimisation
  CString m_strCurPath;      // main index
  CString m_strAppendPath;   // append index
  CString m_strMergePath;    // merge index
  CString m_strSysSmpItemForm;
  CString m_strUserSmpItemForm;
  CString m_strSysCmplItemForm;
  CString m_strUserCmplItemForm;
  CString m_strStopItemForm;
  CString m_strTextConj;     // characters that join words
};
