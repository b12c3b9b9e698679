// Ipkit's script functions called as the engine calls them, the text
// cutters, and the library as a web-server extension.
#include "JysPlugin/Ipkit/ipkitscript.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "JysPlugin/Ipkit/ipaddress.h"
#include "JysPlugin/Ipkit/ipsession.h"
#include "JysPlugin/Ipkit/textcut.h"
#include "platform/isapi.h"
#include "tools/cgi/cgiwrap.h"
#include "tools/cgi/testecb.h"

extern "C" {
// Calls the script functions directly in the engine's native form, without an engine or a page.
// Int and Str build the arguments, Call supplies a request with a chosen REMOTE_ADDR and turns the
// result into tagged text, so one string comparison checks both type and value. Interfaces,
// session clock and session limit are process-wide, so the fixture sets them up and restores them
// around each test. The extension's three entry points are declared here by hand and exercised in
// the last test.
BOOL GetExtensionVersion(HSE_VERSION_INFO* version);
DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);
BOOL TerminateExtension(DWORD flags);
}

namespace {

// Type 2 is the tag the script functions accept as an Integer, its value in u.i.
ScriptVariant Int(int32_t v) {
  ScriptVariant a{};
  a.type = 2;
  a.u.i = v;
  return a;
}

// Type 5 is a String. The text is borrowed, not copied, so it must outlive the call; the
// const_cast only fits the field's type.
ScriptVariant Str(const char* s) {
  ScriptVariant a{};
  a.type = 5;
  a.u.s = const_cast<char*>(s);
  return a;
}

// What a call gives: "I:n", "S:text" or "N"; the String's block is freed
// here as the engine frees it.
std::string Call(NativeFunction f, std::vector<ScriptVariant> args, const char* remote = "127.0.0.1") {
  CTestEcb ecb;
  // A null remote leaves the variable unset, which differs from setting it to an empty text.
  if (remote) ecb.m_vars["REMOTE_ADDR"] = remote;
  CGIWrap cgi(ecb.Block());
  std::vector<ScriptVariant*> pointers;
  // These point into args, which must not grow or move until f has returned.
  for (auto& a : args) pointers.push_back(&a);
  // The closing null is not counted: f receives args.size(), so a function has to go by the count.
  pointers.push_back(nullptr);
  ScriptVariant result{};
  f(static_cast<int32_t>(args.size()), pointers.data(), &result, &cgi);
  if (result.type == 2) return "I:" + std::to_string(result.u.i);
  if (result.type == 5) {
    // The text is copied before its block is freed; the functions return Strings in malloc'ed
    // memory, hence free and not delete.
    std::string text = "S:" + std::string(result.u.s);
    std::free(result.u.s);
    return text;
  }
  return result.type == 0 ? "N" : "?";
}

class IpkitScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetIpInterfaceSource([](std::vector<IP_INTERFACE>& out) {
      out = {{"192.168.1.10", "255.255.255.0", true}};
      return true;
    });
    ClearSession();
    SettingSessionCount(10);
  }
  void TearDown() override {
    SetIpInterfaceSource(nullptr);
    // The session test's clock refers to a local variable of that test, so it must be removed
    // before anything reads the time again.
    SetSessionClock(nullptr);
    ClearSession();
    SettingSessionCount(10);
  }
};

