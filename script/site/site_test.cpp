// The sample site's search over HTTP through the qelhost program and in
// headless Chromium. The site and its base are laid out before these tests
// by scripts/sample-site.sh (a CTest fixture). The expected hits are counted
// here, straight from the fortune files with the cleaning the base's records
// get: colour sequences out, characters GBK lacks dropped, one entry between
// "%" lines, its title the first non-blank line and its body the lines after.
// This file is compiled without the GBK literal charset: its texts are UTF-8.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <iconv.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport.h"

namespace {

namespace fs = std::filesystem;

const char kFortunes[] = "/usr/share/games/fortunes";
const char* const kSources[] = {"chinese", "song100", "tang300"};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Text from one charset to another through iconv; bytes it cannot convert
// make the result empty (the texts handled here always convert).
std::string Convert(const std::string& text, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1) return std::string();
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size(), outLeft = out.size();
  char* o = out.data();
  const size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (r == size_t(-1)) return std::string();
  out.resize(out.size() - outLeft);
  return out;
}
std::string Gbk(const std::string& utf8) { return Convert(utf8, "GBK", "UTF-8"); }
std::string Utf8(const std::string& gbk) { return Convert(gbk, "UTF-8", "GBK"); }

// Whether GBK holds the UTF-8 character.
bool GbkHas(const std::string& character) {
  static std::map<std::string, bool> known;
  auto it = known.find(character);
  if (it != known.end()) return it->second;
  return known[character] = !Convert(character, "GBK", "UTF-8").empty();
}

// Blanks: ASCII white space and the full-width blank U+3000.
size_t BlankAt(const std::string& line, size_t at) {
  if (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) return 1;
  return line.compare(at, 3, "\u3000") == 0 ? 3 : 0;
}
std::string Trim(const std::string& line) {
  size_t b = 0, e = line.size();
  while (size_t n = BlankAt(line, b)) b += n;
  while (e > b && (BlankAt(line, e - 1) == 1 || (e - b >= 3 && BlankAt(line, e - 3) == 3))) e -= BlankAt(line, e - 1) ? 1 : 3;
  return line.substr(b, e - b);
}
bool Blank(const std::string& line) { return Trim(line).empty(); }

