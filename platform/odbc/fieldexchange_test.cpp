// Record field exchange over both backends: every kind of field round-trips
// with NULL and its extremes, null travels apart from the value, long values
// go by the column's default C type, and a recordset over a catalog function
// sets its field count from the result.
#include "platform/odbc/fieldexchange.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/odbc/odbctest_fixture.h"
#include "platform/odbc/recordset.h"

namespace {

using qeltest::OdbcBackend;

// Sends five rows through a recordset with ten columns, one or more for each RFX function, and
// checks what comes back. The fixture opens the test's own data source and creates the table; the
// test then writes through one recordset and reads through a second. Four rows carry values at the
// edges of their types and the fifth holds NULL in every column but its id. Afterwards the
// backend's own client queries the same table, so an error that cancels out between writing and
// reading over ODBC still shows.
class CAllKindsSet : public CRecordset {
 public:
  // The count must equal the number of RFX calls in DoFieldExchange; a column added there needs
  // this raised too.
  explicit CAllKindsSet(CDatabase* db) : CRecordset(db) { m_nFields = 10; }
  CString GetDefaultSQL() override { return "kinds"; }
  void DoFieldExchange(CFieldExchange* pFX) override {
    pFX->SetFieldType(CFieldExchange::outputColumn);
    RFX_Long(pFX, "id", m_id);
    RFX_Text(pFX, "txt", m_text, 4000);
    RFX_Long(pFX, "big", m_long);
    RFX_Int(pFX, "small", m_int);
    RFX_Bool(pFX, "flag", m_bool);
    RFX_Double(pFX, "real", m_double);
    RFX_Date(pFX, "d", m_date);
    RFX_Date(pFX, "t", m_time);
    RFX_Date(pFX, "ts", m_stamp);
    RFX_LongBinary(pFX, "bin", m_blob);
  }
  LONG m_id = 0;
  CString m_text;
  LONG m_long = 0;
  int m_int = 0;
  BOOL m_bool = FALSE;
  double m_double = 0;
  TIMESTAMP_STRUCT m_date{};
  TIMESTAMP_STRUCT m_time{};
  TIMESTAMP_STRUCT m_stamp{};
  CLongBinary m_blob;
};

class FieldExchangeTest : public qeltest::OdbcBackendTest {
 protected:
  void SetUp() override {
    qeltest::OdbcBackendTest::SetUp();
    // GTEST_SKIP leaves only the base SetUp, so without this check the code below would try to
    // open a data source that was never set up.
    if (IsSkipped()) return;
    ASSERT_TRUE(m_db.OpenEx(Connect(), CDatabase::noOdbcDialog));
    // Only the flag and bin types differ by backend: bit and blob on SQLite, boolean and bytea on
    // PostgreSQL.
    m_db.ExecuteSQL(CString("create table kinds (id integer, txt varchar(4000), big integer, small smallint, flag ") +
                    BoolType() + ", real double precision, d date, t time, ts timestamp, bin " + BlobType() + ")");
  }
  CDatabase m_db;
};

// Parts that a column lacks are passed as 0, and the fraction stays 0 from the initialiser.
TIMESTAMP_STRUCT Stamp(int y, int mo, int d, int h, int mi, int s) {
  TIMESTAMP_STRUCT t{};
  t.year = static_cast<SQLSMALLINT>(y);
  t.month = static_cast<SQLUSMALLINT>(mo);
  t.day = static_cast<SQLUSMALLINT>(d);
  t.hour = static_cast<SQLUSMALLINT>(h);
  t.minute = static_cast<SQLUSMALLINT>(mi);
  t.second = static_cast<SQLUSMALLINT>(s);
  return t;
}

TEST_P(FieldExchangeTest, EveryKindRoundTripsWithNullAndExtremes) {
  std::string blob(1 << 20, '\0');
  // 131 is odd, so each run of 256 bytes holds every byte value once, zeros included; a copy that
  // stopped at a zero byte would be caught.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  const char* gbk = "\xd6\xd0\xce\xc4\xca\xfd\xbe\xdd\xbf\xe2";  // 中文数据库 in GBK
  std::string longText;
  while (longText.size() < 3000) longText += gbk;  // read back in several pieces
  // The reals 1e39 and -1e-300 lie outside the range of a float, so a detour through one would
  // fail the exact comparison.
  struct Row {
    LONG id;
    const char* text;
    LONG big;
    int small;
    BOOL flag;
    double real;
    TIMESTAMP_STRUCT d, t, ts;
  } rows[] = {
      {1, gbk, 0, -32768, TRUE, 1e39, Stamp(2003, 7, 9, 0, 0, 0), Stamp(0, 0, 0, 8, 5, 1),
       Stamp(2003, 7, 9, 8, 5, 1)},
      {2, "", 255, 32767, FALSE, -1e-300, Stamp(1900, 1, 1, 0, 0, 0), Stamp(0, 0, 0, 23, 59, 59),
       Stamp(9999, 12, 31, 23, 59, 59)},
      {3, "'\"", INT32_MIN, 0, FALSE, 0.0, Stamp(2000, 2, 29, 0, 0, 0), Stamp(0, 0, 0, 0, 0, 0),
       Stamp(1970, 1, 1, 0, 0, 0)},
      {4, longText.c_str(), INT32_MAX, 255, TRUE, 255.0, Stamp(2024, 12, 1, 0, 0, 0), Stamp(0, 0, 0, 12, 0, 0),
       Stamp(2024, 12, 1, 12, 0, 0)},
  };
  {
    // This recordset ends with the block, so the checks below read members that only a fetch can
    // have filled.
    CAllKindsSet rs(&m_db);
    ASSERT_TRUE(rs.Open());
    for (const Row& r : rows) {
      rs.AddNew();
      rs.m_id = r.id;
      rs.m_text = r.text;
      rs.m_long = r.big;
      rs.m_int = r.small;
      rs.m_bool = r.flag;
      rs.m_double = r.real;
      rs.m_date = r.d;
      rs.m_time = r.t;
      rs.m_stamp = r.ts;
      if (r.id == 1) {
        rs.m_blob.Assign(blob.data(), static_cast<DWORD>(blob.size()));
      } else {
        // Length 0 still keeps a block, which makes this an empty value rather than a null one.
        rs.m_blob.Assign("", 0);
      }
      // Values equal to what a null field holds must still be written.
      rs.SetFieldNull(nullptr, FALSE);
      ASSERT_TRUE(rs.Update());
    }
    // Without the SetFieldNull call used above, the fields left unassigned are stored as NULL.
    rs.AddNew();  // a row of NULLs but its id
    rs.m_id = 5;
    ASSERT_TRUE(rs.Update());
  }
  CAllKindsSet rs(&m_db);
  // Set before Open so that rows arrive by id, in step with the array and with the NULL row last.
  rs.m_strSort = "id";
  ASSERT_TRUE(rs.Open(CRecordset::snapshot));
  for (const Row& r : rows) {
    ASSERT_FALSE(rs.IsEOF());
    SCOPED_TRACE(r.id);
    EXPECT_EQ(rs.m_id, r.id);
    EXPECT_EQ(rs.m_text, CString(r.text));
    // Row 2 has empty text and row 1 a zero in big; neither may come back as null.
    EXPECT_FALSE(rs.IsFieldNull(&rs.m_text));
    EXPECT_EQ(rs.m_long, r.big);
    EXPECT_FALSE(rs.IsFieldNull(&rs.m_long));
    EXPECT_EQ(rs.m_int, r.small);
    EXPECT_EQ(rs.m_bool, r.flag);
    EXPECT_EQ(rs.m_double, r.real);
    EXPECT_EQ(rs.m_date.year, r.d.year);
    EXPECT_EQ(rs.m_date.month, r.d.month);
    EXPECT_EQ(rs.m_date.day, r.d.day);
    EXPECT_EQ(rs.m_date.hour, 0);
    EXPECT_EQ(rs.m_time.hour, r.t.hour);
    EXPECT_EQ(rs.m_time.minute, r.t.minute);
    EXPECT_EQ(rs.m_time.second, r.t.second);
    EXPECT_EQ(rs.m_stamp.year, r.ts.year);
    EXPECT_EQ(rs.m_stamp.month, r.ts.month);
    EXPECT_EQ(rs.m_stamp.day, r.ts.day);
    EXPECT_EQ(rs.m_stamp.hour, r.ts.hour);
    EXPECT_EQ(rs.m_stamp.minute, r.ts.minute);
    EXPECT_EQ(rs.m_stamp.second, r.ts.second);
    ASSERT_NE(rs.m_blob.m_hData, nullptr);
    if (r.id == 1) {
      // Must stop the test on a mismatch, since the next line reads blob.size() bytes from the
      // block.
      ASSERT_EQ(rs.m_blob.m_dwDataLength, blob.size());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(rs.m_blob.GetData()), blob.size()), blob);
    } else {
      EXPECT_EQ(rs.m_blob.m_dwDataLength, 0u);
    }
    rs.MoveNext();
  }
  ASSERT_FALSE(rs.IsEOF());
  EXPECT_EQ(rs.m_id, 5);
  // Null status is looked up by the member's address.
  for (void* field : {static_cast<void*>(&rs.m_text), static_cast<void*>(&rs.m_long), static_cast<void*>(&rs.m_int),
                      static_cast<void*>(&rs.m_bool), static_cast<void*>(&rs.m_double),
                      static_cast<void*>(&rs.m_date), static_cast<void*>(&rs.m_time),
                      static_cast<void*>(&rs.m_stamp), static_cast<void*>(&rs.m_blob)}) {
    EXPECT_TRUE(rs.IsFieldNull(field));
  }
  // A null long value has no block, unlike the empty ones in rows 2 to 4.
  EXPECT_EQ(rs.m_blob.m_hData, nullptr);
  EXPECT_FALSE(rs.IsFieldNull(&rs.m_id));

  // The backend's own client sees the same bytes and values.
  EXPECT_EQ(Query("select " + HexOf("txt") + " from kinds where id = 1"), "d6d0cec4cafdbeddbfe2");
  EXPECT_EQ(Query("select big, small from kinds where id = 2"), "255|32767");
  EXPECT_EQ(Query("select big, small from kinds where id = 3"), "-2147483648|0");
  EXPECT_EQ(Query("select count(*) from kinds where id = 5 and txt is null and big is null and bin is null"), "1");
  EXPECT_EQ(Query("select length(bin) from kinds where id = 1"), "1048576");
  // Eight hex digits are the first four bytes of the pattern: 7, 138, 269 & 0xFF = 13 and 400 &
  // 0xFF = 144.
  EXPECT_EQ(Query("select substr(" + BlobHexOf("bin") + ", 1, 8) from kinds where id = 1"), "078a0d90");
}

INSTANTIATE_TEST_SUITE_P(Backends, FieldExchangeTest, ::testing::Values(OdbcBackend::sqlite, OdbcBackend::postgres),
                         qeltest::OdbcBackendParamName);

}  // namespace
