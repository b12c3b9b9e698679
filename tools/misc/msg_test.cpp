// CMsg: text form, typed values and the binary frame over loopback.
#include "tools/misc/msg.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tools/misc/jysocket.h"

namespace {

using Pairs = std::map<std::string, std::string>;

// Every pair of a message, read back through the text form's own keys.
Pairs PairsOf(const CMsg& m, const Pairs& expected) {
  // Only the keys named in `expected` are looked up, so a surplus key in the message goes
  // unnoticed here. The callers catch one by probing for a key that must be absent or by comparing
  // the serialized text as well.
  Pairs got;
  for (const auto& p : expected)
    if (m.ExistValue(p.first)) got[p.first] = m.GetValue(p.first);
  return got;
}

// Each row is parsed, compared, written out and parsed again, so `again` serves both as the
// expected text and as an input that must give the same pairs.
TEST(CMsg, TextFormTable) {
  struct Case {
    const char* text;
    Pairs pairs;         // what Deserialize gives
    const char* again;   // Serialize of that
  };
  // The rows fix how odd text is read. The first of two equal keys wins, a second '=' inside a
  // value is dropped, and a key closed by '&' gets an empty value. A key that the text ends in
  // without '=' is lost, and so is an escape cut short by the end.
  const Case cases[] = {
      {"a=1%262&b=x%3Dy", {{"a", "1&2"}, {"b", "x=y"}}, "a=1%262&b=x%3Dy"},
      {"b=2&a=1&a=3", {{"a", "1"}, {"b", "2"}}, "a=1&b=2"},
      {"k=v=w", {{"k", "vw"}}, "k=vw"},
      {"x&y=1", {{"x", ""}, {"y", "1"}}, "x=&y=1"},
      {"y=1&x", {{"y", "1"}}, "y=1"},
      {"a=1&", {{"a", "1"}}, "a=1"},
      {"a=%41%4a+b", {{"a", "AJ+b"}}, "a=AJ+b"},
      {"a=b%4", {{"a", "b"}}, "a=b"},
      {"&", {{"", ""}}, "="},
      {"", {}, ""},
      {"=", {{"", ""}}, "="},
      {"%3d=%26", {{"=", "&"}}, "%3D=%26"},      // decoded bytes are data
      {"a=%zz1&b=2", {{"a", "%zz1"}, {"b", "2"}}, "a=%25zz1&b=2"},  // not hex: kept
      {"a= b +c", {{"a", " b +c"}}, "a= b +c"},  // blanks and '+' untouched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CMsg m;
    // A pair set beforehand shows that Deserialize replaces the content instead of merging into
    // it.
    m.SetValue("stale", "gone");
    m.Deserialize(c.text);
    EXPECT_FALSE(m.ExistValue("stale"));
    // The added key is probed but not expected, so a message that wrongly claimed to hold it would
    // fail the comparison.
    Pairs probe = c.pairs;
    probe["zz-not-there"] = "";
    EXPECT_EQ(PairsOf(m, probe), c.pairs);
    // The old content must vanish: a Serialize that appended would give "olda=1..." here.
    std::string out = "old";
    m.Serialize(out);
    EXPECT_EQ(out, c.again);
    CMsg back;
    back.Deserialize(out);
    EXPECT_EQ(PairsOf(back, probe), c.pairs);
  }
  EXPECT_EQ(CMsg::Encode("%&= +\xB0\xA1"), "%25%26%3D +\xB0\xA1");
}

TEST(CMsg, TypedValues) {
  CMsg m;
  m.SetValue("t", true);
  m.SetValue("f", false);
  m.SetValue("i", -42);
  // The largest 32-bit value would read back as -1 if it were formatted through a signed int.
  m.SetValue("u", 4294967295u);
  // This takes a 64-bit long for granted, since -9000000000 lies outside the 32-bit range.
  m.SetValue("l", -9000000000L);
  m.SetValue("ul", 18446744073709551615UL);
  // The literal needs the const char* overload. Without it the pointer would convert to bool,
  // which ranks before building a std::string, and "true" would be stored.
  m.SetValue("s", "text");
  m.SetValue("n", (const char*)nullptr);
  EXPECT_EQ(m.GetValue("t"), "true");
  EXPECT_EQ(m.GetValue("f"), "false");
  EXPECT_EQ(m.GetValue("u"), "4294967295");
  EXPECT_EQ(m.GetValue("n"), "");
  EXPECT_TRUE(m.ExistValue("n"));
  bool b = false;
  EXPECT_TRUE(m.GetValue("t", b));
  EXPECT_TRUE(b);
  int i = 0;
  EXPECT_TRUE(m.GetValue("i", i));
  EXPECT_EQ(i, -42);
  unsigned int u = 0;
  EXPECT_TRUE(m.GetValue("u", u));
  EXPECT_EQ(u, 4294967295u);
  long l = 0;
  EXPECT_TRUE(m.GetValue("l", l));
  EXPECT_EQ(l, -9000000000L);
  unsigned long ul = 0;
  EXPECT_TRUE(m.GetValue("ul", ul));
  EXPECT_EQ(ul, 18446744073709551615UL);

  // A missing key: false, out untouched; the plain getter gives empty text.
  i = 7;
  EXPECT_FALSE(m.GetValue("missing", i));
  EXPECT_EQ(i, 7);
  EXPECT_EQ(m.GetValue("missing"), "");
  m.SetValue("TRUE", "TRUE");
  // Preset to the opposite, so that the check below proves GetValue wrote false and did not just
  // leave b alone.
  b = true;
  EXPECT_TRUE(m.GetValue("TRUE", b));  // the key exists, the value is not exactly "true"
  EXPECT_FALSE(b);
  m.SetValue("i", 5);  // replaces
  EXPECT_EQ(m.GetValue("i"), "5");

  // Character buffers: the value with its zero, only when it fits.
  char buffer[5];
  memset(buffer, 'x', sizeof(buffer));
  // Four characters and the zero fill the five bytes exactly; "12345" below needs six and is
  // refused.
  EXPECT_TRUE(m.GetValue("s", buffer, 5));
  EXPECT_STREQ(buffer, "text");
  m.SetValue("long", "12345");
  memset(buffer, 'x', sizeof(buffer));
  EXPECT_FALSE(m.GetValue("long", buffer, 5));
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_FALSE(m.GetValue("missing", buffer, 5));

  CMsg copy(m);
  m.Reset();
  EXPECT_FALSE(m.ExistValue("s"));
  EXPECT_EQ(copy.GetValue("s"), "text");  // deep copy
}

TEST(CMsg, NumbersReadAsAtoiWithWrapping) {
  struct Case {
    const char* text;
    int asInt;
    unsigned int asUnsigned;
    long asLong;
  };
  // 4294967297 is 2^32 + 1, so the 32-bit reads give 1, and -2147483649 wraps round to 2147483647.
  // Twenty nines less five times 2^64 leave 7766279631452241919, whose low 32 bits are 1661992959.
  // In "- 5" the blank after the sign ends the number before any digit.
  const Case cases[] = {
      {"", 0, 0, 0},
      {"abc", 0, 0, 0},
      {" \t\n\v\f\r-12abc", -12, 4294967284u, -12},
      {"+7", 7, 7, 7},
      {"- 5", 0, 0, 0},
      {"4294967297", 1, 1, 4294967297L},
      {"-2147483649", 2147483647, 2147483647u, -2147483649L},
      {"4294967295", -1, 4294967295u, 4294967295L},
      {"99999999999999999999", 1661992959, 1661992959u, 7766279631452241919L},  // 10^20 - 1 mod 2^64
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CMsg m;
    m.SetValue("k", c.text);
    // No row expects 99, so a getter that returned true without writing would be caught.
    int i = 99;
    unsigned int u = 99;
    long l = 99;
    unsigned long ul = 99;
    ASSERT_TRUE(m.GetValue("k", i));
    ASSERT_TRUE(m.GetValue("k", u));
    ASSERT_TRUE(m.GetValue("k", l));
    ASSERT_TRUE(m.GetValue("k", ul));
    EXPECT_EQ(i, c.asInt);
    EXPECT_EQ(u, c.asUnsigned);
    EXPECT_EQ(l, c.asLong);
    // The cast wraps a negative expectation modulo 2^64, so one column covers both long types: -12
    // becomes 18446744073709551604.
    EXPECT_EQ(ul, (unsigned long)c.asLong);
  }
}

// A connected loopback pair.
class CMsgFrame : public ::testing::Test {
 protected:
  // The server asks for port 0 and reads the port it really got before the client connects.
  // Connect can finish ahead of Accept on this single thread because a listening socket queues the
  // connection.
  void SetUp() override {
    JYSocket server;
    ASSERT_TRUE(server.Create(0, JYSOCK_STREAM, "127.0.0.1"));
    ASSERT_TRUE(server.Listen(1));
    const char* host;
    UINT port;
    ASSERT_TRUE(server.GetSockName(host, port));
    ASSERT_TRUE(m_a.Create());
    ASSERT_TRUE(m_a.Connect("127.0.0.1", port));
    ASSERT_TRUE(server.Accept(m_b));
  }