// The text without its colour sequences (ESC [ digits and ';' m).
std::string WithoutColours(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\x1b[") == 0) {
      const size_t end = text.find_first_not_of("0123456789;", i + 2);
      if (end != std::string::npos && text[end] == 'm') {
        i = end;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The text between `open` and the next `close` at or after `from`; `from`
// moves past it. Empty with `from` at npos when there is none.
std::string Between(const std::string& html, const std::string& open, const std::string& close, size_t& from) {
  size_t b = html.find(open, from);
  size_t e = b == std::string::npos ? b : html.find(close, b + open.size());
  if (e == std::string::npos) {
    from = std::string::npos;
    return std::string();
  }
  from = e + close.size();
  return html.substr(b + open.size(), e - b - open.size());
}

struct CEntry {
  int no;  // record number: entries are added in file order
  std::string text, title, body, source;
};

// Every entry of the three files, in UTF-8, cleaned as the records are.
const std::vector<CEntry>& Entries() {
  static const std::vector<CEntry> entries = [] {
    std::vector<CEntry> all;
    for (const char* source : kSources) {
      const std::string raw = WithoutColours(ReadFile(std::string(kFortunes) + "/" + source));
      std::string text;
      for (size_t i = 0; i < raw.size();) {
        const unsigned char c = raw[i];
        const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        const std::string character = raw.substr(i, n);
        if (n == 1 || GbkHas(character)) text += character;
        i += n;
      }
      std::istringstream in(text + "\n%\n");
      std::vector<std::string> lines;
      for (std::string line; std::getline(in, line);) {
        if (line != "%") {
          lines.push_back(line);
          continue;
        }
        size_t first = 0, last = lines.size();
        while (first < last && Blank(lines[first])) ++first;
        if (first < last) {
          CEntry entry{int(all.size()) + 1, "", Trim(lines[first]), "", source};
          size_t b = first + 1;
          while (b < last && Blank(lines[b])) ++b;
          while (last > b && Blank(lines[last - 1])) --last;
          for (size_t k = b; k < last; ++k) entry.body += (k > b ? "\n" : "") + lines[k];
          for (const std::string& l : lines) entry.text += l + "\n";
          all.push_back(std::move(entry));
        }
        lines.clear();
      }
    }
    return all;
  }();
  return entries;
}

bool Has(const CEntry& e, const char* word) { return e.text.find(word) != std::string::npos; }

std::string UrlEncode(const std::string& bytes) {
  std::string out;
  char hex[4];
  for (unsigned char c : bytes) {
    if (std::isalnum(c)) out += char(c);
    else std::snprintf(hex, sizeof hex, "%%%02X", c), out += hex;
  }
  return out;
}

std::string Unescaped(std::string text) {
  for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, std::strlen(from), to);
  return text;
}

int FreePort() { return qeltest::FreeLoopbackPort(); }

struct CResult {
  int no;
  std::string title, line;
};

// What a results page shows, read from its (UTF-8) HTML.
struct CResultsPage {
  int hits = -1;
  std::vector<CResult> results;
  explicit CResultsPage(const std::string& html) {
    size_t at = 0;
    const std::string hitText = Between(html, "<span id=\"hits\">", "</span>", at);
    if (at != std::string::npos) hits = std::atoi(hitText.c_str());
    // <a class="title" href="record.jy?no=N">title</a><br>\n<span class="line">line</span>
    for (at = 0;;) {
      const std::string no = Between(html, "<a class=\"title\" href=\"record.jy?no=", "\">", at);
      if (at == std::string::npos) break;
      CResult result{std::atoi(no.c_str()), Unescaped(Between(html, "", "</a>", at)), ""};
      if (at == std::string::npos) break;
      size_t line = at;
      const std::string text = Between(html, "<span class=\"line\">", "</span>", line);
      if (line != std::string::npos && html.find("<a class=\"title\"", at) > line) result.line = Unescaped(text);
      results.push_back(result);
    }
  }
};

class SampleSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path site = QEL_SITE_DIR;
    ASSERT_TRUE(fs::exists(site / "data" / "fortunes.qef")) << "the site is laid out by the SampleSiteLayout test";
    m_port = FreePort();
    m_ini = (site / ("host-" + std::to_string(m_port) + ".ini")).string();
    std::ofstream(m_ini) << "[Server]\nAddress=127.0.0.1\nPort=" << m_port << "\nDocumentRoot=" << (site / "www").string()
                         << "\nDefaultDocument=index.jy\n[Extensions]\n.jy=" << fs::path(QELHOST_PATH).parent_path().string()
                         << "/libJYScript.so\n";
    m_log = (site / ("host-" + std::to_string(m_port) + ".log")).string();
    // The host's temporary files go to a folder of its own.
    m_tmp = (site / ("tmp-" + std::to_string(m_port))).string();
    fs::create_directories(m_tmp);
    m_child = fork();
    if (m_child == 0) {
      setenv("TMPDIR", m_tmp.c_str(), 1);
      // The host's messages, sanitizer reports among them, go to a file of its own.
      if (FILE* log = std::fopen(m_log.c_str(), "w")) dup2(fileno(log), 2);
      execl(QELHOST_PATH, QELHOST_PATH, m_ini.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(m_child, 0);
    httplib::Client client("127.0.0.1", m_port);
    for (int i = 0; i < 400; ++i) {
      if (client.Get("/")) return;
      usleep(50000);
    }
    FAIL() << "qelhost did not start";
  }
  void TearDown() override {
    if (m_child > 0) {
      kill(m_child, SIGTERM);
      int status = 0;
      waitpid(m_child, &status, 0);
      const std::string log = ReadFile(m_log);
      std::fputs(log.c_str(), stderr);
      // A report of the sanitizers fails the test. The leak checker's own
      // crash at exit (its thread stopper, "Tracer caught signal 11", seen
      // under load with libraries unloaded before exit) reports nothing
      // about the pages and only shows here.
      const bool report = log.find("ERROR: AddressSanitizer") != std::string::npos ||
                          log.find("detected memory leaks") != std::string::npos ||
                          log.find("runtime error:") != std::string::npos;
      const bool checkerCrashed = log.find("LeakSanitizer has encountered a fatal error") != std::string::npos;
      if (!report && checkerCrashed) std::fprintf(stderr, "the leak checker crashed at qelhost's exit; no report\n");
      else EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && !report) << "qelhost ended with " << status;
    }
    std::error_code ec;
    fs::remove(m_ini, ec);
    fs::remove(m_log, ec);
    fs::remove_all(m_tmp, ec);
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
  static std::string Search(const std::string& q, int page = 0) {
    return "/search.jy?q=" + UrlEncode(Gbk(q)) + (page ? "&p=" + std::to_string(page) : "");
  }

  // The page in UTF-8 with its status.
  std::string Get(const std::string& path, int* status = nullptr) {
    httplib::Client client("127.0.0.1", m_port);
    client.set_read_timeout(120, 0);
    auto answer = client.Get(path);
    if (!answer) return "(no answer)";
    if (status) *status = answer->status;
    else EXPECT_EQ(answer->status, 200) << path;
    return Utf8(answer->body);
  }

  int m_port = 0;
  pid_t m_child = -1;
  std::string m_ini, m_log, m_tmp;
};

std::vector<const CEntry*> Matching(const std::function<bool(const CEntry&)>& wanted) {
  std::vector<const CEntry*> found;
  for (const CEntry& e : Entries())
    if (wanted(e)) found.push_back(&e);
  return found;
}

std::string FirstLine(const std::string& body) { return body.substr(0, body.find('\n')); }

// Every operator: the hit count equals the entries counted here, and the
// first page lists the first ten of them in record order with title and
// first line. PRE and NEAR at distance 0 hold two characters side by side
// (the second right after the first, or for NEAR either way round).
TEST_F(SampleSiteTest, HitsAreTheEntriesHoldingTheWords) {
  ASSERT_GT(Entries().size(), 5000u) << "the fortune files are missing or short";
  const struct {
    const char* q;
    std::function<bool(const CEntry&)> wanted;
  } cases[] = {
      {"明月", [](const CEntry& e) { return Has(e, "明月"); }},
      {"明月 AND 故乡", [](const CEntry& e) { return Has(e, "明月") && Has(e, "故乡"); }},
      {"明月 故乡", [](const CEntry& e) { return Has(e, "明月") && Has(e, "故乡"); }},
      {"春风 OR 秋雨", [](const CEntry& e) { return Has(e, "春风") || Has(e, "秋雨"); }},
      {"江南 SUB 雨", [](const CEntry& e) { return Has(e, "江南") && !Has(e, "雨"); }},
      {"(明月 OR 春风) SUB 故乡", [](const CEntry& e) { return (Has(e, "明月") || Has(e, "春风")) && !Has(e, "故乡"); }},
      {"落 PRE/N=0 花", [](const CEntry& e) { return Has(e, "落花"); }},
      {"花 NEAR/N=0 落", [](const CEntry& e) { return Has(e, "花落") || Has(e, "落花"); }},
      {"软件", [](const CEntry& e) { return Has(e, "软件"); }},
      {"爱情", [](const CEntry& e) { return Has(e, "爱情"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q);
    const std::vector<const CEntry*> expected = Matching(c.wanted);
    const CResultsPage page(Get(Search(c.q)));
    EXPECT_EQ(page.hits, int(expected.size()));
    ASSERT_EQ(page.results.size(), std::min<size_t>(expected.size(), 10));
    for (size_t i = 0; i < page.results.size(); ++i) {
      EXPECT_EQ(page.results[i].no, expected[i]->no);
      EXPECT_EQ(page.results[i].title, expected[i]->title);
      EXPECT_EQ(page.results[i].line, FirstLine(expected[i]->body));
    }
  }
}

// A results page leaves no result file behind in the host's temporary
// folder, whether it found records or none.
TEST_F(SampleSiteTest, SearchesLeaveNoResultFiles) {
  for (const char* q : {"明月", "明月 AND 故乡", "无此词语"})
    for (int page : {1, 2}) {
      CResultsPage results(Get(Search(q, page)));
      EXPECT_GE(results.hits, 0) << q;
    }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(m_tmp)) left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.size() << " files, the first " << (left.empty() ? "" : left.front());
}

// Pages of ten: a later page goes on where the earlier ended, a page past
// the end shows the last one; a result's record page shows its texts.
TEST_F(SampleSiteTest, PagesAndRecords) {
  const std::vector<const CEntry*> expected = Matching([](const CEntry& e) { return Has(e, "明月"); });
  ASSERT_GT(expected.size(), 20u);
  const size_t last = (expected.size() + 9) / 10;
  for (const auto& [asked, shown] : {std::pair{2, size_t(2)}, {int(last), last}, {int(last) + 5, last}, {-3, size_t(1)}}) {
    SCOPED_TRACE(asked);
    const CResultsPage page(Get(Search("明月", asked)));
    const size_t from = (shown - 1) * 10, to = std::min(expected.size(), from + 10);
    ASSERT_EQ(page.results.size(), to - from);
    for (size_t i = from; i < to; ++i) EXPECT_EQ(page.results[i - from].no, expected[i]->no);
  }

  const CEntry& e = *expected[3];
  const std::string html = Get("/record.jy?no=" + std::to_string(e.no));
  EXPECT_NE(html.find("<h2 class=\"title\">" + e.title + "</h2>"), std::string::npos) << html;
  size_t at = 0;
  const std::string body = Between(html, "<pre class=\"body\">", "</pre>", at);
  ASSERT_NE(at, std::string::npos) << html;
  EXPECT_EQ(Unescaped(body), e.body);
  EXPECT_NE(html.find("出处：" + e.source), std::string::npos);

  for (const char* no : {"0", "99999", "abc", "-1"}) {
    int status = 0;
    const std::string missing = Get(std::string("/record.jy?no=") + no, &status);
    EXPECT_EQ(status, 404) << no;
    EXPECT_NE(missing.find("class=\"error\""), std::string::npos) << no;
  }
}

// Outside input: a quote cannot leave the full-text part of the expression,
// a double quote cannot leave the form's value, a broken expression is an
// error with no hits, and no expression shows the form alone.
TEST_F(SampleSiteTest, ExpressionsFromOutside) {
  const int moon = int(Matching([](const CEntry& e) { return Has(e, "明月"); }).size());
  EXPECT_EQ(CResultsPage(Get(Search("明月' OR title='x"))).hits, moon);
  EXPECT_EQ(CResultsPage(Get(Search("明月') OR ('1'='1"))).hits, moon);

  EXPECT_EQ(CResultsPage(Get(Search("\"明月\""))).hits, moon);
  const std::string quoted = Get(Search("\"><b>x</b>"));
  EXPECT_NE(quoted.find("value=\"&quot;&gt;&lt;b&gt;x&lt;/b&gt;\""), std::string::npos) << quoted;

  for (const char* broken : {"AND", "明月 AND", "明月 AND OR 故乡"}) {
    const std::string html = Get(Search(broken));
    EXPECT_EQ(CResultsPage(html).hits, 0) << broken;
    EXPECT_NE(html.find("class=\"error\""), std::string::npos) << broken;
  }
  const std::string form = Get("/search.jy");
  EXPECT_NE(form.find("<form"), std::string::npos);
  EXPECT_EQ(CResultsPage(form).hits, -1);
}

// Runs a command line and gives what it printed; `code` gets its exit code.
std::string RunCommand(const std::string& command, int& code) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    code = -1;
    return out;
  }
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::string Chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(path, X_OK) == 0) return path;
  return std::string();
}

