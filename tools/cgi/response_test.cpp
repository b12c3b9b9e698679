// Response and Server over a test control block: the header block, status,
// redirects, refusals, buffering and path mapping.
#include "tools/cgi/response.h"

#include <gtest/gtest.h>

#include "tools/cgi/server.h"
#include "tools/cgi/testecb.h"

namespace {

TEST(Response, DefaultHeaderAndBody) {
  // The block is declared outside the inner scope because the Response writes to it from its
  // destructor; the results can be read only after that scope ends.
  CTestEcb ecb;
  {
    Response r(ecb.Block());
    r << "abc";
  }
  EXPECT_EQ(ecb.m_headerCalls, 1);
  EXPECT_EQ(ecb.m_status, "200");
  EXPECT_EQ(ecb.m_header, "Content-Type: text/html\r\n\r\n");
  EXPECT_EQ(ecb.m_written, "abc");
}

TEST(Response, AddedLinesComeBeforeContentType) {
  CTestEcb ecb;
  Response r(ecb.Block());
  EXPECT_TRUE(r.AddHeader("X-A", "1"));
  // The type is set after the X-A line, yet replaces the default in place: Content-Type is written
  // at the flush, as the last line.
  EXPECT_TRUE(r.SetContentType("text/plain; charset=gbk"));
  EXPECT_TRUE(r.SetStatusCode(299));
  r.Flush();
  EXPECT_EQ(ecb.m_status, "299");
  EXPECT_EQ(ecb.m_header, "X-A: 1\r\nContent-Type: text/plain; charset=gbk\r\n\r\n");
}

TEST(Response, AfterFlushOnlyTheBodyMoves) {
  CTestEcb ecb;
  {
    Response r(ecb.Block());
    r.Write("one");
    r.Flush();
    EXPECT_FALSE(r.SetStatusCode(404));
    EXPECT_FALSE(r.SetContentType("text/plain"));
    EXPECT_FALSE(r.AddHeader("X", "y"));
    EXPECT_FALSE(r.AddCookie("a", "b", nullptr, nullptr, nullptr, false));
    // A refused redirect must also leave the status alone, which the check for 200 below confirms.
    EXPECT_FALSE(r.Redirect("/x"));
    EXPECT_EQ(r.GetStatusCode(), 200u);
    r.Write("two");
    r.Clear();  // drops only what came since the flush
    r.Write("three");
  }
  EXPECT_EQ(ecb.m_headerCalls, 1);
  EXPECT_EQ(ecb.m_written, "onethree");
  // One write comes from the explicit Flush and one from the destructor. The header is sent with
  // the first only.
  EXPECT_EQ(ecb.m_writeCalls, 2);
}

TEST(Response, RedirectCarriesEarlierOutput) {
  CTestEcb ecb;
  {
    Response r(ecb.Block());
    r.Write("moved");
    EXPECT_TRUE(r.Redirect("/new?a=1"));
    EXPECT_FALSE(r.Redirect("/again"));
  }
  EXPECT_EQ(ecb.m_status, "302");
  // Redirect flushes by itself, so Location is followed by the Content-Type line; the second call
  // finds the header sent and is refused.
  EXPECT_EQ(ecb.m_header, "Location: /new?a=1\r\nContent-Type: text/html\r\n\r\n");
  EXPECT_EQ(ecb.m_written, "moved");
}

TEST(Response, LineBreaksAreRefused) {
  // No response splitting through any header-changing call.
  CTestEcb ecb;
  {
    Response r(ecb.Block());
    // The length keeps the NUL and the byte after it; from the bare literal the string would be
    // just "a".
    const std::string nul("a\0b", 3);
    EXPECT_FALSE(r.AddHeader("X-A", "1\r\nSet-Cookie: evil=1"));
    EXPECT_FALSE(r.AddHeader("X-A\n", "1"));
    EXPECT_FALSE(r.AddHeader("X-A", nul));
    EXPECT_FALSE(r.SetContentType("text/html\r\nX: 1"));
    EXPECT_FALSE(r.Redirect("/x\r\nSet-Cookie: a=1"));
    EXPECT_FALSE(r.AddCookie("n", "v", nullptr, "d\r\nX: 1", nullptr, false));
    EXPECT_FALSE(r.AddCookie("n", "v", nullptr, nullptr, "/\nX: 1", false));
    // Cookie names and values are URL-encoded, so they cannot break lines.
    EXPECT_TRUE(r.AddCookie("a\r\n", "b\nc", nullptr, nullptr, nullptr, false));
  }
  EXPECT_EQ(ecb.m_status, "200");
  // Only the encoded cookie got through. The refused calls left no partial line, and the refused
  // redirect did not change the status to 302.
  EXPECT_EQ(ecb.m_header, "Set-Cookie: a%0D%0A=b%0Ac\r\nContent-Type: text/html\r\n\r\n");
}

TEST(Response, CookieLines) {
  CTestEcb ecb;
  {
    Response r(ecb.Block());
    r.AddCookie("CGISESSIONID", "ABCDEFGHIJKLMNOP", nullptr, nullptr, "/", false);
    struct tm when = {};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 2;
    when.tm_hour = 3;
    when.tm_min = 4;
    when.tm_sec = 5;
    // The weekday is set by hand because strftime prints the fields as given and does not derive
    // it from the date; 2 is Tuesday.
    when.tm_wday = 2;
    r.AddCookie("k y", "\xD6\xD0", &when, "example.test", "/b/", true);
  }
  EXPECT_EQ(ecb.m_header,
            "Set-Cookie: CGISESSIONID=ABCDEFGHIJKLMNOP; path=/\r\n"
            "Set-Cookie: k+y=%D6%D0; expires=Tuesday, 02-Jan-2024 03:04:05 GMT; domain=example.test; path=/b/; secure\r\n"
            "Content-Type: text/html\r\n\r\n");
}

TEST(Response, WriteRanges) {
  CTestEcb ecb;
  {
    Response r(ecb.Block());
    const std::string seven = "1234567";
    // Start 5 of 7 bytes leaves "67", however large the count is.
    r.Write(seven, 5, 100);
    // A start equal to the length is still valid and appends nothing.
    r.Write(seven, 7, 1);
    r.Write(seven, 8, 1);  // beyond the end: nothing
    // Both calls return the Response, so Write and << can be chained: "12" and then "|".
    r.Write(seven, 0, 2) << "|";
  }
  EXPECT_EQ(ecb.m_written, "6712|");
}

TEST(Response, DestroyedUnwrittenStillAnswers) {
  CTestEcb ecb;
  { Response r(ecb.Block()); }
  EXPECT_EQ(ecb.m_status, "200");
  EXPECT_EQ(ecb.m_header, "Content-Type: text/html\r\n\r\n");
  // The body is written even when empty, so a response without output still makes one call with no
  // bytes.
  EXPECT_EQ(ecb.m_writeCalls, 1);
  EXPECT_EQ(ecb.m_written, "");
}

TEST(Server, MapPathAndEncoders) {
  CTestEcb ecb;
  Server s(ecb.Block());
  EXPECT_EQ(s.MapPath("/x"), "/x");  // the host leaves the buffer alone
  // This mapping puts 8 bytes in front, so a path of 259 bytes grows to 267 and no longer fits,
  // while "/a/b.jy" does.
  ecb.m_mapPath = [](const std::string& in, std::string& out) {
    out = "/srv/www" + in;
    return true;
  };
  EXPECT_EQ(s.MapPath("/a/b.jy"), "/srv/www/a/b.jy");
  EXPECT_EQ(s.MapPath(std::string(259, 'p')), std::string(259, 'p'));  // the result does not fit: unchanged
  EXPECT_EQ(s.MapPath(std::string(260, 'p')), "");  // too long to pass at all
  EXPECT_EQ(Server::HTMLEncode("<&>"), "&lt;&amp;&gt;");
  EXPECT_EQ(Server::URLEncode("a b"), "a+b");
  EXPECT_EQ(Server::URLDecode("a+b%21"), "a b!");
}

}  // namespace
