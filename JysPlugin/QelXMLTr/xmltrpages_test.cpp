// QelXMLTr bound by pages that the page host serves through the script
// engine over HTTP on loopback, and QelXMLTr itself served as an extension.
#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "JysPlugin/QelXMLTr/treetest_util.h"
#include "platform/host/servepage_test_util.h"
#include "platform/testsupport.h"

namespace {

class XmlTreePagesTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qeltest::ProcessTempFolder().empty());
    qeltest::TempDirTest::SetUp();
    // The results go to the process's folder, not to the test's own.
    setenv("TMPDIR", qeltest::ProcessTempFolder().c_str(), 1);
    qeltest::MakeTreeBase(Path("T.QEF"));
  }
  // Serves `page` as /site/page.jy (or m_url) and returns the body.
  std::string Serve(const std::string& page) {
    std::ofstream(Path("page.jy"), std::ios::binary) << page;
    return qeltest::ServeOnce(m_dir.string(),
                              std::string(".jy=") + QEL_ENGINE_LIBRARY + "\n.xmt=" + QELXMLTR_LIBRARY + "\n",
                              m_url.empty() ? "/site/page.jy" : m_url);
  }
  std::string m_url;
};

const char BIND[] =
    "[% registerCFunction(\"GetXMLTree\", \"QelXMLTr\", \"GetXMLTree\");"
    " registerCFunction(\"GetSubXML\", \"QelXMLTr.dll\", \"GetSubXML\");"
    " registerCFunction(\"GetTreeSearchResult\", \"QelXMLTr\", \"GetTreeSearchResult\"); %]";

TEST_F(XmlTreePagesTest, TreesReadByPages) {
  std::string tree = Path("T.QEF");
  std::string page = std::string(BIND) + "[% t = \"" + tree + "\"; %]" +
                     "[%= GetXMLTree(t, 2, \"5\") %]|[%= GetXMLTree(t, 5, \"5,1\") %]|"
                     "[%= GetSubXML(t, 2) %]|[%= GetSubXML(t, 3) %]|[%= GetXMLTree(t, 2) %]|"
                     "[%= GetXMLTree(\"" + Path("none.QEF") + "\", 2, \"5\") %]|"
                     "[% r = GetTreeSearchResult(t, \"label='Deep'\"); %][%= Len(r) > 0 %]";
  EXPECT_EQ(Serve(page),
            "[Info]\r\nLevel=1\r\n\r\n[Level1]\r\n5=Root\r\n\r\n|"
            "[Info]\r\nLevel=3\r\n\r\n[Level1]\r\n5=Root\r\n1=1\r\n\r\n[Level2]\r\n5=Child A\r\n1=2\r\n\r\n"
            "[Level3]\r\n5=Leaf\r\n1=4\r\n\r\n|"
            "\r\n<p>\r\n<p>\r\n<p>|||不能打开数据库|1");
}

TEST_F(XmlTreePagesTest, TheLibraryAsAnExtension) {
  m_url = "/site/about.xmt?x=1";
  std::string body = Serve("");
  EXPECT_EQ(body.rfind("<html><body><center><br>", 0), 0u) << body;
  EXPECT_NE(body.find("</center><br></body></html>"), std::string::npos);
}

}  // namespace
