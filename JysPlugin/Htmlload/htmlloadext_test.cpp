// Htmlload as a web-server extension served by the page host on loopback: a
// copy of the library with its own Htmlload.ini, fetching from a loopback
// test site into bases of a scratch folder.
#include "JysPlugin/Htmlload/htmlloadext.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "JysPlugin/Htmlload/fetchtest_util.h"
#include "JysPlugin/Htmlload/testsite.h"
#include "dbcore/record/recbase.h"
#include "dbman/manager/dbmanage.h"
#include "platform/host/servepage_test_util.h"
#include "platform/testsupport.h"
#include "tools/misc/strutil.h"

namespace qeltest {
// Sends requests to a copy of the library through a page host and compares the answers, the
// imported rows, the test site's request count and the files left over. Each test starts with a
// scratch folder that holds the library copy, its ini file, one template and one new base. Ask
// builds on that fixture, and a test can rewrite or remove the ini between requests. Refusals are
// checked twice, by the failure message and by the count of requests that reached the site.
void MakeImportBase(const std::string& path);
std::vector<std::string> ImportedRows(const std::string& path);
}  // namespace qeltest

namespace {

// The lower-case db checks that the name matches in any case, Other is a macro the extension does
// not know, and "row" must vanish with its List table body.
const char TEMPLATE[] =
    "msg=[%MSG%] url=[%URL%] db=[%db%] other=[%Other%] [%BeginTableBody(List)%]row[%EndTableBody%]end";

class HtmlloadExtensionTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    // Comes before any request because it sets TMPDIR, and the library picks its fetch folder only
    // once, at its first fetch. FetchedFiles looks in the same place.
    ASSERT_FALSE(qeltest::FetchTestTempFolder().empty());
    qeltest::TempDirTest::SetUp();
    for (const char* folder : {"lib", "bases", "templates", "site"}) std::filesystem::create_directory(m_dir / folder);
    m_library = Path("lib/libHtmlload.so");
    // The library looks for Htmlload.ini beside itself, so a copy in its own folder lets a test
    // change the settings without touching the built one.
    std::filesystem::copy_file(HTMLLOAD_LIBRARY, m_library);
    // The site's loopback address is an inner one, so it must be listed itself; the entry
    // satisfies both the host check and the address check.
    WriteIni("127.0.0.1");
    std::ofstream(Path("templates/answer.htm"), std::ios::binary) << TEMPLATE;
    m_base = Path("bases/B.QEF");
    qeltest::MakeImportBase(m_base);
  }
  void WriteIni(const std::string& hosts) {
    std::ofstream(Path("lib/Htmlload.ini")) << "[Fetch]\nHosts=" << hosts << "\n[Import]\nFolder=" << Path("bases")
                                            << "\n[Template]\nFolder=" << Path("templates") << "\n";
  }
  // The body of the extension's answer to `query`.
  std::string Ask(const std::string& query) {
    // The second argument ties the ending ".hl" to the library copy, so "/site/load.hl" runs the
    // extension although no such file is made in the site folder.
    return qeltest::ServeOnce(Path("site"), ".hl=" + m_library + "\n", "/site/load.hl?" + query, m_prepare);
  }
  // Each pair ends in "&", so pairs can be joined with + and the query simply ends in a spare "&".
  static std::string Q(const std::string& name, const std::string& value) { return name + "=" + URLEncode(value) + "&"; }
  size_t FetchedFiles() {
    // "htmlload-" is the prefix FetchFolder gives its folders. With no such folder the count is 0.
    std::string folder = qeltest::FetchTestTempFolder();
    size_t n = 0;
    // The fetch folders of the library and of its copy.
    for (auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().filename().string().rfind("htmlload-", 0) == 0)
        n += size_t(std::distance(std::filesystem::directory_iterator(entry.path()), {}));
    return n;
  }

  std::string m_library, m_base;
  // Handed to ServeOnce with each Ask; empty unless a test sets it.
  std::function<void()> m_prepare;
};

std::string Answer(const std::string& message, const std::string& url, const std::string& db) {
  // Mirrors TEMPLATE: nothing follows "other=", and the blank before "end" is the one that stood
  // before the dropped table body.
  return "msg=" + message + " url=" + HTMLEncode(url) + " db=" + HTMLEncode(db) + " other= end";
}

TEST_F(HtmlloadExtensionTest, ImportsTheStrippedOrTheRawPage) {
  qeltest::CTestSite site;
  std::string url = site.Url("/tagged");
  EXPECT_EQ(Ask(Q("URL", url) + Q("DB", "B.QEF") + Q("TYPE", "0") + Q("Page", "answer.htm")),
            Answer("装入信息成功!", url, "B.QEF"));
  EXPECT_EQ(Ask(Q("URL", url) + Q("DB", "B.QEF") + Q("TYPE", "t") + Q("Page", "answer.htm")),
            Answer("装入信息成功!", url, "B.QEF"));
  // Without Page the fixed answer; without TYPE the page is stripped.
  EXPECT_EQ(Ask(Q("URL", url) + Q("DB", "B.QEF")), "<html><body><center><br>装入信息成功!</center></body></html>");
  // Rows follow the order of the requests: stripped for TYPE "0", raw for "t", stripped again
  // without TYPE. The raw row keeps its tags and its comment.
  EXPECT_EQ(qeltest::ImportedRows(m_base),
            (std::vector<std::string>{"bold|text", "<b>bold</b>|text<!-- hidden -->", "bold|text"}));
  EXPECT_EQ(FetchedFiles(), 0u) << "an imported file stayed";
  // A URL with markup reaches the template encoded.
  std::string markup = site.Url("/page?<script>alert(1)</script>");
  std::string body = Ask(Q("URL", markup) + Q("DB", "B.QEF") + Q("Page", "answer.htm"));
  EXPECT_EQ(body.find("<script>"), std::string::npos) << body;
  EXPECT_NE(body.find("&lt;script&gt;"), std::string::npos) << body;
}

