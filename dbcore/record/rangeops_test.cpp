// Record batches over positions and the position operations: loading and
// deleting ranges, writing and adding batches with their collected error
// texts and cancels, undeleting ranges, duplicating, copying, overwriting and
// moving records, setting one field over ranges, and the multi-value forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbcore/record/recbase.h"
#include "dbcore/record/recno.h"
#include "dbcore/storage/indextest_util.h"
#include "dbcore/util/longaction.h"
#include "platform/testsupport.h"

using qeltest::CIndexTestBase;
using qeltest::WalkIndex;

namespace {

enum : WORD { F_NAME = 1, F_N = 2, F_TAGS = 3, F_DAY = 4 };

class RangeOps : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    path = Path("ranges.QEF");
    ASSERT_EQ(base.Create(path.c_str(), 0, nullptr), DBERROR_NULL);
    AddField("name", 'C', 20, FIELD_FLAG_INDEX, INDEXKIND_INTERN | INDEXKIND_UNIQUE);
    AddField("n", 'I', 4, FIELD_FLAG_INDEX, INDEXKIND_EXTERN);
    AddField("tags", 'C', 30, FIELD_FLAG_MULTIVALUE, 0);
    base.GetFieldByNo(F_TAGS)->AddSplitChar(";");
    AddField("day", 'D', 8, 0, 0);
    ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
  }

  void AddField(const char* name, char type, DWORD width, DWORD flags, WORD kinds) {
    CField field;
    field.SetName(name);
    field.SetWidth(width);
    base.SetFieldType(&field, type);
    field.SetFlags(field.GetFlags() | flags);
    field.IndexType() = kinds;
    ASSERT_EQ(base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
  }

  void Fill(CRecBase& record, const std::string& name, LONG n) {
    base.InitRecord(record);
    std::string text = name;
    record.ModifyFieldStringByOrder(F_NAME, text.data(), DWORD(text.size()));
    text = std::to_string(n);
    record.ModifyFieldStringByOrder(F_N, text.data(), DWORD(text.size()));
    text = "x;y";
    record.ModifyFieldStringByOrder(F_TAGS, text.data(), DWORD(text.size()));
    text = "2001-02-03";
    record.ModifyFieldStringByOrder(F_DAY, text.data(), DWORD(text.size()));
  }

  // Records named A, B, C, ... with n = their rank.
  void AddLetters(int count) {
    for (int i = 0; i < count; ++i) {
      CRecBase record;
      Fill(record, std::string(1, char('A' + i)), i + 1);
      ASSERT_EQ(base.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << base.GetError();
    }
  }

  std::string Name(CRecBase& record) {
    const char* text = record.FieldValueByOrder(F_NAME)->GetMultiValueBuf();
    return text ? text : "";
  }

  // The names in the current order, joined.
  std::string Names() {
    std::string out;
    CRecBase record;
    for (DWORD p = 1; p <= base.GetRecCount(); ++p) {
      EXPECT_EQ(base.LoadRecByOrderTo(p, &record, 0), DBERROR_NULL) << p;
      out += Name(record);
    }
    return out;
  }

  std::string path;
  CIndexTestBase base;
};

}  // namespace

