// Sorting a base's current records by a list of fields into a sort-result
// file: a temporary file of 32-bit little-endian record numbers in sorted
// order, entry n (from 1) at offset 4 * (n - 1), nothing else. While it is
// complete the record positions read through it.
#include <cstdio>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/record/sortitem.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/util/pathfunc.h"
#include "dbcore/util/tempfile.h"
#include "platform/cfile.h"

// Rebuilds m_arSortField for SortRecordset. Text before SORTBY is ignored, and names that are
// empty or match no field are skipped, so the call fails only when the keyword is missing or no
// name resolves. The old list is gone in either case.
DBERROR CBase::FormSortFields(const char* given) {
  CString text(given ? given : "");
  text.TrimLeft();
  text.TrimRight();
  m_arSortField.RemoveAll();
  // The search is case-sensitive: "sortby title" has no keyword and yields DBERROR_EXPRESSION with
  // an empty field list.
  const int at = text.Find("SORTBY");
  if (at < 0) return DBERROR_EXPRESSION;
  // The list begins one character after the keyword.
  CString list = text.Mid(at + 6 + 1);
  list.TrimLeft();
  int start = 0;
  for (;;) {
    const int comma = list.Find(',', start);
    CString name = comma < 0 ? list.Mid(start) : list.Mid(start, comma - start);
    name.TrimLeft();
    name.TrimRight();
    if (!name.IsEmpty())
      if (CFieldBase* field = GetFieldByName(name)) m_arSortField.Add(field);
    if (comma < 0) break;
    start = comma + 1;
  }
  return m_arSortField.GetSize() == 0 ? DBERROR_EXPRESSION : DBERROR_NULL;
}

// The sorted numbers are gathered in memory first, then written, and the file is reopened for
// reading. m_pSortFile and m_bSorted are set only at the end, so a failed sort leaves the base
// unsorted.
DBERROR CBase::SortRecordset() {
  if (m_pSortFile) {
    // The path is copied because the file object is deleted before the file on disk is removed.
    const CString old = m_pSortFile->GetFilePath();
    m_pSortFile->Abort();
    delete m_pSortFile;
    m_pSortFile = nullptr;
    std::remove(old);
  }
  m_bSorted = 0;
  CString path;
  if (!GetTempFilePathWithExt(path, "tmp")) return FormError(DBERROR_FILE);
  std::vector<BYTE> out;
  try {
    CSortItem sorter(this, nullptr, SORT_FIELD);
    sorter.AddAllRecords();
    CMemBTree& tree = sorter.Tree();
    out.reserve(size_t(tree.GetCount()) * 4);
    CMemPath walk(tree.GetKeySize());
    // Walks the tree in ascending key order, taking each item's value as a record number; 258 is
    // stored as bytes 2, 1, 0, 0.
    for (BOOL ok = tree.GetFirst(walk); ok; ok = tree.GetNext(walk)) {
      BYTE number[4];
      StoreLE32(number, walk.CurItem()->GetValue());
      out.insert(out.end(), number, number + 4);
    }
  } catch (...) {
    std::remove(path);
    return FormError(DBERROR_FILE);
  }
  CFile* file = new CFile;
  bool written = false;
  try {
    if (file->Open(path, CFile::modeCreate | CFile::modeWrite | CFile::shareDenyNone)) {
      // With no records the file stays empty and the sort still succeeds; GetSortNo then returns
      // -1 for position 1.
      if (!out.empty()) file->Write(out.data(), UINT(out.size()));
      file->Close();
      written = true;
    }
  } catch (...) {
    file->Abort();
  }
  if (!written || !file->Open(path, CFile::modeRead | CFile::shareDenyNone)) {
    delete file;
    std::remove(path);
    return FormError(DBERROR_FILE);
  }
  m_pSortFile = file;
  m_bSorted = 1;
  return DBERROR_NULL;
}

// Positions count from 1: position 3 reads four bytes at offset 8. Position 0 is refused before
// the subtraction could wrap, and a position past the end gives a short read, hence -1.
LONG CBase::GetSortNo(DWORD position) {
  if (!m_pSortFile || position < 1) return -1;
  BYTE number[4];
  try {
    m_pSortFile->Seek(LONGLONG(position - 1) * 4, CFile::begin);
    if (m_pSortFile->Read(number, 4) != 4) return -1;
  } catch (...) {
    return -1;
  }
  return LONG(LoadLE32(number));
}
