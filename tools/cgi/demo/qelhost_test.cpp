// The page host over real HTTP on loopback, with the Cgikit demo extension:
// raw query text, commands and variables, cookies and sessions, multipart
// uploads through the ReadClient loop, response headers, static files and
// the refusals of the wire layer. One test runs the qelhost program with curl.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/host/hostserver.h"
#include "platform/registry.h"
#include "tools/cgi/session.h"

namespace {

// Runs one CHostServer inside the test process and talks to it through httplib or through raw
// socket bytes, then checks the text that the demo extension writes back. The cases built on the
// fixture share that server, its directories and its sessions, so they keep to session ids handed
// out to themselves. The session clock reads g_now, which one case moves by hand and sets back.
// The last test needs no fixture: it forks the program and reads what curl prints.
std::atomic<time_t> g_now{0};
// Zero means real time; any other value is a frozen time in seconds that moves only when a test
// changes it. It is atomic because the server asks for the time while the test thread may be
// writing.
time_t TestClock() { return g_now.load() ? g_now.load() : std::time(nullptr); }

// Turns "%41+b" into "A b". A '%' without two characters behind it stays as it is, but two that
// are not hex digits make std::stoi throw, so this is for text the extension has already escaped.
std::string UrlDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size()) out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)), i += 2;
    else out += s[i];
  }
  return out;
}

// Lines of a dump answer, keyed by their first two words ("var a", "server X").
std::map<std::string, std::string> DumpLines(const std::string& body) {
  std::map<std::string, std::string> out;
  std::istringstream in(body);
  std::string line;
  while (std::getline(in, line)) {
    size_t a = line.find(' ');
    // "var a 2 -::1:1" is filed under "var a" with "2 -::1:1". A line with a single space is filed
    // under its first word, and one without a space under the whole line with empty text. A
    // repeated key keeps the last line.
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos) out[line.substr(0, a)] = a == std::string::npos ? "" : line.substr(a + 1);
    else out[line.substr(0, b)] = line.substr(b + 1);
  }
  return out;
}

// Sends raw bytes and reads until the server closes or `seconds` pass.
std::string RawExchange(int port, const std::string& bytes, bool closeAfterSend = false, int seconds = 3) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "";
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Closing only the sending side tells the server that no more bytes will come, while an answer
  // can still be read.
  if (closeAfterSend) ::shutdown(fd, SHUT_WR);
  // The limit applies to each recv, not to the whole exchange. A kept-alive connection therefore
  // ends the loop below either by the server closing it or by a recv that times out with -1.
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

