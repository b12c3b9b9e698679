// CSortItem: turns the records of a base, or the entries of a record-number
// set, into entries of an in-memory sort tree (key from the sort fields or
// the hit count, value the record number or the entry's index in the walk),
// or for the record-number order hands the entries straight on.
#pragma once

#include <vector>

#include "dbcore/record/recbase.h"
#include "dbcore/record/recno.h"
#include "dbcore/storage/indexitem.h"
#include "dbcore/storage/membtree.h"
#include "platform/collections.h"

class CArchive;
class CBase;

class CSortItem {
 public:
  // A collector for `kind` (SORT_FIELD: by the base's sort fields, laid out
  // on its real base; SORT_HITNUM: by hit count; SORT_OLDNO: entries go to
  // `target`, a storing CArchive, in the plain walk).
  CSortItem(CBase* base, void* target, WORD kind);
  CSortItem(const CSortItem&) = delete;
  CSortItem& operator=(const CSortItem&) = delete;

  // SORT_FIELD only: one entry per record at positions 1 to the real base's
  // count, valued with its record number, equal keys in position order.
  // Records that cannot be read are left out.
  void AddAllRecords();
  // One entry of a result set. The tree's value is the entry's index in
  // the order of these calls (Entries() keeps a copy of each), since an
  // address does not fit the 32-bit value on 64 bits.
  void AddItem(RECNO& entry);
  void AddItem(RECNO& entry, CArray<RECNO>* array);
  // The walk callbacks of CRecNoSet::GetAll and GetAllEx; always 1.
  static int AddOneItem(LONG_PTR collector, RECNO& entry);
  static int AddOneItemEx(LONG_PTR collector, RECNO& entry, CArray<RECNO>* array);

  CMemBTree& Tree() { return m_tree; }
  const std::vector<RECNO>& Entries() const { return m_entries; }

 private:
  CBase* LoadBase();
  bool FillKey(CRecBase& record);
  void Insert(DWORD value);

  CRecBase m_record;
  CBase* m_pBase;
  WORD m_nKind;
  void* m_pTarget;
  CMemBTree m_tree;
  CIndexItem m_key;
  CIndexDynamicItem m_keyObject;
  std::vector<RECNO> m_entries;
};
