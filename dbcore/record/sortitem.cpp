// The sort-key collector of record sorts and result sorts.
#include "dbcore/record/sortitem.h"

#include "dbcore/base/base.h"
#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "platform/carchive.h"

// Collects sort keys into an in-memory tree, whose order is then the sorted order. The constructor
// fixes how keys compare; after that each record or entry refills the one shared key, and Insert
// puts it into the tree with a value that leads back to its source. Field sorts load records from
// the real base into one reused record, and hit-count sorts need only the entry itself. The
// record-number order bypasses the tree and passes entries on as they come.
CSortItem::CSortItem(CBase* base, void* target, WORD kind)
    : m_pBase(base), m_nKind(kind), m_pTarget(target), m_tree(base ? base->GetSortKeySize(kind) : 0) {
  m_keyObject.SetIndexItem(&m_key, 0);
  if (kind == SORT_FIELD && base) {
    CObList fields;
    for (INT_PTR i = 0; i < base->m_arSortField.GetSize(); ++i) fields.AddTail(base->m_arSortField[i]);
    CBase* real = LoadBase();
    if (real) real->InitRecord(m_record, fields);
    // One field compares by its type; several as one character key.
    const char type = base->m_arSortField.GetSize() == 1 ? base->m_arSortField[0]->GetType() : 2;
    m_keyObject.SetIndexItem(&m_key, type);
  } else if (kind == SORT_HITNUM) {
    m_keyObject.SetIndexItem(&m_key, 'I');
  }
}

// Sort fields come from the base given, but records are loaded from the real base behind a query.
// Without a base this gives null, and the callers then add nothing.
CBase* CSortItem::LoadBase() {
  if (!m_pBase) return nullptr;
  return m_pBase->IsQuery() ? m_pBase->RealBase() : m_pBase;
}

// The key is cleared first so that nothing of the previous record stays in it. The choice between
// typed and character key must match the type set in the constructor. False means there is no
// field to sort by, and the record is left out.
bool CSortItem::FillKey(CRecBase& record) {
  m_key = CIndexItem();
  if (record.GetFieldCount() == 0) return false;
  if (record.GetFieldCount() == 1)
    record[0]->GetFirstValue()->FillIndexValue(m_key);
  else
    record.FillCharIndexValue(m_key);
  return true;
}

void CSortItem::Insert(DWORD value) {
  // Set after the key is filled, because filling replaces the whole item and would drop the value.
  m_key.SetValue(value);
  // Behind equal keys: equal keys keep the order they came in.
  m_tree.Insert(&m_keyObject, BTREE_INSERT_AFTER);
}

void CSortItem::AddAllRecords() {
  if (m_nKind != SORT_FIELD) return;
  CBase* base = LoadBase();
  if (!base) return;
  for (DWORD position = 1; position <= base->GetRecCount(); ++position) {
    if (base->LoadRecByOrderTo(position, &m_record, 0) != DBERROR_NULL) continue;
    if (FillKey(m_record)) Insert(m_record.GetNo());
  }
}

void CSortItem::AddItem(RECNO& entry) { AddItem(entry, nullptr); }

void CSortItem::AddItem(RECNO& entry, CArray<RECNO>* array) {
  if (m_nKind == SORT_FIELD) {
    CBase* base = LoadBase();
    if (!base || base->LoadRecByNoTo(entry.m_nNo, &m_record, 0) != DBERROR_NULL || !FillKey(m_record)) return;
    // Stored only once the key is known to be good, so each stored entry has one tree entry: the
    // first gets value 0, the next 1.
    m_entries.push_back(entry);
    Insert(DWORD(m_entries.size() - 1));
  } else if (m_nKind == SORT_HITNUM) {
    m_key = CIndexItem();
    // Both forms share the key's first bytes: the integer, which the key
    // object compares, is set last.
    m_key.SetDouble(double(entry.m_nHit));
    m_key.SetLong(LONG(entry.m_nHit));
    m_entries.push_back(entry);
    Insert(DWORD(m_entries.size() - 1));
  } else if (m_nKind == SORT_OLDNO) {
    // The array, when given, takes precedence over the archive; with neither, the entry is
    // dropped.
    if (array) {
      array->Add(entry);
    } else if (m_pTarget) {
      entry.Write(*static_cast<CArchive*>(m_pTarget));
    }
  }
}

int CSortItem::AddOneItem(LONG_PTR collector, RECNO& entry) {
  // The walk passes the collector as a plain integer, so it must be the address of a CSortItem
  // that outlives the walk.
  reinterpret_cast<CSortItem*>(collector)->AddItem(entry);
  return 1;
}

int CSortItem::AddOneItemEx(LONG_PTR collector, RECNO& entry, CArray<RECNO>* array) {
  reinterpret_cast<CSortItem*>(collector)->AddItem(entry, array);
  return 1;
}
