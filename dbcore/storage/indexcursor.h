// Index positions: the cursor that remembers the last position reached in
// an index, and the holder of an index's per-level search paths.
#pragma once

#include "dbcore/storage/blockfile.h"
#include "dbcore/storage/compareitem.h"
#include "dbcore/storage/searchpath.h"
#include "platform/cobject.h"
#include "platform/types.h"

// A remembered position in an index. It owns nothing: file, paths and key
// objects belong to the caller. The cursor is valid while its stamp is
// greater than the index's change count, that is until the next insertion
// or deletion anywhere in the index; a position request near a valid
// remembered position starts from there instead of from an end.
class CIndexCursor {
 public:
  CIndexCursor();  // unbound: no file, paths or keys
  CIndexCursor(CBlockFile* file, CSearchPath* paths, CCompareItem** keys);

  // Binds the cursor (again); it forgets what it remembered.
  void Init(CBlockFile* file, CSearchPath* paths, CCompareItem** keys);
  void Forget() {
    m_nStamp = 0;
    m_nPosition = 0;
  }

  CBlockFile* m_pFile;
  CSearchPath* m_pPaths;   // one per level, consecutive; null: each operation uses its own
  DWORD m_nStamp;          // 0: nothing remembered; else the change count + 1 when remembered
  DWORD m_nPosition;       // the remembered 1-based position; 0: none
  CCompareItem** m_ppKeys; // one per level; their search items receive the entries at the
                           // remembered position; null: the cursor remembers nothing
};

// Holds an array of search paths, one per level of an index (filled by
// CBTree::FillPathHolder). Freeing deletes the array.
class CPathHolder : public CObject {
 public:
  CPathHolder() : m_pPaths(nullptr) {}
  ~CPathHolder() override { Free(); }
  CPathHolder(const CPathHolder&) = delete;
  CPathHolder& operator=(const CPathHolder&) = delete;

  // The array, or null while the holder is empty.
  CSearchPath* GetPaths() const { return m_pPaths; }
  // Takes over an array made with new[] (the previous one is deleted).
  void Attach(CSearchPath* paths) {
    Free();
    m_pPaths = paths;
  }
  void Free() {
    delete[] m_pPaths;
    m_pPaths = nullptr;
  }

 private:
  CSearchPath* m_pPaths;
};
