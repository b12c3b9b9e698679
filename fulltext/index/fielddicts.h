// CFieldDictSet: the value dictionaries of an index's record-indexed
// fields, one CDict_HashTable (termdict.h) per field holding whole field
// values. The file of field n is the set's base path (the index path with
// its per-field suffix, ".f") followed by n in "%02x": field 10 of "idx.f"
// is "idx.f0a". At most one dictionary is open at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fulltext/dict/termdict.h"
#include "fulltext/index/indexrecords.h"
#include "platform/types.h"

class CFieldDictSet {
 public:
  // Empty set, no current field (-1).
  CFieldDictSet();
  // Closes (saving a writable table) and frees every dictionary.
  ~CFieldDictSet();
  CFieldDictSet(const CFieldDictSet&) = delete;
  CFieldDictSet& operator=(const CFieldDictSet&) = delete;

  // Copies the items and creates the empty dictionary file of every item
  // with the record-index flag (each is created and closed, which saves
  // it). False at the first file that cannot be made.
  bool CreateAll(const char* basePath, LONG itemCount, const TEXT_FIELD_ITEM* items, bool wide);
  // Copies the items and keeps `mode` for the caller; opens nothing.
  bool InitAll(const char* basePath, LONG itemCount, const TEXT_FIELD_ITEM* items, LONG mode);

  // The dictionary of field `fieldNo`, opened with the given switches
  // (CDict_HashTable::Open). The current one is returned as it is when it
  // belongs to the field and is open; otherwise it is closed and the
  // field's is opened and made current. Null when no item has that field
  // number or the item lacks the record-index flag (the current dictionary
  // then stays open), or when the open fails (nothing is current then). The
  // set keeps ownership.
  CDict_HashTable* GetField(DWORD fieldNo, bool readOnly, bool asTable);
  // Closes the current dictionary (it stays current, closed).
  void CloseCurrent();
  // Closes every dictionary without saving and frees them.
  void DiscardAll();
  // Sorts every record-indexed field's dictionary: opened as a writable
  // table, seriated and closed. False at the first failure.
  bool SeriateAll();

  // The file of a field: base path + "%02x".
  static std::string FieldDictPath(const std::string& basePath, DWORD fieldNo);

  CDict_HashTable* GetCurrent() const { return m_current; }
  LONG GetCurrentField() const { return m_currentField; }
  LONG GetItemCount() const { return (LONG)m_items.size(); }
  LONG GetMode() const { return m_mode; }
  const std::string& GetBasePath() const { return m_basePath; }

 private:
  bool CopyItems(const char* basePath, LONG itemCount, const TEXT_FIELD_ITEM* items);
  void FreeAll();

  CDict_HashTable* m_current = nullptr;
  std::vector<std::unique_ptr<CDict_HashTable>> m_dicts;  // one per item, null until opened
  LONG m_currentField = -1;
  std::vector<TEXT_FIELD_ITEM> m_items;
  std::string m_basePath;
  LONG m_mode = 0;
};
