// Base lifecycle on native bases: the bytes of a saved base, reopening,
// damaged files, read-only refusals, Clear, SaveAs, Delete, the password
// and the interrupted-write mark.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/base/textparam.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/storage/qbase.h"
#include "platform/testsupport.h"

namespace {

// F1 to F17 take their types from this list in order, so the position matters: index 10 is 'C',
// which makes F11 the text field that other tests fill with "x". ErrorTable also has the literal
// counts 18 and 3, chosen to differ from 17; check them when the list changes.
const char NATIVE_TYPES[] = {2, 4, 6, 8, 12, 13, 15, 3, 'L', 'I', 'C', 'N', 'F', 'D', 'T', 'A', 'R'};
// Works as a count because the elements are single chars in a braced list, with no terminating
// zero to subtract: 8 numeric codes and 9 letters give 17.
const int NATIVE_COUNT = sizeof NATIVE_TYPES;

// A file that cannot be opened gives an empty vector and no failure, so a caller that indexes the
// result depends on the file being there.
std::vector<BYTE> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Truncation matters when the new content is shorter: without it, a 100-byte write over a full
// base would leave the old tail in place. The stream closes on return, so the next Open sees all
// the bytes.
void WriteAll(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Header field at offset `off` of the 256 header bytes (file offset + 2).
DWORD Head32(const std::vector<BYTE>& file, int off) { return LoadLE32(file.data() + 2 + off); }
// Two-byte counterpart with the same shift: offset 40 reads file bytes 42 and 43, low byte first.
WORD Head16(const std::vector<BYTE>& file, int off) { return LoadLE16(file.data() + 2 + off); }

// Gives the local date in the form the header stores. The tm fields need adjusting: tm_year 100
// becomes 2000 and tm_mon 0 becomes month 1.
void Today(int& year, int& month, int& day) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  year = local.tm_year + 1900;
  month = local.tm_mon + 1;
  day = local.tm_mday;
}

// Tests that start from MakeBase get a closed file and open it with an object of their own, so
// what they check has been through the disk and is not left over in the memory of the object that
// created it.
class BaseLifecycle : public qeltest::TempDirTest {
 protected:
  // A saved native base with one field of each native type, F1 to F17.
  std::string MakeBase(const char* name = "books.QEF") {
    const std::string path = Path(name);
    CQBase base;
    // EXPECT and not ASSERT, because the fatal gtest macros return without a value and cannot be
    // used in a function that returns a string. After a failure here the path is still returned
    // and the test goes on.
    EXPECT_EQ(base.Create(path.c_str(), 0, nullptr), DBERROR_NULL);
    for (int i = 0; i < NATIVE_COUNT; ++i) {
      CField field;
      // Names count from 1 like the field numbers, so index 10 becomes "F11" and is also order 11.
      field.SetName(("F" + std::to_string(i + 1)).c_str());
      field.SetWidth(12);
      base.SetFieldType(&field, NATIVE_TYPES[i]);
      EXPECT_EQ(base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
    }
    // Needed before the close: Create and AddFieldByOrder alone leave nothing on disk, as
    // CreateThenCloseWritesNothing shows.
    EXPECT_EQ(base.Save(0, nullptr), DBERROR_NULL);
    EXPECT_EQ(base.Close(0), DBERROR_NULL);
    return path;
  }
};

// Create succeeds without making the file, and Close does not save on its own: a new base that is
// closed without Save leaves no trace.
TEST_F(BaseLifecycle, CreateThenCloseWritesNothing) {
  const std::string path = Path("never.QEF");
  CQBase base;
  ASSERT_EQ(base.Create(path.c_str(), 0, nullptr), DBERROR_NULL);
  base.AddField("a", 'C', 10, 0, 1);
  EXPECT_FALSE(base.IsClosed());
  EXPECT_EQ(base.Close(0), DBERROR_NULL);
  EXPECT_TRUE(base.IsClosed());
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Checks raw bytes at fixed offsets instead of reading back through CQBase, so a layout change
// made alike in reader and writer still fails here.
TEST_F(BaseLifecycle, SavedBaseBytes) {
  const std::string path = MakeBase();
  const std::vector<BYTE> file = ReadAll(path);
  // 258 is the 2 bytes before the header plus its 256 bytes. The fatal check keeps the fixed
  // offsets below inside the vector.
  ASSERT_GT(file.size(), 258u);
  int year, month, day;
  Today(year, month, day);
  EXPECT_EQ(file[0], 1);  // the header block's tag
  // Header offset 0 is the version, followed by the three signature bytes and, at offset 4, the
  // header's own size. ErrorTable damages these one by one to get different refusals.
  EXPECT_EQ(file[2], 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 3), 3), "NUV");
  EXPECT_EQ(Head16(file, 4), 256);
  EXPECT_EQ(file[2 + 6], 0);  // no change left open
  EXPECT_EQ(Head16(file, 12), year);
  EXPECT_EQ(file[2 + 14], month);
  EXPECT_EQ(file[2 + 15], day);
  EXPECT_EQ(Head16(file, 16), year);
  // Offset 20 holds the length of the whole file, so it has to be written once the final size is
  // known.
  EXPECT_EQ(Head32(file, 20), file.size());
  // Offset 24 is the record count; InterruptedWriteMarkIsCheckedOnOpen forges it.
  EXPECT_EQ(Head32(file, 24), 0u);
  EXPECT_EQ(Head32(file, 28), 0u);
  EXPECT_EQ(Head32(file, 32), 0u);
  EXPECT_EQ(Head16(file, 40), NATIVE_COUNT);
  EXPECT_NE(Head32(file, 48), 0u);
  // These are the heads of the external-number index (52), internal-number index (56), free-space
  // index (60) and deleted-record index (64). They are set even with no records, so an empty base
  // still has its index structures.
  for (int off : {52, 56, 60, 64}) EXPECT_NE(Head32(file, off), 0u) << off;
  EXPECT_EQ(Head32(file, 68), 0u);
  // The flag word. Bit 0x2, which setting a password turns on, is clear in this value.
  EXPECT_EQ(Head32(file, 72), 0xB380u);
  // No title was set, so this one comes from the file name without its extension: "books.QEF"
  // gives "books".
  EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + 2 + 76), "books");
  // Offsets 136 to 144 are the eight password bytes and the zero after them, all zero while there
  // is no password.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(file[2 + 136 + i], 0);
  EXPECT_EQ(file[2 + 174], 20);
  EXPECT_EQ(file[2 + 175], 8);
  EXPECT_EQ(Head16(file, 176), 1000);
  EXPECT_EQ(Head32(file, 178), 1024000u);
  EXPECT_EQ(Head16(file, 182), 10);
  EXPECT_EQ(Head16(file, 190), 10);

  // The field chain: tag-4 blocks of 128 bytes, each naming the next.
  DWORD at = Head32(file, 36);
  // Follows the chain from the head at offset 36. The fatal checks stop the test before a wrong
  // offset is used: a block takes 130 bytes, 2 in front and 128 of record, and must end inside the
  // file.
  for (int i = 0; i < NATIVE_COUNT; ++i) {
    ASSERT_NE(at, 0u);
    ASSERT_LT(at + 130, file.size());
    EXPECT_EQ(file[at], 4);
    DB_FIELD rec;
    // Decoding starts after the two bytes in front of the record.
    rec.Decode(file.data() + at + 2);
    EXPECT_EQ(rec.wNo, i + 1);
    EXPECT_EQ(rec.cType, BYTE(NATIVE_TYPES[i]));
    EXPECT_STREQ(rec.szName, ("F" + std::to_string(i + 1)).c_str());
    // After the 17th record this must be 0, so a chain that is too long fails below just as a
    // short one fails inside the loop.
    at = rec.dwNext;
  }
  EXPECT_EQ(at, 0u);

  // The environment: a tag-10 block, enciphered (mark 0x2A).
  const DWORD env = Head32(file, 48);
  EXPECT_EQ(file[env], 10);
  EXPECT_EQ(file[env + 2], 0x2A);
  CBlockFile blocks;
  ASSERT_TRUE(blocks.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone));
  CDBEnv read;
  ASSERT_TRUE(read.ReadEnv(&blocks, 10, env, Head16(file, 46)));
  // Tells a key stored with an empty value from a key that is absent. The "=" is part of the name
  // passed to GetEnv.
  ASSERT_NE(read.GetEnv("CURTEXTPATH="), nullptr);
  EXPECT_STREQ(read.GetEnv("CURTEXTPATH="), "");
  EXPECT_STREQ(read.GetEnv("APPTEXTPATH="), "_a");
  EXPECT_STREQ(read.GetEnv("MERGETEXTPATH="), "_m");
  EXPECT_STREQ(read.GetEnv("TEXTCONJ="), "_.-");
}

