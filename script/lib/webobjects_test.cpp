// Web object modules through the extension entry with a test control block:
// request variables, response calls, path mapping, encoders and sessions
// across requests.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/testsupport.h"
#include "script/engine/extension.h"
#include "script/engine/holder.h"
#include "script/engine/modules.h"
#include "script/engine/pagerun.h"
#include "script/engine/testpage.h"
#include "tools/cgi/cgiwrap.h"
#include "tools/cgi/testecb.h"

namespace {

// Serves small script pages and compares their output, headers and status with fixed texts. Run
// writes the page into the test's folder, passes the control block to HttpExtensionProc and
// returns the body, while headers and status stay in the block for the test to read. Many pages
// print call results without separators, so the expected text is read call by call from the left.
// Sessions are carried on by copying the cookie's id from one block into the next.
class WebObjectsTest : public qeltest::TempDirTest {
 protected:
  // Serves the page text through HttpExtensionProc with the given block.
  std::string Run(const std::string& text, CTestEcb& ecb) {
    std::string path = Path("page.jy");
    std::ofstream(path, std::ios::binary) << text;
    ecb.m_vars["PATH_TRANSLATED"] = path;
    // Only a default: a test may set its own name first. Its folder, /books/, is what the relative
    // paths in the tests below are resolved against.
    if (!ecb.m_vars.count("SCRIPT_NAME")) ecb.m_vars["SCRIPT_NAME"] = "/books/list.jy";
    // Drops the body of an earlier run with the same block; m_header is not cleared here.
    ecb.m_written.clear();
    HttpExtensionProc(ecb.Block());
    return ecb.m_written;
  }
  std::string Run(const std::string& text) {
    CTestEcb ecb;
    return Run(text, ecb);
  }
  // The id of the "Set-Cookie: CGISESSIONID=" line, or empty.
  static std::string SessionCookie(const CTestEcb& ecb) {
    const std::string mark = "Set-Cookie: CGISESSIONID=";
    size_t at = ecb.m_header.find(mark);
    // The id is the 16 characters after the mark; a shorter rest gives a shorter text, which the
    // size check in the session test would notice.
    return at == std::string::npos ? std::string() : ecb.m_header.substr(at + mark.size(), 16);
  }
};

TEST_F(WebObjectsTest, RequestFunctions) {
  CTestEcb ecb;
  ecb.Set("GET", "run?a=1&a=2&B=x", "", "");
  ecb.m_vars["HTTP_COOKIE"] = "c=one; c=two";
  // The part before "?" comes back as the command, "run", and the part after it as the client
  // data.
  ecb.m_vars["QUERY_STRING"] = "run?a=1&a=2&B=x";
  std::string out = Run(
      "[%= Request.CountClientVar(\"a\") %]|[%= Request.GetClientVar(\"a\", 1) %]|"
      "[%= Request.GetClientVar(\"A\", null) %]|[%= Request.GetClientVar(\"a\", 2) %]|"
      "[%= Request.GetClientVar(\"b\") %]|[%= Request.CountCookieVar(\"C\") %]|"
      "[%= Request.GetCookieVar(\"c\", null) %]|[%= Request.GetCookieVar(\"c\", 1) %]|"
      "[%= Request.CountServerVar(\"script_name\") %]|[%= Request.GetServerVar(\"Script_Name\") %]|"
      "[%= Request.GetCommand() %]|[%= Request.GetClientData() %]|[%= Request.GetVirtualRoot() %]|"
      "[%= Request.GetVirtualPath() %]|[%= Request.GetFileLength(\"a\") %]|[%= Request.IsFile(\"a\") %]|"
      "[%= Request.GetClientVar() == null %]",
      ecb);
  // Variable names match without regard to case. For "a", index 1 gives the second value, Null the
  // first, and index 2, past the end, an empty text. GetFileLength answers 1 for "a" although
  // IsFile says 0.
  EXPECT_EQ(out, "2|2|1||x|2|one|two|1|/books/list.jy|run|a=1&a=2&B=x|/|/books/|1|0|1");

  CTestEcb flat;
  // Without a "/" there is no page folder, so both path functions give Null.
  flat.m_vars["SCRIPT_NAME"] = "noslash";
  EXPECT_EQ(Run("[%= Request.GetVirtualPath() == null %][%= Request.GetPhisicalPath() == null %]", flat), "11");
}

TEST_F(WebObjectsTest, UploadsAndSaveAsFile) {
  // The length is given because the text holds a zero byte, at which a plain C string would end
  // after "a".
  std::string file("a\0b\xff", 4);
  std::string body =
      "--XX\r\nContent-Disposition: form-data; name=\"up\"; filename=\"c.bin\"\r\n\r\n" + file +
      "\r\n--XX\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nhi\r\n--XX--\r\n";
  CTestEcb ecb;
  ecb.Set("POST", "", "multipart/form-data; boundary=XX", body);
  ecb.m_vars["REQUEST_METHOD"] = "POST";
  std::string out = Run(
      "[%= Request.IsFile(\"up\") %][%= Request.GetFileName(\"up\") %][%= Request.GetFileLength(\"up\") %]"
      "[%= Request.SaveAsFile(\"saved.bin\", \"up\") %][%= Request.SaveAsFile(\"none.bin\", \"nothing\") %]",
      ecb);
  // In call order: is a file (1), its name c.bin, its length 4, saved (1), and 0 for the unknown
  // field.
  EXPECT_EQ(out, "1c.bin410");
  // A relative name is saved in the page's own folder. The comparison covers the zero byte and
  // 0xFF, so a conversion on the way would show.
  std::ifstream in(Path("saved.bin"), std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), file);
  // The failed save must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(Path("none.bin")));
}

