// The index form of a record: lookups by field number and modified marks.
#include "dbcore/storage/indexrecord.h"

#include <cstring>
#include <string>

#include "dbcore/field/fielddef.h"

// The pointer leads into m_fields, so adding a new field or removing one can make it invalid.
const CIndexRecord::CFieldKeys* CIndexRecord::Find(WORD no) const {
  for (const CFieldKeys& keys : m_fields)
    if (keys.m_wNo == no) return &keys;
  return nullptr;
}

CIndexRecord::CFieldKeys* CIndexRecord::Find(WORD no) {
  for (CFieldKeys& keys : m_fields)
    if (keys.m_wNo == no) return &keys;
  return nullptr;
}

// Reuses the entry of a number already held, which keeps one entry per field for Find. The
// reference holds only until the next Add, which may move the list: fill it first.
CIndexRecord::CFieldKeys& CIndexRecord::Add(WORD no, BOOL modified) {
  CFieldKeys* keys = Find(no);
  if (!keys) {
    m_fields.emplace_back();
    keys = &m_fields.back();
  }
  keys->m_wNo = no;
  keys->m_bModified = modified;
  keys->m_keys.clear();
  keys->m_codes.clear();
  return *keys;
}

void CIndexRecord::Remove(WORD no) {
  for (size_t i = 0; i < m_fields.size(); ++i)
    if (m_fields[i].m_wNo == no) {
      m_fields.erase(m_fields.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

int CIndexRecord::IsModified(const CObList& fields) const {
  for (POSITION pos = fields.GetHeadPosition(); pos;) {
    const CFieldBase* field = static_cast<const CFieldBase*>(fields.GetNext(pos));
    const CFieldKeys* keys = Find(field->GetNo());
    // A field the record does not hold counts as unmodified.
    if (keys && keys->m_bModified) return 1;
  }
  return 0;
}

void CIndexRecord::SetModifyAll(BOOL modified) {
  for (CFieldKeys& keys : m_fields) keys.m_bModified = modified;
}

void CIndexRecord::TextKey(const char* text, int keySize, CIndexItem& key) {
  // Starts from a fresh item so that nothing of an earlier key remains.
  key = CIndexItem();
  key.SetString(text ? text : "", keySize, 0);
}

// Each key is compared with all those kept so far, so equal values need not be neighbours: 5, 3, 5
// gives 0 and 1. An empty list also gives 0, so callers must check before reading m_keys there.
std::vector<size_t> CIndexRecord::DistinctKeys(const CFieldBase* field, const CFieldKeys* keys) {
  std::vector<size_t> out;
  if (!keys || keys->m_keys.empty()) {
    out.push_back(0);  // no value: the one empty key of an empty value
    return out;
  }
  const int size = field->GetIndexSize();
  for (size_t i = 0; i < keys->m_keys.size(); ++i) {
    CIndexItem probe = keys->m_keys[i];
    CIndexDynamicItem compare(&probe, field->GetType());
    bool seen = false;
    for (size_t j : out) {
      CIndexItem other = keys->m_keys[j];
      if (compare.Compare(&other, size, 0) == 0) {
        seen = true;
        break;
      }
    }
    if (!seen) out.push_back(i);
  }
  return out;
}

// An empty text in m_codes is returned as it is; the key's text serves only values past the end of
// that list.
const char* CIndexRecord::CodeText(const CFieldKeys& keys, size_t i) {
  if (i < keys.m_codes.size()) return keys.m_codes[i];
  if (i < keys.m_keys.size()) return keys.m_keys[i].GetString();
  return "";
}

std::vector<size_t> CIndexRecord::DistinctCodes(const CFieldBase* field, const CFieldKeys& keys) {
  std::vector<size_t> out;
  std::vector<std::string> seen;
  // Either list may be the longer one, as CodeText falls back from codes to keys.
  const size_t count = keys.m_codes.size() > keys.m_keys.size() ? keys.m_codes.size() : keys.m_keys.size();
  for (size_t i = 0; i < count; ++i) {
    const char* code = CodeText(keys, i);
    if (!*code) continue;
    CMultiKey key(nullptr);
    if (!key.SetCodeKey(field, 0, code, -1)) {
      out.push_back(i);  // let the index report it
      continue;
    }
    std::string parts;
    // Each part goes in at its full fixed length, so parts cannot run together: "a", "bc" stays
    // unlike "ab", "c".
    for (int p = 0; p < key.GetCount(); ++p)
      parts.append(reinterpret_cast<const char*>(key.m_items[p].m_key), INDEXITEM_KEYLEN);
    bool dup = false;
    for (const std::string& s : seen)
      if (s == parts) dup = true;
    if (dup) continue;
    seen.push_back(parts);
    out.push_back(i);
  }
  return out;
}
