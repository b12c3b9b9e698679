/*
 * Checks CHtmlCoder through its public static methods, comparing whole output strings, so a stray
 * blank or quote fails a case. Tables of cases run through one loop each, and the input or a short
 * name is printed on failure. Address resolution is a private step of the class, so it is reached
 * through EncodeImgHref, which writes the combined address without encoding it again.
 */
#include "clients/ryn/htmlcoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string BASE = "http://h/d/p.html";
const std::string PREFIX = "go.jy?k=1";
const std::string ERROR_TEXT = "ERROR: There is something with the page.";

TEST(HtmlCoder, URLEncodeAndDecode) {
  EXPECT_EQ(CHtmlCoder::URLEncode("aZ09 -.\xD6\xD0"), "aZ09%20%2D%2E%D6%D0");
  // By the digit rule "%4a" is 16 * 4 + (97 - 55) = 106, which is 0x6A and not 0x4A. For the bytes
  // D6 D0, read as -42 and -48, the sum is 16 * -90 - 96 = -1536, a multiple of 256, hence the
  // zero byte.
  struct {
    std::string in, out;
  } decodes[] = {
      {"%41", "A"},
      {"%4a", "\x6A"},
      {"ab%", "ab"},
      {"ab%4", "ab"},
      {"a+b", "a+b"},
      {"%D6%D0x", "\xD6\xD0x"},
      {"%G1", "\x01"},                         // 16 * ('G' - 55) + 1, cut to 8 bits
      {std::string("%\xD6\xD0", 3), std::string(1, '\0')},  // bytes from 0x80 count as negative codes
  };
  for (const auto& d : decodes) EXPECT_EQ(CHtmlCoder::URLDecode(d.in), d.out) << d.in;
  // The text after the first "?" holds "://", so it is encoded again as a whole, its own "=" and
  // second "?" included.
  EXPECT_EQ(CHtmlCoder::URLDecodeEx("http%3A%2F%2Fa%2Fb%3Furl%3Dhttp%3A%2F%2Fc%2Fd%3Fx%3D1"),
            "http://a/b?url%3Dhttp%3A%2F%2Fc%2Fd%3Fx%3D1");
  // With the "?" in first position nothing is encoded again, although an address follows it.
  EXPECT_EQ(CHtmlCoder::URLDecodeEx("?u=http%3A%2F%2Fc"), "?u=http://c");
  EXPECT_EQ(CHtmlCoder::URLDecodeEx("a?b%3Dc"), "a?b=c");
}

TEST(HtmlCoder, EncodeAllHrefPages) {
  struct {
    const char* what;
    std::string page;
    std::string result;  // after "<base href=BASE>"
  } pages[] = {
      {"anchors", "<a href=#top>x</a><a href=\"#top\">y</a>",
       "<a href=#top>x</a><a href=go.jy?k=1&URL=http%3A%2F%2Fh%2Fd%2Fp%2Ehtml%23top>y</a>"},
      {"capitals", "<A HREF=\"../x.html\" class=c>", "<A HREF=go.jy?k=1&URL=http%3A%2F%2Fh%2Fx%2Ehtml class=c>"},
      {"blanks after =", "<a href=  'q.html'>", "<a href=  go.jy?k=1&URL=http%3A%2F%2Fh%2Fd%2Fq%2Ehtml>"},
      {"open quote", "<p>a</p><a href=\"x.html>b</a> <i>", ERROR_TEXT + "\"x.html>b</a> <i>"},
      {"no link", "<p>plain</p>", "<p>plain</p>"},
      {"no > after the last link", "<a href=y.html>1</a><a href=x.html",
       "<a href=go.jy?k=1&URL=http%3A%2F%2Fh%2Fd%2Fy%2Ehtml>1</a><a href=x.html"},
      {"empty link", "<a href=>x", ERROR_TEXT + ">x"},
      {"back-slashes", "<a href=sub\\y.html>", "<a href=go.jy?k=1&URL=http%3A%2F%2Fh%2Fd%2Fsub%2Fy%2Ehtml>"},
      {"too long", "<a href=" + std::string(1100, 'x') + ">", "<a href=go.jy?k=1&URL=>"},
      {"anchor at the end", "<a href=#", "<a href=#"},
  };
  // The base element is expected in front of each result, the error text included. That text
  // replaces only what stands before the faulty link; the rest of the page follows unchanged.
  for (const auto& p : pages)
    EXPECT_EQ(CHtmlCoder::EncodeAllHref(BASE, p.page, PREFIX), "<base href=" + BASE + ">" + p.result) << p.what;
}

