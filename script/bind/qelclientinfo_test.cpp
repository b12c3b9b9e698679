// Index items, index descriptions and base information in pages, the
// client's index walk, alias and record import; logins on a database
// server on loopback; saving a base with all parts of its full-text index;
// and every function of the record, field, value, helper and client-info
// tables with wrong arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbcore/base/textparam.h"
#include "dbcore/record/recbase.h"
#include "dbman/manager/clientdb.h"
#include "dbman/manager/dbmanage.h"
#include "dbman/manager/usermanage.h"
#include "dbman/net/dbserversocket.h"
#include "dbman/net/nettest.h"
#include "dbman/net/servertest.h"
#include "fulltext/manage/idb.h"
#include "platform/testsupport.h"
#include "script/bind/qelholders.h"
#include "script/bind/qelmodules.h"
#include "script/engine/function.h"
#include "script/engine/modules.h"
#include "script/lib/libtest.h"

namespace {

// One page check: setup is script text run first, expression is then evaluated by libtest::Show,
// and expected is its result written as kind, colon and text, such as "Integer:32" or "Null:".
struct Case {
  std::string setup, expression, expected;
};

// A native base of four books with a field index on the title.
void MakeBooks(const std::string& path, bool index, const std::string& prefix = "") {
  // The fatal assertions here end only this function, not the test that called it, so a base that
  // could not be made shows up again as failures in the caller. The first failure in the log is
  // the one to read.
  CClientDB h;
  ASSERT_EQ(h.Create(path.c_str()), DBERROR_NULL) << h.GetError();
  h.AddField("title", 'C', 40, 0, 1);
  h.AddField("author", 'C', 40, 0, 1);
  ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
  // The titles are stored out of order on purpose: record order gives c, a, d, b and the title
  // index gives a, b, c, d, so a test can tell which of the two it was served.
  const char* rows[][2] = {{"c", "x"}, {"a", "y"}, {"d", "z"}, {"b", "x"}};
  for (auto& row : rows) {
    CRecBase record;
    h->InitRecord(record);
    for (WORD i = 0; i < 2; ++i) {
      // The prefix goes before the title only. With "m" the titles become mc, ma, md, mb, which
      // tells this base's records from those of a base made without one.
      std::string text = (i == 0 ? prefix : "") + row[i];
      // The field setter takes a writable char pointer and a length, hence the local string
      // instead of the literal. Fields count from 1, so i = 0 writes the title and i = 1 the
      // author.
      record.ModifyFieldStringByOrder(WORD(i + 1), text.data(), DWORD(text.size()));
    }
    // Order 0 adds behind the records already there, so the rows keep their sequence: the tests
    // later read "a" as record 2.
    ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
  }
  if (index) {
    // The call takes arrays of field numbers and kinds. With a count of 1, the addresses of two
    // single WORDs serve as arrays of one element.
    WORD field = h.GetFieldByName("title")->GetNo(), kind = 0, count = 1;
    ASSERT_EQ(h.CreateFieldIndexByNo(&field, &kind, count, nullptr), DBERROR_NULL) << h.GetError();
  }
  ASSERT_EQ(h.Flush(), DBERROR_NULL);
}

// The records behind the helper objects, made by hand.
ScriptValue ItemValue(double number, LONG integer, const char* text) {
  // Text wins over the integer and the integer over the number. An integer of 0 falls through to
  // the double, so a long item holding 0 cannot be made with this helper.
  CIndexItem* item = new CIndexItem;
  if (text)
    item->SetString(text, 0);
  else if (integer)
    item->SetLong(integer);
  else
    item->SetDouble(number);
  // A fixed value for IndexItem.GetChildCount to read back; it is the 17 expected at the end of
  // the item test.
  item->SetExtra(17);
  return ObjectResult(new CIndexItemHolder(item, true));
}

// Only width and decimals are set, because these are what the expected texts of double items
// depend on. The field belongs to no base.
ScriptValue FieldValue(DWORD width, BYTE decimals) {
  CFieldBase* field = new CFieldBase;
  field->SetWidth(width);
  field->SetDecimal(decimals);
  return ObjectResult(new CFieldHolder(field, true));
}

// The field's layout applies to doubles only. Width 10 with 2 decimals pads 3.14159 to "
// 3.14", while 0 decimals gives the plain six-decimal "3.141590". Kind 0x83 formats like kind 3,
// so the high bit does not change the type. The integer -42 and the texts come out without
// padding, and kind 0 gives an empty string. An argument of the wrong class gives Null instead of
// being read as the expected one.
TEST(QelHelperTest, IndexItemsAsText) {
  struct Row {
    ScriptValue item;
    int kind;
    ScriptValue field;
    std::string expected;
  } rows[] = {
      {ItemValue(3.14159, 0, nullptr), 3, FieldValue(10, 2), "String:      3.14"},
      {ItemValue(3.14159, 0, nullptr), 3, FieldValue(10, 0), "String:3.141590"},
      {ItemValue(-2.5, 0, nullptr), 0x83, FieldValue(6, 1), "String:  -2.5"},
      {ItemValue(0, -42, nullptr), 2, FieldValue(10, 2), "String:-42"},
      {ItemValue(0, 0, "关键"), 1, FieldValue(10, 0), "String:关键"},
      {ItemValue(0, 0, "key"), 0, FieldValue(10, 0), "String:"},
      {ItemValue(0, 0, "key"), 1, ScriptValue("f"), "Null:"},
      {ItemValue(0, 0, "key"), 1, ItemValue(0, 0, "x"), "Null:"},
      {FieldValue(10, 0), 1, FieldValue(10, 0), "Null:"},
  };
  // The rows have no names, so the expected text is added to the message to show which one failed.
  for (Row& row : rows)
    EXPECT_EQ(libtest::Call("IndexItem.GetText", {row.item, ScriptValue(int32_t(row.kind)), row.field}),
              row.expected)
        << row.expected;
  EXPECT_EQ(libtest::Call("IndexItem.GetChildCount", {ItemValue(0, 0, "x")}), "Integer:17");
  // The field argument is required even for a text item, whose text does not depend on it.
  EXPECT_EQ(libtest::Call("IndexItem.GetText", {ItemValue(0, 0, "x"), ScriptValue(int32_t(1))}), "Null:");
}

TEST(QelHelperTest, IndexDescriptions) {
  // Two levels, 7 entries in level 0, 300000 in all; key sizes 12 and 4;
  // parts: field 3 (text, the next level holds the numbers), then the numbers.
  INDEX_INFO* info = new INDEX_INFO;
  // The header is filled byte by byte, so the test fixes the stored offsets themselves. Changing
  // the layout of the header means changing these indexes too.
  BYTE* head = info->m_head.m_bytes;
  head[4] = 2;
  head[10] = 7;
  // The item count is stored with its low byte first: 0xE0 + 0x93 * 256 + 0x04 * 65536 = 224 +
  // 37632 + 262144 = 300000. A value above 65535 also shows that more than two bytes are read.
  head[14] = 0xE0, head[15] = 0x93, head[16] = 0x04;
  // The key sizes of levels 0 and 1 are read from bytes 22 and 31, nine bytes apart.
  head[22] = 12;
  head[31] = 4;
  // The flag 8 is reported together with the kind: GetFieldType is expected to give 1 | 8 = 9, not
  // the bare 1.
  info->m_partKind[0] = 1 | 8;
  info->m_partKind[1] = 4;
  info->m_fieldNo[0] = 3;
  // Slot 8 is the last one the script may ask for. 0xFFFF has to arrive as 65535, which shows that
  // the number is widened without a sign.
  info->m_fieldNo[8] = 0xFFFF;
  const ScriptValue v = ObjectResult(new CIndexInfoHolder(info, true));
  // Calls a function with the description and one index, for the functions that take a level or
  // part number.
  auto at = [&](const char* name, int32_t i) { return libtest::Call(name, {v, ScriptValue(i)}); };
  EXPECT_EQ(libtest::Call("BTREE_INFO.GetLevelCount", {v}), "Integer:2");
  EXPECT_EQ(libtest::Call("BTREE_INFO.GetMainCount", {v}), "Integer:7");
  EXPECT_EQ(libtest::Call("BTREE_INFO.GetItemCount", {v}), "Integer:300000");
  EXPECT_EQ(at("BTREE_INFO.GetKeySize", 0), "Integer:12");
  EXPECT_EQ(at("BTREE_INFO.GetKeySize", 1), "Integer:4");
  EXPECT_EQ(at("BTREE_INFO.GetKeySize", 8), "Integer:0");
  EXPECT_EQ(at("BTREE_INFO.GetFieldType", 0), "Integer:9");
  EXPECT_EQ(at("BTREE_INFO.GetFieldType", 1), "Integer:4");
  EXPECT_EQ(at("BTREE_INFO.GetFieldNo", 0), "Integer:3");
  EXPECT_EQ(at("BTREE_INFO.GetFieldNo", 8), "Integer:65535");
  // Valid indexes run from 0 to 8, so 9 and -1 are the nearest ones outside. A missing index gives
  // Null as well; it is not taken as 0.
  for (const char* name : {"BTREE_INFO.GetKeySize", "BTREE_INFO.GetFieldType", "BTREE_INFO.GetFieldNo"}) {
    EXPECT_EQ(at(name, 9), "Null:") << name;
    EXPECT_EQ(at(name, -1), "Null:") << name;
    EXPECT_EQ(libtest::Call(name, {v}), "Null:") << name;
  }
}

TEST(QelHelperTest, BaseInformation) {
  // calloc runs no constructor, so the fields start as zero bytes and hold only what is assigned
  // below.
  auto* info = static_cast<tagDBInfo*>(std::calloc(1, sizeof(tagDBInfo)));
  // The largest 16-bit value: it must come out as 65535 and not as -1.
  info->TotalField = 0xFFFF;
  // Script integers are signed 32-bit numbers, so an unsigned count keeps its bits and changes its
  // reading: 0x80000000 becomes -2147483648 and, further down, 0xFFFFFFFF becomes -1.
  info->TotalRec = 0x80000000u;
  info->DeletedRec = 3;
  info->DBSize = 4;
  info->RecBlockSize = 5;
  info->IndexSize = 0x100000006ull;  // the low 32 bits go out
  info->FieldIndexCount = 7;
  info->FieldIndexSize = 8;
  info->CodeIndexCount = 9;
  info->CodeIndexSize = 10;
  info->FullTextIndex = 0xFF;
  info->FullTextSize = 12;
  info->FullTextCount = 0xFFFFFFFFu;
  info->FullTextRec = 14;
  info->LevelIndex = 1;
  info->LevelIndexSize = 16;
  info->ModifyDate = CLiTime(2024, 5, 6, 12, 0, 0);
  info->CreateDate = CLiTime(1960, 1, 1);
  const ScriptValue v = ObjectResult(new CDBInfoHolder(info, true));
  // The sixteen expected values all differ, so a function that read a neighbouring field would
  // fail its row. Keep them distinct when a row is added.
  const std::pair<const char*, const char*> rows[] = {
      {"DBINFO.GetTotalField", "Integer:65535"},   {"DBINFO.GetTotalRec", "Integer:-2147483648"},
      {"DBINFO.GetDeletedRec", "Integer:3"},       {"DBINFO.GetDBSize", "Integer:4"},
      {"DBINFO.GetRecBlockSize", "Integer:5"},     {"DBINFO.GetIndexSize", "Integer:6"},
      {"DBINFO.GetFieldIndexCount", "Integer:7"},  {"DBINFO.GetFieldIndexSize", "Integer:8"},
      {"DBINFO.GetCodeIndexCount", "Integer:9"},   {"DBINFO.GetCodeIndexSize", "Integer:10"},
      {"DBINFO.GetFullTextIndex", "Integer:255"},  {"DBINFO.GetFullTextSize", "Integer:12"},
      {"DBINFO.GetFullTextCount", "Integer:-1"},   {"DBINFO.GetFullTextRec", "Integer:14"},
      {"DBINFO.GetLevelIndex", "Integer:1"},       {"DBINFO.GetLevelIndexSize", "Integer:16"},
  };
  for (auto& row : rows) EXPECT_EQ(libtest::Call(row.first, {v}), row.second) << row.first;
  // Noon of a day reads as the engine reads the text of that moment.
  const ScriptValue date = ScriptValue::FromDate(ParseDate("2024-05-06 12:00:00"));
  EXPECT_EQ(libtest::Call("DBINFO.GetModifyDate", {v}), "Date:" + date.ToString());
  // An index item passed where base information is expected gives Null; its memory is not read as
  // a tagDBInfo.
  EXPECT_EQ(libtest::Call("DBINFO.GetTotalRec", {ItemValue(0, 0, "x")}), "Null:");
}

// Inside the scratch folder: the wrong-argument table hands file functions
// names like "7".
class QelClientInfoTest : public qeltest::InTempDirTest {
 protected:
  // The base class has to run first, since it sets up the folder that Path points into.
  void SetUp() override {
    qeltest::InTempDirTest::SetUp();
    MakeBooks(Path("books.qef"), true);
  }
  std::string Quoted(const std::string& name) { return "\"" + Path(name) + "\""; }
  // Builds script text only; nothing is opened until a page runs it. For "c" the text makes a
  // client and opens the named base on it. The result of Client.Open is dropped, so a failed open
  // shows only in the expression evaluated afterwards.
  std::string Open(const char* var, const std::string& name) {
    return std::string(var) + " = Client.New(); Client.Open(" + var + ", " + Quoted(name) + ");";
  }
};

// Reads the same base twice, once through the manager in C++ and once through a page, and compares
// the joined numbers. Sizes are thus checked without writing down figures that depend on the file
// format.
TEST_F(QelClientInfoTest, BaseInformationIsTheManagers) {
  CClientDB h;
  ASSERT_EQ(h.Open(Path("books.qef").c_str()), DBERROR_NULL);
  // Leaves one deleted record, so that the deleted count compared below is 1 and not a zero that
  // an unfilled structure would also give.
  ASSERT_EQ(h.DeleteRecordByOrder(2, 0, nullptr), DBERROR_NULL);
  tagDBInfo info{};
  ASSERT_EQ(dbManage.GetDBInfo(&h, &info), DBERROR_NULL);
  // The order of these values must match the order of the write call in the page, since the two
  // are compared as one string. IndexSize is cut to its low 32 bits, as DBINFO.GetIndexSize does.
  const std::string expected =
      std::to_string(info.TotalField) + "," + std::to_string(info.TotalRec) + "," + std::to_string(info.DeletedRec) +
      "," + std::to_string(info.DBSize) + "," + std::to_string(info.RecBlockSize) + "," +
      std::to_string(DWORD(info.IndexSize)) + "," + std::to_string(info.FieldIndexCount) + "," +
      std::to_string(info.FieldIndexSize) + "," + std::to_string(info.CodeIndexCount) + "," +
      std::to_string(info.FullTextIndex) + "," + std::to_string(info.LevelIndex);
  // Three counts known from the fixture anchor the comparison: two fields, one deleted record and
  // one field index. Without them, two equally wrong answers would pass.
  EXPECT_EQ(info.TotalField, 2);
  EXPECT_EQ(info.DeletedRec, 1u);
  EXPECT_EQ(info.FieldIndexCount, 1);
  const std::string page = "[% " + Open("c", "books.qef") +
                           " i = Client.GetDBInfo(c); write(DBINFO.GetTotalField(i) + \",\" + DBINFO.GetTotalRec(i) +"
                           " \",\" + DBINFO.GetDeletedRec(i) + \",\" + DBINFO.GetDBSize(i) + \",\" +"
                           " DBINFO.GetRecBlockSize(i) + \",\" + DBINFO.GetIndexSize(i) + \",\" +"
                           " DBINFO.GetFieldIndexCount(i) + \",\" + DBINFO.GetFieldIndexSize(i) + \",\" +"
                           " DBINFO.GetCodeIndexCount(i) + \",\" + DBINFO.GetFullTextIndex(i) + \",\" +"
                           " DBINFO.GetLevelIndex(i)); %]";
  EXPECT_EQ(libtest::Run(page), expected);
  // The dates are days: midnight of the day the engine reads from its text.
  char day[32];
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", info.ModifyDate.m_nYear, info.ModifyDate.m_nMonth,
                info.ModifyDate.m_nDay);
  EXPECT_EQ(libtest::Show(Open("c", "books.qef"), "DBINFO.GetModifyDate(Client.GetDBInfo(c))"),
            "Date:" + ScriptValue::FromDate(ParseDate(day)).ToString());
  // A client that has no base open gives Null, not an information object full of zeros.
  EXPECT_EQ(libtest::Show("c = Client.New();", "Client.GetDBInfo(c)"), "Null:");
}

