// Query result sets over a native base: the result against a brute-force
// model, paging through the window, sorts, edits through the query and
// searching again within a result.
#include "query/result/query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "dbcore/storage/indextest_util.h"
#include "platform/testsupport.h"
#include "query/dbexptest_util.h"

namespace {

using qeltest::CPeopleBase;
using qeltest::CPersonModel;

// Each test's result files go with its scratch folder (the temporary
// folder while it runs): a result closed without the remove flag keeps its
// file.
class QueryTest : public qeltest::TempDirTest {
 protected:
  static void SetUpTestSuite() {
    s_people = new std::vector<CPersonModel>(qeltest::MakePeople(3000, 30));
    s_base = new CPeopleBase(*s_people, false);
  }
  static void TearDownTestSuite() {
    delete s_base;
    delete s_people;
  }
  static std::vector<DWORD> Live(bool (*keep)(const CPersonModel&)) {
    std::vector<DWORD> out;
    for (const CPersonModel& p : *s_people)
      if (!p.deleted && keep(p)) out.push_back(p.no);
    return out;
  }
  static std::vector<DWORD> Positions(CQuery& query) {
    std::vector<DWORD> out;
    for (DWORD pos = 1; pos <= query.GetRecCount(); ++pos) out.push_back(query.ConvertOrderToNo(pos));
    return out;
  }
  static std::vector<CPersonModel>* s_people;
  static CPeopleBase* s_base;
};

std::vector<CPersonModel>* QueryTest::s_people = nullptr;
CPeopleBase* QueryTest::s_base = nullptr;

TEST_F(QueryTest, SearchWritesTheResultAndPagesThroughTheWindow) {
  ASSERT_TRUE(s_base->Ok());
  CQuery query(2, &s_base->Base(), 100);
  ASSERT_EQ(query.Open(s_base->Base().FullName(), 0, "", "AGE < 30", nullptr), DBERROR_NULL) << query.GetError();
  const auto expected = Live([](const CPersonModel& p) { return p.age < 30; });
  ASSERT_GT(expected.size(), 600u);
  EXPECT_EQ(Positions(query), expected);
  EXPECT_EQ(query.GetTotalRec(), expected.size());
  EXPECT_TRUE(query.IsSearchEnd(0));
  EXPECT_EQ(query.GetTableCount(), 1);
  RECNO entry;
  ASSERT_TRUE(query.GetNoInfo(500, entry));
  EXPECT_EQ(query.CacheFirst(), 450u);
  EXPECT_EQ(query.CacheLast(), 549u);
  EXPECT_FALSE(query.GetNoInfo(DWORD(expected.size() + 1), entry));
  // Records come from the source by their numbers.
  CRecBase record(&s_base->Base());
  ASSERT_EQ(query.LoadRecByOrderTo(3, &record, 0), DBERROR_NULL);
  EXPECT_EQ(record.GetNo(), expected[2]);
  EXPECT_EQ(query.LoadRecByOrderTo(DWORD(expected.size() + 1), &record, 0), DBERROR_RECNOTEXIST);
  // The descending flag reverses positions.
  query.SetSortType(2, 1, 0, 0);
  auto reversed = expected;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(Positions(query), reversed);
  CString title;
  ASSERT_TRUE(query.GetTitle(title));
  EXPECT_NE(std::string(title).find("--AGE < 30"), std::string::npos);
  // The result file is a temporary file this query removes when freed.
  const std::string file = query.ResultFileName();
  EXPECT_TRUE(std::filesystem::exists(file));
  query.Close(1);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(QueryTest, SortKindsByFieldAndByHits) {
  CQuery query(2, &s_base->Base());
  ASSERT_EQ(query.Open(s_base->Base().FullName(), 0, "NAME SORTBY AGE", "AGE < 10", nullptr), DBERROR_NULL)
      << query.GetError();
  EXPECT_EQ(query.SortType(), 3);
  std::vector<CPersonModel> live;
  for (const CPersonModel& p : *s_people)
    if (!p.deleted && p.age < 10) live.push_back(p);
  std::stable_sort(live.begin(), live.end(), [](const CPersonModel& a, const CPersonModel& b) { return a.age < b.age; });
  std::vector<DWORD> expected;
  for (const CPersonModel& p : live) expected.push_back(p.no);
  EXPECT_EQ(Positions(query), expected);
  EXPECT_EQ(query.GetFieldCount(), 1);

  CQuery hits(2, &s_base->Base());
  ASSERT_EQ(hits.Open(s_base->Base().FullName(), 0, "SORTBY HITNUM", "AGE < 10", nullptr), DBERROR_NULL);
  EXPECT_EQ(hits.SortType(), 7);
  // Equal hits keep record-number order.
  EXPECT_EQ(Positions(hits), Live([](const CPersonModel& p) { return p.age < 10; }));
}

TEST_F(QueryTest, EditsAndSearchesWithinAResult) {
  CQuery query(2, &s_base->Base());
  ASSERT_EQ(query.Open(s_base->Base().FullName(), 0, "", "AGE < 20", nullptr), DBERROR_NULL);
  const auto all = Positions(query);
  ASSERT_GT(all.size(), 10u);
  // Marking only the entry: the record stays in the source.
  ASSERT_EQ(query.DeleteRecordByOrder(2, QUERY_DELETE_ENTRYONLY, nullptr), DBERROR_NULL);
  CRecBase record(&s_base->Base());
  ASSERT_EQ(query.LoadRecByOrderTo(2, &record, 0), DBERROR_NULL);
  EXPECT_TRUE(record.IsDeleted());
  CRecNoSet live;
  query.FormResult(live);
  EXPECT_EQ(live.GetCount(), all.size() - 1);
  EXPECT_EQ(live.Search(RECNO(all[1])), 0);
  // Searching within the result sees only its live entries.
  CQuery within(2, &s_base->Base());
  ASSERT_EQ(query.Search("", "AGE < 30", 0, &within, 0), DBERROR_NULL) << query.GetError();
  auto expected = all;
  expected.erase(expected.begin() + 1);
  EXPECT_EQ(Positions(within), expected);
  EXPECT_EQ(std::string(within.SrcResultFileName()), std::string(query.ResultFileName()));
  // Packing drops the marked entry.
  ASSERT_EQ(query.Pack(0, nullptr), DBERROR_NULL);
  EXPECT_EQ(Positions(query), expected);
  // Searching into itself writes a new file within its result.
  const std::string old = query.ResultFileName();
  ASSERT_EQ(query.Search("", "AGE < 5", 0, nullptr, 0), DBERROR_NULL);
  std::vector<DWORD> small;
  for (DWORD no : expected)
    if ((*s_people)[no - 1].age < 5) small.push_back(no);
  EXPECT_EQ(Positions(query), small);
  EXPECT_NE(std::string(query.ResultFileName()), old);
  std::remove(old.c_str());
}

TEST_F(QueryTest, EdgeCases) {
  CQuery query(2, &s_base->Base());
  // An empty restricting set gives an empty table.
  CRecNoSet none;
  ASSERT_EQ(query.Open(s_base->Base().FullName(), 0, "", "AGE < 30", &none), DBERROR_NULL);
  EXPECT_EQ(query.GetRecCount(), 0u);
  CRecBase record(&s_base->Base());
  EXPECT_EQ(query.LoadRecByOrderTo(1, &record, 0), DBERROR_RECNOTEXIST);
  EXPECT_EQ(query.Pack(0, nullptr), DBERROR_NULL);
  // Failures keep their texts and codes.
  CQuery bad(2, &s_base->Base());
  EXPECT_EQ(bad.Open(s_base->Base().FullName(), 0, "", "AGE +", nullptr), DBERROR_EXPRESSION);
  EXPECT_EQ(bad.Open(s_base->Base().FullName(), 0, "", "AGE + 1", nullptr), DBERROR_EXPRESSION);
  EXPECT_STREQ(bad.GetError(), "表达式应为逻辑型");
  CQuery orphan(2, nullptr);
  orphan.SetDB(nullptr, 0);
  EXPECT_EQ(orphan.Open("x", 0, "", "", nullptr), DBERROR_UNKNOWN);
  EXPECT_STREQ(orphan.GetError(), "缺少原始表");
  // What a query does not offer.
  WORD count = 0;
  CStringList list;
  const DBERROR refused[] = {query.CreateFieldIndexByNo(nullptr, nullptr, count, nullptr), query.Create("x", 0, nullptr),
                             query.Save(0, nullptr), query.Delete(0), query.SaveAs("x"), query.DupRec(1, 1, 1),
                             query.DeEn_CryptByNo(nullptr, nullptr, 0, 0, list, nullptr)};
  for (DBERROR r : refused) EXPECT_EQ(r, DBERROR_NOTSUPPORT);
  EXPECT_EQ(query.IsQuery(), 1);
  EXPECT_EQ(query.RealBase(), &s_base->Base());
  EXPECT_EQ(query.GetDbType(), s_base->Base().GetDbType());
  // Beyond the slots.
  EXPECT_EQ(query.ReadFromFile(1), DBERROR_FILE);
}

TEST_F(QueryTest, BaseSearchHandsOverToAQueryBase) {
  CQBase& base = s_base->Base();
  EXPECT_EQ(base.Search("", "AGE < 3", 0, nullptr, 0), DBERROR_UNKNOWN);
  EXPECT_STREQ(base.GetError(), "缺少目标记录集");
  EXPECT_EQ(base.Search("", "AGE < 3", 0, &base, 0), DBERROR_UNKNOWN);
  {
    CQuery query(2, &base);
    ASSERT_EQ(base.Search("", "AGE < 3", 0, &query, 0), DBERROR_NULL) << query.GetError();
    EXPECT_EQ(Positions(query), Live([](const CPersonModel& p) { return p.age < 3; }));
  }
  // A started order restricts the search to its records.
  CIndexItem five = qeltest::LongItem(5);
  ASSERT_EQ(base.StartFieldSort(qeltest::F_AGE, &five), DBERROR_NULL) << base.GetError();
  {
    CQuery query(2, &base);
    ASSERT_EQ(base.Search("", "AGE < 30", 0, &query, 0), DBERROR_NULL) << query.GetError();
    EXPECT_EQ(Positions(query), Live([](const CPersonModel& p) { return p.age == 5; }));
  }
  ASSERT_EQ(base.SetSortType(SORT_CURNO, 0, 0, 0), DBERROR_NULL);
}

TEST_F(QueryTest, AttachedFilesSlotsAndReOpen) {
  CQBase& base = s_base->Base();
  const auto young = Live([](const CPersonModel& p) { return p.age < 3; });
  // A file of three slots with one table written: slot 1 is still to come.
  const std::string path = std::string(s_base->Folder()) + "/three.tmp";
  {
    CQueryFile writer;
    ASSERT_EQ(writer.Create(path.c_str(), 3, "AGE < 3", "", "", ""), 0);
    std::vector<RECNO> entries;
    for (DWORD no : young) entries.push_back(RECNO(no));
    QUERY_TABLEHEAD head;
    ASSERT_EQ(writer.AppendTable(head, entries.data(), DWORD(entries.size())), 0);
  }
  {
    CQuery query(2, &base);
    ASSERT_EQ(query.InitResultFile(path.c_str()), DBERROR_NULL) << query.GetError();
    ASSERT_EQ(query.ReadFromFile(0), DBERROR_NULL);
    EXPECT_EQ(Positions(query), young);
    EXPECT_EQ(query.ReadFromFile(1), DBERROR_NOTREADY);
    EXPECT_EQ(query.GetRecCount(), 0u);
    EXPECT_FALSE(query.IsSearchEnd(1));
    {
      CQueryFile other;
      ASSERT_EQ(other.Open(path.c_str()), 0);
      ASSERT_EQ(other.FinishSearch(), 0);
    }
    // The reload sees the search another writer ended; the slot was never searched.
    EXPECT_TRUE(query.IsSearchEnd(1));
    EXPECT_EQ(query.ReadFromFile(1), DBERROR_NORESULT);
    EXPECT_EQ(query.GetRecCount(), 0u);
    query.Close(1);
  }
  // An attached file is never removed.
  EXPECT_TRUE(std::filesystem::exists(path));

  // Searching again on the query's own source keeps the result.
  CQuery query(2, &base);
  ASSERT_EQ(query.Open(base.FullName(), 0, "", "AGE < 3", nullptr), DBERROR_NULL);
  ASSERT_EQ(query.ReOpen(0), DBERROR_NULL) << query.GetError();
  EXPECT_EQ(Positions(query), young);
}

}  // namespace