TEST_F(WebObjectsTest, ResponseFunctions) {
  CTestEcb ecb;
  std::string out = Run(
      "[% Response.Write(\"gone\"); Response.Clear(); %]"
      "[%= Response.SetStatusCode(404) %][%= Response.SetContentType(\"text/plain\") %]"
      "[%= Response.AddHeader(\"X-A\", 1) %][%= Response.AddCookie(\"n\", \"v w\") %]"
      "[%= Response.AddCookie(\"p\", 1, null, null, \"/x\") %]"
      "[%= Response.AddCookie(\"e\", 2, (date)\"2004-1-2\", \"d.org\", null, 1) %]"
      "[%= Response.AddHeader(\"Bad\", \"a\\r\\nb\") %]"
      "[% Response.Flush(); %][%= Response.SetStatusCode(500) %][%= Response.AddHeader(\"X-B\", 1) %]",
      ecb);
  // The later 500 is refused because Flush has already sent the headers.
  EXPECT_EQ(ecb.m_status, "404");
  EXPECT_NE(ecb.m_header.find("X-A: 1\r\n"), std::string::npos);
  // The cookie's value is URL-encoded, so its blank becomes "+".
  EXPECT_NE(ecb.m_header.find("Set-Cookie: n=v+w\r\n"), std::string::npos);
  EXPECT_NE(ecb.m_header.find("Set-Cookie: p=1; path=/x\r\n"), std::string::npos);
  // 2 January 2004 was a Friday. The search stops after the year and the next one starts at "GMT",
  // which leaves the time of day unchecked.
  EXPECT_NE(ecb.m_header.find("Set-Cookie: e=2; expires=Friday, 02-Jan-2004 "), std::string::npos);
  EXPECT_NE(ecb.m_header.find("GMT; domain=d.org; secure\r\n"), std::string::npos);
  EXPECT_NE(ecb.m_header.find("Content-Type: text/plain\r\n"), std::string::npos);
  EXPECT_EQ(ecb.m_header.find("X-B"), std::string::npos);
  // Six accepted calls, then 0 for the header with a line break in its value and 0 for both calls
  // after Flush. The cleared "gone" does not appear.
  EXPECT_EQ(out, "111111000");
}

TEST_F(WebObjectsTest, ServerFunctions) {
  CTestEcb ecb;
  // Puts /srv before whatever URL it receives, so the output shows exactly which URL the script
  // functions passed on.
  ecb.m_mapPath = [](const std::string& url, std::string& out) {
    out = "/srv" + url;
    return true;
  };
  std::string out = Run(
      "[%= Server.MapPath(\"img/a.gif\") %]|[%= Server.MapPath(\"/img/a.gif\") %]|"
      "[%= Server.MapPath(\"\\\\img\\\\a.gif\") %]|[%= Request.GetPhisicalPath() %]|"
      "[%= Server.HTMLEncode(\"<'&\\\">\") %]|[%= Server.URLEncode(\"a b+\") %]|"
      "[%= Server.URLDecode(\"a+b%41\") %]",
      ecb);
  // A relative path gets the page's folder /books/ in front. A leading "/" or "\" keeps the path
  // as it is, and backslashes are not turned round. HTMLEncode leaves the single quote alone.
  EXPECT_EQ(out, "/srv/books/img/a.gif|/srv/img/a.gif|/srv\\img\\a.gif|/srv/books/|&lt;'&amp;&quot;&gt;|a+b%2B|a bA");
}