TEST_F(QelClientInfoTest, IndexWalkAliasAndImport) {
  MakeBooks(Path("more.qef"), false, "m");
  const std::string open = Open("c", "books.qef");
  // Puts the client on the title index. Without this step GetIndexInfo gives Null and
  // StartIndexSort returns 32, as the first two cases show.
  const std::string sorted = open + " Client.SetSortType(c, SORT_FIELD, -1, -1, 1);";
  const std::string field = " f = Client.GetFieldByName(c, \"title\");";
  // An index walk needs its steps in order: SetSortType, StartIndexSort, then GetSortItem, which
  // gives Null when the walk was not started. Positions count from 1, so items 1 and 4 of a, b, c,
  // d join to "ad" and position 5 is past the end. The cases share the files on disk and so depend
  // on their order: the first import leaves books.qef with 4 + 4 = 8 records, the fifth being
  // "mc", and the second puts those 8 before the 4 of more.qef, giving 12.
  const Case cases[] = {
      {open, "Client.GetIndexInfo(c)", "Null:"},
      {open, "Client.StartIndexSort(c, Null)", "Integer:32"},
      {"c = Client.New();", "Client.GetIndexInfo(c)", "Null:"},
      {sorted, "BTREE_INFO.GetLevelCount(Client.GetIndexInfo(c))", "Integer:2"},  // keys, record numbers
      {sorted, "BTREE_INFO.GetItemCount(Client.GetIndexInfo(c))", "Integer:4"},
      {sorted, "BTREE_INFO.GetFieldNo(Client.GetIndexInfo(c), 0)", "Integer:1"},
      {sorted, "Client.StartIndexSort(c, Null)", "Integer:0"},
      {sorted, "Client.StartIndexSort(c, Field.New(), Null)", "Integer:0"},
      {sorted + field + " Client.StartIndexSort(c, 0);",
       "IndexItem.GetText(Client.GetSortItem(c, 0, 1), 1, f) + IndexItem.GetText(Client.GetSortItem(c, 0, 4), 1, f)",
       "String:ad"},
      {sorted, "Client.GetSortItem(c, 0, 1)", "Null:"},
      {sorted + " Client.StartIndexSort(c, 0);", "Client.GetSortItem(c, 0, 5)", "Null:"},
      {sorted + field + " Client.StartIndexSort(c, 0); k = Client.GetSortItem(c, 0, 2);",
       "Client.StartIndexSort(c, k)", "Integer:0"},
      {open, "Client.GetDBAlias(c)", "String:books"},
      {"c = Client.New();", "Client.GetDBAlias(c)", "Null:"},
      {open + " " + Open("m", "more.qef") + " Client.ImportRecords(c, m);",
       "Client.GetTotalRec(c) + Record.FieldValueByOrder(Client.GetRecordByOrder(c, 5), 1)", "String:8mc"},
      // The eight books now go in front of the four of more.qef.
      {open + " " + Open("m", "more.qef") + " Client.ImportRecords(m, c, 1);",
       "Client.GetTotalRec(m) + Record.FieldValueByOrder(Client.GetRecordByOrder(m, 1), 1)", "String:12c"},
      {open, "Client.ImportRecords(c, Client.New())", "Integer:2"},
      {open, "Client.ImportRecords(c, Field.New())", "Null:"},
  };
  for (const Case& c : cases) EXPECT_EQ(libtest::Show(c.setup, c.expression), c.expected) << c.setup << c.expression;
}

