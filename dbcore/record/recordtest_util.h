// Test helpers for the record operations over indexes: a native base with
// one index of every kind, records made from a plain model, and the index
// entries the model expects.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "dbcore/record/recbase.h"
#include "dbcore/storage/indextest_util.h"

namespace qeltest {

// Field numbers and orders of the test base (they are equal).
enum : WORD { R_ISBN = 1, R_COPIES = 2, R_TITLE = 3, R_CLASS = 4, R_AREA = 5, R_YEAR = 6, R_PUBLISHER = 7, R_NOTE = 8 };
constexpr int R_FIELDS = 8;

struct CBookModel {
  std::string isbn, title, cls, area, publisher, note;  // area: values joined by ';'
  LONG copies = 0, year = 0;

  std::string Value(WORD order) const {
    switch (order) {
      case R_ISBN: return isbn;
      case R_COPIES: return std::to_string(copies);
      case R_TITLE: return title;
      case R_CLASS: return cls;
      case R_AREA: return area;
      case R_YEAR: return std::to_string(year);
      case R_PUBLISHER: return publisher;
      default: return note;
    }
  }
  std::vector<std::string> Areas() const {
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= area.size()) {
      const size_t to = area.find(';', from);
      const std::string piece = area.substr(from, to == std::string::npos ? std::string::npos : to - from);
      if (!piece.empty()) out.push_back(piece);
      if (to == std::string::npos) break;
      from = to + 1;
    }
    return out;
  }
};

