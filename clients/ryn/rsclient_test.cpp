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

typedef std::map<std::string, std::string> PAIRS;

CCheckedMsg Msg(const PAIRS& pairs) {
  CCheckedMsg message;
  for (const auto& [name, value] : pairs) message.SetValue(name, value);
  return message;
}

// The four bytes of a little-endian 32-bit number.
std::string LE32(uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back((char)(value >> (8 * i)));
  return bytes;
}

time_t FixedNow() { return 86400 * 365; }

class RSClientTest : public qeltest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    m_saved = GetClientSettings();
    CClientSettings quick = m_saved;
    quick.m_dwBadHeadPause = 5;
    SetClientSettings(quick);
    ASSERT_TRUE(m_server.Start());
    m_log = std::make_unique<CClientLog>(Path("Log"), CLogClock(FixedNow));
    m_client = std::make_unique<CRSClient>(*m_log);
    ASSERT_TRUE(m_client->Connect("127.0.0.1", m_server.Port()));
  }
  void TearDown() override {
    m_client.reset();
    m_server.Stop();
    SetClientSettings(m_saved);
    TempDirTest::TearDown();
  }

  // The texts of the log lines written since the last look (the time and
  // its two blanks taken off).
  std::vector<std::string> NewLogLines() {
    std::ifstream in(m_log->Path(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    std::vector<std::string> lines;
    while (m_logRead < text.size()) {
      size_t end = text.find('\n', m_logRead);
      if (end == std::string::npos) break;
      std::string line = text.substr(m_logRead, end - m_logRead);
      EXPECT_GE(line.size(), 10u);
      EXPECT_EQ(line.substr(8, 2), "  ");
      lines.push_back(line.size() >= 10 ? line.substr(10) : line);
      m_logRead = end + 1;
    }
    return lines;
  }

  // The requests of this connection read so far, as name/value maps.
  std::vector<PAIRS> Requests() {
    std::vector<PAIRS> requests;
    for (const CCheckedMsg& message : m_server.Requests()) requests.push_back(message.Pairs());
    return requests;
  }

  CClientSettings m_saved;
  CFakeRSServer m_server;
  std::unique_ptr<CClientLog> m_log;
  std::unique_ptr<CRSClient> m_client;
  size_t m_logRead = 0;
};

// The outputs of every call, set to values no reply carries.
struct COutputs {
  int number = -7;
  int got = -7;
  tagSearchResult results[3];
  tagSearchStatus status;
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
    CCommField old;
    old.Parse("old,field");
    commFields.push_back(old);
    CRYFRecord first;
    first.SetField("old", "1");
    records.push_back(first);
    record.SetField("Old", "o");
  }
  ~COutputs() { delete[] http.Content; }
};

// The page of the GetURLPageInfo row, with the zero after it.
void HasPage(const tagHTTPInfo& http) {
  ASSERT_EQ(http.ContentLength, 5);
  ASSERT_NE(http.Content, nullptr);
  EXPECT_EQ(std::string(http.Content, 6), std::string("he\0lo\0", 6));
}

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
       EXPECT_EQ(o.got, 2);
       const tagSearchResult& r = o.results[0];
       EXPECT_EQ(r.URL + "|" + r.Title + "|" + r.Content + "|" + r.AR + "|" + r.CL + "|" + r.SU,
                 "u1|t&1|c1|a1|l1|s1");
       EXPECT_EQ(r.ColValues, (std::vector<std::string>{"x", "y=z"}));
       EXPECT_EQ(o.results[1].URL, "u2");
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
       ASSERT_EQ(o.records.size(), 3u);
       EXPECT_EQ(o.records[0].GetFieldValue("old"), "1");
       EXPECT_EQ(o.records[1].GetFieldCount(), 2);
       EXPECT_EQ(o.records[1].GetFieldValue("TITLE"), "t");
       EXPECT_EQ(o.records[1].GetFieldValue("url"), "u");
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
  EXPECT_EQ(sizeof(CALLS) / sizeof(CALLS[0]), 17u);
  for (const CCallCase& c : CALLS) {
    SCOPED_TRACE(c.command);
    for (bool success : {false, true}) {
      PAIRS reply = c.replyKeys;
      reply["success"] = success ? "1" : "0";
      if (!success) reply["error"] = std::string("refused ") + c.command;
      m_server.ClearRequests();
      m_server.Reply(Msg(reply), c.page);
      COutputs out;
      EXPECT_EQ(c.call(*m_client, out), success);

      PAIRS request = c.requestKeys;
      request["command"] = c.command;
      request["object"] = "";
      EXPECT_EQ(Requests(), std::vector<PAIRS>{request});
      if (success || c.always) {
        c.checkFilled(out);
      } else {
        c.checkUntouched(out);
      }
      const std::string error = success ? "" : std::string("refused ") + c.command;
      EXPECT_EQ(m_client->GetLastError(), error);
      std::vector<std::string> lines;
      if (c.successLine != nullptr) lines.push_back(success ? c.successLine : c.failureLine);
      lines.push_back("用户查询....[" + error + "]");
      EXPECT_EQ(NewLogLines(), lines);
      EXPECT_TRUE(m_client->IsConnected());
    }
  }
}

