// Hand-built result sets against the file layout worked out by hand, and
// the multi-table sort table: its keys, the length check, the records of a
// combined result in key order and the way back to each source record.
#include "dbman/manager/resultset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "dbcore/record/recbase.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/multisearch.h"
#include "platform/testsupport.h"

namespace {

// Two tests build small tables through CClientDB and check what the manager writes from them, once
// as raw bytes and otherwise through records loaded back. MakeTable supplies the source tables,
// ReadAll and Le32 serve the byte comparison, and Text turns a field of a loaded record into a
// string. The handles are counted by the global dbManage, so each must be closed or destroyed
// before TearDown looks at what is left. The paths of the result files come from the library, and
// the tests remove these files themselves.
std::string Text(CRecBase& record, const char* name) {
  CRDField* field = record.FieldValueByName(name);
  if (!field) return "<none>";
  CRDFieldContent* v = field->GetFirstValue();
  return v->AsString() ? std::string(v->AsString(), v->GetLength()) : std::string();
}

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// The low byte goes first whatever the byte order of the machine, so 30 is appended as 1E 00 00
// 00.
void Le32(std::vector<unsigned char>& out, unsigned value) {
  for (int i = 0; i < 4; ++i) out.push_back((unsigned char)(value >> (8 * i)));
}

class ResultSetTest : public qeltest::InTempDirTest {
 protected:
  // Runs after the test body has returned, so handles left open there, such as h and source, have
  // been destroyed by now and must have given up their registration.
  void TearDown() override {
    EXPECT_EQ(dbManage.OpenTableCount(), 0u) << "a state outlived its handles";
    EXPECT_EQ(dbManage.ClientCount(), 0u) << "a handle stayed registered";
    qeltest::InTempDirTest::TearDown();
  }

  // A table of records (name, title); the name is "<tag>-<number>".
  static void MakeTable(const std::string& path, const std::string& tag, const std::vector<std::string>& titles) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    CClientDB h;
    ASSERT_EQ(h.Create(path.c_str()), DBERROR_NULL) << h.GetError();
    h.AddField("name", 'C', 40, 0, 1);
    h.AddField("title", 'C', 200, 0, 1);
    h.AddField("big", 'C', 254, 0, 1);
    ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
    for (size_t i = 0; i < titles.size(); ++i) {
      CRecBase record;
      h->InitRecord(record);
      const std::string name = tag + "-" + std::to_string(i + 1);
      record.ModifyFieldStringByOrder(1, const_cast<char*>(name.c_str()), DWORD(name.size()));
      record.ModifyFieldStringByOrder(2, const_cast<char*>(titles[i].c_str()), DWORD(titles[i].size()));
      ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
    }
    ASSERT_EQ(h.Flush(), DBERROR_NULL);
  }
};

