// Expressions from typed words and the words of an expression.
#include "fulltext/search/ftrexpfuncs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row gives a line, a field list and an operator with the expected return value and text,
// including the failing lines, where the text is checked as well.
TEST(FtrExpFuncs, GetFtrExpTable) {
  struct Row {
    const char* line;
    const char* fields;
    const char* op;
    int result;
    const char* expression;
  } rows[] = {
      {"apple pear", nullptr, "OR", 1, "apple OR pear"},
      {"apple \"red pear\"", "2,3", nullptr, 1, "apple/FLD=2,3 AND \"red pear\"/FLD=2,3"},
      {"apple pear", "0,2", "AND", 1, "apple/FLD=2 AND/FIELD pear/FLD=2"},
      {"apple pear", "0", "OR", 1, "apple OR/FIELD pear"},
      {"  \"x y\"  pear \t", nullptr, nullptr, 1, "\"x y\"  pear"},
      {"  \t ", nullptr, nullptr, 0, ""},
      {"   ", "2", "OR", 0, ""},
      {"apple \"red pear", nullptr, "OR", 0, "apple"},
      // A quote after a backslash, and a quote behind the trail byte 0x5C of
      // a two-byte character.
      {"\"a\\\"b\"c d", nullptr, "OR", 1, "\"a\\\"b\" OR c OR d"},
      {"\"\x90\x5C\" d", nullptr, "OR", 1, "\"\x90\x5C\" OR d"},
      {"a\tb c", nullptr, "OR", 1, "a\tb OR c"},
      {"\r\napple\n", "4", "", 1, "apple\n/FLD=4"},  // a word runs to a space
  };
  for (const Row& row : rows) {
    // Starting from "old" shows that the text is replaced on each path, also when the call returns
    // 0.
    CString expression("old");
    EXPECT_EQ(GetFtrExp(row.line, expression, row.fields, row.op), row.result) << row.line;
    EXPECT_STREQ((const char*)expression, row.expression) << row.line;
  }
  // Pieces of any length.
  std::string word(3000, 'w');
  CString expression;
  ASSERT_EQ(GetFtrExp(("a " + word).c_str(), expression, "1", "OR"), 1);
  EXPECT_EQ(std::string((const char*)expression), "a/FLD=1 OR " + word + "/FLD=1");
}

// Covers operators, a field qualifier, a group and a phrase; the distance "x" is not a number, so
// the parse fails and no words come back.
TEST(FtrExpFuncs, GetSearchTermTable) {
  struct Row {
    const char* expression;
    const char* terms;
  } rows[] = {
      {"apple AND pear", "apple  pear  "},
      {"apple/FLD=200 OR (pear - plum)", "apple  pear  plum  "},
      {"\"red pear\"", "red pear  "},
      {"apple PRE/N=x pear", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const Row& row : rows) {
    CString terms("old");
    GetSearchTerm(row.expression, terms);
    // A null expression must not be streamed as a string, so the message names it instead.
    EXPECT_STREQ((const char*)terms, row.terms) << (row.expression ? row.expression : "(null)");
  }
}

}  // namespace
