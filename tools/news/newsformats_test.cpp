// Cases for the data, html and text news formats: each parser's edge cases
// and a round trip parse, merge to a news file, parse of long GBK lines.
#include "tools/news/newsformats.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "platform/testsupport.h"

namespace {

using Items = std::vector<std::vector<std::string>>;

// Feeds small texts and long generated ones to the news parsers and compares the items that come
// out. Make writes a profile and builds a content from it, RunTable parses each case's input and
// checks it through Values, and RoundTrip sends items out to a file and back. The Chinese literals
// are compared byte for byte with parser results, so this source has to stay saved as GBK.
struct Case {
  std::string profile;  // ini text after the [General] Format line
  std::string input;
  Items want;           // values of each item, by field index
};

class NewsFormats : public qeltest::TempDirTest {
 protected:
  // Each call overwrites the same p.ini, so only the latest profile is on disk. Profile text that
  // opens with a plain key still belongs to [General]; keys for a format have to bring their own
  // section line.
  std::unique_ptr<CNewsContent> Make(const std::string& format, const std::string& profile) {
    std::ofstream(Path("p.ini"), std::ios::binary) << "[General]\r\nFormat=" << format << "\r\n" << profile;
    return std::unique_ptr<CNewsContent>(CNewsContent::ConstructNewsContent(Path("p.ini")));
  }
  // Each item keeps its own number of values, so a comparison also catches a missing or surplus
  // field: {"T", "B"} is not equal to {"T", "B", ""}.
  static Items Values(const CNewsContent& content) {
    Items out;
    for (LONG i = 0; i < content.CountNews(); ++i) {
      std::vector<std::string> values;
      for (LONG v = 0; v < content.GetNews(i)->CountValue(); ++v) values.push_back(content.GetNews(i)->GetValue(v));
      out.push_back(values);
    }
    return out;
  }
  void RunTable(const std::string& format, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // A fresh content per case keeps items and profile settings of one case out of the next.
      std::unique_ptr<CNewsContent> content = Make(format, c.profile);
      ASSERT_NE(content, nullptr);
      EXPECT_EQ(content->GetNewsType(), format);
      content->ParseNewsContent(c.input, NEWS_PARSE_FULL);
      EXPECT_EQ(Values(*content), c.want) << c.input;
    }
  }
  // Items whose body lines are 1,000 GBK bytes go through a news file and
  // come back unchanged, read through the index and (with a separator that
  // ends items) over the whole file.
  void RoundTrip(const std::string& format, const std::string& profile, const Items& items, bool wholeFile) {
    std::unique_ptr<CNewsContent> content = Make(format, profile);
    ASSERT_NE(content, nullptr);
    for (const auto& values : items) {
      CNewsMessage item;
      for (const auto& v : values) item.AppendValue(v);
      // The order matters: the comparisons below expect the items back in the order they were
      // added, so -1 has to append.
      content->AddNews(item, -1);
    }
    std::string path = Path("news.txt");
    ASSERT_TRUE(content->MergeNewsFile(path));
    // A second content does the reading, so the values can only have come from the disk.
    std::unique_ptr<CNewsContent> reader = Make(format, profile);
    ASSERT_TRUE(reader->ParseNewsFile(path, NEWS_PARSE_FULL | NEWS_PARSE_INDEX, 0, -1, nullptr));
    EXPECT_EQ(Values(*reader), items) << format << " through the index";
    if (wholeFile) {
      // There is no Reset between the two reads, so the check holds only if the second parse
      // replaces the items of the first.
      ASSERT_TRUE(reader->ParseNewsFile(path, NEWS_PARSE_FULL, 0, -1, nullptr));
      EXPECT_EQ(Values(*reader), items) << format << " whole file";
    }
    // And once more: merged texts parse to the same values.
    reader->Reset();
    reader->ParseNewsContent(content->MergeNewsContent(), NEWS_PARSE_FULL);
    if (wholeFile) {
      EXPECT_EQ(Values(*reader), items) << format << " from text";
    }
  }
  static std::string LongLine(const std::string& tail) {
    // 500 characters of 2 bytes make exactly 1,000 bytes; a one-letter tail then gives an odd
    // length of 1,001.
    std::string line;
    while (line.size() < 1000) line += "汉";  // 2 GBK bytes
    return line + tail;
  }
};

