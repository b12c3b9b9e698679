// The base's record operations over the number indexes on a native base,
// and the whole-base rewrites that go through them (Pack, and a save after
// fields were removed).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbcore/base/base.h"
#include "dbcore/record/recbase.h"
#include "dbcore/storage/byteorder.h"
#include "dbcore/storage/qbase.h"
#include "platform/testsupport.h"

namespace {

// Reads the file from disk as raw bytes, so a test can compare what is stored without going
// through a base.
std::vector<BYTE> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Gives only the first value of the field at this order, using the stored length rather than a
// terminator. A value without text becomes an empty string, so a missing and an empty value look
// alike here. The field must exist, since the result is used directly.
std::string Text(CRecBase& record, WORD order) {
  CRDFieldContent* v = record.FieldValueByOrder(order)->GetFirstValue();
  return v->AsString() ? std::string(v->AsString(), v->GetLength()) : std::string();
}

// The texts record i gets: a name, a number and, for every seventh record,
// a long value.
std::string Name(DWORD i) { return "record " + std::to_string(i); }
// The length and the letter both depend on i, so a mixed-up long value shows: record 7 gets 3007
// times 'h', record 14 gets 3014 times 'o', while record 3 gets "short 3".
std::string Body(DWORD i) { return i % 7 == 0 ? std::string(3000 + i, char('a' + i % 26)) : "short " + std::to_string(i); }

// Each test starts with an empty saved base of three fields in its own scratch folder. Tests fill
// it through Add, go through Reopen when the result must come from the file, and compare the texts
// with what Name and Body give for the same i. This works because records added to a fresh base
// are numbered 1, 2, 3 and so on, so i is also the record number.
class RecordOps : public qeltest::TempDirTest {
 protected:
  // Orders 1 and 2 are the texts that Add fills. The automatic number is appended as order 3 and
  // starts at 1, so it equals the record number as long as each add succeeds.
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    m_path = Path("ops.QEF");
    ASSERT_EQ(m_base.Create(m_path.c_str(), 0, nullptr), DBERROR_NULL);
    m_base.AddField("name", 'C', 40, 0, 1);
    m_base.AddField("body", 'C', 0, 0, 1);
    CField serial;
    serial.SetName("serial");
    m_base.SetFieldType(&serial, 'I');
    serial.AutoInc(1);
    ASSERT_EQ(m_base.AddFieldByOrder(&serial, 0, 0), DBERROR_NULL);
    ASSERT_EQ(m_base.Save(0, nullptr), DBERROR_NULL);
  }
  // Position 0 appends; another position inserts the record there. The record must be laid out by
  // InitRecord before its fields are set by order. The serial field is left alone so that the base
  // numbers it. The result is returned unchecked, because the caller decides what to expect.
  DBERROR Add(DWORD i, DWORD position = 0, DWORD flags = 0) {
    CRecBase record;
    m_base.InitRecord(record);
    const std::string name = Name(i), body = Body(i);
    record.ModifyFieldStringByOrder(1, const_cast<char*>(name.c_str()), DWORD(name.size()));
    record.ModifyFieldStringByOrder(2, const_cast<char*>(body.c_str()), DWORD(body.size()));
    return m_base.AddRecordByOrder(position, &record, flags);
  }
  // Closing first makes the following reads come from what was stored. A failed open ends only
  // this helper, not the test that called it.
  void Reopen(DWORD flags = 0) {
    m_base.Close(0);
    ASSERT_EQ(m_base.Open(m_path.c_str(), flags, nullptr, nullptr), DBERROR_NULL) << m_base.GetError();
  }
  // The names in the current order.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    CRecBase record;
    // Positions count from 1, and one record object is reused for the whole walk.
    for (DWORD p = 1; p <= m_base.GetTotalRec(); ++p) {
      EXPECT_EQ(m_base.LoadRecByOrderTo(p, &record, REC_FLAG_READBIN), DBERROR_NULL) << p;
      out.push_back(Text(record, 1));
    }
    return out;
  }

  std::string m_path;
  CQBase m_base;
};

