// The database constants as pages see them, and the two search-expression
// helpers.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "script/bind/bindings.h"
#include "script/bind/qelmodules.h"
#include "script/engine/modules.h"
#include "script/lib/libtest.h"

namespace {

// The expected constants, family by family in registration order.
std::vector<std::pair<std::string, int32_t>> ExpectedConstants() {
  // Rows are gathered in one flat list because the test walks it side by side with the registered
  // table, index by index.
  std::vector<std::pair<std::string, int32_t>> all;
  // Each family gives its prefix once and its short names after it. The values are taken as 64-bit
  // numbers so that -2147483648LL can be written plainly, and are narrowed to the table's 32 bits
  // on the way in.
  auto add = [&](const char* prefix, std::vector<std::pair<const char*, int64_t>> rows) {
    for (auto& [name, value] : rows) all.emplace_back(std::string(prefix) + name, static_cast<int32_t>(value));
  };
  // The letter codes are written as decimal numbers, so the check does not lean on the same
  // character literals as the table: 'C' is 67, 'S' for TIME is 83, 'I' for INTEGER is 73.
  add("FTYPE_", {{"CHAR", 67},  {"NUM", 78},      {"FLOAT", 70},       {"DATE", 68},     {"TIME", 83},
                 {"LOGIC", 76}, {"MEMO", 77},     {"EXTERNFILE", 65},  {"EXPRESS", 69},  {"BINARY", 82},
                 {"TIMESTAMP", 84}, {"VARCHAR", 2}, {"LONGVARCHAR", 3}, {"DECIMAL", 4},  {"SMALLINT", 6},
                 {"INTEGER", 73}, {"REAL", 8},    {"DOUBLE", 66},      {"BIT", 11},      {"TINYINT", 12},
                 {"BIGINT", 13}, {"VARBINARY", 15}, {"LONGVARBINARY", 16}});
  // FLOAT and TYPE share the value 3, so a value cannot be turned back into one name. ADDRESS is
  // 12, the sum of ADDRESSLEVEL 4 and PREADDRESS 8.
  add("INDEXTYPE_", {{"NULL", 0}, {"CHAR", 1}, {"NUMBER", 2}, {"FLOAT", 3}, {"TYPE", 3}, {"ADDRESSLEVEL", 4},
                     {"PREADDRESS", 8}, {"ADDRESS", 12}});
  add("TEXTINDEX_", {{"POSITION", 64}, {"RECORD", 128}});
  // These follow the table's order and not the numeric one, for example PASSWORD 38 before NETWORK
  // 36. Sorting them by value would break the comparison by index.
  add("DBERROR_", {{"NULL", 0},          {"CONNECT", 34},     {"VERSION", 35},     {"USER", 37},
                   {"PASSWORD", 38},     {"NETWORK", 36},     {"RIGHT", 39},       {"ACCESSDENY", 40},
                   {"READONLY", 6},      {"NOFIELDS", 10},    {"CONFLICTFIELDNAME", 11},
                   {"FIELDNOTEXIST", 12}, {"RECNOTEXIST", 25}, {"NORESULT", 42},   {"RECALREADYEXIST", 26},
                   {"RDFIELDNULL", 17},  {"RDFIELDREP", 18},  {"INDEX", 32},       {"FILE", 8},
                   {"MEMORY", 9},        {"EOF", 27},         {"EXPRESSION", 41},  {"MODIFYBYOTHER", 33},
                   {"DSNNOTEXIST", 45},  {"ODBC", 49},        {"KEYNOTUNIQUE", 46}, {"NEEDKEY", 47},
                   {"INVALIDKEY", 48},   {"NOTREADY", 43},    {"NOTEXIST", 44},    {"CANCEL", 50},
                   {"NOTSUPPORT", 51},   {"UNKNOWN", 52}});
  // Powers of two, with 512 left out between ODBC 256 and AUTODEL 1024.
  add("DB_OPEN_", {{"READONLY", 1},      {"DENYREAD", 2},        {"DENYWRITE", 4},        {"DENYALL", 8},
                   {"CONVERT", 16},      {"NOEXT", 32},          {"DBF", 64},             {"QEF", 128},
                   {"ODBC", 256},        {"AUTODEL", 1024},      {"OPENALLINDEX", 2048},  {"TEXTINDEX_USEBUF", 4096},
                   {"QUERYOPENTABLE", 8192}, {"BACKSEARCH", 16384}, {"BACKBYREC", 32768}});
  add("SORT_", {{"CURNO", 1}, {"OLDNO", 2}, {"FIELD", 3}, {"LEVEL", 4}, {"CODE", 5}, {"DELETE", 6}, {"HITNUM", 7}});
  // One bit each, doubling from 1.
  const char* fieldFlags[] = {"COMPRESS", "INDEX",     "CODE",     "BROWSE",   "TEXTINDEX",  "AUTOCODE",
                              "SHOWCODE", "LEVELINDEX", "CODEINDEX", "ENCRYPT", "CHKPWD",     "MULTIVALUE",
                              "REPEAT",   "FIXLEN",    "HIDE",     "SINGLELINE", "CANNULL",   "KEY",
                              "AUTOINC",  "NOENTER",   "NOCASE",   "NOHTML",   "EXTERN_FILE", "INTERN_FILE"};
  // With 24 names the values run from 1 for COMPRESS to 8388608 (0x800000) for INTERN_FILE. The
  // order of the names alone sets their values, so a name inserted in the middle shifts all that
  // follow.
  int64_t bit = 1;
  for (const char* name : fieldFlags) {
    add("FIELD_FLAG_", {{name, bit}});
    bit *= 2;
  }
  // The bit 0x40 is unused between READBIN and MODIFYALL. MULTIADD is a combination, USEBUF 0x2000
  // with NOMERGEOPT 0x4000, and DIRECTLYMULTIADD adds DIRECTLY 0x1000 to make 0x7000.
  // NOMODIFYINDEX has only the sign bit set and so is negative as a 32-bit number.
  add("REC_FLAG_", {{"FLUSH", 0x1},
                    {"NOUNDEL", 0x2},
                    {"DELGET", 0x4},
                    {"READLOCK", 0x8},
                    {"WRITELOCK", 0x10},
                    {"READBIN", 0x20},
                    {"MODIFYALL", 0x80},
                    {"NOSETMODIFYFLAG", 0x100},
                    {"TEXTINDEX_FORCEMERGE", 0x200},
                    {"TEXTINDEX_FORCEOPT", 0x400},
                    {"TEXTINDEX_NOTADD", 0x800},
                    {"TEXTINDEX_DIRECTLY", 0x1000},
                    {"TEXTINDEX_USEBUF", 0x2000},
                    {"TEXTINDEX_NOMERGEOPT", 0x4000},
                    {"TEXTINDEX_MULTIADD", 0x6000},
                    {"TEXTINDEX_DIRECTLYMULTIADD", 0x7000},
                    {"MULTIQUERY_ALLRANGE", 0x8000},
                    {"NOMODIFYINDEX", -2147483648LL}});
  return all;
}

// Checks the table itself and also what a script environment holds after registration, so an error
// in a row and an error in defining it show up separately.
TEST(QelGlobalTest, ConstantsInOrderWithTheirValues) {
  const auto expected = ExpectedConstants();
  // Both sizes are asserted before the loop, because the loop indexes the two lists with one
  // counter and must not run past the shorter one.
  ASSERT_EQ(expected.size(), 130u);
  ASSERT_EQ(QELGlobalConstantCount, expected.size());
  ScriptEnvironment env;
  // All modules are registered, not just this one. As an earlier definition wins, a clash with
  // another module's name would show here as a wrong value or kind.
  RegisterAllModules(&env);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(QELGlobalConstants[i].name, expected[i].first) << i;
    const ScriptValue v = LookupVariable(expected[i].first, &env);
    // The kind is checked apart from the number, so a value stored as something other than an
    // integer fails even if it would convert to the right number.
    EXPECT_EQ(v.Kind(), VK_INTEGER) << expected[i].first;
    EXPECT_EQ(v.ToInteger(), expected[i].second) << expected[i].first;
  }
  // Pages read them in any case and compare with results.
  EXPECT_EQ(libtest::Show("", "rec_flag_nomodifyindex"), "Integer:-2147483648");
  // Comparisons in a script yield Integer 1 for true, which is why the expected text is not a word
  // such as true.
  EXPECT_EQ(libtest::Show("", "INDEXTYPE_TYPE == INDEXTYPE_FLOAT"), "Integer:1");
  EXPECT_EQ(libtest::Show("", "GetSearchTerm(\"\") == \"\" && DBERROR_NULL == 0"), "Integer:1");
}