TEST_F(BaseLifecycle, ReopenGivesTheSchemaAndInformation) {
  const std::string path = MakeBase();
  CQBase base;
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL) << base.GetError();
  ASSERT_EQ(base.GetFieldCount(), NATIVE_COUNT);
  for (int i = 0; i < NATIVE_COUNT; ++i) {
    // Orders count from 1, so index 0 of the type list is order 1.
    CFieldBase* field = base.GetFieldByOrder(WORD(i + 1));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->GetNo(), i + 1);
    EXPECT_EQ(field->GetType(), NATIVE_TYPES[i]);
    // Fields loaded from the file do not count as added, unlike those put in since the last save.
    EXPECT_EQ(field->m_bAdded, 0);
  }
  EXPECT_EQ(base.MinCompress(), 32u);  // raised on reading
  EXPECT_STREQ(base.Title(), "books");
  tagDBInfo info;
  ASSERT_EQ(base.GetDBInfo(&info), DBERROR_NULL);
  int year, month, day;
  Today(year, month, day);
  EXPECT_EQ(info.TotalField, NATIVE_COUNT);
  EXPECT_EQ(info.TotalRec, 0u);
  EXPECT_EQ(info.DeletedRec, 0u);
  EXPECT_EQ(info.DBSize, std::filesystem::file_size(path));
  EXPECT_EQ(info.IndexSize, 0u);
  EXPECT_EQ(info.FullTextIndex, 0);
  EXPECT_EQ(info.LevelIndex, 0);
  EXPECT_EQ(info.ModifyDate.m_nYear, year);
  EXPECT_EQ(info.ModifyDate.m_nDay, day);
  EXPECT_EQ(info.CreateDate.m_nMonth, month);
  // A stored date takes four bytes, two for the year and one each for month and day, so there is
  // no room for an hour and it reads as 0.
  EXPECT_EQ(info.CreateDate.m_nHour, 0);
  EXPECT_EQ(base.Close(0), DBERROR_NULL);
  // Opening and closing without a change leaves the file as it was.
  const std::vector<BYTE> before = ReadAll(path);
  // The same object is opened a second time, so Close must leave it fit for another Open.
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  base.Close(0);
  EXPECT_EQ(ReadAll(path), before);
}