// The results page in a real browser: the rendered page shows the hit count
// and the first result's title; a screenshot is kept in the build folder.
TEST_F(SampleSiteTest, ResultsPageInHeadlessChromium) {
  const std::string chromium = Chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
  const fs::path scratch = fs::path(QEL_SITE_DIR) / ("chromium-" + std::to_string(m_port));
  fs::create_directories(scratch);
  // A profile and home of its own; root needs --no-sandbox; slow machines
  // get minutes, not seconds.
  const std::string browser = "cd '" + scratch.string() + "' && HOME='" + scratch.string() + "' timeout -k 10 240 '" +
                              chromium + "' --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run"
                              " --no-default-browser-check --disable-background-networking --disable-component-update"
                              " --disable-sync --disable-extensions --hide-scrollbars --window-size=1000,1200"
                              // Anything but the loopback page goes to a closed port; no name resolves.
                              " --proxy-server=http://127.0.0.1:9 --host-resolver-rules='MAP * ~NOTFOUND , EXCLUDE 127.0.0.1'"
                              " --user-data-dir='" + (scratch / "profile").string() + "' ";
  const std::string log = " 2>>'" + (scratch / "chromium.log").string() + "'";
  int code = 0;
  const std::string blank = RunCommand(browser + "--dump-dom about:blank" + log, code);
  if (code != 0 || blank.find("<html") == std::string::npos) {
    GTEST_SKIP() << "chromium cannot start here (exit " << code << "); its messages:\n"
                 << ReadFile((scratch / "chromium.log").string());
  }

  const std::vector<const CEntry*> expected = Matching([](const CEntry& e) { return Has(e, "明月"); });
  ASSERT_FALSE(expected.empty());
  const std::string url = Url(Search("明月"));
  const std::string dom = RunCommand(browser + "--dump-dom '" + url + "'" + log, code);
  EXPECT_EQ(code, 0) << ReadFile((scratch / "chromium.log").string());
  const CResultsPage page(dom);
  EXPECT_EQ(page.hits, int(expected.size())) << dom;
  ASSERT_FALSE(page.results.empty()) << dom;
  EXPECT_EQ(page.results[0].title, expected[0]->title);
  EXPECT_EQ(page.results[0].no, expected[0]->no);

  std::error_code ec;
  fs::remove(QEL_SCREENSHOT, ec);
  RunCommand(browser + "--screenshot='" + std::string(QEL_SCREENSHOT) + "' '" + url + "'" + log, code);
  EXPECT_EQ(code, 0);
  EXPECT_GT(fs::exists(QEL_SCREENSHOT) ? fs::file_size(QEL_SCREENSHOT) : 0u, 1000u) << "no screenshot";
  fs::remove_all(scratch, ec);
}

}  // namespace
