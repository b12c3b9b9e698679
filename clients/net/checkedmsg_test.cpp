/*
 * Drives the checked message through its public calls: the exact bytes Pack writes, the frames
 * Unpack and Receive refuse, typed values, the text form, and a round trip over a connected socket
 * pair. Malformed frames are assembled by hand from a valid head and BE lengths, so a case can
 * break one field while the rest stays correct. Refusal cases start with a pair already in the
 * message, so a partial change would show. The socket tests change process-wide settings, which
 * their fixture puts back.
 */
#include "clients/net/checkedmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "clients/net/clientsettings.h"
#include "clients/net/netpair_test.h"
#include "platform/crand.h"
#include "platform/wintime.h"

namespace {

// A valid head (check word applied) for the tables below.
std::string GoodHead() {
  BYTE head[8];
  CCheckedMsg::MakeHead(head);
  // The explicit length matters because a head is random and may hold zero bytes, which would cut
  // a plain C string short.
  return std::string(reinterpret_cast<char*>(head), 8);
}

// Masking each shifted value to 255 gives four bytes, high one first: 1001 becomes 0, 0, 3, 233.
std::string BE(uint32_t v) { return Bytes({(int)(v >> 24) & 255, (int)(v >> 16) & 255, (int)(v >> 8) & 255, (int)v & 255}); }

TEST(CheckedMsgFrame, EmptyMessageIsSixteenBytesWithTheHeadOfTheFirstFourRands) {
  // Seed 1 gives 41, 18467, 6334, 26500: low bytes 29 23 BE 84; as a
  // little-endian word 0x84BE2329, XOR 0x5A4F5251 is 0xDEF17178.
  PlatformSrand(1);
  CCheckedMsg empty;
  // Text already in the string shows that Pack appends, and that the 16 it returns counts only the
  // bytes it added.
  std::string frame = "keep";
  EXPECT_EQ(empty.Pack(frame), 16);
  EXPECT_EQ(frame, "keep" + Bytes({0x29, 0x23, 0xBE, 0x84, 0x78, 0x71, 0xF1, 0xDE, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(CheckedMsgFrame, PairsGoOutInNameOrderBigEndian) {
  CCheckedMsg msg;
  msg.SetValue("b", "2");
  msg.SetValue("a", "xy");
  msg.SetValue(std::string("\xB0", 1), "");  // a byte above 127 sorts after letters
  std::string frame;
  // P = (8+1+2) + (8+1+1) + (8+1+0) = 30.
  ASSERT_EQ(msg.Pack(frame), 46);
  // The first 8 bytes are the random head, so the comparison starts at the payload length.
  EXPECT_EQ(frame.substr(8), Bytes({0, 0, 0, 30, 0, 0, 0, 3,  //
                                    0, 0, 0, 1, 'a', 0, 0, 0, 2, 'x', 'y',  //
                                    0, 0, 0, 1, 'b', 0, 0, 0, 1, '2',  //
                                    0, 0, 0, 1, 0xB0, 0, 0, 0, 0}));
  EXPECT_TRUE(CCheckedMsg::CheckHead(reinterpret_cast<const BYTE*>(frame.data())));
  CCheckedMsg empty;
  std::string pair;
  empty.SetValue("", "");
  EXPECT_EQ(empty.Pack(pair), 24);  // an empty pair adds 8
}

TEST(CheckedMsgFrame, UnpackRefusesShortBadAndOverrunningFrames) {
  // The pair takes 4 + 1 + 4 + 2 = 11 bytes, so the whole frame is 27. The three shortest cuts
  // below end inside the head, inside P and inside N. The two length cases miss by a single byte:
  // a name length of 6 with 5 bytes left, and a value length of 3 with 2 left.
  std::string pairs = BE(1) + "k" + BE(2) + "v1";
  std::string frame = GoodHead() + BE((uint32_t)pairs.size()) + BE(1) + pairs;
  struct {
    const char* what;
    std::string bytes;
  } refused[] = {
      {"7 bytes", frame.substr(0, 7)},
      {"11 bytes", frame.substr(0, 11)},
      {"15 bytes", frame.substr(0, 15)},
      {"16 + P - 1 bytes", frame.substr(0, frame.size() - 1)},
      {"bad head", Bytes({1, 2, 3, 4, 1, 2, 3, 4}) + frame.substr(8)},
      {"count past payload", GoodHead() + BE((uint32_t)pairs.size()) + BE(2) + pairs},
      {"name length past payload", GoodHead() + BE(9) + BE(1) + BE(6) + "k" + BE(0)},
      {"value length past payload", GoodHead() + BE(11) + BE(1) + BE(1) + "k" + BE(3) + "v1"},
  };
  for (const auto& c : refused) {
    CCheckedMsg msg;
    msg.SetValue("old", "1");
    DWORD start = GetTickCount();
    EXPECT_EQ(msg.Unpack(c.bytes), -1) << c.what;
    // Receive would pause 2000 ms by default after a bad head, so a limit of 500 ms tells the two
    // paths apart.
    EXPECT_LT(GetTickCount() - start, 500u) << c.what << ": no pause in memory";
    EXPECT_EQ(msg.Pairs().size(), 1u) << c.what;
  }
  CCheckedMsg msg;
  msg.SetValue("k", "mine");
  // Bytes after 16 + P are ignored: the result is 27 although 35 bytes are passed in.
  EXPECT_EQ(msg.Unpack(frame + "trailing"), (int)frame.size());
  EXPECT_EQ(msg.GetValue("k"), "mine");  // a name already present keeps its value
}

TEST(CheckedMsgFrame, RepeatedNameKeepsTheFirstValueAndZeroBytesSurvive) {
  // The pairs take 10 + 10 + 13 = 33 bytes, so Unpack returns 49. Explicit string lengths keep the
  // zero bytes inside the last name and value.
  std::string pairs = BE(1) + "k" + BE(1) + "1" + BE(1) + "k" + BE(1) + "2" + BE(2) + std::string("z\0", 2) + BE(3) +
                      std::string("\0a\0", 3);
  CCheckedMsg msg;
  ASSERT_EQ(msg.Unpack(GoodHead() + BE((uint32_t)pairs.size()) + BE(3) + pairs), 16 + (int)pairs.size());
  EXPECT_EQ(msg.GetValue("k"), "1");
  EXPECT_EQ(msg.GetValue(std::string("z\0", 2)), std::string("\0a\0", 3));
  std::string again;
  // The dropped duplicate does not come back: the repacked frame holds two pairs in 16 + 10 + 13 =
  // 39 bytes.
  msg.Pack(again);
  CCheckedMsg copy;
  EXPECT_EQ(copy.Unpack(again), (int)again.size());
  EXPECT_EQ(copy.Pairs(), msg.Pairs());
}

TEST(CheckedMsgValues, TypedValuesAsWrittenAndRead) {
  CCheckedMsg msg;
  msg.SetValue("t", true);
  msg.SetValue("f", false);
  msg.SetValue("i", (int32_t)-12);
  msg.SetValue("u", (uint32_t)4294967295u);
  msg.SetValue("l", std::numeric_limits<int64_t>::min());
  msg.SetValue("fl", 2.5f);
  msg.SetValue("d", 2.5);
  msg.SetValue("tiny", 0.0000001);
  // The escape takes exactly four hex digits, so the text is two units, 0x4E2D and the letter A,
  // stored low byte first as 2D 4E 41 00.
  msg.SetValue("w", std::u16string(u"\u4E2DA"));
  msg.SetValue("s", std::string("x"));
  msg.SetValue("c", (const char*)nullptr);
  struct {
    const char* name;
    std::string text;
  } written[] = {{"t", "1"},          {"f", "0"},         {"i", "-12"},           {"u", "4294967295"},
                 {"l", "-9223372036854775808"}, {"fl", "2.500000"}, {"d", "2.500000"}, {"tiny", "0.000000"},
                 {"w", Bytes({0x2D, 0x4E, 0x41, 0})}, {"s", "x"}, {"c", ""}};
  for (const auto& w : written) EXPECT_EQ(msg.GetValue(w.name), w.text) << w.name;

  uint32_t u = 0;
  EXPECT_TRUE(msg.GetValue("u", u));
  EXPECT_EQ(u, 4294967295u);
  int64_t l = 0;
  EXPECT_TRUE(msg.GetValue("l", l));
  EXPECT_EQ(l, std::numeric_limits<int64_t>::min());
  double tiny = 1;
  EXPECT_TRUE(msg.GetValue("tiny", tiny));
  // Writing keeps six decimals, so 0.0000001 is stored as 0.000000 and reads back as zero.
  EXPECT_EQ(tiny, 0.0);
  float fl = 0;
  EXPECT_TRUE(msg.GetValue("fl", fl));
  EXPECT_EQ(fl, 2.5f);
  std::u16string w;
  EXPECT_TRUE(msg.GetValue("w", w));
  EXPECT_EQ(w, u"\u4E2DA");

  // 1e300 goes out whole: far more than 63 characters.
  msg.SetValue("big", 1e300);
  std::string big = msg.GetValue("big");
  // 301 digits before the point, the point itself and six decimals make 308 characters.
  EXPECT_EQ(big.size(), 308u);
  EXPECT_EQ(big.substr(0, 19), "1000000000000000052");
  EXPECT_EQ(big.substr(big.size() - 7), ".000000");
  double d = 0;
  msg.GetValue("big", d);
  EXPECT_EQ(d, 1e300);
}

// Only the exact text "true" reads as true by word; other texts read as true when their number is
// not zero. Integer readings stop at the first byte that is no digit, so "+7.5e1x" gives 7, while
// the double reading takes the exponent and gives 75. The unsigned reading keeps the remainder
// modulo 2^32: 99999999999 - 23 * 4294967296 = 1215752191.
TEST(CheckedMsgValues, ReadingsOfTextValues) {
  struct {
    std::string text;
    bool b;
    int32_t i;
    uint32_t u;
    double d;
  } cases[] = {
      {"true", true, 0, 0, 0.0},
      {"TRUE", false, 0, 0, 0.0},
      {"true ", false, 0, 0, 0.0},
      {"2", true, 2, 2, 2.0},
      {" 1", true, 1, 1, 1.0},
      {"12abc", true, 12, 12, 12.0},
      {"abc", false, 0, 0, 0.0},
      {"-1", true, -1, 4294967295u, -1.0},
      {"99999999999", true, 2147483647, 1215752191u, 99999999999.0},  // signed saturates, unsigned wraps
      {"-99999999999", true, -2147483647 - 1, 3079215105u, -99999999999.0},
      {"0", false, 0, 0, 0.0},
      {"+7.5e1x", true, 7, 7, 75.0},
  };
  for (const auto& c : cases) {
    CCheckedMsg msg;
    msg.SetValue("v", c.text);
    // The starting values differ from every expected result, so a read that returns true without
    // storing anything fails.
    bool b = !c.b;
    int32_t i = -5;
    uint32_t u = 5;
    double d = -5;
    EXPECT_TRUE(msg.GetValue("v", b));
    EXPECT_TRUE(msg.GetValue("v", i));
    EXPECT_TRUE(msg.GetValue("v", u));
    EXPECT_TRUE(msg.GetValue("v", d));
    EXPECT_EQ(b, c.b) << c.text;
    EXPECT_EQ(i, c.i) << c.text;
    EXPECT_EQ(u, c.u) << c.text;
    EXPECT_EQ(d, c.d) << c.text;
  }
  int64_t huge = 0;
  CCheckedMsg msg;
  msg.SetValue("v", "123456789012345678901234");
  msg.GetValue("v", huge);
  EXPECT_EQ(huge, std::numeric_limits<int64_t>::max());
}

TEST(CheckedMsgValues, AbsentNamesAndBuffers) {
  CCheckedMsg msg;
  msg.SetValue("s", "abcdef");
  msg.SetValue("empty", "");
  EXPECT_TRUE(msg.ExistValue("empty"));
  EXPECT_FALSE(msg.ExistValue("none"));
  // Each variable starts with something other than its absent value, so the checks below prove
  // that a failed read overwrites it.
  std::string s = "old";
  bool b = true;
  int32_t i = 3;
  int64_t l = 3;
  double d = 3;
  std::u16string w = u"x";
  EXPECT_FALSE(msg.GetValue("none", s));
  EXPECT_FALSE(msg.GetValue("none", b));
  EXPECT_FALSE(msg.GetValue("none", i));
  EXPECT_FALSE(msg.GetValue("none", l));
  EXPECT_FALSE(msg.GetValue("none", d));
  EXPECT_FALSE(msg.GetValue("none", w));
  EXPECT_EQ(s, "");
  EXPECT_FALSE(b);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(d, 0.0);
  EXPECT_TRUE(w.empty());

  char buffer[8];
  memset(buffer, 'q', sizeof(buffer));
  // A size of 4 leaves room for three bytes and the closing zero.
  EXPECT_TRUE(msg.GetValue("s", buffer, 4));
  EXPECT_STREQ(buffer, "abc");
  EXPECT_FALSE(msg.GetValue("none", buffer, 8));
  EXPECT_EQ(buffer[0], '\0');
  memset(buffer, 'q', sizeof(buffer));
  EXPECT_FALSE(msg.GetValue("s", buffer, 0));
  EXPECT_EQ(buffer[0], 'q');

  msg.SetValue("s", "new");  // replaces
  EXPECT_EQ(msg.GetValue("s"), "new");
  // The copy owns its pairs, so resetting the original afterwards must not empty it.
  CCheckedMsg copy(msg);
  msg.Reset();
  EXPECT_TRUE(msg.Pairs().empty());
  EXPECT_EQ(copy.GetValue("s"), "new");
}

TEST(CheckedMsgText, SerializeThenDeserialize) {
  CCheckedMsg msg;
  msg.SetValue("k=&%", "a&b=c%d");
  // Bytes above 127, the space and the plus sign go out unescaped; only the percent sign,
  // ampersand and equals sign are encoded.
  msg.SetValue("a", std::string("\xD6\xD0 x+", 5));
  std::string text;
  msg.Serialize(text);
  EXPECT_EQ(text, "a=\xD6\xD0 x+&k%3D%26%25=a%26b%3Dc%25d");
  CCheckedMsg back;
  // Deserialize replaces the old pairs, unlike Unpack, which adds to them, so this one must
  // vanish.
  back.SetValue("gone", "1");
  back.Deserialize(text);
  EXPECT_EQ(back.Pairs(), msg.Pairs());
}

// A name ended by an ampersand is kept with an empty value, but a last name without an equals sign
// is dropped. A second equals sign inside a value disappears, so "x=1=2" gives "12". An escape cut
// off by the end of the text adds nothing, and a repeated name keeps its first value.
TEST(CheckedMsgText, DeserializeTable) {
  struct {
    std::string text;
    std::map<std::string, std::string> pairs;
  } cases[] = {
      {"", {}},
      {"a&b=1", {{"a", ""}, {"b", "1"}}},
      {"x=1&y", {{"x", "1"}}},
      {"x=1=2", {{"x", "12"}}},
      {"x=5%", {{"x", "5"}}},
      {"x=5%4", {{"x", "5"}}},
      {"x%4", {}},
      {"x=%41%42", {{"x", "AB"}}},
      {"%3D=%26", {{"=", "&"}}},
      {"a=1&a=2", {{"a", "1"}}},
      {"=v&", {{"", "v"}}},
      {"k=%26&j=%25%3d", {{"k", "&"}, {"j", std::string("%") + (char)(16 * 3 + ('d' - 'A' + 10))}}},
  };
  for (const auto& c : cases) {
    CCheckedMsg msg;
    msg.Deserialize(c.text);
    EXPECT_EQ(msg.Pairs(), c.pairs) << c.text;
  }
}

// The settings belong to the whole process, so each test saves them first and restores them
// afterwards; otherwise the 1000-byte cap would leak into later tests.
class CheckedMsgReceive : public ::testing::Test {
 protected:
  void SetUp() override { m_saved = GetClientSettings(); }
  void TearDown() override { SetClientSettings(m_saved); }
  CClientSettings m_saved;
};

TEST_F(CheckedMsgReceive, FramesFromThePeer) {
  CClientSettings s = m_saved;
  s.m_dwBadHeadPause = 1500;  // far above what any other case may take
  s.m_dwMaxPayload = 1000;
  SetClientSettings(s);
  // One pair of 4 + 1 + 4 + 1 = 10 bytes, hence the result 26 for a frame that carries it once. A
  // count of 0x80000000 yields no pairs, yet the frame succeeds and clears the old ones. With P =
  // 0xFFFFFFF0, 16 + P would wrap to 0 in 32 bits, so the cap has to be tested on P itself.
  std::string kv = BE(1) + "k" + BE(1) + "1";
  struct {
    const char* what;
    std::string bytes;
    bool closeAfter;
    int result;
    std::map<std::string, std::string> pairs;  // after the call
    bool broken;
  } cases[] = {
      {"a frame", GoodHead() + BE(10) + BE(1) + kv, false, 26, {{"k", "1"}}, false},
      {"a key twice", GoodHead() + BE(20) + BE(2) + kv + BE(1) + "k" + BE(1) + "2", false, 36, {{"k", "1"}}, false},
      {"no pairs", GoodHead() + BE(0) + BE(0), false, 16, {}, false},
      {"a negative count", GoodHead() + BE(10) + BE(0x80000000u) + kv, false, 26, {}, false},
      {"bad head", Bytes({1, 2, 3, 4, 1, 2, 3, 4}) + BE(10) + BE(1) + kv, false, -1, {{"old", "x"}}, true},
      {"peer gone after 6 bytes", GoodHead().substr(0, 6), true, -1, {{"old", "x"}}, true},
      {"peer gone in the payload", GoodHead() + BE(10) + BE(1) + kv.substr(0, 5), true, -1, {{"old", "x"}}, true},
      {"count past payload", GoodHead() + BE(10) + BE(2) + kv, false, -1, {{"old", "x"}}, true},
      {"key length past payload", GoodHead() + BE(10) + BE(1) + BE(7) + "k" + BE(1) + "1", false, -1, {{"old", "x"}}, true},
      {"payload over the cap", GoodHead() + BE(1001) + BE(1), false, -1, {{"old", "x"}}, true},
      {"payload of 4 GiB", GoodHead() + BE(0xFFFFFFF0u) + BE(1), false, -1, {{"old", "x"}}, true},
  };
  for (const auto& c : cases) {
    CNetPair pair;
    pair.Write(c.bytes);
    // Closing the far end turns the missing bytes into an end of stream; with the connection open,
    // the read would wait for them.
    if (c.closeAfter) pair.far.Close();
    CCheckedMsg msg;
    msg.SetValue("old", "x");
    DWORD start = GetTickCount();
    EXPECT_EQ(msg.Receive(pair.near), c.result) << c.what;
    DWORD took = GetTickCount() - start;
    EXPECT_EQ(msg.Pairs(), c.pairs) << c.what;
    EXPECT_EQ(pair.near.IsBroken(), c.broken) << c.what;
    if (std::string(c.what) == "bad head") {
      // The bound lies 50 ms under the configured 1500 ms to allow for a coarse tick count.
      EXPECT_GE(took, 1450u) << "the pause after a bad head";
    } else {
      EXPECT_LT(took, 1000u) << c.what;
    }
  }
}

TEST_F(CheckedMsgReceive, SendThenReceiveOverTheSocket) {
  CNetPair pair;
  CCheckedMsg out;
  out.SetValue("command", "login");
  out.SetValue("password", std::string("p\0w", 3));
  int length = out.Send(pair.far);
  // Each pair costs 8 bytes plus its name and value: 16 + 20 + 19 = 55, with the zero byte in the
  // password counted.
  EXPECT_EQ(length, 16 + (8 + 7 + 5) + (8 + 8 + 3));
  CCheckedMsg in;
  EXPECT_EQ(in.Receive(pair.near), length);
  EXPECT_EQ(in.Pairs(), out.Pairs());
  pair.near.Close();
  EXPECT_EQ(out.Send(pair.far), -1);
}

}  // namespace