TEST_F(HtmlloadExtensionTest, RequestsThatFetchNothing) {
  qeltest::CTestSite site;
  std::string url = site.Url("/tagged");
  const std::string failed = "<html><body><center><br>装入信息失败!</center></body></html>";
  // Without DB: the product's fixed page.
  std::string body = Ask(Q("URL", url) + Q("Page", "answer.htm"));
  EXPECT_EQ(body.rfind("<html><body><center><br>", 0), 0u) << body;
  EXPECT_NE(body.find("</center><br></body></html>"), std::string::npos);
  struct CASE {
    std::string query, expected;
  } cases[] = {
      {Q("URL", url) + Q("DB", "../B.QEF") + Q("Page", "answer.htm"), Answer("装入信息失败!", url, "../B.QEF")},
      {Q("URL", url) + Q("DB", "/etc/x"), failed},
      {Q("URL", url) + Q("DB", "//h/x"), failed},
      {Q("URL", url) + Q("DB", "sub\\..\\..\\x"), failed},
      {Q("URL", url) + Q("DB", "C:x"), failed},
      {Q("URL", url) + Q("DB", "B.QEF") + Q("Page", "../../etc/passwd"), failed},
      {Q("URL", url) + Q("DB", "B.QEF") + Q("Page", ".."), failed},
      // An unlisted host, also by redirect.
      {Q("URL", "http://localhost:" + std::to_string(site.Port()) + "/tagged") + Q("DB", "B.QEF"), failed},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Ask(c.query), c.expected);
  }
  // Counted over all the cases above, so it shows that each refusal came before a connection to
  // the site, also for localhost on the site's own port.
  EXPECT_EQ(site.Requests(), 0) << "a request was fetched";
  // The first host is listed and is asked once; the target of its redirect is refused before a
  // second request.
  EXPECT_EQ(Ask(Q("URL", site.Url("/rhost")) + Q("DB", "B.QEF")), failed);
  EXPECT_EQ(site.Requests(), 1);  // the redirect only
  EXPECT_TRUE(qeltest::ImportedRows(m_base).empty());
  EXPECT_EQ(FetchedFiles(), 0u);
}

// The template folder is unknown too without the ini, so even a valid Page gets the fixed failure
// page.
TEST_F(HtmlloadExtensionTest, WithoutTheIniNothingIsFetched) {
  qeltest::CTestSite site;
  std::filesystem::remove(Path("lib/Htmlload.ini"));
  EXPECT_EQ(Ask(Q("URL", site.Url("/tagged")) + Q("DB", "B.QEF") + Q("Page", "answer.htm")),
            "<html><body><center><br>装入信息失败!</center></body></html>");
  EXPECT_EQ(site.Requests(), 0);
}

TEST_F(HtmlloadExtensionTest, AListedNameOnAnUnlistedInnerAddressIsRefused) {
  qeltest::CTestSite site("127.0.0.2");
  site.m_host = "pages.test";
  WriteIni("pages.test");
  // The resolver of the copy the host loaded answers 127.0.0.2 for the name.
  m_prepare = [&] {
    // RTLD_NOLOAD only gives a handle to a library already loaded, so the override goes into the
    // copy that serves the request and a missing copy shows as null.
    void* library = dlopen(m_library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    using SetResolve = void (*)(const std::vector<std::string>&);
    auto set = reinterpret_cast<SetResolve>(dlsym(library, "SetFetchResolveOverrides"));
    ASSERT_NE(set, nullptr);
    set({"pages.test:" + std::to_string(site.Port()) + ":127.0.0.2"});
    // Gives back only the reference taken here; the host's own keeps the copy loaded.
    dlclose(library);
  };
  EXPECT_EQ(Ask(Q("URL", site.Url("/tagged")) + Q("DB", "B.QEF")),
            "<html><body><center><br>装入信息失败!</center></body></html>");
  EXPECT_EQ(site.Requests(), 0) << "a byte reached the server";
  // Takes effect at the next Ask, as the ini is read for each load.
  WriteIni("pages.test,127.0.0.2");
  EXPECT_EQ(Ask(Q("URL", site.Url("/tagged")) + Q("DB", "B.QEF")),
            "<html><body><center><br>装入信息成功!</center></body></html>");
  EXPECT_EQ(site.Requests(), 1);
}

}  // namespace
