// Reading tables written byte by byte: field decoding, layouts, memo paths,
// record access and malformed files.
#include "JysPlugin/QelTrans/dbfsource.h"

#include <gtest/gtest.h>

#include "JysPlugin/QelTrans/dbftestfiles.h"
#include "JysPlugin/QelTrans/qeltranslog.h"

namespace {

// Writes small tables and memo files byte by byte into a test folder and reads them back through
// DbfDataSource or DbfFile. OneField wraps the bytes of a single field in a one-record table, so
// the type cases can be listed as data; the other tests lay out whole tables to check offsets,
// memo files, record numbers and damaged headers. Through the data source the order is driver
// type, OpenTable, then GetRecord counting from 1. The last test reads the debug log instead of a
// table.
struct DecodeCase {
  const char* label;
  char type;
  uint8_t width;
  uint8_t decimals;
  uint8_t flags;
  Bytes bytes;
  const char* text;  // null: expect no text
};

// A DBT memo file with 512-byte blocks whose block 7 holds "seven".
Bytes DbtWithBlock7() {
  // Blocks 0 to 6 are filled with zeros, so what is appended starts at 7 x 512 = 3584, the start
  // of block 7.
  Bytes memo(7 * 512, 0);
  // The header's first number is the next free block, one past the memo.
  Put32(memo, 0, 8);
  // 0x1A marks the end of a dBase memo's text.
  const Bytes body = Text("seven\x1A");
  memo.insert(memo.end(), body.begin(), body.end());
  return memo;
}

// Opens a one-field dBase table (with a DBT memo file) holding `bytes`
// and reads record 1.
class OneField {
 public:
  // The record is the deletion mark plus `bytes`, so its length comes from the data and not from
  // `width`. Version 0x83 is what makes the table look for a .DBT file.
  OneField(char type, uint8_t width, uint8_t decimals, uint8_t flags, const Bytes& bytes) {
    const uint16_t length = uint16_t(1 + bytes.size());
    const std::string path = m_folder.Write(
        "T.DBF", MakeTable(0x83, {{"F", type, 0, width, decimals, flags}}, length, {Cat({Text(" "), bytes})}));
    // Must be in place before OpenTable, which is when the memo file is opened.
    m_folder.Write("T.DBT", DbtWithBlock7());
    EXPECT_TRUE(m_source.SetDriverType(256));
    EXPECT_TRUE(m_source.InitDSO("", "", "", ""));
    EXPECT_TRUE(m_source.OpenTable(path.c_str(), 2));
    m_record = m_source.GetRecord(1, 2);
  }
  DbfField* Field() { return m_record ? m_record->Field(0) : nullptr; }

