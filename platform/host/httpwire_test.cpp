// The request reader on bytes alone: each case is fed whole, a byte at a time
// and in pieces of 7, and must give the same requests and refusal however the
// bytes are split.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/httpwire.h"

namespace {

// What the reader gave for `bytes`: one word per result ("GET /a?b?c 1.1 keep",
// "continue", "refused 431 1.0"), in order.
std::vector<std::string> Feed(const std::string& bytes, size_t piece, uint32_t maxHeader = 256) {
  // A body may have 1000 bytes; the two time-outs are only stored by the reader and play no part
  // in parsing. The header limit allows four bytes more than `maxHeader`, so 256 refuses from byte
  // 261.
  CHttpReader reader(CHttpLimits{maxHeader, 1000, 5, 5});
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    // A new request for each call, as the server may use it: Parse fills in the version of a
    // refusal only when it is empty, so a reused object could show the version of an earlier
    // request.
    CHttpRequest r;
    int status = 0;
    CHttpReader::Result result = reader.Parse(r, status);
    if (result == CHttpReader::MORE) {
      // Input that ends inside a request adds no word to the result.
      if (pos == bytes.size()) break;
      size_t n = std::min(piece, bytes.size() - pos);
      std::memcpy(reader.Space(n), bytes.data() + pos, n);
      reader.Commit(n);
      pos += n;
    } else if (result == CHttpReader::CONTINUE) {
      // Nothing is fed here: the next Parse finds the header already checked and goes on to the
      // body, so "continue" comes once.
      out.push_back("continue");
    } else if (result == CHttpReader::REFUSED) {
      // A version that was not recognised stays empty, which leaves the trailing blank in
      // expectations such as "refused 505 ".
      out.push_back("refused " + std::to_string(status) + " " + r.version);
      break;
    } else {
      // The loop parses again before it feeds more, so a pipelined request already in the buffer
      // comes out next.
      out.push_back(r.method + " " + r.target + " [" + r.rawPath + "][" + r.rawQuery + "] " + r.version +
                    (r.keepAlive ? " keep" : " close") + (r.body.empty() ? "" : " body=" + r.body));
    }
  }
  return out;
}

