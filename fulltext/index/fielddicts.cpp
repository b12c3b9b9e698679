// The per-field value dictionaries: file names, creation, switching the one
// open dictionary, and sorting them all.
#include "fulltext/index/fielddicts.h"

#include <cstdio>
#include <new>

// Keeps m_dicts and m_items parallel: a field number is searched in m_items, and its position
// picks the dictionary slot. m_current only borrows from a slot, so it is cleared whenever the
// slots are freed. CreateAll and InitAll both start with CopyItems, which must have run before
// GetField can find a field.
CFieldDictSet::CFieldDictSet() = default;

CFieldDictSet::~CFieldDictSet() { FreeAll(); }

void CFieldDictSet::FreeAll() {
  for (auto& dict : m_dicts)
    if (dict) dict->Close();
  m_dicts.clear();
  m_items.clear();
  m_current = nullptr;
  m_currentField = -1;
}

std::string CFieldDictSet::FieldDictPath(const std::string& basePath, DWORD fieldNo) {
  // A 32-bit number has at most 8 hex digits, so 16 bytes hold it with its terminator.
  char number[16];
  snprintf(number, sizeof number, "%02x", (unsigned)fieldNo);
  return basePath + number;
}

bool CFieldDictSet::CopyItems(const char* basePath, LONG itemCount, const TEXT_FIELD_ITEM* items) {
  // Runs before the arguments are checked, so a refused call also leaves the set empty.
  FreeAll();
  if (!basePath || itemCount < 0 || (itemCount > 0 && !items)) return false;
  try {
    m_basePath = basePath;
    m_items.assign(items, items + itemCount);
    m_dicts.resize(itemCount);
  } catch (const std::bad_alloc&) {
    FreeAll();
    return false;
  }
  return true;
}

bool CFieldDictSet::CreateAll(const char* basePath, LONG itemCount, const TEXT_FIELD_ITEM* items, bool wide) {
  if (!CopyItems(basePath, itemCount, items)) return false;
  for (size_t i = 0; i < m_items.size(); i++) {
    if (!m_items[i].recIndex) continue;
    try {
      m_dicts[i] = std::make_unique<CDict_HashTable>();
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!m_dicts[i]->Create(FieldDictPath(m_basePath, m_items[i].fieldNo).c_str(), wide)) return false;
    if (!m_dicts[i]->Close()) return false;
  }
  return true;
}

bool CFieldDictSet::InitAll(const char* basePath, LONG itemCount, const TEXT_FIELD_ITEM* items, LONG mode) {
  if (!CopyItems(basePath, itemCount, items)) return false;
  m_mode = mode;
  return true;
}

CDict_HashTable* CFieldDictSet::GetField(DWORD fieldNo, bool readOnly, bool asTable) {
  // The switches are not compared: a dictionary already open for lookups is returned even to a
  // caller asking for a writable table. SeriateAll therefore checks the state and reopens.
  if (m_current && m_currentField == (LONG)fieldNo && m_current->IsOpen()) return m_current;
  size_t i = 0;
  while (i < m_items.size() && m_items[i].fieldNo != fieldNo) i++;
  if (i == m_items.size() || !m_items[i].recIndex) return nullptr;
  // Comes after the field check, so that an unknown field leaves the current dictionary open, and
  // before the open, so that two are not open together.
  CloseCurrent();
  m_current = nullptr;
  m_currentField = -1;
  try {
    if (!m_dicts[i]) m_dicts[i] = std::make_unique<CDict_HashTable>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!m_dicts[i]->Open(FieldDictPath(m_basePath, fieldNo).c_str(), readOnly, asTable)) {
    // Empties the slot, so the next request starts with a new object.
    m_dicts[i].reset();
    return nullptr;
  }
  m_current = m_dicts[i].get();
  m_currentField = (LONG)fieldNo;
  return m_current;
}

void CFieldDictSet::CloseCurrent() {
  if (m_current) m_current->Close();
}

void CFieldDictSet::DiscardAll() {
  for (auto& dict : m_dicts)
    if (dict) dict->Discard();
  m_dicts.clear();
  m_current = nullptr;
  m_currentField = -1;
}

bool CFieldDictSet::SeriateAll() {
  for (const TEXT_FIELD_ITEM& item : m_items) {
    if (!item.recIndex) continue;
    CDict_HashTable* dict = GetField(item.fieldNo, false, true);
    // The current dictionary may be open for lookups only.
    if (dict && (dict->IsReadOnly() || !dict->IsTableLoaded()) && !dict->Reopen(false, true)) dict = nullptr;
    // A seriation result of 0 counts as failure.
    if (!dict || dict->Seriation() == 0) return false;
    if (!dict->Close()) return false;
  }
  return true;
}
