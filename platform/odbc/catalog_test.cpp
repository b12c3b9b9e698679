// Recordsets that replace the statement by a catalog function, whose field
// count is set from the result, and long values by the column's C type.
#include "platform/odbc/recordset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/odbc/odbctest_fixture.h"

namespace {

using qeltest::OdbcBackend;

// Every column of a catalog result as text; the count comes from the result.
class CCatalogSet : public CRecordset {
 public:
  enum Kind { tables, columns, primaryKeys, typeInfo };
  CCatalogSet(CDatabase* db, Kind kind, const char* table = "") : CRecordset(db), m_kind(kind), m_table(table) {}
  // Nothing here looks at the SQL text given to Open, which is why the tests can pass a mere "!".
  // The result must be on m_hstmt when this returns, because PreBindFields reads its shape from
  // there.
  void PrepareAndExecute() override {
    SQLRETURN rc;
    // A driver working asynchronously answers SQL_STILL_EXECUTING, and the same call is repeated
    // until it gives a final result.
    do {
      if (m_kind == tables) {
        // Null catalog, schema and name leave the search open; the type "TABLE" keeps views and
        // system tables out.
        rc = SQLTables(m_hstmt, nullptr, 0, nullptr, 0, nullptr, 0, (SQLCHAR*)"TABLE", SQL_NTS);
      } else if (m_kind == columns) {
        rc = SQLColumns(m_hstmt, nullptr, 0, nullptr, 0, (SQLCHAR*)m_table.c_str(), SQL_NTS, nullptr, 0);
      } else if (m_kind == primaryKeys) {
        rc = SQLPrimaryKeys(m_hstmt, nullptr, 0, nullptr, 0, (SQLCHAR*)m_table.c_str(), SQL_NTS);
      } else {
        rc = SQLGetTypeInfo(m_hstmt, SQL_ALL_TYPES);
      }
    } while (rc == SQL_STILL_EXECUTING);
    if (!Check(rc)) ThrowDBException(rc);
  }
  void PreBindFields() override {
    m_nFields = static_cast<UINT>(GetODBCFieldCount());
    // The values get their final size before the field exchange takes references to them. Resizing
    // later could move the strings away from whatever still refers to them.
    m_values.resize(m_nFields);
    for (UINT i = 0; i < m_nFields; ++i) {
      CODBCFieldInfo info;
      GetODBCFieldInfo(static_cast<short>(i), info);
      m_names.push_back(info.m_strName.GetString());
    }
  }
  void DoFieldExchange(CFieldExchange* pFX) override {
    pFX->SetFieldType(CFieldExchange::outputColumn);
    // The loop follows the vector and not a fixed count, so an exchange made before the columns
    // are known touches no field.
    for (size_t i = 0; i < m_values.size(); ++i) RFX_Text(pFX, m_names[i].c_str(), m_values[i]);
  }
  Kind m_kind;
  std::string m_table;
  std::vector<std::string> m_names;
  std::vector<CString> m_values;
};

class CatalogTest : public qeltest::OdbcBackendTest {
 protected:
  void SetUp() override {
    qeltest::OdbcBackendTest::SetUp();
    // The base fixture may skip the test, and a skip does not leave this function by itself;
    // without the return the code would go on to connect.
    if (IsSkipped()) return;
    ASSERT_TRUE(m_db.OpenEx(Connect(), CDatabase::noOdbcDialog));
    m_db.ExecuteSQL(CString("create table catalogued (id integer primary key, words text, picture ") + BlobType() +
                    ")");
  }
  CDatabase m_db;
};

TEST_P(CatalogTest, CatalogFunctionsReplaceTheStatement) {
  CCatalogSet list(&m_db, CCatalogSet::tables);
  ASSERT_TRUE(list.Open(CRecordset::forwardOnly, "!", CRecordset::readOnly));
  // A lower bound, since a driver may append columns of its own to the standard ones.
  ASSERT_GE(list.m_nFields, 5u);
  std::vector<std::string> names;
  while (!list.IsEOF()) {
    names.push_back(list.m_values[2].GetString());  // the table name column
    list.MoveNext();
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "catalogued"), names.end());