TEST(HtmlCoder, DecodeAllHrefGivesBackTheLinks) {
  std::string page = "<a href=\"x.html\">1</a> <a href='../y.html?q=1'>2</a> <a href=#top>3</a>";
  std::string encoded = CHtmlCoder::EncodeAllHref(BASE, page, PREFIX);
  // Links come back absolute and double-quoted, whatever quotes they had before. "#top" was never
  // given a "&URL=" part, so it passes both ways untouched.
  EXPECT_EQ(CHtmlCoder::DecodeAllHref(encoded),
            "<a href=\"http://h/d/x.html\">1</a> <a href=\"http://h/y.html?q=1\">2</a> <a href=#top>3</a>");
  EXPECT_EQ(CHtmlCoder::DecodeAllHref("<p>no links</p>"), "<p>no links</p>");
}

TEST(HtmlCoder, EncodeImgHrefPages) {
  EXPECT_EQ(CHtmlCoder::EncodeImgHref(BASE, "<IMG SRC=\"img\\a.gif\" alt=x><img  src=b.png>"),
            "<IMG SRC=http://h/d/img/a.gif alt=x><img  src=http://h/d/b.png>");
  // An img tag with another attribute before src is left alone, and b.gif in the tag after it is
  // expected to stay relative too.
  EXPECT_EQ(CHtmlCoder::EncodeImgHref(BASE, "<img alt=x src=a.gif><img src=b.gif>"), "<img alt=x src=a.gif><img src=b.gif>");
  EXPECT_EQ(CHtmlCoder::EncodeImgHref(BASE, "<p><img src=\"a.gif>"), ERROR_TEXT + "\"a.gif>");
  EXPECT_EQ(CHtmlCoder::EncodeImgHref(BASE, "<img src=a.gif"), "<img src=a.gif");
}

// Address resolution, seen through the image rewriting (which writes the
// combined address as it is).
TEST(HtmlCoder, AddressesResolveAsTheRfcSays) {
  // The directory of this base is /b/c/, so "../g" gives /b/g, and surplus ".." steps stop at the
  // root.
  const std::string base = "http://a/b/c/d;p?q";
  struct {
    std::string relative, full;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"g/../h", "http://a/b/c/h"},
      // Our own: unsafe bytes of the path escaped, bytes after "?" and "#" as they are.
      {"a b.html", "http://a/b/c/a%20b.html"},
      {"\xD6\xD0.htm", "http://a/b/c/%D6%D0.htm"},
      {"x?q r\xD6#f g", "http://a/b/c/x?q r\xD6#f g"},
      {"%41", "http://a/b/c/%41"},
      {std::string(1100, 'x'), ""},
  };
  // The quotes mark where a link ends, so one that is empty or holds a blank is resolved as a
  // whole; the output has none.
  for (const auto& c : cases)
    EXPECT_EQ(CHtmlCoder::EncodeImgHref(base, "<img src=\"" + c.relative + "\">"), "<img src=" + c.full + ">")
        << c.relative;
  // A base that is not absolute gives nothing to combine with.
  EXPECT_EQ(CHtmlCoder::EncodeImgHref("b/c", "<img src=\"g\">"), "<img src=>");
}

}  // namespace
