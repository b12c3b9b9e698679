// The HTML text filter: markup, comments across lines, scripts, PRE blocks,
// kept image and keyword texts, and the words that give no text.
#include "dbcore/record/htmlfilter.h"

#include <gtest/gtest.h>

#include <string>

#include "dbcore/util/memory.h"

namespace {

std::string Filtered(const std::string& html, int mode) {
  CHtmlTextFilter filter;
  int length = static_cast<int>(html.size());
  char* text = filter.Filter(html.data(), length, mode);
  if (text == nullptr) return "<none>";
  std::string out(text, static_cast<size_t>(length));
  Mem_Free(text);
  return out;
}

TEST(HtmlFilterTest, Table) {
  // The tag takes 256 of the 300 letters, the 257th is dropped, and the other 43 come out as text
  // with ">z".
  const std::string longTag = "<" + std::string(300, 'a') + ">z";
  // Modes add up bits: 5 is markup plus kept texts, 7 also drops line breaks. Kept texts come out
  // in capitals because the whole tag is raised before it is searched.
  struct Case {
    const char* what;
    std::string html;
    int mode;
    // Script text is judged at the end of a line, so one opened and closed on the same line stays.
    std::string text;
  } cases[] = {
      {"a paragraph keeps its line break", "A<P>B", 1, "A\nB"},
      {"without line breaks", "A<P>B", 3, "AB"},
      {"line breaks only", "a\r\nb<i>\n", 2, "ab<i>"},
      {"no markup bit", "A<P>B", 4, "<none>"},
      {"word 0", "A", 0, "<none>"},
      {"no text", "", 1, "<none>"},
      {"a comment over three lines", "x<!-- one\ntwo\nthree -->y\nz", 1, "xyz"},
      {"an unclosed tag takes the rest of its line", "ab<cd\nef", 1, "abef"},
      {"a line that opens a script loses its text", "t<script type=x>\nvar a;\n</script>u", 1, "u"},
      {"a script opened and closed on a line keeps its text", "<script>var a;</script>", 1, "var a;"},
      {"PRE lines keep their ends", "<pre>a\nb</pre>", 1, "a\nb"},
      {"image alternative text", "<img src=x alt=\"pic\">", 5, "\"PIC\"\n"},
      {"image without alternative text", "<img src=x>", 5, ""},
      {"keywords", "<meta name=keywords content=\"k1,k2\">", 7, "\"K1,K2\""},
      {"keywords without content", "<meta name=keywords>", 5, ""},
      {"alternative texts only when asked", "<img alt=x>", 1, ""},
      {"a tag of 256 characters at most", longTag, 1, std::string(43, 'a') + ">z"},
      {"a title ends a line", "<title>T</title>x", 1, "T\nx"},
  };
  // Each row gets a new filter, and a failure names its row without stopping the rest.
  for (const Case& c : cases) EXPECT_EQ(Filtered(c.html, c.mode), c.text) << c.what;
}

}  // namespace
