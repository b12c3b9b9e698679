// String-list copying, appending, searching and multi-value splitting.
#include "dbcore/util/strlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Flattens the list from head to tail, so one comparison checks content, order and count together.
std::vector<std::string> Items(const CStringList& list) {
  std::vector<std::string> out;
  for (POSITION pos = list.GetHeadPosition(); pos;) out.push_back(list.GetNext(pos).ToStd());
  return out;
}

// An empty subclass is enough, because the list stores pointers and the test compares addresses.
class CNamed : public CObject {};

}  // namespace

TEST(StrListTest, CopyAppendAndSearch) {
  CStringList source, target;
  source.AddTail(CString("a"));
  source.AddTail(CString("B"));
  source.AddTail(CString("a"));
  // This entry must be gone after the copy, which shows that copying replaces and does not append.
  target.AddTail(CString("old"));
  CopyStringList(target, source);
  EXPECT_EQ(Items(target), (std::vector<std::string>{"a", "B", "a"}));
  CopyStringList(target, target);  // onto itself: unchanged
  EXPECT_EQ(Items(target), (std::vector<std::string>{"a", "B", "a"}));

  // "a" stands at 0 and 2; the result 0 shows that the first match wins.
  EXPECT_EQ(SearchString(source, "a", 0), 0);
  EXPECT_EQ(SearchString(source, "b", 0), -1);
  EXPECT_EQ(SearchString(source, "b", 1), 1);
  EXPECT_EQ(SearchString(source, nullptr, 0), -1);

  // Declared before the lists, so the objects outlive the pointers stored in them.
  CNamed one, two;
  CObList first, second;
  first.AddTail(&one);
  second.AddTail(&two);
  AppendList(first, second);
  ASSERT_EQ(first.GetCount(), 2);
  EXPECT_EQ(first.GetTail(), &two);  // the same object, not a copy
  // Two entries become four; a walk that followed the growing list would never reach its end.
  AppendList(first, first);
  EXPECT_EQ(first.GetCount(), 4);
}

TEST(StrListTest, SplitMultiValueTable) {
  struct Case {
    const char* text;
    int length;
    std::vector<std::string> want;
  } cases[] = {
      {"a;b,,c;a", -1, {"a", "b", "c"}},  // empty pieces and duplicates dropped
      {"a;b;c", 3, {"a", "b"}},           // only the first three bytes
      {"a;b;c", 0, {}},
      {";;", -1, {}},
      {"\xC4\xEA;\xD4\xC2", -1, {"\xC4\xEA", "\xD4\xC2"}},
  };
  for (const Case& c : cases) {
    CStringList list;
    SplitMultiValue(list, ";,", c.text, c.length);
    EXPECT_EQ(Items(list), c.want) << c.text << " / " << c.length;
  }
  CStringList list;
  list.AddTail(CString("b"));
  // "a" goes behind the "b" that was there first, and the "b" of the text is dropped as a
  // duplicate.
  SplitMultiValue(list, ";", "a;b", -1);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"b", "a"}));
}