// A base whose full-text index has records in its append index: the copy
// takes the current, append and merge parts to the target's stem.
TEST_F(QelClientInfoTest, SaveAsWithTextIndexTakesTheAppendedRecords) {
  {
    // The handle lives in its own block, so it is gone before a page opens the same base and
    // copies it.
    CClientDB h;
    ASSERT_EQ(h.Open(Path("books.qef").c_str()), DBERROR_NULL);
    WORD fields[1] = {1};
    // The index is built while the base holds four books. The record added further down comes
    // after it and is the one meant for the append index.
    ASSERT_EQ(h.CreateFullTextIndexByNo(fields, 1, 0, nullptr), DBERROR_NULL) << h.GetError();
    CTextParam param;
    h.GetTextIndexParam(param);
    // Has to be set before the record is added: with a start count of 1, a single new record is
    // enough for the base to get its append index.
    param.m_wStartIndexCount = 1;
    ASSERT_EQ(h.SetTextIndexParam(param), DBERROR_NULL);
    CRecBase record;
    h->InitRecord(record);
    // A writable array, because the setter takes a char pointer. The length of 5 leaves out the
    // terminating zero.
    char text[] = "zebra";
    record.ModifyFieldStringByOrder(1, text, 5);
    ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
    ASSERT_EQ(h.Flush(), DBERROR_NULL);
  }
  // Checks the fixture, not the copy: without an append part at the source, the checks on copy_a
  // below would fail for a reason unrelated to SaveAsWithTextIndex.
  ASSERT_TRUE(TextIndexExists(Path("books_a").c_str())) << "the fixture has no append index";
  // The copy goes to a folder and a stem of its own, so a part still looked up beside the source
  // gives a different path and is noticed.
  std::filesystem::create_directory(Path("out"));
  const std::string open = "[% " + Open("c", "books.qef");
  EXPECT_EQ(libtest::Run(open + " write(Client.SaveAsWithTextIndex(c, " + Quoted("out/copy.qef") + ")); %]"), "0");
  EXPECT_TRUE(TextIndexExists(Path("out/copy").c_str()));
  EXPECT_TRUE(TextIndexExists(Path("out/copy_a").c_str()));
  // Document numbers run on from the main part into the append part: four books and then the added
  // record make 5 the last number. This shows that the copied part has the new record in it and is
  // not just present.
  EXPECT_EQ(IDB(Path("out/copy_a").c_str()).GetLastDocNo(), 5);
  // The copy finds its parts beside itself; the source keeps its own.
  CString cur, append, merge;
  CClientDB copy, source;
  ASSERT_EQ(copy.Open(Path("out/copy.qef").c_str()), DBERROR_NULL);
  // The three parts share the stem of the base file: out/copy.qef has its current part at
  // out/copy, the append part at out/copy_a and the merge part at out/copy_m. Only the path is
  // checked for the merge part, not that it exists.
  copy.RealBase()->GetCurTextIndexPath(cur, 1);
  copy.RealBase()->GetAppendTextIndexPath(append, 1);
  copy.RealBase()->GetMergeTextIndexPath(merge, 1);
  EXPECT_EQ(std::string(cur), Path("out/copy"));
  EXPECT_EQ(std::string(append), Path("out/copy_a"));
  EXPECT_EQ(std::string(merge), Path("out/copy_m"));
  ASSERT_EQ(source.Open(Path("books.qef").c_str()), DBERROR_NULL);
  source.RealBase()->GetAppendTextIndexPath(append, 1);
  EXPECT_EQ(std::string(append), Path("books_a"));
}

