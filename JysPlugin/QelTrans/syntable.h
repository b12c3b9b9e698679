// QelTrans's process-wide synonym table, built from a dBase group file: one
// record per synonym group, one field holding the group's terms separated by
// blanks. The table maps every term to the index of its record (record
// number - 1, as decimal text); group texts are read back from the file.
#pragma once

#include <cstdint>
#include <optional>
#include "platform/rwlock.h"
#include <string>

#include "platform/types.h"

extern "C" {
// Builds a new table from the file's field `field` and makes it current.
// False, with the previous table, path and field still answering, when the
// file cannot be opened, has no records, its first record cannot be read,
// the field number is outside the record, or a later record cannot be read.
BOOL CreateSynHashTable(const char* path, int32_t field);
// Frees the current table; the source path and field stay.
void ClearHashTab();
}

// Reads synonym groups for the lookups of one call: the group file is opened
// at the first group read and kept open until the reader goes away. Used
// only while the synonym lock is held for reading.
class CSynonymReader {
 public:
  CSynonymReader();
  ~CSynonymReader();
  CSynonymReader(const CSynonymReader&) = delete;
  CSynonymReader& operator=(const CSynonymReader&) = delete;

  // The group text of record index `index`; none when the record, its
  // field or its text is missing.
  std::optional<std::string> ReadSynonymGroup(uint32_t index);
  // The group of the piece's record; none without a table, for a term not
  // in it, or when the group cannot be read.
  std::optional<std::string> LookupSynonymGroup(const std::string& piece);

 private:
  struct Open;
  Open* m_open = nullptr;
  bool m_failed = false;
};

// The synonym lock: CreateSynHashTable and ClearHashTab swap the table under
// it for writing; the expansion functions hold it for reading throughout.
CReadWriteLock& SynonymLock();
