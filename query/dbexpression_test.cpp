// Search expressions over a base: analysis messages, the conjunctive form
// and its cap, the edge cases of a search, field lists, the listing of index
// values and the base's full-text search.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "query/dbexptest_util.h"

namespace {

using qeltest::CPersonModel;

// Whole words only, with blanks as the separators: the padding lets the first and last word match,
// while "ab" is not found in "abc".
bool HasWord(const std::string& body, const std::string& word) {
  return (" " + body + " ").find(" " + word + " ") != std::string::npos;
}

// The people and the base built from them are made once and shared by the tests of the suite, so a
// test must leave both as it found them. The tests compare a search of the base with a filter over
// the same people in memory.
class DBExpressionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A fixed count and seed, so the expected values do not change between runs.
    s_people = new std::vector<CPersonModel>(qeltest::MakePeople(400, 29));
    s_built = new qeltest::CPeopleBase(*s_people);
  }
  static void TearDownTestSuite() {
    // Taken down in the reverse order of creation, since the base was built from the people.
    delete s_built;
    delete s_people;
    s_built = nullptr;
    s_people = nullptr;
  }
  CQBase& Base() { return s_built->Base(); }
  const std::vector<CPersonModel>& People() { return *s_people; }
  // The expected answer: live people passing the filter, in the order of the list. The comparisons
  // with a search result rely on that being ascending record number.
  std::vector<DWORD> Where(const std::function<bool(const CPersonModel&)>& f) {
    std::vector<DWORD> out;
    for (const CPersonModel& p : People())
      if (!p.deleted && f(p)) out.push_back(p.no);
    return out;
  }
  // Analyses and searches; the numbers found.
  std::vector<DWORD> Search(const char* text, CRecNoSet* restrict = nullptr, CDBExpression* into = nullptr) {
    CDBExpression local(&Base());
    // With `into` the caller keeps the analysed expression and can look at its groups and counters
    // afterwards; otherwise a local one serves for the call.
    CDBExpression& exp = into ? *into : local;
    exp.AttachDB(&Base());
    CExpressError error;
    // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_EQ(exp.Analyse(text, &error), 1) << text << ": " << (const char*)error.GetMessage();
    CRecNoSet result;
    CString terms;
    EXPECT_EQ(exp.Search(terms, result, restrict), DBERROR_NULL) << text;
    return qeltest::Numbers(result);
  }

  static std::vector<CPersonModel>* s_people;
  static qeltest::CPeopleBase* s_built;
};

std::vector<CPersonModel>* DBExpressionTest::s_people = nullptr;
qeltest::CPeopleBase* DBExpressionTest::s_built = nullptr;

// Every analysis message with its position; positions in the conditions
// count from the first byte after the FULLTEXT part and its set operator.
TEST_F(DBExpressionTest, AnalysisMessages) {
  // The position is compared for failing rows only and the set operator for successful ones, so
  // the zeros in the other rows are fillers. In the row with AND NOSUCH, the position 7 is the
  // blank after AND plus the six letters of the name.
  struct Row {
    const char* text;
    int ok;
    const char* message;
    int position;
    int setOpr;
  } rows[] = {
      {"", 1, "", 0, DBEXP_SET_OR},
      {"   ", 0, "表达式没有包含任何东西", 3, 0},
      {"FULLTEXT 'abc'", 0, "TEXTINDEX后面缺少=", 0, 0},
      {"FULLTEXT = abc", 0, "TEXTINDEX后面缺少'", 0, 0},
      {"FULLTEXT = 'abc", 0, "TEXTINDEX后面缺少'", 0, 0},
      {"FULLTEXT = ''", 0, "TEXTINDEX后面缺少查询表达式", 0, 0},
      {"FULLTEXT='abc' XOR AGE = 1", 0, "缺少集合运算符AND/OR/SUB/INVSUB", 0, 0},
      {"FULLTEXT='abc' AND NOSUCH = 1", 0, "变量[NOSUCH]没有定义", 7, 0},
      {"NOSUCH = 1", 0, "变量[NOSUCH]没有定义", 6, 0},
      {"AGE = 'x'", 0, "类型不匹配", 9, 0},
      {"FULLTEXT='abc'", 1, "", 0, DBEXP_SET_OR},
      {"FULLTEXT='abc' AND", 1, "", 0, DBEXP_SET_AND},
      {"fulltext='abc' sub AGE = 1", 1, "", 0, DBEXP_SET_SUB},
      {"FULLTEXT='abc' INVSUB AGE = 1", 1, "", 0, DBEXP_SET_INVSUB},
      {"FULLTEXT='abc' OR age = 1", 1, "", 0, DBEXP_SET_OR},
  };
  for (const Row& row : rows) {
    CDBExpression exp(&Base());
    CExpressError error;
    EXPECT_EQ(exp.Analyse(row.text, &error), row.ok) << row.text;
    // Also checked for rows that succeed: they must leave the message empty.
    EXPECT_STREQ((const char*)error.GetMessage(), row.message) << row.text;
    if (!row.ok) {
      EXPECT_EQ(error.GetPosition(), row.position) << row.text;
    }
    if (row.ok) {
      EXPECT_EQ(exp.GetSetOpr(), row.setOpr) << row.text;
    }
  }
  // Without a base only the FULLTEXT part is checked; its text stays.
  CDBExpression bare;
  // The unknown field passes because there is no base to look it up in. The null error pointer
  // shows that a caller may do without the details.
  EXPECT_EQ(bare.Analyse("FULLTEXT='a b' AND NOSUCH = 1", nullptr), 1);
  EXPECT_STREQ((const char*)bare.m_strFullText, "a b");
  // The set operator belongs to the part that is checked without a base, so a wrong one still
  // fails.
  EXPECT_EQ(bare.Analyse("FULLTEXT='a' XOR", nullptr), 0);
}