// Of the 30 records, 7, 14, 21 and 28 carry long values, so both short and long storage is read
// back, by number and by position.
TEST_F(RecordOps, AddedRecordsReadBackByPositionAndNumber) {
  for (DWORD i = 1; i <= 30; ++i) ASSERT_EQ(Add(i), DBERROR_NULL) << m_base.GetError();
  Reopen();
  EXPECT_EQ(m_base.GetTotalRec(), 30u);
  EXPECT_EQ(m_base.GetMaxRecno(), 30u);
  CRecBase record;
  for (DWORD i = 1; i <= 30; ++i) {
    ASSERT_EQ(m_base.LoadRecByNoTo(i, &record, 0), DBERROR_NULL);
    EXPECT_EQ(record.GetNo(), i);
    EXPECT_EQ(Text(record, 1), Name(i));
    EXPECT_EQ(Text(record, 2), Body(i));
    EXPECT_EQ(Text(record, 3), std::to_string(i));  // the automatic number
    EXPECT_FALSE(record.IsModify());
    ASSERT_EQ(m_base.LoadRecByOrderTo(i, &record, 0), DBERROR_NULL);
    EXPECT_EQ(Text(record, 1), Name(i));
  }
  // Positions 0 and 31 lie just outside 1 to 30 and both report the end, while an unknown record
  // number gives a different error. The message is checked before the lookup by number, which may
  // replace it.
  EXPECT_EQ(m_base.LoadRecByOrderTo(0, &record, 0), DBERROR_EOF);
  EXPECT_EQ(m_base.LoadRecByOrderTo(31, &record, 0), DBERROR_EOF);
  EXPECT_STREQ(m_base.GetError(), "读到了最后一条记录");
  EXPECT_EQ(m_base.LoadRecByNoTo(31, &record, 0), DBERROR_RECNOTEXIST);
}

TEST_F(RecordOps, DeletionsAndInsertionsMoveTheOrder) {
  for (DWORD i = 1; i <= 10; ++i) ASSERT_EQ(Add(i), DBERROR_NULL);
  EXPECT_EQ(m_base.ConvertOrderToNo(5), 5u);
  CRecBase gone;
  // Positions close up after a deletion but numbers stay: the order becomes 1 2 3 4 6 7 8 9 10, so
  // position 5 now holds number 6.
  ASSERT_EQ(m_base.DeleteRecordByNo(5, 0, &gone), DBERROR_NULL);
  EXPECT_EQ(Text(gone, 1), Name(5));  // the deleted record's values come back
  EXPECT_EQ(m_base.DeleteRecordByNo(5, 0, nullptr), DBERROR_RECNOTEXIST);
  EXPECT_EQ(m_base.GetTotalRec(), 9u);
  EXPECT_EQ(m_base.ConvertOrderToNo(5), 6u);  // now through the external-number index
  ASSERT_EQ(Add(11, 1), DBERROR_NULL);        // at the front
  EXPECT_TRUE(m_base.DBFlag() & DBFLAG_ORDERCHANGED);
  EXPECT_EQ(m_base.ConvertOrderToNo(1), 11u);
  // Number 12 goes to position 3 of 11 1 2 3 and so on, which gives 11 1 12 2 3. New records
  // continue after the highest number; the freed 5 is not used again.
  ASSERT_EQ(Add(12, 3), DBERROR_NULL);
  Reopen();
  const std::vector<std::string> want = {Name(11), Name(1), Name(12), Name(2), Name(3), Name(4),
                                         Name(6),  Name(7), Name(8),  Name(9), Name(10)};
  EXPECT_EQ(Names(), want);
  ASSERT_EQ(m_base.DeleteRecordByOrder(1, 0, nullptr), DBERROR_NULL);
  EXPECT_EQ(m_base.ConvertOrderToNo(1), 1u);
  // Deleting past the end reports a missing record, whereas loading past the end reports the end
  // of the records.
  EXPECT_EQ(m_base.DeleteRecordByOrder(99, 0, nullptr), DBERROR_RECNOTEXIST);
}