TEST_F(ResultSetTest, HandBuiltSetMatchesTheLayoutAndAttachesAgain) {
  MakeTable("data/A.QEF", "a", {"one", "two", "three"});
  CClientDB h;
  ASSERT_EQ(h.Open("data/A.QEF"), DBERROR_NULL);
  EXPECT_EQ(h.AddRecnoByNo(1, 3), DBERROR_MEMORY) << "no set started";
  EXPECT_EQ(h.SaveResultFile(), DBERROR_MEMORY);
  CString path;
  // The value 77 occurs nowhere in the expected bytes, so it must not reach the file.
  ASSERT_EQ(h.NewResultset(path, nullptr, nullptr, 77), DBERROR_NULL);
  ASSERT_EQ(h.AddRecnoByNo(1, 3), DBERROR_NULL);
  ASSERT_EQ(h.AddRecnoByNo(2, 4), DBERROR_NULL);
  // Refused entries must leave no trace, since the file below holds just two. Order counts from 1,
  // so 0 and 4 lie just outside the three records.
  EXPECT_EQ(h.AddRecnoByNo(9, 1), DBERROR_RECNOTEXIST);
  EXPECT_EQ(h.AddRecnoByOrder(0), DBERROR_RECNOTEXIST);
  EXPECT_EQ(h.AddRecnoByOrder(4), DBERROR_RECNOTEXIST);
  ASSERT_EQ(h.SaveResultFile(), DBERROR_NULL);

  // 30-byte head with one slot; the terms of a set over a table are one
  // blank; the table head names the handle's table.
  const std::string file = (const char*)path;
  std::vector<unsigned char> expected = {3, 'N', 'U', 'V'};
  // Two empty strings, the one blank and the path, plus four terminating zeros: a path of 20
  // characters gives 25, and the table head then starts at 30 + 25 = 55.
  const unsigned strings = 0 + 0 + 1 + unsigned(file.size()) + 4;
  // The head counts itself: 4 leading bytes, 4 for this length, 2 single bytes, four 4-byte values
  // and one 4-byte slot make 30.
  Le32(expected, 30);
  expected.push_back(1);
  expected.push_back(0);
  Le32(expected, 2);   // records
  Le32(expected, 0);   // hits of the head
  Le32(expected, 30);  // string block
  Le32(expected, strings);
  Le32(expected, 30 + strings);  // the slot
  expected.push_back(0);
  expected.push_back(0);
  expected.push_back(' ');
  expected.push_back(0);
  expected.insert(expected.end(), file.begin(), file.end());
  expected.push_back(0);
  std::vector<unsigned char> table(408, 0);
  const std::string full = h.FullName();
  std::copy(full.begin(), full.end(), table.begin() + 60);
  // These equal the number of entries and the sum of their hits, 3 + 4 = 7.
  table[380] = 2;
  table[384] = 7;
  expected.insert(expected.end(), table.begin(), table.end());
  // Nine bytes an entry, in the order added: a zero, the record number and the hits given to
  // AddRecnoByNo.
  for (auto [no, hits] : {std::pair{1u, 3u}, {2u, 4u}}) {
    expected.push_back(0);
    Le32(expected, no);
    Le32(expected, hits);
  }
  EXPECT_EQ(ReadAll(file), expected);

  CClientDB attached;
  ASSERT_EQ(attached.AttachFile(path, 0), DBERROR_NULL) << attached.GetError();
  ASSERT_EQ(attached.GetRecCount(), 2u);
  CRecBase record;
  ASSERT_EQ(attached.LoadRecByOrderTo(2, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record, "title"), "two");
  EXPECT_EQ(record.GetHitNum(), 4u);
  attached.Close();

  // An empty set over a result: its expression and terms, no entries.
  CClientDB result;
  ASSERT_EQ(h.Search(nullptr, "title = 'three'", 0, &result), DBERROR_NULL) << h.GetError();
  CString second;
  ASSERT_EQ(result.NewResultset(second, nullptr, nullptr, 0), DBERROR_NULL);
  // The order counts within the result, not the table: its first record is record 3 of the table,
  // hence the name a-3 below.
  ASSERT_EQ(result.AddRecnoByOrder(1), DBERROR_NULL);
  ASSERT_EQ(result.SaveResultFile(), DBERROR_NULL);
  CClientDB again;
  ASSERT_EQ(again.AttachFile(second, 0), DBERROR_NULL);
  EXPECT_STREQ(again.GetSearchExp(), "title = 'three'");
  ASSERT_EQ(again.GetRecCount(), 1u);
  ASSERT_EQ(again.LoadRecByOrderTo(1, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record, "name"), "a-3");
  again.Close();
  std::filesystem::remove(file);
  std::filesystem::remove((const char*)second);
}

