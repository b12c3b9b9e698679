// The value coder: hand-worked coded forms, the edge cases of both
// directions, hostile headers, and round trips of random and text values.
#include "dbcore/util/compress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dbcore/util/memory.h"

namespace {

std::vector<BYTE> Bytes(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); }

// The coded form, or empty when Compress gave null.
std::vector<BYTE> Coded(const std::vector<BYTE>& plain) {
  CCompress coder;
  if (!coder.Compress(plain.data(), (DWORD)plain.size())) return {};
  DWORD length = 0;
  BYTE* coded = coder.DetachCoded(&length);
  std::vector<BYTE> out(coded, coded + length);
  Mem_Free(coded);
  return out;
}

// The plain bytes of a coded form; `ok` false when Expand gave null.
std::vector<BYTE> Plain(const std::vector<BYTE>& coded, bool& ok, DWORD limit = COMPRESS_MAX_PLAIN) {
  CCompress coder;
  BYTE* plain = coder.Expand(coded.data(), (DWORD)coded.size(), limit);
  ok = plain != nullptr;
  if (!plain) return {};
  EXPECT_EQ(plain[coder.GetPlainLength()], 0) << "the zero byte behind the value";
  DWORD length = 0;
  plain = coder.DetachPlain(&length);
  std::vector<BYTE> out(plain, plain + length);
  Mem_Free(plain);
  return out;
}

}  // namespace

// 60 blanks are one match of 60 into the initial window of blanks, at
// position 59. Worked by the coder's rules: symbol 313 narrows [0, 0x20000)
// to [0, 417) and shifts out eight 0 bits; position 59 (cumulative 26017
// over 25979 of 28568) narrows [0, 106752) to [97077, 97219) and, after the
// shifts, the end bits follow: 00000000 10111101 10100000.
TEST(CompressTest, HandWorkedForms) {
  const std::vector<BYTE> blanks(60, ' ');
  const std::vector<BYTE> want = {0x3C, 0x00, 0x00, 0x00, 0x00, 0xBD, 0xA0};
  EXPECT_EQ(Coded(blanks), want);
  bool ok = false;
  EXPECT_EQ(Plain(want, ok), blanks);
  EXPECT_TRUE(ok);

  // 33 different bytes: every literal costs more than 8 bits, so the code
  // does not fit in 37 bytes; null, and no exception leaves the call.
  std::vector<BYTE> distinct;
  for (int i = 0; i < 33; i++) distinct.push_back((BYTE)(0x41 + i));
  CCompress coder;
  EXPECT_EQ(coder.Compress(distinct.data(), 33), nullptr);

  // Nothing to code: null and nothing held.
  CCompress empty;
  EXPECT_EQ(empty.Compress(distinct.data(), 0), nullptr);
  EXPECT_EQ(empty.DetachCoded(), nullptr);
}

TEST(CompressTest, ExpandEdgesAndHostileHeaders) {
  const std::vector<BYTE> text = Bytes(std::string(500, 'a') + "中华人民共和国中华人民共和国" + std::string(300, 'b'));
  const std::vector<BYTE> coded = Coded(text);
  ASSERT_FALSE(coded.empty());
  ASSERT_LT(coded.size(), text.size());
  struct {
    const char* what;
    std::vector<BYTE> input;
    DWORD limit;
    bool ok;
    size_t length;
  } cases[] = {
      {"header 0: an empty value", {0, 0, 0, 0}, COMPRESS_MAX_PLAIN, true, 0},
      {"header 0 with code behind it", {0, 0, 0, 0, 0xFF, 0x12}, COMPRESS_MAX_PLAIN, true, 0},
      {"shorter than the header", {5, 0, 0}, COMPRESS_MAX_PLAIN, false, 0},
      {"no input at all", {}, COMPRESS_MAX_PLAIN, false, 0},
      {"L + 1 wraps", {0xFF, 0xFF, 0xFF, 0xFF}, COMPRESS_MAX_PLAIN, false, 0},
      {"L above the caller's bound", coded, (DWORD)text.size() - 1, false, 0},
      {"L at the caller's bound", coded, (DWORD)text.size(), true, text.size()},
      {"code cut short", std::vector<BYTE>(coded.begin(), coded.begin() + 8), COMPRESS_MAX_PLAIN, true, text.size()},
      {"only the header", std::vector<BYTE>(coded.begin(), coded.begin() + 4), COMPRESS_MAX_PLAIN, true,
       text.size()},
  };
  for (const auto& c : cases) {
    bool ok = false;
    const std::vector<BYTE> out = Plain(c.input, ok, c.limit);
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(out.size(), c.length) << c.what;
  }
  bool ok = false;
  EXPECT_EQ(Plain(coded, ok), text);

  // Damaged code of every kind still gives exactly L bytes (the sanitizer
  // watches that nothing beyond L + 1 is written).
  std::mt19937 rng(41);
  for (int round = 0; round < 200; round++) {
    std::vector<BYTE> damaged = coded;
    for (int k = 0; k < 5; k++) damaged[4 + rng() % (damaged.size() - 4)] ^= (BYTE)(1 + rng() % 255);
    if (round % 2) damaged.resize(4 + rng() % (damaged.size() - 4));
    const std::vector<BYTE> out = Plain(damaged, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), text.size());
  }
}

// Random, text-like and repetitive values from 33 bytes to 64 KB: a value
// either comes back byte for byte or stays uncompressed, and a coded form
// is never longer than the value plus its header.
TEST(CompressTest, RoundTrips) {
  const unsigned seed = std::random_device{}();
  std::printf("CompressTest.RoundTrips seed %u (QEL_COMPRESS_SEED replays)\n", seed);
  const char* fixed = std::getenv("QEL_COMPRESS_SEED");
  std::mt19937 rng(fixed ? (unsigned)std::strtoul(fixed, nullptr, 10) : seed);
  const char* const words[] = {"经济", "发展", "社会", "the ", "index ", "数据库", "全文", "检索", "\r\n", "，"};
  int compressed = 0;
  for (int n = 0; n < 1000; n++) {
    // Lengths spread over the orders of magnitude, most of them small.
    const double scale = std::uniform_real_distribution<double>(std::log(33.0), std::log(65536.0))(rng);
    const size_t length = (size_t)std::exp(scale);
    std::vector<BYTE> value;
    value.reserve(length);
    const int kind = n % 4;
    while (value.size() < length) {
      if (kind == 0) {
        value.push_back((BYTE)rng());
      } else if (kind == 3) {
        value.insert(value.end(), 1 + rng() % 200, (BYTE)(rng() % 4));
      } else {
        const char* w = words[rng() % (sizeof words / sizeof *words)];
        value.insert(value.end(), w, w + strlen(w));
        if (kind == 2 && rng() % 8 == 0) value.push_back((BYTE)rng());
      }
    }
    value.resize(length);
    const std::vector<BYTE> coded = Coded(value);
    if (coded.empty()) {
      ASSERT_TRUE(kind == 0 || length < 256) << "a repetitive value of " << length << " bytes stayed plain";
      continue;
    }
    compressed++;
    ASSERT_LE(coded.size(), length + 4);
    ASSERT_EQ(coded[0] | coded[1] << 8 | coded[2] << 16 | coded[3] << 24, (int)length);
    bool ok = false;
    ASSERT_EQ(Plain(coded, ok), value) << "value " << n << " of " << length << " bytes";
  }
  EXPECT_GT(compressed, 500);
}
