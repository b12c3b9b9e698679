// Test helpers for the index code of a base: a native base that opens its
// protected index members to tests, records in index form, and an
// independent walk over every entry of a multi-level index.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbcore/storage/byteorder.h"
#include "dbcore/storage/qbase.h"

namespace qeltest {

class CIndexTestBase : public CQBase {
 public:
  using CBase::AddLevelIndexField;
  using CBase::DeleteFieldIndex;
  using CBase::FileDeletedNo;
  using CBase::GetLevelIndexInfo;
  using CBase::InsertOrderEntry;
  using CBase::m_file;
  using CBase::m_fileLevel;
  using CBase::m_listLevelField;
  using CBase::m_pDelIndex;
  using CBase::m_pExtNoIndex;
  using CBase::m_pIntNoIndex;
  using CBase::m_pLevelIndex;
  using CBase::m_dwOpenFlags;
  using CBase::OpenLevelIndexFile;
  using CBase::SetOrderKeyOfNo;
  using CBase::TakeOutBaseIndex;
  using CBase::TakeOutDeletedAt;
  using CBase::TakeOutDeletedNo;

  // What the record operations do for a new record, on its index form:
  // a number, the keys, the number indexes and the counts. On a failure
  // the keys written are taken out again and the number given back.
  DBERROR AddKeys(CIndexRecord& rec, DWORD position) {
    int opened, level, third;
    DBERROR r = OpenAllIndexFile(opened, level, third);
    if (r != DBERROR_NULL) return r;
    for (const CIndexRecord::CFieldKeys& keys : rec.m_fields) {
      CFieldBase* field = GetFieldByNo(keys.m_wNo);
      if (field && (r = CheckOneField(field, keys, 0)) != DBERROR_NULL) break;
    }
    if (r == DBERROR_NULL) {
      if (position != 0 && position <= GetTotalRec()) Head()->dwFlag |= DBFLAG_ORDERCHANGED;
      const DWORD no = AvailableNo();
      rec.SetRecNo(no);
      r = AddIndex(rec, 0);
      if (r == DBERROR_NULL) r = AddBaseIndex(no, no * 16, position);
      if (r == DBERROR_NULL) {
        Head()->dwRecCount++;
        SetRecCount(Head()->dwRecCount, GetRecCount() + 1);
      } else {
        const CString error = GetError();
        DeleteIndex(rec, 0);
        SetError(error);
        RecureNo(no);
      }
    }
    CloseAllIndexFile(opened, level, third);
    return r;
  }

  DBERROR ModifyKeys(const CIndexRecord& now, const CIndexRecord& before) {
    int opened, level, third;
    DBERROR r = OpenAllIndexFile(opened, level, third);
    for (const CIndexRecord::CFieldKeys& keys : now.m_fields) {
      CFieldBase* field = GetFieldByNo(keys.m_wNo);
      if (r == DBERROR_NULL && field && keys.m_bModified) r = CheckOneField(field, keys, now.GetRecNo());
    }
    if (r == DBERROR_NULL) r = ModifyIndex(now, before, 0);
    CloseAllIndexFile(opened, level, third);
    return r;
  }

  DBERROR DeleteKeys(const CIndexRecord& rec) {
    DWORD address = 0;
    DBERROR r = TakeOutBaseIndex(rec.GetRecNo(), address, 0);
    if (r != DBERROR_NULL) return r;
    int opened, level, third;
    OpenAllIndexFile(opened, level, third);
    r = DeleteIndex(rec, 0);
    CloseAllIndexFile(opened, level, third);
    FileDeletedNo(rec.GetRecNo(), address, 0);
    Head()->dwRecCount--;
    Head()->dwFlag |= DBFLAG_ORDERCHANGED;
    SetRecCount(Head()->dwRecCount, GetRecCount() - 1);
    return r;
  }