// ---- a database server on loopback

class QelRemoteTest : public qeltest::InTempDirTest {
 protected:
  // The order matters. The user manager is created and made the global one, then the user tables
  // and the base are written, and the server starts last, so no connection can meet a half-built
  // fixture.
  void SetUp() override {
    qeltest::InTempDirTest::SetUp();
    m_manager = std::make_unique<CUserManage>();
    // Kept so that TearDown can put the global back; tests that run later in the same process
    // would otherwise be left with a pointer to a destroyed manager.
    m_saved = g_pUserMan;
    g_pUserMan = m_manager.get();
    std::filesystem::create_directories(m_dir / "res/R");
    servertest::MakeUserTables(*m_manager, Path("res/R"), {{"bob", "rwdc"}});
    MakeBooks(Path("res/R/books.qef"), false);
    // The port is known only from here on, so the tests build their login arguments and remote
    // paths from m_port at run time.
    m_port = dbnettest::StartOnFreePort(m_server);
  }
  // Undoes SetUp in reverse. The server stops before the global is restored and the manager
  // destroyed, so it does not run on with a manager that is gone.
  void TearDown() override {
    m_server.Terminate();
    g_pUserMan = m_saved;
    m_manager.reset();
    qeltest::InTempDirTest::TearDown();
  }
  // Gives the host and port arguments of Connect.Login as script text, with the comma between them
  // but none after.
  std::string Server() { return "\"127.0.0.1\", " + std::to_string(m_port); }

