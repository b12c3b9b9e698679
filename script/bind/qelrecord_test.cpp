// Records, fields and field values in pages: a page over HTTP that reads,
// changes and saves a record; the values' flags, numbers, dates and
// multi-valued lists; field definitions; parts that outlive or lose their
// owners.
#include <httplib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "dbcore/record/recbase.h"
#include "dbman/manager/clientdb.h"
#include "platform/host/hostserver.h"
#include "platform/testsupport.h"
#include "script/lib/libtest.h"

namespace {

// Each test starts with its own small book database in a temporary directory. SetUp builds it
// through the C++ client, and the tests then reach it only from script, either in pages served
// over HTTP or in statements run by libtest::Show. Most checks are tables of Case rows that append
// statements to the text from First() and compare one expression's type and value with the
// expected text. Changing a field, a row or their order in SetUp therefore changes expected values
// in nearly every table.
class QelRecordTest : public qeltest::TempDirTest {
 protected:
  // A failed ASSERT leaves SetUp at once, and GoogleTest then skips the test body, so no test runs
  // against a half-built database.
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    // Four books; the first has three tags (split at ';').
    CClientDB h;
    ASSERT_EQ(h.Create(Path("books.qef").c_str()), DBERROR_NULL) << h.GetError();
    // The order of these calls fixes the 1-based field orders the scripts use: title 1, author 2,
    // tags 3, big 4, when 5. Title and author must keep the same type and width, because
    // FieldDefinitions compares them and expects 0.
    h.AddField("title", 'C', 40, 0, 1);
    h.AddField("author", 'C', 40, 0, 1);
    h.AddField("tags", 'C', 100, 0, 1);
    // No row fills big or when, so both read as Null until a case sets them. The number and date
    // cases rely on that empty start.
    h.AddField("big", 13, 20, 0, 1);
    h.AddField("when", 'T', 14, 0, 1);
    CFieldBase* tags = h.GetFieldByName("tags");
    ASSERT_NE(tags, nullptr);
    // Both settings are needed before any row is stored: the field must accept several values, and
    // ';' must be known as the separator, for "t1;t2;t3" to become three values.
    tags->MultiValue(1);
    tags->AddSplitChar(";");
    ASSERT_EQ(h.Save(), DBERROR_NULL) << h.GetError();
    // Columns are title, author and tags. Only the first row has tags; the second has none, which
    // the last ownership case uses when it reloads a record in place.
    const char* rows[][3] = {{"a", "x", "t1;t2;t3"}, {"b", "y", ""}, {"b", "z", ""}, {"c", "x", ""}};
    for (auto& row : rows) {
      CRecBase record;
      // The record takes its fields from the database here, so that orders 1 to 3 exist when the
      // loop below fills them.
      h->InitRecord(record);
      // The index is 0-based and field orders are 1-based, hence i + 1. The length leaves out the
      // closing zero, so an empty tags text is passed with length 0.
      for (WORD i = 0; i < 3; ++i)
        record.ModifyFieldStringByOrder(WORD(i + 1), const_cast<char*>(row[i]), DWORD(std::strlen(row[i])));
      // Order 0 appends, so the rows become records 1 to 4 in array order: record 1 has title "a"
      // and record 2 has title "b".
      ASSERT_EQ(h.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << h.GetError();
    }
    // The scripts open the file by its path with a client of their own, so the rows have to be
    // written out before SetUp ends.
    ASSERT_EQ(h.Flush(), DBERROR_NULL);
  }
  // Gives the full path as a script string literal. Nothing inside is escaped, so the name must
  // not contain a double quote.
  std::string Quoted(const std::string& name) { return "\"" + Path(name) + "\""; }
  // Setup statements that open the fixture and take its first record.
  std::string First() {
    // Leaves the client in c and record 1 in r, the names the case tables use. The text ends in
    // ';' without a space, so statements added to it begin with one.
    return "c = Client.New(); Client.Open(c, " + Quoted("books.qef") + "); r = Client.GetRecordByOrder(c, 1);";
  }
};

// Show runs setup, evaluates expression and gives the result as its type, a colon and its text.
// For example, Record.GetNo(r) on the first record gives "Integer:1", and a missing value gives
// "Null:" with nothing after the colon.
struct Case {
  std::string setup, expression, expected;
};

// Two pages are requested one after the other. The first changes record 2 and saves it; the second
// opens the database again with a new client, so it can show the new texts only if the save
// reached the file.
TEST_F(QelRecordTest, PageOverHttpReadsChangesAndSavesARecord) {
  // The site root is the same directory that holds books.qef, which lets the pages open the
  // database by its bare name.
  const std::string site = m_dir.string();
  // The stream is a temporary that closes at the end of the statement, so the page is complete on
  // disk before the server starts. Binary mode keeps the bytes of the Chinese texts and line ends
  // as written.
  std::ofstream(Path("edit.jy"), std::ios::binary)
      << "[% c = Client.New(); Client.Open(c, \"books.qef\"); r = Client.GetRecordByOrder(c, 2);\n"
         "write(Record.FieldValueByName(r, \"title\") + \"|\");\n"
         "write(Record.ModifyFieldValueByName(r, \"nope\", \"x\") + \",\" + "
         "Record.ModifyFieldValueByName(r, \"title\", \"新书\") + \",\" + Record.FieldValueByName(r, \"title\") + \"|\");\n"
         "l = Record.FieldObjectByName(r, \"author\"); RDField.ModifyByStr(l, \"作者w\");\n"
         "write(Record.FieldValueByOrder(r, 2) + \"|\" + Client.ModifyRecordByOrder(c, 2, r) + \"|\");\n"
         "n = Record.New(); write(Record.FieldCount(n) + \",\" + Record.NoFields(n) + \",\" + "
         "TypeName(Record.FieldValueByOrder(n, 1))); %]";
  std::ofstream(Path("read.jy"), std::ios::binary)
      << "[% c = Client.New(); Client.Open(c, \"books.qef\"); r = Client.GetRecordByOrder(c, 2);\n"
         "write(Record.FieldValueByName(r, \"title\") + \",\" + Record.FieldValueByOrder(r, 2)); %]";
  // Port 0 lets the system choose a free port, so parallel runs do not collide. The Extensions
  // entry hands .jy files to the script engine library, and /site maps to the temporary directory.
  const std::string ini = "[Server]\nAddress=127.0.0.1\nPort=0\nDocumentRoot=" + site + "\n[VirtualRoots]\n/site=" +
                          site + "\n[Extensions]\n.jy=" + QEL_ENGINE_LIBRARY + "\n";
  CHostConfig config;
  std::string error;
  ASSERT_TRUE(config.Parse(ini, site, error)) << error;
  CHostServer server(config);
  ASSERT_TRUE(server.Start(error)) << error;
  // The port the system chose is known only after Start, so the client is created here and asks
  // the server for it.
  httplib::Client client("127.0.0.1", server.Port());
  auto edit = client.Get("/site/edit.jy");
  // The result is false when no response arrived at all, and reading edit->status would then be
  // invalid, so this has to be an ASSERT.
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->status, 200);
  // Traced through the page: the old title "b"; 0 for the unknown field, 1 for the changed title
  // and the title read back; the author changed through its field object but read through the
  // record; 0 from the save, which is success; then a record made without a client, with 0 fields,
  // NoFields 1 and Null for field 1.
  EXPECT_EQ(edit->body, "b|0,1,新书|作者w|0|0,1,Null");
  auto read = client.Get("/site/read.jy");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->body, "新书,作者w");
  server.Stop();
}

