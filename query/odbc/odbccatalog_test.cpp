// Statements and names formed from connection information, the catalog
// listings over a test data source, and the base built from a table.
#include "query/odbc/odbccatalog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/odbc/odbctest_fixture.h"
#include "query/odbc/odbcbase.h"

QEL_ODBC_TEST_SANITIZER_HOOKS

namespace {

using qeltest::OdbcBackend;

// The defaults let a test give just a name. Qualifier and remarks stay as CTableItem constructs
// them.
CTableItem Table(const char* name, const char* owner = "", const char* type = "TABLE") {
  CTableItem item;
  item.m_strName = name;
  item.m_strOwner = owner;
  item.m_strType = type;
  return item;
}

// An empty user or password drops its whole part. A value with a semicolon, a closing brace or an
// equals sign is put in braces with its closing brace doubled, so p}w becomes {p}}w}. The source
// name is not wrapped: an empty one, or one with a semicolon, an opening brace or an equals sign,
// makes the call return 0.
TEST(ODIStatements, ConnectStrings) {
  struct Case {
    const char *dsn, *user, *password, *expected;
    int ok;
  } cases[] = {
      {"Sales", "", "", "DSN=Sales", 1},
      {"Sales", "U1", "pw", "DSN=Sales;UID=U1;PWD=pw", 1},
      {"Sales", "U1", "", "DSN=Sales;UID=U1", 1},  // the source's stored password applies
      {"Sales", "a;b", "p}w", "DSN=Sales;UID={a;b};PWD={p}}w}", 1},
      {"Sales", "x", "=y", "DSN=Sales;UID=x;PWD={=y}", 1},
      {"Sa;les", "", "", "", 0},
      {"Sa{les", "u", "", "", 0},
      {"Sa=les", "", "", "", 0},
      {"", "", "", "", 0},
  };
  for (const Case& c : cases) {
    CDSNItem item(c.dsn, c.user, c.password);
    // A new string for each case shows that a refusal leaves no half-built text behind.
    CString out;
    EXPECT_EQ(item.FormatConnect(out), c.ok) << c.dsn;
    EXPECT_STREQ(out, c.expected) << c.dsn << " " << c.user;
  }
}

// The single table name counts only while the table list is empty. Columns are split at commas,
// trimmed and bracketed, with a closing bracket in a name doubled, so the last column z] comes out
// as [z]]]. The form name takes the names raw, after the source name and a colon.
TEST(ODIStatements, SelectTablesAndNames) {
  struct Case {
    std::vector<const char*> tables;
    const char* table;
    const char* columns;
    const char* select;
    const char* formName;
  } cases[] = {
      {{}, "T", "", "Select * from [T]", "D:T"},
      {{"T1"}, "T", "", "Select * from [T1]", "D:T1"},
      {{"T1", "T2"}, "T", "", "Select * from [T1],[T2]", "D:T1,T2"},
      {{}, "a]b", "x, y ,z]", "Select [x],[y],[z]]] from [a]]b]", "D:a]b"},
      {{"o\"k"}, "T", "c", "Select [c] from [o\"k]", "D:o\"k"},
  };
  for (const Case& c : cases) {
    CODIInfo info;
    info.m_dsn.m_strName = "D";
    info.m_strTable = c.table;
    info.m_strColumns = c.columns;
    for (const char* t : c.tables) info.m_tables.Add(Table(t));
    CString out;
    info.FormatSelect(out);
    EXPECT_STREQ(out, c.select);
    info.FormName(out);
    EXPECT_STREQ(out, c.formName);
  }
  // Both statements use the single table name with the same bracket doubling, and the create text
  // ends after the table name without a column list.
  CODIInfo info;
  info.m_strTable = "x]y";
  CString out;
  info.FormatDrop(out);
  EXPECT_STREQ(out, "Drop Table [x]]y]");
  info.FormatCreate(out);
  EXPECT_STREQ(out, "Create Table [x]]y]");
}

TEST(ODIStatements, TableItemNamesAndEquality) {
  CTableItem item = Table("orders", "u1");
  CString out;
  // The owner u1 matches the user U1 without regard to case, so it is left out of the name.
  item.FormName(out, "U1");
  EXPECT_STREQ(out, "orders");
  item.m_strOwner = "dbo";
  item.FormName(out, "U1");
  EXPECT_STREQ(out, "dbo.orders");
  // With no user to compare against, the owner is left out as well, even though it is dbo.
  item.FormName(out, "");
  EXPECT_STREQ(out, "orders");

  CTableItem parsed;
  // An owner written before the dot wins over the owner argument, which counts only for a name
  // without a dot, as in the second call. That call also passes a null qualifier.
  parsed.FormItem("dbo.orders", "x", "q");
  EXPECT_STREQ(parsed.m_strOwner, "dbo");
  EXPECT_STREQ(parsed.m_strName, "orders");
  EXPECT_STREQ(parsed.m_strQualifier, "q");
  parsed.FormItem("orders", "x", nullptr);
  EXPECT_STREQ(parsed.m_strOwner, "x");
  EXPECT_STREQ(parsed.m_strName, "orders");

  CTableItem a = Table("t", "o", "TABLE");
  CTableItem b = Table("t", "o", "VIEW");
  b.m_strRemarks = "other";
  // Type and remarks differ here and take no part in the comparison, while the owner does.
  EXPECT_TRUE(a == b);
  b.m_strOwner = "p";
  EXPECT_FALSE(a == b);

  CTableList list;
  list.Add(a);
  CTableList other;
  other.Add(Table("z"));
  EXPECT_FALSE(list.Contain(other));
  other.Add(Table("t", "o"));
  // One common item is enough: z is still not in the list, but t of owner o now is.
  EXPECT_TRUE(list.Contain(other));
}

TEST(ODBCTypes, MapsAndFallbacks) {
  EXPECT_EQ(CODBC::FieldTypeToSQL('L'), 0);
  // The odd start value proves that the fallback is written. 'L' has no SQL type of its own: the
  // lookup gives 0, and the setter turns that into SQL_CHAR.
  short t = 99;
  CODBC::SetSQLType('L', t);
  EXPECT_EQ(t, SQL_CHAR);
  // An SQL type outside the map falls back to 'C', the type for plain text.
  EXPECT_EQ(CODBC::SQLTypeToField(-11), 'C');
  struct Pair {
    short sql;
    char type;
  } pairs[] = {{1, 'C'},  {12, 2},  {-1, 3},   {3, 4},   {2, 'N'},  {5, 6},   {4, 'I'},   {7, 8},
               {6, 'F'},  {8, 'B'}, {-7, 11},  {-6, 12}, {-5, 13},  {-2, 'R'}, {-3, 15}, {-4, 16},
               {9, 'D'},  {10, 'S'}, {11, 'T'}, {-8, 20}, {-9, 21}, {-10, 22}};
  // Each pair is checked both ways, so no two SQL types in this table may share a field type. SQL
  // type 12 gives field type 2, and field type 2 gives 12 back.
  for (const Pair& p : pairs) {
    EXPECT_EQ(CODBC::GetFieldType(p.sql), p.type) << p.sql;
    EXPECT_EQ(CODBC::FieldTypeToSQL(p.type), p.sql) << int(p.type);
  }
  // ODBC 3 drivers report dates under 91 to 93.
  EXPECT_EQ(CODBC::GetFieldType(SQL_TYPE_DATE), 'D');
  // The newer codes share their field types with 9 and 11, so the way back from 'D' gives 9 and
  // not 91.
  EXPECT_EQ(CODBC::GetFieldType(SQL_TYPE_TIMESTAMP), 'T');
}

// The map holds one entry per field type, and a later type replaces it only when its create
// parameters are longer. For 'N', decimal replaces numeric, and money, being equal, does not
// replace decimal. For 'C', the empty parameters of text lose to those of char.
TEST(ODBCTypes, LongerCreateParametersWin) {
  CTypeMap map;
  // The test deletes none of these items, so it relies on MergeType and the map to take them over,
  // including those that lose.
  auto make = [](char code, const char* name, const char* params) {
    auto* t = new CTypeData;
    t->m_cType = static_cast<BYTE>(code);
    t->m_strTypeName = name;
    t->m_strCreateParams = params;
    return t;
  };
  CGetTypeInfo::MergeType(map, make('N', "numeric", "precision"));
  CGetTypeInfo::MergeType(map, make('N', "decimal", "precision,scale"));
  CGetTypeInfo::MergeType(map, make('N', "money", "precision,scale"));  // equal: the earlier stays
  CGetTypeInfo::MergeType(map, make('C', "char", "length"));
  CGetTypeInfo::MergeType(map, make('C', "text", ""));
  CTypeData* found = nullptr;
  ASSERT_TRUE(map.Lookup('N', found));
  EXPECT_STREQ(found->m_strTypeName, "decimal");
  ASSERT_TRUE(map.Lookup('C', found));
  EXPECT_STREQ(found->m_strTypeName, "char");
  EXPECT_EQ(map.GetCount(), 2);
}

// Rows a catalog of a server database might give, fed as the recordset does.
TEST(ODBCTypes, CatalogRowsIdentityAndLocalNames) {
  // One row holds the columns that AddTypeRow reads from the type catalog. The cases mix identity
  // types, a local name, a negative size and different unsigned values.
  struct Row {
    const char *name, *local, *params;
    int sqlType;
    LONG size;
    int unsignedAttr;
  } rows[] = {
      {"int identity", "", "", SQL_INTEGER, 10, 0},     // never enters the map
      {"int", "", "", SQL_INTEGER, 10, -1},
      {"varchar", "character varying", "max length", SQL_VARCHAR, 8000, -1},
      {"numeric", "", "precision", SQL_NUMERIC, 38, 0},
      {"numeric() identity", "", "precision,scale", SQL_NUMERIC, 38, 0},
      {"decimal_n", "", "precision,scale", SQL_NUMERIC, -1, 1},
  };
  CTypeMap map;
  for (const Row& r : rows) {
    CTypeRow row;
    row.m_strTypeName = r.name;
    row.m_strLocalTypeName = r.local;
    row.m_strCreateParams = r.params;
    row.m_nDataType = r.sqlType;
    row.m_nColumnSize = r.size;
    row.m_nUnsigned = r.unsignedAttr;
    CGetTypeInfo::AddTypeRow(map, row);
  }
  // Six rows leave three entries: int under 'I', varchar under 2, and one numeric type under 'N'.
  ASSERT_EQ(map.GetCount(), 3);
  CTypeData* t = nullptr;
  ASSERT_TRUE(map.Lookup('I', t));
  EXPECT_STREQ(t->m_strTypeName, "int");
  EXPECT_EQ(t->m_nUnsigned, -1);
  EXPECT_EQ(t->m_dwMaxWidth, 10u);
  ASSERT_TRUE(map.Lookup(2, t));
  // A local type name that is not empty is taken instead of the plain one; the other rows have
  // none and keep their own name.
  EXPECT_STREQ(t->m_strTypeName, "character varying");
  // Create parameters that are not empty ask for a width, but decimals are needed only when a
  // scale is among them. "max length" therefore gives 1 and 0, and "precision,scale" gives 1 for
  // decimals.
  EXPECT_EQ(t->m_nNeedWidth, 1);
  EXPECT_EQ(t->m_nNeedDecimals, 0);
  ASSERT_TRUE(map.Lookup('N', t));
  // This also proves that the identity row was skipped. It comes earlier with parameters of the
  // same length, so it would have kept its place against decimal_n.
  EXPECT_STREQ(t->m_strTypeName, "decimal_n");
  EXPECT_EQ(t->m_nNeedDecimals, 1);
  // The size of -1 is stored as 0, since the field is unsigned and would otherwise hold a huge
  // width.
  EXPECT_EQ(t->m_dwMaxWidth, 0u);
  EXPECT_EQ(t->m_nUnsigned, 1);
}

TEST(ODIArchive, ListsLoadedPartlyDeleteWhatTheyRead) {
  CTableList list;
  list.Add(Table("a"));
  list.Add(Table("b"));
  CMemFile memory;
  {
    // The archive buffers its output and writes the rest when its destructor closes it, so this
    // block must end before the length of the memory file is read.
    CArchive ar(&memory, CArchive::store);
    list.Serialize(ar);
  }
  // Cut inside the second item: the first one read must not leak.
  const ULONGLONG full = memory.GetLength();
  memory.SetLength(full - 3);
  memory.SeekToBegin();
  CTableList loaded;
  // An item present before the load shows that a failed load keeps neither the old contents nor
  // the items read so far.
  loaded.Add(Table("old"));
  bool threw = false;
  try {
    // The archive lives inside the try block, so it is destroyed before the handler runs.
    CArchive ar(&memory, CArchive::load);
    loaded.Serialize(ar);
  } catch (const CException&) {
    threw = true;
  }
  EXPECT_TRUE(threw);
  EXPECT_EQ(loaded.GetCount(), 0);
}

// ---- over a data source ------------------------------------------------------------

class ODBCCatalogTest : public qeltest::OdbcBackendTest {
 protected:
  void SetUp() override {
    qeltest::OdbcBackendTest::SetUp();
    // A skip in the base class only returns from that function, so it has to be asked for here
    // before a connection is opened.
    if (IsSkipped()) return;
    // Without the dialog flag a failing connection could wait for a user instead of failing the
    // test.
    ASSERT_TRUE(m_db.OpenEx(Connect(), CDatabase::noOdbcDialog));
    // The tests below rely on the number and order of these columns. They cover a key, a text
    // width, a scale, a required column and a date.
    m_db.ExecuteSQL("create table goods (id integer primary key, name varchar(20), price numeric(10,2), "
                    "qty integer not null, made date)");
    m_db.ExecuteSQL("create table notes (nid integer, body varchar(40), primary key (nid))");
    m_db.ExecuteSQL("create view cheap as select id, name from goods");
  }
  // TearDown also runs after a skip or a failed open, so the database may not be open. It is
  // closed before the base class cleans up.
  void TearDown() override {
    if (m_db.IsOpen()) m_db.Close();
    qeltest::OdbcBackendTest::TearDown();
  }
  // The list is emptied first, so one info object can be filled again for a second table. The
  // table name is set in any case but gives way to a list that is not empty.
  void Info(CODIInfo& info, std::vector<const char*> tables, const char* table) {
    info.m_tables.DeleteAll();
    info.m_dsn.m_strName = DataSourceName().c_str();
    info.m_strTable = table;
    for (const char* t : tables) info.m_tables.Add(Table(t));
    info.m_strInfoPath = Path("t.ODI").c_str();
  }
  CDatabase m_db;
};

TEST_P(ODBCCatalogTest, TablesAndViewsOfADataSource) {
  CDSNItem item(DataSourceName().c_str(), "", "");
  CTableList list;
  // The source may list more tables than the three made in SetUp, so only a lower bound is
  // checked.
  ASSERT_GE(list.GetFromDSN(&item), 3);
  std::map<std::string, std::string> found;
  POSITION pos = list.GetTableHead();
  while (pos != nullptr) {
    CTableItem* t = list.GetNextTable(pos);
    found[t->m_strName.GetString()] = t->m_strType.GetString();
  }
  EXPECT_EQ(found["goods"], "TABLE");
  EXPECT_EQ(found["notes"], "TABLE");
  EXPECT_EQ(found["cheap"], "VIEW");
  CDSNItem missing("nosuchsource", "", "");
  // A source that cannot be opened gives -1, not 0, and the items from the successful call before
  // it are gone too.
  EXPECT_EQ(list.GetFromDSN(&missing), -1);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST_P(ODBCCatalogTest, ColumnsKeysAndScale) {
  CColumns columns(&m_db);
  ASSERT_TRUE(columns.GetColumns(Table("goods")));
  std::vector<std::string> names;
  std::map<std::string, int> scales, types;
  while (!columns.IsEOF()) {
    names.push_back(columns.m_strColumnName.GetString());
    scales[names.back()] = columns.m_nScale;
    types[names.back()] = columns.m_nDataType;
    CODBCFieldInfo info;
    columns.GetInfo(info, 4);
    // GetInfo puts the table name before the column, while m_strColumnName holds the column alone.
    EXPECT_EQ(std::string(info.m_strName), "goods." + names.back());
    columns.MoveNext();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "price", "qty", "made"}));
  EXPECT_EQ(scales["id"], 0);
  // A backend may report the price column under another type than numeric or decimal, and then no
  // scale is demanded.
  if (types["price"] == 2 || types["price"] == 3) EXPECT_EQ(scales["price"], 2);