inline void AddBookField(CBase& base, const char* name, char type, DWORD width, DWORD flags, WORD kinds) {
  CField field;
  field.SetName(name);
  field.SetWidth(width);
  base.SetFieldType(&field, type);
  field.SetFlags(field.GetFlags() | flags);
  field.IndexType() = kinds;
  if (flags & FIELD_FLAG_MULTIVALUE) field.AddSplitChar(";");
  ASSERT_EQ(base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
}

// A unique text index inside the base file, a non-unique integer index in
// its own file, a text index inside the base file, a code index, a level
// index over a multi-valued text field and an integer field, an
// automatic-code field and a field without index.
inline void MakeBookBase(const std::string& path) {
  CQBase base;
  ASSERT_EQ(base.Create(path.c_str(), 0, nullptr), DBERROR_NULL);
  AddBookField(base, "isbn", 'C', 12, FIELD_FLAG_INDEX, INDEXKIND_INTERN | INDEXKIND_UNIQUE);
  AddBookField(base, "copies", 'I', 4, FIELD_FLAG_INDEX, INDEXKIND_EXTERN);
  AddBookField(base, "title", 'C', 20, FIELD_FLAG_INDEX, INDEXKIND_INTERN);
  AddBookField(base, "class", 'C', 6, FIELD_FLAG_CODEINDEX, 0);
  base.GetFieldByNo(R_CLASS)->AddCodeIndexPat("112233");
  AddBookField(base, "area", 'C', 4, FIELD_FLAG_LEVELINDEX | FIELD_FLAG_MULTIVALUE, 0);
  base.GetFieldByNo(R_AREA)->IndexLevel() = 1;
  AddBookField(base, "year", 'I', 4, FIELD_FLAG_LEVELINDEX, 0);
  base.GetFieldByNo(R_YEAR)->IndexLevel() = 2;
  AddBookField(base, "publisher", 'C', 16, FIELD_FLAG_AUTOCODE, 0);
  AddBookField(base, "note", 'C', 40, 0, 0);
  ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
  ASSERT_EQ(base.Close(0), DBERROR_NULL);
}

// Sets the fields of `mask` (bit order - 1) of a record laid out for the base.
inline void SetBook(CRecBase& record, const CBookModel& m, int mask = 0xFF) {
  for (WORD order = 1; order <= R_FIELDS; ++order) {
    if (!(mask & (1 << (order - 1)))) continue;
    std::string text = m.Value(order);
    ASSERT_EQ(record.ModifyFieldStringByOrder(order, text.data(), DWORD(text.size())), 0) << order;
  }
}

inline std::string TextOf(CRecBase& record, WORD order) {
  CRDField* holder = record.FieldValueByOrder(order);
  if (!holder) return "<none>";
  const char* text = holder->GetMultiValueBuf();
  return text ? std::string(text) : std::string();
}

inline void ExpectBook(CRecBase& record, const CBookModel& m) {
  for (WORD order = 1; order <= R_FIELDS; ++order) EXPECT_EQ(TextOf(record, order), m.Value(order)) << order;
}

inline std::string CodePart(const std::string& cls, size_t from) {
  return TextKeyBytes(cls.size() > from ? cls.substr(from, 2).c_str() : "", 2);
}

// Byte keys sort as bytes, number keys as signed numbers, then the values.
struct CWalkOrder {
  std::vector<bool> numeric;
  bool operator()(const CWalkEntry& a, const CWalkEntry& b) const {
    for (size_t i = 0; i < a.keys.size(); ++i) {
      if (i < numeric.size() && numeric[i]) {
        const LONG x = LONG(LoadLE32(reinterpret_cast<const BYTE*>(a.keys[i].data())));
        const LONG y = LONG(LoadLE32(reinterpret_cast<const BYTE*>(b.keys[i].data())));
        if (x != y) return x < y;
      } else if (a.keys[i] != b.keys[i]) {
        return a.keys[i] < b.keys[i];
      }
    }
    return a.value < b.value;
  }
};

inline CWalkEntry WalkOf(std::vector<std::string> keys, DWORD value) {
  CWalkEntry e;
  e.keys = std::move(keys);
  e.value = value;
  return e;
}

// The entries every index should hold for the live records (number -> model).
struct CExpectedIndexes {
  std::vector<CWalkEntry> isbn, copies, title, cls, level;

  template <class TMap>
  explicit CExpectedIndexes(const TMap& live) {
    for (const auto& [no, m] : live) {
      isbn.push_back(WalkOf({TextKeyBytes(m.isbn.c_str(), 12)}, no));
      copies.push_back(WalkOf({LongKeyBytes(m.copies), ""}, no));
      title.push_back(WalkOf({TextKeyBytes(m.title.c_str(), 20), ""}, no));
      if (!m.cls.empty()) cls.push_back(WalkOf({CodePart(m.cls, 0), CodePart(m.cls, 2), CodePart(m.cls, 4), ""}, no));
      const std::vector<std::string> areas = m.Areas();
      std::set<std::string> distinct(areas.begin(), areas.end());
      if (distinct.empty()) distinct.insert("");
      for (const std::string& a : distinct) level.push_back(WalkOf({TextKeyBytes(a.c_str(), 4), LongKeyBytes(m.year), ""}, no));
    }
    std::sort(isbn.begin(), isbn.end(), CWalkOrder{});
    std::sort(copies.begin(), copies.end(), CWalkOrder{{true}});
    std::sort(title.begin(), title.end(), CWalkOrder{});
    std::sort(cls.begin(), cls.end(), CWalkOrder{});
    std::sort(level.begin(), level.end(), CWalkOrder{{false, true}});
  }
};

inline void ExpectWalk(CBTree* index, CBlockFile* file, const std::vector<CWalkEntry>& expected, const char* what) {
  bool ok = false;
  const std::vector<CWalkEntry> walked = WalkIndex(index, file, &ok);
  ASSERT_TRUE(ok) << what;
  ASSERT_EQ(walked.size(), expected.size()) << what;
  for (size_t i = 0; i < walked.size(); ++i) ASSERT_TRUE(walked[i] == expected[i]) << what << " entry " << i;
}

// Every index of the book base against the model.
template <class TMap>
void ExpectBookIndexes(CIndexTestBase& base, const TMap& live) {
  const CExpectedIndexes want(live);
  CFieldBase* isbn = base.GetFieldByNo(R_ISBN);
  CFieldBase* copies = base.GetFieldByNo(R_COPIES);
  CFieldBase* title = base.GetFieldByNo(R_TITLE);
  CFieldBase* cls = base.GetFieldByNo(R_CLASS);
  ASSERT_TRUE(isbn->m_pIndex && copies->m_pIndex && title->m_pIndex && cls->m_pCodeIndex);
  ExpectWalk(isbn->m_pIndex, base.FieldFile(isbn), want.isbn, "isbn");
  ExpectWalk(copies->m_pIndex, base.FieldFile(copies), want.copies, "copies");
  ExpectWalk(title->m_pIndex, base.FieldFile(title), want.title, "title");
  ExpectWalk(cls->m_pCodeIndex, base.CodeFile(cls), want.cls, "class");
  if (!base.m_pLevelIndex) {
    ASSERT_TRUE(base.OpenLevelIndex(1));
  }
  ExpectWalk(base.m_pLevelIndex, base.LevelFile(), want.level, "level");
}

}  // namespace qeltest
