// dBase and FoxPro bases: hand-written tables of each layout, tables of
// every kind written and read back with their bytes checked, the column
// cases, structure changes with their failures, the side base, copies,
// and damaged files.
#include "query/dbf/dbf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "dbcore/record/recbase.h"
#include "dbcore/util/longaction.h"
#include "dbcore/util/memory.h"
#include "query/dbf/dbftest_util.h"

using namespace dbftest;
namespace fs = std::filesystem;

namespace {

std::string Text(CRDField* holder) {
  if (!holder) return "<none>";
  CRDFieldContent* v = holder->GetFirstValue();
  return v->AsString() ? std::string(v->AsString(), v->GetLength()) : std::string();
}

// False for a missing column as well as for a filled one, so EXPECT_TRUE on it proves both that
// the column is there and that it is null.
bool IsNull(CRDField* holder) { return holder && holder->GetFirstValue()->IsNull(); }

// Goes through the text conversion of the column's type, so numbers, dates and stamps are given as
// text. ASSERT_NE leaves this helper alone: the test is marked failed, but its caller carries on
// with the next statement.
void Set(CRecBase& record, const char* name, const std::string& text) {
  CRDField* holder = record.FieldValueByName(name);
  ASSERT_NE(holder, nullptr) << name;
  holder->ModifyByStr(text.c_str(), DWORD(text.size()), 0);
}

// Hands the bytes over with their length and no text conversion, for values with zero bytes
// inside, which a C string would cut short.
void SetBytes(CRecBase& record, const char* name, const std::string& bytes) {
  CRDField* holder = record.FieldValueByName(name);
  ASSERT_NE(holder, nullptr) << name;
  holder->GetFirstValue()->SetValue(const_cast<char*>(bytes.data()), DWORD(bytes.size()), 1);
}

// Cancels a long operation from inside its own progress callback, so a test can stop a copy or
// conversion after it has begun and then look at what is left on disk.
class Cancelling : public CLongAction {
 public:
  explicit Cancelling(DWORD at) : m_at(at) {}
  void CallBack() override {
    // Compared with >= because progress may step over the exact value.
    if (Process() >= m_at) SetCancel(1);
  }
  DWORD m_at;
};

// Gives each test a table folder of its own along with the ways to open, make and inspect tables
// there. Open and Make hand the base to the caller, and several tests reset it before reading the
// files' bytes or opening the table again.
class DBFBase : public qeltest::TempDirTest {
 protected:
  // The class is chosen from the path by NewTable. Without `result` a failed open fails the test.
  // With it the code is passed back for the caller to judge, and the base is returned even after a
  // failure so that its error text can be read.
  std::unique_ptr<CBase> Open(const std::string& path, DWORD flags = 0, DBERROR* result = nullptr) {
    std::unique_ptr<CBase> base(CBase::NewTable(path.c_str()));
    EXPECT_NE(base, nullptr);
    const DBERROR r = base->Open(path.c_str(), flags, nullptr, nullptr);
    if (result) *result = r;
    if (!result) {
      EXPECT_EQ(r, DBERROR_NULL) << base->GetError();
    }
    return base;
  }

  // A new table of `kind` with the given fields (type, width, decimals).
  std::unique_ptr<CDBF> Make(const std::string& path, int kind, const std::vector<CColumnDef>& fields,
                             DWORD flags = DB_OPEN_NOEXT) {
    auto dbf = std::make_unique<CDBF>();
    // The kind, 0 to 4, travels inside the open flags. The default DB_OPEN_NOEXT makes a bare
    // table. Tests that need the side base from the start pass 0 instead.
    DWORD open = flags;
    CBase::AddSubType(open, BYTE(kind));
    EXPECT_EQ(dbf->Create(path.c_str(), open, nullptr), DBERROR_NULL);
    // The fields are first described in memory, and the Save below puts the structure into the
    // file. Records can be added to the returned base right away.
    for (const CColumnDef& f : fields) dbf->AddField(f.name.c_str(), f.type, f.width, BYTE(f.decimals), 1);
    EXPECT_EQ(dbf->Save(0, nullptr), DBERROR_NULL) << dbf->GetError();
    return dbf;
  }

  // Temporary files of a rewrite carry a '~' in their names, as t.dbf.~new does, so an empty list
  // shows that a finished or failed Save cleaned up after itself.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir)) {
      const std::string name = entry.path().filename().string();
      if (name.find('~') != std::string::npos) names.push_back(name);
    }
    return names;
  }
};

// ---- hand-written tables ---------------------------------------------------------------