  CPrimaryKeys keys(&m_db);
  ASSERT_TRUE(keys.IsSupport());
  ASSERT_TRUE(keys.GetPrimaryKeys(Table("notes")));
  ASSERT_FALSE(keys.IsEOF());
  EXPECT_STREQ(keys.m_strColumnName, "nid");
  // Key columns are numbered from 1.
  EXPECT_EQ(keys.m_nKeySeq, 1);
}

TEST_P(ODBCCatalogTest, TypeCatalogFillsTheMap) {
  CGetTypeInfo types(&m_db);
  ASSERT_TRUE(types.Open(short(SQL_ALL_TYPES), CRecordset::snapshot));
  CTypeMap map;
  // GetAllType walks the open recordset and merges its rows into the map, so the recordset has to
  // be opened for all types first.
  EXPECT_GT(types.GetAllType(map), 3);
  CTypeData* type = nullptr;
  EXPECT_TRUE(map.Lookup('I', type));
  EXPECT_TRUE(map.Lookup(2, type));  // varchar
  POSITION pos = map.GetStartPosition();
  while (pos != nullptr) {
    char code;
    map.GetNextAssoc(pos, code, type);
    CString lower = type->m_strTypeName;
    lower.MakeLower();
    // Identity types must not appear whatever the backend lists, as with the made-up rows above.
    EXPECT_LT(lower.Find("identity"), 0);
    // The width flag is exactly 0 or 1 and follows from the create parameters alone.
    EXPECT_EQ(type->m_nNeedWidth, !type->m_strCreateParams.IsEmpty());
  }
}