TEST_F(RangeOps, LoadingRanges) {
  AddLetters(8);
  CMoreRecord batch(&base, 0, nullptr);
  CRange empty[1];
  DWORD count = 0;
  ASSERT_EQ(base.LoadRecs(empty, count, &batch, 0, nullptr), DBERROR_NULL);
  EXPECT_EQ(batch.Count(), 0u);

  CRange ranges[] = {CRange(2, 3), CRange(6, 8)};
  count = 2;
  ASSERT_EQ(base.LoadRecs(ranges, count, &batch, 0, nullptr), DBERROR_NULL);
  ASSERT_EQ(count, 5u);
  std::string names;
  for (DWORD i = 0; i < batch.Count(); ++i) names += Name(batch[int(i)]);
  EXPECT_EQ(names, "BCFGH");

  // Cancelled after the third record: three records and the text. The
  // cancel is polled after each record; it arrives while the third loads.
  CRange all[] = {CRange(1, 8)};
  count = 1;
  class CDuringThird : public CLongAction {
   public:
    void CallBack() override {
      if (Process() == 2) SetCancel(1);
    }
  } duringThird;
  EXPECT_EQ(base.LoadRecs(all, count, &batch, 0, &duringThird), DBERROR_CANCEL);
  EXPECT_STREQ(base.GetError(), "动作被终止");
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(batch.Count(), 3u);

  // A position beyond the order ends the walk with its error.
  CRange beyond[] = {CRange(7, 12)};
  count = 1;
  EXPECT_EQ(base.LoadRecs(beyond, count, &batch, 0, nullptr), DBERROR_EOF);
  EXPECT_EQ(count, 2u);
}

