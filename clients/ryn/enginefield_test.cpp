/*
 * Runs the two line parsers over tables of input and checks what the fields hold afterwards, on
 * failure as well as on success. A row of the engine field table passes through Parse, then
 * through the getters, the option list and the error text, so it pins down how much of a malformed
 * line stays readable. The other cases cover the state around a parse: what Reset clears, which
 * option indexes are refused, what Print writes and in which bytes the error texts are held.
 */
#include "clients/ryn/enginefield.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

typedef std::vector<std::pair<std::string, std::string>> OPTIONS;

// Collects the options through OptionCount and GetOpt, so the table rows also check that every
// index below the count is accepted. A refused index is reported without ending the loop.
OPTIONS OptionsOf(const CRYField& field) {
  OPTIONS options;
  CRYField::tagOptItem item;
  for (int i = 0; i < field.OptionCount(); ++i) {
    EXPECT_TRUE(field.GetOpt(i, item));
    options.emplace_back(item.Text, item.Value);
  }
  return options;
}

TEST(EngineField, ParseTable) {
  // The sixth comma is part of the prefix: what a row appends starts in the options, not in
  // DefaultValue.
  const std::string six = "A,B,1,T,X,D,";
  struct {
    std::string line;
    bool ok;
    int error;
    std::vector<std::string> items;  // Name, Alias, Visible, Text, Type, DefaultValue
    OPTIONS options;
  } cases[] = {
      {",,,,,,", true, 0, {"", "", "", "", "", ""}, {}},
      {",,,,,", true, 0, {"", "", "", "", "", ""}, {}},
      {",,,,", false, 1, {"", "", "", "", "", ""}, {}},
      {"", false, 1, {"", "", "", "", "", ""}, {}},
      {"A,B,1,T,X,D", true, 0, {"A", "B", "1", "T", "X", "D"}, {}},
      {six + "[x,1]|[y,2]", true, 0, {"A", "B", "1", "T", "X", "D"}, {{"x", "1"}, {"y", "2"}}},
      {six + "[x,1] [y,2]", true, 0, {"A", "B", "1", "T", "X", "D"}, {{"x", "1"}, {" y", "2"}}},
      {six + "[ x , 1 ]", true, 0, {"A", "B", "1", "T", "X", "D"}, {{" x ", " 1 "}}},
      {" A , B x ,1,\"T x, y\",X,\"\"", true, 0, {"A", "Bx", "1", "T x, y", "X", ""}, {}},
      {six + "[\"a,]|\",1]", true, 0, {"A", "B", "1", "T", "X", "D"}, {{"a,]|", "1"}}},
      {six + "[a|b,1]", true, 0, {"A", "B", "1", "T", "X", "D"}, {{"a|b", "1"}}},
      {six + "[a,1]tail", true, 0, {"A", "B", "1", "T", "X", "D"}, {{"a", "1"}}},
      {six + "[x]", false, 4, {"A", "B", "1", "T", "X", "D"}, {}},
      {six + "[x,1,2]", false, 5, {"A", "B", "1", "T", "X", "D"}, {}},
      {six + "x,[a,1]", false, 5, {"A", "B", "1", "T", "X", "D"}, {}},
      {six + "[x,1", false, 3, {"A", "B", "1", "T", "X", "D"}, {}},
      {six + "[a,1]]", false, 3, {"A", "B", "1", "T", "X", "D"}, {{"a", "1"}}},
      {six + "[a,[1]", false, 3, {"A", "B", "1", "T", "X", "D"}, {}},
      {six + "[a,1]|[b,2", false, 3, {"A", "B", "1", "T", "X", "D"}, {{"a", "1"}}},
      {six + "[a,1]\"", false, 2, {"A", "B", "1", "T", "X", "D"}, {{"a", "1"}}},
      {"A,B,\"1,T", false, 2, {"A", "B", "", "", "", ""}, {}},
      {"A,B,1", false, 1, {"A", "B", "", "", "", ""}, {}},
      // A GBK trail byte 0x5B is a "[" in the options unless quoted.
      {six + "[\xB1\x5B,1]", false, 3, {"A", "B", "1", "T", "X", "D"}, {}},
      {six + "[\"\xB1\x5B\",1]", true, 0, {"A", "B", "1", "T", "X", "D"}, {{"\xB1\x5B", "1"}}},
      {"\xB1\xEA\xCC\xE2,\xC3\xFB,0,t,char,\xD6\xD0", true, 0,
       {"\xB1\xEA\xCC\xE2", "\xC3\xFB", "0", "t", "char", "\xD6\xD0"}, {}},
  };
  // Indexed by the error number of the row, so the order has to follow the enum of CRYField, from
  // 0 for no error to 5 for a misplaced comma.
  const char* texts[] = {"正确", "参数信息不够", "引号不匹配", "方括号没有匹配", "可选项中的值数目不对", "非法出现的逗号"};
  for (const auto& c : cases) {
    CRYField field;
    // An option held before the parse must be gone afterwards, on the failing rows too; if Parse
    // did not reset first, it would turn up in the option comparison below.
    field.InsertOpt("stale", "x");
    EXPECT_EQ(field.Parse(c.line.c_str()), c.ok) << c.line;
    EXPECT_EQ(field.GetLastError(), texts[c.error]) << c.line;
    // The text of the Visible item has no getter, so the expected value fills its place and the
    // item is checked through IsVisible below. That check tells "0" from other texts, but not ""
    // from "1".
    std::vector<std::string> items = {field.GetName(), field.GetAlias(), c.items[2], field.GetText(),
                                      field.GetType(), field.GetDefaultValue()};
    EXPECT_EQ(items, c.items) << c.line;
    EXPECT_EQ(field.IsVisible(), c.items[2] != "0") << c.line;
    EXPECT_EQ(OptionsOf(field), c.options) << c.line;
    // The whole line is kept even where reading stopped early, blanks and quotes included.
    EXPECT_EQ(field.Format(), c.line);
  }
}