TEST_P(ODBCCatalogTest, ATableOpensAsABaseWithFieldsAndKey) {
  CODBC base;
  CODIInfo info;
  Info(info, {}, "goods");
  // The first parameter is a character pointer, but an ODBC base is handed the address of a
  // CODIInfo through it, hence the cast.
  ASSERT_EQ(base.Create(reinterpret_cast<const char*>(&info), 0, nullptr), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(base.GetDbType(), DBTYPE_ODBC);
  EXPECT_FALSE(base.CanModifyField());
  // Create has already filled the type map, before the fields are read.
  EXPECT_GT(base.GetTypeMap().GetCount(), 3);
  ASSERT_EQ(base.InitFieldInfo(), DBERROR_NULL) << base.GetError();
  ASSERT_EQ(base.GetFieldCount(), 5);
  struct Expect {
    const char* name;
    // A type of 0 or a null flag of -1 means that the value is not checked, because it may differ
    // between the backends.
    char type;
    int canNull;
  } expect[] = {{"id", 'I', -1}, {"name", 2, 1}, {"price", 0, 1}, {"qty", 'I', 0}, {"made", 'D', 1}};
  for (WORD i = 0; i < 5; ++i) {
    // Orders and field numbers count from 1, while the loop counts from 0.
    CFieldBase* f = base.GetFieldByOrder(i + 1);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->GetName(), expect[i].name);
    EXPECT_EQ(f->GetNo(), i + 1);
    if (expect[i].type != 0) EXPECT_EQ(f->GetType(), expect[i].type) << expect[i].name;
    if (expect[i].canNull >= 0) EXPECT_EQ(f->CanNull(), expect[i].canNull) << expect[i].name;
  }
  EXPECT_EQ(base.GetFieldByOrder(2)->GetWidth(), 20u);
  // The fields must exist by now, because the key list points to them and the key columns are
  // marked on them.
  ASSERT_EQ(base.GetPrimaryKeys(), DBERROR_NULL) << base.GetError();
  ASSERT_EQ(base.GetKeyList().size(), 1u);
  EXPECT_STREQ(base.GetKeyList()[0]->GetName(), "id");
  EXPECT_TRUE(base.GetFieldByName("id")->IsKey());
  EXPECT_FALSE(base.GetFieldByName("name")->IsKey());

  // The main recordset holds one buffer per field, of the field's kind, and
  // builds them again (fields kept) on a second call.
  CRecordsetEx& rs = base.GetRecordset();
  for (WORD no = 1; no <= 5; ++no) {
    ASSERT_NE(rs.GetBuffer(no), nullptr) << no;
    EXPECT_EQ(rs.GetBuffer(no)->m_cType, base.GetFieldByOrder(no)->GetType()) << no;
  }
  // Buffers are numbered from 1 like the fields, and a number past the last gives null.
  EXPECT_EQ(rs.GetBuffer(6), nullptr);
  ASSERT_EQ(base.InitFieldInfo(), DBERROR_NULL);
  EXPECT_EQ(base.GetFieldCount(), 5);
  EXPECT_NE(rs.GetBuffer(5), nullptr);
  EXPECT_FALSE(base.IsClosed());
}

