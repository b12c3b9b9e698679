// Key blocks: slot layout worked out by hand, over each test backend.
#include <gtest/gtest.h>

#include <string>

#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/util/litime.h"
#include "platform/odbc/odbctest_fixture.h"
#include "query/odbc/odbcbase.h"

namespace {

using qeltest::OdbcBackend;

// Each test gets a base over a table whose key mixes text, date, timestamp and integer, so that a
// wrong slot size shifts the keys behind it. Column x is outside the key.
class ODBCKeyBlockTest : public qeltest::OdbcBackendTest {
 protected:
  void SetUp() override {
    qeltest::OdbcBackendTest::SetUp();
    if (IsSkipped()) return;
    CODIInfo info;
    info.m_dsn.m_strName = DataSourceName().c_str();
    info.m_strTable = "kt";
    info.m_strInfoPath = Path("kt.ODI").c_str();
    ASSERT_EQ(m_base.Create(reinterpret_cast<const char*>(&info), 0, nullptr), DBERROR_NULL) << m_base.GetError();
    // The table is made through the connection that Create has opened, and before InitFieldInfo
    // reads its columns.
    m_base.GetDatabase().ExecuteSQL(
        "create table kt (t varchar(8) not null, dd date not null, ts timestamp not null, n integer not null, "
        "x varchar(4), primary key (t, dd, ts, n))");
    ASSERT_EQ(m_base.InitFieldInfo(), DBERROR_NULL) << m_base.GetError();
    ASSERT_EQ(m_base.GetPrimaryKeys(), DBERROR_NULL) << m_base.GetError();
    ASSERT_EQ(m_base.GetKeyList().size(), 4u);
  }
  CRDFieldContent* V(CRecBase& rec, const char* name) { return rec.ByName(name).GetFirstValue(); }
  // A null text leaves the first key as it is in the record. Date and stamp are fixed, so only
  // text and number vary between blocks.
  void Fill(CRecBase& rec, const char* t, int n) {
    if (t != nullptr) V(rec, "t")->SetData(t, static_cast<DWORD>(strlen(t)));
    const CLiTime date(2003, 7, 9), stamp(2003, 7, 9, 8, 5, 1);
    V(rec, "dd")->SetTime(&date);
    V(rec, "ts")->SetTime(&stamp);
    V(rec, "n")->SetInt(n);
  }
  std::string Block(CRecBase& rec, DBERROR expect = DBERROR_NULL) {
    // The filler is neither zero nor a digit, so any byte the call fails to clear shows up in the
    // comparison.
    std::string out(m_base.GetKeyLength(), '\x7f');
    EXPECT_EQ(m_base.FillBufferByKeyFields(out.data(), &rec), expect) << m_base.GetError();
    return out;
  }
  CODBC m_base;
};

TEST_P(ODBCKeyBlockTest, SlotsOfTheOldSizes) {
  // Slots in key order: text of the column's width, date 8, timestamp 14, integer 6.
  const std::vector<CODBCField*>& keys = m_base.GetKeyList();
  EXPECT_STREQ(keys[0]->GetName(), "t");
  EXPECT_STREQ(keys[3]->GetName(), "n");
  ASSERT_EQ(m_base.ComputeKeyLength(), DBERROR_NULL);
  // The slots add up to 36 bytes.
  EXPECT_EQ(m_base.GetKeyLength(), 8u + 8 + 14 + 6);

  CRecBase rec;
  m_base.InitRecord(rec);
  Fill(rec, "ABCDEFGH", 123456);  // both exactly their slot: no terminator
  const std::string full = Block(rec);
  EXPECT_EQ(full, std::string("ABCDEFGH" "20030709" "20030709080501" "123456"));

  CRecBase back;
  m_base.InitRecord(back);
  m_base.FillRecordKeyFields(full.data(), &back);
  EXPECT_EQ(std::string(V(back, "t")->AsString(), V(back, "t")->GetLength()), "ABCDEFGH");
  EXPECT_EQ(V(back, "n")->AsInt(), 123456);
  CLiTime t;
  V(back, "ts")->GetTime(&t);
  EXPECT_EQ(t.m_nYear, 2003);
  EXPECT_EQ(t.m_nMonth, 7);
  EXPECT_EQ(t.m_nDay, 9);
  EXPECT_EQ(t.m_nHour, 8);
  EXPECT_EQ(t.m_nMinute, 5);
  EXPECT_EQ(t.m_nSecond, 1);
  V(back, "dd")->GetTime(&t);
  EXPECT_EQ(t.m_nYear * 10000 + t.m_nMonth * 100 + t.m_nDay, 20030709);
  // A date slot holds no time of day, so the hour reads back as 0.
  EXPECT_EQ(t.m_nHour, 0);
  EXPECT_TRUE(V(back, "x")->IsNull());  // not a key: untouched

  // A short text and a negative number are zero-filled; a null key leaves its slot zero.
  CRecBase other;
  m_base.InitRecord(other);
  Fill(other, "AB", -5);
  V(other, "dd")->SetNull();
  // The length is given because the literal holds zero bytes. It is split between the slots so
  // that a \0 does not join the digits after it into one octal escape.
  EXPECT_EQ(Block(other), std::string("AB\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0" "20030709080501" "-5\0\0\0\0", 36));
  CRecBase back2;
  m_base.InitRecord(back2);
  m_base.FillRecordKeyFields(Block(other).data(), &back2);
  EXPECT_EQ(std::string(V(back2, "t")->AsString(), V(back2, "t")->GetLength()), "AB");
  EXPECT_TRUE(V(back2, "dd")->IsNull());
  EXPECT_EQ(V(back2, "n")->AsInt(), -5);

  // 1234567 does not fit six characters: refused, never cut to another row's key.
  Fill(rec, "A", 1234567);
  Block(rec, DBERROR_INVALIDKEY);
  // The sign takes a place too: six digits and a minus make seven characters.
  Fill(rec, "A", -100000);
  Block(rec, DBERROR_INVALIDKEY);
}

TEST_P(ODBCKeyBlockTest, WideSlotsAndPartialRecords) {
  m_base.SetWideKeys(TRUE);
  // The length is computed again after the switch because Block sizes its buffer by it. Only the
  // integer slot grows, from 6 to 11, which makes 41 bytes.
  ASSERT_EQ(m_base.ComputeKeyLength(), DBERROR_NULL);
  ASSERT_EQ(m_base.GetKeyLength(), 8u + 8 + 14 + 11);
  CRecBase rec;
  m_base.InitRecord(rec);
  // The smallest integer is written as a difference because 2147483648 does not fit an int. Its 11
  // characters fill the wide slot exactly.
  Fill(rec, "k", -2147483647 - 1);
  EXPECT_EQ(Block(rec), std::string("k\0\0\0\0\0\0\0" "20030709" "20030709080501" "-2147483648", 41));
  CRecBase back;
  m_base.InitRecord(back);
  m_base.FillRecordKeyFields(Block(rec).data(), &back);
  EXPECT_EQ(V(back, "n")->AsInt(), -2147483647 - 1);

  // A record without the date field: its slot stays zero, the others keep their offsets.
  CObList fields;
  // Three of the four key fields go into the record; dd is left out on purpose.
  for (const char* name : {"t", "ts", "n"}) fields.AddTail(m_base.GetFieldByName(name));
  CRecBase part;
  m_base.InitRecord(part, fields);
  V(part, "t")->SetData("p", 1);
  const CLiTime stamp(1999, 12, 31, 23, 59, 58);
  V(part, "ts")->SetTime(&stamp);
  V(part, "n")->SetInt(7);
  // The date slot is all zeros, the same as for a null date, and the 7 is followed by ten zero
  // bytes.
  EXPECT_EQ(Block(part), std::string("p\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0" "19991231235958" "7\0\0\0\0\0\0\0\0\0\0", 41));
  CRecBase partBack;
  m_base.InitRecord(partBack, fields);
  // Reading passes over the slot of the missing date, so the stamp and the number are still found
  // at their places.
  m_base.FillRecordKeyFields(Block(part).data(), &partBack);
  EXPECT_EQ(V(partBack, "n")->AsInt(), 7);
  CLiTime t;
  V(partBack, "ts")->GetTime(&t);
  EXPECT_EQ(t.m_nSecond, 58);
}

INSTANTIATE_TEST_SUITE_P(Backends, ODBCKeyBlockTest, ::testing::Values(OdbcBackend::sqlite, OdbcBackend::postgres),
                         qeltest::OdbcBackendParamName);

}  // namespace