TEST(EngineField, ErrorTextIsGbk) {
  // The texts travel to scripts as they are: "参数信息不够" in GBK.
  CRYField field;
  // No comma at all gives error 1. Spelling the expected bytes out keeps this check independent of
  // the encoding in which this source is read.
  field.Parse("");
  EXPECT_EQ(field.GetLastError(), "\xB2\xCE\xCA\xFD\xD0\xC5\xCF\xA2\xB2\xBB\xB9\xBB");
}

TEST(EngineField, VisibleResetAndOptions) {
  CRYField field;
  // One object serves the whole list, so a Visible value left over from the previous line would
  // show.
  for (auto [visible, shown] : std::vector<std::pair<std::string, bool>>{{"1", true}, {"", true}, {"0", false},
                                                                        {"x", true}, {"00", true}}) {
    field.Parse(("A,B," + visible + ",T,X,D").c_str());
    EXPECT_EQ(field.IsVisible(), shown) << visible;
  }
  field.SetVisible(false);
  EXPECT_FALSE(field.IsVisible());
  field.SetVisible(true);
  EXPECT_TRUE(field.IsVisible());

  // "[a]" has no value and fails with error 4. Together with the option added next, this gives
  // Reset items, an option and an error code to clear.
  field.Parse("A,B,1,T,X,D,[a]");
  field.InsertOpt({"t", "v"});
  field.Reset();
  EXPECT_EQ(field.GetName() + field.GetDefaultValue(), "");
  EXPECT_EQ(field.OptionCount(), 0);
  EXPECT_EQ(field.GetLastError(), "正确");
  EXPECT_EQ(field.Format(), "A,B,1,T,X,D,[a]");

  field.InsertOpt("t1", "v1");
  // One option is held, so index 1 is just past the end; the preset text reveals a write by a
  // refused call.
  CRYField::tagOptItem out = {"keep", "keep"};
  EXPECT_FALSE(field.GetOpt(-1, out));
  EXPECT_FALSE(field.GetOpt(1, out));
  EXPECT_EQ(out.Text, "keep");
  EXPECT_TRUE(field.GetOpt(0, out));
  EXPECT_EQ(out.Value, "v1");
}

TEST(EngineField, Print) {
  CRYField field;
  // The alias is set here but missing from the expected output, because Print leaves it out.
  field.Parse("n,alias,0,t,ty,d,[a,1]|[b,2]");
  // GoogleTest allows one capture of the standard output at a time, so this one is closed by
  // GetCapturedStdout before the next begins.
  testing::internal::CaptureStdout();
  field.Print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Name: n\nVisible: 0\nText: t\nType: ty\nDefault Value: d\na, 1\nb, 2\n");
  CCommField common;
  common.Parse("n,t");
  testing::internal::CaptureStdout();
  common.Print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Name: n\nText: t\n");
}

TEST(CommField, ParseTable) {
  struct {
    const char* line;
    bool ok;
    int error;
    const char* name;
    const char* text;
  } cases[] = {
      {"title,\xB1\xEA\xCC\xE2", true, 0, "title", "\xB1\xEA\xCC\xE2"},
      {" a b , c ", true, 0, "ab", "c"},
      {"a,\"b, c\"", true, 0, "a", "b, c"},
      {"a,b,\"open", true, 0, "a", "b"},  // nothing after the second comma is read
      {"a,b,c,d", true, 0, "a", "b"},
      {"a,", true, 0, "a", ""},
      {"title", false, 1, "title", ""},
      {"", false, 1, "", ""},
      {"\"a,b", false, 2, "", ""},
      {"a,\"b", false, 2, "a", ""},
  };
  const char* texts[] = {"正确", "参数信息不够", "引号不匹配"};
  for (const auto& c : cases) {
    CCommField field;
    // Rows that stop before the second item expect an empty text, which holds only if Parse clears
    // this one.
    field.SetText("stale");
    EXPECT_EQ(field.Parse(c.line), c.ok) << c.line;
    EXPECT_EQ(field.GetName(), c.name) << c.line;
    EXPECT_EQ(field.GetText(), c.text) << c.line;
    EXPECT_EQ(field.GetLastError(), texts[c.error]) << c.line;
    EXPECT_EQ(field.Format(), c.line);
  }
  CCommField field;
  // A line without a comma fails with error 1, so the return to the no-error text below is the
  // work of Reset.
  field.Parse("x");
  field.Reset();
  EXPECT_EQ(field.GetName(), "");
  EXPECT_EQ(field.GetLastError(), "正确");
  EXPECT_EQ(field.Format(), "x");
}

}  // namespace
