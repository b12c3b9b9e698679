// The HTML-to-text conversion: tags, line-break tags, PRE blocks, tags and
// comments across lines, and the written file's line ends.
#include "JysPlugin/Htmlload/htmlstrip.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport.h"

namespace {

class HtmlStripTest : public qeltest::TempDirTest {
 protected:
  // The file HtmlToText writes for `html`.
  std::string Strip(const std::string& html) {
    std::ofstream(Path("in.html"), std::ios::binary) << html;
    int fd = open(Path("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(HtmlToText(Path("in.html"), fd));
    close(fd);
    std::ifstream in(Path("out.txt"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST(ConvertHtmlLineTest, LinesOneByOne) {
  struct CASE {
    std::vector<std::string> lines, expected;
  } cases[] = {
      // A paragraph tag, a word, a line break, a closing paragraph tag.
      {{"<P>word<BR></P>"}, {"\nword\n"}},
      {{"<p>a<br>b</tr>c<TR>d"}, {"\na\nb\ncd"}},
      {{"< BR >x<BR/>y"}, {"\nxy"}},            // blanks are trimmed; "BR/" is no BR
      {{"<P align=center>x"}, {"x"}},           // attributes make it another tag
      {{"a &amp; b &lt;"}, {"a &amp; b &lt;"}},  // entities stay
      // Inside PRE every line that gives text gets one more line feed.
      {{"<PRE>", "a", "", "b", "</PRE>", "c"}, {"", "a\n", "", "b\n", "", "c"}},
      // A tag goes on in the next line.
      {{"a<B", "R>b"}, {"a", "\nb"}},
      // Comments: on one line, and over several, removed exactly.
      {{"x<!-- <P> -->y"}, {"xy"}},
      {{"keep<!-- gone", "still <P> gone", "gone --> after<BR>"}, {"keep", "", " after\n"}},
      {{"<!---->z"}, {"z"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.lines[0]);
    HTML_TEXT_STATE state;
    std::vector<std::string> got;
    for (const std::string& line : c.lines) got.push_back(ConvertHtmlLine(line, state));
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(HtmlStripTest, TheFileGetsCrLfLineEnds) {
  // The word's line ends with one more line end; CR LF input reads as LF.
  EXPECT_EQ(Strip("<P>word<BR></P>\r\nnext\n"), "\r\nword\r\n\r\nnext\r\n");
  EXPECT_EQ(Strip("<PRE>\na\n</PRE>\nb"), "\r\na\r\n\r\n\r\nb\r\n");
  EXPECT_EQ(Strip(""), "");
  EXPECT_FALSE(HtmlToText(Path("missing.html"), 1));
}

}  // namespace