TEST_F(WebObjectsTest, SessionsAcrossRequests) {
  CTestEcb first;
  std::string out = Run(
      "[%= Session.SetVar(\"Name\", \"v1\") %][%= Session.SetVar(\"name\", \"v2\") %]"
      "[%= Session.GetVar(\"NAME\") %][%= Session.SetVar(\"n\", 7) %][%= Session.SetVar(\"f\", 2.5) %]"
      "[%= Session.SetVar(\"z\", \"ab\\0cd\") %][%= Session.GetVar(\"z\") %]"
      "[%= Session.GetTimeout() %][%= Session.ExistVar(\"n\") %][%= Session.DeleteVar(\"none\") %]"
      "[%= Session.GetVar(\"none\") == null %]",
      first);
  // SetVar answers whether the name already existed: 0 for "Name", then 1 for "name", which
  // replaces the value with v2. Three new names give 000. The text with a zero byte comes back as
  // "ab", the timeout is 20, and the last three results are 1, 0 and 1.
  EXPECT_EQ(out, "01v2000ab20101");
  std::string id = SessionCookie(first);
  // Stops here if no id came, because the requests below depend on it.
  ASSERT_EQ(id.size(), 16u);

  CTestEcb second;
  second.m_vars["HTTP_COOKIE"] = "CGISESSIONID=" + id;
  out = Run(
      "[%= Session.GetSessionID() %]|[%= Session.GetVar(\"n\") + 1 %]|[%= Session.GetVar(\"f\") %]|"
      "[%= Session.DeleteVar(\"N\") %][%= Session.ExistVar(\"n\") %]",
      second);
  // The values keep their kinds between requests: n is still a number, so 7 + 1 gives 8, and f
  // prints as a float. DeleteVar finds "n" under "N", after which ExistVar gives 0.
  EXPECT_EQ(out, id + "|8|2.500000|10");
  EXPECT_EQ(SessionCookie(second), "");  // the live session is kept: no new cookie

  CTestEcb abandon;
  abandon.m_vars["HTTP_COOKIE"] = "CGISESSIONID=" + id;
  // Abandon takes effect within the same run: the page then sees another session id and no
  // variables.
  out = Run("[% Session.Abandon(); %][%= Session.GetSessionID() != \"" + id + "\" %][%= Session.GetVar(\"name\") == null %]",
            abandon);
  EXPECT_EQ(out, "11");
  CTestEcb after;
  after.m_vars["HTTP_COOKIE"] = "CGISESSIONID=" + id;
  // The old id no longer leads to the abandoned session's variables.
  EXPECT_EQ(Run("[%= Session.ExistVar(\"name\") %]", after), "0");
}

TEST_F(WebObjectsTest, SessionStoresAnObjectAsNull) {
  // An Object is stored as Null and answers 0: its holder dies with the run.
  CTestEcb ecb;
  // The environment holds this pointer, so the wrapper is deleted only after the inner block has
  // ended the environment.
  auto* cgi = new CGIWrap(ecb.Block());
  {
    ScriptEnvironment env;
    env.SetRunCgiWrap(cgi);
    RegisterAllModules(&env);
    DefineVariable("obj", ScriptValue(new ObjectHolder), &env, false);
    RunScript("[%= Session.SetVar(\"o\", obj) %][%= Session.SetVar(\"o\", obj) %]"
              "[%= Session.ExistVar(\"o\") %][%= Session.GetVar(\"o\") == null %]",
              "", cgi, &env, "");
  }
  delete cgi;
  // Both SetVar calls answer 0, the second too although the name exists by then. ExistVar gives 1
  // and the stored value equals Null.
  EXPECT_EQ(ecb.m_written, "0011");
}

TEST_F(WebObjectsTest, WithoutARequestEveryFunctionIsNull) {
  const char* calls[] = {"Request.GetServerVar(\"x\")", "Request.GetVirtualRoot()", "Response.Write(1)",
                         "Response.SetStatusCode(1)", "Server.HTMLEncode(\"<\")", "Server.MapPath(\"a\")",
                         "Session.GetSessionID()", "Session.SetVar(\"a\", 1)"};
  for (const char* call : calls) {
    // The comparison with Null is made in the script itself, so the page prints 1 when the call
    // gave Null.
    auto r = scripttest::RunPage(std::string("[% write(") + call + " == null); %]");
    EXPECT_EQ(r.output, "1") << call;
  }
  // Too few arguments: Null, nothing done.
  CTestEcb ecb;
  // With an argument missing, both calls give Null; the check below makes sure that no half-made
  // header was added.
  EXPECT_EQ(Run("[%= Response.AddHeader(\"X\") == null %][%= Session.SetVar(\"a\") == null %]", ecb), "11");
  EXPECT_EQ(ecb.m_header.find("X:"), std::string::npos);
}

}  // namespace