TEST_F(BaseLifecycle, WriteDBHeadWritesOnlyAChange) {
  const std::string path = MakeBase();
  CQBase base;
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  // A byte changed behind the base's back survives header writes that find
  // nothing new, and is overwritten by the first that does.
  std::vector<BYTE> file = ReadAll(path);
  // The base was opened before this edit, so the header it holds in memory still has 0 here. That
  // difference shows whether a later WriteDBHead touched the file.
  file[2 + 200] = 0x77;
  WriteAll(path, file);
  EXPECT_EQ(base.WriteDBHead(), DBERROR_NULL);
  // A second call checks that the first, which wrote nothing, did not leave the base believing
  // that a write is due.
  EXPECT_EQ(base.WriteDBHead(), DBERROR_NULL);
  EXPECT_EQ(ReadAll(path)[2 + 200], 0x77);
  base.SetTitle("renamed");
  EXPECT_EQ(base.WriteDBHead(), DBERROR_NULL);
  file = ReadAll(path);
  // The title starts at offset 76, far from 200, so the return to 0 shows that a change rewrites
  // the header as a whole and not just the altered field.
  EXPECT_EQ(file[2 + 200], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + 2 + 76), "renamed");
}

// A field change not saved before the close is lost, and the file still
// opens with its stored schema; saved, the change is kept. The header a
// close writes carries the stored chain's field count, not the one of the
// definitions in memory.
TEST_F(BaseLifecycle, UnsavedFieldChangesLeaveTheFileOpenable) {
  // Expected counts with 17 fields to start from: 17 when the change is dropped, 16 after a saved
  // delete, 18 after a saved add.
  const struct {
    const char* what;
    bool add;     // else delete the first field
    bool save;
    int fields;   // after reopening
  } cases[] = {
      {"delete, close", false, false, NATIVE_COUNT},
      {"delete, save, close", false, true, NATIVE_COUNT - 1},
      {"add, close", true, false, NATIVE_COUNT},
      {"add, save, close", true, true, NATIVE_COUNT + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = MakeBase();
    {
      CQBase base;
      ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL) << base.GetError();
      // A record write makes the close write the header.
      CRecBase record;
      base.InitRecord(record);
      // A writable array, since ModifyFieldStringByOrder takes a plain char pointer.
      char text[] = "x";
      record.ModifyFieldStringByOrder(11, text, 1);
      // The record is stored before the field list changes, so the reopened base must still read a
      // record laid out for the original 17 fields.
      ASSERT_EQ(base.AddRecordByOrder(0, &record, 0), DBERROR_NULL) << base.GetError();
      if (c.add) {
        CField field;
        field.SetName("extra");
        field.SetWidth(8);
        base.SetFieldType(&field, 'C');
        ASSERT_EQ(base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
      } else {
        ASSERT_EQ(base.DeleteFieldByOrder(1), DBERROR_NULL);
      }
      if (c.save) {
        ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL) << base.GetError();
      }
      ASSERT_EQ(base.Close(0), DBERROR_NULL);
    }
    CQBase again;
    ASSERT_EQ(again.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL) << again.GetError();
    EXPECT_EQ(again.GetFieldCount(), c.fields);
    // The record is there in all four cases, so a record added by AddRecordByOrder reaches the
    // file without Save; it is the field definitions that need it.
    EXPECT_EQ(again.GetTotalRec(), 1u);
    CRecBase record;
    again.InitRecord(record);
    ASSERT_EQ(again.LoadRecByOrderTo(1, &record, 0), DBERROR_NULL) << again.GetError();
    // Looked up by name because the saved delete removes F1, which stood ahead of this field, so
    // order 11 need not be F11 any more.
    ASSERT_NE(record.FieldValueByName("F11"), nullptr);
    EXPECT_STREQ(record.FieldValueByName("F11")->GetFirstValue()->AsString(), "x");
    again.Close(0);
    // MakeBase uses the same file name in the next case and should start without the old file.
    std::filesystem::remove(path);
  }
}

