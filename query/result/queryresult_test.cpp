// Query result sets checked from the outside: result files read back by a
// reader written here from the file's byte layout, records a source cannot
// load, the terms of successive searches, edits that outlive the query,
// failed source edits, index value listing and what a query forwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbcore/util/tempfile.h"
#include "query/dbexptest_util.h"
#include "query/result/query.h"
#include "query/text/textbase.h"

namespace {

using qeltest::CPeopleBase;
using qeltest::CPersonModel;

// ---- an independent reader of result files -------------------------------------------

DWORD Le32(const std::string& b, size_t at) {
  // The BYTE cast comes before widening: a plain char may be signed, and a byte such as 0xFF would
  // otherwise smear ones over the higher bits. The low byte comes first, so 33 00 00 00 reads as
  // 51. Nothing here checks the length; the caller must know that at + 3 lies inside the string.
  return DWORD(BYTE(b[at])) | DWORD(BYTE(b[at + 1])) << 8 | DWORD(BYTE(b[at + 2])) << 16 |
         DWORD(BYTE(b[at + 3])) << 24;
}
WORD Le16(const std::string& b, size_t at) { return WORD(BYTE(b[at]) | BYTE(b[at + 1]) << 8); }

// One entry takes 9 bytes in the file: the mark at 0, the number at 1 and the hits at 5. With no
// padding there, the struct cannot be overlaid on the bytes and is filled field by field.
struct ReadEntry {
  BYTE mark;
  DWORD no, hits;
  bool operator==(const ReadEntry& o) const { return mark == o.mark && no == o.no && hits == o.hits; }
};

// One table head with its entries. The count is kept as stored, apart from entries.size(), so that
// a test can compare the two.
struct ReadTable {
  std::string source, alias;
  DWORD count = 0, hits = 0;
  std::vector<ReadEntry> entries;
};

// The slots keep the raw table offsets from the head, while `found` holds just the tables those
// offsets lead to. With an empty slot in between, an index into `found` is therefore not a slot
// number.
struct ReadFile {
  DWORD tables = 0, totalRec = 0, totalHit = 0;
  std::vector<DWORD> slots;
  // In file order: the expression, the field list, the search terms and the path of the result
  // file searched within.
  std::string texts[4];
  std::vector<ReadTable> found;
};

// Reads a whole result file, failing the test on anything out of layout:
// kind 3 and "NUV", head size 26 + 4n, string block right behind the head
// with its four texts, table heads of 408 bytes with 20 zero bytes, 9-byte
// entries; `exactEnd` asks that the last table's entries end the file.
ReadFile ReadResultFile(const std::string& path, bool exactEnd = true) {
  ReadFile out;
  std::ifstream in(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GE(b.size(), 26u);
  // The expectation above records the failure but does not stop, and ASSERT macros cannot be used
  // in a function that returns a value. This return keeps the fixed head reads below inside the
  // string.
  if (b.size() < 26) return out;
  EXPECT_EQ(BYTE(b[0]), 3);
  EXPECT_EQ(b.substr(1, 3), "NUV");
  const DWORD headSize = Le32(b, 4);
  EXPECT_EQ((headSize - 26) % 4, 0u);
  out.tables = Le16(b, 8);
  out.totalRec = Le32(b, 10);
  out.totalHit = Le32(b, 14);
  EXPECT_EQ(Le32(b, 18), headSize) << "the string block follows the head";
  const DWORD blockLen = Le32(b, 22);
  // One 4-byte offset per slot fills the head from byte 26 to its end, so a file of one slot has a
  // head of 30 bytes.
  for (DWORD at = 26; at < headSize; at += 4) out.slots.push_back(Le32(b, at));
  size_t at = headSize;
  for (std::string& text : out.texts) {
    const size_t end = b.find('\0', at);
    EXPECT_NE(end, std::string::npos);
    // The texts carry no length of their own; each runs to its zero byte, and the next begins
    // right behind it. An empty text still takes one byte.
    text = b.substr(at, end - at);
    at = end + 1;
  }
  EXPECT_EQ(at, size_t(headSize) + blockLen) << "block length = texts + 4";
  size_t last = 0;
  for (DWORD slot : out.slots) {
    // Neither value is the offset of a table head: such a slot has no table to read, and the
    // remaining slots are still visited.
    if (slot == 0 || slot == 0xFFFFFFFFu) continue;
    // Widening to size_t before adding keeps a large slot value from wrapping around and passing
    // the bounds check.
    EXPECT_LE(size_t(slot) + 408, b.size());
    if (size_t(slot) + 408 > b.size()) break;
    ReadTable t;
    // The source path field runs from 60 to 316, which is 256 bytes. Reading stops at the first
    // zero byte, so a length below 256 shows that the path ended inside its field and did not run
    // on into the alias.
    t.source = std::string(b.c_str() + slot + 60);
    t.alias = std::string(b.c_str() + slot + 316);
    EXPECT_LT(t.source.size(), 256u);
    t.count = Le32(b, slot + 380);
    t.hits = Le32(b, slot + 384);
    EXPECT_EQ(b.substr(slot + 388, 20), std::string(20, '\0'));
    const size_t first = size_t(slot) + 408;
    EXPECT_LE(first + 9 * size_t(t.count), b.size());
    // The second condition holds the loop inside the file even if the stored count is too large;
    // the expectation above has already reported that case.
    for (DWORD k = 0; k < t.count && first + 9 * (k + 1) <= b.size(); ++k) {
      const size_t e = first + 9 * size_t(k);
      t.entries.push_back({BYTE(b[e]), Le32(b, e + 1), Le32(b, e + 5)});
    }
    // The maximum is taken because slot order need not be file order. With no table found it stays
    // 0, so a caller reading a file without tables must pass exactEnd as false.
    last = std::max(last, first + 9 * size_t(t.count));
    out.found.push_back(t);
  }
  if (exactEnd) EXPECT_EQ(last, b.size()) << "the last table's entries end the file";
  return out;
}

// Asks for every position through the public call, so a result larger than the window makes the
// query load its cache again and again. Positions are 1-based, and a descending order shows up in
// the answer.
std::vector<DWORD> Positions(CQuery& query) {
  std::vector<DWORD> out;
  for (DWORD pos = 1; pos <= query.GetRecCount(); ++pos) out.push_back(query.ConvertOrderToNo(pos));
  return out;
}

// The brute-force answer: people are walked in their stored order, so the numbers come out in that
// order. `keep` is a plain function pointer, which means a lambda passed here cannot capture
// anything.
std::vector<DWORD> Live(const std::vector<CPersonModel>& people, bool (*keep)(const CPersonModel&)) {
  std::vector<DWORD> out;
  for (const CPersonModel& p : people)
    if (!p.deleted && keep(p)) out.push_back(p.no);
  return out;
}

// Blanks are put around both strings so that whole words match, also at either end: "abc" is found
// in "abc x" but not in "abcd x". Other separators do not count as word ends.
bool HasWord(const std::string& body, const std::string& word) {
  return (" " + body + " ").find(" " + word + " ") != std::string::npos;
}

// A copy of a fixture's folder that may be written.
std::string CopyFolder(const std::string& from) {
  // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
  // array and not a literal.
  char folder[] = "/tmp/qel_query_rw_XXXXXX";
  const std::string to = mkdtemp(folder) ? folder : "/tmp/qel_query_rw";
  // The recursive option takes subfolders along. Overwriting matters for the fixed fallback name,
  // where files of an earlier run may still lie. The caller removes the copy.
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
  return to;
}

// A native base of two fields, NAME (text) and AGE (indexed integer), with
// `ages.size()` records: lean enough to hold tens of thousands of records in
// a test.
class CAgesBase {
 public:
  explicit CAgesBase(const std::vector<int>& ages) {
    char folder[] = "/tmp/qel_query_ages_XXXXXX";
    m_folder = mkdtemp(folder) ? folder : "/tmp";
    m_path = m_folder + "/ages.QEF";
    Build(ages);
  }
  ~CAgesBase() {
    m_base.reset();
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
  }
  // m_base stays null when Build stops before its last part, so a test has to check Ok() before it
  // calls this.
  CQBase& Base() { return *m_base; }
  bool Ok() const { return m_ok; }

 private:
  // Kept out of the constructor because ASSERT macros return from the function they stand in,
  // which a constructor does not allow. A failed step leaves m_ok false, and the test's check of
  // Ok() then ends the test.
  void Build(const std::vector<int>& ages) {
    {
      CQBase base;
      ASSERT_EQ(base.Create(m_path.c_str(), 0, nullptr), DBERROR_NULL);
      // The order of these two calls fixes the field orders used below: 1 is NAME, 2 is AGE.
      qeltest::AddPersonField(base, "NAME", 'C', 8, 0, 0);
      qeltest::AddPersonField(base, "AGE", 'I', 4, FIELD_FLAG_INDEX, INDEXKIND_EXTERN);
      ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
      const DWORD batchSize = 500;
      CMoreRecord batch(&base, 0, nullptr);
      batch.Malloc(batchSize);
      for (DWORD first = 0; first < ages.size(); first += batchSize) {
        // The last batch may be short: 1200 ages would be added as 500, 500 and 200.
        const DWORD count = std::min<DWORD>(batchSize, DWORD(ages.size()) - first);
        for (DWORD k = 0; k < count; ++k) {
          // The same 500 record objects serve every batch, so each is reset and initialised before
          // it takes new values.
          batch[int(k)].Reset();
          base.InitRecord(batch[int(k)]);
          // Names follow the 1-based record number: the first record is "n1", and the first of the
          // second batch is "n501".
          std::string name = "n" + std::to_string(first + k + 1), age = std::to_string(ages[first + k]);
          batch[int(k)].ModifyFieldStringByOrder(1, name.data(), DWORD(name.size()));
          batch[int(k)].ModifyFieldStringByOrder(2, age.data(), DWORD(age.size()));
        }
        // The batch has room for 500 records whatever was filled; this tells AddRecords how many
        // of them belong to this round.
        batch.SetTrueCount(count);
        DWORD added = 0;
        ASSERT_EQ(base.AddRecords(&batch, added, 0, 0, nullptr), DBERROR_NULL) << base.GetError();
        ASSERT_EQ(added, count);
      }
      // The writing base is closed before the same path is opened again read-only, so the tests
      // work on what was stored.
      ASSERT_EQ(base.Close(0), DBERROR_NULL);
    }
    m_base = std::make_unique<CQBase>();
    ASSERT_EQ(m_base->Open(m_path.c_str(), DB_OPEN_READONLY, nullptr, nullptr), DBERROR_NULL) << m_base->GetError();
    // Set as the very last step, so true means that the records were added and the read-only base
    // is open.
    m_ok = true;
  }

  std::string m_folder, m_path;
  std::unique_ptr<CQBase> m_base;
  bool m_ok = false;
};

// ---- 20,000 records --------------------------------------------------------------------

TEST(QueryResultFile, TwentyThousandRecordsReadBackAndPaged) {
  // The seed is fixed and std::mt19937 is fully specified by the standard, so the data is the same
  // in every run. Ages run from 0 to 89, so about half of the 20,000 fall below 45; the check for
  // more than 9000 leaves room for chance.
  std::vector<int> ages(20000);
  std::mt19937 rng(77);
  for (int& age : ages) age = int(rng() % 90);
  CAgesBase fixture(ages);
  ASSERT_TRUE(fixture.Ok());
  CQBase& base = fixture.Base();
  CQuery query(2, &base, 100);
  // Has to be set before Open, since the alias goes into the table head while the result is
  // written.
  query.m_strSrcAlias = "people";
  ASSERT_EQ(query.Open(base.FullName(), 0, "NAME, AGE", "AGE < 45", nullptr), DBERROR_NULL) << query.GetError();
  std::vector<DWORD> expected;
  for (DWORD i = 0; i < ages.size(); ++i)
    if (ages[i] < 45) expected.push_back(i + 1);
  ASSERT_GT(expected.size(), 9000u);

  // The query is still open here, so the reader checks that head, texts and entries are already in
  // the file and not held back until the close.
  const ReadFile file = ReadResultFile(query.ResultFileName());
  EXPECT_EQ(file.tables, 1u);
  ASSERT_EQ(file.slots.size(), 1u);
  // The first table starts right behind the texts: 30 bytes of head, 8 for "AGE < 45", 9 for
  // "NAME, AGE" and 4 zero bytes give offset 51.
  EXPECT_EQ(file.slots[0], 26 + 4 + std::string("AGE < 45").size() + std::string("NAME, AGE").size() + 4);
  EXPECT_EQ(file.texts[0], "AGE < 45");
  EXPECT_EQ(file.texts[1], "NAME, AGE");
  EXPECT_EQ(file.texts[2], "");
  EXPECT_EQ(file.texts[3], "");
  ASSERT_EQ(file.found.size(), 1u);
  const ReadTable& table = file.found[0];
  EXPECT_EQ(table.source, std::string(base.FullName()));
  EXPECT_EQ(table.alias, "people");
  EXPECT_EQ(table.count, expected.size());
  EXPECT_EQ(file.totalRec, expected.size());
  DWORD hits = 0;
  std::vector<DWORD> numbers;
  for (const ReadEntry& e : table.entries) {
    EXPECT_EQ(e.mark, 0);
    hits += e.hits;
    numbers.push_back(e.no);
  }
  EXPECT_EQ(numbers, expected);
  // The hits are summed from the entries themselves, so the table head and, with a single table,
  // the file total are both checked against what was written.
  EXPECT_EQ(table.hits, hits);
  EXPECT_EQ(file.totalHit, hits);

  // Every position pages to the entry the reader found there.
  EXPECT_EQ(Positions(query), expected);
  RECNO entry;
  // Positions has just left the window at the end of the result, so position 500 has to be loaded
  // anew. The window starts half its capacity before the position asked for: 500 - 50 = 450, and
  // 100 entries reach 549.
  ASSERT_TRUE(query.GetNoInfo(500, entry));
  EXPECT_EQ(query.CacheFirst(), 450u);
  EXPECT_EQ(query.CacheLast(), 549u);
  EXPECT_EQ(entry.m_nNo, expected[499]);
  // The second argument asks for descending order. The same table is then answered from its end,
  // so position 1 gives the entry that was last.
  query.SetSortType(2, 1, 0, 0);
  EXPECT_EQ(query.ConvertOrderToNo(1), expected.back());
  auto reversed = expected;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(Positions(query), reversed);
  query.Close(1);
}

// ---- a source that cannot load some records ---------------------------------------------

class CPickyBase : public CQBase {
 public:
  // The one record number this base refuses to load. Record numbers start at 1, so the initial 0
  // refuses no existing record.
  DWORD m_nRefused = 0;
  DBERROR LoadRecByNoTo(DWORD no, CRecBase* record, DWORD flags) override {
    if (no == m_nRefused) {
      // Gives text and code as for a missing record, so the caller sees an ordinary load failure.
      SetError("记录不存在");
      return DBERROR_RECNOTEXIST;
    }
    return CQBase::LoadRecByNoTo(no, record, flags);
  }
};

TEST(QueryResultFile, AFieldSortLeavesOutARecordItCannotLoadAndCountsRight) {
  const auto people = qeltest::MakePeople(600, 5);
  CPeopleBase fixture(people, false);
  ASSERT_TRUE(fixture.Ok());
  CPickyBase base;
  // A second base on the fixture's file, since the fixture's own base has no override to refuse a
  // record.
  ASSERT_EQ(base.Open(fixture.Base().FullName(), DB_OPEN_READONLY, nullptr, nullptr), DBERROR_NULL)
      << base.GetError();
  auto young = Live(people, [](const CPersonModel& p) { return p.age < 30; });
  ASSERT_GT(young.size(), 100u);
  // Set before the query opens, because the sort keys are loaded while the result is being
  // written. A match from the middle is chosen, so a gap or a shifted count would show in the
  // entries behind it.
  base.m_nRefused = young[young.size() / 2];

  CQuery query(2, &base);
  ASSERT_EQ(query.Open(base.FullName(), 0, "SORTBY AGE", "AGE < 30", nullptr), DBERROR_NULL) << query.GetError();
  std::vector<CPersonModel> kept;
  for (const CPersonModel& p : people)
    if (!p.deleted && p.age < 30 && p.no != base.m_nRefused) kept.push_back(p);
  // The stable sort keeps people of equal age in record-number order, which is the order expected
  // of the query for equal keys.
  std::stable_sort(kept.begin(), kept.end(), [](const CPersonModel& a, const CPersonModel& b) { return a.age < b.age; });
  std::vector<DWORD> expected;
  for (const CPersonModel& p : kept) expected.push_back(p.no);

  EXPECT_EQ(query.GetRecCount(), expected.size());
  EXPECT_EQ(query.GetTotalRec(), expected.size());
  // The count is held in several places: the current table, the query's total, the per-slot counts
  // and the file. All of them have to reflect the entry left out, not the number of matches found.
  EXPECT_EQ(query.TableCounts().at(0), expected.size());
  const ReadFile file = ReadResultFile(query.ResultFileName());
  ASSERT_EQ(file.found.size(), 1u);
  EXPECT_EQ(file.found[0].count, expected.size()) << "the stored count is the entries written";
  EXPECT_EQ(file.totalRec, expected.size());
  EXPECT_EQ(Positions(query), expected);
  query.Close(1);
}

// Several sort fields compare field after field, each in its index key form:
// a text field by its key bytes, then a number by value.
TEST(QueryResultFile, SortByTwoFieldsEqualsAReferenceSort) {
  const auto people = qeltest::MakePeople(800, 9);
  CPeopleBase fixture(people, false);
  ASSERT_TRUE(fixture.Ok());
  CQuery query(2, &fixture.Base());
  ASSERT_EQ(query.Open(fixture.Base().FullName(), 0, "SORTBY CITY, AGE", "AGE < 40", nullptr), DBERROR_NULL)
      << query.GetError();
  std::vector<CPersonModel> live;
  for (const CPersonModel& p : people)
    if (!p.deleted && p.age < 40) live.push_back(p);
  std::stable_sort(live.begin(), live.end(), [](const CPersonModel& a, const CPersonModel& b) {
    // The city decides unless it is equal, and then the age does: ("a", 30) comes before ("a",
    // 31), and both before ("b", 5). strcmp compares byte values without any locale, matching key
    // bytes.
    if (int c = strcmp(a.city.c_str(), b.city.c_str())) return c < 0;
    return a.age < b.age;
  });
  std::vector<DWORD> expected;
  for (const CPersonModel& p : live) expected.push_back(p.no);
  EXPECT_EQ(Positions(query), expected);
  // Live entries of a field-sorted table come back as a set all the same.
  CRecNoSet set;
  query.FormResult(set);
  std::vector<DWORD> sorted = expected;
  // The set comes back in record-number order, not in the table's sort order, so the expected
  // numbers are sorted before the comparison.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(qeltest::Numbers(set), sorted);
  query.Close(1);
}

// ---- edge cases -------------------------------------------------------------------------

TEST(QueryResultFile, EmptySourceWritesOneTableHeadAndNoEntries) {
  CPeopleBase fixture({}, false);
  ASSERT_TRUE(fixture.Ok());
  CQuery query(2, &fixture.Base());
  ASSERT_EQ(query.Open(fixture.Base().FullName(), 0, "", "", nullptr), DBERROR_NULL) << query.GetError();
  EXPECT_EQ(query.GetRecCount(), 0u);
  CRecBase record(&fixture.Base());
  EXPECT_EQ(query.LoadRecByOrderTo(1, &record, 0), DBERROR_RECNOTEXIST);
  EXPECT_STREQ(query.GetError(), "记录不存在");
  const ReadFile file = ReadResultFile(query.ResultFileName());
  ASSERT_EQ(file.found.size(), 1u);
  EXPECT_EQ(file.found[0].count, 0u);
  EXPECT_TRUE(file.found[0].entries.empty());
  // A head with one slot takes 30 bytes, the four empty texts take one zero byte each and the
  // table head takes 408: 442 bytes in all, with no entry behind them.
  EXPECT_EQ(std::filesystem::file_size(std::string(query.ResultFileName())), 30u + 4 + 408);
  query.Close(1);
}

TEST(QueryResultFile, SearchWithinLiveEntriesThreeAndSeven) {
  std::vector<CPersonModel> people = qeltest::MakePeople(50, 3);
  // With no deleted person, all 50 records can match, and the counts below depend on the result's
  // entries alone.
  for (CPersonModel& p : people) p.deleted = false;
  CPeopleBase fixture(people, false);
  ASSERT_TRUE(fixture.Ok());
  CQBase& base = fixture.Base();
  CQuery query(2, &base);
  CRecNoSet three;
  qeltest::Fill(three, {3, 5, 7});
  // The condition holds for every person, so the restricting set alone decides that 3, 5 and 7 are
  // found.
  ASSERT_EQ(query.Open(base.FullName(), 0, "", "AGE >= 0", &three), DBERROR_NULL) << query.GetError();
  ASSERT_EQ(Positions(query), (std::vector<DWORD>{3, 5, 7}));
  // Position 2 is record 5. Just its entry is marked and the source keeps the record, so a later
  // search that looked only at the source would find it again.
  ASSERT_EQ(query.DeleteRecordByOrder(2, QUERY_DELETE_ENTRYONLY, nullptr), DBERROR_NULL);
  // Every record matches, yet only the live entries are searched.
  CQuery within(2, &base);
  ASSERT_EQ(query.Search("", "AGE >= 0", 0, &within, 0), DBERROR_NULL) << query.GetError();
  EXPECT_EQ(Positions(within), (std::vector<DWORD>{3, 7}));
  const ReadFile file = ReadResultFile(within.ResultFileName());
  EXPECT_EQ(file.texts[3], std::string(query.ResultFileName())) << "the source result file is named";
  // With QUERY_MODE_ALL the whole source is searched again.
  CQuery all(2, &base);
  // Both limits of the first query fall away: neither the restricting set nor the marked entry
  // counts, and all 50 records come back instead of 2.
  ASSERT_EQ(query.Search("", "AGE >= 0", QUERY_MODE_ALL, &all, 0), DBERROR_NULL);
  EXPECT_EQ(all.GetRecCount(), 50u);
  within.Close(1);
  all.Close(1);
  query.Close(1);
}

TEST(QueryResultFile, LoadRecsByExpressionKeepsToTheResult) {
  std::vector<CPersonModel> people = qeltest::MakePeople(50, 3);
  for (CPersonModel& p : people) p.deleted = false;
  CPeopleBase fixture(people, false);
  ASSERT_TRUE(fixture.Ok());
  CQBase& base = fixture.Base();
  CQuery query(2, &base);
  CRecNoSet some;
  qeltest::Fill(some, {3, 5, 7, 9});
  ASSERT_EQ(query.Open(base.FullName(), 0, "", "AGE >= 0", &some), DBERROR_NULL) << query.GetError();
  // Position 2 is record 5 again, which leaves 3, 7 and 9 as live entries.
  ASSERT_EQ(query.DeleteRecordByOrder(2, QUERY_DELETE_ENTRYONLY, nullptr), DBERROR_NULL);
  // The source itself gives every record; the query only its live entries.
  CMoreRecord all(nullptr, 0, nullptr);
  ASSERT_EQ(base.LoadRecs("AGE >= 0", all, nullptr, 0), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(all.Count(), 50u);
  CMoreRecord kept(nullptr, 0, nullptr);
  ASSERT_EQ(query.LoadRecs("AGE >= 0", kept, nullptr, 0), DBERROR_NULL) << query.GetError();
  std::vector<DWORD> numbers;
  for (DWORD i = 0; i < kept.Count(); ++i) numbers.push_back(kept[int(i)].GetNo());
  EXPECT_EQ(numbers, (std::vector<DWORD>{3, 7, 9}));
  // An expression matching only part of the result narrows it further.
  CString one;
  // Index 6 is record 7, a live entry, so the expected list has at least that number; 3 and 9 join
  // it if they share the age.
  one.Format("AGE = %d", people[6].age);
  std::vector<DWORD> expected;
  for (DWORD no : {3u, 7u, 9u})
    if (people[no - 1].age == people[6].age) expected.push_back(no);
  CMoreRecord narrowed(nullptr, 0, nullptr);
  // Passing a field list makes the loaded records carry just that field, so order 1 is NAME below.
  ASSERT_EQ(query.LoadRecs(one, narrowed, "NAME", 0), DBERROR_NULL) << query.GetError();
  numbers.clear();
  for (DWORD i = 0; i < narrowed.Count(); ++i) {
    numbers.push_back(narrowed[int(i)].GetNo());
    EXPECT_EQ(narrowed[int(i)].GetFieldCount(), 1);
    EXPECT_STREQ(narrowed[int(i)].FieldValueByOrder(1)->GetFirstValue()->AsString(),
                 people[narrowed[int(i)].GetNo() - 1].name.c_str());
  }
  EXPECT_EQ(numbers, expected);
  query.Close(1);
}

TEST(QueryResultFile, TermsOfTwoSearchesAreJoinedByABlank) {
  const auto people = qeltest::MakePeople(400, 11);
  CPeopleBase fixture(people, true);
  ASSERT_TRUE(fixture.Ok());
  CQBase& base = fixture.Base();
  // The terms each search yields on its own.
  auto termsOf = [&](const char* text) {
    // Uses an expression directly on the base, with no query involved, so the expected terms do
    // not come from the code under test.
    CDBExpression exp(&base);
    EXPECT_EQ(exp.Analyse(text, nullptr), 1);
    CRecNoSet result;
    CString terms;
    EXPECT_EQ(exp.Search(terms, result, nullptr), DBERROR_NULL);
    return std::string(terms);
  };
  const std::string a = termsOf("FULLTEXT='abc'"), b = termsOf("FULLTEXT='def'");
  // With empty terms the joined text would say little about how the two searches are combined.
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  CQuery first(2, &base);
  ASSERT_EQ(first.Open(base.FullName(), 0, "", "FULLTEXT='abc'", nullptr), DBERROR_NULL) << first.GetError();
  EXPECT_EQ(std::string(first.GetSearchTerm()), a);
  CQuery second(2, &base);
  ASSERT_EQ(first.Search("", "FULLTEXT='def'", 0, &second, 0), DBERROR_NULL) << first.GetError();
  EXPECT_EQ(std::string(second.GetSearchTerm()), a + " " + b);
  EXPECT_EQ(ReadResultFile(second.ResultFileName()).texts[2], a + " " + b);
  // Only records with both words.
  std::vector<DWORD> both;
  // The second search ran within the result of the first, so a record must hold both words
  // although the second expression names one.
  for (const CPersonModel& p : people)
    if (!p.deleted && HasWord(p.body, "abc") && HasWord(p.body, "def")) both.push_back(p.no);
  std::vector<DWORD> got = Positions(second);
  // The order of the entries is not what is checked here, so the numbers are sorted before they
  // are compared.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, both);
  // Searching into itself keeps joining; without the remove bit in its
  // mode the old result file stays.
  const std::string old = second.ResultFileName();
  ASSERT_EQ(second.Search("", "FULLTEXT='abc'", 0, nullptr, 0), DBERROR_NULL);
  // Terms are appended without looking for repeats: the word already searched first appears a
  // second time at the end.
  EXPECT_EQ(std::string(second.GetSearchTerm()), a + " " + b + " " + a);
  EXPECT_TRUE(std::filesystem::exists(old));
  // The query now stands on its new file, and closing it deals with that one, so the earlier file
  // is removed by hand.
  std::filesystem::remove(old);
  first.Close(1);
  second.Close(1);
}

TEST(QueryResultFile, AFailedSourceDeleteChangesNothing) {
  const auto people = qeltest::MakePeople(100, 13);
  CPeopleBase fixture(people, false);  // opened read-only: the source refuses deletes
  ASSERT_TRUE(fixture.Ok());
  CQuery query(2, &fixture.Base());
  ASSERT_EQ(query.Open(fixture.Base().FullName(), 0, "", "AGE < 50", nullptr), DBERROR_NULL);
  const auto before = Positions(query);
  ASSERT_GT(before.size(), 3u);
  // Flags of 0 pass the deletion on to the source, unlike QUERY_DELETE_ENTRYONLY. The checks below
  // show that the refusal leaves the cached entry, the entry in the file and the live set as they
  // were.
  const DBERROR r = query.DeleteRecordByOrder(2, 0, nullptr);
  EXPECT_NE(r, DBERROR_NULL);
  EXPECT_FALSE(CString(query.GetError()).IsEmpty()) << "the source's text";
  CRecBase record(&fixture.Base());
  ASSERT_EQ(query.LoadRecByOrderTo(2, &record, 0), DBERROR_NULL);
  EXPECT_FALSE(record.IsDeleted());
  EXPECT_EQ(record.GetNo(), before[1]);
  const ReadFile file = ReadResultFile(query.ResultFileName());
  ASSERT_EQ(file.found.size(), 1u);
  for (const ReadEntry& e : file.found[0].entries) EXPECT_EQ(e.mark, 0);
  CRecNoSet live;
  query.FormResult(live);
  EXPECT_EQ(live.GetCount(), before.size());
  query.Close(1);
}

// ---- edits that outlive the query --------------------------------------------------------

// A source that gives an edited record a new number (it adds the edited
// record and deletes the old one).
class CRenumberingBase : public CQBase {
 public:
  DBERROR ModifyRecordByNo(DWORD no, DWORD, CRecBase* record, DWORD flags) override {
    // The new record is added before the old one is deleted, so a failed add returns with the old
    // record untouched. The add also puts the new number into `record`, which is how the query
    // learns of it.
    const DBERROR r = CQBase::AddRecordByOrder(0, record, flags);
    if (r != DBERROR_NULL) return r;
    return CQBase::DeleteRecordByNo(no, 0, nullptr);
  }
};

void SetAge(CBase& base, CRecBase& record, const char* age) {
  base.InitRecord(record);
  std::string text = age;
  record.ModifyFieldStringByOrder(qeltest::F_AGE, text.data(), DWORD(text.size()));
  std::string name = "NEW";
  record.ModifyFieldStringByOrder(qeltest::F_NAME, name.data(), DWORD(name.size()));
}

// Gives -1 when the field or its value is absent, which no age in these tests can be confused
// with.
int AgeOf(CRecBase& record) {
  CRDField* holder = record.FieldValueByNo(qeltest::F_AGE);
  CRDFieldContent* value = holder ? holder->GetFirstValue() : nullptr;
  return value ? int(value->KeyInt()) : -1;
}

TEST(QueryResultFile, AnAddedRecordAndARenumberedOneSurviveCloseAndReopen) {
  const auto people = qeltest::MakePeople(300, 17);
  CPeopleBase fixture(people, false);
  ASSERT_TRUE(fixture.Ok());
  // The edits below write to the source, and the fixture's base is opened read-only, so they work
  // on a copy of its folder.
  const std::string folder = CopyFolder(fixture.Folder());
  const std::string path = folder + "/people.QEF";
  const auto young = Live(people, [](const CPersonModel& p) { return p.age < 20; });
  ASSERT_GT(young.size(), 5u);
  std::string result;
  DWORD added = 0, renumbered = 0;
  {
    // Declared before the query, so it is destroyed after it; the query holds a pointer to this
    // base and does not own it.
    CRenumberingBase base;
    ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL) << base.GetError();
    CQuery query(2, &base);
    ASSERT_EQ(query.Open(path.c_str(), 0, "", "AGE < 20", nullptr), DBERROR_NULL) << query.GetError();
    ASSERT_EQ(Positions(query), young);
    // Adding: at position 0 only.
    CRecBase record(&base);
    SetAge(base, record, "99");
    EXPECT_EQ(query.AddRecordByOrder(1, &record, 0), DBERROR_UNKNOWN);
    ASSERT_EQ(query.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << query.GetError();
    added = record.GetNo();
    // The source starts with 300 records, so a number above that shows a record newly added to the
    // source, not an old one reused.
    EXPECT_GT(added, 300u);
    EXPECT_EQ(query.GetRecCount(), young.size() + 1);
    EXPECT_EQ(query.ConvertOrderToNo(DWORD(young.size() + 1)), added);
    // Editing record 3 of the result gives it a new number in the entry.
    CRecBase edited(&base);
    ASSERT_EQ(query.LoadRecByOrderTo(3, &edited, 0), DBERROR_NULL);
    EXPECT_EQ(query.ModifyRecordByNo(young[2], DWORD(young.size() + 5), &edited, 0), DBERROR_RECNOTEXIST);
    // The number tells the source which record to change; the position tells the query which entry
    // to rewrite when the record comes back with another number.
    ASSERT_EQ(query.ModifyRecordByNo(young[2], 3, &edited, 0), DBERROR_NULL) << query.GetError();
    renumbered = edited.GetNo();
    EXPECT_NE(renumbered, young[2]);
    EXPECT_EQ(query.ConvertOrderToNo(3), renumbered) << "the cached entry too";
    result = query.ResultFileName();
    query.Close(0);  // the file stays: no remove flag
    ASSERT_EQ(base.Close(0), DBERROR_NULL);
  }
  const ReadFile file = ReadResultFile(result);
  ASSERT_EQ(file.found.size(), 1u);
  EXPECT_EQ(file.found[0].count, young.size() + 1);
  EXPECT_EQ(file.totalRec, young.size() + 1);
  ASSERT_EQ(file.found[0].entries.size(), young.size() + 1);
  // The added record was not found by a search, so its entry is live with a hit count of 0.
  EXPECT_EQ(file.found[0].entries.back(), (ReadEntry{0, added, 0}));
  EXPECT_EQ(file.found[0].entries[2].no, renumbered);
  {
    CQBase base;
    ASSERT_EQ(base.Open(path.c_str(), DB_OPEN_READONLY, nullptr, nullptr), DBERROR_NULL);
    CQuery query(2, &base);
    // Attaching opens the file, and ReadFromFile(0) then makes its first table current; the record
    // count and the positions below refer to that table.
    ASSERT_EQ(query.InitResultFile(result.c_str()), DBERROR_NULL) << query.GetError();
    ASSERT_EQ(query.ReadFromFile(0), DBERROR_NULL);
    ASSERT_EQ(query.GetRecCount(), young.size() + 1);
    CRecBase record(&base);
    ASSERT_EQ(query.LoadRecByOrderTo(DWORD(young.size() + 1), &record, 0), DBERROR_NULL) << query.GetError();
    EXPECT_EQ(record.GetNo(), added);
    // The age of 99 was set before the add, so finding it through a fresh base shows that the
    // record itself was stored, not just its entry.
    EXPECT_EQ(AgeOf(record), 99);
    ASSERT_EQ(query.LoadRecByOrderTo(3, &record, 0), DBERROR_NULL);
    EXPECT_EQ(record.GetNo(), renumbered);
    // An attached file in the temporary folder goes with its query.
    query.Close(1);
  }
  EXPECT_FALSE(std::filesystem::exists(result));
  std::filesystem::remove_all(folder);
}

// ---- index value listing -----------------------------------------------------------------

TEST(QueryResultFile, IndexValuesListedThroughAQuery) {
  const auto people = qeltest::MakePeople(500, 19);
  CPeopleBase fixture(people, false);
  ASSERT_TRUE(fixture.Ok());
  CQuery query(2, &fixture.Base());
  // The map keeps the ages in ascending order, the order in which the index lists its values, so
  // walking both together compares them pairwise.
  std::map<int, LONG> ages;
  for (const CPersonModel& p : people)
    if (!p.deleted && p.age >= 20 && p.age <= 30) ages[p.age]++;
  // The answer counts distinct ages, not records; how many records share an age is asked per item
  // below.
  ASSERT_EQ(query.SearchFieldIndex("AGE BETWEEN 20 AND 30"), LONG(ages.size()));
  int position = 1;
  for (const auto& [age, count] : ages) {
    CString value;
    query.GetItemValue(position, value);
    EXPECT_EQ(std::string(value), std::to_string(age));
    EXPECT_EQ(query.GetSubitemCount(position), count);
    ++position;
  }
  CString untouched("kept");
  query.GetItemValue(0, untouched);
  // After the loop `position` is one past the last item, so this and the 0 above test both ends of
  // the range.
  query.GetItemValue(position, untouched);
  EXPECT_STREQ((const char*)untouched, "kept");
  EXPECT_EQ(query.GetSubitemCount(0), 0);
  EXPECT_EQ(query.GetSubitemCount(position), 0);

  const struct {
    const char* text;
    LONG answer;
    const char* error;  // null: not checked
  } cases[] = {
      {"", 0, nullptr},
      {"CITY = 'bj'", 0, nullptr},  // no field index
      {"AGE +", DBERROR_EXPRESSION, nullptr},
      {"AGE + 1", DBERROR_EXPRESSION, "表达式应为逻辑型"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(query.SearchFieldIndex(c.text), c.answer) << c.text;
    if (c.error) {
      EXPECT_STREQ(query.GetError(), c.error) << c.text;
    }
  }
  CQuery orphan(2, nullptr);
  // A null source in the constructor makes the query create and own a base of the given type, so
  // the source has to be taken away again to get a query without one.
  orphan.SetDB(nullptr, 0);
  EXPECT_EQ(orphan.SearchFieldIndex("AGE = 1"), 0);
  EXPECT_STREQ(orphan.GetError(), "缺少原始表");
}

// ---- what a query forwards, refuses and reports ----------------------------------------------

TEST(QueryResultFile, ForwardedRefusedAndProgress) {
  const auto people = qeltest::MakePeople(200, 23);
  CPeopleBase fixture(people, false);
  ASSERT_TRUE(fixture.Ok());
  CQBase& base = fixture.Base();
  CQuery query(2, &base);
  ASSERT_EQ(query.Open(base.FullName(), 0, "NAME", "AGE < 30", nullptr), DBERROR_NULL);

  CString a, b;
  EXPECT_STREQ(query.FullName(), base.FullName());
  EXPECT_STREQ(query.Title(), base.Title());
  // Both calls fill their strings before the macro compares the return values, so the next line
  // can compare the paths themselves.
  EXPECT_EQ(query.GetFullPath(a), base.GetFullPath(b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(query.GetComputer(a), base.GetComputer(b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(query.GetDbType(), base.GetDbType());
  EXPECT_EQ(query.RealBase(), &base);
  EXPECT_EQ(query.IsAutoQuery(), 0);
  EXPECT_EQ(query.OnPreClose(), base.OnPreClose());
  EXPECT_EQ(query.Flush(), base.Flush());
  tagDBInfo mine{}, theirs{};
  EXPECT_EQ(query.GetDBInfo(&mine), base.GetDBInfo(&theirs));
  EXPECT_STREQ(query.GetSourceDBPath(), base.FullName());
  CRecBase x(&base), y(&base);
  EXPECT_EQ(query.LoadRecByNoTo(5, &x, 0), base.LoadRecByNoTo(5, &y, 0));
  EXPECT_EQ(x.GetNo(), y.GetNo());
  // The source's type table, copied.
  CStringList types, sourceTypes;
  EXPECT_EQ(static_cast<CBase&>(query).GetSupportType(types), base.GetSupportType(sourceTypes));
  EXPECT_GT(types.GetCount(), 0);
  EXPECT_EQ(static_cast<CBase&>(query).TypeMaxLen('C'), base.TypeMaxLen('C'));
  // Through the base class a query cannot delete; its own answer is the source's.
  EXPECT_EQ(static_cast<CBase&>(query).CanDelete(), 0);
  // Called without the cast, this reaches the query's own member, which forwards to the source.
  EXPECT_EQ(query.CanDelete(), base.CanDelete());
  EXPECT_EQ(query.CanInsert(), 0);
  EXPECT_EQ(query.HasIndex(0, 0), 0);
  // A count of 0xFFFFFFFF would stand for the whole source; a search stores the number of entries
  // it found.
  EXPECT_FALSE(query.IsAll());

  // Without source.
  CQuery orphan(2, nullptr);
  orphan.SetDB(nullptr, 0);
  // Without a source to ask, the type given to the constructor is the answer.
  EXPECT_EQ(orphan.GetDbType(), 2u);
  EXPECT_EQ(orphan.GetDBInfo(&mine), DBERROR_FILE);
  EXPECT_EQ(orphan.OnPreClose(), DBERROR_NULL);
  EXPECT_FALSE(orphan.GetTitle(a));

  // Every operation a query does not offer answers 51.
  WORD count = 0, fields[1] = {1}, kinds[1] = {0};
  CStringList list;
  const DBERROR refused[] = {
      query.CreateFieldIndexByNo(fields, kinds, count, nullptr), query.DeleteFieldIndexByNo(fields, 1),
      query.CreateLevelIndexByNo(fields, kinds, 1, nullptr),     query.CreateCodeIndexByNo(fields, list, nullptr),
      query.DeleteCodeIndexByNo(fields, 1),                      query.CreateFullTextIndexByNo(fields, 1, 0, nullptr),
      query.Create("x", 0, nullptr),                             query.Save(0, nullptr),
      query.Delete(0),                                           query.Clear(0, nullptr),
      query.SaveAs("x"),                                         query.SaveAsWithTextIndex("x", "", "", ""),
      query.DupRec(1, 1, 1),                                     query.CopyRec(1, 1, 1),
      query.MoveRec(1, 1, 1),                                    query.OverwriteRec(1, 1, 1),
      query.DupRecField(nullptr, 0, 1, nullptr),                 query.DeEn_CryptByNo(nullptr, nullptr, 0, 0, list, nullptr),
      query.DeEn_CompressByNo(nullptr, nullptr, 0, 0, nullptr),  query.UndeleteRec(1, 1, 0),
      query.DeleteLevelIndex()};
  // The calls ran while the array was being filled; the loop just compares, and the row number
  // tells which of them failed.
  for (size_t i = 0; i < std::size(refused); ++i) EXPECT_EQ(refused[i], DBERROR_NOTSUPPORT) << "row " << i;

  CSearchProcess process;
  query.GetSearchProcess(process);
  EXPECT_EQ(std::string(process.m_strResultFile), std::string(query.ResultFileName()));
  EXPECT_EQ(std::string(process.m_strBaseName), std::string(base.FullName()));
  EXPECT_EQ(std::string(process.m_strExpression), "AGE < 30");
  EXPECT_EQ(std::string(process.m_strFields), "NAME");
  // The current table is a 0-based index, whereas the two counts below are numbers of tables and
  // slots.
  EXPECT_EQ(process.m_nCurTable, 0);
  EXPECT_EQ(process.m_nTableCount, 1);
  EXPECT_EQ(process.m_nSlotCount, 1);
  EXPECT_EQ(process.m_bSearchEnd, 1);
  EXPECT_EQ(process.m_nCurRec, query.GetRecCount());
  EXPECT_EQ(process.m_nTotalRec, query.GetRecCount());
  EXPECT_EQ(process.m_nTotalHit, query.GetTotalHitNum());
  EXPECT_EQ(process.m_nCurHit, query.GetHitNumCount());
  query.Close(1);
}

// Text parameters live beside the source, named by its kind; the field list
// and expression are set without a search; closing the current use leaves
// the source to its owner.
TEST(QueryResultFile, TextParametersFieldListsAndCloseCurrent) {
  const auto people = qeltest::MakePeople(60, 31);
  CPeopleBase fixture(people, false);
  ASSERT_TRUE(fixture.Ok());
  CQBase& base = fixture.Base();
  CQuery query(2, &base);
  CTextBaseParam saved;
  // An unusual mark, so that reading it back shows it came from the stored profile and not from a
  // default.
  saved.m_strSepMark = "##";
  ASSERT_EQ(query.SaveTextBaseParam(&saved), DBERROR_NULL);
  // The profile lies beside the source: the extension is dropped and "_Q.ini" is appended to the
  // name, so people.QEF gives people_Q.ini.
  const std::string profile = fixture.Folder() + "/people_Q.ini";
  EXPECT_TRUE(std::filesystem::exists(profile));
  CTextBaseParam read;
  ASSERT_EQ(query.GetTextBaseParam(&read), DBERROR_NULL);
  EXPECT_STREQ((const char*)read.m_strSepMark, "##");

  // No search runs here. The list is split into fields and sort fields: NAME is the one field
  // counted, while AGE only sets the sort kind to 3.
  ASSERT_EQ(query.SetExp("NAME SORTBY AGE", "AGE < 5"), DBERROR_NULL) << query.GetError();
  EXPECT_EQ(query.SortType(), 3);
  EXPECT_EQ(query.GetFieldCount(), 1);
  EXPECT_STREQ(query.GetSearchExp(), "AGE < 5");
  EXPECT_EQ(query.SetExp("NOSUCH", ""), DBERROR_EXPRESSION);

  query.CloseCurrent();
  EXPECT_EQ(query.GetSource(), nullptr);
  EXPECT_EQ(query.GetFieldCount(), 0);
  EXPECT_FALSE(base.IsClosed()) << "the source is its owner's";
}

// A search over several tables still running: the progress record re-reads
// the head another writer completes.
TEST(QueryResultFile, ProgressOfASearchStillRunning) {
  const auto people = qeltest::MakePeople(100, 29);
  CPeopleBase fixture(people, false);
  ASSERT_TRUE(fixture.Ok());
  const std::string path = fixture.Folder() + "/two.tmp";
  CQueryFile writer;
  // Two slots are created and one table is appended, which leaves the file in the state of a
  // search that is still running.
  ASSERT_EQ(writer.Create(path.c_str(), 2, "AGE < 3", "", "t", ""), 0);
  std::vector<RECNO> entries = {RECNO(1, 2, 0), RECNO(4, 3, 0)};
  QUERY_TABLEHEAD head;
  ASSERT_EQ(writer.AppendTable(head, entries.data(), 2), 0);
  CQuery query(2, &fixture.Base());
  ASSERT_EQ(query.InitResultFile(path.c_str()), DBERROR_NULL);
  ASSERT_EQ(query.ReadFromFile(0), DBERROR_NULL);
  CSearchProcess process;
  query.GetSearchProcess(process);
  EXPECT_EQ(process.m_bSearchEnd, 0);
  EXPECT_EQ(process.m_nTableCount, 1);
  EXPECT_EQ(process.m_nSlotCount, 2);
  // The first table's entries have 2 and 3 hits.
  EXPECT_EQ(process.m_nTotalHit, 5u);
  EXPECT_EQ(std::string(process.m_strTerms), "t");
  // Appends the first entry alone as the second table: the records become 2 + 1 = 3 and the hits 5
  // + 2 = 7.
  ASSERT_EQ(writer.AppendTable(head, entries.data(), 1), 0);
  writer.Close();
  query.GetSearchProcess(process);
  // Both slots now hold a table, so the search counts as ended without a call to FinishSearch. The
  // query was not reopened; asking for the progress again was enough.
  EXPECT_EQ(process.m_bSearchEnd, 1);
  EXPECT_EQ(process.m_nTableCount, 2);
  EXPECT_EQ(process.m_nTotalRec, 3u);
  EXPECT_EQ(process.m_nTotalHit, 7u);
  query.Close(1);
  EXPECT_TRUE(std::filesystem::exists(path)) << "attached from elsewhere: kept";
}

}  // namespace
