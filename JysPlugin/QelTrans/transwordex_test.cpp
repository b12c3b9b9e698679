// Multi-dictionary linking: the scan's choices between a dictionary and the
// word list, the list's phrases, tags, and the converted result.
#include "JysPlugin/QelTrans/transwordex.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    EXPECT_EQ(LinkTextEx(c.text, &dictionary, c.words, c.flags, "", LINK, SEVERAL, MARK), c.expected);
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
  const std::string out = LinkTextEx(text, &dictionary, word, 0x10, "", "%n%s%d%s%s", SEVERAL, "%s%s%x");
  EXPECT_EQ(out, "%n" + path + "%d中国 " + word + "%x");
}

// Occurrence i_c of a word, from the anchor format with the labels given.
std::string Anchor(int i, int c, const std::string& word, const std::string& prev = "前一个",
                   const std::string& next = "后一个") {
  const std::string name = "QEL" + std::to_string(i) + "_";
  return "<a name=" + name + std::to_string(c) + "></a><a href=#" + name + std::to_string(c - 1) + ">" + prev +
         "</a><font color=red>" + word + "</font><a href=#" + name + std::to_string(c + 1) + ">" + next + "</a>";
}

TEST(TransWordExTest, AnchorsNumberOccurrences) {
  const auto run = [](const char* text, const char* words, int32_t flags, const char* params) {
    return LinkTextEx(text, nullptr, words, flags, params, LINK, SEVERAL, MARK);
  };
  const std::string first = Anchor(0, 0, "abc") + " x " + Anchor(0, 1, "abc") + " " + Anchor(1, 0, "def");
  EXPECT_EQ(run("abc x abc def", "abc def", 0x40, ""), "<!2,1>" + first);
  EXPECT_EQ(run("abc x abc def", "abc def", 0x40, "StartTag=<!2,1>"),
            "<!4,2>" + Anchor(0, 2, "abc") + " x " + Anchor(0, 3, "abc") + " " + Anchor(1, 1, "def"));
  EXPECT_EQ(run("abc", "abc def", 0x40, "Prev=up&Next=down"), "<!1,0>" + Anchor(0, 0, "abc", "up", "down"));
  EXPECT_EQ(run("zzz", "a bc de", 0x40, ""), "<!0,0,0>zzz");  // 'a' is not counted
  EXPECT_EQ(run("de", "a bc de", 0x40, ""), "<!0,1,0>" + Anchor(1, 0, "de"));
  EXPECT_EQ(run("xab ab", "xab ab", 0x40, ""), "<!2,0>" + Anchor(0, 0, "xab") + " " + Anchor(0, 1, "ab"));
  EXPECT_EQ(run("", "abc", 0x40, ""), "<!0>");
  // A quoted phrase is no longer in the list: highlighted, not anchored.
  EXPECT_EQ(run("ab cd", "\"ab cd\"", 0x40, ""), "<!0><font color=red>ab cd</font>");
  // The closing pass: first and last links become labels.
  std::string closed = first;
  const auto replace = [&closed](const std::string& from, const std::string& to) {
    const size_t at = closed.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    closed.replace(at, from.size(), to);
  };
  replace("<a href=#QEL0_-1>前一个</a>", "前一个");
  replace("<a href=#QEL1_-1>前一个</a>", "前一个");
  replace("<a href=#QEL1_1>后一个</a>", "后一个");
  EXPECT_EQ(run(first.c_str(), "abc def", 0x40, "EndTag=<!3,1>"), closed);
  // Line summary mode turns anchors off.
  EXPECT_EQ(run("abc", "abc", 0x60, ""), "<font color=red>abc</font>");
}

TEST(TransWordExTest, MarkersOutOfRangeAreHeld) {
  std::string words;
  for (int i = 0; i < 300; ++i) words += "w" + std::to_string(i) + " ";
  std::string marker = "StartTag=<!";
  for (int i = 0; i < 10000; ++i) marker += i == 256 ? "99999999999999999999," : "-5,";
  marker += ">";
  const std::string out = LinkTextEx("w0 w254 w255 w299", nullptr, words, 0x40, marker, LINK, SEVERAL, MARK);
  // Slot 254 is the last one: w255 and w299 are highlighted without anchors.
  EXPECT_NE(out.find("<a name=QEL254_-5></a>"), std::string::npos);
  EXPECT_NE(out.find(" <font color=red>w255</font> <font color=red>w299</font>"), std::string::npos);
  const std::string head = out.substr(0, out.find('>') + 1);
  EXPECT_EQ(head.substr(0, 8), "<!-4,-5,");
  EXPECT_EQ(std::count(head.begin(), head.end(), ','), 254);
  // A counter at the top of the range stays there.
  const std::string top = LinkTextEx("a1 a1", nullptr, "a1", 0x40, "StartTag=<!2147483647>", LINK, SEVERAL, MARK);
  EXPECT_EQ(top.substr(0, 13), "<!2147483647>");
  EXPECT_NE(top.find("QEL0_2147483648"), std::string::npos);
}

TEST(TransWordExTest, ExportSkipsConversionWhenClosing) {
  // The closing pass hands the text back as it is, even with 0x100.
  const char* text = "\xD6\xD0<a href=#QEL0_-1>x</a>";
  char* out = TransWordEx(text, "ab", 0x140, "EndTag=<!1>", nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(out), "\xD6\xD0前一个");
  std::free(out);
  out = TransWordEx("中国", "中国", 0x140, "Prev=a&Next=b", nullptr, nullptr, nullptr);
  // The marker is ASCII: unchanged by the conversion behind it.
  EXPECT_EQ(std::string(out).substr(0, 4), "<!1>");
  EXPECT_NE(std::string(out).find("\xA4\xA4\xB0\xEA"), std::string::npos);
  std::free(out);
}

}  // namespace