// (A AND B) OR C gives {A, C} and {B, C}; groups go to the index or the scan
// lists; a condition shared by two groups is searched once.
TEST_F(DBExpressionTest, ConjunctiveForm) {
  CDBExpression exp(&Base());
  // OR is distributed over the AND: the groups are {NAME, TAGS} and {AGE, TAGS}. A record must
  // fulfil one condition of both groups, which is the same as the original expression.
  std::vector<DWORD> got = Search("(NAME = 'ab' AND AGE = 20) OR TAGS = 't1'", nullptr, &exp);
  ASSERT_EQ(exp.IndexGroups().GetCount(), 2);
  EXPECT_EQ(exp.ScanGroups().GetCount(), 0);
  CAndItem* first = static_cast<CAndItem*>(exp.IndexGroups().GetHead());
  CAndItem* second = static_cast<CAndItem*>(exp.IndexGroups().GetTail());
  ASSERT_EQ(first->GetCount(), 2);
  ASSERT_EQ(second->GetCount(), 2);
  // Compares node addresses, not contents. The groups do not own their conditions, so one node can
  // stand in both, and its result can serve both.
  EXPECT_EQ(first->GetTail(), second->GetTail()) << "the same condition node in both groups";
  EXPECT_NE(first->GetHead(), second->GetHead());
  EXPECT_EQ(exp.GetIndexSearchCount(), 3) << "three conditions, the shared one searched once";
  auto hasTag = [](const CPersonModel& p, const char* t) {
    return std::find(p.tags.begin(), p.tags.end(), t) != p.tags.end();
  };
  // NAME ignores case and is compared that way here too; tags are compared exactly.
  EXPECT_EQ(got, Where([&](const CPersonModel& p) {
              return (strcasecmp(p.name.c_str(), "ab") == 0 && p.age == 20) || hasTag(p, "t1");
            }));

  CDBExpression mixed(&Base());
  // A plain OR forms a single group. CITY has no index, so the indexed NAME condition is tested on
  // records along with it.
  Search("NAME = 'ab' OR CITY = 'bj'", nullptr, &mixed);
  EXPECT_EQ(mixed.IndexGroups().GetCount(), 0);
  EXPECT_EQ(mixed.ScanGroups().GetCount(), 1) << "one condition without index sends the group to the scan";
  CDBExpression both(&Base());
  // AND keeps the conditions in separate groups, so AGE can use its index although CITY has to be
  // tested on records.
  got = Search("AGE = 20 AND CITY = 'bj'", nullptr, &both);
  EXPECT_EQ(both.IndexGroups().GetCount(), 1);
  EXPECT_EQ(both.ScanGroups().GetCount(), 1);
  EXPECT_EQ(got, Where([](const CPersonModel& p) { return p.age == 20 && p.city == "bj"; }));
  CObList fields;
  both.GetUsedFields(fields);
  // AGE and CITY, gathered from the index group and the scan group together, since no list of
  // groups is passed.
  EXPECT_EQ(fields.GetCount(), 2);
}

// (A1 AND B1) OR ... OR (A13 AND B13) needs 8,192 groups: refused at once;
// twelve pairs (4,096) still search.
TEST_F(DBExpressionTest, ConjunctiveFormCap) {
  // Builds n pairs joined by OR. Each further pair doubles the number of groups, as every group so
  // far is combined with either side of the new pair: n pairs give 2 to the power of n.
  auto pairs = [](int n) {
    std::string text;
    for (int i = 1; i <= n; ++i)
      text += std::string(i > 1 ? " OR " : "") + "(AGE = " + std::to_string(i) + " AND AGE < 100)";
    return text;
  };
  CDBExpression thirteen(&Base());
  CExpressError error;
  EXPECT_EQ(thirteen.Analyse(pairs(13).c_str(), &error), 0);
  EXPECT_STREQ((const char*)error.GetMessage(), "条件展开后的组数超过4096个");
  // A refused expression must not leave part of its groups behind.
  EXPECT_EQ(thirteen.IndexGroups().GetCount(), 0);
  CDBExpression twelve(&Base());
  std::vector<DWORD> got = Search(pairs(12).c_str(), nullptr, &twelve);
  // Exactly the limit, which is still allowed.
  EXPECT_EQ(twelve.IndexGroups().GetCount(), 4096);
  // Two conditions for each of the 12 pairs. They appear in thousands of groups, yet each is
  // searched once.
  EXPECT_EQ(twelve.GetIndexSearchCount(), 24);
  // AGE < 100 holds for any age from 1 to 12, so the equalities alone decide what is expected.
  EXPECT_EQ(got, Where([](const CPersonModel& p) { return p.age >= 1 && p.age <= 12; }));
  // The limit is a setting.
  CDBExpression::SetMaxGroups(3);
  CDBExpression small(&Base());
  // Two pairs need 2 x 2 = 4 groups, one more than the limit just set.
  EXPECT_EQ(small.Analyse("(AGE = 1 AND AGE = 2) OR (AGE = 3 AND AGE = 4)", &error), 0);
  EXPECT_STREQ((const char*)error.GetMessage(), "条件展开后的组数超过3个");
  // The limit is shared by all expressions in the process. Left at 3 it would make later tests
  // fail, so it goes back to the setting.
  CDBExpression::SetMaxGroups(0);
  // Holds as long as the library's profile sets no other limit.
  EXPECT_EQ(CDBExpression::GetMaxGroups(), DBEXP_DEFAULT_MAX_GROUPS);
}

