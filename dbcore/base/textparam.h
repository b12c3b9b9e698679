// CTextParam: the full-text settings that a base and the full-text engine
// exchange as a whole. A plain record; the base keeps its numbers in the
// header and its texts in the environment block.
#pragma once

#include "platform/cstring.h"
#include "platform/types.h"

class CTextParam {
 public:
  explicit CTextParam(BYTE recNoBit = 20, BYTE fieldNoBit = 3, WORD startIndexCount = 100, DWORD bufSize = 1000,
                      WORD startMergeCount = 10, WORD startOptCount = 10, DWORD flags = 0xB380)
      : m_dwFlag(flags),
        m_cRecNoBit(recNoBit),
        m_cFieldNoBit(fieldNoBit),
        m_wStartIndexCount(startIndexCount),
        m_dwBufSize(bufSize),
        m_wStartMergeCount(startMergeCount),
        m_wStartOptCount(startOptCount),
        m_strTextConj("_.-") {}

  // The three index paths of one name: current, append ("_a"), merge ("_m").
  void InitPath(const char* name) {
    m_strCurPath = name;
    m_strAppendPath = m_strCurPath + "_a";
    m_strMergePath = m_strCurPath + "_m";
  }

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