class QelHost : public ::testing::Test {
 protected:
  // The directories and files must exist before the server starts, and so must the session clock.
  // The port is configured as 0, so tests have to ask Port() for the real one.
  static void SetUpTestSuite() {
    s_dir = std::filesystem::temp_directory_path() / ("qelhost-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(s_dir / "www" / "sub");
    std::filesystem::create_directories(s_dir / "books");
    std::ofstream(s_dir / "www" / "index.html") << "<p>home</p>";
    std::ofstream(s_dir / "www" / "sub" / "a.txt") << "static text";
    std::ofstream(s_dir / "secret.txt") << "outside";
    // The link sits inside the document root but points at a file beside it, for the case that
    // asks for /leak.txt.
    std::filesystem::create_symlink(s_dir / "secret.txt", s_dir / "www" / "leak.txt");
    RegUseBackingFile(nullptr);
    SessionTable::SetClock(&TestClock);
    CHostConfig config;
    std::string error;
    // MaxRequestBody is 8 MiB, one byte less than the length announced in the 413 case and well
    // above the 3 MiB upload.
    ASSERT_TRUE(config.Parse("[Server]\nPort=0\nDocumentRoot=www\nFirstBlock=1000\nReadBlock=7919\n"
                             "MaxRequestBody=8388608\nKeepAliveTimeout=2\nRequestTimeout=2\n"
                             "[VirtualRoots]\n/books=books\n"
                             "[Extensions]\n.demo=" QELDEMO_PATH "\n",
                             s_dir.string(), error))
        << error;
    s_server = new CHostServer(config);
    ASSERT_TRUE(s_server->Start(error)) << error;
  }
  static void TearDownTestSuite() {
    // The server goes first, because it is the user of both the test clock and the directory taken
    // away after it. The error_code form keeps a failed removal from throwing.
    delete s_server;
    s_server = nullptr;
    SessionTable::SetClock(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(s_dir, ec);
  }

  static httplib::Client Client() {
    httplib::Client c("127.0.0.1", s_server->Port());
    // Paths must leave as written; if the library encoded them again, the checks on raw query text
    // would be comparing something else.
    c.set_url_encode(false);
    c.set_keep_alive(true);
    return c;
  }
  // Takes the text between the first '=' and the first ';' of the first Set-Cookie line:
  // "CGISESSIONID=abc; path=/" gives "abc". Without that header the result is empty, since npos +
  // 1 wraps round to 0. The result must hold a response.
  static std::string Cookie(const httplib::Result& r) {
    std::string v = r->get_header_value("Set-Cookie");
    size_t eq = v.find('='), semi = v.find(';');
    return v.substr(eq + 1, semi - eq - 1);
  }

  static std::filesystem::path s_dir;
  static CHostServer* s_server;
};

std::filesystem::path QelHost::s_dir;
CHostServer* QelHost::s_server = nullptr;

TEST_F(QelHost, RawQueryCommandAndVariables) {
  auto c = Client();
  // The first '?' after the path starts the query and the second one ends the command. The name a
  // is sent twice, B in upper case, and c without '='.
  auto r = c.Get("/t.demo?dump:v=a,b,c;s=QUERY_STRING,AUTH_TYPE,HTTP_REFERER,HTTP_HOST?a=1&a=%41+b&B=%2f&c");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto d = DumpLines(r->body);
  EXPECT_EQ(UrlDecode(d["command"]), "dump:v=a,b,c;s=QUERY_STRING,AUTH_TYPE,HTTP_REFERER,HTTP_HOST");
  // A count comes first, then flag, file name, length and escaped text for each value. "%41+b"
  // decodes to "A b", which is 3 bytes and is printed as A+b.
  EXPECT_EQ(d["var a"], "2 -::1:1 -::3:A+b");
  EXPECT_EQ(d["var b"], "1 -::1:%2F");
  EXPECT_EQ(d["var c"], "0");  // a last part without '=' is dropped
  // The extension sees the query text exactly as sent: nothing decoded.
  EXPECT_EQ(UrlDecode(d["server QUERY_STRING"].substr(2)),
            "dump:v=a,b,c;s=QUERY_STRING,AUTH_TYPE,HTTP_REFERER,HTTP_HOST?a=1&a=%41+b&B=%2f&c");
  EXPECT_EQ(d["server AUTH_TYPE"], "1 ");   // present and empty
  EXPECT_EQ(d["server HTTP_REFERER"], "0 ");  // not sent: absent
  EXPECT_EQ(d["server HTTP_HOST"], "0 ");     // sent, but not one of the fetched names
  // CGICOMMAND in a POST form is the command when the query has none.
  r = c.Post("/t.demo", "CGICOMMAND=dump%3Av%3Dx&x=%D6%D0", "application/x-www-form-urlencoded");
  ASSERT_TRUE(r);
  d = DumpLines(r->body);
  // The length counts bytes, not characters: the two escapes stand for two bytes.
  EXPECT_EQ(d["var x"], "1 -::2:%D6%D0");
  // These are the numbers of METHOD_POST and BODY_URLENCODED, followed by IsBodyComplete.
  EXPECT_EQ(d["method 2"], "body 1 complete 1");
}

TEST_F(QelHost, OneSessionCookieWithTheVirtualRootPath) {
  auto c = Client();
  // The root is configured as /books but asked for in capitals. The cookie path must repeat the
  // client's spelling, because browsers compare cookie paths case-sensitively.
  auto r = c.Get("/BOOKS/t.demo?count?");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->get_header_value_count("Set-Cookie"), 1u);
  const std::string id = Cookie(r);
  EXPECT_EQ(r->get_header_value("Set-Cookie"), "CGISESSIONID=" + id + "; path=/BOOKS/");
  EXPECT_EQ(r->body, id + " 1");
  r = c.Get("/books/t.demo?count?", {{"Cookie", "CGISESSIONID=" + id}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value_count("Set-Cookie"), 0u);
  EXPECT_EQ(r->body, id + " 2");
  // The cookie now comes second and in lower case, and goes to a page outside /books. The count
  // still goes on to 3, so a session is not bound to the root that created it.
  r = c.Get("/t.demo?count?", {{"Cookie", "x=1; cgisessionid=" + id}});
  EXPECT_EQ(r->body, id + " 3");
  r = c.Get("/t.demo?abandon?", {{"Cookie", "CGISESSIONID=" + id}});
  EXPECT_EQ(r->get_header_value_count("Set-Cookie"), 0u);  // abandoning sends no cookie
  r = c.Get("/t.demo?peek?", {{"Cookie", "CGISESSIONID=" + id}});
  // The old id is no longer honoured, so a fresh one is issued.
  EXPECT_NE(Cookie(r), id);
}

TEST_F(QelHost, RequestThatStoresNothingLeavesNoSession) {
  auto c = Client();
  auto r = c.Get("/t.demo?peek?");
  ASSERT_TRUE(r);
  const std::string id = Cookie(r);
  EXPECT_EQ(r->body, id + " 0");
  // The id came from a request that only looked at the counter, so sending it back finds no
  // session and brings a new cookie.
  r = c.Get("/t.demo?peek?", {{"Cookie", "CGISESSIONID=" + id}});
  EXPECT_EQ(r->get_header_value_count("Set-Cookie"), 1u);
  EXPECT_NE(Cookie(r), id);
}

TEST_F(QelHost, IdleSessionsExpire) {
  auto c = Client();
  // From here time stands still, so the steps of 59 and 1 seconds are exact however slowly the
  // test runs.
  g_now = std::time(nullptr);
  auto r = c.Get("/t.demo?timeout:1?");
  const std::string shortId = Cookie(r);
  r = c.Get("/t.demo?count?");
  const std::string longId = Cookie(r);
  g_now += 59;
  EXPECT_EQ(c.Get("/t.demo?peek?", {{"Cookie", "CGISESSIONID=" + shortId}})->body, shortId + " 1");
  // The peek at 59 seconds did not start the minute anew; otherwise the session would still be
  // alive here.
  g_now += 1;  // one idle minute for the short one
  r = c.Get("/t.demo?peek?", {{"Cookie", "CGISESSIONID=" + shortId}});
  EXPECT_NE(Cookie(r), shortId);
  EXPECT_EQ(c.Get("/t.demo?peek?", {{"Cookie", "CGISESSIONID=" + longId}})->body, longId + " 1");
  g_now += 20 * 60;
  r = c.Get("/t.demo?peek?", {{"Cookie", "CGISESSIONID=" + longId}});
  EXPECT_NE(Cookie(r), longId);
  // Gives the real clock back; the other cases use the same session table and would otherwise run
  // on frozen time.
  g_now = 0;
}

TEST_F(QelHost, MultipartUploadArrivesByteExact) {
  std::string blob(3u << 20, '\0');
  // The pattern shifts by one every 256 bytes, so neighbouring stretches differ and a lost,
  // repeated or swapped block would show.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  for (int v = 0; v < 256; ++v) blob[v] = static_cast<char>(v);  // every byte value, CR and LF included
  // As a browser sends it: the file, an empty file field (filename="") and a text field.
  const std::string boundary = "----qelhostBoundary7MA4YWxk";
  // The CR LF before each "--" line belongs to the delimiter and not to the content. The Note
  // field has a CR LF of its own in front of that one, which must survive.
  const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"blob\"; filename=\"every byte.bin\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" + blob + "\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"empty\"; filename=\"\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"Note\"\r\n\r\n\xD6\xD0\xCE\xC4\r\n\r\n--" + boundary +
                           "--\r\n";
  const std::string type = "multipart/form-data; boundary=" + boundary;
  auto c = Client();
  auto r = c.Post("/t.demo?file:blob", body, type.c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");
  ASSERT_EQ(r->body.size(), blob.size());
  // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
  EXPECT_TRUE(r->body == blob);
  r = c.Post("/t.demo?dump:v=blob,empty,note", body, type.c_str());
  auto d = DumpLines(r->body);
  EXPECT_EQ(d["method 2"], "body 2 complete 1");
  // The first 29 characters end just after the length: the F flag for a file, the escaped file
  // name, and 3 * 1048576 = 3145728 bytes.
  EXPECT_EQ(d["var blob"].substr(0, 29), "1 F:every+byte%2Ebin:3145728:");
  // An empty filename parameter still makes the field a file, here with no name and no bytes.
  EXPECT_EQ(d["var empty"], "1 F::0:");
  // Four text bytes plus the field's own CR LF make 6. The field was sent as Note and is found as
  // note.
  EXPECT_EQ(d["var note"], "1 -::6:%D6%D0%CE%C4%0D%0A");
}

TEST_F(QelHost, ResponseHeadersStatusRedirectAndRefusals) {
  auto c = Client();
  auto r = c.Get("/t.demo?status:404?");
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "set");
  r = c.Get("/t.demo?header:X-Demo:yes?");
  EXPECT_EQ(r->get_header_value("X-Demo"), "yes");
  // Decoded, the value holds a CR LF that would start a second header line, so the whole header
  // has to be turned down.
  r = c.Get("/t.demo?header:X-Demo:a%0D%0ASet-Cookie:%20evil=1?");
  EXPECT_EQ(r->body, "refused");
  EXPECT_FALSE(r->has_header("X-Demo"));
  EXPECT_EQ(r->get_header_value_count("Set-Cookie"), 1u);  // only the session cookie
  r = c.Get("/t.demo?cookie:k%20y=v%3B1?");
  EXPECT_EQ(r->get_header_value_count("Set-Cookie"), 2u);
  // (the client library decodes header values, so the raw line is read here)
  std::string raw = RawExchange(s_server->Port(), "GET /t.demo?cookie:k%20y=v%3B1? HTTP/1.0\r\n\r\n");
  // The blank in the name comes back as '+', and the ';' stays escaped because a bare one would
  // end the cookie value. The session cookie precedes it.
  EXPECT_NE(raw.find("; path=/\r\nSet-Cookie: k+y=v%3B1; path=/\r\n"), std::string::npos) << raw;
  // The '?' of the target is escaped, since a bare one would end the command.
  r = c.Get("/t.demo?redirect:/there%3Fx=1?");
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/there?x=1");
  EXPECT_EQ(r->body, "moved");
  r = c.Get("/t.demo?redirect:/x%0D%0AX:1?");
  // A refused redirect leaves the status untouched, and the page is answered as usual.
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "moved refused");
  r = c.Get("/books/t.demo?mappath:/books/deep/x.jy?");
  EXPECT_EQ(r->body, (s_dir / "books").string() + "/deep/x.jy");
  r = c.Get("/t.demo?mappath:/../../etc/passwd?");
  EXPECT_EQ(r->body, (s_dir / "www").string() + "/etc/passwd");  // never above the root
}

TEST_F(QelHost, StaticFilesStayUnderTheRoot) {
  auto c = Client();
  auto r = c.Get("/");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "<p>home</p>");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html");
  EXPECT_EQ(c.Get("/sub/a.txt")->body, "static text");
  // The redirect adds the slash so that relative links in a directory's page resolve below that
  // directory.
  r = c.Get("/sub");
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->get_header_value("Location"), "/sub/");
  EXPECT_EQ(c.Get("/sub/")->status, 404);  // no listing, no index
  EXPECT_EQ(c.Get("/leak.txt")->status, 404);  // a link out of the root
  EXPECT_EQ(c.Get("/nothing.htm")->status, 404);
  EXPECT_EQ(c.Post("/sub/a.txt", "x", "text/plain")->status, 405);
  EXPECT_EQ(c.Head("/sub/a.txt")->get_header_value("Content-Length"), "11");
  // Raw bytes are used so that no client library tidies the path first. One step up leaves /sub
  // and the second leaves the root; the answer is 400, not the 404 of a missing file.
  EXPECT_EQ(RawExchange(s_server->Port(), "GET /sub/../../secret.txt HTTP/1.0\r\n\r\n").substr(0, 12), "HTTP/1.0 400");
  EXPECT_EQ(RawExchange(s_server->Port(), "GET /%2e%2e/secret.txt HTTP/1.0\r\n\r\n").substr(0, 12), "HTTP/1.0 400");
}