// The edge cases of a search, one table.
TEST_F(DBExpressionTest, EdgeCases) {
  // The inner lambda keeps the pointer and not the text, which works because string literals live
  // as long as the program.
  auto word = [](const char* w) { return [w](const CPersonModel& p) { return HasWord(p.body, w); }; };
  struct Row {
    const char* text;
    std::function<bool(const CPersonModel&)> want;
  } rows[] = {
      {"FULLTEXT='abc'", word("abc")},
      {"FULLTEXT='abc' SUB AGE = 20", [](const CPersonModel& p) { return p.age == 20 && !HasWord(p.body, "abc"); }},
      {"FULLTEXT='abc' INVSUB AGE < 30", [](const CPersonModel& p) { return p.age >= 30 && HasWord(p.body, "abc"); }},
      {"'abc' NOTIN BODY", [](const CPersonModel& p) { return !HasWord(p.body, "abc"); }},
      {"'abc def' IN BODY", [](const CPersonModel& p) { return p.body.find("abc def") != std::string::npos; }},
      // Operators, qualifiers and wildcards in the constant are plain text.
      {"'abc/fld=9 OR def' IN BODY", [](const CPersonModel&) { return false; }},
      {"'ab*' IN BODY", [](const CPersonModel&) { return false; }},
      // Multi-valued fields: any value; two variables in every combination;
      // one field twice ranges over its values independently.
      {"TAGS = 't1'", [](const CPersonModel& p) { return std::count(p.tags.begin(), p.tags.end(), "t1") > 0; }},
      {"NUMS + NUMS = 7",
       [](const CPersonModel& p) {
         // Both loops run over all values, so a number may be paired with itself. A record without
         // numbers cannot match: its sum would be 0, not 7.
         for (int a : p.nums)
           for (int b : p.nums)
             if (a + b == 7) return true;
         return false;
       }},
      {"AGE + NUMS = 30",
       [](const CPersonModel& p) {
         // An empty NUMS counts as 0, which leaves the age to reach 30 by itself.
         if (p.nums.empty()) return p.age == 30;
         for (int a : p.nums)
           if (p.age + a == 30) return true;
         return false;
       }},
      {"NUMS > 15 AND NUMS < 3",
       [](const CPersonModel& p) {
         // The two conditions may be met by different values: the numbers 1 and 20 fulfil both,
         // though neither does alone. An empty field counts as 0, which is below 3 but not above
         // 15, so `lo` starts true and the record still does not match.
         bool hi = false, lo = p.nums.empty();
         for (int a : p.nums) hi = hi || a > 15, lo = lo || a < 3;
         return hi && lo;
       }},
      // A no-case field through its index and a wildcard.
      {"NAME = 'AB*'", [](const CPersonModel& p) { return p.name.size() >= 2 && strncasecmp(p.name.c_str(), "ab", 2) == 0; }},
  };
  for (const Row& row : rows) EXPECT_EQ(Search(row.text), Where(row.want)) << row.text;

  // FULLTEXT alone carries the hit counts of the full-text search.
  {
    CDBExpression exp(&Base());
    ASSERT_EQ(exp.Analyse("FULLTEXT='abc'", nullptr), 1);
    CRecNoSet result;
    CString terms;
    ASSERT_EQ(exp.Search(terms, result, nullptr), DBERROR_NULL);
    EXPECT_STREQ((const char*)terms, "abc  ");
    // A found record has at least one hit, so the hits cannot be fewer than the records.
    EXPECT_GE(result.GetHitNum(), result.GetCount());
  }
  // No hits under AND and INVSUB: 0 at once, the result as the caller gave it.
  for (const char* text : {"FULLTEXT='zzz' AND AGE = 20", "FULLTEXT='zzz' INVSUB AGE = 20"}) {
    CDBExpression exp(&Base());
    ASSERT_EQ(exp.Analyse(text, nullptr), 1);
    CRecNoSet result, restrict;
    // A number far above the 400 records of the base, so it can have come only from the caller. It
    // shows that the early return neither empties nor extends the result.
    result.AddNo(RECNO(77777, 1, 0));
    restrict.AddNo(RECNO(3, 1, 0));
    CString terms;
    EXPECT_EQ(exp.Search(terms, result, &restrict), DBERROR_NULL);
    EXPECT_EQ(qeltest::Numbers(result), std::vector<DWORD>{77777}) << text;
    // This early return leaves the restricting set alone too, unlike the search with conditions
    // tested next.
    EXPECT_EQ(restrict.GetCount(), 1u) << text;
  }
  // With conditions the caller's restricting set comes back empty.
  {
    std::vector<DWORD> allowed = Where([](const CPersonModel& p) { return p.no % 3 == 0; });
    CRecNoSet restrict;
    qeltest::Fill(restrict, allowed);
    // CITY has no index, so the OR forms one group that is tested on records; the restriction has
    // to take effect on that road.
    std::vector<DWORD> got = Search("AGE < 30 OR CITY = 'sh'", &restrict);
    EXPECT_EQ(restrict.GetCount(), 0u);
    EXPECT_EQ(got, Where([](const CPersonModel& p) { return p.no % 3 == 0 && (p.age < 30 || p.city == "sh"); }));
  }
}