TEST_P(ODBCCatalogTest, AWideColumnIsRefusedAndLeavesNoFields) {
  CODBC base;
  CODIInfo info;
  Info(info, {}, "goods");
  ASSERT_EQ(base.Create(reinterpret_cast<const char*>(&info), 0, nullptr), DBERROR_NULL) << base.GetError();
  // This static hook makes the named column count as a wide one, so the refusal can be tested
  // without such a column in the table.
  CODBC::s_pszWideColumnForTest = "price";
  const DBERROR result = base.InitFieldInfo();
  // The hook is cleared before anything is checked, since the second InitFieldInfo below would be
  // refused as well if it stayed set.
  CODBC::s_pszWideColumnForTest = nullptr;
  EXPECT_EQ(result, DBERROR_NOTSUPPORT);
  EXPECT_STREQ(base.GetError(), "odbc不支持表中含有nchar，nvarchar，ntext类型的字段！\n相应转成char,varchar,text即可");
  // The refused column is the third of five, so nothing may remain of the two before it either.
  EXPECT_EQ(base.GetFieldCount(), 0);
  EXPECT_EQ(base.GetRecordset().GetBuffer(1), nullptr);
  // Nothing was kept: the same base then opens the table whole.
  ASSERT_EQ(base.InitFieldInfo(), DBERROR_NULL) << base.GetError();
  EXPECT_EQ(base.GetFieldCount(), 5);
}