  DBERROR UndeleteKeys(const CIndexRecord& rec, DWORD position) {
    DWORD address = 0;
    DBERROR r = TakeOutDeletedNo(rec.GetRecNo(), address);
    if (r != DBERROR_NULL) return r;
    int opened, level, third;
    OpenAllIndexFile(opened, level, third);
    r = AddIndex(rec, 0);
    if (r == DBERROR_NULL) r = AddBaseIndex(rec.GetRecNo(), address, position);
    CloseAllIndexFile(opened, level, third);
    if (r == DBERROR_NULL) {
      Head()->dwRecCount++;
      SetRecCount(Head()->dwRecCount, GetRecCount() + 1);
    }
    return r;
  }

  // The index files, opened for reading when closed.
  CBlockFile* FieldFile(CFieldBase* field) {
    int was = 0;
    return OpenIndexFile(field, was);
  }
  CBlockFile* CodeFile(CFieldBase* field) {
    int was = 0;
    return OpenCodeIndexFile(field, was);
  }
  CBlockFile* LevelFile() {
    int was = 0;
    return OpenLevelIndexFile(was);
  }
};

// One last-level entry of an index: the key bytes of every level and the
// value of the last level's entry.
struct CWalkEntry {
  std::vector<std::string> keys;
  DWORD value = 0;
  bool operator==(const CWalkEntry& other) const { return keys == other.keys && value == other.value; }
};

// Walks every entry of every level, checking that each upper entry's count
// is the number of entries below it. False when a node cannot be read or a
// count is wrong.
inline bool WalkLevel(CBTree* index, CBlockFile* file, int level, DWORD root, DWORD count,
                      std::vector<std::string>& prefix, std::vector<CWalkEntry>& out) {
  COneLevelBTree tree;
  tree.Init(index, root, count, level);
  const int keySize = index->GetKeySize(level);
  CSearchPath path(keySize);
  std::vector<BYTE> buffer(NodeItemSize(keySize) + 8);
  CNodeItem* entry = reinterpret_cast<CNodeItem*>(buffer.data());
  DWORD seen = 0;
  for (BOOL more = tree.GetFirst(file, entry, &path); more; more = tree.GetNext(file, entry, &path)) {
    ++seen;
    const std::string key(reinterpret_cast<const char*>(entry->GetKey()), keySize);
    if (level == index->LevelCount() - 1) {
      CWalkEntry one;
      one.keys = prefix;
      one.keys.push_back(key);
      one.value = entry->GetValue();
      out.push_back(one);
    } else {
      prefix.push_back(key);
      if (!WalkLevel(index, file, level + 1, entry->GetValue(), entry->GetExtra(), prefix, out)) return false;
      prefix.pop_back();
    }
  }
  return seen == count;
}

inline std::vector<CWalkEntry> WalkIndex(CBTree* index, CBlockFile* file, bool* ok = nullptr) {
  std::vector<CWalkEntry> out;
  std::vector<std::string> prefix;
  const bool fine = index && WalkLevel(index, file, 0, index->GetTree().GetRoot(), index->GetTree().GetCount(),
                                       prefix, out) &&
                    out.size() == index->GetTotal();
  if (ok) *ok = fine;
  return out;
}

// The bytes of a text key of `size` bytes in index form.
inline std::string TextKeyBytes(const char* text, int size) {
  CIndexItem item;
  CIndexRecord::TextKey(text, size, item);
  return std::string(reinterpret_cast<const char*>(item.m_key), size);
}

inline std::string LongKeyBytes(LONG value) {
  CIndexItem item;
  item.SetLong(value);
  return std::string(reinterpret_cast<const char*>(item.m_key), 4);
}

inline CIndexItem TextItem(const char* text, int size) {
  CIndexItem item;
  CIndexRecord::TextKey(text, size, item);
  return item;
}

inline CIndexItem LongItem(LONG value) {
  CIndexItem item;
  item.SetLong(value);
  return item;
}

}  // namespace qeltest
