// The typed property calls: the one GetProperty or SetProperty request each
// makes, and the conversions around it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "clients/net/checkedmsg.h"
#include "clients/zor/zorclient.h"
#include "clients/zor/zortest.h"

namespace {

typedef std::map<std::string, std::string> PAIRS;

// Adds a check shared by getters and setters. It expects fixed arguments, so calls checked with it
// must pass login "L", key -7 and name "N".
class ZorPropertyTest : public ZorTest {
 protected:
  // The one request of a typed call: "get"/"property" or "set"/"property"
  // with the list flag "0" (and the value for a setter).
  void ExpectOneRequest(const char* command, const std::string* value, const std::string& label) {
    // An ASSERT here leaves this helper, not the test. If the count is wrong, the records are not
    // cleared either, and the checks that follow fail too.
    std::vector<CCheckedMsg> requests = m_peer.Requests();
    ASSERT_EQ(requests.size(), 1u) << label;
    PAIRS expected = {{"command", command}, {"object", "property"}, {"login_id", "L"},
                      {"key", "-7"},        {"name", "N"},          {"is_list", "0"}};
    // A getter passes null, and a "value" pair in its request would then break the comparison of
    // the whole map.
    if (value != nullptr) expected["value"] = *value;
    EXPECT_EQ(requests[0].Pairs(), expected) << label;
    m_peer.ClearRecords();
  }
};

TEST_F(ZorPropertyTest, TypedGettersReadTheTextOfOneGetProperty) {
  // The integers stop at the first character that is not a digit, so "2.5e3" is 2, while the
  // double reads it as 2500. The bool goes through the 32-bit number, so "true" is false here,
  // unlike in calls such as Logout that return a bool of their own.
  struct {
    const char* text;  // null: the reply has no "result"
    long asInt;
    long long asInt64;
    bool asBool;
    double asDouble;
  } cases[] = {
      {"12abc", 12, 12, true, 12.0},
      {"abc", 0, 0, false, 0.0},
      {"", 0, 0, false, 0.0},
      {nullptr, 0, 0, false, 0.0},
      {" -7x", -7, -7, true, -7.0},
      {"2", 2, 2, true, 2.0},
      {"true", 0, 0, false, 0.0},
      {"0", 0, 0, false, 0.0},
      {"2.5e3", 2, 2, true, 2500.0},
      // ten digits beyond 32 bits: exact as 64-bit, saturated as 32-bit
      // (and so still true: a wrapped 4294967296 would read 0)
      {"4294967296", INT_MAX, 4294967296LL, true, 4294967296.0},
      {"-9876543210", INT_MIN, -9876543210LL, true, -9876543210.0},
      {"99999999999999999999", INT_MAX, LLONG_MAX, true, 1e20},
      {"-99999999999999999999", INT_MIN, LLONG_MIN, true, -1e20},
  };
  CZORClient client("127.0.0.1", Port());
  for (const auto& c : cases) {
    const char* text = c.text;
    m_peer.SetHandler("get", "property", [text](const CCheckedMsg&, CCheckedMsg& reply) {
      if (text != nullptr) reply.SetValue("result", text);
    });
    std::string label = text != nullptr ? text : "(no result)";
    // Each getter is followed by its own request check, which proves that no conversion asks the
    // server twice.
    EXPECT_EQ(client.GetPropertyAsInt("L", -7, "N"), c.asInt) << label;
    ExpectOneRequest("get", nullptr, label + " as int");
    EXPECT_EQ(client.GetPropertyAsInt64("L", -7, "N"), c.asInt64) << label;
    ExpectOneRequest("get", nullptr, label + " as int64");
    EXPECT_EQ(client.GetPropertyAsBool("L", -7, "N"), c.asBool) << label;
    ExpectOneRequest("get", nullptr, label + " as bool");
    EXPECT_EQ(client.GetPropertyAsDouble("L", -7, "N"), c.asDouble) << label;
    ExpectOneRequest("get", nullptr, label + " as double");
  }

  // With no server each getter gives zero or false, which a stored "0" would give too; the last
  // error tells them apart.
  CZORClient down("127.0.0.1", FreePort());
  EXPECT_EQ(down.GetPropertyAsInt("L", -7, "N"), 0);
  EXPECT_EQ(down.GetPropertyAsInt64("L", -7, "N"), 0);
  EXPECT_FALSE(down.GetPropertyAsBool("L", -7, "N"));
  EXPECT_EQ(down.GetPropertyAsDouble("L", -7, "N"), 0.0);
  EXPECT_EQ(down.GetLastError(), GBK_NO_CONNECTION);
}

TEST_F(ZorPropertyTest, TypedSettersSendTheValueAsText) {
  // The C library's "%f" of 1e300 is the reference for the whole text:
  // 301 digits, the point and six decimals.
  char huge[400];
  // The text has 301 + 1 + 6 = 308 characters. With a sign and the terminator it needs 310 bytes,
  // so 400 are enough for both arrays.
  snprintf(huge, sizeof huge, "%f", 1e300);
  ASSERT_EQ(std::string(huge).size(), 308u);
  ASSERT_EQ(std::string(huge).substr(0, 20), "10000000000000000525");
  char hugeNegative[400];
  snprintf(hugeNegative, sizeof hugeNegative, "%f", -1e300);

  // The type of the literal picks the overload: 42L the long one, LLONG_MIN the long long, true
  // the bool and 0.1 the double. Six decimals are sent, so 0.0000004 arrives as "0.000000", and
  // negative zero keeps its sign.
  struct {
    const char* what;
    std::function<long(CZORClient&)> call;
    std::string sent;
  } cases[] = {
      {"long 42", [](CZORClient& c) { return c.SetProperty("L", -7, "N", 42L); }, "42"},
      {"long -12", [](CZORClient& c) { return c.SetProperty("L", -7, "N", -12L); }, "-12"},
      {"int64 smallest", [](CZORClient& c) { return c.SetProperty("L", -7, "N", LLONG_MIN); }, "-9223372036854775808"},
      {"int64 largest", [](CZORClient& c) { return c.SetProperty("L", -7, "N", LLONG_MAX); }, "9223372036854775807"},
      {"int64 beyond 32 bits", [](CZORClient& c) { return c.SetProperty("L", -7, "N", 4294967296LL); }, "4294967296"},
      {"bool true", [](CZORClient& c) { return c.SetProperty("L", -7, "N", true); }, "1"},
      {"bool false", [](CZORClient& c) { return c.SetProperty("L", -7, "N", false); }, "0"},
      {"double 0.1", [](CZORClient& c) { return c.SetProperty("L", -7, "N", 0.1); }, "0.100000"},
      {"double 1.5", [](CZORClient& c) { return c.SetProperty("L", -7, "N", 1.5); }, "1.500000"},
      {"double -0.0", [](CZORClient& c) { return c.SetProperty("L", -7, "N", -0.0); }, "-0.000000"},
      {"double 0.0000004", [](CZORClient& c) { return c.SetProperty("L", -7, "N", 0.0000004); }, "0.000000"},
      {"double 1e300", [](CZORClient& c) { return c.SetProperty("L", -7, "N", 1e300); }, huge},
      {"double -1e300", [](CZORClient& c) { return c.SetProperty("L", -7, "N", -1e300); }, hugeNegative},
  };
  Answer("set", "property", "5");
  CZORClient client("127.0.0.1", Port());
  for (const auto& c : cases) {
    // The setter returns the number the server answered, not the value it sent.
    EXPECT_EQ(c.call(client), 5) << c.what;
    ExpectOneRequest("set", &c.sent, c.what);
  }

  // A reply with an error and no result makes the setter return 0, and the server's text becomes
  // the last error.
  m_peer.SetHandler("set", "property", [](const CCheckedMsg&, CCheckedMsg& reply) { reply.SetValue("error", "no"); });
  EXPECT_EQ(client.SetProperty("L", -7, "N", 3L), 0);
  EXPECT_EQ(client.GetLastError(), "no");
  CZORClient down("127.0.0.1", FreePort());
  EXPECT_EQ(down.SetProperty("L", -7, "N", 1.0), 0);
  EXPECT_EQ(down.GetLastError(), GBK_NO_CONNECTION);
}

// What the bool setter writes, the bool getter reads back.
TEST_F(ZorPropertyTest, BoolRoundTripsThroughTheServer) {
  std::mutex lock;  // the peer serves each connection on a thread of its own
  std::string stored;
  // Stands in for the server's storage: the setter's text is kept exactly as sent and handed back
  // to the getter.
  m_peer.SetHandler("set", "property", [&](const CCheckedMsg& request, CCheckedMsg& reply) {
    std::lock_guard<std::mutex> hold(lock);
    stored = request.GetValue("value");
    reply.SetValue("result", "1");
  });
  m_peer.SetHandler("get", "property", [&](const CCheckedMsg&, CCheckedMsg& reply) {
    std::lock_guard<std::mutex> hold(lock);
    reply.SetValue("result", stored);
  });
  CZORClient client("127.0.0.1", Port());
  // True comes first so that false has to replace a stored "1" with "0". In the other order, a
  // text that was never stored would also read as false.
  for (bool value : {true, false}) {
    // Stops the test if the write failed, since the getter would then read the text of the round
    // before.
    ASSERT_EQ(client.SetProperty("L", 1, "N", value), 1);
    EXPECT_EQ(client.GetPropertyAsBool("L", 1, "N"), value);
  }
}

}  // namespace