// A FULLTEXT part on a base without full-text index: with AND nothing, with
// OR the conditions' records. A field index that cannot be opened: the
// condition yields nothing and the base says why.
TEST(DBExpressionBases, WithoutTextIndexAndLostIndexFile) {
  std::vector<CPersonModel> people = qeltest::MakePeople(200, 7);
  // The second argument leaves the full-text index out; the field indexes are still built, as the
  // searches on AGE below need them.
  qeltest::CPeopleBase built(people, false);
  ASSERT_TRUE(built.Ok());
  auto search = [&](const char* text) {
    CDBExpression exp(&built.Base());
    EXPECT_EQ(exp.Analyse(text, nullptr), 1) << text;
    CRecNoSet result;
    CString terms;
    // A missing index does not make Search fail. Each call in this test must return DBERROR_NULL,
    // the one with the lost file included.
    EXPECT_EQ(exp.Search(terms, result, nullptr), DBERROR_NULL) << text;
    return qeltest::Numbers(result);
  };
  std::vector<DWORD> young;
  for (const CPersonModel& p : people)
    if (!p.deleted && p.age < 20) young.push_back(p.no);
  // No full-text hits means an empty set, and AND with an empty set is empty whatever the ages
  // are.
  EXPECT_EQ(search("FULLTEXT='abc' AND AGE < 20"), std::vector<DWORD>{});
  EXPECT_EQ(search("FULLTEXT='abc' OR AGE < 20"), young);
  CString head;
  built.Base().GetIndexHead(head);
  CString name;
  // Forms the file name from the base's index head and the number of the AGE field, so the test
  // touches the very file the search will want to open.
  CFieldBase::FormIndexName(head, qeltest::F_AGE, name);
  ASSERT_TRUE(std::filesystem::exists((const char*)name)) << (const char*)name;
  // Renamed and not deleted, so that it can be put back below.
  std::filesystem::rename((const char*)name, std::string((const char*)name) + ".away");
  EXPECT_EQ(search("AGE < 20"), std::vector<DWORD>{});
  // The search itself reported success, so the base's error text is where the cause can be seen.
  EXPECT_STREQ(built.Base().GetError(), (std::string("不能打开索引文件:") + (const char*)name).c_str());
  std::filesystem::rename(std::string((const char*)name) + ".away", (const char*)name);
  // The same open base finds the records again, so a failed opening must not be remembered as
  // permanent.
  EXPECT_EQ(search("AGE < 20"), young);
}