  // EXPECT is used because gtest's ASSERT macros work only in functions returning void; a short
  // read is reported and the string is still returned.
  std::string ReadBytes(int n) {
    std::string s((size_t)n, '\0');
    EXPECT_EQ(m_b.ReceiveAll(&s[0], n), n);
    return s;
  }

  JYSocket m_a, m_b;
};

TEST_F(CMsgFrame, FrameBytes) {
  CMsg empty;
  EXPECT_EQ(empty.Send(m_a), 8);
  EXPECT_EQ(ReadBytes(8), std::string(8, '\0'));

  CMsg one;
  one.SetValue("k", "v");
  // 8 header bytes, then 4 + 1 for the key and 4 + 1 for the value.
  EXPECT_EQ(one.Send(m_a), 18);
  // The explicit length is needed because the literal starts with a zero byte, where the plain
  // constructor would stop.
  EXPECT_EQ(ReadBytes(18), std::string("\0\0\0\x0A\0\0\0\x01\0\0\0\x01k\0\0\0\x01v", 18));

  // Two pairs go out in key order whatever order they were set in.
  CMsg two;
  two.SetValue("bb", "");
  two.SetValue("a", "xyz");
  EXPECT_EQ(two.Send(m_a), 8 + 12 + 10);
  // The payload is 12 + 10 = 22, or 0x16. The literal is split before "a" and "bb" because a \x
  // escape swallows every hexadecimal digit after it, so "\x01a" would be the single byte 0x1A.
  EXPECT_EQ(ReadBytes(30), std::string("\0\0\0\x16\0\0\0\x02"
                                       "\0\0\0\x01"
                                       "a\0\0\0\x03xyz"
                                       "\0\0\0\x02"
                                       "bb\0\0\0\0",
                                       30));

  // And the hand-written frame reads back.
  ASSERT_EQ(m_a.SendAll("\0\0\0\x0A\0\0\0\x01\0\0\0\x01k\0\0\0\x01v", 18), 18);
  CMsg got;
  got.SetValue("old", "1");
  EXPECT_EQ(got.Receive(m_b), 18);
  EXPECT_EQ(got.GetValue("k"), "v");
  EXPECT_FALSE(got.ExistValue("old"));
}

TEST_F(CMsgFrame, BadFramesLeaveTheMessage) {
  struct Case {
    const char* what;
    std::string frame;
  };
  // All cases share one connection, so payload bytes that Receive left behind would be taken for
  // the next case's header. The value length 0xFFFFFFFF is there because a 32-bit sum of offset
  // and length would wrap to a small number.
  const Case cases[] = {
      {"count past the payload", std::string("\0\0\0\x0A\0\0\0\x02\0\0\0\x01k\0\0\0\x01v", 18)},
      {"key length past the payload", std::string("\0\0\0\x0A\0\0\0\x01\0\0\0\x09k\0\0\0\x01v", 18)},
      {"value length past the payload", std::string("\0\0\0\x0A\0\0\0\x01\0\0\0\x01k\xFF\xFF\xFF\xFFv", 18)},
      {"length field cut", std::string("\0\0\0\x03\0\0\0\x01\0\0\0", 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(m_a.SendAll(c.frame.data(), (int)c.frame.size()), (int)c.frame.size());
    CMsg m;
    m.SetValue("keep", "me");
    EXPECT_EQ(m.Receive(m_b), -1);
    EXPECT_EQ(m.GetValue("keep"), "me");
    EXPECT_FALSE(m.ExistValue("k"));
  }

  // A frame claiming 4 GiB is refused from its header alone.
  CMsg m;
  m.SetValue("keep", "me");
  // Only the header is sent, so a Receive that waited for the payload would block the test.
  ASSERT_EQ(m_a.SendAll("\xFF\xFF\xFF\xFF\0\0\0\x01", 8), 8);
  EXPECT_EQ(m.Receive(m_b), -1);
  EXPECT_EQ(m.GetValue("keep"), "me");

  // The limit is settable: a payload of exactly the limit passes, one more does not.
  const std::string frame("\0\0\0\x0A\0\0\0\x01\0\0\0\x01k\0\0\0\x01v", 18);
  // The limit is compared with the payload length, 10 here, and not with the 18 bytes of the whole
  // frame.
  m.SetReceiveLimit(10);
  ASSERT_EQ(m_a.SendAll(frame.data(), 18), 18);
  EXPECT_EQ(m.Receive(m_b), 18);
  m.SetReceiveLimit(9);
  ASSERT_EQ(m_a.SendAll(frame.data(), 18), 18);
  EXPECT_EQ(m.Receive(m_b), -1);
  // This is the value from the frame accepted under the limit of 10; the refused one left it in
  // place.
  EXPECT_EQ(m.GetValue("k"), "v");
}

TEST_F(CMsgFrame, PeerClosingMidFrame) {
  // Six of the eight header bytes arrive, so the connection ends inside the pair count.
  ASSERT_EQ(m_a.SendAll("\0\0\0\x0A\0\0", 6), 6);
  m_a.Close();
  CMsg m;
  m.SetValue("keep", "me");
  EXPECT_EQ(m.Receive(m_b), -1);
  EXPECT_EQ(m.GetValue("keep"), "me");
  // And a send into a closed connection is -1, not a short count.
  CMsg big;
  big.SetValue("k", std::string(1 << 20, 'x'));
  m_b.Close();
  JYSocket closed;
  EXPECT_EQ(big.Send(closed), -1);
}

// Random messages of arbitrary bytes against a std::map model, through the
// text form and through the frame.
TEST_F(CMsgFrame, RandomRoundTrips) {
  // The seed differs from run to run. The trace shows it in a failure message, and setting it here
  // repeats that run.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // The three escaped bytes, the blank and '+' that must stay as they are, a zero byte and two
  // bytes above 0x7F.
  const char alphabet[] = {'a', 'b', '%', '&', '=', '+', ' ', '\0', '\xB0', '\xFF'};
  auto text = [&] {
    // Lengths of 0 to 5 bring up empty keys often, and repeated keys too, which must replace the
    // value in the model and in the message alike.
    std::string s(rng() % 6, ' ');
    for (char& c : s) c = alphabet[rng() % sizeof(alphabet)];
    return s;
  };
  for (int round = 0; round < 200; ++round) {
    Pairs model;
    CMsg m;
    for (int n = (int)(rng() % 8); n > 0; --n) {
      std::string k = text(), v = text();
      model[k] = v;
      m.SetValue(k, v);
    }
    std::string form;
    m.Serialize(form);
    CMsg fromText;
    fromText.Deserialize(form);
    ASSERT_EQ(PairsOf(fromText, model), model) << form;
    std::string twice;
    fromText.Serialize(twice);
    ASSERT_EQ(twice, form);  // no extra pairs

    int expected = 8;
    for (const auto& p : model) expected += 8 + (int)(p.first.size() + p.second.size());
    // Send completes before Receive starts on the same thread, so the frame has to fit the socket
    // buffers. It does easily: at most 7 pairs of 8 + 5 + 5 bytes and the header make 134.
    ASSERT_EQ(m.Send(m_a), expected);
    CMsg fromFrame;
    ASSERT_EQ(fromFrame.Receive(m_b), expected);
    ASSERT_EQ(PairsOf(fromFrame, model), model);
    std::string again;
    fromFrame.Serialize(again);
    ASSERT_EQ(again, form);
  }
}

}  // namespace
