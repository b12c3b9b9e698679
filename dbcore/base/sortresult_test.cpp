// Sorting a base's records into a sort-result file against std::stable_sort,
// the sort-field list, positions read through the file, and the hit-count
// order of the sort collector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/record/sortitem.h"
#include "dbcore/storage/qbase.h"
#include "platform/testsupport.h"

namespace {

// Gives the tests the names of the parsed sort fields, in list order, by reading m_arSortField
// from a derived class.
class CSortBase : public CQBase {
 public:
  std::vector<std::string> SortFieldNames() {
    std::vector<std::string> out;
    for (INT_PTR i = 0; i < m_arSortField.GetSize(); ++i) out.push_back(m_arSortField[i]->GetName());
    return out;
  }
};

class SortResult : public qeltest::TempDirTest {
 protected:
  // Creates the base with three fields. Their sequence matters: Add fills them by order number, so
  // title is 1, author 2 and year 3.
  void Make() {
    ASSERT_EQ(base.Create(Path("sort.QEF").c_str(), 0, nullptr), DBERROR_NULL);
    const struct {
      const char* name;
      char type;
      DWORD width;
    } fields[] = {{"title", 'C', 6}, {"author", 'C', 6}, {"year", 'N', 4}};
    for (const auto& f : fields) {
      CField field;
      field.SetName(f.name);
      field.SetWidth(f.width);
      base.SetFieldType(&field, f.type);
      ASSERT_EQ(base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
    }
    ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL);
  }
  // Appends one record, with the year passed as decimal text. The casts are there because
  // ModifyFieldStringByOrder takes a non-const pointer.
  void Add(const std::string& title, const std::string& author, int year) {
    CRecBase r;
    base.InitRecord(r);
    r.ModifyFieldStringByOrder(1, const_cast<char*>(title.c_str()), DWORD(title.size()));
    r.ModifyFieldStringByOrder(2, const_cast<char*>(author.c_str()), DWORD(author.size()));
    const std::string y = std::to_string(year);
    r.ModifyFieldStringByOrder(3, const_cast<char*>(y.c_str()), DWORD(y.size()));
    ASSERT_EQ(base.AddRecordByOrder(0, &r, 0), DBERROR_NULL) << base.GetError();
  }
  CSortBase base;
};

TEST_F(SortResult, SortFieldList) {
  Make();
  // Each row holds the text, the expected code and the fields left afterwards. The rows cover
  // blank and unknown names, surrounding spaces, a missing keyword, a list with no known field and
  // a keyword in lower case.
  struct {
    const char* text;
    DBERROR code;
    std::vector<std::string> fields;
  } cases[] = {
      {"SORTBY title, ,nosuch,author", DBERROR_NULL, {"title", "author"}},
      {"  SORTBY year  ", DBERROR_NULL, {"year"}},
      {"title, author", DBERROR_EXPRESSION, {}},
      {"SORTBY nosuch", DBERROR_EXPRESSION, {}},
      {"sortby title", DBERROR_EXPRESSION, {}},
  };
  for (const auto& c : cases) {
    // One base serves all rows, so the empty lists expected after the failing texts also show that
    // fields from an earlier row do not survive.
    EXPECT_EQ(base.FormSortFields(c.text), c.code) << c.text;
    EXPECT_EQ(base.SortFieldNames(), c.fields) << c.text;
  }
}

// 10,000 records by two fields equal a stable sort of the current order;
// positions then read through the file.
TEST_F(SortResult, TwoFieldsLikeAStableSort) {
  Make();
  // The fixed seed makes every run build the same records.
  std::mt19937 rng(71);
  struct ROW {
    DWORD no;
    std::string author;
    int year;
  };
  std::vector<ROW> rows;
  const char letters[] = "abcd";
  for (DWORD n = 1; n <= 10000; n++) {
    std::string author;
    // Three letters out of four give 64 authors, and with 60 years there are at most 3,840
    // different keys. Among 10,000 records equal keys are therefore certain, which puts the
    // stability of the sort to the test.
    for (int i = 0; i < 3; i++) author += letters[rng() % 4];
    const int year = int(rng() % 60);
    // An ASSERT inside Add returns only from Add; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(Add("t" + std::to_string(n % 97), author, year));
    // Assumes the records get the numbers 1, 2, 3 and so on as they are added; the later
    // comparisons rest on that.
    rows.push_back({n, author, year});
  }
  // Some records leave: the current order is by position, not by number.
  for (DWORD n = 5; n <= 10000; n += 37) ASSERT_EQ(base.DeleteRecordByNo(n, 0, nullptr), DBERROR_NULL);
  // Mirrors the deletions: 5, 42, 79 up to 9995, 271 records in all, which leaves 9,729. The test
  // for 5 or more comes first because the unsigned subtraction would wrap for smaller numbers.
  rows.erase(std::remove_if(rows.begin(), rows.end(), [](const ROW& r) { return r.no >= 5 && (r.no - 5) % 37 == 0; }),
             rows.end());
  ASSERT_EQ(base.GetRecCount(), rows.size());
  // The years compare as numbers, so 9 comes before 10, and the base must agree. Rows with equal
  // author and year stay in ascending record number.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ROW& a, const ROW& b) { return a.author != b.author ? a.author < b.author : a.year < b.year; });

  ASSERT_EQ(base.FormSortFields("SORTBY author,year"), DBERROR_NULL);
  ASSERT_EQ(base.SortRecordset(), DBERROR_NULL) << base.GetError();
  const DWORD n = DWORD(rows.size());
  for (DWORD i = 0; i < n; i++) ASSERT_EQ(base.GetSortNo(i + 1), LONG(rows[i].no)) << i + 1;
  // Both ends of the range: position 0 is rejected outright, and n + 1 lies just past the last
  // entry.
  EXPECT_EQ(base.GetSortNo(0), -1);
  EXPECT_EQ(base.GetSortNo(n + 1), -1);
  // Record positions follow the file.
  CRecBase r;
  base.InitRecord(r);
  ASSERT_EQ(base.LoadRecByOrderTo(1, &r, 0), DBERROR_NULL);
  EXPECT_EQ(r.GetNo(), rows[0].no);
  ASSERT_EQ(base.LoadRecByOrderTo(n, &r, 0), DBERROR_NULL);
  EXPECT_EQ(r.GetNo(), rows[n - 1].no);
}

// Equal keys keep their order; a fourth entry of a three-entry file is -1.
TEST_F(SortResult, EqualKeysKeepTheirOrder) {
  Make();
  // The authors differ but are not in the sort list, so all three keys are equal and only the
  // order of arrival can decide.
  for (int i = 0; i < 3; i++) ASSERT_NO_FATAL_FAILURE(Add("same", "x" + std::to_string(i), 1));
  ASSERT_EQ(base.FormSortFields("SORTBY title"), DBERROR_NULL);
  ASSERT_EQ(base.SortRecordset(), DBERROR_NULL);
  EXPECT_EQ(base.GetSortNo(1), 1);
  EXPECT_EQ(base.GetSortNo(2), 2);
  EXPECT_EQ(base.GetSortNo(3), 3);
  EXPECT_EQ(base.GetSortNo(4), -1);
}

// Hits 3, 7, 3 on numbers 2, 5, 9 walk 2, 9, 5 in ascending key order; the
// record-number order needs no tree.
TEST_F(SortResult, CollectorByHitCount) {
  Make();
  CSortItem byHits(&base, nullptr, SORT_HITNUM);
  // Each entry pairs a record number with its hit count. Records 2 and 9 tie on 3 hits, so 2,
  // which was added first, must come out first.
  RECNO entries[] = {RECNO(2, 3), RECNO(5, 7), RECNO(9, 3)};
  // The collector is handed over as an integer, so the cast must be given the address of a
  // CSortItem.
  for (RECNO& e : entries) CSortItem::AddOneItem(reinterpret_cast<LONG_PTR>(&byHits), e);
  std::vector<DWORD> walked;
  CMemPath path(byHits.Tree().GetKeySize());
  // In this order the tree item's value is an index into Entries(), not a record number as in the
  // field sort that SortRecordset walks.
  for (BOOL ok = byHits.Tree().GetFirst(path); ok; ok = byHits.Tree().GetNext(path))
    walked.push_back(byHits.Entries()[path.CurItem()->GetValue()].m_nNo);
  EXPECT_EQ(walked, (std::vector<DWORD>{2, 9, 5}));
  CSortItem byNumber(&base, nullptr, SORT_OLDNO);
  CArray<RECNO> array;
  // Here the entries go straight to the array in the order given, and the tree stays empty.
  for (RECNO& e : entries) CSortItem::AddOneItemEx(reinterpret_cast<LONG_PTR>(&byNumber), e, &array);
  ASSERT_EQ(array.GetSize(), 3);
  EXPECT_EQ(array[2].m_nNo, 9u);
  EXPECT_EQ(byNumber.Tree().GetCount(), 0u);
  // Collecting all records is for the field sort only.
  byNumber.AddAllRecords();
  EXPECT_EQ(byNumber.Tree().GetCount(), 0u);
}

}  // namespace