 private:
  TestFolder m_folder;
  // Owns the driver whose record m_record points to, so both have to live equally long.
  DbfDataSource m_source;
  DbfRecord* m_record = nullptr;
};

TEST(DbfDecode, EveryTypeGivesItsText) {
  // In the T case the day 0x2571BC is 2453948; less 1721426 that is day 732522, 2006-07-31, and
  // 9999 ms plus one make 10 seconds. "Y above 2^53" is 2^53 + 1, which a double cannot hold, so
  // its text has to come from the integer.
  const DecodeCase cases[] = {
      {"C trailing blanks", 'C', 4, 0, 0, Text("ab  "), "ab"},
      {"C binary keeps blanks", 'C', 4, 0, 4, Text("ab  "), "ab  "},
      {"C blanks only", 'C', 4, 0, 0, Text("    "), ""},
      {"D date", 'D', 8, 0, 0, Text("20061231"), "20061231"},
      {"D blank", 'D', 8, 0, 0, Text("        "), "00000000"},
      {"T with 9999 ms", 'T', 8, 0, 0, Bytes{0xBC, 0x71, 0x25, 0x00, 0x0F, 0x27, 0x00, 0x00}, "2006073100001000"},
      {"T before year 1", 'T', 8, 0, 0, Bytes{0x10, 0, 0, 0, 0x0F, 0x27, 0, 0}, "0000000000000000"},
      {"I minus one", 'I', 4, 0, 0, Bytes{0xFF, 0xFF, 0xFF, 0xFF}, "-1"},
      {"Y 123456", 'Y', 8, 4, 0, Bytes{0x40, 0xE2, 0x01, 0, 0, 0, 0, 0}, "12.3456"},
      {"Y -500", 'Y', 8, 4, 0, Bytes{0x0C, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "-0.0500"},
      {"Y above 2^53", 'Y', 8, 4, 0, Bytes{0x01, 0, 0, 0, 0, 0, 0x20, 0}, "900719925474.0993"},
      {"B 2 decimals", 'B', 8, 2, 0, Bytes{0, 0, 0, 0, 0, 0, 0x04, 0x40}, "2.50"},
      {"B 0 decimals", 'B', 8, 0, 0, Bytes{0, 0, 0, 0, 0, 0, 0x04, 0x40}, "3"},
      {"N leading blanks", 'N', 8, 2, 0, Text("   12.50"), "   12.50"},
      {"L", 'L', 1, 0, 0, Text("T"), "T"},
      {"M block 7 in 4 bytes", 'M', 4, 0, 0, Bytes{7, 0, 0, 0}, "seven"},
      {"M block 7 in ASCII", 'M', 10, 0, 0, Text("         7"), "seven"},
      {"M no block", 'M', 10, 0, 0, Text("          "), nullptr},
      {"M binary reference", 'M', 10, 0, 0, Bytes{2, 0, 7, 0, 0, 0, 0, 0, 0, 0}, nullptr},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a folder and source of its own, so no value can carry over from the case
    // before.
    OneField table(c.type, c.width, c.decimals, c.flags, c.bytes);
    DbfField* field = table.Field();
    ASSERT_NE(field, nullptr);
    // A memo without data answers null, which differs from the "" of a character field holding
    // only blanks.
    if (c.text) {
      ASSERT_NE(field->GetText(), nullptr);
      EXPECT_STREQ(field->GetText(), c.text);
    } else {
      EXPECT_EQ(field->GetText(), nullptr);
      EXPECT_TRUE(field->IsEmpty());
    }
  }
}

TEST(DbfDecode, TypedValues) {
  {
    OneField table('I', 4, 0, 0, Bytes{0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(table.Field()->GetInteger(), -1);
  }
  {
    OneField table('N', 8, 2, 0, Text("   12.50"));
    // The text keeps its leading blanks, but the number is read past them.
    EXPECT_DOUBLE_EQ(table.Field()->GetDouble(), 12.5);
  }
  {
    // The width counts 16-bit units, low byte first, so width 3 comes with six bytes.
    OneField table('U', 3, 0, 0, Bytes{'a', 0, 'b', 0, 'c', 0});
    ASSERT_NE(table.Field()->GetWideText(), nullptr);
    EXPECT_EQ(std::u16string(table.Field()->GetWideText()), u"abc");
    EXPECT_TRUE(table.Field()->IsUnicode());
  }
  {
    OneField table('T', 8, 0, 0, Bytes{0xBC, 0x71, 0x25, 0x00, 0x0F, 0x27, 0x00, 0x00});
    DsoTime t;
    table.Field()->GetTime(t);
    EXPECT_EQ(t.Year(), 2006);
    EXPECT_EQ(t.Month(), 7);
    EXPECT_EQ(t.Day(), 31);
    // 9999 ms would be second 9 without the added millisecond.
    EXPECT_EQ(t.Second(), 10);
  }
  {
    // A wide field of width 0 reads an empty wide text.
    OneField table('U', 0, 0, 0, Bytes{});
    ASSERT_NE(table.Field()->GetWideText(), nullptr);
    EXPECT_EQ(std::u16string(table.Field()->GetWideText()), u"");
  }
  {
    // A type without storage decodes nothing and does not crash.
    OneField table('0', 1, 0, 0, Bytes{0x01});
    EXPECT_EQ(table.Field()->GetText(), nullptr);
  }
}

TEST(DbfLayout, WideCharacterFieldMovesTheNextOffset) {
  TestFolder folder;
  Bytes wide(300, 'x');
  // The blank at the end is trimmed, which leaves 299 of the 300 characters.
  wide[299] = ' ';
  const std::string path = folder.Write(
      "W.DBF", MakeTable(0x03, {{"LONG", 'C', 0, 44, 1}, {"NEXT", 'C', 0, 3, 0}}, 1 + 300 + 3,
                         {Cat({Text(" "), wide, Text("end")})}));
  // DbfFile shows the computed offsets; the data source below shows that the decoded texts agree
  // with them.
  DbfFile file;
  ASSERT_TRUE(file.Open(path.c_str(), 4)) << file.LastError();
  ASSERT_EQ(file.FieldCount(), 2);
  EXPECT_EQ(file.Descriptor(0).offset, 1u);
  // 44 + 1 x 256 = 300 bytes after the deletion mark put the next field at 301. Taking byte 16
  // alone would put it at 45.
  EXPECT_EQ(file.Descriptor(1).offset, 301u);
  DbfDataSource source;
  source.SetDriverType(256);
  ASSERT_TRUE(source.OpenTable(path.c_str(), 2));
  DbfRecord* record = source.GetRecord(1, 2);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::string(record->Field(0)->GetText()), std::string(299, 'x'));
  EXPECT_EQ(record->Field(0)->GetWidth(), 300);
  EXPECT_STREQ(record->Field(1)->GetText(), "end");
}

TEST(DbfLayout, VisualFoxProUsesStoredOffsets) {
  TestFolder folder;
  // Stored out of order: B first in the record, then A, then C.
  const Bytes table = MakeTable(0x30, {{"A", 'C', 7, 3, 0}, {"B", 'C', 1, 6, 0}, {"C", 'C', 10, 2, 0}}, 12,
                                {Text(" bbbbbbaaacc")});
  // 32 bytes of header and 264 of trailer make 296, and three descriptors add 96.
  ASSERT_EQ(table[8] | table[9] << 8, 296 + 96);
  const std::string path = folder.Write("V.DBF", table);
  DbfDataSource source;
  source.SetDriverType(256);
  ASSERT_TRUE(source.OpenTable(path.c_str(), 2));
  DbfRecord* record = source.GetRecord(1, 2);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->GetFieldCount(), 3);
  // A is stored at offset 7. Adding up widths in descriptor order would put it at 1 and read
  // "bbb".
  EXPECT_STREQ(record->Field(0)->GetText(), "aaa");
  EXPECT_STREQ(record->Field(1)->GetText(), "bbbbbb");
  EXPECT_STREQ(record->Field(2)->GetText(), "cc");
}

TEST(DbfLayout, DbaseStopsAtTheTerminator) {
  TestFolder folder;
  // Room for five descriptors, two used.
  const std::string path = folder.Write(
      "D.DBF", MakeTable(0x03, {{"X", 'C', 0, 2, 0}, {"Y", 'N', 0, 3, 0}}, 6, {Text(" xx 12")}, 0, 3));
  DbfFile file;
  ASSERT_TRUE(file.Open(path.c_str(), 4)) << file.LastError();
  // The header length alone would allow five fields; the 0x0D after the second ends the list.
  ASSERT_EQ(file.FieldCount(), 2);
  EXPECT_EQ(file.Descriptor(0).offset, 1u);
  EXPECT_EQ(file.Descriptor(1).offset, 3u);
  EXPECT_EQ(file.Descriptor(1).Name(), "Y");
}

TEST(DbfLayout, MemoPathsAndTableName) {
  for (const char* sep : {"\\", "/"}) {
    const std::string dir = std::string("D:") + sep + "syn" + sep;
    // The kind passed in sets the extension, not the table's own: the same .dbc gives .DCT for 12
    // and .FPT for 4.
    EXPECT_EQ(DbfFile::MemoPath(dir + "GROUP.DBC", 12), dir + "GROUP.DCT");
    EXPECT_EQ(DbfFile::MemoPath(dir + "group.dbc", 4), dir + "group.FPT");
    EXPECT_EQ(DbfFile::MemoPath(dir + "a.b.dbf", 4), dir + "a.b.FPT");
    // The dot in the folder "x.y" must not be taken for the start of an extension.
    EXPECT_EQ(DbfFile::MemoPath(std::string("x.y") + sep + "plain", 1), std::string("x.y") + sep + "plain.DBT");
    DbfDriver driver;
    driver.SetTableName(dir + "a.b.dbf");
    // The table name ends at the first dot, while the memo path above replaces only what follows
    // the last one.
    EXPECT_EQ(driver.TableName(), "a");
    driver.SetTableName(dir + "plain");
    EXPECT_EQ(driver.TableName(), "plain");
  }
  // The version and the ".DBC" test choose the memo file actually opened.
  TestFolder folder;
  Bytes fpt(64, 0);
  // Bytes 6 and 7 of an FPT header hold the block size, high byte first, so this sets 64.
  fpt[7] = 64;
  // The last argument is the table flags byte; 0x02 is what makes a version 0x30 table open a memo
  // file.
  const Bytes table = MakeTable(0x30, {{"M", 'M', 1, 4, 0}}, 5, {Bytes{' ', 0, 0, 0, 0}}, 0x02);
  struct {
    const char* table;
    const char* memo;
    int kind;
  } cases[] = {{"GROUP.DBC", "GROUP.DCT", 4}, {"group.dbc", "group.FPT", 4}, {"a.b.dbf", "a.b.FPT", 4}};
  for (const auto& c : cases) {
    // Written before the table is opened, since the check is that Open finds this very file.
    folder.Write(c.memo, fpt);
    DbfFile file;
    ASSERT_TRUE(file.Open(folder.Write(c.table, table).c_str(), 4));
    ASSERT_NE(file.MemoFile(), nullptr);
    EXPECT_TRUE(file.MemoFile()->IsOpen()) << c.table;
    EXPECT_EQ(file.MemoFile()->Path(), folder.Path(c.memo));
    // A .DCT file is read by the same class as a .FPT, so its kind is 4 as well, although its path
    // was built with 12.
    EXPECT_EQ(file.MemoFile()->Kind(), c.kind);
  }
  // Without flag 0x02 a Visual FoxPro table has no memo file.
  DbfFile plain;
  ASSERT_TRUE(plain.Open(folder.Write("N.DBF", MakeTable(0x30, {{"M", 'M', 1, 4, 0}}, 5, {})).c_str(), 4));
  EXPECT_EQ(plain.MemoFile(), nullptr);
}

TEST(DbfRecords, MissingMemoDeletedAndOutOfRange) {
  TestFolder folder;
  const std::string path = folder.Write(
      "R.DBF", MakeTable(0x83, {{"NAME", 'C', 0, 3, 0}, {"NOTE", 'M', 0, 10, 0}}, 14,
                         {Text(" one         7"), Text("*two         7")}));
  DbfDataSource source;
  ASSERT_TRUE(source.SetDriverType(256));
  ASSERT_TRUE(source.OpenTable(path.c_str(), 2));
  EXPECT_EQ(source.GetRecordCount(""), 2u);
  // Number 0 becomes index -1 and 3 is past the count of 2; neither reaches the file.
  EXPECT_EQ(source.GetRecord(0, 2), nullptr);
  EXPECT_EQ(source.GetRecord(3, 2), nullptr);
  DbfRecord* record = source.GetRecord(2, 2);
  ASSERT_NE(record, nullptr);
  // The record carries the deletion mark '*' and is still returned, so a caller that skips deleted
  // records has to test the mark.
  EXPECT_STREQ(record->Field(0)->GetText(), "two");
  // The field names block 7, but with no memo file there is nothing to load; the record itself
  // still reads.
  EXPECT_TRUE(record->Field(1)->IsEmpty());
  EXPECT_EQ(record->Field(1)->GetText(), nullptr);
  // The memo file appears: the next open reads it.
  folder.Write("R.DBT", DbtWithBlock7());
  // Opening again on the same source closes the old table first, so the memo file is looked for
  // afresh.
  ASSERT_TRUE(source.OpenTable(path.c_str(), 2));
  record = source.GetRecord(1, 2);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->Field(1)->GetText(), "seven");
  EXPECT_EQ(record->Field(1)->GetLength(), 6u);  // the 0x1A, kept as a zero, counts
  EXPECT_TRUE(source.CloseTable());
  // Closing leaves the driver in place but no stream, so reads answer null.
  EXPECT_EQ(source.GetRecord(1, 2), nullptr);
}

TEST(DbfRecords, FoxProMemosAndWideMemos) {
  TestFolder folder;
  // Three blocks of 64 bytes: the header, then one memo each in blocks 1 and 2.
  Bytes fpt(64 * 3, 0);
  PutBig32(fpt, 0, 3);
  fpt[7] = 64;
  // A memo starts with a type and a length in bytes, each four bytes with the high byte first; its
  // data follows from byte 8.
  PutBig32(fpt, 64 + 0, 1);
  PutBig32(fpt, 64 + 4, 4);
  fpt[64 + 8] = 'h', fpt[64 + 9] = 0, fpt[64 + 10] = 'i', fpt[64 + 11] = 0;
  PutBig32(fpt, 128 + 0, 2);
  PutBig32(fpt, 128 + 4, 3);
  fpt[128 + 8] = 1, fpt[128 + 9] = 2, fpt[128 + 10] = 3;
  folder.Write("F.FPT", fpt);
  // One table shows both ways to store a block number: W as four binary bytes, G as ten
  // characters. The record is 1 + 4 + 10 = 15 bytes long.
  const std::string path = folder.Write(
      "F.DBF", MakeTable(0xF5, {{"W", 'W', 0, 4, 0}, {"G", 'G', 0, 10, 0}}, 15,
                         {Cat({Text(" "), Bytes{1, 0, 0, 0}, Text("         2")})}));
  DbfDataSource source;
  source.SetDriverType(256);
  ASSERT_TRUE(source.OpenTable(path.c_str(), 2));
  DbfRecord* record = source.GetRecord(1, 2);
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->Field(0)->GetWideText(), nullptr);
  EXPECT_EQ(std::u16string(record->Field(0)->GetWideText()), u"hi");
  // The memo holds 4 bytes, and a W field counts them as 2 units; the G field below counts plain
  // bytes.
  EXPECT_EQ(record->Field(0)->GetLength(), 2u);
  ASSERT_NE(record->Field(1)->GetBinary(), nullptr);
  EXPECT_EQ(record->Field(1)->GetLength(), 3u);
  EXPECT_EQ(record->Field(1)->GetBinary()[2], 3);
}

