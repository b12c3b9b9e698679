// Duplicate keys, their bucket numbers and the removal pass over a base.
#include "JysPlugin/QelIndex/duplicates.h"

#include <unordered_map>

#include "JysPlugin/common/debuglog.h"
#include "dbcore/record/recbase.h"
#include "dbman/manager/dbmanage.h"

namespace {

// The code finds records whose compared fields show the same text as an earlier record, and
// deletes the later ones. CRecordKeySource turns a position into a key of folded field texts, and
// DigitSumHash chooses the bucket for that key. FindDuplicates then compares whole keys within the
// bucket, so two keys with the same hash are not mistaken for copies. RemoveDuplicates completes
// the list before it deletes anything, because its positions refer to the base as it was scanned.
CPluginDebugLog g_log;

// The value's text as a page would show it.
std::string ValueText(CRDFieldContent* value, CBase* base) {
  // A null value therefore adds "0:" to the key, the same as an empty text.
  if (value->IsNull()) return std::string();
  CString text;
  value->GetDisplayStr(text, base);
  return std::string(text, text.GetLength());
}

// ASCII letters to upper case, a two-byte character's bytes untouched.
void AppendFolded(std::string& key, const std::string& text) {
  // The length keeps neighbouring values apart: "ab", "c" gives 2:AB1:C, while "a", "bc" gives
  // 1:A2:BC.
  key += std::to_string(text.size());
  key += ':';
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The second byte of a GBK character can lie in the range a to z; folding it would turn one
    // character into another.
    if (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) {
      key += text[i];
      key += text[++i];
    } else {
      key += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : char(c);
    }
  }
}

}  // namespace

// Each byte becomes three decimal digits, and the digits are summed in groups of nine: "A" is 065,
// padded to 065000000, so its hash is 65000000.
int32_t DigitSumHash(const std::string& key) {
  std::string digits;
  digits.reserve(key.size() * 3 + 9);
  for (unsigned char c : key) {
    digits += char('0' + c / 100);
    digits += char('0' + c / 10 % 10);
    digits += char('0' + c % 10);
  }
  // A length already divisible by nine gains nine zeros, which add nothing to the sum; an empty
  // key hashes to 0.
  digits.append(9 - digits.size() % 9, '0');
  uint32_t sum = 0;
  for (size_t i = 0; i < digits.size(); i += 9) {
    uint32_t piece = 0;
    for (size_t j = i; j < i + 9; ++j) piece = piece * 10 + uint32_t(digits[j] - '0');
    // The sum may wrap and turn negative in the result, which does no harm to a bucket number.
    sum += piece;
  }
  return static_cast<int32_t>(sum);
}

CRecordKeySource::CRecordKeySource(CClientDB& client) : m_client(client), m_count(client.GetTotalRec()) {
  WORD fields = client.GetFieldCount();
  for (WORD order = 1; order <= fields; ++order) {
    CFieldBase* field = client.GetFieldByOrder(order);
    // Fields of type 'R' stay out of the key, so records that differ only there count as
    // duplicates.
    if (field && field->GetType() != 'R') m_keyFields.push_back(order);
  }
}

bool CRecordKeySource::KeyOf(DWORD position, std::string& key, DWORD& recordNo) {
  key.clear();
  recordNo = 0;
  CRecBase record;
  // Positions count from 0 but the load's order from 1, so position 0 loads record 1.
  if (dbManage.LoadRecByOrderTo(&m_client, position + 1, &record, 0) != DBERROR_NULL) return false;
  recordNo = record.GetNo();
  for (WORD order : m_keyFields) {
    CRDField* holder = record.FieldValueByOrder(order);
    if (holder == nullptr) continue;
    // Long values may have been left on disk by the load.
    if (!holder->IsLoad()) m_client.LoadRecField(&record, holder->Info().m_wNo, 0);
    for (CRDFieldContent* value = holder->GetFirstValue(); value; value = value->Next())
      AppendFolded(key, ValueText(value, m_client.GetBase()));
    key += ';';
  }
  return true;
}

std::vector<DUPLICATE_ENTRY> FindDuplicates(CRecordKeySource& source) {
  std::vector<DUPLICATE_ENTRY> duplicates;
  std::unordered_map<int32_t, std::vector<std::string>> kept;
  std::string key;
  for (DWORD p = 0; p < source.Count(); ++p) {
    DWORD recordNo = 0;
    // An unreadable record leaves an empty key and number 0, so a second one is listed as a copy
    // of the first.
    source.KeyOf(p, key, recordNo);
    std::vector<std::string>& bucket = kept[DigitSumHash(key)];
    bool copy = false;
    for (const std::string& earlier : bucket) {
      if (earlier == key) {
        copy = true;
        break;
      }
    }
    if (copy)
      duplicates.push_back({p, recordNo});
    else
      bucket.push_back(key);
  }
  return duplicates;
}

int RemoveDuplicates(CClientDB& client) {
  CRecordKeySource source(client);
  std::vector<DUPLICATE_ENTRY> duplicates = FindDuplicates(source);
  for (const DUPLICATE_ENTRY& d : duplicates) g_log.Write("%u,  %u \n", d.position, d.recordNo);
  int first = DBERROR_NULL;
  for (const DUPLICATE_ENTRY& d : duplicates) {
    if (d.recordNo == 0) continue;  // a record that could not be read
    DBERROR r = dbManage.DeleteRecordByNo(&client, d.recordNo, 0, nullptr);
    // The first failure is kept for the return value, and the remaining deletions still run.
    if (first == DBERROR_NULL) first = r;
  }
  // Packing runs even after a failed deletion; its own result is returned only when no deletion
  // failed.
  DBERROR r = dbManage.Pack(&client, 0, nullptr);
  return first != DBERROR_NULL ? first : r;
}