// Damaged files, read-only refusals and operations a native base does not
// support, with their codes and texts. Rows without an action test the
// open itself; the others open a sound base first.
TEST_F(BaseLifecycle, ErrorTable) {
  const std::string good = MakeBase();
  const std::vector<BYTE> bytes = ReadAll(good);
  // Passed to each change function as the position of a real block, for the rows that damage the
  // first field record or point something else at it.
  const DWORD firstField = Head32(bytes, 36);
  using Change = void (*)(std::vector<BYTE>&, DWORD);
  using Action = DBERROR (*)(CQBase&);
  // A row sets either change or act. The lambdas capture nothing, which is what lets them convert
  // to the plain function pointers used here.
  struct Row {
    const char* what;
    Change change;
    DWORD openFlags;
    Action act;
    DBERROR code;
    const char* text;  // null: any text but the earlier one; "earlier": left as it was
  };
  // Plain indexes count from the start of the file; header offsets are written as 2 + offset. The
  // index heads are broken in different ways: 3 and 2 point inside the header block, 0x7FFFFFF0
  // lies past the end of the file, and the deleted-record head points at a valid block of the
  // wrong kind, the first field record.
  const Row rows[] = {
      {"first byte", [](std::vector<BYTE>& f, DWORD) { f[0] = 2; }, 0, nullptr, DBERROR_FILE, "不能读取文件头信息"},
      {"short file", [](std::vector<BYTE>& f, DWORD) { f.resize(100); }, 0, nullptr, DBERROR_FILE,
       "不能读取文件头信息"},
      {"version", [](std::vector<BYTE>& f, DWORD) { f[2] = 4; }, 0, nullptr, DBERROR_VERSION, "版本不对"},
      {"version and signature",
       [](std::vector<BYTE>& f, DWORD) {
         // Version and signature are both wrong, and the version error is expected, so the version
         // must be tested first. With the signature tested first this row would give "文件错误".
         f[2] = 4;
         f[3] = 'X';
       },
       0, nullptr, DBERROR_VERSION, "版本不对"},
      {"signature", [](std::vector<BYTE>& f, DWORD) { f[4] = 'X'; }, 0, nullptr, DBERROR_FILE, "文件错误"},
      {"size word", [](std::vector<BYTE>& f, DWORD) { StoreLE16(f.data() + 6, 255); }, 0, nullptr, DBERROR_FILE,
       "文件错误"},
      {"more fields than the chain", [](std::vector<BYTE>& f, DWORD) { StoreLE16(f.data() + 2 + 40, 18); }, 0,
       nullptr, DBERROR_FILE, "字段信息与文件头不符"},
      {"fewer fields than the chain", [](std::vector<BYTE>& f, DWORD) { StoreLE16(f.data() + 2 + 40, 3); }, 0,
       nullptr, DBERROR_FILE, "字段信息与文件头不符"},
      {"field block tag", [](std::vector<BYTE>& f, DWORD at) { f[at] = 5; }, 0, nullptr, DBERROR_FILE,
       "不能读取字段信息"},
      {"external-number head", [](std::vector<BYTE>& f, DWORD) { StoreLE32(f.data() + 2 + 52, 3); }, 0, nullptr,
       DBERROR_INDEX, "不能打开外部号索引"},
      {"internal-number head", [](std::vector<BYTE>& f, DWORD) { StoreLE32(f.data() + 2 + 56, 0x7FFFFFF0); }, 0,
       nullptr, DBERROR_INDEX, "不能打开内部号索引"},
      {"deleted-record head", [](std::vector<BYTE>& f, DWORD at) { StoreLE32(f.data() + 2 + 64, at); }, 0, nullptr,
       DBERROR_INDEX, "不能打开删除记录索引"},
      {"free-space head", [](std::vector<BYTE>& f, DWORD) { StoreLE32(f.data() + 2 + 60, 2); }, 0, nullptr,
       DBERROR_FILE, "不能打开空闲块索引"},
      {"read-only save", nullptr, DB_OPEN_READONLY, [](CQBase& b) { return b.Save(0, nullptr); },
       DBERROR_ACCESSDENY, "访问冲突"},
      {"read-only clear", nullptr, DB_OPEN_READONLY, [](CQBase& b) { return b.Clear(0, nullptr); },
       DBERROR_ACCESSDENY, "访问冲突"},
      {"read-only pack", nullptr, DB_OPEN_READONLY, [](CQBase& b) { return b.Pack(0, nullptr); },
       DBERROR_ACCESSDENY, "访问冲突"},
      {"read-only delete", nullptr, DB_OPEN_READONLY, [](CQBase& b) { return b.Delete(0); }, DBERROR_ACCESSDENY,
       "访问冲突"},
      {"read-only add", nullptr, DB_OPEN_READONLY,
       [](CQBase& b) {
         // Filling the record is not refused; the refusal comes from AddRecordByOrder, with
         // DBERROR_READONLY where the other read-only rows give DBERROR_ACCESSDENY.
         CRecBase record;
         b.InitRecord(record);
         record.ModifyFieldStringByOrder(11, const_cast<char*>("x"), 1);
         return b.AddRecordByOrder(0, &record, 0);
       },
       DBERROR_READONLY, "文件是只读的"},
      {"field order without an index", nullptr, 0, [](CQBase& b) { return b.SetSortType(SORT_FIELD, 0, 0, 1); },
       DBERROR_INDEX, "该字段不存在或不能打开索引文件"},
      {"search without a result base", nullptr, 0, [](CQBase& b) { return b.Search("", "", 0, nullptr, 0); },
       DBERROR_UNKNOWN, "缺少目标记录集"},
      {"search into a base that is no query", nullptr, 0,
       [](CQBase& b) {
         // Never created or opened as a query result, so it is refused with the same code and text
         // as a null target.
         CQBase other;
         return b.Search("", "AGE = 1", 0, &other, 0);
       },
       DBERROR_UNKNOWN, "缺少目标记录集"},
      {"compression switch of no field", nullptr, 0,
       [](CQBase& b) { return b.DeEn_CompressByNo(nullptr, nullptr, 0, 0, nullptr); }, DBERROR_NULL,
       "earlier"},
  };
  const std::string bad = Path("bad.QEF");
  for (const Row& row : rows) {
    // Damage is applied to a fresh copy of the sound bytes, so rows do not add up and their order
    // does not matter.
    std::vector<BYTE> copy = bytes;
    if (row.change) row.change(copy, firstField);
    WriteAll(bad, copy);
    CQBase base;
    // A marker text: if the call fails without setting its own message, the comparison below finds
    // "earlier" and reports it.
    base.SetError("earlier");
    DBERROR result;
    if (!row.act) {
      result = base.Open(bad.c_str(), row.openFlags, nullptr, nullptr);
      // A refused open must leave the object closed and without fields, whatever part of the file
      // was found damaged.
      EXPECT_TRUE(base.IsClosed()) << row.what;
      EXPECT_EQ(base.GetFieldCount(), 0) << row.what;
    } else {
      ASSERT_EQ(base.Open(bad.c_str(), row.openFlags, nullptr, nullptr), DBERROR_NULL) << row.what;
      // Set again so that the text checked below belongs to the action and not to the open. The
      // last row depends on it, since it expects the marker untouched.
      base.SetError("earlier");
      result = row.act(base);
    }
    EXPECT_EQ(result, row.code) << row.what;
    EXPECT_STREQ(base.GetError(), row.text) << row.what;
  }
  CQBase missing;
  // Open with no flags does not create a file that is absent; it fails and the object stays
  // closed.
  EXPECT_EQ(missing.Open(Path("none.QEF").c_str(), 0, nullptr, nullptr), DBERROR_FILE);
  EXPECT_TRUE(missing.IsClosed());
}

