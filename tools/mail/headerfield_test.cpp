// Header fields: parameter splitting, formatting order and the block reader.
#include "tools/mail/headerfield.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "tools/misc/strstream.h"

namespace {

using Params = std::map<std::string, std::string>;

// Checks the field parser against a table of lines, then formatting and parameter access, and last
// the block reader on text held in memory. The table gives each line with its separator and the
// name, value and parameters it must yield. The reader tests gather fields through a small helper
// that can also report where the stream stopped.
TEST(HeaderField, ParseRows) {
  struct Case {
    std::string line;
    char separator;
    std::string name, value;
    Params params;
  } cases[] = {
      {"Content-Type: text/plain; charset=gb2312", ';', "content-type", "text/plain", {{"charset", "gb2312"}}},
      {"Content-Type: multipart/mixed; boundary=\"ab;c=d\"", ';', "content-type", "multipart/mixed",
       {{"boundary", "ab;c=d"}}},
      {"X: a; b", ';', "x", "b", {}},
      {"X: a=b", ';', "x", "", {{"a", "b"}}},
      {"X: a; Name=1; name=2", ';', "x", "a", {{"name", "1"}}},
      {"X: t; name =\"f g\"", ';', "x", "t", {{"name ", "f g"}}},
      {"X: a (comment) b", ';', "x", "a comment b", {}},
      {"X: [a;b]; c=(d=e)", ';', "x", "a;b", {{"c", "d=e"}}},
      {"X: \"a\\\"b\"", ';', "x", "a\"b", {}},
      {"X: a; n=v=w", ';', "x", "a", {{"n", "v=w"}}},
      {"X: a; n=v ", ';', "x", "a", {{"n", "v "}}},
      {"X: \"unclosed; n=v", ';', "x", "unclosed; n=v", {}},
      {"NoColon", ';', "nocolon", "", {}},
      {"X:", ';', "x", "", {}},
      {"Subject: \t a; b=c", 0, "subject", "a; b=c", {}},
      {"Mixed-Case : v", ';', "mixed-case ", "v", {}},
  };
  for (const Case& c : cases) {
    CHeaderField field;
    // Set beforehand to show that parsing drops what the field held before.
    field.SetParam("stale", "x");
    field.Parse(c.line, c.separator);
    EXPECT_EQ(field.m_name, c.name) << c.line;
    EXPECT_EQ(field.m_value, c.value) << c.line;
    EXPECT_EQ(field.m_params, c.params) << c.line;
  }
}

// The name given to the constructor keeps its case, while parameter names are lower-cased, so
// "BOUNDARY" replaces "Boundary" and SetParam returns false.
TEST(HeaderField, FormatAndParams) {
  CHeaderField field("Content-Type");
  field.m_value = "multipart/mixed";
  EXPECT_TRUE(field.SetParam("charset", "x"));
  EXPECT_TRUE(field.SetParam("Boundary", "B"));
  EXPECT_EQ(field.Format(';'), "Content-Type: multipart/mixed; boundary=B; charset=x");
  EXPECT_EQ(field.Format(0), "Content-Type: multipart/mixed");
  EXPECT_FALSE(field.SetParam("BOUNDARY", "C"));
  EXPECT_TRUE(field.HasParam("boundary"));
  EXPECT_EQ(field.GetParam("bOundary"), "C");
  EXPECT_EQ(field.GetParam("none"), "");
  EXPECT_FALSE(field.HasParam("none"));
  CHeaderField copy;
  copy = field;
  EXPECT_EQ(copy.Format(';'), "Content-Type: multipart/mixed; boundary=C; charset=x");
  field.Reset();
  // Only the fixed ": " remains once name, value and parameters are cleared.
  EXPECT_EQ(field.Format(';'), ": ");
}

// The consumer returns true each time, so reading ends at the empty line or the end of the text.
// rest may be left null when the position does not matter.
std::vector<std::pair<std::string, std::string>> ReadAll(const std::string& text, LONG* rest = nullptr) {
  CIStrStream stream(text);
  std::vector<std::pair<std::string, std::string>> fields;
  ReadHeaderBlock(stream, ';', [&](const CHeaderField& f) {
    fields.emplace_back(f.m_name, f.m_value);
    return true;
  });
  if (rest) *rest = stream.Tell();
  return fields;
}

TEST(HeaderBlock, JoinsContinuationLinesAndStopsAtEmptyLine) {
  LONG rest = 0;
  auto fields = ReadAll("Subject: a\r\nReceived: x\r\n\ty\r\n\r\nbody", &rest);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0], std::make_pair(std::string("subject"), std::string("a")));
  EXPECT_EQ(fields[1], std::make_pair(std::string("received"), std::string("x\ty")));
  // The lines take 12, 13, 4 and 2 bytes with their line ends, 31 together, so the empty line has
  // been consumed.
  EXPECT_EQ(rest, 31);  // at the body
  // LF-only lines, and a block that runs to the end of the text.
  fields = ReadAll("A: 1\nB: 2\n  3");
  ASSERT_EQ(fields.size(), 2u);
  // The blanks that open a continuation line are kept: "B: 2" and "  3" join to "B: 2  3".
  EXPECT_EQ(fields[1].second, "2  3");
  // An empty first line ends the block before "A: 1" is read.
  EXPECT_TRUE(ReadAll("\r\nA: 1").empty());
  EXPECT_TRUE(ReadAll("").empty());
  // The consumer may stop at its first match.
  const std::string two = "A: 1\r\nB: 2\r\n\r\n";
  CIStrStream stream(two);
  int seen = 0;
  // The first call raises seen to 1 and returns false; a reader that ignored this would reach 2.
  ReadHeaderBlock(stream, ';', [&](const CHeaderField&) { return ++seen < 1; });
  EXPECT_EQ(seen, 1);
}

}  // namespace
