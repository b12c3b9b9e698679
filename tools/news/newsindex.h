// The ".NDX" index of a news file and the sum over several index files.
//
// An index file is a flat list of 8-byte records, no header, no trailer;
// record k names item k of the news file (the record order numbers the items,
// not the order of the texts in the file):
//   offset 0, width 4: offset, signed 32-bit little-endian, first byte of the item
//   offset 4, width 4: length, signed 32-bit little-endian, bytes of the item's
//                      text without the separator behind it
// A final piece shorter than 8 bytes is ignored.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

struct CNewsIndexItem {
  explicit CNewsIndexItem(LONG offset = 0, LONG length = 0) : m_offset(offset), m_length(length) {}
  LONG m_offset;
  LONG m_length;
};

class CNewsIndex {
 public:
  CNewsIndex() = default;
  CNewsIndex(const CNewsIndex&) = delete;
  CNewsIndex& operator=(const CNewsIndex&) = delete;
  virtual ~CNewsIndex() = default;

  virtual void Reset() { m_items.clear(); }
  LONG CountIndex() const { return static_cast<LONG>(m_items.size()); }
  // Still owned by the index; null when out of range.
  CNewsIndexItem* GetIndex(LONG i) const;
  // Takes the record out; the caller deletes it. Null (list unchanged) when out of range.
  CNewsIndexItem* RemoveIndex(LONG i);
  // Inserts before position; a negative or too large position appends.
  bool AddIndex(LONG offset, LONG length, LONG position);

  // Loads an index file. False and the records unchanged when it cannot be
  // opened or read.
  bool ParseNewsIndexFile(const std::string& path);
  // Writes the records through a temporary file that then replaces the
  // index; false, the old file untouched, when any write fails.
  bool MergeNewsIndexFile(const std::string& path) const;

 private:
  std::vector<std::unique_ptr<CNewsIndexItem>> m_items;
};

class CNewsIndexInfo {
 public:
  virtual ~CNewsIndexInfo() = default;
  virtual void Reset() {
    m_path.clear();
    m_count = 0;
  }
  std::string m_path;
  LONG m_count = 0;
};

class CMultiNewsIndexInfo {
 public:
  CMultiNewsIndexInfo() = default;
  CMultiNewsIndexInfo(const CMultiNewsIndexInfo&) = delete;
  CMultiNewsIndexInfo& operator=(const CMultiNewsIndexInfo&) = delete;
  virtual ~CMultiNewsIndexInfo() = default;

  virtual void Reset() {
    m_infos.clear();
    m_total = 0;
  }
  // Appends an entry counting the file's length / 8 records (not read);
  // false when the file cannot be opened.
  bool AddNewsIndexFile(const std::string& path);
  LONG CountIndexInfo() const { return static_cast<LONG>(m_infos.size()); }
  LONG TotalCount() const { return m_total; }
  // Still owned; null when out of range.
  CNewsIndexInfo* GetIndexInfo(LONG i) const;
  // Maps item number n over all entries to (file, item). With atEnd the number
  // just past an entry's last item maps to that entry. False for a negative n
  // (nothing written) or one past every entry (file = entry count).
  bool GetIndexInfo(LONG n, LONG& file, LONG& item, bool atEnd) const;

 private:
  std::vector<std::unique_ptr<CNewsIndexInfo>> m_infos;
  LONG m_total = 0;
};