TEST_P(ODBCCatalogTest, TwoTablesGiveQualifiedNames) {
  CODBC base;
  CODIInfo info;
  Info(info, {"goods", "notes"}, "goods");
  ASSERT_EQ(base.Create(reinterpret_cast<const char*>(&info), 0, nullptr), DBERROR_NULL) << base.GetError();
  ASSERT_EQ(base.InitFieldInfo(), DBERROR_NULL) << base.GetError();
  // The five columns of goods are followed by the two of notes, and numbering runs on, so
  // notes.nid is field 6. With a single table the names carry no prefix.
  ASSERT_EQ(base.GetFieldCount(), 7);
  EXPECT_STREQ(base.GetFieldByOrder(1)->GetName(), "goods.id");
  EXPECT_STREQ(base.GetFieldByOrder(6)->GetName(), "notes.nid");
  EXPECT_EQ(base.GetFieldByOrder(7)->GetNo(), 7);
}

TEST_P(ODBCCatalogTest, MissingSourceAndDriverErrors) {
  CODBC base;
  CODIInfo info;
  Info(info, {}, "goods");
  info.m_dsn.m_strName = "nosuchsource";
  // A missing source is reported by Create, whereas a missing table passes Create and shows up
  // only when the fields are read.
  EXPECT_EQ(base.Create(reinterpret_cast<const char*>(&info), 0, nullptr), DBERROR_DSNNOTEXIST);
  EXPECT_STREQ(base.GetError(), "DSN[nosuchsource]不存在");

  CODBC other;
  Info(info, {}, "nosuchtable");
  ASSERT_EQ(other.Create(reinterpret_cast<const char*>(&info), 0, nullptr), DBERROR_NULL);
  EXPECT_EQ(other.InitFieldInfo(), DBERROR_NOFIELDS);

  // A driver exception becomes 49 with its state line and message.
  try {
    other.GetDatabase().ExecuteSQL("select nonsense from nowhere");
    FAIL() << "no exception";
  } catch (const CException& e) {
    // ErrorCode returns the code and also stores the text that GetError gives afterwards.
    EXPECT_EQ(other.ErrorCode(e), DBERROR_ODBC);
  }
  const std::string text = other.GetError();
  EXPECT_NE(text.find("State:"), std::string::npos) << text;
  EXPECT_NE(text.find("nowhere"), std::string::npos) << text;
}

