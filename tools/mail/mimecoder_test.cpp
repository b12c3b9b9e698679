// Transfer coders: the known encodings by hand, ranges, and random bytes
// through each coder and back.
#include "tools/mail/mimecoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>

namespace {

std::string Code(CContentCoder& coder, bool encode, const std::string& text, LONG start = 0, LONG end = -1) {
  return encode ? coder.Encode(text, start, end) : coder.Decode(text, start, end);
}

TEST(Base64Coder, KnownTexts) {
  struct Case {
    bool encode;
    std::string in, out;
  } cases[] = {
      {true, "abc", "YWJj"},
      {true, "a", "YQ=="},
      {true, "ab", "YWI="},
      {true, "", ""},
      {true, std::string("\x00\xff\xfe", 3), "AP/+"},
      // 54 bytes fill one line of 72 characters; one more starts a second line.
      {true, std::string(54, 'x'), std::string(18, ' ')},
      {false, "YW\r\nJj", "abc"},
      {false, "YQ==YWJj", "a"},
      {false, "Y W*J\tj", "abc"},
      {false, "YWJ", "ab"},
      {false, "", ""},
  };
  cases[5].out.clear();
  for (int i = 0; i < 18; ++i) cases[5].out += "eHh4";
  for (const Case& c : cases) {
    CBase64Coder coder;
    EXPECT_EQ(Code(coder, c.encode, c.in), c.out) << c.in;
  }
  CBase64Coder coder;
  std::string two = coder.Encode(std::string(55, 'x'));
  std::string line;
  for (int i = 0; i < 18; ++i) line += "eHh4";
  EXPECT_EQ(two, line + "\r\n" + "eA==");
}

TEST(Base64Coder, LinesOf72AndRanges) {
  CBase64Coder coder;
  std::string text = coder.Encode(std::string(1000, '\x5a'));
  size_t start = 0, lines = 0;
  for (size_t crlf; (crlf = text.find("\r\n", start)) != std::string::npos; start = crlf + 2, ++lines) {
    EXPECT_EQ(crlf - start, 72u);
  }
  EXPECT_EQ(lines, 18u);  // 1336 characters: 18 full lines and 40
  EXPECT_EQ(text.size() - start, 40u);
  // A start outside the text gives nothing; an end of -1 runs to the end.
  EXPECT_EQ(coder.Encode("abcdef", -1, 3), "");
  EXPECT_EQ(coder.Encode("abcdef", 7, -1), "");
  EXPECT_EQ(coder.Encode("xxabc", 2, -1), "YWJj");
  EXPECT_EQ(coder.Encode("abcxx", 0, 3), "YWJj");
  EXPECT_EQ(coder.Decode("..YWJj..", 2, 6), "abc");
}

TEST(QuotedPrintableCoder, KnownTexts) {
  struct Case {
    bool encode;
    std::string in, out;
  } cases[] = {
      {true, "a=b", "a=3Db"},
      {true, "\xE4", "=E4"},
      {true, "a \r\nb", "a=20\r\nb"},
      {true, "a\t\nb", "a=09\r\nb"},
      {true, "a\nb", "a\r\nb"},
      {true, "\r", ""},
      {true, std::string("\x00\x7f", 2), "=00=7F"},
      {true, std::string(100, 'x'), std::string(72, 'x') + "=\r\n" + std::string(28, 'x')},
      {false, "=41=\r\nB", "AB"},
      {false, "abc=4", "abc"},
      {false, "abc=", "abc"},
      // Both letter cases are hexadecimal; a pair that is not stays as written.
      {false, "=0a=0A=e4", "\n\n\xE4"},
      {false, "a=ZZb=4g", "a=ZZb=4g"},
      {false, "x\r\ny", "x\r\ny"},
  };
  for (const Case& c : cases) {
    CQuotedPrintableCoder coder;
    EXPECT_EQ(Code(coder, c.encode, c.in), c.out) << c.in;
  }
}

TEST(QuotedPrintableCoder, SoftBreaksKeepLinesShort) {
  CQuotedPrintableCoder coder;
  std::string text = coder.Encode(std::string(300, '\xC0'));
  size_t start = 0;
  for (size_t crlf; (crlf = text.find("\r\n", start)) != std::string::npos; start = crlf + 2) {
    EXPECT_LE(crlf - start, 76u);
    EXPECT_EQ(text[crlf - 1], '=');
  }
  EXPECT_EQ(coder.Decode(text), std::string(300, '\xC0'));
}

TEST(ContentCoder, FactoryPicksByName) {
  struct Case {
    const char* name;
    const char* encodedAbc;
  } cases[] = {
      {"base64", "YWJj"},       {"Base64", "YWJj"},  {"BASE64", "YWJj"},
      {"base64 ", "abc"},       {"x-uuencode", "abc"}, {"", "abc"},
      {"7bit", "abc"},          {"8BIT", "abc"},     {"binary", "abc"},
      {"Quoted-Printable", "abc"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CContentCoder> coder(CreateContentCoder(c.name));
    EXPECT_EQ(coder->Encode("abc"), c.encodedAbc) << c.name;
  }
  std::unique_ptr<CContentCoder> qp(CreateContentCoder("quoted-printable"));
  EXPECT_EQ(qp->Encode("="), "=3D");
}

// Random bytes survive each coder; the base64 output holds only its alphabet
// and line ends, the quoted-printable output only printable ASCII, TAB and line ends.
TEST(ContentCoder, RandomBytesRoundTrip) {
  const char* fixed = std::getenv("QEL_SEED");  // replay a printed seed
  unsigned seed = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int round = 0; round < 200; ++round) {
    std::string bytes(random() % 600, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    CBase64Coder base64;
    std::string b = base64.Encode(bytes);
    EXPECT_EQ(b.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n"),
              std::string::npos);
    EXPECT_EQ(base64.Decode(b), bytes);
    // Quoted-printable keeps every byte but CR, and writes LF as CR LF.
    std::string plain;
    for (char c : bytes) {
      if (c != '\r') plain += c;
    }
    CQuotedPrintableCoder qp;
    std::string q = qp.Encode(bytes);
    for (unsigned char c : q) EXPECT_TRUE(c == '\r' || c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F));
    std::string back = qp.Decode(q);
    std::string expected;
    for (char c : plain) {
      if (c == '\n') expected += '\r';
      expected += c;
    }
    EXPECT_EQ(back, expected);
  }
}

}  // namespace