// Covers a name taken by a plain variable before registration, once for a constant and once for a
// function.
TEST(QelGlobalTest, AnEarlierVariableKeepsItsValue) {
  ScriptEnvironment env;
  // Both variables have to be defined before RegisterQELGlobal runs, since the test is about which
  // definition came first.
  DefineVariable("DBERROR_FILE", ScriptValue("mine"), &env, true);
  DefineVariable("GetFtrExp", ScriptValue(int32_t(5)), &env, true);
  RegisterQELGlobal(&env);
  EXPECT_EQ(LookupVariable("DBERROR_FILE", &env).ToString(), "mine");
  EXPECT_EQ(LookupVariable("GetFtrExp", &env).ToInteger(), 5);
  // A taken name is skipped on its own and the rest of the table is still defined, as DBERROR_EOF
  // shows.
  EXPECT_EQ(LookupVariable("DBERROR_EOF", &env).ToInteger(), 27);
  RegisterQELGlobal(&env);  // a second time changes nothing
  EXPECT_EQ(LookupVariable("DBERROR_FILE", &env).ToString(), "mine");
}

TEST(QelGlobalTest, SearchExpressionHelpers) {
  // Expected texts are the kind, a colon and the value. With fields "2,3" each term carries
  // /FLD=2,3. In "0,,2" the 0 and the empty piece drop out of the list, the terms get /FLD=2 and
  // the operator becomes OR/FIELD. With "0" alone only the operator is marked. An empty operator
  // gives AND when there are fields and a mere space when there are none. A quoted phrase stays
  // one term and keeps its escaped quotes.
  const libtest::Row rows[] = {
      {"", "GetFtrExp(\"apple pear\", \"\", \"OR\")", "String:apple OR pear"},
      {"", "GetFtrExp(\"apple pear\", \"\", \"\")", "String:apple pear"},
      {"", "GetFtrExp(\"  apple pear \", Null, Null)", "String:apple pear"},
      {"", "GetFtrExp(\"apple pear\", \"TI\", \"\")", "String:apple/FLD=TI AND pear/FLD=TI"},
      {"", "GetFtrExp(\"apple \\\"red pear\\\"\", \"2,3\", \"OR\")",
       "String:apple/FLD=2,3 OR \"red pear\"/FLD=2,3"},
      {"", "GetFtrExp(\"apple pear\", \"0,,2\", \"OR\")", "String:apple/FLD=2 OR/FIELD pear/FLD=2"},
      {"", "GetFtrExp(\"apple pear\", \"0\", \"AND\")", "String:apple AND/FIELD pear"},
      {"", "GetFtrExp(\"\\\"a\\\\\\\"b\\\" c\", \"\", \"OR\")", "String:\"a\\\"b\" OR c"},
      {"", "GetFtrExp(\"apple \\\"red pear\", \"\", \"OR\")", "Null:"},
      {"", "GetFtrExp(\"   \", \"2\", \"OR\")", "Null:"},
      {"", "GetFtrExp(\"apple\", \"2\")", "Null:"},
      {"", "GetSearchTerm(\"apple AND pear\")", "String:apple  pear  "},
      {"", "GetSearchTerm(\"apple/FLD=2 OR (pear - plum)\")", "String:apple  pear  plum  "},
      {"", "GetSearchTerm(\"\\\"red pear\\\"\")", "String:red pear  "},
      {"", "GetSearchTerm(Null)", "String:"},
      {"", "GetSearchTerm(\"apple PRE/N=x pear\")", "String:"},
      {"", "GetSearchTerm()", "Null:"},
  };
  // The expression is printed with a failure, since one line checks all rows and the line number
  // would not tell them apart.
  for (const libtest::Row& row : rows) EXPECT_EQ(libtest::Show(row.setup, row.expression), row.expected) << row.expression;
}

}  // namespace