TEST_F(DBFBase, ReadsDBaseIIIWithDbtAndTheUsualHeader) {
  const std::vector<CColumnDef> fields = {
      {"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0}, {"NOTE", 'M', 10, 0}};
  // Each piece fills its column exactly: 1 delete byte, then 10, 3, 8, 1 and 10 bytes, 33 in all.
  // The three characters of the name take two bytes each, so four blanks complete it.
  const Bytes r1 = Bytes(" ") + "王小明    " + " 42" + "19820315" + "T" + "         1";
  // The '*' marks the row deleted. Blanks in the number, date and memo columns and '?' in the
  // logical one are the forms that must be read as null.
  const Bytes r2 = Bytes("*") + "Smith     " + "   " + "        " + "?" + "          ";
  WriteFile(Path("old.dbf"), Table(0x83, fields, {r1, r2}, 0));
  // The memo column holds block number 1 and blocks are 512 bytes, so the text lies at offset 512.
  // Two 0x1A bytes end it and must not show up in the value.
  WriteFile(Path("old.DBT"), PlaceAt(DbtHeader(2), 512, "备注一\x1A\x1A"));
  auto base = Open(Path("old.dbf"));
  EXPECT_EQ(base->GetDbType(), DBTYPE_DBF);
  EXPECT_EQ(CBase::GetSubType(base->GetOpenFlags()), 0);
  // With no side base the table can be read, but records can be neither inserted nor deleted, and
  // a row marked deleted still counts towards the total.
  EXPECT_FALSE(base->HasExtInfo());
  EXPECT_FALSE(base->CanInsert());
  EXPECT_FALSE(base->CanDelete());
  EXPECT_EQ(base->GetTotalRec(), 2u);
  ASSERT_EQ(base->GetFieldCount(), 5);
  EXPECT_STREQ(base->GetFieldByOrder(5)->GetName(), "NOTE");
  CRecBase record;
  ASSERT_EQ(base->LoadRecByNoTo(1, &record, 0), DBERROR_NULL);
  EXPECT_FALSE(record.IsDeleted());
  EXPECT_EQ(Text(record.FieldValueByName("NAME")), "王小明");
  EXPECT_EQ(record.FieldValueByName("AGE")->GetFirstValue()->AsDouble(), 42.0);
  const CLiTime born = record.FieldValueByName("BORN")->GetFirstValue()->AsTime();
  EXPECT_EQ(born.m_nYear, 1982);
  EXPECT_EQ(born.m_nMonth, 3);
  EXPECT_EQ(born.m_nDay, 15);
  EXPECT_EQ(Text(record.FieldValueByName("OK")), "T");
  EXPECT_EQ(Text(record.FieldValueByName("NOTE")), "备注一");
  // The marked row loads like any other, and its state is reported by IsDeleted. Once a side base
  // exists, a deleted number gives DBERROR_RECNOTEXIST instead.
  ASSERT_EQ(base->LoadRecByNoTo(2, &record, 0), DBERROR_NULL);
  EXPECT_TRUE(record.IsDeleted());
  EXPECT_EQ(Text(record.FieldValueByName("NAME")), "Smith");
  EXPECT_TRUE(IsNull(record.FieldValueByName("AGE")));
  EXPECT_TRUE(IsNull(record.FieldValueByName("BORN")));
  EXPECT_TRUE(IsNull(record.FieldValueByName("OK")));
  EXPECT_TRUE(IsNull(record.FieldValueByName("NOTE")));
  // Records 0 and count + 1 do not exist.
  EXPECT_EQ(base->LoadRecByNoTo(0, &record, 0), DBERROR_RECNOTEXIST);
  EXPECT_EQ(base->LoadRecByNoTo(3, &record, 0), DBERROR_RECNOTEXIST);
}

TEST_F(DBFBase, ReadsFoxPro2WithFpt) {
  const std::vector<CColumnDef> fields = {{"TITLE", 'C', 8, 0}, {"PRICE", 'N', 8, 2}, {"NOTE", 'M', 10, 0}};
  // The memo column is ten digits, right-aligned. Block 8 of 64 bytes starts at offset 512, which
  // is where the memo is placed below.
  const Bytes row = Bytes(" ") + "Book    " + "   12.50" + "         8";
  WriteFile(Path("fox.DBF"), Table(0xF5, fields, {row}, 263, 0x02));
  WriteFile(Path("fox.FPT"), PlaceAt(FptHeader(9, 64), 8 * 64, FptBlock("FoxPro memo")));
  auto base = Open(Path("fox.DBF"));
  EXPECT_EQ(CBase::GetSubType(base->GetOpenFlags()), 2);
  CRecBase record;
  ASSERT_EQ(base->LoadRecByNoTo(1, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record.FieldValueByName("TITLE")), "Book");
  EXPECT_EQ(Text(record.FieldValueByName("PRICE")), "12.50");
  EXPECT_EQ(Text(record.FieldValueByName("NOTE")), "FoxPro memo");
}

TEST_F(DBFBase, ReadsVisualFoxProWithBinaryColumns) {
  const std::vector<CColumnDef> fields = {
      {"ID", 'I', 4, 0}, {"RATE", 'B', 8, 2}, {"WHEN", 'T', 8, 0}, {"COST", 'Y', 8, 4}, {"NOTE", 'M', 4, 0}};
  // Column type B stores the raw eight bytes of a double, so its bits are copied into an integer
  // that LE64 can write in the file's byte order.
  double rate = 2.5;
  uint64_t bits;
  memcpy(&bits, &rate, 8);
  // 2000-01-01 is Julian day 2451545; 45296999 ms is 12:34:56.999.
  const Bytes r1 = Bytes(" ") + LE32(7) + LE64(bits) + LE32(2451545) + LE32(45296999) + LE64(123456) + LE32(8);
  // Day 1721425 comes just before 1721426, the number for 0001-01-01, so the stamp has no valid
  // date and must read as null. The -5 checks that the integer column is read as signed.
  const Bytes r2 = Bytes(" ") + LE32(uint32_t(-5)) + LE64(0) + LE32(1721425) + LE32(0) + LE64(0) + LE32(0);
  WriteFile(Path("vfp.dbf"), Table(0x30, fields, {r1, r2}, 263, 0x02));
  WriteFile(Path("vfp.FPT"), PlaceAt(FptHeader(9, 64), 8 * 64, FptBlock("VFP memo")));
  auto base = Open(Path("vfp.dbf"));
  EXPECT_EQ(CBase::GetSubType(base->GetOpenFlags()), 3);
  CRecBase record;
  ASSERT_EQ(base->LoadRecByNoTo(1, &record, 0), DBERROR_NULL);
  EXPECT_EQ(record.FieldValueByName("ID")->GetFirstValue()->AsInt(), 7);
  EXPECT_EQ(record.FieldValueByName("RATE")->GetFirstValue()->AsDouble(), 2.5);
  const CLiTime when = record.FieldValueByName("WHEN")->GetFirstValue()->AsTime();
  EXPECT_EQ(when, CLiTime(2000, 1, 1, 12, 34, 57));  // 999 ms read as the next second
  // The money column is an integer counted in ten-thousandths: 123456 stands for 12.3456.
  EXPECT_EQ(Text(record.FieldValueByName("COST")), "12.3456");
  EXPECT_EQ(Text(record.FieldValueByName("NOTE")), "VFP memo");
  ASSERT_EQ(base->LoadRecByNoTo(2, &record, 0), DBERROR_NULL);
  EXPECT_EQ(record.FieldValueByName("ID")->GetFirstValue()->AsInt(), -5);
  EXPECT_TRUE(IsNull(record.FieldValueByName("WHEN")));  // one day before year 1
  EXPECT_TRUE(IsNull(record.FieldValueByName("NOTE")));  // block 0
}

TEST_F(DBFBase, VersionBytesChooseTheKind) {
  // The same one-column table is opened under different first bytes. Versions 0x8B and 0xFB open
  // here although the table has no memo column and no memo file was written beside it.
  const std::vector<CColumnDef> fields = {{"A", 'C', 2, 0}};
  struct Case {
    unsigned version;
    int kind;
  } cases[] = {{0x03, 0}, {0x02, 1}, {0x30, 3}, {0x43, 4}, {0x8B, 4}, {0xFB, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    WriteFile(Path("v.dbf"), Table(c.version, fields, {" ab"}, 263));
    auto base = Open(Path("v.dbf"));
    EXPECT_EQ(CBase::GetSubType(base->GetOpenFlags()), c.kind);
  }
  EXPECT_STREQ(CDBF::GetDBFDescript(0), "FoxBASE+/dBASE III PLUS");
  EXPECT_EQ(CDBF::GetDBFTypeCount(), 5);
  // Starts at -1 so that the 0 expected afterwards must have been written by the call.
  int memo = -1;
  EXPECT_TRUE(CDBF::IsDBFVersionSupport(0x30, &memo));
  EXPECT_EQ(memo, 0);
  // An unsupported version fails the open before any record can be read, with an error text of its
  // own that differs from the one for a damaged file.
  for (unsigned bad : {0x04u, 0x00u, 0x63u, 0xCBu}) {
    SCOPED_TRACE(bad);
    WriteFile(Path("bad.dbf"), Table(bad, fields, {" ab"}, 263));
    DBERROR r;
    auto base = Open(Path("bad.dbf"), 0, &r);
    EXPECT_EQ(r, DBERROR_FILE);
    EXPECT_STREQ(base->GetError(), "不能打开这种版本的DBF文件");
  }
}

TEST_F(DBFBase, DamagedTablesGiveTheirTexts) {
  const std::vector<CColumnDef> fields = {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}};
  // The sound table that several cases below cut or patch. Its header is 32 + 2 * 32 + 1 = 97
  // bytes and its record 1 + 10 + 10 = 21. Cutting at 72 ends inside the second descriptor and
  // cutting at 96 just before the 0x0D. The record length sits at offset 10, where the value 5 is
  // less than the 21 the columns need.
  const Bytes good = Table(0x83, fields, {Bytes(" ") + "abc       " + "         1"}, 0);
  struct Case {
    const char* what;
    Bytes table;
    const char* text;
  } cases[] = {
      {"ends inside the descriptors", good.substr(0, 32 + 40), "DBF文件格式错误"},
      {"ends before 0x0D", good.substr(0, 32 + 64), "DBF文件格式错误"},
      {"shorter than its header", good.substr(0, 20), "DBF文件格式错误"},
      {"fewer rows than counted", good.substr(0, good.size() - 5), "DBF文件格式错误"},
      {"record length below the widths", good.substr(0, 10) + LE16(5) + good.substr(12), "DBF文件格式错误"},
      {"integer column too narrow",
       Table(0x30, {{"N", 'I', 2, 0}}, {Bytes(" ") + "ab"}, 263), "DBF文件格式错误"},
      {"date column too narrow", Table(0x03, {{"D", 'D', 4, 0}}, {Bytes(" ") + "2024"}, 0), "DBF文件格式错误"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("d.dbf"), c.table);
    // A readable memo file stands beside each damaged table, so the failure must come from the
    // table and not from a missing or broken memo.
    WriteFile(Path("d.DBT"), DbtHeader(1));
    DBERROR r;
    auto base = Open(Path("d.dbf"), 0, &r);
    EXPECT_EQ(r, DBERROR_FILE);
    EXPECT_STREQ(base->GetError(), c.text);
  }
  DBERROR r;
  auto missing = Open(Path("none.dbf"), 0, &r);
  EXPECT_EQ(r, DBERROR_FILE);
  EXPECT_EQ(std::string(missing->GetError()), "不能打开表:" + Path("none.dbf"));
  // A memo file that cannot be read is never replaced by an empty one.
  WriteFile(Path("m.dbf"), good);
  // One byte is too short for a memo header. The open must fail and leave that byte alone, since a
  // new empty file in its place would destroy whatever could still be recovered.
  WriteFile(Path("m.DBT"), Bytes("\1", 1));
  auto memoless = Open(Path("m.dbf"), 0, &r);
  EXPECT_EQ(r, DBERROR_FILE);
  EXPECT_STREQ(memoless->GetError(), "不能打开MEMO文件");
  EXPECT_EQ(ReadFile(Path("m.DBT")), Bytes("\1", 1));
  // A missing one is made on the first open.
  fs::remove(Path("m.DBT"));
  auto made = Open(Path("m.dbf"));
  // The new file is just an eight-byte header, not padded to a full block. Its next free block is
  // 1 because block 0 belongs to the header.
  EXPECT_EQ(ReadFile(Path("m.DBT")), DbtHeader(1).substr(0, 8).replace(0, 4, LE32(1)));
}

TEST_F(DBFBase, DamagedMemosReadEmpty) {
  const std::vector<CColumnDef> fields = {{"NOTE", 'M', 10, 0}};
  const Bytes rows[] = {Bytes(" ") + "         8", Bytes(" ") + "       900", Bytes(" ") + "99999999999"};
  // Three memo numbers that lead nowhere good: block 8 exists but claims 5000 bytes and holds 3,
  // block 900 would start at 57600, far past the end of the file, and "xx99999999" is not a
  // number.
  WriteFile(Path("dm.DBF"), Table(0xF5, fields, {rows[0], rows[1], Bytes(" ") + "xx99999999"}, 263));
  WriteFile(Path("dm.FPT"), PlaceAt(FptHeader(9, 64), 8 * 64, BE32(1) + BE32(5000) + "cut"));
  auto base = Open(Path("dm.DBF"));
  CRecBase record;
  for (DWORD n = 1; n <= 3; ++n) {
    ASSERT_EQ(base->LoadRecByNoTo(n, &record, 0), DBERROR_NULL);
    // Loading a record succeeds and shows the unreadable memo as null. A structure change is
    // stricter: it reports an error, because copying such a null would lose the memo for good.
    EXPECT_TRUE(IsNull(record.FieldValueByName("NOTE")));
  }
}

// ---- tables written and read back -----------------------------------------------------------

const std::vector<CColumnDef> kAllTypes = {
    {"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}, {"RATIO", 'F', 12, 3}, {"FLAG", 'L', 1, 0},
    {"DAY", 'D', 8, 0},   {"NOTE", 'M', 10, 0},   {"COUNT", 'I', 4, 0},  {"WEIGHT", 'B', 8, 2},
    {"STAMP", 'T', 8, 0}, {"PRICE", 'Y', 8, 4},   {"OBJECT", 'G', 4, 0}, {"PICTURE", 'P', 4, 0}};

// Every value follows from the record number alone, so records differ from each other and a mix-up
// shows. Columns skipped for some numbers stay null, which puts filled and null values side by
// side in the same table.
void FillAllTypes(CRecBase& record, int i) {
  Set(record, "NAME", "名字" + std::to_string(i));
  Set(record, "AMOUNT", std::to_string(i) + ".25");
  Set(record, "RATIO", "-" + std::to_string(i % 1000) + ".5");
  Set(record, "FLAG", i % 2 ? "T" : "F");
  char day[16];
  // The day stays within 1 to 28, so it is valid in every month. Record 1 gives 19910202.
  snprintf(day, sizeof day, "%04d%02d%02d", 1990 + i % 30, 1 + i % 12, 1 + i % 28);
  Set(record, "DAY", day);
  // Odd records keep a null memo. Number 194 is the first to get 600 bytes, too long for a single
  // block of 512 or 64, so memos spanning several blocks are written too.
  if (i % 2 == 0) Set(record, "NOTE", i % 97 == 0 ? std::string(600, char('a' + i % 26)) : "memo " + std::to_string(i));
  Set(record, "COUNT", std::to_string(i * 7 - 3));
  Set(record, "WEIGHT", std::to_string(i) + ".75");
  char stamp[32];
  snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", 2000 + i % 20, 1 + i % 12, 1 + i % 28, i % 24, i % 60,
           (i * 7) % 60);
  Set(record, "STAMP", stamp);
  Set(record, "PRICE", std::to_string(i) + ".1234");
  // These bytes include zeros and values above 0x7F, to show that binary columns are not treated
  // as text. None is 0x1A, which a terminated memo refuses.
  if (i % 5 == 0) SetBytes(record, "OBJECT", Bytes("\0ole\xFF", 5) + std::to_string(i));
  if (i % 7 == 0) SetBytes(record, "PICTURE", Bytes("\x89PNG\0", 5) + std::to_string(i));
}

TEST_F(DBFBase, EveryKindWithEveryTypeRoundTrips) {
  // The version byte expected for a table with memo columns, indexed by kind.
  const unsigned memoVersions[] = {0x83, 0xFB, 0xF5, 0x30, 0x8B};
  const int records = 10000;
  for (int kind = 0; kind < 5; ++kind) {
    SCOPED_TRACE(kind);
    const std::string path = Path("all" + std::to_string(kind) + ".dbf");
    std::vector<std::vector<std::string>> expected;
    {
      // The writing base lives only in this inner block, so it is gone before the bytes of its
      // files are examined.
      auto dbf = Make(path, kind, kAllTypes);
      CRecBase record;
      for (int i = 1; i <= records; ++i) {
        // The record object is reused. Without a fresh start, the memo of an even record would
        // still be there for the odd one after it.
        dbf->InitRecord(record);
        FillAllTypes(record, i);
        ASSERT_EQ(dbf->AddRecordByOrder(0, &record, 0), DBERROR_NULL) << i << dbf->GetError();
        std::vector<std::string> texts;
        // The expected texts are taken from the record as it was added, so the comparison at the
        // end tests storing and loading. The exact form on disk is tested separately by the byte
        // checks.
        for (int f = 1; f <= record.GetFieldCount(); ++f) texts.push_back(Text(record.FieldValueByOrder(WORD(f))));
        expected.push_back(texts);
      }
    }
    const Bytes table = ReadFile(path);
    // Only the M column becomes ten wide in kind 2. The G and P columns stay at four there too, so
    // the record is 98 bytes long in kind 2 and 92 in the others.
    const unsigned memoWidth = kind == 2 ? 10 : 4;
    const unsigned recordLength = 1 + 20 + 10 + 12 + 1 + 8 + memoWidth + 4 + 8 + 8 + 8 + 4 + 4;
    // The header takes 32 + 12 * 32 + 1 + 263 = 680 bytes. ASSERT stops here if the file is
    // shorter, as the offsets used below would lie outside it.
    ASSERT_GE(table.size(), 680u);
    EXPECT_EQ(ByteAt(table, 0), memoVersions[kind]);
    EXPECT_EQ(LoadLE32(table, 4), uint32_t(records));
    EXPECT_EQ(LoadLE16(table, 8), 32u * 12 + 296);
    EXPECT_EQ(LoadLE16(table, 10), recordLength);
    EXPECT_EQ(ByteAt(table, 28) & 0x02, 0x02u);
    EXPECT_EQ(ByteAt(table, 32 + 12 * 32), 0x0Du);
    EXPECT_EQ(table.substr(32 + 12 * 32 + 1, 263), Zeros(263));
    // Header, records and one closing byte 0x1A. Anything written twice or left behind at the end
    // would change the size.
    EXPECT_EQ(table.size(), 680u + size_t(recordLength) * records + 1);
    EXPECT_EQ(ByteAt(table, table.size() - 1), 0x1Au);
    for (size_t f = 0; f < kAllTypes.size(); ++f) {
      const Bytes d = table.substr(32 + 32 * f, 32);
      // The name fills 11 bytes, padded with zeros, and the type letter follows at offset 11.
      EXPECT_EQ(d.substr(0, 11), kAllTypes[f].name + Zeros(11 - kAllTypes[f].name.size()));
      EXPECT_EQ(d[11], kAllTypes[f].type);
      EXPECT_EQ(ByteAt(d, 18), 0x02u);  // may be null
      // Apart from name, type, width, decimals and the null flag, the descriptor is zero: bytes 12
      // to 15 and 19 to 31, 17 in all.
      EXPECT_EQ(d.substr(12, 4) + d.substr(19), Zeros(17));
    }
    // Offset 16 of a descriptor is the width and offset 17 the decimals. These look at the width
    // of NAME and the decimals of AMOUNT.
    EXPECT_EQ(ByteAt(table, 32 + 16), 20u);
    EXPECT_EQ(ByteAt(table, 32 + 32 + 17), 2u);
    // Record 1: blank delete byte, the name, the amount right-aligned.
    const Bytes row1 = table.substr(680, recordLength);
    EXPECT_EQ(row1.substr(0, 21), Bytes(" ") + "名字1" + Blanks(15));
    EXPECT_EQ(row1.substr(21, 10), "      1.25");
    // The memo file's header in its byte order.
    const Bytes memo = ReadFile(Path("all" + std::to_string(kind) + (kind == 2 || kind == 3 ? ".FPT" : ".DBT")));
    ASSERT_GE(memo.size(), 8u);
    // Kinds 0 and 1 write little-endian numbers and 512-byte blocks. The others write big-endian
    // numbers and 64-byte blocks, kind 4 among them although its file is named .DBT.
    if (kind <= 1) {
      EXPECT_EQ(memo.substr(4, 4), Zeros(2) + LE16(512));
      // The next free block must lie just past the data. The last block need not be padded, so the
      // size is rounded up first: 1000 bytes reach into a second block, and 2 * 512 = 1024.
      EXPECT_EQ(uint64_t(LoadLE32(memo, 0)) * 512, (memo.size() + 511) / 512 * 512);
    } else {
      EXPECT_EQ(memo.substr(4, 4), Zeros(2) + BE16(64));
      EXPECT_EQ(uint64_t(LoadBE32(memo, 0)) * 64, (memo.size() + 63) / 64 * 64);
    }
    auto base = Open(path);
    EXPECT_EQ(base->GetTotalRec(), DWORD(records));
    CRecBase record;
    for (int i = 1; i <= records; ++i) {
      ASSERT_EQ(base->LoadRecByNoTo(DWORD(i), &record, 0), DBERROR_NULL);
      for (int f = 1; f <= record.GetFieldCount(); ++f)
        ASSERT_EQ(Text(record.FieldValueByOrder(WORD(f))), expected[i - 1][f - 1]) << i << "/" << f;
    }
  }
}

TEST_F(DBFBase, ColumnCasesAtTheirEdges) {
  auto dbf = Make(Path("edge.dbf"), 3, {{"DAY", 'D', 8, 0}, {"STAMP", 'T', 8, 0}, {"NOTE", 'M', 4, 0}});
  CRecBase record;
  dbf->InitRecord(record);
  ASSERT_EQ(dbf->AddRecordByOrder(0, &record, 0), DBERROR_NULL);  // all null
  EXPECT_EQ(ReadFile(Path("edge.FPT")).size(), 8u);              // a null memo writes nothing
  dbf->InitRecord(record);
  // The earliest date the columns take, stored as day number 1721426. One day earlier already
  // reads as null.
  const CLiTime first(1, 1, 1);
  record.FieldValueByName("DAY")->GetFirstValue()->SetTime(&first);
  record.FieldValueByName("STAMP")->GetFirstValue()->SetTime(&first);
  ASSERT_EQ(dbf->AddRecordByOrder(0, &record, 0), DBERROR_NULL);
  dbf->InitRecord(record);
  Set(record, "STAMP", "99991231235959");
  ASSERT_EQ(dbf->AddRecordByOrder(0, &record, 0), DBERROR_NULL);
  dbf.reset();
  const Bytes table = ReadFile(Path("edge.dbf"));
  // Three descriptors give a header of 392 bytes, and a record is 21: the delete byte, eight each
  // for the date and the stamp, and a four-byte memo number.
  const size_t head = 32 * 3 + 296, length = 1 + 8 + 8 + 4;
  EXPECT_EQ(table.substr(head, length), Blanks(9) + Zeros(12));  // null date: blanks; null stamp, no memo: zeros
  EXPECT_EQ(table.substr(head + length, length), Bytes(" ") + "00010101" + LE32(1721426) + LE32(0) + Zeros(4));
  // From 0001-01-01 to 9999-12-31 is 3652058 days, and 23:59:59 is 86399000 ms. The 9 skips the
  // delete byte and the date column.
  EXPECT_EQ(table.substr(head + 2 * length + 9, 8), LE32(1721426 + 3652058) + LE32(86399000));
  // Memo columns: 10 wide in FoxPro 2.x, 4 in every other kind.
  for (int kind = 0; kind < 5; ++kind) {
    auto t = Make(Path("w" + std::to_string(kind) + ".dbf"), kind, {{"NOTE", 'M', 0, 0}, {"PIC", 'P', 0, 0}});
    // Both widths were given as 0, so these come from the type and kind and not from the caller.
    EXPECT_EQ(t->GetFieldByOrder(1)->GetWidth(), kind == 2 ? 10u : 4u);
    EXPECT_EQ(t->GetFieldByOrder(2)->GetWidth(), 4u);
  }
}

TEST_F(DBFBase, ColumnsTooNarrowForTheirFormAreRefused) {
  // Changing the field is accepted while it is only described in memory. The check comes in Save,
  // which must refuse before it touches the file.
  auto dbf = Make(Path("narrow.dbf"), 3, {{"STAMP", 'T', 8, 0}});
  CDBFField narrow;
  narrow.CopyFrom(dbf->GetFieldByOrder(1));
  narrow.SetWidth(2);
  ASSERT_EQ(dbf->ModifyFieldByOrder(&narrow, 1), DBERROR_NULL);
  EXPECT_EQ(dbf->Save(0, nullptr), DBERROR_FIELDWIDTH);
  EXPECT_STREQ(dbf->GetError(), "字段STAMP的宽度不合适");
  // The record length on disk is still 1 + 8 = 9, so the refused change left the table as it was.
  EXPECT_EQ(LoadLE16(ReadFile(Path("narrow.dbf")), 10), 9u);
}

TEST_F(DBFBase, MemoNumbersBeyondTheirColumnAreRefused) {
  // A dBase III table whose memo file's next free block is 9999: one more
  // memo fits a 4-wide column, the next does not.
  auto dbf = Make(Path("full.dbf"), 0, {{"NOTE", 'M', 0, 0}});
  CRecBase record;
  dbf->InitRecord(record);
  Set(record, "NOTE", "first");
  ASSERT_EQ(dbf->AddRecordByOrder(0, &record, 0), DBERROR_NULL);
  // The base is closed before its memo file is altered from outside, then opened again so that it
  // reads the changed header.
  dbf.reset();
  Bytes memo = ReadFile(Path("full.DBT"));
  memo.replace(0, 4, LE32(9999));
  // The file is stretched to 9999 * 512 = 5119488 bytes so that its length agrees with the next
  // free block now in its header.
  memo.resize(9999 * 512, '\0');
  WriteFile(Path("full.DBT"), memo);
  auto base = Open(Path("full.dbf"));
  base->InitRecord(record);
  Set(record, "NOTE", "last that fits");
  // This memo gets block 9999, the largest number four digits can hold. The next would be 10000,
  // one digit too many for the column.
  ASSERT_EQ(base->AddRecordByOrder(0, &record, 0), DBERROR_NULL) << base->GetError();
  base->InitRecord(record);
  Set(record, "NOTE", "too far");
  EXPECT_EQ(base->AddRecordByOrder(0, &record, 0), DBERROR_FILE);
  EXPECT_STREQ(base->GetError(), "备注字段NOTE的块号超出了4位的列宽");
  // The refusal must leave no half-added row: the count stays at 2 and the memo before it can
  // still be read.
  EXPECT_EQ(base->GetTotalRec(), 2u);
  ASSERT_EQ(base->LoadRecByNoTo(2, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record.FieldValueByName("NOTE")), "last that fits");
  // The byte 0x1A would end a terminated memo: refused.
  base->InitRecord(record);
  // The literal is split because "\x1Ab" would be read as a single longer hex escape.
  SetBytes(record, "NOTE", "a\x1A" "b");
  EXPECT_EQ(base->ModifyRecordByNo(1, 1, &record, 0), DBERROR_FILE);
  EXPECT_STREQ(base->GetError(), "备注字段NOTE的值含有字节0x1A,不能存入DBT文件");
  ASSERT_EQ(base->LoadRecByNoTo(1, &record, 0), DBERROR_NULL);
  // The refused change kept the old memo, so the value is checked before the record's stored text
  // is given up.
  EXPECT_EQ(Text(record.FieldValueByName("NOTE")), "first");
}

TEST_F(DBFBase, ModifiedMemosReuseTheirOwnBlocksOnly) {
  // Kind 2 uses 64-byte blocks, and each memo starts with an eight-byte head. A text of 100 bytes
  // therefore needs 108 bytes, or two blocks, and the first memo starts at block 8, offset 512.
  auto dbf = Make(Path("re.dbf"), 2, {{"NAME", 'C', 8, 0}, {"NOTE", 'M', 0, 0}, {"PIC", 'G', 0, 0}});
  CRecBase record;
  for (int i = 0; i < 2; ++i) {
    dbf->InitRecord(record);
    Set(record, "NAME", "r" + std::to_string(i));
    Set(record, "NOTE", std::string(100, char('a' + i)));
    ASSERT_EQ(dbf->AddRecordByOrder(0, &record, 0), DBERROR_NULL);
  }
  // Record 1 takes blocks 8-9, record 2 blocks 10-11; next free 12.
  const Bytes before = ReadFile(Path("re.FPT"));
  EXPECT_EQ(LoadBE32(before, 0), 12u);
  // A shorter text keeps record 1's block; the other columns stay.
  ASSERT_EQ(dbf->LoadRecByNoTo(1, &record, 0), DBERROR_NULL);
  Set(record, "NOTE", "short");
  SetBytes(record, "PIC", Bytes("\0\1\2", 3));
  ASSERT_EQ(dbf->ModifyRecordByNo(1, 1, &record, 0), DBERROR_NULL);
  Bytes after = ReadFile(Path("re.FPT"));
  EXPECT_EQ(after.substr(8 * 64, 13), FptBlock("short"));
  // PIC was null until now and had no block to reuse, so it is appended at block 12. NOTE went
  // back into its own place, which is why the next free block moves by just one.
  EXPECT_EQ(after.substr(12 * 64, 11), FptBlock(Bytes("\0\1\2", 3)));
  EXPECT_EQ(LoadBE32(after, 0), 13u);
  // A copy of record 2's values into a new record gets blocks of its own.
  ASSERT_EQ(dbf->LoadRecByNoTo(2, &record, 0), DBERROR_NULL);
  // The record still carries the values loaded from record 2. Sharing its blocks would let a later
  // change to one record alter the memo of the other, so the copy must be written anew, at blocks
  // 13 and 14.
  ASSERT_EQ(dbf->AddRecordByOrder(0, &record, REC_FLAG_MODIFYALL), DBERROR_NULL);
  const Bytes table = ReadFile(Path("re.dbf"));
  const size_t head = 32 * 3 + 296, length = 1 + 8 + 10 + 4;
  // Offset 9 skips the delete byte and the eight-byte name. The new record points at 13 while
  // record 2 still points at 10.
  EXPECT_EQ(table.substr(head + 2 * length + 9, 10), "        13");
  EXPECT_EQ(table.substr(head + length + 9, 10), "        10");
  // A longer text moves to the end, the header growing by its blocks.
  ASSERT_EQ(dbf->LoadRecByNoTo(1, &record, 0), DBERROR_NULL);
  Set(record, "NOTE", std::string(200, 'z'));
  ASSERT_EQ(dbf->ModifyRecordByNo(1, 1, &record, 0), DBERROR_NULL);
  after = ReadFile(Path("re.FPT"));
  // 200 bytes and the eight-byte head take four blocks. The copy had moved the next free block to
  // 15, so it is now 19.
  EXPECT_EQ(LoadBE32(after, 0), 15u + 4);
  ASSERT_EQ(dbf->LoadRecByNoTo(1, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record.FieldValueByName("NOTE")), std::string(200, 'z'));
  // Moving NOTE to the end must not disturb the memo of another column in the same record, nor the
  // copy held by record 3.
  EXPECT_EQ(Text(record.FieldValueByName("PIC")), Bytes("\0\1\2", 3));
  ASSERT_EQ(dbf->LoadRecByNoTo(3, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record.FieldValueByName("NOTE")), std::string(100, 'b'));
}

// ---- structure changes ----------------------------------------------------------------------

class DBFRewrite : public DBFBase {
 protected:
  // Builds 300 records in which every third has a null memo, then keeps the exact bytes of both
  // files. The snapshots are taken after the delete marks are set, so tests of failed changes can
  // demand files identical to the last byte.
  void SetUp() override {
    DBFBase::SetUp();
    auto dbf = Make(Path("t.dbf"), 2, {{"NAME", 'C', 10, 0}, {"OLD", 'N', 5, 0}, {"NOTE", 'M', 0, 0}});
    CRecBase record;
    for (int i = 1; i <= kRows; ++i) {
      dbf->InitRecord(record);
      Set(record, "NAME", "n" + std::to_string(i));
      Set(record, "OLD", std::to_string(i));
      if (i % 3) Set(record, "NOTE", "note " + std::to_string(i));
      ASSERT_EQ(dbf->AddRecordByOrder(0, &record, 0), DBERROR_NULL);
    }
    dbf.reset();
    // Two rows marked deleted by another program.
    Bytes table = ReadFile(Path("t.dbf"));
    const size_t head = 32 * 3 + 296, length = 1 + 10 + 5 + 10;
    // Rows are counted from 0 here and record numbers from 1, so these two are records 5 and 100.
    table[head + length * 4] = '*';
    table[head + length * 99] = '*';
    WriteFile(Path("t.dbf"), table);
    m_table = table;
    m_memo = ReadFile(Path("t.FPT"));
  }

  // Drops OLD, widens NAME, adds a date.
  void ChangeStructure(CBase& base) {
    // Once OLD is gone NOTE moves up to second place, while NAME keeps order 1. All three changes
    // stay in memory until the caller saves, and that Save has to copy the table because the
    // record layout differs.
    ASSERT_EQ(base.DeleteFieldByOrder(2), DBERROR_NULL);
    CDBFField wider;
    wider.CopyFrom(base.GetFieldByOrder(1));
    wider.SetWidth(16);
    ASSERT_EQ(base.ModifyFieldByOrder(&wider, 1), DBERROR_NULL);
    base.AddField("ADDED", 'D', 8, 0, 1);
  }

  static constexpr int kRows = 300;
  Bytes m_table, m_memo;
};

TEST_F(DBFRewrite, KeepsEveryRecordAndDeleteMark) {
  auto base = Open(Path("t.dbf"));
  ChangeStructure(*base);
  ASSERT_EQ(base->Save(0, nullptr), DBERROR_NULL) << base->GetError();
  // A successful rewrite must also remove its temporary files.
  EXPECT_TRUE(Leftovers().empty());
  base.reset();
  const Bytes table = ReadFile(Path("t.dbf"));
  EXPECT_EQ(LoadLE16(table, 8), 32u * 3 + 296);
  // The delete byte, NAME at its new width of 16, the ten-digit NOTE and the added date make 35
  // bytes.
  EXPECT_EQ(LoadLE16(table, 10), 1u + 16 + 10 + 8);
  EXPECT_EQ(LoadLE32(table, 4), uint32_t(kRows));
  auto again = Open(Path("t.dbf"));
  ASSERT_EQ(again->GetFieldCount(), 3);
  EXPECT_EQ(again->GetFieldByOrder(1)->GetWidth(), 16u);
  CRecBase record;
  for (int i = 1; i <= kRows; ++i) {
    ASSERT_EQ(again->LoadRecByNoTo(DWORD(i), &record, 0), DBERROR_NULL);
    // A structure change copies marked rows along with their marks, so each record keeps its
    // number. Dropping them is left to Pack.
    EXPECT_EQ(record.IsDeleted(), i == 5 || i == 100) << i;
    EXPECT_EQ(Text(record.FieldValueByName("NAME")), "n" + std::to_string(i));
    EXPECT_EQ(Text(record.FieldValueByName("NOTE")), i % 3 ? "note " + std::to_string(i) : "");
    EXPECT_EQ(record.FieldValueByName("OLD"), nullptr);
    EXPECT_TRUE(IsNull(record.FieldValueByName("ADDED")));
  }
}

TEST_F(DBFRewrite, FailureInTheMiddleLeavesTheOldFiles) {
  {
    auto base = Open(Path("t.dbf"));
    ChangeStructure(*base);
    // Stops the copy once progress reaches 150, with 300 rows to copy, so a partly written new
    // table exists when the cancel arrives.
    Cancelling cancel(150);
    EXPECT_EQ(base->Save(0, &cancel), DBERROR_CANCEL);
    EXPECT_EQ(ReadFile(Path("t.dbf")), m_table);
    EXPECT_EQ(ReadFile(Path("t.FPT")), m_memo);
    EXPECT_TRUE(Leftovers().empty());
    // The base still reads the old table.
    CRecBase record;
    // After a cancelled Save the same object must still load records by the layout the file really
    // has, not by the changed one.
    ASSERT_EQ(base->LoadRecByNoTo(7, &record, 0), DBERROR_NULL);
    EXPECT_EQ(Text(record.FieldValueByName("NAME")), "n7");
  }
  // The new table cannot be made: its place is taken by a folder.
  fs::create_directory(Path("t.dbf.~new"));
  auto base = Open(Path("t.dbf"));
  ChangeStructure(*base);
  EXPECT_EQ(base->Save(0, nullptr), DBERROR_FILE);
  EXPECT_EQ(ReadFile(Path("t.dbf")), m_table);
  EXPECT_EQ(ReadFile(Path("t.FPT")), m_memo);
  // The folder is taken away so that it neither blocks the next Save nor shows up in Leftovers.
  fs::remove(Path("t.dbf.~new"));
  // A memo that cannot be read fails the copy instead of losing it.
  Bytes memo = m_memo;
  // Record 299 holds the last memo, eight bytes of text behind an eight-byte head. Cutting 20
  // bytes off the end of the file leaves it unreadable.
  memo.resize(memo.size() - 20);
  WriteFile(Path("t.FPT"), memo);
  auto damaged = Open(Path("t.dbf"));
  ChangeStructure(*damaged);
  EXPECT_EQ(damaged->Save(0, nullptr), DBERROR_FILE);
  EXPECT_STREQ(damaged->GetError(), "不能读取备注字段NOTE的内容");
  EXPECT_EQ(ReadFile(Path("t.dbf")), m_table);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DBFRewrite, AliasChangeRewritesOnlyTheHeaderInPlace) {
  // A dBase III table with the usual 32n + 33 header keeps it.
  const std::vector<CColumnDef> fields = {{"NAME", 'C', 4, 0}, {"NUM", 'N', 3, 0}};
  const Bytes original = Table(0x03, fields, {Bytes(" ") + "abcd" + "  1", Bytes("*") + "efgh" + "  2"}, 0);
  WriteFile(Path("a.dbf"), original);
  auto base = Open(Path("a.dbf"));
  CDBFField renamed;
  // The field is changed in a copy, and the base learns of it through ModifyFieldByOrder. An alias
  // changes neither widths nor offsets, so Save need not copy the records.
  renamed.CopyFrom(base->GetFieldByOrder(1));
  renamed.SetAlias("姓名");
  ASSERT_EQ(base->ModifyFieldByOrder(&renamed, 1), DBERROR_NULL);
  ASSERT_EQ(base->Save(0, nullptr), DBERROR_NULL) << base->GetError();
  base.reset();
  const Bytes now = ReadFile(Path("a.dbf"));
  ASSERT_EQ(now.size(), original.size());
  // The header stays at 97 bytes. A full rewrite would have given it 32 * 2 + 296 = 360 and moved
  // every record.
  EXPECT_EQ(LoadLE16(now, 8), 32u * 2 + 33);
  EXPECT_EQ(now.substr(32 * 3 + 1), original.substr(32 * 3 + 1));  // the records
  // Offset 50 is byte 18 of the first descriptor, 32 + 18, showing that the descriptors were in
  // fact written again.
  EXPECT_EQ(ByteAt(now, 50), 0x02u);  // the descriptor's null flag
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DBFRewrite, PackDropsTheMarkedRecords) {
  auto base = Open(Path("t.dbf"));
  ASSERT_EQ(base->Pack(0, nullptr), DBERROR_NULL) << base->GetError();
  // Without a side base the total counted marked rows as well, so dropping records 5 and 100 takes
  // it from 300 to 298.
  EXPECT_EQ(base->GetTotalRec(), DWORD(kRows - 2));
  CRecBase record;
  // Later records move up: number 5 is now the former 6, which had no memo because 6 divides by 3,
  // and number 6 is the former 7. Checking both shows that memos moved with their rows.
  ASSERT_EQ(base->LoadRecByNoTo(5, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record.FieldValueByName("NAME")), "n6");
  EXPECT_EQ(Text(record.FieldValueByName("NOTE")), "");
  ASSERT_EQ(base->LoadRecByNoTo(6, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record.FieldValueByName("NOTE")), "note 7");
  EXPECT_FALSE(fs::exists(Path("t.dbi")));
}

TEST_F(DBFBase, FileFailuresGiveTheirTexts) {
  // The side base cannot be made: its name is taken by a folder.
  auto dbf = Make(Path("f.dbf"), 0, {{"A", 'C', 2, 0}});
  fs::create_directory(Path("f.dbi"));
  // DB_OPEN_CONVERT asks Save to build the side base, whose file takes the table's name with the
  // extension .dbi.
  EXPECT_EQ(dbf->Save(DB_OPEN_CONVERT, nullptr), DBERROR_FILE);
  EXPECT_EQ(std::string(dbf->GetError()), "不能创建文件" + Path("f.dbi"));
}

// ---- the side base ---------------------------------------------------------------------------

TEST_F(DBFBase, SideBaseGivesInsertDeleteAndKeepsItsCounts) {
  {
    // Made without a side base, so that the test can show what is refused before the conversion
    // and allowed after it.
    auto dbf = Make(Path("s.dbf"), 0, {{"NAME", 'C', 10, 0}});
    CRecBase record;
    for (int i = 1; i <= 50; ++i) {
      dbf->InitRecord(record);
      Set(record, "NAME", "s" + std::to_string(i));
      ASSERT_EQ(dbf->AddRecordByOrder(0, &record, 0), DBERROR_NULL);
    }
  }
  auto base = Open(Path("s.dbf"));
  EXPECT_FALSE(base->CanInsert());
  // Modifying works without the side base.
  CRecBase record;
  ASSERT_EQ(base->LoadRecByNoTo(3, &record, 0), DBERROR_NULL);
  Set(record, "NAME", "changed");
  ASSERT_EQ(base->ModifyRecordByNo(3, 3, &record, 0), DBERROR_NULL);
  // A refused deletion gives DBERROR_READONLY, although changing the same record has just worked.
  EXPECT_EQ(base->DeleteRecordByNo(3, 0, nullptr), DBERROR_READONLY);
  ASSERT_EQ(base->Save(DB_OPEN_CONVERT, nullptr), DBERROR_NULL) << base->GetError();
  EXPECT_TRUE(fs::exists(Path("s.dbi")));
  EXPECT_TRUE(base->HasExtInfo());
  EXPECT_TRUE(base->CanInsert());
  EXPECT_TRUE(base->CanDelete());
  EXPECT_EQ(base->GetTotalRec(), 50u);
  ASSERT_EQ(base->DeleteRecordByNo(10, 0, nullptr), DBERROR_NULL);
  base->InitRecord(record);
  Set(record, "NAME", "new");
  ASSERT_EQ(base->AddRecordByOrder(0, &record, 0), DBERROR_NULL) << base->GetError();
  // The new record gets number 51 and not the freed 10, so a number held elsewhere does not come
  // to mean another record.
  EXPECT_EQ(record.GetNo(), 51u);
  base.reset();
  auto again = Open(Path("s.dbf"));
  EXPECT_TRUE(again->HasExtInfo());
  // The side base is found again on a plain open, without any flag, and the total now leaves out
  // the deleted row.
  EXPECT_EQ(again->GetTotalRec(), 50u);  // 51 rows, one deleted
  ASSERT_EQ(again->LoadRecByNoTo(51, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record.FieldValueByName("NAME")), "new");
  EXPECT_EQ(again->LoadRecByNoTo(10, &record, 0), DBERROR_RECNOTEXIST);
  // Positions and numbers still agree up to 9, because the first gap is at 10.
  ASSERT_EQ(again->LoadRecByOrderTo(3, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record.FieldValueByName("NAME")), "changed");
  // Field settings live in the side base: an alias survives a reopen.
  CDBFField renamed;
  renamed.CopyFrom(again->GetFieldByOrder(1));
  renamed.SetAlias("名称");
  ASSERT_EQ(again->ModifyFieldByOrder(&renamed, 1), DBERROR_NULL);
  ASSERT_EQ(again->Save(0, nullptr), DBERROR_NULL) << again->GetError();
  again.reset();
  auto third = Open(Path("s.dbf"));
  EXPECT_STREQ(third->GetFieldByOrder(1)->GetAlias(), "名称");
  tagDBInfo info;
  ASSERT_EQ(third->GetDBInfo(&info), DBERROR_NULL);
  // Live and deleted records are reported separately and together account for the 51 rows in the
  // file.
  EXPECT_EQ(info.TotalRec, 50u);
  EXPECT_EQ(info.DeletedRec, 1u);
}

TEST_F(DBFBase, SideBaseGivesFieldIndexesAndOrders) {
  auto dbf = Make(Path("ix.dbf"), 2, {{"NAME", 'C', 8, 0}, {"NOTE", 'M', 0, 0}}, 0);
  CRecBase record;
  // Added from k30 down to k01, so record order is the reverse of name order and a sort that did
  // nothing would be noticed. The two-digit names make text order match number order: k02 comes
  // before k10.
  for (int i = 30; i >= 1; --i) {
    dbf->InitRecord(record);
    char name[16];
    snprintf(name, sizeof name, "k%02d", i);
    Set(record, "NAME", name);
    Set(record, "NOTE", "memo of " + std::string(name));
    ASSERT_EQ(dbf->AddRecordByOrder(0, &record, 0), DBERROR_NULL) << dbf->GetError();
  }
  // The index is asked for by the field's number, not by its position, and the same number selects
  // the sort order after the reopen.
  WORD fields[] = {dbf->GetFieldByName("NAME")->GetNo()};
  WORD kinds[] = {INDEXKIND_EXTERN | INDEXKIND_UNIQUE};
  WORD count = 1;
  ASSERT_EQ(dbf->CreateFieldIndexByNo(fields, kinds, count, nullptr), DBERROR_NULL) << dbf->GetError();
  EXPECT_TRUE(fs::exists(Path("ix_D.I01")));
  // A value the unique index already holds is refused; nothing is added.
  dbf->InitRecord(record);
  Set(record, "NAME", "k07");
  EXPECT_EQ(dbf->AddRecordByOrder(0, &record, 0), DBERROR_RDFIELDREP);
  // The unique check must come before the row counts as added, otherwise the table would hold a
  // record that the index does not know.
  EXPECT_EQ(dbf->GetTotalRec(), 30u);
  dbf.reset();
  auto base = Open(Path("ix.dbf"));
  // The index must have survived closing the table, as the base was opened anew and the index is
  // not built again here.
  ASSERT_EQ(base->SetSortType(SORT_FIELD, 0, -1, fields[0]), DBERROR_NULL) << base->GetError();
  for (DWORD position = 1; position <= 30; ++position) {
    ASSERT_EQ(base->LoadRecByOrderTo(position, &record, 0), DBERROR_NULL) << position;
    char name[16];
    snprintf(name, sizeof name, "k%02u", unsigned(position));
    EXPECT_EQ(Text(record.FieldValueByName("NAME")), name);
    // The memo is compared as well, to show that sorting leads to whole records and not just to
    // the right names.
    EXPECT_EQ(Text(record.FieldValueByName("NOTE")), "memo of " + std::string(name));
  }
}

TEST_F(DBFBase, DamagedFieldBlocksTurnTheSideBaseOff) {
  {
    auto dbf = Make(Path("fb.dbf"), 0, {{"NAME", 'C', 6, 0}}, 0);
    CRecBase record;
    dbf->InitRecord(record);
    Set(record, "NAME", "kept");
    ASSERT_EQ(dbf->AddRecordByOrder(0, &record, 0), DBERROR_NULL);
  }
  // The side base's header (the data of the block at 0, from byte 2) names
  // its first field block at offset 36: point it past the file, then at the
  // header itself.
  for (uint32_t bogus : {0x7FFFFF00u, 0u + 2}) {
    SCOPED_TRACE(bogus);
    Bytes dbi = ReadFile(Path("fb.dbi"));
    // File offset 38: the header's data starts at 2 and the block address sits 36 bytes into it.
    // The second pass overwrites the four bytes the first one set.
    dbi.replace(2 + 36, 4, LE32(bogus));
    WriteFile(Path("fb.dbi"), dbi);
    auto base = Open(Path("fb.dbf"), DB_OPEN_READONLY);
    // With a broken side base the open still succeeds and falls back to the plain table, so the
    // records stay readable.
    EXPECT_FALSE(base->HasExtInfo());
    EXPECT_EQ(base->GetTotalRec(), 1u);
    CRecBase record;
    ASSERT_EQ(base->LoadRecByNoTo(1, &record, 0), DBERROR_NULL);
    EXPECT_EQ(Text(record.FieldValueByName("NAME")), "kept");
  }
}

TEST_F(DBFBase, CancelledConversionLeavesNoSideBase) {
  {
    auto dbf = Make(Path("cv.dbf"), 0, {{"NAME", 'C', 10, 0}});
    CRecBase record;
    for (int i = 1; i <= 40; ++i) {
      dbf->InitRecord(record);
      Set(record, "NAME", "c" + std::to_string(i));
      ASSERT_EQ(dbf->AddRecordByOrder(0, &record, 0), DBERROR_NULL);
    }
  }
  auto base = Open(Path("cv.dbf"));
  // Stops the conversion once progress reaches 20, with 40 records to go through. The half-built
  // side base must be removed, or a later open would find it and take it for a complete one.
  Cancelling cancel(20);
  EXPECT_EQ(base->ConvertDBData(0, &cancel), DBERROR_CANCEL);
  EXPECT_FALSE(fs::exists(Path("cv.dbi")));
  EXPECT_FALSE(base->HasExtInfo());
  EXPECT_EQ(base->GetTotalRec(), 40u);
  CRecBase record;
  // The table itself is untouched by the cancelled conversion and can still be read to its last
  // record through the same object.
  ASSERT_EQ(base->LoadRecByNoTo(40, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record.FieldValueByName("NAME")), "c40");
  // Done again without cancelling, it builds the side base.
  ASSERT_EQ(base->ConvertDBData(0, nullptr), DBERROR_NULL) << base->GetError();
  EXPECT_TRUE(base->CanDelete());
  base.reset();
  auto again = Open(Path("cv.dbf"));
  EXPECT_TRUE(again->HasExtInfo());
  EXPECT_EQ(again->GetTotalRec(), 40u);
}

TEST_F(DBFBase, StructureChangeWithTheSideBaseKeepsNumbers) {
  {
    auto dbf = Make(Path("k.dbf"), 3, {{"A", 'C', 4, 0}, {"B", 'C', 4, 0}, {"NOTE", 'M', 4, 0}}, 0);
    CRecBase record;
    for (int i = 1; i <= 20; ++i) {
      dbf->InitRecord(record);
      Set(record, "A", "a" + std::to_string(i));
      Set(record, "NOTE", "m" + std::to_string(i));
      ASSERT_EQ(dbf->AddRecordByOrder(0, &record, 0), DBERROR_NULL) << dbf->GetError();
    }
    // Leaves a gap at number 4, which the structure change below must carry over.
    ASSERT_EQ(dbf->DeleteRecordByNo(4, 0, nullptr), DBERROR_NULL);
  }
  auto base = Open(Path("k.dbf"));
  EXPECT_TRUE(base->HasExtInfo());
  // Drops B, which no record had filled, and adds a number column, so the record layout changes
  // and the rows have to be copied.
  ASSERT_EQ(base->DeleteFieldByOrder(2), DBERROR_NULL);
  base->AddField("C", 'N', 6, 1, 1);
  ASSERT_EQ(base->Save(0, nullptr), DBERROR_NULL) << base->GetError();
  base.reset();
  auto again = Open(Path("k.dbf"));
  EXPECT_TRUE(again->HasExtInfo());
  // 20 rows less the deleted one. Record 20 keeps its number and number 4 stays unused, unlike
  // after Pack on a bare table, where later records move up.
  EXPECT_EQ(again->GetTotalRec(), 19u);
  CRecBase record;
  ASSERT_EQ(again->LoadRecByNoTo(20, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record.FieldValueByName("A")), "a20");
  EXPECT_EQ(Text(record.FieldValueByName("NOTE")), "m20");
  EXPECT_EQ(again->LoadRecByNoTo(4, &record, 0), DBERROR_RECNOTEXIST);
}

// ---- factories, copies, deletion ---------------------------------------------------------------

TEST_F(DBFBase, FactoriesMakeDBaseBasesAndFields) {
  std::unique_ptr<CBase> byKind(CBase::NewTable(DBTYPE_DBF));
  ASSERT_NE(dynamic_cast<CDBF*>(byKind.get()), nullptr);
  // The extension alone decides the class, so the path need not exist.
  std::unique_ptr<CBase> byName(CBase::NewTable("x/y/table.dbf"));
  ASSERT_NE(dynamic_cast<CDBF*>(byName.get()), nullptr);
  std::unique_ptr<CFieldBase> field(byKind->NewField());
  ASSERT_NE(dynamic_cast<CDBFField*>(field.get()), nullptr);
  // The limit of 11 counts the closing zero: ten letters are accepted and eleven refused.
  EXPECT_EQ(field->MaxNameLen(), 11);
  EXPECT_TRUE(field->SetName("ABCDEFGHIJ"));
  EXPECT_FALSE(field->SetName("ABCDEFGHIJK"));
  // Names are cut to 10 bytes, never inside a two-byte character.
  WriteFile(Path("n.dbf"), Table(0x03, {{"一二三四五六", 'C', 2, 0}}, {" ab"}, 263));
  auto base = Open(Path("n.dbf"));
  // Six two-byte characters take 12 bytes, and the first five fill the limit of ten exactly.
  EXPECT_STREQ(base->GetFieldByOrder(1)->GetName(), "一二三四五");
  WriteFile(Path("n.dbf"), Table(0x03, {{"A一二三四五", 'C', 2, 0}}, {" ab"}, 263));
  base = Open(Path("n.dbf"));
  // One letter and five two-byte characters take 11 bytes. A cut at ten would split the last
  // character, so the whole of it goes and nine bytes remain.
  EXPECT_STREQ(base->GetFieldByOrder(1)->GetName(), "A一二三四");
  tagDBInfo info;
  ASSERT_EQ(base->GetDBInfo(&info), DBERROR_NULL);
  // The table has no memo column, so the reported size is that of the .dbf file alone.
  EXPECT_EQ(info.DBSize, ReadFile(Path("n.dbf")).size());
}

TEST_F(DBFBase, CopiesAndDeletionTakeTheMemoFile) {
  {
    auto dbf = Make(Path("c.dbf"), 3, {{"NOTE", 'M', 4, 0}});
    CRecBase record;
    dbf->InitRecord(record);
    Set(record, "NOTE", "copied memo");
    ASSERT_EQ(dbf->AddRecordByOrder(0, &record, 0), DBERROR_NULL);
    // The memo texts live in a second file. A copy without it would hold block numbers that point
    // nowhere.
    ASSERT_EQ(dbf->SaveAs(Path("d.dbf").c_str()), DBERROR_NULL) << dbf->GetError();
    EXPECT_TRUE(fs::exists(Path("d.FPT")));
  }
  auto copy = Open(Path("d.dbf"));
  CRecBase record;
  ASSERT_EQ(copy->LoadRecByNoTo(1, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record.FieldValueByName("NOTE")), "copied memo");
  // Deleting the copy must take both of its files and leave the memo file of the source alone.
  ASSERT_EQ(copy->Delete(0), DBERROR_NULL);
  EXPECT_FALSE(fs::exists(Path("d.dbf")));
  EXPECT_FALSE(fs::exists(Path("d.FPT")));
  EXPECT_TRUE(fs::exists(Path("c.FPT")));
}

TEST_F(DBFBase, LowerCaseMemoExtensionsAreFound) {
  WriteFile(Path("low.dbf"), Table(0xF5, {{"NOTE", 'M', 10, 0}}, {Bytes(" ") + "         8"}, 263));
  // The memo file is named in lower case, although the library itself writes .FPT.
  WriteFile(Path("low.fpt"), PlaceAt(FptHeader(9, 64), 8 * 64, FptBlock("lower")));
  auto base = Open(Path("low.dbf"));
  CRecBase record;
  ASSERT_EQ(base->LoadRecByNoTo(1, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record.FieldValueByName("NOTE")), "lower");
  // Had the file not been found, an empty low.FPT would have been made as for a missing memo, and
  // the note would have read as null.
  EXPECT_FALSE(fs::exists(Path("low.FPT")));
}

}  // namespace