TEST_F(IpkitScriptTest, AddressFunctions) {
  EXPECT_EQ(Call(CheckIPZone, {}), "I:1");
  EXPECT_EQ(Call(CheckIPZone, {}, "192.168.1.77"), "I:1");
  EXPECT_EQ(Call(CheckIPZone, {}, "192.168.2.77"), "I:0");
  EXPECT_EQ(Call(CheckIPZone, {}, nullptr), "I:0");  // no REMOTE_ADDR
  EXPECT_EQ(Call(CheckIPZone, {Int(1)}), "I:0");      // not the client then
  EXPECT_EQ(Call(CheckIPZone, {Str("192.168.2.1")}), "I:0");
  EXPECT_EQ(Call(CheckLocalIP, {}, "192.168.1.10"), "I:1");
  EXPECT_EQ(Call(CheckLocalIP, {}, "192.168.1.11"), "I:0");
  // The extra Integer is ignored; only the first argument is looked at.
  EXPECT_EQ(Call(CheckLocalIP, {Str("192.168.1.10"), Int(3)}), "I:1");
  EXPECT_EQ(Call(CheckIPInList, {Str("10.0.0.1-10.0.0.9")}), "I:0");
  EXPECT_EQ(Call(CheckIPInList, {Str("10.0.0.1-10.0.0.9"), Str("10.0.0.5")}), "I:1");
  EXPECT_EQ(Call(CheckIPInList, {Int(1), Str("10.0.0.5")}), "I:0");
  EXPECT_EQ(Call(CheckIPInList, {Str("10.0.0.1-10.0.0.9"), Int(5)}), "I:0");
  EXPECT_EQ(Call(GetLocalIP, {Int(9)}), "S:192.168.1.10");
  SetIpInterfaceSource([](std::vector<IP_INTERFACE>&) { return true; });
  EXPECT_EQ(Call(GetLocalIP, {}), "S:");  // an empty fresh block, freed like any
}

TEST_F(IpkitScriptTest, SessionFunctions) {
  // The clock counts milliseconds and moves only when the test adds to it, so the limits below are
  // exact.
  uint32_t now = 100;
  SetSessionClock([&now] { return now; });
  EXPECT_EQ(Call(CreateSession, {Int(0)}), "I:0");
  EXPECT_EQ(Call(CreateSession, {Int(-5)}), "I:0");
  EXPECT_EQ(Call(CreateSession, {Str("5")}), "I:0");
  EXPECT_EQ(Call(CreateSession, {}), "I:0");
  EXPECT_EQ(SessionCount(), 0u);
  EXPECT_EQ(Call(CreateSession, {Int(2)}, "10.0.0.7"), "I:1");
  // A session of 2 seconds is still alive when exactly 2000 ms have passed.
  now += 2000;
  EXPECT_EQ(Call(GetSessionState, {}, "10.0.0.7"), "I:1");
  EXPECT_EQ(Call(GetSessionState, {}, "10.0.0.8"), "I:0");
  // One millisecond more than the whole timeout, so the session is over even if the check above
  // had renewed it.
  now += 2001;
  EXPECT_EQ(Call(GetSessionState, {}, "10.0.0.7"), "I:0");
  // Seconds times 1000 beyond 32 bits: the longest timeout, not a wrapped one.
  EXPECT_EQ(Call(CreateSession, {Int(4294968)}, "10.0.0.9"), "I:1");  // 4294968000 ms
  // 4294968000 is capped at 4294967295, where keeping the low 32 bits would leave 704 ms. The
  // clock itself wraps here, from 4101 to 4100, yet the unsigned difference is the full 4294967295
  // and the session is just within its time.
  now += 4294967295u;
  EXPECT_EQ(Call(GetSessionState, {}, "10.0.0.9"), "I:1");
  EXPECT_EQ(Call(SessionLogout, {}, "10.0.0.9"), "I:1");
  EXPECT_EQ(Call(GetSessionState, {}, "10.0.0.9"), "I:0");
  // SetSessionCount(0) keeps the limit; other Integers set it.
  EXPECT_EQ(Call(SetSessionCount, {Int(0)}), "I:0");
  // A String changes nothing either, so the limit of 10 still admits 10.1.0.1.
  EXPECT_EQ(Call(SetSessionCount, {Str("1")}), "I:0");
  EXPECT_EQ(Call(CreateSession, {Int(60)}, "10.1.0.1"), "I:1");
  EXPECT_EQ(Call(SetSessionCount, {Int(1)}), "I:0");
  EXPECT_EQ(Call(CreateSession, {Int(60)}, "10.1.0.2"), "I:0");
  EXPECT_EQ(Call(CreateSession, {Int(60)}, "10.1.0.1"), "I:1");  // its own session
  EXPECT_EQ(Call(ClearAllSession, {}), "I:1");
  // Clearing frees the place but leaves the limit at 1.
  EXPECT_EQ(Call(CreateSession, {Int(60)}, "10.1.0.2"), "I:1");
}

