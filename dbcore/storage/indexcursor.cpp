// Index cursors: binding and forgetting.
#include "dbcore/storage/indexcursor.h"

CIndexCursor::CIndexCursor() : m_pFile(nullptr), m_pPaths(nullptr), m_nStamp(0), m_nPosition(0), m_ppKeys(nullptr) {}

CIndexCursor::CIndexCursor(CBlockFile* file, CSearchPath* paths, CCompareItem** keys)
    : m_pFile(file), m_pPaths(paths), m_nStamp(0), m_nPosition(0), m_ppKeys(keys) {}

// The stamp and position left from an earlier binding refer to the old index, so Forget clears
// both once the new pointers are set.
void CIndexCursor::Init(CBlockFile* file, CSearchPath* paths, CCompareItem** keys) {
  m_pFile = file;
  m_pPaths = paths;
  m_ppKeys = keys;
  Forget();
}