TEST_F(RecordOps, AFailedAddLeavesNoNumberBehind) {
  ASSERT_EQ(Add(1), DBERROR_NULL);
  CField high;
  high.SetName("high");
  // The number is set apart from the order: this is the fourth field but is numbered 400, so the
  // value below has to be set by number.
  high.SetNo(400);
  m_base.SetFieldType(&high, 'C');
  ASSERT_EQ(m_base.AddFieldByOrder(&high, 0, 1), DBERROR_NULL);
  CRecBase failing;
  m_base.InitRecord(failing);
  // The long body is written first; the field numbered 400 then fails.
  const std::string longBody(5000, 'q');
  failing.ModifyFieldStringByOrder(2, const_cast<char*>(longBody.c_str()), DWORD(longBody.size()));
  failing.ModifyFieldStringByNo(400, const_cast<char*>("v"), 1);
  EXPECT_EQ(m_base.AddRecordByOrder(0, &failing, 0), DBERROR_FIELDWIDTH);
  // The failed add must give back number 2 and its place in the order, even though part of the
  // record was already written. The next add then gets 2, not 3.
  EXPECT_EQ(m_base.GetMaxRecno(), 1u);
  EXPECT_EQ(m_base.GetTotalRec(), 1u);
  ASSERT_EQ(Add(2), DBERROR_NULL);
  EXPECT_EQ(m_base.GetMaxRecno(), 2u);
  CRecBase record;
  ASSERT_EQ(m_base.LoadRecByOrderTo(2, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record, 1), Name(2));
}

// Changes record 3 twice, first by number and then by position, so the second change has to find
// the record where the first one left it.
TEST_F(RecordOps, ModifiedRecordsMoveAndStayReachable) {
  for (DWORD i = 1; i <= 5; ++i) ASSERT_EQ(Add(i), DBERROR_NULL);
  CRecBase record;
  ASSERT_EQ(m_base.LoadRecByNoTo(3, &record, REC_FLAG_READBIN), DBERROR_NULL);
  const std::string grown(1800, 'g');  // inline, but no longer fits the block
  record.ModifyFieldStringByOrder(2, const_cast<char*>(grown.c_str()), DWORD(grown.size()));
  ASSERT_EQ(m_base.ModifyRecordByNo(3, 0, &record, REC_FLAG_FLUSH), DBERROR_NULL) << m_base.GetError();
  EXPECT_FALSE(record.IsModify());
  ASSERT_EQ(m_base.LoadRecByOrderTo(3, &record, 0), DBERROR_NULL);
  // Only the name changes here; the 1800 characters stored by the first change must survive this
  // second write.
  record.ModifyFieldStringByOrder(1, const_cast<char*>("renamed"), 7);
  ASSERT_EQ(m_base.ModifyRecordByOrder(3, &record, 0), DBERROR_NULL);
  Reopen();
  ASSERT_EQ(m_base.LoadRecByNoTo(3, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record, 1), "renamed");
  EXPECT_EQ(Text(record, 2), grown);
  // The neighbour must be untouched by the move of record 3.
  ASSERT_EQ(m_base.LoadRecByNoTo(4, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record, 2), Body(4));
  EXPECT_EQ(m_base.ModifyRecordByNo(9, 0, &record, 0), DBERROR_RECNOTEXIST);
}