TEST_F(BaseLifecycle, DamagedEnvironmentStillOpens) {
  const std::string path = MakeBase();
  std::vector<BYTE> file = ReadAll(path);
  const DWORD env = Head32(file, 48);
  // XOR with 0xFF flips all eight bits, so the byte is sure to change whatever its enciphered
  // value: 0x00 becomes 0xFF and 0x2A becomes 0xD5.
  file[env + 3] ^= 0xFF;  // the enciphered length no longer fits
  file[env + 4] ^= 0xFF;
  WriteAll(path, file);
  CQBase base;
  // Damage to the environment is reported through the error text alone. The return code is success
  // and the fields are loaded, so a caller that looks just at the code will not notice.
  EXPECT_EQ(base.Open(path.c_str(), DB_OPEN_READONLY, nullptr, nullptr), DBERROR_NULL);
  EXPECT_STREQ(base.GetError(), "读取环境块出错");
  EXPECT_EQ(base.GetFieldCount(), NATIVE_COUNT);
}

TEST_F(BaseLifecycle, ReadOnlyBasesRefuseChanges) {
  const std::string path = MakeBase();
  const std::vector<BYTE> before = ReadAll(path);
  CQBase base;
  ASSERT_EQ(base.Open(path.c_str(), DB_OPEN_READONLY, nullptr, nullptr), DBERROR_NULL);
  EXPECT_FALSE(base.CanUpdate());
  EXPECT_EQ(base.Save(0, nullptr), DBERROR_ACCESSDENY);
  EXPECT_STREQ(base.GetError(), "访问冲突");
  EXPECT_EQ(base.Clear(0, nullptr), DBERROR_ACCESSDENY);
  EXPECT_EQ(base.Pack(0, nullptr), DBERROR_ACCESSDENY);
  EXPECT_EQ(base.Delete(0), DBERROR_ACCESSDENY);
  // The setters' refusal is seen by reading the value back: the title and the password state stay
  // as they were.
  base.SetTitle("other");
  EXPECT_STREQ(base.Title(), "books");
  base.SetPassword("secret", 1);
  EXPECT_FALSE(base.HasPassword());
  EXPECT_EQ(base.Close(0), DBERROR_NULL);
  // Compared after the close, so this also covers anything Close itself might write to a read-only
  // base.
  EXPECT_EQ(ReadAll(path), before);
}