TEST(DbfSource, DriverTypes) {
  DbfDataSource source;
  // No driver type has been set yet, so there is no driver to report.
  EXPECT_FALSE(source.InitDSO("", "", "", ""));
  EXPECT_FALSE(source.SetDriverType(4));
  // 0x300 contains the bit 256 and is accepted, but only exactly 256 creates a driver, so the
  // calls below fail without one.
  EXPECT_TRUE(source.SetDriverType(0x300));
  EXPECT_FALSE(source.OpenTable("/nonexistent.dbf", 2));
  EXPECT_FALSE(source.CloseTable());
  EXPECT_EQ(source.GetRecordCount(""), 0u);
  EXPECT_TRUE(source.SetDriverType(256));
  // An empty path and a null one are refused before a file is touched.
  EXPECT_FALSE(source.OpenTable("", 2));
  EXPECT_FALSE(source.OpenTable(nullptr, 2));
}

TEST(DbfMalformed, ClearErrors) {
  TestFolder folder;
  const Bytes good = MakeTable(0x03, {{"A", 'C', 0, 2, 0}}, 3, {Text(" ab")});
  Bytes shortLength = good;
  // 20 is below the smallest length a table can have here, 32 + 1.
  Put16(shortLength, 8, 20);
  Bytes vfpShort = MakeTable(0x30, {{"A", 'C', 1, 2, 0}}, 3, {Text(" ab")});
  // 200 is below the 32 + 264 that version 0x30 needs before its first descriptor; without the
  // check the field count would wrap.
  Put16(vfpShort, 8, 200);
  Bytes pastRecord = good;
  pastRecord[32 + 16] = 3;  // width 3 from offset 1 in a record of 3
  // Offset 2 plus width 2 ends at 4, one past the record.
  Bytes vfpPast = MakeTable(0x30, {{"A", 'C', 2, 2, 0}}, 3, {Text(" ab")});
  // In 32 bits this offset plus 2 would wrap to 1 and seem to lie inside the record.
  Bytes vfpFarOffset = MakeTable(0x30, {{"A", 'C', 0xFFFFFFFF, 2, 0}}, 3, {Text(" ab")});
  Bytes cutDescriptors = MakeTable(0x03, {{"A", 'C', 0, 2, 0}, {"B", 'C', 0, 2, 0}}, 5, {});
  // Keeps the header, the first descriptor and 8 bytes of the second, so the short read happens
  // among the descriptors and gives the field error, not the header one.
  cutDescriptors.resize(32 + 40);
  const std::string header = "读文件头出错!";
  const struct {
    const char* label;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"empty file", Bytes{}, header},
      {"cut header", Bytes(good.begin(), good.begin() + 20), header},
      {"header length 20", shortLength, header},
      {"0x30 with length 200", vfpShort, header},
      {"descriptor past the record", pastRecord, header},
      {"0x30 descriptor past the record", vfpPast, header},
      {"0x30 offset near 4 GiB", vfpFarOffset, header},
      {"cut descriptors", cutDescriptors, "读字段内容时出错"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DbfFile file;
    // DbfFile is opened directly for its error text; the data source then has to refuse the same
    // file.
    EXPECT_FALSE(file.Open(folder.Write("bad.dbf", c.bytes).c_str(), 4));
    EXPECT_EQ(file.LastError(), c.error);
    DbfDataSource source;
    source.SetDriverType(256);
    EXPECT_FALSE(source.OpenTable(folder.Path("bad.dbf").c_str(), 2));
    // A failed open leaves no stream, so the read must answer null.
    EXPECT_EQ(source.GetRecord(1, 2), nullptr);
  }
  DbfFile missing;
  EXPECT_FALSE(missing.Open(folder.Path("none.dbf").c_str(), 4));
  EXPECT_EQ(missing.LastError(), "打开文件时出错，可能其他程序正在使用该文件");
  uint8_t buffer[4];
  EXPECT_FALSE(missing.ReadRecordBuffer(0, buffer));
  // The error text holds the latest failure, so this replaces the one from the failed open.
  EXPECT_EQ(missing.LastError(), "文件指针为空");
  // A record count larger than the file: the missing records are not read.
  Bytes tooMany = good;
  // Bytes 4 to 7 of the header hold the record count.
  Put32(tooMany, 4, 1000);
  DbfDataSource source;
  source.SetDriverType(256);
  ASSERT_TRUE(source.OpenTable(folder.Write("many.dbf", tooMany).c_str(), 2));
  EXPECT_NE(source.GetRecord(1, 2), nullptr);
  // Record 2 is inside the claimed 1000 but past the end of the file, so the short read decides,
  // not the range check.
  EXPECT_EQ(source.GetRecord(2, 2), nullptr);
  EXPECT_EQ(source.GetRecord(1000, 2), nullptr);
  // A table without fields does not open.
  EXPECT_FALSE(source.OpenTable(folder.Write("nofields.dbf", MakeTable(0x03, {}, 1, {})).c_str(), 2));
}

}  // namespace

namespace {

// The data source's diagnostics go to the plug-in's debug log, never to
// standard output.
TEST(DbfSource, DiagnosticsGoToTheDebugLog) {
  const std::string path = QelTransLogPath();
  ASSERT_FALSE(path.empty());
  // Opening for writing empties the log, so the text found below comes from this test alone.
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // Starts before the first call that logs; otherwise a line sent to standard output would go
  // unnoticed.
  testing::internal::CaptureStdout();
  DbfDataSource source;
  EXPECT_FALSE(source.SetDriverType(4));
  EXPECT_TRUE(source.SetDriverType(256));
  EXPECT_TRUE(source.InitDSO("", "", "", ""));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::string text;
  // Binary mode keeps the line ends as written, which the search strings rely on.
  f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buffer[256];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, got);
  fclose(f);
  remove(path.c_str());
  // SetDriverType logs the supported type, 256, and not the 4 it was asked for; the refusal
  // follows directly, so both are searched for as one piece.
  EXPECT_NE(text.find("\n256\ninterface does not support this driver type!\n"), std::string::npos) << text;
  EXPECT_NE(text.find("enter InitDSO\n"), std::string::npos);
}

}  // namespace
