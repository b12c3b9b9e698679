/*
 * Checks CCommaList against a table of texts, each with its expected count and items, including
 * GBK bytes and an open quote.
 */
#include "clients/ryn/commalist.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CommaList, SplitTable) {
  struct {
    const char* text;
    int count;
    std::vector<std::string> items;
  } cases[] = {
      {"a,b", 2, {"a", "b"}},
      {"a,,b", 3, {"a", "", "b"}},
      {"a,b,", 2, {"a", "b"}},
      {",a", 2, {"", "a"}},
      {"", 0, {}},
      {"a,\"x, y\",b", 3, {"a", "x, y", "b"}},
      {"a b", 1, {"ab"}},
      {"\"a,b", -1, {}},
      {"\"\"", 0, {}},
      {"\xD6\xD0,\xCE\xC4", 2, {"\xD6\xD0", "\xCE\xC4"}},
      {" name , \"1 2\"3 ", 2, {"name", "1 23"}},
  };
  for (const auto& c : cases) {
    CCommaList list;
    // Fills the list first, so items left over from an earlier Split would show up.
    list.Split("old,items,here");
    EXPECT_EQ(list.Split(c.text), c.count) << c.text;
    for (size_t i = 0; i < c.items.size(); ++i) EXPECT_EQ(list.GetItem((int)i), c.items[i]) << c.text;
    // One past the last expected item must read as empty; for the -1 row this is index 0.
    EXPECT_EQ(list.GetItem((int)c.items.size()), "") << c.text;
    EXPECT_EQ(list.GetItem(-1), "");
  }
}

}  // namespace
