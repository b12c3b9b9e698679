// CFieldPrivate: the open index files and search paths that a base keeps
// for one field while it is open. Held by value in the base's map from
// field number; the base owns what the pointers name.
#pragma once

class CBlockFile;
class CSearchPath;

struct CFieldPrivate {
  CBlockFile* m_pFIFile = nullptr;        // file of the field index (may be the base file)
  CBlockFile* m_pCIFile = nullptr;        // file of the code index
  CSearchPath* m_pFIPath = nullptr;       // search paths of the field index, one per level
  CSearchPath* m_pCIPath = nullptr;       // search paths of the code index
  CSearchPath* m_pCodeTextPath = nullptr; // automatic codes: code to text
  CSearchPath* m_pTextCodePath = nullptr; // automatic codes: text to code
};
