// The record operations that pick their records by an expression: the
// uniqueness rules, field lists, the room of the batch and the failures, as
// one table over a small native base.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/qbase.h"
#include "platform/testsupport.h"

namespace {

// Runs the add, modify, delete and load calls that take an expression against a small base on
// disk, and compares the return code, an optional error text, a detail string and the content
// afterwards. SetUp creates the base and fills it through Add, which in turn uses Fill; All reads
// it back as one line, so a case states its expected result as plain text. The table test rebuilds
// the base before each case, so the cases do not depend on their order. The second test reopens
// the same file read-only, so that records match but cannot be deleted.
class RecordsByExpression : public qeltest::TempDirTest {
 public:
  // Records (name, age): a1/1, b2/2, c3/2, d4/3, e5/3, f6/3, each name once.
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    ASSERT_EQ(base.Create(Path("people.QEF").c_str(), 0, nullptr), DBERROR_NULL);
    const struct {
      const char* name;
      char type;
      DWORD width;
    } fields[] = {{"NAME", 'C', 12}, {"AGE", 'N', 4}};
    for (const auto& f : fields) {
      CField field;
      field.SetName(f.name);
      field.SetWidth(f.width);
      base.SetFieldType(&field, f.type);
      field.Index(1);
      ASSERT_EQ(base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
    }
    ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
    const int ages[] = {1, 2, 2, 3, 3, 3};
    // The name joins a letter and a digit from the same index, so i = 3 gives "d4" with ages[3] =
    // 3.
    for (int i = 0; i < 6; i++) ASSERT_EQ(Add(std::string(1, char('a' + i)) + std::to_string(i + 1), ages[i]), DBERROR_NULL);
  }
  // SetUp leaves out the expression and gets a plain add; the add-unique cases pass one and go
  // through AddRecordUnique instead.
  DBERROR Add(const std::string& name, int age, const char* unique = nullptr) {
    CRecBase record;
    Fill(record, name, age);
    return unique ? base.AddRecordUnique(unique, &record, 0) : base.AddRecordByOrder(0, &record, 0);
  }
  // An empty name or a negative age leaves that field as InitRecord made it. The modify cases rely
  // on this: they pass "" and expect the stored name to survive, as when a1/1 becomes a1/9.
  void Fill(CRecBase& record, const std::string& name, int age) {
    base.InitRecord(record);
    if (!name.empty()) record.ModifyFieldStringByOrder(1, const_cast<char*>(name.c_str()), DWORD(name.size()));
    if (age >= 0) {
      const std::string a = std::to_string(age);
      record.ModifyFieldStringByOrder(2, const_cast<char*>(a.c_str()), DWORD(a.size()));
    }
  }
  // "name/age" of every record in order.
  std::string All() {
    std::string out;
    // Record numbers start at 1 and run up to and including GetTotalRec; each pass loads into a
    // fresh record, so nothing carries over.
    for (DWORD p = 1; p <= base.GetTotalRec(); p++) {
      CRecBase r;
      base.InitRecord(r);
      base.LoadRecByOrderTo(p, &r, 0);
      const CRDFieldContent* n = r.FieldValueByOrder(1)->GetFirstValue();
      const CRDFieldContent* a = r.FieldValueByOrder(2)->GetFirstValue();
      out += std::string(n->AsString() ? n->AsString() : "", n->GetLength()) + "/" +
             std::string(a->AsString() ? a->AsString() : "", a->GetLength()) + " ";
    }
    return out;
  }

