// Hand-built result sets: a query result file of one table that the caller
// fills record by record from the handle's base, then saves; the saved file
// attaches like any other result (CClientDB::AttachFile).
#pragma once

#include <vector>

#include "dbcore/record/recno.h"
#include "platform/cfile.h"
#include "platform/cstring.h"
#include "platform/types.h"
#include "query/queryhead.h"

class CHandBuiltSet {
 public:
  CHandBuiltSet() : m_head(1) {}

  CFile m_file;
  QUERY_FILEHEAD m_head;
  QUERY_TABLEHEAD m_table;
  CString m_strExpression;
  CString m_strFields;
  CString m_strTerms;
  CString m_strPath;
  LONG m_nValue = 0;  // the caller's, kept with the set
  std::vector<RECNO> m_entries;
};

void DeleteHandBuiltSet(CHandBuiltSet* set);