// A text field of no width (variable length) or one too wide for a key has
// no key form: its values compare whole, as a width-40 field compares the
// same short values, and a value longer than a key is not cut.
TEST(DBExpressionBases, TextFieldsWithoutKeyWidthCompareWholeValues) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/qel_wide_XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  // 281 bytes that differ from the second text in the last byte only. A comparison that stopped at
  // 256 bytes would take the two for equal.
  const std::string longText = std::string(280, 'x') + "y";
  const std::string longText2 = std::string(280, 'x') + "z";
  // The position in this list, counted from 1, is the record number the expectations below use;
  // the two long texts are records 7 and 8.
  const std::vector<std::string> values = {"b", "a", "bb", " b ", "c", "", longText, longText2};
  {
    // The inner block ends the writing base before the file is opened again read-only, so the
    // searches work on what was saved.
    CQBase base;
    ASSERT_EQ(base.Create((std::string(folder) + "/w.QEF").c_str(), 0, nullptr), DBERROR_NULL);
    base.AddField("narrow", 'C', 40, 0, 1);
    base.AddField("title", 'C', 0, 0, 1);
    base.AddField("wide", 'C', 300, 0, 1);
    ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
    for (const std::string& v : values) {
      CRecBase record;
      base.InitRecord(record);
      // The narrow field gets the first 40 bytes, which makes its values for records 7 and 8 the
      // same. The comparisons between fields below therefore use conditions that treat those two
      // records alike.
      const std::string shortForm = v.substr(0, 40);
      // Fields are addressed by their order, counted from 1, as they were added above.
      record.ModifyFieldStringByOrder(1, const_cast<char*>(shortForm.c_str()), DWORD(shortForm.size()));
      record.ModifyFieldStringByOrder(2, const_cast<char*>(v.c_str()), DWORD(v.size()));
      record.ModifyFieldStringByOrder(3, const_cast<char*>(v.c_str()), DWORD(v.size()));
      ASSERT_EQ(base.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << base.GetError();
    }
    ASSERT_EQ(base.Close(0), DBERROR_NULL);
  }
  CQBase base;
  ASSERT_EQ(base.Open((std::string(folder) + "/w.QEF").c_str(), DB_OPEN_READONLY, nullptr, nullptr), DBERROR_NULL);
  auto search = [&](const std::string& text) {
    CDBExpression exp(&base);
    CExpressError error;
    EXPECT_EQ(exp.Analyse(text.c_str(), &error), 1) << text << ": " << (const char*)error.GetMessage();
    CRecNoSet result;
    CString terms;
    EXPECT_EQ(exp.Search(terms, result, nullptr), DBERROR_NULL) << text << ": " << base.GetError();
    return qeltest::Numbers(result);
  };
  // Records 1 "b" and 4 " b " (blanks around a value are not part of it).
  EXPECT_EQ(search("title = 'b'"), (std::vector<DWORD>{1, 4}));
  EXPECT_EQ(search("wide = 'b'"), (std::vector<DWORD>{1, 4}));
  EXPECT_EQ(search("narrow = 'b'"), (std::vector<DWORD>{1, 4}));
  for (const char* condition : {"= 'b*'", "<> 'b'", "> 'a'", "<= 'bb'", "= '?'", "BETWEEN 'a' AND 'b*'"}) {
    SCOPED_TRACE(condition);
    // The narrow field's answer serves as the expectation for the two fields without a key form.
    const std::vector<DWORD> narrow = search(std::string("narrow ") + condition);
    // Two empty answers would agree without proving anything, so the condition must find some
    // record.
    EXPECT_FALSE(narrow.empty());
    EXPECT_EQ(search(std::string("title ") + condition), narrow);
    EXPECT_EQ(search(std::string("wide ") + condition), narrow);
  }
  // Past 256 bytes the values still differ.
  for (const char* field : {"title", "wide"}) {
    SCOPED_TRACE(field);
    // Records 7 and 8 share 280 bytes; the last one, 'y' against 'z', decides. Equality therefore
    // finds 7 and "greater" finds 8, while 280 x's with "*" find both.
    EXPECT_EQ(search(std::string(field) + " = '" + longText + "'"), std::vector<DWORD>{7});
    EXPECT_EQ(search(std::string(field) + " > '" + longText + "'"), std::vector<DWORD>{8});
    EXPECT_EQ(search(std::string(field) + " = '" + std::string(280, 'x') + "*'"), (std::vector<DWORD>{7, 8}));
  }
  base.Close(0);
  std::error_code ec;
  // The form with an error code does not throw, so a failed clean-up cannot fail the test.
  std::filesystem::remove_all(folder, ec);
}