  CQBase base;
};

// Expected content for the cases that must change nothing. The closing blank is there because All
// adds one after each record.
const char ALL6[] = "a1/1 b2/2 c3/2 d4/3 e5/3 f6/3 ";

TEST_F(RecordsByExpression, Table) {
  struct Case {
    const char* what;
    // The detail string arrives empty, so a case that does not write to it expects "".
    std::function<DBERROR(RecordsByExpression&, std::string& detail)> act;
    DBERROR code;
    const char* error;  // null: not checked
    const char* detail;
    const char* after;
  };
  const Case cases[] = {
      {"add unique: a match refuses", [](auto& t, std::string&) { return t.Add("a1", 9, "NAME = 'a1'"); },
       DBERROR_RECALREADYEXIST, nullptr, "", ALL6},
      {"add unique: no match adds", [](auto& t, std::string&) { return t.Add("g7", 4, "NAME = 'g7'"); },
       DBERROR_NULL, nullptr, "", "a1/1 b2/2 c3/2 d4/3 e5/3 f6/3 g7/4 "},
      {"add unique: a bad expression", [](auto& t, std::string&) { return t.Add("g7", 4, "NAME = = "); },
       DBERROR_EXPRESSION, nullptr, "", ALL6},
      {"modify unique: two matches change nothing",
       [](auto& t, std::string&) {
         // b2 and c3 both have age 2, which makes the match ambiguous; the call must refuse and
         // leave both as they are.
         CRecBase r;
         t.Fill(r, "", 9);
         return t.base.ModifyRecordUnique("AGE = 2", &r, 0);
       },
       DBERROR_RECALREADYEXIST, nullptr, "", ALL6},
      {"modify unique: none",
       [](auto& t, std::string&) {
         CRecBase r;
         t.Fill(r, "", 9);
         return t.base.ModifyRecordUnique("AGE = 8", &r, 0);
       },
       DBERROR_RECNOTEXIST, nullptr, "", ALL6},
      {"modify unique: the one",
       [](auto& t, std::string&) {
         CRecBase r;
         t.Fill(r, "", 9);
         return t.base.ModifyRecordUnique("AGE = 1", &r, 0);
       },
       DBERROR_NULL, nullptr, "", "a1/9 b2/2 c3/2 d4/3 e5/3 f6/3 "},
      {"modify all matches",
       [](auto& t, std::string& detail) {
         CRecBase r;
         t.Fill(r, "", 7);
         DWORD count = 0;
         DBERROR e = t.base.ModifyRecs("AGE = 3", &r, count, 0);
         // The detail would gain " marked" if the caller's own value still carried the modify mark
         // after the call; the expected "3" demands that it does not.
         detail = std::to_string(count) + (r.FieldValueByOrder(2)->GetFirstValue()->IsModify() ? " marked" : "");
         return e;
       },
       DBERROR_NULL, nullptr, "3", "a1/1 b2/2 c3/2 d4/7 e5/7 f6/7 "},
      {"delete all matches",
       [](auto& t, std::string& detail) {
         DWORD count = 0;
         DBERROR e = t.base.DeleteRecs("AGE = 2", count, 0);
         detail = std::to_string(count);
         return e;
       },
       DBERROR_NULL, nullptr, "2", "a1/1 d4/3 e5/3 f6/3 "},
      {"delete: nothing matches",
       [](auto& t, std::string& detail) {
         // Starts at 9 so that the expected "0" can only come from the call writing the count.
         DWORD count = 9;
         DBERROR e = t.base.DeleteRecs("AGE = 8", count, 0);
         detail = std::to_string(count);
         return e;
       },
       DBERROR_NULL, nullptr, "0", ALL6},
      {"load with a field list",
       [](auto& t, std::string& detail) {
         CMoreRecord batch(nullptr, 0, nullptr);
         DBERROR e = t.base.LoadRecs("AGE = 3", batch, "NAME", 0);
         detail = std::to_string(batch.Count());
         for (DWORD i = 0; i < batch.Count(); i++) {
           // With the list "NAME" the loaded record holds that one field at order 1; a "+" after a
           // name would betray extra fields, and a "?" a missing one.
           CRDField* name = batch[int(i)].FieldValueByOrder(1);
           detail += std::string(" ") + (name ? name->GetFirstValue()->AsString() : "?") +
                     (batch[int(i)].GetFieldCount() == 1 ? "" : "+");
         }
         return e;
       },
       DBERROR_NULL, nullptr, "3 d4 e5 f6", ALL6},
      {"load into a batch with room for two",
       [](auto& t, std::string& detail) {
         CMoreRecord batch(nullptr, 0, nullptr);
         // Five records have an age above 1, b2 to f6, but the batch has room for two. The load
         // must stop there without an error and keep the first two, so batch[1] is c3.
         batch.Malloc(2);
         DBERROR e = t.base.LoadRecs("AGE > 1", batch, nullptr, 0);
         detail = std::to_string(batch.Count()) + " " + batch[1].FieldValueByOrder(1)->GetFirstValue()->AsString();
         return e;
       },
       DBERROR_NULL, nullptr, "2 c3", ALL6},
      {"load: no match empties the batch",
       [](auto& t, std::string& detail) {
         CMoreRecord batch(nullptr, 0, nullptr);
         batch.Malloc(4);
         // Makes the batch claim four records beforehand, so a load that left the old count in
         // place would show 4.
         batch.SetTrueCount(4);
         DBERROR e = t.base.LoadRecs("AGE = 8", batch, "", 0);
         detail = std::to_string(batch.Count());
         return e;
       },
       DBERROR_NULL, nullptr, "0", ALL6},
      {"load: an unknown field name",
       [](auto& t, std::string&) {
         CMoreRecord batch(nullptr, 0, nullptr);
         return t.base.LoadRecs("AGE = 3", batch, "NAME,WHO", 0);
       },
       DBERROR_EXPRESSION, "不能识别的符号[WHO]", "", ALL6},
  };
  for (const Case& c : cases) {
    // Each case on the same six records.
    base.Close(0);
    // gtest calls SetUp and TearDown once around the whole test, so the loop repeats the pair
    // itself for each row. The base member outlives the rows, which is why it is closed first.
    TearDown();
    SetUp();
    std::string detail;
    EXPECT_EQ(c.act(*this, detail), c.code) << c.what << ": " << base.GetError();
    if (c.error) {
      EXPECT_STREQ(base.GetError(), c.error) << c.what;
    }
    EXPECT_EQ(detail, c.detail) << c.what;
    EXPECT_EQ(All(), c.after) << c.what;
  }
}

// Records that fail inside a walk are reported with their texts; the count
// stays the number matched.
TEST_F(RecordsByExpression, FailuresInAWalkAreReported) {
  ASSERT_EQ(base.Close(0), DBERROR_NULL);
  ASSERT_EQ(base.Open(Path("people.QEF").c_str(), DB_OPEN_READONLY, nullptr, nullptr), DBERROR_NULL);
  DWORD count = 0;
  EXPECT_EQ(base.DeleteRecs("AGE = 3", count, 0), DBERROR_UNKNOWN);
  EXPECT_EQ(count, 3u);
  EXPECT_STREQ(base.GetError(), "文件是只读的\n文件是只读的\n文件是只读的\n");
  EXPECT_EQ(All(), ALL6);
}

}  // namespace