  // Owns the manager; g_pUserMan only borrows it between SetUp and TearDown.
  std::unique_ptr<CUserManage> m_manager;
  CUserManage* m_saved = nullptr;
  CDBListenSocket m_server;
  UINT m_port = 0;
};

TEST_F(QelRemoteTest, LoginsAndAClientOnTheServer) {
  // A remote base is named by host, port and its path on the server, all in one string.
  const std::string path = "\"//127.0.0.1:" + std::to_string(m_port) + "/res/R/books.qef\"";
  // Each case makes its own objects, so no login carries over to the next. Where the state after
  // an open matters, setup keeps the result in o and the expression joins it with what the client
  // then reports: "0,4,a" is a successful open, four records and the title of record 2. Where the
  // exact error is not fixed, only (o != 0) is compared.
  const Case cases[] = {
      {"k = Connect.New();", "Connect.Login(k, " + Server() + ", \"bob\", \"bad\")", "Integer:38"},
      {"k = Connect.New();", "Connect.Login(k, " + Server() + ", \"bob\", \"Pw1\")", "Integer:0"},
      {"k = Connect.New(); Connect.Login(k, " + Server() + ", \"bob\", \"Pw1\");", "Connect.IsRemote(k)",
       "Integer:1"},
      {"k = Connect.New(); Connect.Login(k, " + Server() + ", \"bob\", \"Pw1\"); Connect.Close(k);",
       "Connect.IsRemote(k)", "Integer:0"},
      // A refused login stays a remote login: its clients reach no local file.
      {"k = Connect.New(); Connect.Login(k, " + Server() + ", \"bob\", \"bad\");", "Connect.IsRemote(k)",
       "Integer:1"},
      {"k = Connect.New(); Connect.Login(k, " + Server() + ", \"bob\", \"bad\"); c = Client.New(k);",
       "Client.Open(c, \"res/R/books.qef\")", "Integer:36"},
      {"k = Connect.New(); Connect.Login(k, " + Server() + ", \"bob\", \"Pw1\"); c = Client.New(k);"
       " o = Client.Open(c, " + path + ");",
       "o + \",\" + Client.GetRecCount(c) + \",\" + Record.FieldValueByName(Client.GetRecordByOrder(c, 2), \"title\")",
       "String:0,4,a"},
      // A client whose remote open or create failed is closed, as a local
      // one is; the next open on it works.
      {"k = Connect.New(); Connect.Login(k, " + Server() + ", \"bob\", \"bad\"); c = Client.New(k);"
       " o = Client.Open(c, \"res/R/books.qef\");",
       "o + \",\" + Client.IsClosed(c)", "String:36,1"},
      {"k = Connect.New(); Connect.Login(k, " + Server() + ", \"bob\", \"Pw1\"); c = Client.New(k);"
       " o = Client.Open(c, \"res/R/none.qef\");",
       "(o != 0) + \",\" + Client.IsClosed(c) + \",\" + Client.GetFieldCount(c)", "String:1,1,0"},
      {"k = Connect.New(); Connect.Login(k, " + Server() + ", \"bob\", \"Pw1\"); c = Client.New(k);"
       " o = Client.Create(c, \"res/none/new.qef\");",
       "(o != 0) + \",\" + Client.IsClosed(c)", "String:1,1"},
      {"k = Connect.New(); Connect.Login(k, " + Server() + ", \"bob\", \"Pw1\"); c = Client.New(k);"
       " Client.Open(c, \"res/R/none.qef\"); o = Client.Open(c, " + path + ");",
       "o + \",\" + Client.IsClosed(c) + \",\" + Client.GetRecCount(c)", "String:0,0,4"},
      {"m = Client.New(); o = Client.Open(m, \"none/missing.qef\");", "o + \",\" + Client.IsClosed(m)",
       "String:8,1"},
  };
  for (const Case& c : cases) EXPECT_EQ(libtest::Show(c.setup, c.expression), c.expected) << c.setup << c.expression;
}

