// Table statements of an ODBC base, worked out by hand, without a data
// source: the type names come from a type map made here, and names are
// quoted in brackets (the form for a connection that is not open).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbcore/record/rdcontent.h"
#include "dbcore/record/rdfield.h"
#include "dbcore/record/recbase.h"
#include "dbcore/util/litime.h"
#include "dbcore/util/memory.h"
#include "query/odbc/odbcbase.h"

namespace {

class CStatementODBC : public CODBC {
 public:
  CStatementODBC(const char* table, std::vector<const char*> keys, BOOL keySupport = TRUE) {
    InitDBInfo("", 0);
    auto* info = new CODIInfo;
    info->m_strTable = table;
    delete GetODIInfo();
    SetODIInfoObject(info);  // owned from here on
    AddType('C', "varchar", "max length");
    AddType('N', "numeric", "precision,scale");
    AddType('D', "date", "");
    AddField("name", 'C', 20, 0, 0);
    AddField("price", 'N', 10, 2, 1);
    AddField("made", 'D', 8, 0, 1);
    for (const char* key : keys) GetFieldByName(key)->SetKey(1);
    RebuildKeyList();
    m_bKeySupport = keySupport;
  }
  void AddType(char code, const char* name, const char* params) {
    auto* type = new CTypeData;
    type->m_cType = static_cast<BYTE>(code);
    type->m_strTypeName = name;
    type->m_strCreateParams = params;
    m_mapType.SetAt(code, type);
  }
};

struct StatementCase {
  std::vector<const char*> keys;
  int form;
  const char* connect;
  const char* columns;  // after "Create Table [goods]"
};

TEST(ODBCTableStatements, CreateStatementForms) {
  const char* plain = " ( [name] varchar(20),[price] numeric(10,2),[made] date";
  const StatementCase cases[] = {
      {{"name"}, 1, "", ",PRIMARY KEY ([name]))"},
      {{"name"}, 0, "", ",PRIMARY KEY [name])"},
      {{"name"}, 1, "DSN=fox;SourceType=DBC;", ",PRIMARY KEY [name] TAG primarykey )"},
      {{"name"}, 0, "DSN=fox;SourceType=dbc;", ",PRIMARY KEY [name] TAG primarykey )"},
      {{"name"}, 1, "DSN=fox;SourceType=DBC", ",PRIMARY KEY ([name]))"},  // no ";" after the value
      {{"name"}, 1, "DSN=fox;SourceType=DBF;", ",PRIMARY KEY ([name]))"},
      {{"name", "price"}, 1, "", ",PRIMARY KEY ([name],[price]))"},
      {{"name", "price"}, 0, "", ",PRIMARY KEY [name])"},
      {{"name", "price"}, 1, "SourceType=DBC;", ",PRIMARY KEY [name] TAG primarykey ,[price])"},
      {{}, 1, "", ")"},
  };
  for (const StatementCase& c : cases) {
    SCOPED_TRACE(std::string(c.connect) + " form " + std::to_string(c.form) + " keys " + std::to_string(c.keys.size()));
    CStatementODBC base("goods", c.keys);
    CODBC::s_pszConnectTypeForTest = c.connect;
    CString sql;
    EXPECT_TRUE(base.FormatCreateSQL(sql, c.form));
    CODBC::s_pszConnectTypeForTest = nullptr;
    EXPECT_EQ(std::string(sql), std::string("Create Table [goods]") + plain + c.columns);
  }
  // Without the key catalog's answer there is no key clause; names are
  // quoted with the quote doubled.
  CStatementODBC loose("a]b", {"name"}, FALSE);
  CString sql;
  ASSERT_TRUE(loose.FormatCreateSQL(sql, 1));
  EXPECT_EQ(std::string(sql), std::string("Create Table [a]]b]") + plain + ")");
  CStatementODBC keyed("goods", {"name", "price"});
  keyed.FormatIndexSQL(sql);
  EXPECT_STREQ(sql, "Create unique index [goods_KEY] on [goods]([name],[price])");
  keyed.FormatKeyName(sql);
  EXPECT_STREQ(sql, "goods_KEY");
  // A type the source has no name for.
  keyed.AddField("stamp", 'T', 14, 0, 1);
  EXPECT_FALSE(keyed.FormatCreateSQL(sql, 1));
  EXPECT_EQ(std::string(keyed.GetError()).rfind("本库不支持类型<", 0), 0u) << keyed.GetError();
}

TEST(ODBCTableStatements, SettingsAfterTheStatementAndTemporaryNames) {
  const struct {
    const char* sql;
    BOOL keyCatalog;
    std::vector<std::string> expect;
  } cases[] = {
      {"Create Table [t] ( [p] numeric(10,2))", TRUE, {"set arithabort off"}},
      {"Create Table [t] ( [p] NUMERIC(10,2))", FALSE, {}},
      {"Create Table [t] ( [p] decimal(10,2))", TRUE, {"set arithabort off"}},
      {"Create Table [t] ( [id] int identity)", FALSE, {"set identity_insert [t] on"}},
      {"Create Table [t] ( [id] int IDENTITY,[p] numeric(4))", TRUE, {"set identity_insert [t] on", "set arithabort off"}},
      {"Create Table [t] ( [n] varchar(4))", TRUE, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    CStringList out;
    CODBC::FormSettingStatements(c.sql, c.keyCatalog, "[t]", out);
    std::vector<std::string> got;
    for (POSITION pos = out.GetHeadPosition(); pos != nullptr;) got.emplace_back(out.GetNext(pos));
    EXPECT_EQ(got, c.expect);
  }
  CString name;
  CODBC::FormTempTableName(CLiTime(2003, 7, 9, 9, 5, 7), name);
  EXPECT_STREQ(name, "QB090507");
  CODBC::FormTempTableName(CLiTime(2003, 7, 9, 23, 59, 0), name);
  EXPECT_STREQ(name, "QB235900");
}

}  // namespace

namespace {

// The full-text text of an internal file in an ODBC base: the type comes
// from the file name another field of the record holds.
TEST(ODBCTableStatements, InternalFilesTakeTheirTypeFromTheNameField) {
  CStatementODBC base("docs", {"name"});
  base.AddField("fname", 'C', 40, 0, 1);
  base.AddField("body", 'R', 10, 0, 1);
  CFieldBase* body = base.GetFieldByName("body");
  body->SetInternFile(1);
  ASSERT_TRUE(body->SetInternFileNameField("fname"));
  const struct {
    const char* file;
    int result;
    const char* text;
  } cases[] = {
      {" report. TXT  ", 1, "plain words"},  // blanks and dots around the extension go
      {"notes.txt", 1, "plain words"},
      {"image.nosuchtype", 0, nullptr},  // no converter for it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CRecBase rec;
    base.InitRecord(rec);
    rec.ByName("fname").GetFirstValue()->SetData(c.file, static_cast<DWORD>(strlen(c.file)));
    CRDFieldContent* value = rec.ByName("body").GetFirstValue();
    value->SetData("plain words", 11);
    int size = 0, owned = 0;
    char* text = nullptr;
    EXPECT_EQ(value->GetTextIndexInfo(&base, &rec, size, text, owned, 0, nullptr), c.result);
    if (c.text != nullptr) EXPECT_EQ(std::string(text, size), c.text);
    if (owned) Mem_Free(text);
  }
}

}  // namespace