TEST_F(ResultSetTest, SortTableOrdersRecordsOfEveryTable) {
  // Titles m and c occur in two tables each, so the record number has to decide: c-1 comes before
  // a-2 although its table is the last.
  MakeTable("s/a.QEF", "a", {"m", "c", "x"});
  MakeTable("s/b.QEF", "b", {"a", "m", "q"});
  MakeTable("s/c.QEF", "c", {"c", "z"});
  CClientDB source;
  CStringList list;
  list.AddTail("s");
  ASSERT_EQ(source.Open(list, 0, nullptr, "", 0), DBERROR_NULL) << source.GetError();
  ASSERT_EQ(source.GetTableCount(), 3);

  CClientDB sort;
  CString sortPath;
  ASSERT_EQ(sort.CreateMultiSortFile(sortPath), DBERROR_NULL) << sort.GetError();
  // Keys: pseudo fields once each, never "@DBNAME"; by order the sort
  // table's own fields come first.
  struct Key {
    bool byName;
    const char* name;
    UINT order;
  };
  // Each call succeeds even when it adds no key: the second @RECNO, @DBNAME and both orders leave
  // the list at two.
  for (const Key& k : {Key{true, "title", 0}, Key{true, "@RECNO", 0}, Key{true, "@DBNAME", 0}, Key{false, "", 2},
                       Key{true, "@RECNO", 0}, Key{false, "", 3}})
    ASSERT_EQ(k.byName ? sort.AddMultiSortField(&source, 0, k.name) : sort.AddMultiSortField(&source, 0, k.order),
              DBERROR_NULL)
        << k.name << k.order;
  ASSERT_EQ(sort.SortKeys().GetSize(), 2);
  EXPECT_STREQ(sort.SortKeys()[0], "title");
  EXPECT_STREQ(sort.SortKeys()[1], "@RECNO");
  EXPECT_EQ(sort.AddMultiSortField(&source, 0, "nosuch"), DBERROR_FIELDNOTEXIST);
  EXPECT_EQ(sort.AddMultiSortField(nullptr, 0, "name"), DBERROR_UNKNOWN);

  ASSERT_EQ(dbManage.GetMultiSortRecords(&sort, &source), DBERROR_NULL) << sort.GetError();
  // The reference: (title, record number, name) sorted.
  std::vector<std::tuple<std::string, int, std::string>> expected = {
      {"m", 1, "a-1"}, {"c", 2, "a-2"}, {"x", 3, "a-3"}, {"a", 1, "b-1"},
      {"m", 2, "b-2"}, {"q", 3, "b-3"}, {"c", 1, "c-1"}, {"z", 2, "c-2"}};
  // Tuples compare title, then number as an integer, then name. No two records share both title
  // and number, so the name never decides and the two keys fix the whole order.
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(sort.GetRecCount(), expected.size());
  for (DWORD p = 1; p <= sort.GetRecCount(); ++p) {
    CRecBase record;
    ASSERT_EQ(sort.LoadRecByOrderTo(p, &record, 0), DBERROR_NULL) << p;
    EXPECT_EQ(Text(record, "title"), std::get<0>(expected[p - 1])) << p;
    EXPECT_EQ(Text(record, "@RECNO"), std::to_string(std::get<1>(expected[p - 1]))) << p;
    EXPECT_EQ(Text(record, "@HITNUM"), "1");
    const std::string name = std::get<2>(expected[p - 1]);
    EXPECT_EQ(Text(record, "@DBALIAS"), name.substr(0, 1));
    CRecBase origin;
    ASSERT_EQ(dbManage.GetOriginSortRec(&source, &record, &origin), DBERROR_NULL) << p << source.GetError();
    // The name is no sort key, so finding it here shows that the right table and record were
    // reached.
    EXPECT_EQ(Text(origin, "name"), name);
  }
  // Left read-only.
  CRecBase extra;
  sort->InitRecord(extra);
  EXPECT_NE(sort.AddRecordByOrder(0, &extra, 0), DBERROR_NULL);
  CRecBase foreign;
  EXPECT_EQ(dbManage.GetOriginSortRec(&source, &foreign, &extra), DBERROR_FIELDNOTEXIST);
  EXPECT_EQ(dbManage.GetOriginSortRec(&sort, &foreign, &extra), DBERROR_UNKNOWN);
  sort.Close();
  std::filesystem::remove((const char*)sortPath);

  // Key sizes: keys + their index sizes must stay below 255.
  CClientDB wide;
  CString widePath;
  ASSERT_EQ(wide.CreateMultiSortFile(widePath), DBERROR_NULL);
  // Adding accepts the wide key; the limit is enforced only when the records are fetched. The 254
  // of this one key plus its index size cannot stay below 255.
  ASSERT_EQ(wide.AddMultiSortField(&source, 1, "big"), DBERROR_NULL);
  EXPECT_EQ(dbManage.GetMultiSortRecords(&wide, &source), DBERROR_FIELDWIDTH);
  EXPECT_STREQ(wide.GetError(), "选中的1个字段总长度不能超过254");
  wide.Close();
  std::filesystem::remove((const char*)widePath);
}

}  // namespace