// A login that a page closes, or logs in again, takes its connection from
// the clients it opened bases for: they answer as over a lost connection,
// close without it and open again in place of their base.
TEST_F(QelRemoteTest, ClientsOfALoginThatLetsItsConnectionGo) {
  const std::string path = "\"//127.0.0.1:" + std::to_string(m_port) + "/res/R/books.qef\"";
  // The record r is made while the connection is still there. The reads below therefore have a
  // proper target, and the missing connection is the only thing left to fail.
  const std::string opened = "k = Connect.New(); Connect.Login(k, " + Server() + ", \"bob\", \"Pw1\"); c = Client.New(k);"
                             " Client.Open(c, " + path + "); r = Client.NewRecord(c);";
  // The two ways to lose the connection, closing the login and logging in again on the same
  // object. The second leaves a working login, yet the client's old base stays cut off until the
  // client opens it again.
  const std::string closed = opened + " Connect.Close(k);";
  const std::string again = opened + " Connect.Login(k, " + Server() + ", \"bob\", \"Pw1\");";
  // What needs the server fails, with 36 for a record read and 34 for a search, while the record
  // count is still answered as 4. Close succeeds without the connection. A new open replaces the
  // lost base: a local file after Connect.Close, the remote path after the second login.
  const Case cases[] = {
      {closed, "Client.GetRecordByOrder(c, 1, r)", "Integer:36"},
      {again, "Client.GetRecordByOrder(c, 1, r)", "Integer:36"},
      {closed, "Client.Search(c, \"\", \"title = 'b'\", 0, Client.New())", "Integer:34"},
      {closed, "Client.Close(c) + \",\" + Client.IsClosed(c)", "String:0,1"},
      {again, "Client.Close(c) + \",\" + Client.IsClosed(c)", "String:0,1"},
      // The page ends with the client still holding its base.
      {closed, "Client.GetRecCount(c)", "Integer:4"},
      {closed, "Client.Open(c, \"" + Path("res/R/books.qef") + "\") + \",\" + Client.GetRecCount(c)", "String:0,4"},
      {again, "Client.Open(c, " + path + ") + \",\" + Client.GetRecCount(c) + \",\" +"
              " Record.FieldValueByName(Client.GetRecordByOrder(c, 2), \"title\")", "String:0,4,a"},
  };
  for (const Case& c : cases) EXPECT_EQ(libtest::Show(c.setup, c.expression), c.expected) << c.setup << c.expression;
}