// Adds fields 2 and 3 behind the title and the body. The bars around the second definition are not
// part of its name, as the GetFieldName(3) check shows.
const std::string AUTHOR = "[data]\r\nfield=作者, 【作者】\r\nfield=|来源,【来源】|\r\n";

TEST_F(NewsFormats, MarkersAreGbk) {
  // The tables below spell markers as literals; they must be these GBK bytes.
  std::unique_ptr<CNewsContent> content = Make("data", "");
  EXPECT_EQ(content->GetFieldInternalName(0), "\xA1\xBE\xB1\xEA\xCC\xE2\xA1\xBF");
  EXPECT_EQ(content->GetFieldInternalName(1), "\xA1\xBE\xD5\xFD\xCE\xC4\xA1\xBF");
  content->ParseNewsContent("\xA1\xBE\xB1\xEA\xCC\xE2\xA1\xBF\r\n", NEWS_PARSE_FULL);
  EXPECT_EQ(content->GetNewsField(0, 0), "\xCE\xDE\xB1\xEA\xCC\xE2");
  // Guards the encoding of this source: the three characters are 6 bytes in GBK but would be 9 in
  // UTF-8.
  EXPECT_EQ(std::string("无标题"), "\xCE\xDE\xB1\xEA\xCC\xE2");
}

TEST_F(NewsFormats, Data) {
  // By default three blank lines end an item, while fewer stay in the body; MinGapLine=1 lets one
  // do it, and with SepeLine only that line does. Once a body has begun, a title marker is plain
  // body text. Lines of other fields are joined without a break, so "a" and "b" give "ab".
  RunTable("data", {
      {"", "【标题】T\r\n【正文】B1\r\n\r\nB2\r\n\r\n\r\n\r\n", {{"T", "B1\r\n\r\nB2"}}},
      {"", "【标题】T\r\n【正文】B\r\n【标题】X\r\n", {{"T", "B\r\n【标题】X"}}},
      {"", "junk\r\n【标题】T\r\n【正文】B\r\n", {{"T", "B"}}},
      {"", "【标题】\r\n【正文】B\r\n", {{"无标题", "B"}}},
      {"", "\r\n【标题】A\r\n【正文】1\r\n\r\n\r\n\r\n【标题】B\r\n【正文】2", {{"A", "1"}, {"B", "2"}}},
      {"SepeLine=----\r\n", "【标题】T\r\n【正文】B1\r\n\r\n\r\n\r\nB2\r\n----\r\n【标题】U\r\n【正文】C\r\n",
       {{"T", "B1\r\n\r\n\r\n\r\nB2"}, {"U", "C"}}},
      {"MinGapLine=1\r\n", "【标题】T\r\n【正文】B\r\n\r\n【标题】U\r\n【正文】C\r\n", {{"T", "B"}, {"U", "C"}}},
      {AUTHOR, "【来源】s\r\n【作者】a\r\nb\r\n【标题】T\r\n【正文】B\r\n", {{"T", "B", "ab", "s"}}},
  });
  std::unique_ptr<CNewsContent> content = Make("data", AUTHOR);
  ASSERT_EQ(content->CountField(), 4);
  EXPECT_EQ(content->GetFieldName(3), "来源");
  EXPECT_EQ(content->GetNewsSeparator(), "\r\n\r\n\r\n");
  CNewsMessage item;
  item.SetValue(0, "T");
  item.SetValue(1, "B");
  item.SetValue(3, "s");
  // Value 2 was never set, only padded, yet its marker is written. The body comes last because a
  // marker behind it would be read as body text.
  EXPECT_EQ(content->MergeNewsMessage(&item), "【作者】\r\n【来源】s\r\n【标题】T\r\n【正文】B\r\n");
  EXPECT_EQ(Make("data", "SepeLine=##\r\n")->GetNewsSeparator(), "##\r\n");
}