TEST_F(QelHost, WireRefusalsAndFraming) {
  const int port = s_server->Port();
  // Too large a body is refused before it is read.
  std::string big = "POST /t.demo?count HTTP/1.1\r\nHost: x\r\nContent-Length: 8388609\r\n\r\n";
  // No body byte is sent at all, so an answer can only rest on the announced length.
  EXPECT_EQ(RawExchange(port, big).substr(0, 12), "HTTP/1.1 413");
  // A body cut short never reaches the extension: the counter stays.
  auto c = Client();
  auto r = c.Get("/t.demo?count?");
  const std::string id = Cookie(r);
  std::string cut = "POST /t.demo?count HTTP/1.1\r\nHost: x\r\nCookie: CGISESSIONID=" + id +
                    "\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nonly ten..";
  // 100 bytes are announced and 10 sent, then the sending side closes; the server hangs up without
  // an answer.
  EXPECT_EQ(RawExchange(port, cut, true), "");
  EXPECT_EQ(c.Get("/t.demo?peek?", {{"Cookie", "CGISESSIONID=" + id}})->body, id + " 1");
  // Chunked bodies are joined; pipelined requests are answered in order.
  std::string chunked = "POST /t.demo?dump:v=a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\n\r\n3\r\na=1\r\n2;ext=1\r\n23\r\n0\r\n\r\n"
                        "GET /t.demo?min? HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::string both = RawExchange(port, chunked);
  // The chunks "a=1" and "23" join to "a=123", and the ";ext=1" after the second size is ignored.
  // The value is therefore 3 bytes long.
  EXPECT_NE(both.find("var a 1 -::3:123"), std::string::npos) << both;
  EXPECT_NE(both.find("hello"), std::string::npos);
  // Blank lines before a request were dropped one erase at a time, so this
  // many of them took longer than the client waits.
  std::string blanks;
  for (int i = 0; i < 1000000; ++i) blanks += "\r\n";
  EXPECT_EQ(RawExchange(port, blanks + "GET /t.demo?min? HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").substr(0, 12),
            "HTTP/1.1 200");
  EXPECT_EQ(RawExchange(port, "GET / HTTP/1.1\r\n\r\n").substr(0, 12), "HTTP/1.1 400");  // no Host
  EXPECT_EQ(RawExchange(port, "GET / HTTP/2.0\r\n\r\n").substr(0, 12), "HTTP/1.1 505");
  EXPECT_EQ(RawExchange(port, "GET /\r\n\r\n").substr(0, 12), "HTTP/1.1 400");
  EXPECT_EQ(RawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n").substr(0, 12), "HTTP/1.1 400");
  // With two different lengths nobody could tell where the body ends and the next request begins.
  EXPECT_EQ(RawExchange(port, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab")
                .substr(0, 12),
            "HTTP/1.1 400");
  EXPECT_EQ(RawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(70000, 'x') + "\r\n\r\n").substr(0, 12),
            "HTTP/1.1 431");
}

TEST_F(QelHost, ManyClientsKeepTheirOwnCounters) {
  const int kThreads = 15, kRequests = 2000;
  // Shared by all the threads, so it has to be atomic; the threads only count, and the check comes
  // after they are joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures] {
      auto c = Client();
      std::string cookie;
      for (int i = 1; i <= kRequests; ++i) {
        httplib::Headers h;
        if (!cookie.empty()) h.emplace("Cookie", "CGISESSIONID=" + cookie);
        auto r = c.Get("/t.demo?count?", h);
        if (!r) {
          ++failures;
          return;
        }
        // The first answer opens the session, and each later request sends its id back.
        if (cookie.empty()) cookie = Cookie(r);
        // The i-th answer must carry this thread's id and the number i, so a lost increment or a
        // counter mixed up with another client's counts as a failure.
        if (r->body != cookie + " " + std::to_string(i)) ++failures;
      }
      c.Get("/t.demo?abandon?", {{"Cookie", "CGISESSIONID=" + cookie}});
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// The qelhost program itself, driven by curl.
TEST(QelHostProgram, CurlAgainstTheProgram) {
  if (std::system("curl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  auto dir = std::filesystem::temp_directory_path() / ("qelhost-prog-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "www");
  // A free port: bind to 0, read it, let it go.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  // Binding to port 0 made the system choose one; getsockname reports it in network byte order.
  const int port = ntohs(a.sin_port);
  ::close(probe);
  std::ofstream(dir / "host.ini") << "[Server]\nPort=" << port << "\nDocumentRoot=www\nFirstBlock=10\nReadBlock=100\n"
                                  << "[Extensions]\n.demo=" QELDEMO_PATH "\n";
  pid_t child = ::fork();
  // If execl returns, it has failed; _exit then ends the child at once, so that it does not carry
  // on as a second copy of the test program.
  if (child == 0) {
    ::execl(QELHOST_PATH, QELHOST_PATH, (dir / "host.ini").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // Returns what the command prints. Bytes are appended by count, so the zero bytes of an echoed
  // file are kept.
  auto run = [](const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) ::pclose(p);
    return out;
  };
  std::string up;
  // The child needs a moment before it listens. Empty output means not yet, and 100 tries with 50
  // ms pauses allow about five seconds.
  for (int i = 0; i < 100 && up.empty(); ++i) {
    up = run("curl -s " + base + "/p.demo?min?");
    if (up.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(up, "<html><body>hello</body></html>\n");
  std::string dump = run("curl -s --path-as-is '" + base + "/p.demo?dump:s=QUERY_STRING;v=a?a=%41+b%26&a=%zz'");
  auto d = DumpLines(dump);
  EXPECT_EQ(UrlDecode(d["server QUERY_STRING"].substr(2)), "dump:s=QUERY_STRING;v=a?a=%41+b%26&a=%zz");
  // "%41+b%26" becomes "A b&", 4 bytes. "%zz" has no hex digits and still decodes to a single
  // byte, 0.
  EXPECT_EQ(d["var a"], "2 -::4:A+b%26 -::1:%00");
  // curl sends "Expect: 100-continue" for this body; the file needs many reads.
  std::string file(200000, '\0');
  // A period of 251 does not line up with the block size of 100, so misplaced blocks would show.
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i % 251);
  std::ofstream(dir / "up.bin", std::ios::binary) << file;
  std::string echoed = run("curl -s -F 'f=@" + (dir / "up.bin").string() + "' -F 'n=1' '" + base + "/p.demo?file:f'");
  EXPECT_TRUE(echoed == file) << echoed.size();
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  // SIGTERM has to lead to an orderly exit with code 0; a child killed by the signal itself would
  // fail WIFEXITED.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::filesystem::remove_all(dir);
}

}  // namespace