// Field lists: names, separators, SORTBY with the last key deciding, widths.
TEST(DBExpressionFields, FieldLists) {
  char folder[] = "/tmp/qel_fields_XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  {
    CQBase base;
    ASSERT_EQ(base.Create((std::string(folder) + "/f.QEF").c_str(), 0, nullptr), DBERROR_NULL);
    qeltest::AddPersonField(base, "NAME", 'C', 20, 0, 0);
    qeltest::AddPersonField(base, "AGE", 'I', 4, 0, 0);
    // The widths are chosen around the limit of 253 for several sort fields: 200 + 60 = 260 is
    // refused, 200 + 53 = 253 just fits.
    qeltest::AddPersonField(base, "W200", 'C', 200, 0, 0);
    qeltest::AddPersonField(base, "W60", 'C', 60, 0, 0);
    qeltest::AddPersonField(base, "W53", 'C', 53, 0, 0);
    qeltest::AddPersonField(base, "NOTE", 'M', 10, 0, 0);
    ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL);
    // Failing rows also state names, sort kind and sort fields, because what was read before the
    // error stays: "NAME AGE" fails at AGE but keeps NAME. The position lies just behind the
    // offending symbol, 8 in that row and 11 for NOTE in "SORTBY NOTE, NAME".
    struct Row {
      const char* text;
      int ok;
      const char* names;  // joined by ","
      // The last SORTBY key decides: "NAME, HITNUM" sorts by hits but still records NAME as a sort
      // field, while "HITNUM, NAME" sorts by fields.
      WORD kind;
      const char* sortFields;
      const char* message;
      int position;
    } rows[] = {
        {"NAME, AGE SORTBY AGE", 1, "NAME,AGE", DBEXP_SORT_FIELDS, "AGE", "", 0},
        {"NAME;AGE", 1, "NAME,AGE", DBEXP_SORT_RECNO, "", "", 0},
        {"", 1, "", DBEXP_SORT_RECNO, "", "", 0},
        {"name", 1, "name", DBEXP_SORT_RECNO, "", "", 0},
        {"NAME AGE", 0, "NAME", DBEXP_SORT_RECNO, "", "不该出现符号[AGE]", 8},
        {"NOSUCH", 0, "", DBEXP_SORT_RECNO, "", "不能识别的符号[NOSUCH]", 6},
        {"NAME,,AGE", 0, "NAME", DBEXP_SORT_RECNO, "", "不该出现符号[,]", 6},
        {"SORTBY NAME, HITNUM", 1, "", DBEXP_SORT_HITNUM, "NAME", "", 0},
        {"SORTBY HITNUM, NAME", 1, "", DBEXP_SORT_FIELDS, "NAME", "", 0},
        {"NAME SORTBY hitnum", 1, "NAME", DBEXP_SORT_HITNUM, "", "", 0},
        {"NAME SORTBY NOSUCH", 0, "NAME", DBEXP_SORT_FIELDS, "", "SORTBY后字段名称[NOSUCH]不能识别", 18},
        {"SORTBY W200, W60", 0, "", DBEXP_SORT_FIELDS, "W200,W60", "2个字段排序时各字段总长不能超过253", 16},
        {"SORTBY W200, W53", 1, "", DBEXP_SORT_FIELDS, "W200,W53", "", 0},
        {"SORTBY NOTE, NAME", 0, "", DBEXP_SORT_FIELDS, "NOTE,NAME", "字段名称[NOTE]没有索引", 11},
    };
    for (const Row& row : rows) {
      // A new expression for each row, so no sort kind or sort field is left over from the row
      // before.
      CDBExpression exp(&base);
      CStringList names;
      CExpressError error;
      EXPECT_EQ(exp.AnalyseField(row.text, names, &error), row.ok) << row.text;
      std::string joined;
      for (POSITION pos = names.GetHeadPosition(); pos;) joined += std::string(joined.empty() ? "" : ",") + (const char*)names.GetNext(pos);
      EXPECT_EQ(joined, row.names) << row.text;
      EXPECT_EQ(exp.GetSortKind(), row.kind) << row.text;
      std::string sorts;
      for (INT_PTR i = 0; i < exp.GetSortFields().GetSize(); ++i)
        sorts += std::string(sorts.empty() ? "" : ",") + static_cast<CFieldBase*>(exp.GetSortFields()[i])->GetName();
      EXPECT_EQ(sorts, row.sortFields) << row.text;
      EXPECT_STREQ((const char*)error.GetMessage(), row.message) << row.text;
      if (!row.ok) {
      EXPECT_EQ(error.GetPosition(), row.position) << row.text;
    }
    }
    // Without SORTBY, giving field objects; SORTBY is a name like any other.
    CDBExpression exp(&base);
    CObList fields;
    // A semicolon separates like a comma, and the lower-case name finds the field NAME.
    EXPECT_EQ(exp.AnalyseFieldEx("AGE; name", fields, nullptr), 1);
    ASSERT_EQ(fields.GetCount(), 2);
    // The list holds the base's own field objects, not copies, so they are usable only as long as
    // the base is.
    EXPECT_EQ(fields.GetHead(), base.GetFieldByName("AGE"));
    EXPECT_EQ(fields.GetTail(), base.GetFieldByName("NAME"));
    CExpressError error;
    CObList none;
    EXPECT_EQ(exp.AnalyseFieldEx("NAME SORTBY AGE", none, &error), 0);
    // After NAME a separator was due, so the word is out of place. At the start of the list, as in
    // the next call, it is taken for a name and not found.
    EXPECT_STREQ((const char*)error.GetMessage(), "不该出现符号[SORTBY]");
    EXPECT_EQ(exp.AnalyseFieldEx("SORTBY", none, &error), 0);
    EXPECT_STREQ((const char*)error.GetMessage(), "不能识别的符号[SORTBY]");
  }
  std::filesystem::remove_all(folder);
}

// Listing the keys that fulfil a condition, with the counts of a scan.
TEST_F(DBExpressionTest, IndexValueListing) {
  auto list = [&](const char* text, DBERROR want) {
    CDBExpression exp(&Base());
    EXPECT_EQ(exp.Analyse(text, nullptr), 1) << text;
    std::vector<FIELDITEM> items;
    // Given some text first, so the check after the call can tell that the listing did not write
    // to it.
    CString terms("kept");
    EXPECT_EQ(exp.SearchFieldIndex(terms, &items), want) << text;
    EXPECT_STREQ((const char*)terms, "kept");
    std::map<std::string, LONG> out;
    // Counts are added up instead of overwritten, and the size check that follows shows whether
    // some text was listed twice: the map would then be smaller than the list.
    for (const FIELDITEM& item : items) out[(const char*)item.m_strValue] += item.m_nCount;
    EXPECT_EQ(out.size(), items.size()) << "each text once";
    return out;
  };
  std::map<std::string, LONG> names, ages;
  for (const CPersonModel& p : People()) {
    // Deleted records must not count, so the listing has to agree with the live records only.
    if (p.deleted) continue;
    // The match ignores case, but the key is the name as stored: "ab" and "AB" are expected as two
    // entries with counts of their own.
    if (strncasecmp(p.name.c_str(), "ab", 2) == 0) names[p.name]++;
    // Numbers are listed as plain decimal text without padding, such as "20".
    if (p.age >= 20 && p.age <= 30) ages[std::to_string(p.age)]++;
  }
  EXPECT_EQ(list("NAME = 'AB*'", DBERROR_NULL), names);
  EXPECT_EQ(list("AGE BETWEEN 20 AND 30", DBERROR_NULL), ages);
  // CITY has no index, so there is no index group to list from: the call returns an error and
  // leaves the items empty.
  EXPECT_EQ(list("CITY = 'bj'", DBERROR_INDEX), (std::map<std::string, LONG>{}));
  // Two conditions: every key once, the first count wins.
  std::map<std::string, LONG> both = ages;
  // Ages are digits and these names begin with letters, so no text is in both maps and merging
  // them changes no count.
  for (auto& [k, v] : names) both[k] = v;
  EXPECT_EQ(list("AGE BETWEEN 20 AND 30 OR NAME = 'AB*'", DBERROR_NULL), both);
}

