/*
 * Runs CRSClient over a loopback TCP connection against a scripted server and checks four things:
 * the request it sent, the outputs it filled, the last error and the log lines. The fixture builds
 * the server, the log and a connected client for each test; a test queues a reply or a fault
 * first, then makes the call, then reads back what the server and the log recorded. A table of
 * calls drives the common pattern, each row once refused and once served, while the remaining
 * tests cover broken frames, missing connections, oversized counts, page content and lines that do
 * not parse. Log lines are read incrementally and GetLastError writes one itself, so the order of
 * calls inside a test is part of what it checks.
 */
#include "clients/ryn/rsclient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clients/net/clientsettings.h"
#include "clients/ryn/clientlog.h"
#include "clients/ryn/rsfakeserver_test.h"
#include "platform/testsupport.h"

namespace {

// Keys are unique and sorted, so comparing two of these ignores the order in which a message
// carried its keys but catches a missing, extra or changed one.
typedef std::map<std::string, std::string> PAIRS;

// Values go in as given, which lets a test put raw GBK bytes or an already escaped nested record
// into a reply.
CCheckedMsg Msg(const PAIRS& pairs) {
  CCheckedMsg message;
  for (const auto& [name, value] : pairs) message.SetValue(name, value);
  return message;
}

// The four bytes of a little-endian 32-bit number.
std::string LE32(uint32_t value) {
  // Low byte first: LE32(101) gives 65 00 00 00 in hex. LE32(0xFFFFFFFF) gives four FF bytes,
  // which the client reads as the signed length -1.
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back((char)(value >> (8 * i)));
  return bytes;
}

// A constant clock, 31536000 seconds after the epoch, keeps the time stamps of the log the same in
// each run.
time_t FixedNow() { return 86400 * 365; }

// Gives each test its own directory, server, log and connected client. Client settings are reached
// through free functions and outlive a test, so they are saved first and put back at the end.
class RSClientTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The saved copy has to be taken before the changed one is installed, or TearDown would
    // restore the changed settings for the tests that follow.
    m_saved = GetClientSettings();
    CClientSettings quick = m_saved;
    quick.m_dwBadHeadPause = 5;
    SetClientSettings(quick);
    // The port asked for below exists once the server has started. A fatal failure here skips the
    // test body, but gtest still runs TearDown, which copes with a client that was not made yet.
    ASSERT_TRUE(m_server.Start());
    m_log = std::make_unique<CClientLog>(Path("Log"), CLogClock(FixedNow));
    // The client takes the log by reference, so the log must be made first and must live longer.
    m_client = std::make_unique<CRSClient>(*m_log);
    ASSERT_TRUE(m_client->Connect("127.0.0.1", m_server.Port()));
  }
  void TearDown() override {
    // The client goes first: its destructor closes the connection while the server and the log
    // still exist. The settings come back after both are gone.
    m_client.reset();
    m_server.Stop();
    SetClientSettings(m_saved);
    TempDirTest::TearDown();
  }

  // The texts of the log lines written since the last look (the time and
  // its two blanks taken off).
  std::vector<std::string> NewLogLines() {
    // The file is opened afresh for each look, so lines added since the last one are seen. If
    // nothing has been logged and the file is missing, the stream yields no text and the result is
    // empty. Binary mode keeps the GBK bytes and line ends as written.
    std::ifstream in(m_log->Path(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    std::vector<std::string> lines;
    while (m_logRead < text.size()) {
      size_t end = text.find('\n', m_logRead);
      // A last line without its newline is left alone; m_logRead does not move, so the next look
      // reads that line from its start.
      if (end == std::string::npos) break;
      std::string line = text.substr(m_logRead, end - m_logRead);
      EXPECT_GE(line.size(), 10u);
      EXPECT_EQ(line.substr(8, 2), "  ");
      // Eight characters of time and two blanks make the ten that are dropped.
      lines.push_back(line.size() >= 10 ? line.substr(10) : line);
      m_logRead = end + 1;
    }
    return lines;
  }

  // The requests of this connection read so far, as name/value maps.
  std::vector<PAIRS> Requests() {
    std::vector<PAIRS> requests;
    // The maps drop the key order, but the requests stay in the order the server lists them, so a
    // test can check both their number and their content.
    for (const CCheckedMsg& message : m_server.Requests()) requests.push_back(message.Pairs());
    return requests;
  }

  CClientSettings m_saved;
  CFakeRSServer m_server;
  std::unique_ptr<CClientLog> m_log;
  // Declared after the log and the server, so it is destroyed before them even if TearDown did not
  // reset it.
  std::unique_ptr<CRSClient> m_client;
  // Byte offset in the log file up to which lines were handed out. Lines a test does not care
  // about must be taken with NewLogLines before the ones it compares.
  size_t m_logRead = 0;
};

// The outputs of every call, set to values no reply carries.
struct COutputs {
  // Shared by the calls that return a single number; -7 is in none of the table's replies, so a
  // value left alone can be told from one that was set.
  int number = -7;
  int got = -7;
  tagSearchResult results[3];
  tagSearchStatus status;
  // One handle is there beforehand, which separates appending (99, 7, -8) from replacing (7, -8).
  std::vector<int> handles{99};
  tagMetaInfo meta;
  tagSearchInfo search;
  tagHTTPInfo http;
  std::string text = "unset";
  CEngineInfo engine;
  std::vector<CCommField> commFields;
  std::vector<CRYFRecord> records;
  CRYFRecord record;

  COutputs() {
    for (tagSearchResult& r : results) r.URL = "unset";
    status.Info = "unset";
    status.Max = -7;
    meta.Handle = -7;
    meta.Query = "unset";
    search.Query = "unset";
    http.URL = "unset";
    engine.SetName("unset");
    // An old entry for GetCommFields, which must be gone after a success and still there after a
    // refusal.
    CCommField old;
    old.Parse("old,field");
    commFields.push_back(old);
    CRYFRecord first;
    first.SetField("old", "1");
    records.push_back(first);
    // The detail reply brings a field named "OLD"; this one shows that the name match ignores case
    // and that the value already held wins.
    record.SetField("Old", "o");
  }
  // The page buffer arrives in the refused pass as well as in the served one, so it is freed here
  // for both; for the other calls the pointer is null and delete[] does nothing. An instance must
  // not be copied, or two destructors would free one buffer.
  ~COutputs() { delete[] http.Content; }
};

// The page of the GetURLPageInfo row, with the zero after it.
void HasPage(const tagHTTPInfo& http) {
  // Six bytes are compared for a length of 5: the content plus the closing zero. The zero inside
  // "he\0lo" shows that the length comes from the announced count and not from a string scan. A
  // failed ASSERT leaves this helper but not the test that called it.
  ASSERT_EQ(http.ContentLength, 5);
  ASSERT_NE(http.Content, nullptr);
  EXPECT_EQ(std::string(http.Content, 6), std::string("he\0lo\0", 6));
}

// One row of the table: how to make a call, what must go out, what comes back and how to judge the
// outputs. A row with `always` set may leave checkUntouched null, since it is not called then.
// With `always` false it must be set, because calling an empty std::function throws.
struct CCallCase {
  const char* command;
  std::function<bool(CRSClient&, COutputs&)> call;
  PAIRS requestKeys;  // besides "command" and "object"
  PAIRS replyKeys;    // besides "success" and "error"
  std::string page;   // raw bytes before the reply
  bool always;        // the reply keys are read whatever "success" says
  const char* successLine;  // nullptr: the call writes no log line
  const char* failureLine;
  std::function<void(const COutputs&)> checkFilled;
  std::function<void(const COutputs&)> checkUntouched;
};

// A new server call needs a row here and a higher row count in EveryServerCall. Reply values
// differ from the presets in COutputs, so a skipped assignment shows. Nested records are written
// in their text form, with '&' and '=' inside a value escaped as %26 and %3D.
const CCallCase CALLS[] = {
    {"Search",
     [](CRSClient& c, COutputs& o) { return c.Search("3,5", "q1", true, o.number); },
     {{"Query", "q1"}, {"EngineCount", "2"}, {"Engine1", "3"}, {"Engine2", "5"}, {"Merge", "1"}},
     {{"MetaHandle", "41"}},
     "",
     true,
     nullptr,
     nullptr,
     [](const COutputs& o) { EXPECT_EQ(o.number, 41); },
     nullptr},
    {"GetResults",
     [](CRSClient& c, COutputs& o) { return c.GetResults(11, -2, 3, true, o.got, o.results); },
     {{"SearchHandle", "11"}, {"Start", "-2"}, {"FetchNum", "3"}, {"Native", "1"}},
     {{"ResultNum", "2"},
      {"result1", "AR=a1&CL=l1&ColCount=2&ColValue1=x&ColValue2=y%3Dz&Content=c1&SU=s1&Title=t%261&URL=u1"},
      {"result2", "URL=u2"}},
     "",
     false,
     "获取结果nSearchHandle=[11]...成功",
     "获取结果nSearchHandle=[11]...失败",
     [](const COutputs& o) {
       // Room for three, two announced: the third element must keep its preset.
       EXPECT_EQ(o.got, 2);
       const tagSearchResult& r = o.results[0];
       // "t%261" is '%26' followed by the digit 1 and reads "t&1", so the nested text is decoded
       // exactly once. Joining the members with bars makes a mix-up between two of them visible.
       EXPECT_EQ(r.URL + "|" + r.Title + "|" + r.Content + "|" + r.AR + "|" + r.CL + "|" + r.SU,
                 "u1|t&1|c1|a1|l1|s1");
       EXPECT_EQ(r.ColValues, (std::vector<std::string>{"x", "y=z"}));
       EXPECT_EQ(o.results[1].URL, "u2");
       // The second record carries no ColCount, which counts as zero columns.
       EXPECT_TRUE(o.results[1].ColValues.empty());
       EXPECT_EQ(o.results[2].URL, "unset");
     },
     [](const COutputs& o) {
       EXPECT_EQ(o.got, -7);
       EXPECT_EQ(o.results[0].URL, "unset");
     }},
    {"Status",
     [](CRSClient& c, COutputs& o) { return c.Status(12, o.status); },
     {{"SearchHandle", "12"}},
     {{"End", "1"}, {"Max", "9"}, {"Searched", "4"}, {"Downloaded", "true"}, {"Info", "i"}},
     "",
     true,
     "获取状态nSearchHandle=[12]...成功",
     "获取状态nSearchHandle=[12]...失败",
     [](const COutputs& o) {
       // The reply says "1" for End and "true" for Downloaded; both spellings must read as true.
       EXPECT_TRUE(o.status.End);
       EXPECT_TRUE(o.status.Downloaded);
       EXPECT_EQ(o.status.Max, 9);
       EXPECT_EQ(o.status.Searched, 4);
       EXPECT_EQ(o.status.Info, "i");
     },
     nullptr},
    {"GetSearchHandle",
     [](CRSClient& c, COutputs& o) { return c.GetSearchHandle("q \xD6\xD0", 13, o.number); },
     {{"Query", "q \xD6\xD0"}, {"EngineID", "13"}},
     {{"Handle", "44"}},
     "",
     true,
     "获取搜索[q 中]句柄nSearchHandle=[44]...成功",
     "获取搜索[q 中]句柄nSearchHandle=[44]...失败",
     [](const COutputs& o) { EXPECT_EQ(o.number, 44); },
     nullptr},
    {"GetMetaSubHandles",
     [](CRSClient& c, COutputs& o) { return c.GetMetaSubHandles(14, o.handles); },
     {{"MetaHandle", "14"}},
     {{"Count", "2"}, {"SearchHandle1", "7"}, {"SearchHandle2", "-8"}},
     "",
     false,
     nullptr,
     nullptr,
     [](const COutputs& o) { EXPECT_EQ(o.handles, (std::vector<int>{99, 7, -8})); },
     [](const COutputs& o) { EXPECT_EQ(o.handles, (std::vector<int>{99})); }},
    {"GetMetaTaskCount",
     [](CRSClient& c, COutputs& o) { return c.GetMetaTaskCount(o.number); },
     {},
     {{"Count", "5"}},
     "",
     false,
     nullptr,
     nullptr,
     [](const COutputs& o) { EXPECT_EQ(o.number, 5); },
     [](const COutputs& o) { EXPECT_EQ(o.number, -7); }},
    {"GetSearchTaskCount",
     [](CRSClient& c, COutputs& o) { return c.GetSearchTaskCount(o.number); },
     {},
     {{"Count", "6"}},
     "",
     false,
     nullptr,
     nullptr,
     [](const COutputs& o) { EXPECT_EQ(o.number, 6); },
     [](const COutputs& o) { EXPECT_EQ(o.number, -7); }},
    {"GetMetaInfo",
     [](CRSClient& c, COutputs& o) { return c.GetMetaInfo(15, o.meta); },
     {{"Handle", "15"}},
     {{"Handle", "16"},
      {"Merge", "1"},
      {"EngineCount", "2"},
      {"Query", "q8"},
      {"Engine1", "3"},
      {"Engine2", "5"},
      {"SearchHandle1", "70"},
      {"SearchHandle2", "71"}},
     "",
     false,
     "获取元搜索 [15]...成功",
     "获取元搜索 [15]...失败",
     [](const COutputs& o) {
       EXPECT_EQ(o.meta.Handle, 16);
       EXPECT_TRUE(o.meta.Merge);
       EXPECT_EQ(o.meta.EngineCount, 2);
       EXPECT_EQ(o.meta.Query, "q8");
       // Numbered keys count from 1 and are stored at their own number, so position 0 keeps its
       // zero, and so does position 3 of the handles, which lies past the count of 2.
       EXPECT_EQ(o.meta.Engines[0], 0);
       EXPECT_EQ(o.meta.Engines[1], 3);
       EXPECT_EQ(o.meta.Engines[2], 5);
       EXPECT_EQ(o.meta.SearchHandles[1], 70);
       EXPECT_EQ(o.meta.SearchHandles[2], 71);
       EXPECT_EQ(o.meta.SearchHandles[3], 0);
     },
     [](const COutputs& o) {
       EXPECT_EQ(o.meta.Handle, -7);
       EXPECT_EQ(o.meta.Query, "unset");
       EXPECT_EQ(o.meta.Engines[1], 0);
     }},
    {"GetSearchInfo",
     [](CRSClient& c, COutputs& o) { return c.GetSearchInfo(16, o.search); },
     {{"Handle", "16"}},
     {{"Handle", "17"},
      {"Query", "q9"},
      {"EngineID", "3"},
      {"MaxDL", "100"},
      {"CharSet", "936"},
      {"CL", "cl"},
      {"AR", "ar"},
      {"SU", "su"},
      {"UseSession", "2"}},
     "",
     false,
     "获取子搜索 [16]...成功",
     "获取子搜索 [16]...失败",
     [](const COutputs& o) {
       const tagSearchInfo& s = o.search;
       EXPECT_EQ(s.Handle, 17);
       EXPECT_EQ(s.EngineID, 3);
       EXPECT_EQ(s.MaxDL, 100);
       EXPECT_EQ(s.CharSet, 936);
       // The number is kept as sent; turning it into 0 or 1 would fail here.
       EXPECT_EQ(s.UseSession, 2);
       EXPECT_EQ(s.Query + s.CL + s.AR + s.SU, "q9clarsu");
     },
     [](const COutputs& o) {
       EXPECT_EQ(o.search.Query, "unset");
       EXPECT_EQ(o.search.Handle, 0);
     }},
    {"GetURLPageInfo",
     [](CRSClient& c, COutputs& o) { return c.GetURLPageInfo(17, "http://h/p?a=1&b=%", o.http); },
     {{"Handle", "17"}, {"URL", "http://h/p?a=1&b=%"}},
     {{"HeaderCount", "2"},
      {"HeaderName1", "Server"},
      {"Value1", "x"},
      {"HeaderName2", "Content-Type"},
      {"Value2", "text/html"},
      {"URL", "http://h/final"}},
     std::string("1") + LE32(5) + std::string("he\0lo", 5),
     false,
     "获取链接 [http://h/p?a=1&b=%]...成功",
     "获取链接 [http://h/p?a=1&b=%]... 失败",
     [](const COutputs& o) {
       ASSERT_EQ(o.http.Headers.size(), 2u);
       // HeaderNameN is paired with ValueN, without "Header" in the second key. The order of the
       // headers follows their numbers.
       EXPECT_EQ(o.http.Headers[0].first + "=" + o.http.Headers[0].second, "Server=x");
       EXPECT_EQ(o.http.Headers[1].first + "=" + o.http.Headers[1].second, "Content-Type=text/html");
       EXPECT_EQ(o.http.URL, "http://h/final");
       HasPage(o.http);
     },
     [](const COutputs& o) {
       HasPage(o.http);  // the page comes before the reply, whatever it says
       EXPECT_TRUE(o.http.Headers.empty());
       EXPECT_EQ(o.http.URL, "unset");
     }},
    {"GetURLPageTextOnly",
     [](CRSClient& c, COutputs& o) { return c.GetURLPageTextOnly(18, "u11", o.text); },
     {{"Handle", "18"}, {"URL", "u11"}},
     {{"Text", "page text"}},
     "",
     false,
     nullptr,
     nullptr,
     [](const COutputs& o) { EXPECT_EQ(o.text, "page text"); },
     [](const COutputs& o) { EXPECT_EQ(o.text, "unset"); }},
    {"GetEngineCount",
     [](CRSClient& c, COutputs& o) { return c.GetEngineCount(o.number); },
     {},
     {{"EngineCount", "12"}},
     "",
     false,
     nullptr,
     nullptr,
     [](const COutputs& o) { EXPECT_EQ(o.number, 12); },
     [](const COutputs& o) { EXPECT_EQ(o.number, -7); }},
    {"GetEngineInfo",
     [](CRSClient& c, COutputs& o) { return c.GetEngineInfo(19, o.engine); },
     {{"EngineID", "19"}},
     {{"Name", "n"}, {"HomePage", "hp"}, {"FUNCTION", "f"}, {"MaxDownloadNum", "200"}, {"FieldCount", "1"},
      {"Field1", "Title,t,1,T,char,"}},
     "",
     false,
     "获取引擎信息[19]...成功",
     "获取引擎信息[19]...失败",
     [](const COutputs& o) {
       EXPECT_EQ(o.engine.GetName() + o.engine.GetHomePage() + o.engine.GetFunction(), "nhpf");
       EXPECT_EQ(o.engine.MaxDownloadNum, 200);
       // FieldCount is 1 and the single line has all its items, so it must parse. The lists
       // missing from this reply count as empty and do not fail the call.
       EXPECT_EQ(o.engine.FieldCount(), 1);
     },
     [](const COutputs& o) {
       EXPECT_EQ(o.engine.GetName(), "unset");
       EXPECT_EQ(o.engine.FieldCount(), 0);
     }},
    {"GetCommFields",
     [](CRSClient& c, COutputs& o) { return c.GetCommFields(o.commFields); },
     {},
     {{"FieldCount", "2"}, {"Field1", "title,\xB1\xEA\xCC\xE2"}, {"Field2", "url,u"}},
     "",
     false,
     nullptr,
     nullptr,
     [](const COutputs& o) {
       // Two and not three: the old entry was replaced.
       ASSERT_EQ(o.commFields.size(), 2u);
       EXPECT_EQ(o.commFields[0].GetText(), "\xB1\xEA\xCC\xE2");
       EXPECT_EQ(o.commFields[1].GetName(), "url");
     },
     [](const COutputs& o) {
       ASSERT_EQ(o.commFields.size(), 1u);
       EXPECT_EQ(o.commFields[0].GetName(), "old");
     }},
    {"RegisterEngine",
     [](CRSClient& c, COutputs& o) { return c.RegisterEngine("[Engine]\r\nName=x&y", o.number); },
     {{"RYFFile", "[Engine]\r\nName=x&y"}},
     {{"EngineID", "33"}},
     "",
     false,
     nullptr,
     nullptr,
     [](const COutputs& o) { EXPECT_EQ(o.number, 33); },
     [](const COutputs& o) { EXPECT_EQ(o.number, -7); }},
    {"GetBriefAsRecords",
     [](CRSClient& c, COutputs& o) { return c.GetBriefAsRecords(20, 1, 10, "Title,URL", false, o.records); },
     {{"Handle", "20"}, {"Start", "1"}, {"FetchNum", "10"}, {"Fields", "Title,URL"}, {"Native", "0"}},
     {{"RecordCount", "2"},
      {"Record1", "FieldCount=3&InnerFieldCount=5&Name1=Title&Name2=URL&Name3=title&Value1=t&Value2=u&Value3=dup"},
      {"Record2", "FieldCount=1&Name1=A&Value1=b%26c"}},
     "",
     false,
     nullptr,
     nullptr,
     [](const COutputs& o) {
       // The record put in beforehand stays first and the two from the reply follow it.
       ASSERT_EQ(o.records.size(), 3u);
       EXPECT_EQ(o.records[0].GetFieldValue("old"), "1");
       // Record1 announces three fields, but "title" equals "Title" without regard to case. The
       // repeat is dropped and the first value, "t", stays, leaving two.
       EXPECT_EQ(o.records[1].GetFieldCount(), 2);
       EXPECT_EQ(o.records[1].GetFieldValue("TITLE"), "t");
       EXPECT_EQ(o.records[1].GetFieldValue("url"), "u");
       // InnerFieldCount is taken as sent, 5 here although the record ends up with two fields; a
       // record without the key reads 0.
       EXPECT_EQ(o.records[1].GetInnerFieldCount(), 5);
       EXPECT_EQ(o.records[2].GetFieldValue("a"), "b&c");
       EXPECT_EQ(o.records[2].GetInnerFieldCount(), 0);
     },
     [](const COutputs& o) { EXPECT_EQ(o.records.size(), 1u); }},
    {"GetDetailAsRecord",
     [](CRSClient& c, COutputs& o) { return c.GetDetailAsRecord(21, "u17", "Title", true, o.record); },
     {{"Handle", "21"}, {"URL", "u17"}, {"Fields", "Title"}, {"Native", "1"}},
     {{"FieldCount", "3"}, {"Name1", "Title"}, {"Value1", "t"}, {"Name2", "OLD"}, {"Value2", "new"},
      {"Name3", "Body"}, {"Value3", "b"}},
     "",
     false,
     nullptr,
     nullptr,
     [](const COutputs& o) {
       // One field held before plus Title and Body makes three. "OLD" matches the existing "Old",
       // so it neither adds a field nor changes the value "o".
       EXPECT_EQ(o.record.GetFieldCount(), 3);
       EXPECT_EQ(o.record.GetFieldValue("old"), "o");
       EXPECT_EQ(o.record.GetFieldValue("title"), "t");
       EXPECT_EQ(o.record.GetFieldValue("body"), "b");
       EXPECT_EQ(o.record.GetInnerFieldCount(), 0);
     },
     [](const COutputs& o) { EXPECT_EQ(o.record.GetFieldCount(), 1); }},
};

// Each call, once refused and once served: the request holds exactly its
// keys, the outputs are filled always or on success only, the log line is
// the one of the outcome, and the last error follows the reply.
TEST_F(RSClientTest, EveryServerCall) {
  // The number of server calls in the class; losing a row by accident fails here instead of
  // passing silently.
  EXPECT_EQ(sizeof(CALLS) / sizeof(CALLS[0]), 17u);
  for (const CCallCase& c : CALLS) {
    SCOPED_TRACE(c.command);
    // The refusal runs first, so the served pass also proves that a success clears the error text
    // the refusal left.
    for (bool success : {false, true}) {
      PAIRS reply = c.replyKeys;
      reply["success"] = success ? "1" : "0";
      if (!success) reply["error"] = std::string("refused ") + c.command;
      // Earlier requests are dropped and the answer is queued before the call, because the call
      // does not return until it has read a reply.
      m_server.ClearRequests();
      m_server.Reply(Msg(reply), c.page);
      // Fresh presets for each pass; values filled by the first one would hide an output that the
      // second left alone.
      COutputs out;
      EXPECT_EQ(c.call(*m_client, out), success);

      PAIRS request = c.requestKeys;
      request["command"] = c.command;
      request["object"] = "";
      // Comparing whole lists checks three things at once: one request was sent, no key is missing
      // and no key was added.
      EXPECT_EQ(Requests(), std::vector<PAIRS>{request});
      if (success || c.always) {
        c.checkFilled(out);
      } else {
        c.checkUntouched(out);
      }
      const std::string error = success ? "" : std::string("refused ") + c.command;
      // GetLastError writes a log line itself. It has to run before the lines are collected, and
      // its line is the last one expected below, after the call's own line if there is one.
      EXPECT_EQ(m_client->GetLastError(), error);
      std::vector<std::string> lines;
      if (c.successLine != nullptr) lines.push_back(success ? c.successLine : c.failureLine);
      lines.push_back("用户查询....[" + error + "]");
      EXPECT_EQ(NewLogLines(), lines);
      // A refusal is an ordinary reply; it must leave the connection open for the next pass.
      EXPECT_TRUE(m_client->IsConnected());
    }
  }
}

TEST_F(RSClientTest, LogLinesAreGbk) {
  // "获取链接 [u]... 失败" and "获取结果nSearchHandle=[7]...成功", byte by byte.
  tagHTTPInfo http;
  // The page part is the single byte '0', so the reply follows at once. The failure text for a
  // page has a blank before its last word, the success text has none.
  m_server.Reply(Msg({{"success", "0"}}), "0");
  EXPECT_FALSE(m_client->GetURLPageInfo(1, "u", http));
  int got = 0;
  m_server.Reply(Msg({{"success", "1"}}));
  // The array may be null because nothing is written to it: fetchNum is 0 and the reply has no
  // ResultNum.
  EXPECT_TRUE(m_client->GetResults(7, 0, 0, false, got, nullptr));
  EXPECT_EQ(NewLogLines(), (std::vector<std::string>{"\xBB\xF1\xC8\xA1\xC1\xB4\xBD\xD3 [u]... \xCA\xA7\xB0\xDC",
                                                     "\xBB\xF1\xC8\xA1\xBD\xE1\xB9\xFBnSearchHandle=[7]...\xB3\xC9\xB9\xA6"}));
}

TEST_F(RSClientTest, SearchChecksTheEngineList) {
  std::string list255, list256;
  // Numbers 1 to 255 go to the first list and 256 to the second, which the next line completes to
  // 256 numbers. Both end with a comma, which must not count as one more engine.
  for (int i = 1; i <= 256; ++i) (i <= 255 ? list255 : list256) += std::to_string(i) + ",";
  list256 = list255 + list256;
  struct {
    std::string engines;
    const char* error;
  } refused[] = {
      {list256, "搜索引擎数超过255个"},
      {"", "没有指定搜索引擎"},
      {",", "没有指定搜索引擎"},
  };
  for (const auto& c : refused) {
    int handle = -7;
    EXPECT_FALSE(m_client->Search(c.engines, "q", false, handle));
    EXPECT_EQ(m_client->GetLastError(), c.error);
    // Search normally fills the handle whatever the reply says, but here no request goes out, so
    // the preset stays.
    EXPECT_EQ(handle, -7);
  }
  // Spells out in bytes the text compared above as a literal. Both comparisons hold only if the
  // literals are compiled to GBK, so this catches a build with another execution character set.
  EXPECT_EQ(m_client->GetLastError(), "\xC3\xBB\xD3\xD0\xD6\xB8\xB6\xA8\xCB\xD1\xCB\xF7\xD2\xFD\xC7\xE6");
  tagSearchRequest tooMany;
  // One more than the array holds. The count has to be checked before the engines are read, or the
  // loop would run past the end of Engines.
  tooMany.EngineCount = 256;
  int handle = -7;
  EXPECT_FALSE(m_client->Search(tooMany, handle));
  // The string is split before "255" because a hex escape takes all hex digits that follow;
  // unsplit, the digits would become part of \xFD.
  EXPECT_EQ(m_client->GetLastError(), "\xCB\xD1\xCB\xF7\xD2\xFD\xC7\xE6\xCA\xFD\xB3\xAC\xB9\xFD" "255\xB8\xF6");
  // Covers all four refusals above: not one of them reached the server.
  EXPECT_TRUE(Requests().empty());

  m_server.Reply(Msg({{"success", "1"}, {"MetaHandle", "8"}}));
  EXPECT_TRUE(m_client->Search(list255, "q", false, handle));
  EXPECT_EQ(handle, 8);
  std::vector<PAIRS> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The 255 engine keys plus command, object, Query, EngineCount and Merge make 260. The size is
  // checked first because operator[] below would insert a missing key.
  EXPECT_EQ(requests[0].size(), 255u + 5u);
  EXPECT_EQ(requests[0]["EngineCount"], "255");
  EXPECT_EQ(requests[0]["Merge"], "0");
  for (int i = 1; i <= 255; ++i) EXPECT_EQ(requests[0]["Engine" + std::to_string(i)], std::to_string(i));

  // The record form sends its first EngineCount engines, in order.
  tagSearchRequest record;
  record.Query = "r";
  record.EngineCount = 2;
  record.Engines[0] = 9;
  record.Engines[1] = -1;
  // Lies past EngineCount and must not be sent, while the -1 before it goes out unchanged.
  record.Engines[2] = 5;
  record.Merge = true;
  m_server.ClearRequests();
  // Refused, yet with a handle: the handle is read even though the call returns false.
  m_server.Reply(Msg({{"success", "0"}, {"MetaHandle", "3"}}));
  EXPECT_FALSE(m_client->Search(record, handle));
  EXPECT_EQ(handle, 3);
  EXPECT_EQ(Requests(), (std::vector<PAIRS>{{{"command", "Search"}, {"object", ""}, {"Query", "r"},
                                             {"EngineCount", "2"}, {"Engine1", "9"}, {"Engine2", "-1"},
                                             {"Merge", "1"}}}));
}

// Makes the protected static parser callable from a test; no client is created for it.
struct CEngineListProbe : CRSClient {
  using CRSClient::GetEngineFromString;
};

// One trailing comma is dropped before the text is split, which explains the odd-looking rows: ","
// becomes empty and gives nothing, ",," becomes "," and gives two empty items, and "3,5,," becomes
// "3,5," and gives 3, 5, 0. Reading an item stops at the first character that is not a digit, so
// "12ab" gives 12.
TEST(RSClient, EngineFromString) {
  struct {
    const char* text;
    std::vector<int> ids;
  } cases[] = {
      {"3,5", {3, 5}},       {"3,5,", {3, 5}},      {"3,,5", {3, 0, 5}}, {"3,x,5", {3, 0, 5}},
      {"", {}},              {",", {}},             {",,", {0, 0}},      {"7", {7}},
      {" 7 , -4,+2", {7, -4, 2}}, {"12ab,9", {12, 9}}, {"3,5,,", {3, 5, 0}},
  };
  for (const auto& c : cases) {
    // The -1 in front shows that ids are appended to what the vector already holds.
    std::vector<int> ids{-1};
    CEngineListProbe::GetEngineFromString(c.text, ids);
    std::vector<int> expected{-1};
    expected.insert(expected.end(), c.ids.begin(), c.ids.end());
    EXPECT_EQ(ids, expected) << c.text;
  }
}

// A reply that does not arrive whole breaks the connection: the call fails
// with an empty last error, the rest of the frame is never read as a reply,
// later calls fail at once, and a new Connect works.
TEST_F(RSClientTest, ABrokenReplyClosesTheConnection) {
  CCheckedMsg reply = Msg({{"success", "1"}, {"End", "1"}, {"Max", "3"}, {"Info", "info"}});
  std::string frame;
  // Packed here for its length alone: the last fault sends all but one byte, and even that must
  // not pass for a reply.
  reply.Pack(frame);
  struct {
    CFakeRSServer::CStep::MODE mode;
    size_t cutAt;
  } faults[] = {
      {CFakeRSServer::CStep::BAD_HEAD, 0}, {CFakeRSServer::CStep::CLOSE, 0}, {CFakeRSServer::CStep::CUT, 4},
      {CFakeRSServer::CStep::CUT, 12},     {CFakeRSServer::CStep::CUT, 20},  {CFakeRSServer::CStep::CUT, frame.size() - 1},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(testing::Message() << "mode " << fault.mode << " cut " << fault.cutAt);
    // Leaves a known error text behind. Without it, the empty text expected after the fault could
    // simply be the initial state.
    m_server.Reply(Msg({{"success", "0"}, {"error", "prev"}}));
    int count = -7;
    EXPECT_FALSE(m_client->GetEngineCount(count));
    m_server.Fault(fault.mode, reply, fault.cutAt);
    tagSearchStatus status;
    status.Info = "unset";
    // Presets opposite to what an empty reply gives. The cut reply carries End=1 and Max=3, so the
    // zero values below also show that no part of it was used.
    status.End = true;
    status.Max = -7;
    EXPECT_FALSE(m_client->Status(4, status));
    EXPECT_EQ(status.Info, "");
    EXPECT_FALSE(status.End);
    EXPECT_EQ(status.Max, 0);
    EXPECT_FALSE(m_client->IsConnected());
    EXPECT_EQ(m_client->GetLastError(), "");
    m_server.ClearRequests();
    // Without a connection this call leaves its output alone, in contrast to the Status call
    // above, which lost its connection halfway and filled its outputs from an empty reply.
    EXPECT_FALSE(m_client->GetEngineCount(count));
    EXPECT_EQ(count, -7);
    EXPECT_EQ(m_client->GetLastError(), "");
    EXPECT_TRUE(Requests().empty());
    // One line for the failed Status and one for each of the two GetLastError calls;
    // GetEngineCount writes none.
    EXPECT_EQ(NewLogLines(),
              (std::vector<std::string>{"获取状态nSearchHandle=[4]...失败", "用户查询....[]", "用户查询....[]"}));

    // The client does not reconnect by itself, so the next fault needs a new connection. One
    // request and the right count then show that nothing of the old frame carried over.
    ASSERT_TRUE(m_client->Connect("127.0.0.1", m_server.Port()));
    m_server.ClearRequests();
    m_server.Reply(Msg({{"success", "1"}, {"EngineCount", "6"}}));
    EXPECT_TRUE(m_client->GetEngineCount(count));
    EXPECT_EQ(count, 6);
    EXPECT_EQ(Requests().size(), 1u);
  }
}

TEST_F(RSClientTest, WithoutAConnection) {
  m_client->Disconnect();  // the stand-in serves one connection at a time
  CRSClient client(*m_log);
  int count = -7;
  tagSearchStatus status;
  status.Info = "unset";
  tagHTTPInfo http;
  std::string text = "unset";
  // With no connection at all, even the calls that otherwise fill their outputs in both outcomes
  // leave them as they were, as the checks on count and status show.
  EXPECT_FALSE(client.GetEngineCount(count));
  EXPECT_FALSE(client.Status(1, status));
  EXPECT_FALSE(client.GetURLPageInfo(1, "u", http));
  EXPECT_FALSE(client.Search("1,2", "q", false, count));
  EXPECT_EQ(count, -7);
  EXPECT_EQ(status.Info, "unset");
  EXPECT_EQ(client.GetLastError(), "");
  // The engine list is checked before the connection, so this call sets an error text although
  // nothing could be sent. That text then serves to show that a failed Connect leaves it alone.
  EXPECT_FALSE(client.Search("", "q", false, count));
  EXPECT_EQ(client.GetLastError(), "没有指定搜索引擎");
  EXPECT_TRUE(Requests().empty());

  // A port nobody listens on: no connection, the last error stays.
  CFakeRSServer closed;
  // Starting and stopping a second server yields a port number that was just given up, so the
  // connection attempt is refused.
  ASSERT_TRUE(closed.Start());
  int port = closed.Port();
  closed.Stop();
  EXPECT_FALSE(client.Connect("127.0.0.1", port));
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(client.GetLastError(), "没有指定搜索引擎");
  EXPECT_TRUE(client.Disconnect());

  // The port is taken as 16 bits; a second Connect replaces the first.
  EXPECT_TRUE(client.Connect("127.0.0.1", m_server.Port() + 65536));
  // Connects again without a Disconnect. The server handles one connection at a time, so the call
  // below succeeds only if the first one was closed.
  EXPECT_TRUE(client.Connect("127.0.0.1", m_server.Port()));
  m_server.Reply(Msg({{"success", "1"}, {"EngineCount", "2"}}));
  EXPECT_TRUE(client.GetEngineCount(count));
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(client.Disconnect());
  // Disconnecting twice is allowed and reports true both times.
  EXPECT_TRUE(client.Disconnect());
  EXPECT_FALSE(client.GetEngineCount(count));
}

TEST_F(RSClientTest, MetaInfoKeepsAtMost255Engines) {
  // 255 is the highest count that fits and 300 the one to be cut. In both cases entry 255 must
  // hold 1255 and 2255, so the limit does not lose the last position.
  for (int count : {255, 300}) {
    SCOPED_TRACE(count);
    PAIRS reply = {{"success", "1"}, {"Handle", "1"}, {"Merge", "1"}, {"Query", "q"},
                   {"EngineCount", std::to_string(count)}};
    // The reply really holds all 300 entries; a client that trusted the count would find a value
    // for each and write past the arrays.
    for (int n = 1; n <= count; ++n) {
      reply["Engine" + std::to_string(n)] = std::to_string(1000 + n);
      reply["SearchHandle" + std::to_string(n)] = std::to_string(2000 + n);
    }
    m_server.Reply(Msg(reply));
    auto info = std::make_unique<tagMetaInfo>();  // alone on the heap: a write past it is caught
    EXPECT_TRUE(m_client->GetMetaInfo(1, *info));
    EXPECT_EQ(info->EngineCount, 255);
    EXPECT_EQ(info->Engines[1], 1001);
    EXPECT_EQ(info->Engines[255], 1255);
    EXPECT_EQ(info->SearchHandles[255], 2255);
    EXPECT_EQ(info->Query, "q");
    EXPECT_TRUE(info->Merge);
  }
  // A negative count is raised to 0 and the call still succeeds.
  m_server.Reply(Msg({{"success", "1"}, {"EngineCount", "-4"}}));
  tagMetaInfo info;
  EXPECT_TRUE(m_client->GetMetaInfo(1, info));
  EXPECT_EQ(info.EngineCount, 0);
}

TEST_F(RSClientTest, ResultsStayWithinTheCallersArray) {
  PAIRS reply = {{"success", "1"}, {"ResultNum", "5"}};
  for (int n = 1; n <= 5; ++n) reply["result" + std::to_string(n)] = "URL=u" + std::to_string(n);
  m_server.Reply(Msg(reply));
  // Exactly two elements on the heap for five results on offer, so a write to a third lands
  // outside the block, where a memory checker can see it.
  std::unique_ptr<tagSearchResult[]> results(new tagSearchResult[2]);
  int got = -7;
  EXPECT_TRUE(m_client->GetResults(1, 0, 2, false, got, results.get()));
  EXPECT_EQ(got, 2);
  EXPECT_EQ(results[1].URL, "u2");

  struct {
    const char* resultNum;
    int fetchNum;
    int got;
  } clamps[] = {{"-3", 2, 0}, {"1", 0, 0}, {"2", -1, 0}, {"1", 2, 1}};
  for (const auto& c : clamps) {
    m_server.Reply(Msg({{"success", "1"}, {"ResultNum", c.resultNum}, {"result1", "URL=x"}}));
    got = -7;
    EXPECT_TRUE(m_client->GetResults(1, 0, c.fetchNum, false, got, results.get()));
    EXPECT_EQ(got, c.got) << c.resultNum << " " << c.fetchNum;
  }

  // Counts far beyond the entries a reply holds cost nothing.
  m_server.Reply(Msg({{"success", "1"}, {"ResultNum", "1"}, {"result1", "ColCount=2147483647&ColValue1=a"}}));
  tagSearchResult one[1];
  EXPECT_TRUE(m_client->GetResults(1, 0, 1, false, got, one));
  ASSERT_GE(one[0].ColValues.size(), 1u);
  // The nested record holds two names, ColCount and ColValue1, which is the most entries allowed
  // here. Below, the replies hold three names each and the limit is 3. A loop that followed the
  // announced count would make over two billion entries.
  EXPECT_LE(one[0].ColValues.size(), 2u);
  EXPECT_EQ(one[0].ColValues[0], "a");
  m_server.Reply(Msg({{"success", "1"}, {"RecordCount", "2147483647"}, {"Record1", "FieldCount=1&Name1=a&Value1=b"}}));
  std::vector<CRYFRecord> records;
  EXPECT_TRUE(m_client->GetBriefAsRecords(1, 0, 1, "", false, records));
  ASSERT_GE(records.size(), 1u);
  EXPECT_LE(records.size(), 3u);
  EXPECT_EQ(records[0].GetFieldValue("a"), "b");
  m_server.Reply(Msg({{"success", "1"}, {"Count", "2147483647"}, {"SearchHandle1", "4"}}));
  std::vector<int> handles;
  EXPECT_TRUE(m_client->GetMetaSubHandles(1, handles));
  ASSERT_GE(handles.size(), 1u);
  EXPECT_LE(handles.size(), 3u);
  EXPECT_EQ(handles[0], 4);
}

// The page before the reply: what is announced, how much of it arrives, and
// what the caller's record looks like afterwards.
TEST_F(RSClientTest, PageContent) {
  // The cap is lowered after the client has connected, so it must also hold for an open
  // connection. TearDown puts the old value back.
  CClientSettings settings = GetClientSettings();
  settings.m_dwMaxPageContent = 100;
  SetClientSettings(settings);
  // An array on the stack that stands for a buffer the caller already holds. It is told apart by
  // its address and must not reach delete[].
  char callers[] = "caller's";
  CCheckedMsg served = Msg({{"success", "1"}, {"HeaderCount", "1"}, {"HeaderName1", "A"}, {"Value1", "b"}, {"URL", "v"}});
  std::string full;
  served.Pack(full);
  // Rows cover the three stages of a page: the first byte, the length and the content. A byte of
  // value 1 is not the digit '1' and means no content. The length is cut after two of its four
  // bytes, the content after 3 of 10. The cap is tried at 100 and at 101.
  struct {
    const char* name;
    std::string page;
    bool ok;       // the call succeeds and the connection stays
    int length;    // ContentLength afterwards (-1: the caller's)
    std::string content;  // with its zero; empty: the caller's buffer
  } cases[] = {
      {"no content", "0", true, -1, ""},
      {"any other first byte", "\x01", true, -1, ""},
      {"empty content", "1" + LE32(0), true, 0, ""},
      {"content", "1" + LE32(3) + std::string("a\0c", 3), true, 3, std::string("a\0c\0", 4)},
      {"content of the cap", "1" + LE32(100) + std::string(100, 'x'), true, 100, std::string(100, 'x') + '\0'},
      {"above the cap", "1" + LE32(101) + std::string(101, 'x'), false, -1, ""},
      {"2^31-1", "1" + LE32(0x7FFFFFFF), false, -1, ""},
      {"negative", "1" + LE32(0xFFFFFFFF), false, -1, ""},
      {"length cut", std::string("1\x05\0", 3), false, -1, ""},
      {"content cut", "1" + LE32(10) + "abc", false, -1, ""},
      {"nothing", "", false, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets an error text that a good row must clear and a broken page must keep, unlike a broken
    // reply, which empties it.
    m_server.Reply(Msg({{"success", "0"}, {"error", "prev"}}));
    int count = 0;
    EXPECT_FALSE(m_client->GetEngineCount(count));
    NewLogLines();
    if (c.ok) {
      m_server.Reply(served, c.page);
    } else {
      // The cut position is the length of the page bytes themselves, so the connection ends with
      // them and no complete reply follows.
      m_server.Fault(CFakeRSServer::CStep::CUT, CCheckedMsg(), c.page.size(), c.page);
    }
    tagHTTPInfo http;
    http.Content = callers;
    http.ContentLength = 77;
    http.URL = "unset";
    EXPECT_EQ(m_client->GetURLPageInfo(1, "u", http), c.ok);
    EXPECT_EQ(http.ContentLength, c.length < 0 ? 77 : c.length);
    // Also taken for the row with length 0: ContentLength becomes 0 there, but no buffer is made
    // and the pointer stays the caller's. EXPECT_EQ on char pointers compares addresses, not text.
    if (c.content.empty()) {
      EXPECT_EQ(http.Content, callers);
    } else {
      // Fatal on purpose: going on with the caller's array would hand stack memory to the delete[]
      // below. The buffer compared is one byte longer than ContentLength, for the closing zero.
      ASSERT_NE(http.Content, callers);
      EXPECT_EQ(std::string(http.Content, c.content.size()), c.content);
      delete[] http.Content;
    }
    EXPECT_EQ(m_client->IsConnected(), c.ok);
    if (c.ok) {
      EXPECT_EQ(http.URL, "v");
      ASSERT_EQ(http.Headers.size(), 1u);
      EXPECT_EQ(http.Headers[0].first + http.Headers[0].second, "Ab");
      EXPECT_EQ(m_client->GetLastError(), "");
      EXPECT_EQ(NewLogLines(), (std::vector<std::string>{"获取链接 [u]...成功", "用户查询....[]"}));
    } else {
      // Nothing logged, the last error as it was, the reply never read.
      EXPECT_EQ(http.URL, "unset");
      EXPECT_EQ(m_client->GetLastError(), "prev");
      EXPECT_EQ(NewLogLines(), std::vector<std::string>{"用户查询....[prev]"});
      // The failed row closed the connection, and the next row begins with an ordinary call that
      // needs one.
      ASSERT_TRUE(m_client->Connect("127.0.0.1", m_server.Port()));
    }
  }
}

TEST_F(RSClientTest, WholeEngineDescription) {
  // A full reply in which each list has its own count key and numbered lines. Field2 repeats the
  // name of Field1 in another case, and the two ad lines are identical, to show that the lists
  // treat repeats differently.
  PAIRS reply = {{"success", "1"},
                 {"Name", "\xB0\xD9\xB6\xC8"},
                 {"HomePage", "http://www.example.com/"},
                 {"FUNCTION", "search"},
                 {"AR", "ar"},
                 {"SU", "su"},
                 {"MaxDownloadNum", "50"},
                 {"FieldCount", "3"},
                 {"Field1", "Title,\xB1\xEA\xCC\xE2,1,T,char,,[\xC8\xAB\xB2\xBF,0]|[\xD0\xC2\xCE\xC5,1]"},
                 {"Field2", "title,dup,1,,,"},
                 {"Field3", "Date,d,0,D,date,2000"},
                 {"BriefFieldCount", "2"},
                 {"BriefField1", "title,t,char,100"},
                 {"BriefField2", "url,u,char,200,http://"},
                 {"DetailFieldCount", "1"},
                 {"DetailField1", "body,b,text,0"},
                 {"AdFieldCount", "2"},
                 {"AdField1", "ad1"},
                 {"AdField2", "ad1"},
                 {"LogicFieldCount", "1"},
                 {"LogicField1", "AND"}};
  m_server.Reply(Msg(reply));
  CEngineInfo engine;
  ASSERT_TRUE(m_client->GetEngineInfo(3, engine));
  EXPECT_EQ(engine.GetName(), "\xB0\xD9\xB6\xC8");
  EXPECT_EQ(engine.GetHomePage() + engine.GetFunction() + engine.AR + engine.SU, "http://www.example.com/searcharsu");
  EXPECT_EQ(engine.MaxDownloadNum, 50);
  ASSERT_EQ(engine.FieldCount(), 2);  // the second title is refused, the call goes on
  CRYField field;
  ASSERT_TRUE(engine.GetField(std::string("TITLE"), field));
  EXPECT_EQ(field.GetAlias(), "\xB1\xEA\xCC\xE2");
  // The last item of the line holds the options as bracketed text and value pairs joined by '|';
  // they count from 0, so option 1 is the second pair.
  ASSERT_EQ(field.OptionCount(), 2);
  CRYField::tagOptItem option;
  field.GetOpt(1, option);
  EXPECT_EQ(option.Text + option.Value, "\xD0\xC2\xCE\xC5" "1");
  // The refused repeat takes no position, so Date, sent as Field3, sits at index 1. Its third
  // item, 0, makes it invisible and its last item is the default.
  ASSERT_TRUE(engine.GetField(1, field));
  EXPECT_FALSE(field.IsVisible());
  EXPECT_EQ(field.GetDefaultValue(), "2000");
  EXPECT_EQ(engine.GetFieldDefCount(CEngineInfo::SECTION_BRIEF), 2);
  EXPECT_EQ(engine.GetFieldDefCount(CEngineInfo::SECTION_DETAIL), 1);
  // Ad names are kept as sent, repeats included, so "ad1" is there twice.
  EXPECT_EQ(engine.GetFieldDefCount(CEngineInfo::SECTION_AD), 2);
  EXPECT_EQ(engine.GetFieldDefCount(CEngineInfo::SECTION_LOGIC), 1);
  CRYFFieldDef def;
  ASSERT_TRUE(engine.GetFieldDef(CEngineInfo::SECTION_BRIEF, std::string("URL"), def));
  // The fifth item of a definition line is the default. The detail line below stops after four
  // items, and its default reads as an empty string.
  EXPECT_EQ(def.GetItem(RYF_DEFAULT), "http://");
  ASSERT_TRUE(engine.GetFieldDef(CEngineInfo::SECTION_DETAIL, 0, def));
  EXPECT_EQ(def.GetItem(RYF_TYPE), "text");
  EXPECT_EQ(def.GetItem(RYF_DEFAULT), "");
  std::string name;
  ASSERT_TRUE(engine.GetFieldName(CEngineInfo::SECTION_AD, 1, name));
  EXPECT_EQ(name, "ad1");
  ASSERT_TRUE(engine.GetFieldName(CEngineInfo::SECTION_LOGIC, 0, name));
  EXPECT_EQ(name, "AND");

  // A line that does not parse ends the call; what was read before stays.
  struct {
    const char* key;
    const char* line;
    int fields;
    // The lists are read in the order fields, brief, detail, and the numbers show how far each
    // call got. A bad Field2 leaves one field. A bad BriefField2 leaves two fields, the repeat
    // being dropped, and one brief line. The unclosed quote in DetailField1 leaves both brief
    // lines.
    int brief;
  } stops[] = {{"Field2", "a,b", 1, 0}, {"BriefField2", "x,y", 2, 1}, {"DetailField1", "\"open,a,b,c", 2, 2}};
  for (const auto& stop : stops) {
    // Each row starts from the good reply and changes one line, so the stop is due to that line
    // alone.
    PAIRS broken = reply;
    broken[stop.key] = stop.line;
    m_server.Reply(Msg(broken));
    CEngineInfo partial;
    EXPECT_FALSE(m_client->GetEngineInfo(3, partial)) << stop.key;
    EXPECT_EQ(partial.GetName(), "\xB0\xD9\xB6\xC8");
    EXPECT_EQ(partial.FieldCount(), stop.fields) << stop.key;
    EXPECT_EQ(partial.GetFieldDefCount(CEngineInfo::SECTION_BRIEF), stop.brief) << stop.key;
    // The ad list comes after all three stopping points, so it stays empty although the reply
    // holds two names.
    EXPECT_EQ(partial.GetFieldDefCount(CEngineInfo::SECTION_AD), 0);
    // The server reported success without an error text, so a false result caused by parsing comes
    // with an empty last error.
    EXPECT_EQ(m_client->GetLastError(), "");
  }
}

TEST_F(RSClientTest, CommonFieldsStopAtALineThatDoesNotParse) {
  m_server.Reply(Msg({{"success", "1"}, {"FieldCount", "3"}, {"Field1", "a,1"}, {"Field2", "nocomma"}, {"Field3", "c,3"}}));
  // Four entries beforehand and one afterwards: the vector is emptied before the first line is
  // read, even though the call fails later. The third line is valid but comes after the stop and
  // is not read.
  std::vector<CCommField> fields(4);
  EXPECT_FALSE(m_client->GetCommFields(fields));
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].GetName() + fields[0].GetText(), "a1");
  // The reply arrived whole and only its content was refused, so the connection stays usable.
  EXPECT_TRUE(m_client->IsConnected());
}

}  // namespace
