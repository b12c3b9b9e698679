// CIndexRecord: one record as the field, code and level indexes see it, its
// number and, for each field it holds a value of, the index key of every
// value, the code text a code index cuts into levels, and the field's
// modified mark. The index code works on this form only, so that keeping
// indexes in step does not depend on how a record object holds its values.
// In memory only; owns no stored format.
#pragma once

#include <vector>

#include "dbcore/storage/indexitem.h"
#include "platform/collections.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CFieldBase;

class CIndexRecord {
 public:
  // The keys of one field's values, in value order.
  struct CFieldKeys {
    WORD m_wNo = 0;
    BOOL m_bModified = FALSE;
    std::vector<CIndexItem> m_keys;  // the index key of each value (field and level indexes)
    std::vector<CString> m_codes;    // the code text of each value (code indexes); may be empty
  };

  explicit CIndexRecord(DWORD no = 0) : m_dwRecNo(no) {}

  DWORD GetRecNo() const { return m_dwRecNo; }
  void SetRecNo(DWORD no) { m_dwRecNo = no; }

  // The keys held for field `no`; null when the record holds no value of it.
  const CFieldKeys* Find(WORD no) const;
  CFieldKeys* Find(WORD no);
  // An empty key list for field `no` (an existing one is emptied).
  CFieldKeys& Add(WORD no, BOOL modified);
  void Remove(WORD no);
  void RemoveAll() { m_fields.clear(); }
  // 1 when the record holds a modified value of any field of `fields`
  // (CFieldBase pointers).
  int IsModified(const CObList& fields) const;
  // Marks every held field modified (or not).
  void SetModifyAll(BOOL modified);

  // The values of one field that an index takes: the first of every run
  // of values whose keys compare equal under the field's key comparison (a
  // record stands once under each of its keys); for a code index, those
  // with a code that are unlike every earlier one. Indexes into the lists.
  static std::vector<size_t> DistinctKeys(const CFieldBase* field, const CFieldKeys* keys);
  static std::vector<size_t> DistinctCodes(const CFieldBase* field, const CFieldKeys& keys);
  // The code text of value `i`: its code form when given, else the text of its key.
  static const char* CodeText(const CFieldKeys& keys, size_t i);

  // The key of a value's text in the field's index form (cut to the field's
  // key size, blanks trimmed, zero-padded); for tests and simple callers.
  static void TextKey(const char* text, int keySize, CIndexItem& key);

  DWORD m_dwRecNo;
  std::vector<CFieldKeys> m_fields;
};