// Conditions answered from a field index (which walks only the keys where
// matches can lie: equality, ranges, prefixes) find what the same
// conditions find by testing every record of the same base without
// indexes: integers with duplicates and negatives, a case-sensitive text
// field with double-byte texts and case variants, dates, decimals, missing
// keys, wildcards, empty texts.
TEST(DBExpressionSeek, IndexWalksFindWhatRecordTestsFind) {
  const DWORD RECORDS = 500;
  const char* const codes[] = {"ab", "abc", "Ab", "AB", "b", "中x", "中", "abd", "", "a*b", "zz9"};
  const char* const days[] = {"20200301", "20191231", "20200101", "20210615", "20200302"};
  // Makes the same records with or without field indexes. Everything else must stay equal, as the
  // test takes any difference between the two bases for a difference between index walk and record
  // test.
  auto build = [&](const std::string& folder, bool indexes) {
    const std::string path = folder + "/seek.QEF";
    CQBase base;
    EXPECT_EQ(base.Create(path.c_str(), 0, nullptr), DBERROR_NULL);
    struct {
      const char* name;
      char type;
      DWORD width;
      BYTE decimals;
    } fields[] = {{"ID", 'I', 4, 0}, {"CODE", 'C', 10, 0}, {"DAY", 'D', 8, 0}, {"PRICE", 'N', 10, 2}};
    for (const auto& f : fields) {
      CField field;
      field.SetName(f.name);
      field.SetWidth(f.width);
      field.SetDecimal(f.decimals);
      base.SetFieldType(&field, f.type);
      // Both are set for a field that gets an index: the flag and the kind of index.
      if (indexes) {
        field.SetFlags(field.GetFlags() | FIELD_FLAG_INDEX);
        field.IndexType() = INDEXKIND_EXTERN;
      }
      EXPECT_EQ(base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
    }
    EXPECT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
    CRecBase record;
    // One record object serves for all rows. All four fields are written anew each time, so
    // nothing carries over from the row before.
    base.InitRecord(record);
    for (DWORD i = 0; i < RECORDS; ++i) {
      char price[16];
      // Prices run from 0.00 to 11.00 in steps of a half, which is why 5.5 is found below and 5.4
      // is not.
      snprintf(price, sizeof price, "%.2f", (i * 7 % 23) * 0.5);
      // ID runs from -5 to 31, with duplicates. The remainder is cast to int before 5 is taken
      // off, because unsigned arithmetic would wrap below zero. Row 0 is -5, "ab", 20200301, 0.00;
      // row 1 is 6, "中x", 20191231, 3.50.
      const std::string values[4] = {std::to_string(int(i * 11 % 37) - 5), codes[i * 5 % 11], days[i % 5], price};
      for (WORD f = 0; f < 4; ++f)
        record.ModifyFieldStringByOrder(WORD(f + 1), const_cast<char*>(values[f].c_str()), DWORD(values[f].size()));
      EXPECT_EQ(base.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << base.GetError();
    }
    // Closed here, since the returned path is opened again read-only.
    EXPECT_EQ(base.Close(0), DBERROR_NULL);
    return path;
  };
  char folder[] = "/tmp/qel_dbseek_XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  const std::string indexed = build(std::string(folder) + "", true);
  // Both bases are called seek.QEF, so the second needs a folder of its own.
  std::filesystem::create_directory(std::string(folder) + "/plain");
  const std::string plain = build(std::string(folder) + "/plain", false);
  CQBase withIndexes, without;
  ASSERT_EQ(withIndexes.Open(indexed.c_str(), DB_OPEN_READONLY, nullptr, nullptr), DBERROR_NULL);
  ASSERT_EQ(without.Open(plain.c_str(), DB_OPEN_READONLY, nullptr, nullptr), DBERROR_NULL);
  // The base is a parameter, so both sides go through exactly the same steps.
  auto search = [](CQBase& base, const char* text) {
    CDBExpression exp(&base);
    CExpressError error;
    EXPECT_EQ(exp.Analyse(text, &error), 1) << text << ": " << (const char*)error.GetMessage();
    CRecNoSet result;
    CString terms;
    EXPECT_EQ(exp.Search(terms, result, nullptr), DBERROR_NULL) << text;
    return qeltest::Numbers(result);
  };
  // The conditions gather around the edges of the data: ID -5 and 31 are the smallest and largest
  // values present, -6 and 32 lie just outside. 2.5 falls between two keys, and BETWEEN 7 AND 2 is
  // a range with its bounds reversed.
  const struct {
    const char* condition;
    // Needed because an index walk and a record test that both wrongly found nothing would still
    // agree.
    bool found;  // some record fulfils it
  } cases[] = {{"ID = 3", true},
               {"ID = -5", true},
               {"ID = 31", true},
               {"ID = 32", false},
               {"ID = -6", false},
               {"ID = 2.5", false},
               {"ID > 10", true},
               {"ID >= 10", true},
               {"ID < 0", true},
               {"ID <= -1", true},
               {"ID > 31", false},
               {"ID BETWEEN 2 AND 7", true},
               {"ID BETWEEN 7 AND 2", false},
               {"ID BETWEEN -100 AND 100", true},
               {"ID <> 4", true},
               {"CODE = 'ab'", true},
               {"CODE = 'Ab'", true},
               {"CODE = 'abc'", true},
               {"CODE = 'a'", false},
               {"CODE = 'zz'", false},
               {"CODE = 'a*'", true},
               {"CODE = 'a?'", true},
               {"CODE = '中'", true},
               {"CODE = '中x'", true},
               {"CODE = ''", true},
               {"CODE > 'ab'", true},
               {"'ab' PREV CODE", true},
               {"'中' PREV CODE", true},
               {"'zz' PREV CODE", true},
               {"'q' PREV CODE", false},
               {"DAY = '20200301'", true},
               {"DAY = '20990101'", false},
               {"DAY BETWEEN '20200101' AND '20201231'", true},
               {"DAY >= '20200302'", true},
               {"PRICE = 5.5", true},
               {"PRICE = 5.4", false},
               {"PRICE > 9", true},
               {"PRICE BETWEEN 1 AND 3.5", true},
               {"PRICE < 1", true},
               {"PRICE <= 0", true},
               {"ID = 3 AND CODE = 'ab'", true},
               {"ID = 3 OR DAY = '20200301'", true},
               {"ID = 6 AND PRICE >= 5", true}};
  for (const auto& c : cases) {
    const std::vector<DWORD> fromIndex = search(withIndexes, c.condition), fromRecords = search(without, c.condition);
    EXPECT_EQ(fromIndex, fromRecords) << c.condition;
    EXPECT_EQ(!fromRecords.empty(), c.found) << c.condition;
  }
  // The files are closed before their folder is removed.
  withIndexes.Close(0);
  without.Close(0);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// The base's full-text search: ascending results with hit counts, a
// restriction, a bad expression, a never-built index.
TEST_F(DBExpressionTest, SearchForText) {
  CRecNoSet result;
  CString terms;
  ASSERT_EQ(Base().SearchForText("def", terms, result, nullptr), DBERROR_NULL);
  // Filled without leaving out deleted people, unlike Where: this search works below the
  // expression level and returns such records too.
  std::vector<DWORD> all;
  for (const CPersonModel& p : People())
    if (HasWord(p.body, "def")) all.push_back(p.no);
  EXPECT_EQ(qeltest::Numbers(result), all) << "deleted records are still found";
  EXPECT_STREQ((const char*)terms, "def  ");
  CRecNoSet only, restrict;
  restrict.AddNo(RECNO(5, 1, 0));
  restrict.AddNo(RECNO(9, 1, 0));
  ASSERT_EQ(Base().SearchForText("def OR abc OR ghi OR jkl", terms, only, &restrict), DBERROR_NULL);
  // Checks that nothing outside the restriction comes through; it does not ask that 5 and 9 both
  // be found.
  for (DWORD no : qeltest::Numbers(only)) EXPECT_TRUE(no == 5 || no == 9) << no;
  // The full-text search leaves its restriction intact, whereas Search with conditions hands it
  // back empty.
  EXPECT_EQ(restrict.GetCount(), 2u);
  CRecNoSet empty, unrestricted;
  ASSERT_EQ(Base().SearchForText("def", terms, unrestricted, &empty), DBERROR_NULL);
  EXPECT_EQ(qeltest::Numbers(unrestricted), all) << "an empty restriction restricts nothing";
  // The result is not emptied first.
  ASSERT_EQ(Base().SearchForText("def", terms, only, nullptr), DBERROR_NULL);
  // `only` still holds what the restricted search found, and the new hits are merged in without
  // duplicates. The total is the number of "def" records, plus one for record 5 if it lacks that
  // word; the fixed seed keeps this count stable.
  EXPECT_EQ(only.GetCount(), all.size() + (std::count(all.begin(), all.end(), 5u) ? 0 : 1));
  CRecNoSet bad;
  EXPECT_EQ(Base().SearchForText("def PRE/N=x abc", terms, bad, nullptr), DBERROR_EXPRESSION);
  // A bad expression must leave a message in the base as well as return its code, and must add
  // nothing to the result.
  EXPECT_STRNE(Base().GetError(), "");
  EXPECT_EQ(bad.GetCount(), 0u);

  std::vector<CPersonModel> people = qeltest::MakePeople(20, 3);
  qeltest::CPeopleBase plain(people, false);
  // Sets a known text first, so the last check can show that a missing full-text index is reported
  // by the return code alone and the base's error stays as it was.
  plain.Base().SetError("before");
  EXPECT_EQ(plain.Base().SearchForText("def", terms, bad, nullptr), DBERROR_INDEX);
  EXPECT_STREQ(plain.Base().GetError(), "before");
}

}  // namespace
