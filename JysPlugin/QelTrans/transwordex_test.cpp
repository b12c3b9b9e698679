// Multi-dictionary linking: the scan's choices between a dictionary and the
// word list, the list's phrases, tags, and the converted result.
#include "JysPlugin/QelTrans/transwordex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "script/bind/linkdict/wordtrie.h"

namespace {

const std::string LINK = "<a href=\"%s\">%s</a>";
const std::string SEVERAL = "<a href=\"redirect.jys?%s\">%s</a>";
const std::string MARK = "<font color=red>%s</font>";

void Add(LinkDictionary& dictionary, const char* word, const std::vector<std::string>& links) {
  auto* node = static_cast<LinkDictionary*>(dictionary.Insert(word, 0));
  ASSERT_NE(node, nullptr);
  for (const std::string& link : links) node->AddLink(link);
}

TEST(TransWordExTest, ScanTable) {
  LinkDictionary dictionary;
  Add(dictionary, "中国", {"a.htm"});
  Add(dictionary, "ab", {"x.htm"});
  Add(dictionary, "人民", {"p.htm", "q.htm", "p.htm"});
  Add(dictionary, "空", {""});
  struct Case {
    const char* text;
    const char* words;
    int32_t flags;
    const char* expected;
  };
  const Case cases[] = {
      {"中国人民", "中国人", 0x10, "<font color=red>中国人</font>民"},
      {"人民", "", 0x10, "<a href=\"redirect.jys?name=%C8%CB%C3%F1&url=p%2Ehtm&url=q%2Ehtm\">人民</a>"},
      {"中国队", "中国人", 0x10, "<a href=\"a.htm\">中国</a>队"},
      {"中国", "中国", 0x10, "<a href=\"a.htm\">中国</a>"},        // ties go to the dictionary
      {"中国", "中国", 0x00, "<font color=red>中国</font>"},       // no dictionary without 0x10
      {"abcd", "", 0x10, "<a href=\"x.htm\">ab</a>cd"},            // no whole-word rule for the dictionary
      {"abcd", "abc", 0x10, "abcd"},                               // the longer list word is refused
      {"xabc abcd abc", "abc", 0, "xabc abcd <font color=red>abc</font>"},
      {"xabc abcd abc", "abc*", 0, "xabc <font color=red>abcd</font> <font color=red>abc</font>"},
      {"hello world foo hello", "\"hello world\" foo", 0,
       "<font color=red>hello world</font> <font color=red>foo</font> hello"},
      {"ab cd, ef gh", "\"ab cd\"\"ef gh\"", 0, "<font color=red>ab cd</font>, <font color=red>ef gh</font>"},
      {"<img alt=中国>中国", "", 0x10, "<img alt=中国><a href=\"a.htm\">中国</a>"},
      {"<img alt=中国>", "", 0x210, "<img alt=<a href=\"a.htm\">中国</a>>"},
      {"空", "", 0x10, "<a href=\"空\">空</a>"},  // an empty path gives the word twice
      {"", "中国", 0x10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LinkTextEx(c.text, &dictionary, c.words, c.flags, LINK, SEVERAL, MARK), c.expected);
  }
}

TEST(TransWordExTest, ExportConvertsAndReadsDefaults) {
  struct Case {
    int32_t flags;
    const char* expected;
  };
  // 中国 in GB2312 is D6D0 B9FA, in Big5 A4A4 B0EA; ASCII markup stays.
  const Case cases[] = {
      {0, "<b><font color=red>\xD6\xD0\xB9\xFA</font></b>"},
      {0x100, "<b><font color=red>\xA4\xA4\xB0\xEA</font></b>"},
      {0x180, "<b><font color=red>\xD6\xD0\xB9\xFA</font></b>"},  // both bits: no conversion
  };
  for (const Case& c : cases) {
    char* out = TransWordEx("<b>中国</b>", "中国", c.flags, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), c.expected);
    std::free(out);
  }
  // A name or id that no dictionary of the list has: highlighting only.
  char* out = TransWordEx("中国", "中国", 0x10, "DictId=-7&DictName=none", nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(out), "<font color=red>中国</font>");
  std::free(out);
}

TEST(TransWordExTest, LongPiecesAndHostileFormats) {
  LinkDictionary dictionary;
  const std::string path(3000, 'p');
  Add(dictionary, "中国", {path});
  const std::string word(1500, 'w');
  const std::string text = "中国 " + word;
  const std::string out = LinkTextEx(text, &dictionary, word, 0x10, "%n%s%d%s%s", SEVERAL, "%s%s%x");
  EXPECT_EQ(out, "%n" + path + "%d中国 " + word + "%x");
}

}  // namespace