TEST_F(RangeOps, DeletingRangesFromTheEnd) {
  AddLetters(8);
  CMoreRecord batch(&base, 0, nullptr);
  CRange ranges[] = {CRange(1, 2), CRange(5, 6)};
  DWORD count = 2;
  ASSERT_EQ(base.DeleteRecs(ranges, count, 0, &batch, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(count, 4u);
  ASSERT_EQ(batch.Count(), 4u);
  std::string names;
  for (DWORD i = 0; i < 4; ++i) names += Name(batch[int(i)]);
  EXPECT_EQ(names, "ABEF");  // in ascending position order
  EXPECT_EQ(Names(), "CDGH");
  // The deleted view holds them by number: restoring positions 4 and 1-2
  // of it, from the last, each at the next target position.
  CRange back[] = {CRange(1, 2), CRange(4, 4)};
  ASSERT_EQ(base.UndeleteRec(back, 2, 1, 0), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(Names(), "FBACDGH");
  EXPECT_EQ(base.m_pDelIndex->GetTotal(), 1u);
}

TEST_F(RangeOps, BatchesCollectTheTextsOfFiveFailures) {
  AddLetters(3);
  CMoreRecord batch(&base, 0, nullptr);
  ASSERT_TRUE(batch.Malloc(9));
  // Six names that are taken, three new ones.
  const char* names[] = {"A", "x1", "B", "C", "A", "x2", "B", "C", "x3"};
  for (int i = 0; i < 9; ++i) Fill(batch[i], names[i], 100 + i);
  batch.SetTrueCount(9);
  DWORD count = 0;
  EXPECT_EQ(base.AddRecords(&batch, count, 0, 0, nullptr), DBERROR_RDFIELDREP);
  EXPECT_EQ(count, 3u);
  const std::string text = base.GetError();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  EXPECT_EQ(text.substr(0, text.find('\n')), "字段name值重复");
  EXPECT_EQ(Names(), "ABCx1x2x3");
  // A batch that the base cancels after the second record stops there and
  // reports the cancel, not the failures.
  for (int i = 0; i < 9; ++i) Fill(batch[i], ("y" + std::to_string(i)).c_str(), i);
  class CAfterTwo : public CLongAction {
   public:
    void CallBack() override {
      if (++m_nSeen == 2) SetCancel(1);
    }
    int m_nSeen = 0;
  } afterTwo;
  EXPECT_EQ(base.AddRecords(&batch, count, 0, 0, &afterTwo), DBERROR_CANCEL);
  EXPECT_EQ(count, 3u);  // the cancel is polled after the record in hand
}

TEST_F(RangeOps, WritingABatchOverPositions) {
  AddLetters(5);
  CMoreRecord batch(&base, 0, nullptr);
  ASSERT_TRUE(batch.Malloc(4));
  for (int i = 0; i < 4; ++i) Fill(batch[i], "m" + std::to_string(i), 50 + i);
  batch.SetTrueCount(4);
  DWORD count = 0;
  // From two before the end: two records changed, two added at the end.
  ASSERT_EQ(base.ModifyAddRecs(&batch, count, 4, 0, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(Names(), "ABCm0m1m2m3");
  // From position 0 every record is added at the end.
  for (int i = 0; i < 4; ++i) Fill(batch[i], "z" + std::to_string(i), 70 + i);
  ASSERT_EQ(base.ModifyAddRecs(&batch, count, 0, 0, nullptr), DBERROR_NULL);
  EXPECT_EQ(Names(), "ABCm0m1m2m3z0z1z2z3");
  // The n index holds every record once.
  CFieldBase* n = base.GetFieldByNo(F_N);
  bool ok = false;
  EXPECT_EQ(WalkIndex(n->m_pIndex, base.FieldFile(n), &ok).size(), 11u);
  EXPECT_TRUE(ok);
}

TEST_F(RangeOps, PositionCopiesAndMoves) {
  AddLetters(5);
  ASSERT_EQ(base.MoveRec(3, 4, 1), DBERROR_NULL);
  EXPECT_EQ(Names(), "CDABE");
  // Copies of the records at 1 to 2 in front of them: the records copied
  // are C and D, not the copies made on the way.
  ASSERT_EQ(base.DeleteRecordByOrder(1, 0, nullptr), DBERROR_NULL);  // names are unique: make room for copies
  EXPECT_EQ(Names(), "DABE");
  WORD fields[] = {F_NAME};
  ASSERT_EQ(base.DeleteFieldIndexByNo(fields, 1), DBERROR_NULL);  // copies share their names
  ASSERT_EQ(base.CopyRec(1, 2, 1), DBERROR_NULL);
  EXPECT_EQ(Names(), "DADABE");
  ASSERT_EQ(base.DupRec(2, 3, 6), DBERROR_NULL);  // the record at 6 (E) at positions 2 and 3
  EXPECT_EQ(Names(), "DEEADABE");
  ASSERT_EQ(base.OverwriteRec(1, 2, 7), DBERROR_NULL);  // D E over B E... and past the end
  EXPECT_EQ(Names(), "DEEADADE");
  ASSERT_EQ(base.OverwriteRec(4, 5, 8), DBERROR_NULL);
  EXPECT_EQ(Names(), "DEEADADAD");
  EXPECT_EQ(base.GetTotalRec(), 9u);
}

TEST_F(RangeOps, OneFieldOverRanges) {
  AddLetters(40);
  CRange all[] = {CRange(1, 100)};
  char value[] = "7";
  ASSERT_EQ(base.DupRecField(all, 1, F_N, value), DBERROR_NULL) << base.GetError();
  CRecBase record;
  for (DWORD p = 1; p <= 40; ++p) {
    ASSERT_EQ(base.LoadRecByOrderTo(p, &record, 0), DBERROR_NULL);
    EXPECT_EQ(record.FieldValueByOrder(F_N)->GetFirstValue()->AsString(), std::string("7")) << p;
  }
  CFieldBase* n = base.GetFieldByNo(F_N);
  std::vector<qeltest::CWalkEntry> entries = WalkIndex(n->m_pIndex, base.FieldFile(n));
  ASSERT_EQ(entries.size(), 40u);
  EXPECT_EQ(entries.front().keys[0], qeltest::LongKeyBytes(7));
  EXPECT_EQ(entries.back().keys[0], qeltest::LongKeyBytes(7));
  EXPECT_EQ(base.DupRecField(all, 1, 99, value), DBERROR_FIELDNOTEXIST);
}

TEST_F(RangeOps, MultiValueForms) {
  CRecBase record;
  Fill(record, "M", 5);
  CRDField* tags = record.FieldValueByOrder(F_TAGS);
  ASSERT_EQ(tags->GetValueCount(), 2);
  CRecBase merged;
  base.MergeMultiValues(&merged, &record);
  CRDField* joined = merged.FieldValueByOrder(F_TAGS);
  ASSERT_EQ(joined->GetValueCount(), 1);
  EXPECT_STREQ(joined->GetFirstValue()->AsString(), "x;y");
  EXPECT_EQ(tags->GetValueCount(), 2);  // the source keeps its values
  base.Split2MultiValues(&merged);
  EXPECT_EQ(merged.FieldValueByOrder(F_TAGS)->GetValueCount(), 2);
  // Numbers and dates are left as they are.
  EXPECT_STREQ(merged.FieldValueByOrder(F_N)->GetFirstValue()->AsString(), "5");
  EXPECT_STREQ(merged.FieldValueByOrder(F_DAY)->GetMultiValueBuf(), record.FieldValueByOrder(F_DAY)->GetMultiValueBuf());
  base.Split2MultiValues(nullptr);
  base.MergeMultiValues(nullptr, &record);
}

TEST_F(RangeOps, ViewsOfTheOrder) {
  AddLetters(4);
  CRecBase record;
  ASSERT_EQ(base.SetSortType(0, 1, -1, 0), DBERROR_NULL);
  ASSERT_EQ(base.LoadRecByOrderTo(1, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Name(record), "D");
  ASSERT_EQ(base.DeleteRecordByOrder(1, 0, nullptr), DBERROR_NULL);  // D
  ASSERT_EQ(base.DeleteRecordByNo(1, 0, nullptr), DBERROR_NULL);     // A
  // The deleted view counts forwards whatever the order was.
  ASSERT_EQ(base.SetSortType(SORT_DELETE, 1, -1, 0), DBERROR_NULL);
  EXPECT_FALSE(base.Decrease());
  ASSERT_EQ(base.GetRecCount(), 2u);
  ASSERT_EQ(base.LoadRecByOrderTo(1, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Name(record), "A");
  ASSERT_EQ(base.LoadRecByOrderTo(2, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Name(record), "D");
  // Restoring one record from the deleted view shrinks the view.
  ASSERT_EQ(base.UndeleteRec(DWORD(1), DWORD(0), DWORD(0)), DBERROR_NULL);
  EXPECT_EQ(base.GetRecCount(), 1u);
  ASSERT_EQ(base.SetSortType(SORT_CURNO, 0, -1, 0), DBERROR_NULL);
  EXPECT_EQ(Names(), "BCA");
  // The field order without its index is refused.
  EXPECT_EQ(base.SetSortType(SORT_FIELD, -1, -1, F_TAGS), DBERROR_INDEX);
}

TEST_F(RangeOps, OneFieldLoadedAgain) {
  AddLetters(3);
  CRecBase record;
  ASSERT_EQ(base.LoadRecByNoTo(2, &record, 0), DBERROR_NULL);
  std::string text = "changed";
  record.ModifyFieldStringByOrder(F_NAME, text.data(), DWORD(text.size()));
  text = "p;q;r";
  record.ModifyFieldStringByOrder(F_TAGS, text.data(), DWORD(text.size()));
  ASSERT_EQ(record.LoadRecField(F_NAME, 0), DBERROR_NULL);
  EXPECT_EQ(Name(record), "B");
  // One value of a multi-valued field: the others and the chain stay.
  CRDField* tags = record.FieldValueByOrder(F_TAGS);
  ASSERT_EQ(tags->GetValueCount(), 3);
  ASSERT_EQ(record.LoadRecField(tags->GetFirstValue()), DBERROR_NULL);
  EXPECT_STREQ(tags->GetFirstValue()->AsString(), "x");
  EXPECT_STREQ(tags->GetValueAt(1)->AsString(), "q");
  EXPECT_EQ(tags->GetValueCount(), 3);
  ASSERT_EQ(record.LoadRecField(F_TAGS, 0), DBERROR_NULL);
  EXPECT_EQ(record.FieldValueByOrder(F_TAGS)->GetValueCount(), 2);
  EXPECT_EQ(record.LoadRecField(77, 0), DBERROR_RDFIELDMISS);
  EXPECT_EQ(record.LoadRecField(F_TAGS, 9), DBERROR_RDFIELDMISS);
}