TEST_P(ODBCCatalogTest, AccessKeyLibraryAnswersWithoutKeyCatalog) {
  const std::string fixture = Path("keys.txt");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // key library reads it. A line holds the database path, the table and the key column.
  std::ofstream(fixture) << "/data/shop.mdb|goods|name\n";
  setenv("QEL_MDBKEYS_FIXTURE", fixture.c_str(), 1);
  CODBC::BindAccessKeys(QEL_MDBKEYS_STANDIN);
  CPrimaryKeys::s_bHideForTest = true;
  // A failing ASSERT returns from the test at once, so a destructor resets the statics and the
  // environment variable that later tests would otherwise inherit.
  struct Restore {
    ~Restore() {
      CPrimaryKeys::s_bHideForTest = false;
      CODBC::s_pszConnectForTest = nullptr;
      unsetenv("QEL_MDBKEYS_FIXTURE");
    }
  } restore;

  CODBC base;
  CODIInfo info;
  Info(info, {}, "goods");
  ASSERT_EQ(base.Create(reinterpret_cast<const char*>(&info), 0, nullptr), DBERROR_NULL);
  ASSERT_EQ(base.InitFieldInfo(), DBERROR_NULL);
  CODBC::s_pszConnectForTest = "ODBC;DSN=x;DBQ=/data/shop.mdb;UID=a";
  ASSERT_EQ(base.GetPrimaryKeys(), DBERROR_NULL) << base.GetError();
  ASSERT_EQ(base.GetKeyList().size(), 1u);
  // The table's real key is id, so the answer name proves that the key came from the library.
  EXPECT_STREQ(base.GetKeyList()[0]->GetName(), "name");

  CODBC::s_pszConnectForTest = "ODBC;DSN=x;UID=a";  // no "DBQ="
  EXPECT_EQ(base.GetPrimaryKeys(), DBERROR_ODBC);
  EXPECT_STREQ(base.GetError(), "不能取得ODBC主键信息");
  // The path is present this time, but the fixture has no line for it, so the result is the same
  // error as without a path.
  CODBC::s_pszConnectForTest = "ODBC;DSN=x;DBQ=/data/other.mdb";
  EXPECT_EQ(base.GetPrimaryKeys(), DBERROR_ODBC);
}