// "中文abc": two two-byte characters, then three letters.
TEST_F(IpkitScriptTest, CuttersKeepCharactersWhole) {
  // The literal is split because a hex escape takes every hex digit that follows, and "abc" would
  // be read into \xC4.
  const char* text = "\xD6\xD0\xCE\xC4" "abc";
  struct Row {
    NativeFunction f;
    // Counts bytes, not characters, and a character begun within n is kept whole: StringRight with
    // 4 takes "abc" for 3, then the two-byte character before it, 5 bytes in all.
    int n;
    const char* expected;
  } rows[] = {
      {StringLeft, 1, "S:\xD6\xD0"},  // one byte over: the whole character
      {StringLeft, 2, "S:\xD6\xD0"},
      {StringLeft, 3, "S:\xD6\xD0\xCE\xC4"},
      {StringLeft, 5, "S:\xD6\xD0\xCE\xC4" "a"},
      {StringLeft, 0, "S:"},
      {StringLeft, -3, "S:"},
      {StringLeft, 100, "S:\xD6\xD0\xCE\xC4" "abc"},
      {StringRight, 4, "S:\xCE\xC4" "abc"},
      {StringRight, 1, "S:c"},
      {StringRight, 10, "S:\xD6\xD0\xCE\xC4" "abc"},
      {StringRight, 0, "S:"},
  };
  for (const Row& r : rows) EXPECT_EQ(Call(r.f, {Str(text), Int(r.n)}), r.expected) << r.n;
  // Lead bytes 0x81..0xA1 start two-byte characters too: "\x81\x40" costs 2.
  EXPECT_EQ(CutLeft("\x81\x40\x81\x40", 2), "\x81\x40");
  // A trail byte in the lead range is not taken for a lead from behind.
  EXPECT_EQ(CutRight("a\xD6\xD0\xD6\xD0", 1), "\xD6\xD0");
  EXPECT_EQ(CutRight("\xD6", 1), "\xD6");  // a lone lead byte is one character
  // The count is tested before the types, so a single argument reports missing parameters whatever
  // its type.
  for (NativeFunction f : {StringLeft, StringRight}) {
    EXPECT_EQ(Call(f, {Str(text)}), "S:Missing parameters");
    EXPECT_EQ(Call(f, {}), "S:Missing parameters");
    EXPECT_EQ(Call(f, {Int(1), Int(1)}), "S:The type of parameters is wrong. (string,int)");
    EXPECT_EQ(Call(f, {Str(text), Str("1")}), "S:The type of parameters is wrong. (string,int)");
  }
}

TEST(IpkitExtensionTest, AnswersTheAboutPage) {
  HSE_VERSION_INFO version;
  ASSERT_TRUE(GetExtensionVersion(&version));
  EXPECT_EQ(version.dwExtensionVersion >> 16, 4u);
  EXPECT_EQ(version.dwExtensionVersion & 0xFFFF, 0u);
  EXPECT_GT(std::strlen(version.lpszExtensionDesc), 0u);
  CTestEcb ecb;
  // Method, query and body have no influence: a POST gets the about page too.
  ecb.Set("POST", "anything", "text/plain", "body");
  EXPECT_EQ(HttpExtensionProc(ecb.Block()), static_cast<DWORD>(HSE_STATUS_SUCCESS));
  EXPECT_EQ(ecb.m_written.rfind("<html><body><center><br>", 0), 0u);
  EXPECT_NE(ecb.m_written.find("<br>\n"), std::string::npos);
  // The closing text is 27 bytes long, so this proves that nothing is written after it.
  EXPECT_EQ(ecb.m_written.substr(ecb.m_written.size() - 27), "</center><br></body></html>");
  EXPECT_TRUE(TerminateExtension(0));
}

}  // namespace