TEST_F(BaseLifecycle, PasswordStoredEncipheredAndComparedWhole) {
  const std::string path = MakeBase();
  {
    CQBase base;
    ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
    EXPECT_TRUE(base.ComparePassword(""));
    // The second argument is what CheckPass reports afterwards: 1 here gives true, 0 further down
    // gives false.
    base.SetPassword("abcdefghijkl", 1);  // only the first 8 count
    EXPECT_TRUE(base.CheckPass());
    EXPECT_TRUE(base.HasPassword());
    // No Save before this; the close is enough to bring the password into the header.
    base.Close(0);
  }
  const std::vector<BYTE> file = ReadAll(path);
  // Looks for the first half of the password in the eight stored bytes, so even a partly readable
  // copy would fail.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 2 + 136), 8).find("abcd"), std::string::npos);
  EXPECT_EQ(file[2 + 144], 0);
  EXPECT_EQ(Head32(file, 72) & 0x2, 0x2u);
  CQBase base;
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  // Input is cut to eight characters before comparing, so "abcdefghXYZ" matches. The length still
  // counts: the seven-character "abcdefg" is a mere prefix and fails, as does "abcdefgX", which
  // differs in the eighth place.
  EXPECT_TRUE(base.ComparePassword("abcdefgh"));
  EXPECT_TRUE(base.ComparePassword("abcdefghXYZ"));
  EXPECT_FALSE(base.ComparePassword("abcdefg"));
  EXPECT_FALSE(base.ComparePassword(""));
  EXPECT_FALSE(base.ComparePassword("abcdefgX"));
  base.SetPassword("", 0);
  EXPECT_FALSE(base.HasPassword());
  EXPECT_FALSE(base.CheckPass());
  EXPECT_TRUE(base.ComparePassword(""));
}

