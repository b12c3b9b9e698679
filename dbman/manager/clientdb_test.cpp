// The handle's choice of base kind, shared by local and remote opens and
// creates: mode bits before the extension, and when an open makes a result.
#include "dbman/manager/clientdb.h"

#include <gtest/gtest.h>

namespace {

TEST(ClientDBKind, ModeBitsBeforeTheExtension) {
  const DWORD DBF = CLIENT_OPEN_DBF, QEF = CLIENT_OPEN_QEF, ODBC = CLIENT_OPEN_ODBC, TEXT = CLIENT_OPEN_TEXT;
  struct Case {
    const char* path;
    DWORD mode;
    bool create;
    CClientDB::BaseKind kind;
    bool native;  // OpensNativeBase (an open, never a create)
  } cases[] = {
      {"/d/a.dbf", 0, false, CClientDB::BASE_DBF, false},
      {"/d/a.ODI", 0, false, CClientDB::BASE_ODBC, false},
      {"/d/a.Qef", 0, false, CClientDB::BASE_QEF, true},
      {"/d/a.txt", 0, false, CClientDB::BASE_TEXT, false},
      {"/d/a.tab", 0, false, CClientDB::BASE_NONE, false},
      {"/d/a.tab", 0, true, CClientDB::BASE_TEXT, false},
      {"/d/a.doc", 0, false, CClientDB::BASE_NONE, false},
      {"/d/a", 0, false, CClientDB::BASE_NONE, false},
      {nullptr, 0, false, CClientDB::BASE_NONE, false},
      {"/d.qef/a", 0, false, CClientDB::BASE_NONE, false},   // a dot of a folder
      {"d.qef\\a", 0, false, CClientDB::BASE_NONE, false},   // either separator
      {"/d/a.qef.dbf", 0, false, CClientDB::BASE_DBF, false},  // the last dot
      // A kind bit wins over the extension, in the order dBase, ODBC,
      // native, text.
      {"/d/a.QEF", DBF, false, CClientDB::BASE_DBF, false},
      {"/d/a.QEF", ODBC, false, CClientDB::BASE_ODBC, false},
      {"/d/a.DBF", QEF, false, CClientDB::BASE_QEF, true},
      {"/d/a.QEF", TEXT, false, CClientDB::BASE_TEXT, false},
      {"/d/a", DBF | QEF, false, CClientDB::BASE_DBF, false},
      {"/d/a", ODBC | QEF, false, CClientDB::BASE_ODBC, false},
      {"/d/a", QEF | TEXT, false, CClientDB::BASE_QEF, true},
      {nullptr, QEF, false, CClientDB::BASE_QEF, true},
      // Bits outside the kinds leave the extension to choose.
      {"/d/a.QEF", CLIENT_OPEN_NOSTATE | CLIENT_OPEN_TEXTKIND2, false, CClientDB::BASE_QEF, true},
      {"/d/a.TAB", CLIENT_OPEN_TEXTKIND2, true, CClientDB::BASE_TEXT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.path ? c.path : "(null)") << " mode " << c.mode << " create " << c.create);
    EXPECT_EQ(CClientDB::KindOf(c.path, c.mode, c.create), c.kind);
    if (!c.create) {
      EXPECT_EQ(CClientDB::OpensNativeBase(c.path, c.mode), c.native);
    }
  }
}

TEST(ClientDBKind, WhichOpensMakeAResult) {
  struct Case {
    CClientDB::BaseKind kind;
    const char* fields;
    const char* expression;
    bool query;
  } cases[] = {
      // dBase and ODBC: any field list or expression, even an empty one.
      {CClientDB::BASE_DBF, nullptr, nullptr, false},
      {CClientDB::BASE_DBF, "a", nullptr, true},
      {CClientDB::BASE_DBF, nullptr, "", true},
      {CClientDB::BASE_ODBC, "", nullptr, true},
      {CClientDB::BASE_ODBC, nullptr, "a=1", true},
      // Native: only an expression that is not empty.
      {CClientDB::BASE_QEF, "a", nullptr, false},
      {CClientDB::BASE_QEF, nullptr, "", false},
      {CClientDB::BASE_QEF, nullptr, "a=1", true},
      // Text tables and unknown kinds never.
      {CClientDB::BASE_TEXT, "a", "a=1", false},
      {CClientDB::BASE_NONE, "a", "a=1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " fields " << (c.fields ? c.fields : "(null)")
                                    << " expression " << (c.expression ? c.expression : "(null)"));
    EXPECT_EQ(CClientDB::OpensQuery(c.kind, c.fields, c.expression), c.query);
  }
}

}  // namespace