TEST_F(RecordOps, FlushedAddsAreOnDiskAtOnce) {
  ASSERT_EQ(Add(1, 0, REC_FLAG_FLUSH), DBERROR_NULL);
  ASSERT_EQ(Add(2, 0, REC_FLAG_FLUSH), DBERROR_NULL);
  // Read while the base is still open, so only what the flush really wrote counts.
  const std::vector<BYTE> file = ReadAll(m_path);
  EXPECT_EQ(file[2 + 6], 0);  // no change left open
  CQBase reader;
  ASSERT_EQ(reader.Open(m_path.c_str(), DB_OPEN_READONLY, nullptr, nullptr), DBERROR_NULL) << reader.GetError();
  EXPECT_EQ(reader.GetTotalRec(), 2u);
  CRecBase record;
  ASSERT_EQ(reader.LoadRecByNoTo(2, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record, 1), Name(2));
  // Under a shared open every change is whole in the file at once: the
  // other open reads it.
  ASSERT_EQ(Add(3), DBERROR_NULL);
  EXPECT_EQ(ReadAll(m_path)[2 + 6], 0);
  // The reader was opened when there were two records and sees the third without being reopened.
  EXPECT_EQ(reader.GetTotalRec(), 3u);
  ASSERT_EQ(reader.LoadRecByNoTo(3, &record, 0), DBERROR_NULL);
  EXPECT_EQ(Text(record, 1), Name(3));
  // An open that keeps others out (here without a cache) leaves it open
  // until a flush: the file says a change is open.
  reader.Close(0);
  // The page count is a setting of the class, not of one base, so it is saved here and put back at
  // the end; otherwise later tests would run without a cache.
  const DWORD pages = CBlockFile::GetCachePages();
  CBlockFile::SetCachePages(0);
  Reopen(DB_OPEN_DENYWRITE);
  // Added without the flush flag, so the byte that was 0 above now reads 1.
  ASSERT_EQ(Add(4), DBERROR_NULL);
  EXPECT_EQ(ReadAll(m_path)[2 + 6], 1);
  CBlockFile::SetCachePages(pages);
}

// The record is added while the base is still writable. After the read-only reopen loading works,
// but adding and modifying are refused.
TEST_F(RecordOps, ReadOnlyBaseRefusesRecordChanges) {
  ASSERT_EQ(Add(1), DBERROR_NULL);
  Reopen(DB_OPEN_READONLY);
  CRecBase record;
  ASSERT_EQ(m_base.LoadRecByNoTo(1, &record, 0), DBERROR_NULL);
  EXPECT_EQ(m_base.AddRecordByOrder(0, &record, 0), DBERROR_READONLY);
  EXPECT_EQ(m_base.ModifyRecordByNo(1, 0, &record, 0), DBERROR_READONLY);
  EXPECT_STREQ(m_base.GetError(), "文件是只读的");
}

TEST_F(RecordOps, PackDropsDeletedRecordsAndKeepsTheRest) {
  for (DWORD i = 1; i <= 12; ++i) ASSERT_EQ(Add(i), DBERROR_NULL);
  // Title, password and setting are not part of any record; they are set to check that the rewrite
  // carries them over.
  m_base.SetTitle("packed");
  m_base.SetPassword("pw", 0);
  m_base.SetEnv("OWN=", "kept");
  for (DWORD no : {3u, 7u, 12u}) ASSERT_EQ(m_base.DeleteRecordByNo(no, 0, nullptr), DBERROR_NULL);
  // Saved before measuring, so that the size compared with the packed file includes all changes.
  ASSERT_EQ(m_base.Save(0, nullptr), DBERROR_NULL);
  const auto before = std::filesystem::file_size(m_path);
  ASSERT_EQ(m_base.Pack(0, nullptr), DBERROR_NULL) << m_base.GetError();
  EXPECT_LT(std::filesystem::file_size(m_path), before);
  EXPECT_EQ(m_base.GetTotalRec(), 9u);
  std::vector<std::string> want;
  for (DWORD i : {1u, 2u, 4u, 5u, 6u, 8u, 9u, 10u, 11u}) want.push_back(Name(i));
  EXPECT_EQ(Names(), want);
  CRecBase record;
  // With 3, 7 and 12 gone the order is 1 2 4 5 6 and so on, so position 5 holds record 6.
  ASSERT_EQ(m_base.LoadRecByOrderTo(5, &record, REC_FLAG_READBIN), DBERROR_NULL);
  EXPECT_EQ(Text(record, 2), Body(6));
  EXPECT_STREQ(m_base.Title(), "packed");
  EXPECT_TRUE(m_base.ComparePassword("pw"));
  CString value;
  m_base.GetEnv("OWN=", value);
  EXPECT_STREQ(value, "kept");
  tagDBInfo info;
  ASSERT_EQ(m_base.GetDBInfo(&info), DBERROR_NULL);
  EXPECT_EQ(info.DeletedRec, 0u);
  // No temporary file may stay behind: a name ending in ".~save", for example, has an extension
  // containing the tilde.
  for (const auto& entry : std::filesystem::directory_iterator(m_dir))
    EXPECT_EQ(entry.path().extension().string().find("~"), std::string::npos) << entry.path();
  // The names were checked on the base left open by Pack; now they are checked from the packed
  // file.
  Reopen();
  EXPECT_EQ(Names(), want);
}