TEST_F(BaseLifecycle, ClearKeepsSchemaAndSettings) {
  const std::string path = MakeBase();
  CQBase base;
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  base.SetTitle("kept title");
  base.SetPassword("pw", 1);
  base.SetEnv("OWNKEY=", "own value");
  CTextParam param;
  param.m_dwFlag = 0x4010;
  param.m_cRecNoBit = 22;
  param.m_wStartIndexCount = 77;
  param.m_strCurPath = Path("text");
  ASSERT_EQ(base.SetTextIndexParam(param), DBERROR_NULL);
  // DBFlag() gives access to the flag word itself, so this sets bits without a setter. 0x01000000
  // is bit 24, just above the range that Clear drops. With 0x4010 from the parameters and 0x2 from
  // the password, 0x01004012 is left afterwards.
  base.DBFlag() |= 0x01000000 | DBFLAG_ORDERCHANGED | DBFLAG_TEXT_WRITE;
  ASSERT_EQ(base.Clear(0, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(base.GetTotalRec(), 0u);
  EXPECT_EQ(base.GetFieldCount(), NATIVE_COUNT);
  EXPECT_STREQ(base.Title(), "kept title");
  EXPECT_TRUE(base.ComparePassword("pw"));
  CString value;
  base.GetEnv("OWNKEY=", value);
  EXPECT_STREQ(value, "own value");
  base.GetCurTextIndexPath(value, 1);
  EXPECT_STREQ(value, Path("text").c_str());
  EXPECT_EQ(base.RecNoBit(), 22);
  EXPECT_EQ(base.TextIndex_StartIndexCount(), 77);
  // Bits 0x8 and 16 to 23 are not carried over; the others are.
  EXPECT_EQ(base.DBFlag(), (0x4010u | 0x2u | 0x01000000u));
  base.Close(0);
  CQBase again;
  // There is no Save between Clear and Close, so the cleared file must already hold the schema and
  // title.
  ASSERT_EQ(again.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  EXPECT_EQ(again.GetFieldCount(), NATIVE_COUNT);
  EXPECT_STREQ(again.Title(), "kept title");
}

TEST_F(BaseLifecycle, SaveAsMovesTheObject) {
  const std::string path = MakeBase();
  const std::string other = Path("copy.qef");  // another spelling of the extension
  CQBase base;
  ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  ASSERT_EQ(base.SaveAs(other.c_str()), DBERROR_NULL) << base.GetError();
  // After SaveAs the object works on the new file, and the old one stays on disk under its own
  // name.
  EXPECT_STREQ(base.FullName(), other.c_str());
  EXPECT_EQ(base.GetFieldCount(), NATIVE_COUNT);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(other));
  // Byte equality includes the header, so the copy keeps the stored title "books" and does not
  // take one from its new name.
  EXPECT_EQ(ReadAll(path), ReadAll(other));
}

TEST_F(BaseLifecycle, DeleteKeepsWhatItsFlagsSay) {
  // Each flag bit keeps one kind of side file: 0x1 the .I01, 0x2 the .C01, 0x4 the .MFX, and 0x7
  // all three. The base and its .INI go in all five cases.
  const struct {
    DWORD flags;
    bool fieldIndex, codeIndex, levelIndex;
  } cases[] = {{0, false, false, false}, {0x1, true, false, false}, {0x2, false, true, false},
               {0x4, false, false, true}, {0x7, true, true, true}};
  for (const auto& c : cases) {
    const std::string path = Path("del.QEF");
    {
      CQBase base;
      ASSERT_EQ(base.Create(path.c_str(), 0, nullptr), DBERROR_NULL);
      CField field;
      field.SetName("k");
      base.SetFieldType(&field, 'C');
      // The single field is marked for both index kinds, and its number 1 matches the 01 in the
      // side file names below.
      field.Index(1);
      field.IndexType() = INDEXKIND_EXTERN;
      field.CodeIndex(1);
      ASSERT_EQ(base.AddFieldByOrder(&field, 0, 0), DBERROR_NULL);
      ASSERT_EQ(base.Save(0, nullptr), DBERROR_NULL);
    }
    // Placeholder content is enough, because the test asks just whether the files exist. They are
    // written after the creating object has gone out of scope and before the base is opened for
    // deletion.
    for (const char* side : {"del_Q.I01", "del_Q.C01", "del_Q.MFX", "del_Q.INI"}) WriteAll(Path(side), {1, 2, 3});
    CQBase base;
    ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
    ASSERT_EQ(base.Delete(c.flags), DBERROR_NULL);
    EXPECT_TRUE(base.IsClosed());
    EXPECT_FALSE(std::filesystem::exists(path)) << c.flags;
    EXPECT_FALSE(std::filesystem::exists(Path("del_Q.INI"))) << c.flags;
    EXPECT_EQ(std::filesystem::exists(Path("del_Q.I01")), c.fieldIndex) << c.flags;
    EXPECT_EQ(std::filesystem::exists(Path("del_Q.C01")), c.codeIndex) << c.flags;
    EXPECT_EQ(std::filesystem::exists(Path("del_Q.MFX")), c.levelIndex) << c.flags;
    // Files kept by this case would otherwise be found by the next one. Removing a file that
    // Delete already took is no error; remove then returns false.
    for (const char* side : {"del_Q.I01", "del_Q.C01", "del_Q.MFX"}) std::filesystem::remove(Path(side));
  }
}

TEST_F(BaseLifecycle, StaleRunningBitsClearedOnlyForExclusiveWriting) {
  const std::string path = MakeBase();
  {
    CQBase base;
    ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
    // The three marks are set without Save and still reach the file with the close, as the next
    // block shows.
    base.TextIndex_SetWrite(1);
    base.TextIndex_SetAppendRead(1);
    base.TextIndex_SetMergeWrite(1);
    base.Close(0);
  }
  {
    CQBase base;
    // An open for writing that does not shut others out keeps the marks.
    ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
    EXPECT_TRUE(base.TextIndex_Write());
    EXPECT_TRUE(base.TextIndex_AppendOpr());
  }
  {
    CQBase base;
    // DB_OPEN_DENYALL gives exclusive use, so marks found now cannot belong to work in progress
    // elsewhere and are dropped.
    ASSERT_EQ(base.Open(path.c_str(), DB_OPEN_DENYALL, nullptr, nullptr), DBERROR_NULL);
    EXPECT_FALSE(base.TextIndex_Opr());
    EXPECT_FALSE(base.TextIndex_AppendOpr());
    EXPECT_FALSE(base.TextIndex_MergeOpr());
  }
  // Read from disk after the object is gone: the marks are cleared in the file too, not just in
  // memory.
  EXPECT_EQ(Head32(ReadAll(path), 72) & DBFLAG_RUNNING, 0u);
}

TEST_F(BaseLifecycle, InterruptedWriteMarkIsCheckedOnOpen) {
  const std::string path = MakeBase();
  std::vector<BYTE> file = ReadAll(path);
  file[2 + 6] = 1;  // as left by a writer that stopped before its flush
  WriteAll(path, file);
  {
    CQBase base;
    // The mark alone does not stop a read-only open.
    ASSERT_EQ(base.Open(path.c_str(), DB_OPEN_READONLY, nullptr, nullptr), DBERROR_NULL) << base.GetError();
  }
  EXPECT_EQ(ReadAll(path)[2 + 6], 1);  // a reader leaves the mark
  {
    CQBase base;
    ASSERT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_NULL) << base.GetError();
  }
  EXPECT_EQ(ReadAll(path)[2 + 6], 0);  // a writer that found everything sound clears it
  // An index whose count the head does not match is damage.
  file = ReadAll(path);
  // Set again because the writing open above reset it to 0.
  file[2 + 6] = 1;
  StoreLE32(file.data() + 2 + 24, 5);  // five records, but the indexes hold none
  WriteAll(path, file);
  CQBase base;
  // With the mark set and a matching count of 0 the same kind of open succeeded above, so it is
  // the mismatch of 5 against 0 that makes this one fail, not the mark.
  EXPECT_EQ(base.Open(path.c_str(), 0, nullptr, nullptr), DBERROR_FILE);
  EXPECT_STREQ(base.GetError(), "数据库文件在写入时中断,内部索引已损坏");
}

}  // namespace