TEST_F(RSClientTest, LogLinesAreGbk) {
  // "获取链接 [u]... 失败" and "获取结果nSearchHandle=[7]...成功", byte by byte.
  tagHTTPInfo http;
  m_server.Reply(Msg({{"success", "0"}}), "0");
  EXPECT_FALSE(m_client->GetURLPageInfo(1, "u", http));
  int got = 0;
  m_server.Reply(Msg({{"success", "1"}}));
  EXPECT_TRUE(m_client->GetResults(7, 0, 0, false, got, nullptr));
  EXPECT_EQ(NewLogLines(), (std::vector<std::string>{"\xBB\xF1\xC8\xA1\xC1\xB4\xBD\xD3 [u]... \xCA\xA7\xB0\xDC",
                                                     "\xBB\xF1\xC8\xA1\xBD\xE1\xB9\xFBnSearchHandle=[7]...\xB3\xC9\xB9\xA6"}));
}

TEST_F(RSClientTest, SearchChecksTheEngineList) {
  std::string list255, list256;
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
    EXPECT_EQ(handle, -7);
  }
  EXPECT_EQ(m_client->GetLastError(), "\xC3\xBB\xD3\xD0\xD6\xB8\xB6\xA8\xCB\xD1\xCB\xF7\xD2\xFD\xC7\xE6");
  tagSearchRequest tooMany;
  tooMany.EngineCount = 256;
  int handle = -7;
  EXPECT_FALSE(m_client->Search(tooMany, handle));
  EXPECT_EQ(m_client->GetLastError(), "\xCB\xD1\xCB\xF7\xD2\xFD\xC7\xE6\xCA\xFD\xB3\xAC\xB9\xFD" "255\xB8\xF6");
  EXPECT_TRUE(Requests().empty());

  m_server.Reply(Msg({{"success", "1"}, {"MetaHandle", "8"}}));
  EXPECT_TRUE(m_client->Search(list255, "q", false, handle));
  EXPECT_EQ(handle, 8);
  std::vector<PAIRS> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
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
  record.Engines[2] = 5;
  record.Merge = true;
  m_server.ClearRequests();
  m_server.Reply(Msg({{"success", "0"}, {"MetaHandle", "3"}}));
  EXPECT_FALSE(m_client->Search(record, handle));
  EXPECT_EQ(handle, 3);
  EXPECT_EQ(Requests(), (std::vector<PAIRS>{{{"command", "Search"}, {"object", ""}, {"Query", "r"},
                                             {"EngineCount", "2"}, {"Engine1", "9"}, {"Engine2", "-1"},
                                             {"Merge", "1"}}}));
}

struct CEngineListProbe : CRSClient {
  using CRSClient::GetEngineFromString;
};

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
    std::vector<int> ids{-1};
    CEngineListProbe::GetEngineFromString(c.text, ids);
    std::vector<int> expected{-1};
    expected.insert(expected.end(), c.ids.begin(), c.ids.end());
    EXPECT_EQ(ids, expected) << c.text;
  }
}

}  // namespace
