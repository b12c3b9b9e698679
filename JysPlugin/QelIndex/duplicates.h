// Duplicate records of one base: the key of a record, its bucket number and
// the pass that lists every record whose key equals an earlier one's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

class CClientDB;

// The bucket number of a key: every byte as three decimal digits, "0"s
// appended up to the next multiple of nine digits (always one to nine of
// them), the nine-digit pieces added in wrapping 32-bit arithmetic. "A"
// gives 65,000,000.
int32_t DigitSumHash(const std::string& key);

// The duplicate keys of the records of an open base. A key holds, for each
// field that is not an internal file ('R'), every value as its length in
// decimal, ':' and its text with the ASCII letters of one-byte characters
// in upper case: lengths keep "ab"+"c" apart from "a"+"bc", and the trail
// bytes of GBK characters are left as they are.
class CRecordKeySource {
 public:
  explicit CRecordKeySource(CClientDB& client);
  // Records of the base (its total count).
  DWORD Count() const { return m_count; }
  // The key of the record at 0-based `position` and its record number;
  // false (key empty, number 0) when it cannot be loaded.
  bool KeyOf(DWORD position, std::string& key, DWORD& recordNo);

 private:
  CClientDB& m_client;
  std::vector<WORD> m_keyFields;  // field orders
  DWORD m_count;
};

struct DUPLICATE_ENTRY {
  DWORD position;  // 0-based order position
  DWORD recordNo;
};

// The later records of every group of equal keys, in ascending position.
// The kept keys stay in memory, bucketed by DigitSumHash, so each record is
// read once.
std::vector<DUPLICATE_ENTRY> FindDuplicates(CRecordKeySource& source);

// Finds the duplicates of the base, writes each as "position,  record \n"
// to QelIndex's debug log, deletes them and packs the base (also when none
// was found). The first failing code of a deletion or the pack, else 0.
int RemoveDuplicates(CClientDB& client);