TEST(CHttpReader, SameAnswerHoweverTheBytesAreSplit) {
  const std::string fields(300, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> expected;
  };
  // The 100-continue case must end at its header: body bytes arriving in the same piece would
  // suppress CONTINUE, and the answer would then depend on the split. Both 413 cases are one byte
  // over the limit: Content-Length 1001, and chunk size 3e9, which is hexadecimal for 1001.
  const std::vector<Case> cases = {
      {"raw target with a second '?'", "GET /page.jy?cmd?a=1&b=%41 HTTP/1.1\r\nHost: x\r\n\r\n",
       {"GET /page.jy?cmd?a=1&b=%41 [/page.jy][cmd?a=1&b=%41] HTTP/1.1 keep"}},
      {"blank lines first", "\r\n\r\n\r\nGET / HTTP/1.0\r\n\r\n", {"GET / [/][] HTTP/1.0 close"}},
      {"absolute form", "GET http://h/a?q HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       {"GET http://h/a?q [/a][q] HTTP/1.0 keep"}},
      {"pipelined, chunked", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n1;e=1\r\nd\r\n0\r\n\r\n"
                             "GET /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       {"POST /a [/a][] HTTP/1.1 keep body=abcd", "GET /b [/b][] HTTP/1.1 close"}},
      {"100-continue before the body",
       "POST /a HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n",
       {"continue"}},
      {"no Host in 1.1", "GET / HTTP/1.1\r\n\r\n", {"refused 400 HTTP/1.1"}},
      {"a version not spoken", "GET / HTTP/2.0\r\n\r\n", {"refused 505 "}},
      {"no version", "GET /\r\n\r\n", {"refused 400 "}},
      {"folded header", "GET / HTTP/1.1\r\nHost: x\r\nA: 1\r\n folded\r\n\r\n", {"refused 400 HTTP/1.1"}},
      {"two lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       {"refused 400 HTTP/1.1"}},
      {"equal lengths are one", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2, 2\r\n\r\nab",
       {"POST / [/][] HTTP/1.1 keep body=ab"}},
      {"another coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", {"refused 501 HTTP/1.1"}},
      {"body too large for 1.0", "POST / HTTP/1.0\r\nContent-Length: 1001\r\n\r\n", {"refused 413 HTTP/1.0"}},
      {"chunks too large", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n",
       {"refused 413 HTTP/1.1"}},
      // Beast takes whole fields as they come: the limit counts what it took too.
      {"header too large in short fields", "GET / HTTP/1.1\r\nHost: x\r\n" + [&] {
         std::string many;
         // Each field is only 13 or 14 bytes, but the 40 add up to 550, so only a running total
         // can refuse them.
         for (int i = 0; i < 40; ++i) many += "A" + std::to_string(i) + ": 1234567\r\n";
         return many;
       }() + "\r\n", {"refused 431 HTTP/1.1"}},
      {"header too large in one field", "GET / HTTP/1.1\r\nHost: x\r\nX: " + fields + "\r\n\r\n", {"refused 431 HTTP/1.1"}},
  };
  // Single bytes stop the parser at every boundary, between CR and LF too.
  for (const Case& c : cases)
    for (size_t piece : {c.bytes.size(), size_t(1), size_t(7)})
      EXPECT_EQ(Feed(c.bytes, piece), c.expected) << c.what << ", pieces of " << piece;
}

TEST(CHttpReader, PhaseFollowsTheRequest) {
  CHttpReader reader(CHttpLimits{256, 1000, 5, 5});
  CHttpRequest r;
  int status = 0;
  EXPECT_EQ(reader.GetPhase(), CHttpReader::IDLE);
  auto put = [&](const char* text) {
    std::memcpy(reader.Space(std::strlen(text)), text, std::strlen(text));
    reader.Commit(std::strlen(text));
    return reader.Parse(r, status);
  };
  // The blank line is dropped from the buffer, so only the reader's note of it tells HEADER from
  // IDLE.
  EXPECT_EQ(put("\r\n"), CHttpReader::MORE);
  EXPECT_EQ(reader.GetPhase(), CHttpReader::HEADER);  // a blank line starts the header's clock
  // The header is whole and one of three body bytes is in.
  EXPECT_EQ(put("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\na"), CHttpReader::MORE);
  EXPECT_EQ(reader.GetPhase(), CHttpReader::BODY);
  EXPECT_EQ(put("bc"), CHttpReader::REQUEST);
  EXPECT_EQ(r.body, "abc");
  EXPECT_EQ(reader.GetPhase(), CHttpReader::IDLE);
}

TEST(CHttpWire, ComposeFramesTheBody) {
  std::string a = CHttpWire::Compose(404, "Content-Type: text/html\r\nSet-Cookie: a=1\r\nbad line\r\n", "gone", false,
                                     false, false);
  EXPECT_EQ(a.substr(0, 24), "HTTP/1.0 404 Not Found\r\n");
  // The search stops before the date's value, which changes with the clock.
  EXPECT_NE(a.find("\r\nServer: qelhost/1.0\r\nDate: "), std::string::npos);
  // Given lines keep their order and precede the framing headers.
  EXPECT_NE(a.find("\r\nContent-Type: text/html\r\nSet-Cookie: a=1\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone"),
            std::string::npos)
      << a;
  EXPECT_EQ(a.find("bad line"), std::string::npos);
  std::string head = CHttpWire::Compose(200, "", "12345", true, true, true);
  // The length still counts the five bytes that are held back.
  EXPECT_NE(head.find("Content-Length: 5\r\n\r\n"), std::string::npos);
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");  // no body for HEAD
  // HTTP/1.1 connections persist by default, so keeping one open needs no header.
  EXPECT_EQ(head.find("Connection"), std::string::npos);
}

}  // namespace