  CCatalogSet columns(&m_db, CCatalogSet::columns, "catalogued");
  ASSERT_TRUE(columns.Open(CRecordset::forwardOnly, "!", CRecordset::readOnly));
  std::string found;
  while (!columns.IsEOF()) {
    // Index 3 is the column name. Joining the names in row order checks their order in the table
    // as well as their presence.
    found += columns.m_values[3].GetString() + std::string(" ");
    columns.MoveNext();
  }
  EXPECT_EQ(found, "id words picture ");

  CCatalogSet keys(&m_db, CCatalogSet::primaryKeys, "catalogued");
  ASSERT_TRUE(keys.Open(CRecordset::forwardOnly, "!", CRecordset::readOnly));
  ASSERT_FALSE(keys.IsEOF());
  EXPECT_EQ(keys.m_values[3], CString("id"));

  CCatalogSet types(&m_db, CCatalogSet::typeInfo);
  ASSERT_TRUE(types.Open(CRecordset::forwardOnly, "!", CRecordset::readOnly));
  EXPECT_GE(types.m_nFields, 15u);
  EXPECT_FALSE(types.IsEOF());
}

// Long values by the column's own C type: text columns as text, others binary.
class CLongSet : public CRecordset {
 public:
  // Must equal the number of RFX calls in DoFieldExchange; change both together.
  explicit CLongSet(CDatabase* db) : CRecordset(db) { m_nFields = 3; }
  CString GetDefaultSQL() override { return "catalogued"; }
  void DoFieldExchange(CFieldExchange* pFX) override {
    pFX->SetFieldType(CFieldExchange::outputColumn);
    RFX_Long(pFX, "id", m_id);
    // SQL_C_DEFAULT leaves the C type to the column, so the same call carries text for words and
    // raw bytes for picture.
    RFX_LongBinary(pFX, "words", m_words, SQL_C_DEFAULT);
    RFX_LongBinary(pFX, "picture", m_picture, SQL_C_DEFAULT);
  }
  LONG m_id = 0;
  CLongBinary m_words;
  CLongBinary m_picture;
};

TEST_P(CatalogTest, LongValuesByTheColumnsDefaultType) {
  std::string words(200000, 'a');
  // Writes 100000 two-byte characters. i is even, so i % 90 runs from 0 to 88 and the second byte
  // from 0xa1 to 0xf9. The first two are b0a1 and b0a3, the prefix queried below.
  for (size_t i = 0; i < words.size(); i += 2) {
    words[i] = '\xb0';
    words[i + 1] = static_cast<char>(0xa1 + i % 90);  // GBK characters
  }
  // The length is given because the data starts with a zero byte, where a plain C string would
  // end. Zeros at both ends show that no step cuts the value at a terminator.
  std::string picture("\0\1\2\xff\0", 5);
  {
    // The inner block ends the writing recordset before another one reads, so the comparison is
    // with fetched values and not with the buffers assigned here.
    CLongSet rs(&m_db);
    ASSERT_TRUE(rs.Open());
    rs.AddNew();
    rs.m_id = 1;
    rs.m_words.Assign(words.data(), static_cast<DWORD>(words.size()));
    rs.m_picture.Assign(picture.data(), static_cast<DWORD>(picture.size()));
    ASSERT_TRUE(rs.Update());
  }
  CLongSet rs(&m_db);
  ASSERT_TRUE(rs.Open());
  ASSERT_FALSE(rs.IsEOF());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rs.m_words.GetData()), rs.m_words.m_dwDataLength), words);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rs.m_picture.GetData()), rs.m_picture.m_dwDataLength),
            picture);
  // Eight hex digits are four bytes, the first two characters, so this checks the stored bytes
  // without relying on the recordset's own reading.
  EXPECT_EQ(Query("select substr(" + HexOf("words") + ", 1, 8) from catalogued"), "b0a1b0a3");
  // Edited through the searched form, whose WHERE binds both long values.
  rs.Edit();
  // The new value is far from the old in content and length; the letter x is byte 0x78, hence the
  // "78" expected.
  rs.m_picture.Assign("x", 1);
  ASSERT_TRUE(rs.Update());
  EXPECT_EQ(Query("select " + BlobHexOf("picture") + " from catalogued"), "78");
}

INSTANTIATE_TEST_SUITE_P(Backends, CatalogTest, ::testing::Values(OdbcBackend::sqlite, OdbcBackend::postgres),
                         qeltest::OdbcBackendParamName);

}  // namespace