// ---- every function with wrong arguments

TEST_F(QelClientInfoTest, EveryFunctionTakesWrongArgumentsQuietly) {
  ScriptEnvironment env;
  RegisterAllModules(&env);
  // The name has to be registered, because the result of Find is used directly.
  auto byName = [&](const std::string& name) { return env.Find(name)->GetFunction(); };
  // Calls a function by its script name. The argument list holds pointers into values, so they are
  // taken once the vector is complete and stay good until the call returns.
  auto call = [&](const std::string& name, std::vector<ScriptValue> values) {
    std::vector<ScriptValue*> pointers;
    for (ScriptValue& v : values) pointers.push_back(&v);
    ArgumentList args(pointers);
    return byName(name)->Call(args, &env);
  };
  // Filler for the text arguments. Some functions may take it as a file name, so it points into
  // the scratch folder.
  const std::string path = Path("gen.txt");
  // One client serves the whole run, with a base open and an index sort requested, so that the
  // functions get past their first checks and reach the handling of the later arguments.
  const ScriptValue client = call("Client.New", {});
  ASSERT_EQ(call("Client.Open", {client, ScriptValue(Path("books.qef"))}).ToInteger(), 0);
  call("Client.SetSortType", {client, ScriptValue(int32_t(3)), ScriptValue(), ScriptValue(), ScriptValue(int32_t(1))});
  auto record = [&] { return call("Client.GetRecordByOrder", {client, ScriptValue(int32_t(1))}); };
  // The field object of the title, on which the RDField functions work and from which the first
  // value is taken for RDFieldContent.
  auto list = [&] { return call("Record.FieldObjectByName", {record(), ScriptValue("title")}); };
  // The object a function works on, by the class word of its name.
  auto object = [&](const std::string& name) -> ScriptValue {
    const std::string word = name.substr(0, name.find('.'));
    if (word == "Record") return record();
    if (word == "Field") return call("Field.New", {});
    if (word == "RDField") return list();
    if (word == "RDFieldContent") return call("RDField.GetFirstValue", {list()});
    if (word == "IndexItem") return ItemValue(0, 0, "k");
    if (word == "BTREE_INFO") return ObjectResult(new CIndexInfoHolder(new INDEX_INFO, true));
    if (word == "DBINFO") return ObjectResult(new CDBInfoHolder(static_cast<tagDBInfo*>(std::calloc(1, sizeof(tagDBInfo))), true));
    if (word == "MultiQuery") return call("MultiQuery.New", {});
    return client;
  };
  // Parts of the names of functions that may return an object. A new function that does so needs
  // an entry here, or the check on VK_OBJECT below fails for it.
  const char* const makers[] = {".New",          "FieldObjectBy", "GetValue",     "GetFirstValue", "GetLastValue",
                                "AddValue",      "RemoveAt",      ".Next",        "GetIndexInfo",  "GetSortItem",
                                "GetDBInfo",     "ReadRecord",    "LocateRecord", "GetEntryDesc",  "GetQuery"};
  const struct {
    const BindFunction* table;
    size_t count;
  } tables[] = {{QELRecordFunctions, QELRecordFunctionCount},
                {QELFieldFunctions, QELFieldFunctionCount},
                {QELRDFieldFunctions, QELRDFieldFunctionCount},
                {QELHelperFunctions, QELHelperFunctionCount},
                {QELClientInfoFunctions, QELClientInfoFunctionCount},
                {QELMultiQueryFunctions, QELMultiQueryFunctionCount}};
  for (const auto& t : tables)
    for (size_t i = 0; i < t.count; ++i) {
      const BindFunction& f = t.table[i];
      const std::string name = f.name;
      bool makes = false;
      for (const char* m : makers) makes = makes || name.find(m) != std::string::npos;
      // Compared as a whole name, so that longer names starting the same way are not excused with
      // it.
      makes = makes || name == "MultiQuery.GetEntry";
      // Builds n arguments: the proper object first, if the function requires any argument, and
      // the filler text for the rest.
      auto fill = [&](int n) {
        std::vector<ScriptValue> values;
        for (int k = 0; k < n; ++k) values.push_back(k == 0 && f.required > 0 ? object(name) : ScriptValue(path));
        return values;
      };
      // One argument short of the required number must give Null, even though those present are
      // well formed. A function that requires none has nothing to leave out.
      if (f.required > 0) {
        std::vector<ScriptValue> fewer = fill(f.required - 1);
        std::vector<ScriptValue*> pointers;
        for (ScriptValue& v : fewer) pointers.push_back(&v);
        ArgumentList args(pointers);
        EXPECT_TRUE(f.function(args, &env).IsNull()) << name << " one argument fewer";
      }
      // Goes two positions past the required ones to reach optional arguments as well. A function
      // with 2 required arguments gets 4 positions with 5 wrong values each, 20 calls.
      for (int p = 0; p < f.required + 2; ++p) {
        const ScriptValue empty = call("RDField.GetValueAt", {list(), ScriptValue(int32_t(99))});
        // One value of each sort: Null, an integer, text, an object of another class, and whatever
        // the field object returns for position 99.
        std::vector<ScriptValue> wrongs = {ScriptValue(), ScriptValue(int32_t(7)), ScriptValue(path),
                                           call("Connect.New", {}), empty};
        for (ScriptValue& wrong : wrongs) {
          std::vector<ScriptValue> values = fill(f.required + 2);
          values[p] = wrong;
          std::vector<ScriptValue*> pointers;
          for (ScriptValue& v : values) pointers.push_back(&v);
          ArgumentList args(pointers);
          const ScriptValue result = f.function(args, &env);
          // Only the first position has a fixed outcome. Further on, a "wrong" value may be quite
          // acceptable, as text is where text is expected, so there only the kind of the result is
          // checked.
          if (p == 0 && f.required > 0) {
            EXPECT_TRUE(result.IsNull()) << name << " kind " << wrong.Kind();
          }
          EXPECT_TRUE(result.Kind() != VK_OBJECT || makes) << name;
          EXPECT_NE(result.Kind(), VK_CHAR) << name;
        }
      }
    }
}

}  // namespace