TEST_P(ODBCCatalogTest, FactoriesMakeTheODBCKind) {
  std::unique_ptr<CBase> base(CBase::NewTable(DBTYPE_ODBC));
  ASSERT_NE(base, nullptr);
  EXPECT_TRUE(base->IsKindOf(RUNTIME_CLASS(CODBC)));
  // The kind is chosen from the ending of the path, and the file itself need not exist.
  std::unique_ptr<CBase> byPath(CBase::NewTable("/x/y.ODI"));
  ASSERT_NE(byPath, nullptr);
  EXPECT_TRUE(byPath->IsKindOf(RUNTIME_CLASS(CODBC)));
  // The base makes fields of its own kind, and the caller owns the one returned.
  std::unique_ptr<CFieldBase> field(base->NewField());
  EXPECT_TRUE(field->IsKindOf(RUNTIME_CLASS(CODBCField)));
}

INSTANTIATE_TEST_SUITE_P(Backends, ODBCCatalogTest, ::testing::Values(OdbcBackend::sqlite, OdbcBackend::postgres),
                         qeltest::OdbcBackendParamName);

// Data sources of the user's list, with users from "UserID" or "LastUser"
// and never a password.
class ODBCSourceListTest : public qeltest::OdbcTest {};

TEST_F(ODBCSourceListTest, UserSourcesWithTheirUsers) {
  SetUpBackend(OdbcBackend::sqlite);
  // This fixture takes no backend parameter, so the test starts the backend itself and must check
  // for a skip reason before using it.
  if (!m_skip.empty()) GTEST_SKIP() << m_skip;
  const std::string a = DataSourceName() + "a", b = DataSourceName() + "b";
  // The file is opened for appending so that the fixture's own source stays in it, and the
  // temporary stream closes before the list is read.
  std::ofstream(getenv("ODBCINI"), std::ios::app)
      << "[" << a << "]\nDriver=SQLite3\nUserID=alice\nLastUser=zed\nPWD=secret\n"
      << "[" << b << "]\nDriver=SQLite3\nUserID=\nLastUser=bob\nPWD=secret\n";
  CDSNList list;
  // The fixture's source and the two added here make three.
  ASSERT_GE(list.GetSystemDSN(0), 3);
  std::map<std::string, std::pair<std::string, std::string>> found;
  POSITION pos = list.GetDSNHead();
  while (pos != nullptr) {
    CDSNItem* item = list.GetNextDSN(pos);
    found[item->m_strName.GetString()] = {item->m_strUser.GetString(), item->m_strPassword.GetString()};
  }
  ASSERT_TRUE(found.count(DataSourceName()));
  // UserID wins over LastUser when both are set, and an empty UserID, as in the second source,
  // falls back to LastUser. The password in the file is not taken over.
  EXPECT_EQ(found[a], std::make_pair(std::string("alice"), std::string()));
  EXPECT_EQ(found[b], std::make_pair(std::string("bob"), std::string()));

  // The archive keeps the field and writes it empty.
  CDSNList withPassword;
  withPassword.AddTail(new CDSNItem("s", "u", "secret"));
  CMemFile memory;
  {
    CArchive ar(&memory, CArchive::store);
    withPassword.Serialize(ar);
  }
  memory.SeekToBegin();
  CDSNList loaded;
  {
    CArchive ar(&memory, CArchive::load);
    loaded.Serialize(ar);
  }
  ASSERT_EQ(loaded.GetCount(), 1);
  POSITION first = loaded.GetDSNHead();
  CDSNItem* item = loaded.GetNextDSN(first);
  EXPECT_STREQ(item->m_strUser, "u");
  EXPECT_STREQ(item->m_strPassword, "");
}

}  // namespace

