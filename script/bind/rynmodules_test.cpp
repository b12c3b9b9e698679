// The metadata-search modules against the scripted fake server on
// 127.0.0.1: what each RYClient function asks the server and makes of the
// reply, the range fetches and their windows, the URL forms, the link
// rewriting, and the result objects walked by their positions.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "clients/net/clientsettings.h"
#include "clients/ryn/htmlcoder.h"
#include "clients/ryn/rsfakeserver_test.h"
#include "platform/testsupport.h"
#include "script/bind/bindings.h"
#include "script/bind/clientholders.h"
#include "script/engine/function.h"
#include "script/engine/modules.h"
#include "script/engine/pagerun.h"
#include "script/lib/libtest.h"

namespace {

// Ordered by name and holding each name once, so a reply can't carry a duplicate key, and a test
// can look up or erase one key before the reply is sent.
typedef std::map<std::string, std::string> PAIRS;

// Turns a table of names and values into the message the fake server sends back. An empty table
// gives a message with no values set.
CCheckedMsg Msg(const PAIRS& pairs) {
  CCheckedMsg message;
  for (const auto& [name, value] : pairs) message.SetValue(name, value);
  return message;
}

// Puts the low byte first: 5 becomes the bytes 5, 0, 0, 0. The cast keeps just the lowest eight
// bits after each shift. The page reply below uses this as the length in front of its content.
std::string LE32(uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

// A port nothing listens on.
int DeadPort() {
  // Binding to port 0 lets the system pick a free port. The number has to be read before Close,
  // while the socket still owns it. The socket never listens, so a later connect to that port is
  // refused as long as no other process takes it in the meantime.
  CNetSocket probe;
  if (probe.CreateStream() != 0 || probe.Bind(0, "127.0.0.1") != 0) return 9;
  const char* address = nullptr;
  // Preset to the same fallback as the failure return above, so the variable has a defined value
  // before GetSockName fills it in.
  int port = 9;
  probe.GetSockName(address, port);
  probe.Close();
  return port;
}

// Gives each test its own running server and an ini file in the temporary directory that points
// the client settings at it. A test queues replies on m_server, calls Run with script text, then
// compares the written text and, through Requests, what reached the server.
class RynModulesTest : public qeltest::TempDirTest {
 protected:
  // The server has to be started before its port can be written to the settings. If the start
  // fails, the ASSERT leaves SetUp and gtest skips the test body, though TearDown still runs.
  void SetUp() override {
    qeltest::TempDirTest::SetUp();
    ASSERT_TRUE(m_server.Start());
    UseServerPort(m_server.Port());
  }
  void TearDown() override {
    m_server.Stop();
    // The settings are read through a free function and outlive this fixture. Reading a file name
    // that the fixture never writes keeps the stopped server's port from being left to the next
    // test.
    ReadRYNServerSettings(Path("none.ini"));
    qeltest::TempDirTest::TearDown();
  }
  // The stream is a temporary that is destroyed at the end of its statement, so the file is
  // flushed and closed before the settings are read from it. A test may call this again to move
  // the settings to another port, as the connect test does.
  void UseServerPort(int port) {
    std::ofstream(Path("JYScript.ini")) << "[RYNServer]\r\naddress=127.0.0.1\r\nport=" << port << "\r\n";
    ReadRYNServerSettings(Path("JYScript.ini"));
  }
  // Each call builds a fresh environment, so no script variable survives from one run to the next.
  // The captured text and the request log are cleared first, so both describe this run alone.
  // Replies queued beforehand stay in place, which is why tests call Reply before Run.
  std::string Run(const std::string& page) {
    ScriptEnvironment env;
    DefineFunction("write", libtest::CaptureWrite, &env, true);
    RegisterAllModules(&env);
    libtest::Captured().clear();
    m_server.ClearRequests();
    RunScript("[% " + page + " %]", m_dir.string() + "/", nullptr, &env, "");
    return libtest::Captured();
  }
  // The requests of the last run, without "command" and "object" but for
  // the command's name in front: "GetResults:FetchNum=10,Native=0,...".
  std::vector<std::string> Requests() {
    // Values follow the command in the order Pairs gives them, which the expected strings below
    // list by name, and every value ends with a comma, the last one too. A command without further
    // values is just its name and a colon, as in "GetEngineCount:".
    std::vector<std::string> out;
    for (const CCheckedMsg& message : m_server.Requests()) {
      std::string text = message.GetValue("command") + ":";
      for (const auto& [name, value] : message.Pairs())
        if (name != "command" && name != "object") text += name + "=" + value + ",";
      out.push_back(text);
    }
    return out;
  }

  // A member of the fixture, so each test gets a new server with no replies or requests left over
  // from another test.
  CFakeRSServer m_server;
};

// Script text put in front of most pages; it leaves a connected client in the variable c.
// Connecting adds nothing to the request log, so the expected request lists start with the first
// call after it.
const std::string CLIENT = "c = RYClient.New(); RYClient.Connect(c); ";

TEST_F(RynModulesTest, ConnectTakesTheSettingsAndItsArguments) {
  // Both ports are fetched up front: the live one goes into the script as an argument, the dead
  // one into the settings.
  const int dead = DeadPort(), port = m_server.Port();
  // With the settings on the live server, leaving the arguments out and passing Null for both must
  // give the same successful connect.
  EXPECT_EQ(Run("c = RYClient.New(); write(RYClient.Connect(c) + \",\" + RYClient.Connect(c, Null, Null));"), "1,1");
  // From here a connect that relies on the port in the settings has to fail, so a 1 below shows
  // that the port argument was used.
  UseServerPort(dead);
  // The plain connect gives 0, and a Null address with the live port gives 1. Only the low 16 bits
  // of the port count: for a server on 5000, both 70536 and -60536 reach it. A string in place of
  // the client gives Null, and asking an unconnected client for its engine count gives -1.
  EXPECT_EQ(Run("c = RYClient.New(); write(RYClient.Connect(c) + \",\" + RYClient.Connect(c, Null, " +
                std::to_string(port) + ") + \",\" + RYClient.Connect(c, \"127.0.0.1\", " + std::to_string(port + 65536) +
                ") + \",\" + RYClient.Connect(c, \"127.0.0.1\", " + std::to_string(port - 65536) +
                ") + \",\" + TypeName(RYClient.Connect(\"c\")) + RYClient.GetEngineCount(RYClient.New()));"),
            "0,1,1,1,Null-1");
  // Covers the second run only, since Run clears the log. Neither the connects nor the count asked
  // of the unconnected client sends a command.
  EXPECT_TRUE(Requests().empty());
}

TEST_F(RynModulesTest, EachCallAsksItsKeysAndWrapsTheReply) {
  // One page run: the replies are used up in the order of the requests, and the list of requests
  // must match exactly, so an extra, missing or reordered request fails the row.
  struct Row {
    // A key "#page" is not part of the reply message; the loop below takes it out and passes its
    // bytes separately.
    std::vector<PAIRS> replies;
    std::string page, output;
    // An empty list states that the page must not ask the server anything, as for a range whose
    // end lies too far before its start.
    std::vector<std::string> requests;
  };
  // A refusal comes out differently by function: Search and RegisterEngine give 0, the counts give
  // -1, GetPageMainText gives an empty string, and the functions returning objects give Null. The
  // error text "no" is what GetLastError returns afterwards.
  const PAIRS ok = {{"success", "1"}}, refused = {{"success", "0"}, {"error", "no"}};
  // In range fetches Start is first - 1 and FetchNum is last - first + 1, capped at 10000. Results
  // 3 to 2 ask for 0 from Start 2 and still give an object; 3 to 1 would be -1, so nothing is sent
  // and Null comes back. In the page row, the text stops at the zero byte ("he") while the length
  // stays 5. The last row's reply goes unasked and may stay queued, so a row added after it could
  // receive it.
  const Row rows[] = {
      {{refused}, CLIENT + "write(RYClient.Search(c, \"1,2\", \"q\") + RYClient.GetLastError(c));", "0no",
       {"Search:Engine1=1,Engine2=2,EngineCount=2,Merge=0,Query=q,"}},
      {{{{"success", "1"}, {"MetaHandle", "41"}}}, CLIENT + "write(RYClient.Search(c, \"7,\", \"q\", Null));", "41",
       {"Search:Engine1=7,EngineCount=1,Merge=0,Query=q,"}},
      {{{{"success", "1"}, {"MetaHandle", "42"}}}, CLIENT + "write(RYClient.Search(c, \"7\", \"q\", 5));", "42",
       {"Search:Engine1=7,EngineCount=1,Merge=1,Query=q,"}},
      {{{{"success", "1"}, {"EngineID", "33"}}, refused},
       CLIENT + "write(RYClient.RegisterEngine(c, \"[E]\") + \",\" + RYClient.RegisterEngine(c, \"[F]\"));", "33,0",
       {"RegisterEngine:RYFFile=[E],", "RegisterEngine:RYFFile=[F],"}},
      {{{{"success", "1"}, {"EngineCount", "0"}}, {{"success", "1"}, {"Count", "3"}}, refused},
       CLIENT + "write(RYClient.GetEngineCount(c) + \",\" + RYClient.GetMetaTaskCount(c) + \",\" +"
                " RYClient.GetSearchTaskCount(c));",
       "0,3,-1", {"GetEngineCount:", "GetMetaTaskCount:", "GetSearchTaskCount:"}},
      {{{{"success", "1"}, {"Text", "main"}}, refused},
       CLIENT + "write(RYClient.GetPageMainText(c, 5, \"u\") + \",[\" + RYClient.GetPageMainText(c, 6, \"v\") + \"]\");",
       "main,[]", {"GetURLPageTextOnly:Handle=5,URL=u,", "GetURLPageTextOnly:Handle=6,URL=v,"}},
      // Range fetches: first and last 1-based and inclusive.
      {{{{"success", "1"}, {"ResultNum", "0"}}},
       CLIENT + "s = RYClient.GetResults(c, 9, 3, 2); write(TypeName(s) + RYResultSet.GetResultCount(s));",
       "Object0", {"GetResults:FetchNum=0,Native=0,SearchHandle=9,Start=2,"}},
      {{}, CLIENT + "write(TypeName(RYClient.GetResults(c, 9, 3, 1)) +"
                    " TypeName(RYClient.GetResultsAsRecordset(c, 9, 3, 1, \"\")));",
       "NullNull", {}},
      {{{{"success", "1"},
         {"ResultNum", "4"},
         {"result1", "URL=u1&Title=t1"},
         {"result2", "URL=u2"},
         {"result3", "URL=u3"},
         {"result4", "URL=u4&Content=a zz"}}},
       CLIENT + "s = RYClient.GetResults(c, 9, 1, 10, Null); write(RYResultSet.GetResultCount(s) + \",\" +"
                " RYResultItem.GetTitle(RYResultSet.GetResultItem(s, 1)) +"
                " RYResultItem.GetSubValue(RYResultSet.GetResultItem(s, 4), 2));",
       "4,t1zz", {"GetResults:FetchNum=10,Native=0,SearchHandle=9,Start=0,"}},
      {{{{"success", "1"}, {"ResultNum", "0"}}, refused},
       CLIENT + "write(TypeName(RYClient.GetResults(c, 9, 1, 2000000000, 1)) +"
                " TypeName(RYClient.GetResults(c, 9, -2147483647, 2147483647)));",
       "ObjectNull",
       {"GetResults:FetchNum=10000,Native=1,SearchHandle=9,Start=0,",
        "GetResults:FetchNum=10000,Native=0,SearchHandle=9,Start=-2147483648,"}},
      {{{{"success", "1"},
         {"RecordCount", "2"},
         {"Record1", "FieldCount=1&InnerFieldCount=7&Name1=Title&Value1=t"},
         {"Record2", "FieldCount=1&Name1=A&Value1=b"}}},
       CLIENT + "s = RYClient.GetResultsAsRecordset(c, 4, 2, 3, \"Title\"); r = RYRecordSet.GetRecord(s, 1);"
                " write(RYRecordSet.GetRecordCount(s) + \",\" + RYRecord.GetFieldCount(r) +"
                " RYRecord.GetInnerFieldCount(r) + RYRecord.GetFieldValueByName(r, \"title\"));",
       "2,71t", {"GetBriefAsRecords:FetchNum=2,Fields=Title,Handle=4,Native=0,Start=1,"}},
      {{{{"success", "1"}, {"FieldCount", "2"}, {"Name1", "A"}, {"Value1", "1"}, {"Name2", "B"}, {"Value2", "2"}}, refused},
       CLIENT + "r = RYClient.GetDetailRecord(c, 3, \"u\", \"A,B\", 1); write(RYRecord.GetFieldCount(r) + \",\" +"
                " RYRecord.GetInnerFieldCount(r) + \",[\" + RYRecord.GetFieldValueByName(r, \"none\") + \"],\" +"
                " TypeName(RYClient.GetDetailRecord(c, 3, \"u\", \"A\")));",
       "0,2,[],Null", {"GetDetailAsRecord:Fields=A,B,Handle=3,Native=1,URL=u,",
                       "GetDetailAsRecord:Fields=A,Handle=3,Native=0,URL=u,"}},
      // The page content holds a zero byte; the info keeps the URL asked for.
      {{{{"success", "1"}, {"HeaderCount", "1"}, {"HeaderName1", "Server"}, {"Value1", "x"}, {"URL", "http://moved/"},
         {"#page", "1" + LE32(5) + std::string("he\0lo", 5)}}},
       CLIENT + "h = RYClient.GetHttpInfo(c, 2, \"http://asked/\"); write(RYHttpInfo.GetURL(h) + \",\" +"
                " RYHttpInfo.GetContent(h) + \",\" + RYHttpInfo.GetContentLength(h) + RYHttpInfo.GetWithNullChar(h) +"
                " \",\" + Len(RYHttpInfo.GetBinaryContent(h)) + \",\" + RYHttpInfo.GetHeaderName(h, 1) +"
                " RYHttpInfo.GetHeaderValue(h, 1) + TypeName(RYHttpInfo.GetHeaderName(h, 2)));",
       "http://asked/,he,51,5,ServerxNull", {"GetURLPageInfo:Handle=2,URL=http://asked/,"}},
      {{{{"success", "1"}, {"URL", "v"}, {"#page", "0"}}},
       CLIENT + "h = RYClient.GetHttpInfo(c, 2, \"u\"); write(\"[\" + RYHttpInfo.GetContent(h) + RYHttpInfo.GetBinaryContent(h) +"
                " \"]\" + RYHttpInfo.GetWithNullChar(h) + RYHttpInfo.GetContentLength(h) + RYHttpInfo.GetHeaderCount(h));",
       "[]000", {"GetURLPageInfo:Handle=2,URL=u,"}},
      {{{{"success", "0"}, {"#page", "0"}}}, CLIENT + "write(TypeName(RYClient.GetHttpInfo(c, 2, \"u\")));", "Null",
       {"GetURLPageInfo:Handle=2,URL=u,"}},
      {{{{"success", "1"}, {"Handle", "17"}, {"Query", "q9"}, {"EngineID", "3"}, {"MaxDL", "100"}, {"CharSet", "936"},
         {"CL", "cl"}, {"AR", "ar"}, {"SU", "su"}, {"UseSession", "2"}},
        {{"success", "1"}, {"End", "1"}, {"Max", "9"}, {"Searched", "4"}, {"Downloaded", "0"}, {"Info", "i"}}},
       CLIENT + "s = RYClient.GetSchInfo(c, 16); t = RYClient.GetSchStatus(c, 12); write(RYSchInfo.GetHandle(s) +"
                " RYSchInfo.GetQuery(s) + RYSchInfo.GetEngineID(s) + RYSchInfo.GetMaxDownloadNum(s) +"
                " RYSchInfo.GetCharSet(s) + RYSchInfo.GetAR(s) + RYSchInfo.GetCL(s) + RYSchInfo.GetSU(s) +"
                " RYSchInfo.GetIsUseSession(s) + \",\" + RYSchStatus.GetSearched(t) + RYSchStatus.GetMaxDownloadNum(t) +"
                " RYSchStatus.GetFinished(t) + RYSchStatus.GetDownloaded(t) + RYSchStatus.GetInfo(t));",
       "17q93100936arclsu2,4910i", {"GetSearchInfo:Handle=16,", "Status:SearchHandle=12,"}},
      {{{{"success", "1"}, {"FieldCount", "2"}, {"Field1", "title,T"}, {"Field2", "url,U"}}},
       CLIENT + "s = RYClient.GetCommFields(c); write(RYFieldSet.GetFieldCount(s) + RYField.GetName(RYFieldSet.GetField(s, 2)) +"
                " RYField.GetText(RYFieldSet.GetField(s, 1)));",
       "2urlT", {"GetCommFields:"}},
      {{refused, refused}, CLIENT + "write(TypeName(RYClient.GetCommFields(c)) + TypeName(RYClient.GetSchStatus(c, 1)));",
       "NullNull", {"GetCommFields:", "Status:SearchHandle=1,"}},
      {{{{"success", "1"}, {"EngineCount", "3"}}},
       CLIENT + "write(RYClient.Disconnect(c) + \",\" + RYClient.GetEngineCount(c) + TypeName(RYClient.GetMetaInfo(c, 1)));",
       "1,-1Null", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.page);
    // Taken by value because "#page" is erased from it below and the table is const.
    for (PAIRS reply : row.replies) {
      // "#page": the page before the reply of a page request.
      const std::string page = reply.count("#page") ? reply["#page"] : "";
      // Erased before the message is built, so the page bytes don't also arrive as an ordinary
      // value of the reply.
      reply.erase("#page");
      m_server.Reply(Msg(reply), page);
    }
    EXPECT_EQ(Run(row.page), row.output);
    // Has to follow the Run above, because the log holds the requests of the latest run.
    EXPECT_EQ(Requests(), row.requests);
  }
}

TEST_F(RynModulesTest, UrlFormsAndTheLinkRewriting) {
  // These expected values come from calling the library directly, so the rows check that the
  // script functions hand over their arguments and return the same text, not the rewriting itself.
  const std::string encoded = CHtmlCoder::EncodeAllHref("http://h/d/", "<a href=\"x.htm\">x</a>", "go.jy?k=1");
  const std::string decoded = CHtmlCoder::DecodeAllHref("12");
  // The expected text is the type name of the result, a colon and its value, so "Null:" and an
  // empty "String:" stay distinct.
  struct Row {
    std::string setup, expression, expected;
  };
  // The same character is escaped as UTF-8 by GetUTF8String (%E4%B8%AD) and as two GBK bytes by
  // EncodeHref (%D6%D0). DecodeHref leaves a plus sign alone. EncodeHrefEx turns the first %3F
  // into a bare question mark and escapes what follows it, without escaping the given %3D twice.
  // Numbers are taken as text by GetUTF8String and DecodeAllHref but give Null in EncodeHref, as
  // does a missing argument.
  const Row rows[] = {
      {"c = RYClient.New();", "RYClient.GetUTF8String(c, \"abc\")", "String:abc"},
      {"c = RYClient.New();", "RYClient.GetUTF8String(c, \" \")", "String:%20"},
      {"c = RYClient.New();", "RYClient.GetUTF8String(c, \"中\")", "String:%E4%B8%AD"},
      {"c = RYClient.New();", "RYClient.GetUTF8String(c, \"\")", "String:"},
      {"c = RYClient.New();", "RYClient.GetUTF8String(c, 12)", "String:12"},
      {"", "RYClient.GetUTF8String(\"c\", \"abc\")", "Null:"},
      {"", "RYClient.GetUTF8String(RYClient.New())", "Null:"},
      {"", "RYHtmlCoder.EncodeHref(12)", "Null:"},
      {"", "RYHtmlCoder.EncodeHref(\"a b/中\")", "String:a%20b%2F%D6%D0"},
      {"", "RYHtmlCoder.DecodeHref(\"a%20b+%41\")", "String:a b+A"},
      {"", "RYHtmlCoder.EncodeHrefEx(\"go.jy%3Fu%3Dhttp://h/?a=1\")", "String:go.jy?u%3Dhttp%3A%2F%2Fh%2F%3Fa%3D1"},
      {"", "RYHtmlCoder.EncodeAllHref(\"http://h/d/\", \"<a href=\\\"x.htm\\\">x</a>\", \"go.jy?k=1\")",
       "String:" + encoded},
      {"", "RYHtmlCoder.EncodeAllHref(\"http://h/d/\", 5, \"go.jy?k=1\")", "Null:"},
      // The library's own answer for a page without links.
      {"", "RYHtmlCoder.DecodeAllHref(12)", "String:" + decoded},
      {"", "RYHtmlCoder.EncodeImgHref(\"http://h/d/\", \"<img src=\\\"i.gif\\\">\")",
       "String:" + CHtmlCoder::EncodeImgHref("http://h/d/", "<img src=\"i.gif\">")},
      {"", "RYHtmlCoder.EncodeImgHref(\"http://h/d/\")", "Null:"},
  };
  for (const Row& row : rows) EXPECT_EQ(libtest::Show(row.setup, row.expression), row.expected) << row.expression;
  // Feeds the script's own encoded page back into its decoder and expects what the library gives
  // for the same round trip.
  EXPECT_EQ(libtest::Show("", "RYHtmlCoder.DecodeAllHref(RYHtmlCoder.EncodeAllHref(\"http://h/d/\","
                              " \"<a href=\\\"x.htm\\\">x</a>\", \"go.jy?k=1\"))"),
            "String:" + CHtmlCoder::DecodeAllHref(encoded));
}

// The result objects of one meta search, one engine description and one
// result list, walked by their positions: 1-based and 0-based lists, the
// empty element at 0, Null above the count.
TEST_F(RynModulesTest, ResultObjectsWalkedByTheirPositions) {
  // The reply says handle 16 although the page asks for 15, so the test sees which one the object
  // keeps. Engine 3 is listed twice, with search handles 70 and 72; a lookup by engine must return
  // the first, 70.
  const PAIRS meta = {{"success", "1"}, {"Handle", "16"}, {"Merge", "1"}, {"EngineCount", "3"}, {"Query", "q8"},
                      {"Engine1", "3"}, {"Engine2", "5"}, {"Engine3", "3"}, {"SearchHandle1", "70"},
                      {"SearchHandle2", "71"}, {"SearchHandle3", "72"}};
  // Field1 carries two options in brackets, which are counted from 0. BriefField2 has "abc" where
  // BriefField1 has the length 100, and such text must read as length 0 while the default after it
  // is still found.
  const PAIRS engine = {{"success", "1"},
                        {"Name", "n"},
                        {"HomePage", "hp"},
                        {"FUNCTION", "f"},
                        {"AR", "ar"},
                        {"SU", "su"},
                        {"MaxDownloadNum", "50"},
                        {"FieldCount", "2"},
                        {"Field1", "Title,t,1,T,char,dv,[All,0]|[News,1]"},
                        {"Field2", "Date,d,0,D,date,2000"},
                        {"BriefFieldCount", "2"},
                        {"BriefField1", "title,tt,char,100"},
                        {"BriefField2", "url,u,char,abc,http://"},
                        {"DetailFieldCount", "1"},
                        {"DetailField1", "body,b,text,0"},
                        {"AdFieldCount", "2"},
                        {"AdField1", "ad1"},
                        {"AdField2", "ad2"},
                        {"LogicFieldCount", "1"},
                        {"LogicField1", "AND"}};
  // The content "x y" splits at the blank into two sub-values, so position 2 is "y", and positions
  // 0 and 3 give an empty string. The second result has only a URL.
  const PAIRS results = {{"success", "1"}, {"ResultNum", "2"},
                         {"result1", "URL=u1&Title=t1&Content=x y&AR=a&CL=l&SU=s"}, {"result2", "URL=u2"}};
  const PAIRS fields = {{"success", "1"}, {"FieldCount", "1"}, {"Field1", "title,T"}};
  const PAIRS records = {{"success", "1"}, {"RecordCount", "1"}, {"Record1", "FieldCount=2&Name1=A&Value1=a&Name2=B&Value2=b"}};
  // The five fetches must stay in the order in which the loop below queues their replies.
  // Disconnecting and dropping c before any expression runs shows that the result objects stay
  // usable without their client.
  const std::string setup = CLIENT +
                            "i = RYClient.GetMetaInfo(c, 15); e = RYClient.GetEngineInfo(c, 3);"
                            " s = RYClient.GetResults(c, 70, 1, 2); f = RYClient.GetCommFields(c);"
                            " rs = RYClient.GetResultsAsRecordset(c, 70, 1, 1, \"A\"); r = RYRecordSet.GetRecord(rs, 1);"
                            " fd = RYEngineInfo.GetField(e, 0); RYClient.Disconnect(c); c = Null;";
  // Engine fields and logic fields count from 0; brief, detail and ad fields count from 1. Result,
  // field and record sets give an empty object at 0, and a result set also does so at -5. One row
  // drops the set s before reading its item t, so an item must outlive its set. The sum 80 is
  // engine 3 plus engine 5 plus search handle 72.
  const libtest::Row rows[] = {
      {"", "RYInfo.GetMetaHandle(i) + RYInfo.GetQuery(i) + RYInfo.GetMerge(i) + RYInfo.GetEngineCount(i)", "String:16q813"},
      {"", "RYInfo.GetEngineID(i, 1) + RYInfo.GetEngineID(i, 2) + RYInfo.GetSearchHandle(i, 3)", "Integer:80"},
      {"", "RYInfo.GetEngineID(i, 0)", "Null:"},
      {"", "RYInfo.GetEngineID(i, 4)", "Null:"},
      {"", "RYInfo.GetSearchHandle(i, 0)", "Null:"},
      {"", "RYInfo.GetSearchHandleByEngine(i, 3)", "Integer:70"},
      {"", "RYInfo.GetSearchHandleByEngine(i, 5)", "Integer:71"},
      {"", "RYInfo.GetSearchHandleByEngine(i, 9)", "Null:"},
      {"", "RYEngineInfo.GetName(e) + RYEngineInfo.GetHomePage(e) + RYEngineInfo.GetFunction(e) + RYEngineInfo.GetAR(e) +"
           " RYEngineInfo.GetSU(e) + RYEngineInfo.GetMaxDownloadNum(e)", "String:nhpfarsu50"},
      {"", "RYEngineInfo.GetFieldCount(e) + \",\" + RYEngineInfo.GetBriefFieldDefCount(e) +"
           " RYEngineInfo.GetDetailFieldDefCount(e) + RYEngineInfo.GetAdFieldCount(e) + RYEngineInfo.GetLogicFieldCount(e)",
       "String:2,2121"},
      {"", "RYField.GetName(RYEngineInfo.GetField(e, 0)) + RYField.GetName(RYEngineInfo.GetField(e, 1))", "String:TitleDate"},
      {"", "RYEngineInfo.GetField(e, 2)", "Null:"},
      {"", "RYEngineInfo.GetField(e, -1)", "Null:"},
      {"", "RYEngineInfo.GetBriefFieldDef(e, 0)", "Null:"},
      {"", "RYFieldDef.GetName(RYEngineInfo.GetBriefFieldDef(e, 1)) + RYFieldDef.GetDesc(RYEngineInfo.GetBriefFieldDef(e, 1))",
       "String:titlett"},
      {"", "RYEngineInfo.GetBriefFieldDef(e, 3)", "Null:"},
      {"", "RYFieldDef.GetType(RYEngineInfo.GetDetailFieldDef(e, 1)) + RYFieldDef.GetLength(RYEngineInfo.GetBriefFieldDef(e, 1))",
       "String:text100"},
      {"", "RYFieldDef.GetLength(RYEngineInfo.GetBriefFieldDef(e, 2)) + RYFieldDef.GetDefault(RYEngineInfo.GetBriefFieldDef(e, 2))",
       "String:0http://"},
      {"", "RYEngineInfo.GetDetailFieldDef(e, 2)", "Null:"},
      {"", "RYEngineInfo.GetAdFieldInfo(e, 0)", "Null:"},
      {"", "RYEngineInfo.GetAdFieldInfo(e, 1) + RYEngineInfo.GetAdFieldInfo(e, 2)", "String:ad1ad2"},
      {"", "RYEngineInfo.GetAdFieldInfo(e, 3)", "Null:"},
      {"", "RYEngineInfo.GetLogicFieldInfo(e, 0)", "String:AND"},
      {"", "RYEngineInfo.GetLogicFieldInfo(e, 1)", "Null:"},
      {"", "RYField.GetAlias(fd) + RYField.GetText(fd) + RYField.GetType(fd) + RYField.GetDefaultValue(fd) +"
           " RYField.GetOptionCount(fd)", "String:tTchardv2"},
      {"", "RYField.GetOptionItemText(fd, 0) + RYField.GetOptionItemValue(fd, 1)", "String:All1"},
      {"", "RYField.GetOptionItemText(fd, -1) + RYField.GetOptionItemValue(fd, 2)", "String:"},
      {"", "RYResultSet.GetResultCount(s) + RYResultItem.GetURL(RYResultSet.GetResultItem(s, 2))", "String:2u2"},
      {"", "RYResultSet.GetResultItem(s, 3)", "Null:"},
      {"t = RYResultSet.GetResultItem(s, 0);", "RYResultItem.GetURL(t) + RYResultItem.GetTitle(t) + RYResultItem.GetSubValueCount(t)",
       "String:0"},
      {"t = RYResultSet.GetResultItem(s, -5);", "TypeName(t) + RYResultItem.GetURL(t)", "String:Object"},
      {"t = RYResultSet.GetResultItem(s, 1); s = Null;",
       "RYResultItem.GetTitle(t) + RYResultItem.GetContent(t) + RYResultItem.GetAR(t) + RYResultItem.GetCL(t) +"
       " RYResultItem.GetSU(t) + RYResultItem.GetSubValueCount(t) + RYResultItem.GetSubValue(t, 2)",
       "String:t1x yals2y"},
      {"t = RYResultSet.GetResultItem(s, 1);", "RYResultItem.GetSubValue(t, 0) + RYResultItem.GetSubValue(t, 3)", "String:"},
      {"", "RYFieldSet.GetFieldCount(f) + RYField.GetText(RYFieldSet.GetField(f, 1))", "String:1T"},
      {"", "RYFieldSet.GetField(f, 2)", "Null:"},
      {"", "TypeName(RYFieldSet.GetField(f, 0)) + RYField.GetName(RYFieldSet.GetField(f, 0))", "String:Object"},
      {"", "RYRecordSet.GetRecordCount(rs) + TypeName(RYRecordSet.GetRecord(rs, 2))", "String:1Null"},
      {"", "TypeName(RYRecordSet.GetRecord(rs, 0)) + RYRecord.GetInnerFieldCount(RYRecordSet.GetRecord(rs, 0))",
       "String:Object0"},
      {"", "RYRecord.GetInnerFieldCount(r) + RYRecord.GetFieldValueByIndex(r, 1) + RYRecord.GetFieldValueByIndex(r, 2)",
       "String:2ab"},
      {"", "RYRecord.GetFieldValueByIndex(r, 0)", "Null:"},
      {"", "RYRecord.GetFieldValueByIndex(r, 3)", "Null:"},
  };
  for (const libtest::Row& row : rows) {
    // Each row fetches everything anew, so all five replies are queued per row, in the order of
    // the calls in setup.
    for (const PAIRS* reply : {&meta, &engine, &results, &fields, &records}) m_server.Reply(Msg(*reply));
    ScriptEnvironment env;
    DefineFunction("write", libtest::CaptureWrite, &env, true);
    RegisterAllModules(&env);
    libtest::Captured().clear();
    // The row's own setup runs after the common one and can use its variables. The type is written
    // before the value because Null writes no text and would otherwise look like an empty string.
    RunScript("[% " + setup + " " + row.setup + " v = " + row.expression +
                  "; write(TypeName(v)); write(\":\"); write(v); %]",
              m_dir.string() + "/", nullptr, &env, "");
    EXPECT_EQ(libtest::Captured(), row.expected) << row.expression;
  }
}

// Engine lists of 255 entries: position 255 is the last one, 256 is out of
// range and reads nothing past the record.
TEST_F(RynModulesTest, AllEnginesOfAFullMetaSearch) {
  // The reply announces 300 engines, more than the 255 that the object keeps, so the surplus has
  // to be cut off.
  PAIRS reply = {{"success", "1"}, {"Handle", "1"}, {"EngineCount", "300"}, {"Query", "q"}};
  // The values encode their position: entry 255 has engine 1255 and search handle 2255, so a
  // result that is off by one shows at once.
  for (int n = 1; n <= 300; ++n) {
    reply["Engine" + std::to_string(n)] = std::to_string(1000 + n);
    reply["SearchHandle" + std::to_string(n)] = std::to_string(2000 + n);
  }
  m_server.Reply(Msg(reply));
  // The count reads 255, not the announced 300. Engine 1256 was in the reply at position 256, so
  // looking it up by engine must give Null just as asking for that position does, while engine
  // 1255 still finds handle 2255.
  EXPECT_EQ(Run(CLIENT + "i = RYClient.GetMetaInfo(c, 1); write(RYInfo.GetEngineCount(i) + \",\" + RYInfo.GetEngineID(i, 255) +"
                         " \",\" + RYInfo.GetSearchHandle(i, 255) + \",\" + TypeName(RYInfo.GetEngineID(i, 256)) +"
                         " TypeName(RYInfo.GetSearchHandle(i, 256)) + \",\" + RYInfo.GetSearchHandleByEngine(i, 1255) +"
                         " TypeName(RYInfo.GetSearchHandleByEngine(i, 1256)));"),
            "255,1255,2255,NullNull,2255Null");
}

}  // namespace
