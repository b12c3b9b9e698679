/*
 * Drives CZORClient and CMultiFieldReader through their public calls. The client tests script a
 * local peer with canned answers or handlers, make calls, and then compare the result, the
 * client's last error and what the peer recorded: the requests and the number of connections it
 * accepted. Connections come from one pool shared by the whole process, so a client may find one
 * left idle by another, and several tests take the accept count as a baseline first. One test
 * stops that pool and must start it again before it ends. The reader's test is a plain table
 * without a peer.
 */
#include "clients/zor/zorclient.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <atomic>

#include "clients/net/checkedmsg.h"
#include "clients/zor/zortest.h"
#include "platform/thread.h"
#include "platform/wintime.h"

namespace {

// Four bytes, highest first: 83 becomes 00 00 00 53. The initializer list fixes the length at
// four, so zero bytes stay in the string instead of ending it.
std::string BE(uint32_t v) {
  return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}
// A name and a value, each behind its own four-byte length, so a pair takes 8 bytes plus both
// texts. An empty value is still written, as a zero length: "object" with "" takes 8 + 6 + 0 = 14
// bytes.
std::string Pair(const std::string& name, const std::string& value) {
  return BE((uint32_t)name.size()) + name + BE((uint32_t)value.size()) + value;
}

TEST_F(ZorTest, LoginPutsItsKeysOnTheWireInNameOrder) {
  Answer("login", "", "L-1");
  CZORClient client("127.0.0.1", Port());
  EXPECT_EQ(client.Login("u", "pw", "127.0.0.2"), "L-1");
  EXPECT_EQ(client.GetLastError(), "");
  // The raw bytes are compared here, because the order of the pairs would be lost in the map that
  // Pairs() gives. The first 8 bytes are the head: they are cut off for the comparison and checked
  // by CheckHead instead.
  std::vector<std::string> raw = m_peer.RawRequests();
  ASSERT_EQ(raw.size(), 1u);
  // P = (8+7+5) + (8+2+9) + (8+6+0) + (8+8+2) + (8+3+1) = 83, N = 5.
  EXPECT_EQ(raw[0].substr(8), BE(83) + BE(5) + Pair("command", "login") + Pair("ip", "127.0.0.2") + Pair("object", "") +
                                  Pair("password", "pw") + Pair("uid", "u"));
  EXPECT_TRUE(CCheckedMsg::CheckHead(reinterpret_cast<const BYTE*>(raw[0].data())));
}

TEST_F(ZorTest, EveryLoginCallSendsItsCommandObjectAndKeys) {
  typedef std::map<std::string, std::string> PAIRS;
  // One row for each call. The lambdas turn every result into text so that a single loop can check
  // bools, integers and strings; a true bool becomes "1".
  struct {
    const char* command;
    const char* object;
    std::function<std::string(CZORClient&)> call;
    PAIRS keys;  // besides "command" and "object"
  } calls[] = {
      {"login", "", [](CZORClient& c) { return c.Login("u1", "p2", "i3"); }, {{"uid", "u1"}, {"password", "p2"}, {"ip", "i3"}}},
      {"logout", "", [](CZORClient& c) { return std::to_string(c.Logout("l1")); }, {{"login_id", "l1"}}},
      {"update", "", [](CZORClient& c) { return std::to_string(c.Update("l2")); }, {{"login_id", "l2"}}},
      {"call", "", [](CZORClient& c) { return std::to_string(c.Call("l3", false)); }, {{"login_id", "l3"}, {"called", "0"}}},
      {"expired", "", [](CZORClient& c) { return std::to_string(c.Expired("l4")); }, {{"login_id", "l4"}}},
      {"called", "", [](CZORClient& c) { return std::to_string(c.Called("l5")); }, {{"login_id", "l5"}}},
      {"count", "login", [](CZORClient& c) { return std::to_string(c.CountLogin()); }, {}},
      {"count", "login_id", [](CZORClient& c) { return std::to_string(c.CountLoginID("u6")); }, {{"uid", "u6"}}},
      {"get", "login_id", [](CZORClient& c) { return c.GetLoginID("l7", "u7"); }, {{"login_id", "l7"}, {"uid", "u7"}}},
      {"kill", "login", [](CZORClient& c) { return std::to_string(c.KillLogin("l8", "t8", "y8")); },
       {{"login_id", "l8"}, {"target", "t8"}, {"type", "y8"}}},
      {"list", "logon_user", [](CZORClient& c) { return c.ListLogonUser("l9", "g9", "u9", true); },
       {{"login_id", "l9"}, {"gid_pattern", "g9"}, {"uid_pattern", "u9"}, {"is_sort", "1"}}},
      {"get", "login_attribute", [](CZORClient& c) { return c.GetLoginAttribute("la", "oa", "na", false); },
       {{"login_id", "la"}, {"obj_login_id", "oa"}, {"name", "na"}, {"is_list", "0"}}},
      {"set", "login_attribute", [](CZORClient& c) { return std::to_string(c.SetLoginAttribute("lb", "ob", "nb", "vb", true)); },
       {{"login_id", "lb"}, {"obj_login_id", "ob"}, {"name", "nb"}, {"value", "vb"}, {"is_list", "1"}}},
      {"get", "server_time", [](CZORClient& c) { return c.GetServerTime("lc"); }, {{"login_id", "lc"}}},
      {"check", "login_id", [](CZORClient& c) { return std::to_string(c.CheckLoginID("ld", "ud", "rd")); },
       {{"login_id", "ld"}, {"uid", "ud"}, {"remote_ip", "rd"}}},
  };
  // All rows get the same reply, which carries a result and an error text together. A call can
  // therefore succeed and still leave "note" as the last error.
  for (const auto& c : calls) Answer(c.command, c.object, "7", "note");
  CZORClient client("", Port());  // empty: 127.0.0.1
  for (const auto& c : calls) {
    // Without this the request count below would include the earlier rows.
    m_peer.ClearRecords();
    std::string result = c.call(client);
    // Texts come back as sent; bools and integers read "7" as true and 7.
    EXPECT_TRUE(result == "7" || result == "1") << c.command << " " << c.object << ": " << result;
    EXPECT_EQ(client.GetLastError(), "note");
    std::vector<CCheckedMsg> requests = m_peer.Requests();
    ASSERT_EQ(requests.size(), 1u) << c.command;
    // The whole map is compared, so a pair too many fails the test just as a missing one does.
    PAIRS expected = c.keys;
    expected["command"] = c.command;
    expected["object"] = c.object;
    EXPECT_EQ(requests[0].Pairs(), expected) << c.command << " " << c.object;
  }
  // The address is reported as it was given; the default used for connecting does not replace it.
  EXPECT_EQ(client.GetAddress(), "");
  EXPECT_EQ(m_peer.WaitAccepts(1), 1);  // one pooled connection served them all
}

TEST_F(ZorTest, RefusedLoginGivesEmptyTextAndThePeersError) {
  // The handler sends either "error" or "result", so the refused login has no result to return and
  // gives empty text. The four characters of the error reach the caller as eight bytes, two for
  // each.
  m_peer.SetHandler("login", "", [](const CCheckedMsg& request, CCheckedMsg& reply) {
    if (request.GetValue("password") != "right") reply.SetValue("error", "密码错误");
    else reply.SetValue("result", "L-9");
  });
  CZORClient client("127.0.0.1", Port());
  EXPECT_EQ(client.Login("u", "wrong", "1.2.3.4"), "");
  EXPECT_EQ(client.GetLastError(), "\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3");  // GBK of the peer's text
  EXPECT_EQ(client.Login("u", "right", "1.2.3.4"), "L-9");
  EXPECT_EQ(client.GetLastError(), "");  // a reply without "error" empties it
}

TEST_F(ZorTest, ResultConversions) {
  // One reply text read in three ways. As a bool, exactly "true" or a number other than zero
  // counts, so "TRUE" and "true " are false. As an integer, leading blanks are skipped, reading
  // stops at the first non-digit ("12abc" gives 12), and 99999999999 is held at the 32-bit
  // maximum. As text it comes back unchanged, blanks included.
  struct {
    const char* result;  // null: the reply has no "result"
    bool b;
    long l;
  } cases[] = {
      {"true", true, 0}, {"TRUE", false, 0}, {"true ", false, 0}, {"2", true, 2},
      {" 1", true, 1}, {"12abc", true, 12}, {"abc", false, 0}, {"-12", true, -12},
      {"99999999999", true, 2147483647}, {nullptr, false, 0},
  };
  CZORClient client("127.0.0.1", Port());
  for (const auto& c : cases) {
    // The handlers are replaced in each round and refer to the current row; the table lives until
    // all the calls are done.
    m_peer.SetHandler("logout", "", [&c](const CCheckedMsg&, CCheckedMsg& reply) {
      if (c.result != nullptr) reply.SetValue("result", c.result);
    });
    m_peer.SetHandler("count", "login", [&c](const CCheckedMsg&, CCheckedMsg& reply) {
      if (c.result != nullptr) reply.SetValue("result", c.result);
    });
    m_peer.SetHandler("get", "server_time", [&c](const CCheckedMsg&, CCheckedMsg& reply) {
      if (c.result != nullptr) reply.SetValue("result", c.result);
    });
    const char* label = c.result != nullptr ? c.result : "(none)";
    EXPECT_EQ(client.Logout("x"), c.b) << label;
    EXPECT_EQ(client.CountLogin(), c.l) << label;
    EXPECT_EQ(client.GetServerTime("x"), c.result != nullptr ? c.result : "") << label;
  }
}

TEST_F(ZorTest, ServerDown) {
  Answer("update", "", "1", "earlier");
  CZORClient up("127.0.0.1", Port());
  EXPECT_TRUE(up.Update("x"));
  EXPECT_EQ(up.GetLastError(), "earlier");
  m_peer.Stop();  // its connections end: the pooled one is found dead
  EXPECT_FALSE(up.TestConnect());
  EXPECT_EQ(up.GetLastError(), "earlier");  // TestConnect leaves it

  // Nothing answers on this port, so the call fails at connecting and sets the client's own error
  // text.
  CZORClient down("127.0.0.1", FreePort());
  EXPECT_EQ(down.Login("u", "p", "i"), "");
  EXPECT_EQ(down.GetLastError(), GBK_NO_CONNECTION);
  // Assignment takes over the last error along with the address and port: from here on, "down"
  // points at the stopped peer.
  down = up;
  EXPECT_EQ(down.GetLastError(), "earlier");
  EXPECT_FALSE(down.Logout("x"));
  EXPECT_EQ(down.CountLogin(), 0);
  EXPECT_EQ(down.GetLastError(), GBK_NO_CONNECTION);
  // Connect and Disconnect return true although the peer is stopped, so their result does not tell
  // whether the server can be reached; TestConnect above does.
  EXPECT_TRUE(down.Connect());
  EXPECT_TRUE(down.Disconnect());
  CZORClient copy(down);
  EXPECT_EQ(copy.GetLastError(), GBK_NO_CONNECTION);
  EXPECT_EQ(copy.GetPort(), Port());
  // Assigning a client to itself must leave its address intact.
  copy = copy;
  EXPECT_EQ(copy.GetAddress(), "127.0.0.1");
}

TEST_F(ZorTest, AFailedExchangeDiscardsTheConnection) {
  // Two kinds of failure: the first three rows break the exchange after the request went out, the
  // last two break a connection while it lies idle in the pool.
  struct {
    const char* what;
    CRightsPeer::ACTION action;
    bool resetIdle;  // instead: the idle connection is closed by the peer
    bool idle;
  } cases[] = {
      {"closed after reading the request", CRightsPeer::ACTION_CLOSE, false, false},
      {"reset after reading the request", CRightsPeer::ACTION_RESET, false, false},
      {"bad head", CRightsPeer::ACTION_BAD_HEAD, false, false},
      {"idle connection closed", CRightsPeer::ACTION_REPLY, false, true},
      {"idle connection reset", CRightsPeer::ACTION_REPLY, true, true},
  };
  Answer("update", "", "1", "fine");
  CZORClient client("127.0.0.1", Port());
  for (const auto& c : cases) {
    ASSERT_TRUE(client.Update("warm")) << c.what;  // one idle pooled connection
    // The baseline is taken after the warm-up call, so a connection opened by that call is not
    // counted below.
    int accepts = m_peer.WaitAccepts(m_peer.Accepts());
    if (c.idle) {
      m_peer.CloseIdle(c.resetIdle);
      // Gives the peer's close time to arrive before the pool hands the connection out again.
      Sleep(10);
      // Dropped inside Acquire: the call succeeds on a new connection.
      EXPECT_TRUE(client.Update("x")) << c.what;
      EXPECT_EQ(client.GetLastError(), "fine");
    } else {
      // The action meets the next request. That call is not repeated on a new connection: it
      // returns false, although the call after it shows that a new connection would have worked.
      m_peer.QueueAction(c.action);
      EXPECT_FALSE(client.Update("x")) << c.what;
      EXPECT_EQ(client.GetLastError(), GBK_NO_CONNECTION) << c.what;
      EXPECT_TRUE(client.Update("y")) << c.what << ": the next call opens a new connection";
    }
    // Exactly one new connection in either branch: for "x" itself when the idle one was dropped,
    // for "y" when "x" had used up the warm one.
    EXPECT_EQ(m_peer.WaitAccepts(accepts + 1), accepts + 1) << c.what;
  }
}

TEST_F(ZorTest, PooledCallsShareConnections) {
  m_peer.SetHandler("get", "login_id", [](const CCheckedMsg& request, CCheckedMsg& reply) {
    reply.SetValue("result", request.GetValue("uid") + "/" + request.GetValue("login_id"));
  });
  CZORClient one("127.0.0.1", Port());
  for (int i = 0; i < 100; ++i) ASSERT_EQ(one.GetLoginID(std::to_string(i), "u"), "u/" + std::to_string(i));
  EXPECT_EQ(m_peer.WaitAccepts(1), 1);

  // Host names are matched without regard to case: the first client opens a connection and the
  // second reuses it, so the count grows by one, not two.
  CZORClient upper("LocalHost", Port());
  CZORClient lower("localhost", Port());
  int before = m_peer.WaitAccepts(m_peer.Accepts());
  EXPECT_EQ(upper.GetLoginID("1", "a"), "a/1");
  EXPECT_EQ(lower.GetLoginID("2", "b"), "b/2");
  EXPECT_EQ(m_peer.WaitAccepts(before + 1), before + 1);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  before = m_peer.WaitAccepts(m_peer.Accepts());
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this, t, &wrong] {
      // Each thread has its own client and uid, so a reply delivered to the wrong caller shows up,
      // such as "t3/5" where "t4/5" was expected.
      CZORClient client("127.0.0.1", Port());
      std::string uid = "t" + std::to_string(t);
      for (int i = 0; i < 200; ++i)
        if (client.GetLoginID(std::to_string(i), uid) != uid + "/" + std::to_string(i)) wrong.fetch_add(1);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Every connection was accepted before its first reply: the count is final.
  EXPECT_LE(m_peer.Accepts() - before, 7) << "at most 8 connections, one of them already idle";
}

TEST_F(ZorTest, AStalledEndpointHoldsOnlyItsOwnCaller) {
  CClientSettings s = GetClientSettings();
  // In milliseconds. The 20 calls below must finish within what is left of it after the 50 ms
  // sleep, about 350 ms, or the flag will already be set.
  s.m_dwConnectTimeout = 400;
  SetClientSettings(s);
  Answer("count", "login", "3");
  CStalledListener stalled;
  ASSERT_NE(stalled.Port(), 0);
  std::atomic<bool> stalledDone{false};
  DWORD start = GetTickCount();
  std::thread caller([&] {
    CZORClient client("127.0.0.1", (unsigned short)stalled.Port());
    EXPECT_EQ(client.CountLogin(), 0);
    EXPECT_EQ(client.GetLastError(), GBK_NO_CONNECTION);
    stalledDone = true;
  });
  Sleep(50);  // the stalled call is connecting now
  CZORClient client("127.0.0.1", Port());
  int calls = 0;
  for (; calls < 20; ++calls) EXPECT_EQ(client.CountLogin(), 3);
  EXPECT_FALSE(stalledDone.load()) << "the other calls went on meanwhile";
  caller.join();
  // The stalled call must have waited out its timeout rather than failed at once; the bound lies
  // 10 ms below the 400 set above.
  EXPECT_GE(GetTickCount() - start, 390u);
}

TEST_F(ZorTest, UnloadJoinsTheSweepAtOnce) {
  Answer("update", "", "1");
  CZORClient client("127.0.0.1", Port());
  EXPECT_TRUE(client.Update("x"));
  // Detach has to end the sweep thread without waiting for its next round, hence the bound of 200
  // ms.
  DWORD start = GetTickCount();
  ZorLibraryDetach();
  EXPECT_LT(GetTickCount() - start, 200u);
  EXPECT_EQ(ZorPool(), nullptr);
  EXPECT_FALSE(client.Update("x"));  // stopped: every call fails as without a connection
  EXPECT_EQ(client.GetLastError(), GBK_NO_CONNECTION);
  EXPECT_FALSE(client.TestConnect());
  // The pool belongs to the process, so tests that run later need it started again. The same
  // client object then works without being remade.
  ASSERT_TRUE(ZorLibraryAttach());
  EXPECT_TRUE(client.TestConnect());
  EXPECT_TRUE(client.Update("x"));
}

TEST(MultiFieldReader, Table) {
  typedef std::map<std::string, std::string> FIELDS;
  // The first of two equal names wins, and a name without "=" has an empty value. An escape cut
  // short is dropped, a second "=" disappears, and "+" stays a plus sign. Escaped separators are
  // data: %26 is a name here, not a split. A hex letter counts as its code less 55, so "f" gives
  // 47 and %ff gives 16 * 47 + 47 = 799, whose low byte is 31. Empty text has no fields, while "&"
  // has one with an empty name.
  struct {
    std::string text;
    FIELDS fields;
  } cases[] = {
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}}},
      {"a&b=1", {{"a", ""}, {"b", "1"}}},
      {"x=%41%42", {{"x", "AB"}}},
      {"x=1&y", {{"x", "1"}}},
      {"x=%4", {{"x", ""}}},
      {"x=a=b+c", {{"x", "ab+c"}}},
      {"%26=%3D", {{"&", "="}}},
      {"x=%ff", {{"x", std::string(1, (char)((16 * ('f' - 55) + ('f' - 55)) & 0xFF))}}},
      {"", {}},
      {"&", {{"", ""}}},
  };
  for (const auto& c : cases) {
    CMultiFieldReader reader(c.text);
    EXPECT_EQ(reader.GetCount(), (int)c.fields.size()) << c.text;
    for (const auto& f : c.fields) EXPECT_EQ(reader.Get(f.first), f.second) << c.text << " " << f.first;
  }
  CMultiFieldReader reader("a=1");
  // A missing name reads like an empty value; the count is what tells the two apart.
  EXPECT_EQ(reader.Get("missing"), "");
  // Copies are independent: assigning to the copy must not change the reader it came from.
  CMultiFieldReader copy = reader;
  copy = CMultiFieldReader("b=2");
  EXPECT_EQ(copy.Get("b"), "2");
  EXPECT_EQ(reader.Get("a"), "1");
}

}  // namespace