TEST_F(RecordOps, AFailedPackLeavesTheBaseAsItWas) {
  for (DWORD i = 1; i <= 6; ++i) ASSERT_EQ(Add(i), DBERROR_NULL);
  Reopen();
  // Damage the stored head of record 4, so that it cannot be copied.
  const DWORD address = m_base.GetRecAddr(4);
  ASSERT_NE(address, 0u);
  m_base.Close(0);
  {
    std::fstream f(m_path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(address);
    f.put(char(BLOCK_TAG_FIELD));
  }
  // Taken after the damage, so the comparison at the end asks whether Pack changed anything, not
  // whether the file is intact.
  const std::vector<BYTE> bytes = ReadAll(m_path);
  // Opening still succeeds; the damage is met only when Pack copies the record.
  ASSERT_EQ(m_base.Open(m_path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  EXPECT_EQ(m_base.Pack(0, nullptr), DBERROR_FILE);
  EXPECT_STREQ(m_base.GetError(), "记录数据已损坏");
  EXPECT_FALSE(m_base.IsClosed());
  EXPECT_EQ(m_base.GetTotalRec(), 6u);
  // Closed before the comparison, so that anything written on closing would show too.
  m_base.Close(0);
  EXPECT_EQ(ReadAll(m_path), bytes);
}

TEST_F(RecordOps, SavingAfterARemovedFieldRewritesEveryRecord) {
  for (DWORD i = 1; i <= 15; ++i) ASSERT_EQ(Add(i), DBERROR_NULL);
  Reopen();
  ASSERT_EQ(m_base.DeleteFieldByNo(2), DBERROR_NULL);  // the field with the long values
  ASSERT_EQ(m_base.Save(0, nullptr), DBERROR_NULL) << m_base.GetError();
  EXPECT_FALSE(std::filesystem::exists(m_path + ".~save"));
  Reopen();
  // Without field 2 the serial field moves up from order 3 to order 2, which is why Text reads the
  // number at order 2 below.
  ASSERT_EQ(m_base.GetFieldCount(), 2);
  CRecBase record;
  for (DWORD i = 1; i <= 15; ++i) {
    ASSERT_EQ(m_base.LoadRecByNoTo(i, &record, 0), DBERROR_NULL) << i;
    EXPECT_EQ(Text(record, 1), Name(i));
    EXPECT_EQ(Text(record, 2), std::to_string(i));
  }
}

TEST_F(RecordOps, AFailedRewriteKeepsTheOldBase) {
  for (DWORD i = 1; i <= 5; ++i) ASSERT_EQ(Add(i), DBERROR_NULL);
  // Record 5 is the last in the order, so the rewrite fails with four good records ahead of the
  // damaged one.
  const DWORD address = m_base.GetRecAddr(5);
  m_base.Close(0);
  {
    std::fstream f(m_path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(address);
    f.put(char(BLOCK_TAG_FIELD));
  }
  const std::vector<BYTE> bytes = ReadAll(m_path);
  ASSERT_EQ(m_base.Open(m_path.c_str(), 0, nullptr, nullptr), DBERROR_NULL);
  ASSERT_EQ(m_base.DeleteFieldByNo(2), DBERROR_NULL);
  // The removed field makes this save a whole rewrite, which has to read record 5 and fails there.
  EXPECT_EQ(m_base.Save(0, nullptr), DBERROR_FILE);
  EXPECT_EQ(m_base.GetFieldCount(), 3);  // read again from the untouched file
  m_base.Close(0);
  EXPECT_EQ(ReadAll(m_path), bytes);
  EXPECT_FALSE(std::filesystem::exists(m_path + ".~save"));
}

}  // namespace