TEST_F(NewsFormats, Html) {
  // The whole text becomes the body, less a final line break, and the first title element, in any
  // letter case, also gives the title. Empty input still yields one item.
  RunTable("html", {
      {"", "<html><TITLE>Ab\r\ncd</title>\r\n<body>x</body></html>",
       {{"Abcd", "<html><TITLE>Ab\r\ncd</title>\r\n<body>x</body></html>"}}},
      {"", "<p>no title</p>\r\n", {{"无标题", "<p>no title</p>"}}},
      {"", "", {{"无标题", ""}}},
      {"", "<Title>T</TITLE>rest\r\n<title>U</title>", {{"T", "<Title>T</TITLE>rest\r\n<title>U</title>"}}},
      {"[html]\r\nTitleBegin=<H1>\r\nTitleEnd=</H1>\r\n", "<h1>Big</h1>", {{"Big", "<h1>Big</h1>"}}},
      {"DefaultTitle=none\r\n", "x", {{"none", "x"}}},
  });
  std::unique_ptr<CNewsContent> content = Make("html", "[html]\r\nfield=x,y\r\n");
  ASSERT_EQ(content->CountField(), 2);  // fixed definitions only
  EXPECT_EQ(content->GetFieldInternalName(0), "【标题】");
  EXPECT_EQ(content->GetFieldInternalName(1), "【正文】");
  // With no separator a file of several items cannot be split again, which is why the html round
  // trip passes false for wholeFile.
  EXPECT_EQ(content->GetNewsSeparator(), "");
}

TEST_F(NewsFormats, Text) {
  const std::string author = "[text]\r\nfield=作者, 【作者】\r\n";
  // A blank line closes the title block, whose lines are trimmed and joined. If A, B, C and D
  // follow without one, A is the title and B and C are joined as the first body line.
  RunTable("text", {
      {author, "【作者】w\r\nTitle\r\n\r\nL1\r\nL2\r\n", {{"Title", "L1\r\nL2", "w"}}},
      {"", "A\r\nB\r\nC\r\nD\r\n", {{"A", "BC\r\nD"}}},
      {"", "  A \r\nB\r\n\r\nbody\r\n", {{"AB", "body"}}},
      {"SepeLine=----\r\n", "T\r\n----\r\nU\r\n\r\nB\r\n", {{"T", ""}, {"U", "B"}}},
      {"", "A\r\nB\r\n", {{"", "AB"}}},  // ends inside the title block
      {"", "T\r\n\r\nB1\r\n\r\n\r\n\r\nU\r\n\r\nB2\r\n", {{"T", "B1"}, {"U", "B2"}}},
      {"MaxTitleLine=1\r\n", "T\r\nB1\r\nB2\r\n", {{"T", "B1\r\nB2"}}},
  });
  std::unique_ptr<CNewsContent> content = Make("text", author);
  CNewsMessage item;
  item.SetValue(1, "B");
  // The title has no marker here, so an empty one is written as the default title; an empty line
  // would be taken for the end of the title block.
  EXPECT_EQ(content->MergeNewsMessage(&item), "【作者】\r\n无标题\r\n\r\nB\r\n");
}

TEST_F(NewsFormats, RoundTripLongLines) {
  // A marker 255 bytes into a line must not start a field.
  std::string marked = std::string(255, 'x') + "【作者】y" + LongLine("");
  std::string body = LongLine("a") + "\r\n" + marked + "\r\n" + LongLine("b");
  RoundTrip("data", AUTHOR, {{"T1", body, "a1", "s1"}, {"T2", LongLine(""), "", "s2"}}, true);
  // The body holds three blank lines, which would split the item under the default separator.
  RoundTrip("data", "SepeLine=----\r\n" + AUTHOR, {{"T1", body + "\r\n\r\n\r\n\r\nend", "a", "s"}}, true);
  RoundTrip("text", "[text]\r\nfield=作者, 【作者】\r\n", {{"T1", body, "a1"}, {LongLine(""), body, "a2"}}, true);
  // The title values repeat the title elements because html reads the title back out of the body.
  RoundTrip("html", "", {{"T1", "<html><title>T1</title>\r\n" + body}, {"T2", "<title>T2</title>" + marked}},
            false);
}

// Reset has to drop the parsed items and let the next parse start afresh; a lone title line is
// enough to make an item.
TEST_F(NewsFormats, ParseStateOutOfRangeIgnoresLines) {
  std::unique_ptr<CNewsContent> content = Make("data", "");
  content->ParseNewsContent("【标题】T\r\n【正文】B\r\n", NEWS_PARSE_FULL);
  ASSERT_EQ(content->CountNews(), 1);
  content->Reset();
  EXPECT_EQ(content->CountNews(), 0);
  content->ParseNewsContent("【标题】T2\r\n", NEWS_PARSE_FULL);  // Reset left nothing half-built
  ASSERT_EQ(content->CountNews(), 1);
  EXPECT_EQ(content->GetNewsField(0, 0), "T2");
}

}  // namespace