// Covers what a record answers by number, order and name, and how it treats wrong arguments.
// Lookups that find nothing give Null, while a change to a field that is not there gives 0.
TEST_F(QelRecordTest, RecordFunctions) {
  const std::string first = First();
  // Some results are easy to misread. Names match without regard to case, so "TITLE" finds title.
  // A multi-valued field reads as its first value, t1. The delete flag comes back as set, 5 and
  // not 1. CopyFrom with something that is not a record leaves the target as it was.
  // FieldObjectByName for an unknown name still gives an Object, but one whose functions answer
  // Null.
  const Case cases[] = {
      {first, "Record.GetNo(r)", "Integer:1"},
      {first + " Record.SetNo(r, 9);", "Record.GetNo(r)", "Integer:9"},
      {first, "Record.GetHitNum(r)", "Integer:1"},
      {first, "Record.FieldCount(r)", "Integer:5"},
      {first, "Record.NoFields(r)", "Integer:0"},
      {first + " Record.FreeFields(r);", "Record.NoFields(r)", "Integer:1"},
      {first + " Record.Reset(r);", "Record.FieldCount(r)", "Integer:0"},
      {first, "Record.IsDeleted(r)", "Integer:0"},
      {first + " Record.SetDeleteFlag(r, 5);", "Record.IsDeleted(r)", "Integer:5"},
      {first, "Record.FieldValueByNo(r, 2)", "String:x"},
      {first, "Record.FieldValueByOrder(r, 3)", "String:t1"},
      {first, "Record.FieldValueByOrder(r, 9)", "Null:"},
      {first, "Record.FieldValueByName(r, \"TITLE\")", "String:a"},
      {first, "Record.FieldValueByName(r, \"big\")", "Null:"},
      {first, "Record.ModifyFieldValueByOrder(r, 9, \"x\")", "Integer:0"},
      {first + " Record.ModifyFieldValueByNo(r, 1, \"z\");", "Record.FieldValueByOrder(r, 1)", "String:z"},
      {first + " Record.ModifyFieldValueByOrder(r, 3, \"p;q\");",
       "RDField.GetValueCount(Record.FieldObjectByOrder(r, 3))", "Integer:2"},
      {first + " s = Record.New(c); Record.CopyFrom(s, r);", "Record.FieldValueByOrder(s, 1)", "String:a"},
      {first + " s = Record.New(c); Record.CopyFrom(s, \"r\");", "Record.FieldValueByOrder(s, 1)", "Null:"},
      {first, "Record.CopyFrom(r, Field.New())", "Null:"},
      {first, "Record.FieldCount(Record.New(c))", "Integer:5"},
      {"c = Client.New();", "Record.FieldCount(Record.New(c))", "Integer:0"},
      {"", "Record.New(Connect.New())", "Null:"},
      {"", "Record.FieldCount(Record.New(7))", "Integer:0"},
      // A first value that holds only an external value reads as an empty text.
      {first + " v = RDField.GetFirstValue(Record.FieldObjectByName(r, \"author\")); RDFieldContent.SetNull(v);"
               " RDFieldContent.SetExternValue(v, \"t\");",
       "Record.FieldValueByName(r, \"author\")", "String:"},
      {first + " v = RDField.GetFirstValue(Record.FieldObjectByName(r, \"author\")); RDFieldContent.SetNull(v);",
       "Record.FieldValueByName(r, \"author\")", "Null:"},
      {first, "TypeName(Record.FieldObjectByName(r, \"nope\"))", "String:Object"},
      {first, "RDField.GetValueCount(Record.FieldObjectByName(r, \"nope\"))", "Null:"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every failing row. Setup and
  // expression are added to the message because all rows fail at this same place.
  for (const Case& c : cases) EXPECT_EQ(libtest::Show(c.setup, c.expression), c.expected) << c.setup << c.expression;
}

// Works below the record, on single values and on the list of values in a field. The setups leave
// fixed names behind: v for the value of big, w for the value of when, and l for a field object.
TEST_F(QelRecordTest, ValueFlagsNumbersDatesAndLists) {
  const std::string first = First();
  const std::string big = first + " v = RDField.GetFirstValue(Record.FieldObjectByName(r, \"big\"));";
  // Sets a valid time first, so that the cases that follow with -1 or a date in 1960 can show that
  // a refused time leaves the earlier one in place.
  const std::string when = first + " w = RDField.GetFirstValue(Record.FieldObjectByName(r, \"when\"));"
                                   " d = DateValue(\"2024-05-06 12:00:00\"); RDFieldContent.SetTime(w, d);";
  const std::string tags = first + " l = Record.FieldObjectByName(r, \"tags\");";
  // Title holds one value, the counterpart to the three in tags. Removing its only value returns
  // nothing and empties it instead: the count stays 1 and IsNull gives 1, which the case packs as
  // 1 * 10 + 1 = 11.
  const std::string title = first + " l = Record.FieldObjectByName(r, \"title\");";
  // Flags answer with their raw bit, 256 or 8192, not 1. SetLongLong takes the low and then the
  // high 32 bits: -1, 0 gives 4294967295, and 0, 1 gives 4294967296; without the high part nothing
  // is set. A text length cuts "123456" to "123" at 3, but 99 and -7 take the whole text.
  // GetValueAt counts from 0 and GetValueByNo from 1, so t2 is at 1 and t3 has number 3. AddValue
  // at 99 or -5 appends, and an empty text adds nothing.
  const Case cases[] = {
      {big + " RDFieldContent.SetModify(v, 1);", "RDFieldContent.IsModify(v)", "Integer:256"},
      {big + " RDFieldContent.SetModify(v, 0);", "RDFieldContent.IsModify(v)", "Integer:0"},
      {big + " RDFieldContent.SetNoDelTempFile(v, 1);", "RDFieldContent.NoDelTempFile(v)", "Integer:8192"},
      {big + " RDFieldContent.SetNoDelTempFile(v, 1); RDFieldContent.SetNoDelTempFile(v, 0);",
       "RDFieldContent.NoDelTempFile(v)", "Integer:0"},
      {big + " RDFieldContent.SetIsLoad(v, 0);", "RDFieldContent.IsLoad(v)", "Integer:0"},
      {big, "RDFieldContent.IsLoad(v) + RDFieldContent.IsInFile(v) * 10", "Integer:1"},
      {big + " RDFieldContent.SetLongLong(v, -1, 0);", "RDFieldContent.AsString(v)", "String:4294967295"},
      {big + " RDFieldContent.SetLongLong(v, 0, 1);", "RDFieldContent.AsString(v)", "String:4294967296"},
      {big + " RDFieldContent.SetLongLong(v, 7, 0);", "RDFieldContent.AsInt(v)", "Integer:7"},
      {big + " RDFieldContent.SetLongLong(v, 7);", "RDFieldContent.IsNull(v)", "Integer:1"},
      {big + " RDFieldContent.SetInt(v, -12);", "RDFieldContent.AsString(v)", "String:-12"},
      {big + " RDFieldContent.ModifyByStr(v, \"123456\", 3);", "RDFieldContent.AsString(v)", "String:123"},
      {big + " RDFieldContent.ModifyByStr(v, \"42\", 99);", "RDFieldContent.AsString(v)", "String:42"},
      {big + " RDFieldContent.ModifyByStr(v, \"42\", -7);", "RDFieldContent.GetLength(v)", "Integer:2"},
      {first + " v = RDField.GetFirstValue(Record.FieldObjectByName(r, \"title\")); RDFieldContent.SetDouble(v, 2.5);",
       "RDFieldContent.AsDouble(v)", "Float:2.500000"},
      {when, "RDFieldContent.AsTime(w)", "Date:2024-05-06 12:00:00"},
      {when + " RDFieldContent.SetTime(w, -1);", "RDFieldContent.AsTime(w)", "Date:2024-05-06 12:00:00"},
      {when + " RDFieldContent.SetTime(w, DateValue(\"1960-01-01\"));", "RDFieldContent.AsTime(w)",
       "Date:2024-05-06 12:00:00"},
      {first + " w = RDField.GetFirstValue(Record.FieldObjectByName(r, \"when\"));", "RDFieldContent.IsNull(w)",
       "Integer:1"},
      {big + " RDFieldContent.SetExternValue(v, \"title\");", "RDFieldContent.GetExternValue(v)", "String:title"},
      {big + " RDFieldContent.SetExternValue(v, \"title\", 2);", "RDFieldContent.GetExternLen(v)", "Integer:2"},
      {big + " RDFieldContent.SetExternValue(v, \"title\"); RDFieldContent.SetExternValue(v, \"\");",
       "RDFieldContent.GetExternValue(v)", "Null:"},
      {big, "RDFieldContent.GetExternLen(v)", "Integer:0"},
      // A three-valued field.
      {tags, "RDField.GetValueCount(l)", "Integer:3"},
      {tags, "RDFieldContent.AsString(RDField.GetValueAt(l, 1))", "String:t2"},
      {tags, "RDFieldContent.AsString(RDField.GetLastValue(l))", "String:t3"},
      {tags, "RDFieldContent.AsString(RDFieldContent.Next(RDField.GetFirstValue(l)))", "String:t2"},
      {tags, "RDFieldContent.AsString(RDField.GetValueByNo(l, 3))", "String:t3"},
      {tags, "TypeName(RDFieldContent.Next(RDField.GetLastValue(l)))", "String:Object"},
      {tags, "RDFieldContent.IsNull(RDFieldContent.Next(RDField.GetLastValue(l)))", "Null:"},
      {tags, "RDField.GetValueAt(l, 3)", "Object:"},
      {tags, "RDFieldContent.AsString(RDField.GetValueAt(l, 3))", "Null:"},
      {tags + " RDField.AddValue(l, \"t4\");", "RDFieldContent.AsString(RDField.GetValueAt(l, 3))", "String:t4"},
      {tags, "RDFieldContent.AsString(RDField.AddValue(l, \"t0\", Null, 0))", "String:t0"},
      {tags + " RDField.AddValue(l, \"t0\", -1, 0);", "RDFieldContent.AsString(RDField.GetFirstValue(l))",
       "String:t0"},
      {tags + " x = RDField.AddValue(l, \"\");", "RDField.GetValueCount(l)", "Integer:3"},
      {tags, "RDFieldContent.AsString(RDField.AddValue(l, \"\"))", "Null:"},
      {tags + " x = RDField.RemoveAt(l, 0);", "RDField.GetValueCount(l)", "Integer:2"},
      {tags + " x = RDField.RemoveAt(l, 0);", "RDFieldContent.AsString(RDField.GetFirstValue(l))", "String:t2"},
      {tags + " x = RDField.RemoveAt(l, 0);", "RDFieldContent.IsNull(x)", "Integer:0"},
      {tags + " x = RDField.RemoveAt(l, 2);", "RDFieldContent.AsString(x)", "String:t3"},
      {tags + " x = RDField.RemoveAt(l, 5);", "RDFieldContent.IsNull(x)", "Null:"},
      {title + " x = RDField.RemoveAt(l, 0);", "RDFieldContent.IsNull(x)", "Null:"},
      {title + " x = RDField.RemoveAt(l, 0);", "RDField.GetValueCount(l) * 10 + "
                                                "RDFieldContent.IsNull(RDField.GetFirstValue(l))",
       "Integer:11"},
      {tags + " RDField.ModifyByStr(l, \"u;v\");", "RDField.GetValueCount(l)", "Integer:2"},
      {tags + " RDField.ModifyByStr(l, \"u;v;w\", 3);", "RDField.GetValueCount(l)", "Integer:2"},
      {tags + " RDField.SetNull(l);", "RDField.IsModify(l)", "Integer:1"},
      {tags + " RDField.Free(l);", "RDField.GetValueCount(l)", "Integer:1"},
      {tags, "RDField.IsLoad(l)", "Integer:1"},
      {tags + " m = RDField.New(); RDField.CopyFrom(m, l);", "RDField.GetValueCount(m)", "Integer:3"},
      {tags + " m = RDField.New(); RDField.CopyFrom(m, r);", "RDField.GetValueCount(m)", "Integer:1"},
      {"", "RDField.GetValueCount(RDField.New())", "Integer:1"},
      // Positions and numbers outside the list.
      {tags, "RDFieldContent.AsString(RDField.GetValueAt(l, -1))", "Null:"},
      {tags, "RDFieldContent.AsString(RDField.GetValueAt(l, 2147483647))", "Null:"},
      {tags, "RDFieldContent.AsString(RDField.GetValueByNo(l, 0))", "Null:"},
      {tags, "RDFieldContent.AsString(RDField.GetValueByNo(l, -1))", "Null:"},
      {tags + " x = RDField.RemoveAt(l, -1);", "RDField.GetValueCount(l)", "Integer:3"},
      {tags + " RDField.AddValue(l, \"z\", -1, 99);", "RDFieldContent.AsString(RDField.GetLastValue(l))",
       "String:z"},
      {tags + " RDField.AddValue(l, \"z\", -1, -5);", "RDFieldContent.AsString(RDField.GetLastValue(l))",
       "String:z"},
      {first, "Record.FieldValueByOrder(r, 0)", "Null:"},
      {first, "Record.FieldValueByOrder(r, -1)", "Null:"},
      {first, "Record.FieldValueByNo(r, 0)", "Null:"},
  };
  // The rows share one database file, but none of them saves a record back; they change only the
  // copy in r. That keeps them independent of their order, and a new row should keep to it.
  for (const Case& c : cases) EXPECT_EQ(libtest::Show(c.setup, c.expression), c.expected) << c.setup << c.expression;
}

// Checks field definitions, both new ones and those of the open database, with the limits that
// apply when a script number is stored in a narrower member.
TEST_F(QelRecordTest, FieldDefinitions) {
  // Both start with the same defaults, including width 10, so Compare gives 0 until one is
  // changed. The result then shows the kind of difference: 4 when f is narrower (5 against 10), 8
  // when it is wider (15 against 10) and 16 for other decimals.
  const std::string two = "f = Field.New(); g = Field.New();";
  const std::string open = "c = Client.New(); Client.Open(c, " + Quoted("books.qef") + ");";
  // Numbers are cut to the width of their member: type 200 reads as 200 - 256 = -56, 0x14E as 334
  // - 256 = 78, number 65539 as 65539 - 65536 = 3 and decimals 258 as 2. A name over the limit of
  // 20 is refused whole, not shortened, so the 26 letters leave "kw" in place. Type 67 is the code
  // of 'C', the type SetUp gives its text fields.
  const Case cases[] = {
      {"", "Field.MaxAliasLen(Field.New())", "Integer:20"},
      {"", "Field.MaxAliasLen(\"f\")", "Null:"},
      {"", "Field.MaxAliasLen(Record.New())", "Null:"},
      {"", "Field.MaxNameLen(Field.New())", "Integer:20"},
      {two, "Field.Compare(f, g)", "Integer:0"},
      {two + " Field.SetWidth(f, 5); Field.SetWidth(g, 10);", "Field.Compare(f, g)", "Integer:4"},
      {two + " Field.SetWidth(f, 15);", "Field.Compare(f, g)", "Integer:8"},
      {two + " Field.SetDecimal(f, 2);", "Field.Compare(f, g)", "Integer:16"},
      {two, "Field.Compare(f, \"g\")", "Null:"},
      {"", "Field.GetCodeIndexPat(Field.New())", "Null:"},
      {"f = Field.New(); Field.SetType(f, 200);", "Field.GetType(f)", "Integer:-56"},
      {"f = Field.New(); Field.SetType(f, 0x14E);", "Field.GetType(f)", "Integer:78"},
      {"f = Field.New(); Field.SetNo(f, 65539);", "Field.GetNo(f)", "Integer:3"},
      {"f = Field.New(); Field.SetDecimal(f, 258);", "Field.GetDecimal(f)", "Integer:2"},
      {"f = Field.New(); Field.SetWidth(f, -1);", "Field.GetWidth(f)", "Integer:-1"},
      {"f = Field.New(); Field.SetFlag(f, 6);", "Field.GetFlag(f)", "Integer:6"},
      {"f = Field.New(); Field.SetName(f, \"kw\");", "Field.GetName(f)", "String:kw"},
      {"f = Field.New(); Field.SetName(f, \"kw\"); Field.SetName(f, \"abcdefghijklmnopqrstuvwxyz\");",
       "Field.GetName(f)", "String:kw"},
      {"f = Field.New(); Field.SetAlias(f, \"关键词\");", "Field.GetAlias(f)", "String:关键词"},
      {two + " Field.SetName(g, \"src\"); Field.SetWidth(g, 33); Field.CopyFrom(f, g);",
       "Field.GetName(f) + Field.GetWidth(f)", "String:src33"},
      {two + " Field.SetName(f, \"keep\"); Field.CopyFrom(f, 5);", "Field.GetName(f)", "String:keep"},
      {"f = Field.New(); Field.SetWidth(f, 33); Field.Reset(f);", "Field.GetWidth(f)", "Integer:10"},
      {open, "Field.GetName(Client.GetFieldByName(c, \"tags\"))", "String:tags"},
      {open, "Field.GetWidth(Client.GetFieldByOrder(c, 1))", "Integer:40"},
      {open, "Field.Compare(Client.GetFieldByOrder(c, 1), Client.GetFieldByOrder(c, 2))", "Integer:0"},
      {open, "Field.Compare(Client.GetFieldByName(c, \"tags\"), Client.GetFieldByName(c, \"tags\"))",
       "Integer:2078"},
      {"f = Field.New(); Field.SetTypeByString(f, \"no such type\");", "Field.GetType(f)", "Integer:67"},
  };
  for (const Case& c : cases) EXPECT_EQ(libtest::Show(c.setup, c.expression), c.expected) << c.setup << c.expression;
}

// Parts keep their owners alive and read as nothing once the owner let go
// of them; the sanitizer sees no use of freed memory.
TEST_F(QelRecordTest, PartsOutliveTheirOwnersAndNoticeWhenFreed) {
  const std::string first = First();
  // The field object is taken before the owner changes, so l is the old part. Fetching the field
  // again after FreeFields gives a working one with a count of 1.
  const std::string tags = first + " l = Record.FieldObjectByName(r, \"tags\");";
  // A part stands for a place in the list, not for its text. After RemoveAt(l, 0) the text t2 is
  // the first value, yet v, taken at position 1, reads Null. The first value stays in place when a
  // new text is set, so v reads "p" after "p;q", while values behind it are replaced. A value
  // returned by RemoveAt no longer depends on the list: it survives a Reset of the record, still
  // accepts a new text and has no next value.
  const Case cases[] = {
      {first + " l = Record.FieldObjectByName(r, \"title\"); r = Null; c = Null;",
       "RDFieldContent.AsString(RDField.GetFirstValue(l))", "String:a"},
      {tags + " v = RDField.GetValueAt(l, 2); l = Null; r = Null; c = Null;", "RDFieldContent.AsString(v)",
       "String:t3"},
      {tags + " Record.FreeFields(r);", "RDField.GetValueCount(l)", "Null:"},
      {tags + " Record.Reset(r);", "RDField.GetValueCount(l)", "Null:"},
      {tags + " Record.CopyFrom(r, Client.GetRecordByOrder(c, 2));", "RDField.GetValueCount(l)", "Null:"},
      {tags + " Record.FreeFields(r);", "RDField.GetValueCount(Record.FieldObjectByName(r, \"tags\"))",
       "Integer:1"},
      {tags + " v = RDField.GetFirstValue(l); Record.FreeFields(r);", "RDFieldContent.AsString(v)", "Null:"},
      {tags + " v = RDField.GetValueAt(l, 1); RDField.RemoveAt(l, 0);", "RDFieldContent.AsString(v)", "Null:"},
      {tags + " v = RDField.GetValueAt(l, 1); RDField.Free(l);", "RDFieldContent.AsString(v)", "Null:"},
      {tags + " v = RDField.GetValueAt(l, 1); RDField.SetNull(l);", "RDFieldContent.AsString(v)", "Null:"},
      {tags + " v = RDField.GetValueAt(l, 2); RDField.CopyFrom(l, RDField.New());", "RDFieldContent.AsString(v)",
       "Null:"},
      // The values behind the first go when the list takes a new text.
      {tags + " v = RDField.GetValueAt(l, 2); Record.ModifyFieldValueByName(r, \"tags\", \"p;q;s\");",
       "RDFieldContent.AsString(v)", "Null:"},
      {tags + " v = RDField.GetValueAt(l, 2); RDField.ModifyByStr(l, \"p\");", "RDFieldContent.AsString(v)",
       "Null:"},
      {tags + " v = RDField.GetFirstValue(l); RDField.ModifyByStr(l, \"p;q\");", "RDFieldContent.AsString(v)",
       "String:p"},
      // A value taken out of its list is its own, description included.
      {tags + " x = RDField.RemoveAt(l, 1); l = Null; r = Null; c = Null;", "RDFieldContent.AsString(x)",
       "String:t2"},
      {tags + " x = RDField.RemoveAt(l, 1); Record.Reset(r); RDFieldContent.ModifyByStr(x, \"new\");",
       "RDFieldContent.AsString(x)", "String:new"},
      {tags + " x = RDField.RemoveAt(l, 1);", "RDFieldContent.IsNull(RDFieldContent.Next(x))", "Null:"},
      {tags + " v = RDField.GetValueAt(l, 1); n = RDFieldContent.Next(v); RDField.RemoveAt(l, 2);",
       "RDFieldContent.AsString(n)", "Null:"},
      // A record loaded anew keeps its parts only where they still are.
      {tags + " v = RDField.GetValueAt(l, 2); Client.GetRecordByOrder(c, 2, r);", "RDFieldContent.AsString(v)",
       "Null:"},
  };
  for (const Case& c : cases) EXPECT_EQ(libtest::Show(c.setup, c.expression), c.expected) << c.setup << c.expression;
}

}  // namespace
