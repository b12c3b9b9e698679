// An ODBC base through its whole life: created with its table, opened from
// its ".ODI" file in keyed access, its records read, added, modified and
// deleted, its key blocks rebuilt, rows of other programs taken in, packed,
// copied and deleted; over each test backend, the tables checked with the
// backend's own client.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbcore/base/basedefs.h"
#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recnoset.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/blockfile.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/util/longaction.h"
#include "platform/carchive.h"
#include "platform/cfile.h"
#include "platform/odbc/odbctest_fixture.h"
#include "query/odbc/odbcbase.h"

namespace {

using qeltest::OdbcBackend;

// The hooks and protected steps, for the cases that reach them directly.
class COpenODBC : public CODBC {
 public:
  using CODBC::AppendRecord;
  using CODBC::Copy;
  using CODBC::CopyDBFile;
  using CODBC::ModifyRecord;
  using CODBC::ReadRecord;
  // The address of the record's key block in the file, for calls to hooks that take an address
  // instead of a number.
  DWORD Address(DWORD no) { return GetRecAddr(no); }
  // The highest number ever in use plus one, so that the cases can see whether a rebuild closed
  // the gaps.
  DWORD NextNo() { return Head()->dwMaxRecNo + 1; }
};

// Cancels at the first progress report.
class CCancelAtFirst : public CLongAction {
 public:
  // The rebuild reports 0 when it starts and 1 after its first row. Waiting for 1 lets exactly one
  // record get in before the cancel takes effect.
  void CallBack() override {
    if (Process() >= 1) SetCancel(1);
  }
};

// Each case runs once per backend. The helpers change data through the base, while Exec and Query
// reach the same tables without it, so both sides can be compared.
class ODBCBaseLifeTest : public qeltest::OdbcBackendTest {
 protected:
  void Info(CODIInfo& info, const char* table, const char* file) {
    info.m_dsn.m_strName = DataSourceName().c_str();
    info.m_strTable = table;
    info.m_strInfoPath = Path(file).c_str();
  }
  // A new base "goods" (id integer key, name text 20, price 10.2) with its table.
  void CreateGoods(COpenODBC& base, const char* table = "goods") {
    CODIInfo info;
    // The file is named after the table, so a base over "rows" is found again as "rows.ODI".
    Info(info, table, (std::string(table) + ".ODI").c_str());
    // An assertion that fails in this helper ends the helper but not the case that called it.
    // Create gets the information through its path parameter.
    ASSERT_EQ(base.Create(reinterpret_cast<const char*>(&info), 0, nullptr), DBERROR_NULL) << base.GetError();
    base.AddField("id", 'I', 10, 0, 0);
    base.AddField("name", 2, 20, 0, 1);
    base.AddField("price", 'B', 8, 0, 1);
    // The key has to be marked before the save, because the key list is built from the marks
    // before the table statement is made. Save(0) with no file yet is what creates the table.
    base.GetFieldByName("id")->SetKey(1);
    ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
  }
  // Returns the code instead of checking it, because some cases expect a refusal. The records come
  // out in the order they were added.
  DBERROR Add(CBase& base, int id, const char* name, double price) {
    CRecBase rec;
    base.InitRecord(rec);
    V(rec, "id")->SetInt(id);
    V(rec, "name")->SetData(name, static_cast<DWORD>(strlen(name)));
    V(rec, "price")->SetDouble(price);
    return base.AddRecordByOrder(0, &rec, 0);
  }
  void Exec(const std::string& sql) {
    // Uses a connection of its own, so for the base these changes come from another program.
    CDatabase db;
    ASSERT_TRUE(db.OpenEx(Connect(), CDatabase::noOdbcDialog));
    db.ExecuteSQL(sql.c_str());
    db.Close();
  }
  static CRDFieldContent* V(CRecBase& rec, const char* name) { return rec.ByName(name).GetFirstValue(); }
  static std::string Text(CRecBase& rec, const char* name) {
    CRDFieldContent* v = V(rec, name);
    // Null gets a text of its own, which keeps it apart from an empty value.
    return v->IsNull() ? "<null>" : std::string(v->AsString(), v->GetLength());
  }
  // "id|name" of every record in record order.
  static std::string Records(CBase& base) {
    std::string out;
    for (DWORD pos = 1; pos <= base.GetRecCount(); ++pos) {
      CRecBase rec;
      const DBERROR r = base.LoadRecByOrderTo(pos, &rec, 0);
      // A failed read ends the list with its code in angle brackets, so a failing comparison shows
      // the position and the error together.
      if (r != DBERROR_NULL) return out + "<" + std::to_string(r) + ">";
      out += std::to_string(V(rec, "id")->AsInt()) + "|" + Text(rec, "name") + ";";
    }
    return out;
  }
};

TEST_P(ODBCBaseLifeTest, CreateAddModifyDeleteReopen) {
  {
    COpenODBC base;
    CreateGoods(base);
    EXPECT_TRUE(base.HasExtInfo());
    EXPECT_TRUE(base.CanUpdate());
    // Added as 3, 1, 2 to show that record order is the order of arrival and not the key order.
    // The apostrophe in the third name checks that values do not break the statement.
    ASSERT_EQ(Add(base, 3, "three", 3.5), DBERROR_NULL) << base.GetError();
    ASSERT_EQ(Add(base, 1, "one", 1.25), DBERROR_NULL) << base.GetError();
    ASSERT_EQ(Add(base, 2, "O'Brien", 2.5), DBERROR_NULL) << base.GetError();
    EXPECT_EQ(base.GetRecCount(), 3u);
    EXPECT_EQ(Records(base), "3|three;1|one;2|O'Brien;");

    CRecBase rec;
    // Number 2 is the second record added, with id 1. Deleting number 1 afterwards removes id 3
    // and leaves the other two numbers as they are.
    ASSERT_EQ(base.LoadRecByNoTo(2, &rec, 0), DBERROR_NULL) << base.GetError();
    V(rec, "name")->SetData("uno", 3);
    ASSERT_EQ(base.ModifyRecordByNo(2, 0, &rec, 0), DBERROR_NULL) << base.GetError();
    ASSERT_EQ(base.DeleteRecordByNo(1, 0, nullptr), DBERROR_NULL) << base.GetError();
    EXPECT_EQ(Records(base), "1|uno;2|O'Brien;");
    ASSERT_EQ(base.Close(0), DBERROR_NULL);
  }
  // Read by the backend's client after the base has closed, so it shows what really reached the
  // table.
  EXPECT_EQ(Query("select id, name, price from goods order by id"), "1|uno|1.25\n2|O'Brien|2.5");
  COpenODBC again;
  ASSERT_EQ(again.Open(Path("goods.ODI").c_str(), 0, nullptr, nullptr), DBERROR_NULL) << again.GetError();
  EXPECT_TRUE(again.HasExtInfo());
  EXPECT_EQ(again.GetRecCount(), 2u);
  EXPECT_EQ(Records(again), "1|uno;2|O'Brien;");
  // A save of an opened base makes no table anew: the rows stay.
  ASSERT_EQ(again.Save(0, nullptr), DBERROR_NULL) << again.GetError();
  EXPECT_EQ(Query("select count(*) from goods"), "2");
  EXPECT_EQ(Records(again), "1|uno;2|O'Brien;");
}


TEST_P(ODBCBaseLifeTest, RandomRecordsMatchTheTable) {
  // Random adds, modifies and deletes against a std::map model; the table
  // (read by the backend's client) and the reopened base both match it.
  // (bench/odbcbase_bench runs the same over 10,000 records.)
  const int count = Backend() == OdbcBackend::sqlite ? 400 : 200;
  // Another seed for each run; the trace below prints it when a check fails, so that the run can
  // be repeated with it.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<int, std::string> model;  // id -> name
  {
    COpenODBC base;
    CODIInfo info;
    Info(info, "many", "many.ODI");
    ASSERT_EQ(base.Create(reinterpret_cast<const char*>(&info), 0, nullptr), DBERROR_NULL) << base.GetError();
    base.AddField("id", 'I', 10, 0, 0);
    base.AddField("name", 2, 20, 0, 1);
    base.AddField("price", 'B', 8, 0, 1);
    base.GetFieldByName("id")->SetKey(1);
    base.GetFieldByName("name")->SetKey(1);  // the full form names both
    ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
    for (int i = 0; i < count; ++i) {
      // Gives ids from -1000000 to 999999. An id drawn twice is passed over, so the base may end
      // with fewer than count records.
      const int id = static_cast<int>(random() % 2000000) - 1000000;
      if (model.count(id)) continue;
      const std::string name = "n" + std::to_string(random() % 100000);
      ASSERT_EQ(Add(base, id, name.c_str(), id / 4.0), DBERROR_NULL) << base.GetError();
      model[id] = name;
    }
    // Records are numbered in the order they came; find a few by number.
    std::vector<int> byNo(1, 0);
    // Nothing has been deleted yet, so the numbers run from 1 to the total without gaps, and
    // byNo[no] is the id of record no. Index 0 is a filler.
    for (DWORD no = 1; no <= base.GetTotalRec(); ++no) {
      CRecBase rec;
      ASSERT_EQ(base.LoadRecByNoTo(no, &rec, 0), DBERROR_NULL) << no << base.GetError();
      byNo.push_back(V(rec, "id")->AsInt());
    }
    for (int i = 0; i < 40; ++i) {
      const DWORD no = 1 + random() % (byNo.size() - 1);
      // 0 marks a number that has been deleted. A record whose id happens to be 0 is passed over
      // too, which leaves the base and the model equally unchanged.
      if (byNo[no] == 0) continue;
      CRecBase rec;
      ASSERT_EQ(base.LoadRecByNoTo(no, &rec, 0), DBERROR_NULL) << no;
      // Even rounds modify and odd rounds delete, at most 20 of each. The model is changed only
      // after the base has reported success.
      if (i % 2 == 0) {
        const std::string name = "changed" + std::to_string(i);
        V(rec, "name")->SetData(name.c_str(), static_cast<DWORD>(name.size()));
        ASSERT_EQ(base.ModifyRecordByNo(no, 0, &rec, 0), DBERROR_NULL) << base.GetError();
        model[byNo[no]] = name;
      } else {
        ASSERT_EQ(base.DeleteRecordByNo(no, 0, nullptr), DBERROR_NULL) << base.GetError();
        model.erase(byNo[no]);
        byNo[no] = 0;
      }
    }
    EXPECT_EQ(base.GetTotalRec(), model.size());
  }
  std::string expect;
  // The map is ordered by id, so its text lines up with the query's "order by id". The last line
  // break goes because Query ends without one.
  for (const auto& [id, name] : model) expect += std::to_string(id) + "|" + name + "\n";
  if (!expect.empty()) expect.pop_back();
  EXPECT_EQ(Query("select id, name from many order by id"), expect);
  COpenODBC again;
  ASSERT_EQ(again.Open(Path("many.ODI").c_str(), 0, nullptr, nullptr), DBERROR_NULL) << again.GetError();
  ASSERT_EQ(again.GetTotalRec(), model.size());
  std::map<int, std::string> seen;
  for (DWORD pos = 1; pos <= again.GetRecCount(); ++pos) {
    CRecBase rec;
    ASSERT_EQ(again.LoadRecByOrderTo(pos, &rec, 0), DBERROR_NULL) << pos << again.GetError();
    seen[V(rec, "id")->AsInt()] = Text(rec, "name");
    // A quarter of an integer of this size is exact in a double, for example -999999 / 4 =
    // -249999.75, so plain equality holds. It also shows that changing a name left the price
    // alone.
    EXPECT_EQ(V(rec, "price")->AsDouble(), V(rec, "id")->AsInt() / 4.0);
  }
  EXPECT_EQ(seen, model);
}

TEST_P(ODBCBaseLifeTest, KeySlotsOfOldAndNewFiles) {
  COpenODBC base;
  CreateGoods(base);
  // A new file: wide slots, every integer fits.
  EXPECT_TRUE(base.IsWideKeys());
  // Eleven characters hold the longest 32-bit integer, "-2147483648": a sign and ten digits.
  EXPECT_EQ(base.GetKeyLength(), 11u);
  ASSERT_EQ(Add(base, 1234567, "big", 1), DBERROR_NULL) << base.GetError();
  // Written as a difference because 2147483648 alone does not fit an int before the minus sign is
  // applied.
  ASSERT_EQ(Add(base, -2147483647 - 1, "least", 1), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(Records(base), "1234567|big;-2147483648|least;");
  // No block of 11 bytes may remain when the same file is opened again with slots of 6.
  ASSERT_EQ(base.DeleteRecordByNo(1, 0, nullptr), DBERROR_NULL);
  ASSERT_EQ(base.DeleteRecordByNo(2, 0, nullptr), DBERROR_NULL);
  // Without the mark the file keeps the old sizes: 6 characters.
  ASSERT_EQ(base.Close(0), DBERROR_NULL);
  {
    COpenODBC probe;
    ASSERT_EQ(probe.Open(Path("goods.ODI").c_str(), 0, nullptr, nullptr), DBERROR_NULL) << probe.GetError();
    // Any value but "1" reads as the old sizes, the same as no mark at all. This base keeps the
    // width it was opened with; the change shows at the next open.
    probe.SetEnv("ODBCWIDEKEYS=", "0");
    ASSERT_TRUE(probe.SaveEnv());
    ASSERT_EQ(probe.Close(0), DBERROR_NULL);
  }
  COpenODBC old;
  ASSERT_EQ(old.Open(Path("goods.ODI").c_str(), 0, nullptr, nullptr), DBERROR_NULL) << old.GetError();
  EXPECT_FALSE(old.IsWideKeys());
  EXPECT_EQ(old.GetKeyLength(), 6u);
  ASSERT_EQ(Add(old, 123456, "fits", 1), DBERROR_NULL) << old.GetError();
  // Seven digits do not fit into six characters. In the next line -100000 has six digits, but its
  // sign makes it seven characters.
  EXPECT_EQ(Add(old, 1234567, "long", 1), DBERROR_INVALIDKEY);
  EXPECT_EQ(Add(old, -100000, "long", 1), DBERROR_INVALIDKEY);
  CRecBase rec;
  ASSERT_EQ(old.LoadRecByOrderTo(1, &rec, 0), DBERROR_NULL);
  V(rec, "id")->SetInt(1234567);
  // The same limit holds for a change of the key, not just for an add.
  EXPECT_EQ(old.ModifyRecordByOrder(1, &rec, 0), DBERROR_INVALIDKEY);
  // The refused adds and the refused change must not have reached the table either.
  EXPECT_EQ(Query("select id, name from goods"), "123456|fits");
  EXPECT_EQ(Records(old), "123456|fits;");
  // The block holds the six digits exactly.
  char block[8] = {};
  ASSERT_EQ(old.LoadKeyFieldByOrder(1, block, sizeof block), DBERROR_NULL);
  // The six digits fill the slot without a closing zero; the two spare bytes of the zeroed array
  // end the text here.
  EXPECT_STREQ(block, "123456");
  EXPECT_EQ(old.LoadKeyFieldByOrder(2, block, sizeof block), DBERROR_RECNOTEXIST);
}

TEST_P(ODBCBaseLifeTest, RebuildNumbersRowsInKeyOrder) {
  {
    COpenODBC maker;
    // Leaves an empty table and its file behind; the base closes when the block ends.
    CreateGoods(maker, "rows");
  }
  Exec("insert into rows (id, name) values (30, 'c')");
  Exec("insert into rows (id, name) values (10, 'a')");
  Exec("insert into rows (id, name) values (20, 'b')");
  COpenODBC base;
  ASSERT_EQ(base.Open(Path("rows.ODI").c_str(), 0, nullptr, nullptr), DBERROR_NULL) << base.GetError();
  // Opening alone takes in no rows: the three inserted by the other connection are in the table,
  // but the base has no key blocks for them yet.
  EXPECT_EQ(base.GetTotalRec(), 0u);
  // The rows were inserted as 30, 10, 20. The rebuild sorts them by key, so number 1 has id 10,
  // number 2 has 20 and number 3 has 30.
  ASSERT_EQ(base.ConvertDBData(0, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(Records(base), "10|a;20|b;30|c;");
  for (DWORD no = 1; no <= 3; ++no) {
    CRecBase rec;
    ASSERT_EQ(base.LoadRecByNoTo(no, &rec, 0), DBERROR_NULL);
    EXPECT_EQ(V(rec, "id")->AsInt(), static_cast<LONG>(no * 10));
  }
  EXPECT_EQ(base.Head()->dwRecCount, 3u);
  EXPECT_EQ(base.NextNo(), 4u);
  // Again over the base that has records now: the same numbers.
  ASSERT_EQ(base.ConvertDBData(0, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(Records(base), "10|a;20|b;30|c;");
  // The first rebuild's blocks and numbers are gone before the second begins; otherwise the
  // numbers would go on at 4 and the next one would be 7.
  EXPECT_EQ(base.NextNo(), 4u);
  // The cancel comes with the first report, after the row with key 10 was counted. That one record
  // stays, and it is still the only one after the base is closed and opened again.
  CCancelAtFirst cancel;
  EXPECT_EQ(base.ConvertDBData(0, &cancel), DBERROR_CANCEL);
  EXPECT_EQ(Records(base), "10|a;");
  ASSERT_EQ(base.Close(0), DBERROR_NULL);
  COpenODBC again;
  ASSERT_EQ(again.Open(Path("rows.ODI").c_str(), 0, nullptr, nullptr), DBERROR_NULL) << again.GetError();
  EXPECT_EQ(Records(again), "10|a;");
}


TEST_P(ODBCBaseLifeTest, RowsOfOtherProgramsAreTakenIn) {
  // An integer key and a text key (with an apostrophe in the last known
  // value); the new rows reach the field index and the full-text index.
  struct Case {
    const char* table;
    const char* keyType;
    // The keys are written as SQL literals, with quotes around the texts, because they go straight
    // into the insert statements.
    std::vector<std::string> first, later;
  };
  // The later keys order above the first ones in both cases, as the take-in needs: 4 and 5 after
  // 3, Owen and Smith after O'Brien. That last name also tests an apostrophe in the parameter
  // value.
  const Case cases[] = {
      {"ints", "integer", {"1", "2", "3"}, {"4", "5"}},
      {"texts", "varchar(12)", {"'Adams'", "'O''Brien'"}, {"'Owen'", "'Smith'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    Exec(std::string("create table ") + c.table + " (k " + c.keyType + " primary key, body varchar(40))");
    for (const std::string& k : c.first) Exec(std::string("insert into ") + c.table + " values (" + k + ", '中国 old')");
    COpenODBC base;
    CODIInfo info;
    Info(info, c.table, (std::string(c.table) + ".ODI").c_str());
    ASSERT_EQ(base.Create(reinterpret_cast<const char*>(&info), 0, nullptr), DBERROR_NULL) << base.GetError();
    // The convert flag builds the file over the table made above instead of creating one. No field
    // is marked as a key, so the table's own primary key is used.
    ASSERT_EQ(base.Save(DB_OPEN_CONVERT, nullptr), DBERROR_NULL) << base.GetError();
    ASSERT_TRUE(base.HasExtInfo());
    ASSERT_EQ(base.GetTotalRec(), c.first.size());
    WORD fields[] = {base.GetFieldByName("body")->GetNo()};
    WORD kinds[] = {INDEXKIND_EXTERN};
    WORD count = 1;
    ASSERT_EQ(base.CreateFieldIndexByNo(fields, kinds, count, nullptr), DBERROR_NULL) << base.GetError();
    ASSERT_EQ(base.CreateFullTextIndexByNo(fields, 1, 0, nullptr), DBERROR_NULL) << base.GetError();
    // Up to date: nothing to take in.
    EXPECT_EQ(base.CheckDBConsistency(0), DBERROR_NULL) << base.GetError();
    EXPECT_EQ(base.GetTotalRec(), c.first.size());

    for (const std::string& k : c.later) Exec(std::string("insert into ") + c.table + " values (" + k + ", '经济 new')");
    ASSERT_EQ(base.CheckDBConsistency(0), DBERROR_NULL) << base.GetError();
    ASSERT_EQ(base.GetTotalRec(), c.first.size() + c.later.size());
    // Nothing was deleted, so the new records continue behind the known ones: with three integer
    // keys, 4 and 5 get the numbers 4 and 5.
    const DWORD n = static_cast<DWORD>(c.first.size());
    for (DWORD i = 0; i < c.later.size(); ++i) {
      CRecBase rec;
      ASSERT_EQ(base.LoadRecByNoTo(n + 1 + i, &rec, 0), DBERROR_NULL) << base.GetError();
      std::string key = c.later[i];
      // Takes the quotes off, so 'Owen' is compared as Owen. None of the later keys has a doubled
      // apostrophe to undo.
      if (key[0] == '\'') key = key.substr(1, key.size() - 2);
      EXPECT_EQ(Text(rec, "k") == "<null>" ? std::to_string(V(rec, "k")->AsInt()) : Text(rec, "k"), key);
    }
    // The field index has every record; the full-text index finds the new ones.
    ASSERT_EQ(base.SetSortType(SORT_FIELD, 0, 0, fields[0]), DBERROR_NULL) << base.GetError();
    EXPECT_EQ(base.GetRecCount(), c.first.size() + c.later.size());
    CString terms;
    CRecNoSet found;
    ASSERT_EQ(base.SearchForText("经济", terms, found, nullptr), DBERROR_NULL) << base.GetError();
    // One word is in the later rows only and the other in the first rows only. The two searches
    // thus show that the new rows were indexed and the old entries were kept.
    EXPECT_EQ(found.GetCount(), c.later.size());
    CRecNoSet old;
    ASSERT_EQ(base.SearchForText("中国", terms, old, nullptr), DBERROR_NULL) << base.GetError();
    EXPECT_EQ(old.GetCount(), c.first.size());
  }
}

TEST_P(ODBCBaseLifeTest, OlderLayoutOpensDirectAndReadOnly) {
  Exec("create table old (id integer primary key, name varchar(10))");
  Exec("insert into old values (7, 'seven')");
  Exec("insert into old values (8, 'eight')");
  // Header without the information's place, the block right behind it at
  // 259, ending in the file's name, three zeros and a tab.
  const std::string path = Path("old.ODI");
  {
    CBlockFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite));
    // A default header leaves the information's address at 0, which is how ReadDBInfo tells the
    // older layout.
    BASE_HEAD head;
    head.InitDefault();
    BYTE bytes[BASEHEAD_SIZE];
    head.Encode(bytes);
    ASSERT_EQ(file.NewBlock(BLOCK_TAG_BASEHEAD, BASEHEAD_SIZE, bytes, BASEHEAD_SIZE), 0u);
    CODIInfo info;
    Info(info, "old", "old.ODI");
    CMemFile memory(1024);
    {
      CArchive ar(&memory, CArchive::store);
      info.Serialize(ar);
      // The archive must be closed before the length is asked, or bytes still in its buffer would
      // be missing.
      ar.Close();
    }
    const size_t length = static_cast<size_t>(memory.GetLength());
    // Detach hands the buffer to the caller, so it is copied into a string and then freed here.
    BYTE* archive = memory.Detach();
    std::string data(reinterpret_cast<const char*>(archive), length);
    free(archive);
    // Given with its length because the text holds zeros. The information must end like this for
    // FindOldInfoLength to find its end once the tab is added.
    ASSERT_EQ(data.substr(data.size() - 6), std::string("ODI\0\0\0", 6));
    data += '\t';
    data.append(40, '\0');
    // The address is checked because the opening looks for the older block at 259 and nowhere
    // else.
    ASSERT_EQ(file.NewBlock(BLOCK_TAG_ODBCINFO, static_cast<DWORD>(data.size()), data.data(),
                            static_cast<DWORD>(data.size())),
              259u);
    file.Close();
  }
  COpenODBC base;
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_FALSE(base.HasExtInfo());
  EXPECT_FALSE(base.CanUpdate());
  EXPECT_EQ(base.GetRecCount(), 2u);
  // Both rows come by position; this file holds no key blocks.
  EXPECT_EQ(Records(base), "7|seven;8|eight;");
  CRecBase rec;
  ASSERT_EQ(base.LoadRecByOrderTo(1, &rec, 0), DBERROR_NULL);
  // The modify and the add are both refused, and the count below shows that the table kept its two
  // rows.
  EXPECT_EQ(base.ModifyRecordByOrder(1, &rec, 0), DBERROR_READONLY);
  EXPECT_EQ(base.AddRecordByOrder(0, &rec, 0), DBERROR_READONLY);
  EXPECT_EQ(Query("select count(*) from old"), "2");
}

TEST_P(ODBCBaseLifeTest, OpensOfKeylessTablesAndLostKeyFields) {
  // A table without a primary key: direct access, read-only, with its rows.
  Exec("create table loose (id integer, name varchar(10))");
  Exec("insert into loose values (1, 'a')");
  Exec("insert into loose values (2, 'b')");
  {
    COpenODBC base;
    CODIInfo info;
    Info(info, "loose", "loose.ODI");
    ASSERT_EQ(base.Create(reinterpret_cast<const char*>(&info), 0, nullptr), DBERROR_NULL) << base.GetError();
    // No field is marked and the table has no primary key, so the key length is 0 and the save
    // ends in direct access.
    ASSERT_EQ(base.Save(DB_OPEN_CONVERT, nullptr), DBERROR_NULL) << base.GetError();
    EXPECT_FALSE(base.HasExtInfo());
    EXPECT_FALSE(base.CanUpdate());
  }
  {
    // A file of the current layout: the information's place in the header.
    CBlockFile file;
    ASSERT_TRUE(file.Open(Path("loose.ODI").c_str(), CFile::modeRead));
    BYTE place[8] = {};
    // The block's tag takes two bytes before the header's first byte, so header byte 166 is at 168
    // in the file. Eight bytes give the address and then the length.
    ASSERT_EQ(file.ReadAt(2 + 166, place, 8), 8u);
    EXPECT_EQ(LoadLE32(place), 259u);
    EXPECT_GT(LoadLE32(place + 4), 0u);
  }
  COpenODBC loose;
  ASSERT_EQ(loose.Open(Path("loose.ODI").c_str(), 0, nullptr, nullptr), DBERROR_NULL) << loose.GetError();
  EXPECT_FALSE(loose.HasExtInfo());
  EXPECT_FALSE(loose.CanUpdate());
  EXPECT_EQ(Records(loose), "1|a;2|b;");

  // A header naming key field 7, which the table does not have: 48.
  {
    COpenODBC base;
    CreateGoods(base);
  }
  {
    CBlockFile file;
    ASSERT_TRUE(file.Open(Path("goods.ODI").c_str(), CFile::modeReadWrite));
    const BYTE seven[2] = {7, 0};
    // Header byte 145 begins the list of key field numbers, two bytes each with the low byte
    // first. The table has three fields, so no field answers to 7.
    file.WriteAt(2 + 145, seven, 2);
    file.Close();
  }
  COpenODBC lost;
  // The missing field gives no slot size, and the whole open fails instead of going on without a
  // key.
  EXPECT_EQ(lost.Open(Path("goods.ODI").c_str(), 0, nullptr, nullptr), DBERROR_INVALIDKEY);
}

TEST_P(ODBCBaseLifeTest, VanishedRowsAndUpdatesThatReachNoRow) {
  COpenODBC base;
  CreateGoods(base);
  ASSERT_EQ(Add(base, 1, "one", 1.5), DBERROR_NULL);
  ASSERT_EQ(Add(base, 2, "two", 2), DBERROR_NULL);
  // The row goes behind the base's back, so record 2 still has its key block and its number.
  Exec("delete from goods where id = 2");
  // Read: no record (never an empty one).
  CRecBase rec;
  EXPECT_EQ(base.LoadRecByNoTo(2, &rec, 0), DBERROR_RECNOTEXIST);
  // Modify (the hook itself): the row comes back with a new key block.
  base.InitRecord(rec);
  V(rec, "id")->SetInt(2);
  V(rec, "name")->SetData("back", 4);
  V(rec, "price")->SetDouble(2.5);
  // Record 2 can no longer be read, but its block address is still known; the hook needs that and
  // not the number.
  const DWORD address = base.Address(2);
  DWORD moved = 0;
  ASSERT_EQ(base.ModifyRecord(address, &rec, moved, 0x80), DBERROR_NULL) << base.GetError();
  EXPECT_NE(moved, address);
  EXPECT_EQ(Query("select id, name, price from goods order by id"), "1|one|1.5\n2|back|2.5");
  CRecBase again;
  base.InitRecord(again);
  // Read through the new address directly, since the hook was called by itself and not through the
  // record number.
  ASSERT_EQ(base.ReadRecord(moved, &again, 0), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(Text(again, "name"), "back");

  // An update the table ignores (a trigger) is no success.
  if (Backend() == OdbcBackend::sqlite) {
    // The statement itself succeeds but changes no row. The trigger for the other backend gets the
    // same effect by returning null before the update.
    Exec("create trigger keep before update on goods begin select raise(ignore); end");
  } else {
    Exec("create function keep() returns trigger as $$ begin return null; end $$ language plpgsql");
    Exec("create trigger keep before update on goods for each row execute procedure keep()");
  }
  ASSERT_EQ(base.LoadRecByNoTo(1, &rec, 0), DBERROR_NULL);
  V(rec, "name")->SetData("changed", 7);
  // Success of the statement is not enough: the base must notice that no row was changed and
  // report it.
  EXPECT_EQ(base.ModifyRecordByNo(1, 0, &rec, 0), DBERROR_ODBC);
  EXPECT_NE(Query("select name from goods where id = 1"), "changed");
}



TEST_P(ODBCBaseLifeTest, PackRenumbersAndRebuildsTheIndexes) {
  COpenODBC base;
  CreateGoods(base);
  const char* names[] = {"甲 alpha", "乙 beta", "丙 gamma", "丁 delta", "戊 epsilon"};
  // The ids fall while the numbers rise: number 1 has id 50 and number 5 has id 10. Packing in key
  // order therefore has to turn the order round, which an index with old numbers could not hide.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Add(base, 50 - i * 10, names[i], i), DBERROR_NULL) << base.GetError();
  WORD fields[] = {base.GetFieldByName("name")->GetNo()};
  WORD kinds[] = {INDEXKIND_EXTERN};
  WORD count = 1;
  ASSERT_EQ(base.CreateFieldIndexByNo(fields, kinds, count, nullptr), DBERROR_NULL) << base.GetError();
  ASSERT_EQ(base.CreateFullTextIndexByNo(fields, 1, 0, nullptr), DBERROR_NULL) << base.GetError();
  // Numbers 2 and 4 are the ids 40 and 20, with the words beta and delta.
  ASSERT_EQ(base.DeleteRecordByNo(2, 0, nullptr), DBERROR_NULL);
  ASSERT_EQ(base.DeleteRecordByNo(4, 0, nullptr), DBERROR_NULL);
  EXPECT_EQ(Records(base), "50|甲 alpha;30|丙 gamma;10|戊 epsilon;");

  ASSERT_EQ(base.Pack(0, nullptr), DBERROR_NULL) << base.GetError();
  // Records 1, 2, 3 in key order; every index speaks of the new numbers.
  EXPECT_EQ(Records(base), "10|戊 epsilon;30|丙 gamma;50|甲 alpha;");
  EXPECT_EQ(base.NextNo(), 4u);
  EXPECT_TRUE(base.TextIdx());
  const struct {
    const char* word;
    LONG id;
  } words[] = {{"epsilon", 10}, {"gamma", 30}, {"alpha", 50}};
  // Follows each word to a record number and that number to an id. "alpha" was number 1 before and
  // is number 3 now, so an entry left from the old numbering would lead to another id.
  for (const auto& w : words) {
    CString terms;
    CRecNoSet found;
    ASSERT_EQ(base.SearchForText(w.word, terms, found, nullptr), DBERROR_NULL) << base.GetError();
    ASSERT_EQ(found.GetCount(), 1u) << w.word;
    DWORD no = 0;
    found.GetAll(
        [](LONG_PTR out, RECNO& e) {
          *reinterpret_cast<DWORD*>(out) = e.m_nNo;
          return 1;
        },
        reinterpret_cast<LONG_PTR>(&no));
    CRecBase rec;
    ASSERT_EQ(base.LoadRecByNoTo(no, &rec, 0), DBERROR_NULL);
    EXPECT_EQ(V(rec, "id")->AsInt(), w.id) << w.word;
  }
  // The words of deleted records must not come back with the rebuilt index.
  for (const char* gone : {"beta", "delta"}) {
    CString terms;
    CRecNoSet found;
    ASSERT_EQ(base.SearchForText(gone, terms, found, nullptr), DBERROR_NULL);
    EXPECT_EQ(found.GetCount(), 0u) << gone;
  }
  ASSERT_EQ(base.SetSortType(SORT_FIELD, 0, 0, fields[0]), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(base.GetRecCount(), 3u);
  // Packing made the file anew, while the table kept its rows.
  EXPECT_EQ(Query("select count(*) from goods"), "3");

  // A rebuild of the open base renumbers too, and its indexes follow.
  ASSERT_EQ(base.SetSortType(SORT_CURNO, 0, 0, 0), DBERROR_NULL);
  // The base is not told of this. The rebuild finds two rows, so id 30 moves from number 2 to 1
  // and id 50 from 3 to 2.
  Exec("delete from goods where id = 10");
  ASSERT_EQ(base.ConvertDBData(0, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(Records(base), "30|丙 gamma;50|甲 alpha;");
  // Just the two words whose rows are left; "epsilon" went with id 10.
  for (const auto& w : {words[1], words[2]}) {
    CString terms;
    CRecNoSet found;
    ASSERT_EQ(base.SearchForText(w.word, terms, found, nullptr), DBERROR_NULL) << base.GetError();
    ASSERT_EQ(found.GetCount(), 1u) << w.word;
    DWORD no = 0;
    found.GetAll(
        [](LONG_PTR out, RECNO& e) {
          *reinterpret_cast<DWORD*>(out) = e.m_nNo;
          return 1;
        },
        reinterpret_cast<LONG_PTR>(&no));
    CRecBase rec;
    ASSERT_EQ(base.LoadRecByNoTo(no, &rec, 0), DBERROR_NULL);
    EXPECT_EQ(V(rec, "id")->AsInt(), w.id) << w.word;
  }
  ASSERT_EQ(base.SetSortType(SORT_FIELD, 0, 0, fields[0]), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(base.GetRecCount(), 2u);
}

TEST_P(ODBCBaseLifeTest, CopiesWithTheirTable) {
  COpenODBC base;
  CreateGoods(base);
  ASSERT_EQ(Add(base, 1, "one", 1.5), DBERROR_NULL);
  ASSERT_EQ(Add(base, 2, "O'Brien", 2.5), DBERROR_NULL);
  // The file and the table: the copy names its own table and owns it.
  ASSERT_EQ(base.Copy(Path("copy.ODI").c_str(), "goods_copy", 0), DBERROR_NULL) << base.GetError();
  // The copied table is read by the client, so the rows are there without help from the copied
  // base.
  EXPECT_EQ(Query("select id, name, price from goods_copy order by id"), "1|one|1.5\n2|O'Brien|2.5");
  {
    COpenODBC copy;
    ASSERT_EQ(copy.Open(Path("copy.ODI").c_str(), 0, nullptr, nullptr), DBERROR_NULL) << copy.GetError();
    EXPECT_EQ(Records(copy), "1|one;2|O'Brien;");
    EXPECT_STREQ(copy.GetODIInfo()->m_strTable, "goods_copy");
    // The copy's table was made by the copying, so it may be dropped together with the copy.
    EXPECT_TRUE(copy.CreatedTable());
    // This row must reach the copy's table alone; the source still counts two rows below.
    ASSERT_EQ(Add(copy, 3, "three", 3), DBERROR_NULL);
  }
  EXPECT_EQ(Query("select count(*) from goods"), "2");
  // A copy over this base's own table is refused; the table stays.
  for (const char* own : {"goods", "GOODS"}) {
    // The name in capitals is refused as well, because a target that differs only in case may be
    // the same table.
    CODIInfo target;
    Info(target, own, "x.ODI");
    EXPECT_EQ(base.CopyODBCTable(&target, nullptr), DBERROR_ODBC) << own;
  }
  // The same refusal reached through the file copy, whose last step is the copy of the table.
  EXPECT_EQ(base.CopyDBFile(Path("copy.ODI").c_str(), "goods", 0), DBERROR_ODBC);
  EXPECT_EQ(Query("select count(*) from goods"), "2");
  // SQLite refuses "select ... into": the rows go one by one.
  CODIInfo target;
  Info(target, "rowcopy", "rowcopy.ODI");
  ASSERT_EQ(base.CopyODBCTable(&target, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(Query("select id, name, price from rowcopy order by id"), "1|one|1.5\n2|O'Brien|2.5");
  // The way round the refused statement must leave no error text behind once the copy has
  // succeeded.
  EXPECT_STREQ(base.GetError(), "");
}

TEST_P(ODBCBaseLifeTest, TablesAreDroppedOnlyByTheirMaker) {
  // A table made elsewhere: creating a base over it is refused, deleting a
  // base opened over it keeps it.
  Exec("create table goods (id integer primary key, name varchar(20), price double precision)");
  Exec("insert into goods values (1, 'kept', 1.5)");
  {
    COpenODBC base;
    CODIInfo info;
    Info(info, "goods", "goods.ODI");
    ASSERT_EQ(base.Create(reinterpret_cast<const char*>(&info), 0, nullptr), DBERROR_NULL);
    base.AddField("id", 'I', 10, 0, 0);
    base.GetFieldByName("id")->SetKey(1);
    // Saved without the convert flag, so the base tries to create a table whose name is already
    // taken. The error has to name that table.
    EXPECT_EQ(base.Save(0, nullptr), DBERROR_ODBC);
    EXPECT_NE(std::string(base.GetError()).find("goods"), std::string::npos);
  }
  // The file was written before the table was tried, so the failed save has to take it away again.
  EXPECT_FALSE(std::filesystem::exists(Path("goods.ODI")));
  EXPECT_EQ(Query("select id, name from goods"), "1|kept");
  {
    COpenODBC base;
    CODIInfo info;
    Info(info, "goods", "over.ODI");
    ASSERT_EQ(base.Create(reinterpret_cast<const char*>(&info), 0, nullptr), DBERROR_NULL);
    // With the convert flag the same table is taken over: its one row becomes record 1, and the
    // own-table mark is not set.
    ASSERT_EQ(base.Save(DB_OPEN_CONVERT, nullptr), DBERROR_NULL) << base.GetError();
    EXPECT_EQ(base.GetTotalRec(), 1u);
    EXPECT_FALSE(base.CreatedTable());
    // Succeeds without dropping anything, since this base did not create the table.
    EXPECT_EQ(base.DeleteHelper(0), DBERROR_NULL);
    ASSERT_EQ(base.Delete(0), DBERROR_NULL);
  }
  EXPECT_EQ(Query("select id, name from goods"), "1|kept");
  // A table this base made goes with it; gone already, the drop is refused.
  {
    COpenODBC base;
    CreateGoods(base, "mine");
    ASSERT_EQ(Add(base, 1, "x", 1), DBERROR_NULL);
    ASSERT_EQ(base.Delete(0), DBERROR_NULL) << base.GetError();
  }
  // Each backend lists its tables in a catalogue of its own, so the query differs while the
  // expected count is 0 for both.
  EXPECT_EQ(Query(Backend() == OdbcBackend::sqlite ? "select count(*) from sqlite_master where name = 'mine'"
                                                   : "select count(*) from pg_tables where tablename = 'mine'"),
            "0");
  COpenODBC base;
  CreateGoods(base, "mine");
  // The base still takes the table for its own and tries the drop. The database refuses, and its
  // state code must be in the message.
  Exec("drop table mine");
  EXPECT_EQ(base.DeleteHelper(0), DBERROR_ODBC);
  EXPECT_NE(std::string(base.GetError()).find("State:"), std::string::npos);
}


TEST_P(ODBCBaseLifeTest, ValuesThatLookLikeNullMarkersStayValues) {
  // Null travels in each slot's own status: 0, 255, -32768 and doubles
  // are values; a null is a null.
  Exec("create table vals (id integer primary key, s smallint, i integer, d double precision)");
  COpenODBC base;
  CODIInfo info;
  Info(info, "vals", "vals.ODI");
  ASSERT_EQ(base.Create(reinterpret_cast<const char*>(&info), 0, nullptr), DBERROR_NULL);
  ASSERT_EQ(base.Save(DB_OPEN_CONVERT, nullptr), DBERROR_NULL) << base.GetError();
  // The values lie at the edges of their types or look like markers: 0, 255, -32768, the least
  // 32-bit integer and very large and very small doubles. The last row sets nothing but its id.
  const struct {
    int id;
    bool null;
    int s;
    LONG i;
    double d;
  } rows[] = {{1, false, 0, 0, 0.0},
              {2, false, -32768, 32767, -1.5e300},
              {3, false, 255, -2147483647 - 1, 1e-300},
              {4, true, 0, 0, 0}};
  for (const auto& r : rows) {
    CRecBase rec;
    base.InitRecord(rec);
    V(rec, "id")->SetInt(r.id);
    if (!r.null) {
      V(rec, "s")->SetInt(r.s);
      V(rec, "i")->SetInt(r.i);
      V(rec, "d")->SetDouble(r.d);
    }
    ASSERT_EQ(base.AddRecordByOrder(0, &rec, 0), DBERROR_NULL) << base.GetError();
  }
  // No row holds a 7, so a 7 in the result can only stand for a null. Row 1 must show 0 and not 7.
  EXPECT_EQ(Query("select id, coalesce(s, 7), coalesce(i, 7) from vals order by id"),
            "1|0|0\n2|-32768|32767\n3|255|-2147483648\n4|7|7");
  EXPECT_EQ(Query("select count(*) from vals where d is null"), "1");
  for (DWORD no = 1; no <= 4; ++no) {
    // The table was empty and the rows were added in order, so record no is rows[no - 1].
    const auto& r = rows[no - 1];
    SCOPED_TRACE(r.id);
    CRecBase rec;
    ASSERT_EQ(base.LoadRecByNoTo(no, &rec, 0), DBERROR_NULL) << base.GetError();
    ASSERT_EQ(V(rec, "s")->IsNull() != 0, r.null);
    ASSERT_EQ(V(rec, "d")->IsNull() != 0, r.null);
    if (r.null) continue;
    EXPECT_EQ(V(rec, "s")->AsInt(), r.s);
    EXPECT_EQ(V(rec, "i")->AsInt(), r.i);
    // Compared exactly: the doubles must pass through the table and back without losing a digit.
    EXPECT_EQ(V(rec, "d")->AsDouble(), r.d);
  }
}

// Makes every case above run on both backends, with the backend's name in the name of the test.
INSTANTIATE_TEST_SUITE_P(Backends, ODBCBaseLifeTest, ::testing::Values(OdbcBackend::sqlite, OdbcBackend::postgres),
                         qeltest::OdbcBackendParamName);

}  // namespace
