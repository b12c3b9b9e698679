// Reading names as written in SQL and the table a SELECT reads: what decides
// whether a recordset can build its own statements, and over which table.
#include "platform/odbc/sqlnames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Joined(const std::vector<CString>& parts) {
  std::string out;
  for (const CString& p : parts) out += std::string(p.GetString()) + "|";
  return out;
}

TEST(SqlNamesTest, TableOfASelect) {
  struct Case {
    const char* sql;
    const char* parts;
  } cases[] = {
      {"select * from people", "people|"},
      {"SELECT a, b FROM [o\"dd]]t] WHERE a = 1", "o\"dd]t|"},
      {"select a from \"x\"\"y\" order by a", "x\"y|"},
      {"select a from dbo.orders o where o.a > 0", "dbo|orders|"},
      {"select a from owner.[my table] as t", "owner|my table|"},
      {"select 'from nowhere' as x from t", "t|"},  // FROM inside a literal is text
      {"select a from t1, t2", ""},
      {"select a from t1 join t2 on t1.a = t2.a", ""},
      {"select a from t1 x inner join t2 y on x.a = y.a", ""},
      {"select a from (select a from t) x", ""},
      {"with x as (select a from t) select a from x", ""},
      {"select 1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Joined(qelodbc::ParseTable(c.sql)), c.parts) << c.sql;
}

TEST(SqlNamesTest, UnquoteAndBlanks) {
  EXPECT_EQ(qelodbc::Unquote("[a]]b]"), CString("a]b"));
  EXPECT_EQ(qelodbc::Unquote("\"a\"\"b\""), CString("a\"b"));
  EXPECT_EQ(qelodbc::Unquote("plain"), CString("plain"));
  EXPECT_TRUE(qelodbc::HasBareBlank("select * from t"));
  EXPECT_FALSE(qelodbc::HasBareBlank("[my table]"));
  EXPECT_FALSE(qelodbc::HasBareBlank("o\"dd]t"));
  int pos = 0;
  CString part;
  EXPECT_FALSE(qelodbc::ReadNamePart("[unclosed", pos, part));
}

}  // namespace
